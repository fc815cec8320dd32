/*
 * Runs agent code against the real API library and a private repository, then checks the outcome
 * in the repository's SQLite catalog and in the log files. SetUp builds in order of need:
 * directories and option files, repository, message catalog, binding, library set-up and last the
 * sign-on. The signed-on handle is shared by the helpers and replaced by faultPlan, so a test must
 * not keep an older copy across that call. The queries open the catalog read-only for each call
 * and so see its state at that moment.
 */
#include "agent_repo.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agents/common/tests/repo_support.h"
#include "common/nls/nlsobj.h"
#include "kyx_config.h"

namespace agttest {

namespace {

// Holds the connection for the length of one query function. A failed open is recorded with
// ADD_FAILURE because the fatal assertions cannot be used in a constructor; the query then yields
// no rows.
struct Db {
  explicit Db(const std::string &repo) {
    if (sqlite3_open_v2((repo + "/catalog.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK)
      ADD_FAILURE() << "cannot open the repository catalog";
  }
  ~Db() { sqlite3_close(db); }
  sqlite3 *db = nullptr;
};

// A NULL column becomes an empty string. The text is fetched before its byte count, so that the
// count belongs to the converted text, and copying by count keeps embedded zero bytes.
std::string col(sqlite3_stmt *st, int i) {
  const unsigned char *t = sqlite3_column_text(st, i);
  return t ? std::string(reinterpret_cast<const char *>(t),
                         static_cast<size_t>(sqlite3_column_bytes(st, i)))
           : std::string();
}

}  // namespace

// The newlines are dropped, and one at the very end adds no empty line: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}

// Calls through the global binding, so it works only between SetUp and TearDown. The buffer starts
// empty, so a call that writes nothing gives an empty string.
std::string apiText(short rc) {
  char text[1025] = "";
  gQelApiObjP->dqelRCMsg(QelApiStatusObjP, 0, rc, text);
  return text;
}

void AgentRepo::SetUp() {
  ASSERT_TRUE(makeDirs("kyx_agent_"));
  repotest::writeClientOptions(api, repo, "PROMPT", pw);
  std::ofstream(root + "/kyxo.opt") << "QELI_LOG " << log << "\n";
  setenv("KYXO_OPTFILE", (root + "/kyxo.opt").c_str(), 1);
  setenv("LANG", "C", 1);
  unsetenv("QELAPI_FAULTPLAN");
  ASSERT_EQ(repotest::createRepository(repo), 0);

  ASSERT_EQ(repotest::openAgentCatalog(), 0);

  gQelApiObjP = new DQelApiDL();
  ASSERT_EQ(gQelApiObjP->Setup(), 0);
  S_envSetUp env = repotest::setUpRecord(api, log, "qelapi.log");
  ASSERT_EQ(gQelApiObjP->dqelSetUp(QelApiStatusObjP, 1, &env), 0);
  handle = signOn();
  ASSERT_NE(handle, 0u);
}

void AgentRepo::TearDown() {
  // The framework calls TearDown even when an assertion ended SetUp early, so the binding may not
  // exist yet.
  if (gQelApiObjP) {
    gQelApiObjP->dqelTerminate(QelApiStatusObjP, handle);
    gQelApiObjP->dqelCleanUp(QelApiStatusObjP, 1);
    /* The library stays loaded (no Cleanup) so that the leak checker still
       sees its process-wide state at exit. */
    delete gQelApiObjP;
    gQelApiObjP = nullptr;
  }
  nlterm();
  destroyNlsGlobalObject();
  unsetenv("QELAPI_FAULTPLAN");
  unsetenv("KYXO_OPTFILE");
  if (!removeDirs()) ADD_FAILURE() << "cannot remove " << root;
}

uint32_t AgentRepo::signOn() {
  repotest::SignOnArgs a;
  uint32_t h = 0;
  // Every failure is folded into handle 0, which the callers test for.
  return gQelApiObjP->dqelInitEx(QelApiStatusObjP, &h, &a.in, &a.out) == 0 ? h : 0;
}

// The context takes a copy of the current handle, so it has to be initialised again after
// faultPlan. Fields not set here are zero.
void AgentRepo::initContext(orcObj_t &ctx) {
  memset(&ctx, 0, sizeof ctx);
  snprintf(ctx.optValues[KYXO_OPT_FS], KYXO_OPT_SIZE, "/aqelorc");
  snprintf(ctx.optValues[KYXO_OPT_NODE], KYXO_OPT_SIZE, "NODE1");
  ctx.qelHandle = handle;
  ctx.state = ORC_STATE_INIT;
}

// Sends one object in a transaction of its own. The calls are chained, so the first failure skips
// the rest, and success needs a zero reason from the commit as well as zero return codes.
bool AgentRepo::backup(uint32_t h, S_qelObjName name) {
  mcBindKey key;
  memset(&key, 0, sizeof key);
  key.stVersion = mcBindKeyVersion;
  char data[] = "piece data";
  ObjAttr attr;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = ObjAttrVersion;
  // The terminating zero is sent too: ten characters and the zero make 11 bytes.
  attr.sizeEstimate.lo = sizeof data;
  DataBlk blk = dataBlkOver(data, sizeof data);
  dsUint16_t reason = 0;
  DBaseApiStatus *st = QelApiStatusObjP;
  return gQelApiObjP->dqelBeginTxn(st, h) == 0 &&
         gQelApiObjP->dqelBindMC(st, h, &name, stBackup, &key) == 0 &&
         gQelApiObjP->dqelSendObj(st, h, stBackupMountWait, nullptr, &name, &attr, nullptr) == 0 &&
         gQelApiObjP->dqelSendData(st, h, &blk) == 0 && gQelApiObjP->dqelEndSendObj(st, h) == 0 &&
         gQelApiObjP->dqelEndTxn(st, h, QEL_VOTE_COMMIT, &reason) == 0 && reason == 0;
}

void AgentRepo::faultPlan(const std::string &text) {
  static int n;
  repotest::setFaultPlan(root + "/faults." + std::to_string(++n), text);
  /* The library reads the plan at sign-on. */
  gQelApiObjP->dqelTerminate(QelApiStatusObjP, handle);
  handle = signOn();
  ASSERT_NE(handle, 0u);
}

std::vector<Event> AgentRepo::events() {
  std::vector<Event> out;
  Db db(repo);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db.db,
                     "SELECT severity, msgid, appname, platform, version, message FROM events"
                     " ORDER BY id",
                     -1, &st, nullptr);
  // A statement that could not be prepared is null and gives an empty list. The order by id is
  // what lets tests check the order of sending.
  while (st && sqlite3_step(st) == SQLITE_ROW)
    out.push_back(
        {sqlite3_column_int(st, 0), col(st, 1), col(st, 2), col(st, 3), col(st, 4), col(st, 5)});
  sqlite3_finalize(st);
  return out;
}

Filespace AgentRepo::filespace(const std::string &name) {
  Filespace fs;
  Db db(repo);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db.db,
                     "SELECT type, info, occupancy, capacity, dbsize FROM "
                     "filespaces WHERE name=?",
                     -1, &st, nullptr);
  sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
  // An unknown name leaves found false and the three numbers at -1, which tells a missing
  // filespace from one with zero values.
  if (st && sqlite3_step(st) == SQLITE_ROW) {
    fs.found = true;
    fs.type = col(st, 0);
    // An empty or NULL blob is returned as a null pointer, which std::string must not be given; ""
    // with length 0 takes its place.
    fs.info = std::string(static_cast<const char *>(sqlite3_column_blob(st, 1)) ?: "",
                          static_cast<size_t>(sqlite3_column_bytes(st, 1)));
    fs.occupancy = sqlite3_column_int64(st, 2);
    fs.capacity = sqlite3_column_int64(st, 3);
    fs.dbsize = sqlite3_column_int64(st, 4);
  }
  sqlite3_finalize(st);
  return fs;
}

// Lists the ids of objects in state 1 only, in ascending order.
std::vector<int64_t> AgentRepo::objectIds(const std::string &ll) {
  std::vector<int64_t> ids;
  Db db(repo);
  sqlite3_stmt *st = nullptr;
  sqlite3_prepare_v2(db.db, "SELECT objid FROM objects WHERE ll=? AND state=1 ORDER BY objid", -1,
                     &st, nullptr);
  sqlite3_bind_text(st, 1, ll.c_str(), -1, SQLITE_TRANSIENT);
  while (st && sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
  sqlite3_finalize(st);
  return ids;
}

std::string AgentRepo::errorLog() { return readFile(log + "/kyxoerror.log"); }
std::vector<std::string> AgentRepo::apiLog() { return lines(readFile(log + "/qelapi.log")); }

}  // namespace agttest
