// flood_key_sets.h: key sets of one hash, built against a bucket's index.
// SPDX-License-Identifier: MIT
//
// Every key of a set hashes to one value under the map's hash (h * 17 + each
// folded byte as a signed 8-bit value, modulo 2^32), so the whole set lands
// in one bucket, and the keys are laid out so that a search structure over
// them meets its worst cases:
// - spine: each key leaves a common run of bytes at a bit of its own, with a
//   small group of keys leaving at each bit. A tree that branches on bits
//   is as deep as the keys are long, not as the set is large.
// - comb: the same with one key at each bit: count keys of about count / 8
//   bytes, a tree of depth count.
// - prefix: every key shares all its bytes but a few before its end; a
//   search that compares keys from their start reads that prefix at every
//   step. One key in 16 leaves the prefix at its first byte, above the
//   others, so that the upper bound of most searches shares nothing with
//   the key.
// Keys end in eight bytes chosen to give the set's hash; no byte is NUL or an
// upper-case letter, so distinct bytes are distinct keys. Only the standard
// library is used: the benchmark includes this header too.

#ifndef ZELK_TESTS_SUPPORT_FLOOD_KEY_SETS_H
#define ZELK_TESTS_SUPPORT_FLOOD_KEY_SETS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zelk_flood {

constexpr std::uint32_t set_hash = 0x2545F491u;  // the hash of every key below
constexpr std::size_t tail_bytes = 8;            // the bytes that set it

// The map's hash of `text`, from `h` on, written out byte by byte.
inline std::uint32_t map_hash(const std::string& text, std::uint32_t h = 0) {
    for (const char c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b + 0x20);
        h = h * 17u +
            static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(b)));
    }
    return h;
}

// Appends tail_bytes letters 'e'..'u' that make the hash of head + tail
// `target`: 'm' + d, d in -8..8, is a digit of balanced base 17, and eight
// such digits reach every residue modulo 2^32 (17^8 > 2^33).
inline void append_tail(std::string& key, std::uint32_t target = set_hash) {
    std::uint32_t power = 1;
    std::uint32_t middles = 0;  // the hash of eight 'm'
    for (std::size_t i = 0; i < tail_bytes; ++i) {
        middles = middles * 17u + 'm';
        power *= 17u;
    }
    const std::uint32_t wanted = target - map_hash(key) * power - middles;
    std::int64_t x = static_cast<std::int32_t>(wanted);
    char digits[tail_bytes];
    for (std::size_t i = tail_bytes; i > 0; --i) {
        std::int64_t r = ((x % 17) + 17) % 17;
        if (r > 8)
            r -= 17;
        digits[i - 1] = static_cast<char>('m' + r);
        x = (x - r) / 17;
    }
    key.append(digits, tail_bytes);
}

// The byte of the common run. Changed in any one bit it gives 0xFE, '>',
// '^', 'n', 'v', 'z', '|' or 0x7F: never NUL nor an upper-case letter.
constexpr char run_byte = '~';

// `j` as `width` letters 'a'..'z', the first the most significant: in the
// order of j.
inline void put_number(std::string& key, std::size_t at, std::size_t j, std::size_t width) {
    for (std::size_t i = width; i > 0; --i, j /= 26)
        key[at + i - 1] = static_cast<char>('a' + j % 26);
}

// A key of `length` bytes that leaves the run at bit `bit` (byte bit / 8,
// the top bit first), then holds `j` in `width` letters.
inline std::string leaving_at(std::size_t bit, std::size_t j, std::size_t width,
                              std::size_t length) {
    std::string key(length - tail_bytes, run_byte);
    const std::size_t at = bit / 8;
    key[at] = static_cast<char>(static_cast<unsigned char>(run_byte) ^ (0x80u >> (bit % 8)));
    put_number(key, at + 1, j, width);
    append_tail(key);
    return key;
}

// The letters a spine key spends on its place in its group.
constexpr std::size_t spine_width = 3;
// The shortest spine or prefix key.
constexpr std::size_t shortest_key = tail_bytes + spine_width + 2;

// `count` spine keys of `length` (>= shortest_key) bytes, ordered by the bit
// they leave at, lowest first, then by their place in its group.
inline std::vector<std::string> spine_keys(std::size_t count, std::size_t length) {
    const std::size_t bits = 8 * (length - tail_bytes - spine_width);
    const std::size_t group = (count + bits - 1) / bits;
    std::vector<std::string> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        keys.push_back(leaving_at(i / group, i % group, spine_width, length));
    return keys;
}

// The length of a comb of `count` keys: a bit of its own for each.
inline std::size_t comb_length(std::size_t count) { return (count + 7) / 8 + tail_bytes + 1; }

// `count` comb keys of comb_length(count) bytes, key i leaving the run at bit i.
inline std::vector<std::string> comb_keys(std::size_t count) {
    std::vector<std::string> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        keys.push_back(leaving_at(i, 0, 0, comb_length(count)));
    return keys;
}

// `count` prefix keys of `length` (>= shortest_key) bytes, in ascending
// order of their numbers: the top ones (every 16th) after the others.
inline std::vector<std::string> prefix_keys(std::size_t count, std::size_t length) {
    constexpr std::size_t width = 4;  // 26^4 keys
    std::vector<std::string> keys;
    keys.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string key(length - tail_bytes, i % 16 == 15 ? run_byte : 'p');
        put_number(key, length - tail_bytes - width, i, width);
        append_tail(key);
        keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace zelk_flood

#endif  // ZELK_TESTS_SUPPORT_FLOOD_KEY_SETS_H
