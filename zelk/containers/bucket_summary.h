// bucket_summary.h: the filter a bucket's record keeps of its keys.
// SPDX-License-Identifier: MIT

#ifndef ZELK_CONTAINERS_BUCKET_SUMMARY_H
#define ZELK_CONTAINERS_BUCKET_SUMMARY_H

#include <cstdint>

namespace zelk_detail {

// A bucket's summary is a 32-bit word, the or of the two bits each of its
// keys gives, so that most absent keys are answered from the record alone,
// without a load of an entry. Invariant: a bucket's summary covers the bits
// of every key in it (an empty bucket's is 0); it may cover more, left from
// keys that a split moved away, until the bucket is split again. A key with
// a NUL before its last byte covers every bit (`full`): a bucket whose
// summary is not full holds only keys whose views are all their bytes, which
// a look-up may then match byte for byte, lengths first.
//
// The bits come from a mix of all the bits of the hash and of the key
// traits' `check`, so that keys of one hash still differ in them. With
// independent bits, a bucket of n keys has each bit set with probability
// p = 1 - (31/32)^(2n), and an absent key passes with about
// (31/32) p^2 + p/32: 0.6% at n = 1, 5.6% at n = 4 (the mean load), 17% at
// n = 8.
struct BUCKET_SUMMARY {
    static constexpr std::uint32_t full = ~0u;
    static std::uint32_t bits(std::uint32_t hash, std::uint32_t check) noexcept {
        const std::uint32_t mixed = (hash + (check << 16)) * 0x9E3779B1u;
        return (1u << (mixed >> 27)) | (1u << ((mixed >> 22) & 31u));
    }
    static bool may_hold(std::uint32_t summary, std::uint32_t bits) noexcept {
        return (summary & bits) == bits;
    }
    // What a key adds to its bucket's summary: its bits, or every bit when
    // its view is not `whole`.
    static std::uint32_t cover(std::uint32_t bits, bool whole) noexcept {
        return whole ? bits : full;
    }
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_BUCKET_SUMMARY_H
