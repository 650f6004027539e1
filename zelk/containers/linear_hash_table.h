// linear_hash_table.h: the map's table, grown by linear hashing.
// SPDX-License-Identifier: MIT
// Internal: neither installed nor exported.

#ifndef ZELK_CONTAINERS_LINEAR_HASH_TABLE_H
#define ZELK_CONTAINERS_LINEAR_HASH_TABLE_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "zelk/containers/bucket_ends.h"
#include "zelk/containers/bucket_records.h"
#include "zelk/containers/bucket_scan.h"
#include "zelk/containers/bucket_summary.h"
#include "zelk/containers/caseless_key_index.h"
#include "zelk/containers/table_entry.h"

namespace zelk_detail {

// A hash table of (key, value) entries with string keys, grown by linear
// hashing, parameterised by KEY_TRAITS (the contract: caseless_keys.h). Its
// units: the entries (table_entry.h), the records of the buckets
// (bucket_records.h), their summaries (bucket_summary.h), the tallies of a
// small bucket's count and ends (bucket_ends.h), the searches of its run
// (bucket_scan.h) and the search index of a large bucket
// (caseless_key_index.h).
//
// Invariants (check_invariants):
// - Every entry stands in one doubly linked sequence: the buckets in
//   ascending bucket number, and inside a bucket ascending under compare.
//   Bucket b's record says where its entries start; an empty bucket
//   has no place of its own, and its first entry goes before the first entry
//   of the next bucket that holds one. The record of a bucket other than 0
//   also knows the bucket's last entry, while it has no index; bucket 0's
//   last entry is the one before the next bucket's first.
// - A key's bucket is as bucket_records.h computes it from its hash.
// - A bucket of index_at entries or more has a search index over its run; a
//   bucket below index_keep entries has none.
// - entry_count is the number of entries.
// - A bucket's tally is its count (bucket_records.h); while entry_count is
//   at most tagged_entries, that of a bucket without an index also tags its
//   ends (bucket_ends.h).
// - A bucket that holds a key with a NUL before its last byte has a full
//   summary (bucket_summary.h); a look-up in any other bucket matches a
//   whole key by its length and bytes.
//
// A split takes each entry's hash from the entry when it keeps one
// (table_entry.h) and hashes the others once, in the pass that moves them,
// unless the bucket's index notes that they all agree on the bit it tests.
template <class KEY_TRAITS, class VALUE>
class LINEAR_HASH_TABLE {
public:
    using ENTRY = TABLE_ENTRY<VALUE>;

    // A bucket that reaches index_at entries gets a search index. With hashes
    // that spread keys evenly, a bucket's entries are about Poisson
    // distributed, of mean bucket_size (4) on average and at most twice
    // that in a bucket not yet split in the current round: the chance of 16
    // or more is about 5e-6 at mean 4 and 1% at mean 8, so an index forms on
    // ordinary keys seldom, and mostly in a bucket about to split; below 16
    // the scan from both ends costs at most 8 comparisons from each end.
    static constexpr std::uint32_t index_at = 16;
    static_assert(index_at <= BUCKET_ENDS::limit, "a bucket without an index fits its tally");
    // The most entries of a table whose look-ups pick by the tags of their
    // buckets' ends (bucket_ends.h, bucket_scan.h pick_same): 16,384 entries
    // of 48 to 64 bytes, about a MiB, stay in the cache of one core, where
    // the pick reads mostly the one entry that holds the key. A larger
    // table's entries come from memory, where the pick's choice of an end,
    // made without a branch, holds the entry's load until the record has
    // come, and the scan from both ends, whose first loads start at once, is
    // faster (hits of 100,000 identifiers took about 1.5x the time with the
    // pick): its look-ups scan, and its insertions leave the tags be. A table
    // only grows, so one past this size never needs them again.
    static constexpr std::size_t tagged_entries = std::size_t{1} << 14;
    // A split keeps, or rebuilds, the index of a half with index_keep entries
    // or more and drops the others: the gap between the two keeps a bucket
    // whose keys mostly stay from losing and remaking its index at each
    // split, and below 8 entries a scan (at most 4 comparisons from each
    // end) is as fast as the tree.
    static constexpr std::uint32_t index_keep = 8;
    static_assert(index_keep < index_at, "a half that keeps an index may have fewer than index_at");

    // Empty, with one bucket; allocates nothing.
    LINEAR_HASH_TABLE() noexcept { reset_sequence(); }

    // A copy with the same entries in the same order. `where` is a position of
    // `other`; `copied_where` receives the corresponding position of the copy.
    // On an allocation failure, the exception propagates and nothing leaks.
    LINEAR_HASH_TABLE(const LINEAR_HASH_TABLE& other, const LINKS* where, LINKS*& copied_where) {
        reset_sequence();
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
        entry_count = other.entry_count;
        records.take(other.records);
        other.reset_sequence();
        return where == theirs ? &sequence : where;
    }

    LINKS* end() const { return const_cast<LINKS*>(&sequence); }
    LINKS* begin() const { return sequence.next; }
    static ENTRY* entry(LINKS* links) { return static_cast<ENTRY*>(links); }

