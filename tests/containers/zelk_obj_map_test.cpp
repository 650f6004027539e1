// zelk_obj_map_test.cpp: the caseless object map.
// SPDX-License-Identifier: MIT

#include "zelk/containers/zelk_obj_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/alloc_hooks.h"
#include "support/caseless.h"
#include "support/failure_driver.h"
#include "support/linear_hashing_model.h"
#include "support/map_walk.h"
#include "support/table_geometry.h"

class ZELK_OBJ {
public:
    int id;
};

namespace {

using zelk_test::FAILURE_CASE;
using zelk_test::no_check;
using zelk_test::rest_of_walk;
using zelk_test::run;
using zelk_test::walk;
using zelk_test::WALK;

using zelk_test::folded_view;
using zelk_test::reference_hash;
using MODEL = zelk_test::LINEAR_HASHING_MODEL<ZELK_OBJ*>;

ZELK_OBJ objects[64];

}  // namespace

// Failure messages name the objects instead of printing addresses.
static void PrintTo(ZELK_OBJ* object, std::ostream* os) {
    if (object == nullptr)
        *os << "null";
    else if (object >= objects && object < objects + 64)
        *os << "objects[" << object - objects << "]";
    else
        *os << static_cast<const void*>(object);
}

namespace {

std::vector<std::string> keys_from(std::mt19937& rng, std::size_t n, const std::string& alphabet,
                                   std::size_t max_length) {
    std::vector<std::string> keys;
    std::uniform_int_distribution<std::size_t> length(0, max_length);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        std::string key;
        for (std::size_t j = length(rng); j > 0; --j)
            key.push_back(alphabet[pick(rng)]);
        keys.push_back(key);
    }
    return keys;
}

}  // namespace

TEST(zelk_obj_map, case_variants_reach_one_entry_keeping_first_bytes) {
    ZELK_OBJ_MAP map;
    EXPECT_TRUE(map.set_at("Customer", &objects[0]));
    EXPECT_EQ(&objects[0], map.look_up("CUSTOMER"));
    EXPECT_EQ(&objects[0], map.look_up("customer"));
    EXPECT_TRUE(map.set_at("CUSTOMER", &objects[1]));
    EXPECT_EQ(&objects[1], map.look_up("customer"));
    EXPECT_EQ((WALK{{"Customer", &objects[1]}}), walk(map));
}

TEST(zelk_obj_map, absent_keys_answer_null_and_are_not_created) {
    ZELK_OBJ_MAP map;
    EXPECT_EQ(nullptr, map.look_up("anything"));
    map.set_at("present", &objects[0]);
    EXPECT_EQ(nullptr, map.look_up("absent"));
    EXPECT_EQ(nullptr, map.look_up("presen"));
    EXPECT_EQ(nullptr, map.look_up("presents"));
    EXPECT_EQ(nullptr, map.look_up(""));
    EXPECT_EQ((WALK{{"present", &objects[0]}}), walk(map));
}

TEST(zelk_obj_map, null_objects_are_stored_and_walked) {
    ZELK_OBJ_MAP map;
    map.set_at("a", nullptr);
    map.set_at("b", &objects[1]);
    EXPECT_EQ(nullptr, map.look_up("A"));
    // The walk fills the key for a null object and goes on past it.
    map.reset_iterator();
    std::string key;
    EXPECT_EQ(nullptr, map.get_next_entry(key));
    EXPECT_EQ("a", key);
    EXPECT_EQ(&objects[1], map.get_next_entry(key));
    EXPECT_EQ("b", key);
    key = "kept";
    EXPECT_EQ(nullptr, map.get_next_entry(key));
    EXPECT_EQ("kept", key);  // at the end the key is left alone
}

TEST(zelk_obj_map, empty_map_walk_leaves_key_untouched) {
    ZELK_OBJ_MAP map;
    std::string key = "before";
    EXPECT_EQ(nullptr, map.get_next_entry(key));  // a new map's iterator is at the end
    map.reset_iterator();
    EXPECT_EQ(nullptr, map.get_next_entry(key));
    EXPECT_EQ("before", key);
}

TEST(zelk_obj_map, keys_with_nul_and_high_bytes) {
    ZELK_OBJ_MAP map;
    const std::string with_nul("ab\0x", 4);
    map.set_at(with_nul, &objects[0]);
    EXPECT_EQ(&objects[0], map.look_up("ab"));
    EXPECT_EQ(&objects[0], map.look_up("AB"));
    map.set_at(std::string("ab\0y", 4), &objects[1]);  // the same key: only "ab" counts
    EXPECT_EQ((WALK{{with_nul, &objects[1]}}), walk(map));

    map.set_at("\xC9t\xC9", &objects[2]);
    map.set_at("\xE9t\xE9", &objects[3]);  // never folded: a key of its own
    EXPECT_EQ(&objects[2], map.look_up("\xC9T\xC9"));
    EXPECT_EQ(&objects[3], map.look_up("\xE9T\xE9"));

    map.set_at("", &objects[4]);
    EXPECT_EQ(&objects[4], map.look_up(std::string("\0zz", 3)));  // a leading NUL is the empty key
    EXPECT_EQ(4u, walk(map).size());
}

