#!/usr/bin/env bash
# memcheck.sh: every unit test case of a built configuration under valgrind's memcheck.
# SPDX-License-Identifier: MIT
#
# Usage: memcheck.sh BUILD_DIR [CTEST]
#
# Runs `ctest --test-dir BUILD_DIR -T memcheck -L '^unit$'` through CTest's
# memory checker, one valgrind per test case, with the options set in
# CMakeLists.txt (MEMORYCHECK_COMMAND_OPTIONS). Fails on any memcheck error,
# on any block definitely or indirectly lost and on any failing test case.
# Registered as the test `memcheck` (label memcheck), which the workflow
# presets memcheck-native and memcheck-m32 run; logs go to
# BUILD_DIR/Testing/Temporary/. MEMCHECK_JOBS sets the parallel valgrind
# processes (default: the processor count).
set -euo pipefail
dir=${1:?build dir}
if ! command -v valgrind >/dev/null; then
    echo "valgrind is not installed (scripts/install-deps memcheck)"
    exit 77
fi
"${2:-ctest}" --test-dir "$dir" -T memcheck -L '^unit$' -j "${MEMCHECK_JOBS:-$(nproc)}"
