// linear_hash_table.h: the map's table, grown by linear hashing.
// SPDX-License-Identifier: MIT
// Internal: neither installed nor exported.

#ifndef ZELK_CONTAINERS_LINEAR_HASH_TABLE_H
#define ZELK_CONTAINERS_LINEAR_HASH_TABLE_H

#include <algorithm>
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

// What the table knows of one bucket.
struct BUCKET {
    // 0 when the bucket is empty; else its first entry, or, with the low bit
    // set, its search index (which knows the first entry).
    std::uintptr_t head;
    std::uint32_t count;    // entries in the bucket
    std::uint32_t summary;  // a filter of the entries: summary_bits of each, or-ed
};

// The record of a bucket in a segment: also its last entry, so that a search
// may walk the bucket from both ends at once (two independent chains of
// loads instead of one twice as long). Valid while the bucket holds entries
// and has no search index.
struct RECORD : BUCKET {
    LINKS* last;
};

// A hash table of (key, value) entries with string keys, parameterised by
// KEY_TRAITS, which gives, for keys that own `owned` bytes from their first
// on, the last of them a NUL (std::string's size() + 1):
//   static std::uint32_t hash(const char* key, std::size_t owned,
//                             std::uint32_t& check);
//       // `check` receives a further value of the key's view that keys of
//       // one hash mostly differ in: the summaries filter on both
//   static int compare(const char* left, std::size_t left_owned,
//                      const char* right, std::size_t right_owned);  // <0, 0, >0
//   static unsigned char fold(unsigned char byte);
//   static std::size_t mismatch(const char* left, std::size_t left_owned,
//                               const char* right, std::size_t right_owned);
//       // the first index at which two keys that are not equivalent
//       // differ once folded
//   static const std::uint32_t bucket_size;  // mean load per bucket
// compare must order keys as their bytes up to the first NUL, each mapped
// through fold, compare as unsigned strings (a prefix first): the search
// index of a large bucket relies on it. A stored key passed to compare as
// `left` owns at least key_room bytes, zeros after its NUL, so that a word
// of it can be read whole.
//
// Invariants:
// - Every entry stands in one doubly linked sequence: the buckets in
//   ascending bucket number, and inside a bucket ascending under compare.
//   Bucket b's record says where its `count` entries start; an empty bucket
//   has no place of its own, and its first entry goes before the first entry
//   of the next bucket that has one (found through the occupancy bits).
//   A record in a segment also knows the bucket's last entry; bucket 0's,
//   the table's own, has no room for it, and its last entry is the one
//   before the next bucket's first.
// - A key's bucket is hash & mask, less half the range when that is at or
//   beyond bucket_count; the range, mask + 1, is the smallest power of two
//   not below bucket_count. The mask is kept where the table has room for it
//   (8-byte pointers), and derived from bucket_count where it has not.
// - The records live in segments that are allocated once and never move:
//   bucket 0's inside the table, then segments of 1, 2, 4 ... 2048 records
//   (buckets 1, 2-3, 4-7 ...) and from bucket 4096 on segments of 4096.
//   Each segment carries a bit per
//   bucket, set while the bucket holds an entry; the directory of segments
//   carries a bit per segment, set while any of its bits is.
// - A bucket of index_at entries or more has a search index: a crit-bit tree
//   over its keys' folded bytes, whose leaves are the bucket's entries. The
//   entries stay where they stand in the sequence; the tree only finds them,
//   with one key comparison and a step per tree level. Its nodes live in
//   the index's own allocation and a few blocks added as it grows, so most
//   insertions into it allocate nothing but the entry. A split keeps or
//   rebuilds the index of a half with index_keep entries or more and drops
//   the others.
// - An entry is one allocation holding its links, value and key bytes (plus a
//   NUL, and zeros up to key_room bytes); it never moves in memory, so a
//   position survives every insertion.
//
// No entry's hash is stored; a split recomputes the hashes of the bucket it
// splits, unless its index shows that they all agree on the bit it tests.
template <class KEY_TRAITS, class VALUE>
class LINEAR_HASH_TABLE {
public:
    struct ENTRY : LINKS {
        VALUE value;
        std::uint32_t key_size;  // bytes of the key, not counting the NUL added after them
        // The key bytes follow key_size in the same allocation, in what
        // would be the entry's tail padding.
        char* key() { return reinterpret_cast<char*>(this) + key_offset; }
        const char* key() const { return reinterpret_cast<const char*>(this) + key_offset; }
        std::size_t owned() const { return std::size_t{key_size} + 1; }
        // The key bytes a comparison may read: the owned ones, and at least
        // key_room, zero past the NUL, so that a word can be read whole.
        std::size_t readable() const { return std::max(owned(), key_room); }
    };
    static constexpr std::size_t key_room = sizeof(std::size_t);
    static constexpr std::size_t key_offset = sizeof(LINKS) + sizeof(VALUE) + sizeof(std::uint32_t);
    // key_offset is where key_size ends only when nothing pads the value or
    // key_size; a VALUE with other alignment needs another layout.
    static_assert(sizeof(LINKS) % alignof(VALUE) == 0 &&
                      (sizeof(LINKS) + sizeof(VALUE)) % alignof(std::uint32_t) == 0,
                  "nothing pads the value or key_size");
    static_assert(key_offset <= sizeof(ENTRY) && sizeof(ENTRY) - key_offset < alignof(ENTRY),
                  "the key bytes start right after key_size");
    // The longest key an entry holds: its size fits key_size, and the
    // entry's a size_t. A longer one is refused as an allocation that cannot
    // be made.
    static constexpr std::size_t max_key_size =
        std::min<std::size_t>(0xFFFFFFFEu, SIZE_MAX - key_offset - 1);

    static constexpr std::uint32_t index_at = 16;
    static constexpr std::uint32_t index_keep = 8;
    // 4096 records: the directory, a pointer per segment, stays smaller than
    // a segment below 16.7 million buckets (about 67 million entries) with
    // 8-byte pointers, 33.5 million with 4-byte ones.
    static constexpr std::uint32_t segment_shift = 12;
    static constexpr std::uint32_t segment_size = 1u << segment_shift;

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
    LINKS* take(LINEAR_HASH_TABLE& other, LINKS* where) noexcept {
        release();
        LINKS* const theirs = &other.sequence;
        if (other.entry_count != 0) {
            sequence = other.sequence;
            sequence.next->prev = &sequence;
            sequence.prev->next = &sequence;
        }
        directory = other.directory;
        entry_count = other.entry_count;
        set_bucket_count(other.bucket_count);
        bucket0 = other.bucket0;
        other.reset_empty();
        return where == theirs ? &sequence : where;
    }

