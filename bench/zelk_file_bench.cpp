// zelk_file_bench.cpp: read_string over a large file in the page cache,
// against the plain loops a host would write instead.
// SPDX-License-Identifier: MIT
//
// Rows are named file/read_lines/<line length>/<size>/<peer>; one iteration
// reads the whole file. Peers:
//   fgets_strlen      fgets into a 2048-byte buffer, then assign(buffer,
//                     strlen): read_string's own work, without the library
//                     (it loses the bytes after a NUL the same way); the
//                     baseline
//   ifstream_getline  std::getline on a std::ifstream (whole lines, any length)
//   fread_64k         fread in 64 KiB blocks, no lines at all: the ceiling
// The files hold printable ASCII lines of a fixed length, newline included:
// 60 bytes, 2047 (the longest line read_string returns whole; in a 4 KiB
// stdio buffer every other one straddles its end) and 3000 (two pieces each).
// They are made on first use in $ZELK_BENCH_DATA_DIR (default: the build
// folder), then reused while their size is right.

#include "zelk/file/zelk_file.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_keys.h"
#include "suite_options.h"

namespace {

std::string data_dir() {
    const char* dir = std::getenv("ZELK_BENCH_DATA_DIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir)
                                          : std::string(ZELK_BENCH_DEFAULT_DATA_DIR);
}

std::uint64_t file_size(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// A file of whole lines of `line_length` bytes (the last one a newline), as
// many as fit in `megabytes` million bytes. Returns its path, or an empty
// string when it cannot be written.
std::string lines_file(std::uint32_t line_length, std::uint32_t megabytes) {
    const std::string dir = data_dir();
    ::mkdir(dir.c_str(), 0777);  // may exist already
    const std::string path =
        dir + "/lines" + std::to_string(line_length) + "_" + std::to_string(megabytes) + "MB.txt";
    const std::uint64_t lines = std::uint64_t{megabytes} * 1000000u / line_length;
    const std::uint64_t size = lines * line_length;
    if (file_size(path) == size)
        return path;

    const std::string part = path + ".part";
    std::FILE* out = std::fopen(part.c_str(), "wb");
    if (out == nullptr)
        return std::string();
    static const char text[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.;:-_()=+*/";
    zelk_bench::RANDOM random(line_length);
    std::vector<char> line(line_length);
    bool written = true;
    for (std::uint64_t i = 0; i < lines && written; ++i) {
        for (std::uint32_t j = 0; j + 1 < line_length; ++j)
            line[j] = text[random.below(sizeof text - 1)];
        line[line_length - 1] = '\n';
        written = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    }
    written = std::fclose(out) == 0 && written;
    if (!written || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return std::string();
    }
    return path;
}

// Reads the whole file at `path` one way; returns the bytes delivered, or
// -1 when the file cannot be opened.
using READER = std::int64_t (*)(const std::string& path);

std::int64_t read_libzelk(const std::string& path) {
    ZELK_FILE file;
    if (!file.open_file(path, ZELK_FILE::OPEN_READ_ONLY))
        return -1;
    std::string line;
    std::int64_t bytes = 0;
    while (file.read_string(line))
        bytes += static_cast<std::int64_t>(line.size());
    file.close_file();
    return bytes;
}

std::int64_t read_fgets_strlen(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return -1;
    char buffer[ZELK_FILE::BUFFER_MAX_SIZE];
    std::string line;
    std::int64_t bytes = 0;
    while (std::fgets(buffer, static_cast<int>(sizeof buffer), file) != nullptr) {
        line.assign(buffer, std::strlen(buffer));
        bytes += static_cast<std::int64_t>(line.size());
    }
    std::fclose(file);
    return bytes;
}

std::int64_t read_ifstream_getline(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        return -1;
    std::string line;
    std::int64_t bytes = 0;
    while (std::getline(file, line))
        bytes += static_cast<std::int64_t>(line.size()) + 1;  // the newline it drops
    return bytes;
}

std::int64_t read_fread_64k(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return -1;
    std::vector<char> block(64 * 1024);
    std::int64_t bytes = 0;
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file);
        benchmark::DoNotOptimize(block.data());
        bytes += static_cast<std::int64_t>(got);
        if (got < block.size())
            break;
    }
    std::fclose(file);
    return bytes;
}

void bm_read_lines(benchmark::State& state, READER reader, std::uint32_t line_length,
                   std::uint32_t megabytes) {
    const std::string path = lines_file(line_length, megabytes);
    if (path.empty()) {
        state.SkipWithError(("cannot write the file in " + data_dir()).c_str());
        return;
    }
    const auto size = static_cast<std::int64_t>(file_size(path));
    reader(path);  // the file is in the page cache from here on
    for (auto _ : state) {
        const std::int64_t bytes = reader(path);
        if (bytes != size) {
            state.SkipWithError(bytes < 0 ? "cannot open the file"
                                          : "the lines read do not add up to the file");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
    state.counters["file_bytes"] = static_cast<double>(size);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const zelk_bench::SUITE_OPTIONS options = zelk_bench::parse_suite_options(argc, argv);
    const std::uint32_t megabytes = options.smoke ? 4 : 200;
    struct PEER {
        const char* name;
        READER reader;
    };
    const PEER peers[] = {
        {"libzelk", &read_libzelk},
        {"fgets_strlen", &read_fgets_strlen},
        {"ifstream_getline", &read_ifstream_getline},
        {"fread_64k", &read_fread_64k},
    };
    for (std::uint32_t line_length : {60u, 2047u, 3000u}) {
        for (const PEER& peer : peers) {
            const std::string name = "file/read_lines/" + std::to_string(line_length) + "B/" +
                                     std::to_string(megabytes) + "MB/" + peer.name;
            benchmark::RegisterBenchmark(name.c_str(), &bm_read_lines, peer.reader, line_length,
                                         megabytes)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
