/* Thread, signal and process services over POSIX threads. */
#include "common/thrd/thread.h"

#include <errno.h>
#include <sched.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <map>

#include "common/thrd/mutex.h"
#include "common/ut/rcodes.h"
#include "common/ut/timer.h"
#include "common/ut/trace.h"

// Starts threads through a gate that enters each new kernel thread id in a live-thread map before
// the caller's routine runs; the exit, liveness and kill calls use that map under one mutex. The
// map, the main thread id and the process id are set up once, on first use. Shutdown signals are
// blocked and collected by psWaitShutdown, while trap signals go to psTrapHandler, which ends one
// thread on SIGUSR1 and otherwise aborts the process. psWaitShutdown raises bInSignalExit, which
// turns the mutex wrappers into calls that report success without touching the mutex. The signals
// must be blocked before other threads start, because a new thread inherits its creator's mask.
int bInSignalExit = 0;
int ThreadExitCode = 0;

namespace {

const ThreadHooks* gHooks = nullptr; /* the instrumentation engine's, once it started */

// The acquire load pairs with the release store in psSetThreadHooks, so a thread that sees the
// pointer also sees the filled-in table behind it. The pointer is kept, not a copy, so the table
// must outlive its registration.
inline const ThreadHooks* hooks() { return __atomic_load_n(&gHooks, __ATOMIC_ACQUIRE); }

/* Process-wide state, filled on first use: the main thread and process and
   the table of live threads. */
pthread_once_t gProcessOnce = PTHREAD_ONCE_INIT;
unsigned gMainThread = 0;
pid_t gMainProcess = 0;
// Maps a thread id to true while the thread is alive. A finished thread keeps its entry with the
// value false. Access after set-up is under ThreadIDMapMutex.
std::map<unsigned, bool>* gThreadIDMap = nullptr;
pthread_mutex_t ThreadIDMapMutex = PTHREAD_MUTEX_INITIALIZER;

// Runs under pthread_once, so it fills the map without taking the mutex. The main thread is
// entered here because it never passes through gateStart.
void initProcessState() {
  gMainProcess = getpid();
  /* The initial thread of a Linux process has the process id as its id. */
  gMainThread = static_cast<unsigned>(gMainProcess);
  gThreadIDMap = new std::map<unsigned, bool>;
  (*gThreadIDMap)[gMainThread] = true;
}

void ensureProcessState() { pthread_once(&gProcessOnce, initProcessState); }

inline bool inSignalExit() { return __atomic_load_n(&bInSignalExit, __ATOMIC_ACQUIRE) != 0; }

/* Marks id in the live-thread table. */
void markThread(unsigned id, bool alive) {
  ensureProcessState();
  psMutexLock(&ThreadIDMapMutex);
  (*gThreadIDMap)[id] = alive;
  psMutexUnlock(&ThreadIDMapMutex);
}

/* Hand-over between psThreadCreate and the new thread: the new thread
   publishes its id before it runs the caller's routine. */
struct StartGate {
  void* (*routine)(void*);
  void* arg;
  unsigned tid;
  sem_t ready;
};

// Entry point of threads made by psThreadCreate. The gate lives on the creator's stack and may
// vanish as soon as the semaphore is posted, so routine and arg are copied out first.
void* gateStart(void* p) {
  StartGate* gate = static_cast<StartGate*>(p);
  void* (*routine)(void*) = gate->routine;
  void* arg = gate->arg;
  unsigned self = psThreadSelf();
  /* Registered while the creator still waits, before any hook of the thread. */
  if (const ThreadHooks* h = hooks()) h->threadStarted(self);
  // Marking before the post guarantees that the id is already in the table when psThreadCreate
  // hands it to its caller.
  markThread(self, true);
  gate->tid = self;
  sem_post(&gate->ready); /* gate belongs to the creator from here on */
  return routine(arg);
}

/* Start record of psAPIthreadCreate. */
struct ApiStart {
  void* (*routine)(void*);
  void* arg;
};

// Takes ownership of the heap record and frees it before running the routine, so nothing leaks if
// the routine ends in pthread_exit instead of returning. The routine's own result is dropped; a
// normal return yields a null exit value.
void* apiStart(void* p) {
  ApiStart rec = *static_cast<ApiStart*>(p);
  free(p);
  rec.routine(rec.arg);
  return nullptr;
}

// Signals that psSetupSignals routes to psTrapHandler. SIGUSR1 is among them because psThreadKill
// uses it to end a single thread.
const int kTrapSignals[] = {SIGILL,
#ifdef SIGEMT
                            SIGEMT,
#endif
                            SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGUSR1};

// Signals blocked in the calling thread and fetched synchronously by psWaitShutdown. SIGTERM must
// stay in the list: psSignalProcess and psSignalShutdownEvent send it to wake that wait.
const int kShutdownSignals[] = {SIGQUIT, SIGTRAP, SIGABRT, SIGTERM, SIGPWR, SIGXCPU, SIGXFSZ};

void fillSet(sigset_t* set, const int* sigs, size_t n) {
  sigemptyset(set);
  for (size_t i = 0; i < n; ++i) sigaddset(set, sigs[i]);
}

const char* shutdownSignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    default: return "";
  }
}

