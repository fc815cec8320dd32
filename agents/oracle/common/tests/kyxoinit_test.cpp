// Agent start-up and clean-up against the real API library.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/tests/agent_env.h"
#include "agents/common/agtmem.h"
#include "agents/common/agtrc.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoopt.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/rmantrc.h"
#include "agents/oracle/unx/pskyxo.h"
#include "agents/oracle/unx/pspswd.h"
#include "common/nls/nlsobj.h"
#include "common/ut/datefmt.h"
#include "testbed/spawn.h"

namespace {

// Checks the process-wide state that a start-up builds. It must hold after a clean-up and also
// after a start-up that failed, since a failed kyxoInit takes back its own work and no test calls
// kyxoCleanUp for it.
void expectNothingLeft() {
  EXPECT_EQ(trcClass, nullptr);
  EXPECT_EQ(rmanTrcClass, nullptr);
  EXPECT_EQ(gQelApiObjP, nullptr);
  EXPECT_EQ(pOrcBlock, nullptr);
  EXPECT_EQ(oracleThrdCtr, 0);
  EXPECT_EQ(bQelSetUp, 0);
  EXPECT_EQ(bNlsSetUp, 0);
}

// Runs the two steps in the order they need: pskyxoInit prepares the mutexes before kyxoInit
// builds the objects. The result is kyxoInit's: 0, a code such as 2534 or 2030, or -1 when a
// start-up is already in place.
int16_t startUp() {
  pskyxoInit();
  return kyxoInit();
}

}  // namespace

TEST(AgentStartUp, BuildsEveryObjectAndTheCleanUpTearsThemDown) {
  AgentEnv env("GENERATE", "KYXO_NODE NODE1\n");
  ASSERT_EQ(startUp(), 0);
  EXPECT_NE(trcClass, nullptr);
  EXPECT_NE(rmanTrcClass, nullptr);
  EXPECT_NE(gQelApiObjP, nullptr);
  EXPECT_NE(pOrcBlock, nullptr);
  EXPECT_EQ(oracleThrdCtr, 1);
  EXPECT_EQ(bQelSetUp, 1);
  EXPECT_EQ(bNlsSetUp, 1);

  // Before a sign-on the table entry exists with handle 0, which is also the key given to
  // SearchOrcBlock below to get the entry's index.
  orcObj_t saved = env.savedContext();
  EXPECT_EQ(saved.state, ORC_STATE_INIT);
  EXPECT_EQ(saved.qelHandle, 0u);
  EXPECT_EQ(saved.cliType, CLI_TYPE_LIBRARY);
  EXPECT_EQ(saved.bUsePwGenerate, 1);
  EXPECT_STREQ(saved.optValues[KYXO_OPT_NODE], "NODE1");
  EXPECT_STREQ(pOrcBlock[SearchOrcBlock(0)].nodeName, "NODE1");

  // A null context may end this start-up because no context has claimed it.
  kyxoCleanUp(nullptr);
  expectNothingLeft();
  EXPECT_EQ(env.fallbackLines(), "");

  // The next start-up begins from nothing and works again.
  ASSERT_EQ(startUp(), 0);
  kyxoCleanUp(nullptr);
  expectNothingLeft();
}

TEST(AgentStartUp, MissingOptionFileStopsTheStartUpWithNothingLeft) {
  AgentEnv env;
  std::string missing = env.root + "/no-such.opt";
  setenv("KYXO_OPTFILE", missing.c_str(), 1);
  EXPECT_EQ(startUp(), 2534);
  expectNothingLeft();
  // The error log is named in the option file, so with that file missing the message goes to the
  // fallback log. The return code, 2534, differs from the message's number, 2615.
  std::string lines = env.fallbackLines();
  EXPECT_NE(lines.find("KQU2615E"), std::string::npos) << lines;
  EXPECT_NE(lines.find(missing), std::string::npos) << lines;
}