TEST(zelk_obj_map, walk_copies_each_key_exactly_into_a_reused_string) {
    // One string through the whole walk, as a host keeps it: each key lands
    // over the one before, longer or shorter, NULs and high bytes included.
    ZELK_OBJ_MAP map;
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string key = std::to_string(length) + ":";  // distinct views, NULs or not
        for (std::size_t i = 0; i < length; ++i)
            key.push_back(
                static_cast<char>("aZ\0\xE9"[(i * 7 + length) % 4] + static_cast<char>(i % 3)));
        map.set_at(key, &objects[length % 64]);
    }
    const WALK expected = walk(map);
    ASSERT_EQ(41u, expected.size());
    for (const std::string& start : {std::string(), std::string(64, 'q'), std::string("mid")}) {
        std::string key = start;
        WALK got;
        map.reset_iterator();
        while (got.size() < expected.size()) {
            ZELK_OBJ* const object = map.get_next_entry(key);
            got.emplace_back(key, object);
        }
        EXPECT_EQ(expected, got) << "starting from " << start.size() << " bytes";
        EXPECT_EQ(nullptr, map.get_next_entry(key));
    }
}

// Hand-worked: "a" 97, "b" 98, "c" 99, "d" 100, "e" 101, "f" 102 (odd and even hashes).
TEST(zelk_obj_map, split_order_on_a_small_case) {
    ZELK_OBJ_MAP map;
    for (const char* key : {"d", "B", "c", "a"})
        map.set_at(key, nullptr);
    const std::vector<std::string> one_bucket = {"a", "B", "c", "d"};
    std::vector<std::string> order;
    for (const auto& e : walk(map))
        order.push_back(e.first);
    EXPECT_EQ(one_bucket, order);

    // Four entries in one bucket: replacing never opens a bucket...
    map.set_at("A", &objects[0]);
    order.clear();
    for (const auto& e : walk(map))
        order.push_back(e.first);
    EXPECT_EQ(one_bucket, order);

    // ... a fifth key does: bucket 1 takes the odd hashes, at the end.
    map.set_at("e", nullptr);
    map.set_at("f", nullptr);
    order.clear();
    for (const auto& e : walk(map))
        order.push_back(e.first);
    EXPECT_EQ((std::vector<std::string>{"B", "d", "f", "a", "c", "e"}), order);
}

TEST(zelk_obj_map, load_boundary_opens_bucket_b_after_four_b_entries) {
    // With b buckets and 4b entries, one more key opens bucket b; a
    // replacement never opens one. The walk order shows every opening.
    std::mt19937 rng(7);
    const std::vector<std::string> keys = keys_from(rng, 600, "abcdefgh", 4);
    ZELK_OBJ_MAP map;
    MODEL model;
    std::size_t stored = 0;
    for (const std::string& key : keys) {
        const std::size_t buckets = model.buckets();
        const bool is_new = map.look_up(key) == nullptr;  // all objects stored below are non-null
        model.set(key, &objects[1]);
        map.set_at(key, &objects[1]);
        const bool opens = is_new && stored == 4 * buckets;
        EXPECT_EQ(buckets + (opens ? 1 : 0), model.buckets());
        stored += is_new ? 1 : 0;
        ASSERT_EQ(model.walk(), walk(map)) << "after " << key << " with " << stored << " entries";
    }
    EXPECT_GT(model.buckets(), 20u);
}

TEST(zelk_obj_map, walk_matches_layout_model_for_many_insertions) {
    struct CASE {
        const char* alphabet;
        std::size_t max_length;
        std::size_t count;
    };
    const std::string mixed = std::string("aAbBcCzZ_[@`\xE9\xC9\x7F\x80") + std::string(1, '\0');
    const CASE cases[] = {
        {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", 16, 3000},
        {"aAbB", 6, 2000},  // many case variants and replacements
        {mixed.c_str(), 5, 1500},
    };
    std::mt19937 rng(2024);
    for (const CASE& c : cases) {
        const std::string alphabet = c.alphabet == mixed.c_str() ? mixed : std::string(c.alphabet);
        const std::vector<std::string> keys = keys_from(rng, c.count, alphabet, c.max_length);
        ZELK_OBJ_MAP map;
        MODEL model;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ZELK_OBJ* object = &objects[i % 64];
            map.set_at(keys[i], object);
            model.set(keys[i], object);
            if (i % 97 == 0 || i + 1 == keys.size()) {
                ASSERT_EQ(model.walk(), walk(map)) << "after " << i + 1 << " keys";
            }
        }
        // Every key is found in any letter case, and the walk meets each entry once.
        for (const std::string& key : keys) {
            std::string upper = key;
            for (char& ch : upper)
                if (ch >= 'a' && ch <= 'z')
                    ch = static_cast<char>(ch - 32);
            const MODEL::ENTRY* const expected = model.find(key);
            ASSERT_EQ(expected != nullptr ? expected->value : nullptr, map.look_up(upper));
        }
    }
}