    std::size_t size() const { return entry_count; }
    std::uint32_t buckets() const { return records.count(); }
    // For tests: the entries of bucket `b` and whether it has a search index.
    std::uint32_t bucket_entries(std::uint32_t b) const { return count_of(records.record(b)); }
    bool bucket_indexed(std::uint32_t b) const { return indexed(records.record(b)); }

    // The entry whose key is equivalent to `key` (`key_size` bytes and a NUL
    // after them), or null.
    ENTRY* find(const char* key, std::size_t key_size) const noexcept {
        const std::size_t owned = key_size + 1;
        std::uint32_t bits;
        bool whole;
        const std::uint32_t hash = hash_of(key, owned, bits, whole);
        const std::uint32_t number = records.bucket_of(hash);
        const BUCKET& bucket = records.record(number);
        // The summary answers most absent keys without touching an entry.
        if (!BUCKET_SUMMARY::may_hold(bucket.summary, bits))
            return nullptr;
        // The usual bucket: no index, whole keys, its last entry at hand.
        if (!indexed(bucket) && matches_by_length(bucket, whole) && records.keeps_last(number))
            return find_same(bucket, BUCKET_RECORDS::last_link(const_cast<BUCKET&>(bucket)), key,
                             owned, bits);
        return search(number, bucket, key, owned, whole, bits);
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
        bool whole;
        const std::uint32_t hash = hash_of(key, owned, bits, whole);
        const std::uint32_t number = records.bucket_of(hash);
        BUCKET& bucket = records.record(number);
        const bool may_hold = BUCKET_SUMMARY::may_hold(bucket.summary, bits);
        // What a new entry adds to its bucket's summary.
        bits = BUCKET_SUMMARY::cover(bits, whole);
        if (indexed(bucket)) {
            set_indexed(number, bucket, hash, bits, key, key_size, value);
            return;
        }
        LINKS* at = nullptr;  // where the key goes in its bucket, once searched
        if (may_hold) {
            if (matches_by_length(bucket, whole)) {
                // A stored key is replaced: found without ordering the keys.
                ENTRY* const found = find_same(bucket, last_of(number, bucket), key, owned, bits);
                if (found != nullptr) {
                    found->value = value;
                    return;
                }
            } else {
                int order;
                at = lower_bound(number, bucket, key, owned, order);
                if (order == 0) {
                    entry(at)->value = value;
                    return;
                }
            }
        }
        const bool opens = entry_count >= std::uint64_t{KEY_TRAITS::bucket_size} * records.count();
        if (BUCKET_ENDS::count(bucket.tally) + 1 < index_at) {
            // No index to make (the bucket has none: see above, and a split
            // leaves the key's bucket no larger).
            if (!opens) {
                // The usual case: nothing else to allocate.
                link_plain(number, bucket, ENTRY::create(key, key_size, value, hash), bits, at);
                ++entry_count;
                return;
            }
            // The usual split, every bucket_size-th new key: a bucket without
            // an index divides, in a segment already made, and nothing but
            // the entry is allocated.
            const std::uint32_t source = records.split_source();
            BUCKET& from = records.record(source);
            if (records.opens_in_place() && !indexed(from)) {
                ENTRY* const fresh = ENTRY::create(key, key_size, value, hash);
                // Nothing below allocates or throws. The split may have moved
                // the entries around the key's place: it is found anew.
                records.open_in_place();
                if (from.tally != 0)
                    divide_plain(source, from);
                const std::uint32_t target = records.bucket_of(hash);
                link_plain(target, records.record(target), fresh, bits, nullptr);
                ++entry_count;
                return;
            }
        }
        PLAN plan;
        plan.fresh = ENTRY::create(key, key_size, value, hash);
        plan.target = number;
        store(plan, hash, bits, opens, at);
    }

