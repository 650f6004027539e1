// bucket_scan.h: the searches of a bucket's run of entries, without an index.
// SPDX-License-Identifier: MIT
// Internal: neither installed nor exported.

#ifndef ZELK_CONTAINERS_BUCKET_SCAN_H
#define ZELK_CONTAINERS_BUCKET_SCAN_H

#include <cstddef>
#include <cstdint>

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
// that a run hold each key once.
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
    // under the fold (KEY_TRAITS::same), or null; for a run in the cache,
    // where a mispredicted branch costs more than reading entries that hold
    // no answer. A hit is mostly one of the two entries at each end of its
    // bucket (the mean load is 4): those four are read together, and the one
    // whose length and first byte are the key's is picked without a branch
    // on them, so that a hit at any of the four costs one branch, on its
    // comparison. The entries between them, or, when two of the four could be
    // the key's, the whole run, are left to scan_same().
    __attribute__((always_inline)) static ENTRY* pick_same(LINKS* front, LINKS* back,
                                                           std::uint32_t count, const char* key,
                                                           std::size_t owned) noexcept {
        const typename KEY_TRAITS::LEAD lead = KEY_TRAITS::lead(key);
        // With fewer than four entries, an end that repeats another counts
        // once (`counts` is false for it).
        LINKS* const second = choose(count >= 3, front->next, front);
        LINKS* const second_back = choose(count >= 4, back->prev, back);
        // 1 when end `e` counts and may be the key's, else 0: every test
        // made, no branch.
        const auto may_be = [owned, lead](LINKS* e, bool counts) {
            return static_cast<unsigned>(entry(e)->owned() == owned) &
                   static_cast<unsigned>(KEY_TRAITS::has_lead(entry(e)->key(), lead)) &
                   static_cast<unsigned>(counts);
        };
        // The first end that may be the key's, of front, back, second and
        // second from the back.
        LINKS* chosen = nullptr;
        chosen = choose(may_be(second_back, count >= 4) != 0, second_back, chosen);
        chosen = choose(may_be(second, count >= 3) != 0, second, chosen);
        chosen = choose(may_be(back, count >= 2) != 0, back, chosen);
        chosen = choose(may_be(front, true) != 0, front, chosen);
        if (chosen != nullptr && KEY_TRAITS::same(entry(chosen)->key(), key, owned))
            return entry(chosen);
        // Not where it was most likely: only now are the ends that may be the
        // key's counted, so that a hit keeps no count.
        const unsigned alike = may_be(second_back, count >= 4) + may_be(second, count >= 3) +
                               may_be(back, count >= 2) + may_be(front, true);
        if (alike > 1)
            return scan_same(front, back, count, key, owned);
        // None of the four holds the key.
        if (count <= 4)
            return nullptr;
        return scan_same(second->next, second_back->prev, count - 4, key, owned);
    }

    // The same for `left` entries (at least one), a run from `front` on and
    // one from `back` back, as from memory, where reading no further than the
    // answer matters more than branches: from both ends in turn. The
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

    // `yes` when `which` holds, else `no`, chosen without a branch.
    static LINKS* choose(bool which, LINKS* yes, LINKS* no) noexcept {
        const std::uintptr_t all = std::uintptr_t{0} - static_cast<std::uintptr_t>(which);
        return reinterpret_cast<LINKS*>((reinterpret_cast<std::uintptr_t>(yes) & all) |
                                        (reinterpret_cast<std::uintptr_t>(no) & ~all));
    }
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_BUCKET_SCAN_H
