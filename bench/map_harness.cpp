// map_harness.cpp: the map measured against its peers in plain C++, in rounds
// of paired passes; the same program on x86-64 and on 32-bit x86, where
// Google Benchmark and Abseil are not at hand.
// SPDX-License-Identifier: MIT
//
//   zelk_map_harness [SECTIONS] [OPTIONS]
//     --goals            insert, hit, miss, replace and walk (identifiers,
//                        short keys) at each --sizes N, the walk also for
//                        std_unordered_map through a call per entry into a
//                        shared object, the way libzelk is walked; heap bytes
//                        and allocations; the slowest single set_at while
//                        loading the largest N; then the real key sets
//                        (real_keys.h: words, header identifiers, package
//                        paths), half of each stored, the rest the misses
//                        (the default when no section is named)
//     --flood            names of one hash (spine and prefix built against a
//                        bucket's index) and names sharing the low 16 bits
//                        of their hash against ordinary names (flood_keys.h)
//     --inventory EXE    the inventory example on crafted and ordinary files
//   options:
//     --rounds R         timed rounds (default 7, two fewer at N >= 1,000,000;
//                        5 for --flood and 3 for --inventory unless given)
//     --sizes A,B,...    N for --goals (default 1000,10000,100000,1000000)
//     --real-keys K      at most K keys of each real set (default 200,000)
//     --flood-max-exp E  the largest flood set is 2^E names (default 17;
//                        $ZELK_BENCH_FLOOD_MAX_EXP)
//     --budget S         seconds: a flood contender whose next pass would
//                        take longer stops growing; an inventory run over it
//                        is not repeated (default 5 for --flood, 10 for
//                        --inventory)
//     --inventory-names N  names per inventory file (default 104,857)
//     --inventory-limit S  an inventory run still going after S seconds is
//                        killed and shown as "> S" (default 120)
//     --data DIR         where the inventory files go (default .)
//     --out FILE         also write every figure as tab-separated lines
//     --smoke            tiny inputs, 1 round: checks that everything runs
//   zelk_map_harness --callgrind [--keys N]
//                        one pass of insert, hit and miss per peer under
//                        valgrind --tool=callgrind, each dumped as
//                        <work>/<key set>/<N>/<peer>
//   zelk_map_harness --ab OLD.so NEW.so [...]
//                        two builds of the library against each other
//                        (ab_mode.cpp)
//
// The method (harness.h): in every round each contender runs an untimed warm
// pass and then the timed pass of the same work, the contenders in an order
// that turns from round to round; each round gives each contender its ratio
// to the round's baseline, and the figures are medians of those paired ratios
// (and of the times). The peers (peers.h) get the best form of the map's own
// key rules, checked against the library on every key before anything is
// timed. Exit status 1 when a check or a peer's answer fails.

#include "zelk/containers/zelk_obj_map.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
#include "flood_keys.h"
#include "harness.h"
#include "peers.h"
#include "real_keys.h"
#include "support/alloc_hooks.h"

extern char** environ;

namespace {

using zelk_bench::CONTENDER;
using zelk_bench::KEY_KIND;
using zelk_bench::LIBZELK;
using zelk_bench::opaque;
using zelk_bench::PAIRED;
using zelk_bench::run_rounds;
using zelk_bench::STD_MAP;
using zelk_bench::STD_UNORDERED_MAP;
using zelk_bench::STD_UNORDERED_MAP_CALLED;
#if ZELK_HARNESS_WITH_ABSL
using zelk_bench::ABSL_FLAT_HASH_MAP;
using zelk_bench::ABSL_NODE_HASH_MAP;
#endif
#if ZELK_HARNESS_WITH_BOOST
using zelk_bench::BOOST_UNORDERED_FLAT_MAP;
#endif

using zelk_bench::CLOCK;
using zelk_bench::median;
using zelk_bench::parse_sizes;
using zelk_bench::repeats;
using zelk_bench::seconds_since;

bool failed = false;

void fail(const std::string& what) {
    std::fprintf(stderr, "zelk_map_harness: %s\n", what.c_str());
    failed = true;
}

// Every figure goes to stdout as a table and, with --out, to a file as lines
// of section, work, key set, N, peer, value, ratio to the baseline.
std::FILE* out_file = nullptr;

void record(const char* section, const std::string& work, const std::string& keys, std::size_t n,
            const char* peer, double value, double ratio) {
    if (out_file != nullptr)
        std::fprintf(out_file, "%s\t%s\t%s\t%zu\t%s\t%.6g\t%.6g\n", section, work.c_str(),
                     keys.c_str(), n, peer, value, ratio);
}

// ---------------------------------------------------------------- goals

// The keys of a goal. A timed pass of look-ups makes about ops_per_pass of
// them, going round the n hits or misses as often as that takes, in a new
// order each time, as a host's look-ups come: copies, one round after the
// other, read in turn as a host reads the names it has just made. Were one
// order repeated, a branch predictor would learn each key's branches in a
// small map, and code with more branches would look cheaper than it is.
struct INPUT {
    std::vector<std::string> keys;  // stored, in this order
    std::vector<std::string> hits;  // keys[order[i]] in the other letter case
    std::vector<std::uint32_t> order;
    std::vector<std::string> misses;       // never stored
    std::vector<std::string> hit_rounds;   // repeats(n) orders of the hits, one after the other
    std::vector<std::string> miss_rounds;  // and of the misses
    std::vector<ZELK_OBJ> objects;
};

INPUT make_input(const std::vector<std::string>& all, std::size_t n) {
    INPUT in;
    in.keys.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    in.misses.assign(all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2),
                     all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2 + n));
    in.order = zelk_bench::shuffled_indices(n, 77 + n);
    for (std::uint32_t i : in.order)
        in.hits.push_back(zelk_bench::other_case(in.keys[i]));
    const std::vector<std::uint32_t> miss_order = zelk_bench::shuffled_indices(n, 78 + n);
    std::vector<std::string> misses(n);
    for (std::size_t i = 0; i < n; ++i)
        misses[i] = in.misses[miss_order[i]];
    in.misses = std::move(misses);
    for (std::size_t round = 0; round < repeats(n); ++round) {
        for (std::uint32_t i : zelk_bench::shuffled_indices(n, 79 + n + round)) {
            in.hit_rounds.push_back(in.hits[i]);
            in.miss_rounds.push_back(in.misses[i]);
        }
    }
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

