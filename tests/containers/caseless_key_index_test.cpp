// caseless_key_index_test.cpp: the search index of a large bucket, on its own.
// SPDX-License-Identifier: MIT

#include "zelk/containers/caseless_key_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/alloc_hooks.h"
#include "support/caseless.h"
#include "support/flood_key_sets.h"
#include "zelk/containers/caseless_keys.h"

namespace {

using zelk_test::swap_case;

using zelk_test::folded_view;

// A key as the table stores one: its bytes, a NUL, zeros up to eight bytes.
struct ENTRY {
    explicit ENTRY(const std::string& text) : bytes(text.begin(), text.end()) {
        bytes.resize(std::max<std::size_t>(text.size() + 1, 8), '\0');
    }
    const char* key() const { return bytes.data(); }
    std::size_t readable() const { return bytes.size(); }
    std::vector<char> bytes;
};

// The comparisons made, and the bytes they went past the prefix known to
// match, so that a test can bound both.
struct COUNTS {
    std::uint64_t comparisons = 0;
    std::uint64_t advanced = 0;
};
COUNTS counts;

struct COUNTING_ORDER {
    static int compare_from(const char* left, std::size_t left_owned, const char* right,
                            std::size_t right_owned, std::size_t& common) noexcept {
        const std::size_t from = common;
        const int order =
            zelk_detail::caseless_order_from(left, left_owned, right, right_owned, common);
        ++counts.comparisons;
        counts.advanced += common - from;
        return order;
    }
};

using INDEX = zelk_detail::CASELESS_KEY_INDEX<ENTRY, COUNTING_ORDER>;

// An index with its entries and, beside it, the keys it must hold, by their
// folded views (std::string orders them as the caseless order does).
class FIXTURE {
public:
    // Inserts `text` unless an equivalent key is there; true if it was new.
    // Checks the spot the search gave against the model first.
    bool insert(const std::string& text) {
        const std::string view = folded_view(text);
        ENTRY* const found = index.locate(text.c_str(), text.size() + 1, spot);
        const auto at = model.lower_bound(view);
        if (at != model.end() && at->first == view) {
            EXPECT_EQ(at->second, found) << text;
            return false;
        }
        EXPECT_EQ(nullptr, found) << text;
        EXPECT_EQ(at == model.end() ? nullptr : at->second, spot.after) << text;
        EXPECT_EQ(at == model.begin() ? nullptr : std::prev(at)->second, spot.before) << text;
        INDEX::RESERVE reserve;
        index.reserve_for(spot, reserve);
        entries.emplace_back(new ENTRY(text));
        {
            const zelk_test::NO_ALLOCATIONS none;
            index.insert(spot, entries.back().get(), reserve);
        }
        EXPECT_TRUE(reserve.empty()) << "the insertion took every node reserved for it";
        model.emplace(view, entries.back().get());
        return true;
    }

    // Invariants, walk and answers against the model.
    void expect_same(const std::string& when) const {
        SCOPED_TRACE(when);
        ASSERT_EQ(nullptr, index.check_invariants());
        ASSERT_EQ(model.size(), index.size());
        std::vector<const ENTRY*> walked;
        index.walk([&](const ENTRY* e) { walked.push_back(e); });
        std::vector<const ENTRY*> expected;
        for (const auto& m : model)
            expected.push_back(m.second);
        ASSERT_EQ(expected, walked);
        EXPECT_EQ(model.empty() ? nullptr : model.begin()->second, index.first());
        if (!model.empty()) {
            EXPECT_EQ(model.rbegin()->second, index.last());
        }
        for (const auto& m : model) {
            const std::string other = swap_case(std::string(m.second->key()));
            ASSERT_EQ(m.second, index.find(other.c_str(), other.size() + 1)) << other;
            const std::string longer = std::string(m.second->key()) + "\x01";
            ASSERT_EQ(nullptr, index.find(longer.c_str(), longer.size() + 1)) << longer;
        }
    }

