// key_copy.h: a key copied out into a caller's std::string. Internal: neither
// installed nor exported.
// SPDX-License-Identifier: MIT

#ifndef ZELK_CONTAINERS_KEY_COPY_H
#define ZELK_CONTAINERS_KEY_COPY_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace zelk_detail {

// The n bytes at `from` moved to `to` as two overlapping words, one from each
// end: for sizeof(WORD) <= n <= 2 * sizeof(WORD).
template <class WORD>
void move_from_both_ends(char* to, const char* from, std::size_t n) {
    WORD head;
    WORD tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// memcpy without a call for up to 16 bytes.
inline void copy_bytes(char* to, const char* from, std::size_t n) {
    if (n >= 8 && n <= 16) {
        move_from_both_ends<std::uint64_t>(to, from, n);
    } else if (n >= 4 && n < 8) {
        move_from_both_ends<std::uint32_t>(to, from, n);
    } else if (n < 4) {
        if (n != 0) {  // the first, middle and last byte: all of 1 to 3
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    } else {
        std::memcpy(to, from, n);
    }
}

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
