// map_fuzz.cpp: the object map against a reference keyed by the caseless
// order, with the walk order derived independently from the key hashes.
// SPDX-License-Identifier: MIT
//
// An input is a sequence of operations on two maps (the one in use and a
// second one that copies and swaps reach). The reference for each map holds
// its entries keyed by the folded view of the key, and the walk sequence as
// (bucket, folded view) pairs: the buckets come from the hash and the bucket
// count alone, so grouping by bucket, ascending order inside a bucket and
// every entry exactly once are all checked by comparing against it. Because
// entries never move, the built-in iterator is modelled as the entry it
// stands on, which stays exact across insertions and bucket splits.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "support/caseless.h"
#include "support/linear_hashing_model.h"
#include "support/map_table.h"
#include "zelk/containers/zelk_obj_map.h"

class ZELK_OBJ {
public:
    int id;
};

namespace {

const char TARGET[] = "map";

// Operations between two full checks of a walk: often enough to find a fault
// near its cause, rarely enough to keep executions fast.
const unsigned CHECK_EVERY = 64;
// Bulk insertions stop adding keys once a map holds this many entries.
const std::size_t BULK_LIMIT = 128;
// Copies and assignments after this many in one input do nothing: each costs
// a pass over the map and its reference, and a few show every fault a copy
// can have.
const unsigned COPY_LIMIT = 8;

ZELK_OBJ objects[15];

ZELK_OBJ* object_from(std::uint8_t byte) {
    const unsigned pick = byte % 16u;
    return pick == 15 ? nullptr : &objects[pick];
}

std::string shown_object(const ZELK_OBJ* object) {
    return object == nullptr ? std::string("null") : "object " + std::to_string(object - objects);
}

using zelk_test::folded_view;

std::uint32_t hash_of_view(const std::string& view) { return zelk_test::reference_hash(view); }

// The shared model of the map, and where the built-in iterator stands in it.
class REFERENCE {
public:
    using MODEL = zelk_test::LINEAR_HASHING_MODEL<ZELK_OBJ*>;
    using ENTRY = MODEL::ENTRY;
    using PLACE = MODEL::PLACE;

    // True when `key` was new.
    bool set(const std::string& key, ZELK_OBJ* object) {
        const bool fresh = model.set(key, object);
        if (fresh)
            stored_keys.push_back(key);
        return fresh;
    }
    const ENTRY* find(const std::string& key) const { return model.find(key); }
    std::uint32_t bucket_of(std::uint32_t hash) const { return model.bucket_of(hash); }

    void reset_iterator() { at_end = !model.next(nullptr, at); }
    bool stands_on(const std::string& view) const { return !at_end && at == view; }
    // The entry the iterator stands on, or null at the end.
    const ENTRY* current() const { return at_end ? nullptr : &model.entries.at(at); }
    void step() {
        if (!at_end) {
            const std::string from = at;
            at_end = !model.next(&from, at);
        }
    }

