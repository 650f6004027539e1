// bucket_ends.h: the word a small bucket's record keeps of its count and its ends.
// SPDX-License-Identifier: MIT
// Internal: neither installed nor exported.

#ifndef ZELK_CONTAINERS_BUCKET_ENDS_H
#define ZELK_CONTAINERS_BUCKET_ENDS_H

#include <cstdint>

namespace zelk_detail {

// The tally of a bucket without a search index, which its record keeps
// (bucket_records.h): its count of entries, below `limit`, in the low four
// bits, and above them a 6-bit tag of the key at each of its four ends, so
// that a look-up finds the entry that may hold its key without reading the
// others. A tag is a mix of the key's summary bits (bucket_summary.h, as its
// bucket's summary covers them).
//
// Invariant: the lanes make two pairs, 14 bits apart. The front pair, lanes 0
// and 2, holds the tags of the bucket's first and second entries; the back
// pair, lanes 1 and 3, those of its last and second from the last. With one
// entry, lanes 0 and 1 hold its tag and lanes 2 and 3 anything; with two or
// three, the pairs overlap. An empty bucket's tally is 0. Each lane has 7
// bits: the tag, and above it a guard bit, which is set exactly on the lanes
// a look-up leaves unread: lane k while the bucket holds k entries or fewer.
//
// So an insertion changes each pair on its own, when its key goes first or
// second, last or second from the last; and a look-up reads lane k only
// while the bucket holds more than k entries, which meets each end once, and
// learns which lanes those are from the tally itself, not from its count.
//
// A table may stop keeping the lanes once it no longer reads them
// (linear_hash_table.h, tagged_entries); the count stays exact.
struct BUCKET_ENDS {
    // A tally counts fewer entries than this.
    static constexpr std::uint32_t limit = 16;
    static constexpr std::uint32_t count_mask = limit - 1;
    static constexpr unsigned tag_bits = 6;

    // The tag of a key whose summary bits (covered) are `bits`.
    static std::uint32_t tag(std::uint32_t bits) noexcept {
        return (bits * 0x9E3779B1u) >> (32 - tag_bits);
    }

    static std::uint32_t count(std::uint32_t tally) noexcept { return tally & count_mask; }
    // The tally of `count` entries (0 to limit - 1) with these lanes, tags
    // only, and the guards of the lanes its look-ups leave unread.
    static std::uint32_t tally(std::uint32_t count, std::uint32_t lanes) noexcept {
        return count | lanes | unread_guards[in_use(count)];
    }
    // The lanes of a bucket's first entry, of tag `tag`.
    static std::uint32_t first(std::uint32_t tag) noexcept { return tag * repeat; }

    // Where an insertion puts its key in a run, as its neighbours tell it:
    // before the first entry, the second, the last, or after the last (with
    // one entry, the first two hold together and so do the last two).
    struct PLACE {
        bool first;
        bool second;
        bool last;
        bool after_last;
    };
    // The tally of a run of 1 to limit - 2 entries, `tally`, once a key of tag
    // `tag` goes to `place`.
    static std::uint32_t inserted(std::uint32_t tally, PLACE place, std::uint32_t tag) noexcept {
        // A pair whose end the key takes moves inward by a lane; one whose
        // second place it takes keeps its end; either way the key's tag goes
        // where it stands. Both pairs at once, with no branch on the place,
        // which is as good as random.
        const std::uint32_t lanes = tally & tags;
        const std::uint32_t moved =
            (front_pair & mask(place.first)) | (back_pair & mask(place.after_last));
        const std::uint32_t seconded =
            (front_pair & mask(place.second)) | (back_pair & mask(place.last));
        const std::uint32_t at_ends = tag << shift_0 | tag << shift_1;
        const std::uint32_t inward = (lanes << pair_step & inner_lanes) | at_ends;
        const std::uint32_t behind = (lanes & end_lanes) | at_ends << pair_step;
        const std::uint32_t moved_lanes =
            (inward & moved) | (behind & seconded) | (lanes & ~(moved | seconded));
        // The lowest guard set is that of the lane the new entry brings into
        // use (none is set from four entries on).
        const std::uint32_t unread = tally & guards;
        return (count(tally) + 1) | moved_lanes | (unread & (unread - 1));
    }

    // The lanes of a run taken an entry at a time in its order: a split's
    // halves, as it deals their entries out. It holds the tags of the last
    // `span` entries taken, which give the lanes of a run of up to `span`;
    // those of a longer one need its first two tags besides.
    class RUN {
    public:
        static constexpr std::uint32_t span = 64 / tag_bits;

