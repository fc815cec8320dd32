/*
 * Builds a private storage-server setup for each test and drives whole backups and restores
 * through the sbt calls. SetUp works from the outside in: directories and option files, then the
 * repository, the message catalog, the API binding and finally the context that the sbt calls
 * share. TearDown undoes this in reverse, ending the session before the API is cleaned up and
 * unbound. The backup and restore helpers run complete call sequences on that one context, while
 * the query helpers read the repository's tables directly, so a test can compare both sides.
 */
#include "kyxopath_env.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "agents/oracle/common/kyxopathint.h"
#include "common/nls/nlsobj.h"
#include "kyx_config.h"

namespace pathtest {

// The same seed gives the same bytes, so a test can rebuild its expected data. The generator's
// state runs on from one block to the next, which keeps the blocks of one piece different and
// makes a swapped or repeated block show up in a comparison.
std::vector<std::string> makeBlocks(size_t size, size_t n, unsigned seed) {
  std::vector<std::string> blocks;
  uint32_t x = seed * 2654435761u + 1;
  for (size_t b = 0; b < n; b++) {
    std::string s(size, '\0');
    for (auto& c : s) {
      x = x * 1103515245u + 12345u;
      // The top byte is taken because the low bits of such a generator repeat after very few
      // steps.
      c = static_cast<char>(x >> 24);
    }
    blocks.push_back(s);
  }
  return blocks;
}

void PathEnv::SetUp() {
  ASSERT_TRUE(makeDirs("kyx_path_"));
  repotest::writeClientOptions(api, repo, "GENERATE", pw);
  std::ofstream(root + "/kyxo.opt") << "QELI_LOG " << log << "\n";
  setenv("KYXO_OPTFILE", (root + "/kyxo.opt").c_str(), 1);
  setenv("LANG", "C", 1);
  unsetenv("QELAPI_FAULTPLAN");
  ASSERT_EQ(repotest::createRepository(repo), 0);
  ASSERT_EQ(repotest::qeladmin(repo, {"define-class", "GOLD"}), 0);

  ASSERT_EQ(repotest::openAgentCatalog(), 0);
  bNlsSetUp = 1; /* so that a test's agent clean-up also closes the catalog */

  gQelApiObjP = new DQelApiDL();
  ASSERT_EQ(gQelApiObjP->Setup(), 0);
  S_envSetUp env = repotest::setUpRecord(api, log, "qelapi.log");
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
    bNlsSetUp = 0;
    destroyNlsGlobalObject();
  }
  unsetenv("QELAPI_FAULTPLAN");
  unsetenv("KYXO_OPTFILE");
  if (!removeDirs()) ADD_FAILURE() << "cannot remove " << root;
}

void PathEnv::clearFlags() {
  for (TestFlag* f : {&TEST_BUFFERORACLEDATA, &TEST_ORACLEDATA, &TEST_ORACLEDELAY})
    *f = TestFlag{0, 0, nullptr};
  TEST_ORCPROTECTSIZE = TestFlag{1, 0, nullptr};
}

int PathEnv::backup(const std::string& piece, const std::vector<std::string>& blocks,
                    uint64_t closeFlags) {
  failedCall.clear();
  // An empty piece has no block to measure, yet the open still needs a block size.
  uint64_t bs = blocks.empty() ? 4096 : blocks[0].size();
  std::string name = piece;
  char db[] = "KYXDB";
  sbtItem_t items[] = {{2, db}, {32, nullptr}};
  if (sbtbackup(&ctx, 0, &name[0], items, bs, 0, 1, 0) != 0) {
    failedCall = "sbtbackup";
    // The context is left as the failed call set it, so that a test can inspect it and close it
    // itself.
    return -1;
  }
  std::string buf;
  for (const auto& b : blocks) {
    buf = b; /* the database's buffer, reused at once */
    if (sbtwrite2(&ctx, 0, &buf[0]) != 0) {
      failedCall = "sbtwrite2";
      return -1;
    }
    // Overwriting the buffer after each write exposes a gather step that kept the pointer instead
    // of copying: the restored piece would then hold 0xEE bytes.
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
      // Read before the close, which works on the same context and may set its own code.
      bool eof = ctx.errorCode == SBT_ERROR_EOF;
      sbtclose2(&ctx, 0);
      return eof;
    }
    // The growth of bytesMoved is the length of this read. With 3000 bytes and blocks of 1024, the
    // reads add 1024, 1024 and 952, so stale bytes at the buffer's end are left out.
    data.append(buf, 0, ctx.bytesMoved - before);
  }
}

void PathEnv::faultPlan(const std::string& text) {
  if (text.empty()) {
    unsetenv("QELAPI_FAULTPLAN");
    return;
  }
  static int n;
  repotest::setFaultPlan(root + "/faults." + std::to_string(++n), text);
}

std::vector<std::string> PathEnv::activeObjects() {
  return repotest::catalogColumn(repo, "SELECT ll FROM objects WHERE state=1 ORDER BY ll", nullptr);
}

std::vector<std::string> PathEnv::eventTexts() {
  return repotest::catalogColumn(repo, "SELECT message FROM events ORDER BY id", nullptr);
}

int64_t PathEnv::occupancy(const std::string& fs) {
  auto v = repotest::catalogColumn(repo, "SELECT occupancy FROM filespaces WHERE name=?", fs.c_str());
  // -1 means that the filespace has no row, as distinct from one that occupies 0 bytes.
  return v.empty() ? -1 : std::stoll(v[0]);
}

std::string PathEnv::errorLog() { return readFile(log + "/kyxoerror.log"); }

}  // namespace pathtest
