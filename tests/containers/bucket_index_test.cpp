// bucket_index_test.cpp: the search index over a sorted run of entries, on its own.
// SPDX-License-Identifier: MIT

#include "zelk/containers/bucket_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/alloc_hooks.h"
#include "support/caseless.h"
#include "zelk/containers/caseless_keys.h"
#include "zelk/containers/table_entry.h"

namespace {

using zelk_detail::LINKS;
using zelk_test::folded_view;
using ENTRY = zelk_detail::TABLE_ENTRY<int>;
using UNIT = zelk_detail::CRIT_BIT_INDEX<zelk_detail::CASELESS_KEYS, ENTRY>;
using INDEX = UNIT::INDEX;

// A sequence holding a run between two entries that stand outside it, so
// that a place past the run's end is an entry of the sequence too.
class RUN {
public:
    RUN() {
        link_before(&sentinel, before);
        link_before(&sentinel, after);
    }
    RUN(const RUN&) = delete;
    RUN& operator=(const RUN&) = delete;
    ~RUN() {
        for (LINKS* p = sentinel.next; p != &sentinel;) {
            LINKS* const next = p->next;
            ENTRY::destroy(static_cast<ENTRY*>(p));
            p = next;
        }
    }
    // Appends `keys`, in ascending order, to the run.
    void append(const std::vector<std::string>& keys) {
        for (const std::string& key : keys) {
            ENTRY* const e = ENTRY::create(key.c_str(), key.size(), 0);
            link_before(after, e);
            views.insert(folded_view(key));
        }
    }
    LINKS* first() const { return before->next; }
    std::uint32_t count() const { return static_cast<std::uint32_t>(views.size()); }
    // The entry the run's lower bound of `key` is, by the folded views.
    const LINKS* expected_place(const std::string& key) const {
        const LINKS* p = first();
        for (const std::string& view : views) {
            if (!(view < folded_view(key)))
                break;
            p = p->next;
        }
        return p;
    }

    LINKS sentinel{&sentinel, &sentinel};
    ENTRY* before = ENTRY::create("", 0, -1);
    ENTRY* after = ENTRY::create("", 0, -2);
    std::set<std::string> views;
};

std::string shown(const std::string& key) { return zelk_test::lower_text(key); }

// Keys that meet in one bucket: shared prefixes of every length, one a
// prefix of another, letters in either case, high bytes and NULs.
std::vector<std::string> awkward_keys(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::string alphabet = "aAbB_\xE9";
    std::set<std::string> seen;
    std::vector<std::string> keys;
    while (keys.size() < n) {
        std::string key = rng() % 2 == 0 ? std::string(rng() % 40, 'a') : std::string();
        for (std::size_t k = 1 + rng() % 6; k > 0; --k)
            key.push_back(alphabet[rng() % alphabet.size()]);
        if (rng() % 9 == 0)
            key += std::string(1, '\0') + "tail";
        if (seen.insert(folded_view(key)).second)
            keys.push_back(key);
    }
    return keys;
}

std::vector<std::string> sorted_by_view(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return folded_view(a) < folded_view(b);
    });
    return keys;
}

// Every key of `probes` against the index: found when stored, else its
// lower bound where the views put it.
void expect_answers(const INDEX& index, const RUN& run, const std::vector<std::string>& probes) {
    ASSERT_EQ(nullptr, UNIT::check_invariants(index, run.first(), run.count()));
    for (const std::string& key : probes) {
        const bool stored = run.views.count(folded_view(key)) != 0;
        const ENTRY* const found = UNIT::find(index, key.c_str(), key.size() + 1);
        ASSERT_EQ(stored, found != nullptr) << shown(key);
        int order = 9;
        const LINKS* const at = UNIT::lower_bound(index, key.c_str(), key.size() + 1, order);
        ASSERT_EQ(stored ? 0 : 1, order != 0 ? 1 : 0) << shown(key);
        ASSERT_EQ(run.expected_place(key), at) << shown(key);
        if (stored) {
            ASSERT_EQ(found, at) << shown(key);
        }
    }
}

}  // namespace

