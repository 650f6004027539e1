// string_helpers_bench.cpp: the text helpers against the standard library
// and Abseil.
// SPDX-License-Identifier: MIT
//
// Rows are named text/<function>/<input>/<peer>:
//   to_lower, to_upper  16 B, 1 KiB and 1 MiB of mixed-case text; memcpy of
//                       the same length into a ready buffer is the baseline
//                       (the ceiling), absl::AsciiStrToLower / ToUpper a peer,
//                       and at 1 MiB a plain byte loop into a new string
//   trim_left, trim_right  a 64-byte and a 1 KiB line with whitespace at both
//                       ends; baseline std::string::find_first_not_of /
//                       find_last_not_of and a copy, peer Abseil's Strip
//   int_to_string       1024 values of 1 to 10 digits, half negative;
//                       baseline std::to_chars into a std::string, peers
//                       snprintf("%d") and std::to_string
// Every peer returns a new std::string, as the library does, except memcpy.
// malloc keeps blocks of 1 MiB on its heap here instead of mapping each anew,
// so that the page faults of a fresh mapping do not hide the work.

#include "zelk/text/string_helpers.h"

#include <absl/strings/ascii.h>
#include <absl/strings/string_view.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_keys.h"
#include "suite_options.h"

namespace {

// The order matters as well as the set: padded_line picks bytes by index (0 space, 1 tab, 2
// newline), while the two std_trim functions search the whole string as a set.
const char whitespace[] = " \t\n\v\f\r";

std::string mixed_text(std::size_t size) {
    static const char text[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.;:-_()";
    zelk_bench::RANDOM random(size);
    std::string out(size, ' ');
    // sizeof counts the terminating NUL of text, so the - 1 keeps that byte from being drawn. The
    // alphabet includes a space, which padded_line has to allow for.
    for (char& c : out)
        c = text[random.below(sizeof text - 1)];
    return out;
}

// `size` bytes: a run of `pad` whitespace bytes at each end around text.
std::string padded_line(std::size_t size, std::size_t pad) {
    // Needs size to be at least 2 * pad + 1, or the runs and the two marker letters would
    // overwrite each other. For size 64 and pad 4, bytes 0 to 3 are the front run, 4 is 'x', 59 is
    // 'y' and 60 to 63 are the back run.
    std::string out = mixed_text(size);
    for (std::size_t i = 0; i < pad; ++i) {
        out[i] = whitespace[i % 2 == 0 ? 0 : 1];             // spaces and tabs in front
        out[size - 1 - i] = whitespace[i % 3 == 0 ? 2 : 0];  // ... and line ends behind
    }
    // mixed_text may have put a space here, which would lengthen a run; with the letters fixed, a
    // trim removes exactly pad bytes from its end.
    out[pad] = 'x';  // text, not whitespace, right after the runs
    out[size - 1 - pad] = 'y';
    return out;
}

using TEXT_FUNCTION = std::string (*)(const std::string&);

// The result is checked once, before the timed loop, so a peer that gives wrong text reports an
// error instead of a time and the comparison costs nothing. Every peer is called through the same
// kind of pointer, so the call overhead is alike.
void bm_text(benchmark::State& state, TEXT_FUNCTION function, std::string input,
             std::string expected) {
    if (function(input) != expected) {
        state.SkipWithError("wrong result");
        return;
    }
    for (auto _ : state) {
        std::string out = function(input);
        // Makes the string's bytes observable; without this pair the compiler could drop work
        // whose result is never used.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counts input bytes, not output: a trim of the 64-byte line counts 64 although it returns 60.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
    state.counters["ops"] = 1;
}

void bm_memcpy(benchmark::State& state, std::string input) {
    // Allocated once, outside the loop, so the timing is of the copy alone; bm_text creates and
    // destroys a string in each iteration.
    std::string out(input.size(), '\0');
    for (auto _ : state) {
        std::memcpy(&out[0], input.data(), input.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
    state.counters["ops"] = 1;
}

// The models: the case rules and the trims written out, for the expected results.
std::string model_case(const std::string& text, bool lower) {
    std::string out = text;
    // ASCII letters differ by 0x20 between the cases ('A' is 0x41, 'a' is 0x61); all other bytes
    // pass through unchanged.
    for (char& c : out) {
        if (lower && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 0x20);
        else if (!lower && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    }
    return out;
}

std::string std_trim_left(const std::string& text) {
    const std::size_t first = text.find_first_not_of(whitespace);
    // Text of whitespace alone gives npos, and substr(npos) would throw, so that case returns an
    // empty string.
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string std_trim_right(const std::string& text) {
    const std::size_t last = text.find_last_not_of(whitespace);
    // The + 1 turns the index of the last kept byte into a length: in the 64-byte line, last is 59
    // and 60 bytes remain.
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// The loop a host would write: one byte at a time into a new string.
template <char FIRST>
std::string byte_loop_case(const std::string& text) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        out[i] = c >= FIRST && c <= FIRST + 25 ? static_cast<char>(c ^ 0x20) : c;
    }
    return out;
}

std::string absl_lower(const std::string& text) { return absl::AsciiStrToLower(text); }
std::string absl_upper(const std::string& text) { return absl::AsciiStrToUpper(text); }
std::string absl_trim_left(const std::string& text) {
    // Abseil returns a view into text; copying it gives an owned string, at the cost the other
    // peers also pay.
    return std::string(absl::StripLeadingAsciiWhitespace(text));
}
std::string absl_trim_right(const std::string& text) {
    return std::string(absl::StripTrailingAsciiWhitespace(text));
}

using INT_FUNCTION = std::string (*)(std::int32_t);

std::string std_to_chars(std::int32_t value) {
    // The longest value, -2147483648, takes 11 characters, so to_chars cannot run out of room. It
    // writes no NUL, hence the length taken from end.ptr.
    char buffer[12];
    const std::to_chars_result end = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end.ptr);
}

std::string with_snprintf(std::int32_t value) {
    // Here the twelfth byte is needed for the NUL that snprintf adds; length leaves it out.
    char buffer[12];
    const int length = std::snprintf(buffer, sizeof buffer, "%d", value);
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string std_to_string(std::int32_t value) { return std::to_string(value); }

// 1 to 10 digits, each count equally often, half of them negative, and the
// two ends of the range.
std::vector<std::int32_t> int_values() {
    zelk_bench::RANDOM random(1024);
    std::vector<std::int32_t> values;
    // Must be added by hand: the loop below negates values up to INT32_MAX, so it gets no lower
    // than -2147483647.
    values.push_back(INT32_MIN);
    values.push_back(INT32_MAX);
    while (values.size() < 1024) {
        const std::uint32_t digits = 1 + random.below(10);
        std::int64_t low = 1;
        for (std::uint32_t i = 1; i < digits; ++i)
            low *= 10;
        // For 3 digits the range is 100 to 999; for 10 digits it stops at INT32_MAX, so the final
        // cast keeps the value.
        const std::int64_t high = digits == 10 ? std::int64_t{INT32_MAX} : low * 10 - 1;
        // Lets 0 in as a one-digit value. This has to follow the line for high, which would come
        // out as -1 from a low of 0.
        if (digits == 1)
            low = 0;
        std::int64_t value = low + static_cast<std::int64_t>(
                                       random.next() % static_cast<std::uint64_t>(high - low + 1));
        if (random.percent(50))
            value = -value;
        values.push_back(static_cast<std::int32_t>(value));
    }
    return values;
}

void bm_int(benchmark::State& state, INT_FUNCTION function) {
    const std::vector<std::int32_t> values = int_values();
    // All 1024 values are compared with std_to_chars before timing starts, so one wrong text skips
    // the row.
    for (std::int32_t value : values) {
        if (function(value) != std_to_chars(value)) {
            state.SkipWithError(("wrong text for " + std_to_chars(value)).c_str());
            return;
        }
    }
    std::size_t i = 0;
    for (auto _ : state) {
        std::string out = function(values[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        // Wraps 1023 back to 0 without a division; it relies on int_values returning exactly 1024
        // values, a power of two.
        i = (i + 1) & 1023;
    }
    state.counters["ops"] = 1;
}

std::string size_name(std::size_t size) {
    // Division rounds down, so names are exact only for whole units: 1048576 gives "1MiB", but
    // 1536 would give "1KiB".
    if (size >= 1024 * 1024)
        return std::to_string(size / (1024 * 1024)) + "MiB";
    if (size >= 1024)
        return std::to_string(size / 1024) + "KiB";
    return std::to_string(size) + "B";
}

void register_case(const char* row, bool lower) {
    for (std::size_t size : {std::size_t{16}, std::size_t{1024}, std::size_t{1024 * 1024}}) {
        const std::string input = mixed_text(size);
        const std::string expected = model_case(input, lower);
        const std::string base = std::string("text/") + row + "/" + size_name(size) + "/";
        benchmark::RegisterBenchmark((base + "libzelk").c_str(), &bm_text,
                                     lower ? &to_lower_case : &to_upper_case, input, expected);
        benchmark::RegisterBenchmark((base + "memcpy").c_str(), &bm_memcpy, input);
        benchmark::RegisterBenchmark((base + "absl").c_str(), &bm_text,
                                     lower ? &absl_lower : &absl_upper, input, expected);
        if (size == 1024 * 1024)
            benchmark::RegisterBenchmark((base + "byte_loop").c_str(), &bm_text,
                                         lower ? &byte_loop_case<'A'> : &byte_loop_case<'a'>, input,
                                         expected);
    }
}

void register_trim(const char* row, bool left) {
    // Each pair is the line length and the whitespace bytes at each end; trimming one end leaves
    // 60 of 64 bytes and 1008 of 1024.
    const std::size_t shapes[][2] = {{64, 4}, {1024, 16}};
    for (const auto& shape : shapes) {
        const std::string input = padded_line(shape[0], shape[1]);
        const std::string expected = left ? std_trim_left(input) : std_trim_right(input);
        const std::string base = std::string("text/") + row + "/" + size_name(shape[0]) + "/";
        benchmark::RegisterBenchmark((base + "libzelk").c_str(), &bm_text,
                                     left ? &trim_left : &trim_right, input, expected);
        benchmark::RegisterBenchmark((base + "std_find_not_of").c_str(), &bm_text,
                                     left ? &std_trim_left : &std_trim_right, input, expected);
        benchmark::RegisterBenchmark((base + "absl").c_str(), &bm_text,
                                     left ? &absl_trim_left : &absl_trim_right, input, expected);
    }
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    zelk_bench::parse_suite_options(argc, argv);  // every row is small already
    register_case("to_lower", true);
    register_case("to_upper", false);
    register_trim("trim_left", true);
    register_trim("trim_right", false);
    struct INT_PEER {
        const char* name;
        INT_FUNCTION function;
    };
    const INT_PEER int_peers[] = {
        {"libzelk", &int_to_zelk_string},
        {"std_to_chars", &std_to_chars},
        {"snprintf", &with_snprintf},
        {"std_to_string", &std_to_string},
    };
    for (const INT_PEER& peer : int_peers)
        benchmark::RegisterBenchmark((std::string("text/int_to_string/mixed/") + peer.name).c_str(),
                                     &bm_int, peer.function);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
