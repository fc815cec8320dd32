/*
 * Exercises mutex descriptors and condition bundles from one and several threads, checking return
 * codes together with the owner, count and signaled fields. The fixtures build a fresh object per
 * test and expect its destruction to succeed, so a test must leave the mutex free when it ends.
 * Contention is mostly staged by running one call on a second thread and joining it, which keeps
 * those steps in a fixed order. The closing table test forces lock, unlock and destroy failures
 * and looks for their diagnostics in a trace file.
 */
#include "common/thrd/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>
#include <vector>

#include "common/thrd/thread.h"
#include "common/ut/rcodes.h"
#include "common/ut/tests/trace_fixture.h"

namespace {

/* Runs fn on another thread and returns its result. */
template <typename F>
int onOtherThread(F fn) {
  int rc = 0;
  std::thread t([&] { rc = fn(); });
  // The join orders the write of rc before the read below, so a plain int is enough.
  t.join();
  return rc;
}

// Gives each test its own descriptor, free at the start.
class MutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m = pkCreateMutex();
    ASSERT_NE(m, nullptr);
  }
  // A test that forgets a release fails here with EBUSY, after the two-second retry in
  // pkDestroyMutex.
  void TearDown() override { EXPECT_EQ(pkDestroyMutex(m), 0); }
  MutexDesc* m = nullptr;
};

TEST_F(MutexTest, NestedAcquireCountsAndOnlyTheLastReleaseUnlocks) {
  const int expectAfterAcquire[] = {1, 2, 3};
  for (int want : expectAfterAcquire) {
    ASSERT_EQ(pkAcquireMutexNested(m), 0);
    EXPECT_EQ(m->count, want);
    EXPECT_EQ(m->owner, psThreadSelf());
    // Asked from a second thread because the holder itself would be refused with -1 and never
    // reach the busy answer.
    EXPECT_EQ(onOtherThread([&] { return pkTryMutex(m); }), RC_BUSY);
  }
  // Only two of the three releases are in the loop; the third is checked apart, since it alone
  // frees the mutex and clears the owner.
  const int expectAfterRelease[] = {2, 1};
  for (int want : expectAfterRelease) {
    ASSERT_EQ(pkReleaseMutexNested(m), 0);
    EXPECT_EQ(m->count, want);
    EXPECT_EQ(onOtherThread([&] { return pkTryMutex(m); }), RC_BUSY);
  }
  ASSERT_EQ(pkReleaseMutexNested(m), 0);
  EXPECT_EQ(m->count, 0);
  EXPECT_EQ(m->owner, 0u);
  /* Free for another thread now. */
  EXPECT_EQ(onOtherThread([&] { return pkTryMutex(m) == 0 ? pkReleaseMutex(m) : -2; }), 0);
}

TEST_F(MutexTest, ReleaseByANonHolderChangesNothing) {
  ASSERT_EQ(pkAcquireMutexNested(m), 0);
  // Taken here, on the holding thread; inside a lambda run by the helper it would be the other
  // thread's id.
  unsigned self = psThreadSelf();
  // Both release forms answer 0 to a stranger, so the return codes prove nothing alone. The fields
  // and the busy try below show that the mutex is still held.
  EXPECT_EQ(onOtherThread([&] { return pkReleaseMutexNested(m); }), 0);
  EXPECT_EQ(onOtherThread([&] { return pkReleaseMutex(m); }), 0);
  EXPECT_EQ(m->owner, self);
  EXPECT_EQ(m->count, 1);
  EXPECT_EQ(onOtherThread([&] { return pkTryMutex(m); }), RC_BUSY);
  EXPECT_EQ(pkReleaseMutexNested(m), 0);
}

