// called_walker.cpp: the one function of libzelk_bench_called_walker.so.
// SPDX-License-Identifier: MIT

#include "peers.h"

namespace zelk_bench {

ZELK_OBJ* CALLED_WALKER::next(std::string& key_out) {
    if (at == map.end())
        return nullptr;
    fast::copy_key(at->first.data(), at->first.size(), key_out);
    ZELK_OBJ* const object = at->second;
    ++at;
    return object;
}

}  // namespace zelk_bench