TEST(zelk_obj_map, colliding_names_keep_walk_and_answers) {
    // "ab" and "`s" add alike to the hash, so names made of n such blocks
    // share one hash; the second family shares only the low 6 bits.
    std::vector<std::string> one_hash;
    for (std::uint32_t i = 0; i < 1024; ++i) {
        std::string key;
        for (int bit = 0; bit < 10; ++bit)
            key += (i >> bit & 1u) != 0 ? (bit % 3 ? "AB" : "ab") : "`s";
        one_hash.push_back(key);
    }
    std::vector<std::string> low_bits;
    std::mt19937 rng(11);
    while (low_bits.size() < 1500) {
        const std::string key = "name" + std::to_string(rng() % 1000000);
        if ((reference_hash(key) & 63u) == 17u)
            low_bits.push_back(key);
    }
    std::shuffle(one_hash.begin(), one_hash.end(), rng);
    std::vector<std::string> mixed = one_hash;
    mixed.insert(mixed.end(), low_bits.begin(), low_bits.end());
    std::shuffle(mixed.begin(), mixed.end(), rng);
    for (const std::vector<std::string>* keys : {&one_hash, &low_bits, &mixed}) {
        ZELK_OBJ_MAP map;
        MODEL model;
        for (std::size_t i = 0; i < keys->size(); ++i) {
            map.set_at((*keys)[i], &objects[i % 64]);
            model.set((*keys)[i], &objects[i % 64]);
            if (i % 211 == 0 || i + 1 == keys->size()) {
                ASSERT_EQ(model.walk(), walk(map)) << "after " << i + 1 << " keys";
            }
        }
        const WALK all = model.walk();
        for (const auto& e : all) {
            std::string other = e.first;
            for (char& ch : other)
                ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
            ASSERT_EQ(e.second, map.look_up(other)) << e.first;
            ASSERT_EQ(nullptr, map.look_up(e.first + "x")) << e.first;
        }
        ZELK_OBJ_MAP copy(map);
        EXPECT_EQ(all, walk(copy));
    }
}

TEST(zelk_obj_map, walk_is_grouped_by_bucket_number) {
    // Derive each key's bucket from its hash alone, given the bucket count.
    ZELK_OBJ_MAP map;
    MODEL model;
    for (int i = 0; i < 5000; ++i) {
        const std::string key = "Key" + std::to_string(i * 7919);
        map.set_at(key, nullptr);
        model.set(key, nullptr);
    }
    const std::size_t n = model.buckets();
    std::size_t range = 1;
    while (range < n)
        range *= 2;
    std::size_t last_bucket = 0;
    std::string last_key;
    std::size_t seen = 0;
    for (const auto& e : walk(map)) {
        std::size_t b = reference_hash(e.first) & (range - 1);
        if (b >= n)
            b -= range / 2;
        ASSERT_GE(b, last_bucket) << e.first;
        if (b == last_bucket && seen > 0) {
            ASSERT_LT(folded_view(last_key), folded_view(e.first))
                << last_key << " then " << e.first;
        }
        last_bucket = b;
        last_key = e.first;
        ++seen;
    }
    EXPECT_EQ(5000u, seen);
}

TEST(zelk_obj_map, iterator_survives_insertions_and_splits) {
    ZELK_OBJ_MAP map;
    for (int i = 0; i < 100; ++i)
        map.set_at("k" + std::to_string(i), nullptr);
    map.reset_iterator();
    std::string key;
    for (int i = 0; i < 500; ++i) {
        map.get_next_entry(key);
        map.set_at("n" + std::to_string(i), nullptr);  // may split the bucket being walked
    }
    // A walk that is not disturbed still meets every entry once.
    const WALK all = walk(map);
    EXPECT_EQ(600u, all.size());
    std::vector<std::string> names;
    for (const auto& e : all)
        names.push_back(e.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names.end(), std::adjacent_find(names.begin(), names.end()));
}

