// zelk_file_test.cpp: the file wrapper over stdio streams.
// SPDX-License-Identifier: MIT

#include "zelk/file/zelk_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/alloc_hooks.h"
#include "support/failure_driver.h"
#include "support/temp_dir.h"

using namespace std::string_literals;

namespace {

// The mode text of the latest fopen64 call in this program. The fopen64
// below, defined in the program, comes first in symbol lookup: the library's
// calls land there, are recorded, and go on to the C library's.
char recorded_mode[16];

}  // namespace

extern "C" std::FILE* fopen64(const char* path, const char* mode) {
    using OPEN = std::FILE* (*)(const char*, const char*);
    static const OPEN next = reinterpret_cast<OPEN>(dlsym(RTLD_NEXT, "fopen64"));
    std::snprintf(recorded_mode, sizeof recorded_mode, "%s", mode);
    return next(path, mode);
}

namespace {

// While set, setvbuf below refuses every call, as the C library does when it
// cannot flush the stream.
bool refuse_setvbuf = false;

}  // namespace

extern "C" int setvbuf(std::FILE* stream, char* buffer, int mode, std::size_t size) noexcept {
    using SET = int (*)(std::FILE*, char*, int, std::size_t);
    static const SET next = reinterpret_cast<SET>(dlsym(RTLD_NEXT, "setvbuf"));
    return refuse_setvbuf ? EOF : next(stream, buffer, mode, size);
}

namespace {

const std::uint32_t R = ZELK_FILE::OPEN_READ_ONLY;
const std::uint32_t W = ZELK_FILE::OPEN_WRITE_ONLY;
const std::uint32_t A = ZELK_FILE::OPEN_APPEND;
const std::uint32_t T = ZELK_FILE::OPEN_TEXT_MODE;
const std::uint32_t B = ZELK_FILE::OPEN_BINARY_MODE;

// The line rule written out plainly: a piece ends after a newline, at the end
// of the content, or after 2047 bytes, whichever comes first.
std::vector<std::string> model_lines(const std::string& content) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t end = std::min(content.size(), at + 2047);
        const std::size_t newline = content.find('\n', at);
        if (newline != std::string::npos && newline < end)
            end = newline + 1;
        out.push_back(content.substr(at, end - at));
        at = end;
    }
    return out;
}

// Every line read_string gives until it reports false; that last call must
// leave `line` empty.
std::vector<std::string> read_lines(ZELK_FILE& file) {
    std::vector<std::string> out;
    std::string line;
    while (file.read_string(line) && out.size() < 100000)
        out.push_back(line);
    EXPECT_EQ("", line);
    return out;
}

std::size_t open_descriptors() {
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

// The descriptor of the open file at `path`, or -1.
int descriptor_of(const std::string& path) {
    const std::filesystem::path target = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == target)
            return std::stoi(entry.path().filename().string());
    }
    return -1;
}

// Distinct lines of 100 bytes each, so that some straddle the stream's buffer.
std::string hundred_byte_lines(int count) {
    std::string content;
    for (int i = 0; i < count; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(99, static_cast<char>('a' + i % 26));
        content += line + "\n";
    }
    return content;
}

// A FIFO that the test writes piece by piece, pausing between pieces, and a
// ZELK_FILE reading it. The write end is opened read-write, so neither open
// waits for the other and the end of the file comes only with close_writer().
class FIFO_READER {
public:
    explicit FIFO_READER(const zelk_test::TEMP_DIR& dir) : path(dir.file("fifo")) {
        EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
        writer = open(path.c_str(), O_RDWR);
        EXPECT_GE(writer, 0);
        EXPECT_TRUE(file.open_file(path, ZELK_FILE::OPEN_READ_ONLY));
    }
    ~FIFO_READER() { close_writer(); }
    FIFO_READER(const FIFO_READER&) = delete;
    FIFO_READER& operator=(const FIFO_READER&) = delete;

