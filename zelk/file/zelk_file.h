// zelk_file.h: one file at a time through a stdio stream.

#ifndef ZELK_FILE_ZELK_FILE_H
#define ZELK_FILE_ZELK_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "zelk/zelk_export.h"

// Opens a file by a word of flag bits, reads it line by line into strings or
// in raw blocks, and closes it. Owns the stream it holds. Invariant: `stream`
// is null whenever no file is open.
class ZELK_API ZELK_FILE {
public:
    static const std::uint32_t OPEN_READ_ONLY = 0x1;
    static const std::uint32_t OPEN_WRITE_ONLY = 0x10;
    static const std::uint32_t OPEN_APPEND = 0x100;
    static const std::uint32_t OPEN_TEXT_MODE = 0x1000;
    static const std::uint32_t OPEN_BINARY_MODE = 0x10000;
    static const std::uint32_t BUFFER_MAX_SIZE = 2048;

    ZELK_FILE();                               // no file open
    ZELK_FILE(const ZELK_FILE&) = delete;      // one owner per stream
    ZELK_FILE& operator=(const ZELK_FILE&) = delete;
    virtual ~ZELK_FILE();

    virtual bool open_file(const std::string& path, std::uint32_t flags);
    virtual void close_file();
    virtual bool read_string(std::string& line);
    virtual std::uint32_t read(void* buffer, std::uint32_t count);

private:
    std::FILE* stream;
};

#endif  // ZELK_FILE_ZELK_FILE_H