    LINKS* end() const { return const_cast<LINKS*>(&sequence); }
    LINKS* begin() const { return sequence.next; }
    static ENTRY* entry(LINKS* links) { return static_cast<ENTRY*>(links); }

    std::size_t size() const { return entry_count; }
    std::uint32_t buckets() const { return bucket_count; }
    // For tests: the entries of bucket `b` and whether it has a search index.
    std::uint32_t bucket_entries(std::uint32_t b) const { return record(b).count; }
    bool bucket_indexed(std::uint32_t b) const { return indexed(record(b)); }

    // The entry whose key is equivalent to `key` (`key_size` bytes and a NUL
    // after them), or null.
    ENTRY* find(const char* key, std::size_t key_size) const noexcept {
        const std::size_t owned = key_size + 1;
        std::uint32_t bits;
        const std::uint32_t hash = hash_of(key, owned, bits);
        const std::uint32_t number = bucket_of(hash);
        const BUCKET& bucket = record(number);
        // The summary answers most absent keys without touching an entry;
        // an empty bucket's is 0.
        if ((bucket.summary & bits) != bits)
            return nullptr;
        return search(number, bucket, key, owned);
    }

    // Stores `value` under `key` (`key_size` bytes with a NUL after them; the
    // NUL-terminated view is what is hashed and ordered). An equivalent stored
    // key keeps its bytes and gets the value, without the load test. A new key
    // first opens one bucket when the load reaches bucket_size, then links a
    // new entry in its bucket's order. Everything it allocates is allocated
    // before anything changes: on a failure the exception propagates and the
    // table is as it was.
    void set(const char* key, std::size_t key_size, VALUE value) {
        const std::size_t owned = key_size + 1;
        std::uint32_t bits;
        const std::uint32_t hash = hash_of(key, owned, bits);
        PLACE place;
        if (ENTRY* const found = find_hashed(hash, bits, key, owned, place)) {
            found->value = value;
            return;
        }
        ENTRY* const fresh = new_entry(key, key_size, value);
        const bool opens = entry_count >= std::uint64_t{KEY_TRAITS::bucket_size} * bucket_count;
        if (!opens && !indexed(*place.bucket) && place.bucket->count + 1 < index_at) {
            // The usual case: nothing to open and no index to make or grow,
            // so nothing else to allocate.
            link_plain(*place.bucket, place.number, fresh, bits, place.at);
            ++entry_count;
            return;
        }
        insert_new(fresh, hash, bits, opens, place);
    }

private:
    // A tree node tells the leaves under it apart by one bit of their folded
    // key bytes: child[0] holds those whose byte `byte` lacks `mask`. A child
    // is a NODE, or an ENTRY with the low bit set.
    struct NODE {
        std::uintptr_t child[2];
        std::uint32_t byte;
        std::uint32_t mask;  // one bit
    };
    // A bucket's search index: one allocation holding this header and up to
    // block_limit nodes; further blocks of nodes, each allocated with its
    // header NODES before its nodes, are chained from it: those in use, and
    // those allocated ahead for a large index and not yet reached.
    struct NODES {
        NODES* older;        // the next block in its chain, or null
        std::uint32_t size;  // nodes in the block
    };
    struct INDEX {
        std::uintptr_t root;
        LINKS* first;    // the bucket's first entry
        NODES* blocks;   // in use, the newest first
        NODES* pending;  // allocated ahead, not yet in use
        NODE* spare;     // the nodes not yet used, of the newest block
        NODE* spare_end;
        // The hash of one entry, and the bits in which another's differs
        // from it: a split that tests none of those bits moves all the
        // entries or none, which it can tell without hashing them.
        std::uint32_t hash;
        std::uint32_t differ;
    };
    // Directory block: this header, then `capacity` slots, one a segment
    // (see slots()), then a bit per segment.
    struct DIRECTORY {
        std::uint32_t capacity;
        std::uint32_t unused;  // keeps the pointers after it, and the bits, 8-aligned
    };
    // The key looked for in a tree: its bytes and the length of its view.
    struct PROBE {
        const char* key;
        std::size_t view;
        unsigned byte(std::uint32_t at) const {
            return at < view ? KEY_TRAITS::fold(static_cast<unsigned char>(key[at])) : 0u;
        }
        unsigned side(const NODE* n) const { return (byte(n->byte) & n->mask) != 0 ? 1u : 0u; }
    };
    // Where the search for an absent key ended in its bucket, so that linking
    // it need not search again: the entry it goes before, in a bucket without
    // an index; the leaf the tree led to, in one with. Both null when unknown.
    struct PLACE {
        BUCKET* bucket = nullptr;  // the key's bucket, and its number
        std::uint32_t number = 0;
        LINKS* at = nullptr;
        const ENTRY* near = nullptr;
        // With `near`: the tree's slots on the way to it, the root's first
        // and near's last, when there were no more than path_room.
        static constexpr std::uint32_t path_room = 64;
        std::uint32_t depth = 0;
        std::uintptr_t* path[path_room];
    };
    // What an insertion allocates before it changes anything: a block of
    // nodes for an index without a spare one, or a new index for a bucket
    // that reaches index_at entries.
    struct NODE_POOL {
        NODES* block = nullptr;
        INDEX* index = nullptr;
        NODE_POOL() = default;
        NODE_POOL(const NODE_POOL&) = delete;
        NODE_POOL& operator=(const NODE_POOL&) = delete;
        ~NODE_POOL() {
            ::operator delete(block);
            ::operator delete(index);  // one allocation: made for index_at entries
        }
    };
    // Builds the tree of `index`, which has room for a node per entry but
    // one, from a bucket's entries given in ascending order, allocating
    // nothing. The nodes on the right spine of the tree being built (those
    // whose right subtree ends at the last leaf) keep in child[1], until
    // they leave the spine or finish() is called, the spine node above them
    // (0 for the root) instead of their right child, which is the spine node
    // below them or, for the lowest, the last leaf.
    class TREE_BUILDER {
    public:
        explicit TREE_BUILDER(INDEX& into) noexcept : index(into) {}
        TREE_BUILDER(const TREE_BUILDER&) = delete;
        TREE_BUILDER& operator=(const TREE_BUILDER&) = delete;

        // Adds `e`, whose hash is `hash`.
        void add(ENTRY* e, std::uint32_t hash) noexcept {
            if (last == nullptr) {
                last = e;
                index.hash = hash;
                index.differ = 0;
                return;
            }
            index.differ |= hash ^ index.hash;
            std::uint32_t byte = 0;
            std::uint32_t mask = 0;
            crit_bit(*last, *e, byte, mask);
            NODE* const n = take_node(index);
            n->byte = byte;
            n->mask = mask;
            // The spine nodes below the new bit become its left subtree.
            n->child[0] = leave_spine(false, byte, mask);
            n->child[1] = reinterpret_cast<std::uintptr_t>(lowest);
            lowest = n;
            last = e;
        }

