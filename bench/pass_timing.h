// pass_timing.h: what the map harness and the A/B tool share in timing their
// passes: the clock, how long a pass repeats its work, the median of a
// round's figures, and the --sizes list.
// SPDX-License-Identifier: MIT

#ifndef ZELK_BENCH_PASS_TIMING_H
#define ZELK_BENCH_PASS_TIMING_H

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace zelk_bench {

using CLOCK = std::chrono::steady_clock;

inline double seconds_since(CLOCK::time_point start) {
    return std::chrono::duration<double>(CLOCK::now() - start).count();
}

// Passes shorter than this many operations repeat their work, so that a
// pass lasts a few milliseconds whatever N is.
constexpr std::size_t ops_per_pass = 200000;

inline std::size_t repeats(std::size_t n) { return std::max<std::size_t>(1, ops_per_pass / n); }

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// "A,B,..." as positive numbers; empty when any part is not one.
inline std::vector<std::size_t> parse_sizes(const char* text) {
    std::vector<std::size_t> sizes;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(p, &end, 10);
        if (end == p || n == 0 || (*end != ',' && *end != '\0'))
            return {};
        sizes.push_back(n);
        p = *end == ',' ? end + 1 : end;
    }
    return sizes;
}

}  // namespace zelk_bench

#endif  // ZELK_BENCH_PASS_TIMING_H
