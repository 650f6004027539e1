// zelk_file.cpp: the file wrapper over stdio streams.

#include "zelk/file/zelk_file.h"

const std::uint32_t ZELK_FILE::OPEN_READ_ONLY;
const std::uint32_t ZELK_FILE::OPEN_WRITE_ONLY;
const std::uint32_t ZELK_FILE::OPEN_APPEND;
const std::uint32_t ZELK_FILE::OPEN_TEXT_MODE;
const std::uint32_t ZELK_FILE::OPEN_BINARY_MODE;
const std::uint32_t ZELK_FILE::BUFFER_MAX_SIZE;

ZELK_FILE::ZELK_FILE() : stream(nullptr) {}
ZELK_FILE::~ZELK_FILE() {}
bool ZELK_FILE::open_file(const std::string&, std::uint32_t) { return false; }
void ZELK_FILE::close_file() {}
bool ZELK_FILE::read_string(std::string& line) {
    line.clear();
    return false;
}
std::uint32_t ZELK_FILE::read(void*, std::uint32_t) { return 0; }