// A look-up of each of `hits`: in.hits, or in.hit_rounds.
template <class PEER>
__attribute__((noinline)) std::uint64_t measured_hits(const PEER& peer,
                                                      const std::vector<std::string>& hits) {
    std::uint64_t sum = 0;
    for (const std::string& key : hits) {
        const ZELK_OBJ* found = peer.find(key);
        sum += found != nullptr ? found->id + 1u : 0u;
    }
    return sum;
}

template <class PEER>
__attribute__((noinline)) std::uint64_t measured_misses(const PEER& peer,
                                                        const std::vector<std::string>& misses) {
    std::uint64_t sum = 0;
    for (const std::string& key : misses)
        sum += peer.find(key) != nullptr ? 1u : 0u;
    return sum;
}

// set_at of every stored key in the other letter case with its own object
// again: the key stays, the object is replaced, the map stays as it was.
template <class PEER>
__attribute__((noinline)) void measured_replace(PEER& peer, INPUT& in) {
    for (std::size_t i = 0; i < in.hits.size(); ++i)
        peer.set(in.hits[i], &in.objects[in.order[i]]);
}

bool answers_ok(std::uint64_t hit_sum, std::uint64_t miss_sum, const INPUT& in) {
    const std::uint64_t n = in.keys.size();
    return hit_sum == n * (n + 1) / 2 && miss_sum == 0;
}

// The works of one peer on one input, as passes for run_rounds.
template <class PEER>
struct GOAL_PASSES {
    INPUT* in;
    std::unique_ptr<PEER> loaded;

    double insert() const {
        const std::size_t reps = repeats(in->keys.size());
        std::vector<std::unique_ptr<PEER>> maps;  // destroyed after the clock stops
        for (std::size_t r = 0; r < reps; ++r)
            maps.push_back(std::make_unique<PEER>());
        const CLOCK::time_point start = CLOCK::now();
        for (std::size_t r = 0; r < reps; ++r)
            measured_insert(*maps[r], *in);
        return seconds_since(start) / static_cast<double>(reps * in->keys.size());
    }
    double hit() const {
        const std::size_t reps = repeats(in->keys.size());
        const CLOCK::time_point start = CLOCK::now();
        const std::uint64_t sum = measured_hits(*loaded, in->hit_rounds);
        const double spent = seconds_since(start);
        if (!answers_ok(sum / reps, 0, *in) || sum % reps != 0)
            fail(std::string(PEER::name) + ": a stored key did not find its object");
        return spent / static_cast<double>(reps * in->keys.size());
    }
    double miss() const {
        const std::size_t reps = repeats(in->keys.size());
        const CLOCK::time_point start = CLOCK::now();
        const std::uint64_t sum = measured_misses(*loaded, in->miss_rounds);
        const double spent = seconds_since(start);
        if (sum != 0)
            fail(std::string(PEER::name) + ": a key never stored found an object");
        return spent / static_cast<double>(reps * in->keys.size());
    }
    double replace() const {
        const std::size_t reps = repeats(in->keys.size());
        const CLOCK::time_point start = CLOCK::now();
        for (std::size_t r = 0; r < reps; ++r) {
            measured_replace(*loaded, *in);
            opaque();
        }
        return seconds_since(start) / static_cast<double>(reps * in->keys.size());
    }
    // Seconds of the slowest single set_at while loading the N keys into an
    // empty map, each call timed on its own.
    double worst_set_at() const {
        auto peer = std::make_unique<PEER>();
        CLOCK::duration worst{};
        for (std::size_t i = 0; i < in->keys.size(); ++i) {
            const CLOCK::time_point start = CLOCK::now();
            peer->set(in->keys[i], &in->objects[i]);
            worst = std::max(worst, CLOCK::now() - start);
        }
        return std::chrono::duration<double>(worst).count();
    }
    double walk() const {
        const std::size_t reps = repeats(in->keys.size());
        std::string key_out;
        std::uint64_t sum = 0;
        const CLOCK::time_point start = CLOCK::now();
        for (std::size_t r = 0; r < reps; ++r) {
            sum += loaded->walk(key_out);
            opaque();
        }
        const double spent = seconds_since(start);
        std::uint64_t expected = 0;
        for (std::size_t i = 0; i < in->keys.size(); ++i)
            expected += i + in->keys[i].size();
        if (sum != expected * reps)
            fail(std::string(PEER::name) + ": the walk did not meet every entry once");
        return spent / static_cast<double>(reps * in->keys.size());
    }
};

