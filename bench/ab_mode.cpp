// ab_mode.cpp: the harness's A/B mode, two builds of libzelk measured against each other.
// SPDX-License-Identifier: MIT
//
//   zelk_map_harness --ab OLD.so NEW.so [--sizes A,B,...] [--rounds R]
//                    [--alternations A] [--repeated-probes] [--real-keys K]
//
// A change too small for separate runs to show still shows here. Both shared
// objects are loaded side by side (dlopen, RTLD_LOCAL and RTLD_DEEPBIND, so
// that each resolves its own symbols first and not those of the libzelk the
// harness is linked with), each map made by its own build's constructor and
// used through its virtual functions; this file is compiled so that no call
// is devirtualised, and each map's vtable is checked to be its own build's.
// For every size and key set of the goals (bench_keys.h), each alternation
// runs R paired rounds (harness.h) of insert, hit, miss and walk passes, OLD
// the baseline; half of the alternations start with NEW, as where a build
// lands in memory can favour one. A row prints the median of all rounds'
// ratios, NEW's time over OLD's (below 1: NEW is faster), and their range.
// scripts/bench-ab builds two revisions and runs this.
//
// A pass of look-ups goes round its probes until it has made about 200,000,
// in a new order each time round, as a host's look-ups come and as the
// goals take them (map_harness.cpp). With --repeated-probes each time round
// is in one order, so that a branch predictor learns a small map's probes:
// code with more branches then looks cheaper than it is. With --real-keys K,
// the real key sets (real_keys.h), at most K keys of each, half of them
// stored and the rest the misses, follow.

#include "zelk/containers/zelk_obj_map.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_keys.h"
#include "harness.h"
#include "peers.h"
#include "real_keys.h"

