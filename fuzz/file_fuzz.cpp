// file_fuzz.cpp: the file wrapper against the same bytes read another way.
// SPDX-License-Identifier: MIT
//
// An input is a count of operations, three bytes for each, and then the
// contents of a file. The contents are written to a temporary file and read
// back with plain POSIX calls; the wrapper then opens, reads and closes that
// file as the operations say, and every result is compared with a model
// that walks the bytes read back: lines end after a newline or after 2047
// bytes and keep every byte, NUL bytes included; raw reads return what is
// left up to the count; a stream opened for writing empties the file and
// reads nothing; reopening closes the stream held before.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "zelk/file/zelk_file.h"

namespace {

const char TARGET[] = "file";

// The longest line piece read_string delivers: the line buffer less its NUL.
const std::size_t LINE_MAX_BYTES = ZELK_FILE::BUFFER_MAX_SIZE - 1;

[[noreturn]] void setup_failed(const std::string& what) {
    std::fprintf(stderr, "zelk fuzz %s: cannot prepare the test file: %s: %s\n", TARGET,
                 what.c_str(), std::strerror(errno));
    std::abort();
}

// A folder of this process's own below $TMPDIR (or /tmp), holding the one
// file the inputs are written to; removed at exit.
class SCRATCH {
public:
    SCRATCH() {
        const char* base = std::getenv("TMPDIR");
        if (base == nullptr || *base == '\0')
            base = "/tmp";
        std::string pattern = std::string(base) + "/zelk-fuzz-file-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr)
            setup_failed(pattern);
        folder = name.data();
        file = folder + "/contents";
    }
    ~SCRATCH() {
        unlink(file.c_str());
        rmdir(folder.c_str());
    }
    SCRATCH(const SCRATCH&) = delete;
    SCRATCH& operator=(const SCRATCH&) = delete;

    void write(const std::string& bytes) const {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            setup_failed("open " + file);
        for (std::size_t written = 0; written < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n <= 0)
                setup_failed("write " + file);
            written += static_cast<std::size_t>(n);
        }
        if (close(fd) != 0)
            setup_failed("close " + file);
    }

    std::string read_back() const {
        const int fd = open(file.c_str(), O_RDONLY);
        if (fd < 0)
            setup_failed("open " + file);
        std::string bytes;
        char block[4096];
        for (;;) {
            const ssize_t n = ::read(fd, block, sizeof block);
            if (n < 0)
                setup_failed("read " + file);
            if (n == 0)
                break;
            bytes.append(block, static_cast<std::size_t>(n));
        }
        close(fd);
        return bytes;
    }

    std::string folder;
    std::string file;
};

const SCRATCH& scratch() {
    static const SCRATCH instance;
    return instance;
}

// Open descriptors of this process, to show that streams are closed; 0 when
// the system does not list them, and then no count is compared.
std::size_t open_descriptors() {
    DIR* const fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return 0;
    std::size_t count = 0;
    while (readdir(fds) != nullptr)
        ++count;
    closedir(fds);
    return count;
}

// What the wrapper's stream, if any, will deliver.
struct MODEL {
    bool open = false;
    bool readable = false;  // false for a stream opened for writing, or a folder
    std::string contents;   // of the file as the open stream reads it
    std::size_t offset = 0;

    std::size_t left() const { return readable ? contents.size() - offset : 0; }
};

// The flag bits an input byte turns on, one byte bit each; the last three
// are bits no flag uses, which open_file must ignore.
std::uint32_t flags_from(std::uint8_t bits) {
    const std::uint32_t flag_of_bit[8] = {
        ZELK_FILE::OPEN_READ_ONLY,
        ZELK_FILE::OPEN_WRITE_ONLY,
        ZELK_FILE::OPEN_APPEND,
        ZELK_FILE::OPEN_TEXT_MODE,
        ZELK_FILE::OPEN_BINARY_MODE,
        0x2u,
        0x20000u,
        0x80000000u,
    };
    std::uint32_t flags = 0;
    for (unsigned bit = 0; bit < 8; ++bit)
        if ((static_cast<unsigned>(bits) >> bit & 1u) != 0)
            flags |= flag_of_bit[bit];
    return flags;
}

// One descriptor more than before the object existed while a file is open,
// none otherwise: reopening and closing release the stream held before.
void check_descriptors(std::size_t before, const MODEL& model) {
    const std::size_t now = open_descriptors();
    ZELK_FUZZ_CHECK(TARGET, before == 0 || now == before + (model.open ? 1u : 0u),
                    std::to_string(now) + " descriptors open, " + std::to_string(before) +
                        " before the first open, with " + (model.open ? "a" : "no") + " file open");
}

