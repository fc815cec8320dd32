/* Object names, filespace registration and update, and the object query,
   against the real storage-server library and its repository. */
#include "agents/oracle/common/kyxoobj.h"

#include <cstring>
#include <string>

#include "agent_repo.h"
#include "common/nls/nlsinsert.h"

using namespace agttest;

namespace {

// Checks object naming, filespace registration and update, and object queries by comparing what
// the agent returns with what the repository holds. AgentRepo supplies the server handle, logs,
// events and fault plans, and SetUp() fills ctx once that base is ready. Most query cases follow
// one path: register the filespace, fill ctx.objName from a piece name, store an object, set
// ctx.state and call kyxoQueryObj(). The state decides whether a result is reported, so nativeMsg
// and the error log are checked along with the return code.
class ObjTest : public AgentRepo {
 protected:
  void SetUp() override {
    AgentRepo::SetUp();
    initContext(ctx);
  }
  // Counts what the log has gathered since the test began, so the expected numbers within one test
  // only grow.
  int errorLines() { return static_cast<int>(lines(errorLog()).size()); }
  orcObj_t ctx;
};

// nlsprintf() allocates the text and the caller frees it. A message that cannot be built comes
// back empty, and callers must check for that because an empty string is found in any log.
std::string message(int num, const char *a, const char *b) {
  char *text = nullptr;
  nlsprintf(text, num, a, b);
  std::string s = text ? text : "";
  free(text);
  return s;
}

}  // namespace

TEST(ObjName, PieceNameBecomesFilespaceHighAndLowLevelName) {
  orcObj_t ctx;
  // Filled with a non-zero pattern, so that a name left without its terminator shows up in the
  // comparisons.
  memset(&ctx, 0xA5, sizeof ctx);
  snprintf(ctx.optValues[KYXO_OPT_FS], KYXO_OPT_SIZE, "/aqelorc");
  char piece[] = "p1";
  pskyxoFillObjName(&ctx, piece);
  EXPECT_STREQ(ctx.objName.fs, "/aqelorc");
  EXPECT_STREQ(ctx.objName.hl, "/");
  EXPECT_STREQ(ctx.objName.ll, "/p1");
  EXPECT_EQ(ctx.objName.objType, QEL_OBJ_FILE);

  S_qelObjName name;
  // The added slash counts: 255 characters make a low-level name of 256, which still fits, while
  // 256 would need 257.
  std::string longest(255, 'x'), tooLong(256, 'x');
  char fs[] = "/other";
  EXPECT_EQ(psfillObjName(&longest[0], fs, &name), 0);
  EXPECT_EQ(std::string(name.ll), "/" + longest);
  EXPECT_STREQ(name.fs, "/other");
  /* A cut name would address another object: no name at all instead. */
  EXPECT_EQ(psfillObjName(&tooLong[0], fs, &name), QEL_RC_NAME_TOO_LONG);
  EXPECT_STREQ(name.ll, "");
  // This form is judged by the name alone; an empty ll is the sign that the piece name did not
  // fit.
  pskyxoFillObjName(&ctx, &tooLong[0]);
  EXPECT_STREQ(ctx.objName.ll, "");
}

TEST(ObjName, FilespaceAttributesHoldTheInformationText) {
  qelFSAttr a, b;
  // Both structures are zeroed first because memcmp() below also compares padding and bytes that
  // neither routine sets.
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  pskyxoInitFSAttrib(&a);
  psinitFSAttrib(&b);
  EXPECT_EQ(a.unixFSAttr.fsInfoLength, 14);
  EXPECT_EQ(std::string(a.unixFSAttr.fsInfo, 14), "KYX for Oracle");
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
}