TEST(AgentStartUp, ApiLevelIsComparedInOrderOfVersionReleaseLevel) {
  struct Case {
    const char* version;
    bool accepted;
  } cases[] = {
      {"8.1.22.0", false}, {"8.1.22.99", false}, {"7.9.99.0", false}, {"8.0.30.0", false},
      {"8.1.23.0", true},  {"8.1.23.7", true},   {"8.1.24.0", true},  {"8.2.0.0", true},
      {"9.0.0.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    AgentEnv env;
    env.writeFaultPlan(std::string("version ") + c.version + "\n");
    int16_t rc = startUp();
    std::string log = env.errorLog();
    if (c.accepted) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(log.find("KQU2507E"), std::string::npos) << log;
      kyxoCleanUp(nullptr);
    } else {
      EXPECT_EQ(rc, 2507);
      unsigned v = 0, r = 0, l = 0;
      sscanf(c.version, "%u.%u.%u", &v, &r, &l);
      std::string have = "version " + std::to_string(v) + ", release " + std::to_string(r) +
                         ", level " + std::to_string(l) + ".";
      size_t p2572 = log.find("KQU2572E");
      size_t p2573 = log.find("KQU2573E");
      size_t p2507 = log.find("KQU2507E");
      ASSERT_NE(p2572, std::string::npos) << log;
      // Searching from the message's own position ties the numbers to that message: KQU2572E shows
      // what the library reported, KQU2573E the KYX_ constants.
      EXPECT_NE(log.find(have, p2572), std::string::npos) << log;
      EXPECT_NE(log.find("version " + std::to_string(KYX_VERSION) + ", release " + std::to_string(KYX_RELEASE) + ", level " + std::to_string(KYX_LEVEL), p2573),
                std::string::npos)
          << log;
      EXPECT_LT(p2572, p2573);
      EXPECT_LT(p2573, p2507);
    }
    expectNothingLeft();
  }
}

TEST(AgentStartUp, FailedServerSetUpReportsTheApiTextAndLeavesNothing) {
  AgentEnv env;
  env.writeFaultPlan("qelSetUp 1 2030\n");
  EXPECT_EQ(startUp(), 2030);
  expectNothingLeft();
  EXPECT_NE(env.errorLog().find("QEL2030"), std::string::npos) << env.errorLog();
}

TEST(AgentStartUp, SecondStartUpIsRefusedAndLeavesTheFirstAlone) {
  AgentEnv env("GENERATE");
  env.writeAgentOptions("KYXO_NODE NODE1\nKYXO_PSWDPATH " + env.root + "\n");
  env.storeAgentPassword("NODE1", "secret1", env.root);
  ASSERT_EQ(startUp(), 0);
  // A copy of the context and the bare addresses are kept, so that a second start-up that replaced
  // an object or wrote into the saved context would be noticed.
  orcObj_t first = env.savedContext();
  KYXCTrace* trace = trcClass;
  DQelApiDL* binding = gQelApiObjP;
  orcBlock_t* table = pOrcBlock;

  EXPECT_EQ(startUp(), -1);
  EXPECT_NE(env.fallbackLines().find("kyxoInit(): Error - Could not initialize InitOrcBlock(). rc = -1"),
            std::string::npos)
      << env.fallbackLines();
  // Every object of the first start-up is in place, its context unchanged.
  EXPECT_EQ(trcClass, trace);
  EXPECT_EQ(gQelApiObjP, binding);
  EXPECT_EQ(pOrcBlock, table);
  EXPECT_EQ(oracleThrdCtr, 1);
  EXPECT_EQ(bQelSetUp, 1);
  EXPECT_EQ(bNlsSetUp, 1);
  orcObj_t still = env.savedContext();
  EXPECT_EQ(memcmp(&still, &first, sizeof first), 0);

  // The first context still signs on, and its end tears everything down.
  EXPECT_EQ(kyxoSession(&first), 0) << first.nativeMsg;
  EXPECT_NE(first.qelHandle, 0u);
  kyxoCleanUp(&first);
  expectNothingLeft();

  // A new start-up works.
  ASSERT_EQ(startUp(), 0);
  kyxoCleanUp(nullptr);
}

/* Once a context has claimed the start-up, only it ends it; a forked child
   holds no claim of its parent's. */
