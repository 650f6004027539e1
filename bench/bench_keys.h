// bench_keys.h: the key sets of the map benchmarks, and the caseless hash and
// equality the peer containers are given.
// SPDX-License-Identifier: MIT
//
// Plain C++17 with no benchmark library, so that the self-timing harness
// (map_harness.cpp, also built for 32-bit x86) measures the same keys.

#ifndef ZELK_BENCH_BENCH_KEYS_H
#define ZELK_BENCH_BENCH_KEYS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zelk/containers/caseless_keys.h"
#include "zelk/containers/hash_c_string.h"

namespace zelk_bench {

// splitmix64: the same stream on every platform and standard library, which
// std::uniform_int_distribution does not promise.
class RANDOM {
public:
    explicit RANDOM(std::uint64_t start) : state(start) {}
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, bound); the bias of the modulo is far below what a
    // benchmark could show.
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
    bool percent(std::uint32_t p) { return below(100) < p; }

private:
    std::uint64_t state;
};

// 'A'..'Z' to 'a'..'z', every other byte unchanged.
inline unsigned char fold(unsigned char byte) {
    return static_cast<unsigned char>(static_cast<unsigned>(byte - 'A') < 26u ? byte + 0x20 : byte);
}

// The map's key rules written out for the peers at their best: the same
// values as HASH_C_STRING (h * 17 + folded byte, each byte signed, modulo
// 2^32) and as the sign of caseless_compare, a machine word at a time.
// They read a std::string's size() bytes, so they agree with the map's rules
// only on keys without a NUL byte; check_key_rules() below confirms that for
// every key a benchmark uses before anything is timed. Inline in the
// benchmark, so the peers pay no call into the library for them.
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

// The powers of 17 modulo 2^32, 17^0 .. 17^8.
using zelk_detail::word::powers17;

// sum of signed byte i of w times 17^(word_bytes - 1 - i): the hash step of
// a whole word, whose zero bytes add nothing. The library's own lane
// arithmetic, the fastest form of that step measured for both word sizes.
inline std::uint32_t word_sum(WORD w) { return zelk_detail::word::word_sum(w); }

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

