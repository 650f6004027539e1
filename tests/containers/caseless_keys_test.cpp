// caseless_keys_test.cpp: the key traits of the map's table against their contract.
// SPDX-License-Identifier: MIT

#include "zelk/containers/caseless_keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/caseless.h"
#include "support/linear_hashing_model.h"

namespace {

using zelk_test::swap_case;

using zelk_detail::CASELESS_KEYS;
using zelk_test::folded_view;

int sign(int x) { return (x > 0) - (x < 0); }

// Pairs of keys that meet in a bucket: long shared prefixes, one a prefix of
// the other, letters in either case, NULs inside, high bytes; every length
// the word loops treat apart.
std::vector<std::pair<std::string, std::string>> key_pairs() {
    std::mt19937 rng(11);
    const std::string alphabet = "aAbB_[`zZ\xE9\xC9";
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int round = 0; round < 4000; ++round) {
        std::string a;
        for (std::size_t n = rng() % 41; n > 0; --n)
            a.push_back(alphabet[rng() % alphabet.size()]);
        std::string b = swap_case(a.substr(0, rng() % (a.size() + 1)));
        if (rng() % 3 != 0) {
            for (std::size_t n = rng() % 9; n > 0; --n)
                b.push_back(alphabet[rng() % alphabet.size()]);
        }
        if (round % 7 == 0 && !a.empty())
            a[rng() % a.size()] = '\0';
        pairs.emplace_back(a, b);
    }
    return pairs;
}

}  // namespace

TEST(caseless_keys, compare_orders_folded_views_as_unsigned_strings) {
    for (const auto& p : key_pairs()) {
        const std::string& a = p.first;
        const std::string& b = p.second;
        // A stored key (left) owns a word at least, zeros after its NUL.
        std::string stored = a;
        stored.resize(std::max(a.size() + 1, sizeof(std::size_t)), '\0');
        const int expected = folded_view(a).compare(folded_view(b));
        ASSERT_EQ(sign(expected), sign(CASELESS_KEYS::compare(stored.c_str(), stored.size(),
                                                              b.c_str(), b.size() + 1)))
            << zelk_test::lower_text(a) << " against " << zelk_test::lower_text(b);
        const std::string x = folded_view(a);
        const std::string y = folded_view(b);
        std::size_t at = 0;
        while (at < x.size() && at < y.size() && x[at] == y[at])
            ++at;
        // From every start the views agree before, across word boundaries.
        for (std::size_t from = 0; from <= at; ++from) {
            std::size_t common = from;
            ASSERT_EQ(sign(expected),
                      sign(CASELESS_KEYS::compare_from(stored.c_str(), stored.size(), b.c_str(),
                                                       b.size() + 1, common)));
            ASSERT_EQ(at, common) << "from " << from;
        }
    }
    for (unsigned byte = 0; byte < 256; ++byte)
        ASSERT_EQ(zelk_test::lower_byte(static_cast<unsigned char>(byte)),
                  CASELESS_KEYS::fold(static_cast<unsigned char>(byte)));
}

TEST(caseless_keys, same_matches_keys_of_one_length_byte_for_byte_under_the_fold) {
    // Every length the word paths treat apart; a change at every position,
    // the first and the last byte of each word among them. Bytes 0x20 apart
    // that are not letters ('[' and '{', '@' and '`', 0xC9 and 0xE9) differ.
    const std::string alphabet = "aAzZ_[{@`\xC9\xE9";
    std::mt19937 rng(17);
    for (std::size_t length = 0; length <= 40; ++length) {
        for (int round = 0; round < 20; ++round) {
            std::string key;
            for (std::size_t i = 0; i < length; ++i)
                key.push_back(alphabet[rng() % alphabet.size()]);
            if (round % 5 == 0 && length > 0)
                key[rng() % length] = '\0';
            // A stored key owns a word at least, zeros after its NUL.
            std::string stored = key;
            stored.resize(std::max(key.size() + 1, sizeof(std::size_t)), '\0');
            const std::string other = swap_case(key);
            ASSERT_TRUE(CASELESS_KEYS::same(stored.c_str(), other.c_str(), length + 1))
                << zelk_test::lower_text(key);
            for (std::size_t at = 0; at < length; ++at) {
                std::string changed = other;
                changed[at] = alphabet[rng() % alphabet.size()];
                const bool expected = zelk_test::lower_text(changed) == zelk_test::lower_text(key);
                ASSERT_EQ(expected,
                          CASELESS_KEYS::same(stored.c_str(), changed.c_str(), length + 1))
                    << zelk_test::lower_text(key) << " against " << zelk_test::lower_text(changed);
            }
        }
    }
}

TEST(caseless_keys, hash_and_check_are_functions_of_the_folded_view) {
    // The summaries filter on the hash and the check together: keys that are
    // one map key must get the same check whatever their letter case and
    // whatever follows a NUL, at every length the word paths treat apart.
    auto reference = [](const std::string& key) {
        const std::string view = folded_view(key);
        const std::size_t n = view.size();
        const unsigned last = n >= 1 ? static_cast<unsigned char>(view[n - 1]) : 0u;
        const unsigned before = n >= 2 ? static_cast<unsigned char>(view[n - 2]) : 0u;
        return (before | (last << 8)) | 0x2020u;
    };
    auto hash_and_check = [](const std::string& key) {
        std::uint32_t check = 0;
        bool whole = false;
        const std::uint32_t hash = CASELESS_KEYS::hash(key.c_str(), key.size() + 1, check, whole);
        EXPECT_EQ(key.find('\0') == std::string::npos, whole) << "length " << key.size();
        if (whole) {
            EXPECT_EQ(check, CASELESS_KEYS::check_whole(key.c_str(), key.size()));
        }
        return std::make_pair(hash, check);
    };
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> any_byte(0, 255);
    for (int round = 0; round < 3000; ++round) {
        const std::size_t length = static_cast<std::size_t>(round % 41);
        std::string key;
        for (std::size_t i = 0; i < length; ++i)
            key.push_back(static_cast<char>(any_byte(rng) % 3 == 0 ? any_byte(rng)
                                                                   : 'A' + any_byte(rng) % 26));
        if (round % 4 == 0 && length > 0)
            key[static_cast<std::size_t>(any_byte(rng)) % length] = '\0';
        // The same map key: other letter cases, other bytes after a NUL.
        std::string same = swap_case(key);
        const std::size_t nul = same.find('\0');
        if (nul != std::string::npos) {
            same.resize(nul + 1 + static_cast<std::size_t>(any_byte(rng)) % 12, 'Z');
            same.resize(any_byte(rng) % 2 == 0 ? same.size() : nul);
        }
        const auto expected = hash_and_check(key);
        EXPECT_EQ(zelk_test::reference_hash(key), expected.first) << "length " << length;
        EXPECT_EQ(reference(key), expected.second) << "length " << length;
        EXPECT_EQ(expected, hash_and_check(same)) << "length " << length;
    }
    // What the check is for: short keys of one hash that differ at their end.
    EXPECT_EQ(hash_and_check("aq").first, hash_and_check("b`").first);
    EXPECT_NE(hash_and_check("aq").second, hash_and_check("b`").second);
}
