// caseless_key_index.h: a B-tree of entry pointers in the caseless order.
// SPDX-License-Identifier: MIT
//
// Internal: neither installed nor exported.

#ifndef ZELK_CONTAINERS_CASELESS_KEY_INDEX_H
#define ZELK_CONTAINERS_CASELESS_KEY_INDEX_H

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>

namespace zelk_detail {

// Finds the entries of one large bucket by their keys; knows nothing of
// buckets, hashes or the sequence the entries stand in.
//
// ENTRY gives `const char* key()` and `std::size_t readable()`: the bytes of
// its key (a NUL ends its view) and how many of them a comparison may read,
// at least up to that NUL. ORDER gives compare_from, as the key traits do
// (caseless_keys.h); the table passes its traits. Entries never move and
// the index never frees one: it holds pointers.
//
// A B-tree: every node but the root holds min_keys to max_keys entries in
// ascending order, an inner node one child more than entries, each child's
// entries lying between the two entries beside it; every leaf is `height`
// levels below the root. Beside the entries, each node keeps the length of
// the common prefix (of the folded views) of each pair of neighbours:
// common[i] is that of entries i - 1 and i, where entry -1 is the node's
// lower bound and entry `count` its upper bound (the entries beside it in
// its parent, or nothing, whose common prefix with any key is empty). As the
// entries are sorted, the common prefix of any two of a node is the least
// of the values between them. A search keeps the common prefixes of the key
// with the bounds it has narrowed down to, and with those values decides
// many steps without reading an entry and starts every comparison past the
// prefix already known to match, as the binary search of a suffix array
// does (Manber and Myers): a search of a key of m bytes among L entries
// makes at most about log2(L) + height comparisons and reads O(m + log L)
// bytes of keys, whatever the keys.
//
// Costs, in allocations: a search allocates nothing. An insertion needs a
// node for each node it splits, at most height + 2, which the caller
// reserves first (reserve_for); most need none. build() takes its nodes
// from reserve_for_build(). No node is larger than a few hundred bytes.
template <class ENTRY, class ORDER>
class CASELESS_KEY_INDEX {
public:
    // A node's entries: 15 pointers, 16 prefix lengths and 16 children make
    // an inner node of 320 bytes on x86-64 (a leaf, without children, 192),
    // and a search takes at most 4 comparisons in each; larger nodes would
    // save levels (node loads) but not comparisons, each an entry's load.
    static constexpr std::uint32_t max_keys = 15;
    static constexpr std::uint32_t min_keys = max_keys / 2;
    // A build fills a node to build_keys, so that the next insertion into
    // a built index needs no node.
    static constexpr std::uint32_t build_keys = max_keys - 1;
    // Levels of an index of at most 2^32 entries: each inner node but the
    // root has min_keys + 1 children or more, the root two.
    static constexpr std::uint32_t max_levels = 12;
    // A tree of h + 1 levels has at least 2 * 8^(h - 1) leaves of min_keys
    // entries: 12 levels would hold 2 * 8^10 * 7 > 2^32.
    static_assert(min_keys + 1 >= 8 && max_levels >= 12, "12 levels hold 2^32 entries");

private:
    struct NODE {
        std::uint16_t count;  // entries
        std::uint16_t leaf;   // 1 for a leaf, which is allocated without `child`
        // Bit i: the side mark() gave key[i]; meaningless outside a split.
        std::uint32_t marks;
        std::uint32_t common[max_keys + 1];
        ENTRY* key[max_keys];
        NODE* child[max_keys + 1];
    };
    static constexpr std::size_t leaf_bytes = offsetof(NODE, child);
    static constexpr std::size_t inner_bytes = sizeof(NODE);
    // A node not yet in use, in a reserve.
    struct SPARE {
        SPARE* next;
    };

public:
    // Nodes allocated ahead of an insertion or a build, so that those
    // allocate nothing. Whatever is left in it when it goes is freed.
    class RESERVE {
    public:
        RESERVE() = default;
        RESERVE(const RESERVE&) = delete;
        RESERVE& operator=(const RESERVE&) = delete;
        ~RESERVE() {
            free(leaves);
            free(inners);
        }

