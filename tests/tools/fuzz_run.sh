#!/usr/bin/env bash
# fuzz_run.sh: one libFuzzer target run for a bounded time from its committed corpus.
# SPDX-License-Identifier: MIT
#
# Usage: fuzz_run.sh FUZZER CORPUS WORK_DIR SECONDS MAX_LEN
#
# Registered as the tests fuzz_run_<target> (label fuzz_run) of the fuzz-run
# configurations, which the workflow presets fuzz-run and fuzz-run-m32 run.
# $ZELK_FUZZ_SECONDS, when set, overrides SECONDS. New inputs go to a scratch
# corpus in WORK_DIR, never into CORPUS; a failing input is kept there as
# well and belongs in CORPUS once the fault is fixed. Fails when the target
# crashes, diverges from its reference, trips a sanitizer or times out. To
# fold new inputs into a committed corpus, keeping only those that reach new
# coverage: FUZZER -merge=1 CORPUS NEW_INPUTS...
set -uo pipefail
fuzzer=$1 corpus=$2 work=$3 max_len=$5
seconds=${ZELK_FUZZ_SECONDS:-$4}
# libFuzzer takes 0 as no bound at all.
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || ((seconds < 1)); then
    echo "ZELK_FUZZ_SECONDS must be a whole number of seconds, 1 or more" >&2
    exit 2
fi
rm -rf "$work"
mkdir -p "$work/corpus" "$work/tmp"
# The scratch corpus comes first: libFuzzer writes new inputs only there.
TMPDIR="$work/tmp" "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$work/" \
    "$work/corpus" "$corpus" >"$work/log" 2>&1
status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n 1)
# A sanitizer report or a divergence fails the run even if libFuzzer somehow
# exited cleanly.
if [ $status -ne 0 ] ||
    grep -qE 'DIVERGENCE|ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:|SUMMARY: ' "$work/log"; then
    echo "FAILED: $(basename "$fuzzer") after ${runs:-?} executions; log: $work/log"
    grep -E 'DIVERGENCE|ERROR:|runtime error:|SUMMARY:|Test unit written to' "$work/log" | head -n 20
    exit 1
fi
echo "ok: $(basename "$fuzzer"): ${runs:-?} executions in ${seconds} s (${rate:-?}/s)"
