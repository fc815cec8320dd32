/* Instrumentation engine: dormant hooks, report layout, stack faults, report
   rotation and the thread layer's hooks. */
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>

#include "common/cu/instrument.h"
#include "common/cu/instrument_int.h"
#include "common/thrd/thread.h"
#include "common/ut/tests/trace_fixture.h"

namespace {

// Drives the global instrObj through its hooks and checks its fields, the report and, in some
// tests, the trace file. The engine is one shared instance, so the fixture resets it before and
// after a test and clears the flags that choose classes and tracing. Report tests call init,
// instrStart, the hooks and instrStop in that order and read the file only afterwards. Times
// differ from run to run, so they are matched by shape, while counts and bytes are compared
// exactly. Some tests reach the hooks through the thread layer's delay, wait and exit calls
// instead.
std::string pidText() { return std::to_string(static_cast<int>(getpid())); }

// The search resumes one character after the last hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
size_t countOf(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

/* Whether report holds the statistics row of a category with the count and
   bytes: "%-12s%6.3f\t%9.1f\t%9u\t%9llu\n". */
bool hasRow(const std::string& report, const std::string& name, unsigned count,
            unsigned long long bytes) {
  char head[32], tail[64];
  // The leading newline ties the name to the start of a line, and the padding to 12 characters
  // keeps a name from matching a longer one that begins with it.
  snprintf(head, sizeof head, "\n%-12s", name.c_str());
  snprintf(tail, sizeof tail, "\t%9u\t%9llu\n", count, bytes);
  // Accepts the two time columns by form alone: three decimals, a tab, then one decimal, with
  // leading blanks from the padding.
  static const std::regex numbers("[ 0-9]+\\.[0-9]{3}\t[ 0-9]+\\.[0-9]");
  for (size_t at = report.find(head); at != std::string::npos; at = report.find(head, at + 1)) {
    size_t from = at + strlen(head);
    size_t end = report.find('\n', from);
    if (end == std::string::npos) return false;
    std::string line = report.substr(from, end + 1 - from);
    // A line shorter than the tail gets cut 0; the comparison below then fails instead of the
    // subtraction wrapping around.
    size_t cut = line.size() >= strlen(tail) ? line.size() - strlen(tail) : 0;
    // A mismatch does not end the search, because the report may hold a row of the same name for
    // another thread.
    if (line.substr(cut) == tail && std::regex_match(line.substr(0, cut), numbers)) return true;
  }
  return false;
}

// Gives each test an engine in its state before instrInit and a report path of its own.
class InstrTest : public TraceTest {
 protected:
  std::string report;
  void SetUp() override {
    TraceTest::SetUp();
    instrReset();
    // With isSet 0 the engine falls back to its default classes, DETAIL and API, which is the set
    // 3.
    TEST_INSTRUMENT.isSet = 0;
    TEST_INSTRUMENT.number = 0;
    report = path("instr.rpt");
  }
  void TearDown() override {
    // The engine closes its streams here, before the base fixture tears down what it set up.
    instrReset();
    TR_INSTR_CLIENT_DETAIL = 0;
    TEST_INSTRUMENT.isSet = 0;
    TEST_INSTRUMENT.number = 0;
    TraceTest::TearDown();
  }
  // A maxBytes of 0 means no size limit. The name is passed as a writable pointer into the
  // fixture's string because instrInit takes a plain char*.
  void init(unsigned maxBytes = 0) { instrObj.instrInit(&report[0], maxBytes); }
};

TEST_F(InstrTest, DormantHooksDoNothing) {
  // An arbitrary marker value: a hook that made a failing system call without restoring errno
  // would change it.
  errno = 4711;
  instrObj.beginCategory(INSTR_SBT_WRITE);
  instrObj.endCategory(INSTR_SBT_WRITE, 10);
  instrObj.chgCategory(INSTR_SBT_READ);
  instrObj.addComment(INSTR_SBT_READ, "x");
  instrObj.newThread(123);
  instrObj.endThread(123);
  psThreadDelay(1);
  EXPECT_EQ(errno, 4711);
  EXPECT_EQ(instrObj.activeClasses, 0);
  // The hooks set now when they run, so a zero time shows that they returned before reading the
  // clock.
  EXPECT_EQ(instrObj.now.tv_sec, 0);
  EXPECT_EQ(instrObj.now.tv_usec, 0);
  EXPECT_EQ(instrObj.threads, nullptr);
  // No class is active before instrInit, so even an explicit start must neither mark a class as
  // running nor create the report.
  instrObj.instrStart(INSTR_CLASS_DETAIL);
  EXPECT_EQ(instrObj.runningClasses, 0);
  EXPECT_NE(access(report.c_str(), F_OK), 0);
}

// A number counts only when isSet is 1 and the number is not 0; it is then taken as the bit set
// itself, so 7 is 1 + 2 + 4, DETAIL, API and DBOPS. Otherwise the default 3 applies.
TEST_F(InstrTest, ActiveClassesFromTestFlag) {
  struct Case {
    uint8_t isSet;
    int32_t number;
    unsigned short expected;
  } cases[] = {{0, 0, 3}, {1, 0, 3}, {1, 4, 4}, {1, 7, 7}};
  for (const Case& c : cases) {
    instrReset();
    TEST_INSTRUMENT.isSet = c.isSet;
    TEST_INSTRUMENT.number = c.number;
    init();
    EXPECT_EQ(instrObj.activeClasses, c.expected) << c.isSet << "/" << c.number;
  }
  /* An inactive class is not started. */
  instrReset();
  // Back to the default set 3, which lacks the DBOPS bit 4, so the start below must be ignored.
  TEST_INSTRUMENT.isSet = 0;
  init();
  instrObj.instrStart(INSTR_CLASS_DBOPS);
  EXPECT_EQ(instrObj.runningClasses, 0);
  // These categories sit on the class borders: Base belongs to no class, 42 is the last of DETAIL,
  // 43 the first of API and 58 the last of DBOPS.
  EXPECT_EQ(instrObj.categoryClass[INSTR_BASE], 0);
  EXPECT_EQ(instrObj.categoryClass[INSTR_THREAD_WAIT], INSTR_CLASS_DETAIL);
  EXPECT_EQ(instrObj.categoryClass[INSTR_API_SETUP], INSTR_CLASS_API);
  EXPECT_EQ(instrObj.categoryClass[INSTR_DB_SIZE], INSTR_CLASS_DBOPS);
}

TEST_F(InstrTest, ReportOfOneClass) {
  init();
  // Extra lines may be handed over before a class starts; they are kept and written once, ahead of
  // the closing line.
  instrObj.addMiscData(const_cast<char*>("extra line one\n"));
  instrObj.addMiscData(const_cast<char*>(""));
  instrObj.instrStart(INSTR_CLASS_DETAIL);
  errno = 99;
  // Stays on the stack while the two writes run inside it. Its row needs no end call of its own,
  // since the entry is counted when it begins.
  instrObj.beginCategory(INSTR_SBT_BACKUP);
  instrObj.beginCategory(INSTR_SBT_WRITE);
  instrObj.endCategory(INSTR_SBT_WRITE, 262144);
  instrObj.beginCategory(INSTR_SBT_WRITE);
  instrObj.endCategory(INSTR_SBT_WRITE, 1000);
  // Replaces the top entry, SBT Backup, with SBT Close, so the single end call that follows brings
  // the thread back to the base.
  instrObj.chgCategory(INSTR_SBT_CLOSE);
  instrObj.endCategory(INSTR_SBT_CLOSE, 0);
  // A comment counts as one entry of its category without a begin or end, hence the SBT Info row
  // with count 1 and 0 bytes.
  instrObj.addComment(INSTR_SBT_INFO, "piece one");
  instrObj.beginCategory(INSTR_API_SEND); /* class API is not running */
  EXPECT_EQ(errno, 99);
  instrObj.instrStop(INSTR_CLASS_DETAIL);
  EXPECT_EQ(instrObj.runningClasses, 0);
  EXPECT_EQ(instrObj.report, nullptr);

  std::string s = readFile(report);
  std::string pid = pidText();
  // rfind with position 0 can match only at the very start, so this checks that the report begins
  // with this line.
  EXPECT_EQ(s.rfind("\nPROCESS[" + pid + "] Starting VYR Instrumentation Report: ", 0), 0u) << s;
  EXPECT_NE(s.find("\n========================>PROCESS[" + pid +
                   "] NEW COMMENCE REPORT<========================\n"),
            std::string::npos);
  std::string divider = "\n" + std::string(83, '-') + "\n";
  EXPECT_NE(s.find("PROCESS[" + pid + "] VYR Client final instrumentation statistics: "),
            std::string::npos);
  EXPECT_NE(s.find("\nInstrumentation class: DETAIL\nCompletion status: Success\n" + divider),
            std::string::npos);
  char thread[64];
  snprintf(thread, sizeof thread, "\nDetailed Instrumentation statistics for\n\nThread: %u  ",
           psThreadSelf());
  EXPECT_NE(s.find(thread), std::string::npos) << s;
  EXPECT_NE(s.find("Thread comment: piece one\n"), std::string::npos);
  EXPECT_NE(s.find("\nSection          Actual(sec)\tAverage(msec)\tFrequency used\tBytes Involved" +
                   divider),
            std::string::npos);
  EXPECT_TRUE(hasRow(s, "SBT Backup", 1, 0)) << s;
  // Both writes add up in one row: 262144 + 1000 = 263144 bytes over two entries.
  EXPECT_TRUE(hasRow(s, "SBT Write", 2, 263144)) << s;
  EXPECT_TRUE(hasRow(s, "SBT Close", 1, 0)) << s;
  EXPECT_TRUE(hasRow(s, "SBT Info", 1, 0)) << s;
  // The base is never entered through a hook, so its row carries time but a count of 0.
  EXPECT_TRUE(hasRow(s, "Base", 0, 0)) << s;
  EXPECT_EQ(s.find("API Send"), std::string::npos);
  EXPECT_EQ(countOf(s, "extra line one\n"), 1u);
  size_t ended = s.find("\nPROCESS[" + pid + "] Ended VYR Instrumentation Report: ");
  ASSERT_NE(ended, std::string::npos);
  EXPECT_LT(s.find("extra line one\n"), ended);
  EXPECT_EQ(s.back(), '\n');
}

TEST_F(InstrTest, StackOverflowSuspends) {
  std::string trc = path("t.trc");
  ASSERT_EQ(trBegin(trc.c_str(), 0), 0);
  init();
  instrObj.instrStart(INSTR_CLASS_DETAIL);
  // The stack has 59 entries and entry 0 is the base, which leaves room for exactly 58 nested
  // categories.
  for (int i = 0; i < 58; ++i) instrObj.beginCategory(INSTR_SBT_READ);
  EXPECT_EQ(instrObj.suspended, 0);
  instrObj.beginCategory(INSTR_SBT_WRITE); /* the 59th */
  EXPECT_EQ(instrObj.suspended, 1);
  EXPECT_EQ(instrObj.status, INSTR_STACK_OVERFLOW);
  instrObj.endCategory(INSTR_SBT_READ, 5); /* ignored now */
  instrObj.instrStop(INSTR_CLASS_DETAIL);
  // The trace is closed before it is read back, so that buffered lines are in the file.
  trClose(0);
  std::string s = readFile(report);
  EXPECT_NE(s.find("Completion status: Stack overflow\n"), std::string::npos);
  // The 58 entries were counted when they began. The 5 bytes of the ignored end call must not show
  // up, nor the category that did not fit.
  EXPECT_TRUE(hasRow(s, "SBT Read", 58, 0)) << s;
  EXPECT_EQ(s.find("SBT Write"), std::string::npos);
  char line[160];
  snprintf(line, sizeof line,
           "ERROR: Stack overflow detected, Thread: %u, category being entered: SBT Write\n"
           "Instrumentation engine suspends operation.\n",
           psThreadSelf());
  EXPECT_NE(readFile(trc).find(line), std::string::npos);
}

TEST_F(InstrTest, EndOfCategoryNotOnTopSuspends) {
  std::string trc = path("t.trc");
  ASSERT_EQ(trBegin(trc.c_str(), 0), 0);
  TR_INSTR_CLIENT_DETAIL = 1;
  init();
  instrObj.instrStart(INSTR_CLASS_DETAIL);
  instrObj.beginCategory(INSTR_SBT_RESTORE);
  instrObj.beginCategory(INSTR_SBT_READ);
  // SBT Read is still on top, so ending SBT Restore breaks the nesting. The engine suspends itself
  // rather than book time to the wrong category.
  instrObj.endCategory(INSTR_SBT_RESTORE, 0);
  EXPECT_EQ(instrObj.suspended, 1);
  // Ignored because of the suspension; the report must have no row for it.
  instrObj.beginCategory(INSTR_SBT_INFO);
  instrObj.instrStop(INSTR_CLASS_DETAIL);
  trClose(0);
  std::string s = readFile(report);
  EXPECT_NE(s.find("Completion status: Invalid category end call\n"), std::string::npos);
  EXPECT_EQ(s.find("SBT Info"), std::string::npos);
  std::string t = readFile(trc);
  char line[200];
  snprintf(line, sizeof line,
           "ERROR: Invalid category detected, Thread: %u, category being ended: SBT Restore\n"
           "Current category is: SBT Read\nInstrumentation engine suspends operation.\n",
           psThreadSelf());
  EXPECT_NE(t.find(line), std::string::npos) << t;
  // The detail trace line starts with a time of day, so it is matched as a pattern. It shows the
  // outer category being suspended when the inner one begins.
  snprintf(line, sizeof line, "\\d{2}:\\d{2}:\\d{2}\\.\\d{3} TID: %d, Begin: SBT Read, Suspend: "
           "SBT Restore\n", static_cast<int>(psThreadSelf()));
  EXPECT_TRUE(std::regex_search(t, std::regex(line))) << t;
}

// A change takes over the stack slot of the category it replaces. The end therefore resumes Base
// and not API Send, and the 7 bytes go to API SendData.
TEST_F(InstrTest, ChangeTracesReplaceAndEndTracesResume) {
  std::string trc = path("t.trc");
  ASSERT_EQ(trBegin(trc.c_str(), 0), 0);
  TR_INSTR_CLIENT_DETAIL = 1;
  init();
  instrObj.instrStart(INSTR_CLASS_API);
  instrObj.beginCategory(INSTR_API_SEND);
  instrObj.chgCategory(INSTR_API_SEND_DATA);
  instrObj.endCategory(INSTR_API_SEND_DATA, 7);
  instrObj.instrStop(INSTR_CLASS_API);
  trClose(0);
  std::string t = readFile(trc);
  int id = static_cast<int>(psThreadSelf());
  EXPECT_NE(t.find("TID: " + std::to_string(id) + ", Replace: API Send, With: API SendData\n"),
            std::string::npos) << t;
  EXPECT_NE(t.find("TID: " + std::to_string(id) + ", End: API SendData, Resume: Base\n"),
            std::string::npos) << t;
  std::string s = readFile(report);
  EXPECT_NE(s.find("Instrumentation class: API\n"), std::string::npos);
  EXPECT_TRUE(hasRow(s, "API SendData", 1, 7)) << s;
}

TEST_F(InstrTest, SleepAndWaitAloneAreNoActivity) {
  init();
  instrObj.instrStart(INSTR_CLASS_DETAIL);
  psThreadDelay(1);
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t c;
  ASSERT_EQ(psCreateCondition(&c), 0);
  struct Waker {
    pthread_mutex_t* m;
    pthread_cond_t* c;
    int done;
  } w = {&m, &c, 0};
  // Held until psWaitCondition gives it up, so the waker cannot set done and signal before this
  // thread is waiting.
  pthread_mutex_lock(&m); /* the waker signals only once this thread waits */
  pthread_t waker;
  ASSERT_EQ(pthread_create(
                &waker, nullptr,
                [](void* p) -> void* {
                  Waker* w = static_cast<Waker*>(p);
                  pthread_mutex_lock(w->m);
                  w->done = 1;
                  pthread_cond_signal(w->c);
                  pthread_mutex_unlock(w->m);
                  return nullptr;
                },
                &w),
            0);
  while (!w.done) ASSERT_EQ(psWaitCondition(&c, &m), 0);
  pthread_mutex_unlock(&m);
  pthread_join(waker, nullptr);
  /* Sleep and wait are counted on the record (no row is written for them). */
  threadList* r = instrObj.current;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count[INSTR_SLEEP], 1u);
  // The wait loop may go round more than once if a wait returns early, so only a lower bound holds
  // here, unlike the single sleep.
  EXPECT_GE(r->count[INSTR_THREAD_WAIT], 1u);
  // Both calls took their entries off again, leaving only the base on the stack.
  EXPECT_EQ(r->top, 0);
  instrObj.instrStop(INSTR_CLASS_DETAIL);
  psDestroyCondition(&c);
  std::string s = readFile(report);
  char line[80];
  snprintf(line, sizeof line, "No instrumented activity reported for thread %u\n", psThreadSelf());
  EXPECT_NE(s.find(line), std::string::npos) << s;
  EXPECT_EQ(s.find("Detailed Instrumentation statistics"), std::string::npos);
}

// A category of 0 makes the worker exit without calling a category hook.
struct WorkerArg {
  int category;
  unsigned long bytes;
};

void* worker(void* p) {
  WorkerArg* a = static_cast<WorkerArg*>(p);
  if (a->category != 0) {
    instrObj.beginCategory(static_cast<categories>(a->category));
    instrObj.endCategory(static_cast<categories>(a->category), a->bytes);
  }
  psThreadExit(nullptr, 0);
  return nullptr;
}

// Starts one worker and returns its id once the thread has completed, polling up to 100000 times
// at 100 microseconds. Since it waits, arg may live on the caller's stack.
unsigned runWorker(WorkerArg* arg) {
  unsigned id = 0;
  ThreadCreate req;
  req.thread = &id;
  req.startRoutine = worker;
  req.arg = arg;
  EXPECT_EQ(psThreadCreate(&req), 0);
  /* psThreadExit tells the engine before the thread is marked completed. */
  for (int i = 0; i < 100000 && psIsThreadAlive(id, 0); ++i) usleep(100);
  EXPECT_EQ(psIsThreadAlive(id, 0), 0);
  return id;
}

TEST_F(InstrTest, ThreadsCreatedAndEndedThroughTheThreadLayer) {
  init();
  instrObj.instrStart(INSTR_CLASS_DETAIL);
  WorkerArg idle = {0, 0};
  unsigned idleId = runWorker(&idle);
  WorkerArg busy = {INSTR_SBT_WRITE, 4096};
  unsigned busyId = runWorker(&busy);
  // Ended threads keep their records until the class is stopped, so their times can still be
  // reported.
  for (threadList* r = instrObj.threads; r != nullptr; r = r->next)
    if (r->tid == idleId || r->tid == busyId) {
      EXPECT_EQ(r->stopped, 1) << r->tid;
    }
  instrObj.instrStop(INSTR_CLASS_DETAIL);
  std::string s = readFile(report);
  char line[96];
  // The idle worker entered no category and so never got a class. Its line differs from the one
  // for a thread that has a class but no activity.
  snprintf(line, sizeof line, "No instrumented class associated with thread %u\n", idleId);
  EXPECT_NE(s.find(line), std::string::npos) << s;
  snprintf(line, sizeof line, "\n\nThread: %u  Elapsed time = ", busyId);
  EXPECT_NE(s.find(line), std::string::npos) << s;
  EXPECT_TRUE(hasRow(s, "SBT Write", 1, 4096)) << s;
}

TEST_F(InstrTest, FullReportMovesToBak) {
  // An earlier backup must be replaced, not appended to.
  writeFile(report + ".bak", "old backup\n");
  // With a limit of one byte the report is already full after its opening lines, so the final
  // statistics must go to a fresh file.
  init(1);
  instrObj.instrStart(INSTR_CLASS_DETAIL);
  instrObj.beginCategory(INSTR_LOGON);
  instrObj.endCategory(INSTR_LOGON, 0);
  instrObj.instrStop(INSTR_CLASS_DETAIL);
  std::string bak = readFile(report + ".bak");
  std::string divider = "\n" + std::string(83, '-') + "\n";
  EXPECT_EQ(bak.find("old backup"), std::string::npos);
  EXPECT_NE(bak.find("Starting VYR Instrumentation Report"), std::string::npos);
  ASSERT_GE(bak.size(), divider.size());
  EXPECT_EQ(bak.substr(bak.size() - divider.size()), divider);
  EXPECT_EQ(bak.find("final instrumentation statistics"), std::string::npos);
  std::string s = readFile(report);
  std::string commence = "\n========================>PROCESS[" + pidText() +
                         "] NEW COMMENCE REPORT<========================\n";
  // The new file starts directly with the commence line, while the "Starting" line went to the
  // backup together with the old contents.
  EXPECT_EQ(s.rfind(commence + divider + "PROCESS[", 0), 0u) << s;
  EXPECT_TRUE(hasRow(s, "Logon", 1, 0)) << s;
}

TEST_F(InstrTest, ReportThatCannotBeOpened) {
  report = path("adir"); /* a directory cannot be opened for appending */
  ASSERT_EQ(mkdir(report.c_str(), 0700), 0);
  init();
  EXPECT_EQ(instrObj.report, nullptr);
  // Failing to open the report does not switch the engine off: classes can still be started and
  // stopped, and the stop must still free the thread records.
  EXPECT_EQ(instrObj.activeClasses, 3);
  instrObj.instrStart(INSTR_CLASS_DETAIL);
  instrObj.beginCategory(INSTR_LOGON);
  instrObj.endCategory(INSTR_LOGON, 0);
  instrObj.instrStop(INSTR_CLASS_DETAIL);
  EXPECT_EQ(instrObj.runningClasses, 0);
  EXPECT_EQ(instrObj.threads, nullptr);
}

}  // namespace
