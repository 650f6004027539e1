// bucket_scan_test.cpp: the searches of a bucket's run, on runs the test links by hand.
// SPDX-License-Identifier: MIT

#include "zelk/containers/bucket_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/caseless.h"
#include "zelk/containers/bucket_ends.h"
#include "zelk/containers/bucket_summary.h"
#include "zelk/containers/caseless_keys.h"
#include "zelk/containers/table_entry.h"

namespace {

using zelk_detail::BUCKET_ENDS;
using zelk_detail::BUCKET_SUMMARY;
using zelk_detail::LINKS;
using zelk_test::swap_case;
using ENTRY = zelk_detail::TABLE_ENTRY<int>;

// The table's traits, counting how often each stored key is read whole.
std::vector<const char*> compared;

struct COUNTING_KEYS : zelk_detail::CASELESS_KEYS {
    static int compare(const char* left, std::size_t left_owned, const char* right,
                       std::size_t right_owned) noexcept {
        compared.push_back(left);
        return CASELESS_KEYS::compare(left, left_owned, right, right_owned);
    }
    static bool same(const char* stored, const char* key, std::size_t owned) noexcept {
        compared.push_back(stored);
        return CASELESS_KEYS::same(stored, key, owned);
    }
};
using SCAN = zelk_detail::BUCKET_SCAN<COUNTING_KEYS, ENTRY>;

// A run of entries with the given keys, in that order, between two
// neighbours that stand for the buckets around it: a search that reads past
// its run meets them.
class RUN {
public:
    RUN(const std::vector<std::string>& keys, const std::string& neighbour) {
        sentinel.next = sentinel.prev = &sentinel;
        add(neighbour, -1);
        for (std::size_t i = 0; i < keys.size(); ++i)
            add(keys[i], static_cast<int>(i));
        add(neighbour, -2);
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

    // The run's i-th entry; its neighbours are at -1 and at its count.
    LINKS* at(std::ptrdiff_t i) const {
        LINKS* p = sentinel.next;
        for (; i >= 0; --i)
            p = p->next;
        return p;
    }
    LINKS* front() const { return at(0); }
    LINKS* back() const { return sentinel.prev->prev; }
    // Whether `key` is the key of one of the run's entries, not of a
    // neighbour.
    bool holds(const char* key) const {
        for (LINKS* p = front(); p != sentinel.prev; p = p->next)
            if (static_cast<ENTRY*>(p)->key() == key)
                return true;
        return false;
    }

private:
    void add(const std::string& key, int value) {
        ENTRY* const e = ENTRY::create(key.c_str(), key.size(), value, 0);
        zelk_detail::link_before(&sentinel, e);
    }
    LINKS sentinel;
};

int value_at(const ENTRY* e) { return e == nullptr ? -100 : e->value; }

// Whether the stored keys read whole since the last call are all of `run`,
// none of them read twice.
bool each_read_once_at_most(const RUN& run) {
    const std::vector<const char*> seen = compared;
    compared.clear();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (!run.holds(seen[i]))
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (seen[i] == seen[j])
                return false;
    }
    return true;
}

}  // namespace

TEST(bucket_scan, lower_bound_places_every_key_and_every_gap_from_both_ends) {
    // Runs of 1 to 9 entries, "b", "dd", "f", ... (lengths differ so that a
    // comparison is needed); the sought keys are each stored key in the other
    // case, found with order 0, and a key in each gap ("a", "c", ..., past the
    // last), placed before the first entry after it, or after the run's back.
    for (std::size_t count = 1; count <= 9; ++count) {
        SCOPED_TRACE(std::to_string(count) + " entries");
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < count; ++i)
            keys.push_back(std::string(i % 2 + 1, static_cast<char>('b' + 2 * i)));
        // Neighbours equal to a gap key: reaching one is a wrong answer.
        const RUN run(keys, "c");
        for (std::size_t i = 0; i <= count; ++i) {
            int order = 7;
            if (i < count) {
                const std::string stored = swap_case(keys[i]);
                LINKS* const found =
                    SCAN::lower_bound(run.front(), run.back(), static_cast<std::uint32_t>(count),
                                      stored.c_str(), stored.size() + 1, order);
                EXPECT_EQ(run.at(static_cast<std::ptrdiff_t>(i)), found) << stored;
                EXPECT_EQ(0, order) << stored;
                EXPECT_TRUE(each_read_once_at_most(run)) << stored;
            }
            const std::string gap(1, static_cast<char>('A' + 2 * i));
            LINKS* const place =
                SCAN::lower_bound(run.front(), run.back(), static_cast<std::uint32_t>(count),
                                  gap.c_str(), gap.size() + 1, order);
            EXPECT_EQ(run.at(static_cast<std::ptrdiff_t>(i)), place) << gap;
            EXPECT_GT(order, 0) << gap;
            EXPECT_TRUE(each_read_once_at_most(run)) << gap;
        }
    }
}

// The tag of a key, as the table gives it (bucket_ends.h).
std::uint32_t tag_of(const std::string& key) {
    std::uint32_t check;
    bool whole;
    const std::uint32_t hash = COUNTING_KEYS::hash(key.c_str(), key.size() + 1, check, whole);
    return BUCKET_ENDS::tag(BUCKET_SUMMARY::bits(hash, check));
}