    // Null when every invariant of the table and of its units holds; else
    // the first one found broken. A pass over every entry, hashing each;
    // allocates. For tests.
    const char* check_invariants() const {
        FIRST_BROKEN check;
        // The sequence and the counts first, as the rest walks the sequence
        // a bucket's count at a time; a sequence with more entries than
        // entry_count stops the walk.
        std::size_t seen = 0;
        for (const LINKS* p = sequence.next; seen <= entry_count && p != &sequence;
             p = p->next, ++seen)
            check.expect(p->next->prev == p && p->prev->next == p, "the sequence is doubly linked");
        check.expect(seen == entry_count, "the sequence holds entry_count entries");
        std::size_t counted = 0;
        for (std::uint32_t b = 0; b < records.count(); ++b)
            counted += count_of(records.record(b));
        check.expect(counted == entry_count, "the buckets' counts add up to entry_count");
        if (check.broken != nullptr)
            return check.broken;
        const LINKS* p = sequence.next;
        for (std::uint32_t b = 0; b < records.count(); ++b) {
            const BUCKET& bucket = records.record(b);
            const std::uint32_t count = count_of(bucket);
            check.expect((bucket.head == 0) == (bucket.tally == 0),
                         "a bucket has a head exactly while it holds entries");
            if (bucket.tally == 0)
                continue;
            check.expect(first_of(bucket) == p, "the buckets' runs follow each other in order");
            const LINKS* last = nullptr;
            BUCKET_ENDS::RUN ends;  // the tally's lanes, as the run's keys give them
            std::uint32_t front_tags[2] = {0, 0};
            for (std::uint32_t left = 0; left < count; ++left, p = p->next) {
                const ENTRY* const e = entry(const_cast<LINKS*>(p));
                std::uint32_t bits;
                bool whole;
                const std::uint32_t hash = hash_of(e->key(), e->owned(), bits, whole);
                bits = BUCKET_SUMMARY::cover(bits, whole);
                check.expect(records.bucket_of(hash) == b, "an entry stands in its key's bucket");
                std::uint32_t kept_bits;
                check.expect(hash_of(*e, kept_bits, bucket.summary) == hash,
                             "an entry that keeps its hash keeps its key's");
                check.expect(kept_bits == bits,
                             "the check of a stored key is the one its hash gave");
                check.expect(BUCKET_SUMMARY::may_hold(bucket.summary, bits),
                             "a bucket's summary covers its entries");
                ends.take(BUCKET_ENDS::tag(bits));
                if (left < 2)
                    front_tags[left] = BUCKET_ENDS::tag(bits);
                check.expect(last == nullptr ||
                                 KEY_TRAITS::compare(entry(const_cast<LINKS*>(last))->key(),
                                                     entry(const_cast<LINKS*>(last))->readable(),
                                                     e->key(), e->owned()) < 0,
                             "a bucket's entries ascend");
                last = p;
            }
            if (indexed(bucket)) {
                check.expect(count >= index_keep, "a bucket below index_keep entries has no index");
                const TREE& tree = index_of(bucket)->tree;
                const char* const in_tree = tree.check_invariants();
                check.expect(in_tree == nullptr, in_tree);
                check.expect(tree.size() == count, "an index holds its bucket's entries");
                const LINKS* q = first_of(bucket);
                std::uint32_t out_of_place = 0;
                tree.walk([&](const ENTRY* e) {
                    out_of_place += static_cast<std::uint32_t>(e != q);
                    q = q->next;
                });
                check.expect(out_of_place == 0, "an index holds its bucket's run, in its order");
            } else {
                check.expect(count < index_at, "a bucket of index_at entries has an index");
                const std::uint32_t second = count > 1 ? front_tags[1] : front_tags[0];
                check.expect(entry_count > tagged_entries ||
                                 BUCKET_ENDS::agree(
                                     bucket.tally,
                                     BUCKET_ENDS::tally(count, ends.lanes(front_tags[0], second))),
                             "a bucket's tally holds the tags of its ends");
                check.expect(!records.keeps_last(b) ||
                                 BUCKET_RECORDS::last_link(const_cast<BUCKET&>(bucket)) == last,
                             "a record knows its bucket's last entry");
            }
        }
        check.expect(p == &sequence, "the buckets' runs make up the sequence");
        const char* const in_records = records.check_invariants();
        check.expect(in_records == nullptr, in_records);
        return check.broken;
    }

private:
    using TREE = CASELESS_KEY_INDEX<ENTRY, KEY_TRAITS>;
    using SCAN = BUCKET_SCAN<KEY_TRAITS, ENTRY>;
    // The search index of a bucket: the tree over its run, and what the table
    // notes of its entries' hashes: one entry's, and the bits in which any
    // other's differs from it (a split that tests none of those bits moves
    // all the entries or none, which it can tell without hashing them).
    struct INDEX {
        TREE tree;
        std::uint32_t hash = 0;
        std::uint32_t differ = 0;
    };

    // One insertion of a new key beyond the usual case: everything it
    // allocates, taken before anything changes (the entry, the segment for
    // the bucket it opens, the indexes of the split's halves, the nodes of
    // every tree it builds or grows). Each is owned here until the insertion
    // puts it in place, and whatever is left, all of it when a reservation
    // throws, is freed by the destructor.
    struct PLAN {
        ENTRY* fresh = nullptr;
        std::uint32_t target = 0;  // the key's bucket, after the split
        // The split, when the insertion opens a bucket: `from` is divided
        // between itself and `added`.
        BUCKET_RECORDS::GROWTH growth;
        std::uint32_t from = 0;
        std::uint32_t added = 0;
        // Known without hashing from the index of `from`: every entry leaves,
        // or every entry stays.
        bool whole = false;
        bool whole_leaves = false;
        // Indexes for the halves, made by the split for those that keep one.
        // Two members, not an array: nothing to walk when the plan goes.
        std::unique_ptr<INDEX> kept_half;
        std::unique_ptr<INDEX> leaving_half;
        // A new index for the key's bucket, when it reaches index_at.
        std::unique_ptr<INDEX> index;
        // The nodes of every tree built or grown.
        typename TREE::RESERVE nodes;
        // Where the key stands in the index of its bucket, when `searched`
        // holds that index's tree.
        const TREE* searched = nullptr;
        typename TREE::SPOT spot;

        PLAN() = default;
        PLAN(const PLAN&) = delete;
        PLAN& operator=(const PLAN&) = delete;
        ~PLAN() { ENTRY::destroy(fresh); }
    };

