/* The SBT 1.1 entry points in-process and through libkyxsbt, against the
   storage library and its repository. */
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "agents/oracle/common/kyxosbt.h"
#include "agents/oracle/common/kyxosbt11.h"
#include "agents/oracle/common/orcblock.h"
#include "kyxosbt11_env.h"
#include "qelapi/qelapi.h"

/* Printed by the assertions. */
inline std::ostream& operator<<(std::ostream& o, const bserc& e) {
  return o << "{" << e.bsercoer << ", " << e.bsercerrno << "}";
}

namespace sbt11test {
namespace {

// Three blocks of this size make the 786432 bytes that the round trip checks in bytesMoved.
const uint64_t BS = 262144;

using Pair = std::pair<int, int>;
// Both fields go into one value, so a single EXPECT_EQ compares them together and prints both on a
// mismatch.
Pair P(const bserc& e) { return Pair(e.bsercoer, e.bsercerrno); }

// No expected pair holds -7777. A call that returns without writing its bserc therefore fails the
// check, whether success {0, 0} or an error pair is wanted.
bserc unset() { return bserc{-7777, -7777}; }

// The helpers below stop at their first failed ASSERT, but this returns from the helper only and
// the test body runs on. A test that needs the session or the data afterwards has to check for
// itself, as with entry() or data.size().
class Sbt11 : public Sbt11Env {
 protected:
  void SetUp() override {
    Sbt11Env::SetUp();
    // A fatal failure in the base SetUp returns only from that function. Without this check the
    // sign-on below would run against a half-built environment.
    if (HasFatalFailure()) return;
    // Leaves the node's password file in place, so the sign-ons of the tests need no agent
    // password file. The two password tests at the end depart from this on purpose.
    primeServerPassword();
  }

  /* sbtinit: 0, bserc cleared, SBT 1.1 announced. */
  void init() {
    bserc e = unset();
    sbtItem_t in[1] = {{1, nullptr}};
    sbtItem_t* out = nullptr;
    ASSERT_EQ(sbtinit(&e, in, &out), 0) << e;
    ASSERT_EQ(P(e), Pair(0, 0));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out[1].type, 4u);
    ASSERT_EQ(*static_cast<uint64_t*>(out[1].value), 0x101u);
  }

  /* True while the process still has its table entry (no clean-up yet). */
  static bool entry() { return pOrcBlock != nullptr && pOrcBlock[0].BlockID == static_cast<uint32_t>(getpid()); }

  // Byte i is (i * 31 + seed * 7) & 0xff; for seed 1 and i = 2 that is 62 + 7 = 69. Neighbouring
  // seeds differ at each position, so swapped or repeated blocks show up in a comparison.
  static std::vector<char> block(size_t n, int seed) {
    std::vector<char> b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<char>((i * 31 + seed * 7) & 0xff);
    return b;
  }

  /* sbtopen, blocks writes and sbtclose of a fresh piece. */
  void backup(const char* name, int blocks, uint64_t mode = 2, uint64_t bs = BS) {
    // The pair is reset before each call, so {0, 0} proves that this very call cleared it and is
    // not left over from the one before.
    bserc e = unset();
    // Modes 2 and 6 open for writing, mode 1 for reading. sbtopen takes a plain char*, hence the
    // cast.
    int h = sbtopen(&e, const_cast<char*>(name), mode, bs);
    ASSERT_NE(h, -1) << e;
    ASSERT_EQ(P(e), Pair(0, 0));
    for (int i = 0; i < blocks; i++) {
      std::vector<char> b = block(bs, i);
      e = unset();
      ASSERT_EQ(sbtwrite(&e, h, b.data()), 0) << e;
      ASSERT_EQ(P(e), Pair(0, 0));
    }
    e = unset();
    // This close commits the piece and keeps the session and the table entry, so a caller can go
    // on with another open without a new init().
    ASSERT_EQ(sbtclose(&e, h, 1), 0) << e;
    ASSERT_EQ(P(e), Pair(0, 0));
  }