    INDEX index;
    std::vector<std::unique_ptr<ENTRY>> entries;
    std::map<std::string, ENTRY*> model;
    // One spot for every search, as a caller may keep one: each search
    // gives all of it anew.
    INDEX::SPOT spot;
};

// Builds an index of `keys` (distinct, any order) from their sorted run,
// with nodes from `reserve`.
void build(FIXTURE& f, const std::vector<std::string>& keys, INDEX::RESERVE& reserve) {
    std::map<std::string, ENTRY*> added;
    for (const std::string& k : keys) {
        f.entries.emplace_back(new ENTRY(k));
        added.emplace(folded_view(k), f.entries.back().get());
    }
    std::vector<ENTRY*> run;
    for (const auto& m : added)
        run.push_back(m.second);
    f.model.insert(added.begin(), added.end());
    std::size_t i = 0;
    const zelk_test::NO_ALLOCATIONS none;
    f.index.build(
        run.empty() ? nullptr : run[0], static_cast<std::uint32_t>(run.size()),
        [&](ENTRY*) { return ++i < run.size() ? run[i] : nullptr; }, reserve);
}

// The same, with the nodes reserve_for_build() says, all of which it takes.
void build(FIXTURE& f, const std::vector<std::string>& keys) {
    INDEX::RESERVE reserve;
    INDEX::reserve_for_build(static_cast<std::uint32_t>(keys.size()), reserve);
    build(f, keys, reserve);
    EXPECT_TRUE(reserve.empty()) << "the build took every node reserved for it";
}

std::vector<std::string> random_keys(std::size_t n, const std::string& alphabet,
                                     std::size_t longest, std::uint32_t start) {
    std::mt19937 rng(start);
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < n; ++i) {
        std::string key;
        for (std::size_t j = rng() % (longest + 1); j > 0; --j)
            key.push_back(alphabet[rng() % alphabet.size()]);
        keys.push_back(key);
    }
    return keys;
}

// The first key of each folded view, in their order in `keys`.
std::vector<std::string> distinct(const std::vector<std::string>& keys) {
    std::map<std::string, bool> seen;
    std::vector<std::string> out;
    for (const std::string& k : keys)
        if (seen.emplace(folded_view(k), true).second)
            out.push_back(k);
    return out;
}

std::vector<std::string> shuffled(std::vector<std::string> keys, std::uint32_t start) {
    std::mt19937 rng(start);
    std::shuffle(keys.begin(), keys.end(), rng);
    return keys;
}

std::vector<std::string> sorted(std::vector<std::string> keys, bool descending) {
    std::sort(keys.begin(), keys.end(), [&](const std::string& a, const std::string& b) {
        return descending ? folded_view(b) < folded_view(a) : folded_view(a) < folded_view(b);
    });
    return keys;
}

// Key sets whose folded views share long runs, differ only in letter case,
// or hold NULs and bytes of 0x80 and above.
struct KEY_SET {
    std::string name;
    std::vector<std::string> keys;
};
std::vector<KEY_SET> key_sets() {
    std::vector<KEY_SET> sets;
    sets.push_back({"random letters, any case", random_keys(700, "aBcDeFgHiJ", 6, 1)});
    sets.push_back({"a few bytes, NULs and high bytes",
                    random_keys(700, std::string("a\0\x7F\x80\xFF\xE9Z", 7), 5, 2)});
    std::vector<std::string> prefixes;
    for (std::size_t i = 0; i <= 300; ++i)
        prefixes.push_back(std::string(i, i % 2 == 0 ? 'q' : 'Q'));  // each a prefix of the next
    sets.push_back({"prefixes of one another", prefixes});
    sets.push_back({"spine, 32 bytes", zelk_flood::spine_keys(900, 32)});
    sets.push_back({"spine, 200 bytes", zelk_flood::spine_keys(900, 200)});
    sets.push_back({"comb", zelk_flood::comb_keys(400)});
    sets.push_back({"shared prefix of 500 bytes", zelk_flood::prefix_keys(900, 512)});
    return sets;
}

}  // namespace

