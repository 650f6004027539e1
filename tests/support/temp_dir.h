// temp_dir.h: a temporary folder for tests that need real files.
// SPDX-License-Identifier: MIT

#ifndef ZELK_TESTS_SUPPORT_TEMP_DIR_H
#define ZELK_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

namespace zelk_test {

// Makes a fresh folder below $ZELK_TEST_TMPDIR (or $TMPDIR, or /tmp) and
// removes it with everything in it when destroyed.
class TEMP_DIR {
public:
    TEMP_DIR();
    ~TEMP_DIR();
    TEMP_DIR(const TEMP_DIR&) = delete;
    TEMP_DIR& operator=(const TEMP_DIR&) = delete;

    const std::string& path() const { return root; }
    // The path of `name` inside the folder.
    std::string file(const std::string& name) const { return root + "/" + name; }
    // Writes `bytes` to `name` inside the folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::string root;
};

// The whole content of the file at `path`.
std::string read_file(const std::string& path);

}  // namespace zelk_test

#endif  // ZELK_TESTS_SUPPORT_TEMP_DIR_H
