// bucket_ends_test.cpp: a bucket's tally, its count and the tags of its ends, against a model run.
// SPDX-License-Identifier: MIT

#include "zelk/containers/bucket_ends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using zelk_detail::BUCKET_ENDS;

// The places of a run of `count` entries that a look-up reaches through
// matches(): each guard it may give, as the position of its end.
std::vector<std::size_t> places(std::uint32_t matches, std::size_t count) {
    std::vector<std::size_t> at;
    for (; matches != 0; matches &= matches - 1) {
        const std::uint32_t guard = matches & (0u - matches);
        const bool back = BUCKET_ENDS::from_back(guard);
        const bool inner = BUCKET_ENDS::inner(guard);
        at.push_back(back ? count - 1 - (inner ? 1 : 0) : (inner ? 1 : 0));
    }
    return at;
}

// Every look-up a tally answers, checked against the run's tags: for each
// tag, the places matches() gives are the ends that hold it, each once.
void expect_answers(std::uint32_t tally, const std::vector<std::uint32_t>& run) {
    ASSERT_EQ(run.size(), BUCKET_ENDS::count(tally));
    std::vector<std::size_t> ends;  // the run's ends, each once
    for (std::size_t i = 0; i < run.size(); ++i)
        if (i < 2 || i + 2 >= run.size())
            ends.push_back(i);
    for (std::uint32_t tag = 0; tag < 64; ++tag) {
        std::vector<std::size_t> expected;
        for (std::size_t i : ends)
            if (run[i] == tag)
                expected.push_back(i);
        std::vector<std::size_t> got = places(BUCKET_ENDS::matches(tally, tag), run.size());
        std::sort(got.begin(), got.end());
        ASSERT_EQ(expected, got) << "tag " << tag;
    }
}

// The tally of a run taken in its order, as a split makes it.
std::uint32_t taken(const std::vector<std::uint32_t>& run) {
    BUCKET_ENDS::RUN ends;
    for (std::uint32_t tag : run)
        ends.take(tag);
    const auto n = static_cast<std::uint32_t>(run.size());
    if (n <= BUCKET_ENDS::RUN::span)
        return BUCKET_ENDS::tally(n, ends.lanes(n));
    return BUCKET_ENDS::tally(n, ends.lanes(run[0], run[1]));
}

}  // namespace

TEST(bucket_ends, insertions_at_every_place_keep_the_ends_of_the_run) {
    // Runs grown from one entry to limit - 1 by insertions at every place,
    // in an order that puts keys first, second, last, second from the last
    // and between; after each, the tally answers as the run's tags do, and
    // agrees with the tally of the same run taken in order.
    const std::vector<std::size_t> choices = {0, 1, 99, 98, 2, 50, 0, 98, 1, 3, 99, 2, 4, 0};
    for (std::size_t start = 0; start < choices.size(); ++start) {
        std::vector<std::uint32_t> run = {static_cast<std::uint32_t>(start)};
        std::uint32_t tally = BUCKET_ENDS::tally(1, BUCKET_ENDS::first(run[0]));
        expect_answers(tally, run);
        for (std::uint32_t n = 1; n + 1 < BUCKET_ENDS::limit; ++n) {
            // A place of 0 to n: counted from the front, after the last
            // (99), before the last (98), or in the middle (50).
            const std::size_t choice = choices[(start + n) % choices.size()];
            const std::size_t at = choice == 99   ? n
                                   : choice == 98 ? n - 1
                                   : choice == 50 ? n / 2
                                                  : std::min<std::size_t>(choice, n);
            const std::uint32_t tag = (7 * n + 3 * static_cast<std::uint32_t>(start)) % 64;
            SCOPED_TRACE("start " + std::to_string(start) + ", " + std::to_string(n) +
                         " entries, at " + std::to_string(at));
            const BUCKET_ENDS::PLACE place{at == 0, at == 1, at + 1 == n, at == n};
            tally = BUCKET_ENDS::inserted(tally, place, tag);
            run.insert(run.begin() + static_cast<std::ptrdiff_t>(at), tag);
            expect_answers(tally, run);
            EXPECT_TRUE(BUCKET_ENDS::agree(tally, taken(run)));
        }
    }
}

