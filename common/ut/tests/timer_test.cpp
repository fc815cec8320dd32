/*
 * Checks the time-of-day arithmetic, interval timers, the cancellable sleep, shared memory
 * segments, the system-log bridge, signal handlers and a few functions with fixed results. Sleep
 * and log tests work by recording: a callback or sink appends what it receives to a list, which
 * the test then compares with the expected sequence. The log sink is a process-wide setting, so
 * whoever replaces it must put the old one back.
 */
#include "common/ut/timer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/thrd/thread.h"
#include "common/ut/caldate.h"

namespace {

TEST(Tod, SubTodTakesAnEarlierSecondsValueAsTheNextDay) {
  struct Case {
    timeval later, earlier;
    double want;
  } cases[] = {
      {{1, 0}, {86399, 500000}, 1500000.0}, /* 00:00:01.0 after 23:59:59.5 */
      {{10, 250}, {10, 0}, 250.0},
      {{12, 0}, {10, 999999}, 1000001.0},
      {{100, 5}, {100, 5}, 0.0},
  };
  for (const Case& c : cases) {
    // Works on copies, so the table still holds the original values when the records are checked
    // for changes by a borrow or the added day.
    timeval later = c.later, earlier = c.earlier;
    EXPECT_DOUBLE_EQ(SubTod(&later, &earlier), c.want);
    EXPECT_EQ(later.tv_sec, c.later.tv_sec) << "caller's record changed";
    EXPECT_EQ(later.tv_usec, c.later.tv_usec);
    EXPECT_EQ(earlier.tv_sec, c.earlier.tv_sec);
  }
}

TEST(Tod, ElapsedTimeFillsTheDurationBytesOnly) {
  nfDate d;
  d.year[0] = 0x07;
  d.year[1] = 0xE8;
  d.month = 9;
  d.day = d.hour = d.minute = d.second = 0xAA;
  timeval now, start;
  GetTod(&start);
  // Moves the start back by 93784 seconds, which is 1 day, 2 hours, 3 minutes and 4 seconds, the
  // last four bytes expected below. Year and month must keep what was put there before the call.
  start.tv_sec -= 86400 + 2 * 3600 + 3 * 60 + 4;
  double usec = dsTimerCalcElapsedTime(&d, &now, &start);
  EXPECT_GE(usec, 93784e6);
  EXPECT_GE(now.tv_sec, start.tv_sec + 93784);
  const unsigned char want[7] = {0x07, 0xE8, 9, 1, 2, 3, 4};
  EXPECT_EQ(0, memcmp(&d, want, 7));
}

// A null timer is accepted by each call and reads as 0. So do the remaining time and the popped
// state of a timer that is not running.
TEST(Timer, NullAndStoppedTimersGiveZero) {
  EXPECT_EQ(dsElapsedTime(nullptr), 0);
  EXPECT_EQ(dsHasTimerPopped(nullptr), 0);
  EXPECT_EQ(dsTimeRemaining(nullptr), 0);
  dsStartTimer(nullptr, 1);
  dsStopTimer(nullptr);
  dsDestroyTimer(nullptr);

  void* t = dsCreateTimer();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(dsHasTimerPopped(t), 0); /* interval 0, not running */
  EXPECT_EQ(dsTimeRemaining(t), 0);
  dsStartTimer(t, 0);
  EXPECT_EQ(dsHasTimerPopped(t), 0); /* a 0-second timer never pops */
  dsStartTimer(t, 1000);
  EXPECT_GT(dsTimeRemaining(t), 0);
  EXPECT_LE(dsTimeRemaining(t), 1000);
  EXPECT_EQ(dsHasTimerPopped(t), 0);
  dsStopTimer(t);
  EXPECT_EQ(dsTimeRemaining(t), 0);
  EXPECT_EQ(dsHasTimerPopped(t), 0);
  EXPECT_GE(dsElapsedTime(t), 0);
  dsDestroyTimer(t);
}

// Fractions are dropped, hours run past 23 (90000 seconds are 25 hours), and a negative time gives
// zeros. The preset 9s show that all three outputs are written.
TEST(Timer, FormatTimeSplitsWholeSeconds) {
  struct Case {
    double seconds;
    unsigned h, m, s;
  } cases[] = {{0, 0, 0, 0}, {59.99, 0, 0, 59}, {3661.9, 1, 1, 1}, {86399, 23, 59, 59},
               {90000, 25, 0, 0}, {-3, 0, 0, 0}};
  for (const Case& c : cases) {
    unsigned h = 9, m = 9, s = 9;
    dsFormatTime(c.seconds, &h, &m, &s);
    EXPECT_EQ(h, c.h) << c.seconds;
    EXPECT_EQ(m, c.m) << c.seconds;
    EXPECT_EQ(s, c.s) << c.seconds;
  }
}

// What sleepCallback saw during one sleep, handed to it through the user pointer.
struct SleepLog {
  std::vector<short> events;
  int cancelAtCheck = -1; /* index of the check event that cancels */
  int checks = 0;
};

int sleepCallback(short event, void* timer, void* user) {
  SleepLog* log = static_cast<SleepLog*>(user);
  log->events.push_back(event);
  EXPECT_NE(timer, nullptr);
  // The counter moves only on check events, because the second half of the condition is not
  // evaluated for others. It is compared before it is incremented, so cancelAtCheck counts from 0.
  if (event == QELSLEEP_CHECK && log->checks++ == log->cancelAtCheck) return QELSLEEP_CANCEL;
  // The pause spaces the rounds out, so a sleep does not flood the log with events.
  if (event == QELSLEEP_WAIT) psThreadDelay(50);
  return 0;
}

TEST(QelSleep, RunsOutWithStepAndFinishEvents) {
  SleepLog log;
  EXPECT_EQ(qelSleep(1, sleepCallback, &log), 1);
  ASSERT_GE(log.events.size(), 3u);
  EXPECT_EQ(log.events.front(), QELSLEEP_START);
  size_t n = log.events.size();
  EXPECT_EQ(log.events[n - 2], QELSLEEP_STEP);
  EXPECT_EQ(log.events[n - 1], QELSLEEP_FINISHED);
  /* Between start and the end: check, step, wait, repeated. */
  ASSERT_EQ((n - 3) % 3, 0u);
  // The bound keeps the closing step and finish out of the loop: with 6 events only i = 1 runs.
  for (size_t i = 1; i + 2 < n; i += 3) {
    EXPECT_EQ(log.events[i], QELSLEEP_CHECK);
    EXPECT_EQ(log.events[i + 1], QELSLEEP_STEP);
    EXPECT_EQ(log.events[i + 2], QELSLEEP_WAIT);
  }
}

TEST(QelSleep, CallbackCancelsAtACheck) {
  SleepLog log;
  // The second check cancels, so one full round comes first. No step or wait follows the cancelled
  // check, and the result is 0 instead of 1.
  log.cancelAtCheck = 1;
  EXPECT_EQ(qelSleep(3600, sleepCallback, &log), 0);
  const std::vector<short> want = {QELSLEEP_START, QELSLEEP_CHECK, QELSLEEP_STEP, QELSLEEP_WAIT,
                                   QELSLEEP_CHECK, QELSLEEP_CANCELLED};
  EXPECT_EQ(log.events, want);
}

TEST(QelSleep, ZeroSecondsRunsOutAtOnce) {
  SleepLog log;
  EXPECT_EQ(qelSleep(0, sleepCallback, &log), 1);
  const std::vector<short> want = {QELSLEEP_START, QELSLEEP_STEP, QELSLEEP_FINISHED};
  EXPECT_EQ(log.events, want);
  // Without a callback the result is 0, the same as for a cancelled sleep.
  EXPECT_EQ(qelSleep(1, nullptr, nullptr), 0);
}

TEST(SharedMemory, PrivateSegmentOwnedByTheUserWithMode0600) {
  int id = -1;
  void* p = pkShmMalloc(64 * 1024, &id);
  if (p == nullptr && (errno == ENOSYS || errno == EPERM)) GTEST_SKIP() << "no System V IPC";
  ASSERT_NE(p, nullptr);
  ASSERT_GE(id, 0);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(ds.shm_perm.uid, getuid());
  EXPECT_EQ(ds.shm_perm.__key, IPC_PRIVATE);
  EXPECT_GE(ds.shm_segsz, 64u * 1024);
  // The one attachment is the pointer that pkShmMalloc returned.
  EXPECT_EQ(ds.shm_nattch, 1u);
  // Touches the whole requested size, so a segment that is too short would fault here.
  memset(p, 0x5A, 64 * 1024);
  EXPECT_EQ(static_cast<unsigned char*>(p)[64 * 1024 - 1], 0x5A);

  pkReleaseShrMem(-1, p); /* nothing happens */
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_nattch, 1u);
  EXPECT_EQ(static_cast<unsigned char*>(p)[0], 0x5A);