        // Adds `leaf_count` leaves and `inner_count` inner nodes. On an
        // allocation failure the exception propagates; the nodes already
        // added stay here until the reserve goes.
        void add(std::uint32_t leaf_count, std::uint32_t inner_count) {
            for (; leaf_count > 0; --leaf_count)
                push(leaves, leaf_bytes);
            for (; inner_count > 0; --inner_count)
                push(inners, inner_bytes);
        }

        bool empty() const { return leaves == nullptr && inners == nullptr; }

    private:
        friend class CASELESS_KEY_INDEX;
        static void push(SPARE*& list, std::size_t bytes) {
            SPARE* const spare = static_cast<SPARE*>(::operator new(bytes));
            spare->next = list;
            list = spare;
        }
        static NODE* take(SPARE*& list, std::uint16_t leaf) noexcept {
            // GCOVR_EXCL_BR_START: a failing assert aborts
            assert(list != nullptr && "a node was reserved for each use");
            // GCOVR_EXCL_BR_STOP
            SPARE* const spare = list;
            list = spare->next;
            NODE* const n = reinterpret_cast<NODE*>(spare);
            n->count = 0;
            n->leaf = leaf;
            n->marks = 0;
            return n;
        }
        NODE* take_leaf() noexcept { return take(leaves, 1); }
        NODE* take_inner() noexcept { return take(inners, 0); }
        static void free(SPARE* list) noexcept {
            while (list != nullptr) {
                SPARE* const next = list->next;
                ::operator delete(list);
                list = next;
            }
        }

        SPARE* leaves = nullptr;
        SPARE* inners = nullptr;
    };

    // Where a search ended. `equal` is the entry equivalent to the key, or
    // null; then `before` and `after` are the entries the key falls between
    // (null past either end), and the rest says where an insertion goes.
    struct SPOT {
        ENTRY* equal = nullptr;
        ENTRY* before = nullptr;
        ENTRY* after = nullptr;
        // The common prefixes of the key with `before` and with `after`.
        std::uint32_t common_before = 0;
        std::uint32_t common_after = 0;
        // The nodes from the root down to the leaf, and in each the child
        // taken (in the leaf: the place of the key).
        std::uint32_t levels = 0;
        NODE* path[max_levels];
        std::uint32_t slot[max_levels];
    };

    // Empty; allocates nothing.
    CASELESS_KEY_INDEX() noexcept = default;
    CASELESS_KEY_INDEX(const CASELESS_KEY_INDEX&) = delete;
    CASELESS_KEY_INDEX& operator=(const CASELESS_KEY_INDEX&) = delete;
    ~CASELESS_KEY_INDEX() { release(); }

    std::uint32_t size() const { return entries; }
    std::uint32_t levels() const { return root == nullptr ? 0u : height + 1; }

    // Frees the nodes (not the entries); the index is then empty.
    void release() noexcept {
        if (root != nullptr)
            free_subtree(root);
        root = nullptr;
        lowest = nullptr;
        height = 0;
        entries = 0;
    }

    // The least entry, or null when empty; reads no node.
    ENTRY* first() const noexcept { return lowest; }
    // The greatest entry of an index that holds entries: a step per level.
    ENTRY* last() const noexcept {
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(root != nullptr && "the index holds entries");
        // GCOVR_EXCL_BR_STOP
        const NODE* n = root;
        while (n->leaf == 0)
            n = n->child[n->count];
        return n->key[n->count - 1];
    }

    // The entry equivalent to `key` (`owned` bytes, the last a NUL), or null.
    ENTRY* find(const char* key, std::size_t owned) const noexcept {
        SPOT spot;
        return search<false>(key, owned, spot);
    }

    // As find(), and `spot` receives where the key stands.
    ENTRY* locate(const char* key, std::size_t owned, SPOT& spot) const noexcept {
        return search<true>(key, owned, spot);
    }