TEST(zelk_obj_map, copies_are_deep_with_iterator_on_corresponding_entry) {
    ZELK_OBJ_MAP original;
    for (int i = 0; i < 50; ++i)
        original.set_at("item" + std::to_string(i), &objects[i % 64]);
    original.reset_iterator();
    std::string key;
    for (int i = 0; i < 17; ++i)
        original.get_next_entry(key);

    ZELK_OBJ_MAP copy(original);
    std::string from_original, from_copy;
    EXPECT_EQ(original.get_next_entry(from_original), copy.get_next_entry(from_copy));
    EXPECT_EQ(from_original, from_copy);
    EXPECT_EQ(walk(original), walk(copy));

    copy.set_at("ITEM3", &objects[60]);
    copy.set_at("only in copy", nullptr);
    EXPECT_EQ(&objects[3], original.look_up("item3"));
    EXPECT_EQ(50u, walk(original).size());

    ZELK_OBJ_MAP assigned;
    assigned.set_at("old", &objects[0]);
    assigned = copy;
    EXPECT_EQ(walk(copy), walk(assigned));
    EXPECT_EQ(nullptr, assigned.look_up("old"));
    ZELK_OBJ_MAP& same = assigned;
    assigned = same;  // self-assignment leaves it as it is
    EXPECT_EQ(walk(copy), walk(assigned));

    // A copy of a map whose iterator is at the end is at the end too, and an
    // empty map copies to an empty map that still works.
    ZELK_OBJ_MAP at_end(copy);
    EXPECT_EQ(nullptr, at_end.get_next_entry(key));
    ZELK_OBJ_MAP empty;
    ZELK_OBJ_MAP empty_copy(empty);
    empty_copy.set_at("x", &objects[1]);
    EXPECT_EQ(&objects[1], empty_copy.look_up("X"));
    assigned = empty;
    EXPECT_TRUE(walk(assigned).empty());
    assigned.set_at("y", &objects[2]);
    EXPECT_EQ((WALK{{"y", &objects[2]}}), walk(assigned));
}

TEST(zelk_obj_map, assignment_puts_iterator_on_corresponding_entry) {
    // Steps the source's walk has taken: on the first entry, midway, on the
    // last entry, at the end.
    for (const std::size_t steps : {0u, 17u, 49u, 50u}) {
        ZELK_OBJ_MAP source;
        for (int i = 0; i < 50; ++i)
            source.set_at("item" + std::to_string(i), &objects[i % 64]);
        source.reset_iterator();
        std::string key;
        for (std::size_t i = 0; i < steps; ++i)
            source.get_next_entry(key);

        ZELK_OBJ_MAP target;
        target.set_at("old", &objects[0]);
        target.reset_iterator();
        target = source;
        const WALK expected = rest_of_walk(source);
        EXPECT_EQ(50u - steps, expected.size());
        EXPECT_EQ(expected, rest_of_walk(target)) << "after " << steps << " steps";
        // The end reached is the target's own: nothing more, key untouched.
        key = "untouched";
        EXPECT_EQ(nullptr, target.get_next_entry(key));
        EXPECT_EQ("untouched", key);
    }
}

TEST(zelk_obj_map, grows_on_a_heap_that_refuses_requests_of_64_kib) {
    // Ordinary keys well past the 16,384 entries a segment of 4,096 records
    // stopped at, and 16,384 keys of one hash (each block "ab" or "`s" adds
    // alike to the hash) in one bucket with its index.
    std::vector<std::string> ordinary;
    for (int i = 0; i < 100000; ++i)
        ordinary.push_back("identifier_" + std::to_string(i));
    std::vector<std::string> one_hash;
    for (std::uint32_t n = 0; n < 16384; ++n) {
        std::string key;
        for (int bit = 0; bit < 14; ++bit)
            key += (n >> bit & 1u) != 0 ? "ab" : "`s";
        one_hash.push_back(key);
    }
    for (const auto* keys : {&ordinary, &one_hash}) {
        const zelk_test::LARGE_ALLOCATIONS_FAIL large(64 * 1024);
        zelk_test::reset_largest_allocation();
        ZELK_OBJ_MAP map;
        for (std::size_t i = 0; i < keys->size(); ++i)
            ASSERT_TRUE(map.set_at((*keys)[i], &objects[i % 64])) << i;
        const ZELK_OBJ_MAP copy(map);
        for (std::size_t i = 0; i < keys->size(); ++i) {
            ASSERT_EQ(&objects[i % 64], map.look_up(zelk_test::upper_text((*keys)[i])))
                << (*keys)[i];
            ASSERT_EQ(&objects[i % 64], copy.look_up((*keys)[i])) << (*keys)[i];
        }
        EXPECT_LT(zelk_test::largest_allocation(), std::size_t{64 * 1024});
    }
    EXPECT_EQ(reference_hash(one_hash.front()), reference_hash(one_hash.back()));
}