  pkReleaseShrMem(id, p);
  // After a mere detach the id would still answer; the failure shows that the segment itself was
  // removed.
  EXPECT_EQ(shmctl(id, IPC_STAT, &ds), -1);
}

TEST(SharedMemory, FailedCreationGivesNullAndIdZero) {
  // The preset 77 shows that a failed creation overwrites the id.
  int id = 77;
  /* Larger than any shmmax. */
  EXPECT_EQ(pkShmMalloc(~0UL, &id), nullptr);
  EXPECT_EQ(id, 0);
  pkReleaseShrMem(id, nullptr); /* names no segment: nothing removed */
}

struct SentLine {
  int priority;
  std::string text;
};
// The sink receives no user pointer, so its records have to live outside the fixture.
std::vector<SentLine> gSent;
void recordSink(int priority, const char* text) { gSent.push_back({priority, text}); }

class SyslogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSent.clear();
    previous = psSetSyslogSink(recordSink);
  }
  void TearDown() override { psSetSyslogSink(previous); }
  psSyslogSink previous = nullptr;
};
// A line is sent only when the severity is 7 and the enabled flag is set; either alone is not
// enough.
TEST_F(SyslogTest, OnlySeveritySevenReachesTheSystemLog) {
  struct Case {
    short severity;
    int enabled;
    bool sent;
  } cases[] = {{7, 1, true}, {6, 1, false}, {5, 1, false}, {0, 1, false}, {7, 0, false}};
  for (const Case& c : cases) {
    gSent.clear();
    psLogMsg(c.severity, "KQU0487E path is a link", c.enabled);
    ASSERT_EQ(gSent.size(), c.sent ? 1u : 0u) << c.severity << "/" << c.enabled;
    if (c.sent) {
      EXPECT_EQ(gSent[0].priority, LOG_ERR);
      EXPECT_EQ(gSent[0].text, "KQU0487E path is a link");
    }
  }
  psLogMsg(7, nullptr, 1);
  EXPECT_TRUE(gSent.size() <= 1u);
}

