// bucket_records_test.cpp: segments, directory and occupancy of the table's bucket records.
// SPDX-License-Identifier: MIT

#include "zelk/containers/bucket_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "support/alloc_hooks.h"

namespace {

using zelk_detail::BUCKET;
using zelk_detail::BUCKET_RECORDS;

void open_buckets(BUCKET_RECORDS& records, std::uint32_t buckets) {
    while (records.count() < buckets) {
        BUCKET_RECORDS::GROWTH growth;
        records.reserve(growth);
        records.open(growth);
    }
}

// Whether bucket b is the first of its segment, from the stated sizes:
// 1, 2, 4 ... 1024 records, then 2048 each.
bool first_of_segment(std::uint32_t b) {
    return b < BUCKET_RECORDS::segment_size ? (b & (b - 1)) == 0
                                            : b % BUCKET_RECORDS::segment_size == 0;
}

}  // namespace

TEST(bucket_records, segments_tile_the_buckets_and_none_outgrows_a_full_one) {
    // The largest blocks: the near block of every near segment, and a far
    // segment.
    const std::size_t largest =
        std::max(BUCKET_RECORDS::segment_bytes(BUCKET_RECORDS::segment_shift),
                 BUCKET_RECORDS::segment_bytes(BUCKET_RECORDS::segment_shift + 1));
    std::uint32_t expected_low = 1;
    for (std::uint32_t k = 1; k < BUCKET_RECORDS::segment_shift + 5; ++k) {
        ASSERT_EQ(expected_low, BUCKET_RECORDS::segment_low(k)) << "segment " << k;
        const std::uint32_t size = BUCKET_RECORDS::segment_records(k);
        ASSERT_LE(size, BUCKET_RECORDS::segment_size);
        ASSERT_LE(BUCKET_RECORDS::segment_bytes(k), largest);
        for (std::uint32_t b = expected_low; b < expected_low + size; ++b)
            ASSERT_EQ(k, BUCKET_RECORDS::segment_of(b)) << "bucket " << b;
        ASSERT_TRUE(first_of_segment(expected_low));
        expected_low += size;
    }
}

TEST(bucket_records, a_hash_falls_in_the_bucket_linear_hashing_gives_it) {
    // The rule as a textbook states it: with n buckets and 2^L the largest
    // power of two below n (1 for n <= 2), h mod 2^(L + 1) when that is below
    // n, else h mod 2^L (so one bucket takes every hash). Every count up to
    // 4,100, past the near block's buckets and the first far segments, with
    // hashes whose low bits take every value and whose high bits vary.
    std::mt19937 random(7);
    for (std::uint32_t n = 1; n <= 4100; ++n) {
        std::uint32_t low = 1;
        while (low * 2 < n)
            low *= 2;
        const std::uint32_t mask = BUCKET_RECORDS::mask_for(n);
        for (std::uint32_t i = 0; i < 64; ++i) {
            const std::uint32_t hash = static_cast<std::uint32_t>(random()) << 13 ^ i * 97u;
            std::uint32_t expected = hash % (2 * low);
            if (expected >= n)
                expected = hash % low;
            ASSERT_EQ(expected, BUCKET_RECORDS::bucket_in(hash, n, mask))
                << n << " buckets, hash " << hash;
        }
    }
}

TEST(bucket_records, no_request_reaches_64_kib_at_any_number_of_buckets) {
    const std::size_t limit = 64 * 1024;
    for (std::uint32_t k = 1; k < BUCKET_RECORDS::most_segments; ++k)
        ASSERT_LT(BUCKET_RECORDS::segment_bytes(k), limit) << "segment " << k;
    EXPECT_EQ(BUCKET_RECORDS::segment_of(0xFFFFFFFFu) + 1, BUCKET_RECORDS::most_segments);
    EXPECT_LT(BUCKET_RECORDS::directory_bytes(BUCKET_RECORDS::near_slots), limit);
    EXPECT_LT(BUCKET_RECORDS::far_block_bytes(), limit);
    EXPECT_LT(BUCKET_RECORDS::far_array_bytes(), limit);
    // The far blocks cover every segment.
    EXPECT_GE(std::uint64_t{BUCKET_RECORDS::near_slots} +
                  std::uint64_t{BUCKET_RECORDS::far_blocks} * BUCKET_RECORDS::far_slots,
              BUCKET_RECORDS::most_segments);
}