struct MEMORY {
    double bytes_per_entry;
    double allocations_per_new_key;
    double allocations_per_look_up;
};

template <class PEER>
MEMORY measure_memory(INPUT& in) {
    auto peer = std::make_unique<PEER>();  // the map object itself is not counted
    zelk_test::start_heap_count();
    measured_insert(*peer, in);
    const zelk_test::HEAP_COUNT loaded = zelk_test::heap_count();
    const std::uint64_t sum = measured_hits(*peer, in.hits) + measured_misses(*peer, in.misses);
    const zelk_test::HEAP_COUNT looked = zelk_test::heap_count();
    zelk_test::stop_heap_count();
    static_cast<void>(sum);
    const double n = static_cast<double>(in.keys.size());
    return MEMORY{static_cast<double>(loaded.bytes) / n,
                  static_cast<double>(loaded.allocations) / n,
                  static_cast<double>(looked.allocations - loaded.allocations) / (2 * n)};
}

struct GOAL_PEER {
    const char* name;
    std::function<void(INPUT&)> load;  // builds the loaded map
    std::function<void(INPUT&)> use;   // the passes' input, with no map loaded
    std::function<void()> unload;
    std::function<double()> insert, hit, miss, replace, walk, worst_set_at;
    std::function<MEMORY(INPUT&)> memory;
};

template <class PEER>
GOAL_PEER goal_peer(std::shared_ptr<GOAL_PASSES<PEER>> passes) {
    GOAL_PEER p;
    p.name = PEER::name;
    p.load = [passes](INPUT& in) {
        passes->in = &in;
        passes->loaded = std::make_unique<PEER>();
        measured_insert(*passes->loaded, in);
    };
    p.unload = [passes] { passes->loaded.reset(); };
    p.use = [passes](INPUT& in) { passes->in = &in; };
    p.insert = [passes] { return passes->insert(); };
    p.hit = [passes] { return passes->hit(); };
    p.miss = [passes] { return passes->miss(); };
    p.replace = [passes] { return passes->replace(); };
    p.walk = [passes] { return passes->walk(); };
    p.worst_set_at = [passes] { return passes->worst_set_at(); };
    p.memory = [](INPUT& in) { return measure_memory<PEER>(in); };
    return p;
}

std::vector<GOAL_PEER> goal_peers() {
    std::vector<GOAL_PEER> peers;
    peers.push_back(goal_peer(std::make_shared<GOAL_PASSES<LIBZELK>>()));
    peers.push_back(goal_peer(std::make_shared<GOAL_PASSES<STD_UNORDERED_MAP>>()));
#if ZELK_HARNESS_WITH_ABSL
    peers.push_back(goal_peer(std::make_shared<GOAL_PASSES<ABSL_FLAT_HASH_MAP>>()));
    peers.push_back(goal_peer(std::make_shared<GOAL_PASSES<ABSL_NODE_HASH_MAP>>()));
#endif
#if ZELK_HARNESS_WITH_BOOST
    peers.push_back(goal_peer(std::make_shared<GOAL_PASSES<BOOST_UNORDERED_FLAT_MAP>>()));
#endif
    peers.push_back(goal_peer(std::make_shared<GOAL_PASSES<STD_MAP>>()));
    return peers;
}
constexpr std::size_t goal_baseline = 1;  // std_unordered_map

bool check_rules(const std::vector<std::string>& keys, const char* what) {
    const std::string wrong = zelk_bench::check_key_rules(keys);
    if (wrong.empty())
        return true;
    fail(std::string("the peers' key rules differ from the map's on the ") + what +
         " keys: " + wrong);
    return false;
}