    void write(const std::string& bytes) {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::write(writer, bytes.data(), bytes.size()));
    }
    void close_writer() {
        if (writer >= 0)
            close(writer);
        writer = -1;
    }
    // The descriptor of the stream's read-only end of the FIFO.
    int reader() const {
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ignored;
            const int fd = std::stoi(entry.path().filename().string());
            if (std::filesystem::read_symlink(entry.path(), ignored) == path &&
                (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
                return fd;
        }
        return -1;
    }
    // One read_string call: its line, or "false" and errno's name.
    std::string read_string() {
        std::string line = "stale";
        errno = 0;
        if (file.read_string(line))
            return line;
        const int error = errno;
        EXPECT_EQ("", line);
        return error == EAGAIN  ? "false EAGAIN"
               : error == EINTR ? "false EINTR"
               : error == 0     ? "false"
                                : "false errno " + std::to_string(error);
    }

    ZELK_FILE file;

private:
    std::string path;
    int writer = -1;
};

// What the writer sends before each read_string call, and what that call gives;
// `interrupted` is how a call that finds the FIFO empty ends.
struct PAUSED_WRITE {
    std::string sent;
    std::string read;
};

std::vector<PAUSED_WRITE> paused_writes(const std::string& interrupted) {
    return {
        {"foo", "foo"},  // a partial line, then the FIFO runs dry
        {"", interrupted},
        {"", interrupted},  // stays interrupted, never mistaken for the end
        {"bar\nbaz", "bar\n"},
        {"", "baz"},
        {"\n", "\n"},
        {"a\0b"s, "a\0b"s},  // NUL bytes stay in a cut line too
        {std::string(2500, 'x'), std::string(2047, 'x')},
        {"", std::string(453, 'x')},
        {"", interrupted},
        {"tail", "tail"},
    };
}

// Runs `steps` on `fifo`, then closes the writer: the end of the file reads
// false with errno untouched.
void expect_paused_writes(FIFO_READER& fifo, const std::vector<PAUSED_WRITE>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        fifo.write(steps[i].sent);
        EXPECT_EQ(steps[i].read, fifo.read_string());
    }
    fifo.write("last\n");
    fifo.close_writer();
    EXPECT_EQ("last\n", fifo.read_string());
    EXPECT_EQ("false", fifo.read_string());
    EXPECT_EQ("false", fifo.read_string());
}

// Counts the signals that interrupted reads in the test below.
volatile sig_atomic_t alarms = 0;
void count_alarm(int) { alarms = alarms + 1; }

class zelk_file : public ::testing::Test {
protected:
    zelk_test::TEMP_DIR dir;
};

}  // namespace

// The mode text reaches fopen64 as the flag table says, and which mode was
// used also shows in what the open does to an existing file ("old\nmore\n")
// and to a missing one; on this system "t" changes nothing and "b" neither,
// so only the recorded text tells "rt" from "rb".
TEST_F(zelk_file, flag_word_picks_the_mode_first_match_wins) {
    enum class OPENS { READING, WRITING, APPENDING, NEVER };
    struct CASE {
        std::uint32_t flags;
        const char* mode;
        OPENS opens;
    };
    const CASE cases[] = {
        {R, "r", OPENS::READING},
        {R | T, "rt", OPENS::READING},  // reads as "r" does
        {R | B, "rb", OPENS::READING},
        {R | T | B, "rt", OPENS::READING},  // text wins over binary
        {R | W, "r", OPENS::READING},
        {R | W | A, "r", OPENS::READING},
        {0xFFFFFFFFu, "rt", OPENS::READING},  // every other bit is ignored
        {W, "w", OPENS::WRITING},
        {W | A, "w", OPENS::WRITING},  // empties, does not append
        {W | T, "wt", OPENS::WRITING},
        {W | B, "wb", OPENS::WRITING},
        {A, "a+", OPENS::APPENDING},
        {A | T, "a+t", OPENS::APPENDING},
        {A | T | B, "a+t", OPENS::APPENDING},
        {A | B, "a+b", OPENS::APPENDING},
        {0, nullptr, OPENS::NEVER},  // no access letter: refused
        {T, nullptr, OPENS::NEVER},
        {B, nullptr, OPENS::NEVER},
        {T | B, nullptr, OPENS::NEVER},
        {0xFFFFFEEEu, nullptr, OPENS::NEVER},  // every bit but the three access flags
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        const std::string existing = dir.write("existing", "old\nmore\n");
        const std::string missing = dir.file("missing");
        std::filesystem::remove(missing);

        ZELK_FILE file;
        std::strcpy(recorded_mode, "unset");
        const bool opened = file.open_file(existing, c.flags);
        // Without an access letter only the refusal counts, not which text,
        // if any, reached the C library.
        if (c.opens != OPENS::NEVER) {
            EXPECT_STREQ(c.mode, recorded_mode);
        }
        std::string line = "stale";
        const bool got_line = file.read_string(line);
        file.close_file();
        const std::string after = zelk_test::read_file(existing);
        const bool opened_missing = file.open_file(missing, c.flags);
        file.close_file();
        const bool created = std::filesystem::exists(missing);

        switch (c.opens) {
            case OPENS::READING:
                EXPECT_TRUE(opened);
                EXPECT_TRUE(got_line);
                EXPECT_EQ("old\n", line);
                EXPECT_EQ("old\nmore\n", after);
                EXPECT_FALSE(opened_missing);
                EXPECT_FALSE(created);
                break;
            case OPENS::WRITING:
                EXPECT_TRUE(opened);
                EXPECT_FALSE(got_line);  // a stream opened for writing reads nothing
                EXPECT_EQ("", line);
                EXPECT_EQ("", after);
                EXPECT_TRUE(opened_missing);
                EXPECT_TRUE(created);
                break;
            case OPENS::APPENDING:
                EXPECT_TRUE(opened);
                EXPECT_TRUE(got_line);  // reading starts at the beginning
                EXPECT_EQ("old\n", line);
                EXPECT_EQ("old\nmore\n", after);
                EXPECT_TRUE(opened_missing);
                EXPECT_TRUE(created);
                break;
            case OPENS::NEVER:
                EXPECT_FALSE(opened);
                EXPECT_FALSE(got_line);
                EXPECT_EQ("", line);
                EXPECT_EQ("old\nmore\n", after);
                EXPECT_FALSE(opened_missing);
                EXPECT_FALSE(created);
                break;
        }
    }
}

