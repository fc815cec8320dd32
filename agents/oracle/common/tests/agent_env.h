// Test environment of the agent: a private API directory, repository and
// agent option file, used through the real API library.
#ifndef KYX_AGENTS_ORACLE_COMMON_TESTS_AGENT_ENV_H
#define KYX_AGENTS_ORACLE_COMMON_TESTS_AGENT_ENV_H

#include <string>
#include <vector>

#include "agents/common/tests/repo_support.h"
#include "agents/oracle/common/orcobj.h"

class AgentEnv : public repotest::RepoDirs {
 public:
  // Creates <root>/api with the client options (password access as given),
  // <root>/repo with node NODE1 (password "secret1"), <root>/pw, <root>/log,
  // and the agent option file <root>/kyxo.opt (named by KYXO_OPTFILE).
  explicit AgentEnv(const std::string& passwordAccess = "GENERATE",
                    const std::string& agentOptions = "");
  ~AgentEnv();
  AgentEnv(const AgentEnv&) = delete;
  AgentEnv& operator=(const AgentEnv&) = delete;

  std::string optFile;

  int admin(const std::vector<std::string>& args, const std::string& input = "");
  // Rewrites the agent option file: the base lines, then `extra`.
  void writeAgentOptions(const std::string& extra);
  void writeFaultPlan(const std::string& text);

  // The agent error log (QELI_LOG of the option file).
  std::string errorLog() const;
  // Lines this process wrote to the fallback log since the environment was made.
  std::string fallbackLines() const;
  // Writes the node's agent password file, as the password command does.
  void storeAgentPassword(const std::string& node, const std::string& password,
                          const std::string& dir = "");
  // A copy of the context saved in this process's table entry.
  orcObj_t savedContext() const;

 private:
  long fallbackStart_ = 0;
  std::string faultFile_;
};

using repotest::readFile;
bool fileExists(const std::string& path);
size_t countOf(const std::string& text, const std::string& what);

#endif
