// zelk_obj_map_bench.cpp: the caseless object map against std::unordered_map,
// absl::flat_hash_map and std::map, each given the best form of the same
// caseless hash and equality (or ordering), on the same keys in the same run.
// SPDX-License-Identifier: MIT
//
// Rows are named map/<work>/<key set>/<N>/<peer>; bench/report.py prints each
// row's median against std::unordered_map. The work:
//   insert      N new keys into an empty map (time per key; the map is
//               destroyed outside the timed span)
//   hit         look_up of a stored key, spelt in the other letter case
//   miss        look_up of a key never stored
//   replace     set_at of a stored key (other case), which only swaps the object
//   walk        every entry, its key copied out as get_next_entry does (time
//               per entry)
//   memory      heap bytes per entry and allocations per new key after
//               loading N keys (counters; the time means nothing)
//   worst_set_at  the slowest single set_at while loading the largest N
// Look-ups run in a fixed shuffled order, cycling over all N queries.

#include "zelk/containers/zelk_obj_map.h"

#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench_keys.h"
#include "heap_count.h"
#include "suite_options.h"
#include "zelk/containers/key_copy.h"

// The host's object: the map only stores pointers to it.
class ZELK_OBJ {
public:
    std::uint32_t id;
};

namespace {

using zelk_bench::CASELESS_EQUAL;
using zelk_bench::CASELESS_HASH;
using zelk_bench::CASELESS_LESS;
using zelk_bench::KEY_KIND;

// Each peer offers the map's three operations: set (insert or replace the
// object, keeping the stored key), find, and a walk that copies every key.

struct LIBZELK {
    static constexpr const char* name = "libzelk";
    ZELK_OBJ_MAP map;

    void set(const std::string& key, ZELK_OBJ* object) { map.set_at(key, object); }
    ZELK_OBJ* find(const std::string& key) const { return map.look_up(key); }
    std::size_t walk(std::string& key_out) {
        std::size_t entries = 0;
        map.reset_iterator();
        while (ZELK_OBJ* object = map.get_next_entry(key_out)) {  // no null is stored
            benchmark::DoNotOptimize(object);
            benchmark::DoNotOptimize(key_out);
            ++entries;
        }
        return entries;
    }
};

template <class MAP>
struct STANDARD_PEER {
    MAP map;

    void set(const std::string& key, ZELK_OBJ* object) { map.insert_or_assign(key, object); }
    ZELK_OBJ* find(const std::string& key) const {
        const auto at = map.find(key);
        return at == map.end() ? nullptr : at->second;
    }
    std::size_t walk(std::string& key_out) {
        std::size_t entries = 0;
        // The key copied out the way libzelk copies it, which beats assign.
        for (const auto& entry : map) {
            zelk_detail::copy_key(entry.first.data(), entry.first.size(), key_out);
            ZELK_OBJ* object = entry.second;
            benchmark::DoNotOptimize(object);
            benchmark::DoNotOptimize(key_out);
            ++entries;
        }
        return entries;
    }
};

struct STD_UNORDERED_MAP
    : STANDARD_PEER<std::unordered_map<std::string, ZELK_OBJ*, CASELESS_HASH, CASELESS_EQUAL>> {
    static constexpr const char* name = "std_unordered_map";
};

struct ABSL_FLAT_HASH_MAP
    : STANDARD_PEER<absl::flat_hash_map<std::string, ZELK_OBJ*, CASELESS_HASH, CASELESS_EQUAL>> {
    static constexpr const char* name = "absl_flat_hash_map";
};

struct STD_MAP : STANDARD_PEER<std::map<std::string, ZELK_OBJ*, CASELESS_LESS>> {
    static constexpr const char* name = "std_map";
};

std::size_t largest_n = 0;  // the largest N registered; keys are made for it

// The keys of one kind: the first largest_n are stored (the first N of them
// for a map of N), the next largest_n are never stored.
struct KEY_SET {
    std::vector<std::string> keys;
};

const KEY_SET& key_set(KEY_KIND kind) {
    static std::map<KEY_KIND, KEY_SET> sets;
    auto at = sets.find(kind);
    if (at == sets.end())
        at = sets.emplace(kind, KEY_SET{zelk_bench::make_keys(kind, 2 * largest_n)}).first;
    return at->second;
}

std::vector<ZELK_OBJ>& objects() {
    static std::vector<ZELK_OBJ> all = [] {
        std::vector<ZELK_OBJ> made(largest_n);
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i].id = static_cast<std::uint32_t>(i);
        return made;
    }();
    return all;
}