void print_paired(const char* work, const std::string& keys, std::size_t n,
                  const std::vector<GOAL_PEER>& peers, const PAIRED& paired, const char* section) {
    for (std::size_t p = 0; p < peers.size(); ++p) {
        const double ns = median(paired.times[p]) * 1e9;
        const double ratio = median(paired.ratios[p]);
        std::printf("%-8s %-12s %8zu %-24s %10.1f ns %7.3fx\n", work, keys.c_str(), n,
                    peers[p].name, ns, ratio);
        record(section, work, keys, n, peers[p].name, ns, ratio);
    }
}

// insert, hit, miss and replace of the first n keys of `all` (misses from
// its second half), then every peer's heap use for them.
void goal_works(std::vector<GOAL_PEER>& peers, const char* keys,
                const std::vector<std::string>& all, std::size_t n, int rounds) {
    INPUT in = make_input(all, n);
    for (GOAL_PEER& peer : peers)
        peer.load(in);
    // replace last: it leaves each map as it was.
    for (const auto& work :
         {std::make_pair("insert", &GOAL_PEER::insert), std::make_pair("hit", &GOAL_PEER::hit),
          std::make_pair("miss", &GOAL_PEER::miss),
          std::make_pair("replace", &GOAL_PEER::replace)}) {
        std::vector<CONTENDER> contenders;
        for (const GOAL_PEER& peer : peers)
            contenders.push_back(CONTENDER{peer.name, peer.*work.second});
        print_paired(work.first, keys, n, peers, run_rounds(contenders, goal_baseline, rounds),
                     "goal");
    }
    for (GOAL_PEER& peer : peers)
        peer.unload();
    std::vector<MEMORY> memory;
    for (const GOAL_PEER& peer : peers)
        memory.push_back(peer.memory(in));
    for (std::size_t p = 0; p < peers.size(); ++p) {
        const MEMORY& m = memory[p];
        const MEMORY& base = memory[goal_baseline];
        std::printf(
            "memory   %-12s %8zu %-20s %7.1f bytes/entry (%5.3fx), %.4f "
            "allocations per new key, %.4f per look_up\n",
            keys, n, peers[p].name, m.bytes_per_entry, m.bytes_per_entry / base.bytes_per_entry,
            m.allocations_per_new_key, m.allocations_per_look_up);
        record("memory", "heap_bytes_per_entry", keys, n, peers[p].name, m.bytes_per_entry,
               m.bytes_per_entry / base.bytes_per_entry);
        record("memory", "allocations_per_new_key", keys, n, peers[p].name,
               m.allocations_per_new_key, m.allocations_per_new_key / base.allocations_per_new_key);
        record("memory", "allocations_per_look_up", keys, n, peers[p].name,
               m.allocations_per_look_up, 0);
    }
}

// The real key sets (real_keys.h), at most `cap` keys each: half of them
// stored, the other half the misses.
void run_real_sets(std::vector<GOAL_PEER>& peers, std::size_t cap, int rounds) {
    const std::pair<const char*, std::vector<std::string> (*)(std::size_t)> sets[] = {
        {"words", &zelk_bench::dictionary_words},
        {"header_identifiers", &zelk_bench::header_identifiers},
        {"package_paths", &zelk_bench::package_paths},
    };
    for (const auto& set : sets) {
        const std::vector<std::string> all = set.second(cap);
        if (all.size() < 2) {
            std::printf("%s: not on this machine, no rows\n", set.first);
            continue;
        }
        if (!check_rules(all, set.first))
            return;
        goal_works(peers, set.first, all, all.size() / 2, rounds);
    }
}