TEST(AgentStartUp, OnlyTheClaimingContextEndsTheStartUp) {
  AgentEnv env("GENERATE", "KYXO_NODE NODE1\n");
  ASSERT_EQ(startUp(), 0);
  orcObj_t a = env.savedContext();
  // b is an equal copy taken before the claim and is still refused below: a claim goes with the
  // one context object, not with its content.
  orcObj_t b = a;
  EXPECT_TRUE(kyxoOwnsStartUp(&b)); /* no claim yet: any context */
  ASSERT_TRUE(kyxoClaimStartUp(&a));
  EXPECT_TRUE(kyxoClaimStartUp(&a));
  EXPECT_FALSE(kyxoClaimStartUp(&b));
  EXPECT_FALSE(kyxoOwnsStartUp(&b));
  EXPECT_FALSE(kyxoOwnsStartUp(nullptr));

  // Neither call may take anything down: b is not the claimant, and null is no longer accepted
  // once a claim exists.
  kyxoCleanUp(&b);
  kyxoCleanUp(nullptr);
  EXPECT_NE(pOrcBlock, nullptr);
  EXPECT_NE(gQelApiObjP, nullptr);
  EXPECT_EQ(oracleThrdCtr, 1);

  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  // In the child b counts as an owner again, because the claim holds in the parent alone. _exit
  // hands the answer over as the exit code and keeps the child from going on with the test or
  // running the parent's exit handlers.
  if (pid == 0) _exit(kyxoOwnsStartUp(&b) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  kyxoCleanUp(&a);
  expectNothingLeft();
  EXPECT_TRUE(kyxoOwnsStartUp(&b));
}

TEST(AgentStartUp, TraceFileThatCannotBeOpenedIsReportedAndTheStartUpGoesOn) {
  AgentEnv env;
  env.writeAgentOptions("KYXO_TRACE_FILE " + env.root + "/no/such/dir/trace.txt\n");
  EXPECT_EQ(startUp(), 0);
  EXPECT_NE(env.errorLog().find("KQU0003E"), std::string::npos) << env.errorLog();
  kyxoCleanUp(nullptr);
}

TEST(AgentStartUp, TraceBannerShowsTheVersionsAndTheOptionValues) {
  AgentEnv env;
  std::string trace = env.root + "/agent.trc";
  env.writeAgentOptions("KYXO_TRACE_FILE " + trace + "\nKYXO_NODE NODE1\nKYXO_MGMT_CLASS_3 GOLD\n" +
                        "KYXO_TRACE_FLAGS ORCLEVEL0\n");
  env.writeFaultPlan("version 8.3.25.4\n");
  ASSERT_EQ(startUp(), 0);
  kyxoCleanUp(nullptr);
  std::string text = readFile(trace);
  EXPECT_NE(text.find("Tracing started for:\n"), std::string::npos) << text;
  EXPECT_NE(text.find("       Application Client:  KYX Oracle SUN 64bit\n"), std::string::npos);
  EXPECT_NE(text.find("              KYX Version:  " KYX_VERSION_TEXT "\n"), std::string::npos);
  EXPECT_NE(text.find("  Compile Time API Header:  " KYX_VERSION_TEXT "\n"), std::string::npos);
  EXPECT_NE(text.find("      Run Time API Header:  8.3.25.4\n"), std::string::npos);
  EXPECT_NE(text.find("      Client Code Version:  " KYX_VERSION_TEXT "\n"), std::string::npos);
  EXPECT_NE(text.find("KYXO_NODE           : NODE1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("KYXO_MGMT_CLASS_3   : GOLD\n"), std::string::npos);
  // Options without a value still get a row, which ends right after the blank; the language row is
  // followed by an empty line.
  EXPECT_NE(text.find("KYXO_DATE_FORMAT    : \n"), std::string::npos);
  EXPECT_NE(text.find("KYXO_LANGUAGE       : \n\n"), std::string::npos);
  EXPECT_EQ(text.find("KYXO_ENABLESCRIPTINPUT"), std::string::npos);
  // The rows stand in their order: the test flags after the trace flags.
  EXPECT_LT(text.find("KYXO_TRACE_FLAGS    :"), text.find("KYXO_TEST_FLAGS     :"));
  EXPECT_LT(text.find("KYXO_TEST_FLAGS     :"), text.find("KYXO_MGMT_CLASS_2   :"));
}

TEST(AgentStartUp, CatalogFormatsComeFromTheOptions) {
  AgentEnv env;
  ASSERT_EQ(startUp(), 0);
  // Each row holds three option texts and the formats they must give. The leading number counts; 0
  // or a text without a number gives 0, and a number out of range gives 1. So date 5 stays 5 but 7
  // becomes 1, time 4 stays 4 but 5 becomes 1, and number 6 stays 6 but 7 becomes 1. -2 also gives
  // 1, and 12abc is read as 12 and gives 1.
  struct Case {
    const char* date;
    const char* time;
    const char* num;
    unsigned d, t, n;
  } cases[] = {
      {"7", "5", "7", 1, 1, 1}, {"", "", "", 0, 0, 0},   {"3", "4", "6", 3, 4, 6},
      {"-2", "x", "2", 1, 0, 2}, {"5", "0", "12abc", 5, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + "/" + c.time + "/" + c.num);
    orcObj_t ctx = env.savedContext();
    snprintf(ctx.optValues[KYXO_OPT_DATE_FMT], KYXO_OPT_SIZE, "%s", c.date);
    snprintf(ctx.optValues[KYXO_OPT_TIME_FMT], KYXO_OPT_SIZE, "%s", c.time);
    snprintf(ctx.optValues[KYXO_OPT_NUM_FMT], KYXO_OPT_SIZE, "%s", c.num);
    ASSERT_EQ(callNlinit(&ctx), 0);
    EXPECT_EQ(date_fmt, c.d);
    EXPECT_EQ(time_fmt, c.t);
    EXPECT_EQ(number_fmt, c.n);
  }
  kyxoCleanUp(nullptr);
}

TEST(AgentStartUp, MessagesOfTheMessageObjectReachTheErrorLogWithoutProcessId) {
  AgentEnv env;
  ASSERT_EQ(startUp(), 0);
  char text[] = "KQU9999E routed through the message object";
  for (auto r : getNlsGlobalObjectHandle()->outputRoutines) EXPECT_EQ(r, &kyxoErrorMsgOut);
  getNlsGlobalObjectHandle()->outputRoutines[NLS_SEV_E](text);
  std::string log = env.errorLog();
  size_t p = log.find(text);
  ASSERT_NE(p, std::string::npos) << log;
  size_t lineStart = log.rfind('\n', p);
  // The cut starts after the newline before the text; rfind gives npos when the message is on the
  // first line, and then it starts at 0.
  std::string line = log.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
  EXPECT_EQ(line.find("TID<"), std::string::npos) << line;
  kyxoCleanUp(nullptr);
}

TEST(AgentStartUp, MutexesAreMadeOnceAndSurviveEveryStartUpWhileHeld) {
  AgentEnv env;
  pskyxoInit();
  // This thread holds both mutexes through a whole start-up. Were they made anew by the second
  // pskyxoInit, the ownership would be lost and the unlock checks below would mean nothing.
  ASSERT_EQ(pthread_mutex_lock(&initMutex), 0);
  ASSERT_EQ(pthread_mutex_lock(&orcMutex), 0);
  pskyxoInit();  // takes initMutex again: it is recursive and still ours
  ASSERT_EQ(kyxoInit(), 0);
  EXPECT_EQ(pthread_mutex_unlock(&orcMutex), 0);
  EXPECT_EQ(pthread_mutex_unlock(&initMutex), 0);
  // Now free: another thread can take it.
  pthread_t t;
  int got = -1;
  pthread_create(
      &t, nullptr,
      [](void* p) -> void* {
        *static_cast<int*>(p) = pthread_mutex_trylock(&initMutex);
        if (*static_cast<int*>(p) == 0) pthread_mutex_unlock(&initMutex);
        return nullptr;
      },
      &got);
  pthread_join(t, nullptr);
  EXPECT_EQ(got, 0);
  kyxoCleanUp(nullptr);
}

TEST(AgentStartUp, AgentReturnCodesMapToTheGeneralMessage) {
  for (int rc : {0, 1, 2522, -1}) EXPECT_EQ(agentRcMessage(rc), 4);
}

TEST(AgentStartUp, CatalogThatCannotBeOpenedFromTheOptionsStopsTheStartUp) {
  AgentEnv env;
  std::string empty = env.root + "/nocatalog";
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  // The directory exists but holds no catalog, so the start-up fails on opening it. The options
  // have been read by then, which is why the report reaches the error log they name.
  env.writeAgentOptions("QELI_ORC_DIR " + empty + "\n");
  int16_t rc = startUp();
  EXPECT_NE(rc, 0);
  expectNothingLeft();
  std::string log = env.errorLog();
  size_t p = log.find(
      "Error: Could not initialize NLS object. Check that the message file, kyxo.cat, exists in "
      "the Kyx for Oracle installation directory. rc = " +
      std::to_string(rc) + "\n");
  EXPECT_NE(p, std::string::npos) << log;
  EXPECT_NE(log.find(" kyxoInit(): Nls initialization failed. rc = " + std::to_string(rc) + "\n", p),
            std::string::npos)
      << log;
}

// Without the API library on the loader's path the binding fails: message 156
// and the binding's code. The loader's path is fixed at process start, so the
// case runs in a child started without it.
TEST(AgentStartUp, MissingApiLibraryIsReportedWithMessage156) {
  // The child takes this branch, runs the real checks and returns; without the return it would
  // start a child of its own.
  if (getenv("KYXO_TEST_NO_API_CHILD") != nullptr) {
    AgentEnv env;
    EXPECT_EQ(startUp(), 104);
    expectNothingLeft();
    EXPECT_NE(env.errorLog().find("KQU0156E"), std::string::npos) << env.errorLog();
    return;
  }
  testbed::Launch how;
  how.env = {{"LD_LIBRARY_PATH", ""}, {"KYXO_TEST_NO_API_CHILD", "1"}};
  how.stdinFd = 0;
  how.stdoutFd = 1;
  how.stderrFd = 2;
  // The same binary runs again with a filter for this one test. It shares the standard
  // descriptors, so its failure texts appear with the parent's output.
  pid_t pid = testbed::start(
      {"/proc/self/exe", "--gtest_filter=AgentStartUp.MissingApiLibraryIsReportedWithMessage156"}, how, nullptr);
  ASSERT_GE(pid, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // The googletest run ends with 0 only when its tests passed, so this one number carries the
  // child's checks back.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
