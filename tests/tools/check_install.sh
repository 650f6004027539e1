#!/usr/bin/env bash
# Usage: check_install.sh BUILD_DIR WORK_DIR CXX CXX_FLAGS CONSUMERS_DIR
# SPDX-License-Identifier: MIT
# Installs the built library into a scratch prefix and builds three outside
# consumers against it: through find_package(zelk), through pkg-config, and
# with a plain -lzelk. Each must run and print its success line.
set -euo pipefail
build=$1
work=$2
cxx=$3
flags=$4
consumers=$5

rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

# The licence goes with the package.
cmp -s "$prefix/share/doc/zelk/LICENSE" "$(dirname "$0")/../../LICENSE" ||
    { echo "share/doc/zelk/LICENSE is not the tree's LICENSE" >&2; exit 1; }
echo "licence: share/doc/zelk/LICENSE"

# find_package
cmake -S "$consumers/find_package" -B "$work/find_package" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$flags" -DZELK_CONSUMER_SOURCE="$consumers/common/consumer.cpp" >/dev/null
cmake --build "$work/find_package" >/dev/null
"$work/find_package/zelk_consumer" | grep -qx 'zelk consumer: ok'
echo "find_package(zelk): ok"

# pkg-config
pc=$(find "$prefix" -name zelk.pc -print -quit)
pcdir=$(dirname "$pc")
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir zelk)
read -r -a pkg_flags <<<"$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs zelk)"
read -r -a extra <<<"$flags"
"$cxx" "${extra[@]}" "$consumers/common/consumer.cpp" "${pkg_flags[@]}" -o "$work/pkg_config_consumer"
LD_LIBRARY_PATH="$libdir" "$work/pkg_config_consumer" | grep -qx 'zelk consumer: ok'
echo "pkg-config zelk: ok ($(PKG_CONFIG_PATH="$pcdir" pkg-config --modversion zelk))"

# plain -lzelk
"$cxx" "${extra[@]}" -I"$prefix/include" "$consumers/common/consumer.cpp" -L"$libdir" -lzelk \
    -o "$work/plain_consumer"
LD_LIBRARY_PATH="$libdir" "$work/plain_consumer" | grep -qx 'zelk consumer: ok'
echo "-lzelk: ok"

# The installed file names follow the version: libzelk.so -> .so.1 -> .so.1.1.0.
soname=$(readelf -d "$libdir/libzelk.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = libzelk.so.1 ] || { echo "SONAME is '$soname'" >&2; exit 1; }
echo "SONAME: $soname"
