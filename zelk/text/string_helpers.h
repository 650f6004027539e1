// string_helpers.h: ASCII case, whitespace trimming and integer text.

#ifndef ZELK_TEXT_STRING_HELPERS_H
#define ZELK_TEXT_STRING_HELPERS_H

#include <cstdint>
#include <string>

#include "zelk/zelk_export.h"

// Each works on bytes over the full length (a NUL is an ordinary byte),
// consults no locale, leaves its input alone and returns a new string.

ZELK_API std::string to_lower_case(const std::string& text);
ZELK_API std::string to_upper_case(const std::string& text);
ZELK_API std::string trim_left(const std::string& text);
ZELK_API std::string trim_right(const std::string& text);
ZELK_API std::string int_to_zelk_string(std::int32_t value);

#endif  // ZELK_TEXT_STRING_HELPERS_H
