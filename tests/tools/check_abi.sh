#!/usr/bin/env bash
# Usage: check_abi.sh check LIBRARY BASELINE OUT_XML SOURCE_ROOT
#        check_abi.sh write LIBRARY BASELINE SOURCE_ROOT
#        check_abi.sh skip REASON
# SPDX-License-Identifier: MIT
#
# check: abidiff must find no difference at all between the recorded BASELINE
# and the built LIBRARY. Any non-zero status fails, not only the
# "incompatible" bit: libabigail reports an added virtual function or data
# member as a plain change (4), and those break every host built before.
# The library's own description is written to OUT_XML for reading, and both
# it and the baseline must describe every public class in full; without
# debug information they would not, and the comparison would prove nothing.
#
# write: records LIBRARY's ABI as BASELINE (scripts/abi-update calls it).
#
# skip: says why this build does not compare and exits 77, which the test
# registers as its skip status.
set -euo pipefail

public_classes=(HASH_C_STRING ZELK_OBJ_MAP ZELK_OBJ_LIST ZELK_FILE)

# Only what the exported functions and variables reach is recorded: the
# library's internals also bring in the standard library members they use,
# which change with the code and not with the ABI. Source locations and build
# paths stay out, so the record does not depend on where the checkout lies or
# on the line numbers of the sources; type ids are hashes, so regenerating
# after a small change gives a small diff.
dump() {
    local lib=$1 out=$2 root=$3 real
    real=$(cd "$root" && pwd -P)
    abidw --exported-interfaces-only --no-corpus-path --no-comp-dir-path --no-show-locs \
        --type-id-style hash "$lib" |
        sed -e "s|path='$root/|path='|" -e "s|path='$real/|path='|" >"$out"
    if grep -q "path='/" "$out"; then
        echo "$out still holds an absolute path:" >&2
        grep -m3 "path='/" "$out" >&2
        exit 1
    fi
}

# Every public class must stand in the XML with its size, not as a bare
# declaration.
require_classes() {
    local xml=$1 what=$2 class missing=()
    for class in "${public_classes[@]}"; do
        grep -q "<class-decl name='$class' size-in-bits=" "$xml" || missing+=("$class")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "$what does not describe ${missing[*]}: was the library built without debug information (-g)?" >&2
        exit 1
    fi
}

require_tools() {
    local tool
    for tool in abidw abidiff; do
        if ! command -v "$tool" >/dev/null; then
            echo "$tool not found: install abigail-tools (apt-get install abigail-tools)" >&2
            exit 1
        fi
    done
}

mode=${1:-}
case "$mode" in
check)
    [ $# -eq 5 ] || { echo "usage: $0 check LIBRARY BASELINE OUT_XML SOURCE_ROOT" >&2; exit 2; }
    lib=$2 baseline=$3 out=$4 root=$5
    require_tools
    [ -f "$baseline" ] || { echo "no baseline $baseline: record one with scripts/abi-update" >&2; exit 1; }
    mkdir -p "$(dirname "$out")"
    dump "$lib" "$out" "$root"
    require_classes "$out" "the debug information of $lib"
    require_classes "$baseline" "$baseline"
    status=0
    abidiff --no-default-suppression --fail-no-debug-info "$baseline" "$lib" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "abidiff exit status $status (bits: 1 error, 2 usage, 4 ABI change, 8 incompatible change)" >&2
        echo "the library's ABI differs from $baseline; this build's record is $out" >&2
        echo "if the change is deliberate (a new major version), rerun scripts/abi-update and commit the result" >&2
        exit 1
    fi
    echo "ABI matches $(basename "$(dirname "$baseline")")/$(basename "$baseline"): ${public_classes[*]} described in full"
    ;;
write)
    [ $# -eq 4 ] || { echo "usage: $0 write LIBRARY BASELINE SOURCE_ROOT" >&2; exit 2; }
    lib=$2 baseline=$3 root=$4
    require_tools
    mkdir -p "$(dirname "$baseline")"
    dump "$lib" "$baseline.tmp" "$root"
    require_classes "$baseline.tmp" "the debug information of $lib"
    mv "$baseline.tmp" "$baseline"
    echo "recorded $baseline"
    ;;
skip)
    echo "abi_baseline skipped: ${2:-no reason given}"
    exit 77
    ;;
*)
    echo "usage: $0 check|write|skip ..." >&2
    exit 2
    ;;
esac
