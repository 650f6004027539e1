// bucket_index.h: a search index over a sorted run of entries, a crit-bit tree.
// SPDX-License-Identifier: MIT

#ifndef ZELK_CONTAINERS_BUCKET_INDEX_H
#define ZELK_CONTAINERS_BUCKET_INDEX_H

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "zelk/containers/table_entry.h"

namespace zelk_detail {

// An index over a run of entries that stand in the sequence in ascending
// order under KEY_TRAITS::compare (see caseless_keys.h for the contract),
// finding an entry, or the place of an absent key, without a scan of the
// run. It knows the run only through its entries; the entries never move for
// it and keep their order in the sequence, which the index reads but never
// changes.
//
// A crit-bit tree: each node tells the leaves under it apart by one bit of
// their folded key bytes, the bits tested growing along every path; its
// leaves are the run's entries, in sequence order from left to right. A
// search takes a step per tree level and one key comparison. The nodes live
// in the index's own allocation and in blocks added as it grows, so that
// most insertions into it allocate nothing.
//
// Invariants (check_invariants): the leaves, left to right, are the run,
// `first` its first entry; a node's children test later bits than it does;
// every leaf under child[s] has s at the node's bit, so that the search for
// a leaf's key leads to that leaf.
template <class KEY_TRAITS, class ENTRY>
class CRIT_BIT_INDEX {
    // A tree node: child[0] holds the leaves whose byte `byte` lacks `mask`.
    // A child is a NODE, or an ENTRY with the low bit set.
    struct NODE {
        std::uintptr_t child[2];
        std::uint32_t byte;
        std::uint32_t mask;  // one bit
    };
    // A block of nodes, allocated with this header before its nodes.
    struct NODES {
        NODES* older;        // the next block in its chain, or null
        std::uint32_t size;  // nodes in the block
    };

public:
    // The index: one allocation holding this header and up to block_limit
    // nodes; further blocks of nodes are chained from it, those in use and
    // those allocated ahead for a large index and not yet reached.
    struct INDEX {
        std::uintptr_t root;
        LINKS* first;    // the run's first entry
        NODES* blocks;   // in use, the newest first
        NODES* pending;  // allocated ahead, not yet in use
        NODE* spare;     // the nodes not yet used, of the newest block
        NODE* spare_end;
        // Kept for the index's owner, which notes there what it knows of the
        // entries' hashes; the index reads neither.
        std::uint32_t hash;
        std::uint32_t differ;
    };
    // Room for one more insertion into an index whose nodes are used up.
    using ROOM = NODES;

    // No allocation holds more than block_limit nodes, a fraction of a
    // segment of bucket records.
    static constexpr std::uint32_t block_limit = 1024;
    // The smallest block added to a full index.
    static constexpr std::uint32_t block_least = 16;

    // An empty index with room for a run of `entries` entries (a node each
    // but one) and a quarter more, so that the insertions that follow seldom
    // need a block. Throws std::bad_alloc, leaving nothing allocated.
    static INDEX* make(std::uint32_t entries) {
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
        index->hash = index->differ = 0;
        try {
            for (std::uint64_t ahead = nodes - own; ahead > 0;
                 ahead -= std::min<std::uint64_t>(ahead, block_limit)) {
                NODES* const block = new_block(block_limit);
                block->older = index->pending;
                index->pending = block;
            }
        } catch (...) {
            release(index);
            throw;
        }
        return index;
    }

    // Frees an index with its nodes (its leaves are the owner's entries), or
    // nothing when it is null.
    static void release(INDEX* index) noexcept {
        if (index == nullptr)
            return;
        free_blocks(index->blocks);
        free_blocks(index->pending);
        ::operator delete(index);
    }

    // Whether insert() into `index` can go without make_room().
    static bool has_room(const INDEX& index) {
        return index.spare != index.spare_end || index.pending != nullptr;
    }
    // Room for an index over `entries` whose nodes are all in use: a quarter
    // more, so that a growing index takes O(log) blocks until they reach
    // block_limit. Throws std::bad_alloc.
    static ROOM* make_room(std::uint32_t entries) {
        return new_block(std::min(block_limit, std::max(block_least, entries / 4)));
    }
    static void add_room(INDEX& index, ROOM* room) noexcept { add_block(index, room); }
    static void release_room(ROOM* room) noexcept { ::operator delete(room); }

