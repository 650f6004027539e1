// linear_hash_table.h: the map's table, grown by linear hashing.
// Internal: neither installed nor exported.

#ifndef ZELK_CONTAINERS_LINEAR_HASH_TABLE_H
#define ZELK_CONTAINERS_LINEAR_HASH_TABLE_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

namespace zelk_detail {

// The two links of a place in the entry sequence. The table's own LINKS is
// the sentinel: it follows the last entry and precedes the first.
struct LINKS {
    LINKS* next;
    LINKS* prev;
};

// A hash table of (key, value) entries with string keys, parameterised by
// KEY_TRAITS, which gives, for keys that own `owned` bytes from their first
// on, the last of them a NUL (std::string's size() + 1):
//   static std::uint32_t hash(const char* key, std::size_t owned);
//   static int compare(const char* left, std::size_t left_owned,
//                      const char* right, std::size_t right_owned);  // <0, 0, >0
//   static const std::uint32_t bucket_size;  // mean load per bucket
//
// Invariants:
// - Every entry stands in one doubly linked sequence: the buckets in
//   ascending bucket number, and inside a bucket ascending under compare.
// - `starts[b]` is the first entry whose bucket is b or higher, or the
//   sentinel when there is none: bucket b is [starts[b], starts[b + 1]), the
//   last bucket ending at the sentinel, and an empty bucket's start is its
//   successor's. So the starts never decrease along the sequence.
// - A key's bucket is hash & mask, less half the range when that is at or
//   beyond bucket_count; mask + 1, the range, is the smallest power of two
//   not below bucket_count and the capacity of `starts`.
// - An entry is one allocation holding its links, value and key bytes (plus a
//   NUL); it never moves in memory, so a position survives every insertion.
//
// No hash is stored; a split recomputes the hashes of the bucket it splits.
// `warm` runs ahead along the bucket the next split visits, one entry per
// insertion, prefetching it, so that the split finds most of it in cache.
template <class KEY_TRAITS, class VALUE>
class LINEAR_HASH_TABLE {
public:
    struct ENTRY : LINKS {
        VALUE value;
        std::size_t key_size;  // bytes of the key, not counting the NUL added after them
        // The key bytes follow the entry in the same allocation.
        char* key() { return reinterpret_cast<char*>(this + 1); }
        const char* key() const { return reinterpret_cast<const char*>(this + 1); }
        std::size_t owned() const { return key_size + 1; }
    };

    // Empty, with one bucket; allocates nothing.
    LINEAR_HASH_TABLE() noexcept { reset_empty(); }

    // A copy with the same entries in the same order. `where` is a position of
    // `other`; `copied_where` receives the corresponding position of the copy.
    // On an allocation failure, the exception propagates and nothing leaks.
    LINEAR_HASH_TABLE(const LINEAR_HASH_TABLE& other, const LINKS* where, LINKS*& copied_where) {
        reset_empty();
        try {
            copy_entries(other, where, copied_where);
        } catch (...) {
            release();
            throw;
        }
    }

    LINEAR_HASH_TABLE(const LINEAR_HASH_TABLE&) = delete;
    LINEAR_HASH_TABLE& operator=(const LINEAR_HASH_TABLE&) = delete;

    ~LINEAR_HASH_TABLE() { release(); }

    // Releases this table's entries and takes over those of `other`, which is
    // left empty. `where` is a position of `other`; the result is where it
    // stands now, in this table. Allocates nothing.
    LINKS* take(LINEAR_HASH_TABLE& other, LINKS* where) {
        release();
        LINKS* const theirs = &other.sequence;
        LINKS* const ours = &sequence;
        if (other.entry_count == 0) {
            sequence.next = sequence.prev = ours;
        } else {
            sequence = other.sequence;
            sequence.next->prev = ours;
            sequence.prev->next = ours;
        }
        if (other.starts == &other.first_start) {
            first_start = other.first_start;
            starts = &first_start;
        } else {
            starts = other.starts;
        }
        bucket_count = other.bucket_count;
        mask = other.mask;
        entry_count = other.entry_count;
        retarget(bucket_count - 1, theirs, ours);
        warm = ours;
        other.reset_empty();
        return where == theirs ? ours : where;
    }

    LINKS* end() const { return const_cast<LINKS*>(&sequence); }
    LINKS* begin() const { return sequence.next; }
    static ENTRY* entry(LINKS* links) { return static_cast<ENTRY*>(links); }

