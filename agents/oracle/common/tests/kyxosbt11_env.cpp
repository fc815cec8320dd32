#include "kyxosbt11_env.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agents/common/dqelapi.h"
#include "agents/oracle/unx/pspswd.h"
#include "kyx_config.h"
#include "qelapi/qelapi.h"

namespace sbt11test {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

int run(std::vector<std::string> args, const std::string& input, std::string* out) {
  int in[2], res[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(res, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(res[1], 1);
    dup2(res[1], 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(res[1]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(res[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(res[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (out) *out = text;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void Sbt11Env::SetUp() {
  /* The library's binding opens the API library by its bare name: loading
     the staged one by path first makes that name resolve to it. */
  static void* staged = dlopen(KYX_API_DIR "/libQelApi64.so", RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(staged, nullptr);
  char tmpl[] = "/tmp/kyx_sbt11_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root = tmpl;
  api = root + "/api";
  repo = root + "/repo";
  log = root + "/log";
  pw = root + "/pw";
  for (auto* d : {&api, &log, &pw}) mkdir(d->c_str(), 0700);
  writeFile(api + "/qelclient.opt",
            "REPOSITORY " + repo + "\nNODENAME NODE1\nPASSWORDACCESS PROMPT\n");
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
  unsetenv("KYXO_OPTFILE");
  unsetenv("QELAPI_FAULTPLAN");
  std::string cmd = "rm -rf '" + root + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root;
}

int Sbt11Env::admin(std::vector<std::string> args, const std::string& input) {
  args.insert(args.begin(), {std::string(KYX_API_DIR) + "/qeladmin", "-r", repo});
  return run(args, input, nullptr);
}

int Sbt11Env::objects(const std::string& piece) {
  std::string out;
  std::vector<std::string> args{std::string(KYX_API_DIR) + "/qeladmin", "-r", repo,
                                "list-objects", "NODE1", "--active"};
  if (run(args, "", &out) != 0) return -1;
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
  std::string path = root + "/plan" + std::to_string(++plans);
  writeFile(path, lines + "\n");
  setenv("QELAPI_FAULTPLAN", path.c_str(), 1);
}

void Sbt11Env::primeServerPassword() {
  S_envSetUp env;
  memset(&env, 0, sizeof env);
  env.stVersion = envSetUpVersion;
  snprintf(env.qeliDir, sizeof env.qeliDir, "%s", api.c_str());
  snprintf(env.qeliLog, sizeof env.qeliLog, "%s", log.c_str());
  ASSERT_EQ(qelSetUp(1, &env), 0);
  qelApiVersionEx v{qelApiVersionExVersion, 8, 1, 23, 0};
  std::string options = "-PASSWORDACCESS=GENERATE -PASSWORDDIR=" + pw;
  qelInitExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = qelInitExInVersion;
  in.apiVersionExP = &v;
  in.clientNodeNameP = const_cast<char*>("NODE1");
  in.clientPasswordP = const_cast<char*>("secret1");
  in.applicationTypeP = const_cast<char*>("test");
  in.options = &options[0];
  qelInitExOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = qelInitExOutVersion;
  uint32_t h = 0;
  ASSERT_EQ(qelInitEx(&h, &in, &out), 0);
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
  ASSERT_EQ(qelCreateDesKeyEx(key, node), 0);
  std::string path = pw + "/KYXO.NODE1";
  std::string dir = pw, text = password;
  int16_t rc = pskyxoWritePswdToFile(&dir[0], &path[0], &text[0], key);
  gQelApiObjP->Cleanup();
  delete gQelApiObjP;
  gQelApiObjP = nullptr;
  ASSERT_EQ(rc, 0);
}

int Sbt11Env::driver(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{SBTDRIVER_PATH, "-l", KYXSBT_PATH, "-s", "1.1"};
  argv.insert(argv.end(), args.begin(), args.end());
  setenv("LD_LIBRARY_PATH", KYX_API_DIR, 1);
  int rc = run(argv, "", out);
  unsetenv("LD_LIBRARY_PATH");
  return rc;
}

}  // namespace sbt11test