TEST(bucket_records, far_blocks_hold_the_segments_past_the_first_block) {
    // About 8.4 million buckets: every segment the first block of the
    // directory holds, and two past it, on a heap that refuses 64 KiB.
    const std::int64_t live = zelk_test::live_allocations();
    {
        const zelk_test::LARGE_ALLOCATIONS_FAIL large(64 * 1024);
        BUCKET_RECORDS records;
        const std::uint32_t first_far = BUCKET_RECORDS::segment_low(BUCKET_RECORDS::near_slots);
        open_buckets(records, first_far);
        // The first far segment: the array of far blocks, the block, the
        // segment; a failure at any leaves the records as they were.
        const std::int64_t built = zelk_test::live_allocations();
        const std::uint64_t points = zelk_test::for_each_allocation_failure(
            [] {}, [&] { open_buckets(records, first_far + 1); },
            [&](std::uint64_t k) {
                ASSERT_EQ(first_far, records.count()) << "allocation " << k;
                ASSERT_EQ(built, zelk_test::live_allocations()) << "allocation " << k;
            });
        EXPECT_EQ(3u, points);
        open_buckets(records, first_far + 2 * BUCKET_RECORDS::segment_size + 7);
        // Marks on both sides of the boundary, found from either side.
        const std::uint32_t marks[] = {first_far - 5, first_far + 1,
                                       first_far + 2 * BUCKET_RECORDS::segment_size + 3};
        for (const std::uint32_t b : marks) {
            records.record(b).tally = 1;
            records.mark_occupied(b);
        }
        EXPECT_EQ(marks[0], records.next_occupied(7));
        EXPECT_EQ(marks[1], records.next_occupied(marks[0]));
        EXPECT_EQ(marks[2], records.next_occupied(marks[1]));
        EXPECT_EQ(records.count(), records.next_occupied(marks[2]));
        EXPECT_EQ(nullptr, records.check_invariants());
        records.record(marks[1]).tally = 0;
        records.mark_empty(marks[1]);
        EXPECT_EQ(marks[2], records.next_occupied(marks[0]));
        EXPECT_EQ(nullptr, records.check_invariants());
        EXPECT_LT(zelk_test::largest_allocation(), std::size_t{64 * 1024});
    }
    EXPECT_EQ(live, zelk_test::live_allocations());
}

TEST(bucket_records, opening_allocates_only_at_a_segments_first_bucket) {
    // A segment (or, below bucket 2048, a larger near block) when a segment
    // starts; a directory at bucket 1 and whenever a segment falls beyond it
    // (4 slots, then doubling). Every other bucket opens in place, without a
    // reservation, where its segment is made. Records past the near block
    // never move; those in it move to each larger block with what they hold.
    BUCKET_RECORDS records;
    std::vector<const BUCKET*> at;
    std::uint32_t capacity = 0;
    for (std::uint32_t b = 1; b < 3 * BUCKET_RECORDS::segment_size + 5; ++b) {
        const std::uint32_t k = BUCKET_RECORDS::segment_of(b);
        std::uint64_t expected = 0;
        if (first_of_segment(b)) {
            expected = 1;
            if (k >= capacity) {
                capacity = capacity == 0 ? BUCKET_RECORDS::first_directory : 2 * capacity;
                expected = 2;
            }
        }
        ASSERT_EQ(!first_of_segment(b), records.opens_in_place()) << "bucket " << b;
        zelk_test::ALLOCATION_COUNTER counter;
        if (records.opens_in_place() && b % 2 == 0)
            records.open_in_place();
        else
            open_buckets(records, b + 1);
        ASSERT_EQ(b + 1, records.count());
        ASSERT_EQ(expected, counter.count()) << "bucket " << b;
        BUCKET& r = records.record(b);
        ASSERT_EQ(0u, r.tally);
        ASSERT_EQ(0u, r.head);
        ASSERT_EQ(0u, r.summary);
        r.summary = b;
        at.push_back(&r);
    }
    for (std::uint32_t b = 1; b < records.count(); ++b) {
        ASSERT_EQ(b, records.record(b).summary) << "bucket " << b;
        if (b >= BUCKET_RECORDS::segment_size) {
            ASSERT_EQ(at[b - 1], &records.record(b)) << "bucket " << b;
        }
    }
    EXPECT_EQ(nullptr, records.check_invariants());
}

