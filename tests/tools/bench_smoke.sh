#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Usage: bench_smoke.sh benchmark BINARY OUT_DIR
#        bench_smoke.sh harness HARNESS INVENTORY_EXE OUT_DIR
#        bench_smoke.sh report PYTHON REPORT_PY OUT_DIR
# benchmark: runs every Google Benchmark row of BINARY once on its smallest
# inputs and fails when one reports an error (a benchmark that skips itself
# with an error still exits 0; its JSON says so). harness: the map harness's
# goals, flood and inventory sections on tiny inputs, its figures written to
# OUT_DIR/harness.tsv. report: renders the report from the figures in OUT_DIR
# without plotting and fails unless every table it should hold is there.
set -euo pipefail
mode=${1:-}
case $mode in
    benchmark)
        out=$3
        mkdir -p "$out"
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
    harness)
        out=$4
        mkdir -p "$out"
        "$2" --smoke --goals --flood --inventory "$3" --data "$out" --out "$out/harness.tsv"
        ;;
    report)
        out=$4
        shopt -s nullglob
        "$2" "$3" --check --markdown "$out/report.md" "$out"/*.json "$out"/harness.tsv >/dev/null
        echo "report: $out/report.md"
        ;;
    *)
        echo "usage: bench_smoke.sh benchmark BINARY OUT_DIR | harness HARNESS INVENTORY OUT_DIR |" \
            "report PYTHON REPORT_PY OUT_DIR" >&2
        exit 2
        ;;
esac
