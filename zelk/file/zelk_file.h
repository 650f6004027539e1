// zelk_file.h: one file at a time through a stdio stream.
// SPDX-License-Identifier: MIT

#ifndef ZELK_FILE_ZELK_FILE_H
#define ZELK_FILE_ZELK_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "zelk/zelk_export.h"

// Opens a file by a word of flag bits, reads it line by line into strings or
// in raw blocks, and closes it; it never writes and never interprets contents.
//
// Owns the stream it holds and closes it when closed, reopened or destroyed.
// Invariant: `stream` is null whenever no file is open. Operations on an
// object with no file open touch no file and report false or 0. Costs:
// read_string allocates only when `line` lacks the capacity for the line it
// reads; open_file, close_file and read allocate nothing beyond stdio's own
// (open_file gives a file opened for reading or appending a 64 KiB stdio
// buffer from malloc in place of the disk block stdio would allocate; close
// frees either).
class ZELK_API ZELK_FILE {
public:
    // Flag bits for open_file. The access letter comes from the first of
    // READ_ONLY ("r"), WRITE_ONLY ("w", creates or empties), APPEND ("a+",
    // creates, keeps, writes at the end, reads from the start) that is set;
    // then TEXT_MODE adds "t", else BINARY_MODE adds "b". Other bits are ignored.
    static const std::uint32_t OPEN_READ_ONLY = 0x1;
    static const std::uint32_t OPEN_WRITE_ONLY = 0x10;
    static const std::uint32_t OPEN_APPEND = 0x100;
    static const std::uint32_t OPEN_TEXT_MODE = 0x1000;
    static const std::uint32_t OPEN_BINARY_MODE = 0x10000;
    // read_string reads at most BUFFER_MAX_SIZE - 1 bytes per call.
    static const std::uint32_t BUFFER_MAX_SIZE = 2048;

    ZELK_FILE();                           // no file open
    ZELK_FILE(const ZELK_FILE&) = delete;  // one owner per stream
    ZELK_FILE& operator=(const ZELK_FILE&) = delete;
    virtual ~ZELK_FILE();  // closes through its own close_file

    // Closes the stream held, if any, then opens `path` with the mode the
    // flags give (64-bit file offsets, so files of 2 GiB and more open on
    // 32-bit x86 too). False, with no file open, when no access flag is set,
    // when `path` holds a NUL byte (it would name a shorter path), or when the
    // system refuses; a directory may open for reading and then reads nothing.
    virtual bool open_file(const std::string& path, std::uint32_t flags);
    // Closes the stream; does nothing when no file is open.
    virtual void close_file();
    // Empties `line`, then reads the next line into it: every byte up to and
    // including a newline, or up to the end of the file, at most
    // BUFFER_MAX_SIZE - 1 bytes (a longer line comes in pieces). NUL bytes and
    // carriage returns are kept. A read that fails after part of a line
    // (EAGAIN on a non-blocking descriptor, EINTR from a signal handler without
    // SA_RESTART, a read error) ends the line there, and the next call goes on
    // after it. False, with `line` empty, at the end of the file, when a read
    // fails before any byte came (errno as the C library set it, so EAGAIN or
    // EINTR tell an interruption from the end) or with no file open. A failure
    // to allocate for `line` propagates with `line` empty and the line left
    // unread, except on a stream that cannot seek back (a pipe), where its
    // bytes may be lost.
    virtual bool read_string(std::string& line);
    // Reads up to `count` bytes into `buffer` and returns how many came; fewer
    // at the end of the file or on a read error, 0 with no file open or a null
    // `buffer`. Goes on exactly where read_string stopped, and the other way round.
    virtual std::uint32_t read(void* buffer, std::uint32_t count);

private:
    std::FILE* stream;
};

#endif  // ZELK_FILE_ZELK_FILE_H