    std::size_t size() const { return entry_count; }
    std::uint32_t buckets() const { return bucket_count; }

    // The entry whose key is equivalent to `key` (`key_size` bytes and a NUL
    // after them), or null.
    ENTRY* find(const char* key, std::size_t key_size) const {
        int order;
        LINKS* const at =
            lower_bound(bucket_of(KEY_TRAITS::hash(key, key_size + 1)), key, key_size + 1, order);
        return order == 0 ? entry(at) : nullptr;
    }

    // Stores `value` under `key` (`key_size` bytes with a NUL after them; the
    // NUL-terminated view is what is hashed and ordered). An equivalent stored
    // key keeps its bytes and gets the value, without the load test. A new key
    // first opens one bucket when the load reaches bucket_size, then links a
    // new entry in its bucket's order. On an allocation failure the exception
    // propagates and the table is unchanged.
    void set(const char* key, std::size_t key_size, VALUE value) {
        const std::size_t owned = key_size + 1;
        const std::uint32_t hash = KEY_TRAITS::hash(key, owned);
        std::uint32_t bucket = bucket_of(hash);
        int order;
        LINKS* at = lower_bound(bucket, key, owned, order);
        if (order == 0) {
            entry(at)->value = value;
            return;
        }
        ENTRY* const fresh = new_entry(key, key_size, value);
        const bool opens = entry_count >= std::uint64_t{KEY_TRAITS::bucket_size} * bucket_count;
        if (opens) {
            try {
                open_bucket();
            } catch (...) {
                ::operator delete(fresh);
                throw;
            }
            // The split may have moved the key's bucket or the place found in
            // it (the end of the old last bucket is now the new bucket).
            bucket = bucket_of(hash);
            at = lower_bound(bucket, key, owned, order);
        }
        link_before(at, fresh, bucket);
        ++entry_count;
        warm_next_split(opens);
    }

private:
    void reset_empty() noexcept {
        sequence.next = sequence.prev = &sequence;
        first_start = &sequence;
        starts = &first_start;
        warm = &sequence;
        bucket_count = 1;
        mask = 0;
        entry_count = 0;
    }

    void release() {
        for (LINKS* p = sequence.next; p != &sequence;) {
            LINKS* const next = p->next;
            ::operator delete(entry(p));
            p = next;
        }
        if (starts != &first_start)
            ::operator delete(starts);
        reset_empty();
    }

    std::uint32_t bucket_of(std::uint32_t hash) const {
        std::uint32_t bucket = hash & mask;
        if (bucket >= bucket_count)
            bucket -= (mask + 1) >> 1;
        return bucket;
    }

    LINKS* bucket_end(std::uint32_t bucket) const {
        return bucket + 1 < bucket_count ? starts[bucket + 1] : end();
    }

    // The first entry of `bucket` that does not stand before `key`, with
    // `order` its comparison with the key (0: equivalent); or the bucket's end,
    // with `order` 1.
    LINKS* lower_bound(std::uint32_t bucket, const char* key, std::size_t owned, int& order) const {
        LINKS* const stop = bucket_end(bucket);
        for (LINKS* p = starts[bucket]; p != stop; p = p->next) {
            const ENTRY* const e = entry(p);
            const int c = KEY_TRAITS::compare(e->key(), e->owned(), key, owned);
            if (c >= 0) {
                order = c;
                return p;
            }
        }
        order = 1;
        return stop;
    }

    static ENTRY* new_entry(const char* key, std::size_t key_size, VALUE value) {
        void* const memory = ::operator new(sizeof(ENTRY) + key_size + 1);
        ENTRY* const fresh = static_cast<ENTRY*>(memory);
        fresh->next = fresh->prev = nullptr;
        fresh->value = value;
        fresh->key_size = key_size;
        std::memcpy(fresh->key(), key, key_size);
        fresh->key()[key_size] = '\0';
        return fresh;
    }

    // Points every start from `bucket` downwards that equals `old` at `now`:
    // the bucket itself and the empty buckets just before it, which share its
    // start.
    void retarget(std::uint32_t bucket, LINKS* old, LINKS* now) {
        for (std::uint32_t b = bucket + 1; b-- > 0 && starts[b] == old;)
            starts[b] = now;
    }