        // The root of the tree of the entries added, at least one.
        std::uintptr_t finish() noexcept { return leave_spine(true, 0, 0); }

    private:
        // Takes off the spine, from the lowest up, the nodes that test a bit
        // later than (byte, mask), or all of them with `all`, each given its
        // right child back; returns the subtree they form, the last leaf at
        // its bottom.
        std::uintptr_t leave_spine(bool all, std::uint32_t byte, std::uint32_t mask) noexcept {
            std::uintptr_t below = leaf(last);
            while (lowest != nullptr && (all || below_bit(lowest, byte, mask))) {
                NODE* const up = node(lowest->child[1]);
                lowest->child[1] = below;
                below = reinterpret_cast<std::uintptr_t>(lowest);
                lowest = up;
            }
            return below;
        }

        INDEX& index;
        NODE* lowest = nullptr;  // of the spine
        const ENTRY* last = nullptr;
    };
    // A segment and directory taken for a bucket about to open.
    struct GROWTH {
        DIRECTORY* directory = nullptr;
        void* segment = nullptr;
        std::uint32_t k = 0;
        GROWTH() = default;
        GROWTH(const GROWTH&) = delete;
        GROWTH& operator=(const GROWTH&) = delete;
        ~GROWTH() {
            if (directory != nullptr)
                ::operator delete(directory);
            if (segment != nullptr)
                ::operator delete(segment);
        }
    };
    // What a split will do, worked out before anything changes.
    struct SPLIT {
        GROWTH growth;
        std::uint32_t from = 0;   // the bucket split
        std::uint32_t added = 0;  // the bucket opened
        std::uint32_t kept = 0;   // entries staying, and leaving, once counted
        std::uint32_t leaving = 0;
        bool counted = false;         // kept and leaving are known
        INDEX* kept_index = nullptr;  // rebuilt indexes, when the split makes them
        INDEX* leaving_index = nullptr;
        SPLIT() = default;
        SPLIT(const SPLIT&) = delete;
        SPLIT& operator=(const SPLIT&) = delete;
        void abandon() noexcept {
            drop(kept_index);
            drop(leaving_index);
        }
        static void drop(INDEX*& index) noexcept {
            if (index != nullptr) {
                free_index(index);
                index = nullptr;
            }
        }
    };

    // The rest of set() for a new key, when a bucket opens or the key's
    // bucket has, or reaches, an index.
    void insert_new(ENTRY* fresh, std::uint32_t hash, std::uint32_t bits, bool opens,
                    PLACE& place) {
        SPLIT split;
        NODE_POOL pool;
        std::uint32_t target = 0;
        try {
            if (opens)
                plan_split(split);
            target = bucket_after(hash, opens);
            reserve_for_insertion(target, split, opens, pool);
        } catch (...) {
            split.abandon();
            ::operator delete(fresh);
            throw;
        }
        // Nothing below allocates.
        if (opens) {
            commit_split(split);
            // The split may have moved the entries around the key's place,
            // and its tree too when it split the key's bucket.
            place.at = nullptr;
            if (target == split.from || target == split.added)
                place.near = nullptr;
        }
        insert(target, fresh, hash, bits, pool, place);
        ++entry_count;
    }

    void reset_empty() noexcept {
        sequence.next = sequence.prev = &sequence;
        directory = nullptr;
        entry_count = 0;
        set_bucket_count(1);
        bucket0 = BUCKET{};
    }

    void release() noexcept {
        for (std::uint32_t b = 0; b < bucket_count; ++b) {
            BUCKET& r = record(b);
            if (indexed(r)) {
                INDEX* index = index_of(r);
                SPLIT::drop(index);
            }
        }
        for (LINKS* p = sequence.next; p != &sequence;) {
            LINKS* const next = p->next;
            ::operator delete(entry(p));
            p = next;
        }
        if (directory != nullptr) {
            for (std::uint32_t k = segment_of(bucket_count - 1); k > 0; --k)
                ::operator delete(segment_bits(k));
            ::operator delete(directory);
        }
        reset_empty();
    }

    // Tree and leaf pointers.
    static std::uintptr_t leaf(const ENTRY* e) { return reinterpret_cast<std::uintptr_t>(e) | 1u; }
    static bool is_leaf(std::uintptr_t p) { return (p & 1u) != 0; }
    static ENTRY* leaf_entry(std::uintptr_t p) {
        return reinterpret_cast<ENTRY*>(p & ~std::uintptr_t{1});
    }
    static NODE* node(std::uintptr_t p) { return reinterpret_cast<NODE*>(p); }

    static bool indexed(const BUCKET& b) { return (b.head & 1u) != 0; }
    static INDEX* index_of(const BUCKET& b) {
        return reinterpret_cast<INDEX*>(b.head & ~std::uintptr_t{1});
    }
    static LINKS* first_of(const BUCKET& b) {
        return indexed(b) ? index_of(b)->first : reinterpret_cast<LINKS*>(b.head);
    }
    static std::uintptr_t head_for(INDEX* index) {
        return reinterpret_cast<std::uintptr_t>(index) | 1u;
    }
    static std::uintptr_t head_for(LINKS* first) { return reinterpret_cast<std::uintptr_t>(first); }

    // The bytes of a key's view: up to its first NUL.
    static std::size_t view_size(const char* key, std::size_t owned) {
        return static_cast<std::size_t>(static_cast<const char*>(std::memchr(key, 0, owned)) - key);
    }

    // The first bit, from the first byte's top bit on, at which the folded
    // views of two keys differ. The keys must not be equivalent.
    static void crit_bit(const ENTRY& a, const ENTRY& b, std::uint32_t& byte,
                         std::uint32_t& mask) noexcept {
        const std::size_t i = KEY_TRAITS::mismatch(a.key(), a.owned(), b.key(), b.owned());
        const unsigned x = KEY_TRAITS::fold(static_cast<unsigned char>(a.key()[i]));
        const unsigned y = KEY_TRAITS::fold(static_cast<unsigned char>(b.key()[i]));
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(x != y && "the keys are not equivalent");
        // GCOVR_EXCL_BR_STOP
        unsigned d = x ^ y;
        d |= d >> 1;
        d |= d >> 2;
        d |= d >> 4;
        byte = static_cast<std::uint32_t>(i);
        mask = d ^ (d >> 1);
    }

