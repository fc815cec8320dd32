/* Sessions with retry and the server-type probe, against the real storage
   library (its fault plan answers the logons). */
#include "agents/common/aqelcomm.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "agents/common/dqelapi.h"
#include "util_repo.h"

namespace {

using utiltest::catalogText;

class CommTest : public utiltest::UtilRepo {
 protected:
  bool usable(dsUint32_t h) {
    ApiSessInfo info;
    memset(&info, 0, sizeof info);
    info.stVersion = ApiSessInfoVersion;
    return gQelApiObjP->dqelQuerySessInfo(st, h, &info) == 0;
  }
};

TEST_F(CommTest, LogonIsRetriedUntilTheServerTakesIt) {
  faultPlan("qelInitEx 2-3 -50\n"); /* call 1 is the fixture's own sign-on */
  int cancel = 0;
  dsUint32_t h = openAqelComm(st, 1, 1, &cancel);
  ASSERT_NE(h, 0u);
  EXPECT_TRUE(usable(h));
  EXPECT_EQ(cancel, 0);
  EXPECT_EQ(activity(), std::vector<std::string>{catalogText(591)});
  EXPECT_EQ(closeAqelComm(st, h, &cancel), 0);
  EXPECT_FALSE(usable(h));
}

TEST_F(CommTest, AnIntervalLongerThanTheDurationMakesOneAttempt) {
  faultPlan("qelInitEx 2 -50\n");
  int cancel = 0;
  EXPECT_EQ(openAqelComm(st, 1, 61, &cancel), 0u);
  EXPECT_TRUE(activity().empty());
  /* The next logon would have worked. */
  dsUint32_t h = openAqelComm(st, 1, 61, nullptr);
  EXPECT_NE(h, 0u);
  closeAqelComm(st, h, nullptr);
}

TEST_F(CommTest, CancelledLogonStopsTheRun) {
  faultPlan("qelInitEx 2+ 69\n");
  int cancel = 0;
  EXPECT_EQ(openAqelComm(st, 0, 0, &cancel), 0u);
  EXPECT_EQ(cancel, 1);
  /* With the flag set nothing reaches the server. */
  EXPECT_EQ(closeAqelComm(st, handle, &cancel), 0);
  EXPECT_TRUE(usable(handle));
  EXPECT_EQ(openAqelComm(st, 0, 0, &cancel), 0u);
  EXPECT_EQ(handleAqelCommFailure(st, 0, 1, 1, &cancel), 0u);
  std::vector<std::string> log = activity();
  /* Identical consecutive texts are written once. */
  EXPECT_EQ(log, std::vector<std::string>{catalogText(592)});
}

TEST_F(CommTest, FailedLogoffIsRecordedAndCloseStillSucceeds) {
  int cancel = 0;
  EXPECT_EQ(closeAqelComm(st, handle + 1000, &cancel), 0);
  std::vector<std::string> log = activity();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], catalogText(4));
  EXPECT_EQ(log[1], agttest::apiText(QEL_RC_INVALID_HANDLE));
  /* Re-logon after a communication failure: old session ended, new one open. */
  dsUint32_t h = handleAqelCommFailure(st, handle, 1, 1, &cancel);
  ASSERT_NE(h, 0u);
  EXPECT_FALSE(usable(handle));
  EXPECT_TRUE(usable(h));
  handle = h;
}

TEST(RpxProbe, ComparesTheServerAddressIgnoringCase) {
  char tmpl[] = "/tmp/kyx_rpx_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  struct Case {
    const char* address;
    int expected;
  } cases[] = {{"rpxSnap", 1}, {"/srv/rpxsnap", 0}, {"RPXSNAPX", 0}};
  setenv("QELI_DIR", dir.c_str(), 1);
  /* Other tests of this process may leave the library loaded on purpose. */
  void* const loaded = DQelApiDL::m_hAqelDll;
  for (const Case& c : cases) {
    std::ofstream(dir + "/qelclient.opt") << "REPOSITORY " << c.address << "\nNODENAME N1\n";
    char node[] = "N1", pw[] = "pw", opt[] = "";
    EXPECT_EQ(aqelUtilIsRpxServer(node, pw, opt, nullptr), c.expected) << c.address;
    EXPECT_EQ(DQelApiDL::m_hAqelDll, loaded) << "the probe's own binding is undone";
  }
  unsetenv("QELI_DIR");
  std::string cmd = "rm -rf '" + dir + "'";
  EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace
