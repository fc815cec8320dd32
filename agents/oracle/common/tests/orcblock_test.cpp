/* The process table: add, search, update, delete, growth. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "agent_fixture.h"
#include "agents/oracle/common/orcblock.h"

using agenttest::AgentFixture;
using agenttest::readFile;
using agenttest::splitLines;

// The C library's own allocator entry, needed because the replacement below takes over the name
// realloc for the whole test program.
extern "C" void* __libc_realloc(void*, size_t);

#if !defined(__SANITIZE_ADDRESS__)
namespace {

/* The next realloc of a block fails once when set. */
int failNextRealloc;

}  // namespace

// Fails once and clears the flag first, so the next call succeeds again. Calls with a null pointer
// are plain allocations and pass through without using up the failure. The old block stays valid,
// as the standard requires of a failed realloc.
extern "C" void* realloc(void* p, size_t n) {
  if (failNextRealloc && p) {
    failNextRealloc = 0;
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(p, n);
}
#endif

namespace {

// The table and its size are globals shared by all tests in the process, so the fixture frees the
// table on both sides of each test. The log goes to a directory of its own, whose lines the tests
// count.
class ProcessTableTest : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    FreeOrcBlock();
    // A growth test leaves a larger count behind, while the tests here expect a new table to start
    // with one entry.
    arraySize = 1;
    logDir = dir + "/logs";
    ASSERT_EQ(mkdir(logDir.c_str(), 0700), 0);
    optionFile("QELI_LOG " + logDir + "\n");
  }
  void TearDown() override {
    FreeOrcBlock();
    AgentFixture::TearDown();
  }
  size_t logLines() { return splitLines(readFile(logDir + "/kyxoerror.log")).size(); }
  uint32_t me() const { return static_cast<uint32_t>(getpid()); }
  std::string logDir;
};

// A new table holds one free entry, marked by BlockID 0. Adding claims it for this process id
// without growing the table, and a search returns the index of the entry, here 0.
TEST_F(ProcessTableTest, InitAddSearch) {
  ASSERT_EQ(InitOrcBlock(), 0);
  ASSERT_NE(pOrcBlock, nullptr);
  EXPECT_EQ(pOrcBlock[0].BlockID, 0u);
  ASSERT_NE(pOrcBlock[0].strP, nullptr);
  for (int i = 0; i < ORC_STRP_SIZE; i++) EXPECT_EQ(pOrcBlock[0].strP[i], 0);
  EXPECT_EQ(pOrcBlock[0].orcCtxP, nullptr);
  ASSERT_EQ(AddOrcBlock(), 0);
  EXPECT_EQ(arraySize, 1);
  EXPECT_EQ(pOrcBlock[0].BlockID, me());
  EXPECT_EQ(SearchOrcBlock(1), 0);

  orcBlock_t* table = pOrcBlock;
  // The return value -1 means a table already exists; it and its entries stay as they were. Only
  // after FreeOrcBlock() does a new set-up succeed.
  EXPECT_EQ(InitOrcBlock(), -1); /* a second start-up in the process */
  EXPECT_EQ(pOrcBlock, table);
  EXPECT_EQ(pOrcBlock[0].BlockID, me());
  EXPECT_EQ(logLines(), 0u);

  FreeOrcBlock();
  EXPECT_EQ(pOrcBlock, nullptr);
  EXPECT_EQ(InitOrcBlock(), 0);
}

TEST_F(ProcessTableTest, MissingEntryIsLoggedOnce) {
  ASSERT_EQ(InitOrcBlock(), 0);
  EXPECT_EQ(SearchOrcBlock(0), -1);
  EXPECT_EQ(logLines(), 1u);
  // The failed delete has its own return code and adds exactly one further line, so the count goes
  // from 1 to 2.
  EXPECT_EQ(DelOrcBlock(), 2014);
  EXPECT_EQ(logLines(), 2u);
  std::string log = readFile(logDir + "/kyxoerror.log");
  EXPECT_NE(log.find("TID<" + std::to_string(getpid()) + "> ==> "), std::string::npos);
}

