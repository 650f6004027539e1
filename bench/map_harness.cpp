// map_harness.cpp: a self-timing map benchmark in plain C++, for the builds
// Google Benchmark cannot serve (32-bit x86), and for counting instructions
// and cache misses per operation under callgrind.
//
//   zelk_map_harness [--keys N] [--trials T]   time insert, hit and miss
//   zelk_map_harness --callgrind [--keys N]    one pass of each under
//       valgrind --tool=callgrind: every pass is its own dump, named
//       <work>/<key set>/<N>/<peer> (scripts/bench-callgrind reads them)
//   --smoke                                    1,000 keys, 1 trial
//
// The keys and the peers' key rules are those of zelk_obj_map_bench.cpp
// (bench_keys.h). Insert: N new keys into an empty map; hit: look_up of every
// stored key in the other letter case, in a fixed shuffled order; miss: as
// many keys never stored. Each trial measures every peer, in an order that
// turns from trial to trial; the figures are the medians over the trials.

#include "zelk/containers/zelk_obj_map.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#if ZELK_HARNESS_WITH_ABSL
#include <absl/container/flat_hash_map.h>
#endif

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ZELK_HAVE_CALLGRIND 1
#endif
#endif
#ifndef ZELK_HAVE_CALLGRIND
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(label) static_cast<void>(label)
#endif

#include "bench_keys.h"

class ZELK_OBJ {
public:
    std::uint32_t id;
};

namespace {

using zelk_bench::KEY_KIND;

struct LIBZELK {
    static constexpr const char* name = "libzelk";
    ZELK_OBJ_MAP map;
    void set(const std::string& key, ZELK_OBJ* object) { map.set_at(key, object); }
    ZELK_OBJ* find(const std::string& key) const { return map.look_up(key); }
};

template <class MAP>
struct STANDARD_PEER {
    MAP map;
    void set(const std::string& key, ZELK_OBJ* object) { map.insert_or_assign(key, object); }
    ZELK_OBJ* find(const std::string& key) const {
        const auto at = map.find(key);
        return at == map.end() ? nullptr : at->second;
    }
};

struct STD_UNORDERED_MAP
    : STANDARD_PEER<std::unordered_map<std::string, ZELK_OBJ*, zelk_bench::CASELESS_HASH,
                                       zelk_bench::CASELESS_EQUAL>> {
    static constexpr const char* name = "std_unordered_map";
};

#if ZELK_HARNESS_WITH_ABSL
struct ABSL_FLAT_HASH_MAP
    : STANDARD_PEER<absl::flat_hash_map<std::string, ZELK_OBJ*, zelk_bench::CASELESS_HASH,
                                        zelk_bench::CASELESS_EQUAL>> {
    static constexpr const char* name = "absl_flat_hash_map";
};
#endif

struct STD_MAP : STANDARD_PEER<std::map<std::string, ZELK_OBJ*, zelk_bench::CASELESS_LESS>> {
    static constexpr const char* name = "std_map";
};

struct INPUT {
    std::vector<std::string> keys;  // stored, in this order
    std::vector<std::string> hits;  // keys[order[i]] in the other letter case
    std::vector<std::uint32_t> order;
    std::vector<std::string> misses;  // never stored
    std::vector<ZELK_OBJ> objects;
};

INPUT make_input(KEY_KIND kind, std::size_t n) {
    INPUT in;
    std::vector<std::string> all = zelk_bench::make_keys(kind, 2 * n);
    in.misses.assign(all.begin() + static_cast<std::ptrdiff_t>(n), all.end());
    all.resize(n);
    in.keys = std::move(all);
    in.order = zelk_bench::shuffled_indices(n, 77 + n);
    for (std::uint32_t i : in.order)
        in.hits.push_back(zelk_bench::other_case(in.keys[i]));
    in.objects.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        in.objects[i].id = static_cast<std::uint32_t>(i);
    return in;
}

// The operations measured: out of line and named, so a profile shows them.
template <class PEER>
__attribute__((noinline)) void measured_insert(PEER& peer, INPUT& in) {
    for (std::size_t i = 0; i < in.keys.size(); ++i)
        peer.set(in.keys[i], &in.objects[i]);
}

template <class PEER>
__attribute__((noinline)) std::uint64_t measured_hits(const PEER& peer, const INPUT& in) {
    std::uint64_t sum = 0;
    for (const std::string& key : in.hits) {
        const ZELK_OBJ* found = peer.find(key);
        sum += found != nullptr ? found->id + 1u : 0u;
    }
    return sum;
}

template <class PEER>
__attribute__((noinline)) std::uint64_t measured_misses(const PEER& peer, const INPUT& in) {
    std::uint64_t sum = 0;
    for (const std::string& key : in.misses)
        sum += peer.find(key) != nullptr ? 1u : 0u;
    return sum;
}

using CLOCK = std::chrono::steady_clock;

double ns_since(CLOCK::time_point start) {
    return std::chrono::duration<double, std::nano>(CLOCK::now() - start).count();
}

struct FIGURES {
    std::vector<double> insert;
    std::vector<double> hit;
    std::vector<double> miss;
};

bool answers_ok(std::uint64_t hit_sum, std::uint64_t miss_sum, const INPUT& in) {
    const std::uint64_t n = in.keys.size();
    return hit_sum == n * (n + 1) / 2 && miss_sum == 0;
}

// One trial of one peer: a fresh load, then look-ups repeated for at least
// about 20 ms so the clock's resolution does not matter.
template <class PEER>
bool trial(INPUT& in, FIGURES& figures) {
    const double n = static_cast<double>(in.keys.size());
    auto peer = std::make_unique<PEER>();
    CLOCK::time_point start = CLOCK::now();
    measured_insert(*peer, in);
    figures.insert.push_back(ns_since(start) / n);

    std::uint64_t hit_sum = 0;
    std::uint64_t miss_sum = 0;
    int rounds = 0;
    double spent = 0;
    start = CLOCK::now();
    do {
        hit_sum = measured_hits(*peer, in);
        ++rounds;
    } while ((spent = ns_since(start)) < 2e7);
    figures.hit.push_back(spent / (n * rounds));

    rounds = 0;
    start = CLOCK::now();
    do {
        miss_sum = measured_misses(*peer, in);
        ++rounds;
    } while ((spent = ns_since(start)) < 2e7);
    figures.miss.push_back(spent / (n * rounds));
    return answers_ok(hit_sum, miss_sum, in);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

template <class PEER>
bool callgrind_passes(INPUT& in, KEY_KIND kind) {
    const std::string tail = std::string("/") + zelk_bench::kind_name(kind) + "/" +
                             std::to_string(in.keys.size()) + "/" + PEER::name;
    // The names live in variables: the dump reads them after the request.
    const std::string insert_name = "insert" + tail;
    const std::string hit_name = "hit" + tail;
    const std::string miss_name = "miss" + tail;
    auto peer = std::make_unique<PEER>();
    CALLGRIND_ZERO_STATS;
    measured_insert(*peer, in);
    CALLGRIND_DUMP_STATS_AT(insert_name.c_str());
    const std::uint64_t hit_sum = measured_hits(*peer, in);
    CALLGRIND_DUMP_STATS_AT(hit_name.c_str());
    const std::uint64_t miss_sum = measured_misses(*peer, in);
    CALLGRIND_DUMP_STATS_AT(miss_name.c_str());
    return answers_ok(hit_sum, miss_sum, in);
}

struct PEER_RUN {
    const char* name;
    bool (*trial)(INPUT&, FIGURES&);
    bool (*callgrind)(INPUT&, KEY_KIND);
};

template <class PEER>
PEER_RUN peer_run() {
    return PEER_RUN{PEER::name, &trial<PEER>, &callgrind_passes<PEER>};
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t n = 100000;
    int trials = 11;
    bool callgrind = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--keys") == 0 && i + 1 < argc) {
            n = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--trials") == 0 && i + 1 < argc) {
            trials = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--callgrind") == 0) {
            callgrind = true;
        } else if (std::strcmp(argv[i], "--smoke") == 0) {
            n = 1000;
            trials = 1;
        } else {
            std::fprintf(stderr, "usage: %s [--keys N] [--trials T] [--callgrind] [--smoke]\n",
                         argv[0]);
            return 2;
        }
    }
    if (n == 0 || trials < 1) {
        std::fprintf(stderr, "%s: --keys and --trials must be positive\n", argv[0]);
        return 2;
    }
    const std::vector<PEER_RUN> peers = {
        peer_run<LIBZELK>(),
        peer_run<STD_UNORDERED_MAP>(),
#if ZELK_HARNESS_WITH_ABSL
        peer_run<ABSL_FLAT_HASH_MAP>(),
#endif
        peer_run<STD_MAP>(),
    };
    const std::size_t baseline = 1;  // std_unordered_map

