#!/usr/bin/env bash
# Usage: check_cmake_use.sh SOURCE_DIR WORK_DIR CXX CXX_FLAGS
# SPDX-License-Identifier: MIT
# How packagers and parent projects configure libzelk, each in a scratch
# folder with the given compiler and flags:
#   - BUILD_TESTING=OFF builds no tests, finds no GoogleTest and leaves no
#     variable unused;
#   - BUILD_SHARED_LIBS=OFF stops at configure, saying why;
#   - configuring in the source tree stops, saying where to build;
#   - the 32-bit toolchain file, where 32-bit programs do not link, stops
#     naming g++-multilib;
#   - add_subdirectory and FetchContent give zelk::zelk, leave the parent's
#     build type alone (its program keeps its asserts), build no tests and
#     install nothing; under a parent whose BUILD_SHARED_LIBS is OFF the
#     library is still built shared;
#   - zelk.pc holds the GNUInstallDirs paths: an absolute libdir works, a
#     system prefix gives `-lzelk` alone, and --define-prefix relocates;
#   - a relative --prefix, taken from the folder the install runs in, gives
#     zelk.pc and the gdb script whole paths.
set -euo pipefail
src=$1
work=$2
cxx=$3
flags=$4
consumers="$src/cmake/consumers"

rm -rf "$work"
mkdir -p "$work"
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
configure() {  # LOG ARG...: configures, keeping the output in LOG
    local log=$1
    shift
    cmake -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" "$@" >"$log" 2>&1
}

# BUILD_TESTING=OFF
configure "$work/no-tests.log" -S "$src" -B "$work/no-tests" -DBUILD_TESTING=OFF ||
    { cat "$work/no-tests.log"; fail "configure with BUILD_TESTING=OFF"; }
if grep -q 'Manually-specified variables were not used' "$work/no-tests.log"; then
    cat "$work/no-tests.log"
    fail "BUILD_TESTING=OFF was left unused"
fi
tests=$(ctest --test-dir "$work/no-tests" -N | sed -n 's/^Total Tests: //p')
[ "${tests:-0}" -eq 0 ] || fail "BUILD_TESTING=OFF still registers $tests tests"
if grep -q 'zelk_obj_map_test' "$work/no-tests/build.ninja"; then
    fail "BUILD_TESTING=OFF still builds the test programs"
fi
echo "BUILD_TESTING=OFF: no tests: ok"

# BUILD_SHARED_LIBS=OFF
if configure "$work/static.log" -S "$src" -B "$work/static" -DBUILD_SHARED_LIBS=OFF; then
    fail "BUILD_SHARED_LIBS=OFF configured (it would build the shared library)"
fi
grep -q 'shared library only' "$work/static.log" ||
    { cat "$work/static.log"; fail "BUILD_SHARED_LIBS=OFF stopped without saying why"; }
echo "BUILD_SHARED_LIBS=OFF: refused at configure: ok"

# In the source tree: a copy of it, so that the attempt leaves nothing in the
# real one.
intree="$work/in-tree"
mkdir -p "$intree"
cp "$src/CMakeLists.txt" "$intree/"
if (cd "$intree" && cmake -G Ninja . >"$work/in-tree.log" 2>&1); then
    fail "configuring in the source tree went through"
fi
grep -q 'folder of its own, not in its source tree' "$work/in-tree.log" ||
    { cat "$work/in-tree.log"; fail "configuring in the source tree stopped without saying why"; }
[ ! -e "$intree/build.ninja" ] || fail "configuring in the source tree wrote build.ninja"
echo "in the source tree: refused at configure: ok"

# The 32-bit toolchain where -m32 programs do not link: a compiler that
# fails as g++ without g++-multilib does.
cat >"$work/no-multilib-c++" <<SCRIPT
#!/bin/sh
for arg in "\$@"; do
    if [ "\$arg" = -m32 ]; then
        echo "/usr/bin/ld: cannot find Scrt1.o: No such file or directory" >&2
        exit 1
    fi
done
exec "$cxx" "\$@"
SCRIPT
chmod +x "$work/no-multilib-c++"
if cmake -G Ninja -S "$src" -B "$work/no-multilib" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/i686-linux-gnu.cmake" \
    -DCMAKE_CXX_COMPILER="$work/no-multilib-c++" -DBUILD_TESTING=OFF >"$work/no-multilib.log" 2>&1; then
    fail "the 32-bit toolchain configured with a compiler that cannot link -m32 programs"
fi
grep -q 'package g++-multilib' "$work/no-multilib.log" ||
    { cat "$work/no-multilib.log"; fail "the 32-bit toolchain stopped without naming g++-multilib"; }
echo "32-bit toolchain without g++-multilib: stops naming the package: ok"

