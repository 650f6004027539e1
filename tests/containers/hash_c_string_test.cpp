// hash_c_string_test.cpp: the caseless key rules.
// SPDX-License-Identifier: MIT

#include "zelk/containers/hash_c_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "support/alloc_hooks.h"
#include "support/caseless.h"
#include "support/linear_hashing_model.h"

namespace {

// The rules written out plainly, independent of the library's code.
using zelk_test::lower_byte;

using zelk_test::reference_hash;

// Gives the difference of the first folded pair that differs, or 0 when both strings reach their
// NUL together. Reading through c_str() makes an embedded NUL end a key early, whatever size()
// says. "ab" against "abc" stops at i = 2 with 0 - 99 = -99.
int reference_compare(const std::string& l, const std::string& r) {
    const char* a = l.c_str();
    const char* b = r.c_str();
    for (std::size_t i = 0;; ++i) {
        const int x = static_cast<int>(lower_byte(static_cast<unsigned char>(a[i])));
        const int y = static_cast<int>(lower_byte(static_cast<unsigned char>(b[i])));
        // Testing x alone for the NUL is enough: if only y is 0, the two differ. Neither index
        // passes its terminator.
        if (x == 0 || x != y)
            return x - y;
    }
}

}  // namespace

TEST(hash_c_string, folds_ascii_letters_only) {
    struct CASE {
        std::string key;
        std::uint32_t hash;
    };
    // Each step multiplies by 17 and adds the folded byte as a signed value: "abc" gives 97 * 17 +
    // 98 = 1747, then 1747 * 17 + 99 = 29798. 0xE9 counts as -23, hence 97 * 17 - 23 = 1626 for
    // "a\xE9", and wrap-around to 0xFFFFFFE9 when it stands alone.
    const CASE cases[] = {
        {"", 0},
        {"A", 97},
        {"a", 97},
        {"abc", 29798},
        {"ABC", 29798},
        {"aBc", 29798},
        {"\xE9", 0xFFFFFFE9u},
        {"a\xE9", 1626},
        {std::string("ab\0x", 4), 97u * 17u + 98u},  // stops at the first NUL: same as "ab"
        {std::string("\0abc", 4), 0},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(c.hash, HASH_C_STRING()(c.key)) << "key of length " << c.key.size();
    EXPECT_EQ(4u, HASH_C_STRING::bucket_size);
    static_assert(HASH_C_STRING::bucket_size == 4, "usable in constant expressions");
}

TEST(hash_c_string, hash_matches_definition_for_every_byte_pair) {
    const HASH_C_STRING traits;
    for (int a = 0; a < 256; ++a) {
        // The step of 7 gives 37 second bytes, from 0 to 252, with letters of both cases and high
        // bytes among them.
        for (int b = 0; b < 256; b += 7) {
            // The braces make a string of exactly three chars, so a zero a or b stays inside it
            // and must end the hash before 'Q'.
            const std::string key{static_cast<char>(a), static_cast<char>(b), 'Q'};
            ASSERT_EQ(reference_hash(key), traits(key)) << a << ' ' << b;
        }
    }
}

TEST(hash_c_string, long_keys_agree_with_definition_at_every_length) {
    // Keys of every length around the word sizes, from all byte values, with
    // NULs and case variants placed anywhere: the fast paths must give the
    // same answers as the byte-by-byte definition.
    const HASH_C_STRING traits;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> any_byte(0, 255);
    std::uniform_int_distribution<int> letter(0, 25);
    for (int round = 0; round < 4000; ++round) {
        // Lengths run from 0 to 40. 41 shares no factor with the periods 3, 5 and 7 below, so each
        // kind of change meets every length.
        const std::size_t length = static_cast<std::size_t>(round % 41);
        std::string key;
        for (std::size_t i = 0; i < length; ++i) {
            const int kind = any_byte(rng) % 4;
            key.push_back(static_cast<char>(kind == 0 ? any_byte(rng) : 'A' + letter(rng)));
        }
        if (round % 5 == 0 && length > 0)
            key[static_cast<std::size_t>(any_byte(rng)) % length] = '\0';
        // Copied after the NUL is placed, so both keys begin with the same one and differ in case
        // only until the changes below.
        std::string other = key;
        for (char& c : other) {
            if (any_byte(rng) % 2 == 0 && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        }
        if (round % 3 == 0 && length > 0)
            other[static_cast<std::size_t>(any_byte(rng)) % length] =
                static_cast<char>(any_byte(rng));
        // Cuts the copy to between 0 and length bytes, often leaving a proper prefix; length + 1
        // keeps the divisor above zero.
        if (round % 7 == 0)
            other.resize(static_cast<std::size_t>(any_byte(rng)) % (length + 1));
        ASSERT_EQ(reference_hash(key), traits(key)) << "length " << length;
        const int expected = reference_compare(key, other);
        ASSERT_EQ(expected < 0, traits(key, other)) << "length " << length;
        // Swapping the operands negates the difference, so equal keys must give false both ways.
        ASSERT_EQ(-expected < 0, traits(other, key)) << "length " << length;
        ASSERT_EQ(expected, caseless_compare(key.c_str(), other.c_str()));
    }
}

TEST(hash_c_string, compare_returns_difference_of_last_pair) {
    struct CASE {
        const char* left;
        const char* right;
        int expected;
    };
    // A null pointer sorts just before the empty string. The '_' and '[' rows fix the direction of
    // the fold: '_' - 'a' is -2, while folding to upper case would give 95 - 65 = 30 and reverse
    // the order.
    const CASE cases[] = {
        {nullptr, nullptr, 0},
        {nullptr, "", -1},
        {"", nullptr, 1},
        {"Name", "NAME", 0},
        {"name", "NAME", 0},
        {"", "", 0},
        {"", "a", -'a'},
        {"ab", "abc", -'c'},
        {"abc", "ab", 'c'},
        {"a_", "aa", '_' - 'a'},  // '_' stands before every letter
        {"A[", "Aa", '[' - 'a'},
        {"_x", "A", '_' - 'a'},
        {"\xE9", "z", 0xE9 - 'z'},      // unsigned after folding
        {"\xC9", "\xE9", 0xC9 - 0xE9},  // never folded above 0x7F
        {"Z", "a", 'z' - 'a'},
        {"@", "`", '@' - '`'},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(c.expected, caseless_compare(c.left, c.right))
            << (c.left ? c.left : "(null)") << " vs " << (c.right ? c.right : "(null)");
    }
}

TEST(hash_c_string, ordering_and_compare_agree_with_definition) {
    const HASH_C_STRING traits;
    // Every key meets every other in both orders, and itself. "\x7F" and "\x80" straddle the sign
    // bit: as unsigned bytes they differ by -1, as signed ones by 255.
    const std::string keys[] = {"",
                                "a",
                                "A",
                                "ab",
                                "aB",
                                "a_",
                                "aa",
                                "A[",
                                "Aa",
                                "_x",
                                "\xC9",
                                "\xE9",
                                "z",
                                "Z",
                                "zz",
                                std::string("ab\0x", 4),
                                std::string("\0q", 2),
                                "ab",
                                "\x7F",
                                "\x80"};
    for (const std::string& l : keys) {
        for (const std::string& r : keys) {
            const int expected = reference_compare(l, r);
            EXPECT_EQ(expected, caseless_compare(l.c_str(), r.c_str()));
            EXPECT_EQ(expected < 0, traits(l, r));
        }
    }
}

TEST(hash_c_string, embedded_nul_ends_the_key) {
    const HASH_C_STRING traits;
    // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
    // would be just "ab".
    const std::string with_nul("ab\0x", 4);
    EXPECT_EQ(traits(std::string("ab")), traits(with_nul));
    EXPECT_FALSE(traits(with_nul, "ab"));
    EXPECT_FALSE(traits("ab", with_nul));
    EXPECT_EQ(0, caseless_compare(std::string("\0abc", 4).c_str(), ""));
}

TEST(hash_c_string, allocates_nothing) {
    const HASH_C_STRING traits;
    // Both strings are built before the guard starts, and at 44 characters a copy of either would
    // normally need the heap.
    const std::string a = "Some Rather Long Key Beyond The Small Buffer";
    const std::string b = "some rather long key beyond the small buffer";
    // Results are kept in plain bools and checked after the guard's scope, since a failing
    // expectation may itself allocate for its message.
    bool same_hash, before, equal;
    {
        zelk_test::NO_ALLOCATIONS none;  // any allocation below throws
        same_hash = traits(a) == traits(b);
        before = traits(a, b);
        equal = caseless_compare(a.c_str(), b.c_str()) == 0;
    }
    EXPECT_TRUE(same_hash);
    EXPECT_FALSE(before);
    EXPECT_TRUE(equal);
}
