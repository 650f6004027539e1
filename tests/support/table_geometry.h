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

// The directory's capacity, in segments, once bucket `b` is open (0 while
// bucket 0 is the only one).
inline std::uint32_t directory_capacity(std::uint32_t b) {
    std::uint32_t capacity = 0;
    for (std::uint32_t k = 1; k <= BUCKET_RECORDS::segment_of(b) && b > 0; ++k) {
        if (k >= capacity)
            capacity = capacity == 0 ? BUCKET_RECORDS::first_directory : 2 * capacity;
    }
    return capacity;
}

// The allocations the opening of bucket b (b >= 1) makes: a segment when b is
// the first of its segment, and a directory when that segment falls beyond
// the directory there is.
inline std::uint64_t opening_allocations(std::uint32_t b) {
    const std::uint32_t k = BUCKET_RECORDS::segment_of(b);
    if (b != BUCKET_RECORDS::segment_low(k))
        return 0;
    return 1 + (directory_capacity(b) != directory_capacity(b - 1) ? 1 : 0);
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
    return buckets == 1 ? 0 : 1 + BUCKET_RECORDS::segment_of(buckets - 1);
}

}  // namespace zelk_test

#endif  // ZELK_TESTS_SUPPORT_TABLE_GEOMETRY_H