    MODEL model;
    std::vector<std::string> stored_keys;  // in order of creation, to pick variants from

private:
    bool at_end = true;
    std::string at;  // folded view of the entry the iterator stands on
};

// The map as a member, so that it is always destroyed as its own type: it
// has no virtual destructor.
struct HELD {
    HELD() = default;
    explicit HELD(const ZELK_OBJ_MAP& from) : map(from) {}
    ZELK_OBJ_MAP map;
};

struct SLOT {
    std::optional<HELD> held{std::in_place};
    ZELK_OBJ_MAP& map() { return held->map; }
    const ZELK_OBJ_MAP& map() const { return held->map; }
    REFERENCE reference;
};

// Longer than any key an input builds, so a key_out left alone shows.
const std::string UNSET(32, '\x01');

// The string get_next_entry writes to, set to UNSET first; one buffer for
// all calls, so that its capacity is reused rather than allocated each time.
std::string& unset_key() {
    static std::string key;
    key.assign(UNSET);
    return key;
}

// One get_next_entry on `map` against the reference's current entry; does
// not move the reference.
void check_next_entry(ZELK_OBJ_MAP& map, const REFERENCE& reference, const char* where) {
    std::string& key = unset_key();
    ZELK_OBJ* const got = map.get_next_entry(key);
    const REFERENCE::ENTRY* const expected = reference.current();
    if (expected == nullptr) {
        ZELK_FUZZ_CHECK(TARGET, got == nullptr && key == UNSET,
                        std::string(where) + ": at the end, got " + shown_object(got) +
                            " with key " + zelk_fuzz::shown(key));
        return;
    }
    ZELK_FUZZ_CHECK(TARGET, got == expected->value && key == expected->stored,
                    std::string(where) + ": expected " + shown_object(expected->value) + " under " +
                        zelk_fuzz::shown(expected->stored) + ", got " + shown_object(got) +
                        " under " + zelk_fuzz::shown(key));
}

void check_look_up(const ZELK_OBJ_MAP& map, const REFERENCE& reference, const std::string& key) {
    const REFERENCE::ENTRY* const expected = reference.find(key);
    ZELK_OBJ* const want = expected == nullptr ? nullptr : expected->value;
    ZELK_OBJ* const got = map.look_up(key);
    ZELK_FUZZ_CHECK(TARGET, got == want,
                    "look_up(" + zelk_fuzz::shown(key) + ") gave " + shown_object(got) +
                        ", expected " + shown_object(want));
}

// The whole walk: a walk from the start must give the reference sequence,
// each entry once, grouped by bucket in ascending bucket number and ascending
// inside a bucket. The iterator under test takes one checked step first, and
// is then put back where the reference's stands by stepping from the start.
void check_walk(SLOT& slot, bool with_look_ups) {
    ZELK_OBJ_MAP& map = slot.map();
    REFERENCE& reference = slot.reference;
    check_next_entry(map, reference, "get_next_entry before a whole walk");
    reference.step();

    map.reset_iterator();
    std::size_t steps_back = reference.model.size();  // to the end, unless it stands on one
    std::size_t index = 0;
    std::uint32_t previous_bucket = 0;
    const std::string* previous_view = nullptr;
    for (const REFERENCE::PLACE& place : reference.model.sequence) {
        const REFERENCE::ENTRY& entry = reference.model.entries.at(place.second);
        // The reference's own buckets, recomputed from scratch.
        const std::uint32_t bucket = reference.bucket_of(hash_of_view(place.second));
        ZELK_FUZZ_CHECK(TARGET, bucket == place.first && bucket == entry.bucket,
                        "reference bucket of " + zelk_fuzz::shown(place.second));
        ZELK_FUZZ_CHECK(TARGET,
                        previous_view == nullptr || previous_bucket < bucket ||
                            (previous_bucket == bucket && *previous_view < place.second),
                        "reference order at " + zelk_fuzz::shown(place.second));
        previous_bucket = bucket;
        previous_view = &place.second;
        if (reference.stands_on(place.second))
            steps_back = index;
        ++index;

        std::string& key = unset_key();
        ZELK_OBJ* const got = map.get_next_entry(key);
        ZELK_FUZZ_CHECK(TARGET, key == entry.stored && got == entry.value,
                        "walk: expected " + zelk_fuzz::shown(entry.stored) + " (bucket " +
                            std::to_string(bucket) + " of " +
                            std::to_string(reference.model.buckets()) + "), got " +
                            zelk_fuzz::shown(key) + " with " + shown_object(got));
    }
    std::string& key = unset_key();
    ZELK_OBJ* const got = map.get_next_entry(key);
    ZELK_FUZZ_CHECK(TARGET, got == nullptr && key == UNSET,
                    "walk goes past " + std::to_string(reference.model.size()) + " entries to " +
                        zelk_fuzz::shown(key));

    map.reset_iterator();
    for (; steps_back > 0; --steps_back)
        map.get_next_entry(unset_key());

    if (with_look_ups) {
        for (const auto& entry : reference.model.entries) {
            check_look_up(map, reference, entry.second.stored);
            check_look_up(map, reference, entry.first);  // the folded spelling
        }
    }
}

// The invariants of the table inside the map, and its size against the
// reference's.
void check_table(const SLOT& slot) {
    const zelk_test::MAP_TABLE& table = zelk_test::table_of(slot.map());
    const char* const broken = table.check_invariants();
    ZELK_FUZZ_CHECK(TARGET, broken == nullptr,
                    std::string("table invariant broken: ") + (broken ? broken : ""));
    ZELK_FUZZ_CHECK(TARGET,
                    table.size() == slot.reference.model.size() &&
                        table.buckets() == slot.reference.model.buckets(),
                    "the table holds " + std::to_string(table.size()) + " entries in " +
                        std::to_string(table.buckets()) + " buckets, expected " +
                        std::to_string(slot.reference.model.size()) + " in " +
                        std::to_string(slot.reference.model.buckets()));
}

// A key close to a stored one: letters flipped in case by `mask`, then with a
// NUL and a byte appended (the same key), a byte appended (a longer one) or
// the last byte dropped (a prefix).
std::string variant_key(const REFERENCE& reference, zelk_fuzz::INPUT& in) {
    if (reference.stored_keys.empty())
        return in.bytes(in.byte() % 16u);
    std::string key = reference.stored_keys[in.u16() % reference.stored_keys.size()];
    const std::uint8_t mask = in.byte();
    for (std::size_t i = 0; i < key.size() && i < 8; ++i) {
        const auto b = static_cast<unsigned char>(key[i]);
        if ((static_cast<unsigned>(mask) >> i & 1u) != 0 &&
            ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')))
            key[i] = static_cast<char>(b ^ 0x20u);
    }
    const std::uint8_t how = in.byte();
    switch (how % 4u) {
        case 1:
            key.push_back('\0');
            key.push_back(static_cast<char>(in.byte()));
            break;
        case 2:
            key.push_back(static_cast<char>(in.byte()));
            break;
        case 3:
            if (!key.empty())
                key.pop_back();
            break;
        default:
            break;
    }
    return key;
}

void set_at(SLOT& slot, const std::string& key, ZELK_OBJ* object) {
    ZELK_FUZZ_CHECK(TARGET, slot.map().set_at(key, object),
                    "set_at(" + zelk_fuzz::shown(key) + ") returned false");
    slot.reference.set(key, object);
}

// The two-byte blocks "ab" and "`s" add alike to the hash (97 * 17 + 98 =
// 96 * 17 + 115), so the 256 keys of eight blocks share one hash.
std::string one_hash_key(std::uint32_t n) {
    std::string key;
    for (int bit = 0; bit < 8; ++bit)
        key += (n >> bit & 1u) != 0 ? "ab" : "`s";
    return key;
}

// `base` and two letters after it, chosen so that the hash's low four bits
// are 5: such keys share a bucket until the table has 16 buckets, and then
// split between buckets.
std::string low_bits_key(const std::string& base) {
    for (char x = 'a'; x <= 'z'; ++x) {
        for (char y = 'a'; y <= 'z'; ++y) {
            const std::string key = base + x + y;
            if ((hash_of_view(folded_view(key)) & 15u) == 5u)
                return key;
        }
    }
    return base;  // not reached: some pair of letters gives any four low bits
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelk_fuzz::INPUT in(data, size);
    SLOT slots[2];
    SLOT* current = &slots[0];
    SLOT* other = &slots[1];
    std::uint32_t counter = 0;  // numbers the keys of bulk insertions
    unsigned copies = 0;

    for (unsigned done = 1; !in.done(); ++done) {
        const std::uint8_t op = in.byte();
        switch (op % 16u) {
            case 0:
            case 1:
            case 2: {
                const std::string key = in.bytes(in.byte() % 16u);
                set_at(*current, key, object_from(in.byte()));
                break;
            }
            case 3:
            case 4: {
                const std::string key = variant_key(current->reference, in);
                set_at(*current, key, object_from(in.byte()));
                break;
            }
            case 5: {
                const std::string key = in.bytes(in.byte() % 16u);
                check_look_up(current->map(), current->reference, key);
                break;
            }
            case 6: {
                const std::string key = variant_key(current->reference, in);
                check_look_up(current->map(), current->reference, key);
                break;
            }
            case 7:
                current->map().reset_iterator();
                current->reference.reset_iterator();
                break;
            case 8:
            case 9:
                check_next_entry(current->map(), current->reference, "get_next_entry");
                current->reference.step();
                break;
            case 10: {
                // Many keys at once, to reach larger tables in few bytes; up
                // to a bound, so that checking the whole walk stays cheap.
                // A prefix byte with its low bits set makes keys that collide:
                // all of one hash, or sharing the low bits of theirs.
                const char prefix = static_cast<char>(in.byte());
                unsigned n = in.byte() % 32u + 1;
                if (current->reference.model.size() >= BULK_LIMIT)
                    n = 0;
                for (; n > 0; --n, ++counter) {
                    std::string key;
                    switch (static_cast<unsigned char>(prefix) % 4u) {
                        case 1:
                            key = one_hash_key(counter);
                            break;
                        case 2:
                            key = low_bits_key(prefix + std::to_string(counter));
                            break;
                        default:
                            key = prefix + std::to_string(counter);
                            break;
                    }
                    set_at(*current, key, object_from(static_cast<std::uint8_t>(counter)));
                }
                break;
            }
            case 11: {
                if (++copies > COPY_LIMIT)
                    break;
                // A copy of a copy whose original is gone: nothing may be shared.
                const ZELK_OBJ_MAP copy(current->map());
                current->held.reset();
                current->held.emplace(copy);
                break;
            }
            case 12:
                if (++copies > COPY_LIMIT)
                    break;
                other->map() = current->map();
                other->reference = current->reference;
                break;
            case 13:
                std::swap(current, other);
                break;
            case 14: {
                ZELK_OBJ_MAP& same = current->map();
                current->map() = same;
                break;
            }
            default: {
                // A key made of bytes from a small alphabet of letters in
                // both cases and the bytes next to them, so that keys meet.
                static const char alphabet[] = {'a', 'A', 'b', 'B', '_', '[', '\xe9', '\xc9'};
                std::string key(in.byte() % 6u, 'a');
                for (char& c : key)
                    c = alphabet[in.byte() % sizeof alphabet];
                set_at(*current, key, object_from(in.byte()));
                break;
            }
        }
        check_table(*current);
        if (done % CHECK_EVERY == 0)
            check_walk(*current, false);
    }
    check_walk(slots[0], true);
    check_walk(slots[1], true);
    return 0;
}
