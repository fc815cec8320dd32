/* Higher operations of the binding class and object groups against the real
   client API library and a private repository. */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "agents/common/actlog.h"
#include "agents/common/agtmem.h"
#include "agents/common/dqelapi.h"
#include "agents/common/linklist.h"
#include "agents/common/tests/objutil_fixture.h"
#include "agents/common/tests/repo_support.h"

namespace {

// These globals are the link between a test and the callback, which is a plain function and cannot
// reach the fixture. They outlive a test, so a test sets the answer and resets the call counter
// before it relies on them.
std::string gCallbackAnswer;
int gCallbackCalls;
short gCallbackReason;
int answerCallback(short reason, int, char*, char*, char* out, unsigned size, char*) {
  gCallbackCalls++;
  gCallbackReason = reason;
  snprintf(out, size, "%s", gCallbackAnswer.c_str());
  // An empty answer stands for a user who gives no password. The 101 returned here is the code the
  // tests then expect from Logon itself.
  return gCallbackAnswer.empty() ? 101 : 0;
}

// Each test gets a repository, an options file and a fault plan below the fixture's directory, and
// a binding object that is set up but not signed on. Tests call logon() when they need a session,
// and they judge results by return codes, by the trace and by what the admin tool lists.
class QelRepo : public ObjUtilTest {
 protected:
  std::string api, repo, plan;
  // Null until SetUp has got that far. An ASSERT may leave SetUp early and TearDown runs all the
  // same, so it has to test this pointer.
  DQelApiDL* qel = nullptr;
  DQelApiStatus st;
  // Non-zero means that TearDown must log the session off. A test that ends the session itself
  // sets this back to 0, or the same handle would be logged off twice.
  dsUint32_t handle = 0;

