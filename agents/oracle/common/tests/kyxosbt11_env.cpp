/*
 * Prepares a private server and agent configuration for tests that reach the SBT 1.1 library
 * through a separate driver program. SetUp stages the API library, writes the option files and
 * registers one node with its password in a new repository. Two helpers put passwords into the
 * same directory, one through a server sign-on and one through the agent's own writer; each sets
 * up what it needs and releases it again. The driver then finds its configuration through the
 * environment variables set here.
 */
#include "kyxosbt11_env.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "agents/common/dqelapi.h"
#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/unx/pspswd.h"
#include "kyx_config.h"
#include "qelapi/qelapi.h"

namespace sbt11test {

// The temporary stream closes at the end of the statement, so the content is written out before
// the caller goes on.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void Sbt11Env::SetUp() {
  /* The library's binding opens the API library by its bare name: loading
     the staged one by path first makes that name resolve to it. */
  static void* staged = dlopen(KYX_API_DIR "/libQelApi64.so", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(staged, nullptr);
  ASSERT_TRUE(makeDirs("kyx_sbt11_"));
  repotest::writeClientOptions(api, repo, "PROMPT");
  writeFile(root + "/kyxo.opt", "QELI_DIR " + api + "\nQELI_LOG " + log + "\nQELI_ORC_DIR " +
                                    KYX_AGENT_DIR + "\nKYXO_NODE NODE1\nKYXO_PSWDPATH " + pw +
                                    "\n");
  setenv("KYXO_OPTFILE", (root + "/kyxo.opt").c_str(), 1);
  setenv("KYX_ORACLE", "2.1.10", 1);
  setenv("LANG", "C", 1);
  unsetenv("QELAPI_FAULTPLAN");
  unsetenv("QELO_NODE");
  ASSERT_EQ(admin({"create"}), 0);
  ASSERT_EQ(admin({"define-class", "DEFAULT", "--dest", "DISKPOOL7"}), 0);
  ASSERT_EQ(admin({"register-node", "NODE1", "--password-stdin"}, "secret1\n"), 0);
}

void Sbt11Env::TearDown() {
  /* A backup's close keeps the session and the start-up: undo what a test
     left, so that the next one starts afresh. */
  if (pOrcBlock) {
    // A negative index means that no block was found; the clean-up then runs with a null context.
    int i = SearchOrcBlock(0);
    kyxoCleanUp(i >= 0 ? pOrcBlock[i].orcCtxP : nullptr);
  }
  unsetenv("KYXO_OPTFILE");
  unsetenv("QELAPI_FAULTPLAN");
  if (!removeDirs()) ADD_FAILURE() << "cannot remove " << root;
}

int Sbt11Env::admin(std::vector<std::string> args, const std::string& input) {
  return repotest::qeladmin(repo, std::move(args), input);
}

// Counts the active objects of this name, or gives -1 when the listing itself fails. The tabs on
// both sides match the whole column, so "p1" does not count "/p10".
int Sbt11Env::objects(const std::string& piece) {
  std::string out;
  if (repotest::qeladmin(repo, {"list-objects", "NODE1", "--active"}, "", &out) != 0) return -1;
  int n = 0;
  std::string want = "\t/" + piece + "\t";
  for (size_t p = out.find(want); p != std::string::npos; p = out.find(want, p + 1)) n++;
  return n;
}

std::string Sbt11Env::errorLog() { return readFile(log + "/kyxoerror.log"); }

void Sbt11Env::faultPlan(const std::string& lines) {
  if (lines.empty()) {
    unsetenv("QELAPI_FAULTPLAN");
    return;
  }
  // A new number for each plan gives it a file of its own within the test's directory.
  std::string path = root + "/plan" + std::to_string(++plans);
  repotest::setFaultPlan(path, lines + "\n");
}

// Signs on once in generate mode and off again, with the password directory set to the test's own.
// The options string carries this mode for the one session, since the client options file was
// written with PROMPT.
void Sbt11Env::primeServerPassword() {
  S_envSetUp env = repotest::setUpRecord(api, log);
  ASSERT_EQ(qelSetUp(1, &env), 0);
  std::string options = "-PASSWORDACCESS=GENERATE -PASSWORDDIR=" + pw;
  repotest::SignOnArgs a(&options[0]);
  uint32_t h = 0;
  ASSERT_EQ(qelInitEx(&h, &a.in, &a.out), 0);
  qelTerminate(h);
  qelCleanUp(1);
}

void Sbt11Env::writeAgentPassword(const std::string& password) {
  /* The writer enciphers through the binding: bound for this call only. */
  ASSERT_EQ(gQelApiObjP, nullptr);
  gQelApiObjP = new DQelApiDL();
  ASSERT_EQ(gQelApiObjP->Setup(), 0);
  uint32_t key[2] = {0, 0};
  char node[] = "NODE1";
  // The key comes from the node name, which must be the node in the file name below.
  ASSERT_EQ(qelCreateDesKeyEx(key, node), 0);
  std::string path = pw + "/KYXO.NODE1";
  // The writer takes non-const pointers, so it gets copies and not the caller's strings.
  std::string dir = pw, text = password;
  int16_t rc = pskyxoWritePswdToFile(&dir[0], &path[0], &text[0], key);
  gQelApiObjP->Cleanup();
  delete gQelApiObjP;
  gQelApiObjP = nullptr;
  // Checked only after the binding is released, so a failed write does not leave it bound for the
  // next call.
  ASSERT_EQ(rc, 0);
}

int Sbt11Env::driver(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{SBTDRIVER_PATH, "-l", KYXSBT_PATH, "-s", "1.1"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The library loaded in SetUp serves this process only; the driver is a process of its own and
  // needs the search path to find the staged one. The variable is removed after the run so that
  // later child processes do not inherit it.
  setenv("LD_LIBRARY_PATH", KYX_API_DIR, 1);
  int rc = run(argv, "", out);
  unsetenv("LD_LIBRARY_PATH");
  return rc;
}

}  // namespace sbt11test