    // set() for a key whose bucket, `number`, has an index: one search of
    // the tree finds the key or the place it goes.
    __attribute__((noinline)) void set_indexed(std::uint32_t number, BUCKET& bucket,
                                               std::uint32_t hash, std::uint32_t bits,
                                               const char* key, std::size_t key_size, VALUE value) {
        PLAN plan;
        const TREE& tree = index_of(bucket)->tree;
        if (ENTRY* const found = tree.locate(key, key_size + 1, plan.spot)) {
            found->value = value;
            return;
        }
        plan.searched = &tree;
        const bool opens = entry_count >= std::uint64_t{KEY_TRAITS::bucket_size} * records.count();
        plan.fresh = ENTRY::create(key, key_size, value, hash);
        plan.target = number;
        store(plan, hash, bits, opens, nullptr);
    }

    // The rest of set() for a new key beyond the usual case: the split when
    // a bucket opens, then the key's insertion. `at` is its place in its
    // bucket when known.
    void store(PLAN& plan, std::uint32_t hash, std::uint32_t bits, bool opens, LINKS* at) {
        if (opens) {
            plan_split(plan);
            plan.target = records.bucket_after_opening(hash);
        }
        reserve_for_key(plan);
        // Nothing below allocates or throws.
        if (opens) {
            commit_split(plan);
            at = nullptr;  // the split may have moved the entries around the key's place
        }
        insert(plan, hash, bits, at);
        ++entry_count;
    }

    void reset_sequence() noexcept {
        sequence.next = sequence.prev = &sequence;
        entry_count = 0;
    }

    void release() noexcept {
        for (std::uint32_t b = 0; b < records.count(); ++b) {
            const BUCKET& r = records.record(b);
            if (indexed(r))
                delete index_of(r);  // GCOVR_EXCL_BR_LINE: delete tests for null; no index is
        }
        for (LINKS* p = sequence.next; p != &sequence;) {
            LINKS* const next = p->next;
            ENTRY::destroy(entry(p));
            p = next;
        }
        records.release();
        reset_sequence();
    }

    static bool indexed(const BUCKET& b) { return (b.head & 1u) != 0; }
    // The number of entries of a bucket, whose tally says it (bucket_records.h).
    static std::uint32_t count_of(const BUCKET& b) {
        return indexed(b) ? b.tally : BUCKET_ENDS::count(b.tally);
    }
    static INDEX* index_of(const BUCKET& b) {
        return reinterpret_cast<INDEX*>(b.head & ~std::uintptr_t{1});
    }
    static LINKS* first_of(const BUCKET& b) {
        return indexed(b) ? index_of(b)->tree.first() : reinterpret_cast<LINKS*>(b.head);
    }
    static std::uintptr_t head_for(INDEX* index) {
        return reinterpret_cast<std::uintptr_t>(index) | 1u;
    }
    static std::uintptr_t head_for(LINKS* first) { return reinterpret_cast<std::uintptr_t>(first); }

    // The hash of a key that owns `owned` bytes, in `bits` its summary bits,
    // and in `whole` whether its view is all of it.
    static std::uint32_t hash_of(const char* key, std::size_t owned, std::uint32_t& bits,
                                 bool& whole) noexcept {
        std::uint32_t check;
        const std::uint32_t hash = KEY_TRAITS::hash(key, owned, check, whole);
        bits = BUCKET_SUMMARY::bits(hash, check);
        return hash;
    }
    // Whether a key, whose view is `whole` or not, is found in `bucket` by
    // find_same(): its view is its whole key, and so are the views of the
    // bucket's keys (its summary is not full), so equivalence is the same
    // length and bytes.
    static bool matches_by_length(const BUCKET& bucket, bool whole) noexcept {
        return whole && bucket.summary != BUCKET_SUMMARY::full;
    }

    // The hash of a stored key and in `bits` what it adds to the summary of
    // its bucket, whose summary is `summary`: from the entry when it keeps
    // its hash and the summary is not full (so that its view is whole).
    static std::uint32_t hash_of(const ENTRY& e, std::uint32_t& bits,
                                 std::uint32_t summary) noexcept {
        if (e.keeps_hash() && summary != BUCKET_SUMMARY::full) {
            const std::uint32_t hash = e.kept_hash();
            bits = BUCKET_SUMMARY::bits(hash, KEY_TRAITS::check_whole(e.key(), e.key_size));
            return hash;
        }
        bool whole;
        const std::uint32_t hash = hash_of(e.key(), e.owned(), bits, whole);
        bits = BUCKET_SUMMARY::cover(bits, whole);
        return hash;
    }
    static std::uint32_t hash_of(const ENTRY& e) noexcept {
        if (e.keeps_hash())
            return e.kept_hash();
        std::uint32_t check;
        bool whole;
        return KEY_TRAITS::hash(e.key(), e.owned(), check, whole);
    }

    // The first entry of the lowest bucket above b that holds one, or the
    // end: where a first entry of bucket b goes.
    LINKS* place_after_bucket(std::uint32_t b) const noexcept {
        const std::uint32_t next = records.next_occupied(b);
        return next == records.count() ? end() : first_of(records.record(next));
    }
    // The last entry of bucket b, which holds entries and has no index.
    LINKS* last_of(std::uint32_t b, BUCKET& r) const noexcept {
        return records.keeps_last(b) ? BUCKET_RECORDS::last_link(r) : place_after_bucket(b)->prev;
    }

