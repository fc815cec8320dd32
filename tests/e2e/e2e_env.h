// Fixture of the end-to-end tests: a private storage repository with one registered node, the
// agent's option file, and the database stand-in (sbtdriver) run against libkyxsbt.
#ifndef KYX_TESTS_E2E_ENV_H
#define KYX_TESTS_E2E_ENV_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace e2e {

struct Result {
  int status = -1;  // exit code, or 128 + the signal
  std::string out;  // standard output and standard error, merged
};

// One line of a tab-separated qeladmin list, split into its fields.
typedef std::vector<std::string> Row;

std::string readFile(const std::string& path);
// Deterministic bytes: the same (size, seed) always gives the same content.
std::string pattern(size_t size, unsigned seed);
size_t count(const std::string& text, const std::string& what);

class E2e : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Rewrites the agent's option file: the base lines followed by `extra` (whole lines).
  void options(const std::string& extra);
  // Makes the storage library answer as `plan` says (empty: no plan).
  void faultPlan(const std::string& plan);

  // Runs the driver with the library, the given options and operations; waits for it.
  Result driver(const std::vector<std::string>& args);
  // Starts the driver and returns at once; `fd` receives its merged output.
  pid_t start(const std::vector<std::string>& args, int* fd);
  // Reads `fd` until `what` appears or the output ends; returns what was read.
  static std::string readUntil(int fd, const std::string& what);
  static int wait(pid_t pid);

  // Writes a file of `size` pattern bytes under the test directory; returns its path.
  std::string file(const std::string& name, size_t size, unsigned seed);

  int admin(const std::vector<std::string>& args, std::string* out = nullptr, const std::string& input = "");
  // Objects of the node (active and inactive) with the given low-level name ("/" + piece).
  std::vector<Row> objects(const std::string& piece);
  // Every event message the repository holds, oldest first.
  std::vector<std::string> events();
  std::string errorLog() const { return readFile(log + "/kyxoerror.log"); }
  // Data files of objects still being sent (the staging area without its lock files).
  std::vector<std::string> staged() const;

  std::string root, repo, api, pw, log, work, optFile;

 private:
  std::string plan_;
  std::string extra_;
};

}  // namespace e2e

#endif