TEST(bucket_index, built_from_a_sorted_run_it_finds_every_key_and_every_place) {
    for (std::size_t n : {1u, 2u, 3u, 16u, 100u, 1500u}) {
        SCOPED_TRACE(std::to_string(n) + " entries");
        const std::vector<std::string> keys = awkward_keys(2 * n, static_cast<std::uint32_t>(n));
        RUN run;
        run.append(sorted_by_view(
            std::vector<std::string>(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(n))));
        INDEX* const index = UNIT::make(run.count());
        UNIT::build(*index, run.first(), run.count());
        EXPECT_EQ(run.after->prev, UNIT::last(*index));
        // The stored keys in the other letter case, and absent ones.
        std::vector<std::string> probes;
        for (const std::string& key : keys)
            probes.push_back(zelk_test::upper_text(key));
        probes.push_back("");
        probes.push_back("\xFF\xFF");
        expect_answers(*index, run, probes);
        UNIT::release(index);
    }
}

TEST(bucket_index, insertions_keep_it_whole_and_take_room_in_few_blocks) {
    const std::int64_t live = zelk_test::live_allocations();
    {
        const std::vector<std::string> keys = awkward_keys(3000, 21);
        RUN run;
        run.append({keys[0]});
        INDEX* const index = UNIT::make(1);
        UNIT::build(*index, run.first(), 1);
        std::uint64_t rooms = 0;
        for (std::size_t i = 1; i < keys.size(); ++i) {
            const std::string& key = keys[i];
            if (!UNIT::has_room(*index)) {
                UNIT::add_room(*index, UNIT::make_room(run.count()));
                ++rooms;
            }
            int order;
            LINKS* const at = UNIT::lower_bound(*index, key.c_str(), key.size() + 1, order);
            ASSERT_NE(0, order) << shown(key);
            ENTRY* const fresh = ENTRY::create(key.c_str(), key.size(), 0);
            zelk_detail::link_before(at, fresh);
            UNIT::insert(*index, fresh, at);
            run.views.insert(folded_view(key));
            if (i < 300 || i % 500 == 0) {
                ASSERT_EQ(nullptr, UNIT::check_invariants(*index, run.first(), run.count()))
                    << "after " << shown(key);
            }
        }
        expect_answers(*index, run, keys);
        // A quarter more each time, up to blocks of block_limit nodes: about
        // log(n) / log(1.25) blocks, where a fixed size would take hundreds.
        EXPECT_LE(rooms, 40u);
        UNIT::release(index);
    }
    EXPECT_EQ(live, zelk_test::live_allocations());
}

TEST(bucket_index, no_allocation_outgrows_a_block_of_nodes) {
    // An index for many entries takes its nodes in blocks allocated ahead,
    // and a failure at any of them leaks nothing.
    const std::int64_t live = zelk_test::live_allocations();
    zelk_test::reset_largest_allocation();
    INDEX* const index = UNIT::make(20000);
    const std::size_t largest = zelk_test::largest_allocation();
    UNIT::release(index);
    EXPECT_LE(largest, sizeof(INDEX) + UNIT::block_limit * 4 * sizeof(void*));
    const std::uint64_t points = zelk_test::for_each_allocation_failure(
        [] {}, [] { UNIT::release(UNIT::make(20000)); },
        [&](std::uint64_t k) { ASSERT_EQ(live, zelk_test::live_allocations()) << k; });
    EXPECT_EQ((20000u + 20000u / 4 + UNIT::block_limit - 1) / UNIT::block_limit, points);
    EXPECT_EQ(live, zelk_test::live_allocations());
}

TEST(bucket_index, check_invariants_sees_a_run_out_of_order) {
    RUN run;
    run.append({"alpha", "beta", "delta", "gamma"});
    INDEX* const index = UNIT::make(run.count());
    UNIT::build(*index, run.first(), run.count());
    ASSERT_EQ(nullptr, UNIT::check_invariants(*index, run.first(), run.count()));
    EXPECT_NE(nullptr, UNIT::check_invariants(*index, run.first(), run.count() - 1));
    EXPECT_NE(nullptr, UNIT::check_invariants(*index, run.first()->next, run.count() - 1));
    // Swap beta and delta in the sequence: the leaves no longer match it.
    LINKS* const beta = run.first()->next;
    LINKS* const delta = beta->next;
    beta->prev->next = delta;
    delta->next->prev = beta;
    beta->next = delta->next;
    delta->prev = beta->prev;
    delta->next = beta;
    beta->prev = delta;
    EXPECT_NE(nullptr, UNIT::check_invariants(*index, run.first(), run.count()));
    UNIT::release(index);
}
