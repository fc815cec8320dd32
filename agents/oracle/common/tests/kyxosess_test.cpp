// Server set-up in both password modes and the sign-on, against the real API
// library and its fault plan.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/tests/agent_env.h"
#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoopt.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/rmantrc.h"
#include "agents/oracle/unx/pskyxo.h"
#include "agents/oracle/unx/pspswd.h"

namespace {

int16_t startUp() {
  pskyxoInit();
  return kyxoInit();
}

std::set<std::string> tmpKyxoFiles() {
  std::set<std::string> names;
  if (DIR* d = opendir("/tmp")) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, "KYXO.", 5) == 0) names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

void endSession(orcObj_t& ctx) {
  if (ctx.qelHandle) gQelApiObjP->dqelTerminate(QelApiStatusObjP, ctx.qelHandle);
  ctx.qelHandle = 0;
}

}  // namespace

// Generate mode: an old agent password file is taken over at set-up, offered
// once at the first sign-on and renamed; later sign-ons need no password.
TEST(AgentSignOn, TakenOverPasswordIsUsedOnceAndTheOldFileIsRenamed) {
  AgentEnv env("GENERATE");
  env.writeAgentOptions("KYXO_NODE NODE1\nKYXO_PSWDPATH " + env.root + "\n");
  env.storeAgentPassword("NODE1", "secret1", env.root);
  ASSERT_TRUE(fileExists(env.root + "/KYXO.NODE1"));
  ASSERT_EQ(startUp(), 0);
  EXPECT_FALSE(fileExists(env.root + "/KYXO.NODE1"));
  EXPECT_TRUE(fileExists(env.root + "/KYXO.NODE1.save"));

  orcObj_t ctx = env.savedContext();
  EXPECT_STREQ(ctx.legacyPswd, "secret1");
  ASSERT_EQ(kyxoSession(&ctx), 0) << ctx.nativeMsg;
  EXPECT_NE(ctx.qelHandle, 0u);
  EXPECT_EQ(ctx.maxObjPerTxn, 256);
  EXPECT_EQ(ctx.legacyPswd[0], 0);
  endSession(ctx);

  // The second sign-on offers no password: the server keeps it now.
  ASSERT_EQ(kyxoSession(&ctx), 0) << ctx.nativeMsg;
  endSession(ctx);
  EXPECT_EQ(countOf(ctx.sessOptions, " -PASSWORDACCESS=GENERATE"), 1u) << ctx.sessOptions;
  kyxoCleanUp(&ctx);
}

TEST(AgentSignOn, WithoutAnyPasswordTheServerTextIsReported) {
  AgentEnv env("GENERATE");
  env.writeAgentOptions("KYXO_NODE NODE1\nKYXO_PSWDPATH " + env.root + "\n");
  ASSERT_EQ(startUp(), 0);
  orcObj_t ctx = env.savedContext();
  EXPECT_EQ(kyxoSession(&ctx), QEL_RC_NO_PASSWORD);
  EXPECT_EQ(ctx.state, ORC_STATE_INIT);
  EXPECT_EQ(ctx.qelHandle, 0u);
  EXPECT_NE(std::string(ctx.nativeMsg).find("QEL0168"), std::string::npos) << ctx.nativeMsg;
  EXPECT_NE(env.errorLog().find("QEL0168"), std::string::npos) << env.errorLog();
  kyxoCleanUp(&ctx);
}

TEST(AgentSignOn, BusyServerIsAskedAtMostFiveTimes) {
  struct Case {
    const char* plan;
    int16_t first, second;
  } cases[] = {
      // Four busy answers: the fifth call opens the session.
      {"qelInitEx 1-4 -50\n", 0, 0},
      // Five busy answers: -50 after exactly five calls; the sixth call is
      // the next sign-on's first.
      {"qelInitEx 1-5 -50\nqelInitEx 6 2033\n", -50, 2033},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    AgentEnv env("GENERATE");
    env.writeAgentOptions("KYXO_NODE NODE1\nKYXO_PSWDPATH " + env.root + "\n");
    env.storeAgentPassword("NODE1", "secret1", env.root);
    env.writeFaultPlan(c.plan);
    ASSERT_EQ(startUp(), 0);
    orcObj_t ctx = env.savedContext();
    EXPECT_EQ(kyxoSession(&ctx), c.first) << ctx.nativeMsg;
    if (c.first != 0) {
      EXPECT_EQ(ctx.state, ORC_STATE_INIT);
      EXPECT_NE(ctx.nativeMsg[0], 0);
    }
    endSession(ctx);
    EXPECT_EQ(kyxoSession(&ctx), c.second) << ctx.nativeMsg;
    endSession(ctx);
    kyxoCleanUp(&ctx);
  }
}

// The password directory is one quoted option: blanks and option text in it
// stay part of the directory.
TEST(AgentSignOn, PasswordDirectoryIsOneOptionWhateverItHolds) {
  AgentEnv env("GENERATE");
  std::string dir = env.root + "/pw dir -ASNODE=OTHER";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  env.writeAgentOptions("KYXO_NODE NODE1\nKYXO_PSWDPATH " + dir + "\n");
  env.storeAgentPassword("NODE1", "secret1", dir);
  ASSERT_EQ(startUp(), 0);
  orcObj_t ctx = env.savedContext();
  ASSERT_EQ(kyxoSession(&ctx), 0) << ctx.nativeMsg;
  EXPECT_EQ(std::string(ctx.sessOptions),
            " -PASSWORDACCESS=GENERATE -PASSWORDDIR=\"" + dir + "\"");
  // The server keeps the generated password in that very directory.
  EXPECT_TRUE(fileExists(dir + "/NODE1.qelpwd"));
  endSession(ctx);
  kyxoCleanUp(&ctx);
}

