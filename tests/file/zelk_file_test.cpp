// zelk_file_test.cpp

#include "zelk/file/zelk_file.h"

#include <gtest/gtest.h>

TEST(zelk_file, builds) { SUCCEED(); }