    // Adds to `reserve` the nodes that inserting at `spot` (a key locate()
    // did not find, the index unchanged since) will take.
    void reserve_for(const SPOT& spot, RESERVE& reserve) const {
        std::uint32_t leaves = 0;
        std::uint32_t inners = 0;
        if (root == nullptr) {
            leaves = 1;
        } else {
            std::uint32_t level = spot.levels;
            while (level > 0 && spot.path[level - 1]->count == max_keys) {
                --level;
                ++(spot.path[level]->leaf != 0 ? leaves : inners);
            }
            if (level == 0)
                ++inners;  // a new root above the split one
        }
        reserve.add(leaves, inners);
    }

    // Inserts `fresh` at `spot`, with the nodes reserve_for() said it takes.
    // Allocates nothing.
    void insert(const SPOT& spot, ENTRY* fresh, RESERVE& reserve) noexcept {
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(spot.equal == nullptr && "an entry is inserted at the place of an absent key");
        // GCOVR_EXCL_BR_STOP
        ++entries;
        if (spot.before == nullptr)
            lowest = fresh;
        if (root == nullptr) {
            root = reserve.take_leaf();
            root->count = 1;
            root->key[0] = fresh;
            root->common[0] = root->common[1] = 0;
            height = 0;
            return;
        }
        // Goes up from the leaf while the node to take the entry is full:
        // it splits, and its middle entry goes up with the new right half.
        ENTRY* up = fresh;
        std::uint32_t common_left = spot.common_before;
        std::uint32_t common_right = spot.common_after;
        NODE* right = nullptr;
        for (std::uint32_t level = spot.levels; level > 0; --level) {
            NODE* const n = spot.path[level - 1];
            const std::uint32_t at = spot.slot[level - 1];
            if (n->count < max_keys) {
                put(n, at, up, common_left, common_right, right);
                return;
            }
            NODE* const half = n->leaf != 0 ? reserve.take_leaf() : reserve.take_inner();
            split(n, at, up, common_left, common_right, right, half);
            right = half;
        }
        NODE* const top = reserve.take_inner();
        top->count = 1;
        top->key[0] = up;
        top->common[0] = common_left;  // 0 both: the old root had no bounds
        top->common[1] = common_right;
        top->child[0] = root;
        top->child[1] = right;
        root = top;
        ++height;
    }

    // Adds to `reserve` the nodes build() takes for `count` entries.
    static void reserve_for_build(std::uint32_t count, RESERVE& reserve) {
        std::uint32_t leaves;
        std::uint32_t inners;
        build_nodes(count, leaves, inners);
        reserve.add(leaves, inners);
    }

    // Adds to `reserve` nodes enough for two builds of `count` entries in
    // all, however they are shared: a run split in two needs a leaf more at
    // most, and at most an inner node more for each level (each level's
    // node count rounds up once more).
    static void reserve_for_two_builds(std::uint32_t count, RESERVE& reserve) {
        std::uint32_t leaves;
        std::uint32_t inners;
        const std::uint32_t levels = build_nodes(count, leaves, inners);
        reserve.add(leaves + 1, inners + levels);
    }

    // Makes the index, which is empty, of the `count` entries from `first`
    // on, `next(e)` giving the one after e; they are distinct and ascending.
    // Takes the nodes reserve_for_build() said; allocates nothing. Reads
    // each entry's key once beside its neighbour's, for their common prefix.
    template <class NEXT>
    void build(ENTRY* first, std::uint32_t count, NEXT next, RESERVE& reserve) noexcept {
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(root == nullptr && "a build starts from an empty index");
        // GCOVR_EXCL_BR_STOP
        if (count == 0)
            return;
        BUILDER builder(reserve);
        builder.levels = plan_build(count, builder.plan);
        ENTRY* previous = nullptr;
        ENTRY* e = first;
        for (std::uint32_t i = 0; i < count; ++i, e = next(e)) {
            std::size_t common = 0;
            if (previous != nullptr) {
                const int order = ORDER::compare_from(previous->key(), previous->readable(),
                                                      e->key(), e->readable(), common);
                (void)order;
                // GCOVR_EXCL_BR_START: a failing assert aborts
                assert(order < 0 && "a build takes distinct entries in ascending order");
                // GCOVR_EXCL_BR_STOP
            }
            builder.push(0, e, static_cast<std::uint32_t>(common));
            previous = e;
        }
        root = builder.finish();
        lowest = first;
        height = builder.levels - 1;
        entries = count;
    }

