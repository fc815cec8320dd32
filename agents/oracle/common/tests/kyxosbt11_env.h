/* Fixture of the SBT 1.1 tests: a private API directory, repository with one
   node, password and log directories, and the option file the library's
   start-up reads. The library announces SBT 1.1. */
#ifndef KYX_AGENTS_ORACLE_COMMON_TESTS_KYXOSBT11_ENV_H
#define KYX_AGENTS_ORACLE_COMMON_TESTS_KYXOSBT11_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agents/common/tests/repo_support.h"

namespace sbt11test {

class Sbt11Env : public ::testing::Test, protected repotest::RepoDirs {
 protected:
  void SetUp() override;
  void TearDown() override;

  /* Runs qeladmin on the repository; its exit code. */
  int admin(std::vector<std::string> args, const std::string& input = "");
  /* Active objects of the node whose low-level name is "/" + piece. */
  int objects(const std::string& piece);
  std::string errorLog();
  /* Writes a fault plan and names it in QELAPI_FAULTPLAN (a new file each
   time, so the library reads it again); "" removes the plan. */
  void faultPlan(const std::string& lines);
  /* Signs on once in generate mode with the node's password, which leaves
     the server's password file of the node in the password directory. */
  void primeServerPassword();
  /* Writes the agent password file of the node with the API's cipher. */
  void writeAgentPassword(const std::string& password);
  /* Runs the database stand-in in SBT 1.1 mode against libkyxsbt. */
  int driver(const std::vector<std::string>& args, std::string* out);

 private:
  int plans = 0;
};

using repotest::readFile;
using repotest::run;
void writeFile(const std::string& path, const std::string& content);

}  // namespace sbt11test

#endif
