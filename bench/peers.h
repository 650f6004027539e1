// peers.h: libzelk's map and its peers behind one interface, for every driver of the benchmark.
// SPDX-License-Identifier: MIT
//
// Each peer offers the map's three operations: set (insert or replace the
// object, keeping the stored key), find, and a walk that copies every key out
// into one std::string. The peers are keyed by std::string and given the
// map's key rules in their best form, written here from the public
// definition of HASH_C_STRING (h * 17 + folded byte, each byte signed, modulo
// 2^32) and of caseless_compare; check_key_rules() confirms on every key a
// run uses that they give the library's answers. Only installed headers are
// included, so a change of the library's internals never edits this file.

#ifndef ZELK_BENCH_PEERS_H
#define ZELK_BENCH_PEERS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_keys.h"
#include "zelk/containers/hash_c_string.h"
#include "zelk/containers/zelk_obj_map.h"

#if ZELK_HARNESS_WITH_ABSL
#include <absl/container/flat_hash_map.h>
#include <absl/container/node_hash_map.h>
#endif
#if ZELK_HARNESS_WITH_BOOST
#include <boost/unordered/unordered_flat_map.hpp>
#endif

// The host's object: the map only stores pointers to it.
class ZELK_OBJ {
public:
    std::uint32_t id;
};