TEST_F(ObjTest, RegistrationCreatesTheOracleFilespaceAndTakesAnExistingOne) {
  EXPECT_EQ(kyxoRegFS(&ctx), 0);
  // The second registration returns its own code instead of 0, so callers have to accept both. It
  // leaves no text in nativeMsg or the log.
  EXPECT_EQ(kyxoRegFS(&ctx), QEL_RC_FS_EXISTS);
  Filespace fs = filespace("/aqelorc");
  ASSERT_TRUE(fs.found);
  EXPECT_EQ(fs.type, "ORACLE");
  EXPECT_EQ(fs.info, "KYX for Oracle");
  EXPECT_EQ(fs.occupancy, 0);
  EXPECT_EQ(fs.capacity, 0);
  EXPECT_STREQ(ctx.nativeMsg, "");
  EXPECT_EQ(errorLines(), 0) << "2062 is success";

  faultPlan("qelRegisterFS 1 2033\n");
  // The context holds only a copy of the fixture's handle, so it is copied again after the fault
  // plan is set.
  ctx.qelHandle = handle;
  EXPECT_EQ(kyxoRegFS(&ctx), 2033);
  EXPECT_EQ(std::string(ctx.nativeMsg), apiText(2033));
  EXPECT_EQ(errorLines(), 1);
  EXPECT_NE(errorLog().find(apiText(2033)), std::string::npos);
}

TEST_F(ObjTest, UpdateReportsOccupancyCapacityAndDatabaseSize) {
  ASSERT_EQ(kyxoRegFS(&ctx), 0);
  // Chosen to exceed 32 bits: 5 * 2^30 + 7 is 5368709127, and a value cut to 32 bits would show up
  // as 1073741831.
  ctx.bytesMoved = (5ull << 30) + 7;
  ctx.dbSize = 123456789012ull;
  EXPECT_EQ(pskyxoUpdateFS(&ctx), 0);
  Filespace fs = filespace("/aqelorc");
  EXPECT_EQ(fs.occupancy, static_cast<int64_t>((5ull << 30) + 7));
  EXPECT_EQ(fs.capacity, 0);
  EXPECT_EQ(fs.dbsize, 123456789012ll);
  EXPECT_EQ(fs.type, "ORACLE");

  /* The 1.1 form takes the byte count of the process's table entry. */
  orcBlock_t entries[2];
  memset(entries, 0, sizeof entries);
  entries[1].bytesMoved = 4096;
  orcBlock_t *saved = pOrcBlock;
  int32_t savedSize = arraySize;
  pOrcBlock = entries;
  arraySize = 2;
  ctx.dbSize = 77;
  // ctx.bytesMoved still holds the large count, so 4096 in the repository proves that the table
  // entry was used. The database size still comes from ctx.
  EXPECT_EQ(psUpdateFS(handle, 1, &ctx), 0);
  fs = filespace("/aqelorc");
  EXPECT_EQ(fs.occupancy, 4096);
  EXPECT_EQ(fs.dbsize, 77);
  // With arraySize 2 the valid indexes are 0 and 1. Both neighbours are refused by return code
  // alone, without an event.
  EXPECT_EQ(psUpdateFS(handle, -1, &ctx), QEL_RC_INVALID_HANDLE);
  EXPECT_EQ(psUpdateFS(handle, 2, &ctx), QEL_RC_INVALID_HANDLE);
  EXPECT_TRUE(events().empty());

  /* Failures: the 2.0 form reports in nativeMsg and the error log, the 1.1
     form to the event log. */
  snprintf(ctx.optValues[KYXO_OPT_FS], KYXO_OPT_SIZE, "/unknown");
  short rc = pskyxoUpdateFS(&ctx);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(std::string(ctx.nativeMsg), apiText(rc));
  EXPECT_EQ(errorLines(), 1);
  EXPECT_EQ(psUpdateFS(handle, 1, &ctx), rc);
  EXPECT_EQ(errorLines(), 1);
  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].severity, 3);
  EXPECT_NE(evs[0].message.find("=> (NODE1) " + apiText(rc)), std::string::npos);
  // The table lives on this test's stack, so the globals must be put back before it goes out of
  // scope.
  pOrcBlock = saved;
  arraySize = savedSize;
}