// The queries for a map of N keys, in one fixed shuffled order: `hits[i]` is
// stored key `order[i]` in the other letter case; `misses[i]` is never stored.
struct QUERIES {
    std::vector<std::uint32_t> order;
    std::vector<std::string> hits;
    std::vector<std::string> misses;
};

const QUERIES& queries(KEY_KIND kind, std::size_t n) {
    static std::map<std::pair<KEY_KIND, std::size_t>, QUERIES> made;
    auto at = made.find({kind, n});
    if (at != made.end())
        return at->second;
    const std::vector<std::string>& keys = key_set(kind).keys;
    QUERIES q;
    q.order = zelk_bench::shuffled_indices(n, 77 + n);
    const std::vector<std::uint32_t> miss_order = zelk_bench::shuffled_indices(n, 78 + n);
    q.hits.reserve(n);
    q.misses.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        q.hits.push_back(zelk_bench::other_case(keys[q.order[i]]));
        q.misses.push_back(keys[largest_n + miss_order[i]]);
    }
    return made.emplace(std::make_pair(kind, n), std::move(q)).first->second;
}

template <class PEER>
void load(PEER& peer, KEY_KIND kind, std::size_t n) {
    const std::vector<std::string>& keys = key_set(kind).keys;
    std::vector<ZELK_OBJ>& all = objects();
    for (std::size_t i = 0; i < n; ++i)
        peer.set(keys[i], &all[i]);
}

// Null when every query answers as it must; otherwise what went wrong.
template <class PEER>
const char* check_answers(const PEER& peer, const QUERIES& q) {
    for (std::size_t i = 0; i < q.hits.size(); ++i) {
        const ZELK_OBJ* found = peer.find(q.hits[i]);
        if (found == nullptr || found->id != q.order[i])
            return "a stored key, in the other letter case, did not find its object";
        if (peer.find(q.misses[i]) != nullptr)
            return "a key never stored found an object";
    }
    return nullptr;
}

// A loaded map, kept for the run, with what was wrong with its answers
// (null when they were right).
template <class PEER>
struct BUILT {
    std::unique_ptr<PEER> peer;
    const char* error;
};

template <class PEER>
std::map<std::pair<KEY_KIND, std::size_t>, BUILT<PEER>>& built_maps() {
    static std::map<std::pair<KEY_KIND, std::size_t>, BUILT<PEER>> built;
    return built;
}

template <class PEER>
void build(KEY_KIND kind, std::size_t n) {
    auto peer = std::make_unique<PEER>();
    load(*peer, kind, n);
    const char* wrong = check_answers(*peer, queries(kind, n));
    built_maps<PEER>().emplace(std::make_pair(kind, n), BUILT<PEER>{std::move(peer), wrong});
}

// Builds the map of N keys of `kind` for every peer at once, in a fixed
// order, so all four are laid out in the heap under the same conditions
// whichever row of them runs first.
void build_every_peer(KEY_KIND kind, std::size_t n);