  /* Opens name for reading and reads to the end of data; the blocks read. */
  int restore(const char* name, uint64_t bs, std::vector<std::vector<char>>* data, int* h) {
    // The checks here are EXPECTs with explicit returns, because the ASSERT macros work only in
    // functions that return void.
    bserc e = unset();
    *h = sbtopen(&e, const_cast<char*>(name), 1, bs);
    EXPECT_NE(*h, -1) << e;
    if (*h == -1) return -1;
    std::vector<char> b(bs);
    // The bound turns a read that never reports the end into a failure instead of an endless loop.
    // With three stored blocks, reads 0 to 2 succeed and the fourth fails with n = 3, which is the
    // count returned.
    for (int n = 0; n < 100; n++) {
      e = unset();
      if (sbtread(&e, *h, b.data()) != 0) {
        // Any failing read ends the loop and the count is still returned. A failure other than the
        // end of data is recorded here, not by the return value. The piece stays open: the caller
        // closes it through *h.
        EXPECT_EQ(P(e), Pair(7061, 2505));
        return n;
      }
      EXPECT_EQ(P(e), Pair(0, 0));
      data->push_back(b);
    }
    ADD_FAILURE() << "no end of data";
    return -1;
  }
};

// The piece goes through one session from backup to restore, which shows that a backup's close
// keeps the table entry and a restore's close removes it.
TEST_F(Sbt11, RoundTripKeepsEveryByteAndCountsTheBlocks) {
  init();
  bserc e = unset();
  int h = sbtopen(&e, const_cast<char*>("p1"), 2, BS);
  ASSERT_NE(h, -1) << e;
  ASSERT_STREQ(getenv("QELO_NODE"), "NODE1");
  for (int i = 0; i < 3; i++) {
    std::vector<char> b = block(BS, i);
    e = unset();
    ASSERT_EQ(sbtwrite(&e, h, b.data()), 0) << e;
  }
  EXPECT_EQ(pOrcBlock[0].bytesMoved, 786432u);
  e = unset();
  // Flag 2 commits just as the helper's flag 1 does; 0 and 3 are refused in the close flag test.
  ASSERT_EQ(sbtclose(&e, h, 2), 0) << e;
  EXPECT_EQ(objects("p1"), 1);

  /* The backup's close kept the session: the restore needs no sbtinit. */
  ASSERT_TRUE(entry());
  std::vector<std::vector<char>> data;
  // Taken before the restore, so the comparison below covers both the first end of data inside
  // restore() and the repeated one.
  size_t logBefore = errorLog().size();
  EXPECT_EQ(restore("p1", BS, &data, &h), 3);
  ASSERT_EQ(data.size(), 3u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(data[i], block(BS, i)) << "block " << i;
  /* End of data again at once, and nothing in the error log for it. */
  std::vector<char> b(BS);
  e = unset();
  EXPECT_EQ(sbtread(&e, h, b.data()), -1);
  EXPECT_EQ(P(e), Pair(7061, 2505));
  EXPECT_EQ(errorLog().size(), logBefore);
  ASSERT_TRUE(entry()) << "end of data must not clean up";

  e = unset();
  EXPECT_EQ(sbtclose(&e, h, 1), 0) << e;
  EXPECT_FALSE(entry()) << "a restore's close cleans up";
}

// Each case ends with a restore's close, which removes the table entry; that is why init() stands
// inside the loop.
TEST_F(Sbt11, ModesAndBlockSizesThatAreAccepted) {
  struct Case {
    uint64_t mode, bs;
  } cases[] = {{6, 512}, {2, 1024}, {6, 262144}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " block size " << c.bs);
    std::string name = "m" + std::to_string(++n);
    init();
    backup(name.c_str(), 2, c.mode, c.bs);
    std::vector<std::vector<char>> data;
    int h = -1;
    EXPECT_EQ(restore(name.c_str(), c.bs, &data, &h), 2);
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[1], block(c.bs, 1));
    bserc e = unset();
    EXPECT_EQ(sbtclose(&e, h, 1), 0) << e;
  }
}

