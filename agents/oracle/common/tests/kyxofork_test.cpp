/* A channel process that forks while a backup or a restore is open: the
   child's start-up works and ends on its own, and the parent's piece commits
   and restores byte for byte. */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "agents/oracle/common/kyxopath.h"
#include "agents/oracle/common/kyxosbtint.h"
#include "agents/oracle/common/orcblock.h"
#include "sbt_repo.h"
#include "testbed/spawn.h"

using sbttest::SbtRepo;

namespace {

std::string blockOf(size_t size, unsigned seed) {
  std::string b(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return b;
}

class SbtFork : public SbtRepo {
 protected:
  /* sbtinit and sbtinit2 on `c`: 0, else the step that failed. */
  static int startUp(orcObj_t* c) {
    bserc se{-7, -7};
    sbtItem_t items[] = {{1, nullptr}};
    sbtItem_t* out = nullptr;
    if (sbtinit(&se, items, &out) != 0 || se.bsercoer != 0) return 1;
    uint64_t level = 2, vsn = 0x0a02;
    sbtItem_t items2[] = {{1, &level}, {2, &vsn}, {9999, nullptr}};
    return sbtinit2(c, 0, items2) == 0 ? 0 : 2;
  }
  static bool openBackup(orcObj_t* c, const std::string& piece, size_t blockSize) {
    std::string name = piece;
    char db[] = "KYXDB";
    sbtItem_t items[] = {{2, db}, {32, nullptr}};
    return sbtbackup(c, 0, &name[0], items, blockSize, 0, 1, 0) == 0;
  }
  static bool write(orcObj_t* c, const std::string& block) {
    std::string buf = block;
    return sbtwrite2(c, 0, &buf[0]) == 0;
  }
  /* Writes blockOf(blockSize, i) for i in [from, to), appending each to data. */
  static bool writeBlocks(orcObj_t* c, size_t blockSize, unsigned from, unsigned to, std::string& data) {
    for (unsigned i = from; i < to; ++i) {
      std::string b = blockOf(blockSize, i);
      if (!write(c, b)) return false;
      data += b;
    }
    return true;
  }
  /* Reads blocks until the end (true) or a failure (false); `most` blocks at most. */
  static bool read(orcObj_t* c, size_t blockSize, std::string& data, size_t most = SIZE_MAX) {
    std::string buf(blockSize, '\0');
    for (size_t n = 0; n < most; ++n) {
      uint64_t before = c->bytesMoved;
      if (sbtread2(c, 0, &buf[0]) != 0) return c->errorCode == SBT_ERROR_EOF;
      data.append(buf, 0, c->bytesMoved - before);
    }
    return true;
  }
  /* The child: its own start-up, a piece of its own backed up and restored,
     its end. The exit code names the step that failed. */
  static int child(const std::string& piece) {
    alarm(20); /* a child that hangs ends */
    orcObj_t* c = new orcObj_t;
    memset(c, 0, sizeof *c);
    if (int rc = startUp(c)) return 10 + rc;
    const std::string block = blockOf(65536, 99);
    if (!openBackup(c, piece, block.size())) {
      fprintf(stderr, "child: %s\n", c->nativeMsg);
      return 13;
    }
    if (!write(c, block) || sbtclose2(c, 0) != 0) return 16;
    std::string name = piece, back;
    if (sbtrestore(c, 0, &name[0], block.size()) != 0 || !read(c, block.size(), back) ||
        sbtclose2(c, 0) != 0 || back != block)
      return 14;
    if (sbtend(c, 0) != 0) return 15;
    return 0;
  }
};

TEST_F(SbtFork, AChildsStartUpWorksAndTheParentsBackupCommits) {
  orcObj_t ctx;
  memset(&ctx, 0, sizeof ctx);
  ASSERT_EQ(startUp(&ctx), 0);
  const size_t bs = 256 << 10;
  std::string data;
  ASSERT_TRUE(openBackup(&ctx, "parent_piece", bs));
  ASSERT_TRUE(writeBlocks(&ctx, bs, 0, 6, data));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(child("child_piece"));
  EXPECT_EQ(testbed::waitExitWithin(pid, 40), 0);

  ASSERT_TRUE(writeBlocks(&ctx, bs, 6, 10, data));
  ASSERT_EQ(sbtclose2(&ctx, 0), 0) << errorLog();
  std::string name = "parent_piece", back;
  ASSERT_EQ(sbtrestore(&ctx, 0, &name[0], bs), 0);
  EXPECT_TRUE(read(&ctx, bs, back));
  EXPECT_EQ(sbtclose2(&ctx, 0), 0);
  EXPECT_TRUE(back == data);
  EXPECT_EQ(objects("/child_piece"), 1);
  EXPECT_EQ(sbtend(&ctx, 0), 0);
}

TEST_F(SbtFork, AChildOfARestoreEndsAndTheParentsRestoreCompletes) {
  orcObj_t ctx;
  memset(&ctx, 0, sizeof ctx);
  ASSERT_EQ(startUp(&ctx), 0);
  const size_t bs = 1 << 20;
  std::string data;
  ASSERT_TRUE(openBackup(&ctx, "long_piece", bs));
  ASSERT_TRUE(writeBlocks(&ctx, bs, 0, 10, data)); /* long enough to be read by two threads */
  ASSERT_EQ(sbtclose2(&ctx, 0), 0);
  std::string name = "long_piece", back;
  ASSERT_EQ(sbtrestore(&ctx, 0, &name[0], bs), 0);
  ASSERT_TRUE(read(&ctx, bs, back, 3));
  usleep(2000); /* the restore's helper goes to sleep, waiting for the next block */

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(child("child_piece"));
  EXPECT_EQ(testbed::waitExitWithin(pid, 40), 0) << "-1: the child hung";

  EXPECT_TRUE(read(&ctx, bs, back));
  EXPECT_EQ(sbtclose2(&ctx, 0), 0);
  EXPECT_TRUE(back == data);
  EXPECT_EQ(sbtend(&ctx, 0), 0);
}

}  // namespace
