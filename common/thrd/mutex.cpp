/* Mutexes with owner and nesting count, and one-shot condition bundles. */
#include "common/thrd/mutex.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "common/thrd/thread.h"
#include "common/ut/rcodes.h"
#include "common/ut/trace.h"

// The level is tested before the arguments are evaluated, so a detail trace costs one comparison
// while it is off. The do/while wrapper makes the macro a single statement, usable in an unbraced
// if.
#define MUTEX_DETAIL(...)                                              \
  do {                                                                 \
    if (TR_THREAD_DETAIL) TRACE_VA(TR_THREAD_DETAIL, TR_FILE, __LINE__, __VA_ARGS__); \
  } while (0)

#define DIAG(...) trLogDiagMsg(TR_FILE, __LINE__, TR_GENERAL, __VA_ARGS__)

namespace {

/* owner is written by the holder and read by any thread, which only uses it
   to learn whether it is the holder itself. */
inline unsigned ownerOf(const MutexDesc* m) { return __atomic_load_n(&m->owner, __ATOMIC_RELAXED); }
// Written only while the pthread mutex is held: after a successful lock, before an unlock, and
// around a condition wait.
inline void setOwner(MutexDesc* m, unsigned id) { __atomic_store_n(&m->owner, id, __ATOMIC_RELAXED); }

// Gives a firm answer without taking the lock: a thread's own id is stored and cleared by that
// thread alone, so a racing read can show 0 or some other id but never a false match.
inline bool heldBy(const MutexDesc* m, unsigned self) { return psThreadEqual(ownerOf(m), self) != 0; }

// Diagnostic only. The holder is a snapshot and may have released the mutex before the line is
// written.
void traceWaiting(const char* op, MutexDesc* m, unsigned self, unsigned holder) {
  TRACE_VA(TR_MUTEXLOCK, TR_FILE, __LINE__, "%s(): thread %u waiting for mutex %p held by thread %u.\n",
           op, self, static_cast<void*>(m), holder);
}

}  // namespace

MutexDesc* pkCreateMutex() {
  MutexDesc* m = static_cast<MutexDesc*>(malloc(sizeof(MutexDesc)));
  if (m == nullptr) {
    DIAG("pkCreateMutex(): memory allocation error .\n");
    return nullptr;
  }
  // malloc leaves the memory unset, and 0 is what the other operations take as "nobody holds it".
  m->owner = 0;
  m->count = 0;
  int rc = psMutexInit(&m->mutex, nullptr, "MutexDesc");
  if (rc != 0) {
    DIAG("pkCreateMutex(): failed to create and initialize mutex: psMutexInit(): failed: rc=%d.\n", rc);
    free(m);
    return nullptr;
  }
  MUTEX_DETAIL("pkCreateMutex(): mutex %p created.\n", static_cast<void*>(m));
  return m;
}

// Plain acquire: blocks until the mutex is free, then records the caller as owner. It leaves count
// alone, since that field belongs to the nested pair.
int pkAcquireMutex(MutexDesc* m) {
  if (m == nullptr) {
    DIAG("pkAcquireMutex(): NULL mutex specifed.\n");
    return -1;
  }
  unsigned self = psThreadSelf();
  MUTEX_DETAIL("pkAcquireMutex(): thread %u acquiring mutex %p.\n", self, static_cast<void*>(m));
  /* The plain pair does not nest: a second plain acquire by the holder would
     take the recursive mutex twice, and the one plain release would leave it
     locked for good. */
  if (heldBy(m, self)) {
    DIAG("pkAcquireMutex(): thread %u already holds mutex %p; plain acquire refused.\n", self,
         static_cast<void*>(m));
    return RC_DEADLOCK;
  }
  if (TR_MUTEXLOCK) {
    // The query answers 1 only when another thread holds the mutex, so an uncontended acquire
    // traces no waiting line.
    unsigned holder = 0;
    if (pkIsMutexLocked(m, &holder) == 1) traceWaiting("pkAcquireMutex", m, self, holder);
  }
  int rc = psMutexLock(&m->mutex);
  if (rc != 0) {
    DIAG("pkAcquireMutex() Acquire Mutex by thread %u failed: psMutexLock(): rc=%d.\n", self, rc);
    return rc;
  }
  // Stored only after the lock succeeds; a failed lock returns above and leaves the owner field
  // untouched.
  setOwner(m, self);
  if (TR_MUTEXLOCK)
    TRACE_VA(TR_MUTEXLOCK, TR_FILE, __LINE__, "pkAcquireMutex(): thread %u acquired mutex %p.\n",
             self, static_cast<void*>(m));
  return 0;
}