    // Builds the tree of `index`, made for at least `count` entries and
    // still empty, over the `count` (at least 1) entries from `first` on in
    // the sequence. Allocates nothing.
    static void build(INDEX& index, LINKS* first, std::uint32_t count) noexcept {
        BUILDER builder(index);
        LINKS* p = first;
        for (std::uint32_t left = count; left > 0; --left, p = p->next)
            builder.add(static_cast<ENTRY*>(p));
        index.root = builder.finish();
        index.first = first;
    }

    static LINKS* first(const INDEX& index) { return index.first; }
    static LINKS* last(const INDEX& index) { return outer_leaf(index.root, 1); }

    // The entry whose key is equivalent to `key`, which owns `owned` bytes,
    // or null.
    static ENTRY* find(const INDEX& index, const char* key, std::size_t owned) noexcept {
        const PROBE probe{key, view_size(key, owned)};
        ENTRY* const e = leaf_for(index.root, probe);
        return KEY_TRAITS::compare(e->key(), e->readable(), key, owned) == 0 ? e : nullptr;
    }

    // The first entry of the run that does not stand before `key`, with
    // `order` its comparison with the key (0: equivalent); or the place after
    // the run's last entry, with `order` 1.
    static LINKS* lower_bound(const INDEX& index, const char* key, std::size_t owned,
                              int& order) noexcept {
        const PROBE probe{key, view_size(key, owned)};
        ENTRY* const near = leaf_for(index.root, probe);
        order = KEY_TRAITS::compare(near->key(), near->readable(), key, owned);
        if (order == 0)
            return near;
        std::uint32_t byte = 0;
        std::uint32_t mask = 0;
        crit_bit(near->key(), near->owned(), key, owned, byte, mask);
        const unsigned side = (probe.byte(byte) & mask) != 0 ? 1u : 0u;
        std::uintptr_t slot = index.root;
        while (!is_leaf(slot) && !below_bit(node(slot), byte, mask))
            slot = node(slot)->child[probe.side(node(slot))];
        // The key stands just after the largest key of the subtree it
        // would join, or just before its smallest.
        order = 1;
        return side == 1 ? outer_leaf(slot, 1)->next : outer_leaf(slot, 0);
    }

    // Adds `fresh`, absent from the index and just linked into the sequence
    // before `at`, its lower_bound. Takes a node: has_room() must hold.
    static void insert(INDEX& index, ENTRY* fresh, LINKS* at) noexcept {
        const PROBE probe{fresh->key(), view_size(fresh->key(), fresh->owned())};
        const ENTRY* const near = leaf_for(index.root, probe);
        std::uint32_t byte = 0;
        std::uint32_t mask = 0;
        crit_bit(fresh->key(), fresh->owned(), near->key(), near->owned(), byte, mask);
        const unsigned side = (probe.byte(byte) & mask) != 0 ? 1u : 0u;
        // The new node goes in the first slot on the way to `near` that holds
        // a leaf or a node testing a later bit.
        std::uintptr_t* slot = &index.root;
        while (!is_leaf(*slot) && !below_bit(node(*slot), byte, mask))
            slot = &node(*slot)->child[probe.side(node(*slot))];
        NODE* const n = take_node(index);
        n->byte = byte;
        n->mask = mask;
        n->child[side] = leaf(fresh);
        n->child[1 - side] = *slot;
        *slot = reinterpret_cast<std::uintptr_t>(n);
        if (at == index.first)
            index.first = fresh;
    }

