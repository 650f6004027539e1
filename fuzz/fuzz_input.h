// fuzz_input.h: reading operations out of a fuzz input, and stopping loudly
// when the library and a reference disagree. Shared by the fuzz targets only.
// SPDX-License-Identifier: MIT

#ifndef ZELK_FUZZ_FUZZ_INPUT_H
#define ZELK_FUZZ_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zelk_fuzz {

// Hands out the bytes of one input from the front. Past the end every read
// gives zeros, so a decoder never needs to check before it reads; done()
// tells a loop when to stop.
class INPUT {
public:
    INPUT(const std::uint8_t* data, std::size_t size) : at(data), left(size) {}

    bool done() const { return left == 0; }

    std::uint8_t byte() {
        if (left == 0)
            return 0;
        --left;
        return *at++;
    }

    std::uint16_t u16() {
        const unsigned low = byte();
        return static_cast<std::uint16_t>(low | static_cast<unsigned>(byte()) << 8);
    }

    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | static_cast<std::uint32_t>(u16()) << 16;
    }

    // Up to `count` raw bytes, fewer at the end of the input.
    std::string bytes(std::size_t count) {
        if (count > left)
            count = left;
        std::string out(reinterpret_cast<const char*>(at), count);
        at += count;
        left -= count;
        return out;
    }

    // Everything not read yet.
    std::string rest() { return bytes(left); }

private:
    const std::uint8_t* at;
    std::size_t left;
};

// Called when the library and the reference disagree: the message names the
// operation, and abort() makes libFuzzer keep the input as a crash (and the
// replay test fail).
[[noreturn]] inline void diverged(const char* target, const std::string& what) {
    std::fprintf(stderr, "zelk fuzz %s: DIVERGENCE: %s\n", target, what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Bytes written with escapes for everything outside printable ASCII, for
// divergence messages.
inline std::string shown(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
            out.push_back(c);
        } else {
            out += "\\x";
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0xF]);
        }
    }
    return out + "\"";
}

}  // namespace zelk_fuzz

// Stops with `what` (a std::string expression, built only on failure) unless
// `condition` holds.
#define ZELK_FUZZ_CHECK(target, condition, what)                                    \
    do {                                                                            \
        if (!(condition))                                                           \
            ::zelk_fuzz::diverged(target, std::string(#condition) + ": " + (what)); \
    } while (false)

#endif  // ZELK_FUZZ_FUZZ_INPUT_H
