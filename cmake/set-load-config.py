#!/usr/bin/env python3
"""Points a linked PE32+ image's load-config directory at its `_load_config_used` record.

GNU ld of this toolchain leaves the directory entry empty, and without it Windows never reads
the record's dependent-load flags. The record itself comes from the program's start-up code;
this step only fills data-directory entry 10 with its address and size, after checking that
the record carries the expected flags. Usage: set-load-config.py <image.exe> <flags>
"""
import struct
import sys

LOAD_CONFIG_ENTRY = 10
SYMBOL = b"_load_config_used"


def fail(message):
    sys.exit(f"set-load-config: {message}")


def main():
    if len(sys.argv) != 3:
        fail("usage: set-load-config.py <image.exe> <flags>")
    path, flags = sys.argv[1], int(sys.argv[2], 0)
    with open(path, "rb") as f:
        image = bytearray(f.read())

    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        fail(f"{path}: not a PE image")
    _, sections, _, symtab, symbols, opt_size, _ = struct.unpack_from("<HHIIIHH", image, pe + 4)
    opt = pe + 24
    if struct.unpack_from("<H", image, opt)[0] != 0x20B:
        fail(f"{path}: not a PE32+ image")
    directory = opt + 112 + LOAD_CONFIG_ENTRY * 8

    table = opt + opt_size
    section_list = []
    for i in range(sections):
        s = table + i * 40
        vsize, vaddr, raw_size, raw_ptr = struct.unpack_from("<IIII", image, s + 8)
        section_list.append((vaddr, vsize, raw_ptr, raw_size))

    def rva_to_offset(rva):
        for vaddr, vsize, raw_ptr, raw_size in section_list:
            if vaddr <= rva < vaddr + max(vsize, raw_size):
                return raw_ptr + rva - vaddr
        fail(f"{path}: address {rva:#x} lies in no section")

    if symtab == 0 or symbols == 0:
        fail(f"{path}: no symbol table to find {SYMBOL.decode()} in")
    strings = symtab + symbols * 18
    rva = None
    i = 0
    while i < symbols:
        entry = symtab + i * 18
        raw_name = bytes(image[entry:entry + 8])
        if raw_name[:4] == b"\0\0\0\0":
            start = strings + struct.unpack_from("<I", raw_name, 4)[0]
            name = bytes(image[start:image.index(b"\0", start)])
        else:
            name = raw_name.rstrip(b"\0")
        value, section = struct.unpack_from("<Ih", image, entry + 8)
        aux = image[entry + 17]
        if name == SYMBOL and section > 0:
            rva = section_list[section - 1][0] + value
            break
        i += 1 + aux
    if rva is None:
        fail(f"{path}: {SYMBOL.decode()} not found")

    record = rva_to_offset(rva)
    size = struct.unpack_from("<I", image, record)[0]
    record_flags = struct.unpack_from("<H", image, record + 0x4E)[0]
    if size < 0x50 or record_flags != flags:
        fail(f"{path}: load-config record has size {size} and flags {record_flags:#x}")

    current = struct.unpack_from("<II", image, directory)
    if current == (rva, size):
        return
    if current != (0, 0):
        fail(f"{path}: load-config directory already points elsewhere {current}")
    struct.pack_into("<II", image, directory, rva, size)
    with open(path, "r+b") as f:
        f.write(image)


if __name__ == "__main__":
    main()
