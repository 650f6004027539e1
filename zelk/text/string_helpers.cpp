// string_helpers.cpp: ASCII case, whitespace trimming and integer text.
// SPDX-License-Identifier: MIT

#include "zelk/text/string_helpers.h"

#include <cassert>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "zelk/text/case_fold.h"

#if defined(__SSE2__) || defined(__i386__)
#include <emmintrin.h>  // SSE2, chosen at run time on 32-bit x86
#endif
#if defined(__i386__) && !defined(__SSE2__)
#include <cpuid.h>
#endif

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

constexpr std::size_t BLOCK = 16;

#if defined(__SSE2__) || defined(__i386__)
// Folds the whole blocks of 16 at the front of `in` into `out`, 16 bytes at a
// time in SSE2 registers, and returns the bytes done: at 1 MiB about 1.7 times
// the time of memcpy, where the compiler's vectorised byte loop took 1.7 (to
// lower case) and 2.1 times (to upper case). Adding 0x80 - FIRST moves the
// letters, and only them, to the lowest 26 signed byte values, which one
// signed comparison picks out; their case bit is then flipped.
template <unsigned FIRST>
__attribute__((target("sse2"))) std::size_t flip_case_sse2(const unsigned char* in,
                                                           unsigned char* out, std::size_t length) {
    const __m128i to_lowest = _mm_set1_epi8(static_cast<char>(0x80u - FIRST));
    const __m128i past_last = _mm_set1_epi8(static_cast<char>(-128 + 26));
    const __m128i case_bit = _mm_set1_epi8(0x20);
    std::size_t i = 0;
    for (; length - i >= BLOCK; i += BLOCK) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i letters = _mm_cmplt_epi8(_mm_add_epi8(bytes, to_lowest), past_last);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_xor_si128(bytes, _mm_and_si128(letters, case_bit)));
    }
    return i;
}
#endif

#if defined(__SSE2__)
template <unsigned char (*MAP)(unsigned char), unsigned FIRST>
std::size_t map_blocks(const unsigned char* in, unsigned char* out, std::size_t length) {
    return flip_case_sse2<FIRST>(in, out, length);
}
#elif defined(__i386__)
// 32-bit x86 built for CPUs without SSE2, where byte by byte 1 MiB took 17-21
// times as long as memcpy. The CPUs that run it have SSE2 nearly always, so
// the fold uses it once the CPU says it has it. Otherwise, and below two
// blocks, it goes a word at a time.

// Whether the CPU running this has SSE2, asked once: cpuid is slow, and in a
// virtual machine it traps to the host.
bool cpu_has_sse2() {
    static const bool has_sse2 = [] {
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
    }();
    return has_sse2;
}

// Two words of four bytes at a time take about 9 times as long as memcpy:
// the fold's operations, not memory, set that pace.
template <unsigned FIRST>
std::size_t flip_case_words(const unsigned char* in, unsigned char* out, std::size_t length) {
    std::size_t i = 0;
    for (; length - i >= 8; i += 8) {
        std::uint32_t words[2];
        std::memcpy(words, in + i, sizeof words);
        words[0] = zelk_detail::flip_case_word<FIRST>(words[0]);
        words[1] = zelk_detail::flip_case_word<FIRST>(words[1]);
        std::memcpy(out + i, words, sizeof words);
    }
    return i;
}

template <unsigned char (*MAP)(unsigned char), unsigned FIRST>
std::size_t map_blocks(const unsigned char* in, unsigned char* out, std::size_t length) {
    // Below two blocks, asking for the CPU and calling the SSE2 loop cost more
    // than the words take: 16 bytes took 32 ns that way, 28 ns in words.
    if (length < 2 * BLOCK || !cpu_has_sse2())
        return flip_case_words<FIRST>(in, out, length);
    return flip_case_sse2<FIRST>(in, out, length);
}
#else
// Maps the whole blocks of 16 at the front of `in` into `out` and returns the
// bytes done. Each block goes through a local array, so the compiler sees
// that the input and result do not overlap and maps it in vector registers
// without a run-time alias check; a plain loop over the full length is not
// vectorised at -O2.
template <unsigned char (*MAP)(unsigned char), unsigned FIRST>
std::size_t map_blocks(const unsigned char* in, unsigned char* out, std::size_t length) {
    std::size_t i = 0;
    for (; length - i >= BLOCK; i += BLOCK) {
        unsigned char block[BLOCK];
        std::memcpy(block, in + i, BLOCK);
        for (std::size_t j = 0; j < BLOCK; ++j)
            block[j] = MAP(block[j]);
        std::memcpy(out + i, block, BLOCK);
    }
    return i;
}
#endif

// Copies `text` with MAP applied to each byte, into a result allocated once at
// its final size (none at all within the small-string buffer). MAP changes
// the letters FIRST..FIRST + 25 to the other case and keeps the rest.
//
// The result is made at full length and then overwritten: that zero fill
// costs less at 1 MiB than copying `text` first and mapping it in place,
// which reads and writes the result twice. The bytes behind the last block
// or word that map_blocks folded are mapped one by one.
template <unsigned char (*MAP)(unsigned char), unsigned FIRST>
std::string map_bytes(const std::string& text) {
    const std::size_t length = text.size();
    std::string result(length, '\0');  // the one allocation; bad_alloc leaves nothing behind
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char* out = reinterpret_cast<unsigned char*>(result.data());
    std::size_t i = map_blocks<MAP, FIRST>(in, out, length);
    for (; i < length; ++i)
        out[i] = MAP(in[i]);
    return result;
}

}  // namespace

std::string to_lower_case(const std::string& text) { return map_bytes<lower_byte, 'A'>(text); }

std::string to_upper_case(const std::string& text) { return map_bytes<upper_byte, 'a'>(text); }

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