    // The first pass of a split: calls side(e) for every entry, in
    // ascending order, and notes beside it what it returns, 0 or 1;
    // `count[s]` receives the entries given side s. side() may relink e in
    // the owner's sequence: the index reads no entry. Allocates nothing and
    // leaves the index as it was but for those notes. The entries of a leaf
    // are prefetched before side() meets them.
    template <class SIDE>
    void mark(SIDE side, std::uint32_t (&count)[2]) noexcept {
        count[0] = count[1] = 0;
        if (root != nullptr)
            mark_subtree(root, side, count);
    }

    // The second pass: builds halves[s], empty (or null, to skip side s), of
    // the entries mark() gave side s, whose number is count[s], taking nodes
    // from `reserve` (reserve_for_two_builds(size()) serves any division).
    // The halves' common prefixes come from this index's: reads no key and
    // allocates nothing. This index is left as it was.
    void build_marked(CASELESS_KEY_INDEX* const (&halves)[2], const std::uint32_t (&count)[2],
                      RESERVE& reserve) const noexcept {
        BUILDER* builders[2] = {nullptr, nullptr};
        BUILDER zero(reserve);
        BUILDER one(reserve);
        BUILDER* const own[2] = {&zero, &one};
        for (int s = 0; s < 2; ++s) {
            if (halves[s] != nullptr && count[s] != 0) {
                // GCOVR_EXCL_BR_START: a failing assert aborts
                assert(halves[s]->root == nullptr && "a half is built into an empty index");
                // GCOVR_EXCL_BR_STOP
                builders[s] = own[s];
                builders[s]->levels = plan_build(count[s], builders[s]->plan);
            }
        }
        // The common prefix of the last entry of each side with the entries
        // since: the least of the neighbours' prefixes on the way.
        HALVES_WALK walk{builders, {~0u, ~0u}, {nullptr, nullptr}};
        if (root != nullptr)
            walk_marked(root, walk);
        for (int s = 0; s < 2; ++s) {
            if (builders[s] == nullptr)
                continue;
            CASELESS_KEY_INDEX& half = *halves[s];
            half.root = builders[s]->finish();
            half.lowest = walk.first[s];
            half.height = builders[s]->levels - 1;
            half.entries = count[s];
        }
    }

    // Calls f(e) for every entry, in ascending order.
    template <class F>
    void walk(F f) const {
        if (root != nullptr)
            walk_subtree(root, f);
    }

    // What a test checks after every step: null when every invariant above
    // holds, else the first one found broken. Reads every key.
    const char* check_invariants() const {
        CHECK check;
        check.expect((root == nullptr) == (entries == 0),
                     "an index has a root while it counts entries");
        if (root != nullptr)
            check_subtree(root, 0, nullptr, nullptr, check);
        check.expect(check.seen == entries, "the index counts its entries");
        check.expect(check.first == lowest, "the index knows its least entry");
        return check.broken;
    }

private:
    static std::uint32_t narrow(std::size_t common) { return static_cast<std::uint32_t>(common); }

    // The least of common[from .. to] of n, from <= to: the common prefix of
    // entries from - 1 and to (bounds included).
    static std::uint32_t least(const NODE* n, std::uint32_t from, std::uint32_t to) {
        std::uint32_t m = n->common[from];
        while (++from <= to)
            m = n->common[from] < m ? n->common[from] : m;
        return m;
    }