/* Sets the plain disposition (SIG_IGN or SIG_DFL) of sig; sigaction's result. */
int setDisposition(int sig, void (*disposition)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = disposition;
  sigemptyset(&sa.sa_mask);
  return sigaction(sig, &sa, nullptr);
}

}  // namespace

int getGlobalInSignal() { return __atomic_load_n(&bInSignalExit, __ATOMIC_ACQUIRE); }

/* ---------------------------------------------------------------- mutexes */

int psMutexInit(pthread_mutex_t* mutex, pthread_mutexattr_t* attr, const char*) {
  return qelMutexInit(mutex, attr);
}

int qelMutexInit(pthread_mutex_t* mutex, pthread_mutexattr_t* attr) {
  // A caller's attribute object is used as it stands, so the mutex is recursive only if that
  // object says so.
  if (attr != nullptr) return pthread_mutex_init(mutex, attr);
  pthread_mutexattr_t recursive;
  int rc = pthread_mutexattr_init(&recursive);
  if (rc != 0) return rc;
  rc = pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(mutex, &recursive);
  // Destroying the attributes does not affect a mutex already initialised from them, and it is
  // needed on the failure path too.
  pthread_mutexattr_destroy(&recursive);
  return rc;
}

int psMutexLock(pthread_mutex_t* mutex, unsigned short) {
  // During shutdown the caller is told it has the lock although nothing was locked. psMutexUnlock
  // makes the same test, so a pair that starts after the flag is set stays balanced.
  if (inSignalExit()) return 0;
  int rc = pthread_mutex_lock(mutex);
  if (rc == 0) return 0;
  // A recursive mutex does not report EDEADLK on relocking by its owner; the code comes from types
  // that check for it. Any other error falls through to RC_NO_MEMORY, whatever its cause.
  if (rc == EDEADLK) {
    TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "psMutexLock : D E A D L O C K\n");
    return RC_DEADLOCK;
  }
  TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "psMutexLock : OUT OF MEMORY\n");
  return RC_NO_MEMORY;
}

int psMutexUnlock(pthread_mutex_t* mutex) {
  if (inSignalExit()) return 0;
  return pthread_mutex_unlock(mutex);
}

int psMutexTryLock(pthread_mutex_t* mutex) {
  if (inSignalExit()) return 0;
  int rc = pthread_mutex_trylock(mutex);
  if (rc == 0) return 0;
  // Only contention gets a code of its own; other errors collapse to -1 and the POSIX number is
  // lost.
  return rc == EBUSY ? RC_BUSY : -1;
}

int psMutexDestroy(pthread_mutex_t* mutex) {
  if (inSignalExit()) return 0;
  int rc = pthread_mutex_destroy(mutex);
  if (rc == EBUSY)
    TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "%s: The mutex is busy\n", "psMutexDestroy()");
  else if (rc == EINVAL)
    TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "%s: Invalid mutex\n", "psMutexDestroy()");
  else if (rc != 0)
    TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "%s: pthread_mutex_destroy() returned %d\n",
             "psMutexDestroy()", rc);
  return rc;
}

