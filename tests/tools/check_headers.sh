#!/usr/bin/env bash
# Usage: check_headers.sh warnings CXX CXX_FLAGS INCLUDE_DIRS HEADER...
#        check_headers.sh libcxx CXX CXX_FLAGS INCLUDE_DIRS CONSUMER
# SPDX-License-Identifier: MIT
#
# warnings: each public HEADER, included twice through -I as pkg-config and
#           add_subdirectory give it, compiles as C++11 under the warnings
#           hosts turn on (-Wnon-virtual-dtor, and -Weffc++ where the compiler
#           has it), all of them errors.
# libcxx:   CONSUMER, compiled against libc++ (-stdlib=libc++), stops at the
#           public headers' #error that says why.
# INCLUDE_DIRS is a ';'-separated list, as CMake writes it. Exits 77
# (skipped) when CXX is missing, or for libcxx when it has no libc++.
set -euo pipefail
mode=$1
cxx=$2
read -r -a flags <<<"$3"
IFS=';' read -r -a dirs <<<"$4"
shift 4

if ! command -v "$cxx" >/dev/null; then
    echo "$cxx is not installed"
    exit 77
fi
includes=()
for dir in "${dirs[@]}"; do includes+=(-I "$dir"); done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

case $mode in
    warnings)
        warnings=(-Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wshadow -Wconversion -Werror)
        if "$cxx" -Weffc++ -x c++ -fsyntax-only /dev/null 2>/dev/null; then
            warnings+=(-Weffc++)
        fi
        for header in "$@"; do
            printf '#include <%s>\n#include <%s>\n' "$header" "$header" >"$work/use.cpp"
            "$cxx" "${flags[@]+"${flags[@]}"}" -std=c++11 -fsyntax-only "${warnings[@]}" \
                "${includes[@]}" "$work/use.cpp" ||
                { echo "FAILED: $header warns under $cxx ${warnings[*]}"; exit 1; }
        done
        echo "$cxx ${warnings[*]}: $# public headers quiet"
        ;;
    libcxx)
        printf '#include <string>\nint main() { return std::string("x").size() == 1 ? 0 : 1; }\n' \
            >"$work/plain.cpp"
        if ! "$cxx" "${flags[@]+"${flags[@]}"}" -stdlib=libc++ -fsyntax-only "$work/plain.cpp" \
            2>/dev/null; then
            echo "$cxx has no libc++ (Debian package libc++-14-dev)"
            exit 77
        fi
        if "$cxx" "${flags[@]+"${flags[@]}"}" -stdlib=libc++ -std=c++11 -fsyntax-only \
            "${includes[@]}" "$1" 2>"$work/errors.txt"; then
            echo "FAILED: a libc++ host compiled against the headers"
            exit 1
        fi
        if ! grep -q "error: .*libzelk needs libstdc++'s std::string, not libc++'s" "$work/errors.txt"; then
            cat "$work/errors.txt"
            echo "FAILED: a libc++ host was stopped, but not by the headers' #error"
            exit 1
        fi
        grep -m1 'error:' "$work/errors.txt"
        ;;
    *)
        echo "usage: check_headers.sh warnings|libcxx ..." >&2
        exit 2
        ;;
esac