namespace zelk_bench {
namespace {

// A loaded build: its constructor and destructor of ZELK_OBJ_MAP, and the
// address a map of its own make points its vtable pointer at.
struct BUILD {
    void (*construct)(void*);
    void (*destroy)(void*);
    const void* vtable;
};

// Room for one map of any build: the class's size is fixed by the ABI.
struct alignas(ZELK_OBJ_MAP) MAP_ROOM {
    unsigned char bytes[sizeof(ZELK_OBJ_MAP)];
};

// A map made by one build, used through its virtual functions.
class LOADED_MAP {
public:
    explicit LOADED_MAP(const BUILD& of) : build(of) {
        build.construct(&room);
        void* vptr;
        std::memcpy(&vptr, &room, sizeof vptr);
        if (vptr != build.vtable) {
            std::fprintf(stderr,
                         "zelk_map_harness --ab: a map runs another build's code (vtable)\n");
            std::exit(1);
        }
    }
    ~LOADED_MAP() { build.destroy(&room); }
    LOADED_MAP(const LOADED_MAP&) = delete;
    LOADED_MAP& operator=(const LOADED_MAP&) = delete;
    ZELK_OBJ_MAP& map() { return *reinterpret_cast<ZELK_OBJ_MAP*>(&room); }

private:
    const BUILD& build;
    MAP_ROOM room;
};

bool load(const char* path, BUILD& out) {
    void* const handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (handle == nullptr) {
        std::fprintf(stderr, "zelk_map_harness --ab: %s\n", dlerror());
        return false;
    }
    // The complete-object constructor and destructor of ZELK_OBJ_MAP.
    out.construct = reinterpret_cast<void (*)(void*)>(dlsym(handle, "_ZN12ZELK_OBJ_MAPC1Ev"));
    out.destroy = reinterpret_cast<void (*)(void*)>(dlsym(handle, "_ZN12ZELK_OBJ_MAPD1Ev"));
    // The vtable's address point: past the offset to top and the typeinfo.
    const auto* const table = static_cast<const char*>(dlsym(handle, "_ZTV12ZELK_OBJ_MAP"));
    if (out.construct == nullptr || out.destroy == nullptr || table == nullptr) {
        std::fprintf(stderr, "zelk_map_harness --ab: %s exports no ZELK_OBJ_MAP\n", path);
        return false;
    }
    out.vtable = table + 2 * sizeof(void*);
    return true;
}

struct INPUT {
    std::vector<std::string> keys;    // stored
    std::vector<std::string> hits;    // the stored keys in the other letter case, shuffled
    std::vector<std::string> misses;  // never stored, shuffled
    // repeats(n) orders of the hits, one after the other, and of as many of
    // the misses.
    std::vector<std::string> hit_rounds;
    std::vector<std::string> miss_rounds;
    std::vector<ZELK_OBJ> objects;
};

// The harness's goals input for n keys of `kind`; with `repeated`, each
// round of probes in one order.
INPUT make_input(const std::vector<std::string>& all, std::size_t n, bool repeated);

INPUT make_input(KEY_KIND kind, std::size_t n, bool repeated) {
    return make_input(make_keys(kind, 2 * n), n, repeated);
}

// The same from `all`: its first n keys stored, the rest the misses.
INPUT make_input(const std::vector<std::string>& all, std::size_t n, bool repeated) {
    const std::size_t absent = all.size() - n;
    INPUT in;
    in.keys.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::uint32_t i : shuffled_indices(n, 77 + n))
        in.hits.push_back(other_case(in.keys[i]));
    for (std::uint32_t i : shuffled_indices(absent, 78 + n))
        in.misses.push_back(all[n + i]);
    for (std::size_t round = 0; round < repeats(n); ++round) {
        for (std::uint32_t i : shuffled_indices(n, 79 + n + (repeated ? 0 : round)))
            in.hit_rounds.push_back(in.hits[i]);
        for (std::uint32_t i : shuffled_indices(n, 80 + n + (repeated ? 0 : round)))
            in.miss_rounds.push_back(in.misses[i]);
    }
    in.objects.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        in.objects[i].id = static_cast<std::uint32_t>(i);
    return in;
}

double insert_pass(const BUILD& build, const INPUT& in) {
    const std::size_t reps = repeats(in.keys.size());
    std::vector<std::unique_ptr<LOADED_MAP>> maps;
    for (std::size_t r = 0; r < reps; ++r)
        maps.push_back(std::make_unique<LOADED_MAP>(build));
    const CLOCK::time_point start = CLOCK::now();
    for (const std::unique_ptr<LOADED_MAP>& m : maps) {
        for (std::size_t i = 0; i < in.keys.size(); ++i)
            m->map().set_at(in.keys[i], const_cast<ZELK_OBJ*>(&in.objects[i]));
    }
    const double spent = seconds_since(start);
    return spent / static_cast<double>(reps * in.keys.size());  // maps freed untimed
}

// A look-up of each of `probes`, in turn.
double look_up_pass(ZELK_OBJ_MAP& map, const std::vector<std::string>& probes, std::size_t& found) {
    const CLOCK::time_point start = CLOCK::now();
    for (const std::string& key : probes)
        found += map.look_up(key) != nullptr;
    const double spent = seconds_since(start);
    return spent / static_cast<double>(probes.size());
}

// A walk of the whole map, each key copied out into one string, as a host
// walks it; `walked` gains each object's id and each key's length.
double walk_pass(ZELK_OBJ_MAP& map, std::size_t n, std::uint64_t& walked) {
    const std::size_t reps = repeats(n);
    std::string key_out;
    const CLOCK::time_point start = CLOCK::now();
    for (std::size_t r = 0; r < reps; ++r) {
        map.reset_iterator();
        while (const ZELK_OBJ* object = map.get_next_entry(key_out))  // no null is stored
            walked += object->id + key_out.size();
    }
    const double spent = seconds_since(start);
    return spent / static_cast<double>(reps * n);
}

int usage() {
    std::fprintf(stderr,
                 "usage: zelk_map_harness --ab OLD.so NEW.so [--sizes A,B,...] [--rounds R] "
                 "[--alternations A] [--repeated-probes] [--real-keys K]\n");
    return 2;
}

}  // namespace

