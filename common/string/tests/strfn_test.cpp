#include <gtest/gtest.h>
#include "common/string/strfn.h"
TEST(StrFnBasic, Placeholder) { EXPECT_EQ(StrLen("abc"), 3u); }
