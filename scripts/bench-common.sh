# shellcheck shell=bash
# bench-common.sh: shared by scripts/bench and scripts/bench-ab; sourced, not
# run. Packages come from scripts/install-deps alone.
# SPDX-License-Identifier: MIT

# Configures and builds the x86-64 suite in $1 (Release, tests left out).
build_bench() {
    cmake --preset bench -B "$1" -DZELK_BUILD_TESTS=OFF >/dev/null
    cmake --build "$1" -j "${jobs:-$(nproc)}"
}

# Configures and builds the 32-bit map harness in $1.
build_harness32() {
    cmake --preset m32 -B "$1" -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF \
        -DZELK_GTEST_FROM_SOURCE=OFF -DZELK_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$1" -j "${jobs:-$(nproc)}" --target zelk_map_harness
}

# One line about the machine, for the report.
describe_machine() {
    local cpu cores memory
    cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
    cores=$(nproc)
    memory=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
    echo "${cpu:-unknown CPU}, ${cores} cores, ${memory} memory; Linux $(uname -r);" \
        "$(g++ --version | head -n 1); $(date -u +%Y-%m-%d)"
}
# The CPU the timed runs are pinned to: $ZELK_BENCH_CPU when set (a CPU
# number, or "none" for no pinning), otherwise the CPU that was idle for the
# largest share of one second, among those this process may use. Prints
# nothing when there is nothing to pin to (no taskset, or "none").
pick_cpu() {
    if [ "${ZELK_BENCH_CPU:-}" = none ] || ! command -v taskset >/dev/null; then
        return
    fi
    if [ -n "${ZELK_BENCH_CPU:-}" ]; then
        echo "$ZELK_BENCH_CPU"
        return
    fi
    local allowed before after
    allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
    before=$(grep '^cpu[0-9]' /proc/stat)
    sleep 1
    after=$(grep '^cpu[0-9]' /proc/stat)
    # Idle and iowait ticks over the second, per CPU; CPU 0 only on a tie, as
    # it takes most interrupts.
    printf '%s\n' "$before" "$after" | awk -v allowed="$allowed" '
        BEGIN {
            n = split(allowed, ranges, ",")
            for (i = 1; i <= n; i++) {
                m = split(ranges[i], ends, "-")
                for (c = ends[1]; c <= (m > 1 ? ends[2] : ends[1]); c++) ok[c] = 1
            }
        }
        {
            c = substr($1, 4) + 0
            idle = $5 + $6
            if (c in seen) delta[c] = idle - seen[c]; else seen[c] = idle
        }
        END {
            best = -1
            for (c in delta) {
                if (!(c in ok)) continue
                score = delta[c] * 2 + (c != 0)
                if (best < 0 || score > best_score) { best = c; best_score = score }
            }
            if (best >= 0) print best
        }'
}