    bool ok = true;
    if (!callgrind) {
        std::printf(
            "%zu-bit build, %zu keys, median of %d trials, ns per operation "
            "(ratio to std_unordered_map)\n",
            sizeof(void*) * 8, n, trials);
        std::printf("%-12s %-20s %18s %18s %18s\n", "keys", "peer", "insert", "hit", "miss");
    }
    for (KEY_KIND kind : {KEY_KIND::identifiers, KEY_KIND::short_keys}) {
        INPUT in = make_input(kind, n);
        if (callgrind) {
            for (const PEER_RUN& peer : peers)
                ok = peer.callgrind(in, kind) && ok;
            continue;
        }
        std::vector<FIGURES> figures(peers.size());
        for (int t = 0; t < trials; ++t) {
            for (std::size_t k = 0; k < peers.size(); ++k) {
                const std::size_t p = (k + static_cast<std::size_t>(t)) % peers.size();
                ok = peers[p].trial(in, figures[p]) && ok;
            }
        }
        const double base[3] = {median(figures[baseline].insert), median(figures[baseline].hit),
                                median(figures[baseline].miss)};
        for (std::size_t p = 0; p < peers.size(); ++p) {
            const double value[3] = {median(figures[p].insert), median(figures[p].hit),
                                     median(figures[p].miss)};
            std::printf("%-12s %-20s", zelk_bench::kind_name(kind), peers[p].name);
            for (int w = 0; w < 3; ++w)
                std::printf(" %9.1f (%5.2fx)", value[w], value[w] / base[w]);
            std::printf("\n");
        }
    }
    if (!ok) {
        std::fprintf(stderr, "%s: a peer gave wrong answers\n", argv[0]);
        return 1;
    }
    return 0;
}
