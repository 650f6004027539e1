// linear_hashing_model.h: the map's key rules and linear hashing written out plainly.
// SPDX-License-Identifier: MIT
//
// The reference the table's tests, the map's tests and the map fuzz target
// compare with: the hash of the key rules over a key's folded view, and a
// model of the table's buckets and entry sequence built from that hash (or
// one a test chooses) and the bucket count alone.

#ifndef ZELK_TESTS_SUPPORT_LINEAR_HASHING_MODEL_H
#define ZELK_TESTS_SUPPORT_LINEAR_HASHING_MODEL_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/caseless.h"

namespace zelk_test {

// h = h * 17 + folded byte taken as signed, modulo 2^32, over the bytes
// before the first NUL.
inline std::uint32_t reference_hash(const std::string& key) {
    std::uint32_t h = 0;
    for (const char c : folded_view(key))
        h = h * 17u + static_cast<std::uint32_t>(static_cast<int>(static_cast<signed char>(c)));
    return h;
}

// Linear hashing as the map's table does it: a new key first opens bucket
// `bucket_count` once the table holds bucket_size entries per bucket,
// splitting bucket `bucket_count - range / 2`; the sequence is the buckets
// in ascending number, each ascending by folded view (std::string compares
// bytes unsigned, a prefix first: the caseless order).
template <class VALUE>
class LINEAR_HASHING_MODEL {
public:
    using HASH = std::uint32_t (*)(const std::string& key);
    struct ENTRY {
        std::string stored;  // the bytes the key was first stored with
        VALUE value;
        std::uint32_t bucket;
    };
    using PLACE = std::pair<std::uint32_t, std::string>;  // (bucket, folded view)

    explicit LINEAR_HASHING_MODEL(HASH chosen = reference_hash, std::size_t load = 4)
        : hash(chosen), bucket_size(load) {}

    // The bucket of a hash with the current number of buckets in use.
    std::uint32_t bucket_of(std::uint32_t h) const {
        std::uint32_t bucket = h & (range - 1);
        if (bucket >= bucket_count)
            bucket -= range / 2;
        return bucket;
    }
    std::uint32_t bucket_of_key(const std::string& key) const { return bucket_of(hash(key)); }

    // True when `key` was new.
    bool set(const std::string& key, VALUE value) {
        const std::string view = folded_view(key);
        const auto found = entries.find(view);
        if (found != entries.end()) {
            found->second.value = value;
            return false;
        }
        if (entries.size() >= bucket_size * std::size_t{bucket_count})
            open_bucket();
        const std::uint32_t bucket = bucket_of(hash(key));
        entries.emplace(view, ENTRY{key, value, bucket});
        sequence.emplace(bucket, view);
        return true;
    }

    const ENTRY* find(const std::string& key) const {
        const auto found = entries.find(folded_view(key));
        return found == entries.end() ? nullptr : &found->second;
    }

    // Every (stored key, value) in sequence order.
    std::vector<std::pair<std::string, VALUE>> walk() const {
        std::vector<std::pair<std::string, VALUE>> out;
        for (const PLACE& place : sequence) {
            const ENTRY& e = entries.at(place.second);
            out.emplace_back(e.stored, e.value);
        }
        return out;
    }

    // The folded view of the entry after the one of `view` in the sequence,
    // or of the first entry with `view` null; false at the end.
    bool next(const std::string* view, std::string& out) const {
        auto p = sequence.begin();
        if (view != nullptr) {
            p = sequence.find(PLACE{entries.at(*view).bucket, *view});
            ++p;
        }
        if (p == sequence.end())
            return false;
        out = p->second;
        return true;
    }

    std::size_t size() const { return entries.size(); }
    std::uint32_t buckets() const { return bucket_count; }
    std::size_t bucket_entries(std::uint32_t b) const {
        std::size_t n = 0;
        for (auto p = sequence.lower_bound(PLACE{b, ""}); p != sequence.end() && p->first == b; ++p)
            ++n;
        return n;
    }

    HASH hash;
    std::map<std::string, ENTRY> entries;  // by folded view
    std::set<PLACE> sequence;              // the walk order

private:
    // A new bucket numbered bucket_count; the entries whose bucket the new
    // count changes move to it. Only the split bucket can hold them.
    void open_bucket() {
        const std::uint32_t added = bucket_count;
        if (added >= range)
            range *= 2;
        ++bucket_count;
        const std::uint32_t split = added - range / 2;
        std::vector<std::string> leaving;
        for (auto p = sequence.lower_bound(PLACE{split, ""});
             p != sequence.end() && p->first == split; ++p) {
            if (bucket_of(hash(entries.at(p->second).stored)) != split)
                leaving.push_back(p->second);
        }
        for (const std::string& view : leaving) {
            sequence.erase(PLACE{split, view});
            sequence.emplace(added, view);
            entries.at(view).bucket = added;
        }
    }

    std::size_t bucket_size;
    std::uint32_t bucket_count = 1;
    std::uint32_t range = 1;  // smallest power of two not below bucket_count
};

}  // namespace zelk_test

#endif  // ZELK_TESTS_SUPPORT_LINEAR_HASHING_MODEL_H