TEST(AgentSignOn, PasswordDirectoryQuotingKeepsEveryCharacter) {
  struct Case {
    const char* dir;
    const char* option;
  } cases[] = {
      {"/a/b", " -PASSWORDDIR=\"/a/b\""},
      {"/a b/c", " -PASSWORDDIR=\"/a b/c\""},
      {"/x\" -ASNODE=Y", " -PASSWORDDIR=\"/x\"'\"'\" -ASNODE=Y\""},
      {"/it's", " -PASSWORDDIR=\"/it's\""},
  };
  for (const Case& c : cases) {
    char opts[538] = " -X=1";
    ASSERT_EQ(kyxoAppendPswdDir(opts, sizeof opts, c.dir), 1);
    EXPECT_EQ(std::string(opts), std::string(" -X=1") + c.option);
  }
  // What would not fit whole is not appended.
  char full[538];
  memset(full, 'x', 530);
  full[530] = 0;
  EXPECT_EQ(kyxoAppendPswdDir(full, sizeof full, "/long/dir"), 0);
  EXPECT_EQ(strlen(full), 530u);
}

TEST(AgentSignOn, SessionOptionsNeverExceedTheirField) {
  AgentEnv env("GENERATE");
  env.writeAgentOptions("KYXO_NODE NODE1\nKYXO_PSWDPATH " + env.root + "\n");
  ASSERT_EQ(startUp(), 0);
  orcObj_t ctx = env.savedContext();
  memset(ctx.sessOptions, ' ', 530);
  ctx.sessOptions[530] = 0;
  kyxoSession(&ctx);
  EXPECT_EQ(strlen(ctx.sessOptions), 537u);
  EXPECT_EQ(std::string(ctx.sessOptions + 530), " -PASSW");
  endSession(ctx);
  kyxoCleanUp(&ctx);
}

// Legacy mode with the server prompting: the agent password file supplies the
// password at every sign-on.
TEST(AgentSignOn, LegacyModeWithPromptingServerReadsTheAgentPasswordFile) {
  std::set<std::string> before = tmpKyxoFiles();
  AgentEnv env("PROMPT");
  env.writeAgentOptions("KYXO_NODE NODE1\nKYXO_PSWDPATH " + env.root + "\nKYXO_TEST_FLAGS LEGACYPWD\n");
  ASSERT_EQ(startUp(), 0);
  EXPECT_EQ(tmpKyxoFiles(), before);
  orcObj_t ctx = env.savedContext();
  EXPECT_EQ(ctx.bUsePwGenerate, 0);
  EXPECT_STREQ(ctx.optValues[KYXO_OPT_NODE], "NODE1");

  // No password file: 2519, the file's code.
  EXPECT_EQ(kyxoSession(&ctx), 168);
  EXPECT_NE(std::string(ctx.nativeMsg).find("KQU2519E"), std::string::npos) << ctx.nativeMsg;
  EXPECT_NE(env.errorLog().find("KQU2519E"), std::string::npos);

  env.storeAgentPassword("NODE1", "secret1", env.root);
  ASSERT_EQ(kyxoSession(&ctx), 0) << ctx.nativeMsg;
  // Nothing was added to the session options in this mode.
  EXPECT_EQ(ctx.sessOptions[0], 0);
  endSession(ctx);
  kyxoCleanUp(&ctx);
  TEST_LEGACYPWD.isSet = 0;
}

TEST(AgentSignOn, LegacyModeWithGeneratingServerClearsNodeOwnerAndDirectory) {
  AgentEnv env("GENERATE");
  env.writeAgentOptions("KYXO_NODE NODE1\nKYXO_OWNER ora\nKYXO_PSWDPATH " + env.root +
                        "\nKYXO_TEST_FLAGS LEGACYPWD\n");
  ASSERT_EQ(startUp(), 0);
  orcObj_t ctx = env.savedContext();
  EXPECT_EQ(ctx.bUsePwGenerate, 1);
  EXPECT_EQ(ctx.optValues[KYXO_OPT_NODE][0], 0);
  EXPECT_EQ(ctx.optValues[KYXO_OPT_OWNER][0], 0);
  EXPECT_EQ(ctx.optValues[KYXO_OPT_PSWDPATH][0], 0);
  EXPECT_NE(std::string(ctx.nativeMsg).find("KQU2610W"), std::string::npos) << ctx.nativeMsg;
  EXPECT_NE(env.errorLog().find("KQU2610W"), std::string::npos);
  kyxoCleanUp(&ctx);
  TEST_LEGACYPWD.isSet = 0;
}

TEST(AgentSignOn, LegacyTemporaryFileNeverRemains) {
  for (const char* plan : {"", "qelSetUp 1 2031\n", "qelQueryCliOptions 1 2031\n"}) {
    SCOPED_TRACE(plan);
    std::set<std::string> before = tmpKyxoFiles();
    AgentEnv env("PROMPT");
    env.writeAgentOptions("KYXO_TEST_FLAGS LEGACYPWD\n");
    if (*plan) env.writeFaultPlan(plan);
    int16_t rc = startUp();
    EXPECT_EQ(rc, *plan ? 2031 : 0);
    EXPECT_EQ(tmpKyxoFiles(), before);
    kyxoCleanUp(nullptr);
    TEST_LEGACYPWD.isSet = 0;
  }
}
