// bucket_records.h: the records of the table's buckets, in a near block and in segments.
// SPDX-License-Identifier: MIT

#ifndef ZELK_CONTAINERS_BUCKET_RECORDS_H
#define ZELK_CONTAINERS_BUCKET_RECORDS_H

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "zelk/containers/table_entry.h"

namespace zelk_detail {

// What the table knows of one bucket. Invariants, kept by the table: `head`
// is 0 exactly when the bucket holds no entry, and otherwise its first entry
// or, with the low bit set, its search index (which knows the first entry);
// `tally` is the number of entries of a bucket with an index, and of one
// without, its count and ends as bucket_ends.h says: 0 exactly when the
// bucket is empty, either way; `summary` is as bucket_summary.h says.
struct BUCKET {
    std::uintptr_t head;
    std::uint32_t tally;
    std::uint32_t summary;
};

// The record of a bucket in a segment: also its last entry, so that a search
// may walk the bucket from both ends at once (two independent chains of
// loads instead of one twice as long). Valid while the bucket holds entries
// and has no search index.
struct RECORD : BUCKET {
    LINKS* last;
};

// The records of buckets 0 .. count() - 1, and which of them hold entries,
// for any key and value types.
//
// Invariants:
// - Bucket 0's record is held here, a BUCKET without room for a last entry
//   (keeps_last(0) is false); every other bucket's is a RECORD. Segment
//   k >= 1 is buckets segment_low(k) onwards: segments of 1, 2, 4 ... 1024
//   buckets (buckets 1, 2-3, 4-7 ...), the near ones (k <= segment_shift),
//   then, from bucket 2048 on, segments of 2048. The records of the near
//   segments made so far, 1 to K, lie in one near block, in bucket order
//   after the occupancy bits of those segments (segment 1's first): a look-up
//   below bucket 2048 finds its record from the block's address alone, which
//   does not wait for the bucket's number. The opening of near segment K + 1
//   replaces the block by one twice as large, copied; so near records move,
//   at most 2047 of them (49,128 bytes) at once, and their contents stay. A
//   far segment is allocated, zeroed, when its first bucket opens, and never
//   moves or shrinks until release().
// - The directory, null while bucket 0 is the only bucket, holds a slot and
//   a bit per segment: the segments below near_slots in its first block,
//   allocated for 4 segments and doubled when a segment falls beyond it, up
//   to near_slots; the others in far blocks of far_slots each, allocated
//   when their first segment is, and found through an array of far_blocks
//   pointers, allocated with the first far block.
// - Each segment carries a bit per bucket, set exactly while the bucket
//   holds an entry (mark_occupied / mark_empty, called by the table); the
//   directory's bit of a segment is set exactly while any of its bits is.
//   Bucket 0 has no bit: its count says it.
// - mask() is the range less one: the range is the smallest power of two
//   not below count(), and 2 while there is one bucket (so that opening
//   bucket 1 splits bucket 0). It is kept where the layout has room for it
//   (8-byte pointers) and derived from count() where it has not.
// - No allocation made here is a request of 64 KiB or more, whatever the
//   number of buckets: a heap that refuses large requests still lets the
//   table grow until memory runs out.
class BUCKET_RECORDS {
public:
    // Segments past the doubling ones hold 2048 records, the most below
    // 64 KiB: 2048 records and their bits take 49,416 bytes with 8-byte
    // pointers (33,032 with 4-byte ones), 4096 would take 98,824.
    static constexpr std::uint32_t segment_shift = 11;
    static constexpr std::uint32_t segment_size = 1u << segment_shift;
    // The directory's first size, in segments: buckets up to 7 (up to 32 entries)
    // in a block of 56 bytes (32 with 4-byte pointers), so that a small map
    // pays little for it.
    static constexpr std::uint32_t first_directory = 4;
    // The directory's first block stops doubling at 4096 slots (33,304 bytes
    // with 8-byte pointers), which cover the buckets below 8.4 million (about
    // 33 million entries); a far block of as many slots (33,288 bytes) covers
    // 8.4 million more, and the array that finds them has room for every far
    // block up to bucket 2^32 - 1 (4 KiB).
    static constexpr std::uint32_t near_slots = 4096;
    static constexpr std::uint32_t far_shift = 12;
    static constexpr std::uint32_t far_slots = 1u << far_shift;
    static constexpr std::uint32_t most_segments =
        segment_shift + (0xFFFFFFFFu >> segment_shift) + 1;
    static constexpr std::uint32_t far_blocks =
        (most_segments - near_slots + far_slots - 1) / far_slots;

