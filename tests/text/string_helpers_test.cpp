// string_helpers_test.cpp: ASCII case, whitespace trimming and integer text.
// SPDX-License-Identifier: MIT

#include "zelk/text/string_helpers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "zelk/text/case_fold.h"

#include "support/alloc_hooks.h"
#include "support/caseless.h"
#include "support/failure_driver.h"

namespace {

// The byte rules written out one value at a time, independent of the library.
using zelk_test::lower_byte;
using zelk_test::upper_byte;
// Compares plain numbers, so no locale plays a part: 0x09 to 0x0D and 0x20 count, while NUL and
// 0xA0 do not.
bool model_whitespace(unsigned char b) {
    switch (b) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
            return true;
        default:
            return false;
    }
}

// Builds the expected text from the model one byte at a time. NULs are carried over like other
// bytes, so the length stays that of `text`.
std::string map_each(const std::string& text, unsigned char (*model)(unsigned char)) {
    std::string out;
    for (char c : text)
        out.push_back(static_cast<char>(model(static_cast<unsigned char>(c))));
    return out;
}

// The bytes 0x00..0xFF in order, twice.
std::string every_byte_twice() {
    // With two rounds, a piece that starts at any byte value can run on past 0xFF: start 255 with
    // length 48 ends at 303, well inside the 512 bytes.
    std::string out;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b)
            out.push_back(static_cast<char>(b));
    return out;
}

// The count form of the constructor makes byte(0) a string of one NUL; it is not empty.
std::string byte(int b) { return std::string(1, static_cast<char>(b)); }

using STRING_FUNCTION = std::string (*)(const std::string&);

// Pairs a library function with the byte rule it must follow, so one loop can check both cases
// against their models.
struct CASE_FUNCTION {
    const char* name;
    STRING_FUNCTION function;
    unsigned char (*model)(unsigned char);
};
const CASE_FUNCTION case_functions[] = {
    {"to_lower_case", to_lower_case, lower_byte},
    {"to_upper_case", to_upper_case, upper_byte},
};

// Has no model, as the tests that use it look at allocations and not at the text; that lets the
// trims join the case functions.
struct NAMED_FUNCTION {
    const char* name;
    STRING_FUNCTION function;
};
const NAMED_FUNCTION string_functions[] = {
    {"to_lower_case", to_lower_case},
    {"to_upper_case", to_upper_case},
    {"trim_left", trim_left},
    {"trim_right", trim_right},
};

// The capacity of an empty string: results up to this length live inside the
// string object and need no allocation.
const std::size_t small_buffer = std::string().capacity();

}  // namespace

TEST(string_helpers, case_functions_worked_examples) {
    struct CASE {
        std::string text;
        std::string lower;
        std::string upper;
    };
    // Texts with a NUL inside state their length, since a string made from the literal alone would
    // end at the first NUL: "Ab\0Cd\0" has to arrive as six bytes.
    const CASE cases[] = {
        {"Hello, World", "hello, world", "HELLO, WORLD"},
        {"", "", ""},
        // No letters above 0x7F; the neighbours and the ends of both ranges.
        {"\xC9\xE9", "\xC9\xE9", "\xC9\xE9"},
        {"\x40\x5B\x60\x7B", "\x40\x5B\x60\x7B", "\x40\x5B\x60\x7B"},
        {"AZaz", "azaz", "AZAZ"},
        {std::string("Ab\0Cd\0", 6), std::string("ab\0cd\0", 6), std::string("AB\0CD\0", 6)},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(c.lower, to_lower_case(c.text)) << "text of length " << c.text.size();
        EXPECT_EQ(c.upper, to_upper_case(c.text)) << "text of length " << c.text.size();
    }
}

// Every byte value at every offset and in every length up to three blocks of
// 16, so each byte passes through each position of a block and of the tail.
TEST(string_helpers, case_functions_map_every_byte_at_every_position) {
    const std::string bytes = every_byte_twice();
    for (const CASE_FUNCTION& f : case_functions) {
        EXPECT_EQ(map_each(bytes, f.model), f.function(bytes)) << f.name;
        for (std::size_t start = 0; start < 256; ++start) {
            // Lengths 0 to 48 cover the empty text, tails of 1 to 15 bytes after zero, one or two
            // whole blocks, and three blocks with no tail.
            for (std::size_t length = 0; length <= 48; ++length) {
                const std::string text = bytes.substr(start, length);
                const std::string result = f.function(text);
                // ASSERT ends the test at the first mismatch; one wrong byte rule would otherwise
                // be reported for thousands of the pieces.
                ASSERT_EQ(map_each(text, f.model), result)
                    << f.name << " from byte " << start << ", length " << length;
            }
        }
    }
}