    // The place of `key` in bucket `number`, which holds entries and has no
    // index, as BUCKET_SCAN::lower_bound() gives it.
    LINKS* lower_bound(std::uint32_t number, BUCKET& bucket, const char* key, std::size_t owned,
                       int& order) const noexcept {
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(!indexed(bucket) && "an indexed bucket is searched through its tree");
        assert(bucket.tally != 0 && "a scanned bucket holds entries");
        // GCOVR_EXCL_BR_STOP
        return SCAN::lower_bound(reinterpret_cast<LINKS*>(bucket.head), last_of(number, bucket),
                                 BUCKET_ENDS::count(bucket.tally), key, owned, order);
    }

    // The rest of find() for a key that passed its bucket's summary: a call
    // of its own, so that an absent key the summary answers takes none of
    // its registers. A key whose view is whole, in a bucket whose keys' views
    // are too (its summary is not full), is equivalent only to a key of its
    // length and bytes: the scan compares lengths, and bytes where they agree.
    __attribute__((noinline)) ENTRY* search(std::uint32_t number, const BUCKET& bucket,
                                            const char* key, std::size_t owned, bool whole,
                                            std::uint32_t bits) const noexcept {
        if (indexed(bucket))
            return index_of(bucket)->tree.find(key, owned);
        LINKS* const last = last_of(number, const_cast<BUCKET&>(bucket));
        if (matches_by_length(bucket, whole))
            return find_same(bucket, last, key, owned, bits);
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(bucket.tally != 0 && "a scanned bucket holds entries");
        // GCOVR_EXCL_BR_STOP
        int order;
        LINKS* const at = SCAN::lower_bound(reinterpret_cast<LINKS*>(bucket.head), last,
                                            BUCKET_ENDS::count(bucket.tally), key, owned, order);
        return order == 0 ? entry(at) : nullptr;
    }

    // The entry of `bucket` (a linear one, holding entries, the last of them
    // `last`) whose key, of summary bits `bits`, has `owned` bytes, the same
    // as `key`'s under the fold, or null. In a table of up to tagged_entries,
    // the ends that the bucket's tally tags as the key's are compared, and
    // the entries between them only when none holds it; in a larger one the
    // run is scanned from both ends.
    __attribute__((always_inline)) ENTRY* find_same(const BUCKET& bucket, LINKS* last,
                                                    const char* key, std::size_t owned,
                                                    std::uint32_t bits) const noexcept {
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(bucket.tally != 0 && "a searched bucket holds entries");
        // GCOVR_EXCL_BR_STOP
        const std::uint32_t count = BUCKET_ENDS::count(bucket.tally);
        if (entry_count <= tagged_entries)
            return SCAN::pick_same(reinterpret_cast<LINKS*>(bucket.head), last, count,
                                   BUCKET_ENDS::matches(bucket.tally, BUCKET_ENDS::tag(bits)), key,
                                   owned);
        return SCAN::scan_same(reinterpret_cast<LINKS*>(bucket.head), last, count, key, owned);
    }

    // Links `fresh` into bucket `number`, one without an index, before `at`
    // when that is known (not null) or at its place in the bucket's order.
    //
    // A bucket that reaches index_at entries so is left with its count for a
    // tally, until the caller gives it its index.
    void link_plain(std::uint32_t number, BUCKET& bucket, ENTRY* fresh, std::uint32_t bits,
                    LINKS* at) noexcept {
        bucket.summary |= bits;
        const std::uint32_t tag = BUCKET_ENDS::tag(bits);
        if (bucket.tally == 0) {
            link_before(place_after_bucket(number), fresh);
            bucket.head = head_for(fresh);
            bucket.tally = BUCKET_ENDS::tally(1, BUCKET_ENDS::first(tag));
            if (records.keeps_last(number))
                BUCKET_RECORDS::last_link(bucket) = fresh;
            records.mark_occupied(number);
            return;
        }
        const std::uint32_t count = BUCKET_ENDS::count(bucket.tally);
        LINKS* const front = reinterpret_cast<LINKS*>(bucket.head);
        LINKS* const back = last_of(number, bucket);
        if (at == nullptr) {
            int order;
            at = SCAN::lower_bound(front, back, count, fresh->key(), fresh->owned(), order);
        }
        const BUCKET_ENDS::PLACE place{at == front, at == front->next, at == back,
                                       at == back->next};
        // The ends stored whether or not they change: no branch on the place.
        if (records.keeps_last(number))
            BUCKET_RECORDS::last_link(bucket) = SCAN::choose(place.after_last, fresh, back);
        link_before(at, fresh);
        bucket.head = head_for(SCAN::choose(place.first, fresh, front));
        if (count + 1 < index_at && keeps_tags())
            bucket.tally = BUCKET_ENDS::inserted(bucket.tally, place, tag);
        else
            bucket.tally = count + 1;
    }

    // Whether the insertion under way keeps the tallies' tags: whether the
    // table it leaves looks up by them.
    bool keeps_tags() const noexcept { return entry_count < tagged_entries; }

