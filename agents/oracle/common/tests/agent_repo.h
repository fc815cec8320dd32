/* Test fixture of the agent code against the real storage-server library: a
   private API directory, repository, option file and error log; the binding
   object set up and one node signed on. */
#ifndef KYX_AGENTS_ORACLE_COMMON_TESTS_AGENT_REPO_H
#define KYX_AGENTS_ORACLE_COMMON_TESTS_AGENT_REPO_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/linklist.h"
#include "agents/common/tests/repo_support.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/unx/pskyxo.h"
#include "qelapi/qelapi.h"

namespace agttest {

struct Event {
  int severity;
  std::string msgid, appname, platform, version, message;
};

struct Filespace {
  bool found = false;
  std::string type, info;
  int64_t occupancy = -1, capacity = -1, dbsize = -1;
};

class AgentRepo : public ::testing::Test, protected repotest::RepoDirs {
 protected:
  void SetUp() override;
  void TearDown() override;

  /* Signs node NODE1 on; 0 on failure. */
  uint32_t signOn();
  /* A context with the option defaults that the code here reads. */
  void initContext(orcObj_t& ctx);
  /* Backs up an object of a few bytes under its name; true when committed. */
  bool backup(uint32_t handle, S_qelObjName name);
  /* Names a fault plan and signs on again (the library reads it then). */
  void faultPlan(const std::string& text);

  std::vector<Event> events();
  Filespace filespace(const std::string& name);
  std::vector<int64_t> objectIds(const std::string& ll);
  std::string errorLog();            /* the agent's kyxoerror.log */
  std::vector<std::string> apiLog(); /* the API library's local log */

  uint32_t handle = 0;
};

using repotest::readFile;
std::vector<std::string> lines(const std::string& text);
/* The API library's text for a code. */
std::string apiText(short rc);

}  // namespace agttest

#endif