    // One bucket, 0, empty; allocates nothing.
    BUCKET_RECORDS() noexcept { reset(); }
    BUCKET_RECORDS(const BUCKET_RECORDS&) = delete;
    BUCKET_RECORDS& operator=(const BUCKET_RECORDS&) = delete;
    ~BUCKET_RECORDS() { release(); }

    std::uint32_t count() const { return bucket_count; }
    std::uint32_t mask() const {
#if UINTPTR_MAX > 0xFFFFFFFFu
        return range_mask;
#else
        return mask_for(bucket_count);
#endif
    }

    // The range less one for `buckets` buckets in use (see mask()).
    static std::uint32_t mask_for(std::uint32_t buckets) {
        return ~0u >> __builtin_clz((buckets - 1) | 1u);
    }
    // The bucket of `hash` among `buckets` buckets, `mask` their range less
    // one: hash & mask, or hash & (mask >> 1) when that is not in use (its
    // top bit is then set, and only half the range is). Without a branch:
    // which way it goes is the hash's, as likely as not when the buckets fill
    // three quarters of the range. `lower` is made opaque and the odds are
    // given as even, so that the compiler selects (a cmov: a step shorter on
    // a look-up's path than masks) rather than branching.
    static std::uint32_t bucket_in(std::uint32_t hash, std::uint32_t buckets, std::uint32_t mask) {
        const std::uint32_t bucket = hash & mask;
        std::uint32_t lower = hash & (mask >> 1);
        asm("" : "+r"(lower));
        return __builtin_expect_with_probability(bucket >= buckets, true, 0.5) ? lower : bucket;
    }
    std::uint32_t bucket_of(std::uint32_t hash) const {
        return bucket_in(hash, bucket_count, mask());
    }
    // The bucket of `hash` once bucket count() has opened.
    std::uint32_t bucket_after_opening(std::uint32_t hash) const {
        return bucket_in(hash, bucket_count + 1, mask_for(bucket_count + 1));
    }
    // The bucket whose entries the opening of bucket count() divides.
    std::uint32_t split_source() const {
        const std::uint32_t added = bucket_count;
        const std::uint32_t range = mask() + 1;
        return added - (added >= range ? range : range >> 1);
    }

    BUCKET& record(std::uint32_t b) const {
        if (b == 0)
            return const_cast<BUCKET&>(bucket0);
        const std::uintptr_t base = b < segment_size ? directory->near : slot(segment_of(b));
        return *reinterpret_cast<RECORD*>(base + b * sizeof(RECORD));
    }
    static bool keeps_last(std::uint32_t b) { return b != 0; }
    // Where the record of a bucket other than 0 keeps its last entry.
    static LINKS*& last_link(BUCKET& r) noexcept { return static_cast<RECORD&>(r).last; }

    // Records that bucket b now holds an entry, or holds none.
    void mark_occupied(std::uint32_t b) noexcept {
        if (b == 0)
            return;
        const std::uint32_t k = segment_of(b);
        set_bit(segment_bits(k), b - segment_low(k));
        if (k < near_slots)
            set_bit(directory_bits(), k);
        else
            set_far_bit(k);
    }
    void mark_empty(std::uint32_t b) noexcept;

    // The lowest bucket above b that holds an entry, or count() when none
    // does: the bucket whose first entry follows bucket b's run.
    std::uint32_t next_occupied(std::uint32_t b) const noexcept {
        if (directory == nullptr)
            return bucket_count;
        const std::uint32_t none = ~0u;
        std::uint32_t k = segment_of(b);
        if (k > 0) {
            const std::uint32_t i =
                next_bit(segment_bits(k), segment_words(k), b - segment_low(k) + 1, none);
            if (i != none)
                return segment_low(k) + i;
        }
        std::uint32_t next =
            k + 1 < directory->capacity
                ? next_bit(directory_bits(), directory_words(directory->capacity), k + 1, none)
                : none;
        if (next == none && directory->far != nullptr)
            next = next_far_segment(k + 1 > near_slots ? k + 1 : near_slots);
        if (next == none)
            return bucket_count;
        k = next;
        const std::uint32_t i = next_bit(segment_bits(k), segment_words(k), 0, none);
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(i != none && "a segment marked occupied holds an occupied bucket");
        // GCOVR_EXCL_BR_STOP
        return segment_low(k) + i;
    }

