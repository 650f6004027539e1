#!/usr/bin/env bash
# Usage: check_layout.sh PROBE PRINTERS_DIR
# SPDX-License-Identifier: MIT
# Compares the offsets that the gdb printers in PRINTERS_DIR/zelk_printers.py
# read with those PROBE measures on the library's real types. The table is
# read with gdb's own Python, or python3 without gdb; exits 77 (skipped) when
# neither is there.
set -euo pipefail
probe=$1
printers=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'one line\n' >"$work/file.txt"
"$probe" "$work/file.txt" >"$work/measured.txt"
pointer=$(sed -n 's/^pointer //p' "$work/measured.txt")
sed -i '/^pointer /d' "$work/measured.txt"

if command -v gdb >/dev/null; then
    gdb -batch -nx -ex "python import sys; sys.path.insert(0, '$printers'); \
import zelk_printers; zelk_printers.print_layout($pointer)" >"$work/printers.txt"
elif command -v python3 >/dev/null; then
    python3 "$printers/zelk_printers.py" "$pointer" >"$work/printers.txt"
else
    echo "neither gdb nor python3 is installed (Debian package gdb)"
    exit 77
fi

if ! diff -u --label "LAYOUT[$pointer] in $printers/zelk_printers.py" \
    --label "the library's types" "$work/printers.txt" "$work/measured.txt"; then
    echo "the printers' layout table is out of step with the library: update LAYOUT"
    exit 1
fi
echo "printer layout for $pointer-byte pointers: $(wc -l <"$work/measured.txt") fields as measured"