    // The first half of opening bucket records.count(): everything that can
    // fail. Changes nothing a reader can see, and hashes no key: the pass
    // that moves the entries hashes each once, so what the halves may need is
    // reserved for any division of the bucket.
    void plan_split(PLAN& plan) {
        plan.added = records.count();
        plan.from = records.split_source();
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(plan.from < plan.added && "the split bucket must be in use");
        // GCOVR_EXCL_BR_STOP
        records.reserve(plan.growth);
        const BUCKET& from = records.record(plan.from);
        if (!indexed(from))
            return;  // halves below index_at, without an index
        const INDEX& index = *index_of(from);
        const std::uint32_t mask = BUCKET_RECORDS::mask_for(plan.added + 1);
        // The entries of `from` agree on the bits of the mask but the top
        // one, which the split tests.
        if ((index.differ & mask) == 0) {
            // All leave or none: the index moves with them, or stays.
            plan.whole = true;
            plan.whole_leaves = (index.hash & mask) == plan.added;
            return;
        }
        // Both halves hold entries (the note is exact), and may keep an index.
        plan.kept_half.reset(new INDEX());
        plan.leaving_half.reset(new INDEX());
        TREE::reserve_for_two_builds(count_of(from), plan.nodes);
    }

    // Takes what linking the new key into plan.target will need once the
    // split, if any, is done: nodes for its index's insertion, or a new index
    // when the bucket may reach index_at entries.
    void reserve_for_key(PLAN& plan) {
        const bool in_split =
            plan.added != 0 && (plan.target == plan.from || plan.target == plan.added);
        const BUCKET& bucket = records.record(in_split ? plan.from : plan.target);
        if (indexed(bucket)) {
            // The key's bucket (the split one, when in_split) was searched
            // through its tree. A tree the split builds anew has room for
            // one insertion in every node; the one it keeps or moves whole is
            // the tree searched, which the key may fill.
            // GCOVR_EXCL_BR_START: a failing assert aborts
            assert(plan.searched == &index_of(bucket)->tree && "the key's tree was searched");
            // GCOVR_EXCL_BR_STOP
            if (!in_split || (plan.whole && plan.whole_leaves == (plan.target == plan.added)))
                plan.searched->reserve_for(plan.spot, plan.nodes);
            return;
        }
        // Without an index, a split's half holds no more than the bucket.
        const std::uint32_t count = BUCKET_ENDS::count(bucket.tally);
        if (count + 1 >= index_at) {
            plan.index.reset(new INDEX());
            TREE::reserve_for_build(count + 1, plan.nodes);
        }
    }

    // The entries of a bucket as a split divides them, taken one at a time
    // in the bucket's order: each goes to the end of its half's chain, in
    // order, with no branch on its side (which is as good as random). The
    // kept chain then takes the run's place, and the leaving one goes to the
    // end of the sequence.
    struct DIVISION {
        LINKS heads[2];  // before each chain's first entry: only `next` is used
        LINKS* tails[2] = {&heads[0], &heads[1]};
        std::uint32_t counts[2] = {0, 0};
        std::uint32_t summaries[2] = {0, 0};
        BUCKET_ENDS::RUN ends[2];  // the lanes of each half's tally

        DIVISION() = default;
        DIVISION(const DIVISION&) = delete;  // the tails may point into it
        DIVISION& operator=(const DIVISION&) = delete;

        // Takes entry p, the next of the bucket, to side `leaves`, with
        // `bits` what it adds to its half's summary.
        void take(LINKS* p, bool leaves, std::uint32_t bits) noexcept {
            tails[leaves]->next = p;
            p->prev = tails[leaves];
            tails[leaves] = p;
            ends[leaves].take(BUCKET_ENDS::tag(bits));
            ++counts[leaves];
            summaries[leaves] |= bits;
        }
    };

    // Ends the split of bucket `source`, its record `from`, whose entries,
    // from after `before` up to `after`, `division` took: the kept ones
    // between those two again, the leaving ones at the end of the sequence
    // as bucket count() - 1, the one just opened, and the halves' records;
    // `summary` was the bucket's before the split. The entries keep their
    // nodes and only their links change, so a position held by a walk stays
    // valid.
    void finish_division(DIVISION& division, std::uint32_t source, BUCKET& from, LINKS* before,
                         LINKS* after, std::uint32_t summary) noexcept {
        const std::uint32_t added = records.count() - 1;
        BUCKET& to = records.record(added);
        const std::uint32_t kept = division.counts[0];
        const std::uint32_t moved = division.counts[1];
        // With no kept entry, heads[0] stands for the chain, and `after`
        // follows `before`.
        division.tails[0]->next = after;
        after->prev = division.tails[0];
        LINKS* const first_kept = division.heads[0].next;
        before->next = first_kept;
        first_kept->prev = before;
        from.tally = tally_of_half(kept, division.ends[0], first_kept, summary);
        from.summary = division.summaries[0];
        from.head = kept != 0 ? head_for(first_kept) : 0;
        if (records.keeps_last(source))
            BUCKET_RECORDS::last_link(from) = kept != 0 ? division.tails[0] : nullptr;
        to.tally = tally_of_half(moved, division.ends[1], division.heads[1].next, summary);
        to.summary = division.summaries[1];
        if (kept == 0)
            records.mark_empty(source);
        if (moved == 0) {
            to.head = 0;
            BUCKET_RECORDS::last_link(to) = nullptr;
            return;
        }
        LINKS* const first_moved = division.heads[1].next;
        LINKS* const last_moved = division.tails[1];
        to.head = head_for(first_moved);
        BUCKET_RECORDS::last_link(to) = last_moved;
        first_moved->prev = sequence.prev;
        sequence.prev->next = first_moved;
        last_moved->next = &sequence;
        sequence.prev = last_moved;
        records.mark_occupied(added);
    }

