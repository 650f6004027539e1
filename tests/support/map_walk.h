// map_walk.h: a map's entries in walk order, for comparisons in tests.
// SPDX-License-Identifier: MIT

#ifndef ZELK_TESTS_SUPPORT_MAP_WALK_H
#define ZELK_TESTS_SUPPORT_MAP_WALK_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "zelk/containers/zelk_obj_map.h"

namespace zelk_test {

using WALK = std::vector<std::pair<std::string, ZELK_OBJ*>>;

// The entries from the iterator on, leaving it at the end. An entry stored
// with a null object comes as null too; the key tells it from the end. Stops
// after `limit` entries, so that a sequence that has become a cycle ends.
inline WALK rest_of_walk(ZELK_OBJ_MAP& map, std::size_t limit = 1000000) {
    WALK out;
    std::string key;
    while (out.size() < limit) {
        key = "\x01unset";
        ZELK_OBJ* const object = map.get_next_entry(key);
        if (object == nullptr && key == "\x01unset")
            break;
        out.emplace_back(key, object);
    }
    return out;
}

// Every entry in walk order.
inline WALK walk(ZELK_OBJ_MAP& map) {
    map.reset_iterator();
    return rest_of_walk(map);
}

}  // namespace zelk_test

#endif  // ZELK_TESTS_SUPPORT_MAP_WALK_H
