#!/usr/bin/env bash
# Usage: bench_smoke.sh benchmark BINARY OUT_DIR
#        bench_smoke.sh report REPORT_PY OUT_DIR
# benchmark: runs every benchmark of BINARY once on its smallest inputs and
# fails when one reports an error (a benchmark that skips itself with an
# error still exits 0; its JSON says so). report: builds the report from the
# JSON files the benchmark runs left in OUT_DIR.
# SPDX-License-Identifier: MIT
set -euo pipefail
mode=$1
out=$3
mkdir -p "$out"
case $mode in
    benchmark)
        name=$(basename "$2")
        if ! "$2" --zelk_smoke --benchmark_min_time=0.01 --benchmark_out="$out/$name.json" \
            --benchmark_out_format=json >"$out/$name.txt" ||
            grep -q '"error_occurred": true' "$out/$name.json"; then
            cat "$out/$name.txt"
            grep -B2 -A2 '"error_message"' "$out/$name.json" || true
            exit 1
        fi
        echo "$name: every benchmark ran"
        ;;
    report)
        python=python3
        for py in /usr/bin/python3 python3; do
            if command -v "$py" >/dev/null && "$py" -c 'import matplotlib' 2>/dev/null; then
                python=$py
                break
            fi
        done
        "$python" "$2" "$out/zelk_obj_map_bench.json" "$out/zelk_file_bench.json" \
            "$out/string_helpers_bench.json" --markdown "$out/report.md" >/dev/null
        echo "report: $out/report.md"
        ;;
    *)
        echo "usage: bench_smoke.sh benchmark BINARY OUT_DIR | report REPORT_PY OUT_DIR" >&2
        exit 2
        ;;
esac