TEST(bucket_ends, runs_taken_in_order_answer_as_their_tags) {
    // Runs of 1 to limit - 1 entries, all of one tag, each its own, or two
    // tags alternating; longer than RUN::span, the tally takes the first two
    // tags besides.
    for (std::uint32_t n = 1; n < BUCKET_ENDS::limit; ++n) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(std::to_string(n) + " entries, kind " + std::to_string(kind));
            std::vector<std::uint32_t> run;
            for (std::uint32_t i = 0; i < n; ++i)
                run.push_back(kind == 0 ? 5u : kind == 1 ? 10 + i : 20 + i % 2);
            expect_answers(taken(run), run);
        }
    }
}

TEST(bucket_ends, agree_compares_the_count_and_the_lanes_in_use) {
    const std::uint32_t one = BUCKET_ENDS::tally(1, BUCKET_ENDS::first(9));
    // With one entry only lanes 0 and 1 are fixed; with two, all four.
    EXPECT_TRUE(BUCKET_ENDS::agree(one, taken({9})));
    EXPECT_FALSE(BUCKET_ENDS::agree(one, taken({8})));
    EXPECT_FALSE(BUCKET_ENDS::agree(one, taken({9, 9})));
    EXPECT_TRUE(BUCKET_ENDS::agree(taken({1, 2}), taken({1, 2})));
    EXPECT_FALSE(BUCKET_ENDS::agree(taken({1, 2}), taken({2, 1})));
    // The middle of a run is in no lane.
    EXPECT_TRUE(BUCKET_ENDS::agree(taken({1, 2, 3, 4, 5}), taken({1, 2, 6, 4, 5})));
    EXPECT_FALSE(BUCKET_ENDS::agree(taken({1, 2, 3, 4, 5}), taken({1, 2, 3, 6, 5})));
    // A tally changed in one lane, at the lowest bit of lane k (4 + 7k):
    // with one entry only lanes 0 and 1 count, with two or more every one.
    const std::uint32_t five = taken({1, 2, 3, 4, 5});
    for (unsigned k = 0; k < 4; ++k) {
        const std::uint32_t bit = 1u << (4 + 7 * k);
        EXPECT_EQ(k >= 2, BUCKET_ENDS::agree(one, one ^ bit)) << "lane " << k;
        EXPECT_FALSE(BUCKET_ENDS::agree(five, five ^ bit)) << "lane " << k;
        // A guard, the lane's top bit, counts whatever the count: a tally
        // that reads a lane it must not, or skips one it must, is wrong.
        const std::uint32_t guard = 1u << (10 + 7 * k);
        EXPECT_FALSE(BUCKET_ENDS::agree(one, one ^ guard)) << "lane " << k;
        EXPECT_FALSE(BUCKET_ENDS::agree(five, five ^ guard)) << "lane " << k;
    }
}

TEST(bucket_ends, tags_spread_the_summary_bits_of_keys) {
    // Every word of one or two summary bits: their tags take every value,
    // none more than three times as often as the mean.
    std::vector<unsigned> seen(64, 0);
    unsigned words = 0;
    for (unsigned a = 0; a < 32; ++a) {
        for (unsigned b = a; b < 32; ++b) {
            const std::uint32_t tag = BUCKET_ENDS::tag((1u << a) | (1u << b));
            ASSERT_LT(tag, 64u);
            ++seen[tag];
            ++words;
        }
    }
    const unsigned mean = words / 64;
    EXPECT_GT(*std::min_element(seen.begin(), seen.end()), 0u);
    EXPECT_LE(*std::max_element(seen.begin(), seen.end()), 3 * mean);
}
