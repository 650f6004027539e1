#!/usr/bin/env bash
# Usage: check_exports.sh LIBRARY EXPECTED_LIST
# SPDX-License-Identifier: MIT
# The defined dynamic symbols of LIBRARY, demangled, must be exactly the
# names in EXPECTED_LIST, and operator new must be imported, not defined.
set -euo pipefail
lib=$1
expected=$2
actual=$(nm -DC --defined-only "$lib" | sed -E 's/^[0-9a-fA-F]+ [A-Za-z] //' | LC_ALL=C sort -u)
if ! diff -u <(LC_ALL=C sort -u "$expected") <(printf '%s\n' "$actual"); then
    echo "exported symbols differ from $expected (- expected, + actual)" >&2
    exit 1
fi
# Read nm's output whole first: with pipefail, grep -q quitting at the first
# match would fail the pipeline with nm's SIGPIPE.
undefined=$(nm -DC --undefined-only "$lib")
defined=$(nm -DC --defined-only "$lib")
if ! grep -q 'operator new(' <<<"$undefined"; then
    echo "operator new is not imported by $lib" >&2
    exit 1
fi
if grep -q 'operator new' <<<"$defined"; then
    echo "$lib defines operator new" >&2
    exit 1
fi
echo "exported symbols: $(printf '%s\n' "$actual" | wc -l) public names, operator new imported"