// Only the outermost acquire locks the pthread mutex; deeper ones just raise count. Three acquires
// give counts 1, 2, 3 with one psMutexLock, and three releases give 2, 1, 0 with one
// psMutexUnlock.
int pkAcquireMutexNested(MutexDesc* m) {
  if (m == nullptr) {
    DIAG("pkAcquireMutexNested(): NULL mutex specifed.\n");
    return -1;
  }
  unsigned self = psThreadSelf();
  if (heldBy(m, self)) {
    // No atomic is needed: count is changed only by the thread that holds the mutex.
    m->count++;
    MUTEX_DETAIL("pkAcquireMutexNested(): thread %u mutex %p count %d.\n", self,
                 static_cast<void*>(m), m->count);
    return 0;
  }
  if (TR_MUTEXLOCK) {
    unsigned holder = ownerOf(m);
    if (holder != 0) traceWaiting("pkAcquireMutexNested", m, self, holder);
  }
  int rc = psMutexLock(&m->mutex);
  if (rc != 0) {
    DIAG("pkAcquireMutexNested(): Acquire Mutex by thread %u failed: psMutexLock(): rc=%d.\n", self,
         rc);
    return rc;
  }
  // Set rather than incremented, so a new holder starts at depth 1 whatever was there before.
  m->count = 1;
  setOwner(m, self);
  MUTEX_DETAIL("pkAcquireMutexNested(): thread %u locked mutex %p.\n", self, static_cast<void*>(m));
  return 0;
}

namespace {

// Shared by both try functions. Busy is an ordinary answer and is returned without a diagnostic;
// other failures are logged and folded into -1.
int tryLock(MutexDesc* m, const char* op, unsigned self) {
  int rc = psMutexTryLock(&m->mutex);
  if (rc == 0) return 0;
  if (rc == RC_BUSY) return RC_BUSY;
  DIAG("%s(): thread %u failed: psMutexTryLock(): rc=%d.\n", op, self, rc);
  return -1;
}

}  // namespace

int pkTryMutex(MutexDesc* m) {
  if (m == nullptr) {
    DIAG("pkTryMutex(): NULL mutex specifed.\n");
    return -1;
  }
  unsigned self = psThreadSelf();
  if (heldBy(m, self)) { /* as in pkAcquireMutex: the plain pair does not nest */
    DIAG("pkTryMutex(): thread %u already holds mutex %p; plain acquire refused.\n", self,
         static_cast<void*>(m));
    // The blocking form answers RC_DEADLOCK in this case, so callers cannot compare the two
    // functions by one code.
    return -1;
  }
  int rc = tryLock(m, "pkTryMutex", self);
  if (rc == 0) setOwner(m, self);
  MUTEX_DETAIL("pkTryMutex(): thread %u mutex %p rc=%d.\n", self, static_cast<void*>(m), rc);
  return rc;
}

int pkTryMutexNested(MutexDesc* m) {
  if (m == nullptr) {
    DIAG("pkTryMutexNested(): NULL mutex specifed.\n");
    return -1;
  }
  unsigned self = psThreadSelf();
  // A holder's repeated try succeeds without touching the pthread mutex and needs its own matching
  // nested release.
  if (heldBy(m, self)) {
    m->count++;
    return 0;
  }
  int rc = tryLock(m, "pkTryMutexNested", self);
  if (rc == 0) {
    m->count = 1;
    setOwner(m, self);
  }
  MUTEX_DETAIL("pkTryMutexNested(): thread %u mutex %p rc=%d.\n", self, static_cast<void*>(m), rc);
  return rc;
}

int pkReleaseMutex(MutexDesc* m) {
  if (m == nullptr) {
    DIAG("pkReleaseMutex(): NULL mutex specifed.\n");
    return -1;
  }
  unsigned self = psThreadSelf();
  // One snapshot of the owner decides between the three outcomes below: held by the caller, free,
  // or held by someone else.
  unsigned holder = ownerOf(m);
  if (psThreadEqual(holder, self)) {
    // Must come before the unlock. Once the mutex is open another thread can lock it and store its
    // id, which a later clear would wipe out. If the unlock then fails, owner is already 0.
    setOwner(m, 0);
    int rc = psMutexUnlock(&m->mutex);
    if (rc != 0) DIAG("pkRelaseMutex(): Release Mutex failed: rc=%d.\n", rc);
    MUTEX_DETAIL("pkReleaseMutex(): thread %u released mutex %p rc=%d.\n", self,
                 static_cast<void*>(m), rc);
    return rc;
  }
  if (holder == 0) {
    MUTEX_DETAIL("pkReleaseMutex(): mutex %p is not held; nothing to release.\n",
                 static_cast<void*>(m));
    // The pthread unlock is skipped, because no lock through this descriptor stands behind it.
    return 0;
  }
  DIAG("pkRelaseMutex(): attempt to unlock mutex %p by thread %u failed, the mutex was locked by a "
       "different thread (tid=%u).\n",
       static_cast<void*>(m), self, holder);
  // The mismatch shows only in the diagnostic; the result is 0 and the real holder keeps the
  // mutex.
  return 0;
}

