// zelk_obj_map.h: host objects stored under caseless names.
// SPDX-License-Identifier: MIT

#ifndef ZELK_CONTAINERS_ZELK_OBJ_MAP_H
#define ZELK_CONTAINERS_ZELK_OBJ_MAP_H

#include <cstdint>
#include <string>

#include "zelk/containers/hash_c_string.h"
#include "zelk/containers/zelk_obj.h"
#include "zelk/zelk_export.h"

// The destructor below is not virtual, and the ABI keeps it so: hosts that
// warn about that (-Wnon-virtual-dtor, also through -Weffc++) are told so
// here and need no flag of their own.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Maps byte-string names to host objects, matching names by the rules of
// HASH_C_STRING: 'Customer', 'CUSTOMER' and 'customer' reach one entry.
//
// Owns its entries and their key copies, never the objects: a null object is
// stored like any other. Entries are never removed; they go with the map.
//
// The entries form one sequence, grouped by bucket in ascending bucket number
// and ascending under HASH_C_STRING's ordering inside a bucket. The table
// grows by linear hashing: before a new key is stored, once the map holds
// HASH_C_STRING::bucket_size entries per bucket, one more bucket is opened by
// splitting a single old one, whose leaving entries move to the end of the
// sequence. The built-in iterator walks that sequence; entries never move in
// memory, so it stays valid across insertions (an insertion during a walk may
// make the walk meet an entry twice or miss one).
//
// Costs: look_up allocates nothing and copies no key; set_at of a stored key
// allocates nothing; a new key costs one allocation (entry and key bytes
// together) and, now and then as the table grows, a few more for the table's
// own structures, far fewer than one per key over any run of keys. The
// table never moves its entries, nor the records of its buckets past the
// first 2,048, and copies those first ones only as it grows through them, at
// most 48 KiB at a time. Whatever the number of entries, no allocation for
// the table's own structures reaches 64 KiB: only an entry holding a long key
// is larger, so the map grows on a heap that refuses large requests. Names
// chosen to collide, wholly or in their low bits, never make a search scan
// more than a few entries of their bucket. Hosts depend on the order of the
// virtual operations below.
class ZELK_API ZELK_OBJ_MAP {
public:
    ZELK_OBJ_MAP();                           // empty, iterator at the end
    ZELK_OBJ_MAP(const ZELK_OBJ_MAP& other);  // independent copy: same entries, same walk
    ZELK_OBJ_MAP& operator=(const ZELK_OBJ_MAP& other);  // order, iterator on the same entry
    ~ZELK_OBJ_MAP();                                     // releases entries and key copies only

    // Stores `object` under `key`. A stored equivalent key keeps its first
    // bytes and letter case and gets the new object. A new entry copies the
    // key at its full length, embedded NULs included. Returns true. If an
    // allocation fails, the exception propagates and the map is unchanged.
    virtual bool set_at(const std::string& key, ZELK_OBJ* object);
    // The object stored under a key equivalent to `key`, or null when there
    // is none (a stored null object also answers null).
    virtual ZELK_OBJ* look_up(const std::string& key) const;
    // Puts the iterator on the first entry, or at the end of an empty map.
    virtual void reset_iterator();
    // At the end: returns null and leaves `key_out` untouched. Otherwise
    // assigns the entry's stored key to `key_out`, steps past the entry and
    // returns its object, which may be null. If copying the key fails, the
    // exception propagates and the iterator stays on the entry.
    virtual ZELK_OBJ* get_next_entry(std::string& key_out);

private:
    // The table lives in this storage; its type is private to the library.
    // The size is fixed by the ABI: the table must fit in it.
    struct TABLE_STORAGE {
        void* words[8];
    };
    TABLE_STORAGE entries;
    void* iterator;  // an entry of the sequence, or its end
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#endif  // ZELK_CONTAINERS_ZELK_OBJ_MAP_H
