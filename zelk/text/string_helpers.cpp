// string_helpers.cpp: ASCII case, whitespace trimming and integer text.
// SPDX-License-Identifier: MIT

#include "zelk/text/string_helpers.h"

#include <cassert>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <system_error>

namespace {

// Bytes 'A'..'Z' become 'a'..'z'. The range test is one unsigned comparison
// and the change an addition of 0 or 0x20, so a loop of these has no branch
// and vectorises; bytes at or above 0x80 fall outside the range and stay.
inline unsigned char lower_byte(unsigned char byte) {
    return static_cast<unsigned char>(byte +
                                      (static_cast<unsigned char>(byte - 'A') < 26u ? 0x20 : 0));
}

// Bytes 'a'..'z' become 'A'..'Z'; every other byte stays.
inline unsigned char upper_byte(unsigned char byte) {
    return static_cast<unsigned char>(byte -
                                      (static_cast<unsigned char>(byte - 'a') < 26u ? 0x20 : 0));
}

// The six whitespace bytes: tab, line feed, vertical tab, form feed, carriage
// return (0x09..0x0D) and space. NUL and every byte at or above 0x80 are not.
inline bool is_whitespace(unsigned char byte) {
    return byte == ' ' || static_cast<unsigned char>(byte - '\t') < 5u;
}

// Copies `text` with MAP applied to each byte, into a result allocated once at
// its final size (none at all within the small-string buffer).
//
// The result is made at full length and then overwritten: that zero fill
// costs less at 1 MiB than copying `text` first and mapping it in place,
// which reads and writes the result twice. Blocks of 16 go through a local
// array, so the compiler sees that the input and result do not overlap and
// maps a whole block in vector registers without a run-time alias check; a
// plain loop over the full length is not vectorised at -O2. The last bytes,
// fewer than 16, are mapped one by one.
template <unsigned char (*MAP)(unsigned char)>
std::string map_bytes(const std::string& text) {
    constexpr std::size_t BLOCK = 16;
    const std::size_t length = text.size();
    std::string result(length, '\0');  // the one allocation; bad_alloc leaves nothing behind
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char* out = reinterpret_cast<unsigned char*>(result.data());
    std::size_t i = 0;
    for (; length - i >= BLOCK; i += BLOCK) {
        unsigned char block[BLOCK];
        std::memcpy(block, in + i, BLOCK);
        for (std::size_t j = 0; j < BLOCK; ++j)
            block[j] = MAP(block[j]);
        std::memcpy(out + i, block, BLOCK);
    }
    for (; i < length; ++i)
        out[i] = MAP(in[i]);
    return result;
}

}  // namespace

std::string to_lower_case(const std::string& text) { return map_bytes<lower_byte>(text); }

std::string to_upper_case(const std::string& text) { return map_bytes<upper_byte>(text); }

std::string trim_left(const std::string& text) {
    const char* begin = text.data();
    const char* const end = begin + text.size();
    // A NUL is not whitespace, so it ends the scan like any other byte.
    while (begin != end && is_whitespace(static_cast<unsigned char>(*begin)))
        ++begin;
    return std::string(begin, end);  // exactly the rest: one allocation at most
}

std::string trim_right(const std::string& text) {
    const char* const begin = text.data();
    const char* end = begin + text.size();
    while (end != begin && is_whitespace(static_cast<unsigned char>(end[-1])))
        --end;
    return std::string(begin, end);
}

std::string int_to_zelk_string(std::int32_t value) {
    // The longest text, "-2147483648", is 11 bytes: it fits here, and the
    // result fits the small-string buffer, so nothing is allocated.
    char digits[11];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
    // GCOVR_EXCL_BR_START: a failing assert aborts
    assert(written.ec == std::errc() && "every 32-bit value fits 11 bytes");
    // GCOVR_EXCL_BR_STOP
    // to_chars writes "%d"'s text: a '-' for negatives, no '+', no leading zeros.
    return std::string(digits, written.ptr);
}