int pkReleaseMutexNested(MutexDesc* m) {
  if (m == nullptr) {
    DIAG("pkReleaseMutexNested(): NULL mutex specifed.\n");
    return -1;
  }
  unsigned self = psThreadSelf();
  // A caller that is not the holder gets 0 with no diagnostic, unlike in pkReleaseMutex.
  if (!heldBy(m, self)) return 0;
  // The old value is compared, so 1 drops to 0 and unlocks, while 3 drops to 2 and returns below
  // with the mutex still held.
  if (m->count-- == 1) {
    setOwner(m, 0);
    int rc = psMutexUnlock(&m->mutex);
    if (rc != 0)
      DIAG("pkRelaseMutexNested(): thread %u failed to unlock mutex %p: rc=%d.\n", self,
           static_cast<void*>(m), rc);
    MUTEX_DETAIL("pkReleaseMutexNested(): thread %u unlocked mutex %p.\n", self,
                 static_cast<void*>(m));
    return rc;
  }
  MUTEX_DETAIL("pkReleaseMutexNested(): thread %u mutex %p count %d.\n", self, static_cast<void*>(m),
               m->count);
  return 0;
}

int pkDoIhaveMutex(MutexDesc* m) {
  if (m == nullptr) {
    DIAG("pkDoIhaveMutex(): NULL mutex specifed.\n");
    return -1;
  }
  return heldBy(m, psThreadSelf()) ? 1 : 0;
}

// Asks whether another thread is in the way: 1 with its id, or 0 both for a free mutex and for one
// the caller holds. The answer can be out of date on return; use pkDoIhaveMutex to ask about the
// caller itself.
int pkIsMutexLocked(MutexDesc* m, unsigned* owner) {
  if (m == nullptr) {
    DIAG("pkIsMutexLocked(): NULL mutex specifed.\n");
    return -1;
  }
  if (owner == nullptr) return -1;
  *owner = 0;
  unsigned holder = ownerOf(m);
  if (holder != 0 && !psThreadEqual(holder, psThreadSelf())) {
    *owner = holder;
    return 1;
  }
  return 0;
}

// Can block the caller for two seconds when the mutex is busy. The pointer must not be used
// afterwards, whatever the result.
int pkDestroyMutex(MutexDesc* m) {
  if (m == nullptr) return 0;
  int rc = psMutexDestroy(&m->mutex);
  if (rc == EBUSY) {
    TRACE_VA(TR_THREAD, TR_FILE, __LINE__,
             "pkDestroyMutex(): mutex %p is busy; retrying in 2000 milliseconds.\n",
             static_cast<void*>(m));
    psThreadDelay(2000);
    rc = psMutexDestroy(&m->mutex);
  }
  if (rc != 0)
    DIAG("pkDestroyMutex(): Destroy Mutex %p by thread %u failed: rc=%d.\n", static_cast<void*>(m),
         psThreadSelf(), rc);
  free(m); /* also after a failure: the descriptor is gone either way */
  return rc;
}

void pkDestroyAllMutex() { psDestroyAllMutex(); }

/* -------------------------------------------------------- condition bundles */

int pkInitCb(conditionBundle* cb, int) {
  if (cb == nullptr) {
    DIAG("pkInitCb(): NULL condition bundle specifed.\n");
    return -1;
  }
  // Both fields get values before the first call that can fail, so a failed init leaves a null
  // mutex rather than garbage.
  cb->signaled = 0;
  cb->mutex = nullptr;
  // A condition failure is reported as 1, a mutex failure below as -1.
  if (psCreateCondition(&cb->condition) != 0) return 1;
  cb->mutex = pkCreateMutex();
  if (cb->mutex == nullptr) {
    psDestroyCondition(&cb->condition);
    return -1;
  }
  return 0;
}

int pkDeleteCb(conditionBundle* cb) {
  if (cb == nullptr) {
    DIAG("pkDeleteCb(): NULL condition bundle specifed.\n");
    return -1;
  }
  int rc = pkDestroyMutex(cb->mutex);
  cb->mutex = nullptr; /* freed in every case */
  // The condition is destroyed only after the mutex went cleanly; otherwise it stays and the
  // caller still has it to destroy.
  if (rc == 0) rc = psDestroyCondition(&cb->condition);
  return rc;
}

