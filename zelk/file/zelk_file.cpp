// zelk_file.cpp: the file wrapper over stdio streams.
// SPDX-License-Identifier: MIT

#include "zelk/file/zelk_file.h"

#include <stdio.h>      // getc_unlocked, fopen64, fseeko64: POSIX and large-file stdio
#include <stdio_ext.h>  // __fsetlocking

#include <algorithm>
#include <cstdlib>
#include <cstring>

const std::uint32_t ZELK_FILE::OPEN_READ_ONLY;
const std::uint32_t ZELK_FILE::OPEN_WRITE_ONLY;
const std::uint32_t ZELK_FILE::OPEN_APPEND;
const std::uint32_t ZELK_FILE::OPEN_TEXT_MODE;
const std::uint32_t ZELK_FILE::OPEN_BINARY_MODE;
const std::uint32_t ZELK_FILE::BUFFER_MAX_SIZE;

namespace {

// A line holds at most this many bytes: the line buffer keeps one byte for the
// terminating NUL of the standard line reader, whose limits read_string keeps.
const std::size_t LINE_MAX_BYTES = ZELK_FILE::BUFFER_MAX_SIZE - 1;

static_assert((ZELK_FILE::OPEN_BINARY_MODE &
               (ZELK_FILE::OPEN_READ_ONLY | ZELK_FILE::OPEN_WRITE_ONLY | ZELK_FILE::OPEN_APPEND |
                ZELK_FILE::OPEN_TEXT_MODE)) == 0 &&
                  (ZELK_FILE::OPEN_BINARY_MODE & (ZELK_FILE::OPEN_BINARY_MODE - 1)) == 0,
              "the binary flag is a single bit no other flag uses");

#if defined(__GLIBC__)
// glibc's mark of a buffer that its stream did not allocate and so does not
// free (_IO_USER_BUF in its libio.h).
const int CALLER_BUFFER_FLAG = 0x0001;

// What a stream reads into. stdio takes st_blksize, 4 KiB on most file
// systems, and reads one such block per read(2): at 2047-byte lines those
// calls took most of the time, more than std::getline (8 KiB) took in all.
// 64 KiB need a sixteenth of the calls.
const std::size_t STREAM_BUFFER_BYTES = 64 * 1024;

// Gives `stream`, on which nothing was read yet, a buffer of
// STREAM_BUFFER_BYTES from malloc that fclose frees, as it frees the one
// stdio allocates itself on the first read. When malloc fails, setvbuf is
// given no buffer and lets stdio allocate its own, and when setvbuf refuses,
// stdio allocates its own on the first read.
void widen_buffer(std::FILE* stream) {
    char* const buffer = static_cast<char*>(std::malloc(STREAM_BUFFER_BYTES));
    if (setvbuf(stream, buffer, _IOFBF, STREAM_BUFFER_BYTES) != 0) {
        std::free(buffer);
        return;
    }
    // setvbuf marks a buffer it was given as the caller's; unmarked, it is
    // the stream's. One that stdio allocated itself bears no mark.
    stream->_flags &= ~CALLER_BUFFER_FLAG;
}

// The glibc stream keeps its unread bytes in [_IO_read_ptr, _IO_read_end):
// the two fields that the library's own inline getc_unlocked reads and
// advances, so moving the read pointer on by n bytes is n getc_unlocked calls.

// The length of the next line when the stream holds all of it in its buffer
// already (up to a newline, or LINE_MAX_BYTES bytes), otherwise 0.
std::size_t buffered_line_size(const std::FILE* stream) {
    const char* const next = stream->_IO_read_ptr;
    if (next >= stream->_IO_read_end)
        return 0;
    const std::size_t buffered = static_cast<std::size_t>(stream->_IO_read_end - next);
    const void* const newline = std::memchr(next, '\n', std::min(buffered, LINE_MAX_BYTES));
    if (newline != nullptr)
        return static_cast<std::size_t>(static_cast<const char*>(newline) - next) + 1;
    return buffered >= LINE_MAX_BYTES ? LINE_MAX_BYTES : 0;
}
#endif

// Moves the next line of `stream` into `out` and returns its length: exactly
// the bytes fgets would take from the stream (at most LINE_MAX_BYTES, ending
// after a newline or at the end of the file), but counted, so a NUL byte read
// from the file is an ordinary byte. Returns 0 when nothing was read. A read
// that fails after some bytes came (EAGAIN on a non-blocking descriptor, EINTR
// from a signal without SA_RESTART, or a real error) ends the line there
// instead, where fgets would drop them: they have left the stream, and only
// this line can hand them over.
std::size_t take_line(std::FILE* stream, char* out) {
    // Once the end of the file was seen the stream reads nothing more. Only
    // then is the end flag set, so below it clearerr resets just the error
    // flag, which then tells this call's errors from earlier ones.
    if (feof_unlocked(stream))
        return 0;
    clearerr_unlocked(stream);

    std::size_t size = 0;
    while (size < LINE_MAX_BYTES) {
#if defined(__GLIBC__)
        // Take what the buffer holds in one scan.
        char* const next = stream->_IO_read_ptr;
        if (next < stream->_IO_read_end) {
            const std::size_t buffered = static_cast<std::size_t>(stream->_IO_read_end - next);
            const std::size_t wanted = std::min(buffered, LINE_MAX_BYTES - size);
            const void* const newline = std::memchr(next, '\n', wanted);
            const std::size_t taken =
                newline != nullptr
                    ? static_cast<std::size_t>(static_cast<const char*>(newline) - next) + 1
                    : wanted;
            std::memcpy(out + size, next, taken);
            stream->_IO_read_ptr = next + taken;
            size += taken;
            if (newline != nullptr)
                break;
            continue;
        }
#endif
        // An empty buffer: getc_unlocked refills it and hands over its first byte.
        const int byte = getc_unlocked(stream);
        if (byte == EOF)
            break;
        out[size++] = static_cast<char>(byte);
        if (byte == '\n')
            break;
    }
    if (!ferror_unlocked(stream) || size == 0)
        return size;  // after a failed read, errno stays as the C library set it
    // With its error flag off the stream reads on after the bytes taken; the
    // next call tries the read again and reports a failure that persists.
    clearerr_unlocked(stream);
    return size;
}

}  // namespace

