/* The SBT 2.0 data paths in-process against the real storage-server library
   and its repository. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "agents/oracle/common/kyxopathint.h"
#include "kyxopath_env.h"

namespace pathtest {
namespace {

std::string join(const std::vector<std::string>& blocks) {
  std::string s;
  for (const auto& b : blocks) s += b;
  return s;
}

bool contains(const std::vector<std::string>& v, const std::string& needle) {
  for (const auto& s : v)
    if (s.find(needle) != std::string::npos) return true;
  return false;
}

class SbtPath : public PathEnv {};

/* Round trips at several block and piece sizes, with and without gathering;
   the restored bytes are the backed-up bytes. */
TEST_F(SbtPath, RoundTripsRestoreTheSameBytes) {
  struct Case {
    size_t block, blocks;
    int gather; /* 0: off; else the flag's number */
  } cases[] = {
      {4096, 0, 0}, {4096, 1, 0},  {262144, 9, 0}, {1000, 7, 0}, /* block not a power of 2 */
      {512, 8, 4},  {512, 6, 4},   {65536, 5, 4},  {512, 2, 4},  /* flush of the remainder */
      {4096, 3, -2},                                             /* number below 1: 1 */
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << " x " << c.blocks << " gather "
                                    << c.gather);
    clearFlags();
    if (c.gather) TEST_BUFFERORACLEDATA = TestFlag{1, c.gather, nullptr};
    std::string piece = "p" + std::to_string(++n);
    auto blocks = makeBlocks(c.block, c.blocks, static_cast<unsigned>(n));
    ASSERT_EQ(backup(piece, blocks), 0) << failedCall << ": " << ctx.nativeMsg;
    EXPECT_EQ(ctx.state, ORC_STATE_CLOSED);
    EXPECT_EQ(ctx.qelHandle, 0u);
    EXPECT_EQ(ctx.gatherBuffP, nullptr);
    EXPECT_EQ(ctx.bytesMoved, c.block * c.blocks);
    std::string data;
    ASSERT_TRUE(restore(piece, c.block, data)) << ctx.nativeMsg;
    EXPECT_TRUE(data == join(blocks));
    EXPECT_EQ(ctx.bufferCount, static_cast<int>(c.blocks));
  }
}

/* Gathering four blocks: three calls send nothing, the fourth sends them all
   as one buffer; a close with two blocks gathered sends both. */
TEST_F(SbtPath, GatheringSendsFullBuffersAndTheRemainderAtClose) {
  TEST_BUFFERORACLEDATA = TestFlag{1, 4, nullptr};
  auto blocks = makeBlocks(1024, 6, 3);
  char name[] = "g1";
  ASSERT_EQ(sbtbackup(&ctx, 0, name, nullptr, 1024, 0, 1, 0), 0) << ctx.nativeMsg;
  EXPECT_EQ(ctx.gatherSize, 4096u);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(sbtwrite2(&ctx, 0, &blocks[i][0]), 0);
    EXPECT_EQ(ctx.bufferCount, 0);
    EXPECT_EQ(ctx.bytesMoved, 0u);
  }
  ASSERT_EQ(sbtwrite2(&ctx, 0, &blocks[3][0]), 0);
  EXPECT_EQ(ctx.bufferCount, 1);
  EXPECT_EQ(ctx.bytesMoved, 4096u);
  ASSERT_EQ(sbtwrite2(&ctx, 0, &blocks[4][0]), 0);
  ASSERT_EQ(sbtwrite2(&ctx, 0, &blocks[5][0]), 0);
  ASSERT_EQ(sbtclose2(&ctx, 0), 0) << ctx.nativeMsg;
  EXPECT_EQ(ctx.bufferCount, 2);
  EXPECT_EQ(ctx.bytesMoved, 6144u);
  std::string data;
  ASSERT_TRUE(restore("g1", 1024, data));
  EXPECT_TRUE(data == join(blocks));
}

/* An aborted gathered piece leaves nothing behind: not on the server, not in
   the next piece. */