    // Whether node n tests a later bit than (byte, mask).
    static bool below_bit(const NODE* n, std::uint32_t byte, std::uint32_t mask) {
        return n->byte > byte || (n->byte == byte && n->mask < mask);
    }

    static ENTRY* leaf_for(std::uintptr_t p, const PROBE& probe) noexcept {
        while (!is_leaf(p))
            p = node(p)->child[probe.side(node(p))];
        return leaf_entry(p);
    }

    // leaf_for from the slot `root`, noting in `place` the slots passed.
    static ENTRY* leaf_noting_path(std::uintptr_t& root, const PROBE& probe,
                                   PLACE& place) noexcept {
        std::uintptr_t* slot = &root;
        std::uint32_t depth = 0;
        for (;; ++depth) {
            if (depth < PLACE::path_room)
                place.path[depth] = slot;
            if (is_leaf(*slot))
                break;
            slot = &node(*slot)->child[probe.side(node(*slot))];
        }
        place.depth = depth + 1;
        return leaf_entry(*slot);
    }

    static ENTRY* outer_leaf(std::uintptr_t p, unsigned side) noexcept {
        while (!is_leaf(p))
            p = node(p)->child[side];
        return leaf_entry(p);
    }

    // Index storage. An index made for `entries` entries has room for
    // their nodes (one fewer) and a quarter more, so that the insertions
    // that follow seldom need a block; no allocation holds more than
    // block_limit nodes, a fraction of a segment.
    static constexpr std::uint32_t block_limit = 1024;

    static NODES* new_block(std::uint32_t size) {
        NODES* const block =
            static_cast<NODES*>(::operator new(sizeof(NODES) + size * sizeof(NODE)));
        block->older = nullptr;
        block->size = size;
        return block;
    }

    static INDEX* new_index(std::uint32_t entries) {
        const std::uint64_t nodes = entries + std::uint64_t{entries} / 4;
        const std::uint32_t own =
            nodes < block_limit ? static_cast<std::uint32_t>(nodes) : block_limit;
        INDEX* const index =
            static_cast<INDEX*>(::operator new(sizeof(INDEX) + own * sizeof(NODE)));
        index->root = 0;
        index->first = nullptr;
        index->blocks = nullptr;
        index->pending = nullptr;
        index->spare = reinterpret_cast<NODE*>(index + 1);
        index->spare_end = index->spare + own;
        try {
            for (std::uint64_t ahead = nodes - own; ahead > 0;
                 ahead -= std::min<std::uint64_t>(ahead, block_limit)) {
                NODES* const block = new_block(block_limit);
                block->older = index->pending;
                index->pending = block;
            }
        } catch (...) {
            free_index(index);
            throw;
        }
        return index;
    }

    // The size of the block for an index of `entries` entries whose nodes
    // are all in use: a quarter more, so that a growing index takes O(log)
    // blocks until they reach block_limit.
    static std::uint32_t block_size_for(std::uint32_t entries) {
        return std::min(block_limit, std::max(index_at, entries / 4));
    }

    static void add_block(INDEX& index, NODES* block) noexcept {
        block->older = index.blocks;
        index.blocks = block;
        index.spare = reinterpret_cast<NODE*>(block + 1);
        index.spare_end = index.spare + block->size;
    }

    static bool has_spare(const INDEX& index) {
        return index.spare != index.spare_end || index.pending != nullptr;
    }

    static NODE* take_node(INDEX& index) noexcept {
        if (index.spare == index.spare_end) {
            NODES* const block = index.pending;
            // GCOVR_EXCL_BR_START: a failing assert aborts
            assert(block != nullptr && "a node was reserved for each use");
            // GCOVR_EXCL_BR_STOP
            index.pending = block->older;
            add_block(index, block);
        }
        return index.spare++;
    }

    static void free_blocks(NODES* block) noexcept {
        while (block != nullptr) {
            NODES* const older = block->older;
            ::operator delete(block);
            block = older;
        }
    }

    // Frees an index with its nodes (its leaves are the bucket's entries).
    static void free_index(INDEX* index) noexcept {
        free_blocks(index->blocks);
        free_blocks(index->pending);
        ::operator delete(index);
    }

    // Bucket geometry.
    // The range less one. With one bucket this gives 1, not 0: bucket 1 then
    // folds onto bucket 0, and the opening of bucket 1 still splits bucket 0.
    static std::uint32_t mask_for(std::uint32_t buckets) {
        return ~0u >> __builtin_clz((buckets - 1) | 1u);
    }
    std::uint32_t mask_of_range() const {
#if UINTPTR_MAX > 0xFFFFFFFFu
        return range_mask;
#else
        return mask_for(bucket_count);
#endif
    }
    void set_bucket_count(std::uint32_t buckets) noexcept {
        bucket_count = buckets;
#if UINTPTR_MAX > 0xFFFFFFFFu
        range_mask = mask_for(buckets);
#endif
    }

    // The bucket of `hash` among `buckets` buckets, `mask` their range less one.
    static std::uint32_t bucket_in(std::uint32_t hash, std::uint32_t buckets, std::uint32_t mask) {
        std::uint32_t bucket = hash & mask;
        if (bucket >= buckets)
            bucket -= (mask + 1) >> 1;
        return bucket;
    }
    std::uint32_t bucket_of(std::uint32_t hash) const {
        return bucket_in(hash, bucket_count, mask_of_range());
    }

    static std::uint32_t segment_of(std::uint32_t b) {
        if (b >= segment_size)
            return segment_shift + (b >> segment_shift);
        return b == 0 ? 0u : 32u - static_cast<std::uint32_t>(__builtin_clz(b));
    }
    // Segment k >= 1 (bucket 0's record is the table's own): its first
    // bucket and its number of records.
    static std::uint32_t segment_low(std::uint32_t k) {
        return k > segment_shift ? (k - segment_shift) << segment_shift : 1u << (k - 1);
    }
    static std::uint32_t segment_records(std::uint32_t k) {
        return k > segment_shift ? segment_size : 1u << (k - 1);
    }
    // Words of occupancy bits: one to spare, so that a search may start just
    // past the last bucket.
    static std::uint32_t segment_words(std::uint32_t k) { return segment_records(k) / 64 + 1; }
    static std::uint32_t directory_words(std::uint32_t capacity) { return capacity / 64 + 1; }