/* ------------------------------------------------------------- conditions */

int psCreateCondition(pthread_cond_t* cond) {
  pthread_condattr_t attr;
  int rc = pthread_condattr_init(&attr);
  if (rc == 0) {
    // Default attributes tie timed waits to CLOCK_REALTIME, so deadlines must be absolute
    // wall-clock times.
    rc = pthread_cond_init(cond, &attr);
    pthread_condattr_destroy(&attr);
  }
  if (rc != 0) trLogDiagMsg(TR_FILE, __LINE__, TR_THREAD, "Create condition failed: %d.\n", rc);
  return rc;
}

int psWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex) {
  if (const ThreadHooks* h = hooks()) h->waitBegins();
  int rc = pthread_cond_wait(cond, mutex);
  // The hooks are read afresh after the wait, so an engine that registers meanwhile gets waitEnds
  // without a waitBegins.
  if (const ThreadHooks* h = hooks()) h->waitEnds();
  if (rc == 0) return 0;
  TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "Condition wait failed: error %d\n", rc);
  return RC_GENERAL_FAILURE;
}

// Negative delays count as 0. With now = 10 s 900000 us and 1250 ms, sec starts as 11 and nsec as
// 900000000 + 250000000 = 1150000000; the carry gives 12 s and 150000000 ns. Without the carry
// tv_nsec could reach a full second, which pthread_cond_timedwait rejects with EINVAL.
void psCalcDeadline(const struct timeval* now, int milliseconds, struct timespec* deadline) {
  if (milliseconds < 0) milliseconds = 0;
  long long sec = static_cast<long long>(now->tv_sec) + milliseconds / 1000;
  long long nsec = static_cast<long long>(now->tv_usec) * 1000LL +
                   static_cast<long long>(milliseconds % 1000) * 1000000LL;
  if (nsec >= 1000000000LL) {
    sec += nsec / 1000000000LL;
    nsec %= 1000000000LL;
  }
  deadline->tv_sec = static_cast<time_t>(sec);
  deadline->tv_nsec = static_cast<long>(nsec);
}

int psTimedWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex, int milliseconds,
                         conditionBundle* cb) {
  struct timeval now;
  GetTod(&now);
  struct timespec deadline;
  psCalcDeadline(&now, milliseconds, &deadline);
  // The deadline is computed once, outside the loop, so spurious wake-ups do not lengthen the
  // total wait. The flag is looked at only after a wait returns, with the mutex held again.
  for (;;) {
    int rc = pthread_cond_timedwait(cond, mutex, &deadline);
    if (rc == 0) {
      if (cb == nullptr || cb->signaled) return 0;
      continue; /* woken without the flag: wait on toward the same deadline */
    }
    // The flag may have been set between the time-out and the reacquiring of the mutex; that
    // counts as success.
    if (rc == ETIMEDOUT) return (cb != nullptr && cb->signaled) ? 0 : RC_TIMEOUT;
    return rc;
  }
}

int psSignalCondition(pthread_cond_t* cond) {
  int rc = pthread_cond_signal(cond);
  if (rc != 0) trLogDiagMsg(TR_FILE, __LINE__, TR_THREAD, "Signal condition failed: %d.\n", rc);
  return rc;
}

int psDestroyCondition(pthread_cond_t* cond) {
  if (inSignalExit()) return 0;
  int rc;
  // EBUSY means threads still wait on the condition. Each round wakes them and yields the
  // processor so that they can leave, and the loop lasts until destroy gives another answer.
  while ((rc = pthread_cond_destroy(cond)) == EBUSY) {
    pthread_cond_broadcast(cond);
    sched_yield();
  }
  if (rc != 0) trLogDiagMsg(TR_FILE, __LINE__, TR_THREAD, "Destroy condition failed: %d.\n", rc);
  return rc;
}

/* ------------------------------------------------------ threads, process */

unsigned psThreadSelf() { return static_cast<unsigned>(gettid()); }

int psThreadEqual(unsigned a, unsigned b) { return a == b; }

