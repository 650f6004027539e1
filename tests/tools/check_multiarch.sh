#!/usr/bin/env bash
# Usage: check_multiarch.sh README SOURCE_DIR WORK_DIR CONSUMERS_DIR
# SPDX-License-Identifier: MIT
#
# Runs the README's recipe for a 64-bit and a 32-bit install side by side
# in one prefix (its ```sh block after "Both word sizes side by side"), with
# its build folders and prefix moved into WORK_DIR, then finds each library
# from a consumer of its own word size, through find_package and through
# pkg-config, and runs it; each library's debug information lies in
# lib/debug/.build-id, not in the library.
set -euo pipefail
readme=$1
src=$2
work=$3
consumers=$4

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
awk '/^Both word sizes side by side/ { found = 1 }
     found && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" >"$work/recipe.sh"
grep -q 'cmake --install' "$work/recipe.sh" || { echo "FAILED: no recipe found in $readme"; exit 1; }
sed -i -e "s|build/|$work/|g" -e "s|^prefix=.*|prefix=$prefix|" "$work/recipe.sh"
(cd "$src" && bash -euo pipefail "$work/recipe.sh") >"$work/recipe.log" 2>&1 ||
    { tail -n 40 "$work/recipe.log"; echo "FAILED: the recipe"; exit 1; }

for arch in x86_64-linux-gnu i386-linux-gnu; do
    toolchain=()
    bits=64
    if [ "$arch" = i386-linux-gnu ]; then
        toolchain=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/i686-linux-gnu.cmake")
        bits=32
    fi
    library=$(find "$prefix/lib/$arch" -maxdepth 1 -name 'libzelk.so.*.*.*' -print -quit)
    [ -n "$library" ] || { echo "FAILED: no library in lib/$arch"; exit 1; }
    class=$(readelf -hW "$library" | sed -n 's/^ *Class: *//p')
    [ "$class" = "ELF$bits" ] || { echo "FAILED: lib/$arch holds an $class library"; exit 1; }
    # A Release install: the library without debug information, as before,
    # which lies in the file gdb finds by the library's build ID.
    ! readelf -SW "$library" | grep -q '\.debug_info' ||
        { echo "FAILED: the Release library in lib/$arch carries debug information"; exit 1; }
    [ -x "$library" ] || { echo "FAILED: the library in lib/$arch lost its execute bits"; exit 1; }
    id=$(readelf -nW "$library" | sed -n 's/.*Build ID: //p')
    debug="$prefix/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
    readelf -SW "$debug" 2>/dev/null | grep -q '\.debug_info' ||
        { echo "FAILED: no debug file $debug for lib/$arch"; exit 1; }

    build="$work/consumer-$bits"
    cmake -G Ninja -S "$consumers/find_package" -B "$build" -DCMAKE_PREFIX_PATH="$prefix" \
        "${toolchain[@]+"${toolchain[@]}"}" -DZELK_CONSUMER_SOURCE="$consumers/common/consumer.cpp" \
        >"$build.log" 2>&1 || { cat "$build.log"; echo "FAILED: find_package, $bits-bit"; exit 1; }
    found=$(sed -n 's/^zelk_DIR:PATH=//p' "$build/CMakeCache.txt")
    [ "$found" = "$prefix/lib/$arch/cmake/zelk" ] ||
        { echo "FAILED: the $bits-bit find_package took $found"; exit 1; }
    cmake --build "$build" >>"$build.log" 2>&1 || { tail -n 30 "$build.log"; exit 1; }
    "$build/zelk_consumer" | grep -qx 'zelk consumer: ok'
    libdir=$(PKG_CONFIG_PATH="$prefix/lib/$arch/pkgconfig" pkg-config --variable=libdir zelk)
    [ "$libdir" = "$prefix/lib/$arch" ] || { echo "FAILED: zelk.pc of $arch says libdir=$libdir"; exit 1; }
    echo "$bits-bit: find_package took lib/$arch/cmake/zelk, zelk.pc lib/$arch, debug file by build ID: ok"
done
