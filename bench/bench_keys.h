// bench_keys.h: the key sets of the map benchmarks, made the same on every
// platform and standard library.
// SPDX-License-Identifier: MIT
//
// Plain C++17 with nothing of the library, so that every driver and both word
// sizes measure the same keys; the peers' key rules are in peers.h.

#ifndef ZELK_BENCH_BENCH_KEYS_H
#define ZELK_BENCH_BENCH_KEYS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Distinct keys, at most `cap` of them, kept as they come; a key equal to one
// already kept under the caseless rules, an empty one or one with a NUL byte
// is passed over. The keys already kept are found by their folded bytes in an
// open-addressing table of indices into `keys`, one block: a set of folded
// copies would allocate between the keys' own strings and leave, once freed,
// a heap full of small holes that the maps measured next would fill, each
// entry on a page of its own, and every row would then measure cache and TLB
// misses.
class DISTINCT_KEYS {
public:
    explicit DISTINCT_KEYS(std::size_t most) : cap(most) {
        keys.reserve(cap);
        while (slots < 2 * cap)
            slots <<= 1;
        taken.assign(slots, none);
    }
    bool full() const { return keys.size() >= cap; }
    // A key to copy in when it is kept.
    void offer(std::string_view key) {
        if (std::uint32_t* const slot = slot_for(key))
            *slot = keep(std::string(key));
    }
    // A key made for the set, moved in when it is kept.
    void offer(std::string&& key) {
        if (std::uint32_t* const slot = slot_for(key))
            *slot = keep(std::move(key));
    }
    std::vector<std::string> take() { return std::move(keys); }

private:
    static constexpr std::uint32_t none = ~std::uint32_t{0};
    // Not the map's hash: its polynomial gives many short keys one value,
    // which would crowd the table.
    static std::size_t folded_hash(std::string_view key) {
        std::uint64_t h = 14695981039346656037u;  // FNV-1a
        for (char c : key)
            h = (h ^ fold(static_cast<unsigned char>(c))) * 1099511628211u;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
    static bool folded_equal(const std::string& left, std::string_view right) {
        if (left.size() != right.size())
            return false;
        for (std::size_t i = 0; i < left.size(); ++i)
            if (fold(static_cast<unsigned char>(left[i])) !=
                fold(static_cast<unsigned char>(right[i])))
                return false;
        return true;
    }
    // The free slot for `key`, or null when it is not to be kept.
    std::uint32_t* slot_for(std::string_view key) {
        if (full() || key.empty() || key.find('\0') != std::string_view::npos)
            return nullptr;
        std::size_t i = folded_hash(key) & (slots - 1);
        while (taken[i] != none && !folded_equal(keys[taken[i]], key))
            i = (i + 1) & (slots - 1);
        return taken[i] == none ? &taken[i] : nullptr;
    }
    std::uint32_t keep(std::string&& key) {
        keys.push_back(std::move(key));
        return static_cast<std::uint32_t>(keys.size() - 1);
    }

    std::size_t cap;
    std::size_t slots = 1;
    std::vector<std::uint32_t> taken;
    std::vector<std::string> keys;
};

// `count` keys of `kind`, distinct under the caseless rules, always the same
// sequence: the first n keys of a longer set are the set of n keys.
inline std::vector<std::string> make_keys(KEY_KIND kind, std::size_t count) {
    RANDOM random(kind == KEY_KIND::identifiers ? 1000003u : 2000003u);
    DISTINCT_KEYS keys(count);
    while (!keys.full())
        keys.offer(kind == KEY_KIND::identifiers ? make_identifier(random)
                                                 : make_short_key(random));
    return keys.take();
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