        // Takes an entry of tag `tag` after those taken so far.
        void take(std::uint32_t tag) noexcept { recent = recent << tag_bits | tag; }
        // The lanes of a run of `count` entries taken, 1 to `span`.
        std::uint32_t lanes(std::uint32_t count) const noexcept {
            return lanes(from_last(count - 1), from_last(count - 1 - (count > 1 ? 1 : 0)));
        }
        // The lanes of a run of one entry or more whose first two tags are
        // `first` and `second` (with one, `second` is its tag too).
        std::uint32_t lanes(std::uint32_t first, std::uint32_t second) const noexcept {
            return first << shift_0 | from_last(0) << shift_1 | second << (shift_0 + pair_step) |
                   from_last(1) << (shift_1 + pair_step);
        }

    private:
        // The tag of the entry taken `back` entries before the last.
        std::uint32_t from_last(std::uint32_t back) const noexcept {
            return static_cast<std::uint32_t>(recent >> (tag_bits * back)) & tag_mask;
        }
        std::uint64_t recent = 0;  // the tags taken, the last in the low bits
    };

    // The guard bits of the lanes in use of `tally` whose tag is `tag`; 0
    // when none is.
    static std::uint32_t matches(std::uint32_t tally, std::uint32_t tag) noexcept {
        // Each lane of x is 0 where the tag is the key's; its guard is 0.
        const std::uint32_t x = (tally ^ (tag * repeat)) & tags;
        // Adding the largest tag to a lane sets its guard exactly when the
        // lane is not 0, and carries no further; the tally's own guards
        // strike out the lanes not in use, in the same step as a lane that
        // differs, so that no look-up of the count lengthens the search.
        const std::uint32_t differ = (x + tags) | tally;
        return ~differ & guards;
    }
    // Whether two tallies of one entry or more count alike and agree on
    // every lane the invariant fixes, and on their guards.
    static bool agree(std::uint32_t a, std::uint32_t b) noexcept {
        const std::uint32_t fixed = count(a) > 1 ? tags : lane_0 | lane_1;
        return ((a ^ b) & (count_mask | fixed | guards)) == 0;
    }
    // Of a guard bit that matches() gave: whether its lane is one of the two
    // from the back, and whether it is one of the two inner ones.
    static bool from_back(std::uint32_t guard) noexcept { return (guard & guard_back) != 0; }
    static bool inner(std::uint32_t guard) noexcept { return (guard & guard_inner) != 0; }

private:
    static constexpr std::uint32_t tag_mask = (1u << tag_bits) - 1;
    // Lane k starts at bit 4 + 7k: 4, 11, 18 and 25; its guard is the lane's
    // top bit.
    static constexpr unsigned shift_0 = 4;
    static constexpr unsigned shift_1 = 11;
    static constexpr unsigned pair_step = 14;  // from lane 0 to 2, and from 1 to 3
    static constexpr std::uint32_t lane_0 = tag_mask << shift_0;
    static constexpr std::uint32_t lane_1 = tag_mask << shift_1;
    static constexpr std::uint32_t front_pair = lane_0 | lane_0 << pair_step;
    static constexpr std::uint32_t back_pair = lane_1 | lane_1 << pair_step;
    static constexpr std::uint32_t end_lanes = lane_0 | lane_1;
    static constexpr std::uint32_t inner_lanes = end_lanes << pair_step;
    static constexpr std::uint32_t repeat = (1u << 4) | (1u << 11) | (1u << 18) | (1u << 25);
    static constexpr std::uint32_t tags = repeat * tag_mask;
    static constexpr std::uint32_t guards = repeat << tag_bits;
    static constexpr std::uint32_t guard_back = (1u << 17) | (1u << 31);   // lanes 1 and 3
    static constexpr std::uint32_t guard_inner = (1u << 24) | (1u << 31);  // lanes 2 and 3
    // The guards of the lanes a look-up leaves unread with 0 to 4 entries or
    // more: with none, no guard, so that an empty tally is 0.
    static constexpr std::uint32_t unread_guards[5] = {0, guards & ~0x7FFu, guards & ~0x3FFFFu,
                                                       guards & ~0x1FFFFFFu, 0};
    static std::uint32_t in_use(std::uint32_t count) noexcept { return count < 4 ? count : 4; }
    // All ones when `which` holds, else 0.
    static std::uint32_t mask(bool which) noexcept {
        return 0u - static_cast<std::uint32_t>(which);
    }
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_BUCKET_ENDS_H
