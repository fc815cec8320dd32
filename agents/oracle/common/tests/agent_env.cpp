/*
 * Surrounds one agent test with a private directory tree, a repository and an agent option file,
 * all used through the real API library. The constructor writes the client options before it
 * creates the repository, then publishes the option file through KYXO_OPTFILE; the destructor runs
 * the agent's clean-ups before it takes these away again. The environment variables belong to the
 * whole process, so two instances must not overlap. The fallback log lies outside the private tree
 * and is shared, so its size is noted at construction and later reads are filtered by process id.
 */
#include "agents/oracle/common/tests/agent_env.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoopt.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/rmantrc.h"
#include "agents/oracle/unx/pskyxo.h"
#include "kyx_config.h"

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Searching on from the end of each match counts matches that do not overlap: "aa" in "aaaa"
  // gives 2. The text searched for must not be empty, or the position would never advance.
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) n++;
  return n;
}

static std::string fallbackPath() { return std::string(KYX_AGENT_DIR) + "/kyxoerror.log"; }

AgentEnv::AgentEnv(const std::string& passwordAccess, const std::string& agentOptions) {
  /* The agent unloads the API library at every clean-up; the tests keep it
     mapped, so that what the library holds for the life of the process stays
     reachable for the leak checker. */
  static void* keep = dlopen("libQelApi64.so", RTLD_NOW | RTLD_NODELETE);
  (void)keep;
  // A constructor has no return code, and the paths below all hang off root, so without the
  // directories the process ends here.
  if (!makeDirs("kyxo-agent-test-")) abort();
  optFile = root + "/kyxo.opt";
  repotest::writeClientOptions(api, repo, passwordAccess, pw);
  unsetenv("QELAPI_FAULTPLAN");
  EXPECT_EQ(repotest::createRepository(repo), 0);
  writeAgentOptions(agentOptions);
  setenv("KYXO_OPTFILE", optFile.c_str(), 1);
  struct stat st;
  // A log that does not exist yet counts as size 0, so everything later found in it is new.
  fallbackStart_ = ::stat(fallbackPath().c_str(), &st) == 0 ? (long)st.st_size : 0;
}

// The loop is bounded at eight rounds so that a thread counter that never reaches zero cannot hang
// the test run.
AgentEnv::~AgentEnv() {
  /* Leave no start-up behind for the next test of the process. */
  for (int i = 0; i < 8 && (oracleThrdCtr > 0 || kyxoEarlierStartUpInPlace()); i++)
    kyxoCleanUp(nullptr);
  unsetenv("QELAPI_FAULTPLAN");
  unsetenv("KYXO_OPTFILE");
  if (!removeDirs()) fprintf(stderr, "cannot remove %s\n", root.c_str());
}

int AgentEnv::admin(const std::vector<std::string>& args, const std::string& input) {
  return repotest::qeladmin(repo, args, input);
}

void AgentEnv::writeAgentOptions(const std::string& extra) {
  // The stream is a temporary, so the file is closed and complete when the statement ends. The
  // extra text must bring its own newlines.
  std::ofstream(optFile) << "* agent options of the test\n"
                         << "QELI_DIR " << api << "\n"
                         << "QELI_LOG " << log << "\n"
                         << "QELI_ORC_DIR " << KYX_AGENT_DIR << "\n"
                         << extra;
}

void AgentEnv::writeFaultPlan(const std::string& text) {
  faultFile_ = root + "/faults." + std::to_string(rand());
  repotest::setFaultPlan(faultFile_, text);
}

std::string AgentEnv::errorLog() const { return readFile(log + "/kyxoerror.log"); }

std::string AgentEnv::fallbackLines() const {
  std::string all = readFile(fallbackPath());
  // A log that has become shorter than the noted size would make substr throw, so it yields no
  // lines.
  if ((long)all.size() < fallbackStart_) return "";
  std::string mine;
  std::string tag = "TID<" + std::to_string(getpid()) + ">  ==>  ";
  std::istringstream s(all.substr((size_t)fallbackStart_));
  for (std::string line; std::getline(s, line);)
    if (line.find(tag) != std::string::npos) mine += line + "\n";
  return mine;
}

void AgentEnv::storeAgentPassword(const std::string& node, const std::string& password,
                                  const std::string& dir) {
  // An empty directory argument stands for the root of the private tree.
  repotest::storeAgentPassword(root, node, password, dir.empty() ? root : dir);
}

orcObj_t AgentEnv::savedContext() const {
  orcObj_t ctx;
  memset(&ctx, 0, sizeof ctx);
  int16_t i = SearchOrcBlock(0);
  EXPECT_GE(i, 0);
  // EXPECT_GE does not leave the function, so the index is tested again; without an entry the
  // caller gets the zeroed context. The copy is bytewise, so pointers in it still refer to what
  // the entry refers to.
  if (i >= 0 && pOrcBlock[i].orcCtxP) memcpy(&ctx, pOrcBlock[i].orcCtxP, sizeof ctx);
  return ctx;
}