TEST_F(ProcessTableTest, NoTableMeansNoEntry) {
  ASSERT_EQ(InitOrcBlock(), 0);
  ASSERT_EQ(AddOrcBlock(), 0);
  FreeOrcBlock();
  ASSERT_EQ(pOrcBlock, nullptr);
  EXPECT_EQ(SearchOrcBlock(1), -1);
  // The values 7 and "before" are markers: without an entry, AccessOrcBlock() must leave both
  // outputs untouched.
  int16_t rc = 7;
  char name[ORC_FAILEDCALL_SIZE] = "before";
  AccessOrcBlock(&rc, name);
  EXPECT_EQ(rc, 7);
  EXPECT_STREQ(name, "before");
  UpdateOrcBlock(5, const_cast<char*>("sbtopen"));
  // The two insert calls report 0 even though there is nowhere to store, unlike
  // pskyxoPutNodeName(), which returns -1.
  EXPECT_EQ(InsertOrcHandle(9), 0);
  orcObj_t ctx;
  memset(&ctx, 0, sizeof ctx);
  EXPECT_EQ(InsertCtxBlock(&ctx), 0);
  EXPECT_EQ(pskyxoPutNodeName(const_cast<char*>("node")), -1);
  EXPECT_EQ(DelOrcBlock(), 2014);
  // Adding does not create a missing table; it reports 2522 and the pointer stays null.
  EXPECT_EQ(AddOrcBlock(), 2522);
  EXPECT_EQ(pOrcBlock, nullptr);
}

// Changing BlockID to a foreign id leaves the table without a free entry, so each further add
// grows it by one, from 1 to 2 to 3, and the new entry comes last.
TEST_F(ProcessTableTest, GrowthKeepsEveryEntry) {
  ASSERT_EQ(InitOrcBlock(), 0);
  ASSERT_EQ(AddOrcBlock(), 0);
  /* Entries of other processes force the table to grow. */
  pOrcBlock[0].BlockID = me() + 1;
  strcpy(pOrcBlock[0].nodeName, "other1");
  ASSERT_EQ(AddOrcBlock(), 0);
  ASSERT_EQ(arraySize, 2);
  pOrcBlock[1].BlockID = me() + 2;
  strcpy(pOrcBlock[1].nodeName, "other2");
  ASSERT_EQ(AddOrcBlock(), 0);
  ASSERT_EQ(arraySize, 3);
  EXPECT_EQ(pOrcBlock[0].BlockID, me() + 1);
  EXPECT_STREQ(pOrcBlock[0].nodeName, "other1");
  EXPECT_EQ(pOrcBlock[1].BlockID, me() + 2);
  EXPECT_STREQ(pOrcBlock[1].nodeName, "other2");
  EXPECT_EQ(pOrcBlock[2].BlockID, me());
  for (int i = 0; i < 3; i++) ASSERT_NE(pOrcBlock[i].strP, nullptr) << i;
  // Memory added by realloc is not cleared, so the context pointer and handle of a new entry must
  // be zeroed explicitly; a stray pointer here could later be freed.
  EXPECT_EQ(pOrcBlock[2].orcCtxP, nullptr);
  EXPECT_EQ(pOrcBlock[2].qelHandle, 0u);
  EXPECT_EQ(SearchOrcBlock(0), 2);
}

TEST_F(ProcessTableTest, FailedGrowthKeepsTheTable) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "realloc cannot be replaced under the address sanitizer";
#else
  ASSERT_EQ(InitOrcBlock(), 0);
  ASSERT_EQ(AddOrcBlock(), 0);
  pOrcBlock[0].BlockID = me() + 1;
  orcBlock_t* table = pOrcBlock;
  failNextRealloc = 1;
  EXPECT_EQ(AddOrcBlock(), 2522);
  // The flag is cleared only inside the replaced realloc, so this proves that the growth really
  // reached it.
  EXPECT_EQ(failNextRealloc, 0);
  EXPECT_EQ(pOrcBlock, table);
  EXPECT_EQ(arraySize, 1);
  EXPECT_EQ(pOrcBlock[0].BlockID, me() + 1);
  EXPECT_GE(logLines(), 1u); /* message 2522 */
  EXPECT_NE(readFile(logDir + "/kyxoerror.log").find("KQU2522E"), std::string::npos);
  ASSERT_EQ(AddOrcBlock(), 0); /* memory is back */
  EXPECT_EQ(arraySize, 2);
#endif
}