TEST_F(MutexTest, PlainReleaseOfAFreeDescriptorUnlocksNothing) {
  EXPECT_EQ(pkReleaseMutex(m), 0);
  /* Had it unlocked the free recursive mutex, the count would be broken and
     this acquire/release pair would fail. */
  ASSERT_EQ(pkAcquireMutex(m), 0);
  EXPECT_EQ(pkReleaseMutex(m), 0);
  // The second thread releases only what it took; -2 stands for a failed try, so the expected 0
  // means that both calls worked.
  EXPECT_EQ(onOtherThread([&] { return pkTryMutex(m) == 0 ? pkReleaseMutex(m) : -2; }), 0);
}

TEST_F(MutexTest, PlainReacquireByTheHolderIsRefusedSoOneReleaseFreesIt) {
  ASSERT_EQ(pkAcquireMutex(m), 0);
  // The refusal comes from the owner check, before the pthread mutex is touched, and that is why a
  // single release is enough further down.
  EXPECT_EQ(pkAcquireMutex(m), RC_DEADLOCK);
  EXPECT_EQ(pkTryMutex(m), -1);
  EXPECT_EQ(m->owner, psThreadSelf());
  ASSERT_EQ(pkReleaseMutex(m), 0);
  EXPECT_EQ(m->owner, 0u);
  // The owner field alone could read 0 while the recursive mutex was still locked once; another
  // thread's successful try rules that out.
  EXPECT_EQ(onOtherThread([&] { return pkTryMutex(m) == 0 ? pkReleaseMutex(m) : -2; }), 0);
}

TEST_F(MutexTest, TryNestedNestsAndTryOnAHeldDescriptorIsBusy) {
  ASSERT_EQ(pkTryMutexNested(m), 0);
  ASSERT_EQ(pkTryMutexNested(m), 0);
  // The first try locks and sets 1, the second only counts.
  EXPECT_EQ(m->count, 2);
  EXPECT_EQ(onOtherThread([&] { return pkTryMutexNested(m); }), RC_BUSY);
  EXPECT_EQ(onOtherThread([&] { return pkTryMutex(m); }), RC_BUSY);
  EXPECT_EQ(pkReleaseMutexNested(m), 0);
  EXPECT_EQ(pkReleaseMutexNested(m), 0);
}

TEST_F(MutexTest, IsLockedAndDoIHaveSeeTheHolder) {
  // Seeded with a value the call must overwrite, so the zero checked afterwards has to come from
  // pkIsMutexLocked.
  unsigned holder = 99;
  EXPECT_EQ(pkIsMutexLocked(m, &holder), 0);
  EXPECT_EQ(holder, 0u);
  ASSERT_EQ(pkAcquireMutex(m), 0);
  holder = 99;
  EXPECT_EQ(pkIsMutexLocked(m, &holder), 0); /* the caller holds it */
  EXPECT_EQ(holder, 0u);
  EXPECT_EQ(pkDoIhaveMutex(m), 1);
  unsigned self = psThreadSelf();
  unsigned seen = 0;
  // The other thread writes through the captured reference, and seen is read only after the helper
  // has joined it.
  EXPECT_EQ(onOtherThread([&] { return pkIsMutexLocked(m, &seen); }), 1);
  EXPECT_EQ(seen, self);
  EXPECT_EQ(onOtherThread([&] { return pkDoIhaveMutex(m); }), 0);
  EXPECT_EQ(pkReleaseMutex(m), 0);
  EXPECT_EQ(pkIsMutexLocked(m, nullptr), -1);
}

TEST_F(MutexTest, NestedAndPlainUsersExcludeEachOther) {
  // Deliberately not atomic: if plain and nested holders ever overlapped, increments could be lost
  // and the total would fall short.
  long counter = 0;
  // Atomic because a failed acquire is counted without the mutex held.
  std::atomic<int> failures{0};
  auto worker = [&](bool nested) {
    for (int i = 0; i < 20000; ++i) {
      if (nested) {
        // Zero is success, so the second acquire runs only if the first worked, and a failed pair
        // adds one to failures.
        if (pkAcquireMutexNested(m) || pkAcquireMutexNested(m)) ++failures;
        ++counter;
        if (pkReleaseMutexNested(m) || pkReleaseMutexNested(m)) ++failures;
      } else {
        if (pkAcquireMutex(m)) ++failures;
        ++counter;
        if (pkReleaseMutex(m)) ++failures;
      }
    }
  };
  std::thread a(worker, true), b(worker, true), c(worker, false), d(worker, false);
  a.join();
  b.join();
  c.join();
  d.join();
  EXPECT_EQ(failures.load(), 0);
  // Four workers of 20000 rounds each.
  EXPECT_EQ(counter, 80000);
  EXPECT_EQ(m->owner, 0u);
}

