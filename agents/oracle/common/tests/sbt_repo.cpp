#include "sbt_repo.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agents/common/dqelapi.h"
#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/unx/pspswd.h"
#include "kyx_config.h"
#include "qelapi/qelapi.h"

namespace sbttest {

namespace {

int run(std::vector<std::string> args, const std::string& input, std::string* out) {
  int in[2], res[2];
  if (pipe(in) != 0 || pipe(res) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(res[1], 1);
    dup2(res[1], 2);
    close(in[0]);
    close(in[1]);
    close(res[0]);
    close(res[1]);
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

int admin(const std::string& repo, std::vector<std::string> args, const std::string& input) {
  args.insert(args.begin(), {std::string(KYX_API_DIR) + "/qeladmin", "-r", repo});
  return run(args, input, nullptr);
}

uint32_t signOn() {
  qelApiVersionEx v{qelApiVersionExVersion, 8, 1, 23, 0};
  qelInitExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = qelInitExInVersion;
  in.apiVersionExP = &v;
  in.clientNodeNameP = const_cast<char*>("NODE1");
  in.clientPasswordP = const_cast<char*>("secret1");
  in.applicationTypeP = const_cast<char*>("test");
  qelInitExOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = qelInitExOutVersion;
  uint32_t h = 0;
  return qelInitEx(&h, &in, &out) == 0 ? h : 0;
}

}  // namespace

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void SbtRepo::SetUp() {
  char tmpl[] = "/tmp/kyx_sbt_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root = tmpl;
  api = root + "/api";
  repo = root + "/repo";
  log = root + "/log";
  mkdir(api.c_str(), 0700);
  mkdir(log.c_str(), 0700);
  std::ofstream(api + "/qelclient.opt") << "REPOSITORY " << repo << "\nNODENAME NODE1\n"
                                        << "PASSWORDACCESS PROMPT\n";
  std::ofstream(root + "/kyxo.opt") << "QELI_DIR " << api << "\nQELI_LOG " << log
                                    << "\nQELI_ORC_DIR " << KYX_AGENT_DIR << "\nKYXO_NODE NODE1"
                                    << "\nKYXO_PSWDPATH " << root << "\n";
  setenv("KYXO_OPTFILE", (root + "/kyxo.opt").c_str(), 1);
  storeAgentPassword("secret1");
  setenv("LANG", "C", 1);
  unsetenv("QELAPI_FAULTPLAN");
  unsetenv("KYX_ORACLE");
  ASSERT_EQ(admin(repo, {"create"}, ""), 0);
  ASSERT_EQ(admin(repo, {"register-node", "NODE1", "--password-stdin"}, "secret1\n"), 0);
}

/* The agent's password file for NODE1 in the option file's password
   directory; the cipher is the API library's. */
void SbtRepo::storeAgentPassword(const std::string& password) {
  orcObj_t ctx;
  memset(&ctx, 0, sizeof ctx);
  snprintf(ctx.optValues[KYXO_OPT_NODE], KYXO_OPT_SIZE, "NODE1");
  snprintf(ctx.optValues[KYXO_OPT_QELI_ORC_DIR], KYXO_OPT_SIZE, "%s", root.c_str());
  snprintf(ctx.optValues[KYXO_OPT_PSWDPATH], KYXO_OPT_SIZE, "%s", root.c_str());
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

void SbtRepo::TearDown() {
  unsetenv("KYXO_OPTFILE");
  std::string cmd = "rm -rf '" + root + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root;
}

bool SbtRepo::seed(const std::string& piece) {
  /* Set up by the library's start-up, which runs first in every test. */
  uint32_t h = signOn();
  if (h == 0) return false;
  S_qelObjName name;
  memset(&name, 0, sizeof name);
  snprintf(name.fs, sizeof name.fs, "/aqelorc");
  snprintf(name.hl, sizeof name.hl, "/");
  snprintf(name.ll, sizeof name.ll, "/%s", piece.c_str());
  name.objType = QEL_OBJ_FILE;
  S_regFSData reg;
  memset(&reg, 0, sizeof reg);
  reg.stVersion = regFSDataVersion;
  reg.fsName = name.fs;
  reg.fsType = const_cast<char*>("ORACLE");
  qelRegisterFS(h, &reg);
  mcBindKey key;
  memset(&key, 0, sizeof key);
  key.stVersion = mcBindKeyVersion;
  char info[QEL_MAX_OBJINFO_LENGTH] = "stStream";
  char data[] = "piece data";
  ObjAttr attr;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = ObjAttrVersion;
  attr.sizeEstimate.lo = sizeof data;
  attr.objInfoLength = sizeof info;
  attr.objInfo = info;
  DataBlk blk;
  memset(&blk, 0, sizeof blk);
  blk.stVersion = DataBlkVersion;
  blk.bufferLen = sizeof data;
  blk.bufferPtr = data;
  dsUint16_t reason = 0;
  bool ok = qelBeginTxn(h) == 0 && qelBindMC(h, &name, stBackup, &key) == 0 &&
            qelSendObj(h, stBackupMountWait, nullptr, &name, &attr, nullptr) == 0 &&
            qelSendData(h, &blk) == 0 && qelEndSendObj(h) == 0 &&
            qelEndTxn(h, QEL_VOTE_COMMIT, &reason) == 0 && reason == 0;
  qelTerminate(h);
  return ok;
}

int SbtRepo::objects(const std::string& ll) {
  sqlite3* db = nullptr;
  int n = -1;
  if (sqlite3_open_v2((repo + "/catalog.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM objects WHERE ll=? AND state=1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, ll.c_str(), -1, SQLITE_TRANSIENT);
    if (st && sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

std::vector<std::string> SbtRepo::events() {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((repo + "/catalog.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT message FROM events ORDER BY id", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out.push_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

std::string SbtRepo::errorLog() { return readFile(log + "/kyxoerror.log"); }

int SbtRepo::driver(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{SBTDRIVER_PATH, "-l", KYXSBT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  setenv("LD_LIBRARY_PATH", KYX_API_DIR, 1);
  int rc = run(argv, "", out);
  unsetenv("LD_LIBRARY_PATH");
  return rc;
}

}  // namespace sbttest
