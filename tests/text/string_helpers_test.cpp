// string_helpers_test.cpp

#include "zelk/text/string_helpers.h"

#include <gtest/gtest.h>

TEST(string_helpers, builds) { SUCCEED(); }