    // What the opening of bucket count() allocates when that bucket is the
    // first of its segment: the segment and, when the segment falls beyond
    // the directory, a larger directory. Owned here until open() installs it.
    class GROWTH {
    public:
        GROWTH() = default;
        GROWTH(const GROWTH&) = delete;
        GROWTH& operator=(const GROWTH&) = delete;
        ~GROWTH() {
            // Inline: most openings take nothing, and need no call.
            if (holds)
                discard();
        }

    private:
        friend class BUCKET_RECORDS;
        void discard() noexcept;
        void* directory = nullptr;  // a larger first block
        void* far_array = nullptr;  // the array of far blocks, with the first of them
        void* far_block = nullptr;
        void* segment = nullptr;  // a far segment, or a near block for segments 1 to k
        std::uint32_t k = 0;
        bool holds = false;  // any of the above
    };
    // Allocates into `growth` what opening bucket count() needs; changes
    // nothing here. Throws std::bad_alloc.
    void reserve(GROWTH& growth) const {
        if (!opens_in_place())
            reserve_segment(growth);
    }
    // Whether bucket count() opens in a segment already made, and so needs
    // nothing from reserve().
    bool opens_in_place() const {
        const std::uint32_t added = bucket_count;
        return added != segment_low(segment_of(added));
    }
    // Opens bucket count(), empty, in a segment already made. Allocates nothing.
    void open_in_place() noexcept {
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(opens_in_place() && "the bucket's segment is made");
        // GCOVR_EXCL_BR_STOP
        set_bucket_count(bucket_count + 1);
    }
    // Opens bucket count(), empty, with what reserve() took. Allocates nothing.
    void open(GROWTH& growth) noexcept {
        if (growth.segment != nullptr)
            install(growth);
        set_bucket_count(bucket_count + 1);
    }

    // Opens buckets until there are as many as `other` has, the directory
    // made at its final size first. On a failure the exception propagates
    // and every bucket opened so far stays, for release().
    void open_as_many_as(const BUCKET_RECORDS& other);

    // Releases these records and takes over those of `other`, which is left
    // with bucket 0 only. Allocates nothing.
    void take(BUCKET_RECORDS& other) noexcept;

    // Frees every segment and the directory: bucket 0 only, empty.
    void release() noexcept;

    // Null when the occupancy bits and the directory's bits agree with the
    // records' counts and with each other; else the first broken invariant.
    const char* check_invariants() const noexcept;

    // Geometry, for tests: segment k's first bucket and size in records, the
    // bytes of its allocation (for a near segment, the near block it makes),
    // and the bytes of a directory of `capacity` segments.
    static std::uint32_t segment_of(std::uint32_t b) {
        if (b >= segment_size)
            return segment_shift + (b >> segment_shift);
        return b == 0 ? 0u : 32u - static_cast<std::uint32_t>(__builtin_clz(b));
    }
    static std::uint32_t segment_low(std::uint32_t k) {
        return k > segment_shift ? (k - segment_shift) << segment_shift : 1u << (k - 1);
    }
    static std::uint32_t segment_records(std::uint32_t k) {
        return k > segment_shift ? segment_size : 1u << (k - 1);
    }
    static std::size_t segment_bytes(std::uint32_t k) {
        if (k <= segment_shift)
            return near_words(k) * std::size_t{8} + (segment_low(k) * 2 - 1) * sizeof(RECORD);
        return segment_words(k) * std::size_t{8} + segment_records(k) * sizeof(RECORD);
    }
    static std::size_t directory_bytes(std::uint32_t capacity) {
        return sizeof(DIRECTORY) + capacity * sizeof(std::uintptr_t) +
               directory_words(capacity) * std::size_t{8};
    }
    static std::size_t far_block_bytes() { return sizeof(FAR_BLOCK); }
    // The array has a null pointer after the last far block it can hold.
    static std::size_t far_array_bytes() { return (far_blocks + 1) * sizeof(FAR_BLOCK*); }

private:
    // A far block: the slots and bits of segments near_slots + j * far_slots
    // onwards.
    struct FAR_BLOCK {
        std::uintptr_t slots[far_slots];
        std::uint64_t bits[far_slots / 64];
    };
    // The directory's first block: this header, then `capacity` slots, one a
    // segment (see slots()), then a bit per segment. Its size keeps the
    // slots, and the bits after them, 8-aligned.
    struct alignas(8) DIRECTORY {
        FAR_BLOCK** far;  // null until a segment reaches near_slots
        // The near block's address less one record: bucket b's record is at
        // near + b records, for b below the block's 2^K.
        std::uintptr_t near;
        std::uint32_t capacity;
    };

