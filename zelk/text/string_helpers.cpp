// string_helpers.cpp: ASCII case, whitespace trimming and integer text.

#include "zelk/text/string_helpers.h"

std::string to_lower_case(const std::string& text) { return text; }
std::string to_upper_case(const std::string& text) { return text; }
std::string trim_left(const std::string& text) { return text; }
std::string trim_right(const std::string& text) { return text; }
std::string int_to_zelk_string(std::int32_t) { return std::string(); }