# add_subdirectory and FetchContent, and a parent whose libraries are static
for kind in add_subdirectory fetch_content static_parent; do
    build="$work/$kind"
    configure "$build.log" -S "$consumers/$kind" -B "$build" -DZELK_SOURCE_DIR="$src" \
        -DBUILD_TESTING=ON || { cat "$build.log"; fail "$kind: configure"; }
    cmake --build "$build" >>"$build.log" 2>&1 || { tail -n 40 "$build.log"; fail "$kind: build"; }
    "$build/zelk_consumer" | grep -qx 'zelk consumer: ok' || fail "$kind: the consumer"
    [ -n "$(find "$build" -name 'libzelk.so.1' -print -quit)" ] ||
        fail "$kind: no shared libzelk.so.1 was built"
    cmake --install "$build" --prefix "$build/prefix" >>"$build.log" 2>&1
    if [ -n "$(find "$build/prefix" -name '*zelk*' -print -quit 2>/dev/null)" ]; then
        fail "$kind: the parent's install installed libzelk (ZELK_INSTALL is off by default)"
    fi
    echo "$kind: ok"
done

# zelk.pc
pc_check() {  # NAME PREFIX LIBDIR: configures, installs and checks zelk.pc
    local name=$1 prefix=$2 libdir=$3 build="$work/pc-$1"
    configure "$build.log" -S "$src" -B "$build" -DBUILD_TESTING=OFF \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$libdir" ||
        { cat "$build.log"; fail "pc $name: configure"; }
    cmake --build "$build" >>"$build.log" 2>&1 || { tail -n 40 "$build.log"; fail "pc $name: build"; }
    DESTDIR="$work/stage-$name" cmake --install "$build" >>"$build.log" 2>&1
}
# An absolute libdir, outside the prefix's lib.
prefix="$work/opt/zelk"
pc_check absolute "$prefix" "$prefix/arch/lib"
pcdir="$work/stage-absolute$prefix/arch/lib/pkgconfig"
[ -f "$pcdir/zelk.pc" ] || fail "pc absolute: no zelk.pc under the absolute libdir"
got=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=includedir zelk)
[ "$got" = "$prefix/include" ] || fail "pc absolute: includedir is '$got', not '$prefix/include'"
got=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir zelk)
[ "$got" = "$prefix/arch/lib" ] || fail "pc absolute: libdir is '$got', not '$prefix/arch/lib'"
echo "zelk.pc with an absolute libdir: ok"
# A prefix whose directories are the system's: pkg-config filters them out.
prefix="$work/usr"
pc_check system "$prefix" lib/x86_64-linux-gnu
pcdir="$work/stage-system$prefix/lib/x86_64-linux-gnu/pkgconfig"
got=$(PKG_CONFIG_PATH="$pcdir" PKG_CONFIG_SYSTEM_INCLUDE_PATH="$prefix/include" \
    PKG_CONFIG_SYSTEM_LIBRARY_PATH="$prefix/lib/x86_64-linux-gnu" pkg-config --cflags --libs zelk)
[ "$(echo "$got" | xargs)" = "-lzelk" ] || fail "pc system: flags are '$got', not '-lzelk'"
echo "zelk.pc for a system prefix: -lzelk alone: ok"
# A staged tree, relocated: --define-prefix takes the prefix from the file's
# place (two levels above it, as with libdir=lib).
prefix="$work/relocatable"
pc_check relocatable "$prefix" lib
moved="$work/moved"
mv "$work/stage-relocatable$prefix" "$moved"
got=$(PKG_CONFIG_PATH="$moved/lib/pkgconfig" pkg-config --define-prefix --variable=includedir zelk)
[ "$got" = "$moved/include" ] || fail "pc relocated: includedir is '$got', not '$moved/include'"
echo "zelk.pc relocated with --define-prefix: ok"

# A relative --prefix: zelk.pc and the gdb script's folder hold the whole path.
mkdir -p "$work/relative"
(cd "$work/relative" && cmake --install "$work/pc-relocatable" --prefix rel/prefix >/dev/null)
whole="$work/relative/rel/prefix"
got=$(sed -n 's/^prefix=//p' "$whole/lib/pkgconfig/zelk.pc")
[ "$got" = "$whole" ] || fail "relative prefix: zelk.pc has prefix=$got, not $whole"
library=$(cd "$whole/lib" && ls libzelk.so.*.*.*)
[ -f "$whole/share/gdb/auto-load$whole/lib/$library-gdb.py" ] ||
    fail "relative prefix: the gdb script is not under share/gdb/auto-load$whole/lib"
echo "a relative --prefix: whole paths in zelk.pc and the gdb script's folder: ok"