inline bool equal(const char* left, const char* right, std::size_t length) {
    const auto* l = reinterpret_cast<const unsigned char*>(left);
    const auto* r = reinterpret_cast<const unsigned char*>(right);
    if (length < word_bytes)
        return fold_word(load_short(l, length)) == fold_word(load_short(r, length));
    const std::size_t last = length - word_bytes;
    for (std::size_t i = 0; i < last; i += word_bytes)
        if (fold_word(load_word(l + i)) != fold_word(load_word(r + i)))
            return false;
    return fold_word(load_word(l + last)) == fold_word(load_word(r + last));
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

enum class KEY_KIND { identifiers, short_keys };

inline const char* kind_name(KEY_KIND kind) {
    return kind == KEY_KIND::identifiers ? "identifiers" : "short";
}

// Word parts of program identifiers, from the vocabulary of business and
// systems code.
inline const std::vector<std::string>& identifier_words() {
    static const std::vector<std::string> words = {
        "get",      "set",     "is",      "has",    "user",    "name",    "id",       "order",
        "customer", "account", "total",   "count",  "index",   "buffer",  "file",     "path",
        "size",     "max",     "min",     "value",  "key",     "item",    "list",     "map",
        "node",     "table",   "row",     "column", "record",  "field",   "type",     "status",
        "error",    "code",    "message", "date",   "time",    "start",   "end",      "first",
        "last",     "next",    "prev",    "parent", "child",   "config",  "option",   "default",
        "http",     "url",     "json",    "xml",    "data",    "cache",   "queue",    "stack",
        "handler",  "manager", "service", "client", "server",  "request", "response", "session",
        "token",    "price",   "amount",  "tax",    "invoice", "product", "stock",    "address",
        "city",     "country", "email",   "phone",  "line",    "offset",  "length",   "flag",
        "mode",     "state",   "event",   "sender", "target",  "source",  "owner",    "group",
        "role",     "level",   "limit",   "rate",   "score",   "weight",  "width",    "height",
    };
    return words;
}

// An identifier of 6 to 32 bytes in one of the usual spellings: PascalCase,
// camelCase, snake_case, UPPER_SNAKE or a plain word run, sometimes with a
// number behind it. About 16 bytes on average.
inline std::string make_identifier(RANDOM& random) {
    const std::vector<std::string>& words = identifier_words();
    for (;;) {
        const std::uint32_t roll = random.below(100);
        const std::uint32_t parts = roll < 12 ? 1 : roll < 58 ? 2 : roll < 90 ? 3 : 4;
        const std::uint32_t style = random.below(100);
        std::string id;
        for (std::uint32_t i = 0; i < parts; ++i) {
            std::string word = words[random.below(static_cast<std::uint32_t>(words.size()))];
            if (style < 35 || (style < 60 && i > 0)) {  // PascalCase, camelCase
                word[0] = static_cast<char>(word[0] - 0x20);
            } else if (style < 80) {  // snake_case
                if (i > 0)
                    id += '_';
            } else if (style < 90) {  // UPPER_SNAKE
                for (char& c : word)
                    c = static_cast<char>(c - 0x20);
                if (i > 0)
                    id += '_';
            }  // else: lower case run
            id += word;
        }
        if (random.percent(40)) {
            const std::uint32_t digits = 1 + random.below(4);
            for (std::uint32_t i = 0; i < digits; ++i)
                id += static_cast<char>('0' + random.below(10));
        }
        if (id.size() >= 6 && id.size() <= 32)
            return id;
    }
}

// A short key of 3 to 8 bytes: a letter, then letters and digits, mixed case.
inline std::string make_short_key(RANDOM& random) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char tail[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    const std::uint32_t length = 3 + random.below(6);
    std::string key(1, letters[random.below(sizeof letters - 1)]);
    while (key.size() < length)
        key += tail[random.below(sizeof tail - 1)];
    return key;
}

// `count` keys of `kind`, distinct under the caseless rules, always the same
// sequence: the first n keys of a longer set are the set of n keys.
inline std::vector<std::string> make_keys(KEY_KIND kind, std::size_t count) {
    RANDOM random(kind == KEY_KIND::identifiers ? 1000003u : 2000003u);
    std::vector<std::string> keys;
    keys.reserve(count);
    // Keys already taken, by their folded bytes: an open-addressing table of
    // indices into `keys`, one block. A set of folded copies would allocate
    // between the keys' own strings and leave, once freed, a heap full of
    // small holes that the maps measured next would fill, each entry on a page
    // of its own: every row would then measure cache and TLB misses.
    std::size_t slots = 1;
    while (slots < 2 * count)
        slots <<= 1;
    constexpr std::uint32_t none = ~std::uint32_t{0};
    std::vector<std::uint32_t> taken(slots, none);
    // Not CASELESS_HASH: its polynomial gives many short keys one value,
    // which would crowd the table.
    auto folded_hash = [](const std::string& key) {
        std::uint64_t h = 14695981039346656037u;  // FNV-1a
        for (char c : key)
            h = (h ^ fold(static_cast<unsigned char>(c))) * 1099511628211u;
        return static_cast<std::size_t>(h ^ (h >> 32));
    };
    const CASELESS_EQUAL folded_equal;
    while (keys.size() < count) {
        std::string key =
            kind == KEY_KIND::identifiers ? make_identifier(random) : make_short_key(random);
        std::size_t i = folded_hash(key) & (slots - 1);
        while (taken[i] != none && !folded_equal(keys[taken[i]], key))
            i = (i + 1) & (slots - 1);
        if (taken[i] == none) {
            taken[i] = static_cast<std::uint32_t>(keys.size());
            keys.push_back(std::move(key));
        }
    }
    return keys;
}

// The key with the case of every ASCII letter swapped: the same map key,
// other bytes.
inline std::string other_case(const std::string& key) {
    std::string out = key;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 0x20);
    }
    return out;
}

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

// A fixed random permutation of 0..n-1.
inline std::vector<std::uint32_t> shuffled_indices(std::size_t n, std::uint64_t start) {
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i)
        order[i] = static_cast<std::uint32_t>(i);
    RANDOM random(start);
    for (std::size_t i = n; i > 1; --i)
        std::swap(order[i - 1], order[random.below(static_cast<std::uint32_t>(i))]);
    return order;
}

}  // namespace zelk_bench

#endif  // ZELK_BENCH_BENCH_KEYS_H