TEST(MutexNull, NullDescriptorsAndBundles) {
  EXPECT_EQ(pkAcquireMutex(nullptr), -1);
  EXPECT_EQ(pkAcquireMutexNested(nullptr), -1);
  EXPECT_EQ(pkTryMutex(nullptr), -1);
  EXPECT_EQ(pkTryMutexNested(nullptr), -1);
  EXPECT_EQ(pkReleaseMutex(nullptr), -1);
  EXPECT_EQ(pkReleaseMutexNested(nullptr), -1);
  EXPECT_EQ(pkIsMutexLocked(nullptr, nullptr), -1);
  // Destroying null succeeds, in the manner of free; the other descriptor calls here answer -1.
  EXPECT_EQ(pkDestroyMutex(nullptr), 0);
  EXPECT_EQ(pkInitCb(nullptr, 0), -1);
  EXPECT_EQ(pkDeleteCb(nullptr), -1);
  EXPECT_EQ(pkPostCb(nullptr), -1);
  EXPECT_EQ(pkWaitCb(nullptr), -1);
  EXPECT_EQ(pkTimedWaitCb(nullptr, 10), -1);
  EXPECT_EQ(pkWaitForCbToBeSignaled(nullptr, 1), -1);
  EXPECT_EQ(pkResetCb(nullptr), -1);
  // Value-initialised, so its mutex is null: this reaches the check behind the one for a null
  // bundle.
  conditionBundle noMutex{};
  EXPECT_EQ(pkWaitForCbToBeSignaled(&noMutex, 1), -1);
  // Returns nothing, so the test only requires that the call comes back.
  pkDestroyAllMutex();
}

// Stays outside the fixture, whose TearDown would destroy the already freed descriptor a second
// time. Takes at least two seconds because of the retry delay.
TEST(MutexDestroy, BusyMutexIsRetriedOnceAndFreedAnyway) {
  MutexDesc* m = pkCreateMutex();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(pkAcquireMutexNested(m), 0);
  /* Still held at both attempts: the second busy answer is returned and the
     descriptor is freed (the leak checker of the sanitizer build sees it). */
  EXPECT_EQ(pkDestroyMutex(m), EBUSY);
}

// The bundle is plain storage inside the fixture, unset until pkInitCb fills it. TearDown needs
// its mutex free, as for the descriptor fixture.
class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pkInitCb(&cb, 0), 0); }
  void TearDown() override { EXPECT_EQ(pkDeleteCb(&cb), 0); }
  conditionBundle cb;
};

TEST_F(BundleTest, InitLeavesItUnsignalled) {
  EXPECT_EQ(cb.signaled, 0);
  ASSERT_NE(cb.mutex, nullptr);
  EXPECT_EQ(cb.mutex->owner, 0u);
}

TEST_F(BundleTest, WaitAfterPostReturnsAtOnceAndStaysSignalled) {
  ASSERT_EQ(pkPostCb(&cb), 0);
  EXPECT_EQ(cb.signaled, 1);
  EXPECT_EQ(pkWaitForCbToBeSignaled(&cb, 0), 0);
  // Repeated because a wait does not consume the post. If it did, this call would block for good,
  // as 0 seconds means no limit.
  EXPECT_EQ(pkWaitForCbToBeSignaled(&cb, 0), 0);
  EXPECT_EQ(pkWaitForCbToBeSignaled(&cb, 1), 0);
  // Posts again, and its own wait is met at once by the flag.
  EXPECT_EQ(pkResetCb(&cb), 0);
  EXPECT_EQ(cb.mutex->owner, 0u);
}