// Each case has one bad argument and the others valid, so the pair can be traced to it. The second
// number of the pair is also the number of the logged message, as in {7002, 2500} and KQU2500E.
TEST_F(Sbt11, OpenRefusesBadArgumentsAndCleansUp) {
  struct Case {
    const char* name;
    uint64_t mode, bs;
    Pair want;
    const char* msg;
  } cases[] = {
      {"a", 3, BS, {7002, 2500}, "KQU2500E"}, {"a", 0, BS, {7002, 2500}, "KQU2500E"},
      {nullptr, 2, BS, {7012, 2501}, "KQU2501E"}, {"", 1, BS, {7012, 2501}, "KQU2501E"},
      {"a", 2, 1000, {7003, 2502}, "KQU2502E"}, {"a", 1, 0, {7003, 2502}, "KQU2502E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " block size " << c.bs);
    init();
    // Searching from this offset keeps a message of an earlier case from satisfying the check; two
    // cases in a row expect the same text.
    size_t before = errorLog().size();
    bserc e = unset();
    EXPECT_EQ(sbtopen(&e, const_cast<char*>(c.name), c.mode, c.bs), -1);
    EXPECT_EQ(P(e), c.want);
    EXPECT_NE(errorLog().find(c.msg, before), std::string::npos);
    EXPECT_FALSE(entry());
  }
}

TEST_F(Sbt11, ExistingAndMissingPieces) {
  init();
  backup("here", 1);
  size_t before = errorLog().size();
  bserc e = unset();
  EXPECT_EQ(sbtopen(&e, const_cast<char*>("here"), 2, BS), -1);
  EXPECT_EQ(P(e), Pair(7011, 2503));
  EXPECT_NE(errorLog().find("KQU2503E", before), std::string::npos);
  EXPECT_FALSE(entry());
  // The refused open must not have replaced or removed the stored piece.
  EXPECT_EQ(objects("here"), 1);

  init();
  e = unset();
  EXPECT_EQ(sbtopen(&e, const_cast<char*>("nothere"), 1, BS), -1);
  // A missing piece has its own first code and a 0 in the second, unlike the existing piece above.
  EXPECT_EQ(P(e), Pair(7000, 0));
  EXPECT_FALSE(entry());
}

/* A name another channel committed after the object query: the server
   refuses to replace it (2034) when the object starts, and the open fails as
   for a name the query found, {7011, 2503} with message 2503, nothing
   stored and the start-up undone. */
TEST_F(Sbt11, NameTakenAfterTheQueryIsRefusedAsExisting) {
  init();
  // A plan line holds the API call, which of its calls fail (a number, a range such as 1-4, or *
  // for all), the return code and, where needed, a reason code. Here the first qelSendObj answers
  // 2034 although the repository holds no such piece, so the count of 0 below is right.
  faultPlan("qelSendObj 1 2034");
  size_t before = errorLog().size();
  bserc e = unset();
  EXPECT_EQ(sbtopen(&e, const_cast<char*>("race"), 2, BS), -1);
  EXPECT_EQ(P(e), Pair(7011, 2503));
  EXPECT_NE(errorLog().find("KQU2503E", before), std::string::npos) << errorLog();
  EXPECT_FALSE(entry());
  EXPECT_EQ(objects("race"), 0);

  faultPlan("");
  init();
  backup("race", 1);
  EXPECT_EQ(objects("race"), 1);
}

// sbtinfo removes the table entry on success and on failure alike, so each further query starts
// with init().
TEST_F(Sbt11, InfoNamesTheStoragePool) {
  init();
  backup("inf", 1);
  bserc e = unset();
  char** list = sbtinfo(&e, const_cast<char*>("inf"));
  ASSERT_NE(list, nullptr) << e;
  EXPECT_EQ(P(e), Pair(0, 0));
  EXPECT_STREQ(list[0], "DISKPOOL7");
  EXPECT_EQ(list[1], nullptr);
  EXPECT_FALSE(entry()) << "a successful sbtinfo cleans up";
  // Read again after the clean-up: the returned list must stay valid once the session that
  // produced it is gone.
  EXPECT_STREQ(list[0], "DISKPOOL7");

  struct Case {
    const char* name;
    Pair want;
  } cases[] = {{"missing", {7090, 2}}, {"", {7095, 2501}}, {nullptr, {7095, 2501}}};
  for (const Case& c : cases) {
    init();
    e = unset();
    EXPECT_EQ(sbtinfo(&e, const_cast<char*>(c.name)), nullptr);
    EXPECT_EQ(P(e), c.want);
    EXPECT_FALSE(entry());
  }
}

TEST_F(Sbt11, RemoveDeletesThePiece) {
  init();
  backup("gone", 1);
  // A second piece in the same session shows that the removal takes just the named one.
  backup("kept", 1);
  bserc e = unset();
  EXPECT_EQ(sbtremove(&e, const_cast<char*>("gone")), 0) << e;
  EXPECT_EQ(P(e), Pair(0, 0));
  EXPECT_FALSE(entry()) << "a successful sbtremove cleans up";
  EXPECT_EQ(objects("gone"), 0);
  EXPECT_EQ(objects("kept"), 1);

  init();
  e = unset();
  EXPECT_EQ(sbtremove(&e, const_cast<char*>("gone")), -1);
  // The second removal finds nothing and gives {7080, 2}, distinct from the 7085 pairs of bad
  // names and server failures.
  EXPECT_EQ(P(e), Pair(7080, 2));
  EXPECT_FALSE(entry());
  EXPECT_EQ(objects("kept"), 1);
}

/* A name that could address another object (a wildcard of the object
   query, or too long for the low-level name) is refused with the call's
   bad-name pair, message 2539 and the clean-up; no stored piece is read,
   replaced or deleted through it. */
TEST_F(Sbt11, NamesThatCannotAddressOnePieceAreRefused) {
  init();
  backup("w1", 2);
  backup("w2", 1);
  bserc e = unset();
  ASSERT_NE(sbtinfo(&e, const_cast<char*>("w1")), nullptr) << e;  // ends the session
  // The low-level name is "/" plus the piece, so a piece of this length is one character over
  // QEL_MAX_LL_LENGTH. The string must outlive the table, which keeps its c_str().
  const std::string tooLong(QEL_MAX_LL_LENGTH, 'w');
  enum Call { READ, WRITE, INFO, REMOVE };
  struct Case {
    Call call;
    const char* name;
    Pair want;
  } cases[] = {
      {READ, "w*", {7012, 2501}},    {READ, "w?", {7012, 2501}},
      {READ, tooLong.c_str(), {7012, 2501}},
      {WRITE, "w*", {7012, 2501}},   {WRITE, "*", {7012, 2501}},
      {WRITE, tooLong.c_str(), {7012, 2501}},
      {INFO, "w*", {7095, 2501}},    {INFO, "w?", {7095, 2501}},
      {INFO, tooLong.c_str(), {7095, 2501}},
      {REMOVE, "w*", {7085, 2501}},  {REMOVE, "?2", {7085, 2501}},
      {REMOVE, tooLong.c_str(), {7085, 2501}}, {REMOVE, nullptr, {7085, 2501}},
  };
  // Indexed by Call, so the order must follow the enum. READ and WRITE both go through sbtopen,
  // hence the repeated entry.
  static const char* const fns[] = {"sbtopen()", "sbtopen()", "sbtinfo()", "sbtremove()"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << fns[c.call] << " '"
                                    << (c.name ? std::string(c.name).substr(0, 8) : "(null)")
                                    << "' mode " << (c.call == WRITE ? 2 : 1));
    init();
    size_t before = errorLog().size();
    e = unset();
    char* name = const_cast<char*>(c.name);
    switch (c.call) {
      case READ: EXPECT_EQ(sbtopen(&e, name, 1, BS), -1); break;
      case WRITE: EXPECT_EQ(sbtopen(&e, name, 2, BS), -1); break;
      case INFO: EXPECT_EQ(sbtinfo(&e, name), nullptr); break;
      case REMOVE: EXPECT_EQ(sbtremove(&e, name), -1); break;
    }
    EXPECT_EQ(P(e), c.want);
    // The pair carries 2501 while the log carries message 2539 with the name of the called
    // function, so the two are checked separately.
    EXPECT_NE(errorLog().find(std::string("KQU2539E ") + fns[c.call], before), std::string::npos);
    EXPECT_FALSE(entry());
    // As patterns, "w*" and "w?" would match both pieces and "?2" would match w2. The counts show
    // that none was deleted or stored a second time.
    EXPECT_EQ(objects("w1"), 1);
    EXPECT_EQ(objects("w2"), 1);
    if (c.name) {
      // The name is counted literally: "w*" gives 0 here although w1 and w2 exist.
      EXPECT_EQ(objects(c.name), 0);
    }
  }

  /* The pieces themselves are still there and whole. */
  init();
  std::vector<std::vector<char>> data;
  int h = -1;
  EXPECT_EQ(restore("w1", BS, &data, &h), 2);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[1], block(BS, 1));
  e = unset();
  EXPECT_EQ(sbtclose(&e, h, 1), 0) << e;
}

