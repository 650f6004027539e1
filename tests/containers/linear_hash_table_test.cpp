// linear_hash_table_test.cpp: the map's table under hashes the test chooses.
// SPDX-License-Identifier: MIT

#include "zelk/containers/linear_hash_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/alloc_hooks.h"
#include "support/caseless.h"
#include "support/linear_hashing_model.h"
#include "zelk/containers/caseless_keys.h"

namespace {

using zelk_test::swap_case;

using zelk_detail::CASELESS_KEYS;
using zelk_test::folded_view;

// Comparisons and hashes made by the traits below, so that a test can bound them.
std::uint64_t comparisons = 0;
std::uint64_t hashes_made = 0;

using HASH = std::uint32_t (*)(const char* key, std::size_t owned);

std::uint32_t caseless(const char* key, std::size_t owned) {
    return zelk_detail::caseless_hash(key, owned);
}
std::uint32_t one_hash(const char*, std::size_t) { return 0x2545F491u; }
// Hashes that differ, all of whose low 6 bits are 0: one bucket until the
// range passes 64 buckets, then partial splits.
std::uint32_t low_bits_shared(const char* key, std::size_t owned) {
    return caseless(key, owned) << 6;
}
// The decimal number the key starts with.
std::uint32_t read_from_key(const char* key, std::size_t) {
    return static_cast<std::uint32_t>(std::strtoul(key, nullptr, 10));
}

// The hash the traits below use; one instantiation of the table serves
// every hash.
HASH chosen_hash = caseless;

class HASHED_BY {
public:
    explicit HASHED_BY(HASH hash) : before(chosen_hash) { chosen_hash = hash; }
    ~HASHED_BY() { chosen_hash = before; }
    HASHED_BY(const HASHED_BY&) = delete;
    HASHED_BY& operator=(const HASHED_BY&) = delete;

private:
    HASH before;
};

// The caseless fold and order, with the chosen hash.
struct TRAITS {
    static constexpr std::uint32_t bucket_size = CASELESS_KEYS::bucket_size;
    static unsigned char fold(unsigned char byte) noexcept { return CASELESS_KEYS::fold(byte); }
    static std::uint32_t hash(const char* key, std::size_t owned, std::uint32_t& check,
                              bool& whole) noexcept {
        ++hashes_made;
        const std::size_t view = std::strlen(key);
        check =
            zelk_detail::caseless_check(reinterpret_cast<const unsigned char*>(key) + view, view);
        whole = view + 1 == owned;
        return chosen_hash(key, owned);
    }
    static std::uint32_t check_whole(const char* key, std::size_t size) noexcept {
        return CASELESS_KEYS::check_whole(key, size);
    }
    static bool same(const char* stored, const char* key, std::size_t owned) noexcept {
        ++comparisons;
        return CASELESS_KEYS::same(stored, key, owned);
    }
    static int compare(const char* left, std::size_t left_owned, const char* right,
                       std::size_t right_owned) noexcept {
        ++comparisons;
        return CASELESS_KEYS::compare(left, left_owned, right, right_owned);
    }
    static int compare_from(const char* left, std::size_t left_owned, const char* right,
                            std::size_t right_owned, std::size_t& common) noexcept {
        ++comparisons;
        return CASELESS_KEYS::compare_from(left, left_owned, right, right_owned, common);
    }
};

using WALK = std::vector<std::pair<std::string, int>>;

std::uint32_t model_hash(const std::string& key) {
    return chosen_hash(key.c_str(), key.size() + 1);
}

// The shared model, with the chosen hash.
class MODEL : public zelk_test::LINEAR_HASHING_MODEL<int> {
public:
    MODEL() : LINEAR_HASHING_MODEL(model_hash, TRAITS::bucket_size) {}
    std::size_t bucket_count() const { return buckets(); }
};

using TABLE = zelk_detail::LINEAR_HASH_TABLE<TRAITS, int>;

WALK walk(const TABLE& table) {
    WALK out;
    for (zelk_detail::LINKS* p = table.begin(); p != table.end(); p = p->next) {
        const auto* e = TABLE::entry(p);
        out.emplace_back(std::string(e->key(), e->key_size), e->value);
    }
    return out;
}

// An equivalent key of other bytes: `key` with a NUL and a tail after it,
// or, when it holds a NUL, its view alone.
std::string other_form(const std::string& key) {
    const std::size_t nul = key.find('\0');
    return nul == std::string::npos ? key + std::string("\0tail", 5) : key.substr(0, nul);
}

int value_of(const TABLE& table, const std::string& key) {
    const auto* e = table.find(key.c_str(), key.size());
    return e == nullptr ? -1 : e->value;
}

// The table against the model: walk, bucket sizes, where indexes must and
// must not be, every stored key found in the other letter case, and each
// stored key with a byte added to its view not found.
void expect_same(const TABLE& table, const MODEL& model, const std::string& when) {
    SCOPED_TRACE(when);
    const char* const broken = table.check_invariants();
    ASSERT_EQ(nullptr, broken) << broken;
    const WALK expected = model.walk();
    ASSERT_EQ(expected, walk(table));
    ASSERT_EQ(model.bucket_count(), table.buckets());
    for (std::uint32_t b = 0; b < table.buckets(); ++b) {
        const std::size_t n = model.bucket_entries(b);
        ASSERT_EQ(n, table.bucket_entries(b)) << "bucket " << b;
        if (n >= TABLE::index_at) {
            ASSERT_TRUE(table.bucket_indexed(b)) << "bucket " << b << " of " << n;
        }
        if (n < TABLE::index_keep) {
            ASSERT_FALSE(table.bucket_indexed(b)) << "bucket " << b << " of " << n;
        }
    }
    for (const auto& e : expected) {
        ASSERT_EQ(e.second, value_of(table, swap_case(e.first))) << e.first;
        // The same key with a NUL and more after its view, or without them.
        ASSERT_EQ(e.second, value_of(table, swap_case(other_form(e.first)))) << e.first;
        std::string absent = e.first;
        absent.insert(std::min(absent.find('\0'), absent.size()), "\x7F");
        ASSERT_EQ(-1, value_of(table, absent)) << e.first;
    }
}

// Stores `keys` one by one in a table and the model, comparing them after
// every step (or every `every` steps) and at the end; then replaces every
// value through a key in the other letter case.
void run_case(const std::string& name, HASH hash, const std::vector<std::string>& keys,
              std::size_t every = 1) {
    SCOPED_TRACE(name);
    const HASHED_BY hashed(hash);
    TABLE table;
    MODEL model;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        table.set(keys[i].c_str(), keys[i].size(), static_cast<int>(i));
        model.set(keys[i], static_cast<int>(i));
        if (i % every == 0 || i + 1 == keys.size()) {
            expect_same(table, model, "after key " + std::to_string(i));
        } else if (i < 2000) {
            ASSERT_EQ(nullptr, table.check_invariants()) << "after key " << i;
        }
        if (::testing::Test::HasFatalFailure())
            return;
    }
    for (std::size_t i = 0; i < keys.size(); i += 3) {
        const std::string other = swap_case(i % 2 == 0 ? keys[i] : other_form(keys[i]));
        table.set(other.c_str(), other.size(), -2);
        model.set(other, -2);
    }
    expect_same(table, model, "after replacing");
}

