// zelk_obj_map.cpp: host objects stored under caseless names.

#include "zelk/containers/zelk_obj_map.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "zelk/containers/caseless_keys.h"
#include "zelk/containers/linear_hash_table.h"

namespace {

using TABLE = zelk_detail::LINEAR_HASH_TABLE<zelk_detail::CASELESS_KEYS, ZELK_OBJ*>;
using zelk_detail::LINKS;

static_assert(HASH_C_STRING::bucket_size == zelk_detail::CASELESS_KEYS::bucket_size,
              "the table loads its buckets as the key traits say");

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

// memcpy without a call for keys of 4 to 16 bytes: two overlapping moves of
// 4 or 8 bytes, one from each end.
inline void copy_key_bytes(char* to, const char* from, std::size_t n) {
    if (n >= 8 && n <= 16) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else {
        std::memcpy(to, from, n);
    }
}

}  // namespace

ZELK_OBJ_MAP::ZELK_OBJ_MAP() : iterator(nullptr) {
    iterator = static_cast<LINKS*>((new (&entries) TABLE())->end());
}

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
        iterator = table_in(entries).take(copy, copied_iterator);
    }
    return *this;
}

ZELK_OBJ_MAP::~ZELK_OBJ_MAP() { table_in(entries).~TABLE(); }

bool ZELK_OBJ_MAP::set_at(const std::string& key, ZELK_OBJ* object) {
    table_in(entries).set(key.c_str(), key.size(), object);
    return true;
}

ZELK_OBJ* ZELK_OBJ_MAP::look_up(const std::string& key) const {
    const TABLE::ENTRY* const found = table_in(entries).find(key.c_str(), key.size());
    return found != nullptr ? found->value : nullptr;
}

void ZELK_OBJ_MAP::reset_iterator() { iterator = table_in(entries).begin(); }

ZELK_OBJ* ZELK_OBJ_MAP::get_next_entry(std::string& key_out) {
    TABLE& table = table_in(entries);
    LINKS* const at = static_cast<LINKS*>(iterator);
    if (at == table.end())
        return nullptr;
    const TABLE::ENTRY* const current = TABLE::entry(at);
    // A key no longer than what key_out holds is copied over it and the rest
    // cut off, all inline and nothing that can throw. assign, a call into the
    // C++ library that costs a walk a third of its time, is left for a longer
    // key, which may need room: it may throw, and the iterator stays.
    const std::size_t n = current->key_size;
    if (n <= key_out.size()) {
        copy_key_bytes(&key_out[0], current->key(), n);
        key_out.erase(n);
    } else {
        key_out.assign(current->key(), n);
    }
    iterator = at->next;
    return current->value;
}
