// called_walker.h: std::unordered_map walked the way a host walks libzelk's
// map. A host's loop calls get_next_entry in a shared library once per entry,
// the position kept in the map between calls; CALLED_WALKER::next is that
// call for std::unordered_map, built into a shared object of its own
// (libzelk_bench_called_walker.so) with the library's code generation, so
// that the caller reaches it the same way and knows nothing of its body.
// SPDX-License-Identifier: MIT

#ifndef ZELK_BENCH_CALLED_WALKER_H
#define ZELK_BENCH_CALLED_WALKER_H

#include <string>
#include <unordered_map>

#include "bench_keys.h"
#include "zelk/containers/zelk_obj.h"

namespace zelk_bench {

using CASELESS_UNORDERED_MAP =
    std::unordered_map<std::string, ZELK_OBJ*, CASELESS_HASH, CASELESS_EQUAL>;

class CALLED_WALKER {
public:
    explicit CALLED_WALKER(const CASELESS_UNORDERED_MAP& walked) : map(walked), at(walked.end()) {}
    void reset() { at = map.begin(); }
    // The next entry's object, its key copied into key_out, as the inline
    // walks copy it; null at the end.
    ZELK_OBJ* next(std::string& key_out);

private:
    const CASELESS_UNORDERED_MAP& map;
    CASELESS_UNORDERED_MAP::const_iterator at;
};

}  // namespace zelk_bench

#endif  // ZELK_BENCH_CALLED_WALKER_H
