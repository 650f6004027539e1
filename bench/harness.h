// harness.h: the map harness's one method, paired rounds of warm and timed passes.
// SPDX-License-Identifier: MIT
//
// Shared by its sections (map_harness.cpp) and its A/B mode (ab_mode.cpp):
// the clock, how long a pass repeats its work, the rounds and their medians,
// and the --sizes list.

#ifndef ZELK_BENCH_HARNESS_H
#define ZELK_BENCH_HARNESS_H

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <string>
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

// One contender of a round: `pass` does the work once and returns the
// seconds of its timed part per operation.
struct CONTENDER {
    std::string name;
    std::function<double()> pass;
};

struct PAIRED {
    std::vector<std::vector<double>> times;   // per contender, per round
    std::vector<std::vector<double>> ratios;  // to contender `baseline`, per round
};

// Puts glibc's heap in one state before every pass: the small blocks freed
// since (a contender's maps are destroyed after its clock stops) are merged
// now rather than at whichever later request asks for a large block, which
// would be the next timed pass of any contender. glibc merges them whenever
// a block of 64 KiB or more is freed, so a contender that frees one (a large
// bucket array, a big segment) used to have its merge outside the clock and
// one that frees none paid it inside the next pass. mallopt() merges the
// main arena before it sets a parameter; this one sets the default again.
inline void settle_heap() {
#if defined(__GLIBC__)
    mallopt(M_MXFAST, static_cast<int>(64 * sizeof(std::size_t) / 4));
#endif
}

// Rounds of a warm pass and then the timed pass of the same work for each
// contender, in an order that turns by one from round to round (round r
// starts with contender (r + first) mod the count), each pass on a settled
// heap; each round gives each contender its ratio to contender `baseline` in
// that round.
inline PAIRED run_rounds(const std::vector<CONTENDER>& contenders, std::size_t baseline, int rounds,
                         std::size_t first = 0) {
    PAIRED result;
    result.times.resize(contenders.size());
    result.ratios.resize(contenders.size());
    std::vector<double> round(contenders.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < contenders.size(); ++k) {
            const std::size_t c = (k + static_cast<std::size_t>(r) + first) % contenders.size();
            settle_heap();
            contenders[c].pass();  // warm
            settle_heap();
            round[c] = contenders[c].pass();
        }
        for (std::size_t c = 0; c < contenders.size(); ++c) {
            result.times[c].push_back(round[c]);
            result.ratios[c].push_back(round[c] / round[baseline]);
        }
    }
    return result;
}

// Tells the compiler that memory may have changed, so that a pass repeated
// over the same map is not folded into one: the look-ups of the peers are
// inline and free of side effects.
inline void opaque() { asm volatile("" ::: "memory"); }

// The A/B mode: zelk_map_harness --ab OLD.so NEW.so [options]; its exit status.
int run_ab(int argc, char** argv);

}  // namespace zelk_bench

#endif  // ZELK_BENCH_HARNESS_H
