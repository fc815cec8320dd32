/* Test fixture of the SBT entry points against the real storage library: a
   private API directory, repository with one node, log directory, and the
   settings the library's start-up reads. */
#ifndef KYX_AGENTS_ORACLE_COMMON_TESTS_SBT_REPO_H
#define KYX_AGENTS_ORACLE_COMMON_TESTS_SBT_REPO_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agents/common/tests/repo_support.h"

namespace sbttest {

class SbtRepo : public ::testing::Test, protected repotest::RepoDirs {
 protected:
  void SetUp() override;
  void TearDown() override;

  /* Backs up a small object named /NAME in /aqelorc through a session of
     its own; true when committed. */
  bool seed(const std::string& name);
  void storeAgentPassword(const std::string& password);
  /* Active objects with the low-level name ll. */
  int objects(const std::string& ll);
  /* Makes the active objects with the low-level name ll read as inserted
     at t (seconds since the epoch), as if the backup's clock had read t. */
  void setInsertionTime(const std::string& ll, int64_t t);
  /* Messages of the repository's event table, in order. */
  std::vector<std::string> events();
  std::string errorLog();
  /* Runs the database stand-in against libkyxsbt; its output in *out. */
  int driver(const std::vector<std::string>& args, std::string* out);

};

using repotest::readFile;

}  // namespace sbttest

#endif
