// flood_keys.h: names chosen to collide under the map's hash, and ordinary
// names of the same length to measure them against.
// SPDX-License-Identifier: MIT
//
// The hash is h * 17 + folded byte, so two blocks of the same length and the
// same hash can stand in for each other anywhere in a name: "ab" and "`s"
// hash alike (97 * 17 + 98 = 96 * 17 + 115), and the 2^k names made of k such
// blocks share one hash. Names that share only the low 16 bits of their hash
// take a random start and a four-byte end picked to land on those bits.
// Every name here is lower case, so distinct bytes are distinct keys.

#ifndef ZELK_BENCH_FLOOD_KEYS_H
#define ZELK_BENCH_FLOOD_KEYS_H

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "../tests/support/flood_key_sets.h"
#include "bench_keys.h"

namespace zelk_bench {

// spine and prefix: one hash, built against a bucket's search index
// (tests/support/flood_key_sets.h).
enum class FLOOD_SET { ordinary, one_hash, low_bits, spine, prefix };

inline const char* flood_set_name(FLOOD_SET set) {
    return set == FLOOD_SET::ordinary   ? "ordinary"
           : set == FLOOD_SET::one_hash ? "one_hash"
           : set == FLOOD_SET::spine    ? "spine"
           : set == FLOOD_SET::prefix   ? "prefix"
                                        : "low16";
}

// The hash the map uses, written out byte by byte: the generators below work
// on parts of names, and the benchmarks check every name they make against
// HASH_C_STRING anyway.
inline std::uint32_t prescribed_hash(const std::string& text, std::uint32_t h = 0) {
    for (const char c : text)
        h = h * 17u + static_cast<std::uint32_t>(static_cast<std::int32_t>(
                          static_cast<std::int8_t>(fold(static_cast<unsigned char>(c)))));
    return h;
}

constexpr std::uint32_t flood_low_bits = 0x5A5Au;  // the low 16 bits every low16 name hashes to

// Lower-case letters and digits.
inline char name_byte(RANDOM& random) {
    static const char bytes[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    return bytes[random.below(sizeof bytes - 1)];
}

// `count` names of `length` bytes (length >= 4; for one_hash, length >= 2 *
// log2(count)), distinct, in a fixed order: the first n of them are a set of
// n names of the same kind.
inline std::vector<std::string> make_flood_names(FLOOD_SET set, std::size_t count,
                                                 std::size_t length) {
    if (set == FLOOD_SET::spine)
        return zelk_flood::spine_keys(count, length);
    if (set == FLOOD_SET::prefix)
        return zelk_flood::prefix_keys(count, length);
    std::vector<std::string> names;
    names.reserve(count);
    if (set == FLOOD_SET::one_hash) {
        // Name i spells the bits of i, lowest first, as "ab" (0) or "`s" (1),
        // padded with "ab" to the length.
        for (std::size_t i = 0; i < count; ++i) {
            std::string name;
            for (std::size_t j = 0; name.size() + 2 <= length; ++j)
                name += (j < 8 * sizeof i && ((i >> j) & 1u) != 0) ? "`s" : "ab";
            name.resize(length, 'a');
            names.push_back(std::move(name));
        }
        return names;
    }
    RANDOM random(set == FLOOD_SET::ordinary ? 3000017u : 4000037u);
    std::unordered_set<std::string> seen;
    seen.reserve(count);
    if (set == FLOOD_SET::ordinary) {
        while (names.size() < count) {
            std::string name(length, ' ');
            for (char& c : name)
                c = name_byte(random);
            if (seen.insert(name).second)
                names.push_back(std::move(name));
        }
        return names;
    }
    // low16: for every residue r modulo 2^16, a four-byte end whose own hash
    // is r modulo 2^16 (empty where none is found).
    std::vector<std::string> end_for(1u << 16);
    const std::string bytes = "abcdefghijklmnopqrstuvwxyz0123456789_-.";
    std::string end(4, ' ');
    for (char a : bytes)
        for (char b : bytes)
            for (char c : bytes)
                for (char d : bytes) {
                    end = {a, b, c, d};
                    std::string& slot = end_for[prescribed_hash(end) & 0xFFFFu];
                    if (slot.empty())
                        slot = end;
                }
    // The full hashes differ: only 2^16 of them end in the low bits chosen,
    // so the first 2^16 names take each at most once, the next 2^16 at most
    // twice, and so on.
    std::vector<std::uint8_t> taken(1u << 16);
    const std::uint32_t p4 = 17u * 17u * 17u * 17u;
    while (names.size() < count) {
        std::string name(length - 4, ' ');
        for (char& c : name)
            c = name_byte(random);
        const std::uint32_t start = prescribed_hash(name) * p4;
        const std::string& tail = end_for[(flood_low_bits - start) & 0xFFFFu];
        if (tail.empty())
            continue;
        name += tail;
        std::uint8_t& uses = taken[prescribed_hash(name) >> 16];
        if (uses <= names.size() >> 16 && seen.insert(name).second) {
            ++uses;
            names.push_back(std::move(name));
        }
    }
    return names;
}

// `count` eight-byte names of one hash for a file of `name=` lines: two
// four-byte blocks out of a set of blocks that share one hash. The blocks
// take printable bytes that are neither upper-case letters, '=' nor '#', and
// bytes 0x80..0xFF, which no ASCII rule folds or trims: ASCII alone offers
// fewer than a hundred four-byte blocks of any one hash.
inline std::vector<std::string> make_one_hash_file_names(std::size_t count) {
    std::vector<unsigned char> bytes;
    for (unsigned c = 0x21; c < 0x100; ++c)
        if (!(c >= 'A' && c <= 'Z') && c != '=' && c != '#' && c != 0x7F)
            bytes.push_back(static_cast<unsigned char>(c));
    auto value = [](unsigned char c) { return static_cast<int>(static_cast<std::int8_t>(c)); };
    // Two-byte blocks by their hash 17a + b, offset to be an index.
    const int offset = 17 * 128 + 128;
    std::vector<std::vector<std::pair<unsigned char, unsigned char>>> pairs(2 * offset + 1);
    for (unsigned char a : bytes)
        for (unsigned char b : bytes)
            pairs[static_cast<std::size_t>(17 * value(a) + value(b) + offset)].emplace_back(a, b);
    // The four-byte hash 289 p + q reached by the most pairs of pairs.
    std::vector<std::size_t> reach(289 * pairs.size() + pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p)
        for (std::size_t q = 0; q < pairs.size(); ++q)
            reach[289 * p + q] += pairs[p].size() * pairs[q].size();
    const std::size_t best =
        static_cast<std::size_t>(std::max_element(reach.begin(), reach.end()) - reach.begin());
    std::vector<std::string> blocks;
    for (std::size_t p = 0; p < pairs.size() && 289 * p <= best; ++p) {
        const std::size_t q = best - 289 * p;
        if (q >= pairs.size())
            continue;
        for (const auto& first : pairs[p])
            for (const auto& second : pairs[q])
                blocks.push_back(
                    std::string{static_cast<char>(first.first), static_cast<char>(first.second),
                                static_cast<char>(second.first), static_cast<char>(second.second)});
    }
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; names.size() < count && i < blocks.size(); ++i)
        for (std::size_t j = 0; names.size() < count && j < blocks.size(); ++j)
            names.push_back(blocks[i] + blocks[j]);
    return names;
}

}  // namespace zelk_bench

#endif  // ZELK_BENCH_FLOOD_KEYS_H