// The word fold that 32-bit x86 takes below 32 bytes and on a CPU without
// SSE2, which the case functions above reach only in part. A leak between
// the bytes of a word would show in a neighbour: the word alternates the two
// bytes of a pair, so each ordered pair of byte values sits in each two
// neighbouring places.
TEST(string_helpers, word_fold_maps_every_pair_of_neighbouring_bytes) {
    for (int pair = 0; pair < 0x10000; ++pair) {
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(pair), static_cast<unsigned char>(pair >> 8),
            static_cast<unsigned char>(pair), static_cast<unsigned char>(pair >> 8)};
        std::uint32_t word;
        std::memcpy(&word, bytes, sizeof word);
        const std::uint32_t folded[2] = {zelk_detail::flip_case_word<'A'>(word),
                                         zelk_detail::flip_case_word<'a'>(word)};
        unsigned char lower[4];
        unsigned char upper[4];
        std::memcpy(lower, &folded[0], sizeof lower);
        std::memcpy(upper, &folded[1], sizeof upper);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(lower_byte(bytes[i]), lower[i]) << "pair " << pair << ", byte " << i;
            ASSERT_EQ(upper_byte(bytes[i]), upper[i]) << "pair " << pair << ", byte " << i;
        }
    }
}

TEST(string_helpers, trims_worked_examples) {
    struct CASE {
        std::string text;
        std::string left;
        std::string right;
    };
    const std::string long_run(1000, ' ');
    // A text of whitespace alone becomes empty from either side. A NUL is not whitespace and stops
    // a trim: " \0 " keeps its NUL and loses just the one space at the trimmed end.
    const CASE cases[] = {
        {"\t  a b  \n", "a b  \n", "\t  a b"},
        {"", "", ""},
        {" \t\r\n\v\f", "", ""},
        {std::string(40, ' ') + "\t\r\n", "", ""},
        {"x", "x", "x"},
        {" \t\n\v\f\rx\r\f\v\n\t ", "x\r\f\v\n\t ", " \t\n\v\f\rx"},  // all six, mixed
        {"  a \t\n b  ", "a \t\n b  ", "  a \t\n b"},                 // inside stays
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},                      // no-break space
        {std::string("a \0", 3), std::string("a \0", 3), std::string("a \0", 3)},
        {std::string("\0 a", 3), std::string("\0 a", 3), std::string("\0 a", 3)},
        {std::string(" \0 ", 3), std::string("\0 ", 2), std::string(" \0", 2)},
        {long_run + "x" + long_run, "x" + long_run, long_run + "x"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(c.left, trim_left(c.text)) << "text of length " << c.text.size();
        EXPECT_EQ(c.right, trim_right(c.text)) << "text of length " << c.text.size();
    }
}

// Each byte value as a run of two at both ends, and once inside: whitespace
// goes at the trimmed end only, anything else stays everywhere.
TEST(string_helpers, trims_take_exactly_the_six_whitespace_bytes) {
    for (int b = 0; b < 256; ++b) {
        const std::string run = byte(b) + byte(b);
        // The two m's shield the inner byte from both trims. For a space the text is "  m m  ",
        // which gives "m m  " on the left and "  m m" on the right; for 'm' itself it is seven m's
        // and stays whole.
        const std::string middle = "m" + byte(b) + "m";
        const std::string text = run + middle + run;
        const bool whitespace = model_whitespace(static_cast<unsigned char>(b));
        EXPECT_EQ(whitespace ? middle + run : text, trim_left(text)) << "byte " << b;
        EXPECT_EQ(whitespace ? run + middle : text, trim_right(text)) << "byte " << b;
    }
}

