/* Listing and deletion of server objects against the real storage library. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent_repo.h"
#include "agents/oracle/utility/kyxosql.h"
#include "agents/oracle/utility/kyxovyr.h"
#include "common/ut/numfmt.h"
#include "util_io.h"

using utiltest::captureStdout;
using utiltest::StdinFrom;

namespace {

// Fixture for the listing, query and deletion routines, run against a repository with one
// registered filespace. A test stores pieces with put(), lists them into objs, marks entries and
// calls remove(), then checks both the remaining list and the server. The context and the list are
// shared by the helpers, so a test that lists again must first empty objs.
class VyrTest : public agttest::AgentRepo {
 protected:
  void SetUp() override {
    AgentRepo::SetUp();
    initContext(ctx);
    // High enough that the deletions of a test run in one transaction unless it lowers the limit
    // itself.
    ctx.maxObjPerTxn = 256;
    S_regFSData reg;
    memset(&reg, 0, sizeof reg);
    reg.stVersion = regFSDataVersion;
    reg.fsName = const_cast<char*>("/aqelorc");
    reg.fsType = const_cast<char*>("ORACLE");
    ASSERT_EQ(gQelApiObjP->dqelRegisterFS(QelApiStatusObjP, handle, &reg), 0);
    dateLocal(&today);
    dateIncr(&today, -1, &yesterday);
    dateIncr(&today, 1, &tomorrow);
  }
  // The high-level name is "/" and the low-level name "/p1", which is why a listed object reads
  // "/aqelorc//p1" with two slashes. A failed ASSERT here leaves only this helper, not the calling
  // test.
  void put(const std::vector<std::string>& pieces) {
    for (const auto& p : pieces) {
      S_qelObjName n;
      memset(&n, 0, sizeof n);
      snprintf(n.fs, sizeof n.fs, "/aqelorc");
      snprintf(n.hl, sizeof n.hl, "/");
      snprintf(n.ll, sizeof n.ll, "/%s", p.c_str());
      n.objType = QEL_OBJ_FILE;
      ASSERT_TRUE(backup(handle, n)) << p;
    }
  }
  // The dates come by value so that their addresses can be passed on. Entries already in objs are
  // not cleared here.
  int16_t list(nfDate from, nfDate to, dsBPlusTree* tree, std::string* out = nullptr) {
    int16_t rc = 0;
    std::string o = captureStdout([&] { rc = utGetFileList(&from, &to, &ctx, &objs, tree); });
    if (out) *out = o;
    return rc;
  }
  std::vector<std::string> names() {
    std::vector<std::string> v;
    for (utVyrObj_s* o = objs.getFirst(); o; o = objs.getNext(o)) v.push_back(o->objName);
    return v;
  }
  // Asks the repository by low-level name instead of trusting objs, so a deletion that only
  // shortened the list would be noticed.
  bool onServer(const std::string& piece) { return !objectIds("/" + piece).empty(); }
  void markAll() {
    for (utVyrObj_s* o = objs.getFirst(); o; o = objs.getNext(o)) o->selected = 1;
  }
  // The answer must be in place before the routine runs, as it reads its confirmation from
  // standard input.
  int16_t remove(const std::string& answer, std::string* out = nullptr) {
    StdinFrom in(answer);
    int16_t rc = 0;
    std::string o = captureStdout([&] { rc = utDeleteFiles(&objs, &ctx); });
    if (out) *out = o;
    return rc;
  }

  orcObj_t ctx;
  utVyrList_t objs;
  nfDate today, yesterday, tomorrow;
};

TEST_F(VyrTest, ListingKeepsTheRangeAndWhatNoCatalogKnows) {
  put({"p1", "p2", "p3"});
  dsBPlusTree tree(utFreeTree);
  char known[] = "p2";
  // Only p2 is in the tree, so the listing below must skip it and keep p1 and p3.
  ASSERT_EQ(tree.IsertItem(known, 3, utInsertFilename, utFindFilename), 0);

  ASSERT_EQ(list(today, today, &tree), 0);
  EXPECT_EQ(names(), (std::vector<std::string>{"/aqelorc//p1", "/aqelorc//p3"}));
  utVyrObj_s* o = objs.getFirst();
  EXPECT_STREQ(o->nodeName, "NODE1");
  EXPECT_EQ(o->sizeLo, 11u);
  EXPECT_EQ(o->selected, 0);
  EXPECT_EQ(static_cast<int64_t>(o->objIdLo), objectIds("/p1").at(0));
  EXPECT_EQ(o->insDate.year, GetTwo(today.year));
  EXPECT_EQ(o->insDate.day, today.day);

  objs.freeAll();
  ASSERT_EQ(list(yesterday, today, nullptr), 0);
  EXPECT_EQ(objs.getCount(), 3u) << "DELETE and Query list every object of the range";

  // One day after and one day before the objects' date: each range must give an empty list, the
  // message and still a return code of 0.
  const struct {
    nfDate from, to;
  } outside[] = {{tomorrow, tomorrow}, {yesterday, yesterday}};
  for (const auto& r : outside) {
    objs.freeAll();
    std::string out;
    ASSERT_EQ(list(r.from, r.to, nullptr, &out), 0);
    EXPECT_EQ(objs.getCount(), 0u);
    EXPECT_NE(out.find("KQU2599I"), std::string::npos) << out;
  }
}

TEST_F(VyrTest, EmptyFilespaceAndFailingQuery) {
  std::string out;
  ASSERT_EQ(list(yesterday, today, nullptr, &out), 0);
  EXPECT_NE(out.find("KQU2599I"), std::string::npos);

  put({"p1", "p2"});
  // The second fetch fails with 2031, after one object has already been delivered.
  faultPlan("qelGetNextQObj 2 2031\n");
  // The context holds its own handle, so it is set again from the fixture after each fault plan.
  ctx.qelHandle = handle;
  EXPECT_EQ(list(yesterday, today, nullptr, &out), 2031) << "a listing cut short is a failure";
  EXPECT_NE(out.find(agttest::apiText(2031)), std::string::npos);

  faultPlan("qelBeginQuery 1 2031\n");
  ctx.qelHandle = handle;
  // The listing that was cut short may have left entries behind.
  objs.freeAll();
  EXPECT_EQ(list(yesterday, today, nullptr, &out), 2031);
  EXPECT_NE(errorLog().find(agttest::apiText(2031)), std::string::npos);
}

TEST_F(VyrTest, QueryPrintsEveryObject) {
  put({"p1", "p2"});
  kyxoOptionsInfo_t opts;
  memset(&opts, 0, sizeof opts);
  int16_t rc = -1;
  // The same day at both ends still covers that day's objects.
  std::string out = captureStdout([&] { rc = utQueryVyr(&ctx, opts, &today, &today); });
  ASSERT_EQ(rc, 0);
  for (const char* n : {"/aqelorc//p1", "/aqelorc//p2"})
    EXPECT_NE(out.find(std::string("Object name:  ") + n + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Size:         11 bytes\nCompressed:   No\nEncryption:   None\n"
                     "Deduplicated: No"),
            std::string::npos)
      << out;
}

TEST_F(VyrTest, DeletionsRunInTransactionsBelowTheLimit) {
  put({"p1", "p2", "p3", "p4", "p5"});
  ASSERT_EQ(list(today, today, nullptr), 0);
  markAll();
  // With a limit of 3 a transaction takes two deletions, so five objects need three transactions:
  // 2, 2 and 1.
  ctx.maxObjPerTxn = 3;
  EXPECT_EQ(remove("y\n"), 0);
  EXPECT_EQ(objs.getCount(), 0u);
  for (const char* p : {"p1", "p2", "p3", "p4", "p5"}) EXPECT_FALSE(onServer(p)) << p;

  /* The second commit is refused: the first transaction's two deletions
     stand, the second's are undone and the fifth never ran. */
  put({"q1", "q2", "q3", "q4", "q5"});
  // The first round left objs empty, so this listing holds just the five new objects.
  ASSERT_EQ(list(today, today, nullptr), 0);
  markAll();
  // The second commit returns 2302 with reason 2306, and the reason is what the caller gets.
  faultPlan("qelEndTxn 2 2302 2306\n");
  ctx.qelHandle = handle;
  EXPECT_EQ(remove("y\n"), 2306);
  EXPECT_FALSE(onServer("q1"));
  EXPECT_FALSE(onServer("q2"));
  for (const char* p : {"q3", "q4", "q5"}) EXPECT_TRUE(onServer(p)) << p;
  EXPECT_NE(errorLog().find(agttest::apiText(2306)), std::string::npos);
}