void check_open(ZELK_FILE& file, MODEL& model, std::string& on_disk, std::uint8_t bits,
                std::uint8_t where) {
    const std::uint32_t flags = flags_from(bits);
    // The access letter, first match wins; without one the open must fail.
    const char access = (flags & ZELK_FILE::OPEN_READ_ONLY) != 0    ? 'r'
                        : (flags & ZELK_FILE::OPEN_WRITE_ONLY) != 0 ? 'w'
                        : (flags & ZELK_FILE::OPEN_APPEND) != 0     ? 'a'
                                                                    : '\0';
    std::string path;
    enum { FILE_PATH, NUL_PATH, MISSING_PATH, FOLDER_PATH } kind;
    switch (where % 8u) {
        case 5:
            // The file's path with more after a NUL: opening it would open a
            // file other than the one named, so it must be refused.
            kind = NUL_PATH;
            path = scratch().file + std::string(1, '\0') + "x";
            break;
        case 6:
            kind = MISSING_PATH;
            path = scratch().folder + "/absent/contents";
            break;
        case 7:
            kind = FOLDER_PATH;
            path = scratch().folder;
            break;
        default:
            kind = FILE_PATH;
            path = scratch().file;
            break;
    }
    const bool opened = file.open_file(path, flags);
    const std::string what = "open_file(flags " + std::to_string(flags) + ", " +
                             zelk_fuzz::shown(path) + ") returned " + (opened ? "true" : "false");

    model = MODEL();
    if (kind == FOLDER_PATH) {
        // The system decides whether a folder opens for reading; either
        // way, nothing can be read from it.
        ZELK_FUZZ_CHECK(TARGET, !opened || access == 'r', what);
        model.open = opened;
        return;
    }
    const bool expected = kind == FILE_PATH && access != '\0';
    ZELK_FUZZ_CHECK(TARGET, opened == expected, what);
    if (!opened)
        return;
    model.open = true;
    if (access == 'w') {
        on_disk.clear();  // "w" empties the file, and its stream reads nothing
        return;
    }
    model.readable = true;  // "r", and "a+", which reads from the start
    model.contents = on_disk;
}

void check_read_string(ZELK_FILE& file, MODEL& model) {
    std::string line = "left over from before";
    const bool got = file.read_string(line);
    if (model.left() == 0) {
        ZELK_FUZZ_CHECK(TARGET, !got && line.empty(),
                        "read_string at the end or on no readable stream gave " +
                            std::string(got ? "true" : "false") + " and " + zelk_fuzz::shown(line));
        return;
    }
    std::size_t piece = 0;
    while (piece < model.left() && piece < LINE_MAX_BYTES) {
        if (model.contents[model.offset + piece++] == '\n')
            break;
    }
    const std::string expected = model.contents.substr(model.offset, piece);
    model.offset += piece;
    ZELK_FUZZ_CHECK(TARGET, got && line == expected,
                    "read_string gave " + std::string(got ? "true" : "false") + " and " +
                        zelk_fuzz::shown(line) + ", expected " + zelk_fuzz::shown(expected) +
                        " ending at offset " + std::to_string(model.offset));
}

// With `null_buffer`, read(nullptr, count) reads nothing.
void check_read(ZELK_FILE& file, MODEL& model, std::uint32_t count, bool null_buffer) {
    // Exactly `count` bytes, so that writing past them is caught.
    std::vector<unsigned char> buffer(count);
    const std::uint32_t got = file.read(null_buffer ? nullptr : buffer.data(), count);
    const std::size_t left = null_buffer ? 0 : model.left();
    const std::size_t expected = count < left ? count : left;
    ZELK_FUZZ_CHECK(TARGET, got == expected,
                    "read(" + std::to_string(count) + ") returned " + std::to_string(got) +
                        ", expected " + std::to_string(expected));
    ZELK_FUZZ_CHECK(
        TARGET,
        expected == 0 ||
            std::memcmp(buffer.data(), model.contents.data() + model.offset, expected) == 0,
        "read(" + std::to_string(count) + ") bytes differ at offset " +
            std::to_string(model.offset));
    model.offset += expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelk_fuzz::INPUT in(data, size);
    const unsigned operations = in.byte() % 32u;
    const std::string script = in.bytes(3u * operations);
    std::string on_disk = in.rest();
    scratch().write(on_disk);
    ZELK_FUZZ_CHECK(TARGET, scratch().read_back() == on_disk, "the file reads back otherwise");

    const std::size_t descriptors = open_descriptors();
    {
        ZELK_FILE file;
        MODEL model;
        zelk_fuzz::INPUT ops(reinterpret_cast<const std::uint8_t*>(script.data()), script.size());
        while (!ops.done()) {
            const std::uint8_t op = ops.byte();
            const std::uint8_t a = ops.byte();
            const std::uint8_t b = ops.byte();
            switch (op % 8u) {
                case 0:
                case 1:
                    check_open(file, model, on_disk, a, b);
                    check_descriptors(descriptors, model);
                    break;
                case 2:
                    file.close_file();
                    model = MODEL();
                    check_descriptors(descriptors, model);
                    break;
                case 3:
                case 4:
                case 5:
                    check_read_string(file, model);
                    break;
                case 6:
                    check_read(file, model, (a | static_cast<std::uint32_t>(b) << 8) % 4200u,
                               false);
                    break;
                default:
                    check_read(file, model, a, (b & 1u) != 0);
                    break;
            }
        }
    }
    // The destructor closed whatever stream was still open.
    ZELK_FUZZ_CHECK(TARGET, descriptors == 0 || open_descriptors() == descriptors,
                    "a stream stayed open: " + std::to_string(open_descriptors()) +
                        " descriptors, " + std::to_string(descriptors) + " before");
    return 0;
}