void run_goals(const std::vector<std::size_t>& sizes, int rounds, std::size_t real_cap) {
    // A round at a million keys takes about a minute: two rounds fewer there.
    auto rounds_at = [rounds](std::size_t n) {
        return n >= 1000000 ? std::max(rounds - 2, std::min(rounds, 3)) : rounds;
    };
    std::vector<GOAL_PEER> peers = goal_peers();
    const std::size_t largest = *std::max_element(sizes.begin(), sizes.end());
    std::printf(
        "%zu-bit build; median of %d paired rounds (warm pass, then timed pass; %d at N >= "
        "1,000,000); ratio: median of the per-round ratios to std_unordered_map\n",
        sizeof(void*) * 8, rounds, rounds_at(1000000));
    for (KEY_KIND kind : {KEY_KIND::identifiers, KEY_KIND::short_keys}) {
        const std::vector<std::string> all = zelk_bench::make_keys(kind, 2 * largest);
        if (!check_rules(all, zelk_bench::kind_name(kind)))
            return;
        for (std::size_t n : sizes)
            goal_works(peers, zelk_bench::kind_name(kind), all, n, rounds_at(n));
        // The walk of each N, each key copied out, on maps loaded afresh;
        // std_unordered_map a second time through a call per entry, as
        // libzelk is walked.
        for (std::size_t n : sizes) {
            INPUT in = make_input(all, n);
            std::vector<GOAL_PEER> walkers = peers;
            walkers.push_back(goal_peer(std::make_shared<GOAL_PASSES<STD_UNORDERED_MAP_CALLED>>()));
            for (GOAL_PEER& peer : walkers)
                peer.load(in);
            std::vector<CONTENDER> contenders;
            for (const GOAL_PEER& peer : walkers)
                contenders.push_back(CONTENDER{peer.name, peer.walk});
            print_paired("walk", zelk_bench::kind_name(kind), n, walkers,
                         run_rounds(contenders, goal_baseline, rounds_at(n)), "goal");
            for (GOAL_PEER& peer : walkers)
                peer.unload();
        }
        // The slowest single set_at while loading the largest N: linear
        // hashing opens one bucket at a time, a table that rehashes at once
        // pays for every entry in one call.
        INPUT in = make_input(all, largest);
        std::vector<CONTENDER> contenders;
        for (GOAL_PEER& peer : peers) {
            peer.use(in);
            contenders.push_back(CONTENDER{peer.name, peer.worst_set_at});
        }
        const PAIRED worst = run_rounds(contenders, goal_baseline, rounds_at(largest));
        for (std::size_t p = 0; p < peers.size(); ++p) {
            const double ns = median(worst.times[p]) * 1e9;
            const double ratio = median(worst.ratios[p]);
            std::printf("worst_set_at %-12s %8zu %-20s %12.0f ns %9.4fx\n",
                        zelk_bench::kind_name(kind), largest, peers[p].name, ns, ratio);
            record("goal", "worst_set_at", zelk_bench::kind_name(kind), largest, peers[p].name, ns,
                   ratio);
        }
    }
    run_real_sets(peers, real_cap, rounds);
}

// ---------------------------------------------------------------- flood

enum class ORDER { shuffled, ascending, descending };
const char* order_name(ORDER order) {
    return order == ORDER::shuffled    ? "shuffled"
           : order == ORDER::ascending ? "ascending"
                                       : "descending";
}

// The first n names of a set, stored in `order`, then each looked up once in
// a fixed shuffled order.
struct FLOOD_INPUT {
    std::vector<std::string> stored;
    std::vector<std::string> queries;
    std::vector<ZELK_OBJ> objects;
};

FLOOD_INPUT make_flood_input(const std::vector<std::string>& names, std::size_t n, ORDER order) {
    FLOOD_INPUT in;
    in.stored.assign(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(n));
    if (order == ORDER::shuffled) {
        const std::vector<std::uint32_t> at = zelk_bench::shuffled_indices(n, 91 + n);
        std::vector<std::string> shuffled(n);
        for (std::size_t i = 0; i < n; ++i)
            shuffled[i] = in.stored[at[i]];
        in.stored = std::move(shuffled);
    } else {
        std::sort(in.stored.begin(), in.stored.end(), zelk_bench::CASELESS_LESS());
        if (order == ORDER::descending)
            std::reverse(in.stored.begin(), in.stored.end());
    }
    const std::vector<std::uint32_t> at = zelk_bench::shuffled_indices(n, 92 + n);
    for (std::size_t i = 0; i < n; ++i)
        in.queries.push_back(in.stored[at[i]]);
    in.objects.resize(n);
    return in;
}

// Seconds per name of storing every name into an empty map and looking each
// up once; the map is destroyed after the clock stops.
template <class PEER>
double flood_pass(const FLOOD_INPUT& in) {
    auto peer = std::make_unique<PEER>();
    const std::size_t n = in.stored.size();
    std::size_t found = 0;
    const CLOCK::time_point start = CLOCK::now();
    for (std::size_t i = 0; i < n; ++i)
        peer->set(in.stored[i], const_cast<ZELK_OBJ*>(&in.objects[i]));
    for (const std::string& name : in.queries)
        found += peer->find(name) != nullptr ? 1u : 0u;
    const double spent = seconds_since(start);
    if (found != n)
        fail(std::string(PEER::name) + ": a stored flood name was not found");
    return spent / static_cast<double>(n);
}

struct FLOOD_PEER {
    const char* name;
    double (*pass)(const FLOOD_INPUT&);
};

