#include "kyxopath_env.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agents/oracle/common/kyxopathint.h"
#include "common/nls/nlsobj.h"
#include "kyx_config.h"

namespace pathtest {

namespace {

int runAdmin(const std::string& repo, std::vector<std::string> args, const std::string& input) {
  std::string admin = std::string(KYX_API_DIR) + "/qeladmin";
  args.insert(args.begin(), {admin, "-r", repo});
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

/* Rows of one text column of the repository catalog. */
std::vector<std::string> column(const std::string& repo, const char* sql, const char* bind) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((repo + "/catalog.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    ADD_FAILURE() << "cannot open the repository catalog";
    sqlite3_close(db);
    return out;
  }
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (bind) sqlite3_bind_text(st, 1, bind, -1, SQLITE_TRANSIENT);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out.push_back(t ? reinterpret_cast<const char*>(t) : "");
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> makeBlocks(size_t size, size_t n, unsigned seed) {
  std::vector<std::string> blocks;
  uint32_t x = seed * 2654435761u + 1;
  for (size_t b = 0; b < n; b++) {
    std::string s(size, '\0');
    for (auto& c : s) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
    }
    blocks.push_back(s);
  }
  return blocks;
}

void PathEnv::SetUp() {
  char tmpl[] = "/tmp/kyx_path_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root = tmpl;
  api = root + "/api";
  repo = root + "/repo";
  log = root + "/log";
  mkdir(api.c_str(), 0700);
  mkdir(log.c_str(), 0700);
  mkdir((root + "/pw").c_str(), 0700);
  std::ofstream(api + "/qelclient.opt") << "REPOSITORY " << repo << "\nNODENAME NODE1\n"
                                        << "PASSWORDACCESS GENERATE\nPASSWORDDIR " << root
                                        << "/pw\n";
  std::ofstream(root + "/kyxo.opt") << "QELI_LOG " << log << "\n";
  setenv("KYXO_OPTFILE", (root + "/kyxo.opt").c_str(), 1);
  setenv("LANG", "C", 1);
  unsetenv("QELAPI_FAULTPLAN");
  ASSERT_EQ(runAdmin(repo, {"create"}, ""), 0);
  ASSERT_EQ(runAdmin(repo, {"register-node", "NODE1", "--password-stdin"}, "secret1\n"), 0);
  ASSERT_EQ(runAdmin(repo, {"define-class", "GOLD"}, ""), 0);

  newNlsGlobalObject(nullptr, 0);
  nlsReturnInfo_t info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(nlinit(const_cast<char*>("kyxo.cat"), 10, const_cast<char*>(KYX_AGENT_DIR),
                   CLI_TYPE_LIBRARY, 1, 1, 1, &info, const_cast<char*>("kyxo.cat")),
            0);

  gQelApiObjP = new DQelApiDL();
  ASSERT_EQ(gQelApiObjP->Setup(), 0);
  S_envSetUp env;
  memset(&env, 0, sizeof env);
  env.stVersion = envSetUpVersion;
  snprintf(env.qeliDir, sizeof env.qeliDir, "%s", api.c_str());
  snprintf(env.qeliLog, sizeof env.qeliLog, "%s", log.c_str());
  snprintf(env.logName, sizeof env.logName, "%s", "qelapi.log");
  ASSERT_EQ(qelSetUp(1, &env), 0);

  memset(&ctx, 0, sizeof ctx);
  snprintf(ctx.optValues[KYXO_OPT_QELI_LOG], KYXO_OPT_SIZE, "%s", log.c_str());
  snprintf(ctx.optValues[KYXO_OPT_FS], KYXO_OPT_SIZE, "/aqelorc");
  snprintf(ctx.optValues[KYXO_OPT_NODE], KYXO_OPT_SIZE, "NODE1");
  snprintf(ctx.optValues[KYXO_OPT_AVG_SIZE], KYXO_OPT_SIZE, "50");
  /* Generate mode: the first sign-on offers the node's password once and
     the library keeps it in PASSWORDDIR. */
  ctx.bUsePwGenerate = 1;
  snprintf(ctx.legacyPswd, sizeof ctx.legacyPswd, "%s", "secret1");
  ctx.state = ORC_STATE_INIT;
  bQelSetUp = 1;
  clearFlags();
}

void PathEnv::TearDown() {
  if (ctx.qelHandle) qelTerminate(ctx.qelHandle);
  kyxoFreeGather(&ctx);
  kyxoCloseCopyFile(&ctx);
  clearFlags();
  if (gQelApiObjP) { /* sbtend runs the agent clean-up itself */
    qelCleanUp(1);
    gQelApiObjP->Cleanup();
    delete gQelApiObjP;
    gQelApiObjP = nullptr;
    nlterm();
    destroyNlsGlobalObject();
  }
  unsetenv("QELAPI_FAULTPLAN");
  unsetenv("KYXO_OPTFILE");
  std::string cmd = "rm -rf '" + root + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root;
}

void PathEnv::clearFlags() {
  for (TestFlag* f : {&TEST_BUFFERORACLEDATA, &TEST_ORACLEDATA, &TEST_ORACLEDELAY})
    *f = TestFlag{0, 0, nullptr};
  TEST_ORCPROTECTSIZE = TestFlag{1, 0, nullptr};
}

int PathEnv::backup(const std::string& piece, const std::vector<std::string>& blocks,
                    uint64_t closeFlags) {
  failedCall.clear();
  uint64_t bs = blocks.empty() ? 4096 : blocks[0].size();
  std::string name = piece;
  char db[] = "KYXDB";
  sbtItem_t items[] = {{2, db}, {32, nullptr}};
  if (sbtbackup(&ctx, 0, &name[0], items, bs, 0, 1, 0) != 0) {
    failedCall = "sbtbackup";
    return -1;
  }
  std::string buf;
  for (const auto& b : blocks) {
    buf = b; /* the database's buffer, reused at once */
    if (sbtwrite2(&ctx, 0, &buf[0]) != 0) {
      failedCall = "sbtwrite2";
      return -1;
    }
    std::fill(buf.begin(), buf.end(), '\xEE');
  }
  int rc = sbtclose2(&ctx, closeFlags);
  if (rc != 0) failedCall = "sbtclose2";
  return rc;
}

bool PathEnv::restore(const std::string& piece, uint64_t blockSize, std::string& data) {
  data.clear();
  std::string name = piece;
  if (sbtrestore(&ctx, 0, &name[0], blockSize) != 0) return false;
  std::string buf(blockSize, '\0');
  for (;;) {
    uint64_t before = ctx.bytesMoved;
    int rc = sbtread2(&ctx, 0, &buf[0]);
    if (rc != 0) {
      bool eof = ctx.errorCode == SBT_ERROR_EOF;
      sbtclose2(&ctx, 0);
      return eof;
    }
    data.append(buf, 0, ctx.bytesMoved - before);
  }
}

void PathEnv::faultPlan(const std::string& text) {
  if (text.empty()) {
    unsetenv("QELAPI_FAULTPLAN");
    return;
  }
  static int n;
  std::string path = root + "/faults." + std::to_string(++n);
  std::ofstream(path) << text;
  setenv("QELAPI_FAULTPLAN", path.c_str(), 1);
}

std::vector<std::string> PathEnv::activeObjects() {
  return column(repo, "SELECT ll FROM objects WHERE state=1 ORDER BY ll", nullptr);
}

std::vector<std::string> PathEnv::eventTexts() {
  return column(repo, "SELECT message FROM events ORDER BY id", nullptr);
}

int64_t PathEnv::occupancy(const std::string& fs) {
  auto v = column(repo, "SELECT occupancy FROM filespaces WHERE name=?", fs.c_str());
  return v.empty() ? -1 : std::stoll(v[0]);
}

std::string PathEnv::errorLog() { return readFile(log + "/kyxoerror.log"); }

}  // namespace pathtest