TEST(string_helpers, results_allocate_once_at_final_size) {
    std::vector<std::string> inputs;
    // The lengths around small_buffer hold both sides of the limit: a result of exactly that size
    // must not allocate, one byte more must allocate once.
    for (std::size_t length :
         {std::size_t{0}, std::size_t{1}, small_buffer, small_buffer + 1, std::size_t{100}})
        inputs.push_back(std::string(length, 'q'));
    // Capitals give to_lower_case something to change at a large size, as the 'q' texts do for
    // to_upper_case.
    inputs.push_back(std::string(1 << 20, 'Q'));
    // For the trims, a long text whose result just fits the small buffer, and one just past it.
    inputs.push_back("  " + std::string(small_buffer, 'w') + "  ");
    inputs.push_back("  " + std::string(small_buffer + 1, 'w') + "  ");
    // The trims turn this into an empty result and may not allocate, though the input is long; the
    // case functions keep all 200 bytes and allocate once.
    inputs.push_back(std::string(200, '\t'));
    for (const NAMED_FUNCTION& f : string_functions) {
        for (const std::string& text : inputs) {
            zelk_test::ALLOCATION_COUNTER counter;
            const std::string result = f.function(text);
            // Read before the checks below, so that nothing gtest allocates is counted as the
            // function's own.
            const std::uint64_t allocations = counter.count();
            // The size of the result decides, not that of the input: a trim that first copied the
            // whole text would allocate here and fail.
            if (result.size() <= small_buffer) {
                EXPECT_EQ(0u, allocations) << f.name << " of length " << text.size();
            } else {
                EXPECT_EQ(1u, allocations) << f.name << " of length " << text.size();
                // Shows that the memory was asked for at the final size; a string grown step by
                // step would usually end with room to spare.
                EXPECT_EQ(result.size(), result.capacity())
                    << f.name << " of length " << text.size();
            }
        }
    }
    // The lowest value gives the longest text, eleven characters with its sign, and even that has
    // to fit the string's own buffer.
    for (std::int32_t value : {0, -7, std::numeric_limits<std::int32_t>::min()}) {
        zelk_test::ALLOCATION_COUNTER counter;
        const std::string text = int_to_zelk_string(value);
        EXPECT_EQ(0u, counter.count()) << value;
    }
}

TEST(string_helpers, failed_allocation_propagates_and_leaks_nothing) {
    // 44 bytes, and 42 after a trim at either end, so each of the four functions has a result too
    // long for the usual small buffers.
    const std::string text = " \tMixed Case Text Long Enough For The Heap\n ";
    for (const NAMED_FUNCTION& f : string_functions) {
        for (bool from_k_on : {false, true}) {
            // Taken while no result holds heap memory. The check runs after failed calls only,
            // when `result` is still empty, so a higher count there is memory the function left
            // behind.
            const std::int64_t live = zelk_test::live_allocations();
            std::string result;
            const std::uint64_t points = zelk_test::for_each_allocation_failure(
                [&] { result.clear(); }, [&] { result = f.function(text); },
                [&](std::uint64_t k) {
                    ASSERT_EQ(live, zelk_test::live_allocations())
                        << f.name << ", allocation " << k;
                    // The exception leaves f.function before the assignment happens, so `result`
                    // is still as setup cleared it.
                    ASSERT_TRUE(result.empty()) << f.name;
                },
                from_k_on);
            // The run with k = 1 fails and the one with k = 2 goes through, which returns 2 - 1 =
            // 1. `result` then still holds the text from that last run.
            EXPECT_EQ(1u, points) << f.name;
            EXPECT_FALSE(result.empty()) << f.name;
        }
    }
}

TEST(string_helpers, int_to_zelk_string_worked_examples) {
    struct CASE {
        std::int32_t value;
        const char* text;
    };
    // The lowest value has no positive counterpart in 32 bits, so code that simply negates would
    // overflow on it; the value one above it is the first that can be negated.
    const CASE cases[] = {
        {0, "0"},
        {-7, "-7"},
        {7, "7"},
        {10, "10"},
        {-100, "-100"},
        {std::numeric_limits<std::int32_t>::max(), "2147483647"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {std::numeric_limits<std::int32_t>::min() + 1, "-2147483647"},
    };
    for (const CASE& c : cases)
        EXPECT_EQ(c.text, int_to_zelk_string(c.value)) << c.value;
}

// Values on both sides of every power of ten, a stride across the whole range
// and random values, each against the C library's "%d".
TEST(string_helpers, int_to_zelk_string_matches_printf) {
    std::vector<std::int32_t> values;
    // Counted in 64 bits because the last step takes `power` to 10000000000, beyond 32 bits,
    // before the loop ends. The values themselves reach 1000000001 at most and fit.
    for (std::int64_t power = 1; power <= 1000000000; power *= 10)
        for (std::int64_t v : {power - 1, power, power + 1})
            for (std::int64_t sign : {1, -1})
                values.push_back(static_cast<std::int32_t>(sign * v));
    const std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    const std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    // A 64-bit `v` can step past `highest` and end the loop, where a 32-bit one would overflow.
    // The stride gives about 65,500 values, and being odd it varies the last digit.
    for (std::int64_t v = lowest; v <= highest; v += 65521)
        values.push_back(static_cast<std::int32_t>(v));
    // The fixed seed makes a failing value come up again in the next run.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::int32_t> any(std::numeric_limits<std::int32_t>::min(),
                                                    std::numeric_limits<std::int32_t>::max());
    for (int i = 0; i < 100000; ++i)
        values.push_back(any(rng));
    for (std::int32_t value : values) {
        // The longest text takes eleven characters and a NUL, twelve bytes in all.
        char expected[16];
        std::snprintf(expected, sizeof expected, "%d", value);
        ASSERT_EQ(std::string(expected), int_to_zelk_string(value)) << value;
    }
}

