#include "agents/oracle/common/orcobj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

/* A context as the database holds it: copied whole into memory of its own,
   with guard bytes on both sides that the copy must leave alone. */
TEST(OrcObj, CopiedContextIsIdenticalAndSelfContained) {
  orcObj_t ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.qelHandle = 7;
  ctx.state = ORC_STATE_BACKUP;
  ctx.block_size = 262144;
  snprintf(ctx.optValues[KYXO_OPT_FS], KYXO_OPT_SIZE, "%s", "/aqelorc");
  snprintf(ctx.objName.ll, sizeof ctx.objName.ll, "%s", "/piece1");
  snprintf(ctx.legacyPswd, sizeof ctx.legacyPswd, "%s", "x");
  ctx.errorCode = SBT_ERROR_EOF;

  const size_t guard = 64;
  std::vector<unsigned char> mem(sizeof(orcObj_t) + 2 * guard, 0xA5);
  memcpy(mem.data() + guard, &ctx, sizeof ctx);
  for (size_t i = 0; i < guard; i++) {
    EXPECT_EQ(mem[i], 0xA5);
    EXPECT_EQ(mem[mem.size() - 1 - i], 0xA5);
  }
  orcObj_t back;
  memcpy(&back, mem.data() + guard, sizeof back);
  EXPECT_EQ(0, memcmp(&back, &ctx, sizeof ctx));
  EXPECT_STREQ(back.optValues[KYXO_OPT_FS], "/aqelorc");
  EXPECT_STREQ(back.objName.ll, "/piece1");
  /* A zeroed context has no pointers at all. */
  EXPECT_EQ(back.infoItemsP, nullptr);
  EXPECT_EQ(back.gatherBuffP, nullptr);
  EXPECT_EQ(back.testDataFileP, nullptr);
}

TEST(OrcObj, MediaManagerVersionIsOneByteEach) {
  EXPECT_EQ(mmsvsn >> 24, 8u);
  EXPECT_EQ((mmsvsn >> 16) & 0xff, 1u);
  EXPECT_EQ((mmsvsn >> 8) & 0xff, 23u);
  EXPECT_EQ(mmsvsn & 0xff, 0u);
}

}  // namespace
