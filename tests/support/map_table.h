// map_table.h: the table inside a ZELK_OBJ_MAP, for checking its invariants.
// SPDX-License-Identifier: MIT

#ifndef ZELK_TESTS_SUPPORT_MAP_TABLE_H
#define ZELK_TESTS_SUPPORT_MAP_TABLE_H

#include "zelk/containers/caseless_keys.h"
#include "zelk/containers/linear_hash_table.h"
#include "zelk/containers/zelk_obj_map.h"

namespace zelk_test {

using MAP_TABLE = zelk_detail::LINEAR_HASH_TABLE<zelk_detail::CASELESS_KEYS, ZELK_OBJ*>;

// The map's table: its storage follows the virtual table pointer, as the
// map's fixed layout has it (ten words: that pointer, eight of storage, the
// iterator).
inline const MAP_TABLE& table_of(const ZELK_OBJ_MAP& map) {
    static_assert(sizeof(ZELK_OBJ_MAP) == 10 * sizeof(void*), "the map's layout is fixed");
    return *reinterpret_cast<const MAP_TABLE*>(reinterpret_cast<const char*>(&map) + sizeof(void*));
}

}  // namespace zelk_test

#endif  // ZELK_TESTS_SUPPORT_MAP_TABLE_H
