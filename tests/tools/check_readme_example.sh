#!/usr/bin/env bash
# Usage: check_readme_example.sh README SOURCE_DIR LIBRARY WORK_DIR CXX CXX_FLAGS
# SPDX-License-Identifier: MIT
# The README's short example compiles as shown (warnings as errors) against
# the headers, links with LIBRARY and finds a record in any letter case.
set -euo pipefail
readme=$1
src=$2
lib=$3
work=$4
cxx=$5
read -r -a flags <<<"$6"
rm -rf "$work"
mkdir -p "$work"
awk '/^## A short example/ { section = 1 }
     section && /^```cpp$/ { code = 1; next }
     code && /^```$/ { exit }
     code { print }' "$readme" >"$work/example.cpp"
[ -s "$work/example.cpp" ] || { echo "no C++ block under '## A short example'" >&2; exit 1; }
"$cxx" "${flags[@]+"${flags[@]}"}" -std=c++11 -Wall -Wextra -Wpedantic -Werror -I"$src" \
    "$work/example.cpp" "$lib" -Wl,-rpath,"$(cd "$(dirname "$lib")" && pwd)" -o "$work/example"
printf '  Customer  \nsupplier\n' >"$work/records.txt"
out=$(cd "$work" && ./example)
printf '%s\n' "$out"
grep -qx 'customer: Customer' <<<"$out"
grep -qx 'supplier -> supplier' <<<"$out"