    // The tally of a split's half of `count` entries from `first` on, `ends`
    // their tags, split from a bucket whose summary was `summary`: 0 when it
    // holds none, its count alone when it is to have an index (commit_split
    // gives it one) or the table keeps no tags. A half longer than the tags
    // `ends` holds, seldom made without an index, has its first two tags
    // taken again.
    std::uint32_t tally_of_half(std::uint32_t count, const BUCKET_ENDS::RUN& ends, LINKS* first,
                                std::uint32_t summary) const noexcept {
        if (count == 0)
            return 0;
        if (count >= index_at || !keeps_tags())
            return count;
        if (count <= BUCKET_ENDS::RUN::span)
            return BUCKET_ENDS::tally(count, ends.lanes(count));
        return BUCKET_ENDS::tally(count, ends.lanes(tag_of(*entry(first), summary),
                                                    tag_of(*entry(first->next), summary)));
    }
    // The tag of a stored key, in a bucket whose summary is `summary`.
    static std::uint32_t tag_of(const ENTRY& e, std::uint32_t summary) noexcept {
        std::uint32_t bits;
        hash_of(e, bits, summary);
        return BUCKET_ENDS::tag(bits);
    }

    // Divides bucket `source`, its record `from`, which holds entries and has
    // no index, with bucket count() - 1, just opened: hashes each entry once,
    // in the pass that moves it. Allocates nothing.
    void divide_plain(std::uint32_t source, BUCKET& from) noexcept {
        const std::uint32_t added = records.count() - 1;
        const std::uint32_t mask = records.mask();
        const std::uint32_t summary = from.summary;
        DIVISION division;
        LINKS* p = reinterpret_cast<LINKS*>(from.head);
        LINKS* const before = p->prev;
        for (std::uint32_t left = BUCKET_ENDS::count(from.tally); left > 0; --left) {
            LINKS* const next = p->next;
            __builtin_prefetch(next);  // fetched while this key is hashed
            std::uint32_t bits;
            const std::uint32_t h = hash_of(*entry(p), bits, summary);
            division.take(p, (h & mask) == added, bits);
            p = next;
        }
        finish_division(division, source, from, before, p, summary);
    }

    // The second half of the opening: moves the leaving entries to the end
    // of the sequence as the new bucket, hashing each entry of the split
    // bucket once. Allocates nothing.
    void commit_split(PLAN& plan) noexcept {
        const std::uint32_t added = plan.added;
        records.open(plan.growth);
        const std::uint32_t mask = records.mask();
        BUCKET& from = records.record(plan.from);
        BUCKET& to = records.record(added);
        if (plan.whole) {
            if (plan.whole_leaves) {
                move_whole(from, to);
                records.mark_empty(plan.from);
                records.mark_occupied(added);
            }
            return;
        }
        if (from.tally == 0)
            return;
        if (!indexed(from)) {
            divide_plain(plan.from, from);
            return;
        }
        INDEX* const old_index = index_of(from);
        // For the halves' indexes: the first hash of each half, and the bits
        // in which the others differ from it.
        std::uint32_t first_hash[2] = {0, 0};
        std::uint32_t differ[2] = {0, 0};
        DIVISION division;
        const std::uint32_t summary = from.summary;
        std::uint32_t marked[2];
        // In the tree's order, which is the run's: the tree hands out the
        // entries a leaf at a time, fetched together, and notes each one's
        // side for the halves' builds.
        LINKS* const before = old_index->tree.first()->prev;
        LINKS* const after = old_index->tree.last()->next;
        old_index->tree.mark(
            [&](ENTRY* e) {
                std::uint32_t bits;
                const std::uint32_t h = hash_of(*e, bits, summary);
                const bool leaves = (h & mask) == added;
                if (division.counts[leaves] == 0)
                    first_hash[leaves] = h;
                differ[leaves] |= h ^ first_hash[leaves];
                division.take(e, leaves, bits);
                return leaves;
            },
            marked);
        finish_division(division, plan.from, from, before, after, summary);
        // The index's note of its hashes is exact: with the bit tested among
        // those they differ in, entries go either way.
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(division.counts[0] != 0 && division.counts[1] != 0 &&
               "the index's hashes differ in the bit");
        // GCOVR_EXCL_BR_STOP
        // The halves' indexes, each of its run, from the old tree's order
        // and common prefixes: no key is read again.
        BUCKET* const half[2] = {&from, &to};
        TREE* const trees[2] = {
            division.counts[0] >= index_keep ? &plan.kept_half->tree : nullptr,
            division.counts[1] >= index_keep ? &plan.leaving_half->tree : nullptr,
        };
        old_index->tree.build_marked(trees, marked, plan.nodes);
        delete old_index;  // GCOVR_EXCL_BR_LINE: delete tests for null; no index is
        for (int side = 0; side < 2; ++side) {
            if (trees[side] == nullptr)
                continue;
            INDEX* const index = (side == 0 ? plan.kept_half : plan.leaving_half).release();
            index->hash = first_hash[side];
            index->differ = differ[side];
            half[side]->head = head_for(index);
            half[side]->tally = division.counts[side];
        }
    }

