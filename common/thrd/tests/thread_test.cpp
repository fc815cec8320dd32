/*
 * Exercises the thread, lock, condition and signal wrappers against real POSIX threads and checks
 * return codes, ids and trace lines. Started threads report back through atomics, which the test
 * thread polls with psThreadDelay, since detached threads cannot be joined. The wrappers share
 * process-wide state: the live-thread table, the shutdown flag and the trace switches, so a test
 * that sets one of the flags in this process puts it back before it ends. Cases that end a process
 * or set the shutdown flag through a signal run in death-test children, which leave the runner's
 * own state alone.
 */
#include "common/thrd/thread.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "common/thrd/mutex.h"
#include "common/ut/rcodes.h"
#include "common/ut/tests/trace_fixture.h"

namespace {

// The owner takes three levels (lock, lock, try-lock), so three unlocks are needed before destroy
// can succeed. Two unlocks leave one level, which the middle destroy call has to report.
TEST(PsMutex, DefaultAttributesMakeARecursiveMutex) {
  pthread_mutex_t m;
  ASSERT_EQ(psMutexInit(&m, nullptr, "test"), 0);
  EXPECT_EQ(psMutexLock(&m), 0);
  EXPECT_EQ(psMutexLock(&m), 0);
  EXPECT_EQ(psMutexTryLock(&m), 0);
  int busy = 0;
  // The attempt has to come from a second thread, because a try-lock by the owner would only add a
  // level. Joining at once makes busy readable without an atomic.
  std::thread([&] { busy = psMutexTryLock(&m); }).join();
  EXPECT_EQ(busy, RC_BUSY);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexDestroy(&m), EBUSY); /* one level still held */
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexDestroy(&m), 0);
}

// An error-checking mutex shows that the caller's attributes won: the second lock gives
// RC_DEADLOCK, where the recursive default would return 0.
TEST(PsMutex, CallerAttributesAreUsed) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t m;
  ASSERT_EQ(psMutexInit(&m, &attr, nullptr), 0);
  // A mutex keeps its settings after initialisation, so the attribute object may go before the
  // mutex is used.
  pthread_mutexattr_destroy(&attr);
  EXPECT_EQ(psMutexLock(&m), 0);
  EXPECT_EQ(psMutexLock(&m), RC_DEADLOCK);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexUnlock(&m), EPERM); /* POSIX code passed through */
  EXPECT_EQ(psMutexDestroy(&m), 0);
}

TEST(PsMutex, ShutdownFlagMakesTheWrappersDoNothing) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  // From here to the reset each wrapper returns 0 before it touches its object, so these zeros say
  // nothing about the lock state. The flag must be cleared again, or later tests would run without
  // locking.
  bInSignalExit = 1;
  EXPECT_EQ(getGlobalInSignal(), 1);
  EXPECT_EQ(psMutexLock(&m), 0);
  EXPECT_EQ(psMutexTryLock(&m), 0);
  EXPECT_EQ(psMutexUnlock(&m), 0);
  EXPECT_EQ(psMutexDestroy(&m), 0);
  pthread_cond_t c = PTHREAD_COND_INITIALIZER;
  EXPECT_EQ(psDestroyCondition(&c), 0);
  bInSignalExit = 0;
  // Uses the raw pthread call on a non-recursive mutex: had psMutexLock really locked it, this
  // would give EBUSY even in the same thread.
  EXPECT_EQ(pthread_mutex_trylock(&m), 0) << "the wrappers locked it";
  pthread_mutex_unlock(&m);
  pthread_mutex_destroy(&m);
  pthread_cond_destroy(&c);
}

// First row: 100 s + 1 s is 101 s, and 600000000 ns + 500000000 ns is 1100000000 ns, which carries
// to 102 s and 100000000 ns. The row with -5 ms expects a negative delay to count as zero.
TEST(PsCondition, DeadlineCarriesNanosecondsIntoSeconds) {
  struct Case {
    long sec, usec;
    int ms;
    long wantSec, wantNsec;
  } cases[] = {
      {100, 600000, 1500, 102, 100000000},
      {100, 0, 0, 100, 0},
      {5, 500000, 999, 6, 499000000},
      {7, 999999, 1, 8, 999000},
      {7, 999999, 1000, 8, 999999000},
      {9, 250000, -5, 9, 250000000},
  };
  for (const Case& c : cases) {
    struct timeval now = {c.sec, c.usec};
    struct timespec d;
    psCalcDeadline(&now, c.ms, &d);
    EXPECT_EQ(d.tv_sec, c.wantSec) << c.sec << "." << c.usec << " + " << c.ms;
    EXPECT_EQ(d.tv_nsec, c.wantNsec) << c.sec << "." << c.usec << " + " << c.ms;
  }
}

