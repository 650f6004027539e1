// zelk_obj_map.cpp: host objects stored under caseless names.
// SPDX-License-Identifier: MIT

#include "zelk/containers/zelk_obj_map.h"

#include <new>

#include "zelk/containers/caseless_keys.h"
#include "zelk/containers/key_copy.h"
#include "zelk/containers/linear_hash_table.h"

namespace {

using TABLE = zelk_detail::LINEAR_HASH_TABLE<zelk_detail::CASELESS_KEYS, ZELK_OBJ*>;
using zelk_detail::LINKS;

static_assert(HASH_C_STRING::bucket_size == zelk_detail::CASELESS_KEYS::bucket_size,
              "the table loads its buckets as the key traits say");

// The table lives inside the map's own `entries` storage, put there by placement new. This is
// valid only between that construction and the destructor's explicit call.
template <class STORAGE>
TABLE& table_in(STORAGE& storage) {
    static_assert(sizeof(TABLE) <= sizeof(STORAGE), "the table must fit the map's storage");
    static_assert(alignof(TABLE) <= alignof(STORAGE), "the map's storage must align the table");
    return *std::launder(reinterpret_cast<TABLE*>(&storage));
}

template <class STORAGE>
const TABLE& table_in(const STORAGE& storage) {
    return *std::launder(reinterpret_cast<const TABLE*>(&storage));
}

}  // namespace

// The iterator starts null because end() can be asked only once the table exists.
ZELK_OBJ_MAP::ZELK_OBJ_MAP() : iterator(nullptr) {
    iterator = static_cast<LINKS*>((new (&entries) TABLE())->end());
}

// If the table's copy throws, this map's destructor does not run, so no unbuilt table is
// destroyed.
ZELK_OBJ_MAP::ZELK_OBJ_MAP(const ZELK_OBJ_MAP& other) : iterator(nullptr) {
    LINKS* copied_iterator = nullptr;
    // GCOVR_EXCL_BR_START: the compiler tests the placement address, a member's, for null
    new (&entries)
        TABLE(table_in(other.entries), static_cast<const LINKS*>(other.iterator), copied_iterator);
    // GCOVR_EXCL_BR_STOP
    iterator = copied_iterator;
}

ZELK_OBJ_MAP& ZELK_OBJ_MAP::operator=(const ZELK_OBJ_MAP& other) {
    if (this != &other) {
        // Build the copy completely first: if it fails, this map is unchanged.
        LINKS* copied_iterator = nullptr;
        TABLE copy(table_in(other.entries), static_cast<const LINKS*>(other.iterator),
                   copied_iterator);
        // The end position is the sentinel inside a table object, so copied_iterator may point
        // into `copy`, which dies at this brace. The iterator therefore takes what take() answers.
        iterator = table_in(entries).take(copy, copied_iterator);
    }
    return *this;
}

// Placement new made the table, so its destructor must be called by hand.
ZELK_OBJ_MAP::~ZELK_OBJ_MAP() { table_in(entries).~TABLE(); }

// The answer is true whatever set() did; a failure can show only as an exception.
bool ZELK_OBJ_MAP::set_at(const std::string& key, ZELK_OBJ* object) {
    table_in(entries).set(key.c_str(), key.size(), object);
    return true;
}

// Null means either an absent key or a null stored under it.
ZELK_OBJ* ZELK_OBJ_MAP::look_up(const std::string& key) const {
    const TABLE::ENTRY* const found = table_in(entries).find(key.c_str(), key.size());
    return found != nullptr ? found->value : nullptr;
}

void ZELK_OBJ_MAP::reset_iterator() { iterator = table_in(entries).begin(); }

// At the end key_out is left untouched, whereas a stored null also answers null but fills key_out
// and advances.
ZELK_OBJ* ZELK_OBJ_MAP::get_next_entry(std::string& key_out) {
    TABLE& table = table_in(entries);
    LINKS* const at = static_cast<LINKS*>(iterator);
    // This test comes before entry(), as the sentinel is bare links without key or value.
    if (at == table.end())
        return nullptr;
    const TABLE::ENTRY* const current = TABLE::entry(at);
    // May throw, when key_out needs more room: the iterator stays.
    zelk_detail::copy_key(current->key(), current->key_size, key_out);
    iterator = at->next;
    return current->value;
}