/* Without a table entry every call answers its own pair and nothing
   breaks: before any sbtinit, after the clean-up, after a failed sbtinit. */
void expectNoEntryPairs() {
  // The second code is 2014 throughout; the first is 7060 for open, read and remove, 7040 for
  // write, 7020 for close and 7111 for info. Handle 1 belongs to no open piece; the missing table
  // entry decides before it matters.
  std::vector<char> b(BS);
  bserc e = unset();
  EXPECT_EQ(sbtopen(&e, const_cast<char*>("x"), 2, BS), -1);
  EXPECT_EQ(P(e), Pair(7060, 2014));
  e = unset();
  EXPECT_EQ(sbtwrite(&e, 1, b.data()), -1);
  EXPECT_EQ(P(e), Pair(7040, 2014));
  e = unset();
  EXPECT_EQ(sbtread(&e, 1, b.data()), -1);
  EXPECT_EQ(P(e), Pair(7060, 2014));
  e = unset();
  EXPECT_EQ(sbtclose(&e, 1, 1), -1);
  EXPECT_EQ(P(e), Pair(7020, 2014));
  e = unset();
  EXPECT_EQ(sbtinfo(&e, const_cast<char*>("x")), nullptr);
  EXPECT_EQ(P(e), Pair(7111, 2014));
  e = unset();
  EXPECT_EQ(sbtremove(&e, const_cast<char*>("x")), -1);
  EXPECT_EQ(P(e), Pair(7060, 2014));
}

TEST_F(Sbt11, NoEntryBeforeInitAfterCleanUpAndAfterFailedInit) {
  {
    SCOPED_TRACE("before sbtinit");
    expectNoEntryPairs();
  }
  init();
  bserc e = unset();
  // The query for a missing piece serves only to trigger the clean-up.
  EXPECT_EQ(sbtinfo(&e, const_cast<char*>("none")), nullptr);
  {
    SCOPED_TRACE("after the clean-up");
    expectNoEntryPairs();
  }
  // The option file is read by sbtinit, so a path that does not exist makes the start-up itself
  // fail and no table entry may be left behind.
  setenv("KYXO_OPTFILE", (root + "/no-such.opt").c_str(), 1);
  e = unset();
  sbtItem_t in[1] = {{1, nullptr}};
  sbtItem_t* out = nullptr;
  EXPECT_EQ(sbtinit(&e, in, &out), -1);
  EXPECT_EQ(P(e), Pair(7011, 2534));
  {
    SCOPED_TRACE("after a failed sbtinit");
    expectNoEntryPairs();
  }
}

