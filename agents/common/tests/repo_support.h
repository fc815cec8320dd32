/* Shared pieces of the tests that run against the real storage library in a
   private repository: the test's directory tree, the admin tool, the client
   option file, sign-on records, the agent's password file and catalog reads.
   Header only: the fixtures that use it are compiled into test executables
   of several directories. */
#ifndef KYX_AGENTS_COMMON_TESTS_REPO_SUPPORT_H
#define KYX_AGENTS_COMMON_TESTS_REPO_SUPPORT_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agents/common/dqelapi.h"
#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/unx/pspswd.h"
#include "common/nls/nlsobj.h"
#include "kyx_config.h"
#include "qelapi/qelapi.h"
#include "testbed/spawn.h"

namespace repotest {

std::string readFile(const std::string& path);

/* Runs argv[0] with `input` on its standard input; its standard output and
   error go to *out (dropped when out is null). Returns the exit status, or
   128 + the signal that ended it, or -1 when it cannot start. */
int run(std::vector<std::string> argv, const std::string& input = "", std::string* out = nullptr);

/* The staged admin tool on the repository `repo`. */
int qeladmin(const std::string& repo, std::vector<std::string> args, const std::string& input = "",
             std::string* out = nullptr);

/* Creates the repository and registers node NODE1 with password secret1. */
int createRepository(const std::string& repo);

/* qelclient.opt in `api` for node NODE1 in `repo`; PASSWORDDIR only when given. */
void writeClientOptions(const std::string& api, const std::string& repo,
                        const std::string& passwordAccess, const std::string& passwordDir = "");

/* Writes the fault plan `path` and points the library at it. */
void setFaultPlan(const std::string& path, const std::string& text);

/* The agent's password file of `node` in `dir`; the cipher is the API
   library's, bound for the write when nothing is bound. */
void storeAgentPassword(const std::string& orcDir, const std::string& node,
                        const std::string& password, const std::string& dir);

/* Rows of the first column of a query on the repository catalog; `bind`,
   when not null, is the query's one parameter. */
std::vector<std::string> catalogColumn(const std::string& repo, const char* sql,
                                       const char* bind = nullptr);

/* A file object's name. */
S_qelObjName objName(const char* fs, const char* hl, const char* ll);

/* Opens the agent's message catalog kyxo.cat of the staged tree in a new
   message object; nlinit's code. */
int openAgentCatalog();

/* The set-up record of the API directory and log directory; logName, when
   not null, names the library's log file. */
S_envSetUp setUpRecord(const std::string& api, const std::string& log,
                       const char* logName = nullptr);

/* A test's private tree: a fresh directory below /tmp with api, repo, log
   and pw in it (repo is made by the admin tool). */
struct RepoDirs {
  std::string root, api, repo, log, pw;
  /* Makes the tree; `prefix` is the directory's name before its random part. */
  bool makeDirs(const std::string& prefix);
  /* Removes the whole tree. */
  bool removeDirs() const;
};

/* The sign-on records of node NODE1 with password secret1. */
struct SignOnArgs {
  explicit SignOnArgs(char* options = nullptr);
  SignOnArgs(const SignOnArgs&) = delete;
  SignOnArgs& operator=(const SignOnArgs&) = delete;
  qelApiVersionEx version;
  qelInitExIn_t in;
  qelInitExOut_t out;
};

/* ---- definitions ---- */
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline int run(std::vector<std::string> args, const std::string& input, std::string* out) {
  testbed::Launch how;
  how.input = input;
  testbed::Ran r = testbed::run(args, how);
  if (out && r.status >= 0) *out = r.out;
  return r.status;
}

inline int qeladmin(const std::string& repo, std::vector<std::string> args,
                    const std::string& input, std::string* out) {
  args.insert(args.begin(), {std::string(KYX_API_DIR) + "/qeladmin", "-r", repo});
  return run(std::move(args), input, out);
}

inline int createRepository(const std::string& repo) {
  int rc = qeladmin(repo, {"create"});
  return rc != 0 ? rc : qeladmin(repo, {"register-node", "NODE1", "--password-stdin"}, "secret1\n");
}

inline void writeClientOptions(const std::string& api, const std::string& repo,
                               const std::string& passwordAccess, const std::string& passwordDir) {
  std::ofstream f(api + "/qelclient.opt");
  f << "REPOSITORY " << repo << "\nNODENAME NODE1\nPASSWORDACCESS " << passwordAccess << "\n";
  if (!passwordDir.empty()) f << "PASSWORDDIR " << passwordDir << "\n";
}

inline void setFaultPlan(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  setenv("QELAPI_FAULTPLAN", path.c_str(), 1);
}

inline void storeAgentPassword(const std::string& orcDir, const std::string& node,
                               const std::string& password, const std::string& dir) {
  orcObj_t ctx;
  memset(&ctx, 0, sizeof ctx);
  snprintf(ctx.optValues[KYXO_OPT_NODE], KYXO_OPT_SIZE, "%s", node.c_str());
  snprintf(ctx.optValues[KYXO_OPT_QELI_ORC_DIR], KYXO_OPT_SIZE, "%s", orcDir.c_str());
  snprintf(ctx.optValues[KYXO_OPT_PSWDPATH], KYXO_OPT_SIZE, "%s", dir.c_str());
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

inline std::vector<std::string> catalogColumn(const std::string& repo, const char* sql,
                                              const char* bind) {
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

inline S_qelObjName objName(const char* fs, const char* hl, const char* ll) {
  S_qelObjName n;
  memset(&n, 0, sizeof n);
  snprintf(n.fs, sizeof n.fs, "%s", fs);
  snprintf(n.hl, sizeof n.hl, "%s", hl);
  snprintf(n.ll, sizeof n.ll, "%s", ll);
  n.objType = QEL_OBJ_FILE;
  return n;
}

inline int openAgentCatalog() {
  newNlsGlobalObject(nullptr, 0);
  nlsReturnInfo_t info;
  memset(&info, 0, sizeof info);
  return nlinit(const_cast<char*>("kyxo.cat"), 10, const_cast<char*>(KYX_AGENT_DIR),
                CLI_TYPE_LIBRARY, 1, 1, 1, &info, const_cast<char*>("kyxo.cat"));
}

inline S_envSetUp setUpRecord(const std::string& api, const std::string& log,
                              const char* logName) {
  S_envSetUp env;
  memset(&env, 0, sizeof env);
  env.stVersion = envSetUpVersion;
  snprintf(env.qeliDir, sizeof env.qeliDir, "%s", api.c_str());
  snprintf(env.qeliLog, sizeof env.qeliLog, "%s", log.c_str());
  if (logName) snprintf(env.logName, sizeof env.logName, "%s", logName);
  return env;
}

inline bool RepoDirs::makeDirs(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "XXXXXX";
  if (!mkdtemp(&tmpl[0])) return false;
  root = tmpl;
  api = root + "/api";
  repo = root + "/repo";
  log = root + "/log";
  pw = root + "/pw";
  for (const std::string* d : {&api, &log, &pw})
    if (mkdir(d->c_str(), 0700) != 0) return false;
  return true;
}

inline bool RepoDirs::removeDirs() const {
  std::string cmd = "rm -rf '" + root + "'";
  return system(cmd.c_str()) == 0;
}

inline SignOnArgs::SignOnArgs(char* options) : version{qelApiVersionExVersion, QEL_API_VERSION, QEL_API_RELEASE, QEL_API_LEVEL,
                                                           QEL_API_SUBLEVEL} {
  memset(&in, 0, sizeof in);
  in.stVersion = qelInitExInVersion;
  in.apiVersionExP = &version;
  in.clientNodeNameP = const_cast<char*>("NODE1");
  in.clientPasswordP = const_cast<char*>("secret1");
  in.applicationTypeP = const_cast<char*>("test");
  in.options = options;
  memset(&out, 0, sizeof out);
  out.stVersion = qelInitExOutVersion;
}

}  // namespace repotest

#endif