TEST(bucket_records, next_occupied_follows_the_marks_across_segments) {
    BUCKET_RECORDS records;
    const std::uint32_t buckets = 3 * BUCKET_RECORDS::segment_size + 300;
    open_buckets(records, buckets);
    std::set<std::uint32_t> occupied;
    std::mt19937 engine(8);
    auto rng = [&engine] { return static_cast<std::uint32_t>(engine()); };
    auto expect_next = [&](std::uint32_t b) {
        const auto p = occupied.upper_bound(b);
        ASSERT_EQ(p == occupied.end() ? buckets : *p, records.next_occupied(b)) << "after " << b;
    };
    for (int step = 0; step < 6000; ++step) {
        // Sparse marks, so that searches cross empty words and segments.
        const std::uint32_t b = step % 3 == 0 ? rng() % buckets : rng() % 64 * 211 % buckets;
        BUCKET& r = records.record(b);
        if (occupied.count(b) != 0 && rng() % 2 == 0) {
            occupied.erase(b);
            r.tally = 0;
            records.mark_empty(b);
        } else {
            occupied.insert(b);
            r.tally = 1;
            records.mark_occupied(b);
        }
        expect_next(b);
        expect_next(rng() % buckets);
        expect_next(0);
        if (step % 500 == 0) {
            ASSERT_EQ(nullptr, records.check_invariants()) << "step " << step;
        }
    }
    ASSERT_EQ(nullptr, records.check_invariants());
    // A bit left set for an empty bucket is seen.
    const std::uint32_t b = *occupied.rbegin();
    records.record(b).tally = 0;
    EXPECT_NE(nullptr, records.check_invariants());
    records.record(b).tally = 1;
}

TEST(bucket_records, failures_change_nothing_and_release_frees_everything) {
    const std::int64_t live = zelk_test::live_allocations();
    {
        // Bucket 8: a segment and a larger directory; a failure at either
        // leaves the records as they were.
        BUCKET_RECORDS records;
        open_buckets(records, 8);
        const std::int64_t built = zelk_test::live_allocations();
        const std::uint64_t points = zelk_test::for_each_allocation_failure(
            [] {}, [&] { open_buckets(records, 9); },
            [&](std::uint64_t k) {
                ASSERT_EQ(8u, records.count()) << "allocation " << k;
                ASSERT_EQ(built, zelk_test::live_allocations()) << "allocation " << k;
            });
        EXPECT_EQ(2u, points);
        EXPECT_EQ(nullptr, records.check_invariants());

        // Opening as many as another: a failure leaves what was opened, for
        // release().
        BUCKET_RECORDS larger;
        open_buckets(larger, 5000);
        const std::uint64_t copy_points =
            zelk_test::for_each_allocation_failure([] {},
                                                   [&] {
                                                       BUCKET_RECORDS copy;
                                                       copy.open_as_many_as(larger);
                                                       ASSERT_EQ(larger.count(), copy.count());
                                                       ASSERT_EQ(nullptr, copy.check_invariants());
                                                   },
                                                   [](std::uint64_t) {});
        EXPECT_EQ(1u + BUCKET_RECORDS::segment_of(4999), copy_points);  // the directory first

        BUCKET_RECORDS taker;
        taker.take(larger);
        EXPECT_EQ(5000u, taker.count());
        EXPECT_EQ(1u, larger.count());
        EXPECT_EQ(nullptr, taker.check_invariants());
        EXPECT_EQ(nullptr, larger.check_invariants());
    }
    EXPECT_EQ(live, zelk_test::live_allocations());
}
