// bucket_summary_test.cpp: the filter of a bucket's keys, and its false-positive rate.
// SPDX-License-Identifier: MIT

#include "zelk/containers/bucket_summary.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zelk/containers/caseless_keys.h"

namespace {

using zelk_detail::BUCKET_SUMMARY;

std::uint32_t bits_of(const std::string& key) {
    std::uint32_t check;
    const std::uint32_t hash = zelk_detail::caseless_hash(key.c_str(), key.size() + 1, check);
    return BUCKET_SUMMARY::bits(hash, check);
}

// The share of absent keys that pass the summary of buckets of `n` keys:
// buckets made of consecutive keys, probed with the keys that follow.
double passing_share(const std::vector<std::string>& keys, std::size_t n) {
    std::size_t passed = 0;
    std::size_t probes = 0;
    for (std::size_t start = 0; start + 2 * n <= keys.size(); start += 2 * n) {
        std::uint32_t summary = 0;
        for (std::size_t i = start; i < start + n; ++i)
            summary |= bits_of(keys[i]);
        for (std::size_t i = start + n; i < start + 2 * n; ++i) {
            passed += BUCKET_SUMMARY::may_hold(summary, bits_of(keys[i])) ? 1u : 0u;
            ++probes;
        }
    }
    return static_cast<double>(passed) / static_cast<double>(probes);
}

}  // namespace

TEST(bucket_summary, a_key_sets_one_or_two_bits_and_passes_what_covers_them) {
    for (int i = 0; i < 1000; ++i) {
        const std::uint32_t bits = bits_of("key" + std::to_string(i));
        const std::size_t set = std::bitset<32>(bits).count();
        ASSERT_TRUE(set == 1 || set == 2) << i;
        ASSERT_TRUE(BUCKET_SUMMARY::may_hold(bits, bits));
        ASSERT_TRUE(BUCKET_SUMMARY::may_hold(bits | 0x10001u, bits));
        ASSERT_FALSE(BUCKET_SUMMARY::may_hold(0, bits));
    }
}

TEST(bucket_summary, false_positives_are_as_stated) {
    // Stated: 0.6% at 1 key, 5.6% at 4, 17% at 8, for bits that behave as
    // independent: so it is for random keys. Identifiers in sequence, whose
    // hashes differ in their low bits mostly, must not do worse.
    std::vector<std::string> sequential;
    std::vector<std::string> random;
    std::mt19937 rng(3);
    for (int i = 0; i < 80000; ++i) {
        sequential.push_back("identifier_" + std::to_string(i));
        std::string key;
        for (std::size_t n = 4 + rng() % 20; n > 0; --n)
            key.push_back(static_cast<char>('a' + rng() % 26));
        random.push_back(key);
    }
    struct CASE {
        std::size_t n;
        double low, high;
    };
    const CASE cases[] = {{1, 0.002, 0.012}, {4, 0.040, 0.075}, {8, 0.13, 0.21}};
    for (const CASE& c : cases) {
        const double share = passing_share(random, c.n);
        EXPECT_GE(share, c.low) << c.n << " random keys";
        EXPECT_LE(share, c.high) << c.n << " random keys";
        EXPECT_LE(passing_share(sequential, c.n), c.high) << c.n << " identifiers";
    }
}