    // Builds `index` over the run of `bucket`, which holds `count` entries
    // and has no index, whose hashes are `hash` and others that differ from
    // it in `differ`, and makes it the bucket's. Takes its nodes from
    // `nodes`; allocates nothing.
    static void give_index(BUCKET& bucket, std::uint32_t count, INDEX* index, std::uint32_t hash,
                           std::uint32_t differ, typename TREE::RESERVE& nodes) noexcept {
        index->tree.build(
            entry(reinterpret_cast<LINKS*>(bucket.head)), count,
            [](ENTRY* e) { return entry(e->next); }, nodes);
        index->hash = hash;
        index->differ = differ;
        bucket.head = head_for(index);
        bucket.tally = count;
    }

    // Moves every entry of `from`, an indexed bucket, to `to`, the new last
    // bucket, with its index: their run goes to the end as it is.
    void move_whole(BUCKET& from, BUCKET& to) noexcept {
        // GCOVR_EXCL_BR_START: a failing assert aborts
        assert(indexed(from) && "only an index tells that every entry leaves");
        // GCOVR_EXCL_BR_STOP
        LINKS* const first = first_of(from);
        LINKS* const last = index_of(from)->tree.last();
        first->prev->next = last->next;
        last->next->prev = first->prev;
        first->prev = sequence.prev;
        sequence.prev->next = first;
        last->next = &sequence;
        sequence.prev = last;
        static_cast<BUCKET&>(to) = from;
        BUCKET_RECORDS::last_link(to) = last;
        from = BUCKET{};
    }

    // Links plan.fresh into bucket plan.target in its order, with what the
    // plan holds for it; `at` is its place there when known. Allocates nothing.
    void insert(PLAN& plan, std::uint32_t hash, std::uint32_t bits, LINKS* at) noexcept {
        const std::uint32_t target = plan.target;
        ENTRY* const fresh = plan.fresh;
        plan.fresh = nullptr;
        BUCKET& bucket = records.record(target);
        if (indexed(bucket)) {
            bucket.summary |= bits;
            INDEX& index = *index_of(bucket);
            index.differ |= hash ^ index.hash;
            // The spot of the search stands unless the split built this tree.
            if (plan.searched != &index.tree)
                index.tree.locate(fresh->key(), fresh->owned(), plan.spot);
            link_before(plan.spot.after != nullptr ? plan.spot.after : plan.spot.before->next,
                        fresh);
            index.tree.insert(plan.spot, fresh, plan.nodes);
            ++bucket.tally;
            return;
        }
        const std::uint32_t count = BUCKET_ENDS::count(bucket.tally) + 1;
        link_plain(target, bucket, fresh, bits, at);
        if (count < index_at)
            return;
        // Large enough for an index: the one taken for it.
        std::uint32_t differ = 0;
        const std::uint32_t first_hash = hash_of(*entry(reinterpret_cast<LINKS*>(bucket.head)));
        LINKS* q = reinterpret_cast<LINKS*>(bucket.head);
        for (std::uint32_t left = count; left > 0; --left, q = q->next)
            differ |= hash_of(*entry(q)) ^ first_hash;
        give_index(bucket, count, plan.index.release(), first_hash, differ, plan.nodes);
    }

    void copy_entries(const LINEAR_HASH_TABLE& other, const LINKS* where, LINKS*& copied_where) {
        copied_where = end();
        records.open_as_many_as(other.records);
        for (std::uint32_t b = 0; b < other.records.count(); ++b) {
            const BUCKET& from = other.records.record(b);
            if (from.tally == 0)
                continue;
            BUCKET& to = records.record(b);
            const std::uint32_t count = count_of(from);
            LINKS* p = first_of(from);
            for (std::uint32_t left = count; left > 0; --left, p = p->next) {
                const ENTRY* const e = entry(p);
                ENTRY* const copy = ENTRY::create(e->key(), e->key_size, e->value, hash_of(*e));
                link_before(&sequence, copy);
                ++entry_count;
                if (left == count) {
                    to.head = head_for(copy);
                    records.mark_occupied(b);
                }
                if (records.keeps_last(b))
                    BUCKET_RECORDS::last_link(to) = copy;
                if (where == p)
                    copied_where = copy;
            }
            to.summary = from.summary;
            if (indexed(from)) {
                const INDEX& theirs = *index_of(from);
                std::unique_ptr<INDEX> index(new INDEX());
                typename TREE::RESERVE nodes;
                TREE::reserve_for_build(count, nodes);
                give_index(to, count, index.release(), theirs.hash, theirs.differ, nodes);
            } else {
                to.tally = from.tally;  // the same keys in the same order: the same ends
            }
        }
    }

    LINKS sequence;
    std::size_t entry_count;
    BUCKET_RECORDS records;
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_LINEAR_HASH_TABLE_H
