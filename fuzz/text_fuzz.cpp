// text_fuzz.cpp: the string helpers against plain byte loops.
// SPDX-License-Identifier: MIT
//
// The first byte of an input chooses how the rest becomes a text: taken as
// it is, or each byte mapped onto a small alphabet of whitespace, letters,
// NUL and the bytes next to those ranges, so that runs of whitespace and
// mixed letters come up often. The case functions and the trims run on the
// text; int_to_zelk_string runs on every four bytes of the input read as a
// signed 32-bit value, and on small values near it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "support/caseless.h"
#include "zelk/text/string_helpers.h"

namespace {

const char TARGET[] = "text";

bool is_whitespace(unsigned char b) {
    return b == 0x09 || b == 0x0A || b == 0x0B || b == 0x0C || b == 0x0D || b == 0x20;
}

// The case rules from tests/support/caseless.h.
std::string reference_lower(const std::string& text) { return zelk_test::lower_text(text); }
std::string reference_upper(const std::string& text) { return zelk_test::upper_text(text); }

std::string reference_trim_left(const std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && is_whitespace(static_cast<unsigned char>(text[first])))
        ++first;
    return text.substr(first);
}

std::string reference_trim_right(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && is_whitespace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(0, end);
}

// Digits by repeated division of the magnitude, which fits an unsigned
// 32-bit value even for the most negative input.
std::string reference_decimal(std::int32_t value) {
    std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    if (value < 0)
        magnitude = 0u - magnitude;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10u));
        magnitude /= 10u;
    } while (magnitude != 0);
    return value < 0 ? "-" + digits : digits;
}

void check_text(const std::string& text) {
    const std::string before = text;
    struct CASE {
        const char* name;
        std::string (*helper)(const std::string&);
        std::string (*reference)(const std::string&);
    };
    const CASE cases[] = {
        {"to_lower_case", to_lower_case, reference_lower},
        {"to_upper_case", to_upper_case, reference_upper},
        {"trim_left", trim_left, reference_trim_left},
        {"trim_right", trim_right, reference_trim_right},
    };
    for (const CASE& c : cases) {
        const std::string got = c.helper(text);
        const std::string want = c.reference(text);
        ZELK_FUZZ_CHECK(TARGET, got == want,
                        std::string(c.name) + "(" + zelk_fuzz::shown(text) + ") gave " +
                            zelk_fuzz::shown(got) + ", expected " + zelk_fuzz::shown(want));
        ZELK_FUZZ_CHECK(TARGET, text == before, std::string(c.name) + " changed its input");
    }
}

void check_decimal(std::int32_t value) {
    const std::string got = int_to_zelk_string(value);
    const std::string want = reference_decimal(value);
    ZELK_FUZZ_CHECK(TARGET, got == want,
                    "int_to_zelk_string gave " + zelk_fuzz::shown(got) + ", expected " + want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelk_fuzz::INPUT in(data, size);
    const std::uint8_t mode = in.byte();
    std::string text = in.rest();
    if ((mode & 1u) != 0) {
        static const char alphabet[] = {'\t',   '\n',   '\v',   '\f',   '\r',   ' ',    ' ',
                                        'a',    'Z',    'z',    'A',    '\0',   '@',    '[',
                                        '`',    '{',    '\x08', '\x0e', '\x1f', '\x7f', '\x80',
                                        '\x85', '\xa0', '\xc9', '\xe9'};
        for (char& c : text)
            c = alphabet[static_cast<unsigned char>(c) % sizeof alphabet];
    }
    check_text(text);

    zelk_fuzz::INPUT numbers(data, size);
    while (!numbers.done()) {
        const auto value = static_cast<std::int32_t>(numbers.u32());
        check_decimal(value);
        check_decimal(value % 1000);  // short numbers of either sign
    }
    return 0;
}