TEST_F(SbtPath, AbortCommitsNothingAndLeavesNoStaleGatheredBytes) {
  TEST_BUFFERORACLEDATA = TestFlag{1, 4, nullptr};
  ASSERT_EQ(backup("a1", makeBlocks(512, 6, 1), SBTCLOSE2_ABORT), 0);
  EXPECT_EQ(ctx.state, ORC_STATE_CLOSED);
  EXPECT_EQ(ctx.gatherBuffP, nullptr);
  EXPECT_EQ(ctx.gatherUsed, 0u);
  EXPECT_TRUE(activeObjects().empty());
  EXPECT_FALSE(contains(eventTexts(), "/a1"));

  auto blocks = makeBlocks(512, 4, 2);
  ASSERT_EQ(backup("a2", blocks), 0) << ctx.nativeMsg;
  std::string data;
  ASSERT_TRUE(restore("a2", 512, data));
  EXPECT_TRUE(data == join(blocks));
  EXPECT_EQ(activeObjects(), std::vector<std::string>{"/a2"});
}

/* A committed backup updates the filespace and sends both statistics
   messages; a restore sends its two. */
TEST_F(SbtPath, StatisticsOfBackupAndRestore) {
  ASSERT_EQ(backup("s1", makeBlocks(4096, 3, 1)), 0) << ctx.nativeMsg;
  EXPECT_EQ(occupancy("/aqelorc"), 12288);
  auto ev = eventTexts();
  EXPECT_TRUE(contains(ev, "The backup piece /aqelorc//s1 of 12288 bytes has been committed"));
  EXPECT_TRUE(contains(ev, "Backup statistics of /aqelorc//s1 \"KYXDB\": 12288 bytes"));
  EXPECT_TRUE(contains(ev, "deduplicated: No, size after deduplication 12288 bytes, reduction "
                           "0.00%; compressed: No, size after compression 12288 bytes"));
  EXPECT_TRUE(contains(ev, "encryption: None; LAN-free: No; final size 12288 bytes"));
  std::string data;
  ASSERT_TRUE(restore("s1", 4096, data));
  ev = eventTexts();
  EXPECT_TRUE(contains(ev, "The backup piece /aqelorc//s1 of 12288 bytes has been restored"));
  EXPECT_TRUE(contains(ev, "Restore statistics of /aqelorc//s1: 12288 bytes; elapsed time"));
}

/* The object query decides the codes: 7503 only for an existing object,
   7502 only for a missing one, 7501 for a failed query. */
TEST_F(SbtPath, ObjectQueryResultsGiveTheirOwnCodes) {
  ASSERT_EQ(backup("q1", makeBlocks(512, 1, 1)), 0);

  char q1[] = "q1", q2[] = "q2";
  EXPECT_EQ(sbtbackup(&ctx, 0, q1, nullptr, 512, 0, 1, 0), -1);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_EXISTS));
  EXPECT_EQ(ctx.state, ORC_STATE_CLOSED);
  EXPECT_EQ(ctx.qelHandle, 0u);

  EXPECT_EQ(sbtrestore(&ctx, 0, q2, 512), -1);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_NOTFOUND));
  EXPECT_EQ(ctx.state, ORC_STATE_CLOSED);
  EXPECT_EQ(ctx.qelHandle, 0u);

  faultPlan("qelBeginQuery * 2031\n");
  EXPECT_EQ(sbtbackup(&ctx, 0, q2, nullptr, 512, 0, 1, 0), -1);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_MM));
  EXPECT_EQ(ctx.qelHandle, 0u);
  EXPECT_EQ(sbtrestore(&ctx, 0, q1, 512), -1);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_MM));
  EXPECT_EQ(ctx.qelHandle, 0u);
}

/* A name another channel committed after the object query: the server
   refuses to replace its active version (2034) when the object starts. The
   backup ends as for a name the query found: 7503 with the server's text,
   the session ended, state 6, nothing stored; the name then backs up once
   it is free again. */