TEST_F(VyrTest, NoAnswerUnmarkedEntriesAndAFailedDeletion) {
  put({"p1", "p2", "p3"});
  ASSERT_EQ(list(today, today, nullptr), 0);
  markAll();
  EXPECT_EQ(remove("n\n"), 0);
  EXPECT_EQ(objs.getCount(), 3u);
  for (const char* p : {"p1", "p2", "p3"}) EXPECT_TRUE(onServer(p));

  markAll();
  // Leaves p1 unmarked: it must stay both in the list and on the server while p2 and p3 go.
  objs.getFirst()->selected = 0;
  EXPECT_EQ(remove("y\n"), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"/aqelorc//p1"});
  EXPECT_TRUE(onServer("p1"));
  EXPECT_FALSE(onServer("p2"));

  put({"p4", "p5"});
  // The entry for p1 is still in the list from the deletion above.
  objs.freeAll();
  ASSERT_EQ(list(today, today, nullptr), 0);
  markAll();
  // All three objects share one transaction, so when the second deletion fails the first is undone
  // as well.
  faultPlan("qelDeleteObj 2 2031\n");
  ctx.qelHandle = handle;
  std::string out;
  EXPECT_EQ(remove("y\n", &out), 2031);
  EXPECT_NE(out.find(agttest::apiText(2031)), std::string::npos);
  for (const char* p : {"p1", "p4", "p5"}) EXPECT_TRUE(onServer(p)) << "the transaction is aborted";
}

TEST_F(VyrTest, PickListRoundsUntilTheUserLeaves) {
  put({"p1", "p2"});
  kyxoOptionsInfo_t opts;
  memset(&opts, 0, sizeof opts);
  {
    // The block's end restores standard input, so the next round reads only its own answers.
    StdinFrom in("c\n");
    int16_t rc = 0;
    captureStdout([&] { rc = utDeleteFromVyr(&ctx, opts, &today, &today); });
    EXPECT_EQ(rc, 300);
  }
  EXPECT_TRUE(onServer("p1"));
  {
    // One answer per prompt: "+" marks every entry, "o" goes on to the deletion and "y" confirms
    // it. The list is then read again, and finding nothing ends the loop with the same 300 as
    // cancelling.
    StdinFrom in("+\no\ny\n");
    int16_t rc = 0;
    std::string out = captureStdout([&] { rc = utDeleteFromVyr(&ctx, opts, &today, &today); });
    EXPECT_EQ(rc, 300) << "the emptied list ends the pick list";
    EXPECT_NE(out.find("KQU2599I"), std::string::npos);
  }
  EXPECT_FALSE(onServer("p1"));
  EXPECT_FALSE(onServer("p2"));
}

}  // namespace
