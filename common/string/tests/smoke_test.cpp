/*
 * Checks that the two configured installation directories are not empty strings.
 */
#include <gtest/gtest.h>
#include "kyx_config.h"

TEST(Build, InstallationDirectoriesAreSet) {
  EXPECT_STRNE(KYX_AGENT_DIR, "");
  EXPECT_STRNE(KYX_API_DIR, "");
}