    template <bool NOTE>
    ENTRY* search(const char* key, std::size_t owned, SPOT& spot) const noexcept {
        // The key lies strictly between the bounds of the node at hand,
        // sharing `low` bytes with the lower one and `high` with the upper.
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::uint32_t levels = 0;
        if (NOTE) {
            spot.equal = spot.before = spot.after = nullptr;
            spot.common_before = spot.common_after = 0;
        }
        const NODE* n = root;
        while (n != nullptr) {
            // Entries below `lo` stand before the key, from `hi` on after it;
            // lo = -1 and hi = count are the node's bounds.
            int lo = -1;
            int hi = static_cast<int>(n->count);
            while (hi - lo > 1) {
                const int mid = (lo + hi) / 2;
                std::uint32_t known;
                if (low >= high) {
                    // Where mid leaves the lower bound tells how it stands
                    // to the key, unless it is where the key leaves it too.
                    const std::uint32_t q = least(n, static_cast<std::uint32_t>(lo + 1),
                                                  static_cast<std::uint32_t>(mid));
                    if (q > low) {
                        lo = mid;  // mid agrees with the bound where the key is above it
                        continue;
                    }
                    if (q < low) {
                        hi = mid;  // mid is above the bound where the key agrees with it
                        high = q;
                        continue;
                    }
                    known = low;
                } else {
                    const std::uint32_t q = least(n, static_cast<std::uint32_t>(mid + 1),
                                                  static_cast<std::uint32_t>(hi));
                    if (q > high) {
                        hi = mid;
                        continue;
                    }
                    if (q < high) {
                        lo = mid;
                        low = q;
                        continue;
                    }
                    known = high;
                }
                const ENTRY* const e = n->key[mid];
                std::size_t common = known;
                const int order = ORDER::compare_from(e->key(), e->readable(), key, owned, common);
                if (order == 0) {
                    spot.equal = n->key[mid];
                    return spot.equal;
                }
                if (order < 0) {
                    lo = mid;
                    low = narrow(common);
                } else {
                    hi = mid;
                    high = narrow(common);
                }
            }
            if (NOTE) {
                if (lo >= 0) {
                    spot.before = n->key[lo];
                    spot.common_before = low;
                }
                if (hi < static_cast<int>(n->count)) {
                    spot.after = n->key[hi];
                    spot.common_after = high;
                }
                spot.path[levels] = const_cast<NODE*>(n);
                spot.slot[levels] = static_cast<std::uint32_t>(hi);
                ++levels;
            }
            n = n->leaf != 0 ? nullptr : n->child[hi];
        }
        if (NOTE)
            spot.levels = levels;
        return nullptr;
    }

    // Puts `e` into n, not full, before its entry `at`, with `right` (null
    // in a leaf) as the child after it; `left` and `right_common` are its
    // common prefixes with the entries that will stand beside it.
    static void put(NODE* n, std::uint32_t at, ENTRY* e, std::uint32_t left,
                    std::uint32_t right_common, NODE* right) noexcept {
        for (std::uint32_t i = n->count; i > at; --i) {
            n->key[i] = n->key[i - 1];
            n->common[i + 1] = n->common[i];
        }
        n->key[at] = e;
        n->common[at] = left;
        n->common[at + 1] = right_common;
        if (n->leaf == 0) {
            for (std::uint32_t i = n->count + 1; i > at + 1; --i)
                n->child[i] = n->child[i - 1];
            n->child[at + 1] = right;
        }
        ++n->count;
    }

    // Splits n, full, as if `e` were put into it before `at` (see put):
    // n keeps the lower half, `half` takes the upper one, and `e`, `left`,
    // `right_common` and `right` receive the middle entry that goes up, its
    // common prefixes with the bounds of n, and `half`.
    static void split(NODE* n, std::uint32_t at, ENTRY*& e, std::uint32_t& left,
                      std::uint32_t& right_common, NODE* right, NODE* half) noexcept {
        constexpr std::uint32_t all = max_keys + 1;
        ENTRY* keys[all];
        std::uint32_t common[all + 1];
        NODE* children[all + 1];
        const bool inner = n->leaf == 0;
        for (std::uint32_t i = 0, from = 0; i < all; ++i) {
            if (i == at) {
                keys[i] = e;
                continue;
            }
            keys[i] = n->key[from++];
        }
        for (std::uint32_t i = 0, from = 0; i <= all; ++i) {
            if (i == at) {
                common[i] = left;
                common[++i] = right_common;
                ++from;
                continue;
            }
            common[i] = n->common[from++];
        }
        if (inner) {
            for (std::uint32_t i = 0, from = 0; i <= all; ++i) {
                if (i == at + 1) {
                    children[i] = right;
                    continue;
                }
                children[i] = n->child[from++];
            }
        }
        constexpr std::uint32_t middle = all / 2;
        n->count = middle;
        half->count = all - middle - 1;
        std::uint32_t low = ~0u;
        std::uint32_t high = ~0u;
        for (std::uint32_t i = 0; i <= middle; ++i) {
            if (i < middle)
                n->key[i] = keys[i];
            n->common[i] = common[i];
            low = common[i] < low ? common[i] : low;
            if (inner)
                n->child[i] = children[i];
        }
        for (std::uint32_t i = middle + 1; i <= all; ++i) {
            if (i < all)
                half->key[i - middle - 1] = keys[i];
            half->common[i - middle - 1] = common[i];
            high = common[i] < high ? common[i] : high;
            if (inner)
                half->child[i - middle - 1] = children[i];
        }
        e = keys[middle];
        left = low;
        right_common = high;
    }

