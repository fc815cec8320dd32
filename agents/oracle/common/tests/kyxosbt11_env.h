/* Fixture of the SBT 1.1 tests: a private API directory, repository with one
   node, password and log directories, and the option file the library's
   start-up reads. The library announces SBT 1.1. */
#ifndef KYX_AGENTS_ORACLE_COMMON_TESTS_KYXOSBT11_ENV_H
#define KYX_AGENTS_ORACLE_COMMON_TESTS_KYXOSBT11_ENV_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sbt11test {

class Sbt11Env : public ::testing::Test {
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

  std::string root, api, repo, log, pw;

 private:
  int plans = 0;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
/* Runs argv (argv[0] a path) with input on standard input; standard output
   and error into *out; the exit code, or 128 + signal. */
int run(std::vector<std::string> argv, const std::string& input, std::string* out);

}  // namespace sbt11test

#endif