TEST(caseless_key_index, insertions_and_builds_follow_the_model) {
    for (const KEY_SET& set : key_sets()) {
        SCOPED_TRACE(set.name);
        for (int order = 0; order < 3; ++order) {
            const std::vector<std::string> keys =
                order == 0 ? shuffled(set.keys, 4) : sorted(set.keys, order == 2);
            FIXTURE f;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                f.insert(keys[i]);
                if (i % 97 == 0 || i < 40)
                    f.expect_same("after key " + std::to_string(i) + ", order " +
                                  std::to_string(order));
                if (::testing::Test::HasFatalFailure())
                    return;
            }
            f.expect_same("at the end");
        }
        // Built from the sorted run, at sizes about the fill of a node, then
        // grown by insertions.
        for (std::size_t n : {0u, 1u, 2u, 14u, 15u, 16u, 29u, 30u, 31u, 224u, 225u, 226u, 700u}) {
            SCOPED_TRACE("built of " + std::to_string(n));
            std::vector<std::string> some = distinct(shuffled(set.keys, 5));
            some.resize(std::min(n, some.size()));
            FIXTURE f;
            build(f, some);
            f.expect_same("built");
            for (const std::string& k : set.keys)
                f.insert(k);
            f.expect_same("grown");
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

namespace {

// Keys "k" + a six-digit number: their order is that of the numbers.
std::string numbered(std::size_t i) {
    std::string digits = std::to_string(i);
    return "k" + std::string(6 - digits.size(), '0') + digits;
}

// Ascending insertions of numbered(1000 * i): leaves of 8 keys each (the
// lower halves of splits) and one key between each two, until the root
// holds max_keys of them; the last leaf holds 7.
void fill_root(FIXTURE& f) {
    for (std::size_t i = 0; i < (INDEX::max_keys + 1) * (INDEX::min_keys + 2) - 2; ++i)
        f.insert(numbered(1000 * i));
    ASSERT_EQ(2u, f.index.levels());
}

}  // namespace

TEST(caseless_key_index, nodes_split_at_every_position) {
    // A full leaf, the root, takes a key at each of its places in turn.
    for (std::size_t at = 0; at <= INDEX::max_keys; ++at) {
        FIXTURE f;
        for (std::size_t i = 1; i <= INDEX::max_keys; ++i)
            f.insert(numbered(10 * i));
        ASSERT_EQ(1u, f.index.levels());
        f.insert(numbered(10 * at + 5));
        ASSERT_EQ(2u, f.index.levels());
        f.expect_same("a leaf split at " + std::to_string(at));
    }
    // A full root whose child `at` fills and splits: the root splits with
    // the new key at each of its places.
    for (std::size_t at = 0; at <= INDEX::max_keys; ++at) {
        FIXTURE f;
        fill_root(f);
        const std::size_t first = 1000 * (INDEX::min_keys + 2) * at;  // child at's least key
        for (std::size_t j = 1; f.index.levels() == 2 && j < 20; ++j)
            f.insert(numbered(first + j));
        ASSERT_EQ(3u, f.index.levels()) << "child " << at;
        f.expect_same("the root split at " + std::to_string(at));
    }
}

TEST(caseless_key_index, a_search_reads_each_byte_of_the_key_about_once) {
    // However long the runs the keys share, a search makes about log2(L)
    // comparisons, and together they go past at most the key's view: each
    // starts where the bounds found so far agree with the key.
    for (const KEY_SET& set : key_sets()) {
        SCOPED_TRACE(set.name);
        for (bool built : {false, true}) {
            FIXTURE f;
            if (built) {
                build(f, distinct(set.keys));
            } else {
                for (const std::string& k : set.keys)
                    f.insert(k);
            }
            const std::uint64_t size = f.index.size();
            std::uint64_t log2 = 0;
            while ((std::uint64_t{1} << log2) <= size)
                ++log2;
            for (const auto& m : f.model) {
                const std::string key = swap_case(std::string(m.second->key()));
                for (const std::string& probe : {key, key + "\x01"}) {
                    counts = COUNTS{};
                    f.index.find(probe.c_str(), probe.size() + 1);
                    ASSERT_LE(counts.comparisons, log2 + f.index.levels()) << probe;
                    ASSERT_LE(counts.advanced, folded_view(probe).size()) << probe;
                }
            }
        }
    }
}

TEST(caseless_key_index, one_reserve_serves_the_two_builds_of_a_split_run) {
    // A split's halves are built from one reserve made before their sizes
    // are known; any division of the run must fit it.
    const std::vector<std::string> keys = sorted(zelk_flood::prefix_keys(3400, 20), false);
    for (std::size_t count : {1u, 2u, 15u, 30u, 31u, 226u, 450u, 3395u}) {
        for (std::size_t part = 0; part <= count; part += part < 40 ? 1 : 37) {
            SCOPED_TRACE(std::to_string(part) + " of " + std::to_string(count));
            FIXTURE low;
            FIXTURE high;
            INDEX::RESERVE reserve;
            INDEX::reserve_for_two_builds(static_cast<std::uint32_t>(count), reserve);
            const auto at = [&](std::size_t i) { return keys.begin() + static_cast<long>(i); };
            const std::vector<std::string> first(at(0), at(part));
            const std::vector<std::string> second(at(part), at(count));
            build(low, first, reserve);
            build(high, second, reserve);
            ASSERT_EQ(nullptr, low.index.check_invariants());
            ASSERT_EQ(nullptr, high.index.check_invariants());
            ASSERT_EQ(count, low.index.size() + high.index.size());
        }
    }
}

TEST(caseless_key_index, a_marked_index_builds_its_halves_without_reading_a_key) {
    // A split's two passes: mark() hands out every entry in order and notes
    // its side; build_marked() builds each half from those notes and the
    // index's own common prefixes, reading no key (no comparison) and
    // allocating nothing. Sides at random, all on one side, alternating.
    for (const KEY_SET& set : key_sets()) {
        SCOPED_TRACE(set.name);
        for (int pattern = 0; pattern < 4; ++pattern) {
            SCOPED_TRACE("pattern " + std::to_string(pattern));
            FIXTURE whole;
            for (const std::string& k : shuffled(set.keys, 6))
                whole.insert(k);
            std::mt19937 rng(static_cast<std::uint32_t>(pattern));
            std::vector<const ENTRY*> order;
            FIXTURE halves[2];
            std::uint32_t count[2];
            whole.index.mark(
                [&](ENTRY* e) {
                    order.push_back(e);
                    const int side = pattern == 0   ? static_cast<int>(rng() % 2)
                                     : pattern == 1 ? 1
                                     : pattern == 2 ? static_cast<int>(order.size() % 2)
                                                    : (rng() % 16 == 0 ? 1 : 0);
                    halves[side].model.emplace(folded_view(e->key()), e);
                    return side;
                },
                count);
            std::vector<const ENTRY*> walked;
            whole.index.walk([&](const ENTRY* e) { walked.push_back(e); });
            ASSERT_EQ(walked, order) << "mark() hands out the entries in order";
            ASSERT_EQ(halves[0].model.size(), count[0]);
            ASSERT_EQ(halves[1].model.size(), count[1]);
            INDEX::RESERVE reserve;
            INDEX::reserve_for_two_builds(whole.index.size(), reserve);
            INDEX* const into[2] = {&halves[0].index, &halves[1].index};
            counts = COUNTS{};
            {
                const zelk_test::NO_ALLOCATIONS none;
                whole.index.build_marked(into, count, reserve);
            }
            EXPECT_EQ(0u, counts.comparisons);
            halves[0].expect_same("the half marked 0");
            halves[1].expect_same("the half marked 1");
            whole.expect_same("the index marked");
            // The halves go on taking keys.
            for (FIXTURE& half : halves)
                half.insert("~ a key after the others");
            halves[0].expect_same("the half marked 0, grown");
            halves[1].expect_same("the half marked 1, grown");
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
}

TEST(caseless_key_index, check_invariants_sees_a_key_out_of_its_place) {
    // A key that changes under the index breaks the order and the common
    // prefixes noted beside it: the checker says so.
    FIXTURE f;
    for (int i = 0; i < 100; ++i)
        f.insert("key " + std::to_string(1000 + i));
    ASSERT_EQ(nullptr, f.index.check_invariants());
    ENTRY* const moved = f.model.begin()->second;
    moved->bytes[4] = '9';
    EXPECT_NE(nullptr, f.index.check_invariants());
    moved->bytes[4] = '1';
    EXPECT_EQ(nullptr, f.index.check_invariants());
}

TEST(caseless_key_index, an_empty_index_has_no_levels_and_marks_nothing) {
    INDEX index;
    EXPECT_EQ(0u, index.levels());
    EXPECT_EQ(nullptr, index.first());
    std::uint32_t count[2] = {7, 7};
    index.mark([](ENTRY*) { return 1; }, count);
    EXPECT_EQ(0u, count[0] + count[1]);
    INDEX halves[2];
    INDEX* const into[2] = {&halves[0], &halves[1]};
    INDEX::RESERVE reserve;
    index.build_marked(into, count, reserve);
    EXPECT_EQ(nullptr, halves[0].check_invariants());
    EXPECT_EQ(0u, halves[1].size());
    // A reserve is empty only when it holds neither kind of node.
    INDEX::RESERVE leaves;
    leaves.add(1, 0);
    INDEX::RESERVE inners;
    inners.add(0, 1);
    EXPECT_TRUE(reserve.empty());
    EXPECT_FALSE(leaves.empty());
    EXPECT_FALSE(inners.empty());
}

TEST(caseless_key_index, keys_differing_only_in_case_are_one_key) {
    FIXTURE f;
    EXPECT_TRUE(f.insert("Key\xE9 One"));
    EXPECT_FALSE(f.insert("kEY\xE9 oNE"));
    EXPECT_FALSE(f.insert(std::string("key\xE9 one\0tail", 13)));  // the view ends at the NUL
    EXPECT_TRUE(f.insert("key\xC9 one"));                          // 0xC9 is no letter
    f.expect_same("");
}

TEST(caseless_key_index, a_failed_allocation_changes_nothing) {
    // The insertion that splits a leaf and the root, and makes a new root,
    // takes three nodes. A build of 226 entries takes 16 leaves, with an
    // entry between each two: 15, which fill two inner nodes and their root.
    for (bool from_k_on : {false, true}) {
        std::unique_ptr<FIXTURE> f;
        std::string fresh;
        std::vector<const ENTRY*> before;
        std::int64_t live = 0;
        const std::uint64_t points = zelk_test::for_each_allocation_failure(
            [&] {
                f.reset(new FIXTURE);
                fill_root(*f);
                // Child 0 then holds max_keys keys: the next one splits it.
                for (std::size_t j = 1; j <= 7; ++j)
                    f->insert(numbered(j));
                fresh = numbered(8);
                f->entries.emplace_back(new ENTRY(fresh));
                before.clear();
                f->index.walk([&](const ENTRY* e) { before.push_back(e); });
                live = zelk_test::live_allocations();
            },
            [&] {
                INDEX::SPOT spot;
                f->index.locate(fresh.c_str(), fresh.size() + 1, spot);
                INDEX::RESERVE reserve;
                f->index.reserve_for(spot, reserve);
                f->index.insert(spot, f->entries.back().get(), reserve);
            },
            [&](std::uint64_t k) {
                ASSERT_EQ(live, zelk_test::live_allocations()) << "allocation " << k;
                SCOPED_TRACE("allocation " + std::to_string(k));
                f->expect_same("after a failure");
                std::vector<const ENTRY*> after;
                f->index.walk([&](const ENTRY* e) { after.push_back(e); });
                ASSERT_EQ(before, after);
                ASSERT_EQ(2u, f->index.levels());
            },
            from_k_on);
        EXPECT_EQ(3u, points);
        f->model.emplace(folded_view(fresh), f->entries.back().get());
        f->expect_same("after the insertion went through");
        EXPECT_EQ(3u, f->index.levels());
    }
    for (bool from_k_on : {false, true}) {
        const std::int64_t live = zelk_test::live_allocations();
        const std::uint64_t points = zelk_test::for_each_allocation_failure(
            [] {},
            [] {
                INDEX::RESERVE reserve;
                INDEX::reserve_for_build(226, reserve);
            },
            [&](std::uint64_t k) {
                ASSERT_EQ(live, zelk_test::live_allocations()) << "allocation " << k;
            },
            from_k_on);
        EXPECT_EQ(16u + 2u + 1u, points);
    }
}

TEST(caseless_key_index, release_frees_every_node) {
    std::vector<std::unique_ptr<ENTRY>> entries;
    for (const std::string& k : zelk_flood::spine_keys(2000, 40))
        entries.emplace_back(new ENTRY(k));
    INDEX index;
    const std::int64_t live = zelk_test::live_allocations();
    for (const auto& e : entries) {
        INDEX::SPOT spot;
        ASSERT_EQ(nullptr, index.locate(e->key(), std::string(e->key()).size() + 1, spot));
        INDEX::RESERVE reserve;
        index.reserve_for(spot, reserve);
        index.insert(spot, e.get(), reserve);
    }
    EXPECT_EQ(nullptr, index.check_invariants());
    EXPECT_EQ(4u, index.levels());
    index.release();
    EXPECT_EQ(live, zelk_test::live_allocations());
    EXPECT_EQ(0u, index.size());
    EXPECT_EQ(nullptr, index.first());
    EXPECT_EQ(nullptr, index.check_invariants());
}
