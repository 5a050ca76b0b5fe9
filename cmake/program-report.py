#!/usr/bin/env python3
"""Prints what each built program weighs and what its resources hold, and fails when a program,
or a program it embeds as a resource, carries debug sections or a symbol table.

Shipped programs keep their debug information in a file beside them; names and source paths
inside an image go to every user, and an installer that embeds such a copy carries them twice.
Usage: program-report.py [--quiet] --ids <ResourceIds.h> <program.exe>...
"""
import re
import struct
import sys

RESOURCE_ENTRY = 2
# Resource types the platform numbers; ours are named ("BIN", "ZIP").
NUMBERED_TYPES = {3: "ICON", 14: "GROUP_ICON", 16: "VERSION", 24: "MANIFEST"}


class Image:
    """A PE32+ image in memory: its sections by name and its resource tree."""

    def __init__(self, data, label):
        self.data, self.label = data, label
        if data[:2] != b"MZ":
            raise ValueError(f"{label}: not a PE image")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{label}: not a PE image")
        _, count, _, self.symtab, self.symbols, opt_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        if struct.unpack_from("<H", data, opt)[0] != 0x20B:
            raise ValueError(f"{label}: not a PE32+ image")
        self.resource_rva, self.resource_size = struct.unpack_from("<II", data, opt + 112 + RESOURCE_ENTRY * 8)
        self.sections = []
        for i in range(count):
            s = opt + opt_size + i * 40
            name = data[s:s + 8].rstrip(b"\0").decode("latin-1")
            vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((self.long_name(name), vaddr, max(vsize, raw_size), raw_ptr))

    def long_name(self, name):
        # Names longer than eight bytes are "/<offset>" into the COFF string table.
        if not name.startswith("/") or not self.symtab:
            return name
        start = self.symtab + self.symbols * 18 + int(name[1:])
        end = self.data.find(b"\0", start)
        return self.data[start:end].decode("latin-1") if 0 <= start < end else name

    def debug_problems(self):
        problems = []
        debug = [name for name, _, _, _ in self.sections if name.startswith(".debug")]
        if debug:
            problems.append("debug sections " + " ".join(debug))
        if self.symbols:
            problems.append(f"a symbol table of {self.symbols} entries")
        return problems

    def offset(self, rva):
        for _, vaddr, size, raw_ptr in self.sections:
            if vaddr <= rva < vaddr + size:
                return raw_ptr + rva - vaddr
        raise ValueError(f"{self.label}: address {rva:#x} lies in no section")

    def resources(self):
        """(type, id, bytes) of every resource, in the tree's order."""
        if not self.resource_rva:
            return []
        base = self.offset(self.resource_rva)

        def entries(offset):
            named, numbered = struct.unpack_from("<HH", self.data, base + offset + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, base + offset + 16 + i * 8)
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    length = struct.unpack_from("<H", self.data, at)[0]
                    key = self.data[at + 2:at + 2 + length * 2].decode("utf-16-le")
                yield key, target

        found = []
        for kind, names in entries(0):
            for ident, languages in entries(names & 0x7FFFFFFF):
                for _, leaf in entries(languages & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + leaf)
                    at = self.offset(rva)
                    found.append((NUMBERED_TYPES.get(kind, kind), ident, self.data[at:at + size]))
        return found


def resource_names(ids_header):
    names = {}
    with open(ids_header, encoding="utf-8") as f:
        for match in re.finditer(r"#define ORVIK_RES_(\w+) (\d+)", f.read()):
            names[int(match.group(2))] = match.group(1).lower().replace("_", " ")
    return names


def report(path, names, quiet):
    with open(path, "rb") as f:
        image = Image(f.read(), path)
    problems = [f"{path}: carries {p}" for p in image.debug_problems()]
    lines = [f"program size: {path}: {len(image.data):,} bytes, resources {image.resource_size:,}"]
    for kind, ident, data in image.resources():
        what = names.get(ident, "") if kind in ("BIN", "ZIP") else ""
        line = f"  {kind} {ident}{' ' + what if what else ''}: {len(data):,} bytes"
        if data[:2] == b"MZ":
            embedded = Image(data, f"{path} ({what or ident})")
            found = embedded.debug_problems()
            problems += [f"{path}: embedded {what or ident} carries {p}" for p in found]
            line += ", a program" + (" with " + " and ".join(found) if found else " without debug information")
        lines.append(line)
    if not quiet:
        print("\n".join(lines))
    return problems


def main():
    args = sys.argv[1:]
    quiet = "--quiet" in args
    args = [a for a in args if a != "--quiet"]
    if len(args) < 3 or args[0] != "--ids":
        sys.exit("usage: program-report.py [--quiet] --ids <ResourceIds.h> <program.exe>...")
    names = resource_names(args[1])
    problems = []
    for path in args[2:]:
        try:
            problems += report(path, names, quiet)
        except (OSError, ValueError, struct.error) as error:
            problems.append(f"{path}: cannot be read as a program ({error})")
    for problem in problems:
        print(f"program-report: {problem}", file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
