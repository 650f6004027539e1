// string_helpers.h: ASCII case, whitespace trimming and integer text.
// SPDX-License-Identifier: MIT

#ifndef ZELK_TEXT_STRING_HELPERS_H
#define ZELK_TEXT_STRING_HELPERS_H

#include <cstdint>
#include <string>

#include "zelk/zelk_export.h"

// Each works on bytes over the full length (a NUL is an ordinary byte),
// consults no locale, keeps no state, leaves its input alone and returns a new
// string. Each allocates at most once, exactly the result's length, and
// nothing when the result fits the string's small buffer. If that allocation
// fails, std::bad_alloc reaches the caller and nothing is leaked; no other
// error is possible, and the empty string gives an empty result.

// A copy of `text` with 'A'..'Z' changed to 'a'..'z'. Every other byte, NUL
// and 0x80..0xFF included, is copied as it is; the length stays.
ZELK_API std::string to_lower_case(const std::string& text);
// A copy of `text` with 'a'..'z' changed to 'A'..'Z'; as above otherwise.
ZELK_API std::string to_upper_case(const std::string& text);

// Whitespace, for both trims, is exactly tab, line feed, vertical tab, form
// feed, carriage return and space (0x09..0x0D, 0x20). NUL is not, nor is any
// byte at or above 0x80, so either ends the scan. Whitespace inside the text
// stays; whitespace only, like the empty string, gives the empty string.

// `text` without its leading whitespace.
ZELK_API std::string trim_left(const std::string& text);
// `text` without its trailing whitespace.
ZELK_API std::string trim_right(const std::string& text);

// The decimal text of `value` exactly as printf's "%d" writes it: '-' for a
// negative value, no '+', no leading zeros, no padding. At most 11 bytes
// ("-2147483648"), which fit the small buffer: it never allocates.
ZELK_API std::string int_to_zelk_string(std::int32_t value);

#endif  // ZELK_TEXT_STRING_HELPERS_H
