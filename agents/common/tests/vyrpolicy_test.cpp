/* Policy manager against the real storage library. */
#include "agents/common/vyrpolicy.h"

#include <gtest/gtest.h>

#include <cstring>

#include "util_repo.h"

namespace {

using utiltest::catalogText;

// These cases drive vyrPolicyManager and getManagementClassDetails on the session that UtilRepo
// opens. The manager's three changing operations are judged by their return code, by the command
// text left in m_szAdminCommand and by the activity log, while the queries are judged by the lists
// they fill. The codes tell the outcomes apart: 419 after a command was composed, 109 for a
// refused name, 102 without an administrator password. policy() fills the record the operations
// take, cutting names that are too long for their fields.
S_vyrSimplePolicy policy(const char* dom, const char* set, const char* mc, const char* cg,
                         int32_t ve, int32_t vd, int32_t rx, int32_t ro) {
  S_vyrSimplePolicy p;
  memset(&p, 0, sizeof p);
  snprintf(p.m_szDomainName, sizeof p.m_szDomainName, "%s", dom);
  snprintf(p.m_szPolicySetName, sizeof p.m_szPolicySetName, "%s", set);
  snprintf(p.m_szMgmtClassName, sizeof p.m_szMgmtClassName, "%s", mc);
  snprintf(p.m_szCGName, sizeof p.m_szCGName, "%s", cg);
  p.m_iVerExists = ve;
  p.m_iVerDeleted = vd;
  p.m_iRetExtra = rx;
  p.m_iRetOnly = ro;
  return p;
}

class PolicyTest : public utiltest::UtilRepo {};

TEST_F(PolicyTest, CommandsAreComposedAndLogged) {
  char admin[] = "admin", pw[] = "adminpw";
  vyrPolicyManager pm(st, handle, msg, admin, pw, nullptr);
  S_vyrSimplePolicy p = policy("DOM1", "SET1", "MC1", "CG1", 2, 1, 30, 10000);

  struct Case {
    int (vyrPolicyManager::*op)(S_vyrSimplePolicy, int);
    const char* command;
  } cases[] = {
      {&vyrPolicyManager::UpdatePolicy,
       "*Rpx* UPDATE COPYGROUP DOM1 SET1 MC1 CG1 VEREXISTS=2 VERDELETED=1 RETEXTRA=30 "
       "RETONLY=10000 "},
      {&vyrPolicyManager::CreatePolicy, "*Rpx* DEFINE DOMAIN DOM1 "},
      {&vyrPolicyManager::DeletePolicy, "*Rpx* DELETE COPYGROUP DOM1 SET1 MC1 CG1 "},
  };
  for (const Case& c : cases) {
    // Old text in the buffer shows that each operation writes its command from the start; one that
    // appended would leave the x characters in front.
    memset(pm.m_szAdminCommand, 'x', VYR_ADMIN_COMMAND_SIZE - 1);
    // The last argument 1 makes the operation quiet, 0 lets it write to the activity log.
    EXPECT_EQ((pm.*c.op)(p, 1), 419);
    EXPECT_STREQ(pm.m_szAdminCommand, c.command);
  }
  EXPECT_TRUE(activity().empty()) << "quiet operations write nothing";

  EXPECT_EQ(pm.UpdatePolicy(p, 0), 419);
  // In a command 10000 stays a number, as RETONLY=10000 above shows. In the log it is replaced by
  // the text of message 533.
  p.m_iVerExists = 10000;
  EXPECT_EQ(pm.CreatePolicy(p, 0), 419);
  EXPECT_EQ(pm.DeletePolicy(p, 0), 419);
  std::vector<std::string> log = activity();
  // Three operations with two lines each, one at the start and one with the return code.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0], "KQU0283I Updating the policy of management class MC1: versions kept 2, "
                    "extra versions retained 30 days.");
  EXPECT_EQ(log[1], "KQU0284I Updating the policy ended with return code 419.");
  EXPECT_NE(log[2].find("class MC1: versions kept " + catalogText(533) + ","), std::string::npos)
      << log[2];
  EXPECT_EQ(log[3], "KQU0282I Creating the policy ended with return code 419.");
  EXPECT_EQ(log[4], "KQU0286I Deleting the policy of management class MC1.");
  EXPECT_EQ(log[5], "KQU0287I Deleting the policy ended with return code 419.");
}