int psThreadHandleSelf(unsigned*) { return 0; }

void psSetThreadHooks(const ThreadHooks* h) { __atomic_store_n(&gHooks, h, __ATOMIC_RELEASE); }

void psThreadYield() { sched_yield(); }

int psThread_attr_getdetachstate(pthread_attr_t* attr, int* state) {
  return pthread_attr_getdetachstate(attr, state);
}

void psThreadDelay(int milliseconds) {
  if (milliseconds < 0) milliseconds = 0;
  if (const ThreadHooks* h = hooks()) h->delayBegins();
  // Decided once, so that the closing message appears exactly when the opening one did, even if
  // tracing is switched in between.
  bool traced = TR_THREAD_STATUS && milliseconds >= 1000;
  if (traced)
    TRACE_VA(TR_THREAD_STATUS, TR_FILE, __LINE__, "Thread %d delaying for %d milliseconds.\n",
             static_cast<int>(psThreadSelf()), milliseconds);
  // 2500 ms becomes 2 s and 500000 us; tv_usec stays below one million.
  struct timeval tv;
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  /* Linux leaves the time not yet slept in tv when a signal interrupts. */
  while (select(0, nullptr, nullptr, nullptr, &tv) < 0 && errno == EINTR) {
  }
  if (traced)
    TRACE_VA(TR_THREAD_STATUS, TR_FILE, __LINE__, "Thread %d awakened.\n",
             static_cast<int>(psThreadSelf()));
  if (const ThreadHooks* h = hooks()) h->delayEnds();
}

int psThreadCreate(ThreadCreate* request) {
  if (request == nullptr || request->startRoutine == nullptr) return RC_INVALID_ARG;
  ensureProcessState();

  // Shared with the new thread, so this frame must not be left after a successful create until the
  // semaphore is posted.
  StartGate gate;
  gate.routine = request->startRoutine;
  gate.arg = request->arg;
  gate.tid = 0;
  if (sem_init(&gate.ready, 0, 0) != 0) return errno;

  pthread_t handle;
  int rc;
  // With a caller's attributes, stackSize is ignored and the detach state is the caller's choice.
  // Otherwise the thread is detached and nobody can join it.
  if (request->attr != nullptr) {
    int state;
    if (pthread_attr_getdetachstate(request->attr, &state) == 0 &&
        state == PTHREAD_CREATE_JOINABLE && request->detached != nullptr)
      *request->detached = 0;
    rc = pthread_create(&handle, request->attr, gateStart, &gate);
  } else {
    pthread_attr_t attr;
    rc = pthread_attr_init(&attr);
    if (rc == 0) {
      rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
      if (rc == 0 && request->stackSize != 0)
        rc = psSetThreadStackSize(&attr, static_cast<unsigned long>(request->stackSize));
      if (rc == 0) rc = pthread_create(&handle, &attr, gateStart, &gate);
      pthread_attr_destroy(&attr);
    }
  }

  if (rc == 0) {
    // A signal may interrupt sem_wait. Returning then would pull the gate from under the new
    // thread and read a tid not yet set, hence the retry.
    while (sem_wait(&gate.ready) != 0 && errno == EINTR) {
    }
    if (request->thread != nullptr) *request->thread = gate.tid;
    TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "psThreadCreate(): mark thread(%u) as being alive.\n",
             gate.tid);
  }
  sem_destroy(&gate.ready);
  return rc;
}

// Wraps the caller's routine in apiStart by rewriting startRoutine and arg in the request itself.
// Set both again before using the same request for another thread.
int psAPIthreadCreate(ThreadCreate* request, const char* name) {
  if (request == nullptr || request->startRoutine == nullptr) return RC_INVALID_ARG;
  TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "Starting thread %s\n", name ? name : "");
  ApiStart* rec = static_cast<ApiStart*>(malloc(sizeof(ApiStart)));
  if (rec == nullptr) return -1;
  rec->routine = request->startRoutine;
  rec->arg = request->arg;
  request->startRoutine = apiStart;
  request->arg = rec;
  int rc = psThreadCreate(request);
  // On success the new thread owns the record and may already have freed it, so it must not be
  // touched here.
  if (rc != 0) free(rec); /* no thread took it over */
  return rc;
}