TEST_F(SbtPath, NameTakenAfterTheQueryGivesExistsAndEndsTheSession) {
  const std::string text = "An active object of that name exists already.";
  faultPlan("qelSendObj 1 2034\n");
  size_t before = errorLog().size();
  char name[] = "n1";
  EXPECT_EQ(sbtbackup(&ctx, 0, name, nullptr, 512, 0, 1, 0), -1);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_EXISTS));
  EXPECT_NE(std::string(ctx.nativeMsg).find(text), std::string::npos) << ctx.nativeMsg;
  EXPECT_NE(errorLog().find(text, before), std::string::npos);
  EXPECT_TRUE(contains(eventTexts(), text));
  EXPECT_EQ(ctx.state, ORC_STATE_CLOSED);
  EXPECT_EQ(ctx.qelHandle, 0u);
  EXPECT_TRUE(activeObjects().empty());

  faultPlan("");
  auto blocks = makeBlocks(512, 2, 3);
  ASSERT_EQ(backup("n1", blocks), 0) << failedCall << ": " << ctx.nativeMsg;
  std::string data;
  ASSERT_TRUE(restore("n1", 512, data));
  EXPECT_TRUE(data == join(blocks));
}

/* A misplaced open is refused before anything of the open piece changes,
   and the open backup still commits whole. */
TEST_F(SbtPath, WrongStateLeavesTheOpenBackupIntact) {
  auto blocks = makeBlocks(2048, 3, 5);
  char name[] = "w1", other[] = "w2";
  ASSERT_EQ(sbtbackup(&ctx, 0, name, nullptr, 2048, 0, 1, 0), 0);
  ASSERT_EQ(sbtwrite2(&ctx, 0, &blocks[0][0]), 0);
  std::string before = readFile(log + "/kyxoerror.log");

  EXPECT_EQ(sbtbackup(&ctx, 0, other, nullptr, 4096, 0, 1, 0), -1);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_MM));
  EXPECT_NE(std::string(ctx.nativeMsg).find("KQU2614E"), std::string::npos);
  EXPECT_GT(errorLog().size(), before.size());
  before = errorLog();

  EXPECT_EQ(sbtrestore(&ctx, 0, other, 4096), -1);
  EXPECT_NE(std::string(ctx.nativeMsg).find("KQU2614E"), std::string::npos);
  EXPECT_EQ(errorLog(), before); /* a wrong restore state is not logged */

  EXPECT_EQ(ctx.state, ORC_STATE_BACKUP);
  EXPECT_STREQ(ctx.objName.ll, "/w1");
  EXPECT_EQ(ctx.block_size, 2048u);
  EXPECT_EQ(ctx.bytesMoved, 2048u);
  ASSERT_EQ(sbtwrite2(&ctx, 0, &blocks[1][0]), 0);
  ASSERT_EQ(sbtwrite2(&ctx, 0, &blocks[2][0]), 0);
  ASSERT_EQ(sbtclose2(&ctx, 0), 0) << ctx.nativeMsg;
  std::string data;
  ASSERT_TRUE(restore("w1", 2048, data));
  EXPECT_TRUE(data == join(blocks));
}

/* Names and sizes that cannot address exactly one object are refused with
   7501 before the server is asked; the context is left as it was. */
TEST_F(SbtPath, UnusableNamesAndBlockSizesAreRefused) {
  ASSERT_EQ(backup("x1", makeBlocks(512, 1, 1)), 0);
  std::string longest(255, 'n'), tooLong(256, 'n');
  struct Case {
    const char* name;
    uint64_t block;
  } cases[] = {
      {nullptr, 512},        {tooLong.c_str(), 512}, {"x*", 512},      {"x?", 512},
      {"*", 512},            {"x2", 0},              {"x2", 1ull << 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.name ? c.name : "(null)") << " " << c.block);
    std::string name = c.name ? c.name : "";
    char* arg = c.name ? &name[0] : nullptr;
    ctx.state = ORC_STATE_CLOSED;
    ctx.errorCode = 0;
    EXPECT_EQ(sbtbackup(&ctx, 0, arg, nullptr, c.block, 0, 1, 0), -1);
    EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_MM));
    EXPECT_EQ(ctx.state, ORC_STATE_CLOSED);
    EXPECT_EQ(ctx.qelHandle, 0u);
    EXPECT_NE(std::string(ctx.nativeMsg).find("KQU2539E"), std::string::npos);
    ctx.errorCode = 0;
    EXPECT_EQ(sbtrestore(&ctx, 0, arg, c.block), -1);
    EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_MM));
    EXPECT_EQ(ctx.qelHandle, 0u);
  }
  EXPECT_EQ(activeObjects(), std::vector<std::string>{"/x1"});

  /* The longest name that fits is a name like any other. */
  auto blocks = makeBlocks(512, 2, 9);
  ASSERT_EQ(backup(longest, blocks), 0) << ctx.nativeMsg;
  std::string data;
  ASSERT_TRUE(restore(longest, 512, data));
  EXPECT_TRUE(data == join(blocks));
}

