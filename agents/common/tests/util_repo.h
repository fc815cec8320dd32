/* Fixture of the object-utility tests: the agent's repository fixture with
   the binding's own logon data (node NODE1) and an activity log. */
#ifndef KYX_AGENTS_COMMON_TESTS_UTIL_REPO_H
#define KYX_AGENTS_COMMON_TESTS_UTIL_REPO_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/common/actlog.h"
#include "common/nls/nlsinsert.h"
#include "kyx_config.h"
#include "agents/oracle/common/tests/agent_repo.h"

namespace utiltest {

inline int runAdmin(const std::string& repo, std::vector<std::string> args) {
  return repotest::qeladmin(repo, std::move(args));
}

/* The finished text of a catalog message. */
inline std::string catalogText(int n) {
  char* t = nullptr;
  nlsprintf(t, n);
  std::string s = t ? t : "";
  free(t);
  return s;
}

class UtilRepo : public agttest::AgentRepo {
 protected:
  void SetUp() override {
    AgentRepo::SetUp();
    if (HasFatalFailure()) return;
    snprintf(gQelApiObjP->m_szNodeName, sizeof gQelApiObjP->m_szNodeName, "NODE1");
    snprintf(gQelApiObjP->m_szPassword, sizeof gQelApiObjP->m_szPassword, "secret1");
    actLogPath = root + "/activity.log";
    actLog = new CLog();
    ASSERT_EQ(actLog->SetLogName(&actLogPath[0]), 0);
    logClass = actLog;
    st = QelApiStatusObjP;
  }
  void TearDown() override {
    logClass = nullptr;
    delete actLog;
    actLog = nullptr;
    AgentRepo::TearDown();
  }
  /* Lines of the activity log without their date and time. */
  std::vector<std::string> activity() {
    std::vector<std::string> out;
    for (const std::string& l : agttest::lines(agttest::readFile(actLogPath))) {
      size_t a = l.find(' ');
      size_t b = a == std::string::npos ? a : l.find(' ', a + 1);
      out.push_back(b == std::string::npos ? l : l.substr(b + 1));
    }
    return out;
  }
  static S_qelObjName name(const char* fs, const char* hl, const char* ll) {
    return repotest::objName(fs, hl, ll);
  }
  /* Registers the filespace (once) and backs the object up. */
  void store(const char* fs, const char* hl, const char* ll) {
    S_regFSData reg;
    memset(&reg, 0, sizeof reg);
    reg.stVersion = regFSDataVersion;
    reg.fsName = const_cast<char*>(fs);
    reg.fsType = const_cast<char*>("ORACLE");
    int rc = gQelApiObjP->dqelRegisterFS(st, handle, &reg);
    ASSERT_TRUE(rc == 0 || rc == QEL_RC_FS_EXISTS) << rc;
    ASSERT_TRUE(backup(handle, name(fs, hl, ll)));
  }

  std::string actLogPath;
  CLog* actLog = nullptr;
  DBaseApiStatus* st = nullptr;
  char msg[1024] = "";
};

}  // namespace utiltest

#endif
