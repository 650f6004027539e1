// hash_c_string.h: caseless key rules for the object map.
// SPDX-License-Identifier: MIT

#ifndef ZELK_CONTAINERS_HASH_C_STRING_H
#define ZELK_CONTAINERS_HASH_C_STRING_H

#include <cstdint>
#include <string>

#include "zelk/zelk_export.h"

// Key traits of ZELK_OBJ_MAP: a hash and an ordering of string keys that both
// ignore the case of the 26 ASCII letters and nothing else. Bytes at or above
// 0x80 are never folded, and no locale is consulted.
//
// Both operations read a key through its NUL-terminated view: bytes after the
// first NUL take part in neither. They fold byte by byte while they read,
// never allocate and keep no state; the type holds no data.
class ZELK_API HASH_C_STRING {
public:
    // Mean number of entries per bucket the map tolerates before it opens
    // another bucket.
    static const std::uint32_t bucket_size = 4;

    // h = h * 17 + folded byte, each byte taken as a signed 8-bit value,
    // modulo 2^32. The empty key hashes to 0.
    std::uint32_t operator()(const std::string& key) const;
    // True when `left` stands before `right`: caseless_compare is negative.
    bool operator()(const std::string& left, const std::string& right) const;
};

// Compares two NUL-terminated byte sequences after folding ASCII letters to
// lower case, bytes taken as unsigned. Returns x - y of the first differing
// pair of folded bytes (or of the terminating pair), so the sign orders the
// keys and a prefix stands before its extensions. A null sequence stands
// before any present one: (null, null) gives 0, (null, s) -1, (s, null) +1.
ZELK_API int caseless_compare(const char* left, const char* right);

#endif  // ZELK_CONTAINERS_HASH_C_STRING_H
