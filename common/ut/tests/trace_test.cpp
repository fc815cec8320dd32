/* Class lists, record prefixes and the record writers. */
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <vector>

#include "common/ut/tests/trace_fixture.h"

namespace {

// The class table points at these bytes, so trEnable switches a class by writing here.
unsigned char fA, fB, fC;
const TrClass kClasses[] = {{"TIMESTAMP", &TR_TIMESTAMP, 0}, {"PREFIX", &TR_PREFIX, 0},
                            {"GENERAL", &fA, 0},             {"API", &fB, 0},
                            {"BOTH", &fC, 0},                {nullptr, nullptr, 0}};
// An aggregate stands for a list of names, and its members may carry a minus. BOTH is also a
// class, which lets the tests see which table is searched first.
const TrAggrClass kAggrs[] = {{"BOTH", "GENERAL -API"}, {"NOAPI", "-API"}, {nullptr, nullptr}};

// A fixed thread text in place of the real id makes the record prefix predictable.
void fakeTid(char* banner, char* text) {
  banner[0] = 0;
  snprintf(text, 32, "[%u] ", 7u);
}

using TraceClassTest = TraceTest;
using TraceRecordTest = TraceTest;

TEST_F(TraceClassTest, NameListsResolveAgainstTables) {
  struct Case {
    const char* list;
    int quiet;
    int rc;
    unsigned char a, b, c; /* GENERAL, API, BOTH after the list */
  } cases[] = {
      {"GENERAL -API", 1, 0, 1, 0, 0},
      {"ALL", 1, 0, 1, 1, 1},
      {"ALL -ALL", 1, 0, 0, 0, 0},
      {"general", 1, 0, 1, 0, 0},
      {"BOTH", 1, 0, 1, 0, 0},      /* the aggregate wins over the class */
      {"API -BOTH", 1, 0, 0, 0, 0}, /* -aggregate switches every member off */
      {"API NOAPI", 1, 0, 0, 0, 0},
      {"FOO GENERAL", 1, -1, 0, 0, 0},
      {"GENERAL FOO API", 1, -1, 1, 0, 0},
      {"", 1, 0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    // trEnable changes only the classes a list names, so flags from the previous case would carry
    // over. Lists are worked through from left to right and end at an unknown name: "GENERAL FOO
    // API" leaves GENERAL on and never reaches API.
    fA = fB = fC = 0;
    EXPECT_EQ(trEnable(k.list, k.quiet, kClasses, kAggrs), k.rc) << k.list;
    EXPECT_EQ(fA, k.a) << k.list;
    EXPECT_EQ(fB, k.b) << k.list;
    EXPECT_EQ(fC, k.c) << k.list;
  }
}

// The quiet argument suppresses only the message, not the -1. The name is printed in upper case
// and without its minus.
TEST_F(TraceClassTest, UnknownNameIsReportedUnlessQuiet) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(trEnable("FOO GENERAL", 0, kClasses, kAggrs), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid trace flag: FOO\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(trEnable("-bar", 1, kClasses, kAggrs), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  EXPECT_EQ(trEnable("-bar", 0, kClasses, kAggrs), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid trace flag: BAR\n");
}

// Relies on the fixture's new trace object, in which nothing has been enabled yet. Only the first
// call turns the two prefix classes on, so a later -TIMESTAMP stays in effect.
TEST_F(TraceClassTest, FirstEnableSwitchesOnTimestampAndPrefixOnce) {
  EXPECT_EQ(TR_TIMESTAMP, 0);
  EXPECT_EQ(trGetTraceState(), 0);
  EXPECT_EQ(trEnable("ALL", 1, kClasses, kAggrs), 0);
  EXPECT_EQ(TR_TIMESTAMP, 1);
  EXPECT_EQ(TR_PREFIX, 1);
  EXPECT_EQ(trGetTraceState(), 1);
  EXPECT_EQ(trEnable("-ALL", 1, kClasses, kAggrs), 0);
  EXPECT_EQ(TR_TIMESTAMP, 1); /* ALL leaves them alone */
  EXPECT_EQ(trEnable("-TIMESTAMP", 1, kClasses, kAggrs), 0);
  EXPECT_EQ(TR_TIMESTAMP, 0);
  EXPECT_EQ(TR_PREFIX, 1);
}

TEST_F(TraceClassTest, SharedTableUnsupportedCommClassesAreSwitchedOff) {
  // The call succeeds although COMMFULL stays off, so a return of 0 does not prove that each named
  // class is on.
  EXPECT_EQ(trEnable("COMM COMMFULL", 1), 0);
  EXPECT_EQ(TR_COMMFULL, 0);
  EXPECT_EQ(TR_COMM, 1);
  EXPECT_EQ(trIsCommTracingEnabled(), 1);
  EXPECT_EQ(trEnable("-COMM PID TID", 1), 0);
  EXPECT_EQ(trIsCommTracingEnabled(), 0);
  EXPECT_EQ(TR_PID, 1);
  EXPECT_EQ(TR_TID, 1);
}

TEST_F(TraceRecordTest, PrefixPartsInOrder) {
  // The fixture's object has no thread callback, so it is replaced by one that uses fakeTid;
  // TearDown deletes the new one.
  delete_TraceObject();
  ASSERT_EQ(new_TraceObject(9, 7, fakeTid), 0);
  std::string p = path("t.trc");
  ASSERT_EQ(trEnable("PID TID", 1), 0);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  TR_PREFIX = 0;
  // The result counts the message alone: "hello 5" and its newline are 8 characters, without the
  // time, process and thread parts.
  EXPECT_EQ(trPrintf("dir/src.cpp", 12, "hello %d\n", 5), 8);
  TR_TIMESTAMP = 0;
  TR_PID = 0;
  TR_TID = 0;
  TR_CLIENTTYPE = 1;
  trPrintf("x", 1, "typed\n");
  TR_CLIENTTYPE = 0;
  TR_PREFIX = 1;
  trPrintf("dir/src.cpp", 7, "plain\n");
  trClose(0);
  std::string s = readFile(p);
  char pid[32];
  snprintf(pid, sizeof pid, "[%.6u] ", (unsigned)getpid());
  /* "<date> <time>.<ms> [pid] [7] : " with the default formats mm/dd/yyyy hh:mm:ss */
  size_t at = s.find(std::string(pid) + "[7] : hello 5\n");
  ASSERT_NE(at, std::string::npos) << s;
  ASSERT_GE(at, 24u);
  // The stamp has 24 characters: 10 for the date, a blank, 8 for the time, a point, 3 for the
  // milliseconds and a blank.
  std::string stamp = s.substr(at - 24, 24);
  EXPECT_EQ(s[at - 25], '\n');
  EXPECT_TRUE(stamp[2] == '/' && stamp[5] == '/' && stamp[10] == ' ' && stamp[13] == ':' &&
              stamp[19] == '.' && stamp[23] == ' ')
      << stamp;
  for (int i : {20, 21, 22}) EXPECT_TRUE(isdigit((unsigned char)stamp[i])) << stamp;
  EXPECT_NE(s.find("\n[ctUtlAppl   ]typed\n"), std::string::npos) << s;
  // The source name is padded to 20 columns and the line number to 4.
  EXPECT_NE(s.find("\ndir/src.cpp         (   7): plain\n"), std::string::npos) << s;
}

TEST_F(TraceRecordTest, LongMessageIsCutToRecordSize) {
  std::string p = path("t.trc");
  trEnable("", 1);
  TR_TIMESTAMP = 0;
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  std::string big(6000, 'x');
  int n = trPrintf("f.cpp", 1, "%s", big.c_str());
  trClose(0);
  const size_t prefixLen = strlen("f.cpp               (   1): ");
  // The limit of 5180 covers prefix and message together, and the result counts only the message
  // part that was kept: 5180 - 28 = 5152.
  EXPECT_EQ((size_t)n, 5180 - prefixLen);
  std::string s = readFile(p);
  size_t at = s.find("f.cpp               (   1): x");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(s.size() - at, 5180u);
}

TEST_F(TraceRecordTest, WritersKeepErrno) {
  std::string p = path("t.trc");
  trEnable("GENERAL", 1);
  ASSERT_EQ(trBegin(p.c_str(), 1), 0);
  // Set after trBegin, which may change errno itself. A trace call placed between a failing system
  // call and its error check must not alter what the check sees.
  errno = 13;
  TRACE_VA(TR_GENERAL, __FILE__, __LINE__, "line %d\n", 1);
  EXPECT_EQ(errno, 13);
  trPrintf(__FILE__, __LINE__, "x\n");
  trPrint("y\n");
  trOutTrMessage("z\n");
  EXPECT_EQ(errno, 13);
  trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "diag\n");
  EXPECT_EQ(errno, 13);
}

TEST_F(TraceRecordTest, NothingIsWrittenWithoutOutputOrWhenStopped) {
  EXPECT_EQ(trCanOutPut(), 0);
  EXPECT_EQ(trPrintf("f", 1, "x\n"), 0);
  std::string p = path("t.trc");
  trEnable("", 1);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  EXPECT_EQ(trCanOutPut(), 1);
  // Stopping leaves the file open, so trStartTracing can continue in it without another trBegin.
  trStopTracing();
  EXPECT_EQ(trCanOutPut(), 0);
  EXPECT_EQ(trPrintf("f", 1, "hidden\n"), 0);
  trStartTracing();
  EXPECT_GT(trPrintf("f", 1, "shown\n"), 0);
  trClose(0);
  std::string s = readFile(p);
  EXPECT_EQ(s.find("hidden"), std::string::npos);
  EXPECT_NE(s.find("shown"), std::string::npos);
}

TEST_F(TraceRecordTest, FailedWriteDisablesTracingOnce) {
  std::string p = path("t.trc");
  trEnable("GENERAL", 1);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  struct rlimit old, lim;
  getrlimit(RLIMIT_FSIZE, &old);
  lim = old;
  // Leaves room for 64 more bytes, far fewer than the 4000 written below.
  lim.rlim_cur = (rlim_t)readFile(p).size() + 64;
  // By default this signal would end the process; when it is ignored the write fails with an error
  // instead.
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  std::string big(4000, 'x');
  errno = 13;
  testing::internal::CaptureStdout();
  trPrintf("f", 1, "%s\n", big.c_str());
  std::string said = testing::internal::GetCapturedStdout();
  // The limit applies to the whole process, so it is lifted as soon as the failing write is done.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(errno, 13);
  EXPECT_EQ(said, "Unable to write to trace file " + p + ". Tracing disabled.\n");
  EXPECT_EQ(trCanOutPut(), 0);
  // The failure switches the classes off too, and the next record is dropped without a second
  // message.
  EXPECT_EQ(TR_GENERAL, 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(trPrintf("f", 1, "more\n"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

struct ConsoleLog {
  std::vector<std::pair<int, std::string>> calls;
};
int consoleCb(trConsoleMsg_t kind, const char* text, void* user) {
  static_cast<ConsoleLog*>(user)->calls.emplace_back(kind, text);
  return 0;
}

// The callback text still carries the source name and line, but neither the time nor the process
// id, although PID is enabled. Opening and closing are reported as calls of their own.
TEST_F(TraceRecordTest, ConsoleCallbackGetsTextWithoutPrefix) {
  ConsoleLog log;
  trInstallConsoleCallback(consoleCb, &log);
  trEnable("PID", 1);
  ASSERT_EQ(trBegin("console", 0), 0);
  EXPECT_EQ(trCanOutPut(), 1);
  trPrintf("f.cpp", 3, "to console\n");
  trClose(0);
  ASSERT_EQ(log.calls.size(), 3u);
  EXPECT_EQ(log.calls[0].first, trConsoleOpen);
  EXPECT_EQ(log.calls[1].first, trConsoleText);
  EXPECT_EQ(log.calls[1].second, "f.cpp               (   3): to console\n");
  EXPECT_EQ(log.calls[2].first, trConsoleClose);
  // The log lives on this test's stack, so the callback must be gone before TearDown closes the
  // trace again.
  trInstallConsoleCallback(nullptr, nullptr);
}

TEST_F(TraceRecordTest, StandardStreamHonoursNoStdout) {
  trEnable("", 1);
  testing::internal::CaptureStdout();
  // The quotes are part of the name passed in.
  ASSERT_EQ(trBegin("\"STDOUT\"", 0), 0);
  trPrintf("f", 1, "one\n");
  // Takes effect on a trace that is already open: "one" came out before it, "two" must not.
  trSetNoStdout();
  EXPECT_EQ(trCanOutPut(), 0);
  trOutTSTrMessage("two\n");
  trClose(0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Tracing to stdout\n"), std::string::npos);
  EXPECT_NE(out.find("one\n"), std::string::npos);
  EXPECT_EQ(out.find("two"), std::string::npos);
}

}  // namespace
