// bucket_scan_test.cpp: the searches of a bucket's run, on runs the test links by hand.
// SPDX-License-Identifier: MIT

#include "zelk/containers/bucket_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/caseless.h"
#include "zelk/containers/caseless_keys.h"
#include "zelk/containers/table_entry.h"

namespace {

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

TEST(bucket_scan, pick_and_scan_find_each_place_whatever_the_neighbours) {
    // Runs of 1 to 9 entries whose keys are all of one length and first
    // byte, each of its own, alternating between the two, or alike only
    // between the four ends: the pick among the ends sees each kind of
    // neighbour at each place, and so does the plain scan. Every key is
    // found in the other case; a key of the same length and first byte as a
    // stored one, but not the same, is not; nor is a key that only the run's
    // neighbours hold. The scan reads each key whole once at most, and so
    // does the pick unless two of its ends may be the key.
    struct KIND {
        const char* name;
        bool (*alike)(std::size_t place, std::size_t count);
        bool ends_differ;  // at most one of the four ends may be a sought key
    };
    const KIND kinds[] = {
        {"alike", [](std::size_t, std::size_t) { return true; }, false},
        {"unalike", [](std::size_t, std::size_t) { return false; }, true},
        {"alternating", [](std::size_t place, std::size_t) { return place % 2 == 0; }, false},
        {"alike between the ends",
         [](std::size_t place, std::size_t count) { return place >= 2 && place + 2 < count; },
         true},
    };
    for (const bool cached : {true, false}) {
        for (std::size_t count = 1; count <= 9; ++count) {
            for (const KIND& kind : kinds) {
                SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(count) +
                             (cached ? " entries, picked" : " entries, scanned"));
                // "kEa", "kEb" ... or "Ax", "Bxx" ...; absent ones end in 'Z'.
                std::vector<std::string> keys;
                for (std::size_t i = 0; i < count; ++i) {
                    keys.push_back(kind.alike(i, count)
                                       ? "kE" + std::string(1, static_cast<char>('a' + i))
                                       : static_cast<char>('A' + i) + std::string(i + 1, 'x'));
                }
                const RUN run(keys, "kEz");
                const bool once = !cached || kind.ends_differ;
                const auto find = [&](const std::string& key) {
                    const auto n = static_cast<std::uint32_t>(count);
                    const int found =
                        value_at(cached ? SCAN::pick_same(run.front(), run.back(), n, key.c_str(),
                                                          key.size() + 1)
                                        : SCAN::scan_same(run.front(), run.back(), n, key.c_str(),
                                                          key.size() + 1));
                    EXPECT_TRUE(each_read_once_at_most(run) || !once) << key;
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