    // A level of a build: how many entries reach it and how many nodes
    // they fill. Its entries are split into `groups` runs, each a node,
    // with one entry between each two runs, which goes up a level.
    struct LEVEL {
        std::uint32_t items;
        std::uint32_t groups;
    };
    // The levels of an index built of `count` entries, and their number.
    // Runs of build_keys or fewer, as even as they come: with g >= 2 runs,
    // at least (14g - 14) / g >= 7 = min_keys entries each.
    static std::uint32_t plan_build(std::uint32_t count, LEVEL* plan) noexcept {
        std::uint32_t levels = 0;
        if (count == 0)
            return 0;
        std::uint64_t items = count;
        for (;;) {
            // ceil((items + 1) / (build_keys + 1)): g runs and g - 1 entries between.
            const std::uint64_t groups = (items + build_keys + 1) / (build_keys + 1);
            plan[levels].items = static_cast<std::uint32_t>(items);
            plan[levels].groups = static_cast<std::uint32_t>(groups);
            ++levels;
            if (groups <= 1)
                return levels;
            items = groups - 1;
        }
    }

    // The leaves and inner nodes of an index built of `count` entries; returns
    // its levels.
    static std::uint32_t build_nodes(std::uint32_t count, std::uint32_t& leaves,
                                     std::uint32_t& inners) noexcept {
        LEVEL plan[max_levels];
        const std::uint32_t levels = plan_build(count, plan);
        leaves = inners = 0;
        for (std::uint32_t t = 0; t < levels; ++t)
            (t == 0 ? leaves : inners) += plan[t].groups;
        return levels;
    }

    // Builds a tree a level at a time, from the lowest: each entry comes
    // to level 0, and the one after each full run there goes up to level 1
    // (the node of the run becoming a child there), and so on.
    struct BUILDER {
        explicit BUILDER(RESERVE& nodes) noexcept : reserve(nodes) {}
        RESERVE& reserve;
        LEVEL plan[max_levels];
        std::uint32_t levels = 0;
        struct OPEN {
            NODE* node = nullptr;       // the node being filled, or null
            std::uint32_t runs = 0;     // runs begun, this one included
            std::uint32_t left = 0;     // entries still to come to the open run
            std::uint32_t least = ~0u;  // of the commons since the entry that went up
        } open[max_levels];

        std::uint32_t run_size(std::uint32_t t, std::uint32_t run) const noexcept {
            const LEVEL& l = plan[t];
            const std::uint32_t keys = l.items - (l.groups - 1);
            return keys / l.groups + (run < keys % l.groups ? 1u : 0u);
        }

        // Entry e comes to level t; `common` is its common prefix with the
        // entry before it at this level (0 for the first).
        void push(std::uint32_t t, ENTRY* e, std::uint32_t common) noexcept {
            OPEN& o = open[t];
            if (o.node == nullptr) {
                // Above level 0, adopt() opens each node before its entries.
                // GCOVR_EXCL_BR_START: a failing assert aborts
                assert(t == 0 && "only a leaf opens for an entry");
                // GCOVR_EXCL_BR_STOP
                o.node = reserve.take_leaf();
                o.left = run_size(t, o.runs++);
                o.node->common[0] = common;
            } else if (o.left == 0) {
                // e ends the run: the node is done, and a child above.
                NODE* const done = o.node;
                done->common[done->count] = common;
                const std::uint32_t up = o.least < common ? o.least : common;
                o.node = nullptr;
                o.least = ~0u;
                adopt(t + 1, done);
                push(t + 1, e, up);
                return;
            } else {
                o.node->common[o.node->count] = common;
            }
            o.node->key[o.node->count++] = e;
            --o.left;
            o.least = common < o.least ? common : o.least;
        }