    // Slot k holds the address of segment k's records less segment_low(k)
    // records, so that bucket b's record is at slot + b records whatever
    // the segment's size.
    std::uintptr_t* slots() const { return reinterpret_cast<std::uintptr_t*>(directory + 1); }
    std::uint64_t* directory_bits() const {
        return reinterpret_cast<std::uint64_t*>(slots() + directory->capacity);
    }
    RECORD* segment_start(std::uint32_t k) const {
        return reinterpret_cast<RECORD*>(slots()[k] + segment_low(k) * sizeof(RECORD));
    }
    std::uint64_t* segment_bits(std::uint32_t k) const {
        return reinterpret_cast<std::uint64_t*>(segment_start(k)) - segment_words(k);
    }

    BUCKET& record(std::uint32_t b) const {
        if (b == 0)
            return const_cast<BUCKET&>(bucket0);
        return *reinterpret_cast<RECORD*>(slots()[segment_of(b)] + b * sizeof(RECORD));
    }
    // The last entry of bucket b, which holds entries and has no index.
    LINKS* last_of(std::uint32_t b, const BUCKET& r) const noexcept {
        return b == 0 ? place_after_bucket(0)->prev : static_cast<const RECORD&>(r).last;
    }
    // Where the record of a bucket other than 0 keeps its last entry.
    static LINKS*& last_link(BUCKET& r) noexcept { return static_cast<RECORD&>(r).last; }

    static void set_bit(std::uint64_t* bits, std::uint32_t i) {
        bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }

    // Records that bucket b (not 0, whose count says it) now holds an entry,
    // or holds none.
    void mark_occupied(std::uint32_t b) noexcept {
        const std::uint32_t k = segment_of(b);
        set_bit(segment_bits(k), b - segment_low(k));
        set_bit(directory_bits(), k);
    }
    void mark_empty(std::uint32_t b) noexcept {
        const std::uint32_t k = segment_of(b);
        const std::uint32_t i = b - segment_low(k);
        std::uint64_t* const bits = segment_bits(k);
        bits[i / 64] &= ~(std::uint64_t{1} << (i % 64));
        for (std::uint32_t w = 0; w < segment_words(k); ++w) {
            if (bits[w] != 0)
                return;
        }
        directory_bits()[k / 64] &= ~(std::uint64_t{1} << (k % 64));
    }