// Gives each test its own bundle of mutex, condition and flag. The tests lock the inner pthread
// mutex themselves and set signaled by hand, so they can separate a wake-up from the flag.
class TimedWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pkInitCb(&cb, 0), 0); }
  void TearDown() override { EXPECT_EQ(pkDeleteCb(&cb), 0); }
  pthread_mutex_t* mtx() { return &cb.mutex->mutex; }
  conditionBundle cb;
};

TEST_F(TimedWaitTest, TimesOutWithoutTheFlag) {
  ASSERT_EQ(psMutexLock(mtx()), 0);
  // The wait hands the mutex back locked even after a time-out, so the unlock that follows must
  // succeed.
  EXPECT_EQ(psTimedWaitCondition(&cb.condition, mtx(), 30, &cb), RC_TIMEOUT);
  EXPECT_EQ(psMutexUnlock(mtx()), 0);
}

// Sends one signal without the flag and, 200 ms later, one with it. A waiter that returned on the
// first would find signaled still 0. The 60000 ms limit is far beyond the delay, so the time-out
// path does not decide the result.
TEST_F(TimedWaitTest, WakeUpWithoutTheFlagKeepsWaiting) {
  ASSERT_EQ(psMutexLock(mtx()), 0);
  std::thread other([&] {
    psMutexLock(mtx()); /* only possible while the waiter waits */
    psSignalCondition(&cb.condition);
    psMutexUnlock(mtx());
    psThreadDelay(200); /* a waiter that returned on that wake-up shows here */
    psMutexLock(mtx());
    cb.signaled = 1;
    psSignalCondition(&cb.condition);
    psMutexUnlock(mtx());
  });
  EXPECT_EQ(psTimedWaitCondition(&cb.condition, mtx(), 60000, &cb), 0);
  EXPECT_EQ(cb.signaled, 1);
  EXPECT_EQ(psMutexUnlock(mtx()), 0);
  other.join();
}

// The setter gets the mutex only once the wait has released it. The wait then normally runs its
// full 500 ms, and the time-out branch must look at the flag before it reports failure.
TEST_F(TimedWaitTest, TimeOutThatFindsTheFlagSetSucceeds) {
  ASSERT_EQ(psMutexLock(mtx()), 0);
  std::thread setter([&] {
    psMutexLock(mtx());
    cb.signaled = 1; /* set, but nobody is woken */
    psMutexUnlock(mtx());
  });
  EXPECT_EQ(psTimedWaitCondition(&cb.condition, mtx(), 500, &cb), 0);
  EXPECT_EQ(psMutexUnlock(mtx()), 0);
  setter.join();
}

// On Linux the initial thread's kernel id equals the process id, so both are compared with getpid.
// This needs the test to run on the initial thread.
TEST(PsThread, IdsAreKernelThreadIds) {
  unsigned self = psThreadSelf();
  EXPECT_EQ(self, static_cast<unsigned>(syscall(SYS_gettid)));
  EXPECT_EQ(psGetMainPID(), getpid());
  EXPECT_EQ(psGetMainThreadId(), static_cast<unsigned>(getpid()));
  EXPECT_EQ(psIsMainThread(), 1);
  EXPECT_TRUE(psThreadEqual(self, self));
  unsigned other = 0;
  int otherIsMain = -1;
  std::thread([&] {
    other = psThreadSelf();
    otherIsMain = psIsMainThread();
  }).join();
  EXPECT_NE(other, 0u);
  EXPECT_FALSE(psThreadEqual(self, other));
  EXPECT_EQ(otherIsMain, 0);
  // The value 7 shows that psThreadHandleSelf reports success without writing to its argument.
  unsigned handle = 7;
  EXPECT_EQ(psThreadHandleSelf(&handle), 0);
  EXPECT_EQ(handle, 7u);
}

// Shared between a test and its thread without a lock, hence the atomics. It lives on the test's
// stack, so the thread must be finished with it before the test returns.
struct Probe {
  std::atomic<unsigned> seenId{0};
  std::atomic<int> release{0};
  std::atomic<int> done{0};
};

// Stays alive until release is set, which lets the test query the live table while the thread
// certainly runs.
void* probeRoutine(void* p) {
  Probe* probe = static_cast<Probe*>(p);
  probe->seenId = psThreadSelf();
  while (!probe->release) psThreadDelay(1);
  probe->done = 1;
  return nullptr;
}

void waitFor(const std::atomic<int>& flag) {
  while (!flag) psThreadDelay(1);
}

TEST(PsThread, CreateReportsTheNewIdAndTracksItAlive) {
  Probe probe;
  unsigned id = 0;
  ThreadCreate req;
  req.thread = &id;
  req.startRoutine = probeRoutine;
  req.arg = &probe;
  req.stackSize = 256 * 1024;
  ASSERT_EQ(psThreadCreate(&req), 0);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(psIsThreadAlive(id, 0), 1); /* marked before psThreadCreate returned */
  while (probe.seenId == 0) psThreadDelay(1);
  EXPECT_EQ(id, probe.seenId.load());
  probe.release = 1;
  // The thread is detached, so waiting for done replaces a join and keeps probe valid for the
  // thread's last write.
  waitFor(probe.done);
}