        // Node `child` of level t - 1 becomes the next child at level t.
        void adopt(std::uint32_t t, NODE* child) noexcept {
            OPEN& o = open[t];
            if (o.node == nullptr) {
                o.node = reserve.take_inner();
                o.left = run_size(t, o.runs++);
            }
            o.node->child[o.node->count] = child;
        }

        // Closes the last node of every level; returns the root.
        NODE* finish() noexcept {
            for (std::uint32_t t = 0;; ++t) {
                NODE* const done = open[t].node;
                if (done == nullptr)  // GCOVR_EXCL_BR_LINE: each level has its node by now
                    return nullptr;   // GCOVR_EXCL_LINE: as the line above
                done->common[done->count] = 0;
                if (t + 1 == levels)
                    return done;
                adopt(t + 1, done);
            }
        }
    };

    // Whether __builtin_prefetch emits anything: not without SSE (a plain
    // i686 target).
#if defined(__i386__) && !defined(__SSE__)
    static constexpr bool prefetches = false;
#else
    static constexpr bool prefetches = true;
#endif

    // Asks for the cache line at p, which lies in an allocation. Where
    // prefetches are nothing, a load whose value goes unused asks instead:
    // the processor goes on past it while the line comes.
    static void fetch(const void* p) noexcept {
        if constexpr (prefetches)
            __builtin_prefetch(p);
        else
            static_cast<void>(*static_cast<const volatile char*>(p));
    }

    // Asks for the entries of node n: their first cache line and the next,
    // where a key of up to about a line's bytes ends. A load may not go past
    // the key's bytes: it asks for the line of the last byte a comparison
    // may read, once the first line has come.
    static void fetch_entries(const NODE* n) noexcept {
        for (std::uint32_t i = 0; i < n->count; ++i) {
            const ENTRY* const e = n->key[i];
            fetch(e);
            if constexpr (prefetches)
                __builtin_prefetch(reinterpret_cast<const char*>(e) + 64);
            else
                fetch(e->key() + e->readable() - 1);
        }
    }

    template <class SIDE>
    static void mark_subtree(NODE* n, SIDE& side, std::uint32_t (&count)[2]) noexcept {
        // Over the leaves under an inner node, a pipeline: the leaf after
        // next is fetched, the entries of the next leaf are, while this
        // leaf's entries are marked; each entry is then a cache hit.
        const bool above_leaves = n->leaf == 0 && n->child[0]->leaf != 0;
        fetch_entries(n);
        if (above_leaves) {
            fetch_entries(n->child[0]);
            fetch(n->child[1]);
        }
        std::uint32_t marks = 0;
        for (std::uint32_t i = 0; i <= n->count; ++i) {
            if (above_leaves) {
                if (i + 2 <= n->count)
                    fetch(n->child[i + 2]);
                if (i + 1 <= n->count)
                    fetch_entries(n->child[i + 1]);
                mark_leaf(n->child[i], side, count);
            } else if (n->leaf == 0) {
                mark_subtree(n->child[i], side, count);
            }
            if (i < n->count) {
                const unsigned s = side(n->key[i]) != 0 ? 1u : 0u;
                marks |= s << i;
                ++count[s];
            }
        }
        n->marks = marks;
    }

    // mark_subtree() of a leaf whose entries are being fetched.
    template <class SIDE>
    static void mark_leaf(NODE* n, SIDE& side, std::uint32_t (&count)[2]) noexcept {
        std::uint32_t marks = 0;
        for (std::uint32_t i = 0; i < n->count; ++i) {
            const unsigned s = side(n->key[i]) != 0 ? 1u : 0u;
            marks |= s << i;
            ++count[s];
        }
        n->marks = marks;
    }

    // What build_marked() carries through the walk.
    struct HALVES_WALK {
        BUILDER* const* builders;
        std::uint32_t least[2];  // since the last entry of each side
        ENTRY* first[2];         // of each side
    };