// With a table entry but no open piece, the calls differ in what they leave: a failed write keeps
// the session, while a failed close or read removes it. Hence the init() before the read but not
// before the close.
TEST_F(Sbt11, CallsInTheWrongState) {
  std::vector<char> b(BS);
  init();
  size_t before = errorLog().size();
  bserc e = unset();
  EXPECT_EQ(sbtwrite(&e, 1, b.data()), -1);
  EXPECT_EQ(P(e), Pair(7044, 2508));
  EXPECT_NE(errorLog().find("KQU2508E", before), std::string::npos);
  ASSERT_TRUE(entry()) << "a failed sbtwrite leaves the session";

  e = unset();
  EXPECT_EQ(sbtclose(&e, 1, 1), -1);
  EXPECT_EQ(P(e), Pair(7022, 0));
  EXPECT_FALSE(entry());

  init();
  before = errorLog().size();
  e = unset();
  EXPECT_EQ(sbtread(&e, 1, b.data()), -1);
  EXPECT_EQ(P(e), Pair(7065, 2506));
  EXPECT_NE(errorLog().find("KQU2506E", before), std::string::npos);
  EXPECT_FALSE(entry());

  init();
  backup("r", 1);
  int h = sbtopen(&e, const_cast<char*>("r"), 1, BS);
  ASSERT_NE(h, -1) << e;
  e = unset();
  // The piece is open for reading here, so only the null buffer can cause the failure. The first
  // code is the 7065 of a misplaced read, and the second, 2001, tells them apart.
  EXPECT_EQ(sbtread(&e, h, nullptr), -1);
  EXPECT_EQ(P(e), Pair(7065, 2001));
  EXPECT_FALSE(entry());
}

// The refused close still ends the session, and the piece opened for it is not committed.
TEST_F(Sbt11, CloseFlagsAreCheckedAndNotLogged) {
  for (uint64_t flags : {0u, 3u}) {
    SCOPED_TRACE(testing::Message() << "flags " << flags);
    init();
    bserc e = unset();
    int h = sbtopen(&e, const_cast<char*>("fl"), 2, BS);
    ASSERT_NE(h, -1) << e;
    size_t before = errorLog().size();
    e = unset();
    EXPECT_EQ(sbtclose(&e, h, flags), -1);
    EXPECT_EQ(P(e), Pair(7021, 2509));
    EXPECT_EQ(errorLog().size(), before) << "2509 is traced only";
    EXPECT_FALSE(entry());
    EXPECT_EQ(objects("fl"), 0);
  }
}

TEST_F(Sbt11, SignOnRetriesWhileTheServerIsBusy) {
  // Calls 1 to 4 answer -50 and the fifth succeeds. With one more failure, "qelInit 1-5 -50", the
  // open gives up with {7009, -50}, as the table of server failures checks.
  faultPlan("qelInit 1-4 -50");
  init();
  backup("busy", 1);
  EXPECT_EQ(objects("busy"), 1);
}

TEST_F(Sbt11, BackupCloseKeepsTheSessionButNothingOpen) {
  init();
  bserc e = unset();
  int h1 = sbtopen(&e, const_cast<char*>("first"), 2, BS);
  ASSERT_NE(h1, -1) << e;
  std::vector<char> b = block(BS, 1);
  ASSERT_EQ(sbtwrite(&e, h1, b.data()), 0) << e;
  ASSERT_EQ(sbtclose(&e, h1, 1), 0) << e;
  ASSERT_TRUE(entry());

  /* A stray write after the close is refused. */
  e = unset();
  // The entry is still there, so the answer is the wrong-state pair and not the {7040, 2014} of a
  // missing entry.
  EXPECT_EQ(sbtwrite(&e, h1, b.data()), -1);
  EXPECT_EQ(P(e), Pair(7044, 2508));

  /* The next open signs on anew and ends the session still held. */
  e = unset();
  int h2 = sbtopen(&e, const_cast<char*>("second"), 2, BS);
  ASSERT_NE(h2, -1) << e;
  ApiSessInfo info;
  memset(&info, 0, sizeof info);
  // The structure is zeroed and carries its version, as the API expects of a caller's structure.
  info.stVersion = ApiSessInfoVersion;
  // The handle from sbtopen is also the API's session handle, so it can be queried directly. A
  // non-zero answer means that the first session has ended.
  EXPECT_NE(qelQuerySessInfo(static_cast<uint32_t>(h1), &info), 0) << "old session still open";
  ASSERT_EQ(sbtwrite(&e, h2, b.data()), 0) << e;
  // Two blocks were written since init(), one per piece. A count of 2 * BS would mean that the
  // open did not reset it.
  EXPECT_EQ(pOrcBlock[0].bytesMoved, BS) << "the count is the open piece's";
  ASSERT_EQ(sbtclose(&e, h2, 1), 0) << e;
  EXPECT_EQ(objects("first"), 1);
  EXPECT_EQ(objects("second"), 1);
}

/* A failed write leaves the session open, but the piece has a hole: its
   close stores nothing and fails with the send's code, and the same name
   can be backed up again. */