/* A gather size that does not fit 32 bits is refused before anything is
   opened. */
TEST_F(SbtPath, GatherSizeBeyond32BitsIsRefused) {
  TEST_BUFFERORACLEDATA = TestFlag{1, 8, nullptr};
  char name[] = "big";
  EXPECT_EQ(sbtbackup(&ctx, 0, name, nullptr, 1ull << 30, 0, 1, 0), -1);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_MM));
  EXPECT_EQ(ctx.state, ORC_STATE_INIT);
  EXPECT_EQ(ctx.gatherBuffP, nullptr);
  EXPECT_EQ(ctx.qelHandle, 0u);
}

/* Send failures: the failed write ends the object, later writes are refused,
   the close commits nothing. A failed final flush of gathered data fails
   the close. A failed commit fails the close. */
TEST_F(SbtPath, FailedSendsAndCommitsStoreNothing) {
  struct Case {
    const char* plan;
    int gather;
    const char* failing;
  } cases[] = {
      {"qelSendData 2 157 2303\n", 0, "sbtwrite2"},
      {"qelSendData 1 2031\n", 0, "sbtwrite2"},
      {"qelSendData 1 157\n", 4, "sbtclose2"}, /* the final flush */
      {"qelEndTxn 1 2302 2306\n", 0, "sbtclose2"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    clearFlags();
    if (c.gather) TEST_BUFFERORACLEDATA = TestFlag{1, c.gather, nullptr};
    faultPlan(c.plan);
    std::string piece = "f" + std::to_string(++n);
    EXPECT_EQ(backup(piece, makeBlocks(512, 3, 1)), -1);
    EXPECT_EQ(failedCall, c.failing);
    EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_MM));
    EXPECT_NE(ctx.nativeMsg[0], '\0');
    if (failedCall == "sbtwrite2") {
      char buf[512] = {0};
      EXPECT_EQ(sbtwrite2(&ctx, 0, buf), -1); /* refused without a send */
      EXPECT_EQ(sbtclose2(&ctx, 0), 0);       /* the write failure was the report */
    }
    EXPECT_EQ(ctx.state, ORC_STATE_CLOSED);
    EXPECT_EQ(ctx.qelHandle, 0u);
    EXPECT_EQ(ctx.gatherBuffP, nullptr);
    faultPlan("");
    EXPECT_EQ(activeObjects().size(), static_cast<size_t>(n - 1));
    /* The same name backs up afterwards. */
    clearFlags();
    auto blocks = makeBlocks(512, 2, 7);
    ASSERT_EQ(backup(piece, blocks), 0) << ctx.nativeMsg;
    std::string data;
    ASSERT_TRUE(restore(piece, 512, data));
    EXPECT_TRUE(data == join(blocks));
    EXPECT_EQ(activeObjects().size(), static_cast<size_t>(n));
  }
}

/* A filespace update that fails after the commit (a full disk answers 2031)
   is logged; the piece is stored and reported so, and its name is taken. */