    // Walks n's subtree in order, each entry to its side's builder with its
    // common prefix with the side's entry before it; returns the common
    // prefix of the subtree's last entry with its upper bound. The entry
    // before the first of a leaf is its lower bound, and before an entry of
    // an inner node, the last of the subtree to its left.
    static std::uint32_t walk_marked(const NODE* n, HALVES_WALK& walk) noexcept {
        for (std::uint32_t i = 0;; ++i) {
            const std::uint32_t before =
                n->leaf != 0 ? n->common[i] : walk_marked(n->child[i], walk);
            if (i == n->count)
                return before;
            for (int s = 0; s < 2; ++s)
                walk.least[s] = before < walk.least[s] ? before : walk.least[s];
            const unsigned s = (n->marks >> i) & 1u;
            ENTRY* const e = n->key[i];
            if (walk.first[s] == nullptr) {
                walk.first[s] = e;
                walk.least[s] = 0;  // the first of its side: after nothing
            }
            if (walk.builders[s] != nullptr)
                walk.builders[s]->push(0, e, walk.least[s]);
            walk.least[s] = ~0u;
        }
    }

    static void free_subtree(NODE* n) noexcept {
        if (n->leaf == 0) {
            for (std::uint32_t i = 0; i <= n->count; ++i)
                free_subtree(n->child[i]);
        }
        ::operator delete(n);
    }

    template <class F>
    static void walk_subtree(const NODE* n, F& f) {
        for (std::uint32_t i = 0; i <= n->count; ++i) {
            if (n->leaf == 0)
                walk_subtree(n->child[i], f);
            if (i < n->count)
                f(n->key[i]);
        }
    }

    // The first invariant found broken, and what the walk has seen.
    struct CHECK {
        const char* broken = nullptr;
        const ENTRY* first = nullptr;
        std::uint32_t seen = 0;
        void expect(bool holds, const char* what) {
            if (!holds)
                broken = broken != nullptr ? broken : what;
        }
    };

    // The common prefix of two entries, from the start (a null one: a bound
    // that is nothing), and their order.
    static std::uint32_t common_of(const ENTRY* a, const ENTRY* b, int& order) {
        std::size_t common = 0;
        order = -1;
        if (a == nullptr || b == nullptr)
            return 0;
        order = ORDER::compare_from(a->key(), a->readable(), b->key(), b->readable(), common);
        return narrow(common);
    }

    // Checks n's subtree, whose entries lie between `low` and `high`, and
    // counts its entries. Within each node the entries ascend between its
    // bounds, so the whole walk ascends.
    void check_subtree(const NODE* n, std::uint32_t depth, const ENTRY* low, const ENTRY* high,
                       CHECK& check) const {
        check.expect((n->leaf != 0) == (depth == height),
                     "every leaf stands height levels below the root");
        check.expect(n->count <= max_keys, "a node holds max_keys entries at most");
        check.expect(n->count >= (n == root ? 1u : min_keys),
                     "a node but the root holds min_keys entries at least");
        const std::uint32_t count = std::min<std::uint32_t>(n->count, max_keys);
        for (std::uint32_t i = 0; i <= count; ++i) {
            int order;
            const std::uint32_t common =
                common_of(i == 0 ? low : n->key[i - 1], i == count ? high : n->key[i], order);
            check.expect(n->common[i] == common,
                         "common[i] is the common prefix of entries i - 1 and i");
            check.expect(order < 0, "a node's entries ascend between its bounds");
        }
        for (std::uint32_t i = 0; i <= count; ++i) {
            if (n->leaf == 0)
                check_subtree(n->child[i], depth + 1, i == 0 ? low : n->key[i - 1],
                              i == count ? high : n->key[i], check);
            if (i < count) {
                if (check.first == nullptr)
                    check.first = n->key[i];
                ++check.seen;
            }
        }
    }

    NODE* root = nullptr;
    ENTRY* lowest = nullptr;   // the first entry
    std::uint32_t height = 0;  // levels below the root
    std::uint32_t entries = 0;
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_CASELESS_KEY_INDEX_H