// A filespace that does not exist yet is normal for a first backup but an error for a restore.
// Both return KYXO_OBJ_ABSENT; only the restore leaves a message.
TEST_F(ObjTest, QueryOfTheFirstBackupToANewFilespaceReportsNothing) {
  char piece[] = "p1";
  pskyxoFillObjName(&ctx, piece);
  ctx.state = ORC_STATE_BACKUP;
  EXPECT_EQ(kyxoQueryObj(&ctx), KYXO_OBJ_ABSENT);
  EXPECT_STREQ(ctx.nativeMsg, "");
  EXPECT_EQ(errorLines(), 0);

  ctx.state = ORC_STATE_RESTORE;
  EXPECT_EQ(kyxoQueryObj(&ctx), KYXO_OBJ_ABSENT);
  EXPECT_EQ(std::string(ctx.nativeMsg), apiText(QEL_RC_FS_NOT_FOUND));
  EXPECT_EQ(errorLines(), 1);
}

TEST_F(ObjTest, QueryFindsExistingAndMissingPieces) {
  ASSERT_EQ(kyxoRegFS(&ctx), 0);
  char p1[] = "p1";
  pskyxoFillObjName(&ctx, p1);
  ASSERT_TRUE(backup(handle, ctx.objName));
  auto ids = objectIds("/p1");
  ASSERT_EQ(ids.size(), 1u);

  /* A backup of an existing piece: found, message 2503. */
  ctx.state = ORC_STATE_BACKUP;
  EXPECT_EQ(kyxoQueryObj(&ctx), KYXO_OBJ_EXISTS);
  // The id comes in two 32-bit halves. Widening before the shift is necessary: hi 1 and lo 5 give
  // 4294967301.
  EXPECT_EQ((static_cast<int64_t>(ctx.objId.hi) << 32) | ctx.objId.lo, ids[0]);
  char *text = nullptr;
  nlsprintf(text, 2503, "/aqelorc", "/", "/p1");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(ctx.nativeMsg, text);
  EXPECT_NE(errorLog().find(text), std::string::npos);
  free(text);
  EXPECT_EQ(errorLines(), 1);

  /* A restore finds it silently. */
  ctx.state = ORC_STATE_RESTORE;
  // Emptied by hand, so that the check below shows this query wrote nothing rather than finding
  // the earlier text.
  ctx.nativeMsg[0] = '\0';
  EXPECT_EQ(kyxoQueryObj(&ctx), KYXO_OBJ_EXISTS);
  EXPECT_STREQ(ctx.nativeMsg, "");
  EXPECT_EQ(errorLines(), 1);

  /* A restore of a missing piece: the API text of 2. */
  char p2[] = "p2";
  pskyxoFillObjName(&ctx, p2);
  EXPECT_EQ(kyxoQueryObj(&ctx), KYXO_OBJ_ABSENT);
  EXPECT_EQ(std::string(ctx.nativeMsg), apiText(QEL_RC_NO_MATCH));
  EXPECT_EQ(errorLines(), 2);

  /* Outside a restore a missing piece is normal. */
  ctx.state = ORC_STATE_BACKUP;
  ctx.nativeMsg[0] = '\0';
  EXPECT_EQ(kyxoQueryObj(&ctx), KYXO_OBJ_ABSENT);
  EXPECT_STREQ(ctx.nativeMsg, "");
  EXPECT_EQ(errorLines(), 2);
}

// The pattern matches both pieces, and each reply overwrites objId. The result is a plain
// KYXO_OBJ_EXISTS, so a caller cannot tell from it that there was more than one match.
TEST_F(ObjTest, TwoMatchingObjectsLeaveTheIdOfTheLastReply) {
  ASSERT_EQ(kyxoRegFS(&ctx), 0);
  char p1[] = "p1", p2[] = "p2", pattern[] = "p?";
  pskyxoFillObjName(&ctx, p1);
  ASSERT_TRUE(backup(handle, ctx.objName));
  pskyxoFillObjName(&ctx, p2);
  ASSERT_TRUE(backup(handle, ctx.objName));
  int64_t last = objectIds("/p2").at(0);
  pskyxoFillObjName(&ctx, pattern);
  ctx.state = ORC_STATE_RESTORE;
  EXPECT_EQ(kyxoQueryObj(&ctx), KYXO_OBJ_EXISTS);
  EXPECT_EQ((static_cast<int64_t>(ctx.objId.hi) << 32) | ctx.objId.lo, last);
}

