#!/usr/bin/env bash
# Usage: check_printers.sh BUILD_DIR WORK_DIR HOST COMMANDS EXPECTED
# SPDX-License-Identifier: MIT
# Installs the built library, stripped as a release host has it, into a
# scratch prefix; runs HOST against it under gdb in batch mode, the printers
# auto-loaded from that prefix; and compares what COMMANDS print, from their
# first "---" line on, with EXPECTED. Addresses vary between runs and
# architectures, so every hexadecimal number reads 0x?; gdb still names the
# host's objects, <things+8>. Exits 77 (skipped) when gdb is missing or may
# not trace processes.
set -euo pipefail
build=$1
work=$2
host=$3
commands=$4
expected=$5

if ! command -v gdb >/dev/null; then
    echo "gdb is not installed (Debian package gdb)"
    exit 77
fi

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)  # gdb looks scripts up by the library's real path
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
library=$(find "$prefix" -name 'libzelk.so.*.*.*' ! -name '*.py' -type f -print -quit)
script="$prefix/share/gdb/auto-load$library-gdb.py"
if [ ! -f "$script" ]; then
    echo "not installed: $script"
    exit 1
fi
printf 'one line\n' >"$work/opened.txt"

# LeakSanitizer cannot run under a debugger; the sanitizer builds run here too.
ASAN_OPTIONS=detect_leaks=0 LD_LIBRARY_PATH=$(dirname "$library") \
    gdb -batch -nx \
    -iex 'set debuginfod enabled off' \
    -iex "set auto-load scripts-directory $prefix/share/gdb/auto-load" \
    -iex "set auto-load safe-path $prefix" \
    -x "$commands" --args "$host" "$work/opened.txt" >"$work/gdb.log" 2>&1 || true

if grep -q 'ptrace: Operation not permitted' "$work/gdb.log"; then
    echo "gdb may not trace processes here (ptrace refused)"
    exit 77
fi
sed -n -e '/^\[Inferior /d' -e '/^---/,$p' "$work/gdb.log" |
    sed -e "s|$work|<work>|g" -e 's/0x[0-9a-f]\+/0x?/g' \
        -e 's| at [^ ]*/printer_host\.cpp:[0-9]*| at printer_host.cpp|' >"$work/actual.txt"
if ! diff -u "$expected" "$work/actual.txt"; then
    echo "gdb printed otherwise than $expected; its whole log: $work/gdb.log"
    exit 1
fi
echo "gdb printers: as expected ($(grep -c '^---' "$expected") commands)"