    // The lowest bit set at or after `from` in bits[0, words), or `none`;
    // `from` lies in the words.
    static std::uint32_t next_bit(const std::uint64_t* bits, std::uint32_t words,
                                  std::uint32_t from, std::uint32_t none) {
        std::uint32_t w = from / 64;
        std::uint64_t word = bits[w] & (~std::uint64_t{0} << (from % 64));
        while (word == 0) {
            if (++w == words)
                return none;
            word = bits[w];
        }
        return w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(word));
    }

    // The first entry of the lowest bucket above b that holds one, or the
    // end: where a first entry of bucket b goes.
    LINKS* place_after_bucket(std::uint32_t b) const noexcept {
        if (directory == nullptr)
            return end();
        const std::uint32_t none = ~0u;
        std::uint32_t k = segment_of(b);
        if (k > 0) {
            const std::uint32_t i =
                next_bit(segment_bits(k), segment_words(k), b - segment_low(k) + 1, none);
            if (i != none)
                return first_of(segment_start(k)[i]);
        }
        k = next_bit(directory_bits(), directory_words(directory->capacity), k + 1, none);
        if (k == none)
            return end();
        const std::uint32_t i = next_bit(segment_bits(k), segment_words(k), 0, none);
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(i != none && "a segment marked occupied holds an occupied bucket");
        // GCOVR_EXCL_BR_STOP
        return first_of(segment_start(k)[i]);
    }

    // The first entry of `bucket` (a linear one, holding entries, the last
    // of them `last`) that does not stand before `key`, with `order` its
    // comparison with the key (0: equivalent); or the place after the
    // bucket's last entry, with `order` 1. It compares from both ends in
    // turn: the entries before p stand before the key, those after q after
    // it, and `left` entries from p to q are not yet compared. Inlined: as a
    // call it costs a hit more than its loop saves.
    __attribute__((always_inline)) static LINKS* scan(const BUCKET& bucket, LINKS* last,
                                                      const char* key, std::size_t owned,
                                                      int& order) noexcept {
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(bucket.count != 0 && "a scanned bucket holds entries");
        // GCOVR_EXCL_BR_STOP
        LINKS* p = reinterpret_cast<LINKS*>(bucket.head);
        LINKS* q = last;
        order = 1;
        for (std::uint32_t left = bucket.count;;) {
            const int c = KEY_TRAITS::compare(entry(p)->key(), entry(p)->readable(), key, owned);
            if (c >= 0) {
                order = c;
                return p;
            }
            if (--left == 0)
                return p->next;
            const int d = KEY_TRAITS::compare(entry(q)->key(), entry(q)->readable(), key, owned);
            if (d <= 0) {
                if (d < 0)
                    return q->next;
                order = 0;
                return q;
            }
            if (--left == 0)
                return q;
            p = p->next;
            q = q->prev;
        }
    }

    // set()'s search: the entry of `key` (whose hash is `hash`, its filter
    // bits `bits`), or null; then `place` receives what the search learnt of
    // where the key would go, the path through a tree included.
    ENTRY* find_hashed(std::uint32_t hash, std::uint32_t bits, const char* key, std::size_t owned,
                       PLACE& place) const noexcept {
        const std::uint32_t number = bucket_of(hash);
        BUCKET& bucket = record(number);
        place.bucket = &bucket;
        place.number = number;
        // The summary answers most absent keys without touching an entry;
        // an empty bucket's is 0.
        if ((bucket.summary & bits) != bits)
            return nullptr;
        if (indexed(bucket)) {
            const PROBE probe{key, view_size(key, owned)};
            ENTRY* const e = leaf_noting_path(index_of(bucket)->root, probe, place);
            place.near = e;
            return KEY_TRAITS::compare(e->key(), e->readable(), key, owned) == 0 ? e : nullptr;
        }
        int order;
        LINKS* const at = scan(bucket, last_of(number, bucket), key, owned, order);
        place.at = at;
        return order == 0 ? entry(at) : nullptr;
    }

    // The rest of find() for a key that passed its bucket's summary: a call
    // of its own, so that an absent key the summary answers takes none of
    // its registers.
    __attribute__((noinline)) ENTRY* search(std::uint32_t number, const BUCKET& bucket,
                                            const char* key, std::size_t owned) const noexcept {
        if (indexed(bucket)) {
            const PROBE probe{key, view_size(key, owned)};
            ENTRY* const e = leaf_for(index_of(bucket)->root, probe);
            return KEY_TRAITS::compare(e->key(), e->readable(), key, owned) == 0 ? e : nullptr;
        }
        int order;
        LINKS* const at = scan(bucket, last_of(number, bucket), key, owned, order);
        return order == 0 ? entry(at) : nullptr;
    }

    // A new entry with a copy of `key`: its `key_size` bytes and the NUL
    // after them.
    static ENTRY* new_entry(const char* key, std::size_t key_size, VALUE value) {
        if (key_size > max_key_size)  // GCOVR_EXCL_BR_LINE: a test would need a 4 GiB key
            throw std::bad_alloc();   // GCOVR_EXCL_LINE: a test would need a 4 GiB key
        void* const memory =
            ::operator new(std::max(sizeof(ENTRY), key_offset + std::max(key_size + 1, key_room)));
        ENTRY* const fresh = static_cast<ENTRY*>(memory);
        fresh->next = fresh->prev = nullptr;
        fresh->value = value;
        fresh->key_size = static_cast<std::uint32_t>(key_size);
        copy_owned(fresh->key(), key, key_size + 1);
        return fresh;
    }

    // Copies a key's `count` owned bytes (at least 1), and zeros up to
    // key_room after a shorter key. A short key goes in overlapping moves of
    // fixed size, not through a call whose own dispatch on the length
    // mispredicts.
    static void copy_owned(char* to, const char* from, std::size_t count) noexcept {
        if (count > 16) {
            std::memcpy(to, from, count);
            return;
        }
        if (count >= 8) {
            std::memcpy(to, from, 8);
            std::memcpy(to + count - 8, from + count - 8, 8);
            return;
        }
        if constexpr (key_room == 4) {
            if (count >= 4) {
                std::memcpy(to, from, 4);
                std::memcpy(to + count - 4, from + count - 4, 4);
                return;
            }
        }
        // Fewer than key_room: the room is written whole, in one move.
        char room[key_room] = {};
        if constexpr (key_room == 8) {
            if (count >= 4) {
                std::memcpy(room, from, 4);
                std::memcpy(room + count - 4, from + count - 4, 4);
                std::memcpy(to, room, key_room);
                return;
            }
        }
        room[0] = from[0];
        room[count / 2] = from[count / 2];
        room[count - 1] = from[count - 1];
        std::memcpy(to, room, key_room);
    }

    static void link_before(LINKS* at, LINKS* fresh) noexcept {
        fresh->next = at;
        fresh->prev = at->prev;
        at->prev->next = fresh;
        at->prev = fresh;
    }

    // The bucket of `hash` once the coming split, if any, has opened one.
    std::uint32_t bucket_after(std::uint32_t hash, bool opens) const noexcept {
        if (!opens)
            return bucket_of(hash);
        return bucket_in(hash, bucket_count + 1, mask_for(bucket_count + 1));
    }

    // Allocates what the record of bucket `added` needs when it is the first
    // of its segment: the segment, and a larger directory when the segment
    // falls beyond it. Nothing is installed yet.
    void reserve_record(std::uint32_t added, GROWTH& growth) const {
        const std::uint32_t k = segment_of(added);
        if (added != segment_low(k))
            return;
        growth.k = k;
        if (directory == nullptr || k >= directory->capacity) {
            const std::uint32_t capacity = directory == nullptr ? 4u : 2 * directory->capacity;
            const std::size_t bytes = directory_bytes(capacity);
            growth.directory = static_cast<DIRECTORY*>(::operator new(bytes));
            std::memset(static_cast<void*>(growth.directory), 0, bytes);
            growth.directory->capacity = capacity;
        }
        const std::size_t bytes =
            segment_words(k) * std::size_t{8} + segment_records(k) * sizeof(RECORD);
        growth.segment = ::operator new(bytes);
        std::memset(growth.segment, 0, bytes);
    }

    static std::size_t directory_bytes(std::uint32_t capacity) {
        return sizeof(DIRECTORY) + capacity * sizeof(std::uintptr_t) +
               directory_words(capacity) * std::size_t{8};
    }

    // Puts what reserve_record allocated in place. Allocates nothing.
    void install(GROWTH& growth) noexcept {
        if (growth.directory != nullptr) {
            if (directory != nullptr) {
                std::uintptr_t* const to = reinterpret_cast<std::uintptr_t*>(growth.directory + 1);
                std::memcpy(to, slots(), directory->capacity * sizeof(std::uintptr_t));
                std::memcpy(to + growth.directory->capacity, directory_bits(),
                            directory_words(directory->capacity) * std::size_t{8});
                ::operator delete(directory);
            }
            directory = growth.directory;
            growth.directory = nullptr;
        }
        if (growth.segment != nullptr) {
            const std::uintptr_t records = reinterpret_cast<std::uintptr_t>(growth.segment) +
                                           segment_words(growth.k) * std::uintptr_t{8};
            slots()[growth.k] = records - segment_low(growth.k) * sizeof(RECORD);
            growth.segment = nullptr;
        }
    }

    // The first half of opening bucket bucket_count: everything that can
    // fail. Changes nothing a reader can see.
    void plan_split(SPLIT& split) {
        const std::uint32_t added = bucket_count;
        const std::uint32_t range = mask_of_range() + 1;
        const std::uint32_t half = added >= range ? range : range >> 1;
        split.from = added - half;
        split.added = added;
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(split.from < added && "the split bucket must be in use");
        // GCOVR_EXCL_BR_STOP
        reserve_record(added, split.growth);
        const BUCKET& from = record(split.from);
        // Counting costs a pass over the keys; it is needed only where the
        // halves may keep an index or the new key may make one.
        if (from.count + 1 < index_at && !indexed(from))
            return;
        const std::uint32_t mask = 2 * half - 1;
        split.counted = true;
        // The entries of `from` agree on the bits of the mask but the top
        // one, which the split tests.
        if (indexed(from) && (index_of(from)->differ & mask) == 0) {
            // All leave or none: the index moves with them, or stays.
            ((index_of(from)->hash & mask) == added ? split.leaving : split.kept) = from.count;
            return;
        }
        LINKS* p = first_of(from);
        for (std::uint32_t left = from.count; left > 0; --left, p = p->next)
            ++((hash_of(*entry(p)) & mask) == added ? split.leaving : split.kept);
        if (!indexed(from))
            return;
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(split.kept != 0 && split.leaving != 0 && "the index's hashes differ in the bit");
        // GCOVR_EXCL_BR_STOP
        if (split.kept >= index_keep)
            split.kept_index = build_index(from, split.kept, mask, added, false);
        if (split.leaving >= index_keep)
            split.leaving_index = build_index(from, split.leaving, mask, added, true);
    }

    // An index over the `entries` entries of `from` that leave (or stay)
    // when hash & mask is `added`; over all of them when mask is 0.
    static INDEX* build_index(const BUCKET& from, std::uint32_t entries, std::uint32_t mask,
                              std::uint32_t added, bool leaving) {
        INDEX* const index = new_index(entries);
        TREE_BUILDER builder(*index);
        LINKS* p = first_of(from);
        for (std::uint32_t left = from.count; left > 0; --left, p = p->next) {
            const std::uint32_t h = hash_of(*entry(p));
            if (mask == 0 || ((h & mask) == added) == leaving) {
                if (index->first == nullptr)
                    index->first = p;
                builder.add(entry(p), h);
            }
        }
        index->root = builder.finish();
        return index;
    }

    // The state of bucket `b` after the planned split: its entries, and
    // whether it will have an index.
    void state_after(std::uint32_t b, const SPLIT& split, bool opens, std::uint32_t& count,
                     bool& will_index) const noexcept {
        if (!opens || (b != split.from && b != split.added)) {
            const BUCKET& r = record(b);
            count = r.count;
            will_index = indexed(r);
            return;
        }
        const BUCKET& from = record(split.from);
        if (!split.counted) {
            count = 0;  // fewer than index_at - 1 either way
            will_index = false;
            return;
        }
        count = b == split.from ? split.kept : split.leaving;
        // A half keeps an index with index_keep entries, or with all of them.
        const bool whole = split.kept == 0 || split.leaving == 0;
        will_index = indexed(from) && count >= (whole ? 1u : index_keep);
    }

    // The index bucket `target` will have after the planned split, when
    // state_after says it will have one.
    INDEX* index_after(std::uint32_t target, const SPLIT& split, bool opens) const noexcept {
        if (opens && target == split.from && split.kept_index != nullptr)
            return split.kept_index;
        if (opens && target == split.added)
            return split.leaving_index != nullptr ? split.leaving_index
                                                  : index_of(record(split.from));  // moves whole
        return index_of(record(target));
    }

    // Takes, before anything changes, what linking a new entry into `target`
    // will need: a block of nodes when its index has no spare node, or a
    // whole new index when the bucket reaches index_at entries.
    void reserve_for_insertion(std::uint32_t target, const SPLIT& split, bool opens,
                               NODE_POOL& pool) {
        std::uint32_t count;
        bool will_index;
        state_after(target, split, opens, count, will_index);
        if (will_index) {
            if (!has_spare(*index_after(target, split, opens)))
                pool.block = new_block(block_size_for(count));
        } else if (count + 1 >= index_at) {
            pool.index = new_index(count + 1);
        }
    }

    // The second half of the opening: moves the leaving entries to the end
    // of the sequence as the new bucket. Allocates nothing.
    void commit_split(SPLIT& split) noexcept {
        const std::uint32_t added = split.added;
        install(split.growth);
        set_bucket_count(bucket_count + 1);
        const std::uint32_t mask = mask_of_range();
        BUCKET& from = record(split.from);
        BUCKET& to = record(added);
        if (split.counted && split.leaving == 0)
            return;  // nothing leaves
        if (split.counted && split.kept == 0) {
            move_whole(split.from, from, to);
            if (split.from != 0)
                mark_empty(split.from);
            mark_occupied(added);
            return;
        }
        INDEX* const old_index = indexed(from) ? index_of(from) : nullptr;

        // Unlink the leaving entries into a chain of their own, in order, and
        // find the first entry that stays.
        LINKS chain{nullptr, nullptr};
        LINKS* chain_tail = &chain;
        LINKS* first_kept = nullptr;
        LINKS* last_kept = nullptr;
        std::uint32_t kept = 0;
        std::uint32_t moved = 0;
        std::uint32_t kept_summary = 0;
        std::uint32_t moved_summary = 0;
        LINKS* p = first_of(from);
        for (std::uint32_t left = from.count; left > 0; --left) {
            LINKS* const next = p->next;
            __builtin_prefetch(next);  // fetched while this key is hashed
            std::uint32_t bits;
            const std::uint32_t h = hash_of(entry(p)->key(), entry(p)->owned(), bits);
            if ((h & mask) == added) {
                p->prev->next = p->next;
                p->next->prev = p->prev;
                chain_tail->next = p;
                p->prev = chain_tail;
                chain_tail = p;
                ++moved;
                moved_summary |= bits;
            } else {
                if (first_kept == nullptr)
                    first_kept = p;
                last_kept = p;
                ++kept;
                kept_summary |= bits;
            }
            p = next;
        }
        from.count = kept;
        from.summary = kept_summary;
        if (split.from != 0)
            last_link(from) = last_kept;
        to.count = moved;
        to.summary = moved_summary;
        last_link(to) = moved != 0 ? chain_tail : nullptr;
        if (moved != 0) {
            // The leaving entries keep their nodes and only their links move,
            // so a position held by a walk stays valid.
            LINKS* const first_moved = chain.next;
            first_moved->prev = sequence.prev;
            sequence.prev->next = first_moved;
            chain_tail->next = &sequence;
            sequence.prev = chain_tail;
            mark_occupied(added);
        }
        if (old_index == nullptr) {
            from.head = head_for(first_kept);
            to.head = moved != 0 ? head_for(chain.next) : 0;
        } else {
            // Both halves hold entries: an indexed bucket was counted, and a
            // counted split that leaves a half empty was taken above.
            from.head =
                split.kept_index != nullptr ? head_for(split.kept_index) : head_for(first_kept);
            to.head = split.leaving_index != nullptr ? head_for(split.leaving_index)
                                                     : head_for(chain.next);
            split.kept_index = split.leaving_index = nullptr;
            INDEX* dropped = old_index;
            SPLIT::drop(dropped);
        }
        if (kept == 0 && split.from != 0)
            mark_empty(split.from);
    }

    // Moves every entry of `from`, bucket `number`, to `to`, the
    // new last bucket, with its index: their run goes to the end as it is.
    void move_whole(std::uint32_t number, BUCKET& from, BUCKET& to) noexcept {
        LINKS* const first = first_of(from);
        LINKS* const last =
            indexed(from) ? outer_leaf(index_of(from)->root, 1) : last_of(number, from);
        first->prev->next = last->next;
        last->next->prev = first->prev;
        first->prev = sequence.prev;
        sequence.prev->next = first;
        last->next = &sequence;
        sequence.prev = last;
        to = from;
        last_link(to) = last;
        from = BUCKET{};
    }

    // Links `fresh` into bucket `target` in its order, with what `pool` holds
    // for it. Allocates nothing.
    void insert(std::uint32_t target, ENTRY* fresh, std::uint32_t hash, std::uint32_t bits,
                NODE_POOL& pool, const PLACE& place) noexcept {
        BUCKET& bucket = record(target);
        if (indexed(bucket)) {
            bucket.summary |= bits;
            INDEX& index = *index_of(bucket);
            if (pool.block != nullptr) {
                add_block(index, pool.block);
                pool.block = nullptr;
            }
            index.differ |= hash ^ index.hash;
            insert_indexed(index, fresh, take_node(index), place);
            ++bucket.count;
            return;
        }
        link_plain(bucket, target, fresh, bits, place.at);
        if (bucket.count < index_at)
            return;
        // Large enough for an index: the one taken for it.
        INDEX* const index = pool.index;
        pool.index = nullptr;
        TREE_BUILDER builder(*index);
        LINKS* q = reinterpret_cast<LINKS*>(bucket.head);
        for (std::uint32_t left = bucket.count; left > 0; --left, q = q->next)
            builder.add(entry(q), hash_of(*entry(q)));
        index->root = builder.finish();
        index->first = reinterpret_cast<LINKS*>(bucket.head);
        bucket.head = head_for(index);
    }

    // Links `fresh` into bucket `number`, one without an index, before `at`
    // when that is known (not null) or at its place in the bucket's order.
    void link_plain(BUCKET& bucket, std::uint32_t number, ENTRY* fresh, std::uint32_t bits,
                    LINKS* at) noexcept {
        bucket.summary |= bits;
        if (bucket.count == 0) {
            link_before(place_after_bucket(number), fresh);
            bucket.head = head_for(fresh);
            bucket.count = 1;
            if (number != 0) {
                last_link(bucket) = fresh;
                mark_occupied(number);
            }
            return;
        }
        if (at == nullptr) {
            int order;
            at = scan(bucket, last_of(number, bucket), fresh->key(), fresh->owned(), order);
        }
        if (number != 0 && at == last_link(bucket)->next)
            last_link(bucket) = fresh;
        link_before(at, fresh);
        if (at == reinterpret_cast<LINKS*>(bucket.head))
            bucket.head = head_for(fresh);
        ++bucket.count;
    }

    // Links `fresh`, absent from the tree, into the tree and the sequence.
    static void insert_indexed(INDEX& index, ENTRY* fresh, NODE* n, const PLACE& place) noexcept {
        const PROBE probe{fresh->key(), view_size(fresh->key(), fresh->owned())};
        const ENTRY* const near = place.near != nullptr ? place.near : leaf_for(index.root, probe);
        std::uint32_t byte = 0;
        std::uint32_t mask = 0;
        crit_bit(*fresh, *near, byte, mask);
        const unsigned side = (probe.byte(byte) & mask) != 0 ? 1u : 0u;
        // The new node goes in the first slot on the way to `near` that holds
        // a leaf or a node testing a later bit; the search noted that way.
        std::uintptr_t* slot = &index.root;
        if (place.near != nullptr && place.depth <= PLACE::path_room) {
            std::uint32_t i = 0;
            while (!is_leaf(*place.path[i]) && !below_bit(node(*place.path[i]), byte, mask))
                ++i;
            slot = place.path[i];
        } else {
            while (!is_leaf(*slot) && !below_bit(node(*slot), byte, mask))
                slot = &node(*slot)->child[probe.side(node(*slot))];
        }
        n->byte = byte;
        n->mask = mask;
        n->child[side] = leaf(fresh);
        n->child[1 - side] = *slot;
        // The new key stands just after the largest key of the subtree it
        // joins, or just before its smallest.
        LINKS* const at = side == 1 ? outer_leaf(*slot, 1)->next : outer_leaf(*slot, 0);
        *slot = reinterpret_cast<std::uintptr_t>(n);
        link_before(at, fresh);
        if (at == index.first)
            index.first = fresh;
    }

    // The filter bits of a key: two of 32, from a mix of all the bits of
    // its hash and check.
    static std::uint32_t summary_bits(std::uint32_t hash, std::uint32_t check) noexcept {
        const std::uint32_t mixed = (hash + (check << 16)) * 0x9E3779B1u;
        return (1u << (mixed >> 27)) | (1u << ((mixed >> 22) & 31u));
    }
    // The hash of a key that owns `owned` bytes, and in `bits` its filter bits.
    static std::uint32_t hash_of(const char* key, std::size_t owned, std::uint32_t& bits) noexcept {
        std::uint32_t check;
        const std::uint32_t hash = KEY_TRAITS::hash(key, owned, check);
        bits = summary_bits(hash, check);
        return hash;
    }
    static std::uint32_t hash_of(const ENTRY& e) noexcept {
        std::uint32_t check;
        return KEY_TRAITS::hash(e.key(), e.owned(), check);
    }

    void copy_entries(const LINEAR_HASH_TABLE& other, const LINKS* where, LINKS*& copied_where) {
        copied_where = end();
        if (other.directory != nullptr) {
            // The directory at its final size, so that only segments follow.
            const std::size_t bytes = directory_bytes(other.directory->capacity);
            directory = static_cast<DIRECTORY*>(::operator new(bytes));
            std::memset(static_cast<void*>(directory), 0, bytes);
            directory->capacity = other.directory->capacity;
        }
        for (std::uint32_t b = 1; b < other.bucket_count; ++b) {
            GROWTH growth;
            reserve_record(b, growth);
            install(growth);
            set_bucket_count(b + 1);  // so that release() sees every record made
        }
        for (std::uint32_t b = 0; b < other.bucket_count; ++b) {
            const BUCKET& from = other.record(b);
            if (from.count == 0)
                continue;
            BUCKET& to = record(b);
            LINKS* p = first_of(from);
            for (std::uint32_t left = from.count; left > 0; --left, p = p->next) {
                const ENTRY* const e = entry(p);
                ENTRY* const copy = new_entry(e->key(), e->key_size, e->value);
                link_before(&sequence, copy);
                ++entry_count;
                if (to.count++ == 0) {
                    to.head = head_for(copy);
                    if (b != 0)
                        mark_occupied(b);
                }
                if (b != 0)
                    last_link(to) = copy;
                if (where == p)
                    copied_where = copy;
            }
            to.summary = from.summary;
            if (indexed(from))
                to.head = head_for(build_index(to, to.count, 0, 0, true));
        }
    }

    LINKS sequence;
    DIRECTORY* directory;  // null while bucket 0 is the only one
    std::size_t entry_count;
    std::uint32_t bucket_count;
    BUCKET bucket0;  // bucket 0's record
#if UINTPTR_MAX > 0xFFFFFFFFu
    std::uint32_t range_mask;  // mask_for(bucket_count), in what would be padding
#endif
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_LINEAR_HASH_TABLE_H