TEST(PsThread, NullRequestsAreRefused) {
  EXPECT_EQ(psThreadCreate(nullptr), RC_INVALID_ARG);
  EXPECT_EQ(psAPIthreadCreate(nullptr, "x"), RC_INVALID_ARG);
  // A default-constructed request has a null startRoutine, which is refused before any thread is
  // made.
  ThreadCreate noRoutine;
  EXPECT_EQ(psThreadCreate(&noRoutine), RC_INVALID_ARG);
  EXPECT_EQ(psSetThreadStackSize(nullptr, 1 << 20), RC_INVALID_ARG);
}

// With joinable attributes psThreadCreate keeps the pthread handle to itself, so nobody else can
// join. The thread detaches itself to have its resources released when it ends.
void* detachSelf(void* p) {
  pthread_detach(pthread_self());
  static_cast<std::atomic<int>*>(p)->store(1);
  return nullptr;
}

// Covers three cases: joinable with no pointer, joinable with a pointer (1 becomes 0), and
// detached with a pointer (1 stays 1).
TEST(PsThread, DetachedFlagIsStoredOnlyThroughASetPointer) {
  pthread_attr_t joinable;
  pthread_attr_init(&joinable);
  std::atomic<int> ran{0};
  ThreadCreate req; /* detached pointer left NULL */
  req.attr = &joinable;
  req.startRoutine = detachSelf;
  req.arg = &ran;
  ASSERT_EQ(psThreadCreate(&req), 0);
  waitFor(ran);

  int detached = 1;
  // Without this reset the next waitFor would return at once on the value left by the first
  // thread.
  ran = 0;
  req.detached = &detached;
  ASSERT_EQ(psThreadCreate(&req), 0);
  waitFor(ran);
  EXPECT_EQ(detached, 0);
  pthread_attr_destroy(&joinable);

  pthread_attr_t detachedAttr;
  pthread_attr_init(&detachedAttr);
  pthread_attr_setdetachstate(&detachedAttr, PTHREAD_CREATE_DETACHED);
  std::atomic<int> ran2{0};
  detached = 1;
  ThreadCreate req2;
  req2.attr = &detachedAttr;
  req2.detached = &detached;
  req2.startRoutine = [](void* p) -> void* {
    static_cast<std::atomic<int>*>(p)->store(1);
    return nullptr;
  };
  req2.arg = &ran2;
  ASSERT_EQ(psThreadCreate(&req2), 0);
  waitFor(ran2);
  EXPECT_EQ(detached, 1);
  pthread_attr_destroy(&detachedAttr);
}

// psAPIthreadCreate replaces startRoutine and arg in the request with its own, so seeing 42 proves
// that the original pair was carried over to the new thread.
TEST(PsThread, ApiThreadRunsTheRoutineWithItsArgument) {
  std::atomic<int> value{0};
  unsigned id = 0;
  ThreadCreate req;
  req.thread = &id;
  req.startRoutine = [](void* p) -> void* {
    static_cast<std::atomic<int>*>(p)->store(42);
    return nullptr;
  };
  req.arg = &value;
  ASSERT_EQ(psAPIthreadCreate(&req, "worker"), 0);
  while (value != 42) psThreadDelay(1);
  EXPECT_NE(id, 0u);
}

TEST(PsThread, UnknownIdsAreNotAliveAndGetNoSignal) {
  /* An id no thread of this process has. */
  unsigned ghost = 0x7ffffff0u;
  EXPECT_EQ(psIsThreadAlive(ghost, 0), 0);
  // Asked twice because the first lookup adds an entry for the id; that entry must read as not
  // alive too.
  EXPECT_EQ(psIsThreadAlive(ghost, 0), 0);
  EXPECT_EQ(psThreadKill(ghost, 0), 0);
  EXPECT_EQ(psIsThreadAlive(psGetMainThreadId(), 0), 1);
}

// psThreadExit does not come back, so the return only satisfies the signature.
void* exitRoutine(void* p) {
  static_cast<Probe*>(p)->seenId = psThreadSelf();
  psThreadExit(nullptr, 0);
  return nullptr;
}

TEST(PsThread, ExitMarksTheThreadCompleted) {
  Probe probe;
  unsigned id = 0;
  ThreadCreate req;
  req.thread = &id;
  req.startRoutine = exitRoutine;
  req.arg = &probe;
  // The id is marked alive before this call returns, so the loop below can end only when the exit
  // path has cleared the mark.
  ASSERT_EQ(psThreadCreate(&req), 0);
  while (psIsThreadAlive(id, 0)) psThreadDelay(1);
  EXPECT_EQ(probe.seenId.load(), id);
}