TEST(zelk_obj_map, allocation_counts_are_exact) {
    std::optional<ZELK_OBJ_MAP> map;
    {
        zelk_test::ALLOCATION_COUNTER counter;
        map.emplace();
        EXPECT_EQ(0u, counter.count());  // a new map allocates nothing
    }
    const std::string long_key(100, 'k');
    std::string key_out;
    key_out.reserve(200);
    std::uint64_t table_growth = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string key = long_key + std::to_string(i);
        zelk_test::ALLOCATION_COUNTER counter;
        map->set_at(key, nullptr);
        const std::uint64_t n = counter.count();
        // The entry, and at times a segment of records with a larger directory.
        ASSERT_TRUE(n >= 1 && n <= 3) << "new key " << i;
        table_growth += n - 1;
    }
    // The segments of records up to bucket 499, with their directories.
    EXPECT_EQ(zelk_test::growth_allocations(zelk_test::buckets_after(2000)), table_growth);
    const std::string replaced = long_key + "7";
    const std::string upper = std::string(100, 'K') + "7";
    const std::string absent = "absent key that is long enough to leave any small buffer";
    ZELK_OBJ* found;
    ZELK_OBJ* missing;
    {
        zelk_test::NO_ALLOCATIONS none;  // any allocation below throws
        map->set_at(replaced, &objects[0]);
        found = map->look_up(upper);
        missing = map->look_up(absent);
        map->reset_iterator();
        map->get_next_entry(key_out);  // fits key_out's capacity
        map.reset();
    }
    EXPECT_EQ(&objects[0], found);
    EXPECT_EQ(nullptr, missing);
}

TEST(zelk_obj_map, failed_insertion_leaves_every_entry_in_place) {
    struct CASE {
        std::size_t stored;
        const char* what;
    };
    const CASE cases[] = {
        {4, "opens bucket 1, with a directory and a segment"},
        {12, "opens bucket 3 within the range"},
        {13, "no bucket opened"},
        {16, "opens bucket 4, the first of a new segment"},
        {64, "opens bucket 16, the first of a new segment"},
    };
    for (const CASE& c : cases) {
        for (bool from_k_on : {false, true}) {
            ZELK_OBJ_MAP map;
            for (std::size_t i = 0; i < c.stored; ++i)
                map.set_at("entry" + std::to_string(i), &objects[i % 64]);
            const WALK before = walk(map);
            const std::string fresh = "a new key long enough for the heap";
            const std::uint64_t points = zelk_test::for_each_allocation_failure(
                [] {}, [&] { map.set_at(fresh, &objects[63]); },
                [&](std::uint64_t k) {
                    ASSERT_EQ(before, walk(map)) << c.what << ", allocation " << k;
                    for (const auto& e : before)
                        ASSERT_EQ(e.second, map.look_up(e.first)) << e.first;
                    ASSERT_EQ(nullptr, map.look_up(fresh));
                },
                from_k_on);
            // The entry, and what opening a bucket takes.
            EXPECT_EQ(1 + zelk_test::new_key_table_allocations(c.stored), points) << c.what;
            EXPECT_EQ(&objects[63], map.look_up(fresh)) << c.what;
            MODEL model;
            for (std::size_t i = 0; i < c.stored; ++i)
                model.set("entry" + std::to_string(i), &objects[i % 64]);
            model.set(fresh, &objects[63]);
            EXPECT_EQ(model.walk(), walk(map)) << c.what;
        }
    }
}

TEST(zelk_obj_map, failed_key_copy_leaves_iterator_on_entry) {
    ZELK_OBJ_MAP map;
    const std::string key(40, 'x');
    map.set_at(key, &objects[5]);
    map.reset_iterator();
    std::string out;
    zelk_test::fail_allocation(1);
    EXPECT_THROW(map.get_next_entry(out), std::bad_alloc);
    zelk_test::allow_allocations();
    EXPECT_EQ(&objects[5], map.get_next_entry(out));
    EXPECT_EQ(key, out);
}

