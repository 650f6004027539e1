// case_fold.h: ASCII letters moved to the other case four bytes at a time.
// SPDX-License-Identifier: MIT

// Internal: neither installed nor exported.

#ifndef ZELK_TEXT_CASE_FOLD_H
#define ZELK_TEXT_CASE_FOLD_H

#include <cstdint>

namespace zelk_detail {

// The four bytes of `word` with those in FIRST..FIRST + 25 ('A'..'Z' or
// 'a'..'z') changed to the other letter case, which is bit 5 flipped; every
// other byte, 0x80..0xFF included, stays. Nine operations, no branch and no
// table.
//
// With bit 7 of each byte cleared, adding 0x80 - FIRST to a byte sets its
// bit 7 exactly when it is FIRST or above, and adding 0x80 - (FIRST + 26)
// exactly when it lies above the last letter; neither sum carries into the
// next byte. A letter is a byte with bit 7 in the first sum only and not in
// itself.
template <unsigned FIRST>
inline std::uint32_t flip_case_word(std::uint32_t word) {
    static_assert(FIRST >= 26 && FIRST + 26 <= 0x80, "letters of one case lie below 0x80");
    const std::uint32_t ones = 0x01010101u;
    const std::uint32_t high = 0x80u * ones;
    const std::uint32_t low = word & ~high;
    const std::uint32_t from_first = low + (0x80u - FIRST) * ones;
    const std::uint32_t past_last = low + (0x80u - FIRST - 26u) * ones;
    const std::uint32_t letters = (from_first ^ past_last) & ~word & high;
    return word ^ (letters >> 2);  // 0x80 >> 2 is the case bit, 0x20
}

}  // namespace zelk_detail

#endif  // ZELK_TEXT_CASE_FOLD_H