// Every allocating call failed at each of its allocations in turn.

using zelk_test::FAILURE_CASE;
using zelk_test::no_check;
using zelk_test::run;

TEST(string_helpers, keep_their_promise_at_every_failing_allocation) {
    // `result` is optional so that a call that never delivered differs from one that delivered an
    // empty string, which is the right answer for some of the cases.
    struct STATE {
        std::string input;
        std::optional<std::string> result;
    };
    using HELPER = std::string (*)(const std::string&);
    // A result longer than the string's own buffer needs one allocation, one
    // that fits it none. Results are kept to 30 bytes, so that even a result
    // built byte by byte allocates once.
    const std::size_t small = std::string().capacity();
    auto helper = [small](const std::string& name, HELPER call, const std::string& input,
                          const std::string& expected) -> FAILURE_CASE {
        // The lambdas run after `helper` has returned. Each copies this pointer and so works on
        // the same STATE, and [=] copies `input` and `expected` as well, although they are
        // references here.
        auto s = std::make_shared<STATE>();
        return {name,
                expected.size() > small ? 1u : 0u,
                [=] {
                    // The input is copied during setup, where allocations are allowed and come
                    // before the driver's baseline, so just the call itself is measured.
                    s->input = input;
                    s->result.reset();
                },
                [=] { s->result = call(s->input); },
                [=] {
                    // A call that throws must not have assigned anything, and must leave its
                    // argument as it was.
                    EXPECT_FALSE(s->result.has_value());
                    EXPECT_EQ(input, s->input);
                },
                [=] {
                    // ASSERT leaves the lambda here, so an empty optional is not dereferenced
                    // below.
                    ASSERT_TRUE(s->result.has_value());
                    EXPECT_EQ(expected, *s->result);
                    EXPECT_EQ(input, s->input);
                }};
    };
    // The longest decimal text, eleven bytes, fits a string's own buffer.
    EXPECT_GE(small, 11u);
    // Zero allocation points make run() call the operation once with every allocation failing.
    // That path has no use for after_failure, hence no_check.
    auto decimal = [](std::int32_t value, const std::string& expected) -> FAILURE_CASE {
        auto s = std::make_shared<STATE>();
        return {"int_to_zelk_string(" + expected + ")",
                0,
                [=] { s->result.reset(); },
                [=] { s->result = int_to_zelk_string(value); },
                no_check,
                [=] {
                    ASSERT_TRUE(s->result.has_value());
                    EXPECT_EQ(expected, *s->result);
                }};
    };
    // The NUL is added as a character, since inside the literal it would end the text. The 23
    // bytes also hold '@', '[', '`' and '{', the neighbours of both letter ranges, which must not
    // change.
    const std::string mixed = std::string("Hello, World @[`{ \xC9\xE9") + '\0' + "Zz";
    // 27 bytes with all six whitespace characters in front: 21 remain after trim_left and 24 after
    // trim_right, and the tab inside stays in both.
    const std::string spaced = "\t\n\v\f\r a b, inner \t space \r\n";
    // The expected allocation count follows from the expected text: 20 bytes trimmed to "a b" must
    // need none, although the input itself may be on the heap.
    const std::vector<FAILURE_CASE> cases = {
        helper("to_lower_case, result longer than the small-string buffer", to_lower_case, mixed,
               std::string("hello, world @[`{ \xC9\xE9") + '\0' + "zz"),
        helper("to_upper_case, result longer than the small-string buffer", to_upper_case, mixed,
               std::string("HELLO, WORLD @[`{ \xC9\xE9") + '\0' + "ZZ"),
        helper("trim_left, result longer than the small-string buffer", trim_left, spaced,
               "a b, inner \t space \r\n"),
        helper("trim_right, result longer than the small-string buffer", trim_right, spaced,
               "\t\n\v\f\r a b, inner \t space"),
        helper("to_upper_case of 12 bytes", to_upper_case, "Hello, World", "HELLO, WORLD"),
        helper("trim_left of 20 bytes down to 3", trim_left, std::string(17, ' ') + "a b", "a b"),
        helper("trim_right of the empty string", trim_right, "", ""),
        decimal(0, "0"),
        decimal(-7, "-7"),
        decimal(std::numeric_limits<std::int32_t>::max(), "2147483647"),
        decimal(std::numeric_limits<std::int32_t>::min(), "-2147483648"),
    };
    for (const FAILURE_CASE& one : cases)
        run(one);
}
