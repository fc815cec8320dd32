/* Test flags, diagnostic messages and thread-change banners. */
#include <cerrno>
#include <thread>

#include "common/ut/tests/trace_fixture.h"
#include "common/thrd/thread.h"

namespace {

// Checks how a flag list becomes TestFlag records, when a diagnostic message reaches the trace
// file or the error log, where thread banners appear, and how the trace path and status are
// reported. The parsing tests use a small table over global records, so clearTable has to run
// between cases or one case would see the flags of another. The message tests open a trace file,
// write and read it back. DiagLogTest opens an error log instead, which also needs the message
// texts started first.
TestFlag T_BUF, T_DELAY, T_TEXT;
// The row with a null name ends the table, and clearTable stops there. INSTRUMENT points at the
// shared record, the other rows at the records above.
const TestClass kTable[] = {{"BUFFERORACLEDATA", &T_BUF},
                            {"ORACLEDELAY", &T_DELAY},
                            {"TEXT", &T_TEXT},
                            {"INSTRUMENT", &TEST_INSTRUMENT},
                            {nullptr, nullptr}};

// A flag owns its text as malloc memory, so the text is freed before the record is overwritten.
// Flags without a text are fine, since free accepts null.
void clearTable() {
  for (const TestClass* c = kTable; c->name; c++) {
    free(c->flag->text);
    *c->flag = TestFlag{};
  }
}

using TestFlagTest = TraceTest;
using DiagTest = TraceTest;

// Entries are handled from left to right and the first bad one ends the run with -1. In
// "BUFFERORACLEDATA NOSUCH ORACLEDELAY" the first flag therefore stays set and the last is never
// reached. Names ignore case while quoted text keeps it, and a number too large for an int is
// refused.
TEST_F(TestFlagTest, ListsSetFlags) {
  struct Case {
    const char* list;
    int rc;
    int bufSet, delaySet, delayNum;
    const char* text; /* of TEXT, NULL for none */
  } cases[] = {
      {"ORACLEDELAY:5000 BUFFERORACLEDATA", 0, 1, 1, 5000, nullptr},
      {"oracledelay:-7", 0, 0, 1, -7, nullptr},
      {"text:\"MiXed\"", 0, 0, 0, 0, "MiXed"},
      {"ORACLEDELAY:12ab", -1, 0, 0, 0, nullptr},
      {"BUFFERORACLEDATA ORACLEDELAY:12ab", -1, 1, 0, 0, nullptr},
      {"BUFFERORACLEDATA NOSUCH ORACLEDELAY", -1, 1, 0, 0, nullptr},
      {"TEXT:\"open", -1, 0, 0, 0, nullptr},
      {"TEXT:\"a b\"", -1, 0, 0, 0, nullptr}, /* the list is split at blanks first */
      {"ORACLEDELAY:99999999999", -1, 0, 0, 0, nullptr},
      {"ALL:3", 0, 1, 1, 3, nullptr},
      {"", 0, 0, 0, 0, nullptr},
  };
  for (const Case& k : cases) {
    clearTable();
    // The parser takes a writable buffer, so each case works on its own copy of the literal.
    std::string list = k.list;
    testing::internal::CaptureStdout();
    EXPECT_EQ(trProcTestFlags(&list[0], kTable), k.rc) << k.list;
    // A bad list is reported by the return code alone; nothing is printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << k.list;
    EXPECT_EQ(T_BUF.isSet, k.bufSet) << k.list;
    EXPECT_EQ(T_DELAY.isSet, k.delaySet) << k.list;
    EXPECT_EQ(T_DELAY.number, k.delayNum) << k.list;
    if (k.text)
      EXPECT_STREQ(T_TEXT.text, k.text) << k.list;
    else
      EXPECT_EQ(T_TEXT.text, nullptr) << k.list;
  }
  clearTable();
}

// ALL must copy the text for each flag. With one shared pointer, clearTable would free the same
// memory several times.
TEST_F(TestFlagTest, AllGivesEveryFlagItsOwnTextAndResettingFreesTheOld) {
  std::string list = "ALL:\"t\"";
  ASSERT_EQ(trProcTestFlags(&list[0], kTable), 0);
  EXPECT_STREQ(T_BUF.text, "t");
  EXPECT_NE(T_BUF.text, T_DELAY.text);
  // "third" has to release "second", and the bare TEXT has to release "third" and leave a null
  // pointer.
  list = "TEXT:\"second\" TEXT:\"third\" TEXT";
  ASSERT_EQ(trProcTestFlags(&list[0], kTable), 0); /* the sanitizer build sees any leak */
  EXPECT_EQ(T_TEXT.text, nullptr);
  clearTable();
}

TEST_F(TestFlagTest, InstrumentIgnoresItsValue) {
  std::string list = "INSTRUMENT:7";
  ASSERT_EQ(trProcTestFlags(&list[0], kTable), 0);
  EXPECT_EQ(TEST_INSTRUMENT.isSet, 1);
  EXPECT_EQ(TEST_INSTRUMENT.number, 0);
  clearTable();
}

// Without a table argument the shared table is used. This one flag switches two others on and one
// off.
TEST_F(TestFlagTest, SharedTableConsistentRcSetsCompanions) {
  std::string list = "DISABLECONSISTENTRC";
  // Set beforehand so that the switch to 0 is visible.
  TEST_SHOWALLCONSISTENTRC.isSet = 1;
  ASSERT_EQ(trProcTestFlags(&list[0]), 0);
  EXPECT_EQ(TEST_IGNOREPRESCHEDULECMD.isSet, 1);
  EXPECT_EQ(TEST_IGNOREPOSTSCHEDULECMD.isSet, 1);
  EXPECT_EQ(TEST_SHOWALLCONSISTENTRC.isSet, 0);
  delete_TraceObject(); /* clears the shared records */
  EXPECT_EQ(TEST_DISABLECONSISTENTRC.text, nullptr);
  new_TraceObject(9, 1, nullptr);
  EXPECT_EQ(TEST_DISABLECONSISTENTRC.isSet, 0);
}

// A class value of 1 or 3 writes the record and 2 does not, so being non-zero is not enough.
// TR_ERROR writes it even when the class is 0.
TEST_F(DiagTest, RecordOnlyWhenItsClassOrErrorIsOn) {
  std::string p = path("d.trc");
  trEnable("", 1);
  TR_TIMESTAMP = 0;
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  struct Case {
    unsigned char general, error, classValue;
    bool written;
  } cases[] = {{1, 0, 1, true}, {0, 0, 0, false}, {0, 1, 0, true}, {0, 0, 2, false}, {0, 0, 3, true}};
  int i = 0;
  for (const Case& k : cases) {
    TR_GENERAL = k.general;
    TR_ERROR = k.error;
    unsigned char cls = k.classValue;
    // A caller may still need errno after logging, so the call has to leave it unchanged.
    errno = 4;
    int n = trLogDiagMsg("common/thrd/mutex.cpp", 42, cls, "lock failed %d\n", i);
    EXPECT_EQ(errno, 4);
    // The line number is padded to four places. The file name has 21 characters and is neither cut
    // nor stripped of its directory.
    const std::string prefix = "common/thrd/mutex.cpp(  42): ";
    // The length is returned even when nothing is written: 29 for the prefix plus 14 for the text
    // gives 43. Since i has one digit, this holds in each round.
    EXPECT_EQ(n, (int)(prefix.size() + strlen("lock failed 0\n"))) << i;
    std::string s = readFile(p);
    // The number in the text tells the rounds apart, so a record from an earlier round cannot
    // satisfy the search.
    EXPECT_EQ(s.find(prefix + "lock failed " + std::to_string(i) + "\n") != std::string::npos,
              k.written)
        << i;
    i++;
  }
}

// Without an open trace output the result is 0, although the class is on.
TEST_F(DiagTest, NoTraceOutputGivesZero) {
  TR_GENERAL = 1;
  EXPECT_EQ(trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "x\n"), 0);
  TEST_DISABLE_DIAG_LOGMSGS.isSet = 1;
  EXPECT_EQ(trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "x\n"), 0);
}

