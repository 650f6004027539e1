// hash_c_string.cpp: caseless key rules.
// SPDX-License-Identifier: MIT

#include "zelk/containers/hash_c_string.h"

#include "zelk/containers/caseless_keys.h"

// Passes std::string keys and raw pointers to the shared caseless routines, whose common fold
// makes keys that compare equal hash alike.
const std::uint32_t HASH_C_STRING::bucket_size;

std::uint32_t HASH_C_STRING::operator()(const std::string& key) const {
    // The + 1 counts the closing NUL; caseless_hash subtracts it again, so an owned size of 0
    // would wrap.
    return zelk_detail::caseless_hash(key.c_str(), key.size() + 1);
}

bool HASH_C_STRING::operator()(const std::string& left, const std::string& right) const {
    return zelk_detail::caseless_order(left.c_str(), left.size() + 1, right.c_str(),
                                       right.size() + 1) < 0;
}

int caseless_compare(const char* left, const char* right) {
    // Settled first because the walk below dereferences both pointers at once.
    if (left == nullptr || right == nullptr)
        return (left != nullptr) - (right != nullptr);
    return zelk_detail::caseless_order(left, right);
}