namespace zelk_bench {

// The key rules a machine word at a time. They read a std::string's size()
// bytes, so they agree with the map's rules only on keys without a NUL byte.
// Inline in the benchmark, so the peers pay no call into the library.
namespace fast {

using WORD = std::size_t;
constexpr std::size_t word_bytes = sizeof(WORD);
constexpr WORD ones = ~WORD{0} / 0xFF;  // 0x0101...01
constexpr WORD high = ones * 0x80;
constexpr WORD low7 = ~high;

inline WORD load_word(const unsigned char* p) {
    WORD w;
    std::memcpy(&w, p, word_bytes);
    return w;
}

inline std::uint32_t load32(const unsigned char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// The `length` (< word_bytes) bytes at p, byte i at bits 8i, the rest zero;
// without a byte loop and without reading outside the key.
inline WORD load_short(const unsigned char* p, std::size_t length) {
    if (length == 0)
        return 0;
    if (word_bytes == 8 && length >= 4) {
        const WORD low = load32(p);
        const WORD top = static_cast<WORD>(load32(p + length - 4));
        return low | static_cast<WORD>(top << (8 * ((length - 4) % word_bytes)));
    }
    const std::size_t mid = length / 2;
    return static_cast<WORD>(p[0]) | static_cast<WORD>(static_cast<WORD>(p[mid]) << (8 * mid)) |
           static_cast<WORD>(static_cast<WORD>(p[length - 1]) << (8 * (length - 1)));
}

// 'A'..'Z' to 'a'..'z' in every byte of w.
inline WORD fold_word(WORD w) {
    const WORD seven = w & low7;
    const WORD at_least_a = seven + ones * (0x80 - 'A');
    const WORD beyond_z = seven + ones * (0x80 - 'Z' - 1);
    return w | (((at_least_a & ~beyond_z & ~w) & high) >> 2);
}

constexpr std::uint32_t power17(unsigned k) { return k == 0 ? 1u : 17u * power17(k - 1); }

// 17^0 .. 17^8 modulo 2^32.
constexpr std::uint32_t powers17[] = {power17(0), power17(1), power17(2), power17(3), power17(4),
                                      power17(5), power17(6), power17(7), power17(8)};

// The hash step of a whole word: signed byte i times 17^(word_bytes - 1 - i),
// summed modulo 2^32, so a zero byte adds nothing. Each byte is made
// unsigned by adding 128 (the sum of those offsets is taken off at the end);
// then neighbours combine in lanes, bytes into 16-bit lanes (at most 255 * 18)
// and, for an 8-byte word, those into 32-bit lanes (at most 4590 * 290), so no
// lane overflows and no byte needs a multiplication of its own.
inline std::uint32_t word_sum(WORD w) {
    if constexpr (word_bytes == 8) {
        const auto x = static_cast<std::uint64_t>(w) ^ 0x8080808080808080ull;
        constexpr std::uint64_t low_bytes = 0x00FF00FF00FF00FFull;
        constexpr std::uint64_t low_halves = 0x0000FFFF0000FFFFull;
        const std::uint64_t pairs = (x & low_bytes) * 17u + ((x >> 8) & low_bytes);
        const std::uint64_t quads = (pairs & low_halves) * 289u + ((pairs >> 16) & low_halves);
        constexpr std::uint32_t offsets =
            128u * (powers17[0] + powers17[1] + powers17[2] + powers17[3] + powers17[4] +
                    powers17[5] + powers17[6] + powers17[7]);
        return static_cast<std::uint32_t>(quads) * powers17[4] +
               static_cast<std::uint32_t>(quads >> 32) - offsets;
    } else {
        const auto x = static_cast<std::uint32_t>(w) ^ 0x80808080u;
        const std::uint32_t pairs = (x & 0x00FF00FFu) * 17u + ((x >> 8) & 0x00FF00FFu);
        constexpr std::uint32_t offsets =
            128u * (powers17[0] + powers17[1] + powers17[2] + powers17[3]);
        return (pairs & 0xFFFFu) * powers17[2] + (pairs >> 16) - offsets;
    }
}

inline std::uint32_t hash(const char* key, std::size_t length) {
    const auto* p = reinterpret_cast<const unsigned char*>(key);
    if (length < word_bytes) {
        // The bytes at the top of the word, so that each gets its power.
        const WORD w = fold_word(load_short(p, length))
                       << (8 * (word_bytes - length) % (8 * word_bytes));
        return length == 0 ? 0u : word_sum(w);
    }
    std::uint32_t h = 0;
    const unsigned char* const last = p + length - word_bytes;
    for (; p < last; p += word_bytes)
        h = h * powers17[word_bytes] + word_sum(fold_word(load_word(p)));
    // The last word overlaps the one before it: keep only its new bytes.
    const std::size_t fresh = static_cast<std::size_t>(last + word_bytes - p);
    const WORD keep = ~WORD{0} << (8 * (word_bytes - fresh) % (8 * word_bytes));
    return h * powers17[fresh] + word_sum(fold_word(load_word(last)) & keep);
}

// The bits in which x and y differ beyond what the fold forgives: a byte may
// differ in its 0x20 bit alone, where x's byte is a letter. Zero exactly when
// fold_word(x) == fold_word(y), in fewer steps than folding both.
inline WORD differs_beyond_fold(WORD x, WORD y) {
    const WORD lower = x | ones * 0x20;
    const WORD seven = lower & low7;
    const WORD at_least_a = seven + ones * (0x80 - 'a');
    const WORD beyond_z = seven + ones * (0x80 - 'z' - 1);
    const WORD letter = at_least_a & ~beyond_z & ~lower & high;
    return (x ^ y) & ~(letter >> 2);
}

// Keys of one length that the peers ask about have mostly the same hash and
// match: every word is compared, with no branch but the loop's.
inline bool equal(const char* left, const char* right, std::size_t length) {
    const auto* l = reinterpret_cast<const unsigned char*>(left);
    const auto* r = reinterpret_cast<const unsigned char*>(right);
    if (length < word_bytes)
        return differs_beyond_fold(load_short(l, length), load_short(r, length)) == 0;
    const std::size_t last = length - word_bytes;
    WORD differ = differs_beyond_fold(load_word(l + last), load_word(r + last));
    for (std::size_t i = 0; i < last; i += word_bytes)
        differ |= differs_beyond_fold(load_word(l + i), load_word(r + i));
    return differ == 0;
}

inline WORD big_endian(WORD w) {
    if constexpr (word_bytes == 8)
        return static_cast<WORD>(__builtin_bswap64(static_cast<std::uint64_t>(w)));
    else
        return static_cast<WORD>(__builtin_bswap32(static_cast<std::uint32_t>(w)));
}

// <0, 0 or >0 as caseless_compare, for keys without a NUL byte.
inline int order(const char* left, std::size_t left_length, const char* right,
                 std::size_t right_length) {
    const auto* l = reinterpret_cast<const unsigned char*>(left);
    const auto* r = reinterpret_cast<const unsigned char*>(right);
    const std::size_t common = left_length < right_length ? left_length : right_length;
    std::size_t i = 0;
    WORD x = 0;
    WORD y = 0;
    for (; i + word_bytes <= common; i += word_bytes) {
        x = fold_word(load_word(l + i));
        y = fold_word(load_word(r + i));
        if (x != y)
            return big_endian(x) < big_endian(y) ? -1 : 1;
    }
    if (i < common) {
        x = fold_word(load_short(l + i, common - i));
        y = fold_word(load_short(r + i, common - i));
        if (x != y)
            return big_endian(x) < big_endian(y) ? -1 : 1;
    }
    return left_length < right_length ? -1 : left_length > right_length ? 1 : 0;
}

// The n bytes at `from` to `to` as two overlapping words, one from each end:
// for sizeof(T) <= n <= 2 * sizeof(T).
template <class T>
void copy_both_ends(char* to, const char* from, std::size_t n) {
    T head;
    T tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// out = the n bytes at `from`, the fastest way a walk can copy a key out:
// over the bytes `out` already holds when the key fits (inline, no call for
// up to 16 bytes), else assign. It beats assign from a std::string.
inline void copy_key(const char* from, std::size_t n, std::string& out) {
    if (n > out.size()) {
        out.assign(from, n);
        return;
    }
    out.erase(n);
    char* const to = &out[0];
    if (n >= 8 && n <= 16) {
        copy_both_ends<std::uint64_t>(to, from, n);
    } else if (n >= 4 && n < 8) {
        copy_both_ends<std::uint32_t>(to, from, n);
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

}  // namespace fast

// Deliberately not noexcept: like std::hash<std::string>, it then makes
// std::unordered_map cache each node's hash.
struct CASELESS_HASH {
    std::size_t operator()(const std::string& key) const {
        return fast::hash(key.data(), key.size());
    }
};

// <0, 0 or >0, as caseless_compare on keys without a NUL byte.
inline int caseless_order(const std::string& left, const std::string& right) {
    return fast::order(left.data(), left.size(), right.data(), right.size());
}

// Lengths first: keys of different lengths never match.
struct CASELESS_EQUAL {
    bool operator()(const std::string& left, const std::string& right) const {
        return left.size() == right.size() && fast::equal(left.data(), right.data(), left.size());
    }
};

struct CASELESS_LESS {
    bool operator()(const std::string& left, const std::string& right) const {
        return caseless_order(left, right) < 0;
    }
};

inline int sign(int value) { return (value > 0) - (value < 0); }

// Empty when the peers' key rules give the library's answers on every key of
// `keys`: the same hash as HASH_C_STRING for the key and for it in the other
// letter case, equality with its other case, and the order and equality of
// caseless_compare against the next key and against the key one byte
// shorter. Otherwise the first key that differs, and how.
inline std::string check_key_rules(const std::vector<std::string>& keys) {
    const HASH_C_STRING rules;
    const CASELESS_HASH hash;
    const CASELESS_EQUAL equal;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        const std::string other = other_case(key);
        const std::string& next = keys[i + 1 < keys.size() ? i + 1 : 0];
        const std::string shorter = key.substr(0, key.size() - (key.empty() ? 0 : 1));
        const char* wrong = nullptr;
        if (key.find('\0') != std::string::npos)
            wrong = "holds a NUL byte";
        else if (hash(key) != rules(key) || hash(other) != rules(key))
            wrong = "hash differs from HASH_C_STRING";
        else if (!equal(key, other) || caseless_order(key, other) != 0)
            wrong = "differs from itself in the other letter case";
        for (const std::string* against : {&next, &shorter}) {
            const int expected = sign(caseless_compare(key.c_str(), against->c_str()));
            if (wrong == nullptr && (sign(caseless_order(key, *against)) != expected ||
                                     sign(caseless_order(*against, key)) != -expected ||
                                     equal(key, *against) != (expected == 0)))
                wrong = "order or equality differs from caseless_compare";
        }
        if (wrong != nullptr)
            return "key " + std::to_string(i) + " (" + key + "): " + wrong;
    }
    return std::string();
}

struct LIBZELK {
    static constexpr const char* name = "libzelk";
    ZELK_OBJ_MAP map;
    void set(const std::string& key, ZELK_OBJ* object) { map.set_at(key, object); }
    ZELK_OBJ* find(const std::string& key) const { return map.look_up(key); }
    // Each object's id plus its key's length, summed over the walk.
    std::uint64_t walk(std::string& key_out) {
        std::uint64_t sum = 0;
        map.reset_iterator();
        while (const ZELK_OBJ* object = map.get_next_entry(key_out))  // no null is stored
            sum += object->id + key_out.size();
        return sum;
    }
};

template <class MAP>
struct STANDARD_PEER {
    MAP map;
    void set(const std::string& key, ZELK_OBJ* object) { map.insert_or_assign(key, object); }
    ZELK_OBJ* find(const std::string& key) const {
        const auto at = map.find(key);
        return at == map.end() ? nullptr : at->second;
    }
    std::uint64_t walk(std::string& key_out) {
        std::uint64_t sum = 0;
        for (const auto& entry : map) {
            fast::copy_key(entry.first.data(), entry.first.size(), key_out);
            sum += entry.second->id + key_out.size();
        }
        return sum;
    }
};

using CASELESS_UNORDERED_MAP =
    std::unordered_map<std::string, ZELK_OBJ*, CASELESS_HASH, CASELESS_EQUAL>;

struct STD_UNORDERED_MAP : STANDARD_PEER<CASELESS_UNORDERED_MAP> {
    static constexpr const char* name = "std_unordered_map";
};

#if ZELK_HARNESS_WITH_ABSL
struct ABSL_FLAT_HASH_MAP
    : STANDARD_PEER<absl::flat_hash_map<std::string, ZELK_OBJ*, CASELESS_HASH, CASELESS_EQUAL>> {
    static constexpr const char* name = "absl_flat_hash_map";
};

// The peer whose entries, like libzelk's, never move: each in a node of its
// own, so a pointer to one survives every insertion.
struct ABSL_NODE_HASH_MAP
    : STANDARD_PEER<absl::node_hash_map<std::string, ZELK_OBJ*, CASELESS_HASH, CASELESS_EQUAL>> {
    static constexpr const char* name = "absl_node_hash_map";
};
#endif

#if ZELK_HARNESS_WITH_BOOST
// Open addressing with the entries in the table itself: the fastest peer,
// whose entries move when it grows. It mixes the hash it is given.
struct BOOST_UNORDERED_FLAT_MAP
    : STANDARD_PEER<
          boost::unordered_flat_map<std::string, ZELK_OBJ*, CASELESS_HASH, CASELESS_EQUAL>> {
    static constexpr const char* name = "boost_unordered_flat_map";
};
#endif

struct STD_MAP : STANDARD_PEER<std::map<std::string, ZELK_OBJ*, CASELESS_LESS>> {
    static constexpr const char* name = "std_map";
};

// std::unordered_map walked the way a host walks libzelk's map: a call per
// entry into a shared library, the position kept between calls. next() lives
// in libzelk_bench_called_walker.so, built with the library's code
// generation, so the caller reaches it the same way and knows nothing of its
// body.
class CALLED_WALKER {
public:
    explicit CALLED_WALKER(const CASELESS_UNORDERED_MAP& walked) : map(walked), at(walked.end()) {}
    void reset() { at = map.begin(); }
    // The next entry's object, its key copied into key_out as the inline
    // walks copy it; null at the end.
    ZELK_OBJ* next(std::string& key_out);

private:
    const CASELESS_UNORDERED_MAP& map;
    CASELESS_UNORDERED_MAP::const_iterator at;
};

// std_unordered_map's walk through CALLED_WALKER; it contends in the walk only.
struct STD_UNORDERED_MAP_CALLED : STD_UNORDERED_MAP {
    static constexpr const char* name = "std_unordered_map_called";
    std::uint64_t walk(std::string& key_out) {
        CALLED_WALKER walker(map);
        std::uint64_t sum = 0;
        walker.reset();
        while (const ZELK_OBJ* object = walker.next(key_out))
            sum += object->id + key_out.size();
        return sum;
    }
};

}  // namespace zelk_bench

#endif  // ZELK_BENCH_PEERS_H
