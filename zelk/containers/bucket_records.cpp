// bucket_records.cpp: the cold paths of the bucket records, which no key type changes.
// SPDX-License-Identifier: MIT

#include "zelk/containers/bucket_records.h"

#include <cassert>
#include <cstring>
#include <new>

namespace zelk_detail {

namespace {

// A zeroed allocation of `bytes`.
void* zeroed(std::size_t bytes) {
    // When the allocation throws, nothing has been written or is held. The all-zero bytes matter
    // to the callers: fresh pointers read as null and fresh bitmaps as empty.
    void* const memory = ::operator new(bytes);
    std::memset(memory, 0, bytes);
    return memory;
}

}  // namespace

// Works on a growth filled only in part, since deleting a null pointer does nothing. Each pointer
// is nulled afterwards, so a second call frees nothing twice.
void BUCKET_RECORDS::GROWTH::discard() noexcept {
    ::operator delete(directory);
    ::operator delete(far_array);
    ::operator delete(far_block);
    ::operator delete(segment);
    directory = far_array = far_block = segment = nullptr;
    holds = false;
}

// For segments from near_slots on only: the high bits of j pick the far block, the low bits the
// bit within it. That block must already be in the array.
void BUCKET_RECORDS::set_far_bit(std::uint32_t k) noexcept {
    const std::uint32_t j = k - near_slots;
    set_bit(directory->far[j >> far_shift]->bits, j & (far_slots - 1));
}

bool BUCKET_RECORDS::far_bit(std::uint32_t k) const noexcept {
    const std::uint32_t j = k - near_slots;
    const std::uint32_t i = j & (far_slots - 1);
    return (directory->far[j >> far_shift]->bits[i / 64] >> (i % 64) & 1u) != 0;
}

// Finds the first far segment from `from` on whose directory bit is set, or ~0u when there is
// none. `from` must be near_slots or more, or the subtraction wraps.
std::uint32_t BUCKET_RECORDS::next_far_segment(std::uint32_t from) const noexcept {
    // The array ends with a null pointer past the last far block it can hold.
    std::uint32_t start = (from - near_slots) & (far_slots - 1);
    for (std::uint32_t j = (from - near_slots) >> far_shift; directory->far[j] != nullptr; ++j) {
        const std::uint32_t i = next_bit(directory->far[j]->bits, far_slots / 64, start, far_slots);
        if (i != far_slots)
            return near_slots + (j << far_shift) + i;
        // Only the first block is searched from the middle; the later ones count from their bit 0.
        start = 0;
    }
    return ~0u;
}

// Bucket 0 has no bit, its record standing outside the segments. For another bucket the bit at i
// is cleared: i = 70 is bit 6 of word 1.
void BUCKET_RECORDS::mark_empty(std::uint32_t b) noexcept {
    if (b == 0)
        return;
    const std::uint32_t k = segment_of(b);
    const std::uint32_t i = b - segment_low(k);
    std::uint64_t* const bits = segment_bits(k);
    bits[i / 64] &= ~(std::uint64_t{1} << (i % 64));
    // The directory's bit covers the whole segment, so it may be cleared only once no word has a
    // bit left.
    for (std::uint32_t w = 0; w < segment_words(k); ++w) {
        if (bits[w] != 0)
            return;
    }
    if (k < near_slots) {
        directory_bits()[k / 64] &= ~(std::uint64_t{1} << (k % 64));
    } else {
        const std::uint32_t j = k - near_slots;
        const std::uint32_t f = j & (far_slots - 1);
        directory->far[j >> far_shift]->bits[f / 64] &= ~(std::uint64_t{1} << (f % 64));
    }
}

// Does all the allocating for the next segment and changes nothing in the records, so that a throw
// here leaves them as they were. install() then puts the blocks in place.
void BUCKET_RECORDS::reserve_segment(GROWTH& growth) const {
    const std::uint32_t k = segment_of(bucket_count);
    // Buckets count from 0, so bucket_count is the number of the bucket about to be opened.
    growth.k = k;
    growth.holds = true;  // from the first allocation on
    if (k < near_slots) {
        // Segments are opened in order, so k is at most one past the last slot and a single
        // doubling makes room for it.
        if (directory == nullptr || k >= directory->capacity) {
            const std::uint32_t capacity =
                directory == nullptr ? first_directory : 2 * directory->capacity;
            growth.directory = zeroed(directory_bytes(capacity));
            static_cast<DIRECTORY*>(growth.directory)->capacity = capacity;
        }
    } else {
        if (directory->far == nullptr)
            growth.far_array = zeroed(far_array_bytes());
        if (((k - near_slots) & (far_slots - 1)) == 0)
            growth.far_block = zeroed(far_block_bytes());
    }
    growth.segment = zeroed(segment_bytes(k));
}

// Takes over what reserve_segment() allocated, without allocating. Each pointer is nulled as the
// records take it, so that discard() can't free a block in use.
void BUCKET_RECORDS::install(GROWTH& growth) noexcept {
    if (growth.directory != nullptr) {
        DIRECTORY* const larger = static_cast<DIRECTORY*>(growth.directory);
        if (directory != nullptr) {
            // The bitmap stands after the slots, so a larger capacity moves it: slots and bits are
            // copied separately, each to its new offset.
            std::uintptr_t* const to = reinterpret_cast<std::uintptr_t*>(larger + 1);
            std::memcpy(to, slots(), directory->capacity * sizeof(std::uintptr_t));
            std::memcpy(to + larger->capacity, directory_bits(),
                        directory_words(directory->capacity) * std::size_t{8});
            larger->far = directory->far;
            larger->near = directory->near;
            ::operator delete(directory);
        }
        directory = larger;
        growth.directory = nullptr;
    }
    if (growth.far_array != nullptr) {
        directory->far = static_cast<FAR_BLOCK**>(growth.far_array);
        growth.far_array = nullptr;
    }
    // Comes after the far array is in place, as the block is entered in that array.
    if (growth.far_block != nullptr) {
        directory->far[(growth.k - near_slots) >> far_shift] =
            static_cast<FAR_BLOCK*>(growth.far_block);
        growth.far_block = nullptr;
    }
    const std::uint32_t k = growth.k;
    const auto block = reinterpret_cast<std::uintptr_t>(growth.segment);
    if (k <= segment_shift) {
        // The near block of segments 1 to k: each segment's bits in turn,
        // then the records. Those of 1 to k - 1 go where they were in the
        // old block, which goes.
        const std::uintptr_t old = slot(1);
        std::uintptr_t records = block;
        for (std::uint32_t j = 1; j <= k; ++j) {
            slot(j) = records;
            records += segment_words(j) * std::uintptr_t{8};
        }
        if (k > 1) {
            // Each earlier segment's bits keep their offset from the block's start, so one copy up
            // to where segment k's bits begin moves them all.
            std::memcpy(growth.segment, reinterpret_cast<const void*>(old), slot(k) - block);
            // The records move further along, past segment k's bits. They are those of buckets 1
            // to segment_low(k) - 1: with a segment_low(k) of 4, three records. directory->near
            // must still point into the old block here.
            std::memcpy(reinterpret_cast<void*>(records),
                        reinterpret_cast<const void*>(directory->near + sizeof(RECORD)),
                        (segment_low(k) - 1) * sizeof(RECORD));
            ::operator delete(reinterpret_cast<void*>(old));
        }
        // Set back by one record, so that adding b * sizeof(RECORD) gives bucket b's record with
        // no subtraction; bucket 1 comes first in the block.
        directory->near = records - sizeof(RECORD);
    } else {
        const std::uintptr_t records = block + segment_words(k) * std::uintptr_t{8};
        // Biased likewise by the segment's first bucket. As unsigned integers, a difference that
        // wraps comes right when the bucket's offset is added.
        slot(k) = records - segment_low(k) * sizeof(RECORD);
    }
    growth.segment = nullptr;
    growth.holds = false;
}

void BUCKET_RECORDS::open_as_many_as(const BUCKET_RECORDS& other) {
    // GCOVR_EXCL_BR_START: a failing assert aborts
    assert(directory == nullptr && "opened from bucket 0 alone");
    // GCOVR_EXCL_BR_STOP
    if (other.directory != nullptr) {
        // The first block at its final size, so that only segments (and far
        // blocks) follow.
        const std::uint32_t capacity = other.directory->capacity;
        directory = static_cast<DIRECTORY*>(zeroed(directory_bytes(capacity)));
        directory->capacity = capacity;
    }
    // Each turn reserves before it opens, so a throw comes before that turn's bucket is opened.
    while (bucket_count < other.bucket_count) {
        GROWTH growth;
        reserve(growth);  // GCOVR_EXCL_BR_LINE: gcov counts no cleanup arc, though tests throw here
        open(growth);
    }
}

// `other` must be a different object, since release() would empty it first. Resetting it at the
// end leaves the blocks one owner.
void BUCKET_RECORDS::take(BUCKET_RECORDS& other) noexcept {
    release();
    directory = other.directory;
    set_bucket_count(other.bucket_count);
    bucket0 = other.bucket0;
    other.reset();
}

void BUCKET_RECORDS::release() noexcept {
    if (directory != nullptr) {
        // Segments above segment_shift have an allocation each, starting at their bits. They go
        // first, because finding them reads the directory and the far blocks.
        for (std::uint32_t k = segment_of(bucket_count - 1); k > segment_shift; --k)
            ::operator delete(segment_bits(k));
        ::operator delete(reinterpret_cast<void*>(slot(1)));  // the near block, or null
        if (directory->far != nullptr) {
            for (std::uint32_t j = 0; directory->far[j] != nullptr; ++j)
                ::operator delete(directory->far[j]);
            ::operator delete(directory->far);
        }
        ::operator delete(directory);
    }
    reset();
}

// Gives null when all holds, else the message of a broken invariant.
const char* BUCKET_RECORDS::check_invariants() const noexcept {
    FIRST_BROKEN check;
    check.expect(mask() == mask_for(bucket_count),
                 "the mask is the range of the buckets in use less one");
    if (directory == nullptr) {
        check.expect(bucket_count == 1, "a directory exists once bucket 1 does");
        return check.broken;
    }
    // Every slot the directory has room for, in its first block and in the
    // far blocks made.
    std::uint32_t slots_made = directory->capacity;
    for (std::uint32_t j = 0; directory->far != nullptr && directory->far[j] != nullptr; ++j)
        slots_made = near_slots + (j + 1) * far_slots;
    const std::uint32_t last = segment_of(bucket_count - 1);
    check.expect(last < slots_made, "the directory has a slot for every segment");
    std::uintptr_t near_bits = slot(1);  // where the next near segment's bits belong
    // Slots past the last segment are visited too: `any` stays false for them, so their directory
    // bits must be clear.
    for (std::uint32_t k = 1; k < slots_made && check.broken == nullptr; ++k) {
        bool any = false;
        if (k <= last) {
            if (k <= segment_shift) {
                check.expect(slot(k) == near_bits,
                             "the near segments' bits follow each other in the near block");
                near_bits += segment_words(k) * std::uintptr_t{8};
            }
            const std::uint64_t* const bits = segment_bits(k);
            // Runs over whole words, so bits beyond the segment's records are checked to be 0 as
            // well.
            for (std::uint32_t i = 0; i < segment_words(k) * 64; ++i) {
                const bool set = (bits[i / 64] >> (i % 64) & 1u) != 0;
                const std::uint32_t b = segment_low(k) + i;
                // The order of the tests matters: record(b) is read only for a bucket that is in
                // the segment and in use.
                check.expect(
                    set == (i < segment_records(k) && b < bucket_count && record(b).tally != 0),
                    "a segment's bit is set exactly while its bucket holds entries");
                any = any || set;
            }
        }
        check.expect(
            (k < near_slots ? (directory_bits()[k / 64] >> (k % 64) & 1u) != 0 : far_bit(k)) == any,
            "a directory bit is set exactly while its segment has a bit set");
    }
    return check.broken;
}

}  // namespace zelk_detail
