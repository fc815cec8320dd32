/* Thread, signal and process services over POSIX threads.
 *
 * Thread ids are the kernel thread ids (gettid) of the calling threads; 0
 * stands for no thread. Compare ids with psThreadEqual.
 *
 * Return codes of the lock layer: 936 deadlock, 102 other lock failure,
 * 932 busy, 131 failed condition wait, 964 time-out, 109 null argument;
 * other failures pass the POSIX error number through. */
#ifndef KYX_COMMON_THRD_THREAD_H
#define KYX_COMMON_THRD_THREAD_H

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <cstdint>

struct conditionBundle; /* common/thrd/mutex.h */

/* Thread-creation request. */
struct ThreadCreate {
  unsigned* thread;                    /* receives the new thread's id */
  pthread_attr_t* attr;                /* NULL: a fresh detached object is made */
  void* (*startRoutine)(void*);        /* run by the new thread */
  int* detached;                       /* set to 0 when attr is joinable (may be NULL) */
  void* reserved;                      /* not used */
  void* arg;                           /* passed to startRoutine */
  uint64_t stackSize;                  /* 0 = platform default; fresh objects only */

  ThreadCreate()
      : thread(nullptr), attr(nullptr), startRoutine(nullptr), detached(nullptr),
        reserved(nullptr), arg(nullptr), stackSize(0) {}
};

/* Set to 1 by psWaitShutdown when a shutdown signal arrives; while set the
   mutex wrappers and psDestroyCondition return 0 without acting. */
extern int bInSignalExit;
int getGlobalInSignal();

/* Exit value of a thread that psTrapHandler ends. */
extern int ThreadExitCode;

/* What the instrumentation engine (common/cu) times of these services: the
   start and end of threads, condition waits (psWaitCondition) and delays
   (psThreadDelay). The engine registers its hooks when it starts; until
   then, or with NULL, the services time nothing. */
struct ThreadHooks {
  void (*threadStarted)(unsigned tid);
  void (*threadEnded)(unsigned tid);
  void (*waitBegins)();
  void (*waitEnds)();
  void (*delayBegins)();
  void (*delayEnds)();
};
void psSetThreadHooks(const ThreadHooks* hooks);

/* ---- Mutexes ---- */
int psMutexInit(pthread_mutex_t* mutex, pthread_mutexattr_t* attr, const char* name);
int qelMutexInit(pthread_mutex_t* mutex, pthread_mutexattr_t* attr); /* NULL attr: recursive */
int psMutexLock(pthread_mutex_t* mutex, unsigned short unused = 0);
int psMutexUnlock(pthread_mutex_t* mutex);
int psMutexTryLock(pthread_mutex_t* mutex);
int psMutexDestroy(pthread_mutex_t* mutex);

/* ---- Conditions ---- */
int psCreateCondition(pthread_cond_t* cond);
int psWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex);
/* Waits until cb->signaled is set or the deadline (now + milliseconds) passes:
   0, 964 or another POSIX code. A NULL cb returns 0 at the first wake-up. */
int psTimedWaitCondition(pthread_cond_t* cond, pthread_mutex_t* mutex, int milliseconds,
                         conditionBundle* cb);
/* Absolute deadline of a timed wait that starts at now. */
void psCalcDeadline(const struct timeval* now, int milliseconds, struct timespec* deadline);
int psSignalCondition(pthread_cond_t* cond);
int psDestroyCondition(pthread_cond_t* cond);

/* ---- Threads and process ---- */
unsigned psThreadSelf();
int psThreadEqual(unsigned a, unsigned b);
int psThreadHandleSelf(unsigned* handle);
void psThreadYield();
int psThread_attr_getdetachstate(pthread_attr_t* attr, int* state);
void psThreadDelay(int milliseconds);
int psThreadCreate(ThreadCreate* request);
int psAPIthreadCreate(ThreadCreate* request, const char* name);
void psThreadExit(void* result, unsigned unused);
void psMarkThreadAsCompleted(void* unused);
int psIsThreadAlive(unsigned id, unsigned unused);
int psThreadKill(unsigned id, unsigned unused);
int psIsMainThread();
unsigned psGetMainThreadId();
pid_t psGetMainPID();
void psSignalProcess(int what);
void psSignalShutdownEvent();
void psSignalUnload(int unused);
void psDestroyAllMutex();
void psSetThreadAttribs(pthread_attr_t* attr);
int psSetThreadStackSize(pthread_attr_t* attr, unsigned long size);

/* ---- Signals (set-up routines for a program's main; the library never calls them) ---- */
int pkInstallSignalHandler(int signal, void (*handler)(int));
void psSignalInit();
int psSetupSignals(void** sets);
int psWaitShutdown(void* sets);
void psTrapHandler(int signal);
[[noreturn]] void psAbort();

#endif