void psThreadExit(void* result, unsigned) {
  TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "Thread %d exit called.\n",
           static_cast<int>(psThreadSelf()));
  if (const ThreadHooks* h = hooks()) h->threadEnded(psThreadSelf());
  // The cleanup handler runs while pthread_exit unwinds and marks the thread as finished. The pop
  // is never reached, but push and pop are macros that must pair up in one block.
  pthread_cleanup_push(psMarkThreadAsCompleted, nullptr);
  pthread_exit(result);
  pthread_cleanup_pop(0);
}

void psMarkThreadAsCompleted(void*) {
  unsigned self = psThreadSelf();
  markThread(self, false);
  TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "psMarkThreadAsCompleted(%u): done.\n", self);
}

int psIsThreadAlive(unsigned id, unsigned) {
  ensureProcessState();
  psMutexLock(&ThreadIDMapMutex);
  // Indexing inserts a false entry for an unknown id, so even this query changes the map and needs
  // the lock. Unknown and finished threads both give 0.
  bool alive = (*gThreadIDMap)[id];
  psMutexUnlock(&ThreadIDMapMutex);
  TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "psIsThreadAlive(%u): isAlive(%d)\n", id,
           alive ? 1 : 0);
  return alive ? 1 : 0;
}

int psThreadKill(unsigned id, unsigned) {
  ensureProcessState();
  int rc = 0;
  // The lock is held across the check and the signal, so the target cannot mark itself finished in
  // between. An id that is not alive is only traced, and the result is still 0.
  psMutexLock(&ThreadIDMapMutex);
  if ((*gThreadIDMap)[id]) {
    // tgkill limits the signal to this process, so an id reused by a thread of another process is
    // not hit.
    if (tgkill(getpid(), static_cast<pid_t>(id), SIGUSR1) != 0) {
      rc = errno;
      TRACE_VA(TR_THREAD, TR_FILE, __LINE__,
               "psThreadKill(): pthread_kill() returned rc(%d) for tid(%u) due to errno(%d), "
               "reason:(%s)\n",
               rc, id, rc, strerror(rc));
    }
  } else {
    TRACE_VA(TR_THREAD, TR_FILE, __LINE__,
             "psThreadKill(): tid(%u) has exited already or never existed!\n", id);
  }
  psMutexUnlock(&ThreadIDMapMutex);
  return rc;
}

int psIsMainThread() {
  ensureProcessState();
  return psThreadEqual(psThreadSelf(), gMainThread) ? 1 : 0;
}

unsigned psGetMainThreadId() {
  ensureProcessState();
  return gMainThread;
}

pid_t psGetMainPID() {
  ensureProcessState();
  return gMainProcess;
}

// Only the value 1 acts; other values are traced and ignored.
void psSignalProcess(int what) {
  if (what == 1) {
    kill(psGetMainPID(), SIGTERM);
    return;
  }
  TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "Called with invalid signal (%d).\n", what);
}

void psSignalShutdownEvent() { kill(psGetMainPID(), SIGTERM); }

void psSignalUnload(int) {}

void psDestroyAllMutex() {}

void psSetThreadAttribs(pthread_attr_t*) {}

int psSetThreadStackSize(pthread_attr_t* attr, unsigned long size) {
  if (attr == nullptr) return RC_INVALID_ARG;
  // A size below the system minimum is refused with EINVAL, and psThreadCreate then starts no
  // thread.
  int rc = pthread_attr_setstacksize(attr, size);
  if (rc == 0)
    TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "pthread_attr_setstacksize: new stacksize=%u\n",
             static_cast<unsigned>(size));
  else
    TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "pthread_attr_setstacksize failed: errno=%d", rc);
  return rc;
}

/* ---------------------------------------------------------------- signals */

void psSignalInit() {
  setDisposition(SIGXFSZ, SIG_IGN);

  sigset_t shutdown;
  fillSet(&shutdown, kShutdownSignals, sizeof kShutdownSignals / sizeof kShutdownSignals[0]);
  // Affects the calling thread and those it creates later, not threads already running.
  pthread_sigmask(SIG_BLOCK, &shutdown, nullptr);
}

