/* Test fixture of the data paths against the real storage-server library: a
   private API directory, repository, option file and log directory, the API
   set up, one registered node, and a database-side context in state 1. */
#ifndef KYX_AGENTS_ORACLE_COMMON_TESTS_KYXOPATH_ENV_H
#define KYX_AGENTS_ORACLE_COMMON_TESTS_KYXOPATH_ENV_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "agents/common/tests/repo_support.h"
#include "agents/oracle/common/kyxopath.h"

namespace pathtest {

class PathEnv : public ::testing::Test, protected repotest::RepoDirs {
 protected:
  void SetUp() override;
  void TearDown() override;

  /* Backs up a piece of the given blocks; the result of sbtclose2, or the
     first failing call's -1 (its name in failedCall). */
  int backup(const std::string& piece, const std::vector<std::string>& blocks,
             uint64_t closeFlags = 0);
  /* Restores a piece; the blocks read until 7504 (false when a call failed
     otherwise). */
  bool restore(const std::string& piece, uint64_t blockSize, std::string& data);
  /* A fault plan that the next sign-on reads; empty text: none. */
  void faultPlan(const std::string& text);
  /* Test flags of the data paths: cleared between tests. */
  void clearFlags();

  /* Repository views. */
  std::vector<std::string> activeObjects(); /* low-level names */
  std::vector<std::string> eventTexts();
  int64_t occupancy(const std::string& fs);
  std::string errorLog();

  orcObj_t ctx;
  std::string failedCall;
};

using repotest::readFile;
/* n blocks of size bytes, each with its own pattern. */
std::vector<std::string> makeBlocks(size_t size, size_t n, unsigned seed);

}  // namespace pathtest

#endif