TEST_F(PolicyTest, NamesThatWouldChangeTheCommandAreRefused) {
  char admin[] = "admin", pw[] = "adminpw";
  vyrPolicyManager pm(st, handle, msg, admin, pw, nullptr);
  // A blank, semicolon, quote, line break or equals sign could end the name and begin another part
  // of the command. The empty name and the one with bytes outside ASCII are refused as well.
  const char* bad[] = {"DOM1 VEREXISTS=9", "DOM1;DELETE", "D\"1", "", "D\n1", "D=1", "D\xc3\xa9"};
  for (const char* name : bad) {
    // The name goes where the operation uses it: update and delete put the class into their
    // command, create only the domain.
    S_vyrSimplePolicy p = policy("DOM1", "SET1", name, "CG1", 1, 1, 1, 1);
    S_vyrSimplePolicy d = policy(name, "SET1", "MC1", "CG1", 1, 1, 1, 1);
    EXPECT_EQ(pm.UpdatePolicy(p, 1), 109) << name;
    EXPECT_EQ(pm.DeletePolicy(p, 1), 109) << name;
    EXPECT_EQ(pm.CreatePolicy(d, 1), 109) << name;
    EXPECT_STREQ(pm.m_szAdminCommand, "") << name;
  }
  /* A name filling its whole field has no terminator: refused, not read past. */
  S_vyrSimplePolicy p = policy("DOM1", "SET1", "MC1", "CG1", 1, 1, 1, 1);
  memset(p.m_szCGName, 'A', sizeof p.m_szCGName);
  EXPECT_EQ(pm.UpdatePolicy(p, 1), 109);
  // The punctuation that is allowed, all in one name. It also shows that the manager still works
  // after the refusals.
  S_vyrSimplePolicy ok = policy("D_1.a-b+c&d", "SET1", "MC1", "CG1", 1, 1, 1, 1);
  EXPECT_EQ(pm.CreatePolicy(ok, 1), 419);
  EXPECT_STREQ(pm.m_szAdminCommand, "*Rpx* DEFINE DOMAIN D_1.a-b+c&d ");
}

TEST_F(PolicyTest, WithoutAdministratorNothingIsBuiltButTheQueryWorks) {
  // MC2 gets values that can be recognised in the list below; MC3 is defined without options.
  ASSERT_EQ(utiltest::runAdmin(repo, {"define-class", "MC2", "--ver-exists", "3",
                                      "--ret-extra", "20000"}),
            0);
  ASSERT_EQ(utiltest::runAdmin(repo, {"define-class", "MC3"}), 0);
  char admin[] = "admin", empty[] = "";
  vyrPolicyManager pm(st, handle, msg, admin, empty, nullptr);
  // An empty password is kept as null, the same as having none, and the changing operations then
  // stop with 102 before a command is built.
  EXPECT_EQ(pm.m_szAdminPW, nullptr);
  S_vyrSimplePolicy p = policy("DOM1", "SET1", "MC1", "CG1", 1, 1, 1, 1);
  EXPECT_EQ(pm.CreatePolicy(p, 0), 102);
  EXPECT_EQ(pm.UpdatePolicy(p, 1), 102);
  EXPECT_EQ(pm.DeletePolicy(p, 1), 102);
  EXPECT_STREQ(pm.m_szAdminCommand, "");

  CLinkedList<S_vyrSimplePolicy> list;
  EXPECT_EQ(pm.QueryAllPolicy(list, 0), 0);
  // The two classes defined above and DEFAULT.
  ASSERT_EQ(list.getCount(), 3u);
  S_vyrSimplePolicy* first = list.getFirst();
  bool sawMc2 = false;
  for (S_vyrSimplePolicy* e = first; e; e = list.getNext(e)) {
    EXPECT_STREQ(e->m_szDomainName, first->m_szDomainName);
    EXPECT_STREQ(e->m_szPolicySetName, first->m_szPolicySetName);
    if (strcmp(e->m_szMgmtClassName, "MC2") == 0) {
      sawMc2 = true;
      EXPECT_EQ(e->m_iVerExists, 3);
      // 20000 lies above 10000 and must come back as it is, not reduced to that value.
      EXPECT_EQ(e->m_iRetExtra, 20000);
    }
  }
  EXPECT_TRUE(sawMc2);
  EXPECT_STREQ(pm.m_szDfltMCName, "DEFAULT");
  std::vector<std::string> log = activity();
  // Only a lower bound, so the number of lines per class is left open; the closing message 280
  // must be the last.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.back(), catalogText(280));
}

TEST_F(PolicyTest, ClassDetailsNeedStatusAndBuffer) {
  char dom[32], set[32], mc[32];
  CLinkedList<S_qryRespMCDetailData> list;
  // Without a message buffer, or without a status in the next call, the function returns 419 and
  // adds nothing to the list.
  EXPECT_EQ(getManagementClassDetails(st, handle, dom, set, mc, list, nullptr), 419);
  EXPECT_EQ(getManagementClassDetails(nullptr, handle, dom, set, mc, list, msg), 419);
  EXPECT_EQ(list.getCount(), 0u);
  /* A session the server does not know: the API's text of the failure. */
  EXPECT_EQ(getManagementClassDetails(st, handle + 1000, dom, set, mc, list, msg), 418);
  EXPECT_STREQ(msg, agttest::apiText(QEL_RC_INVALID_HANDLE).c_str());
  EXPECT_EQ(getManagementClassDetails(st, handle, dom, set, mc, list, msg), 0);
  // The same list went through the three failed calls, so a count of one also shows that they left
  // nothing in it.
  EXPECT_EQ(list.getCount(), 1u);
  EXPECT_STREQ(mc, "DEFAULT");
}

}  // namespace
