/* Shared helpers of the agent tests: a private directory, option files, the
   real catalogs of the staged tree and the real API library. */
#ifndef KYX_AGENTS_ORACLE_TESTS_AGENT_FIXTURE_H
#define KYX_AGENTS_ORACLE_TESTS_AGENT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agenttest {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
std::vector<std::string> splitLines(const std::string& text); /* each keeps its '\n' */
/* Lines of this process (" TID<pid>  ==>  ") added to the fallback log since
   the fixture started. */
class AgentFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  /* Writes dir/name and points KYXO_OPTFILE at it; returns the path. */
  std::string optionFile(const std::string& content, const std::string& name = "kyxo.opt");
  std::vector<std::string> fallbackLines() const;
  bool bindApi();
  std::string dir;

 private:
  size_t fallbackStart = 0;
};

std::string fallbackLogPath();

}  // namespace agenttest

#endif