int pkPostCb(conditionBundle* cb) {
  if (cb == nullptr) {
    DIAG("pkPostCb(): NULL condition bundle specifed.\n");
    return -1;
  }
  int rc = pkAcquireMutex(cb->mutex);
  if (rc != 0) return rc;
  // Set under the mutex, so a waiter cannot test the flag, miss the post and then sleep. The flag
  // stays 1, and later waits return at once.
  cb->signaled = 1;
  psSignalCondition(&cb->condition);
  return pkReleaseMutex(cb->mutex);
}

namespace {

/* The caller must hold the bundle's mutex; a poster that takes it during the
   wait leaves its own id in owner, so the waiter writes its id back. */
int waitOn(conditionBundle* cb, const char* op, int milliseconds, bool timed) {
  if (cb == nullptr || cb->mutex == nullptr) {
    DIAG("%s(): NULL condition bundle specifed.\n", op);
    return -1;
  }
  unsigned self = psThreadSelf();
  if (!heldBy(cb->mutex, self)) {
    DIAG("%s(): thread %u: mutex not held on condition bundle %p.\n", op, self,
         static_cast<void*>(cb));
    return -1;
  }
  int rc = 0;
  if (cb->signaled) return 0;
  // The condition wait gives up the pthread mutex underneath, so the descriptor must stop naming
  // this thread as holder while it sleeps.
  setOwner(cb->mutex, 0);
  if (timed) {
    rc = psTimedWaitCondition(&cb->condition, &cb->mutex->mutex, milliseconds, cb);
  } else {
    // Condition waits may wake without a post, so the flag is tested again each time.
    while (!cb->signaled) {
      rc = psWaitCondition(&cb->condition, &cb->mutex->mutex);
      if (rc != 0) break;
    }
  }
  // The wait returns with the pthread mutex taken again, after a timeout as well, so the caller
  // can release it as usual.
  setOwner(cb->mutex, self);
  MUTEX_DETAIL("%s(): thread %u bundle %p rc=%d.\n", op, self, static_cast<void*>(cb), rc);
  return rc;
}

}  // namespace

int pkWaitCb(conditionBundle* cb) { return waitOn(cb, "pkWaitCb", 0, false); }

int pkTimedWaitCb(conditionBundle* cb, int milliseconds) {
  return waitOn(cb, "pkTimedWaitCb", milliseconds, true);
}

// Takes and releases the bundle's mutex itself, so the caller must not already hold it. Zero
// seconds means no time limit.
int pkWaitForCbToBeSignaled(conditionBundle* cb, unsigned seconds) {
  if (cb == nullptr) {
    DIAG("pkWaitForCbToBeSignaled(): NULL condition bundle specifed.\n");
    return -1;
  }
  if (cb->mutex == nullptr) return -1;
  int rc = pkAcquireMutex(cb->mutex);
  if (rc != 0) return rc;
  int wrc;
  if (seconds != 0) {
    // Keeps the product within int: 2147483 seconds become 2147483000 ms, while 2147484 would
    // exceed INT_MAX and is capped there.
    int ms = seconds > static_cast<unsigned>(INT_MAX / 1000) ? INT_MAX : static_cast<int>(seconds) * 1000;
    wrc = pkTimedWaitCb(cb, ms);
  } else {
    wrc = pkWaitCb(cb);
  }
  // A timeout is an expected answer and goes back to the caller without a diagnostic.
  if (wrc != 0 && wrc != RC_TIMEOUT)
    DIAG("pkWaitForCbToBeSignaled(): thread %u: wait on condition bundle %p failed: rc=%d.\n",
         psThreadSelf(), static_cast<void*>(cb), wrc);
  pkReleaseMutex(cb->mutex);
  return wrc;
}

// Posts, then waits up to two seconds on the same bundle. The post leaves signaled at 1, and the
// wait does not clear it.
int pkResetCb(conditionBundle* cb) {
  int rc = pkPostCb(cb);
  if (rc != 0) {
    DIAG("pkResetCb(): thread %u: post on condition bundle %p failed: rc=%d.\n", psThreadSelf(),
         static_cast<void*>(cb), rc);
    return rc;
  }
  rc = pkWaitForCbToBeSignaled(cb, 2);
  // Running out of time counts as success here.
  if (rc == RC_TIMEOUT) return 0;
  if (rc != 0)
    DIAG("pkResetCb(): thread %u: wait on condition bundle %p failed: rc=%d.\n", psThreadSelf(),
         static_cast<void*>(cb), rc);
  return rc;
}
