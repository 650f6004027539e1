// key_words_test.cpp: keys read and moved a word at a time, against bytes handled one by one.
// SPDX-License-Identifier: MIT

#include "zelk/containers/key_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/caseless.h"

namespace {

using zelk_detail::word::WORD;
constexpr std::size_t word_bytes = zelk_detail::word::bytes;

// Bytes that tell every position apart, the high ones included.
std::vector<unsigned char> pattern(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(0x91 + 37 * i);
    return bytes;
}

// Byte i of the value at bits 8i.
WORD little_endian(const unsigned char* p, std::size_t n) {
    WORD w = 0;
    for (std::size_t i = 0; i < n; ++i)
        w |= WORD{p[i]} << (8 * i);
    return w;
}

}  // namespace

TEST(key_words, short_loads_read_only_the_bytes_asked_for) {
    // Each length at the very end of a block, so that AddressSanitizer sees
    // any read past it.
    for (std::size_t n = 1; n < word_bytes; ++n) {
        const std::vector<unsigned char> bytes = pattern(n);
        std::vector<unsigned char> exact(bytes);
        EXPECT_EQ(little_endian(bytes.data(), n), zelk_detail::word::load_short(exact.data(), n))
            << n << " bytes";
        EXPECT_EQ(little_endian(bytes.data(), n), zelk_detail::word::load_owned(exact.data(), n))
            << n << " bytes";
    }
    const std::vector<unsigned char> whole = pattern(word_bytes);
    EXPECT_EQ(little_endian(whole.data(), word_bytes),
              zelk_detail::word::load_owned(whole.data(), word_bytes + 5));
}

TEST(key_words, fold_lowers_ascii_letters_in_every_byte) {
    // Every byte value at every position, beside bytes that are not letters.
    for (unsigned value = 0; value < 256; ++value) {
        for (std::size_t at = 0; at < word_bytes; ++at) {
            std::vector<unsigned char> bytes(word_bytes, static_cast<unsigned char>('@'));
            bytes[at] = static_cast<unsigned char>(value);
            std::vector<unsigned char> folded(bytes);
            for (unsigned char& b : folded)
                b = zelk_test::lower_byte(b);
            ASSERT_EQ(little_endian(folded.data(), word_bytes),
                      zelk_detail::word::fold(little_endian(bytes.data(), word_bytes)))
                << "byte " << value << " at " << at;
        }
    }
}

TEST(key_words, differs_beyond_fold_is_zero_exactly_for_words_that_fold_alike) {
    // Every pair of byte values at every position, the other bytes the same
    // in both words: letters, their 0x20 partners that are not ('@' and
    // '`'), high bytes.
    const unsigned char around[] = {'@', '`', 'A', 'z', 0xC1, 0x00};
    for (unsigned x = 0; x < 256; ++x) {
        for (unsigned y = 0; y < 256; ++y) {
            const bool alike = zelk_test::lower_byte(static_cast<unsigned char>(x)) ==
                               zelk_test::lower_byte(static_cast<unsigned char>(y));
            for (std::size_t at = 0; at < word_bytes; ++at) {
                std::vector<unsigned char> left(word_bytes);
                for (std::size_t i = 0; i < word_bytes; ++i)
                    left[i] = around[(x + y + i) % sizeof around];
                std::vector<unsigned char> right(left);
                left[at] = static_cast<unsigned char>(x);
                right[at] = static_cast<unsigned char>(y);
                ASSERT_EQ(alike, zelk_detail::word::differs_beyond_fold(
                                     little_endian(left.data(), word_bytes),
                                     little_endian(right.data(), word_bytes)) == 0)
                    << "bytes " << x << " and " << y << " at " << at;
            }
        }
    }
}

TEST(key_words, zero_bytes_and_first_byte_find_the_first_nul) {
    for (std::size_t at = 0; at < word_bytes; ++at) {
        std::vector<unsigned char> bytes(word_bytes, 0x80);  // the top bit set, never zero
        bytes[at] = 0;
        const WORD zeros = zelk_detail::word::zero_bytes(little_endian(bytes.data(), word_bytes));
        EXPECT_EQ(WORD{0x80} << (8 * at), zeros) << at;
        EXPECT_EQ(at, zelk_detail::word::first_byte(zeros));
    }
    EXPECT_EQ(WORD{0}, zelk_detail::word::zero_bytes(~WORD{0}));
}

TEST(key_words, copies_move_exactly_their_bytes) {
    // Each length from 0 to past the inline ones, into a guarded buffer: a
    // plain copy writes its bytes and nothing else; a padded one also zeros
    // up to a word after a shorter key.
    for (std::size_t n = 0; n <= 40; ++n) {
        const std::vector<unsigned char> bytes = pattern(n);
        const char* const from = reinterpret_cast<const char*>(bytes.data());
        std::string to(n + 2 * word_bytes, '#');
        zelk_detail::copy_bytes(&to[word_bytes], from, n);
        std::string expected(n + 2 * word_bytes, '#');
        expected.replace(word_bytes, n, from, n);
        EXPECT_EQ(expected, to) << n << " bytes";
        if (n == 0)
            continue;
        std::string padded(std::max(n, word_bytes) + word_bytes, '#');
        zelk_detail::copy_bytes_padded(&padded[0], from, n);
        std::string expected_padded(from, n);
        expected_padded.resize(std::max(n, word_bytes), '\0');
        expected_padded.resize(padded.size(), '#');
        EXPECT_EQ(expected_padded, padded) << n << " bytes, padded";
    }
}
