#include <gtest/gtest.h>
#include "common/string/token.h"
TEST(TokenBasic, Placeholder) { EXPECT_EQ(Abbrev("SYNC", "SYNCDB", 4), 1); }
