// bucket_scan.h: the searches of a bucket's run of entries, without an index.
// SPDX-License-Identifier: MIT
// Internal: neither installed nor exported.

#ifndef ZELK_CONTAINERS_BUCKET_SCAN_H
#define ZELK_CONTAINERS_BUCKET_SCAN_H

#include <cstddef>
#include <cstdint>

#include "zelk/containers/bucket_ends.h"
#include "zelk/containers/table_entry.h"

namespace zelk_detail {

// The searches of a run: `count` entries (one at least) of the entry
// sequence, linked from `front` to `back`, that make up a bucket too small
// for a search index. They read entries and nothing else, and change
// nothing. KEY_TRAITS is the contract of caseless_keys.h; ENTRY a
// TABLE_ENTRY.
//
// Invariant of a run that lower_bound() searches: its entries ascend under
// KEY_TRAITS::compare, as a bucket's do. pick_same() and scan_same() ask only
// that a run hold each key once, and pick_same() that it be given, of the
// run's four ends (bucket_ends.h), at least those that hold the key.
template <class KEY_TRAITS, class ENTRY>
struct BUCKET_SCAN {
    static ENTRY* entry(LINKS* links) { return static_cast<ENTRY*>(links); }

    // The first entry of the run that does not stand before `key`, with
    // `order` its comparison with the key (0: equivalent); or the place after
    // `back`, with `order` 1. It compares from both ends in turn: the entries
    // before p stand before the key, those after q after it, and `left`
    // entries from p to q are not yet compared; no entry is compared twice.
    // Inlined: as a call it costs a hit more than its loop saves.
    __attribute__((always_inline)) static LINKS* lower_bound(LINKS* front, LINKS* back,
                                                             std::uint32_t count, const char* key,
                                                             std::size_t owned,
                                                             int& order) noexcept {
        LINKS* p = front;
        LINKS* q = back;
        order = 1;
        for (std::uint32_t left = count;;) {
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

    // The entry of the run whose key has `owned` bytes, the same as `key`'s
    // under the fold (KEY_TRAITS::same), or null, for a run whose tally
    // (bucket_ends.h) says which of its four ends have the key's tag:
    // `matches`, as BUCKET_ENDS::matches() gives it. A hit is mostly at one
    // of the ends (the mean load is 4), and most often the only one with its
    // tag: each end so tagged is reached and compared in turn, the others
    // not read at all, and only when none holds the key are the entries
    // between the ends scanned.
    __attribute__((always_inline)) static ENTRY* pick_same(LINKS* front, LINKS* back,
                                                           std::uint32_t count,
                                                           std::uint32_t matches, const char* key,
                                                           std::size_t owned) noexcept {
        // The first lane tagged as the key's on its own, out of the loop:
        // it mostly holds the key, and a comparison made once needs none of
        // the set-up that a loop's would have hoisted before it.
        if (matches != 0) {
            ENTRY* const first = lane_entry(front, back, matches);
            if (first->owned() == owned && KEY_TRAITS::same(first->key(), key, owned))
                return first;
            for (matches &= matches - 1; matches != 0; matches &= matches - 1) {
                ENTRY* const next = lane_entry(front, back, matches);
                if (next->owned() == owned && KEY_TRAITS::same(next->key(), key, owned))
                    return next;
            }
        }
        if (count <= 4)
            return nullptr;
        return scan_same(front->next->next, back->prev->prev, count - 4, key, owned);
    }

    // The entry at the lane of the lowest guard of `matches` (not 0): an
    // end, then one step inward when the lane is an inner one, both loads
    // made and the choices without a branch.
    __attribute__((always_inline)) static ENTRY* lane_entry(LINKS* front, LINKS* back,
                                                            std::uint32_t matches) noexcept {
        const std::uint32_t guard = matches & (0u - matches);
        const bool from_back = BUCKET_ENDS::from_back(guard);
        LINKS* const end = choose(from_back, back, front);
        LINKS* const inward = (&end->next)[static_cast<std::size_t>(from_back)];
        return entry(choose(BUCKET_ENDS::inner(guard), inward, end));
    }

    // The same, without tags, for `left` entries (at least one), a run from
    // `front` on and one from `back` back: from both ends in turn, reading no
    // further than the answer (the pick's scan between the ends). The
    // lengths, beside the links, settle most entries without a load of their
    // keys, and each entry's load starts once its address is known, however
    // the branches on the entries before it go.
    __attribute__((always_inline)) static ENTRY* scan_same(LINKS* front, LINKS* back,
                                                           std::uint32_t left, const char* key,
                                                           std::size_t owned) noexcept {
        // `at` is the entry compared now, `then` the next one, at the other
        // end; `step` is 0 while `at` is on the run from the front (its next
        // follows it there) and 1 on the run from the back (its prev does).
        LINKS* at = front;
        LINKS* then = back;
        std::size_t step = 0;
        for (;;) {
            if (entry(at)->owned() == owned && KEY_TRAITS::same(entry(at)->key(), key, owned))
                return entry(at);
            if (--left == 0)
                return nullptr;
            LINKS* const after = (&at->next)[step];
            at = then;
            then = after;
            step ^= 1;
        }
    }

    // `yes` when `which` holds, else `no`, chosen without a branch: `which`
    // is as good as random (a lane, a place), and a branch on it would
    // mispredict about every other time. `yes` is made opaque first, so
    // that its load (a step inward, in pick_same) is not sunk into a branch
    // taken only when it is chosen, and the even odds tell the compiler to
    // select (a cmov, two instructions where masks take five).
    static LINKS* choose(bool which, LINKS* yes, LINKS* no) noexcept {
        asm("" : "+r"(yes));
        return __builtin_expect_with_probability(which, true, 0.5) ? yes : no;
    }
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_BUCKET_SCAN_H