TEST_F(Sbt11, FailedWriteLeavesTheSessionOpenAndIsNeverCommitted) {
  /* A refusal (157) dooms the transaction, so the third write fails too;
     the close reports the first failure's code. */
  struct Case {
    int code;
    // Wanted result of the third write. After 2041 or -50 the server takes data again, so the
    // write returns 0 and only the close can keep a piece made of blocks one and three from being
    // stored.
    int third;
  } cases[] = {{2041, 0}, {-50, 0}, {157, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "send code " << c.code);
    faultPlan("qelSendData 2 " + std::to_string(c.code));
    init();
    bserc e = unset();
    int h = sbtopen(&e, const_cast<char*>("w"), 2, BS);
    ASSERT_NE(h, -1) << e;
    std::vector<char> b = block(BS, 0);
    EXPECT_EQ(sbtwrite(&e, h, b.data()), 0) << e;
    e = unset();
    EXPECT_EQ(sbtwrite(&e, h, b.data()), -1);
    EXPECT_EQ(P(e), Pair(7043, c.code));
    ASSERT_TRUE(entry());
    e = unset();
    EXPECT_EQ(sbtwrite(&e, h, b.data()), c.third) << e;
    e = unset();
    EXPECT_EQ(sbtclose(&e, h, 1), -1);
    // The code is that of the second write, even where the third one succeeded after it.
    EXPECT_EQ(P(e), Pair(7023, c.code));
    EXPECT_FALSE(entry());
    EXPECT_EQ(objects("w"), 0);

    faultPlan("");
    init();
    backup("w", 3);
    EXPECT_EQ(objects("w"), 1);
    e = unset();
    // Frees the name for the next case, whose open would otherwise fail with {7011, 2503}.
    ASSERT_EQ(sbtremove(&e, const_cast<char*>("w")), 0) << e;
  }
}

/* The host keeps a usable environment after it has unloaded the library
   that set QELO_NODE. Run in a child: a crash there fails the test. */
