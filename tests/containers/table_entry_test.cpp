// table_entry_test.cpp: an entry's single allocation, its key bytes and its links.
// SPDX-License-Identifier: MIT

#include "zelk/containers/table_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/alloc_hooks.h"

namespace {

struct ZELK_OBJ {};
using ENTRY = zelk_detail::TABLE_ENTRY<ZELK_OBJ*>;

}  // namespace

TEST(table_entry, holds_its_key_whole_and_zero_padded_in_one_allocation) {
    ZELK_OBJ object;
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string key;
        for (std::size_t i = 0; i < n; ++i)
            key.push_back(static_cast<char>(i % 5 == 2 ? '\0' : 'A' + i));  // NULs inside too
        const std::uint64_t before = zelk_test::allocations();
        zelk_test::reset_largest_allocation();
        const std::uint32_t hash = 0x9E3779B1u * static_cast<std::uint32_t>(n + 1);
        ENTRY* const e = ENTRY::create(key.c_str(), key.size(), &object, hash);
        EXPECT_EQ(1u, zelk_test::allocations() - before);
        // The key bytes start right after key_size: nothing beyond them is
        // needed but the padding to a word and to the entry's size; the
        // request is rounded up to the size of glibc's chunk for it, whose
        // spare bytes keep the hash when there are four of them.
        const std::size_t key_at = sizeof(zelk_detail::LINKS) + sizeof(ZELK_OBJ*) + 4;
        EXPECT_EQ(key_at, static_cast<std::size_t>(e->key() - reinterpret_cast<char*>(e)));
        const std::size_t need =
            std::max(sizeof(ENTRY), key_at + std::max(n + 1, sizeof(std::size_t)));
        const std::size_t header = sizeof(std::size_t);
        const std::size_t chunk = std::max<std::size_t>(4 * header, (need + header + 15) / 16 * 16);
        EXPECT_EQ(chunk - header, zelk_test::largest_allocation());
        EXPECT_EQ(chunk - header - need >= 4, e->keeps_hash());
        if (e->keeps_hash()) {
            EXPECT_EQ(hash, e->kept_hash());
        }
        EXPECT_EQ(n, e->key_size);
        EXPECT_EQ(n + 1, e->owned());
        EXPECT_EQ(std::max(n + 1, sizeof(std::size_t)), e->readable());
        EXPECT_EQ(key, std::string(e->key(), n));
        EXPECT_EQ(std::string(e->readable() - n, '\0'),
                  std::string(e->key() + n, e->readable() - n));
        EXPECT_EQ(&object, e->value);
        ENTRY::destroy(e);
    }
}

TEST(table_entry, links_before_a_place_in_a_circular_sequence) {
    zelk_detail::LINKS sentinel{&sentinel, &sentinel};
    ENTRY* const a = ENTRY::create("a", 1, nullptr, 0);
    ENTRY* const b = ENTRY::create("b", 1, nullptr, 0);
    ENTRY* const c = ENTRY::create("c", 1, nullptr, 0);
    zelk_detail::link_before(&sentinel, c);  // at the end of an empty sequence
    zelk_detail::link_before(c, a);          // before the first
    zelk_detail::link_before(c, b);          // between two
    const zelk_detail::LINKS* const order[] = {&sentinel, a, b, c, &sentinel};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(order[i + 1], order[i]->next) << i;
        EXPECT_EQ(order[i], order[i + 1]->prev) << i;
    }
    for (ENTRY* e : {a, b, c})
        ENTRY::destroy(e);
}
