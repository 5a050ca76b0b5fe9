#!/bin/sh
# Makes the dependency fixtures with the Linux tools: make-fixtures.sh OUT_DIR SEVENZIP_DLL
set -e
out=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/dir"
cd "$work"
printf 'hello from tar\n' > hello.txt
printf 'b\n' > dir/b.txt
tar --format=posix -cf - hello.txt dir | zstd -q -19 -f -o "$out/sample.tar.zst"
printf 'hello from gzip\n' | gzip -9 > "$out/sample.txt.gz"
rm -f "$out/sample.7z"
7zz a -bd -bso0 "$out/sample.7z" hello.txt dir
cp "$2" "$out/7z_dll.dll"