  void SetUp() override {
    ObjUtilTest::SetUp();
    api = dir + "/api";
    repo = dir + "/repo";
    plan = dir + "/faults";
    ASSERT_EQ(mkdir(api.c_str(), 0700), 0);
    repotest::writeClientOptions(api, repo, "PROMPT");
    // The environment has to be complete before Setup and Init below, since the library finds its
    // options, log directory and fault plan through it.
    setenv("QELI_DIR", api.c_str(), 1);
    setenv("QELI_LOG", dir.c_str(), 1);
    // A value inherited from the shell that runs the tests must not reach the library.
    unsetenv("QELI_CONFIG");
    setenv("QELAPI_FAULTPLAN", plan.c_str(), 1);
    ASSERT_EQ(repotest::createRepository(repo), 0);
    qel = new DQelApiDL("NODE1", "secret1", "", answerCallback);
    ASSERT_EQ(qel->Setup(), 0);
    RC_TYPE step = 0;
    ASSERT_EQ(qel->Init(&st, &step), 0);
    // Tracing is started after the sign-on preparations, so that the texts searched for in a test
    // come from its own calls.
    startTrace("API");
  }
  void TearDown() override {
    if (qel) {
      // The session is ended first, then the library's environment, and the object is deleted last
      // because both calls go through it. The variables are removed only after that.
      if (handle) qel->Logoff(&st, handle);
      qel->Term(&st);
      delete qel; /* the library stays loaded for the leak checker */
    }
    unsetenv("QELAPI_FAULTPLAN");
    unsetenv("QELI_DIR");
    unsetenv("QELI_LOG");
    ObjUtilTest::TearDown();
  }
  // The file is truncated, so a new plan replaces the old one. The temporary stream is closed at
  // the end of the statement, and the plan is complete on disk before the next API call.
  void faults(const std::string& text) { std::ofstream(plan, std::ios::trunc) << text; }
  void logon() {
    ASSERT_EQ(qel->Logon(&st, nullptr, &handle), 0) << trace();
    ASSERT_NE(handle, 0u);
  }
  S_qelObjName name(const char* fs, const char* hl, const char* ll) {
    return repotest::objName(fs, hl, ll);
  }
  void registerFs(const char* fs) {
    S_regFSData reg;
    memset(&reg, 0, sizeof reg);
    reg.stVersion = regFSDataVersion;
    reg.fsName = const_cast<char*>(fs);
    reg.fsType = const_cast<char*>("ORACLE");
    ASSERT_EQ(qel->registerFilespace(&st, handle, &reg), 0);
  }
  /* Committed objects of the filespace: the admin tool's listing lines. */
  int countObjects(const char* fs, const char* which) {
    std::string out = dir + "/list.txt";
    std::string cmd = std::string(KYX_API_DIR) + "/qeladmin -r '" + repo +
                      "' list-objects NODE1 --fs '" + fs + "' " + which + " > '" + out + "'";
    // A failing tool gives -1, which cannot be mistaken for an empty filespace.
    if (system(cmd.c_str()) != 0) return -1;
    std::string t = readWholeFile(out);
    int n = 0;
    for (size_t p = 0; (p = t.find('\n', p)) != std::string::npos; p++) n++;
    // Newlines are counted, and a leading line that begins with '#' is taken off as a heading: one
    // heading and two objects make 3 - 1 = 2.
    return n - (t.rfind("#", 0) == 0 ? 1 : 0);
  }
};

/* ---- set-up, version and options ---- */

TEST_F(QelRepo, CheckCompatibilityAgainstTheRuntimeLevel) {
  struct Case {
    const char* version;
    int rc;
  } cases[] = {{"8.1.22.0", 107}, {"8.1.23.0", 0}, {"8.3.3.0", 0}, {"7.9.99.0", 0}};
  for (const Case& c : cases) {
    faults(std::string("version ") + c.version + "\n");
    qelApiVersionEx v;
    // The pattern shows that the caller need not prepare the structure.
    memset(&v, 0xAA, sizeof v);
    EXPECT_EQ(qel->checkCompatibility(&st, &v), c.rc) << c.version;
  }
  EXPECT_NE(trace().find("VYR API:runtime=83200, VYR API:compiletime=83300\n"), std::string::npos);
}

TEST_F(QelRepo, OptionsOverrideKeepsItsLimit) {
  // The lengths sit on either side of the limit. 1024 characters are taken, while 1025 are refused
  // as a whole, not cut, and the earlier value stays in force.
  std::string ok(1024, 'x'), tooLong(1025, 'y');
  qel->SetOptionsOverride(&ok[0]);
  EXPECT_EQ(std::string(DQelApi::m_szOptionsOverride), ok);
  qel->SetOptionsOverride(&tooLong[0]);
  EXPECT_EQ(std::string(DQelApi::m_szOptionsOverride), ok);
  EXPECT_NE(trace().find("Error setting options override. Max length exceeded.\n"),
            std::string::npos);
  /* An override that does not fit beside the as-node is left out. */
  QelApiLogonInfo_t info{const_cast<char*>("NODE1"), const_cast<char*>("secret1"), nullptr,
                         nullptr, nullptr};
  EXPECT_EQ(qel->Logon(&st, nullptr, &handle, &info), 0);
  EXPECT_NE(trace().find("Error - m_szOptionsOverride is too long to use.\n"), std::string::npos);
  // The override is a static member, so without this reset it would reach the logons of later
  // tests.
  DQelApi::m_szOptionsOverride[0] = '\0';
}

/* ---- sessions ---- */

TEST_F(QelRepo, LogonWithTheStoredDataFillsTheSessionInformation) {
  ApiSessInfo info;
  ASSERT_EQ(qel->Logon(&st, &info, &handle), 0) << trace();
  EXPECT_NE(handle, 0u);
  EXPECT_STREQ(info.id, "NODE1");
  // Compared with a fixed value so that a structure left unfilled cannot pass; info was not
  // initialised before the call.
  EXPECT_EQ(info.maxObjPerTxn, 256);
  const std::string t = trace();
  EXPECT_NE(t.find("QELINITEX() was successful."), std::string::npos);
  EXPECT_NE(t.find("qelSessInfo:"), std::string::npos);
  EXPECT_EQ(t.find("secret1"), std::string::npos) << "a password reached the trace";
  EXPECT_EQ(qel->Logoff(&st, handle), 0);
  // The session is already over; clearing the handle keeps TearDown from logging it off again.
  handle = 0;
}

TEST_F(QelRepo, PromptModeAsksTheCallbackForAMissingPassword) {
  // A wrong answer is not followed by a second question: the callback runs once, and the server's
  // 137 is returned.
  struct Case {
    const char* answer;
    int rc;
    int calls;
  } cases[] = {{"secret1", 0, 1}, {"", 101, 1}, {"wrong", 137, 1}};
  for (const Case& c : cases) {
    gCallbackAnswer = c.answer;
    gCallbackCalls = 0;
    // The handle starts at 99 to show that a failed logon sets it to 0. The check below ties the
    // two together: non-zero exactly when the code is 0.
    dsUint32_t h = 99;
    QelApiLogonInfo_t info{const_cast<char*>("NODE1"), nullptr, nullptr, nullptr, answerCallback};
    EXPECT_EQ(qel->Logon(&st, nullptr, &h, &info), c.rc) << c.answer;
    EXPECT_EQ(gCallbackCalls, c.calls) << c.answer;
    // The reason passed for a missing password is the same number that Logon returns for a wrong
    // one.
    EXPECT_EQ(gCallbackReason, 137);
    EXPECT_EQ(h != 0, c.rc == 0) << c.answer;
    if (h) qel->Logoff(&st, h);
  }
  /* without a callback */
  dsUint32_t h = 0;
  QelApiLogonInfo_t none{const_cast<char*>("NODE1"), nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(qel->Logon(&st, nullptr, &h, &none), 137);
}

TEST_F(QelRepo, ExpiredPasswordIsChangedThroughTheCallback) {
  ASSERT_EQ(repotest::qeladmin(repo, {"expire-password", "NODE1"}), 0);
  gCallbackAnswer = "newsecret";
  gCallbackCalls = 0;
  ASSERT_EQ(qel->Logon(&st, nullptr, &handle), 0) << trace();
  // Reason 52 tells the callback that the password has expired, as opposed to 137, where none was
  // given.
  EXPECT_EQ(gCallbackReason, 52);
  // The new password must replace the one in the object, because the next Logon is given no logon
  // data and takes it from there.
  EXPECT_STREQ(qel->m_szPassword, "newsecret");
  qel->Logoff(&st, handle);
  handle = 0;
  /* the stored password now signs on */
  ASSERT_EQ(qel->Logon(&st, nullptr, &handle), 0);

  /* an expired password without an answer: no session stays open */
  ASSERT_EQ(repotest::qeladmin(repo, {"expire-password", "NODE1"}), 0);
  // The password was expired while this session was open. It is ended first, so that the next
  // logon is the one to meet the expiry.
  qel->Logoff(&st, handle);
  handle = 0;
  gCallbackAnswer = "";
  dsUint32_t h = 5;
  EXPECT_EQ(qel->Logon(&st, nullptr, &h), 101);
  // The handle was 5 before the call; 0 tells the caller that there is nothing to log off.
  EXPECT_EQ(h, 0u);
}

TEST_F(QelRepo, RegisterFilespaceTwiceIsNoFailure) {
  logon();
  // The check is inside the helper, which asserts a return code of 0, so the second call fails the
  // test if an existing filespace is reported as an error.
  registerFs("/fs1");
  registerFs("/fs1");
}

/* ---- errors ---- */

TEST_F(QelRepo, ApiErrorTextsAndTheActivityLog) {
  char buf[2048];
  // The 7 is a leftover value that code 0 must overwrite with a length of 0.
  dsUint32_t len = 7;
  qel->GetApiError(&st, 0, 0, buf, sizeof buf, &len);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(len, 0u);
  qel->GetApiError(&st, 0, 137, buf, sizeof buf, &len);
  EXPECT_EQ(buf[strlen(buf) - 1], '\n');
  EXPECT_EQ(len, strlen(buf));
  char small[8];
  // Eight bytes hold 7 characters and the terminator, yet the length returned is that of the full
  // text. A caller can compare it with its buffer and ask again with a larger one.
  qel->GetApiError(&st, 0, 137, small, sizeof small, &len);
  EXPECT_EQ(strlen(small), 7u);
  EXPECT_EQ(len, strlen(buf));

  char cut[6];
  dsUint32_t full = 0;
  EXPECT_EQ(qel->AgtQelRCMsg(&st, 0, 137, cut, sizeof cut, &full), 0);
  EXPECT_EQ(strlen(cut), 5u);
  // This routine's text lacks the newline that GetApiError adds, so its full length is one less.
  // The cut text of 5 characters again fills the 6-byte buffer up to the terminator.
  EXPECT_EQ(full + 1, strlen(buf));

  /* nothing written without an activity log */
  logClass = nullptr;
  qel->LogApiError(&st, 0, 137, const_cast<char*>("qelInitEx"));
  CLog activity;
  std::string path = dir + "/activity.log";
  ASSERT_EQ(activity.SetLogName(&path[0]), 0);
  logClass = &activity;
  qel->LogApiError(&st, 0, 0, const_cast<char*>("none"));
  // The conversion signs in the function name must arrive in the log and in the trace as plain
  // characters. A name used as part of a format string would read or write through arguments that
  // do not exist.
  qel->LogApiError(&st, 0, 137, const_cast<char*>("qelInitEx %s%n"));
  /* a function name that fills the line buffer is fetched again in full */
  std::string longName(6000, 'f');
  qel->LogApiError(&st, 0, 2302, &longName[0]);
  // The global is cleared before the log is read and before the local CLog goes out of scope, so
  // it never points to a destroyed object.
  logClass = nullptr;
  std::string log = readWholeFile(path);
  EXPECT_EQ(log.find("returned from none"), std::string::npos);
  // The length still equals that of the whole text, so len - 1 drops the trailing newline from the
  // comparison.
  EXPECT_NE(log.find(" error 137 returned from qelInitEx %s%n: " + std::string(buf, len - 1)),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("error 2302 returned from " + longName + ": QEL"), std::string::npos);
  const std::string t = trace();
  EXPECT_NE(t.find("message was truncated, trying again\n"), std::string::npos);
  EXPECT_NE(t.find("error 137 returned from qelInitEx %s%n: "), std::string::npos);
}

TEST_F(QelRepo, ServerLogWriters) {
  logon();
  qel->writeAqelServerLog(&st, handle, 1, const_cast<char*>("event text"),
                          const_cast<char*>("TOOLONGMSGID"));
  char* inserts[] = {const_cast<char*>("a"), const_cast<char*>("b")};
  // This writer is checked through the trace alone. The text searched for ends at "rc = ", so the
  // test does not fix the code the server returns.
  qel->writeLogMessage(&st, handle, 0, 4987, 2, inserts);
  std::string out = dir + "/events.txt";
  std::string cmd = std::string(KYX_API_DIR) + "/qeladmin -r '" + repo +
                    "' list-events NODE1 > '" + out + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_NE(readWholeFile(out).find("event text"), std::string::npos) << readWholeFile(out);
  const std::string t = trace();
  EXPECT_NE(t.find("qelLogEventEx rc = 0\n"), std::string::npos);
  EXPECT_NE(t.find("logMessageInData.insertArray[1] = b\n"), std::string::npos);
  EXPECT_NE(t.find("Exit DQelApi::writeLogMessage(), qelLogMessage rc = "), std::string::npos);
}

/* ---- records ---- */

TEST(AgentRecords, CopiesBothWaysAndReleases) {
  S_qryRespBackupData api;
  memset(&api, 0, sizeof api);
  api.stVersion = qryRespBackupDataVersion;
  snprintf(api.objName.fs, sizeof api.objName.fs, "/fs");
  snprintf(api.objName.hl, sizeof api.objName.hl, "/hl");
  snprintf(api.objName.ll, sizeof api.objName.ll, "/ll");
  api.objName.objType = QEL_OBJ_FILE;
  api.copyGroup = 7;
  memset(api.mcName, 'M', sizeof api.mcName); /* no terminator in the field */
  snprintf(api.owner, sizeof api.owner, "owner");
  api.objId = {1, 2};
  api.objState = QEL_ACTIVE;
  api.restoreOrderExt[4] = 9;
  api.objInfolen = 3;
  memcpy(api.objInfo, "abc", 3);

  KYXS_qryRespBackupData kyx;
  ASSERT_EQ(CopyApiQryRespBackupData(&kyx, &api), 1);
  EXPECT_STREQ(kyx.objName.fs, "/fs");
  EXPECT_STREQ(kyx.objName.ll, "/ll");
  // The full field keeps its length as an agent string, which shows that the copy goes by the size
  // of the field and adds a terminator of its own.
  EXPECT_EQ(strlen(kyx.mcName), sizeof api.mcName);
  EXPECT_STREQ(kyx.owner, "owner");
  EXPECT_EQ(kyx.copyGroup, 7u);
  EXPECT_EQ(kyx.objId.lo, 2u);
  EXPECT_EQ(kyx.restoreOrderExt[4], 9u);
  EXPECT_EQ(memcmp(kyx.objInfo, "abc", 3), 0);

  KYXS_qryRespBackupData deep;
  ASSERT_EQ(Copy_kyx_qryRespBackupData(&deep, &kyx), 0);
  // Different addresses with equal text: each record owns its strings, and each can be released
  // without harming the other.
  EXPECT_NE(deep.owner, kyx.owner);
  EXPECT_STREQ(deep.owner, "owner");

  S_qryRespBackupData back;
  // The pattern makes leftovers visible. The reserved byte checked below must come out as 0, so
  // the copy back has to clear what it does not fill.
  memset(&back, 0x5A, sizeof back);
  ASSERT_EQ(CopyApiQryRespBackupData(&back, &kyx), 1);
  EXPECT_STREQ(back.objName.hl, "/hl");
  EXPECT_EQ(back.objId.hi, 1u);
  EXPECT_EQ(strlen(back.mcName), sizeof back.mcName - 1); /* cut, terminated */
  EXPECT_EQ(back.reserved2[0], 0);

  {
    // The block ends the list's life, and the free routine then releases the strings of both
    // records. After it kyx and deep must not be released again; kyx is only used as a target from
    // here on.
    CLinkedList<KYXS_qryRespBackupData> list;
    list.setFreeRtn(Free_kyx_qryRespBackupData);
    list.addTail(kyx, 0); /* the list takes over the heap strings */
    list.addTail(deep, 0);
  }

  // A null source returns 0 but still resets the target, so its old pointer to released memory is
  // gone.
  EXPECT_EQ(CopyApiQryRespBackupData(&kyx, (S_qryRespBackupData*)nullptr), 0);
  EXPECT_EQ(kyx.owner, nullptr);
  EXPECT_EQ(CopyApiQryRespBackupData((S_qryRespBackupData*)nullptr, &kyx), 0);
  EXPECT_EQ(Copy_kyx_qryRespBackupData(nullptr, &kyx), 0);
  KYXS_qelObjName empty{nullptr, nullptr, nullptr, 2};
  S_qelObjName n;
  memset(&n, 'x', sizeof n);
  EXPECT_EQ(CopyKyxObjNameToApiObjName(&n, &empty), 1);
  EXPECT_STREQ(n.fs, "");
  EXPECT_STREQ(n.ll, "");
  EXPECT_EQ(n.objType, 2);
  EXPECT_EQ(CopyApiObjNameToKyxObjName(nullptr, &n), 0);
  /* a record with absent texts is reported by the deep copy */
  KYXS_qryRespBackupData partial{};
  KYXS_qryRespBackupData copy;
  EXPECT_EQ(Copy_kyx_qryRespBackupData(&copy, &partial), 102);
  // Even after 102 the copy can be given to the free routine, so a caller may release it without
  // regard to the result.
  Free_kyx_qryRespBackupData(copy);
}

/* ---- object groups ---- */

TEST_F(QelRepo, GroupLifecycle) {
  logon();
  registerFs("/grp");
  S_qelObjName leader = name("/grp", "/g", "/leader");
  S_qelObjName member = name("/grp", "/g", "/member");
  ObjAttr attr;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = ObjAttrVersion;
  dsStruct64_t leaderId{0, 0};
  ASSERT_EQ(qel->groupOpen(&st, handle, &leader, &attr, nullptr, &leaderId, 0), 0) << trace();
  EXPECT_NE(leaderId.hi | leaderId.lo, 0u);
  ASSERT_EQ(qel->groupAdd(&st, handle, &member, &attr, leaderId, 2), 0) << trace();
  // The leader and the member are both visible as active objects before the group is closed.
  EXPECT_EQ(countObjects("/grp", "--active"), 2);

  /* an open leader of the same name: refused without a transaction */
  dsStruct64_t second{0, 0};
  EXPECT_EQ(qel->groupOpen(&st, handle, &leader, &attr, nullptr, &second, 0), 116);
  std::string t = trace();
  EXPECT_NE(t.find("Existing open group leaders found rc = 116"), std::string::npos);
  // The trace grows through the whole test, and the first groupOpen did begin a transaction. The
  // search therefore starts at the last entry into groupOpen.
  size_t refused = t.rfind("Enter DQelApi::groupOpen()");
  EXPECT_EQ(t.find("Enter DQelApi::dqelBeginTxn()", refused), std::string::npos);

  /* assign and remove the member through a list */
  dsStruct64_t ids[1] = {leaderId};
  qelGetList members;
  memset(&members, 0, sizeof members);
  members.stVersion = qelGetListVersion;
  members.numObjId = 0;
  members.objId = ids;
  EXPECT_EQ(qel->groupAssign(&st, handle, &leader, leaderId, 2, &members), 0) << trace();
  EXPECT_EQ(qel->groupRemove(&st, handle, &leader, leaderId, 2, &members), 0) << trace();
  // The three colons are part of the text that is traced; the search fails if either side is
  // changed alone.
  EXPECT_NE(trace().find("Enter DQelApi:::groupAssign()\n"), std::string::npos);

  // The 9 is there to be overwritten: a successful close must report reason 0.
  dsUint16_t reason = 9;
  EXPECT_EQ(qel->groupClose(&st, handle, &leader, &reason), 0) << trace();
  EXPECT_EQ(reason, 0);
  EXPECT_NE(trace().find("qelEndTxn successful\n"), std::string::npos);

  EXPECT_EQ(qel->groupDelete(&st, handle, leaderId), 0) << trace();
  // Deleting by the leader's identifier takes the member with it, and no inactive version of
  // either remains.
  EXPECT_EQ(countObjects("/grp", "--all"), 0);
  /* a deleted group is not there to delete again; the transaction is aborted */
  EXPECT_EQ(qel->groupDelete(&st, handle, leaderId), QEL_RC_NO_MATCH);
  EXPECT_NE(trace().find("qelDeleteObj for  group ID"), std::string::npos);
  EXPECT_EQ(qel->dqelBeginTxn(&st, handle), 0); /* no transaction was left open */
  // The transaction was opened only to show that it could be; it is aborted so that TearDown finds
  // none pending.
  qel->dqelEndTxn(&st, handle, QEL_VOTE_ABORT, &reason);
}

TEST_F(QelRepo, GroupOpenDeletesAnOpenLeaderWhenAsked) {
  logon();
  registerFs("/grp");
  S_qelObjName leader = name("/grp", "/g", "/leader");
  ObjAttr attr;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = ObjAttrVersion;
  dsStruct64_t first{0, 0}, second{0, 0};
  ASSERT_EQ(qel->groupOpen(&st, handle, &leader, &attr, nullptr, &first, 0), 0);
  // The last argument is the difference from the refused second open in the test above: with 1 the
  // open leader is deleted and a new one is created under the same name.
  ASSERT_EQ(qel->groupOpen(&st, handle, &leader, &attr, nullptr, &second, 1), 0) << trace();
  EXPECT_TRUE(first.hi != second.hi || first.lo != second.lo);
  const std::string t = trace();
  EXPECT_NE(t.find("Deleting open group leader /grp/g/leader\n"), std::string::npos);
  EXPECT_NE(t.find("Successfully deleted group ID"), std::string::npos);
  // With inactive versions included there is just one object, so the first leader is gone
  // altogether and only the second is left.
  EXPECT_EQ(countObjects("/grp", "--all"), 1);
}

TEST_F(QelRepo, FailingSendEndsTheObjectAndAbortsTheTransaction) {
  logon();
  registerFs("/grp");
  S_qelObjName leader = name("/grp", "/g", "/leader");
  ObjAttr attr;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = ObjAttrVersion;
  faults("qelSendObj 1 157\n");
  qelApiVersionEx v{};
  qel->checkCompatibility(&st, &v); /* re-reads the plan */
  dsStruct64_t id{0, 0};
  EXPECT_EQ(qel->groupOpen(&st, handle, &leader, &attr, nullptr, &id, 0), 157);
  std::string t = trace();
  size_t send = t.find("GroupHandler sendObj returned 157, Voting ABORT\n");
  ASSERT_NE(send, std::string::npos) << t;
  // The search runs backwards from the failure message, so the entry found lies before it, while
  // the end of the transaction is looked for after it. Together they fix the order: end the
  // object, report, then abort.
  size_t endSend = t.rfind("Enter DQelApi::dqelEndSendObj()", send);
  size_t abort = t.find("Enter DQelApi::dqelEndTxn()", send);
  EXPECT_NE(endSend, std::string::npos);
  EXPECT_NE(abort, std::string::npos);
  EXPECT_EQ(countObjects("/grp", "--all"), 0);
  EXPECT_EQ(qel->dqelBeginTxn(&st, handle), 0); /* the aborted one is over */
  dsUint16_t reason = 0;
  qel->dqelEndTxn(&st, handle, QEL_VOTE_ABORT, &reason);
}

TEST_F(QelRepo, GroupCloseAcceptsNoActiveObject) {
  logon();
  registerFs("/grp");
  S_qelObjName leader = name("/grp", "/g", "/nothing");
  dsUint16_t reason = 0;
  /* qelUpdateObj answers 2 and the close goes on to the handler */
  EXPECT_EQ(qel->groupClose(&st, handle, &leader, &reason), QEL_RC_NO_MATCH);
  const std::string t = trace();
  EXPECT_EQ(t.find("qelUpdateObj for groupClose returned"), std::string::npos);
  // The 2 from the update is passed over without a message, but the same code from the group
  // handler ends the close: the transaction is voted down and the caller gets the 2.
  EXPECT_NE(t.find("GroupHandler Close returned 2, Voting ABORT\n"), std::string::npos) << t;
}

}  // namespace