TEST_F(SbtPath, FailedFilespaceUpdateAfterTheCommitLeavesThePieceStored) {
  faultPlan("qelUpdateFS * 2031\n");
  auto blocks = makeBlocks(512, 3, 5);
  EXPECT_EQ(backup("u1", blocks), 0) << failedCall << ": " << ctx.nativeMsg;
  EXPECT_EQ(ctx.state, ORC_STATE_CLOSED);
  EXPECT_EQ(ctx.qelHandle, 0u);
  EXPECT_NE(errorLog().find("QEL2031"), std::string::npos) << errorLog();
  auto ev = eventTexts();
  EXPECT_TRUE(contains(ev, "The backup piece /aqelorc//u1 of 1536 bytes has been committed"));
  faultPlan("");
  std::string data;
  ASSERT_TRUE(restore("u1", 512, data)) << ctx.nativeMsg;
  EXPECT_TRUE(data == join(blocks));
  char u1[] = "u1";
  EXPECT_EQ(sbtbackup(&ctx, 0, u1, nullptr, 512, 0, 1, 0), -1);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_EXISTS));
}

/* End of data: the call with the last bytes succeeds, the next gives 7504
   with an empty native text, and so does every later one without a server
   call. */
TEST_F(SbtPath, EndOfDataIsReportedOnceTheDataIsDelivered) {
  auto blocks = makeBlocks(4096, 2, 4);
  ASSERT_EQ(backup("e1", blocks), 0);
  char name[] = "e1";
  ASSERT_EQ(sbtrestore(&ctx, 0, name, 4096), 0);
  std::string buf(4096, '\0');
  ASSERT_EQ(sbtread2(&ctx, 0, &buf[0]), 0);
  ASSERT_EQ(sbtread2(&ctx, 0, &buf[0]), 0);
  EXPECT_TRUE(buf == blocks[1]);
  EXPECT_EQ(sbtread2(&ctx, 0, &buf[0]), -1);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_EOF));
  EXPECT_STREQ(ctx.nativeMsg, "");
  EXPECT_EQ(ctx.state, ORC_STATE_EOD);
  faultPlan("qelGetData * 2031\n"); /* would show if the server were asked */
  EXPECT_EQ(sbtread2(&ctx, 0, &buf[0]), -1);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_EOF));
  EXPECT_EQ(sbtclose2(&ctx, 0), 0);
  EXPECT_EQ(ctx.bytesMoved, 8192u);
}

/* A damaged byte in a block of the middle: the blocks before it are handed
   out as stored, its block fails with 7501 and the server's text, and so does
   every read after it (never the end of the file). */
TEST_F(SbtPath, DamagedDataFailsAtItsBlockAndEveryReadAfter) {
  auto blocks = makeBlocks(262144, 6, 8);
  ASSERT_EQ(backup("dmg", blocks), 0) << ctx.nativeMsg;
  auto ids = repotest::catalogColumn(repo, "SELECT printf('%02x/%016x', objid & 255, objid) FROM objects", nullptr);
  ASSERT_EQ(ids.size(), 1u);
  {
    std::fstream f(repo + "/data/" + ids[0], std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good());
    f.seekp(3 * 262144 + 1234);
    f.put(static_cast<char>(blocks[3][1234] ^ 0x08));
  }
  char name[] = "dmg";
  ASSERT_EQ(sbtrestore(&ctx, 0, name, 262144), 0) << ctx.nativeMsg;
  std::string buf(262144, '\0');
  for (int b = 0; b < 3; ++b) {
    ASSERT_EQ(sbtread2(&ctx, 0, &buf[0]), 0) << b << ": " << ctx.nativeMsg;
    EXPECT_TRUE(buf == blocks[static_cast<size_t>(b)]) << b;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sbtread2(&ctx, 0, &buf[0]), -1) << i;
    EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_MM)) << i;
    EXPECT_NE(std::string(ctx.nativeMsg).find("QEL2036E"), std::string::npos) << ctx.nativeMsg;
  }
  EXPECT_EQ(ctx.bytesMoved, 3u * 262144);
  sbtclose2(&ctx, 0);
}

/* The test copy files hold exactly the bytes moved, have mode 0600, stay in
   QELI_LOG whatever the piece name holds and never follow a link. */