TEST_F(SyslogTest, LongTextIsCutAt2623Characters) {
  std::string longText(3000, 'x');
  // Index 2622 is the 2623rd character, so a last character of y proves that the cut is at exactly
  // that place.
  longText[2622] = 'y';
  psLogMsg(7, longText.c_str(), 1);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].text.size(), 2623u);
  EXPECT_EQ(gSent[0].text.back(), 'y');
}

// Used as a format, this text would make %s and %n take arguments that nobody passed.
TEST_F(SyslogTest, TextWithConversionsIsSentAsData) {
  psLogMsg(7, "100% %s %n done", 1);
  ASSERT_EQ(gSent.size(), 1u);
  EXPECT_EQ(gSent[0].text, "100% %s %n done");
}

// Each call returns the sink it replaces. The second null call therefore returns what the first
// one installed, which must be the default seen at the start.
TEST(SyslogSink, NullRestoresTheDefault) {
  psSyslogSink def = psSetSyslogSink(recordSink);
  EXPECT_EQ(psSetSyslogSink(nullptr), recordSink);
  EXPECT_EQ(psSetSyslogSink(nullptr), def);
}

int gCaught = 0;
void catcher(int sig) { gCaught = sig; }

TEST(Signals, InstalledHandlerRuns) {
  ASSERT_EQ(pkInstallSignalHandler(SIGUSR2, catcher), 0);
  struct sigaction sa;
  sigaction(SIGUSR2, nullptr, &sa);
  // Without SA_RESTART a blocking call can return with EINTR when the signal arrives, without
  // SA_RESETHAND the handler stays installed, and without SA_SIGINFO it takes only the signal
  // number.
  EXPECT_EQ(sa.sa_flags & (SA_RESTART | SA_SIGINFO | SA_RESETHAND), 0);
  raise(SIGUSR2);
  EXPECT_EQ(gCaught, SIGUSR2);
  // The system lets nobody catch SIGKILL, so the installation must report failure.
  EXPECT_EQ(pkInstallSignalHandler(SIGKILL, catcher), -1);
}

TEST(Stubs, LanguageAbbrevAndReturnCodeHolder) {
  char abbrev[8] = "zzzzzzz";
  EXPECT_EQ(getDefaultLangAbbrev(abbrev), abbrev);
  EXPECT_STREQ(abbrev, "enu");
  EXPECT_EQ(queryRegistryForLanguages(nullptr), 0);
  EXPECT_EQ(fioGetUnicodeFilenameMode(), 0);
  pkTSD_callCleanUps();
  EXPECT_EQ(gRC, nullptr);

  GlobalRC* rc = GlobalRC::Instance();
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(GlobalRC::Instance(), rc);
  EXPECT_EQ(rc->set(419), 0);
  EXPECT_EQ(rc->get(), 0); /* set records nothing */
  EXPECT_EQ(rc->getMax(), 0);
  EXPECT_EQ(rc->getMacroMax(), 0);
  EXPECT_EQ(rc->clearRC(), 1);
  EXPECT_EQ(rc->clearAllRC(), 1);
  EXPECT_EQ(rc->clearMacroRC(), 1);
  delete rc;
  // The holder can be deleted by its user, and a later Instance call must still return an object.
  GlobalRC* again = GlobalRC::Instance();
  ASSERT_NE(again, nullptr);
  delete again;
}

}  // namespace