TEST(zelk_obj_map, failed_copy_leaks_nothing_and_assignment_keeps_target) {
    ZELK_OBJ_MAP original;
    for (int i = 0; i < 40; ++i)
        original.set_at("original entry number " + std::to_string(i), &objects[i % 64]);
    const WALK expected = walk(original);
    for (bool from_k_on : {false, true}) {
        const std::int64_t live = zelk_test::live_allocations();
        const std::uint64_t copy_points = zelk_test::for_each_allocation_failure(
            [] {}, [&] { ZELK_OBJ_MAP copy(original); },
            [&](std::uint64_t k) {
                ASSERT_EQ(live, zelk_test::live_allocations()) << "allocation " << k;
            },
            from_k_on);
        // One per entry, and the records' segments with their directory.
        const std::uint64_t copy_allocations =
            40 + zelk_test::copy_table_allocations(zelk_test::buckets_after(40));
        EXPECT_EQ(copy_allocations, copy_points);

        ZELK_OBJ_MAP target;
        target.set_at("target", &objects[0]);
        const std::uint64_t assign_points = zelk_test::for_each_allocation_failure(
            [] {}, [&] { target = original; },
            [&](std::uint64_t k) {
                ASSERT_EQ((WALK{{"target", &objects[0]}}), walk(target)) << "allocation " << k;
            },
            from_k_on);
        EXPECT_EQ(copy_allocations, assign_points);
        EXPECT_EQ(expected, walk(target));
    }
}

// look_up changes nothing in the map, so threads may look up in one fully
// built map at once; the ThreadSanitizer configuration (native-tsan) checks
// that no access races. Separate maps share nothing.
TEST(zelk_obj_map, threads_look_up_in_one_map_and_fill_their_own) {
    constexpr int keys = 3000;
    constexpr int threads = 4;
    std::vector<ZELK_OBJ> records(keys);
    std::vector<std::string> lower, upper, absent;
    ZELK_OBJ_MAP shared;
    for (int i = 0; i < keys; ++i) {
        lower.push_back("key-" + std::to_string(i));
        upper.push_back("KEY-" + std::to_string(i));
        absent.push_back("none-" + std::to_string(i));
        ASSERT_TRUE(shared.set_at(lower.back(), &records[static_cast<std::size_t>(i)]));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < keys; ++i) {
                // Each thread walks the keys from another place.
                const std::size_t k = static_cast<std::size_t>((i + t * keys / threads) % keys);
                if (shared.look_up(lower[k]) != &records[k] ||
                    shared.look_up(upper[k]) != &records[k] || shared.look_up(absent[k]) != nullptr)
                    ++wrong;
            }
            ZELK_OBJ_MAP own;
            for (std::size_t k = 0; k < 200; ++k)
                own.set_at(upper[k], &records[k]);
            if (walk(own).size() != 200u || own.look_up(lower[199]) != &records[199])
                ++wrong;
        });
    }
    for (std::thread& thread : pool)
        thread.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_EQ(static_cast<std::size_t>(keys), walk(shared).size());
}

// Every allocating call failed at each of its allocations in turn.