void run_flood(int max_exp, int rounds, double budget) {
    const std::size_t length = 34;  // 17 two-byte blocks: 2^17 names of one hash
    const zelk_bench::FLOOD_SET sets[] = {
        zelk_bench::FLOOD_SET::ordinary, zelk_bench::FLOOD_SET::one_hash,
        zelk_bench::FLOOD_SET::low_bits, zelk_bench::FLOOD_SET::spine,
        zelk_bench::FLOOD_SET::prefix};
    const std::size_t set_count = sizeof sets / sizeof sets[0];
    const std::size_t largest = std::size_t(1) << max_exp;
    std::vector<std::vector<std::string>> names;
    const HASH_C_STRING rules;
    for (zelk_bench::FLOOD_SET set : sets) {
        names.push_back(zelk_bench::make_flood_names(set, largest, length));
        if (!check_rules(names.back(), zelk_bench::flood_set_name(set)))
            return;
        // The sets are what they claim to be under the library's own hash.
        const std::uint32_t first = rules(names.back()[0]);
        for (const std::string& name : names.back()) {
            const std::uint32_t h = rules(name);
            const bool one =
                set != zelk_bench::FLOOD_SET::ordinary && set != zelk_bench::FLOOD_SET::low_bits;
            if ((one && h != first) || (set == zelk_bench::FLOOD_SET::low_bits &&
                                        (h & 0xFFFFu) != zelk_bench::flood_low_bits)) {
                fail(std::string("a flood name does not hash as its set should: ") + name);
                return;
            }
        }
    }
    const std::vector<FLOOD_PEER> peers = {
        {LIBZELK::name, &flood_pass<LIBZELK>},
        {STD_UNORDERED_MAP::name, &flood_pass<STD_UNORDERED_MAP>},
#if ZELK_HARNESS_WITH_ABSL
        {ABSL_FLAT_HASH_MAP::name, &flood_pass<ABSL_FLAT_HASH_MAP>},
#endif
    };
    std::printf(
        "%zu-bit build; flood: store + look_up per name, %zu-byte names; median of %d "
        "paired rounds; ratio: median of the per-round ratios to ordinary names, same "
        "peer and order\n",
        sizeof(void*) * 8, length, rounds);
    for (const FLOOD_PEER& peer : peers) {
        for (ORDER order : {ORDER::shuffled, ORDER::ascending, ORDER::descending}) {
            // Sets still growing for this peer and order: a set whose last
            // pass, times four, would exceed the budget stops.
            std::vector<bool> growing(set_count, true);
            for (int e = 10; e <= max_exp; ++e) {
                const std::size_t n = std::size_t(1) << e;
                std::vector<FLOOD_INPUT> inputs;
                for (const std::vector<std::string>& set_names : names)
                    inputs.push_back(make_flood_input(set_names, n, order));
                std::vector<CONTENDER> contenders;
                std::vector<std::size_t> set_of;
                for (std::size_t s = 0; s < set_count; ++s) {
                    if (!growing[s])
                        continue;
                    const FLOOD_INPUT* in = &inputs[s];
                    contenders.push_back(CONTENDER{zelk_bench::flood_set_name(sets[s]),
                                                   [in, &peer] { return peer.pass(*in); }});
                    set_of.push_back(s);
                }
                const PAIRED paired = run_rounds(contenders, 0, rounds);  // 0: ordinary
                for (std::size_t c = 0; c < contenders.size(); ++c) {
                    const std::size_t s = set_of[c];
                    const double per_name = median(paired.times[c]);
                    const double ratio = median(paired.ratios[c]);
                    const std::string work = std::string("store+look_up/") + order_name(order);
                    std::printf("%-10s %-10s %-20s %7zu %10.1f ns/name %9.2fx\n",
                                zelk_bench::flood_set_name(sets[s]), order_name(order), peer.name,
                                n, per_name * 1e9, ratio);
                    record("flood", work, zelk_bench::flood_set_name(sets[s]), n, peer.name,
                           per_name * 1e9, ratio);
                    if (s != 0 && per_name * static_cast<double>(n) * 4 > budget) {
                        growing[s] = false;
                        if (e < max_exp) {
                            std::printf(
                                "%-10s %-10s %-20s stops at %zu: the next pass would "
                                "take over %.0f s\n",
                                zelk_bench::flood_set_name(sets[s]), order_name(order), peer.name,
                                n, budget);
                            record("flood-stopped", work, zelk_bench::flood_set_name(sets[s]), n,
                                   peer.name, budget, 0);
                        }
                    }
                }
                std::fflush(stdout);
            }
        }
    }
}

// ---------------------------------------------------------------- inventory

bool write_names(const std::string& path, const std::vector<std::string>& names) {
    std::ofstream file(path, std::ios::binary);
    for (const std::string& name : names)
        file << name << "=\n";
    return static_cast<bool>(file);
}

// Seconds of one run of `program --file path`, its output kept in `output`;
// negative when it could not run or did not exit with 0. A run still going
// after `limit` seconds is killed, and gives `limit` with `cut` set.
double run_program(const std::string& program, const std::string& path, const std::string& output,
                   double limit, bool& cut) {
    cut = false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> words = {program, "--file", path};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    const CLOCK::time_point start = CLOCK::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done != 0)
            return -1;
        if (seconds_since(start) > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            cut = true;
            return limit;
        }
        usleep(1000);
    }
    const double spent = seconds_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? spent : -1;
}

