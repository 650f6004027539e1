// table_entry.h: an entry of the map's table, links, value and key in one block.
// SPDX-License-Identifier: MIT

#ifndef ZELK_CONTAINERS_TABLE_ENTRY_H
#define ZELK_CONTAINERS_TABLE_ENTRY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "zelk/containers/key_words.h"

namespace zelk_detail {

// The two links of a place in the entry sequence, a circular doubly linked
// list: p->next->prev == p and p->prev->next == p for every place p. The
// table's own LINKS is the sentinel: it follows the last entry and precedes
// the first.
struct LINKS {
    LINKS* next;
    LINKS* prev;
};
static_assert(offsetof(LINKS, prev) == sizeof(LINKS*),
              "prev follows next: a scan steps either way through (&next)[0 or 1]");

// Links `fresh` into the sequence just before `at`.
inline void link_before(LINKS* at, LINKS* fresh) noexcept {
    fresh->next = at;
    fresh->prev = at->prev;
    at->prev->next = fresh;
    at->prev = fresh;
}

// An entry: one allocation holding its links, its value and its key's bytes,
// with a NUL after them and zeros up to key_room bytes, and, when the
// allocation has room for it past those (keeps_hash), the key's hash in its
// last four bytes. It never moves in memory, so a position in the sequence
// survives every insertion; the key bytes and the hash never change once
// made.
template <class VALUE>
struct TABLE_ENTRY : LINKS {
    VALUE value;
    std::uint32_t key_size;  // bytes of the key, not counting the NUL added after them
    // The key bytes follow key_size in the same allocation, in what would be
    // the entry's tail padding.

    // A comparison reads a stored key a word at a time: it owns a word of
    // bytes at least.
    static constexpr std::size_t key_room = sizeof(std::size_t);
    static constexpr std::size_t key_offset = sizeof(LINKS) + sizeof(VALUE) + sizeof(std::uint32_t);
    // The longest key an entry holds: its size fits key_size, and the
    // entry's a size_t. A longer one is refused as an allocation that cannot
    // be made.
    static constexpr std::size_t max_key_size =
        std::min<std::size_t>(0xFFFFFFFEu, SIZE_MAX - key_offset - 1);

    // The bytes an entry needs for a key of key_size bytes, and the bytes it
    // asks for: those rounded up to what glibc's malloc gives such a request
    // anyway (its chunks are multiples of 16 bytes, one size_t of each kept
    // for itself), so that the rounding costs no memory there.
    static std::size_t needed_bytes(std::size_t key_size) {
        return std::max(sizeof(TABLE_ENTRY), key_offset + std::max(key_size + 1, key_room));
    }
    static std::size_t allocated_bytes(std::size_t key_size) {
        const std::size_t need = needed_bytes(key_size);
        constexpr std::size_t header = sizeof(std::size_t);
        if (need > SIZE_MAX - 32)  // GCOVR_EXCL_BR_LINE: no such allocation succeeds
            return need;           // GCOVR_EXCL_LINE: no such allocation succeeds
        return ((need + header + 15) & ~std::size_t{15}) - header;
    }
    // Whether the entry of a key of key_size bytes keeps its hash: the
    // rounding left four bytes free, as it does for 12 of every 16 lengths.
    static bool keeps_hash(std::size_t key_size) {
        return allocated_bytes(key_size) - needed_bytes(key_size) >= sizeof(std::uint32_t);
    }
    bool keeps_hash() const { return keeps_hash(key_size); }
    // The hash the entry keeps; only when keeps_hash().
    std::uint32_t kept_hash() const {
        std::uint32_t hash;
        std::memcpy(&hash, hash_place(), sizeof hash);
        return hash;
    }

    char* key() { return reinterpret_cast<char*>(this) + key_offset; }
    const char* key() const { return reinterpret_cast<const char*>(this) + key_offset; }
    std::size_t owned() const { return std::size_t{key_size} + 1; }
    // The key bytes a comparison may read: the owned ones, and at least
    // key_room, zero past the NUL, so that a word can be read whole.
    std::size_t readable() const { return std::max(owned(), key_room); }

    // A new, unlinked entry with a copy of `key`: its `key_size` bytes and
    // the NUL after them, and `hash`, the key's, kept when there is room for
    // it. One allocation; throws std::bad_alloc.
    static TABLE_ENTRY* create(const char* key, std::size_t key_size, VALUE value,
                               std::uint32_t hash) {
        // key_offset is where key_size ends only when nothing pads the value
        // or key_size; a VALUE with other alignment needs another layout.
        static_assert(sizeof(LINKS) % alignof(VALUE) == 0 &&
                          (sizeof(LINKS) + sizeof(VALUE)) % alignof(std::uint32_t) == 0,
                      "nothing pads the value or key_size");
        static_assert(key_offset <= sizeof(TABLE_ENTRY) &&
                          sizeof(TABLE_ENTRY) - key_offset < alignof(TABLE_ENTRY),
                      "the key bytes start right after key_size");
        static_assert(key_room == word::bytes, "a short key is padded to one word");
        if (key_size > max_key_size)  // GCOVR_EXCL_BR_LINE: a test would need a 4 GiB key
            throw std::bad_alloc();   // GCOVR_EXCL_LINE: a test would need a 4 GiB key
        void* const memory = ::operator new(allocated_bytes(key_size));
        TABLE_ENTRY* const fresh = static_cast<TABLE_ENTRY*>(memory);
        fresh->next = fresh->prev = nullptr;
        fresh->value = value;
        fresh->key_size = static_cast<std::uint32_t>(key_size);
        // The hash goes to its place whether or not the entry keeps it, and
        // before the key: without room for it, the key's bytes overwrite
        // what they share with it, and the rest lies past the key's NUL (or
        // its word, for a short key), where nothing reads.
        std::memcpy(fresh->hash_place(), &hash, sizeof hash);
        copy_bytes_padded(fresh->key(), key, key_size + 1);
        return fresh;
    }

    // Frees an entry made by create(), or nothing when it is null.
    static void destroy(TABLE_ENTRY* e) noexcept { ::operator delete(e); }

private:
    // The last four bytes of the allocation: 4-aligned, as allocated_bytes
    // is 16 * k less a size_t.
    char* hash_place() {
        return reinterpret_cast<char*>(this) + allocated_bytes(key_size) - sizeof(std::uint32_t);
    }
    const char* hash_place() const {
        return reinterpret_cast<const char*>(this) + allocated_bytes(key_size) -
               sizeof(std::uint32_t);
    }
};

// The first invariant found broken by a structure's check_invariants(), or
// null: each check is stated whether or not an earlier one failed, and the
// first failure is what the checker answers.
struct FIRST_BROKEN {
    const char* broken = nullptr;
    void expect(bool holds, const char* what) noexcept {
        if (!holds && broken == nullptr)
            broken = what;
    }
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_TABLE_ENTRY_H