TEST_F(zelk_file, line_of_3000_bytes_comes_as_2047_then_953) {
    const std::string path = dir.write("long", std::string(2999, 'x') + "\nnext\n");
    ZELK_FILE file;
    ASSERT_TRUE(file.open_file(path, R));
    const std::vector<std::string> lines = read_lines(file);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(std::string(2047, 'x'), lines[0]);
    EXPECT_EQ(std::string(952, 'x') + "\n", lines[1]);
    EXPECT_EQ("next\n", lines[2]);
}

TEST_F(zelk_file, lines_end_after_newline_at_end_of_file_or_after_2047_bytes) {
    const std::string cases[] = {
        "",
        "\n",
        "\n\nafter two empty lines\n",
        "last line without newline",
        "carriage\r\nreturns\r\nkept\r",
        std::string(2046, 'x') + "\n",  // exactly 2047 bytes with its newline
        std::string(2047, 'x') + "\n",  // 2048 bytes: the newline comes alone
        std::string(2047, 'x'),         // 2047 bytes at the end of the file
        std::string(4094, 'x') + "\nshort\n",
        std::string(5000, 'y'),
    };
    for (const std::string& content : cases) {
        SCOPED_TRACE(testing::Message() << "content of " << content.size() << " bytes");
        const std::string path = dir.write("lines", content);
        ZELK_FILE file;
        ASSERT_TRUE(file.open_file(path, R));
        EXPECT_EQ(model_lines(content), read_lines(file));
        std::string line = "stale";
        EXPECT_FALSE(file.read_string(line));  // stays at the end
        EXPECT_EQ("", line);
    }
}