TEST_F(SbtPath, TestCopyFilesStayInTheLogDirectory) {
  TEST_ORACLEDATA = TestFlag{1, 0, nullptr};
  struct Case {
    const char* piece;
    const char* file;
  } cases[] = {{"c1", "c1"}, {"../c2", ".._c2"}, {"a/b/../c3", "a_b_.._c3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    auto blocks = makeBlocks(1000, 3, 2);
    ASSERT_EQ(backup(c.piece, blocks), 0) << ctx.nativeMsg;
    EXPECT_EQ(ctx.testDataFileP, nullptr);
    /* A larger restore block: the last read delivers fewer bytes. */
    std::string data;
    ASSERT_TRUE(restore(c.piece, 1024, data));
    EXPECT_TRUE(data == join(blocks));
    for (const char* sfx : {".SEND", ".GET"}) {
      std::string path = log + "/" + c.file + sfx;
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_TRUE(readFile(path) == join(blocks)) << path;
    }
  }
  EXPECT_NE(access((root + "/c2.SEND").c_str(), F_OK), 0);

  /* A link planted at the copy file's place is not followed. */
  std::string target = root + "/target";
  std::ofstream(target) << "keep";
  ASSERT_EQ(symlink(target.c_str(), (log + "/l1.SEND").c_str()), 0);
  ASSERT_EQ(backup("l1", makeBlocks(1000, 1, 3)), 0) << ctx.nativeMsg;
  EXPECT_EQ(readFile(target), "keep");
}

/* Null arguments: -1, message 2539, nothing else touched. */
TEST_F(SbtPath, NullContextsAndBuffers) {
  char name[] = "n1";
  char buf[512] = {0};
  EXPECT_EQ(sbtbackup(nullptr, 0, name, nullptr, 512, 0, 1, 0), -1);
  EXPECT_EQ(sbtwrite2(nullptr, 0, buf), -1);
  EXPECT_EQ(sbtrestore(nullptr, 0, name, 512), -1);
  EXPECT_EQ(sbtread2(nullptr, 0, buf), -1);
  EXPECT_EQ(sbtclose2(nullptr, 0), -1);

  ASSERT_EQ(sbtbackup(&ctx, 0, name, nullptr, 512, 0, 1, 0), 0);
  EXPECT_EQ(sbtwrite2(&ctx, 0, nullptr), -1);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_MM));
  EXPECT_EQ(ctx.bPrevCallFailed, 1);
  EXPECT_EQ(sbtwrite2(&ctx, 0, buf), -1);
  ASSERT_EQ(sbtclose2(&ctx, SBTCLOSE2_ABORT), 0);

  ASSERT_EQ(backup("n2", makeBlocks(512, 1, 1)), 0);
  char n2[] = "n2";
  ASSERT_EQ(sbtrestore(&ctx, 0, n2, 512), 0);
  EXPECT_EQ(sbtread2(&ctx, 0, nullptr), -1);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_MM));
  EXPECT_EQ(sbtclose2(&ctx, 0), 0);

  /* sbtend(NULL) fails with 2539 and still runs the agent clean-up, so it
     comes last: the process-wide objects are gone afterwards. */
  EXPECT_EQ(sbtend(nullptr, 0), -1);
  EXPECT_NE(errorLog().find("sbtend(): the required argument ctx"), std::string::npos);
  EXPECT_EQ(gQelApiObjP, nullptr);
}

/* A second close records 7501 and 2614 and returns 0 without a server
   call. */
TEST_F(SbtPath, SecondCloseIsRecordedNotFailed) {
  ASSERT_EQ(backup("d1", makeBlocks(512, 1, 1)), 0);
  EXPECT_EQ(sbtclose2(&ctx, 0), 0);
  EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_MM));
  EXPECT_NE(std::string(ctx.nativeMsg).find("KQU2614E"), std::string::npos);
  EXPECT_EQ(ctx.state, ORC_STATE_CLOSED);
}

/* Copy numbers choose the class: above 4 is refused (2511), an empty class
   option is refused, a class the server knows is used. */
