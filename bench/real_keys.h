// real_keys.h: key sets nobody here wrote, read from the machine at benchmark time.
// SPDX-License-Identifier: MIT
//
// Three sets, each of distinct keys under the map's caseless rules, in the
// order they are met: the words of /usr/share/dict/words (Debian's wamerican,
// which scripts/install-deps installs), the identifiers of the C and C++
// headers under /usr/include, files in the order of their sorted paths, and
// the paths the package database lists (/var/lib/dpkg/info/*.list, sorted).
// A set the machine lacks comes out empty. Like make_keys, nothing here
// leaves a heap of small holes behind for the maps measured next: what is
// read goes through a few large buffers, the duplicates are found through one
// table of indices, and a key's string is made only once it is known new.

#ifndef ZELK_BENCH_REAL_KEYS_H
#define ZELK_BENCH_REAL_KEYS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench_keys.h"

namespace zelk_bench {

// The bytes of file `path` into `buffer`; false when it cannot be read.
inline bool read_file(const char* path, std::string& buffer) {
    buffer.clear();
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return false;
    char block[65536];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        buffer.append(block, got);
    std::fclose(file);
    return true;
}

// Each line of `text`, without its line end, to `keys`.
inline void offer_lines(const std::string& text, DISTINCT_KEYS& keys) {
    std::size_t start = 0;
    while (start < text.size() && !keys.full()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        keys.offer(std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
}

// The regular files below `root` whose names pass `wanted`, sorted, as one
// string of NUL-terminated paths and their offsets in it.
template <class WANTED>
std::vector<std::size_t> sorted_files(const char* root, WANTED wanted, std::string& names) {
    names.clear();
    std::vector<std::size_t> starts;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator
             it(root, std::filesystem::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error) || !wanted(it->path().filename().native()))
            continue;
        starts.push_back(names.size());
        names += it->path().native();
        names.push_back('\0');
    }
    std::sort(starts.begin(), starts.end(), [&names](std::size_t a, std::size_t b) {
        return std::strcmp(names.c_str() + a, names.c_str() + b) < 0;
    });
    return starts;
}

inline bool ends_with(const std::string& name, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
}

inline std::vector<std::string> dictionary_words(std::size_t cap) {
    DISTINCT_KEYS keys(cap);
    std::string text;
    if (read_file("/usr/share/dict/words", text))
        offer_lines(text, keys);
    return keys.take();
}

// The identifiers ([A-Za-z_][A-Za-z0-9_]*) of the headers below /usr/include.
inline std::vector<std::string> header_identifiers(std::size_t cap) {
    DISTINCT_KEYS keys(cap);
    std::string names;
    std::string text;
    const std::vector<std::size_t> files = sorted_files(
        "/usr/include",
        [](const std::string& name) {
            return ends_with(name, ".h") || ends_with(name, ".hpp") || name.find('.') == name.npos;
        },
        names);
    auto word_byte = [](unsigned char c) {
        return c == '_' || (c >= '0' && c <= '9') || static_cast<unsigned>(fold(c) - 'a') < 26u;
    };
    for (std::size_t start : files) {
        if (keys.full() || !read_file(names.c_str() + start, text))
            continue;
        for (std::size_t i = 0; i < text.size();) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (!word_byte(c)) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < text.size() && word_byte(static_cast<unsigned char>(text[j])))
                ++j;
            if (c < '0' || c > '9')  // a number is no identifier
                keys.offer(std::string_view(text).substr(i, j - i));
            i = j;
        }
    }
    return keys.take();
}

// The paths the package database lists for its installed packages.
inline std::vector<std::string> package_paths(std::size_t cap) {
    DISTINCT_KEYS keys(cap);
    std::string names;
    std::string text;
    const std::vector<std::size_t> files = sorted_files(
        "/var/lib/dpkg/info", [](const std::string& name) { return ends_with(name, ".list"); },
        names);
    for (std::size_t start : files) {
        if (keys.full())
            break;
        if (read_file(names.c_str() + start, text))
            offer_lines(text, keys);
    }
    return keys.take();
}

}  // namespace zelk_bench

#endif  // ZELK_BENCH_REAL_KEYS_H