// The standard line reader's text view would cut each line at its first NUL
// and drop the bytes after it; every byte read must reach the caller.
TEST_F(zelk_file, lines_keep_their_nul_bytes) {
    struct CASE {
        std::string content;
        std::vector<std::string> lines;
    };
    const CASE cases[] = {
        {"ab\0cd\nnext\n"s, {"ab\0cd\n"s, "next\n"}},
        {"\0starts with a NUL\n"s, {"\0starts with a NUL\n"s}},
        {"\0"s, {"\0"s}},
        {"\0\0\n\0"s, {"\0\0\n"s, "\0"s}},
        {std::string(2047, '\0') + "tail\n", {std::string(2047, '\0'), "tail\n"}},
        {std::string(2046, 'x') + "\0y\n"s, {std::string(2046, 'x') + "\0"s, "y\n"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(testing::Message() << "content of " << c.content.size() << " bytes");
        const std::string path = dir.write("nul", c.content);
        ZELK_FILE file;
        ASSERT_TRUE(file.open_file(path, R | B));
        EXPECT_EQ(c.lines, read_lines(file));
    }
}

TEST_F(zelk_file, read_and_read_string_share_one_position) {
    const std::string path = dir.write("mixed", "alpha\nBETAgamma\nrest");
    ZELK_FILE file;
    ASSERT_TRUE(file.open_file(path, R));
    std::string line;
    char block[16] = {};
    ASSERT_TRUE(file.read_string(line));
    EXPECT_EQ("alpha\n", line);
    ASSERT_EQ(4u, file.read(block, 4));
    EXPECT_EQ("BETA", std::string(block, 4));
    ASSERT_TRUE(file.read_string(line));
    EXPECT_EQ("gamma\n", line);
    EXPECT_EQ(0u, file.read(block, 0));
    ASSERT_EQ(4u, file.read(block, 16));  // short count at the end of the file
    EXPECT_EQ("rest", std::string(block, 4));
    EXPECT_EQ(0u, file.read(block, 16));
    EXPECT_FALSE(file.read_string(line));
    EXPECT_EQ(0u, file.read(nullptr, 4));  // no buffer: nothing read, no crash
}

// Lines of every length, NULs and carriage returns among their bytes, read
// in a random mix with raw blocks: both follow one position in the content.
TEST_F(zelk_file, random_reads_follow_the_content) {
    std::mt19937 rng(7);
    const char alphabet[] = {'a', 'z', '\0', '\r', '\xff', ' '};
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);
    std::uniform_int_distribution<int> kind(0, 3);
    // Around the 2047-byte cut, longer than it, and short, twice as often.
    using LENGTH = std::uniform_int_distribution<std::size_t>;
    LENGTH lengths[] = {LENGTH(2040, 2056), LENGTH(2057, 9000), LENGTH(0, 120), LENGTH(0, 120)};
    std::string content;
    while (content.size() < 200000) {
        const std::size_t length = lengths[kind(rng)](rng);
        for (std::size_t i = 0; i < length; ++i)
            content.push_back(alphabet[pick(rng)]);
        content.push_back('\n');
    }
    content.resize(content.size() - 1);  // the last line has no newline
    const std::string path = dir.write("random", content);

    ZELK_FILE file;
    ASSERT_TRUE(file.open_file(path, R));
    std::uniform_int_distribution<std::uint32_t> block_size(0, 5000);
    std::vector<char> block(5000);
    std::string line;
    std::size_t at = 0;
    while (at < content.size()) {
        SCOPED_TRACE(testing::Message() << "at byte " << at);
        if (kind(rng) == 0) {
            const std::uint32_t count = block_size(rng);
            const std::string expected = content.substr(at, count);
            ASSERT_EQ(expected.size(), file.read(block.data(), count));
            ASSERT_EQ(expected, std::string(block.data(), expected.size()));
            at += expected.size();
        } else {
            const std::string expected = model_lines(content.substr(at, 2047)).front();
            ASSERT_TRUE(file.read_string(line));
            ASSERT_EQ(expected, line);
            at += expected.size();
        }
    }
    EXPECT_FALSE(file.read_string(line));
    EXPECT_EQ(0u, file.read(block.data(), 1));
}

TEST_F(zelk_file, closed_object_touches_nothing) {
    const std::string path = dir.write("data", "line\n");
    ZELK_FILE file;
    std::string line = "stale";
    char byte = 0;
    EXPECT_FALSE(file.read_string(line));  // never opened
    EXPECT_EQ("", line);
    EXPECT_EQ(0u, file.read(&byte, 1));
    file.close_file();

    const std::size_t before = open_descriptors();
    ASSERT_TRUE(file.open_file(path, R));
    file.close_file();
    file.close_file();  // the second close does nothing
    EXPECT_EQ(before, open_descriptors());
    line = "stale";
    EXPECT_FALSE(file.read_string(line));
    EXPECT_EQ("", line);
    EXPECT_EQ(0u, file.read(&byte, 1));
    EXPECT_EQ("line\n", zelk_test::read_file(path));
}

// Reopening used to replace the handle and leak the stream held; a failed
// reopen must leave the object closed, not holding the old stream either.
TEST_F(zelk_file, reopening_closes_the_stream_held_first) {
    const std::string first = dir.write("first", "first\n");
    const std::string second = dir.write("second", "second\n");
    const std::size_t before = open_descriptors();
    {
        ZELK_FILE file;
        ASSERT_TRUE(file.open_file(first, R));
        EXPECT_EQ(before + 1, open_descriptors());
        ASSERT_TRUE(file.open_file(second, R));
        EXPECT_EQ(before + 1, open_descriptors());
        std::string line;
        EXPECT_TRUE(file.read_string(line));
        EXPECT_EQ("second\n", line);

        struct FAILING {
            std::string path;
            std::uint32_t flags;
        };
        const FAILING failing[] = {
            {dir.file("missing"), R}, {first, 0}, {first, T}, {first + "\0"s, R}};
        for (const FAILING& f : failing) {
            SCOPED_TRACE(testing::Message()
                         << "path of " << f.path.size() << " bytes, flags " << f.flags);
            ASSERT_TRUE(file.open_file(second, R));
            EXPECT_FALSE(file.open_file(f.path, f.flags));
            EXPECT_EQ(before, open_descriptors());
            line = "stale";
            EXPECT_FALSE(file.read_string(line));
            EXPECT_EQ("", line);
        }
        ASSERT_TRUE(file.open_file(first, R));
        EXPECT_EQ(before + 1, open_descriptors());
    }
    EXPECT_EQ(before, open_descriptors());  // the destructor closed it
}

// Through its NUL-terminated view "report.txt\0.cfg" names "report.txt"; opening
// it for writing would have emptied that file.
TEST_F(zelk_file, refuses_a_path_holding_a_nul_byte) {
    const std::string report = dir.write("report.txt", "keep me\n");
    for (const std::uint32_t flags : {R, W, A}) {
        ZELK_FILE file;
        EXPECT_FALSE(file.open_file(report + "\0.cfg"s, flags)) << "flags " << flags;
        EXPECT_FALSE(file.open_file("\0"s + report, flags)) << "flags " << flags;
        std::string line = "stale";
        EXPECT_FALSE(file.read_string(line));
        EXPECT_EQ("", line);
    }
    EXPECT_EQ("keep me\n", zelk_test::read_file(report));
    EXPECT_FALSE(std::filesystem::exists(dir.file("report.txt.cfg")));
}

TEST_F(zelk_file, directory_reads_nothing) {
    ZELK_FILE file;
    file.open_file(dir.path(), R);  // the system may open a directory for reading
    std::string line = "stale";
    char block[16];
    EXPECT_FALSE(file.read_string(line));
    EXPECT_EQ("", line);
    EXPECT_EQ(0u, file.read(block, sizeof block));
    EXPECT_FALSE(file.read_string(line));
    EXPECT_FALSE(file.open_file(dir.path(), W));
    EXPECT_FALSE(file.open_file(dir.path(), A));
}

TEST_F(zelk_file, open_read_and_close_allocate_nothing) {
    const std::string path = dir.write("data", "some bytes\n");
    ZELK_FILE file;
    char block[4];
    const std::string missing_path = dir.file("missing");
    const zelk_test::ALLOCATION_COUNTER counter;
    const bool opened = file.open_file(path, R | T);
    const std::uint32_t got = file.read(block, sizeof block);
    const bool reopened = file.open_file(path, A);
    file.close_file();
    const bool missing = file.open_file(missing_path, R);
    EXPECT_EQ(0u, counter.count());
    EXPECT_TRUE(opened);
    EXPECT_EQ(4u, got);
    EXPECT_TRUE(reopened);
    EXPECT_FALSE(missing);
}

TEST_F(zelk_file, read_string_reuses_the_capacity_of_line) {
    const std::string content = std::string(2999, 'x') + "\n" + hundred_byte_lines(100);
    const std::string path = dir.write("lines", content);
    ZELK_FILE file;
    ASSERT_TRUE(file.open_file(path, R));
    std::string line;
    ASSERT_TRUE(file.read_string(line));  // 2047 bytes: the longest a line gets
    const zelk_test::ALLOCATION_COUNTER counter;
    std::size_t lines = 1;
    std::size_t bytes = line.size();
    while (file.read_string(line)) {
        ++lines;
        bytes += line.size();
    }
    EXPECT_EQ(0u, counter.count());
    EXPECT_EQ(model_lines(content).size(), lines);
    EXPECT_EQ(content.size(), bytes);
}

// An allocation failure while copying a line propagates with `line` empty, and
// the retry reads that same line: also lines that straddle the stream's buffer
// (64 KiB, or a disk block of 4 KiB when stdio allocates it), short and long.
TEST_F(zelk_file, allocation_failure_leaves_the_line_unread) {
    const std::string content =
        hundred_byte_lines(650) + std::string(3000, 'z') + "\n" + hundred_byte_lines(20) + "end";
    const std::string path = dir.write("lines", content);
    ZELK_FILE file;
    ASSERT_TRUE(file.open_file(path, R));
    for (const std::string& expected : model_lines(content)) {
        SCOPED_TRACE(expected.substr(0, 10));
        std::string line;
        bool got = false;
        const std::uint64_t points = zelk_test::for_each_allocation_failure(
            [&] { line = std::string(); }, [&] { got = file.read_string(line); },
            [&](std::uint64_t) { EXPECT_EQ("", line); });
        EXPECT_EQ(expected.size() > 15 ? 1u : 0u, points);  // short strings need no block
        EXPECT_TRUE(got);
        EXPECT_EQ(expected, line);
    }
    std::string line;
    EXPECT_FALSE(file.read_string(line));
}

// When setvbuf refuses the buffer open_file offers, stdio reads through one
// it allocates itself; the sanitizer and memcheck runs see the refused one
// freed.
TEST_F(zelk_file, refused_stream_buffer_leaves_stdio_its_own) {
    const std::string content = hundred_byte_lines(700);  // longer than either buffer
    const std::string path = dir.write("lines", content);
    ZELK_FILE file;
    refuse_setvbuf = true;
    const bool opened = file.open_file(path, R);
    refuse_setvbuf = false;
    ASSERT_TRUE(opened);
    EXPECT_EQ(model_lines(content), read_lines(file));
}

// 64-bit file offsets: on 32-bit x86 a plain open refuses a file of 2 GiB or
// more. The file is sparse, so it costs no disk space.
TEST_F(zelk_file, reads_the_end_of_a_3_gib_file) {
    const std::string path = dir.file("big");
    const std::uint64_t size = 3ull << 30;
    const std::string tail = "the last line\n";
    const std::uint64_t tail_at = size - tail.size();
    int fd = open64(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    struct stat64 status = {};
    const bool made = ftruncate64(fd, static_cast<off64_t>(size)) == 0 &&
                      pwrite64(fd, tail.data(), tail.size(), static_cast<off64_t>(tail_at)) ==
                          static_cast<ssize_t>(tail.size()) &&
                      fstat64(fd, &status) == 0 && status.st_blocks < (64 << 20) / 512;
    close(fd);
    if (!made)
        GTEST_SKIP() << "the file system here does not keep a sparse file of 3 GiB";

    ZELK_FILE file;
    ASSERT_TRUE(file.open_file(path, R | B));
    // The wrapper cannot seek, and reading 3 GiB of zeros takes seconds: move
    // the shared file offset to 4 KiB before the end, ahead of the first read.
    fd = descriptor_of(path);
    ASSERT_GE(fd, 0);
    const std::uint64_t start = tail_at - 4096;
    ASSERT_EQ(static_cast<off64_t>(start), lseek64(fd, static_cast<off64_t>(start), SEEK_SET));

    std::vector<char> block(4096, 'x');
    ASSERT_EQ(4096u, file.read(block.data(), 4096));
    EXPECT_EQ(std::vector<char>(4096, '\0'), block);
    std::string line;
    EXPECT_TRUE(file.read_string(line));
    EXPECT_EQ(tail, line);
    EXPECT_FALSE(file.read_string(line));
    EXPECT_EQ(0u, file.read(block.data(), 1));
}

// On a non-blocking descriptor the read after a partial line fails with
// EAGAIN: the bytes taken come back as the line, and the next call reads on
// after them. Before, the call answered false and those bytes were gone.
TEST_F(zelk_file, read_that_would_block_keeps_the_partial_line) {
    FIFO_READER fifo(dir);
    const int fd = fifo.reader();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK));
    expect_paused_writes(fifo, paused_writes("false EAGAIN"));
}