// The loaded map of N keys of `kind`, built on first use and kept for the
// run, so the look-up rows do not rebuild it for every repetition. Null with
// `error` set when its answers are wrong.
template <class PEER>
PEER* loaded_map(KEY_KIND kind, std::size_t n, const char*& error) {
    auto& built = built_maps<PEER>();
    auto at = built.find({kind, n});
    if (at == built.end()) {
        build_every_peer(kind, n);
        at = built.find({kind, n});
    }
    error = at->second.error;
    return error == nullptr ? at->second.peer.get() : nullptr;
}

void build_every_peer(KEY_KIND kind, std::size_t n) {
    build<LIBZELK>(kind, n);
    build<STD_UNORDERED_MAP>(kind, n);
    build<ABSL_FLAT_HASH_MAP>(kind, n);
    build<STD_MAP>(kind, n);
}

void set_ops(benchmark::State& state, std::size_t ops_per_iteration) {
    state.counters["ops"] = static_cast<double>(ops_per_iteration);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(ops_per_iteration));
}

template <class PEER>
void bm_insert(benchmark::State& state, KEY_KIND kind, std::size_t n) {
    const std::vector<std::string>& keys = key_set(kind).keys;
    std::vector<ZELK_OBJ>& all = objects();
    for (auto _ : state) {
        auto peer = std::make_unique<PEER>();
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < n; ++i)
            peer->set(keys[i], &all[i]);
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(peer.get());
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    set_ops(state, n);
}

template <class PEER>
void bm_hit(benchmark::State& state, KEY_KIND kind, std::size_t n) {
    const char* error = nullptr;
    const PEER* peer = loaded_map<PEER>(kind, n, error);
    if (peer == nullptr) {
        state.SkipWithError(error);
        return;
    }
    const std::vector<std::string>& hits = queries(kind, n).hits;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(peer->find(hits[i]));
        if (++i == n)
            i = 0;
    }
    set_ops(state, 1);
}

template <class PEER>
void bm_miss(benchmark::State& state, KEY_KIND kind, std::size_t n) {
    const char* error = nullptr;
    const PEER* peer = loaded_map<PEER>(kind, n, error);
    if (peer == nullptr) {
        state.SkipWithError(error);
        return;
    }
    const std::vector<std::string>& misses = queries(kind, n).misses;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(peer->find(misses[i]));
        if (++i == n)
            i = 0;
    }
    set_ops(state, 1);
}

template <class PEER>
void bm_replace(benchmark::State& state, KEY_KIND kind, std::size_t n) {
    const char* error = nullptr;
    PEER* peer = loaded_map<PEER>(kind, n, error);
    if (peer == nullptr) {
        state.SkipWithError(error);
        return;
    }
    const QUERIES& q = queries(kind, n);
    std::vector<ZELK_OBJ>& all = objects();
    std::size_t i = 0;
    for (auto _ : state) {
        // The same object again, so the map stays as the other rows expect.
        peer->set(q.hits[i], &all[q.order[i]]);
        if (++i == n)
            i = 0;
    }
    set_ops(state, 1);
}

template <class PEER>
void bm_walk(benchmark::State& state, KEY_KIND kind, std::size_t n) {
    const char* error = nullptr;
    PEER* peer = loaded_map<PEER>(kind, n, error);
    if (peer == nullptr) {
        state.SkipWithError(error);
        return;
    }
    std::string key_out;
    for (auto _ : state) {
        if (peer->walk(key_out) != n) {
            state.SkipWithError("the walk did not meet every entry once");
            break;
        }
    }
    set_ops(state, n);
}

template <class PEER>
void bm_memory(benchmark::State& state, KEY_KIND kind, std::size_t n) {
    const std::vector<std::string>& keys = key_set(kind).keys;
    std::vector<ZELK_OBJ>& all = objects();
    for (auto _ : state) {
        auto peer = std::make_unique<PEER>();  // the map object itself is not counted
        zelk_bench::start_heap_count();
        for (std::size_t i = 0; i < n; ++i)
            peer->set(keys[i], &all[i]);
        const zelk_bench::HEAP_COUNT count = zelk_bench::heap_count();
        zelk_bench::stop_heap_count();
        const double entries = static_cast<double>(n);
        state.counters["heap_bytes_per_entry"] = static_cast<double>(count.bytes) / entries;
        state.counters["allocs_per_key"] = static_cast<double>(count.allocations) / entries;
        state.counters["allocations"] = static_cast<double>(count.allocations);
    }
}

