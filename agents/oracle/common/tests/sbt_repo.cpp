/*
 * Builds a throwaway repository around each test and gives the test ways to fill, alter and
 * inspect it. SetUp writes the option file and points KYXO_OPTFILE at it, so it has to finish
 * before anything signs on. Objects go in through an API session, while counts, events and
 * insertion times are handled by SQL on the repository's catalog. Settings travel through
 * environment variables, which the whole process shares.
 */
#include "sbt_repo.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <sqlite3.h>

#include "agents/common/dqelapi.h"
#include "agents/oracle/common/orcobj.h"
#include "kyx_config.h"
#include "qelapi/qelapi.h"

namespace sbttest {

namespace {

uint32_t signOn() {
  repotest::SignOnArgs a;
  uint32_t h = 0;
  // Zero doubles as the failure value, so callers test the handle alone.
  return qelInitEx(&h, &a.in, &a.out) == 0 ? h : 0;
}

}  // namespace

void SbtRepo::SetUp() {
  ASSERT_TRUE(makeDirs("kyx_sbt_"));
  repotest::writeClientOptions(api, repo, "PROMPT");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is published.
  std::ofstream(root + "/kyxo.opt") << "QELI_DIR " << api << "\nQELI_LOG " << log
                                    << "\nQELI_ORC_DIR " << KYX_AGENT_DIR << "\nKYXO_NODE NODE1"
                                    << "\nKYXO_PSWDPATH " << root << "\n";
  setenv("KYXO_OPTFILE", (root + "/kyxo.opt").c_str(), 1);
  storeAgentPassword("secret1");
  setenv("LANG", "C", 1);
  // Variables inherited from the caller's shell or left by an earlier test would otherwise carry
  // over into this one.
  unsetenv("QELAPI_FAULTPLAN");
  unsetenv("KYX_ORACLE");
  ASSERT_EQ(repotest::createRepository(repo), 0);
}

/* The agent's password file for NODE1 in the option file's password
   directory. */
void SbtRepo::storeAgentPassword(const std::string& password) {
  repotest::storeAgentPassword(root, "NODE1", password, root);
}

void SbtRepo::TearDown() {
  unsetenv("KYXO_OPTFILE");
  if (!removeDirs()) ADD_FAILURE() << "cannot remove " << root;
}

bool SbtRepo::seed(const std::string& piece) {
  /* Set up by the library's start-up, which runs first in every test. */
  uint32_t h = signOn();
  if (h == 0) return false;
  // The slash is added here: seed("a") stores "/a", and objects() must then be asked for "/a".
  S_qelObjName name = repotest::objName("/aqelorc", "/", ("/" + piece).c_str());
  S_regFSData reg;
  memset(&reg, 0, sizeof reg);
  reg.stVersion = regFSDataVersion;
  reg.fsName = name.fs;
  reg.fsType = const_cast<char*>("ORACLE");
  // The result is ignored, so a second seed in the same test, registering the same filespace
  // again, carries on either way.
  qelRegisterFS(h, &reg);
  mcBindKey key;
  memset(&key, 0, sizeof key);
  key.stVersion = mcBindKeyVersion;
  char info[QEL_MAX_OBJINFO_LENGTH] = "stStream";
  char data[] = "piece data";
  ObjAttr attr;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = ObjAttrVersion;
  // 11 bytes: the ten characters of the text and its terminating NUL.
  attr.sizeEstimate.lo = sizeof data;
  attr.objInfoLength = sizeof info;
  attr.objInfo = info;
  DataBlk blk = dataBlkOver(data, sizeof data);
  dsUint16_t reason = 0;
  // The chain stops at the first call that fails. A zero return from qelEndTxn is not enough:
  // reason must be 0 too before the object counts as committed.
  bool ok = qelBeginTxn(h) == 0 && qelBindMC(h, &name, stBackup, &key) == 0 &&
            qelSendObj(h, stBackupMountWait, nullptr, &name, &attr, nullptr) == 0 &&
            qelSendData(h, &blk) == 0 && qelEndSendObj(h) == 0 &&
            qelEndTxn(h, QEL_VOTE_COMMIT, &reason) == 0 && reason == 0;
  // Reached on success and failure alike, so the session ends either way.
  qelTerminate(h);
  return ok;
}

int SbtRepo::objects(const std::string& ll) {
  auto v = repotest::catalogColumn(repo, "SELECT count(*) FROM objects WHERE ll=? AND state=1",
                                   ll.c_str());
  // count(*) yields a row even when nothing matches, so 0 means no such object and -1 means the
  // query gave no result.
  return v.empty() ? -1 : std::stoi(v[0]);
}

void SbtRepo::setInsertionTime(const std::string& ll, int64_t t) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((repo + "/catalog.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  // Waits up to 5 seconds for another connection's lock instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "UPDATE objects SET ins_date=? WHERE ll=? AND state=1", -1, &st,
                               nullptr),
            SQLITE_OK);
  sqlite3_bind_int64(st, 1, t);
  sqlite3_bind_text(st, 2, ll.c_str(), -1, SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
  // An UPDATE that matches nothing also ends in SQLITE_DONE; the change count proves that exactly
  // one active object was altered.
  EXPECT_EQ(sqlite3_changes(db), 1);
  // The statement goes first, as sqlite3_close refuses a connection with unfinalized statements.
  sqlite3_finalize(st);
  sqlite3_close(db);
}

std::vector<std::string> SbtRepo::events() {
  return repotest::catalogColumn(repo, "SELECT message FROM events ORDER BY id");
}

std::string SbtRepo::errorLog() { return readFile(log + "/kyxoerror.log"); }

int SbtRepo::driver(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{SBTDRIVER_PATH, "-l", KYXSBT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  // The dynamic linker reads this at program start, so it affects the child process, not this one.
  setenv("LD_LIBRARY_PATH", KYX_API_DIR, 1);
  int rc = repotest::run(argv, "", out);
  unsetenv("LD_LIBRARY_PATH");
  return rc;
}

}  // namespace sbttest
