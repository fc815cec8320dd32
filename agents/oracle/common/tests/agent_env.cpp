#include "agents/oracle/common/tests/agent_env.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "agents/oracle/unx/pspswd.h"
#include "kyx_config.h"

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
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
  char tmpl[] = "/tmp/kyxo-agent-test-XXXXXX";
  char* d = mkdtemp(tmpl);
  if (!d) abort();
  root = d;
  api = root + "/api";
  repo = root + "/repo";
  pw = root + "/pw";
  log = root + "/log";
  optFile = root + "/kyxo.opt";
  for (const std::string& dir : {api, pw, log}) mkdir(dir.c_str(), 0700);
  std::ofstream(api + "/qelclient.opt") << "REPOSITORY " << repo << "\nNODENAME NODE1\nPASSWORDACCESS "
                                        << passwordAccess << "\nPASSWORDDIR " << pw << "\n";
  unsetenv("QELAPI_FAULTPLAN");
  EXPECT_EQ(admin({"create"}), 0);
  EXPECT_EQ(admin({"register-node", "NODE1", "--password-stdin"}, "secret1\n"), 0);
  writeAgentOptions(agentOptions);
  setenv("KYXO_OPTFILE", optFile.c_str(), 1);
  struct stat st;
  fallbackStart_ = ::stat(fallbackPath().c_str(), &st) == 0 ? (long)st.st_size : 0;
}

AgentEnv::~AgentEnv() {
  /* Leave no start-up behind for the next test of the process. */
  for (int i = 0; i < 8 && (oracleThrdCtr > 0 || kyxoEarlierStartUpInPlace()); i++)
    kyxoCleanUp(nullptr);
  unsetenv("QELAPI_FAULTPLAN");
  unsetenv("KYXO_OPTFILE");
  std::string cmd = "rm -rf '" + root + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", root.c_str());
}

int AgentEnv::admin(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv = {QELADMIN_PATH, "-r", repo};
  argv.insert(argv.end(), args.begin(), args.end());
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char*> v;
    for (auto& a : argv) v.push_back(const_cast<char*>(a.c_str()));
    v.push_back(nullptr);
    execv(v[0], v.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void AgentEnv::writeAgentOptions(const std::string& extra) {
  std::ofstream(optFile) << "* agent options of the test\n"
                         << "QELI_DIR " << api << "\n"
                         << "QELI_LOG " << log << "\n"
                         << "QELI_ORC_DIR " << KYX_AGENT_DIR << "\n"
                         << extra;
}

void AgentEnv::writeFaultPlan(const std::string& text) {
  faultFile_ = root + "/faults." + std::to_string(rand());
  std::ofstream(faultFile_) << text;
  setenv("QELAPI_FAULTPLAN", faultFile_.c_str(), 1);
}

std::string AgentEnv::errorLog() const { return readFile(log + "/kyxoerror.log"); }

std::string AgentEnv::fallbackLines() const {
  std::string all = readFile(fallbackPath());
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
  orcObj_t ctx;
  memset(&ctx, 0, sizeof ctx);
  snprintf(ctx.optValues[KYXO_OPT_NODE], KYXO_OPT_SIZE, "%s", node.c_str());
  snprintf(ctx.optValues[KYXO_OPT_QELI_ORC_DIR], KYXO_OPT_SIZE, "%s", root.c_str());
  snprintf(ctx.optValues[KYXO_OPT_PSWDPATH], KYXO_OPT_SIZE, "%s", dir.empty() ? root.c_str() : dir.c_str());
  /* The cipher is the API library's: bind it for the write when nothing is bound. */
  bool bound = gQelApiObjP != nullptr;
  if (!bound) {
    gQelApiObjP = new DQelApiDL();
    ASSERT_EQ(gQelApiObjP->Setup(), 0);
  }
  std::string p = password;
  EXPECT_EQ(pskyxoUpdatePswd(&p[0], &ctx), 0);
  if (!bound) {
    gQelApiObjP->Cleanup();
    delete gQelApiObjP;
    gQelApiObjP = nullptr;
  }
}

orcObj_t AgentEnv::savedContext() const {
  orcObj_t ctx;
  memset(&ctx, 0, sizeof ctx);
  int16_t i = SearchOrcBlock(0);
  EXPECT_GE(i, 0);
  if (i >= 0 && pOrcBlock[i].orcCtxP) memcpy(&ctx, pOrcBlock[i].orcCtxP, sizeof ctx);
  return ctx;
}
