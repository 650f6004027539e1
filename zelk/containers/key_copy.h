// key_copy.h: a key copied out into a caller's std::string. Internal: neither
// installed nor exported.
// SPDX-License-Identifier: MIT

#ifndef ZELK_CONTAINERS_KEY_COPY_H
#define ZELK_CONTAINERS_KEY_COPY_H

#include <cstddef>
#include <string>

#include "zelk/containers/key_words.h"

namespace zelk_detail {

// out = the n bytes at `from`, which do not overlap it: what a walk does for
// every key it copies out. A key no longer than what `out` holds is copied
// over those bytes and the rest cut off, inline, and nothing can throw.
// assign, a call into the C++ library (with C++17's std::string, whose
// members are instantiated there), is left for a longer key: it may need
// room, and may throw, leaving `out` as it was.
inline void copy_key(const char* from, std::size_t n, std::string& out) {
    if (n <= out.size()) {
        out.erase(n);  // first: the bound is then known to hold
        copy_bytes(&out[0], from, n);
    } else {
        out.assign(from, n);
    }
}

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_KEY_COPY_H