TEST_F(BundleTest, TimedWaitWithoutPostTimesOut) {
  // One second becomes 1000 ms inside; this form locks and unlocks by itself.
  EXPECT_EQ(pkWaitForCbToBeSignaled(&cb, 1), RC_TIMEOUT);
  // The direct timed wait expects the caller to hold the mutex, and must hand it back held even
  // when time runs out.
  ASSERT_EQ(pkAcquireMutex(cb.mutex), 0);
  EXPECT_EQ(pkTimedWaitCb(&cb, 50), RC_TIMEOUT);
  EXPECT_EQ(pkDoIhaveMutex(cb.mutex), 1);
  EXPECT_EQ(pkReleaseMutex(cb.mutex), 0);
}

TEST_F(BundleTest, WaitRequiresTheBundleMutex) {
  EXPECT_EQ(pkWaitCb(&cb), -1);
  EXPECT_EQ(pkTimedWaitCb(&cb, 10), -1);
  ASSERT_EQ(pkAcquireMutex(cb.mutex), 0);
  // Here the mutex is held, but by the main thread: the wait demands that the caller be the
  // holder, not just that someone is.
  EXPECT_EQ(onOtherThread([&] { return pkWaitCb(&cb); }), -1);
  EXPECT_EQ(pkReleaseMutex(cb.mutex), 0);
}

TEST_F(BundleTest, WaiterWokenByPosterOwnsTheMutexAgain) {
  for (bool timed : {false, true}) {
    // Set back by hand, since the first pass leaves 1 and the second wait would return without
    // sleeping.
    cb.signaled = 0;
    ASSERT_EQ(pkAcquireMutex(cb.mutex), 0);
    /* The poster can only take the mutex once the wait has released it. */
    std::thread poster([&] { EXPECT_EQ(pkPostCb(&cb), 0); });
    // The long limit is only a backstop: in the timed pass a lost wakeup shows as RC_TIMEOUT
    // instead of a hang.
    int rc = timed ? pkTimedWaitCb(&cb, 60000) : pkWaitCb(&cb);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(cb.signaled, 1);
    // The poster stored its own id and then 0 while this thread slept, so the match proves that
    // the waiter wrote its id back.
    EXPECT_EQ(cb.mutex->owner, psThreadSelf());
    EXPECT_EQ(pkReleaseMutex(cb.mutex), 0);
    poster.join();
  }
}

TEST(BundleDelete, DeleteOfABusyBundleKeepsTheCondition) {
  conditionBundle cb;
  ASSERT_EQ(pkInitCb(&cb, 0), 0);
  ASSERT_EQ(pkAcquireMutex(cb.mutex), 0);
  // The mutex is busy at both attempts, so pkDeleteCb stops before the condition.
  EXPECT_EQ(pkDeleteCb(&cb), EBUSY); /* descriptor freed, condition left alone */
  EXPECT_EQ(cb.mutex, nullptr);
  // Success shows the condition was still alive; the test has to destroy it, because pkDeleteCb
  // did not.
  EXPECT_EQ(psDestroyCondition(&cb.condition), 0);
}

/* printf into a std::string, for texts that carry ids and addresses. */
template <typename... A>
std::string fmt(const char* format, A... args) {
  char buf[512];
  // Cuts at 511 characters, which leaves ample room for the texts built here.
  snprintf(buf, sizeof buf, format, args...);
  return buf;
}

/* Swaps the descriptor's mutex for an error-checking one, so that locking
   and unlocking fail in the ways a recursive mutex never does. */
