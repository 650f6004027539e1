// zelk_obj_list_test.cpp

#include "zelk/containers/zelk_obj_list.h"

#include <gtest/gtest.h>

TEST(zelk_obj_list, builds) { SUCCEED(); }
