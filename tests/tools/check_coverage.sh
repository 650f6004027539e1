#!/usr/bin/env bash
# check_coverage.sh: the coverage gate and the check of its exclusion markers.
# SPDX-License-Identifier: MIT
#
# Usage: check_coverage.sh markers SOURCE_ROOT
#        check_coverage.sh gate SOURCE_ROOT BUILD_DIR
#
# markers: every exclusion marker in the library's own sources (zelk/) says
# why, on the marker's own line, e.g.
# `// GCOVR_EXCL_BR_LINE: the assert's failing branch aborts`.
#
# gate: reports the line and branch coverage of zelk/ from the counters the
# coverage configuration's test run left in BUILD_DIR (building it clears
# them) and fails unless both are 100%. Branches that only throw (the
# exception edges of calls) and branches the compiler marks unreachable are
# left out; anything else no test can reach carries a marker with its reason.
# Reports: BUILD_DIR/coverage/{lines.txt,branches.txt,index.html,coverage.json}.
set -euo pipefail
mode=${1:-}
root=$(cd "${2:?source root}" && pwd -P)
markers='[GL]COVR?_EXCL_(BR_)?(LINE|START)'
case $mode in
    markers)
        unexplained=$(grep -rnE "$markers" "$root/zelk/" | grep -vE "${markers}:? +[[:alpha:]]" || true)
        if [ -n "$unexplained" ]; then
            echo "exclusion markers without a reason (write it after the marker):" >&2
            printf '%s\n' "$unexplained" >&2
            exit 1
        fi
        echo "every exclusion marker in zelk/ gives its reason"
        ;;
    gate)
        dir=$(cd "${3:?build dir}" && pwd -P)
        if ! command -v gcovr >/dev/null; then
            echo "gcovr is not installed (scripts/install-deps coverage)"
            exit 77
        fi
        if [ -z "$(find "$dir" -name '*.gcda' -print -quit)" ]; then
            echo "no coverage counters in $dir: run the tests first (cmake --workflow --preset coverage)" >&2
            exit 1
        fi
        # From the source root, where the exclusion below matches the paths
        # gcovr walks.
        cd "$root"
        out="$dir/coverage"
        rm -rf "$out"
        mkdir -p "$out"
        jobs=$(nproc)
        [ "$jobs" -le 8 ] || jobs=8
        filter=$(printf '%s' "$root/zelk/" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
        # The gdb layout probe instantiates the map's table only to measure
        # it; its copy of the code is not the library's and runs only in part.
        gcovr --root "$root" --filter "$filter" --exclude-throw-branches \
            --exclude-unreachable-branches --exclude-directories '.*/tests/gdb' -j "$jobs" \
            --json "$out/coverage.json" "$dir"
        report() { gcovr --root "$root" --add-tracefile "$out/coverage.json" "$@"; }
        report --txt "$out/lines.txt"
        report --txt "$out/branches.txt" --branches
        report --html-details "$out/index.html"
        cat "$out/lines.txt" "$out/branches.txt"
        verdict=0
        report --print-summary --fail-under-line 100 --fail-under-branch 100 \
            >"$out/summary.txt" 2>&1 || verdict=$?
        grep -E '^(lines|branches):' "$out/summary.txt"
        echo "coverage report: $out/index.html"
        if [ "$verdict" -ne 0 ]; then
            echo "coverage: below 100% ($([ $((verdict & 2)) -ne 0 ] && echo 'lines ')$([ $((verdict & 4)) -ne 0 ] && echo 'branches'))" >&2
            exit 1
        fi
        ;;
    *)
        echo "usage: check_coverage.sh markers SOURCE_ROOT | gate SOURCE_ROOT BUILD_DIR" >&2
        exit 2
        ;;
esac
