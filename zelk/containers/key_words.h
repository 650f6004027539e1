// key_words.h: keys read and moved a word at a time; internal, never installed.
// SPDX-License-Identifier: MIT

#ifndef ZELK_CONTAINERS_KEY_WORDS_H
#define ZELK_CONTAINERS_KEY_WORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zelk_detail {

// A word holds sizeof(WORD) bytes in memory order (little-endian: the first
// byte is the lowest). Nothing here reads a byte the key does not own, nor
// writes one the destination does not have.
namespace word {

using WORD = std::size_t;
constexpr std::size_t bytes = sizeof(WORD);
constexpr WORD ones = ~WORD{0} / 0xFF;  // 0x0101...01
constexpr WORD high = ones * 0x80;      // the top bit of every byte
constexpr WORD low7 = ~high;            // 0x7F7F...7F

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool usable = true;
#else
constexpr bool usable = false;
#endif

inline WORD load(const unsigned char* p) {
    WORD w;
    std::memcpy(&w, p, bytes);
    return w;
}

inline std::uint32_t load32(const unsigned char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// 'A'..'Z' become 'a'..'z' in every byte of w; every other byte stays.
inline WORD fold(WORD w) {
    const WORD seven = w & low7;
    const WORD at_least_a = seven + ones * (0x80 - 'A');    // top bit: byte & 0x7F >= 'A'
    const WORD beyond_z = seven + ones * (0x80 - 'Z' - 1);  // top bit: byte & 0x7F > 'Z'
    const WORD upper = at_least_a & ~beyond_z & ~w & high;  // 'A'..'Z', and below 0x80
    return w | (upper >> 2);                                // 0x80 >> 2 is 0x20
}

// The bits in which x and y differ beyond what the fold forgives: a byte
// differs in its 0x20 bit alone, and x's byte is a letter. Zero exactly when
// fold(x) == fold(y), in fewer steps than folding both.
inline WORD differs_beyond_fold(WORD x, WORD y) {
    const WORD lower = x | ones * 0x20;  // a letter of x, in lower case
    const WORD seven = lower & low7;
    const WORD at_least_a = seven + ones * (0x80 - 'a');    // top bit: byte & 0x7F >= 'a'
    const WORD beyond_z = seven + ones * (0x80 - 'z' - 1);  // top bit: byte & 0x7F > 'z'
    const WORD letter = at_least_a & ~beyond_z & ~lower & high;
    return (x ^ y) & ~(letter >> 2);
}

// The top bit of each byte of w that is zero, and of no other byte.
inline WORD zero_bytes(WORD w) { return ~(((w & low7) + low7) | w) & high; }

// Index of the first byte flagged in `mask`, which is not zero.
inline unsigned first_byte(WORD mask) {
    if constexpr (sizeof(WORD) == sizeof(unsigned long long))
        return static_cast<unsigned>(__builtin_ctzll(static_cast<unsigned long long>(mask))) / 8u;
    else
        return static_cast<unsigned>(__builtin_ctz(static_cast<unsigned>(mask))) / 8u;
}

inline unsigned byte_at(WORD w, unsigned index) {
    return static_cast<unsigned>(w >> (8u * index)) & 0xFFu;
}

// The `count` (1..bytes - 1) bytes at p, byte i at bits 8i, the bytes above
// them zero: at most three loads, none outside the bytes, and no byte loop.
// For 1 to 3 bytes, the first, middle and last byte are all of them.
inline WORD load_short(const unsigned char* p, std::size_t count) {
    if constexpr (bytes == 8) {
        if (count >= 4) {
            const WORD top = load32(p + count - 4);
            return WORD{load32(p)} | (top << (8u * (count - 4)));
        }
    }
    const std::size_t mid = count / 2;
    return WORD{p[0]} | (WORD{p[mid]} << (8u * mid)) | (WORD{p[count - 1]} << (8u * (count - 1)));
}

// The word at p of a key that owns `owned` (at least 1) bytes from p on: its
// bytes past those read as zero, like the NUL they follow.
inline WORD load_owned(const unsigned char* p, std::size_t owned) {
    return owned >= bytes ? load(p) : load_short(p, owned);
}

// The n bytes at `from` moved to `to` as two overlapping blocks of one
// type, one from each end: for sizeof(BLOCK) <= n <= 2 * sizeof(BLOCK).
template <class BLOCK>
void move_from_both_ends(char* to, const char* from, std::size_t n) {
    BLOCK head;
    BLOCK tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

}  // namespace word

// memcpy of n bytes, without a call for up to 16: a call's own dispatch on
// the length mispredicts on keys of mixed lengths. Writes exactly n bytes.
inline void copy_bytes(char* to, const char* from, std::size_t n) noexcept {
    if (n >= 8 && n <= 16) {
        word::move_from_both_ends<std::uint64_t>(to, from, n);
    } else if (n >= 4 && n < 8) {
        word::move_from_both_ends<std::uint32_t>(to, from, n);
    } else if (n < 4) {
        if (n != 0) {  // the first, middle and last byte: all of 1 to 3
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    } else {
        std::memcpy(to, from, n);
    }
}

// The n bytes at `from` moved to `to`, which do not overlap, as four
// 8-byte blocks, for 8 <= n <= 32: at 0 and n - 8, and at a third of the way
// from each end, rounded up, so that no two neighbours are more than 8 apart.
// No branch on n.
inline void move_in_four_blocks(char* to, const char* from, std::size_t n) noexcept {
    const std::size_t last = n - 8;
    const std::size_t third = (last + 2) / 3;
    std::uint64_t blocks[4];
    std::memcpy(&blocks[0], from, 8);
    std::memcpy(&blocks[1], from + third, 8);
    std::memcpy(&blocks[2], from + last - third, 8);
    std::memcpy(&blocks[3], from + last, 8);
    std::memcpy(to, &blocks[0], 8);
    std::memcpy(to + third, &blocks[1], 8);
    std::memcpy(to + last - third, &blocks[2], 8);
    std::memcpy(to + last, &blocks[3], 8);
}

// copy_bytes of n (at least 1) bytes into room for at least a word, and
// zeros after them up to a word: a shorter key goes in one store of the word
// load_short puts together. A key of up to 32 bytes, which most are, goes
// in four blocks, without a branch on its length.
inline void copy_bytes_padded(char* to, const char* from, std::size_t n) noexcept {
    if (n >= 8 && n <= 32) {
        move_in_four_blocks(to, from, n);
        return;
    }
    if (n >= word::bytes) {
        copy_bytes(to, from, n);
        return;
    }
    const word::WORD w = word::load_short(reinterpret_cast<const unsigned char*>(from), n);
    std::memcpy(to, &w, word::bytes);
}

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_KEY_WORDS_H