    // Links `fresh` into the sequence before `at`, a place inside or at the
    // end of `bucket`.
    void link_before(LINKS* at, ENTRY* fresh, std::uint32_t bucket) {
        fresh->next = at;
        fresh->prev = at->prev;
        at->prev->next = fresh;
        at->prev = fresh;
        if (at == starts[bucket])
            retarget(bucket, at, fresh);
    }

    // Opens bucket number bucket_count by splitting one old bucket. Only the
    // growth of `starts` allocates, before anything changes.
    void open_bucket() {
        const std::uint32_t added = bucket_count;
        if (added > mask) {
            const std::size_t range = std::size_t{mask} + 1;
            LINKS** const grown = static_cast<LINKS**>(::operator new(2 * range * sizeof(LINKS*)));
            std::memcpy(grown, starts, range * sizeof(LINKS*));
            if (starts != &first_start)
                ::operator delete(starts);
            starts = grown;
            mask = mask * 2 + 1;
        }
        const std::uint32_t split = added - ((mask + 1) >> 1);
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(split < added && "the split bucket must be in use");
        // GCOVR_EXCL_BR_STOP
        LINKS* const old_start = starts[split];
        LINKS* const stop = bucket_end(split);
        starts[added] = end();
        bucket_count = added + 1;

        // Unlink the leaving entries into a chain of their own, in order, and
        // find the first entry that stays.
        LINKS chain{nullptr, nullptr};
        LINKS* chain_tail = &chain;
        LINKS* first_kept = nullptr;
        for (LINKS* p = old_start; p != stop;) {
            LINKS* const next = p->next;
            __builtin_prefetch(next);  // fetched while this key is hashed
            if ((KEY_TRAITS::hash(entry(p)->key(), entry(p)->owned()) & mask) == added) {
                p->prev->next = p->next;
                p->next->prev = p->prev;
                chain_tail->next = p;
                p->prev = chain_tail;
                chain_tail = p;
            } else if (first_kept == nullptr) {
                first_kept = p;
            }
            p = next;
        }
        if (chain_tail == &chain)
            return;

        // The leaving entries keep their nodes and only their links move, so
        // a position held by a walk stays valid.
        LINKS* const first_moved = chain.next;
        first_moved->prev = sequence.prev;
        sequence.prev->next = first_moved;
        chain_tail->next = &sequence;
        sequence.prev = chain_tail;
        retarget(added, end(), first_moved);
        if (first_kept == nullptr)
            first_kept = starts[split + 1];
        if (old_start != first_kept)
            retarget(split, old_start, first_kept);
    }

    // The bucket the next opening splits.
    std::uint32_t next_split() const {
        return bucket_count > mask ? 0 : bucket_count - ((mask + 1) >> 1);
    }

    // Puts `warm` on the first entry of the bucket the next opening splits
    // when this insertion opened a bucket, else moves it one entry further
    // along that bucket, and prefetches it. `warm` is always an entry or the
    // end, so stepping from it is safe whatever was inserted since.
    void warm_next_split(bool opened) {
        const std::uint32_t next = next_split();
        if (opened) {
            warm = starts[next];
        } else if (warm != end() && warm != bucket_end(next)) {
            warm = warm->next;
        }
        __builtin_prefetch(warm);
    }

    void copy_entries(const LINEAR_HASH_TABLE& other, const LINKS* where, LINKS*& copied_where) {
        if (other.starts != &other.first_start)
            starts = static_cast<LINKS**>(
                ::operator new((std::size_t{other.mask} + 1) * sizeof(LINKS*)));
        bucket_count = other.bucket_count;
        mask = other.mask;
        copied_where = end();
        std::uint32_t b = 0;
        for (LINKS* p = other.sequence.next; p != &other.sequence; p = p->next) {
            const ENTRY* const from = entry(p);
            ENTRY* const copy = new_entry(from->key(), from->key_size, from->value);
            copy->next = &sequence;
            copy->prev = sequence.prev;
            sequence.prev->next = copy;
            sequence.prev = copy;
            ++entry_count;
            for (; b < bucket_count && other.starts[b] == p; ++b)
                starts[b] = copy;
            if (where == p)
                copied_where = copy;
        }
        for (; b < bucket_count; ++b)
            starts[b] = end();
    }

    LINKS sequence;
    LINKS* first_start;  // the table of starts while the range is 1
    LINKS** starts;
    std::uint32_t bucket_count;
    std::uint32_t mask;
    std::size_t entry_count;
    LINKS* warm;  // an entry of the bucket the next opening splits, or the end
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_LINEAR_HASH_TABLE_H
