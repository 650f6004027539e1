#!/usr/bin/env bash
# Usage: check_cmake_minimum.sh SOURCE_DIR RUNNING_CMAKE_VERSION
# SPDX-License-Identifier: MIT
#
# The CMake minimum is declared in three places that must agree:
# cmake_minimum_required in CMakeLists.txt, cmakeMinimumRequired in
# CMakePresets.json and the README's requirements. The build running this
# test proves it when its CMake is that minimum (CI's native stage runs with
# Debian 12's); with a newer CMake the test is skipped (77), saying so.
set -euo pipefail
src=$1
running=$2

declared=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9]*\.[0-9]*\)[.0-9]*).*/\1/p' "$src/CMakeLists.txt")
[ -n "$declared" ] || { echo "FAILED: no cmake_minimum_required(VERSION X.Y) in CMakeLists.txt"; exit 1; }
presets=$(awk '/"cmakeMinimumRequired"/ { inside = 1 }
    inside && /"major"/ { gsub(/[^0-9]/, ""); major = $0 }
    inside && /"minor"/ { gsub(/[^0-9]/, ""); print major "." $0; exit }' "$src/CMakePresets.json")
[ "$presets" = "$declared" ] ||
    { echo "FAILED: CMakePresets.json needs CMake $presets, CMakeLists.txt declares $declared"; exit 1; }
grep -q "^Requirements: CMake $declared or newer" "$src/README.md" ||
    { echo "FAILED: the README's requirements do not say \"CMake $declared or newer\""; exit 1; }
echo "declared minimum: CMake $declared (CMakeLists.txt, CMakePresets.json, README.md)"

running_minor=$(echo "$running" | sed 's/^\([0-9]*\.[0-9]*\).*/\1/')
if [ "$running_minor" = "$declared" ]; then
    echo "proved: this build configures, builds and tests with CMake $running"
    exit 0
fi
echo "this build runs CMake $running, not the declared minimum $declared: not proved here"
exit 77
