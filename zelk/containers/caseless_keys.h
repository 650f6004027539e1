// caseless_keys.h: the caseless fold, hash and comparison shared by the key
// traits and the map's table. Internal: neither installed nor exported.

#ifndef ZELK_CONTAINERS_CASELESS_KEYS_H
#define ZELK_CONTAINERS_CASELESS_KEYS_H

#include <cstdint>

namespace zelk_detail {

// 'A'..'Z' become 'a'..'z'; every other byte, 0x80..0xFF included, stays.
inline unsigned char fold_letter(unsigned char byte) {
    return static_cast<unsigned char>(static_cast<unsigned>(byte - 'A') < 26u ? byte + 0x20 : byte);
}

// Hash of the NUL-terminated `key`: each folded byte is added as a signed
// 8-bit value to h * 17, modulo 2^32.
inline std::uint32_t caseless_hash(const char* key) {
    std::uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p != 0; ++p) {
        const auto folded = static_cast<std::int8_t>(fold_letter(*p));
        h = h * 17u + static_cast<std::uint32_t>(static_cast<std::int32_t>(folded));
    }
    return h;
}

// x - y of the last pair of folded bytes taken; both sequences present.
inline int caseless_order(const char* left, const char* right) {
    const unsigned char* l = reinterpret_cast<const unsigned char*>(left);
    const unsigned char* r = reinterpret_cast<const unsigned char*>(right);
    int x;
    int y;
    do {
        x = fold_letter(*l++);
        y = fold_letter(*r++);
    } while (x != 0 && x == y);
    return x - y;
}

// The traits the map's table is instantiated with.
struct CASELESS_KEYS {
    static constexpr std::uint32_t bucket_size = 4;
    static std::uint32_t hash(const char* key) { return caseless_hash(key); }
    static int compare(const char* left, const char* right) { return caseless_order(left, right); }
};

}  // namespace zelk_detail

#endif  // ZELK_CONTAINERS_CASELESS_KEYS_H
