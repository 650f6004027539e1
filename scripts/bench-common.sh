# shellcheck shell=bash
# bench-common.sh: shared by scripts/bench, scripts/bench-smoke and
# scripts/bench-callgrind; sourced, not run.
# SPDX-License-Identifier: MIT

is_root() { [ "$(id -u)" -eq 0 ]; }
apt_updated=false
apt_install() {
    if ! $apt_updated; then
        apt-get update -qq
        apt_updated=true
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# Installs what the suite needs when root; otherwise names what is missing
# and stops. Extra Debian package names may be given for the caller's needs.
need_bench_packages() {
    local missing=()
    command -v cmake >/dev/null || missing+=(cmake)
    command -v ninja >/dev/null || missing+=(ninja-build)
    command -v g++ >/dev/null || missing+=(g++)
    [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
    [ -f /usr/include/absl/container/flat_hash_map.h ] || missing+=(libabsl-dev)
    missing+=("$@")
    if [ ${#missing[@]} -gt 0 ]; then
        if is_root; then
            echo "installing: ${missing[*]}"
            apt_install "${missing[@]}"
        else
            echo "missing: ${missing[*]} (run as root to install them)" >&2
            exit 1
        fi
    fi
}

# A python3 that has matplotlib, or any python3 when none has; empty when
# there is no python3 at all.
find_python() {
    local py
    for py in /usr/bin/python3 python3; do
        if command -v "$py" >/dev/null && "$py" -c 'import matplotlib' 2>/dev/null; then
            echo "$py"
            return
        fi
    done
    command -v python3 || command -v /usr/bin/python3 || true
}

# Can this machine build and run a 32-bit C++ program?
probe_m32() {
    local dir rc
    dir=$(mktemp -d)
    printf '#include <string>\nint main() { std::string s("x"); return s.size() == 1 ? 0 : 1; }\n' >"$dir/probe.cpp"
    g++ -m32 "$dir/probe.cpp" -o "$dir/probe" 2>/dev/null && "$dir/probe"
    rc=$?
    rm -rf "$dir"
    return $rc
}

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