// A signal whose handler lacks SA_RESTART ends a blocked read with EINTR: the
// same as EAGAIN. A timer signals every 5 ms, so each read that finds the FIFO
// empty blocks until the next signal.
TEST_F(zelk_file, interrupted_read_keeps_the_partial_line) {
    struct sigaction action = {};
    action.sa_handler = count_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    struct sigaction previous = {};
    ASSERT_EQ(0, sigaction(SIGALRM, &action, &previous));
    const itimerval every_5_ms = {{0, 5000}, {0, 5000}};
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &every_5_ms, nullptr));
    {
        FIFO_READER fifo(dir);
        expect_paused_writes(fifo, paused_writes("false EINTR"));
    }
    // Stop the timer with the signal blocked and take one still pending, so
    // that none reaches the previous action (by default, ending the process).
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm_only, nullptr);
    const itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    const timespec no_wait = {0, 0};
    sigtimedwait(&alarm_only, nullptr, &no_wait);
    sigaction(SIGALRM, &previous, nullptr);
    sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
    EXPECT_GE(alarms, 5);  // every "false EINTR" step and every cut line
}

// Every allocating call failed at each of its allocations in turn.

using zelk_test::FAILURE_CASE;
using zelk_test::no_check;
using zelk_test::run;

TEST(zelk_file_alloc, read_string_keeps_its_promise_at_every_failing_allocation) {
    const zelk_test::TEMP_DIR dir;
    const std::string long_line(100, 'L');
    const std::string path =
        dir.write("lines.txt", long_line + "\nshort\n" + long_line + " again\n");
    struct STATE {
        std::optional<ZELK_FILE> file;
        std::string line;
        bool read = false;
        bool opened = false;
        std::uint32_t count = 0;
        std::array<char, 8> block{};
    };
    auto s = std::make_shared<STATE>();
    // Opens the file and reads `skip` lines; `line` is left empty, in its own
    // small buffer.
    auto open_after = [=](int skip) {
        return [=] {
            s->file.emplace();
            ASSERT_TRUE(s->file->open_file(path, ZELK_FILE::OPEN_READ_ONLY));
            for (int i = 0; i < skip; ++i)
                s->file->read_string(s->line);
            std::string().swap(s->line);
            s->read = false;
        };
    };
    // A line longer than `line`'s own buffer: the copy allocates once. On a
    // failure `line` is empty and the line still unread, so the next call
    // reads it.
    auto long_line_after = [=](const std::string& name, int skip, const std::string& expected) {
        return FAILURE_CASE{name,
                            1,
                            open_after(skip),
                            [=] { s->read = s->file->read_string(s->line); },
                            [=] {
                                EXPECT_FALSE(s->read);
                                EXPECT_EQ("", s->line);
                                EXPECT_TRUE(s->file->read_string(s->line));
                                EXPECT_EQ(expected, s->line) << "read again after the failure";
                            },
                            [=] {
                                EXPECT_TRUE(s->read);
                                EXPECT_EQ(expected, s->line);
                            }};
    };
    const std::vector<FAILURE_CASE> cases = {
        long_line_after("read_string of a 101-byte first line", 0, long_line + "\n"),
        long_line_after("read_string of a 107-byte line the stream has buffered", 2,
                        long_line + " again\n"),
        {"read_string of a 6-byte line", 0, open_after(1),
         [=] { s->read = s->file->read_string(s->line); }, no_check,
         [=] {
             EXPECT_TRUE(s->read);
             EXPECT_EQ("short\n", s->line);
         }},
        {"read_string at the end of the file", 0, open_after(3),
         [=] { s->read = s->file->read_string(s->line); }, no_check,
         [=] {
             EXPECT_FALSE(s->read);
             EXPECT_EQ("", s->line);
         }},
        {"open_file, read and close_file", 0,
         [=] {
             s->file.emplace();
             s->count = 0;
         },
         [=] {
             s->opened = s->file->open_file(path, ZELK_FILE::OPEN_READ_ONLY);
             s->count = s->file->read(s->block.data(), 8);
             s->file->close_file();
         },
         no_check,
         [=] {
             EXPECT_TRUE(s->opened);
             EXPECT_EQ(8u, s->count);
             EXPECT_EQ(std::string(8, 'L'), std::string(s->block.data(), 8));
         }},
        {"destructor with a file open", 0, open_after(1), [=] { s->file.reset(); }, no_check,
         [] {}},
    };
    for (const FAILURE_CASE& one : cases)
        run(one);
}