TEST_F(DiagTest, ThreadChangeBanners) {
  delete_TraceObject();
  // Passing this thread's id makes it the current one, so A1 gets no banner. The wrapping test
  // below passes 0 and gets one before its first record.
  ASSERT_EQ(new_TraceObject(9, psThreadSelf(), trTIDProc), 0);
  std::string p = path("b.trc");
  trEnable("TID", 1);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  TR_TIMESTAMP = TR_PREFIX = 0;
  trOutTSTrMessage("A1\n");
  trOutTSTrMessage("A2\n");
  unsigned tidB = 0;
  std::thread([&] {
    tidB = psThreadSelf();
    trOutTSTrMessage("B1\n");
  }).join();
  // The join above guarantees that B1 is already written, which fixes the order of the records.
  trOutTSTrMessage("A3\n");
  trClose(0);
  std::string s = readFile(p);
  const std::string banner = std::string("\n") + std::string(29, ' ') + "New thread " +
                             std::string(7, ' ') + " 0================>\n";
  ASSERT_EQ(banner.size(), 68u);
  const std::string a = "[" + std::to_string(psThreadSelf()) + "] : ";
  const std::string b = "[" + std::to_string(tidB) + "] : ";
  // A banner appears at the change to B and again at the change back to A, but not between A1 and
  // A2.
  EXPECT_NE(s.find("\n" + a + "A1\n" + a + "A2\n" + banner + b + "B1\n" + banner + a + "A3\n"),
            std::string::npos)
      << s;
}