TEST_F(ProcessTableTest, EntryFields) {
  ASSERT_EQ(InitOrcBlock(), 0);
  ASSERT_EQ(AddOrcBlock(), 0);
  // The step name has 39 characters and is stored as its first 29,
  // "a-step-name-that-is-much-long", so overlong names are cut and not refused.
  UpdateOrcBlock(-50, const_cast<char*>("a-step-name-that-is-much-longer-than-29"));
  int16_t rc = 0;
  char name[ORC_FAILEDCALL_SIZE];
  AccessOrcBlock(&rc, name);
  EXPECT_EQ(rc, -50);
  EXPECT_EQ(std::string(name), std::string("a-step-name-that-is-much-longer-than-29").substr(0, 29));
  EXPECT_EQ(InsertOrcHandle(1234), 0);
  EXPECT_EQ(pOrcBlock[0].qelHandle, 1234u);
  // A node name of 70 characters is likewise cut, to 65, and the call still reports success.
  std::string longNode(70, 'n');
  EXPECT_EQ(pskyxoPutNodeName(const_cast<char*>(longNode.c_str())), 0);
  EXPECT_EQ(std::string(pOrcBlock[0].nodeName), longNode.substr(0, 65));
}

TEST_F(ProcessTableTest, SavedContextIsAByteCopy) {
  ASSERT_EQ(InitOrcBlock(), 0);
  ASSERT_EQ(AddOrcBlock(), 0);
  orcObj_t ctx;
  unsigned char* b = reinterpret_cast<unsigned char*>(&ctx);
  // Fills padding bytes too, so that memcmp over the whole struct is meaningful. The pattern
  // repeats only after 256 bytes; at index 37 it holds 259 - 256 = 3.
  for (size_t i = 0; i < sizeof ctx; i++) b[i] = static_cast<unsigned char>(i * 7);
  ctx.state = 1;
  ASSERT_EQ(InsertCtxBlock(&ctx), 0);
  ASSERT_NE(pOrcBlock[0].orcCtxP, nullptr);
  EXPECT_EQ(memcmp(pOrcBlock[0].orcCtxP, &ctx, sizeof ctx), 0);
  // The entry keeps its own copy of the state beside the saved context, and each save must refresh
  // both.
  EXPECT_EQ(pOrcBlock[0].state, 1);
  orcObj_t* saved = pOrcBlock[0].orcCtxP;
  ctx.state = 6;
  ASSERT_EQ(InsertCtxBlock(&ctx), 0); /* saved again in the same block */
  EXPECT_EQ(pOrcBlock[0].orcCtxP, saved);
  EXPECT_EQ(pOrcBlock[0].state, 6);
  EXPECT_EQ(memcmp(saved, &ctx, sizeof ctx), 0);
}

// Deleting releases the context and resets id, handle, return code and state, but node name,
// failed call and the strP buffer survive. BlockID 0 marks the entry free, so the next add takes
// it again and the table stays at one entry.
TEST_F(ProcessTableTest, DeleteFreesContextAndEntryIsReused) {
  ASSERT_EQ(InitOrcBlock(), 0);
  ASSERT_EQ(AddOrcBlock(), 0);
  orcObj_t ctx;
  memset(&ctx, 0, sizeof ctx);
  ctx.state = 1;
  ASSERT_EQ(InsertCtxBlock(&ctx), 0);
  ASSERT_EQ(InsertOrcHandle(77), 0);
  ASSERT_EQ(pskyxoPutNodeName(const_cast<char*>("nodeA")), 0);
  UpdateOrcBlock(3, const_cast<char*>("sbtread"));
  char* text = pOrcBlock[0].strP;
  EXPECT_EQ(DelOrcBlock(), 0);
  EXPECT_EQ(pOrcBlock[0].orcCtxP, nullptr);
  EXPECT_EQ(pOrcBlock[0].BlockID, 0u);
  EXPECT_EQ(pOrcBlock[0].qelHandle, 0u);
  EXPECT_EQ(pOrcBlock[0].lastRc, 0);
  EXPECT_EQ(pOrcBlock[0].state, 0);
  EXPECT_STREQ(pOrcBlock[0].nodeName, "nodeA");
  EXPECT_STREQ(pOrcBlock[0].failedCall, "sbtread");
  EXPECT_EQ(pOrcBlock[0].strP, text);
  EXPECT_EQ(AddOrcBlock(), 0);
  EXPECT_EQ(arraySize, 1);
  EXPECT_EQ(SearchOrcBlock(0), 0);
}

}  // namespace