namespace {

// A map, with its walk taken just before the call under test.
struct MAP_STATE {
    std::optional<ZELK_OBJ_MAP> map;
    WALK all;   // the whole walk
    WALK rest;  // the walk from the iterator on
};

// `n` entries "<prefix>0" ... with objects from `first_object` on, and the
// iterator `ahead` entries into the walk (at the end when ahead == n).
void build(MAP_STATE& s, std::size_t n, std::size_t ahead, const std::string& prefix = "entry",
           std::size_t first_object = 0) {
    s.map.emplace();
    for (std::size_t i = 0; i < n; ++i)
        s.map->set_at(prefix + std::to_string(i), &objects[(first_object + i) % 64]);
    s.all = walk(*s.map);
    s.rest.assign(s.all.begin() + static_cast<std::ptrdiff_t>(ahead), s.all.end());
    s.map->reset_iterator();
    std::string key;
    for (std::size_t i = 0; i < ahead; ++i)
        s.map->get_next_entry(key);
}

// The map walks `rest` from its iterator and `all` from its start, and finds
// every entry of `all` in upper case too. Leaves the iterator at the end.
void expect_map(ZELK_OBJ_MAP& map, const WALK& all, const WALK& rest, const char* which = "map") {
    SCOPED_TRACE(which);
    EXPECT_EQ(rest, rest_of_walk(map)) << "walk from the iterator";
    EXPECT_EQ(all, walk(map)) << "whole walk";
    for (const auto& e : all) {
        EXPECT_EQ(e.second, map.look_up(e.first)) << e.first;
        EXPECT_EQ(e.second, map.look_up(zelk_test::upper_text(e.first))) << e.first;
    }
}

// set_at of a key the map lacks, in a map of `n` entries with the iterator
// `ahead` entries in.
FAILURE_CASE new_key(const std::string& name, std::size_t n, std::size_t ahead,
                     std::uint64_t points) {
    const std::string fresh = "a new key, longer than any small-string buffer";
    // What a call that goes through leaves: the same map filled without any
    // failure, and the iterator still on its entry, wherever a split put it.
    MAP_STATE reference;
    build(reference, n, ahead);
    reference.map->set_at(fresh, &objects[63]);
    WALK after = walk(*reference.map);
    WALK after_rest;
    if (ahead < n) {
        const std::string& on = reference.rest.front().first;
        std::size_t i = 0;
        while (i < after.size() && after[i].first != on)
            ++i;
        after_rest.assign(after.begin() + static_cast<std::ptrdiff_t>(i), after.end());
    }

    auto s = std::make_shared<MAP_STATE>();
    return {name,
            points,
            [=] { build(*s, n, ahead); },
            [=] { s->map->set_at(fresh, &objects[63]); },
            [=] {
                expect_map(*s->map, s->all, s->rest);
                EXPECT_EQ(nullptr, s->map->look_up(fresh));
                // Unchanged means the next insertion behaves as if nothing failed.
                s->map->set_at(fresh, &objects[63]);
                EXPECT_EQ(after, walk(*s->map)) << "walk after inserting again";
            },
            [=] { expect_map(*s->map, after, after_rest); }};
}

// Copy-construction of a map of `n` entries with the iterator `ahead` in.
FAILURE_CASE map_copy(const std::string& name, std::size_t n, std::size_t ahead,
                      std::uint64_t points) {
    struct STATE {
        MAP_STATE source;
        std::optional<ZELK_OBJ_MAP> copy;
    };
    auto s = std::make_shared<STATE>();
    return {name,
            points,
            [=] {
                build(s->source, n, ahead);
                s->copy.reset();
            },
            [=] { s->copy.emplace(*s->source.map); },
            [=] {
                EXPECT_FALSE(s->copy.has_value());
                expect_map(*s->source.map, s->source.all, s->source.rest, "source");
            },
            [=] {
                expect_map(*s->copy, s->source.all, s->source.rest, "copy");
                expect_map(*s->source.map, s->source.all, s->source.rest, "source");
            }};
}

// Assignment of a map of `n` entries (iterator `ahead` in) to one of
// `target_n` entries (iterator `target_ahead` in).
FAILURE_CASE map_assignment(const std::string& name, std::size_t target_n, std::size_t target_ahead,
                            std::size_t n, std::size_t ahead, std::uint64_t points) {
    struct STATE {
        MAP_STATE target;
        MAP_STATE source;
    };
    auto s = std::make_shared<STATE>();
    return {name,
            points,
            [=] {
                build(s->target, target_n, target_ahead, "target entry ", 32);
                build(s->source, n, ahead);
            },
            [=] { *s->target.map = *s->source.map; },
            [=] {
                expect_map(*s->target.map, s->target.all, s->target.rest, "target");
                expect_map(*s->source.map, s->source.all, s->source.rest, "source");
            },
            [=] {
                expect_map(*s->target.map, s->source.all, s->source.rest, "target");
                expect_map(*s->source.map, s->source.all, s->source.rest, "source");
                for (const auto& e : s->target.all)
                    EXPECT_EQ(nullptr, s->target.map->look_up(e.first)) << e.first;
            }};
}

}  // namespace

TEST(zelk_obj_map, calls_keep_their_promise_at_every_failing_allocation) {
    // A new key: the entry, and what opening a bucket takes. A copy: an
    // allocation per entry, and the records' segments with their directory.
    auto key_points = [](std::size_t n) { return 1 + zelk_test::new_key_table_allocations(n); };
    auto copy_points = [](std::size_t n) {
        return n + zelk_test::copy_table_allocations(zelk_test::buckets_after(n));
    };
    const std::vector<FAILURE_CASE> cases = {
        new_key("new key into an empty map", 0, 0, key_points(0)),
        new_key("new key, 13 entries in 4 buckets: no bucket opened", 13, 5, key_points(13)),
        new_key("new key, 12 entries: opens bucket 3 within the range of 4", 12, 7, key_points(12)),
        new_key("new key, 4 entries: opens bucket 1, range 1 -> 2, a directory and a segment", 4, 1,
                key_points(4)),
        new_key("new key, 16 entries: opens bucket 4, range 4 -> 8, a segment", 16, 9,
                key_points(16)),
        new_key("new key, 64 entries: opens bucket 16, range 16 -> 32, iterator at the end", 64, 64,
                key_points(64)),
        map_copy("copy of 1 entry", 1, 0, copy_points(1)),
        map_copy("copy of 4 entries in one bucket", 4, 2, copy_points(4)),
        map_copy("copy of 5 entries in 2 buckets", 5, 3, copy_points(5)),
        map_copy("copy of 40 entries in 10 buckets, iterator at the end", 40, 40, copy_points(40)),
        map_assignment("assignment of 40 entries to 1", 1, 0, 40, 17, copy_points(40)),
        map_assignment("assignment of 5 entries to 20", 20, 11, 5, 5, copy_points(5)),
    };
    for (const FAILURE_CASE& one : cases)
        run(one);
}