void* sleeper(void* p) {
  Probe* probe = static_cast<Probe*>(p);
  probe->seenId = psThreadSelf();
  for (;;) psThreadDelay(10);
  return nullptr;
}

TEST(PsThread, KillEndsALiveThreadThroughTheTrapHandler) {
  // Must precede the kill: the default action of SIGUSR1 would end the whole test process instead
  // of one thread.
  ASSERT_EQ(pkInstallSignalHandler(SIGUSR1, psTrapHandler), 0);
  Probe probe;
  unsigned id = 0;
  ThreadCreate req;
  req.thread = &id;
  req.startRoutine = sleeper;
  req.arg = &probe;
  ASSERT_EQ(psThreadCreate(&req), 0);
  ASSERT_EQ(psIsThreadAlive(id, 0), 1);
  EXPECT_EQ(psThreadKill(id, 0), 0);
  while (psIsThreadAlive(id, 0)) psThreadDelay(1);
  EXPECT_EQ(psThreadKill(id, 0), 0); /* gone: nothing sent */
}

TEST(PsSignals, SetupInstallsTrapsAndShutdownWaitsForTheSignal) {
  /* The main process is the one the program started as: a forked child of a
     runner that already recorded it would signal the runner, so the child
     runs as a fresh process. */
  const std::string style = ::testing::FLAGS_gtest_death_test_style;
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Each check has its own exit code from 10 to 15, so a failed run tells which step broke; 0
  // means that all passed. SIGTERM is blocked by the set-up, so it stays pending until
  // psWaitShutdown collects it.
  EXPECT_EXIT(
      {
        void* sets = nullptr;
        if (psSetupSignals(&sets) != 0 || sets == nullptr) _exit(10);
        struct sigaction sa;
        sigaction(SIGSEGV, nullptr, &sa);
        if (sa.sa_handler != psTrapHandler) _exit(11);
        sigaction(SIGPIPE, nullptr, &sa);
        if (sa.sa_handler != SIG_IGN) _exit(12);
        sigset_t blocked;
        pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        if (!sigismember(&blocked, SIGTERM) || !sigismember(&blocked, SIGPWR)) _exit(13);
        psSignalShutdownEvent(); /* SIGTERM to the main process, pending */
        if (psWaitShutdown(sets) != 0) _exit(14);
        if (getGlobalInSignal() != 1) _exit(15);
        free(sets);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::testing::FLAGS_gtest_death_test_style = style;
}

TEST(PsSignals, FatalTrapAborts) {
  // SIGSEGV is passed as a plain argument. Any number other than SIGUSR1 takes the fatal path,
  // which ends in SIGABRT.
  EXPECT_EXIT(psTrapHandler(SIGSEGV), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EXIT(psAbort(), ::testing::KilledBySignal(SIGABRT), "");
}

TEST(PsSignals, InvalidProcessSignalIsOnlyTraced) {
  psSignalProcess(2); /* would end this test with SIGTERM if sent */
  psSignalUnload(0);
  psDestroyAllMutex();
  psSetThreadAttribs(nullptr);
  SUCCEED();
}

size_t countOf(const std::string& s, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches would count as well.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
  return n;
}

/* Delay lines are written only from one second up, and only under their class. */
using DelayTraceTest = TraceTest;

TEST_F(DelayTraceTest, LinesOnlyFromOneSecond) {
  std::string p = path("delay.trc");
  trEnable("", 1);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  TR_THREAD_STATUS = 1;
  const std::string self = std::to_string(static_cast<int>(psThreadSelf()));
  const std::string wake = "Thread " + self + " awakened.\n";
  struct Case {
    int ms;
    size_t lines;
  } cases[] = {{999, 0}, {1000, 1}};
  for (const Case& c : cases) {
    // Remembers the length of the trace so far, so that only text written by this delay is
    // examined.
    size_t before = readFile(p).size();
    psThreadDelay(c.ms);
    std::string s = readFile(p).substr(before);
    const std::string delaying =
        "Thread " + self + " delaying for " + std::to_string(c.ms) + " milliseconds.\n";
    EXPECT_EQ(countOf(s, delaying), c.lines) << c.ms << ":\n" << s;
    EXPECT_EQ(countOf(s, wake), c.lines) << c.ms << ":\n" << s;
    // At 1000 ms exactly two line ends are expected, the delaying and the awakened line; at 999 ms
    // none. A stray line of another kind would fail here.
    EXPECT_EQ(countOf(s, "\n"), 2 * c.lines) << c.ms << ":\n" << s;
    if (c.lines) {
      EXPECT_LT(s.find(delaying), s.find(wake)) << s;
    }
  }
  TR_THREAD_STATUS = 0;
}

}  // namespace
