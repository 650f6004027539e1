// caseless_keys.h: the caseless fold, hash and comparison shared by the key
// traits and the map's table. Internal: neither installed nor exported.
// SPDX-License-Identifier: MIT

#ifndef ZELK_CONTAINERS_CASELESS_KEYS_H
#define ZELK_CONTAINERS_CASELESS_KEYS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zelk/containers/key_words.h"

namespace zelk_detail {

// 'A'..'Z' become 'a'..'z'; every other byte, 0x80..0xFF included, stays.
// Without a branch: whether a key's byte is a capital is as good as random.
inline unsigned char fold_letter(unsigned char byte) {
    const unsigned capital = static_cast<unsigned>(byte - 'A') < 26u;
    return static_cast<unsigned char>(byte | capital << 5);
}

// x - y of the last pair of folded bytes taken, walking both NUL-terminated
// sequences together until a NUL in `left` or a difference.
inline int caseless_order(const char* left, const char* right) {
    const unsigned char* l = reinterpret_cast<const unsigned char*>(left);
    const unsigned char* r = reinterpret_cast<const unsigned char*>(right);
    int x;
    int y;
    do {
        x = fold_letter(*l++);
        y = fold_letter(*r++);
    } while (x != 0 && x == y);
    return x - y;
}

// The hash step of a word, for keys whose owned length is known.
namespace word {

// 17^e modulo 2^32, for e = 0 .. 8.
constexpr std::uint32_t power17(unsigned e) { return e == 0 ? 1u : 17u * power17(e - 1); }
constexpr std::uint32_t powers17[] = {power17(0), power17(1), power17(2), power17(3), power17(4),
                                      power17(5), power17(6), power17(7), power17(8)};

// The hash step of an 8-byte word: its bytes, each taken as a signed 8-bit
// value, byte i times 17^(7 - i), summed modulo 2^32; a zero byte adds
// nothing. In lanes, not a multiplication per byte: each byte is offset by
// 128 to make it unsigned (the offsets' sum is taken off at the end), then
// neighbours are combined, bytes in 16-bit lanes and those in 32-bit lanes
// (at most 255 * 18 * 290: no lane overflows), and the two halves last.
inline std::uint32_t word_sum(std::uint64_t w) {
    constexpr std::uint64_t low_bytes = 0x00FF00FF00FF00FFull;
    constexpr std::uint64_t low_halves = 0x0000FFFF0000FFFFull;
    constexpr std::uint32_t offsets =
        128u * (powers17[0] + powers17[1] + powers17[2] + powers17[3] + powers17[4] + powers17[5] +
                powers17[6] + powers17[7]);
    const std::uint64_t x = w ^ 0x8080808080808080ull;
    const std::uint64_t pairs = (x & low_bytes) * 17u + ((x >> 8) & low_bytes);
    const std::uint64_t quads = (pairs & low_halves) * 289u + ((pairs >> 16) & low_halves);
    return static_cast<std::uint32_t>(quads) * powers17[4] +
           static_cast<std::uint32_t>(quads >> 32) - offsets;
}

// The same for a 4-byte word: byte i times 17^(3 - i), in two 16-bit lanes
// (at most 255 * 18 in each: neither overflows).
inline std::uint32_t word_sum(std::uint32_t w) {
    constexpr std::uint32_t low_bytes = 0x00FF00FFu;
    constexpr std::uint32_t offsets =
        128u * (powers17[0] + powers17[1] + powers17[2] + powers17[3]);
    const std::uint32_t x = w ^ 0x80808080u;
    const std::uint32_t pairs = (x & low_bytes) * 17u + ((x >> 8) & low_bytes);
    return (pairs & 0xFFFFu) * powers17[2] + (pairs >> 16) - offsets;
}

}  // namespace word

// The hash `h` of the bytes before `p`, carried on through the bytes from p
// up to the next NUL, one at a time; `p` is left at that NUL.
inline std::uint32_t caseless_hash_from(const unsigned char*& p, std::uint32_t h) {
    for (; *p != 0; ++p) {
        const auto folded = static_cast<std::int8_t>(fold_letter(*p));
        h = h * 17u + static_cast<std::uint32_t>(static_cast<std::int32_t>(folded));
    }
    return h;
}

// What the map's bucket summaries take besides the hash, from a key's view:
// the two bytes before its end as a little-endian 16-bit value (0 for a byte
// it lacks), the 0x20 bit of each byte set. Keys of a few bytes often share a
// hash (h * 17 + byte lets one byte's excess of 17 stand for one more in the
// byte before it), and most of those differ in their last two bytes. Setting
// 0x20 makes the two cases of a letter one value, so equivalent keys get the
// same check; it also joins a few other bytes in pairs, which only makes the
// check a little coarser. `end` is the view's end, `view` its length.
inline std::uint32_t caseless_check(const unsigned char* end, std::size_t view) {
    std::uint32_t last = 0;
    if (view >= 2) {
        std::uint16_t two;
        std::memcpy(&two, end - 2, 2);
        last = two;
    } else if (view == 1) {
        last = std::uint32_t{end[-1]} << 8;
    }
    return last | 0x2020u;
}

// caseless_check of a key whose view is all of its `size` bytes: the two
// bytes before them, read in place.
inline std::uint32_t caseless_check_whole(const char* key, std::size_t size) {
    return caseless_check(reinterpret_cast<const unsigned char*>(key) + size, size);
}

// caseless_hash_from, and `check` for the view that starts at `start` and ends
// at that NUL; `whole` tells whether the view is all `length` bytes of the key.
inline std::uint32_t caseless_hash_bytes(const unsigned char* start, const unsigned char* p,
                                         std::uint32_t h, std::size_t length, std::uint32_t& check,
                                         bool& whole) {
    h = caseless_hash_from(p, h);
    const auto view = static_cast<std::size_t>(p - start);
    check = caseless_check(p, view);
    whole = view == length;
    return h;
}

// Hash of a key that owns `owned` bytes from `key` on, the last of them a NUL:
// each folded byte up to the first NUL is added as a signed 8-bit value to
// h * 17, modulo 2^32. `check` receives caseless_check of the same bytes, and
// `whole` whether they are all the key's (it holds no NUL before its last).
inline std::uint32_t caseless_hash(const char* key, std::size_t owned, std::uint32_t& check,
                                   bool& whole) {
    const unsigned char* const start = reinterpret_cast<const unsigned char*>(key);
    const unsigned char* p = start;
    std::uint32_t h = 0;
    const std::size_t length = owned - 1;
    if constexpr (word::usable) {
        // A word at a time and no byte loop: a key shorter than a word is put
        // together in one (at most three loads), a longer one reads its last
        // word whole, overlapping the one before it, with the bytes already
        // taken masked off. A NUL among the bytes ends the key early: the
        // bytes from that word on go one at a time.
        using word::WORD;
        constexpr unsigned check_shift = 8u * word::bytes - 16u;  // the word's top two bytes
        if (length >= word::bytes) {
            const unsigned char* const last = p + length - word::bytes;
            for (; p < last; p += word::bytes) {
                const WORD w = word::fold(word::load(p));
                if (word::zero_bytes(w) != 0)
                    return caseless_hash_bytes(start, p, h, length, check, whole);
                h = h * word::powers17[word::bytes] + word::word_sum(w);
            }
            const std::size_t fresh = static_cast<std::size_t>(last + word::bytes - p);
            const WORD keep = ~WORD{0} << (8u * (word::bytes - fresh));
            const WORD whole_word = word::fold(word::load(last));
            const WORD w = whole_word & keep;
            if ((word::zero_bytes(w) & keep) == 0) {
                check = static_cast<std::uint32_t>(whole_word >> check_shift) | 0x2020u;
                whole = true;
                return h * word::powers17[fresh] + word::word_sum(w);
            }
        } else if (length != 0) {
            // The key's bytes at the top of the word: byte i then has the
            // weight 17^(length - 1 - i), and the zeros below add nothing.
            const unsigned spare = 8u * static_cast<unsigned>(word::bytes - length);
            const WORD w = word::fold(word::load_short(p, length)) << spare;
            if ((word::zero_bytes(w) >> spare << spare) == 0) {
                check = static_cast<std::uint32_t>(w >> check_shift) | 0x2020u;
                whole = true;
                return word::word_sum(w);
            }
        }
    }
    return caseless_hash_bytes(start, p, h, length, check, whole);
}

inline std::uint32_t caseless_hash(const char* key, std::size_t owned, std::uint32_t& check) {
    bool whole;
    return caseless_hash(key, owned, check, whole);
}

inline std::uint32_t caseless_hash(const char* key, std::size_t owned) {
    std::uint32_t check;
    return caseless_hash(key, owned, check);
}

// The words' walk of caseless_order() below, for keys whose first bytes fold
// alike: out of line, so that a scan that calls caseless_order() in a loop
// keeps the walk's constants out of its registers, where most comparisons,
// settled by the first bytes, would pay for them (their set-up, and the
// loop's own values kept on the stack meanwhile).
__attribute__((noinline)) inline int caseless_order_words(const unsigned char* l,
                                                          std::size_t left_owned,
                                                          const unsigned char* r,
                                                          std::size_t right_owned) {
    for (;; l += word::bytes, r += word::bytes) {
        const word::WORD x = word::fold(word::load_owned(l, left_owned));
        const word::WORD y = word::fold(word::load_owned(r, right_owned));
        const word::WORD stop = word::zero_bytes(x) | (~word::zero_bytes(x ^ y) & word::high);
        if (stop != 0) {
            const unsigned at = word::first_byte(stop);
            return static_cast<int>(word::byte_at(x, at)) - static_cast<int>(word::byte_at(y, at));
        }
        // Both words were whole: a partial one holds its key's NUL.
        left_owned -= word::bytes;
        right_owned -= word::bytes;
    }
}

// caseless_order of two keys that own `left_owned` and `right_owned` bytes,
// each ending in a NUL; the same result, a word at a time. A key with less
// than a word left reads as zeros past its bytes, and the word holds its NUL,
// which stops the walk there at the latest; so neither key is read past its
// bytes and no byte loop is needed.
inline int caseless_order(const char* left, std::size_t left_owned, const char* right,
                          std::size_t right_owned) {
    const unsigned char* l = reinterpret_cast<const unsigned char*>(left);
    const unsigned char* r = reinterpret_cast<const unsigned char*>(right);
    if constexpr (word::usable) {
        // Keys of one bucket mostly differ in their first byte.
        const int x0 = fold_letter(*l);
        const int y0 = fold_letter(*r);
        if (x0 != y0 || x0 == 0)
            return x0 - y0;
        return caseless_order_words(l, left_owned, r, right_owned);
    }
    return caseless_order(reinterpret_cast<const char*>(l), reinterpret_cast<const char*>(r));
}

// caseless_order of two keys that own `left_owned` and `right_owned` bytes,
// each ending in a NUL, whose folded views are known to agree on their first
// `common` bytes (neither view ending before them). The comparison starts
// there; `common` receives the length of the folded views' common prefix,
// which is the views' length when the keys are equivalent. As in
// caseless_order, neither key is read past its owned bytes.
inline int caseless_order_from(const char* left, std::size_t left_owned, const char* right,
                               std::size_t right_owned, std::size_t& common) noexcept {
    std::size_t at = common;
    const unsigned char* const l = reinterpret_cast<const unsigned char*>(left);
    const unsigned char* const r = reinterpret_cast<const unsigned char*>(right);
    if constexpr (word::usable) {
        for (;; at += word::bytes) {
            const word::WORD x = word::fold(word::load_owned(l + at, left_owned - at));
            const word::WORD y = word::fold(word::load_owned(r + at, right_owned - at));
            const word::WORD stop = word::zero_bytes(x) | (~word::zero_bytes(x ^ y) & word::high);
            if (stop != 0) {
                const unsigned i = word::first_byte(stop);
                common = at + i;
                return static_cast<int>(word::byte_at(x, i)) -
                       static_cast<int>(word::byte_at(y, i));
            }
            // Both words were whole and held no NUL: a partial one holds its
            // key's NUL, so at + word::bytes stays within both keys.
        }
    }
    int x;
    int y;
    for (;; ++at) {  // GCOVR_EXCL_LINE: the word loop serves little-endian machines
        x = fold_letter(l[at]);
        y = fold_letter(r[at]);
        if (x == 0 || x != y)
            break;
    }
    common = at;
    return x - y;
}

// Whether two keys that own `owned` bytes each, the last of them a NUL, hold
// the same bytes once folded, embedded NULs included: their views are then
// equivalent. `stored` owns at least a word, zeros after its NUL, as a stored
// key does. A word at a time, with no branch but the loop's: the keys it is
// asked about mostly match.
inline bool caseless_same(const char* stored, const char* key, std::size_t owned) noexcept {
    const unsigned char* const s = reinterpret_cast<const unsigned char*>(stored);
    const unsigned char* const k = reinterpret_cast<const unsigned char*>(key);
    if constexpr (word::usable) {
        using word::differs_beyond_fold;
        using word::load;
        if (owned < word::bytes)
            return differs_beyond_fold(load(s), word::load_short(k, owned)) == 0;
        // The last word whole, overlapping the one before it.
        const std::size_t last = owned - word::bytes;
        word::WORD differ = differs_beyond_fold(load(s + last), load(k + last));
        for (std::size_t at = 0; at < last; at += word::bytes)
            differ |= differs_beyond_fold(load(s + at), load(k + at));
        return differ == 0;
    }
    // GCOVR_EXCL_START: the word loop serves little-endian machines
    for (std::size_t at = 0; at < owned; ++at)
        if (fold_letter(s[at]) != fold_letter(k[at]))
            return false;
    return true;
    // GCOVR_EXCL_STOP
}

// The key traits of the map's table. The contract of key traits, as the
// table and its units use them, for keys that own `owned` bytes from their
// first on, the last of them a NUL (std::string's size() + 1), and whose
// view is their bytes up to the first NUL:
// - For linear hashing (linear_hash_table.h):
//     bucket_size: the mean load of a bucket at which a bucket opens;
//     hash(key, owned, check, whole): the key's hash, a function of its view
//       up to equivalence; `check` receives a second such function, which
//       the bucket summaries (bucket_summary.h) filter on beside the hash,
//       and `whole` whether the view is the whole key (no NUL before its
//       last byte). Computed in the same pass, from the same last word,
//       because a summary is tested on every look-up.
//     check_whole(key, size): the `check` that hash() gives for a key of
//       `size` bytes whose view is whole, without the hash: for an entry
//       that keeps its hash (table_entry.h).
// - For a look-up in a small bucket's run (bucket_scan.h):
//     same(stored, key, owned): whether two keys of the same `owned` bytes
//       are the same bytes under fold, NULs included, which makes their
//       views equivalent; `stored` owns at least a word of bytes, zeros
//       after its NUL. What a look-up asks of a bucket whose keys have
//       whole views.
// - For the sequence order and an insertion's scan of a bucket's run
//   (bucket_scan.h, lower_bound):
//     compare(left, left_owned, right, right_owned): <0, 0, >0; 0 exactly
//       for equivalent keys. It must order keys as their views, each byte
//       mapped through fold, compare as unsigned strings (a prefix first).
//       A stored key passed as `left` owns at least a word of bytes, zeros
//       after its NUL, so that a word of it can be read whole.
//     fold(byte): the byte as compare sees it.
// - For the bucket search index (caseless_key_index.h), in that same order:
//     compare_from(left, left_owned, right, right_owned, common): compare,
//       for keys whose folded views are known to agree on their first
//       `common` bytes, starting there; `common` receives the length of
//       the views' common prefix (their length when they are equivalent).
struct CASELESS_KEYS {
    static constexpr std::uint32_t bucket_size = 4;
    static unsigned char fold(unsigned char byte) noexcept { return fold_letter(byte); }
    static std::uint32_t check_whole(const char* key, std::size_t size) noexcept {
        return caseless_check_whole(key, size);
    }
    static std::uint32_t hash(const char* key, std::size_t owned, std::uint32_t& check,
                              bool& whole) noexcept {
        return caseless_hash(key, owned, check, whole);
    }
    static bool same(const char* stored, const char* key, std::size_t owned) noexcept {
        return caseless_same(stored, key, owned);
    }
    static int compare(const char* left, std::size_t left_owned, const char* right,
                       std::size_t right_owned) noexcept {
        return caseless_order(left, left_owned, right, right_owned);
    }
    static int compare_from(const char* left, std::size_t left_owned, const char* right,
                            std::size_t right_owned, std::size_t& common) noexcept {
        return caseless_order_from(left, left_owned, right, right_owned, common);
    }
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_CASELESS_KEYS_H