TEST_F(Sbt11, EnvironmentOutlivesTheUnloadedLibrary) {
  // The child leaves through _exit, so it runs neither the fixture's TearDown nor the exit
  // handlers it inherited. Exit codes 10 to 16 tell which step failed.
  pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    void* lib = dlopen(KYXSBT_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) _exit(10);
    // Looked up through the handle, so the calls go to the loaded library and not to the functions
    // of the same names linked into the test.
    auto init = reinterpret_cast<int (*)(bserc*, sbtItem_t*, sbtItem_t**)>(dlsym(lib, "sbtinit"));
    auto open = reinterpret_cast<int (*)(bserc*, char*, uint64_t, uint64_t)>(dlsym(lib, "sbtopen"));
    auto close = reinterpret_cast<int (*)(bserc*, int, uint64_t)>(dlsym(lib, "sbtclose"));
    auto end = reinterpret_cast<int (*)(void*, uint64_t)>(dlsym(lib, "sbtend"));
    if (!init || !open || !close || !end) _exit(11);
    bserc e;
    sbtItem_t in[1] = {{1, nullptr}};
    sbtItem_t* out = nullptr;
    if (init(&e, in, &out) != 0) _exit(12);
    int h = open(&e, const_cast<char*>("env"), 2, BS);
    if (h == -1) _exit(13);
    if (close(&e, h, 1) != 0) _exit(14);
    orcObj_t ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.state = ORC_STATE_CLOSED;
    end(&ctx, 0);
    if (dlclose(lib) != 0) _exit(15);
    // Read after dlclose: if the environment still pointed into the library's own memory, this
    // access would touch an unmapped page.
    const char* node = getenv("QELO_NODE");
    _exit(node && strcmp(node, "NODE1") == 0 ? 0 : 16);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Checked first, because WEXITSTATUS has a meaning only for a child that exited normally.
  ASSERT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

/* Server failures and the pairs they give, each from a fresh sbtinit. */
TEST_F(Sbt11, ServerFailuresGiveTheirPairs) {
  struct Case {
    const char* what;
    const char* plan;
    Pair want;
  } cases[] = {
      {"open: sign-on busy five times", "qelInit 1-5 -50", {7009, -50}},
      {"open: register filespace", "qelRegisterFS 1 2041", {7011, 2041}},
      {"open: begin transaction", "qelBeginTxn 1 2041", {7011, 2041}},
      {"open: bind class", "qelBindMC 1 2025", {7011, 2025}},
      {"open: object refused", "qelSendObj 1 157 2303", {7011, 2303}},
      {"open: object start failed", "qelSendObj 1 2041", {7011, 2041}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plan is set before init() so that the counting of calls starts with this case's own
    // sign-on.
    faultPlan(c.plan);
    init();
    bserc e = unset();
    EXPECT_EQ(sbtopen(&e, const_cast<char*>("s"), 2, BS), -1);
    // Where the plan gives a reason code, the pair carries it instead of the return code: 157 with
    // reason 2303 gives {7011, 2303}, while a plain 2041 gives {7011, 2041}.
    EXPECT_EQ(P(e), c.want);
    EXPECT_FALSE(entry());
    EXPECT_EQ(objects("s"), 0);
  }
}

TEST_F(Sbt11, RestoreServerFailuresGiveTheirPairs) {
  init();
  backup("rs", 2);
  bserc e = unset();
  ASSERT_NE(sbtinfo(&e, const_cast<char*>("rs")), nullptr) << e;  // ends the session
  struct Case {
    const char* what;
    const char* plan;
    Pair want;
  } cases[] = {
      {"begin get", "qelBeginGetData 1 2041", {7011, 2041}},
      {"get object", "qelGetObj 1 2037", {7011, 2037}},
      {"query", "qelBeginQuery 1 2041", {7011, 2041}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faultPlan(c.plan);
    init();
    e = unset();
    EXPECT_EQ(sbtopen(&e, const_cast<char*>("rs"), 1, BS), -1);
    EXPECT_EQ(P(e), c.want);
    EXPECT_FALSE(entry());
  }
  // The piece has two blocks, so the failing second call still has data due and cannot be mistaken
  // for the end of data. The first read must deliver its block.
  faultPlan("qelGetData 2 2036");
  init();
  e = unset();
  int h = sbtopen(&e, const_cast<char*>("rs"), 1, BS);
  ASSERT_NE(h, -1) << e;
  std::vector<char> b(BS);
  EXPECT_EQ(sbtread(&e, h, b.data()), 0) << e;
  e = unset();
  EXPECT_EQ(sbtread(&e, h, b.data()), -1);
  EXPECT_EQ(P(e), Pair(7064, 2036));
  EXPECT_FALSE(entry()) << "a failed read cleans up";
}

TEST_F(Sbt11, CloseFailureIsReportedAndNothingStored) {
  // The commit answers 2302 with reason 2304; the close reports the reason, giving {7023, 2304}.
  faultPlan("qelEndTxn 1 2302 2304");
  init();
  bserc e = unset();
  int h = sbtopen(&e, const_cast<char*>("c"), 2, BS);
  ASSERT_NE(h, -1) << e;
  std::vector<char> b = block(BS, 0);
  ASSERT_EQ(sbtwrite(&e, h, b.data()), 0) << e;
  e = unset();
  EXPECT_EQ(sbtclose(&e, h, 1), -1);
  EXPECT_EQ(P(e), Pair(7023, 2304));
  EXPECT_FALSE(entry());
  EXPECT_EQ(objects("c"), 0);
}

// sbtinfo makes two queries, the object and then its class, so the number in the plan picks which
// one fails. A failed sign-on has its own first code in each call, 7092 and 7083; the later
// failures share 7094 for info and 7085 for remove.
TEST_F(Sbt11, InfoAndRemoveServerFailures) {
  init();
  backup("q", 1);
  bserc e = unset();
  ASSERT_NE(sbtinfo(&e, const_cast<char*>("q")), nullptr) << e;
  struct Case {
    const char* what;
    const char* plan;
    bool info;
    Pair want;
  } cases[] = {
      {"info: sign-on", "qelInit 1 137", true, {7092, 137}},
      {"info: object query", "qelBeginQuery 1 2041", true, {7094, 2041}},
      {"info: class query", "qelBeginQuery 2 2041", true, {7094, 2041}},
      {"remove: sign-on", "qelInit 1 137", false, {7083, 137}},
      {"remove: object query", "qelGetNextQObj 1 2041", false, {7085, 2041}},
      {"remove: transaction", "qelBeginTxn 1 2041", false, {7085, 2041}},
      {"remove: delete refused", "qelDeleteObj 1 2041", false, {7085, 2041}},
      {"remove: commit", "qelEndTxn 1 2302 2307", false, {7085, 2307}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faultPlan(c.plan);
    init();
    e = unset();
    if (c.info)
      EXPECT_EQ(sbtinfo(&e, const_cast<char*>("q")), nullptr);
    else
      EXPECT_EQ(sbtremove(&e, const_cast<char*>("q")), -1);
    EXPECT_EQ(P(e), c.want);
    EXPECT_FALSE(entry());
    // This includes the failed commit: the delete was accepted by then, but without the commit it
    // has no effect.
    EXPECT_EQ(objects("q"), 1) << "the object stays";
  }
}

TEST_F(Sbt11, SessionOptionsFailureDoesNotFailTheOpen) {
  // The star makes every such query fail. The open does not depend on its answer, so backup() must
  // still see {0, 0} from each call.
  faultPlan("qelQuerySessOptions * 2041");
  init();
  backup("so", 1);
  EXPECT_EQ(objects("so"), 1);
}

TEST_F(Sbt11, SignOnWorksInTheDefaultPasswordMode) {
  /* No server password file yet: the agent password file is taken over at
     start-up and offered once; the server keeps it from then on. */
  std::string serverFile = pw + "/NODE1.qelpwd";
  // Removes what primeServerPassword() left, so the sign-on depends on the agent password file
  // alone.
  ASSERT_EQ(unlink(serverFile.c_str()), 0);
  writeAgentPassword("secret1");
  init();
  struct stat st;
  EXPECT_NE(stat((pw + "/KYXO.NODE1").c_str(), &st), 0) << "taken over";
  // The start-up renames the agent file to .save instead of deleting it.
  EXPECT_EQ(stat((pw + "/KYXO.NODE1.save").c_str(), &st), 0);
  backup("pw1", 1);
  EXPECT_EQ(stat(serverFile.c_str(), &st), 0);
  bserc e = unset();
  ASSERT_NE(sbtinfo(&e, const_cast<char*>("pw1")), nullptr) << e;
  init();
  e = unset();
  // By now only the server's own file can supply the password, because the agent file was moved
  // away at the first start-up.
  EXPECT_EQ(sbtremove(&e, const_cast<char*>("pw1")), 0) << e;
}

TEST_F(Sbt11, AgentPasswordFileInTheLegacyPromptMode) {
  // The line is appended so that the fixture's options stay in force, and it is written before
  // init(), which reads the file.
  writeFile(root + "/kyxo.opt", readFile(root + "/kyxo.opt") + "KYXO_TEST_FLAGS LEGACYPWD\n");
  init();
  bserc e = unset();
  EXPECT_EQ(sbtopen(&e, const_cast<char*>("lg"), 2, BS), -1);
  // No agent password file exists yet in this mode, so the sign-on fails with 168. Open and remove
  // put it behind their own first code, while info passes on the 7011 pair unchanged.
  EXPECT_EQ(P(e), Pair(7011, 168));
  init();
  e = unset();
  EXPECT_EQ(sbtremove(&e, const_cast<char*>("lg")), -1);
  EXPECT_EQ(P(e), Pair(7085, 168));
  init();
  e = unset();
  EXPECT_EQ(sbtinfo(&e, const_cast<char*>("lg")), nullptr);
  EXPECT_EQ(P(e), Pair(7011, 168)) << "the sign-on's own pair";

  writeAgentPassword("secret1");
  init();
  backup("lg", 1);
  EXPECT_EQ(objects("lg"), 1);
  e = unset();
  ASSERT_NE(sbtinfo(&e, const_cast<char*>("lg")), nullptr) << e;
  // Replaces the good password. The failure is now a refused sign-on, 137 under info's own 7092,
  // and not the missing password of before.
  writeAgentPassword("wrong");
  init();
  e = unset();
  EXPECT_EQ(sbtinfo(&e, const_cast<char*>("lg")), nullptr);
  EXPECT_EQ(P(e), Pair(7092, 137));
}

/* ---- through libkyxsbt and the database stand-in ---- */

TEST_F(Sbt11, DriverBacksUpRestoresQueriesAndRemoves) {
  std::string in = root + "/in", out = root + "/out";
  std::string data;
  // 700000 bytes are not a multiple of the 64K block: ten blocks hold 655360, the remaining 44640
  // need an eleventh, and the restored file may have 720896 bytes with 20896 zeros at the end.
  for (int i = 0; i < 700000; i++) data.push_back(static_cast<char>(i * 13));
  writeFile(in, data);
  std::string text;
  // A "+" separates the jobs of one run. The query of d2 comes before its removal, so both pieces
  // must still name their pool.
  ASSERT_EQ(driver({"-b", "64K", "backup", "d1", in, "+", "backup", "d2", in, "+", "restore",
                    "d1", out, "+", "info", "d1", "d2", "+", "remove", "d2"},
                   &text),
            0)
      << text;
  std::string back = readFile(out);
  ASSERT_GE(back.size(), data.size());
  EXPECT_EQ(back.substr(0, data.size()), data);
  EXPECT_EQ(back.find_first_not_of('\0', data.size()), std::string::npos) << "padding";
  EXPECT_NE(text.find("info d1: 'DISKPOOL7'"), std::string::npos) << text;
  EXPECT_NE(text.find("info d2: 'DISKPOOL7'"), std::string::npos) << text;
  EXPECT_EQ(objects("d1"), 1);
  EXPECT_EQ(objects("d2"), 0);
}

// The same pairs as in-process, now as a host sees them through the library. The driver prints the
// failing call with its pair and exits with 5; a null list from sbtinfo is printed as -1.
TEST_F(Sbt11, DriverSeesThePairsOfMissingAndExistingPieces) {
  std::string in = root + "/in";
  writeFile(in, std::string(1000, 'x'));
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"restore", "none", root + "/o"}, "sbtopen: -1, bserc {7000, 0}"},
      {{"info", "none"}, "sbtinfo: -1, bserc {7090, 2}"},
      {{"remove", "none"}, "sbtremove: -1, bserc {7080, 2}"},
      {{"remove", "*"}, "sbtremove: -1, bserc {7085, 2501}"},
      {{"backup", "dup", in, "+", "backup", "dup", in}, "sbtopen: -1, bserc {7011, 2503}"},
      {{"--open-mode", "3", "backup", "m3", in}, "sbtopen: -1, bserc {7002, 2500}"},
      {{"-b", "1000", "backup", "b", in}, "sbtopen: -1, bserc {7003, 2502}"},
      {{"--close-flags", "0", "backup", "cf", in}, "sbtclose: -1, bserc {7021, 2509}"},
  };
  for (const Case& c : cases) {
    std::string text;
    EXPECT_EQ(driver(c.args, &text), 5) << text;
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace sbt11test