void makeErrorCheck(MutexDesc* m) {
  // The mutex must be unlocked at this point. Owner and count are not touched, so a caller can set
  // them to disagree with the real lock state.
  pthread_mutex_destroy(&m->mutex);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // With this type a second lock by the same thread returns EDEADLK instead of nesting, and
  // unlocking a mutex that is not held returns EPERM.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&m->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

using MutexDiagTest = TraceTest;

TEST_F(MutexDiagTest, FailuresReachTheTraceWithTheirTexts) {
  std::string p = path("m.trc");
  trEnable("", 1);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  TR_GENERAL = TR_THREAD = 1;
  const unsigned self = psThreadSelf();
  // The helper returns int, so the id goes through a cast and back. That thread has ended by now;
  // only a number different from self is needed.
  const unsigned other = static_cast<unsigned>(onOtherThread([] { return (int)psThreadSelf(); }));
  // The expected texts are added inside run because several carry the address of an object that
  // exists only during the case.
  struct Case {
    const char* what;
    int rc;
    /* Runs the failing call and adds the texts it must trace. */
    std::function<int(std::vector<std::string>&)> run;
  } cases[] = {
      {"acquire null", -1,
       [](std::vector<std::string>& w) {
         w.push_back("pkAcquireMutex(): NULL mutex specifed.\n");
         return pkAcquireMutex(nullptr);
       }},
      {"acquire nested null", -1,
       [](std::vector<std::string>& w) {
         w.push_back("pkAcquireMutexNested(): NULL mutex specifed.\n");
         return pkAcquireMutexNested(nullptr);
       }},
      {"release null", -1,
       [](std::vector<std::string>& w) {
         w.push_back("pkReleaseMutex(): NULL mutex specifed.\n");
         return pkReleaseMutex(nullptr);
       }},
      {"release nested null", -1,
       [](std::vector<std::string>& w) {
         w.push_back("pkReleaseMutexNested(): NULL mutex specifed.\n");
         return pkReleaseMutexNested(nullptr);
       }},
      {"try null", -1,
       [](std::vector<std::string>& w) {
         w.push_back("pkTryMutex(): NULL mutex specifed.\n");
         return pkTryMutex(nullptr);
       }},
      {"try nested null", -1,
       [](std::vector<std::string>& w) {
         w.push_back("pkTryMutexNested(): NULL mutex specifed.\n");
         return pkTryMutexNested(nullptr);
       }},
      {"post null", -1,
       [](std::vector<std::string>& w) {
         w.push_back("pkPostCb(): NULL condition bundle specifed.\n");
         return pkPostCb(nullptr);
       }},
      {"acquire lock fails", RC_DEADLOCK,
       [&](std::vector<std::string>& w) {
         MutexDesc* m = pkCreateMutex();
         makeErrorCheck(m);
         // Locking past the descriptor matters: with the owner recorded, pkAcquireMutex would
         // refuse early with the same code but another text, and psMutexLock would never run.
         pthread_mutex_lock(&m->mutex); /* under the descriptor: owner stays 0 */
         w.push_back("psMutexLock : D E A D L O C K\n");
         w.push_back(fmt("pkAcquireMutex() Acquire Mutex by thread %u failed: psMutexLock(): rc=%d.\n",
                         self, RC_DEADLOCK));
         int rc = pkAcquireMutex(m);
         EXPECT_EQ(m->owner, 0u);
         pthread_mutex_unlock(&m->mutex);
         pkDestroyMutex(m);
         return rc;
       }},
      {"acquire nested lock fails", RC_DEADLOCK,
       [&](std::vector<std::string>& w) {
         MutexDesc* m = pkCreateMutex();
         makeErrorCheck(m);
         pthread_mutex_lock(&m->mutex);
         w.push_back(fmt(
             "pkAcquireMutexNested(): Acquire Mutex by thread %u failed: psMutexLock(): rc=%d.\n",
             self, RC_DEADLOCK));
         int rc = pkAcquireMutexNested(m);
         EXPECT_EQ(m->owner, 0u);
         // Count is set only after a successful lock, so the failure leaves it at 0.
         EXPECT_EQ(m->count, 0);
         pthread_mutex_unlock(&m->mutex);
         pkDestroyMutex(m);
         return rc;
       }},
      {"release unlock fails", EPERM,
       [&](std::vector<std::string>& w) {
         MutexDesc* m = pkCreateMutex();
         makeErrorCheck(m);
         // Passes the holder check, and the unlock that follows then fails with EPERM.
         m->owner = self; /* recorded as held, but not locked */
         w.push_back(fmt("pkRelaseMutex(): Release Mutex failed: rc=%d.\n", EPERM));
         int rc = pkReleaseMutex(m);
         pkDestroyMutex(m);
         return rc;
       }},
      {"release nested unlock fails", EPERM,
       [&](std::vector<std::string>& w) {
         MutexDesc* m = pkCreateMutex();
         makeErrorCheck(m);
         m->owner = self;
         // Depth 1 makes this the last release; a higher count would return before the unlock.
         m->count = 1;
         w.push_back(fmt("pkRelaseMutexNested(): thread %u failed to unlock mutex %p: rc=%d.\n", self,
                         static_cast<void*>(m), EPERM));
         int rc = pkReleaseMutexNested(m);
         pkDestroyMutex(m);
         return rc;
       }},
      {"release of another thread's mutex", 0,
       [&](std::vector<std::string>& w) {
         MutexDesc* m = pkCreateMutex();
         // Only the field is forged, the mutex stays unlocked, so no second thread has to be kept
         // running.
         m->owner = other;
         w.push_back(fmt("pkRelaseMutex(): attempt to unlock mutex %p by thread %u failed, the mutex "
                         "was locked by a different thread (tid=%u).\n",
                         static_cast<void*>(m), self, other));
         int rc = pkReleaseMutex(m);
         EXPECT_EQ(m->owner, other);
         m->owner = 0;
         pkDestroyMutex(m);
         return rc;
       }},
      {"wait without the bundle mutex", -1,
       [&](std::vector<std::string>& w) {
         conditionBundle cb;
         pkInitCb(&cb, 0);
         w.push_back(fmt("pkWaitCb(): thread %u: mutex not held on condition bundle %p.\n", self,
                         static_cast<void*>(&cb)));
         w.push_back(fmt("pkTimedWaitCb(): thread %u: mutex not held on condition bundle %p.\n", self,
                         static_cast<void*>(&cb)));
         int rc = pkWaitCb(&cb);
         int rc2 = pkTimedWaitCb(&cb, 10);
         pkDeleteCb(&cb);
         // Both waits must give the same code; -99 is expected by no case, so a difference fails
         // this one.
         return rc == rc2 ? rc : -99;
       }},
      {"destroy of a busy mutex", EBUSY,
       [&](std::vector<std::string>& w) {
         MutexDesc* m = pkCreateMutex();
         pkAcquireMutexNested(m);
         w.push_back("psMutexDestroy(): The mutex is busy\n");
         // Formatted before the call, which frees the descriptor.
         w.push_back(fmt("pkDestroyMutex(): Destroy Mutex %p by thread %u failed: rc=%d.\n",
                         static_cast<void*>(m), self, EBUSY));
         return pkDestroyMutex(m); /* waits two seconds for the retry */
       }},
  };
  for (const Case& c : cases) {
    // Marks the end of the trace so far, so that a text left by an earlier case cannot satisfy
    // this one.
    const size_t before = readFile(p).size();
    std::vector<std::string> want;
    // Fills want as well as returning the code, so it must run before the loop over the texts.
    EXPECT_EQ(c.run(want), c.rc) << c.what;
    const std::string s = readFile(p).substr(before);
    // Moves past each match, so the texts must appear in the listed order, with other lines
    // allowed between them. A 26-character text found at 40 makes the next search start at 66; a
    // miss leaves the position as it was.
    size_t at = 0;
    for (const std::string& line : want) {
      size_t found = s.find(line, at);
      EXPECT_NE(found, std::string::npos) << c.what << ": " << line << "in:\n" << s;
      if (found != std::string::npos) at = found + line.size();
    }
  }
  // These levels are globals and would otherwise stay on for tests that run later in the same
  // process.
  TR_GENERAL = TR_THREAD = 0;
}

}  // namespace
