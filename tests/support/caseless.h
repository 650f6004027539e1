// caseless.h: the library's letter case rules written out plainly, as the
// reference the tests compare with: only the ASCII letters A-Z and a-z
// change case, every other byte (0x80 and above included) stays as it is.
// SPDX-License-Identifier: MIT

#ifndef ZELK_TESTS_SUPPORT_CASELESS_H
#define ZELK_TESTS_SUPPORT_CASELESS_H

#include <string>

namespace zelk_test {

inline unsigned char lower_byte(unsigned char b) {
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}
inline unsigned char upper_byte(unsigned char b) {
    return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - ('a' - 'A')) : b;
}

inline std::string lower_text(std::string text) {
    for (char& c : text)
        c = static_cast<char>(lower_byte(static_cast<unsigned char>(c)));
    return text;
}
inline std::string upper_text(std::string text) {
    for (char& c : text)
        c = static_cast<char>(upper_byte(static_cast<unsigned char>(c)));
    return text;
}

// The bytes of `key` before its first NUL, letters lowered: the map compares
// keys by this view. std::string orders bytes as unsigned values and a prefix
// first, so ordering views is the caseless order, and equal views are one
// map entry.
inline std::string folded_view(const std::string& key) {
    std::string view;
    for (const char c : key) {
        if (c == '\0')
            break;
        view.push_back(static_cast<char>(lower_byte(static_cast<unsigned char>(c))));
    }
    return view;
}

}  // namespace zelk_test

#endif  // ZELK_TESTS_SUPPORT_CASELESS_H