template <class PEER>
void bm_worst_set_at(benchmark::State& state, KEY_KIND kind, std::size_t n) {
    const std::vector<std::string>& keys = key_set(kind).keys;
    std::vector<ZELK_OBJ>& all = objects();
    for (auto _ : state) {
        auto peer = std::make_unique<PEER>();
        std::chrono::steady_clock::duration worst{};
        for (std::size_t i = 0; i < n; ++i) {
            const auto start = std::chrono::steady_clock::now();
            peer->set(keys[i], &all[i]);
            worst = std::max(worst, std::chrono::steady_clock::now() - start);
        }
        state.counters["worst_ns"] = std::chrono::duration<double, std::nano>(worst).count();
    }
}

// Stops the run when the peers' copies of the key rules disagree with the
// library's HASH_C_STRING and caseless_compare on any key of the run: the
// comparison would be of different work.
void check_peer_key_rules() {
    for (KEY_KIND kind : {KEY_KIND::identifiers, KEY_KIND::short_keys}) {
        const std::string wrong = zelk_bench::check_key_rules(key_set(kind).keys);
        if (!wrong.empty()) {
            std::fprintf(stderr, "the peers' key rules differ from the map's: %s\n", wrong.c_str());
            std::exit(1);
        }
    }
}

template <class PEER>
void register_peer(const std::vector<std::size_t>& sizes) {
    using FUNCTION = void (*)(benchmark::State&, KEY_KIND, std::size_t);
    struct WORK {
        const char* name;
        FUNCTION function;
    };
    const WORK timed[] = {
        {"hit", &bm_hit<PEER>},
        {"miss", &bm_miss<PEER>},
        {"replace", &bm_replace<PEER>},
        {"walk", &bm_walk<PEER>},
    };
    for (KEY_KIND kind : {KEY_KIND::identifiers, KEY_KIND::short_keys}) {
        for (std::size_t n : sizes) {
            const std::string tail = std::string("/") + zelk_bench::kind_name(kind) + "/" +
                                     std::to_string(n) + "/" + PEER::name;
            benchmark::RegisterBenchmark(("map/insert" + tail).c_str(), &bm_insert<PEER>, kind, n)
                ->UseManualTime();
            for (const WORK& work : timed)
                benchmark::RegisterBenchmark(("map/" + std::string(work.name) + tail).c_str(),
                                             work.function, kind, n);
            benchmark::RegisterBenchmark(("map/memory" + tail).c_str(), &bm_memory<PEER>, kind, n)
                ->Iterations(1)
                ->Repetitions(1);
        }
        const std::string name = std::string("map/worst_set_at/") + zelk_bench::kind_name(kind) +
                                 "/" + std::to_string(largest_n) + "/" + PEER::name;
        benchmark::RegisterBenchmark(name.c_str(), &bm_worst_set_at<PEER>, kind, largest_n)
            ->Iterations(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const zelk_bench::SUITE_OPTIONS options = zelk_bench::parse_suite_options(argc, argv);
    const std::vector<std::size_t> sizes = options.smoke
                                               ? std::vector<std::size_t>{1000}
                                               : std::vector<std::size_t>{1000, 100000, 1000000};
    largest_n = *std::max_element(sizes.begin(), sizes.end());
    register_peer<LIBZELK>(sizes);
    register_peer<STD_UNORDERED_MAP>(sizes);
    register_peer<ABSL_FLAT_HASH_MAP>(sizes);
    register_peer<STD_MAP>(sizes);
    check_peer_key_rules();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