    // Null when the index holds the run of `count` entries from `first` on
    // as its invariants say; else the first broken invariant. Allocates.
    static const char* check_invariants(const INDEX& index, const LINKS* first,
                                        std::uint32_t count) {
        if (index.first != first)
            return "the index knows the run's first entry";
        struct STEP {
            std::uintptr_t at;
            std::uint32_t byte, mask;  // the bit its parent tests, or 0 for the root
        };
        std::vector<STEP> stack{{index.root, 0, 0}};
        const LINKS* expected = first;
        std::uint32_t leaves = 0;
        while (!stack.empty()) {
            const STEP s = stack.back();
            stack.pop_back();
            if (is_leaf(s.at)) {
                const ENTRY* const e = leaf_entry(s.at);
                if (leaves == count || e != expected)
                    return "the leaves, left to right, are the run in sequence order";
                if (leaf_for(index.root, PROBE{e->key(), view_size(e->key(), e->owned())}) != e)
                    return "a search for a leaf's key leads to that leaf";
                expected = expected->next;
                ++leaves;
                continue;
            }
            const NODE* const n = node(s.at);
            if (s.mask != 0 && !below_bit(n, s.byte, s.mask))
                return "a node tests a later bit than its parent";
            stack.push_back({n->child[1], n->byte, n->mask});
            stack.push_back({n->child[0], n->byte, n->mask});
        }
        return leaves == count ? nullptr : "the leaves are the run's entries";
    }

private:
    // The key looked for in a tree: its bytes and the length of its view.
    struct PROBE {
        const char* key;
        std::size_t view;
        unsigned byte(std::uint32_t at) const {
            return at < view ? KEY_TRAITS::fold(static_cast<unsigned char>(key[at])) : 0u;
        }
        unsigned side(const NODE* n) const { return (byte(n->byte) & n->mask) != 0 ? 1u : 0u; }
    };

    // Builds a tree from entries given in ascending order, allocating
    // nothing. The nodes on the right spine of the tree being built (those
    // whose right subtree ends at the last leaf) keep in child[1], until they
    // leave the spine or finish() is called, the spine node above them (0
    // for the root) instead of their right child, which is the spine node
    // below them or, for the lowest, the last leaf.
    class BUILDER {
    public:
        explicit BUILDER(INDEX& into) noexcept : index(into) {}
        BUILDER(const BUILDER&) = delete;
        BUILDER& operator=(const BUILDER&) = delete;

        void add(ENTRY* e) noexcept {
            if (last == nullptr) {
                last = e;
                return;
            }
            std::uint32_t byte = 0;
            std::uint32_t mask = 0;
            crit_bit(last->key(), last->owned(), e->key(), e->owned(), byte, mask);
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

    static std::uintptr_t leaf(const ENTRY* e) { return reinterpret_cast<std::uintptr_t>(e) | 1u; }
    static bool is_leaf(std::uintptr_t p) { return (p & 1u) != 0; }
    static ENTRY* leaf_entry(std::uintptr_t p) {
        return reinterpret_cast<ENTRY*>(p & ~std::uintptr_t{1});
    }
    static NODE* node(std::uintptr_t p) { return reinterpret_cast<NODE*>(p); }

    // The bytes of a key's view: up to its first NUL.
    static std::size_t view_size(const char* key, std::size_t owned) {
        return static_cast<std::size_t>(static_cast<const char*>(std::memchr(key, 0, owned)) - key);
    }

    // The first bit, from the first byte's top bit on, at which the folded
    // views of two keys differ. The keys must not be equivalent.
    static void crit_bit(const char* a, std::size_t a_owned, const char* b, std::size_t b_owned,
                         std::uint32_t& byte, std::uint32_t& mask) noexcept {
        const std::size_t i = KEY_TRAITS::mismatch(a, a_owned, b, b_owned);
        const unsigned x = KEY_TRAITS::fold(static_cast<unsigned char>(a[i]));
        const unsigned y = KEY_TRAITS::fold(static_cast<unsigned char>(b[i]));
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

    static ENTRY* outer_leaf(std::uintptr_t p, unsigned side) noexcept {
        while (!is_leaf(p))
            p = node(p)->child[side];
        return leaf_entry(p);
    }

    static NODES* new_block(std::uint32_t size) {
        NODES* const block =
            static_cast<NODES*>(::operator new(sizeof(NODES) + size * sizeof(NODE)));
        block->older = nullptr;
        block->size = size;
        return block;
    }

    static void add_block(INDEX& index, NODES* block) noexcept {
        block->older = index.blocks;
        index.blocks = block;
        index.spare = reinterpret_cast<NODE*>(block + 1);
        index.spare_end = index.spare + block->size;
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
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_BUCKET_INDEX_H