TEST_F(ObjTest, OwnerIsPassedAsText) {
  ASSERT_EQ(kyxoRegFS(&ctx), 0);
  char p1[] = "p1";
  pskyxoFillObjName(&ctx, p1);
  ASSERT_TRUE(backup(handle, ctx.objName));
  ctx.state = ORC_STATE_RESTORE;
  snprintf(ctx.optValues[KYXO_OPT_OWNER], KYXO_OPT_SIZE, "someone");
  EXPECT_EQ(kyxoQueryObj(&ctx), KYXO_OBJ_ABSENT) << "objects of another owner do not match";
  ctx.optValues[KYXO_OPT_OWNER][0] = '\0';
  EXPECT_EQ(kyxoQueryObj(&ctx), KYXO_OBJ_EXISTS);
}

// Result and reported code are separate because a refused begin returns -1 while its text is that
// of 2033.
struct QueryFault {
  const char *name;
  const char *plan;
  short result;
  short reported; /* code whose API text lands in nativeMsg */
};

// Lets the test framework print the case name instead of the raw bytes of the structure.
void PrintTo(const QueryFault &c, std::ostream *os) { *os << c.name; }

class QueryFaultTest : public ObjTest, public ::testing::WithParamInterface<QueryFault> {};

TEST_P(QueryFaultTest, FailedServerCallsAreReportedOnce) {
  ASSERT_EQ(kyxoRegFS(&ctx), 0);
  char p1[] = "p1";
  pskyxoFillObjName(&ctx, p1);
  ASSERT_TRUE(backup(handle, ctx.objName));
  // Set after the backup, so that the occurrences named in the plan are counted for the query
  // under test.
  faultPlan(GetParam().plan);
  ctx.qelHandle = handle;
  ctx.state = ORC_STATE_BACKUP;
  // In SecondReplyFails the first reply has already delivered the object, yet the later failure
  // wins and 2031 is returned instead of KYXO_OBJ_EXISTS.
  EXPECT_EQ(kyxoQueryObj(&ctx), GetParam().result);
  EXPECT_EQ(std::string(ctx.nativeMsg), apiText(GetParam().reported));
  EXPECT_EQ(errorLines(), 1);
  EXPECT_NE(errorLog().find(apiText(GetParam().reported)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, QueryFaultTest,
    ::testing::Values(QueryFault{"BeginRefused", "qelBeginQuery 1 2033\n", -1, 2033},
                      QueryFault{"FirstReplyBad", "qelGetNextQObj 1 122\n", 122, 122},
                      QueryFault{"SecondReplyFails", "qelGetNextQObj 2 2031\n", 2031, 2031}),
    [](const ::testing::TestParamInfo<QueryFault> &i) { return std::string(i.param.name); });

TEST_F(ObjTest, QueryWithoutContextLogsMessage2539) {
  // Without a context there is no nativeMsg to fill, so the error log is the only place for the
  // message.
  EXPECT_EQ(kyxoQueryObj(nullptr), 2539);
  std::string text = message(2539, "kyxoQueryObj()", "ctx");
  ASSERT_FALSE(text.empty());
  EXPECT_NE(errorLog().find(text), std::string::npos);
  EXPECT_EQ(errorLines(), 1);
}

TEST_F(ObjTest, NodeNameOfTheOldSessionForm) {
  char buf[65];
  setenv("QELO_NODE", "NODE9", 1);
  EXPECT_EQ(psfillNodeName(buf), 0);
  EXPECT_STREQ(buf, "NODE9");
  std::string n64(64, 'n');
  setenv("QELO_NODE", n64.c_str(), 1);
  EXPECT_EQ(psfillNodeName(buf), 0);
  EXPECT_EQ(std::string(buf), n64);
  // The buffer takes 64 characters and the terminator. With 65 the name is refused and the buffer
  // emptied, not cut to a different node's name.
  setenv("QELO_NODE", (n64 + "n").c_str(), 1);
  EXPECT_EQ(psfillNodeName(buf), QEL_RC_NAME_TOO_LONG);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(errorLines(), 1);
  unsetenv("QELO_NODE");
  // The array starts zeroed and one byte is withheld from gethostname(), so a host name that fills
  // the space is still terminated.
  char host[65] = "";
  gethostname(host, 64);
  EXPECT_EQ(psfillNodeName(buf), 0);
  EXPECT_STREQ(buf, host);
}