// The banner adds bytes of its own in front of the record. The stored offset must count them too,
// or it would not point at the end marker.
TEST_F(DiagTest, BannerInWrappingFileKeepsTheEndMarkerConsistent) {
  delete_TraceObject();
  ASSERT_EQ(new_TraceObject(9, 0, trTIDProc), 0);
  trSetSizeUnit(1000);
  trSetMaxTraceSize(1);
  std::string p = path("w.trc");
  trEnable("TID", 1);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  TR_TIMESTAMP = TR_PREFIX = 0;
  trOutTSTrMessage("first\n");
  std::string s = readFile(p);
  unsigned long nw = std::stoul(s.substr(12, 12));
  EXPECT_EQ(s.substr(nw, 14), "\nEND OF DATA\n\n");
  EXPECT_NE(s.find("================>\n["), std::string::npos);
}

}  // namespace

namespace {

using TracePathTest = TraceTest;

TEST_F(TracePathTest, SymbolicLinkIsDeletedAndRefused) {
  std::string target = path("target");
  writeFile(target, "keep\n");
  std::string link = path("link.trc");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(trSetTraceFileName(link.c_str()), 959);
  struct stat st;
  // lstat looks at the link itself, so its failure proves that the link is gone; the target is
  // checked separately.
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  EXPECT_EQ(readFile(target), "keep\n");
  EXPECT_STREQ(trGetTraceFileName(), "");
  std::string plain = path("plain.trc");
  EXPECT_EQ(trSetTraceFileName(plain.c_str()), 0);
  EXPECT_EQ(std::string(trGetTraceFileName()), plain);
  // A later path is ignored but still reported as success, so the return code does not show which
  // path is in use.
  EXPECT_EQ(trSetTraceFileName(path("other").c_str()), 0); /* the first path stays */
  EXPECT_EQ(std::string(trGetTraceFileName()), plain);
}

TEST_F(TracePathTest, StatusReportIntoBuffer) {
  trSetMaxTraceSize(7);
  TR_PID = 1;
  char buf[4096];
  ASSERT_EQ(trStatus(0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf,
               "  TRACEFILE:    \n  TRACEMAX :    7\n  TRACESEGSIZE: 0\n  TRACE STATUS: Disabled\n\n");
  ASSERT_EQ(trStatus(103, buf, sizeof buf), 0);
  std::string s = buf;
  EXPECT_NE(s.find("  TIMESTAMP              OFF       PREFIX                 OFF\n"
                   "  PID                    ON        TID                    OFF\n"),
            std::string::npos)
      << s;
  char small[8];
  // Seven characters and the terminator fit into 8 bytes. A report that is cut off still returns
  // 0.
  ASSERT_EQ(trStatus(101, small, sizeof small), 0);
  EXPECT_STREQ(small, "  TRACE");
}

}  // namespace

#include "common/ut/tests/logtest_support.h"

namespace {

// Sends diagnostic messages to an error log in the test directory. The log is global, so TearDown
// has to close it and put a fresh object in its place.
class DiagLogTest : public TraceTest {
 protected:
  void SetUp() override {
    TraceTest::SetUp();
    logtest::startMessages();
    errorLogFile.InitializeLogFile(0, nullptr, LOG_RETAIN_FOREVER, 'D', 0, 0);
    // The temporary string from path() lives until the end of this statement, so the pointer is
    // valid during the call.
    ASSERT_NE(nullptr, errorLogFile.utOpenOutputFile(const_cast<char*>(path("error.log").c_str())));
  }
  void TearDown() override {
    if (errorLogFile.stream) fclose(errorLogFile.stream);
    errorLogFile = DLogFile();
    TEST_DISABLE_DIAG_LOGMSGS.isSet = 0;
    logtest::stopMessages();
    TraceTest::TearDown();
  }
};

TEST_F(DiagLogTest, ErrorLogGetsMessage522AndTheText) {
  char* head = nullptr;
  nlsprintf(head, 522);
  const std::string text522 = head ? head : "";
  free(head);
  TR_PREFIX = 1;
  // The result is 0 because no trace file is open; the error log gets the text all the same.
  EXPECT_EQ(trLogDiagMsg("src/lock.cpp", 9, TR_GENERAL, "lock %s failed: %d%%\n", "m", 5), 0);
  std::string log = readFile(path("error.log"));
  // The file name is padded to 20 columns here: 12 characters and 8 blanks.
  const std::string want = text522 + "src/lock.cpp        (   9): lock m failed: 5%\n";
  // Must hold before the subtraction below, which would otherwise wrap around and make substr
  // throw.
  ASSERT_GE(log.size(), want.size()) << log;
  EXPECT_EQ(log.substr(log.size() - want.size()), want) << log;

  TEST_DISABLE_DIAG_LOGMSGS.isSet = 1;
  trLogDiagMsg("src/lock.cpp", 10, TR_GENERAL, "hidden\n");
  // The whole log is compared, so not even the text of message 522 may be added while the flag is
  // set.
  EXPECT_EQ(readFile(path("error.log")), log);
}

}  // namespace