TEST(bucket_scan, the_pick_compares_the_ends_it_is_given_then_scans_between) {
    // Runs of 1 to 9 entries, each key sought in the other case, and a near
    // miss of each. The ends the pick may compare come in three ways: those
    // whose tags the run's tally holds and match the key's (as the table
    // asks), every end (as if all had the key's tag), and none (as if no
    // tag matched). The pick compares only the ends it is given, each once,
    // and scans the entries between the four ends only when none of those
    // holds the key: so it finds a key at an end it is given or between the
    // ends, reads no entry twice and none outside the run, and finds nothing
    // a neighbour holds.
    for (std::size_t count = 1; count <= 9; ++count) {
        std::vector<std::string> keys;
        BUCKET_ENDS::RUN ends;
        for (std::size_t i = 0; i < count; ++i) {
            keys.push_back("kE" + std::string(1, static_cast<char>('a' + i)));
            ends.take(tag_of(keys.back()));
        }
        const auto n = static_cast<std::uint32_t>(count);
        const std::uint32_t tally = BUCKET_ENDS::tally(n, ends.lanes(n));
        const RUN run(keys, "kEz");
        // Whether place i is one of the four ends.
        const auto at_end = [count](std::size_t i) { return i < 2 || i + 2 >= count; };
        for (const char* given : {"tagged", "every end", "no end"}) {
            SCOPED_TRACE(std::to_string(count) + " entries, " + given);
            const std::string way = given;
            const auto find = [&](const std::string& key) {
                const std::uint32_t tag = tag_of(key);
                const std::uint32_t matches =
                    way == "tagged" ? BUCKET_ENDS::matches(tally, tag)
                    : way == "every end"
                        ? BUCKET_ENDS::matches(BUCKET_ENDS::tally(n, BUCKET_ENDS::first(tag)), tag)
                        : 0u;
                const int found = value_at(SCAN::pick_same(run.front(), run.back(), n, matches,
                                                           key.c_str(), key.size() + 1));
                EXPECT_TRUE(each_read_once_at_most(run)) << key;
                return found;
            };
            for (std::size_t i = 0; i < count; ++i) {
                const bool reachable = way != "no end" || !at_end(i);
                EXPECT_EQ(reachable ? static_cast<int>(i) : -100, find(swap_case(keys[i])))
                    << keys[i];
                std::string absent = keys[i];
                absent.back() = 'Z';
                EXPECT_EQ(-100, find(absent)) << absent;
            }
            EXPECT_EQ(-100, find("KEZ"));
        }
    }
}

TEST(bucket_scan, the_scan_finds_each_place_and_reads_each_entry_once) {
    // Runs of 1 to 9 entries whose keys are all of one length and first
    // byte, each of its own, or alternating between the two: every key is
    // found in the other case, a key of the same length and first byte as a
    // stored one but not the same is not, nor is a key that only the run's
    // neighbours hold; no key is read whole twice.
    const std::vector<bool (*)(std::size_t)> kinds = {
        [](std::size_t) { return true; },
        [](std::size_t) { return false; },
        [](std::size_t place) { return place % 2 == 0; },
    };
    for (std::size_t count = 1; count <= 9; ++count) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            SCOPED_TRACE(std::to_string(count) + " entries, kind " + std::to_string(k));
            std::vector<std::string> keys;
            for (std::size_t i = 0; i < count; ++i) {
                keys.push_back(kinds[k](i) ? "kE" + std::string(1, static_cast<char>('a' + i))
                                           : static_cast<char>('A' + i) + std::string(i + 1, 'x'));
            }
            const RUN run(keys, "kEz");
            const auto find = [&](const std::string& key) {
                const int found = value_at(SCAN::scan_same(run.front(), run.back(),
                                                           static_cast<std::uint32_t>(count),
                                                           key.c_str(), key.size() + 1));
                EXPECT_TRUE(each_read_once_at_most(run)) << key;
                return found;
            };
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_EQ(static_cast<int>(i), find(swap_case(keys[i]))) << keys[i];
                std::string absent = keys[i];
                absent.back() = 'Z';
                EXPECT_EQ(-100, find(absent)) << absent;
            }
            EXPECT_EQ(-100, find("KEZ"));
        }
    }
}

TEST(bucket_scan, scan_same_reads_no_entry_beyond_those_it_is_given) {
    // Seven entries of one length and first byte; scan_same given the five
    // between the ends, as the pick hands them on, finds those five and not
    // the ends, reading each entry once at most.
    const std::vector<std::string> keys = {"Ka", "Kb", "Kc", "Kd", "Ke", "Kf", "Kg"};
    const RUN run(keys, "Kz");
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string key = swap_case(keys[i]);
        const ENTRY* const found =
            SCAN::scan_same(run.at(1), run.at(5), 5, key.c_str(), key.size() + 1);
        const bool inner = i >= 1 && i <= 5;
        EXPECT_EQ(inner ? static_cast<int>(i) : -100, value_at(found)) << key;
        EXPECT_TRUE(each_read_once_at_most(run)) << key;
    }
}
