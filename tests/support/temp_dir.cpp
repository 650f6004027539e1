// temp_dir.cpp: temporary folders for file tests.
// SPDX-License-Identifier: MIT

#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace zelk_test {

// Gives each object a fresh folder on disk for test files, and reads files back whole. The
// constructor settles the path in root, which write builds on and the destructor deletes.
TEMP_DIR::TEMP_DIR() {
    const char* base = std::getenv("ZELK_TEST_TMPDIR");
    // An empty variable counts as unset; otherwise the folder would land directly under the
    // filesystem root.
    if (base == nullptr || *base == '\0')
        base = std::getenv("TMPDIR");
    if (base == nullptr || *base == '\0')
        base = "/tmp";
    std::filesystem::create_directories(base);
    std::string pattern = std::string(base) + "/zelk-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed below " + std::string(base));
    root = name.data();
}

TEMP_DIR::~TEMP_DIR() {
    // Takes filesystem errors that would otherwise be thrown out of the destructor and end the
    // program.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::string TEMP_DIR::write(const std::string& name, const std::string& bytes) const {
    const std::string path = file(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // A file that could not be opened yields an empty string, the same as an empty file.
    all << in.rdbuf();
    return all.str();
}

}  // namespace zelk_test
