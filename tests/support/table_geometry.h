// table_geometry.h: what the map's table allocates besides its entries, from its records' geometry.
// SPDX-License-Identifier: MIT
//
// Counts for the tests of allocations, stated once from the records'
// segments and directory (bucket_records.h), so that a change of the
// geometry changes the expected counts with it.

#ifndef ZELK_TESTS_SUPPORT_TABLE_GEOMETRY_H
#define ZELK_TESTS_SUPPORT_TABLE_GEOMETRY_H

#include <cstddef>
#include <cstdint>

#include "zelk/containers/bucket_records.h"

namespace zelk_test {

using zelk_detail::BUCKET_RECORDS;

// The capacity of the directory's first block, in segments, once bucket `b`
// is open (0 while bucket 0 is the only one): it doubles up to near_slots.
inline std::uint32_t directory_capacity(std::uint32_t b) {
    std::uint32_t capacity = 0;
    for (std::uint32_t k = 1; k <= BUCKET_RECORDS::segment_of(b) && b > 0; ++k) {
        if (k >= capacity && k < BUCKET_RECORDS::near_slots)
            capacity = capacity == 0 ? BUCKET_RECORDS::first_directory : 2 * capacity;
    }
    return capacity;
}

// The allocations the opening of bucket b (b >= 1) makes: a segment when b is
// the first of its segment, and with it a larger first block of the
// directory when the segment falls beyond it, or, past near_slots segments,
// a far block at the first segment of each, and the array of far blocks with
// the first.
inline std::uint64_t opening_allocations(std::uint32_t b) {
    const std::uint32_t k = BUCKET_RECORDS::segment_of(b);
    if (b != BUCKET_RECORDS::segment_low(k))
        return 0;
    if (k < BUCKET_RECORDS::near_slots)
        return 1u + (directory_capacity(b) != directory_capacity(b - 1) ? 1u : 0u);
    const std::uint32_t far = k - BUCKET_RECORDS::near_slots;
    return 1u + (far == 0 ? 1u : 0u) + (far % BUCKET_RECORDS::far_slots == 0 ? 1u : 0u);
}

// The buckets in use after `entries` distinct keys were stored: a new key
// opens one first when the table holds 4 entries per bucket.
inline std::uint32_t buckets_after(std::size_t entries) {
    std::uint32_t buckets = 1;
    for (std::size_t n = 0; n < entries; ++n) {
        if (n >= 4u * std::size_t{buckets})
            ++buckets;
    }
    return buckets;
}

// The allocations, besides the entry, of storing a new key in a table of
// `entries` entries.
inline std::uint64_t new_key_table_allocations(std::size_t entries) {
    const std::uint32_t buckets = buckets_after(entries);
    return entries >= 4u * std::size_t{buckets} ? opening_allocations(buckets) : 0;
}

// The allocations, besides the entries, of the growth from one bucket to
// `buckets`.
inline std::uint64_t growth_allocations(std::uint32_t buckets) {
    std::uint64_t n = 0;
    for (std::uint32_t b = 1; b < buckets; ++b)
        n += opening_allocations(b);
    return n;
}

// The allocations, besides the entries, of a copy of a table of `buckets`
// buckets: the directory at its final size, then each segment.
inline std::uint64_t copy_table_allocations(std::uint32_t buckets) {
    if (buckets == 1)
        return 0;
    const std::uint32_t last = BUCKET_RECORDS::segment_of(buckets - 1);
    std::uint64_t n = 1 + last;
    if (last >= BUCKET_RECORDS::near_slots)  // the array of far blocks, and each far block
        n += 1 + ((last - BUCKET_RECORDS::near_slots) >> BUCKET_RECORDS::far_shift) + 1;
    return n;
}

}  // namespace zelk_test

#endif  // ZELK_TESTS_SUPPORT_TABLE_GEOMETRY_H