bool output_counts(const std::string& output, std::size_t names) {
    std::ifstream file(output);
    std::string first;
    std::getline(file, first);
    return first.find(std::to_string(names) + " names") != std::string::npos;
}

void run_inventory(const std::string& program, const std::string& dir, std::size_t count,
                   int rounds, double budget, double limit) {
    zelk_bench::RANDOM random(5000011u);
    std::vector<std::string> ordinary;
    {
        std::unordered_set<std::string> seen;
        while (ordinary.size() < count) {
            std::string name(8, ' ');
            for (char& c : name)
                c = zelk_bench::name_byte(random);
            if (seen.insert(name).second)
                ordinary.push_back(name);
        }
    }
    std::vector<std::string> crafted = zelk_bench::make_one_hash_file_names(count);
    if (crafted.size() != count || !check_rules(crafted, "crafted file")) {
        fail("too few eight-byte names of one hash");
        return;
    }
    const HASH_C_STRING rules;
    for (const std::string& name : crafted)
        if (rules(name) != rules(crafted[0])) {
            fail("a crafted name does not share the others' hash");
            return;
        }
    std::vector<std::string> sorted = crafted;
    std::sort(sorted.begin(), sorted.end(), zelk_bench::CASELESS_LESS());
    const std::vector<std::uint32_t> at = zelk_bench::shuffled_indices(count, 93);
    std::vector<std::string> shuffled(count);
    for (std::size_t i = 0; i < count; ++i)
        shuffled[i] = crafted[at[i]];

    struct FILE_RUN {
        const char* name;
        std::string path;
        std::vector<double> times;
        std::vector<double> ratios;
        bool repeat = true;
        bool cut = false;  // killed at the limit
    };
    std::vector<FILE_RUN> files = {
        {"ordinary", dir + "/inventory-ordinary.txt", {}, {}},
        {"one_hash_shuffled", dir + "/inventory-one-hash-shuffled.txt", {}, {}},
        {"one_hash_sorted", dir + "/inventory-one-hash-sorted.txt", {}, {}}};
    if (!write_names(files[0].path, ordinary) || !write_names(files[1].path, shuffled) ||
        !write_names(files[2].path, sorted)) {
        fail("cannot write the inventory files below " + dir);
        return;
    }
    const std::string output = dir + "/inventory-output.txt";
    // A warm round: page cache, binary and library. A run over the budget
    // counts as the file's only timed run.
    std::vector<double> round(files.size());
    bool cut = false;
    for (FILE_RUN& file : files) {
        const double spent = run_program(program, file.path, output, limit, cut);
        file.cut = cut;
        if (spent < 0 || (!cut && !output_counts(output, count))) {
            fail(program + " failed on " + file.path);
            return;
        }
        if (spent > budget || cut) {
            file.repeat = false;
            file.times.push_back(spent);
        }
    }
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < files.size(); ++k) {
            FILE_RUN& file = files[(k + static_cast<std::size_t>(r)) % files.size()];
            if (file.repeat)
                round[(k + static_cast<std::size_t>(r)) % files.size()] =
                    run_program(program, file.path, output, limit, cut);
        }
        for (std::size_t f = 0; f < files.size(); ++f) {
            if (!files[f].repeat)
                continue;
            if (round[f] < 0) {
                fail(program + " failed on " + files[f].path);
                return;
            }
            files[f].times.push_back(round[f]);
            files[f].ratios.push_back(round[f] / round[0]);
        }
    }
    std::printf(
        "%zu-bit build; inventory example on files of %zu eight-byte names (%zu bytes), "
        "median of %d paired rounds\n",
        sizeof(void*) * 8, count, count * 10, rounds);
    const double base = median(files[0].times);
    for (const FILE_RUN& file : files) {
        const double seconds = median(file.times);
        const double ratio = file.ratios.empty() ? seconds / base : median(file.ratios);
        std::printf("%-18s %s%9.3f s %9.2fx%s\n", file.name, file.cut ? ">" : " ", seconds, ratio,
                    file.cut      ? " (killed at the limit)"
                    : file.repeat ? ""
                                  : " (one run: over the budget)");
        record(file.cut ? "inventory-cut" : "inventory", "run", file.name, count, "zelk-inventory",
               seconds, ratio);
    }
}

// ---------------------------------------------------------------- callgrind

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
    const std::uint64_t hit_sum = measured_hits(*peer, in.hits);
    CALLGRIND_DUMP_STATS_AT(hit_name.c_str());
    const std::uint64_t miss_sum = measured_misses(*peer, in.misses);
    CALLGRIND_DUMP_STATS_AT(miss_name.c_str());
    return answers_ok(hit_sum, miss_sum, in);
}