// Hands the caller a malloc'ed array of two sets: [0] the trap signals, [1] the shutdown signals,
// the layout psWaitShutdown relies on. The array is stored in *sets even when a later step fails;
// only a null argument or a failed allocation leaves *sets untouched.
int psSetupSignals(void** sets) {
  if (sets == nullptr) return RC_INVALID_ARG;
  int rc = 0;
  if (setDisposition(SIGPIPE, SIG_IGN) != 0) rc = errno;
  psSignalInit();

  sigset_t* both = static_cast<sigset_t*>(malloc(2 * sizeof(sigset_t)));
  if (both == nullptr) return -1;
  fillSet(&both[0], kTrapSignals, sizeof kTrapSignals / sizeof kTrapSignals[0]);
  fillSet(&both[1], kShutdownSignals, sizeof kShutdownSignals / sizeof kShutdownSignals[0]);

  int mrc = pthread_sigmask(SIG_BLOCK, &both[1], nullptr);
  if (rc == 0) rc = mrc;

  // Trap handlers are installed only if the earlier steps succeeded, and the first refusal stops
  // the loop, leaving the handlers installed so far in place.
  if (rc == 0) {
    for (int sig : kTrapSignals) {
      if (pkInstallSignalHandler(sig, psTrapHandler) != 0) {
        trLogDiagMsg(TR_FILE, __LINE__, TR_THREAD, "Unable to establish handler for trap %d.\n",
                     sig);
        rc = -1;
        break;
      }
    }
  }
  *sets = both;
  return rc;
}

int psWaitShutdown(void* sets) {
  if (sets == nullptr) return -1;
  const sigset_t* shutdown = &static_cast<const sigset_t*>(sets)[1];
  for (;;) {
    int sig = 0;
    int rc = sigwait(shutdown, &sig);
    // Saved at once because the tracing calls may change errno. sigwait itself reports errors
    // through its return value.
    int err = errno;
    if (TR_THREAD)
      TRACE_VA(TR_THREAD, TR_FILE, __LINE__,
               "psWaitShutdown: sigwait returned(%d), reason(%s), errno(%d), reason(%s)\n", rc,
               strerror(rc), err, strerror(err));
    if (rc == EINTR) {
      TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "psWaitShutdown: continue waiting...\n");
      continue;
    }
    // Set before both returns, so a failed sigwait also puts the mutex wrappers into shutdown
    // mode. The release store pairs with the acquire load in inSignalExit.
    __atomic_store_n(&bInSignalExit, 1, __ATOMIC_RELEASE);
    if (rc == 0) {
      TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "AQEL shutting down, signal %s (%d) \n",
               shutdownSignalName(sig), sig);
      return 0;
    }
    TRACE_VA(TR_THREAD, TR_FILE, __LINE__,
             "sigwait failed in pkWaitshutdown. returned: %d, (errno %d: reason %s)\n", rc, err,
             strerror(err));
    return -1;
  }
}

void psTrapHandler(int signal) {
  const char* name = "Unknown";
  TRACE_VA(TR_THREAD, TR_FILE, __LINE__, "%s thread %u terminating on signal %d\n", name,
           psThreadSelf(), signal);
  // Ends only the thread that received the signal, with ThreadExitCode as its exit value; the
  // pushed handler marks it as finished on the way out.
  if (signal == SIGUSR1) {
    pthread_cleanup_push(psMarkThreadAsCompleted, nullptr);
    pthread_exit(reinterpret_cast<void*>(static_cast<intptr_t>(ThreadExitCode)));
    pthread_cleanup_pop(0);
  }
  trLogDiagMsg(TR_FILE, __LINE__, TR_GENERAL, "%s thread, fatal error, signal %d\n", name, signal);
  psAbort();
}

void psAbort() {
  // Restoring the default action keeps an installed handler from catching the signal. SIGABRT may
  // be blocked as a shutdown signal, but abort unblocks it itself.
  setDisposition(SIGABRT, SIG_DFL);
  abort();
}