TEST_F(SbtPath, CopyNumbersChooseTheManagementClass) {
  char p1[] = "m1", p2[] = "m2", p3[] = "m3";
  /* Above 4 also where a signed 32-bit number would be negative. */
  for (uint32_t copy : {5u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(copy);
    size_t before = errorLog().size();
    EXPECT_EQ(sbtbackup(&ctx, 0, p1, nullptr, 512, 0, copy, 0), -1);
    EXPECT_EQ(ctx.errorCode, static_cast<uint64_t>(SBT_ERROR_MM));
    EXPECT_NE(errorLog().find("KQU2511E", before), std::string::npos);
    EXPECT_EQ(sbtclose2(&ctx, 0), -1); /* nothing was opened to commit */
  }
  EXPECT_EQ(sbtbackup(&ctx, 0, p2, nullptr, 512, 0, 3, 0), -1);
  EXPECT_EQ(sbtclose2(&ctx, 0), -1);
  snprintf(ctx.optValues[KYXO_OPT_MGMT_CLASS_3], KYXO_OPT_SIZE, "GOLD");
  ASSERT_EQ(sbtbackup(&ctx, 0, p3, nullptr, 512, 0, 3, 0), 0) << ctx.nativeMsg;
  char buf[512] = {1};
  ASSERT_EQ(sbtwrite2(&ctx, 0, buf), 0);
  ASSERT_EQ(sbtclose2(&ctx, 0), 0);
  EXPECT_EQ(activeObjects(), std::vector<std::string>{"/m3"});
}

/* The database names fill the description between its quotes, cut where
   the field leaves room for the closing quote and the terminator. */
TEST_F(SbtPath, DescriptionKeepsItsNamesWithinTheField) {
  const size_t field = sizeof ctx.description;
  struct Case {
    std::vector<size_t> names; /* lengths */
  } cases[] = {{{1022}}, {{1023}}, {{1024}}, {{400, 400, 223}}, {{500, 500, 500, 500}},
               {{3, 1, 7}}};
  int n = 0;
  for (const Case& c : cases) {
    std::string all;
    std::vector<std::string> names;
    for (size_t len : c.names) {
      names.push_back(std::string(len, static_cast<char>('a' + names.size())));
      all += names.back();
    }
    SCOPED_TRACE(testing::Message() << names.size() << " names of " << all.size());
    std::vector<sbtItem_t> items;
    for (auto& s : names) items.push_back(sbtItem_t{2, &s[0]});
    items.push_back(sbtItem_t{32, nullptr});
    std::string piece = "d" + std::to_string(++n);
    ASSERT_EQ(sbtbackup(&ctx, 0, &piece[0], items.data(), 512, 0, 1, 0), 0) << ctx.nativeMsg;
    size_t len = strnlen(ctx.description, field);
    ASSERT_LT(len, field) << "no terminator inside the field";
    EXPECT_EQ(std::string(ctx.description), "\"" + all.substr(0, field - 3) + "\"");
    EXPECT_EQ(sbtclose2(&ctx, SBTCLOSE2_ABORT), 0);
  }
}

/* sbtend ends an open backup (nothing committed) and frees the information
   array by its own terminator, whatever fileCount says. */
TEST_F(SbtPath, EndReleasesWhatTheContextHolds) {
  char name[] = "z1";
  TEST_BUFFERORACLEDATA = TestFlag{1, 2, nullptr};
  ASSERT_EQ(sbtbackup(&ctx, 0, name, nullptr, 512, 0, 1, 0), 0);
  char buf[512] = {2};
  ASSERT_EQ(sbtwrite2(&ctx, 0, buf), 0);
  /* An answer of one name, then a removal of three that set fileCount. */
  ctx.infoItemsP = static_cast<sbtItem_t*>(calloc(11, sizeof(sbtItem_t)));
  for (int i = 0; i < 7; i++) {
    ctx.infoItemsP[i].type = static_cast<uint64_t>(i + 1);
    ctx.infoItemsP[i].value = malloc(16);
  }
  ctx.infoItemsP[7].type = KYXO_INFO_END;
  ctx.fileCount = 3;
  EXPECT_EQ(sbtend(&ctx, 0), 0);
  EXPECT_EQ(ctx.infoItemsP, nullptr);
  EXPECT_EQ(ctx.gatherBuffP, nullptr);
  EXPECT_EQ(ctx.qelHandle, 0u);
  EXPECT_EQ(ctx.state, ORC_STATE_CLOSED);
  EXPECT_TRUE(activeObjects().empty());
}

}  // namespace
}  // namespace pathtest