void run_callgrind(std::size_t n) {
    using PASSES = bool (*)(INPUT&, KEY_KIND);
    const PASSES peers[] = {
        &callgrind_passes<LIBZELK>,
        &callgrind_passes<STD_UNORDERED_MAP>,
#if ZELK_HARNESS_WITH_ABSL
        &callgrind_passes<ABSL_FLAT_HASH_MAP>,
        &callgrind_passes<ABSL_NODE_HASH_MAP>,
#endif
#if ZELK_HARNESS_WITH_BOOST
        &callgrind_passes<BOOST_UNORDERED_FLAT_MAP>,
#endif
        &callgrind_passes<STD_MAP>,
    };
    for (KEY_KIND kind : {KEY_KIND::identifiers, KEY_KIND::short_keys}) {
        const std::vector<std::string> all = zelk_bench::make_keys(kind, 2 * n);
        if (!check_rules(all, zelk_bench::kind_name(kind)))
            return;
        INPUT in = make_input(all, n);
        for (PASSES passes : peers)
            if (!passes(in, kind))
                fail("a peer gave wrong answers under callgrind");
    }
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--goals] [--flood] [--inventory EXE] [--rounds R] [--sizes A,B,...]\n"
                 "       [--flood-max-exp E] [--budget S] [--inventory-names N]\n"
                 "       [--inventory-limit S] [--data DIR]\n"
                 "       [--out FILE] [--smoke]\n"
                 "       %s --callgrind [--keys N]\n"
                 "       %s --ab OLD.so NEW.so [--sizes A,B,...] [--rounds R] "
                 "[--alternations A] [--repeated-probes]\n",
                 program, program, program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--ab") == 0)
        return zelk_bench::run_ab(argc, argv);
    bool goals = false, flood = false, callgrind = false, smoke = false;
    std::string inventory, data = ".", out;
    int rounds = 0;
    std::vector<std::size_t> sizes = {1000, 10000, 100000, 1000000};
    std::size_t keys = 100000, inventory_names = 104857, real_cap = 200000;
    int max_exp = 17;
    if (const char* env = std::getenv("ZELK_BENCH_FLOOD_MAX_EXP"))
        max_exp = std::atoi(env);
    double budget = 0;
    double limit = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--goals") {
            goals = true;
        } else if (arg == "--flood") {
            flood = true;
        } else if (arg == "--inventory" && has_value) {
            inventory = argv[++i];
        } else if (arg == "--rounds" && has_value) {
            rounds = std::atoi(argv[++i]);
        } else if (arg == "--sizes" && has_value) {
            sizes = parse_sizes(argv[++i]);
        } else if (arg == "--flood-max-exp" && has_value) {
            max_exp = std::atoi(argv[++i]);
        } else if (arg == "--budget" && has_value) {
            budget = std::atof(argv[++i]);
        } else if (arg == "--inventory-limit" && has_value) {
            limit = std::atof(argv[++i]);
        } else if (arg == "--inventory-names" && has_value) {
            inventory_names = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--data" && has_value) {
            data = argv[++i];
        } else if (arg == "--out" && has_value) {
            out = argv[++i];
        } else if (arg == "--real-keys" && has_value) {
            real_cap = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--keys" && has_value) {
            keys = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--callgrind") {
            callgrind = true;
        } else if (arg == "--smoke") {
            smoke = true;
        } else {
            return usage(argv[0]);
        }
    }
    if (smoke) {
        sizes = {1000};
        rounds = 1;
        max_exp = 11;
        inventory_names = 2048;
        keys = 1000;
    }
    if (sizes.empty() || std::find(sizes.begin(), sizes.end(), 0u) != sizes.end() || keys == 0 ||
        rounds < 0 || max_exp < 10 || max_exp > 24 || inventory_names < 16 || !(limit > 0)) {
        std::fprintf(stderr,
                     "%s: sizes, --keys and --rounds must be positive, "
                     "--flood-max-exp within 10..24\n",
                     argv[0]);
        return 2;
    }
    if (callgrind) {
        run_callgrind(keys);
        return failed ? 1 : 0;
    }
    if (!goals && !flood && inventory.empty())
        goals = true;
    if (!out.empty()) {
        out_file = std::fopen(out.c_str(), "w");
        if (out_file == nullptr) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], out.c_str());
            return 2;
        }
        std::fprintf(out_file, "# bits\t%zu\n", sizeof(void*) * 8);
    }
    if (goals)
        run_goals(sizes, rounds > 0 ? rounds : 7, smoke ? 2000 : real_cap);
    if (flood && !failed)
        run_flood(max_exp, rounds > 0 ? rounds : 5, budget > 0 ? budget : 5);
    if (!inventory.empty() && !failed)
        run_inventory(inventory, data, inventory_names, rounds > 0 ? rounds : 3,
                      budget > 0 ? budget : 10, limit);
    if (out_file != nullptr && std::fclose(out_file) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], out.c_str());
        return 2;
    }
    return failed ? 1 : 0;
}