// Keys over an alphabet, distinct under the caseless rules, in a random order.
std::vector<std::string> distinct_keys(std::size_t n, const std::string& alphabet,
                                       std::size_t length, std::uint32_t start) {
    std::mt19937 rng(start);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::set<std::string> seen;
    std::vector<std::string> keys;
    while (keys.size() < n) {
        std::string key;
        for (std::size_t j = 1 + rng() % length; j > 0; --j)
            key.push_back(alphabet[pick(rng)]);
        if (seen.insert(folded_view(key)).second)
            keys.push_back(key);
    }
    return keys;
}

std::vector<std::string> sorted(std::vector<std::string> keys, bool descending) {
    std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        return folded_view(a) < folded_view(b);
    });
    if (descending)
        std::reverse(keys.begin(), keys.end());
    return keys;
}

// Keys "<hash>:<name>" for the READ traits.
std::vector<std::string> with_hashes(const std::vector<std::uint32_t>& hashes) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < hashes.size(); ++i)
        keys.push_back(std::to_string(hashes[i]) + ":k" + std::to_string(i));
    return keys;
}

const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_[`\xE9";

}  // namespace

TEST(linear_hash_table, follows_the_model_whatever_the_hash) {
    const std::vector<std::string> random = distinct_keys(600, letters, 12, 1);
    // Prefixes of one another, NULs inside keys, keys that differ in the last byte only.
    std::vector<std::string> awkward;
    for (std::size_t i = 1; i <= 80; ++i)
        awkward.push_back(std::string(i, i % 2 ? 'a' : 'A'));
    for (int i = 0; i < 40; ++i)
        awkward.push_back(std::string("ab\0", 3) + std::to_string(i) + "x" +
                          static_cast<char>('a' + i % 26));
    for (int i = 0; i < 60; ++i)
        awkward.push_back("same prefix, last byte " + std::string(1, static_cast<char>(0x80 + i)));

    run_case("caseless hash, random keys", caseless, random);
    run_case("caseless hash, prefixes and NULs", caseless, awkward);
    run_case("every key one hash, random order", one_hash, random);
    run_case("every key one hash, ascending", one_hash, sorted(random, false));
    run_case("every key one hash, descending", one_hash, sorted(random, true));
    run_case("every key one hash, prefixes and NULs", one_hash, awkward);
    run_case("low bits shared, random order", low_bits_shared, distinct_keys(1500, letters, 10, 2),
             7);
    run_case("low bits shared, prefixes and NULs", low_bits_shared, awkward);
}

TEST(linear_hash_table, a_look_up_finds_each_place_of_a_bucket_whatever_its_neighbours) {
    // One bucket of 1 to 9 entries (one hash); its keys all of one length
    // and first byte, each of its own length and first byte, or alternating
    // between the two: a look-up in a small table picks among the four ends
    // by length and first byte and scans what is left, so each kind of
    // neighbour is met at each place. Every key is found in the other letter
    // case; a key of the same length and first byte as a stored one, but not
    // the same, is not.
    const HASHED_BY hashed(one_hash);
    struct KIND {
        const char* name;
        bool (*alike)(std::size_t place);
    };
    const KIND kinds[] = {
        {"alike", [](std::size_t) { return true; }},
        {"unalike", [](std::size_t) { return false; }},
        {"alternating", [](std::size_t place) { return place % 2 == 0; }},
    };
    for (std::size_t count = 1; count <= 9; ++count) {
        for (const KIND& kind : kinds) {
            SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(count) + " entries");
            // "kEa", "kEb" ... or "Ax", "Bxx" ...; the absent ones end in 'Z'.
            std::vector<std::string> keys;
            for (std::size_t i = 0; i < count; ++i) {
                keys.push_back(kind.alike(i)
                                   ? "kE" + std::string(1, static_cast<char>('a' + i))
                                   : static_cast<char>('A' + i) + std::string(i + 1, 'x'));
            }
            TABLE table;
            for (std::size_t i = 0; i < count; ++i)
                table.set(keys[i].c_str(), keys[i].size(), static_cast<int>(i));
            ASSERT_EQ(nullptr, table.check_invariants());
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(static_cast<int>(i), value_of(table, swap_case(keys[i]))) << keys[i];
                std::string absent = keys[i];
                absent.back() = 'Z';
                ASSERT_EQ(-1, value_of(table, absent)) << absent;
            }
        }
    }
}

TEST(linear_hash_table, splits_and_empty_buckets) {
    struct CASE {
        const char* name;
        std::vector<std::uint32_t> hashes;
    };
    std::vector<std::uint32_t> before_and_after(33, 16);
    before_and_after.insert(before_and_after.end(), {9, 31, 1, 24, 17, 15});
    std::vector<std::uint32_t> between(20, 0);
    between.insert(between.end(), {7, 3, 5, 1, 6, 2, 4});
    // Bucket 1 holds `ones` between the entries of buckets 0 and 2 to 4
    // until key 21 opens bucket 5, in the segment bucket 4 opened, and the
    // split divides it; the key itself has hash `last`.
    const auto split_of_bucket_1 = [](std::vector<std::uint32_t> ones, std::uint32_t last) {
        for (std::uint32_t i = 0; ones.size() < 20; ++i)
            ones.push_back(std::vector<std::uint32_t>{0, 2, 3, 4}[i % 4] + 8 * (i / 4));
        ones.push_back(last);
        return ones;
    };
    const CASE cases[] = {
        {"every entry leaves bucket 0 for bucket 1", {1, 3, 5, 7, 2}},
        {"no entry leaves bucket 0", {0, 2, 4, 6, 8, 10, 12, 14, 16}},
        {"empty buckets between entries", between},
        {"a first entry before empty buckets and after them", before_and_after},
        {"every entry leaves bucket 1 for bucket 5", split_of_bucket_1({5, 13, 21, 29}, 6)},
        {"no entry leaves bucket 1, and the key joins it", split_of_bucket_1({1, 9, 17, 25}, 33)},
        // In key order 13, 17, 1, 21, 5, 9: the sides alternate in runs.
        {"bucket 1 divided, and the key joins bucket 5",
         split_of_bucket_1({1, 5, 9, 13, 17, 21}, 37)},
    };
    for (const CASE& c : cases)
        run_case(c.name, read_from_key, with_hashes(c.hashes));

    // First entries far from any other, across words of occupancy bits,
    // segments and the directory: a mass of one hash, then keys that each
    // open an empty bucket, in a scattered order.
    for (std::uint32_t mass : {4000u, 20000u}) {
        std::vector<std::uint32_t> hashes(mass, 0);
        const std::uint32_t buckets = mass / 4;
        for (std::uint32_t i = 0; i < 400; ++i)
            hashes.push_back(1 + i * 379u % (buckets - 1));
        run_case("first entries far apart after " + std::to_string(mass) + " of one hash",
                 read_from_key, with_hashes(hashes), mass / 8);
    }
    std::vector<std::uint32_t> spread;
    for (std::uint32_t i = 0; i < 30000; ++i)
        spread.push_back(i * 2654435761u);
    run_case("spread hashes, 30000 keys", read_from_key, with_hashes(spread), 7499);
}

namespace {

// Hashes for read_from_key: `stay` keys of hash 0 and `leave` of hash
// `bucket` (a power of two) share bucket 0 until the opening of `bucket`, at
// key 4 * bucket + 1, splits it; fillers of odd hashes, which never meet
// bucket 0, up to 4 * bucket keys.
std::vector<std::uint32_t> split_at_bucket(std::uint32_t bucket, std::size_t stay,
                                           std::size_t leave) {
    std::vector<std::uint32_t> hashes(stay, 0);
    hashes.insert(hashes.end(), leave, bucket);
    for (std::uint32_t i = 0; hashes.size() < 4 * bucket; ++i)
        hashes.push_back(1 + 2 * (i % (bucket / 2)));
    return hashes;
}

std::vector<std::uint32_t> split_at_bucket_64(std::size_t stay, std::size_t leave) {
    return split_at_bucket(64, stay, leave);
}

}  // namespace

TEST(linear_hash_table, buckets_gain_and_lose_their_index) {
    const HASHED_BY hashed(read_from_key);
    struct CASE {
        std::size_t stay, leave;
        bool stayed_indexed, left_indexed;
    };
    const CASE cases[] = {{16, 16, true, true},  {20, 6, true, false}, {4, 15, false, true},
                          {0, 24, false, true},  {24, 0, true, false}, {7, 7, false, false},
                          {0, 15, false, false}, {15, 0, false, false}};
    // The key that opens bucket 64 lands elsewhere, or in either half.
    for (const char* opening : {"5:opens 64", "0:opens 64", "64:opens 64"}) {
        for (const CASE& c : cases) {
            SCOPED_TRACE(std::to_string(c.stay) + " stay, " + std::to_string(c.leave) +
                         " leave, then " + opening);
            const std::vector<std::string> keys = with_hashes(split_at_bucket_64(c.stay, c.leave));
            TABLE table;
            MODEL model;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                if (i == TABLE::index_at - 1 && c.stay + c.leave >= TABLE::index_at) {
                    EXPECT_FALSE(table.bucket_indexed(0)) << "15 entries";
                }
                table.set(keys[i].c_str(), keys[i].size(), static_cast<int>(i));
                model.set(keys[i], static_cast<int>(i));
            }
            EXPECT_EQ(c.stay + c.leave >= TABLE::index_at, table.bucket_indexed(0));
            ASSERT_EQ(64u, table.buckets());
            table.set(opening, std::strlen(opening), -1);
            model.set(opening, -1);
            ASSERT_EQ(65u, table.buckets());
            const bool joined_stay = opening[0] == '0';
            const bool joined_leave = opening[1] == '4';
            EXPECT_EQ(c.stayed_indexed || c.stay + joined_stay >= TABLE::index_at,
                      table.bucket_indexed(0));
            EXPECT_EQ(c.left_indexed || c.leave + joined_leave >= TABLE::index_at,
                      table.bucket_indexed(64));
            expect_same(table, model, "after the split");
            // Both halves go on taking keys, indexed or not.
            for (int i = 0; i < 20; ++i) {
                const std::string key = (i % 2 ? "0:more " : "64:more ") + std::to_string(i);
                table.set(key.c_str(), key.size(), i);
                model.set(key, i);
            }
            expect_same(table, model, "after more keys");
        }
    }
}

TEST(linear_hash_table, a_split_hashes_each_entry_of_its_bucket_once) {
    // Bucket 0 holds 16 + 16 indexed keys until bucket 64 opens: both halves
    // keep an index. Then 15 keys of which 7 leave: no index, though the new
    // key might have made one. Then 14 keys: no index. Then 40 keys that all
    // stay, indexed: the index's note of their hashes answers without hashing
    // any. The new key lands elsewhere, hashed once itself. An entry that
    // keeps its hash (most lengths, table_entry.h) is not hashed again.
    const HASHED_BY hashed(read_from_key);
    struct CASE {
        std::size_t stay, leave;
        std::uint64_t per_entry;  // hashes per entry of the split bucket
    };
    const CASE cases[] = {{16, 16, 1}, {8, 7, 1}, {7, 7, 1}, {40, 0, 0}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::to_string(c.stay) + " stay, " + std::to_string(c.leave) + " leave");
        std::vector<std::string> keys = with_hashes(split_at_bucket_64(c.stay, c.leave));
        // Every third key of the split bucket of a length whose entry has no
        // room for its hash.
        std::size_t unkept_size = 8;
        while (TABLE::ENTRY::keeps_hash(unkept_size))
            ++unkept_size;
        std::uint64_t unkept = 0;
        for (std::size_t i = 0; i < c.stay + c.leave; ++i) {
            if (i % 3 == 0)
                keys[i].resize(unkept_size, '~');
            unkept += TABLE::ENTRY::keeps_hash(keys[i].size()) ? 0u : 1u;
        }
        ASSERT_EQ((c.stay + c.leave + 2) / 3, unkept);
        TABLE table;
        for (std::size_t i = 0; i < keys.size(); ++i)
            table.set(keys[i].c_str(), keys[i].size(), static_cast<int>(i));
        ASSERT_EQ(64u, table.buckets());
        const std::uint64_t before = hashes_made;
        table.set("5:opens 64", 10, -1);  // its own hash, and the split's
        ASSERT_EQ(65u, table.buckets());
        EXPECT_EQ(c.per_entry * unkept, hashes_made - before - 1);
        ASSERT_EQ(nullptr, table.check_invariants());
    }
}

TEST(linear_hash_table, one_hash_costs_about_log2_comparisons_per_look_up) {
    // 4096 keys in one bucket: its tree has at most 4 levels (2 * 8^3 * 7
    // entries would fill 5), and a search makes at most log2(4096) = 12
    // comparisons and one more per level. The key sets built against the
    // tree are the index's own test's.
    const HASHED_BY hashed(one_hash);
    const std::vector<std::string> keys = distinct_keys(4096, letters, 16, 4);
    TABLE table;
    std::uint64_t most = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::uint64_t before = comparisons;
        table.set(keys[i].c_str(), keys[i].size(), static_cast<int>(i));
        most = std::max(most, comparisons - before);
    }
    // A new key: the search, and the scan of a bucket still below index_at.
    EXPECT_LE(most, 2u * TABLE::index_at);
    for (const std::string& key : keys) {
        const std::uint64_t before = comparisons;
        ASSERT_NE(nullptr, table.find(key.c_str(), key.size()));
        ASSERT_LE(comparisons - before, 12u + 4u) << key;
    }
}

// A bucket flooded with keys of one hash, its copy included, asks for no
// block larger than the largest of bucket records (the full near block, or a
// segment past it): growth keeps working on a heap where large requests fail.
TEST(linear_hash_table, no_allocation_outgrows_a_segment) {
    using zelk_detail::BUCKET_RECORDS;
    const std::size_t segment =
        std::max(BUCKET_RECORDS::segment_bytes(BUCKET_RECORDS::segment_shift),
                 BUCKET_RECORDS::segment_bytes(BUCKET_RECORDS::segment_shift + 1));
    const HASHED_BY hashed(one_hash);
    const std::vector<std::string> keys = distinct_keys(21000, letters, 12, 9);
    const std::size_t first = 20000;
    zelk_test::reset_largest_allocation();
    TABLE table;
    for (std::size_t i = 0; i < first; ++i)
        table.set(keys[i].c_str(), keys[i].size(), static_cast<int>(i));
    EXPECT_LE(zelk_test::largest_allocation(), segment);
    // The copy's index takes its nodes in blocks allocated ahead, and goes on
    // taking keys with them.
    zelk_test::reset_largest_allocation();
    zelk_detail::LINKS* where = nullptr;
    TABLE copy(table, table.end(), where);
    for (std::size_t i = first; i < keys.size(); ++i)
        copy.set(keys[i].c_str(), keys[i].size(), static_cast<int>(i));
    EXPECT_LE(zelk_test::largest_allocation(), segment);
    ASSERT_EQ(keys.size(), copy.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const TABLE::ENTRY* const e = copy.find(keys[i].c_str(), keys[i].size());
        ASSERT_NE(nullptr, e) << keys[i];
        ASSERT_EQ(static_cast<int>(i), e->value);
    }
}

namespace {

// A table of `keys` whose next insertion, of `fresh`, fails at every one of
// its allocations in turn: each failure must leave the walk, every answer
// and the allocation count as they were, and the retried insertion must give
// what an undisturbed one gives. The insertion makes `allocations` of them.
void expect_failures_change_nothing(const std::string& name, HASH hash,
                                    const std::vector<std::string>& keys, const std::string& fresh,
                                    std::uint64_t allocations) {
    SCOPED_TRACE(name);
    const HASHED_BY hashed(hash);
    MODEL model;
    for (std::size_t i = 0; i < keys.size(); ++i)
        model.set(keys[i], static_cast<int>(i));
    MODEL after = model;
    after.set(fresh, -5);
    for (bool from_k_on : {false, true}) {
        SCOPED_TRACE(from_k_on ? "every allocation from the k-th on fails"
                               : "the k-th allocation fails");
        std::unique_ptr<TABLE> table;
        std::int64_t live = 0;
        const std::uint64_t points = zelk_test::for_each_allocation_failure(
            [&] {
                table.reset(new TABLE());
                for (std::size_t i = 0; i < keys.size(); ++i)
                    table->set(keys[i].c_str(), keys[i].size(), static_cast<int>(i));
                live = zelk_test::live_allocations();
            },
            [&] { table->set(fresh.c_str(), fresh.size(), -5); },
            [&](std::uint64_t k) {
                ASSERT_EQ(live, zelk_test::live_allocations()) << "allocation " << k;
                expect_same(*table, model, "after failing allocation " + std::to_string(k));
                table->set(fresh.c_str(), fresh.size(), -5);
                expect_same(*table, after, "retried after failing allocation " + std::to_string(k));
            },
            from_k_on);
        EXPECT_EQ(allocations, points);
        expect_same(*table, after, "after the insertion went through");
    }
}

}  // namespace

TEST(linear_hash_table, failed_allocations_change_nothing) {
    const std::vector<std::string> random = distinct_keys(40, letters, 12, 5);
    // 24 ascending keys of one hash: the 16th made the tree of bucket 0, two
    // leaves of 8 and 7 keys under a root of one; the 8 after it filled the
    // right leaf. A larger key splits it: the entry and a leaf.
    const std::vector<std::string> ascending = sorted(random, false);
    const std::vector<std::string> indexed(ascending.begin(), ascending.begin() + 24);
    expect_failures_change_nothing("insertion that splits a leaf of the index", one_hash, indexed,
                                   ascending[30], 2);
    // 15 keys of one hash: the 16th makes the index (the entry, the index,
    // and its tree's nodes: two leaves and a root).
    const std::vector<std::string> fifteen(random.begin(), random.begin() + 15);
    expect_failures_change_nothing("insertion that makes an index", one_hash, fifteen, "fresh", 5);
    // Bucket 0 holds 32 indexed keys, of which 16 leave at the next opening;
    // the new key joins either half: the entry, segment 7, an index for each
    // half and nodes enough for any division of 32 entries (a build of 32
    // takes three leaves and a root; two builds, a leaf and two inner nodes
    // more).
    for (const char* fresh : {"0:fresh", "64:fresh"})
        expect_failures_change_nothing("a split of an indexed bucket", read_from_key,
                                       with_hashes(split_at_bucket_64(16, 16)), fresh, 11);
    // Halves of 900 entries at the opening of bucket 1024: the entry, segment
    // 11 and a directory of 16 segments, two indexes and nodes for any
    // division of 1800 entries (121 leaves, 9 inner nodes, a leaf and 3
    // inner nodes more).
    expect_failures_change_nothing("a split into large indexed halves", read_from_key,
                                   with_hashes(split_at_bucket(1024, 900, 900)), "1024:fresh",
                                   1 + 2 + 2 + 134);
    // 15 stay, 0 leave: the new key makes the index of the half it joins
    // (the entry, segment 7, the index and its three nodes).
    expect_failures_change_nothing("a split whose half then gets an index", read_from_key,
                                   with_hashes(split_at_bucket_64(15, 0)), "0:fresh", 6);
    // 32 keys: the next opens bucket 8, the first of a segment beyond the
    // directory's first four.
    std::vector<std::uint32_t> hashes;
    for (std::uint32_t i = 0; i < 32; ++i)
        hashes.push_back(i);
    expect_failures_change_nothing("a new segment and a larger directory", read_from_key,
                                   with_hashes(hashes), "8:fresh", 3);
    // A segment past the small ones: bucket 4096.
    hashes.clear();
    for (std::uint32_t i = 0; i < 16384; ++i)
        hashes.push_back(i * 2654435761u);
    expect_failures_change_nothing("a full segment", read_from_key, with_hashes(hashes),
                                   "4096:fresh", 2);
}

TEST(linear_hash_table, copies_and_takes_keep_order_and_indexes) {
    const HASHED_BY hashed(low_bits_shared);
    const std::vector<std::string> keys = distinct_keys(700, letters, 12, 6);
    TABLE original;
    MODEL model;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        original.set(keys[i].c_str(), keys[i].size(), static_cast<int>(i));
        model.set(keys[i], static_cast<int>(i));
    }
    zelk_detail::LINKS* const where = original.begin()->next->next;
    zelk_detail::LINKS* copied_where = nullptr;
    TABLE copy(original, where, copied_where);
    expect_same(copy, model, "copy");
    EXPECT_EQ(std::string(TABLE::entry(where)->key()),
              std::string(TABLE::entry(copied_where)->key()));
    bool any_indexed = false;
    for (std::uint32_t b = 0; b < original.buckets(); ++b) {
        EXPECT_EQ(original.bucket_indexed(b), copy.bucket_indexed(b)) << "bucket " << b;
        any_indexed = any_indexed || copy.bucket_indexed(b);
    }
    EXPECT_TRUE(any_indexed);

    // A copy that fails at any allocation leaves nothing behind.
    for (bool from_k_on : {false, true}) {
        const std::int64_t live = zelk_test::live_allocations();
        const std::uint64_t points = zelk_test::for_each_allocation_failure(
            [] {}, [&] { TABLE failing(original, where, copied_where); },
            [&](std::uint64_t k) {
                ASSERT_EQ(live, zelk_test::live_allocations()) << "allocation " << k;
            },
            from_k_on);
        EXPECT_GT(points, keys.size());
    }

    TABLE taker;
    taker.set("x", 1, 1);
    zelk_detail::LINKS* const now = taker.take(copy, copied_where);
    EXPECT_EQ(copied_where, now);
    expect_same(taker, model, "taken");
    EXPECT_EQ(0u, copy.size());
    copy.set("y", 1, 2);  // the emptied table works
    EXPECT_EQ(2, value_of(copy, "Y"));
}

TEST(linear_hash_table, check_invariants_names_what_a_corruption_breaks) {
    // A table of 40 keys in 10 buckets, one of them indexed (one hash for
    // the keys "0:..."), corrupted one way at a time and mended.
    const HASHED_BY hashed(read_from_key);
    std::vector<std::uint32_t> hashes(20, 0);
    for (std::uint32_t i = 1; hashes.size() < 40; ++i)
        hashes.push_back(i);
    const std::vector<std::string> keys = with_hashes(hashes);
    TABLE table;
    for (std::size_t i = 0; i < keys.size(); ++i)
        table.set(keys[i].c_str(), keys[i].size(), static_cast<int>(i));
    ASSERT_TRUE(table.bucket_indexed(0));
    ASSERT_EQ(nullptr, table.check_invariants());
    zelk_detail::LINKS* const first = table.begin();
    zelk_detail::LINKS* const second = first->next;
    zelk_detail::LINKS* const last = table.end()->prev;
    auto expect_broken = [&](const char* what) {
        const char* const broken = table.check_invariants();
        EXPECT_NE(nullptr, broken) << what;
        if (broken != nullptr) {
            EXPECT_NE(std::string::npos, std::string(broken).find(what)) << broken;
        }
    };

    second->prev = last;  // a link one way only
    expect_broken("doubly linked");
    second->prev = first;

    TABLE::ENTRY* const extra = TABLE::ENTRY::create("extra", 5, 0, 0);
    zelk_detail::link_before(table.end(), extra);  // one entry more than counted
    expect_broken("entry_count");
    extra->prev->next = extra->next;  // and one fewer
    extra->next->prev = extra->prev;
    TABLE::ENTRY::destroy(extra);
    last->prev->next = table.end();
    table.end()->prev = last->prev;
    expect_broken("entry_count");
    zelk_detail::link_before(table.end(), last);
    ASSERT_EQ(nullptr, table.check_invariants());

    // The last entry's bucket: its key's digits changed to another hash.
    char* const digit = TABLE::entry(last)->key();
    const char was = digit[0];
    digit[0] = was == '1' ? '2' : '1';
    expect_broken("bucket");
    digit[0] = was;

    // The hash kept in the last entry's spare bytes (its key keeps one)
    // changed.
    TABLE::ENTRY* const kept = TABLE::entry(last);
    ASSERT_TRUE(kept->keeps_hash());
    char* const hash_bytes = reinterpret_cast<char*>(kept) +
                             TABLE::ENTRY::allocated_bytes(kept->key_size) - sizeof(std::uint32_t);
    const std::uint32_t hash = kept->kept_hash();
    const std::uint32_t wrong = hash ^ 0x10000u;
    std::memcpy(hash_bytes, &wrong, sizeof wrong);
    expect_broken("keeps its key's");
    std::memcpy(hash_bytes, &hash, sizeof hash);
    ASSERT_EQ(nullptr, table.check_invariants());

    // Two keys of the indexed bucket swapped: the bucket no longer ascends.
    char* const a = TABLE::entry(first)->key();
    char* const b = TABLE::entry(second)->key();
    ASSERT_EQ(TABLE::entry(first)->key_size, TABLE::entry(second)->key_size);
    std::swap_ranges(a, a + TABLE::entry(first)->key_size, b);
    expect_broken("ascend");
    std::swap_ranges(a, a + TABLE::entry(first)->key_size, b);

    // The indexed bucket's first entry moved to the end of the sequence.
    first->prev->next = first->next;
    first->next->prev = first->prev;
    zelk_detail::link_before(table.end(), first);
    expect_broken("follow each other");
    first->prev->next = first->next;
    first->next->prev = first->prev;
    zelk_detail::link_before(second, first);
    EXPECT_EQ(nullptr, table.check_invariants());
}