// argv[1] is "--ab".
int run_ab(int argc, char** argv) {
    if (argc < 4)
        return usage();
    std::vector<std::size_t> sizes = {1000, 100000};
    int rounds = 9;
    int alternations = 2;
    bool repeated = false;
    std::size_t real_keys = 0;
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--repeated-probes") {
            repeated = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const char* const value = argv[++i];
        if (option == "--sizes")
            sizes = parse_sizes(value);
        else if (option == "--rounds")
            rounds = std::atoi(value);
        else if (option == "--alternations")
            alternations = std::atoi(value);
        else if (option == "--real-keys")
            real_keys = static_cast<std::size_t>(std::strtoul(value, nullptr, 10));
        else
            return usage();
    }
    if (sizes.empty() || rounds < 1 || alternations < 1)
        return usage();
    BUILD builds[2];  // OLD, NEW
    if (!load(argv[2], builds[0]) || !load(argv[3], builds[1]))
        return 1;

    std::printf("NEW / OLD, median of %d rounds x %d alternations (range)\n", rounds, alternations);
    // Each row's work: the generated key sets at every size, then the real
    // ones (real_keys.h), half of each stored, when --real-keys asks.
    struct ROW {
        const char* keys;
        std::vector<std::string> all;  // empty: make_keys of `kind`
        KEY_KIND kind;
        std::size_t n;
    };
    std::vector<ROW> rows;
    for (KEY_KIND kind : {KEY_KIND::identifiers, KEY_KIND::short_keys})
        for (std::size_t n : sizes)
            rows.push_back(ROW{kind_name(kind), {}, kind, n});
    if (real_keys > 0) {
        const std::pair<const char*, std::vector<std::string> (*)(std::size_t)> sets[] = {
            {"words", &dictionary_words},
            {"header_identifiers", &header_identifiers},
            {"package_paths", &package_paths},
        };
        for (const auto& set : sets) {
            std::vector<std::string> all = set.second(real_keys);
            if (all.size() >= 2) {
                const std::size_t n = all.size() / 2;
                rows.push_back(ROW{set.first, std::move(all), KEY_KIND::identifiers, n});
            }
        }
    }
    for (ROW& row : rows) {
        {
            const std::size_t n = row.n;
            const INPUT in = row.all.empty() ? make_input(row.kind, n, repeated)
                                             : make_input(row.all, n, repeated);
            const char* const works[] = {"insert", "hit", "miss", "walk"};
            std::vector<double> ratios[4];
            std::size_t found = 0;
            std::uint64_t walked = 0;
            for (int a = 0; a < alternations; ++a) {
                const int first = a % 2;  // the build loaded and run first
                LOADED_MAP* maps[2];
                std::unique_ptr<LOADED_MAP> made[2];
                for (int b : {first, 1 - first}) {
                    made[b] = std::make_unique<LOADED_MAP>(builds[b]);
                    for (std::size_t i = 0; i < n; ++i)
                        made[b]->map().set_at(in.keys[i], const_cast<ZELK_OBJ*>(&in.objects[i]));
                    maps[b] = made[b].get();
                }
                for (int w = 0; w < 4; ++w) {
                    std::vector<CONTENDER> contenders;
                    for (int b = 0; b < 2; ++b) {
                        contenders.push_back(CONTENDER{
                            b == 0 ? "OLD" : "NEW", [&, w, b] {
                                return w == 0   ? insert_pass(builds[b], in)
                                       : w == 1 ? look_up_pass(maps[b]->map(), in.hit_rounds, found)
                                       : w == 2
                                           ? look_up_pass(maps[b]->map(), in.miss_rounds, found)
                                           : walk_pass(maps[b]->map(), n, walked);
                            }});
                    }
                    const PAIRED paired =
                        run_rounds(contenders, 0, rounds, static_cast<std::size_t>(first));
                    ratios[w].insert(ratios[w].end(), paired.ratios[1].begin(),
                                     paired.ratios[1].end());
                }
            }
            for (int w = 0; w < 4; ++w) {
                std::vector<double>& v = ratios[w];
                std::sort(v.begin(), v.end());
                std::printf("%-7s %-12s %9zu  %.3f  (%.3f-%.3f)\n", works[w], row.keys, n,
                            median(v), v.front(), v.back());
            }
            // Every hit pass finds every key and no miss pass any, and every
            // walk meets every entry once: both builds gave the same answers.
            const std::size_t passes =
                static_cast<std::size_t>(alternations) * 2 * 2 * static_cast<std::size_t>(rounds);
            const std::size_t expected_found = passes * repeats(n) * n;
            std::uint64_t expected_walked = 0;
            for (std::size_t i = 0; i < n; ++i)
                expected_walked += i + in.keys[i].size();
            expected_walked *= passes * repeats(n);
            if (found != expected_found || walked != expected_walked) {
                std::fprintf(stderr,
                             "zelk_map_harness --ab: wrong answers (%zu found, %zu expected)\n",
                             found, expected_found);
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace zelk_bench