    // Words of occupancy bits: one to spare, so that a search may start just
    // past the last bucket.
    static std::uint32_t segment_words(std::uint32_t k) { return segment_records(k) / 64 + 1; }
    // The words of occupancy bits of near segments 1 to k, which start a near
    // block: segment_words(j) each.
    static std::uint32_t near_words(std::uint32_t k) {
        std::uint32_t words = 0;
        for (std::uint32_t j = 1; j <= k; ++j)
            words += segment_words(j);
        return words;
    }
    static std::uint32_t directory_words(std::uint32_t capacity) { return capacity / 64 + 1; }

    // Slot k of a far segment holds the address of its records less
    // segment_low(k) records, so that bucket b's record is at slot + b
    // records whatever the segment's size; that of a near segment, the
    // address of its bits in the near block.
    std::uintptr_t* slots() const { return reinterpret_cast<std::uintptr_t*>(directory + 1); }
    std::uint64_t* directory_bits() const {
        return reinterpret_cast<std::uint64_t*>(slots() + directory->capacity);
    }
    // Segment k's slot: in the first block, or in a far block (a branch that
    // a table below 8.4 million buckets always takes the same way).
    std::uintptr_t& slot(std::uint32_t k) const {
        if (k < near_slots)
            return slots()[k];
        const std::uint32_t j = k - near_slots;
        return directory->far[j >> far_shift]->slots[j & (far_slots - 1)];
    }
    // Segment k's occupancy bits: in the near block, or before the records
    // of a far segment, at the start of its allocation.
    std::uint64_t* segment_bits(std::uint32_t k) const {
        if (k <= segment_shift)
            return reinterpret_cast<std::uint64_t*>(slot(k));
        return reinterpret_cast<std::uint64_t*>(slot(k) + segment_low(k) * sizeof(RECORD)) -
               segment_words(k);
    }

    static void set_bit(std::uint64_t* bits, std::uint32_t i) {
        bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    // The lowest bit set at or after `from` in bits[0, words), or `none`;
    // `from` lies in the words.
    static std::uint32_t next_bit(const std::uint64_t* bits, std::uint32_t words,
                                  std::uint32_t from, std::uint32_t none) {
        std::uint32_t w = from / 64;
        std::uint64_t word = bits[w] & (~std::uint64_t{0} << (from % 64));
        while (word == 0) {
            if (++w == words)
                return none;
            word = bits[w];
        }
        return w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(word));
    }

    // The directory's bit of segment k, at or beyond near_slots.
    void set_far_bit(std::uint32_t k) noexcept;
    bool far_bit(std::uint32_t k) const noexcept;
    // The lowest occupied segment at or after `from` (near_slots or more),
    // or ~0u.
    std::uint32_t next_far_segment(std::uint32_t from) const noexcept;
    void reserve_segment(GROWTH& growth) const;
    void install(GROWTH& growth) noexcept;
    void reset() noexcept {
        directory = nullptr;
        set_bucket_count(1);
        bucket0 = BUCKET{};
    }
    void set_bucket_count(std::uint32_t buckets) noexcept {
        bucket_count = buckets;
#if UINTPTR_MAX > 0xFFFFFFFFu
        range_mask = mask_for(buckets);
#endif
    }

    DIRECTORY* directory;
    std::uint32_t bucket_count;
#if UINTPTR_MAX > 0xFFFFFFFFu
    std::uint32_t range_mask;  // mask_for(bucket_count), in what would be padding
#endif
    BUCKET bucket0;  // bucket 0's record
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_BUCKET_RECORDS_H