ZELK_FILE::ZELK_FILE() : stream(nullptr) {}

// This type's own close_file, whatever a derived type puts in its place.
ZELK_FILE::~ZELK_FILE() { ZELK_FILE::close_file(); }

bool ZELK_FILE::open_file(const std::string& path, std::uint32_t flags) {
    // The object owns one stream: a held one is closed before anything else,
    // so every way out below leaves either the new stream or none.
    ZELK_FILE::close_file();

    // The path reaches the system through its NUL-terminated view; one with a
    // NUL inside would open a file other than the one it names.
    if (path.find('\0') != std::string::npos)
        return false;

    // First match wins for the access letter and for the suffix; no other bit
    // is looked at. Three letters at most, so the mode text needs no allocation.
    char mode[4];
    char* end = mode;
    if ((flags & OPEN_READ_ONLY) != 0) {
        *end++ = 'r';
    } else if ((flags & OPEN_WRITE_ONLY) != 0) {
        *end++ = 'w';
    } else if ((flags & OPEN_APPEND) != 0) {
        *end++ = 'a';
        *end++ = '+';
    }
    if ((flags & OPEN_TEXT_MODE) != 0)
        *end++ = 't';
    else if ((flags & OPEN_BINARY_MODE) != 0)
        *end++ = 'b';
    *end = '\0';

    // The library refuses a mode without an access letter and ignores "t".
    stream = fopen64(path.c_str(), mode);
    if (stream == nullptr)
        return false;
    // Nobody else holds this stream and the object is used by one thread at a
    // time, so stdio's lock would guard nothing. Without it a line saves the
    // two atomic operations of taking and dropping it: a third of the time
    // of a 60-byte line.
    __fsetlocking(stream, FSETLOCKING_BYCALLER);
#if defined(__GLIBC__)
    if (mode[0] != 'w')  // a stream that reads
        widen_buffer(stream);
#endif
    return true;
}

void ZELK_FILE::close_file() {
    if (stream == nullptr)
        return;
    std::FILE* const closing = stream;
    stream = nullptr;
    std::fclose(closing);  // the stream is gone whatever it reports
}

bool ZELK_FILE::read_string(std::string& line) {
    line.clear();
    if (stream == nullptr)
        return false;

#if defined(__GLIBC__)
    // Most lines stand whole in the stream's buffer: copy them straight into
    // `line` and consume them only once the copy stands, so an allocation
    // failure leaves the stream in front of the line.
    if (const std::size_t size = buffered_line_size(stream)) {
        line.assign(stream->_IO_read_ptr, size);  // reuses the capacity of `line`
        stream->_IO_read_ptr += size;
        return true;
    }
#endif
    char buffer[BUFFER_MAX_SIZE];
    const std::size_t size = take_line(stream, buffer);
    if (size == 0)
        return false;
    try {
        line.assign(buffer, size);
    } catch (...) {
        // Hand the bytes back so that a retry reads this line again; a stream
        // that cannot seek back (a pipe) loses them.
        fseeko64(stream, -static_cast<off64_t>(size), SEEK_CUR);
        throw;
    }
    return true;
}

std::uint32_t ZELK_FILE::read(void* buffer, std::uint32_t count) {
    if (stream == nullptr || buffer == nullptr)
        return 0;
    return static_cast<std::uint32_t>(std::fread(buffer, 1, count, stream));
}