TEST(zelk_obj_map, key_copy_failure_at_every_allocation_leaves_iterator_on_entry) {
    // Keys longer than key_out's own buffer: copying one allocates.
    struct STATE {
        MAP_STATE map;
        std::string key_out;
        ZELK_OBJ* got = nullptr;
    };
    auto s = std::make_shared<STATE>();
    run({"get_next_entry of a 53-byte key into an empty string", 1,
         [=] {
             build(s->map, 3, 1, "an entry whose key is longer than fifteen bytes, no ");
             std::string().swap(s->key_out);
             s->got = nullptr;
         },
         [=] { s->got = s->map.map->get_next_entry(s->key_out); },
         [=] { expect_map(*s->map.map, s->map.all, s->map.rest); },
         [=] {
             EXPECT_EQ(s->map.rest.front().first, s->key_out);
             EXPECT_EQ(s->map.rest.front().second, s->got);
             const WALK after(s->map.rest.begin() + 1, s->map.rest.end());
             expect_map(*s->map.map, s->map.all, after);
         }});
}

TEST(zelk_obj_map, calls_that_do_not_allocate_run_with_every_allocation_failing) {
    // Results go to these locals inside the failing scope and are checked after.
    struct STATE {
        MAP_STATE map;
        std::array<std::string, 48> keys;
        std::array<ZELK_OBJ*, 48> got{};
        std::size_t walked = 0;
        ZELK_OBJ* found = nullptr;
        ZELK_OBJ* missing = nullptr;
        std::optional<ZELK_OBJ_MAP> other;
        std::int64_t live = 0;
    };
    auto s = std::make_shared<STATE>();
    const std::string long_absent = "an absent key, longer than any small-string buffer";
    auto build_40 = [=] {
        build(s->map, 40, 13);
        s->other.reset();
        s->walked = 0;
        s->live = zelk_test::live_allocations();
    };
    const std::vector<FAILURE_CASE> cases = {
        {"look_up in any case, of an absent long key, and a whole walk", 0, build_40,
         [=] {
             s->found = s->map.map->look_up("ENTRY7");
             s->missing = s->map.map->look_up(long_absent);
             s->map.map->reset_iterator();
             for (std::size_t i = 0; i < s->keys.size(); ++i) {
                 s->got[i] = s->map.map->get_next_entry(s->keys[i]);
                 if (s->got[i] == nullptr)
                     break;
                 ++s->walked;
             }
         },
         no_check,
         [=] {
             EXPECT_EQ(&objects[7], s->found);
             EXPECT_EQ(nullptr, s->missing);
             ASSERT_EQ(s->map.all.size(), s->walked);
             for (std::size_t i = 0; i < s->walked; ++i)
                 EXPECT_EQ(s->map.all[i], std::make_pair(s->keys[i], s->got[i]));
         }},
        {"set_at of a stored key in another letter case", 0, build_40,
         [=] { s->map.map->set_at("ENTRY7", &objects[60]); }, no_check,
         [=] {
             WALK all = s->map.all;
             for (auto& e : all)
                 if (e.first == "entry7")
                     e.second = &objects[60];
             WALK rest(all.begin() + 13, all.end());
             expect_map(*s->map.map, all, rest);
         }},
        {"copy of an empty map", 0, [=] { s->map.map.emplace(); },
         [=] { s->other.emplace(*s->map.map); }, no_check,
         [=] {
             expect_map(*s->other, {}, {});
             s->other->set_at("x", &objects[1]);  // the copy works
             EXPECT_EQ(&objects[1], s->other->look_up("X"));
         }},
        {"assignment of an empty map to 40 entries", 0, build_40,
         [=] { *s->map.map = ZELK_OBJ_MAP(); }, no_check,
         [=] {
             EXPECT_EQ(s->live - 42, zelk_test::live_allocations())
                 << "40 entries, a directory and the near block of the records";
             expect_map(*s->map.map, {}, {});
         }},
        {"self-assignment of a map", 0, build_40,
         [=] {
             ZELK_OBJ_MAP& map = *s->map.map;
             map = *s->map.map;
         },
         no_check, [=] { expect_map(*s->map.map, s->map.all, s->map.rest); }},
        {"destructor of a map of 40 entries", 0, build_40, [=] { s->map.map.reset(); }, no_check,
         [=] { EXPECT_EQ(s->live - 42, zelk_test::live_allocations()); }},
    };
    for (const FAILURE_CASE& one : cases)
        run(one);
}
