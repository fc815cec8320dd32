/* The SBT entry points that move no data, information and removal: in
   process against the storage library, and through libkyxsbt with the
   database stand-in. */
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "agents/oracle/common/kyxosbtint.h"
#include "agents/oracle/common/orcblock.h"
#include "common/ut/tests/zone_instants.h"
#include "sbt_repo.h"
#include "kyx_config.h"

using sbttest::SbtRepo;

namespace {

// Checks version reporting, password masking, start-up, end, command, error, info and removal with
// GoogleTest cases on a test repository. The start-up state is global to the process (pOrcBlock,
// output, traceFile, the trace classes), so the order is sbtinit, then sbtinit2, then sbtend
// before another sbtinit. The SbtEntry fixture leaves each test with a context that has taken a
// start-up, and ends it afterwards if one is still held. Tests seed pieces with seed(), make the
// calls, then look at return codes, context fields, the error log and the number of stored
// objects. SbtLibrary covers the same ground from outside, by handing command words to a driver
// and reading its output.
TEST(KyxoQueryVersion, FillsTheVersionRecord) {
  kyxoVersion_t v;
  // The fill makes a field that the call leaves unwritten visible: a skipped sublevel would read
  // 0x55555555 or the like, not 0, and the text would have no terminator.
  memset(&v, 0x55, sizeof v);
  kyxoQueryVersion(&v);
  EXPECT_EQ(v.version, 8);
  EXPECT_EQ(v.release, 1);
  EXPECT_EQ(v.level, 23);
  EXPECT_EQ(v.sublevel, 0);
  EXPECT_STREQ(v.text, "64bit KYX Oracle SUN");
  // A null record must be accepted without a crash; there is no result to check.
  kyxoQueryVersion(nullptr);
}

// The mask has a fixed width, so the six letters of "secret" become eight asterisks and the length
// is not given away. The option name must match as a whole: -PASSWORDDIR and -PASSWORDACCESS begin
// like -PASSWORD but keep their values. Case does not matter, a quoted value is replaced together
// with its blanks and quotes, and PASSWD inside the parentheses of ENV stays as it is.
TEST(KyxoMaskSecrets, MasksPasswordValuesOnly) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"-PASSWORD=secret", "-PASSWORD=********"},
      {"-password=secret -ASNODE=N1", "-password=******** -ASNODE=N1"},
      {"-PASSWORDDIR=/tmp/pw -PASSWORDACCESS=GENERATE", "-PASSWORDDIR=/tmp/pw -PASSWORDACCESS=GENERATE"},
      {"  -NEWPWD='a b c'  -X=1", "  -NEWPWD=********  -X=1"},
      {"ENV=(PASSWD=x)", "ENV=(PASSWD=x)"},
      {"", ""},
  };
  for (auto& c : cases) {
    char out[128];
    kyxoMaskSecrets(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

/* A context as the database holds it: context memory between guard bytes. */
struct DbContext {
  unsigned char mem[64 + sizeof(orcObj_t) + 64];
  // Filling the context too, not just the guards, means that the library gets no zeroed memory to
  // rely on, and lets a test show that a failed sbtinit2 wrote nothing.
  DbContext() { memset(mem, 0xA5, sizeof mem); }
  orcObj_t* ctx() { return reinterpret_cast<orcObj_t*>(mem + 64); }
  // The front guard is bytes 0 to 63 and the rear one starts at 64 + sizeof(orcObj_t); one loop
  // index walks both. A write further than 64 bytes outside the context is not noticed here.
  bool guardsIntact() const {
    for (size_t i = 0; i < 64; i++)
      if (mem[i] != 0xA5 || mem[64 + sizeof(orcObj_t) + i] != 0xA5) return false;
    return true;
  }
};

// Holds one start-up per test, taken by a context in guarded memory. Tests that need different
// start-up items call sbtend first and start again themselves, and may leave the library started
// or not.
class SbtEntry : public SbtRepo {
 protected:
  void SetUp() override {
    SbtRepo::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so it has to be asked
    // for here before the library is started on a broken repository.
    if (HasFatalFailure()) return;
    // Neither field is zero beforehand, so the two checks below prove that a successful sbtinit
    // writes both.
    bserc se{-7, -7};
    sbtItem_t* out = nullptr;
    ASSERT_EQ(sbtinit(&se, initItems, &out), 0);
    EXPECT_EQ(se.bsercoer, 0);
    EXPECT_EQ(se.bsercerrno, 0);
    initOut = out;
    uint64_t level = 2, vsn = 0x0a02;
    // The list for sbtinit2 ends with type 9999, while the one for sbtinit ends with type 1. Here
    // type 1 carries the trace level and type 2 the client's API version, as the checks of
    // traceLevel and clientApiVsn show.
    sbtItem_t items2[] = {{1, &level}, {2, &vsn}, {9999, nullptr}};
    ASSERT_EQ(sbtinit2(db.ctx(), 0, items2), 0);
  }
  void TearDown() override {
    // Some tests finish with the start-up already undone, and GoogleTest runs TearDown even after
    // a failed SetUp, so the end is called only while the process table exists. The guards are
    // checked after it, which covers writes made by sbtend as well.
    if (pOrcBlock) sbtend(db.ctx(), 0);
    EXPECT_TRUE(db.guardsIntact());
    SbtRepo::TearDown();
  }
  orcObj_t* ctx() { return db.ctx(); }

  // Type 2 names the database's trace file and type 1 ends the list. The start-up must succeed
  // with this name although its directory is not expected to exist.
  sbtItem_t initItems[2] = {{2, const_cast<char*>("/tmp/no-such-dir/rman.trc")}, {1, nullptr}};
  sbtItem_t* initOut = nullptr;
  DbContext db;
};

TEST_F(SbtEntry, InitAnnouncesVersionDescriptionAndTable) {
  // The caller gets the address of the library's own output array, not a copy, so the checks below
  // may read either one.
  ASSERT_EQ(initOut, output);
  // The order matters because the checks below address values by index: output[0] has type 3,
  // output[3] with type 6 holds the function table, and output[6] with type 1 closes the list.
  const uint64_t types[] = {3, 4, 5, 6, 7, 8, 1};
  for (size_t i = 0; i < sizeof types / sizeof *types; i++) EXPECT_EQ(output[i].type, types[i]);
  EXPECT_EQ(*static_cast<uint64_t*>(output[0].value), 0u);
  EXPECT_EQ(*static_cast<uint64_t*>(output[1].value), 0x200u);
  EXPECT_STREQ(static_cast<char*>(output[2].value), "Kyx for Oracle: version " KYX_VERSION_TEXT);
  EXPECT_EQ(*static_cast<uint64_t*>(output[4].value), 0x100000u);
  // Each part of the version takes one byte, highest first: 8, 1, 23 and 0 would give 0x08011700.
  EXPECT_EQ(*static_cast<uint64_t*>(output[5].value), uint64_t{KYX_VERSION} << 24 | KYX_RELEASE << 16 | KYX_LEVEL << 8 | KYX_SUBLEVEL);
  sbt_mms_fptr* t = static_cast<sbt_mms_fptr*>(output[3].value);
  EXPECT_EQ(t->sbtinfo2, &sbtinfo2);
  EXPECT_EQ(t->sbtremove2, &sbtremove2);
  EXPECT_EQ(t->sbtinit2, &sbtinit2);
  EXPECT_EQ(t->sbtwrite2, &sbtwrite2);
  // The two proxy copy entries stay null in the table, in contrast to the entries checked above.
  EXPECT_EQ(t->sbtpcbackup, nullptr);
  EXPECT_EQ(t->sbtpcvalidate, nullptr);
  EXPECT_STREQ(traceFile, "/tmp/no-such-dir/rman.trc");
}

TEST_F(SbtEntry, InitChoosesTheGenerationByKyxOracle) {
  struct {
    const char* value;
    // Only the exact text 2.1.10 selects 0x101. Unset, empty, the shorter 2.1.1 and the same text
    // with a trailing blank all give 0x200, so neither a prefix match nor trimming is allowed.
    uint64_t vsn;
  } cases[] = {{nullptr, 0x200}, {"", 0x200}, {"2.1.1", 0x200}, {"2.1.10 ", 0x200}, {"2.1.10", 0x101}};
  for (auto& c : cases) {
    // Each round has to end the start-up of the round before, or of the fixture in the first
    // round, because sbtinit refuses to run twice.
    sbtend(ctx(), 0);
    if (c.value)
      setenv("KYX_ORACLE", c.value, 1);
    else
      unsetenv("KYX_ORACLE");
    bserc se;
    sbtItem_t* out = nullptr;
    ASSERT_EQ(sbtinit(&se, initItems, &out), 0);
    EXPECT_EQ(*static_cast<uint64_t*>(out[1].value), c.vsn) << (c.value ? c.value : "unset");
    // The context takes the new start-up so that the sbtend of the next round, or of TearDown,
    // ends it through a context that belongs to it.
    ASSERT_EQ(sbtinit2(ctx(), 0, nullptr), 0);
  }
  unsetenv("KYX_ORACLE");
}

TEST_F(SbtEntry, InitKeepsTheLastNonNullTraceName) {
  sbtend(ctx(), 0);
  // The scan passes over type 5, lets the second name replace the first, ignores the null name and
  // stops at type 1, so the name behind the terminator is never used.
  sbtItem_t items[] = {{2, const_cast<char*>("/tmp/first.trc")},
                       {5, const_cast<char*>("skipped")},
                       {2, const_cast<char*>("/tmp/second.trc")},
                       {2, nullptr},
                       {1, nullptr},
                       {2, const_cast<char*>("/tmp/after-the-end.trc")}};
  bserc se;
  sbtItem_t* out = nullptr;
  ASSERT_EQ(sbtinit(&se, items, &out), 0);
  EXPECT_STREQ(traceFile, "/tmp/second.trc");
  ASSERT_EQ(sbtinit2(ctx(), 0, nullptr), 0);
}

TEST_F(SbtEntry, SecondInitBeforeEndFails) {
  // Zeros beforehand show that the failing call fills in both error fields. The first start-up
  // stays in force and TearDown ends it.
  bserc se{0, 0};
  sbtItem_t* out = nullptr;
  EXPECT_EQ(sbtinit(&se, initItems, &out), -1);
  EXPECT_EQ(se.bsercoer, 7011);
  EXPECT_EQ(se.bsercerrno, -1);
}

TEST_F(SbtEntry, Init2CopiesTheSavedContextAndEnablesTheLevel) {
  ASSERT_NE(pOrcBlock, nullptr);
  // The whole structure can be compared byte for byte because no call has changed the database's
  // context since sbtinit2 filled it from the saved one.
  EXPECT_EQ(memcmp(ctx(), pOrcBlock[SearchOrcBlock(0)].orcCtxP, sizeof(orcObj_t)), 0);
  EXPECT_EQ(traceLevel, 2u);
  EXPECT_EQ(clientApiVsn, 0x0a02u);
  ASSERT_NE(rmanTrcClass, nullptr);
  for (int c = 0; c < 3; c++) EXPECT_NE(rmanTrcClass->m_classOn[c], 0) << c;

  struct {
    uint64_t level;
    int on[3];
  } cases[] = {{0, {1, 0, 0}}, {1, {1, 1, 0}}, {5, {1, 1, 1}}};
  for (auto& c : cases) {
    sbtend(ctx(), 0);
    bserc se;
    sbtItem_t* out = nullptr;
    ASSERT_EQ(sbtinit(&se, initItems, &out), 0);
    // The level stands between items of other types with null values, so the scan must reach it
    // past type 7 and go on to the terminator.
    sbtItem_t items[] = {{7, nullptr}, {1, &c.level}, {3, nullptr}, {9999, nullptr}};
    ASSERT_EQ(sbtinit2(ctx(), 0, items), 0);
    EXPECT_EQ(OpNotify, 1);
    for (int k = 0; k < 3; k++) EXPECT_EQ(rmanTrcClass->m_classOn[k] != 0, c.on[k] != 0) << c.level;
  }
}

TEST_F(SbtEntry, Init2WithoutContextFails) {
  /* The start-up that the fixture's context took stays: the failure owns
     nothing of it. */
  EXPECT_EQ(sbtinit2(nullptr, 0, nullptr), -1);
  EXPECT_NE(errorLog().find("sbtinit2(): the required argument ctx is missing or unusable."), std::string::npos);
  EXPECT_NE(pOrcBlock, nullptr);
  // A working command proves that the failure above left the fixture's context usable, not just
  // the table pointer.
  EXPECT_EQ(sbtcommand(ctx(), 0, const_cast<char*>("-A=1")), 0);

  /* One that no context has taken yet is undone. */
  ASSERT_EQ(sbtend(ctx(), 0), 0);
  bserc se;
  sbtItem_t* out = nullptr;
  ASSERT_EQ(sbtinit(&se, initItems, &out), 0);
  EXPECT_EQ(sbtinit2(nullptr, 0, nullptr), -1);
  EXPECT_EQ(pOrcBlock, nullptr); /* the start-up has been undone */
}

TEST_F(SbtEntry, Init2WithoutEntryLeavesTheMemoryAlone) {
  /* A start-up that no context has taken yet. */
  ASSERT_EQ(sbtend(ctx(), 0), 0);
  bserc se;
  sbtItem_t* out = nullptr;
  ASSERT_EQ(sbtinit(&se, initItems, &out), 0);
  ASSERT_NE(pOrcBlock, nullptr);
  // With its BlockID cleared, the entry no longer matches this process, so the lookup in sbtinit2
  // finds no saved context to copy from.
  pOrcBlock[SearchOrcBlock(0)].BlockID = 0; /* as for another process */
  DbContext fresh;
  EXPECT_EQ(sbtinit2(fresh.ctx(), 0, nullptr), -1);
  EXPECT_TRUE(fresh.guardsIntact());
  const unsigned char* m = reinterpret_cast<unsigned char*>(fresh.ctx());
  // Every byte still has the fill of DbContext, so the failure came before the first write into
  // the caller's memory.
  for (size_t i = 0; i < sizeof(orcObj_t); i++) ASSERT_EQ(m[i], 0xA5) << i;
  EXPECT_NE(errorLog().find("SearchOrcBlock(): the required argument orcCtxP is missing or unusable."),
            std::string::npos);
  // As no context had taken this start-up, the failure releases it, and TearDown then skips
  // sbtend.
  EXPECT_EQ(pOrcBlock, nullptr);
}

TEST_F(SbtEntry, ErrorAfterInitIsEmpty) {
  uint64_t code = 99;
  char* native = nullptr;
  // The pointer starts as a non-null dummy that is never followed, so the null check below shows
  // that sbterror really writes it.
  char* utf8 = reinterpret_cast<char*>(1);
  EXPECT_EQ(sbterror(ctx(), 0, &code, &native, &utf8), 0);
  EXPECT_EQ(code, 0u);
  // The message pointer leads into the context itself, so its text changes with the next call that
  // records an error there.
  EXPECT_EQ(native, ctx()->nativeMsg);
  EXPECT_STREQ(native, "");
  EXPECT_EQ(utf8, nullptr);
  EXPECT_EQ(sbterror(nullptr, 0, &code, &native, &utf8), -1);
  EXPECT_NE(errorLog().find("sbterror(): the required argument ctx is missing or unusable."), std::string::npos);
}

TEST_F(SbtEntry, CommandAppendsUpToTheField) {
  EXPECT_EQ(sbtcommand(ctx(), 0, nullptr), 0);
  EXPECT_EQ(sbtcommand(ctx(), 0, const_cast<char*>("")), 0);
  EXPECT_STREQ(ctx()->sessOptions, "");
  EXPECT_EQ(sbtcommand(ctx(), 0, const_cast<char*>("-A=1")), 0);
  EXPECT_EQ(sbtcommand(ctx(), 0, const_cast<char*>(" -B=2")), 0);
  EXPECT_STREQ(ctx()->sessOptions, "-A=1 -B=2");
  // A single call appends at most 512 characters: the 9 already there and 512 of the 600 make 521.
  // The next call finds room for only 16 more and stops at 537. Both cuts are silent and return 0.
  std::string big(600, 'x');
  EXPECT_EQ(sbtcommand(ctx(), 0, &big[0]), 0);
  EXPECT_EQ(strlen(ctx()->sessOptions), 9u + 512u);
  EXPECT_EQ(sbtcommand(ctx(), 0, &big[0]), 0);
  EXPECT_EQ(strlen(ctx()->sessOptions), 537u);
  // Without a context there is no field to append to, so here the call does fail.
  EXPECT_EQ(sbtcommand(nullptr, 0, &big[0]), -1);
}

/* Once sbtend has ended the context, every call that would reach the
   server answers -1 with 7501 and the wrong-state message for sbterror, and
   reaches no server. */
TEST_F(SbtEntry, CallsAfterEndAnswerMinusOneWithAMessage) {
  char piece[] = "ended";
  // A backup is left open with data written, so that sbtend has a live session to drop and the
  // later calls could otherwise have carried on with it.
  ASSERT_EQ(sbtbackup(ctx(), 0, piece, nullptr, 512, 0, 1, 0), 0) << ctx()->nativeMsg;
  char buf[512] = {7};
  ASSERT_EQ(sbtwrite2(ctx(), 0, buf), 0) << ctx()->nativeMsg;
  ASSERT_EQ(sbtend(ctx(), 0), 0);

  char* names[] = {piece, nullptr};
  sbtItem_t* out = nullptr;
  struct Case {
    const char* call;
    std::function<int()> run;
  } cases[] = {
      {"sbtwrite2", [&] { return sbtwrite2(ctx(), 0, buf); }},
      {"sbtread2", [&] { return sbtread2(ctx(), 0, buf); }},
      {"sbtbackup", [&] { return sbtbackup(ctx(), 0, piece, nullptr, 512, 0, 1, 0); }},
      {"sbtrestore", [&] { return sbtrestore(ctx(), 0, piece, 512); }},
      {"sbtinfo2", [&] { return sbtinfo2(ctx(), 0, names, &out); }},
      {"sbtremove2", [&] { return sbtremove2(ctx(), 0, names); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The state field lies in the caller's memory and can hold anything after the end. Each state
    // is forced in turn to show that the refusal does not depend on it.
    for (int state : {ORC_STATE_CLOSED, ORC_STATE_BACKUP, ORC_STATE_RESTORE}) {
      ctx()->state = static_cast<int16_t>(state);
      ctx()->errorCode = 0;
      ctx()->nativeMsg[0] = '\0';
      // The log grows over all calls, so the search below starts at this offset; otherwise the
      // line of an earlier case would satisfy it.
      size_t before = errorLog().size();
      EXPECT_EQ(c.run(), -1) << "state " << state;
      uint64_t code = 0;
      char* native = nullptr;
      EXPECT_EQ(sbterror(ctx(), 0, &code, &native, nullptr), 0);
      EXPECT_EQ(code, 7501u);
      EXPECT_NE(std::string(native).find("2614"), std::string::npos) << native;
      EXPECT_NE(errorLog().find("2614", before), std::string::npos);
    }
  }
  EXPECT_EQ(pOrcBlock, nullptr);
  // The backup that was open when sbtend ran must not have left an object behind.
  EXPECT_EQ(objects("ended"), 0);
}

/* A database that closes after ending, ends twice or adds a command after
   the end gets the answers of a live context: a second close records 7501
   and message 2614 and returns 0, sbtend returns 0, sbtcommand appends its
   text and returns 0. None of them writes to the error log or reaches a
   server. */
TEST_F(SbtEntry, CloseEndAndCommandAfterEndAnswerAsOnALiveContext) {
  char piece[] = "ended";
  ASSERT_EQ(sbtbackup(ctx(), 0, piece, nullptr, 512, 0, 1, 0), 0) << ctx()->nativeMsg;
  char buf[512] = {7};
  ASSERT_EQ(sbtwrite2(ctx(), 0, buf), 0) << ctx()->nativeMsg;
  ASSERT_EQ(sbtend(ctx(), 0), 0);
  ASSERT_EQ(pOrcBlock, nullptr);
  // The options are emptied once, before the loop, and then grow by one " -A=1" per round; each
  // round therefore compares with the text it found.
  ctx()->sessOptions[0] = '\0';

  for (int state : {ORC_STATE_CLOSED, ORC_STATE_BACKUP, ORC_STATE_RESTORE}) {
    SCOPED_TRACE(testing::Message() << "state " << state);
    auto reset = [&] {
      ctx()->state = static_cast<int16_t>(state);
      ctx()->errorCode = 0;
      ctx()->nativeMsg[0] = '\0';
    };
    // The log is taken once per round, before the three calls, so one comparison at the end covers
    // them all.
    const std::string log = errorLog();

    reset();
    EXPECT_EQ(sbtclose2(ctx(), 0), 0);
    EXPECT_EQ(ctx()->errorCode, 7501u);
    EXPECT_STREQ(ctx()->nativeMsg, "KQU2614E The call is not valid in the current state of the session.");
    EXPECT_EQ(ctx()->state, ORC_STATE_CLOSED);
    EXPECT_EQ(ctx()->qelHandle, 0u);

    reset();
    EXPECT_EQ(sbtend(ctx(), 0), 0);
    EXPECT_EQ(ctx()->errorCode, 0u);
    EXPECT_STREQ(ctx()->nativeMsg, "");
    EXPECT_EQ(ctx()->state, ORC_STATE_CLOSED);

    reset();
    std::string before = ctx()->sessOptions;
    EXPECT_EQ(sbtcommand(ctx(), 0, const_cast<char*>(" -A=1")), 0);
    EXPECT_EQ(std::string(ctx()->sessOptions), before + " -A=1");
    EXPECT_EQ(ctx()->errorCode, 0u);

    EXPECT_EQ(errorLog(), log) << "no error line for these calls";
  }
  EXPECT_EQ(pOrcBlock, nullptr);
  EXPECT_EQ(objects("ended"), 0);
  /* The library starts again afterwards as after any end. */
  bserc se;
  sbtItem_t* out = nullptr;
  ASSERT_EQ(sbtinit(&se, initItems, &out), 0);
  ASSERT_EQ(sbtinit2(ctx(), 0, nullptr), 0);
}

/* At the fullest levels neither trace file shows a password: not the value
   of a password option given with sbtcommand, not the agent's password the
   start-up took over. */
TEST_F(SbtEntry, TracesAtTheFullestLevelShowNoPassword) {
  // The fixture's start-up has to end before the trace lines go into kyxo.opt, so that a fresh one
  // runs with them. The temporary stream closes at the end of its statement, which puts the lines
  // on disk before sbtinit.
  sbtend(ctx(), 0);
  std::string agentTrace = root + "/agent.trc", dbTrace = root + "/rman.trc";
  std::ofstream(root + "/kyxo.opt", std::ios::app)
      << "KYXO_TRACE_FILE " << agentTrace << "\nKYXO_TRACE_FLAGS DETAILED\n";
  sbtItem_t items[] = {{2, &dbTrace[0]}, {1, nullptr}};
  bserc se;
  sbtItem_t* out = nullptr;
  ASSERT_EQ(sbtinit(&se, items, &out), 0);
  uint64_t level = 2;
  sbtItem_t items2[] = {{1, &level}, {9999, nullptr}};
  ASSERT_EQ(sbtinit2(ctx(), 0, items2), 0);
  ASSERT_EQ(sbtcommand(ctx(), 0, const_cast<char*>("-PASSWORD=hidden42")), 0);
  char piece[] = "t1";
  /* The server knows no such option: the sign-on fails after its trace. */
  EXPECT_EQ(sbtbackup(ctx(), 0, piece, nullptr, 512, 0, 1, 0), -1);
  EXPECT_EQ(sbtend(ctx(), 0), 0);

  for (const std::string& file : {agentTrace, dbTrace}) {
    SCOPED_TRACE(file);
    std::string text = sbttest::readFile(file);
    // This check gives the next two their worth: the masked option must be present, so a missing
    // or empty trace cannot pass for one without passwords. The text secret1 is the agent's
    // password taken over at start-up.
    EXPECT_NE(text.find("-PASSWORD=********"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden42"), std::string::npos);
    EXPECT_EQ(text.find("secret1"), std::string::npos);
  }
  EXPECT_NE(sbttest::readFile(agentTrace).find("kyxoSession(): node = 'NODE1'"), std::string::npos);
  EXPECT_EQ(errorLog().find("hidden42"), std::string::npos) << errorLog();
}

/* The password taken over from the agent's password file at start-up is
   offered at one sign-on; then no copy of it is left, neither in the
   database's context nor in the context saved in the process table. */
TEST_F(SbtEntry, TakenOverPasswordIsWipedInEveryCopyAfterTheSignOn) {
  // The pointer to the saved context is fetched before the sign-on, so that both copies can be
  // seen with the password first and without it afterwards.
  orcObj_t* saved = pOrcBlock[SearchOrcBlock(0)].orcCtxP;
  ASSERT_STREQ(saved->legacyPswd, "secret1") << "taken over at the start-up";
  ASSERT_STREQ(ctx()->legacyPswd, "secret1");
  char piece[] = "w1";
  ASSERT_EQ(sbtbackup(ctx(), 0, piece, nullptr, 512, 0, 1, 0), 0) << ctx()->nativeMsg;
  for (const orcObj_t* c : {static_cast<const orcObj_t*>(ctx()), static_cast<const orcObj_t*>(saved)}) {
    SCOPED_TRACE(c == saved ? "saved context" : "database's context");
    // Every byte of the field is checked, because a string comparison would accept a lone zero at
    // the front with the rest of the password behind it.
    for (size_t i = 0; i < sizeof c->legacyPswd; i++) ASSERT_EQ(c->legacyPswd[i], 0) << i;
  }
  EXPECT_EQ(sbtclose2(ctx(), SBTCLOSE2_ABORT), 0);
}

/* The items of one answer, as (type, value) pairs up to the terminator. */
std::vector<uint64_t> types(const sbtItem_t* a) {
  // The terminator itself is not included, so an empty answer gives an empty vector. The array
  // must be terminated, as the loop has no other bound.
  std::vector<uint64_t> t;
  for (; a->type != SBTBFINFO_END; a++) t.push_back(a->type);
  return t;
}

TEST_F(SbtEntry, InfoOfPresentAndMissingNames) {
  ASSERT_TRUE(seed("p1"));
  ASSERT_TRUE(seed("p3"));
  time_t before = time(nullptr);
  char* names[] = {const_cast<char*>("p1"), const_cast<char*>("p2"), const_cast<char*>("p3"), nullptr};
  sbtItem_t* out = nullptr;
  ASSERT_EQ(sbtinfo2(ctx(), 0, names, &out), 0);
  ASSERT_EQ(out, ctx()->infoItemsP);
  // A name that exists yields eight items and a missing one only two, the name and type 8. So p1
  // takes indexes 0 to 7, p2 takes 8 and 9, and p3 takes 10 to 17.
  std::vector<uint64_t> want{1, 2, 6, 7, 3, 4, 5, 9, 1, 8, 1, 2, 6, 7, 3, 4, 5, 9};
  EXPECT_EQ(types(out), want);
  EXPECT_STREQ(static_cast<char*>(out[0].value), "p1");
  EXPECT_EQ(*static_cast<uint64_t*>(out[1].value), 1u);  /* written as a stream */
  /* Share and order: 2 for the fixed media class the repository reports. */
  EXPECT_EQ(*static_cast<uint64_t*>(out[2].value), 2u);
  EXPECT_EQ(*static_cast<uint64_t*>(out[3].value), 2u);
  uint64_t created = *static_cast<uint64_t*>(out[4].value);
  EXPECT_LE(created, static_cast<uint64_t>(before) + 3700);
  // The allowance is added on the left rather than subtracted on the right, as it is in the line
  // above, so the unsigned values cannot wrap below zero.
  EXPECT_GE(created + 3700, static_cast<uint64_t>(before));
  EXPECT_EQ(*static_cast<uint64_t*>(out[5].value), 0u); /* active: no expiration */
  EXPECT_STREQ(static_cast<char*>(out[6].value), "0");
  EXPECT_STRNE(static_cast<char*>(out[7].value), "");
  EXPECT_STREQ(static_cast<char*>(out[8].value), "p2");
  EXPECT_EQ(out[9].value, nullptr);
  EXPECT_EQ(ctx()->state, ORC_STATE_CLOSED);
  EXPECT_EQ(ctx()->qelHandle, 0u);
  /* A second call frees the first answer (the leak checker sees it). */
  char* one[] = {const_cast<char*>("p3"), nullptr};
  ASSERT_EQ(sbtinfo2(ctx(), 0, one, &out), 0);
  EXPECT_EQ(types(out), (std::vector<uint64_t>{1, 2, 6, 7, 3, 4, 5, 9}));
}

/* The creation time of a piece is the instant of its backup in every zone
   and season: a piece backed up now, and the same piece as if the backup's
   clock had read the table's instants, in UTC, in Berlin in January and in
   July, and in New York on both days the clocks change. */
TEST_F(SbtEntry, InfoCreationTimeIsTheInstantOfTheBackup) {
  /* The zone of the process comes back however the test ends. */
  struct ZoneGuard {
    bool had = getenv("TZ") != nullptr;
    // The value is copied into a string because the pointer from getenv may no longer hold after
    // setenv. It relies on had being declared first, since members are initialized in that order.
    std::string saved = had ? getenv("TZ") : "";
    ~ZoneGuard() {
      if (had)
        setenv("TZ", saved.c_str(), 1);
      else
        unsetenv("TZ");
      // The C library must be told to read the restored zone again, or later tests would go on
      // with the last one set here.
      tzset();
    }
  } zone;
  time_t before = time(nullptr);
  ASSERT_TRUE(seed("when"));
  time_t after = time(nullptr);

  /* t 0: the backup's own clock. */
  std::vector<ZoneInstant> cases = {{"UTC", 0}, {"Europe/Berlin", 0}, {"America/New_York", 0}};
  // The table's rows must come after those with t 0: setInsertionTime replaces the stored time of
  // the piece, and its own backup time is then gone.
  cases.insert(cases.end(), std::begin(kZoneInstants), std::end(kZoneInstants));
  char* names[] = {const_cast<char*>("when"), nullptr};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.t);
    setenv("TZ", c.tz, 1);
    tzset();
    if (c.t != 0) setInsertionTime("/when", c.t);
    sbtItem_t* out = nullptr;
    ASSERT_EQ(sbtinfo2(ctx(), 0, names, &out), 0) << ctx()->nativeMsg;
    ASSERT_EQ(out[4].type, 3u);
    int64_t created = static_cast<int64_t>(*static_cast<uint64_t*>(out[4].value));
    // With a table instant both bounds are that instant. With t 0 they are the clock readings
    // around the backup, and two seconds either way are allowed, far too few to hide a zone or
    // season error of an hour.
    int64_t low = c.t != 0 ? c.t : static_cast<int64_t>(before);
    int64_t high = c.t != 0 ? c.t : static_cast<int64_t>(after);
    EXPECT_GE(created, low - 2);
    EXPECT_LE(created, high + 2);
  }
}

TEST_F(SbtEntry, InfoOfAnEmptyListIsOneTerminator) {
  // An empty list is valid and differs from a null list, which sbtinfo2 refuses.
  char* names[] = {nullptr};
  sbtItem_t* out = nullptr;
  ASSERT_EQ(sbtinfo2(ctx(), 0, names, &out), 0);
  EXPECT_EQ(out[0].type, static_cast<uint64_t>(SBTBFINFO_END));
  EXPECT_EQ(ctx()->state, ORC_STATE_CLOSED);
}

TEST_F(SbtEntry, InfoInAnOpenBackupChangesNothing) {
  char* names[] = {const_cast<char*>("p1"), nullptr};
  sbtItem_t* out = nullptr;
  ASSERT_EQ(sbtinfo2(ctx(), 0, names, &out), 0);
  sbtItem_t* first = ctx()->infoItemsP;
  // The open backup is only pretended by setting the fields, with values that are easy to
  // recognise if a refused call touches them.
  ctx()->state = ORC_STATE_BACKUP;
  ctx()->qelHandle = 77;
  ctx()->fileCount = 5;
  sbtItem_t* again = reinterpret_cast<sbtItem_t*>(1);
  EXPECT_EQ(sbtinfo2(ctx(), 0, names, &again), -1);
  // Even with a null list the message stays the one about the state, so the state is checked
  // before the names. Once the state is closed, the same null list gives KQU2501E.
  EXPECT_EQ(sbtinfo2(ctx(), 0, nullptr, &again), -1);
  EXPECT_EQ(ctx()->state, ORC_STATE_BACKUP);
  EXPECT_EQ(ctx()->qelHandle, 77u);
  EXPECT_EQ(ctx()->fileCount, 5);
  EXPECT_EQ(ctx()->infoItemsP, first);
  EXPECT_EQ(again, reinterpret_cast<sbtItem_t*>(1));
  EXPECT_EQ(ctx()->errorCode, 7501u);
  EXPECT_STREQ(ctx()->nativeMsg, "KQU2614E The call is not valid in the current state of the session.");
  // The pretended session is taken back, since handle 77 belongs to no real one and the sbtend of
  // TearDown must not act on it.
  ctx()->state = ORC_STATE_CLOSED;
  ctx()->qelHandle = 0;
  EXPECT_EQ(sbtinfo2(ctx(), 0, nullptr, &again), -1);
  EXPECT_STREQ(ctx()->nativeMsg, "KQU2501E A backup piece name is required.");
  EXPECT_EQ(sbtinfo2(nullptr, 0, names, &again), -1);
}

TEST_F(SbtEntry, NamesThatCannotNameOneObjectAreRefused) {
  ASSERT_TRUE(seed("p1"));
  ASSERT_TRUE(seed("p12"));
  // The limit for a name lies between these two: 255 characters are accepted and merely not found,
  // 256 are refused.
  std::string longest(255, 'n'), tooLong(256, 'n');
  const char* refused[] = {"p*", "p?", "*", tooLong.c_str()};
  for (const char* name : refused) {
    // A good name stands in front of the bad one, so a call that checked names only as it reached
    // them would already have removed p1. The counts after the loop show that the list is checked
    // as a whole.
    char* names[] = {const_cast<char*>("p1"), const_cast<char*>(name), nullptr};
    sbtItem_t* out = nullptr;
    EXPECT_EQ(sbtinfo2(ctx(), 0, names, &out), -1) << name;
    EXPECT_EQ(ctx()->errorCode, 7501u);
    EXPECT_STREQ(ctx()->nativeMsg,
                 "KQU2539E sbtinfo2(): the required argument backup_file_name is missing or unusable.");
    EXPECT_EQ(sbtremove2(ctx(), 0, names), -1) << name;
  }
  EXPECT_EQ(objects("/p1"), 1);
  EXPECT_EQ(objects("/p12"), 1);
  char* names[] = {&longest[0], nullptr};
  sbtItem_t* out = nullptr;
  ASSERT_EQ(sbtinfo2(ctx(), 0, names, &out), 0);
  EXPECT_EQ(types(out), (std::vector<uint64_t>{1, 8}));
}

TEST_F(SbtEntry, InfoOfOneThenRemoveOfThreeThenEnd) {
  ASSERT_TRUE(seed("a"));
  ASSERT_TRUE(seed("c"));
  char* one[] = {const_cast<char*>("a"), nullptr};
  sbtItem_t* out = nullptr;
  ASSERT_EQ(sbtinfo2(ctx(), 0, one, &out), 0);
  char* three[] = {const_cast<char*>("a"), const_cast<char*>("b"), const_cast<char*>("c"), nullptr};
  ASSERT_EQ(sbtremove2(ctx(), 0, three), 0);
  // The removal sets fileCount to 3 while the info answer still covers one name, so freeing the
  // answer must not take its size from fileCount.
  EXPECT_EQ(ctx()->fileCount, 3);
  /* The answer of one name is freed as what it is, not as three names'
     (the leak and bounds checkers see a wrong count). */
  kyxoFreeInfoItems(ctx());
  EXPECT_EQ(ctx()->infoItemsP, nullptr);
  // With no answer held, freeing again must do nothing.
  kyxoFreeInfoItems(ctx());
}

TEST_F(SbtEntry, RemoveDeletesFoundObjectsAndReportsTheMissingOne) {
  ASSERT_TRUE(seed("r1"));
  ASSERT_TRUE(seed("r3"));
  ASSERT_TRUE(seed("keep"));
  char* names[] = {const_cast<char*>("r1"), const_cast<char*>("r2"), const_cast<char*>("r3"), nullptr};
  // A missing name does not fail the call: the names after it are still removed and 0 is returned.
  // The context nevertheless records 7501, so the return value and the error code have to be read
  // separately.
  ASSERT_EQ(sbtremove2(ctx(), 0, names), 0);
  EXPECT_EQ(objects("/r1"), 0);
  EXPECT_EQ(objects("/r3"), 0);
  EXPECT_EQ(objects("/keep"), 1);
  EXPECT_EQ(ctx()->errorCode, 7501u);
  EXPECT_EQ(ctx()->state, ORC_STATE_CLOSED);
  EXPECT_EQ(ctx()->qelHandle, 0u);
  // Counting, rather than stopping at the first hit, also catches a message that is reported
  // twice.
  int notFound = 0;
  for (auto& e : events())
    if (e.find("KQU2604W The backup piece /aqelorc//r2 to delete was not found") != std::string::npos)
      notFound++;
  EXPECT_EQ(notFound, 1);
}

TEST_F(SbtEntry, RemoveOfAnEmptyListAndInAWrongState) {
  char* none[] = {nullptr};
  EXPECT_EQ(sbtremove2(ctx(), 0, none), 0);
  EXPECT_EQ(ctx()->state, ORC_STATE_CLOSED);
  EXPECT_EQ(ctx()->qelHandle, 0u);
  ASSERT_TRUE(seed("r1"));
  ctx()->state = ORC_STATE_BACKUP;
  char* names[] = {const_cast<char*>("r1"), nullptr};
  // The refusal must leave the state as it was and delete nothing, although the name exists.
  EXPECT_EQ(sbtremove2(ctx(), 0, names), -1);
  EXPECT_EQ(ctx()->errorCode, 7501u);
  EXPECT_EQ(ctx()->state, ORC_STATE_BACKUP);
  EXPECT_EQ(objects("/r1"), 1);
  ctx()->state = ORC_STATE_CLOSED;
  EXPECT_EQ(sbtremove2(ctx(), 0, nullptr), -1);
  EXPECT_EQ(sbtremove2(nullptr, 0, names), -1);
}

/* Through the shared library and the database stand-in. */
class SbtLibrary : public SbtRepo {
 protected:
  void SetUp() override {
    SbtRepo::SetUp();
    if (HasFatalFailure()) return;
    // The test sets up the API itself here, in addition to the library that the driver loads, and
    // TearDown undoes this before the repository goes.
    S_envSetUp env = repotest::setUpRecord(api, log);
    ASSERT_EQ(qelSetUp(1, &env), 0);
  }
  void TearDown() override {
    qelCleanUp(1);
    SbtRepo::TearDown();
  }
};

TEST_F(SbtLibrary, InfoRemoveCommandAndErrorThroughTheDriver) {
  ASSERT_TRUE(seed("d1"));
  std::string out;
  // A plus sign separates the calls within one run of the driver. The info indexes follow the item
  // order: d1 fills 0 to 7, d2 has its name at 8 and its not-found item at 9. The missing d2 does
  // not make the run fail, neither in info nor in remove.
  int rc = driver({"info", "d1", "d2", "+", "remove", "d1", "d2", "+", "error", "+", "info", "d1"},
                  &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("info[7] MGMTCLASS"), std::string::npos) << out;
  EXPECT_NE(out.find("info[9] NOTFOUND"), std::string::npos) << out;
  EXPECT_EQ(objects("/d1"), 0);
  /* A session option the server does not know fails the next sign-on; the
     trace does not show a password value. */
  rc = driver({"-k", "command", "-PASSWORD=hidden", "+", "info", "d1"}, &out);
  EXPECT_EQ(rc, 5) << out;
  EXPECT_NE(out.find("error 7501"), std::string::npos) << out;
}

}  // namespace
