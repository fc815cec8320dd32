/* Mutexes with owner and nesting count, and one-shot condition bundles.
 *
 * Results: 0 success; -1 for a null descriptor or bundle (pkDestroyMutex: 0);
 * otherwise the codes of common/thrd/thread.h (936, 102, 932, 131, 964 or a
 * POSIX error number). */
#ifndef KYX_COMMON_THRD_MUTEX_H
#define KYX_COMMON_THRD_MUTEX_H

#include <pthread.h>
#include <cstdint>

/* Allocated by pkCreateMutex, freed by pkDestroyMutex. */
struct MutexDesc {
  pthread_mutex_t mutex; /* recursive */
  uint32_t owner;        /* thread holding it through a pk operation; 0 = none */
  int32_t count;         /* nesting depth of the nested operations; 0 when free */
};

/* Storage owned by the caller; pkInitCb fills it, pkDeleteCb empties it. */
struct conditionBundle {
  int32_t signaled;        /* 0 after pkInitCb, 1 after pkPostCb */
  MutexDesc* mutex;        /* created by pkInitCb */
  pthread_cond_t condition;
};

MutexDesc* pkCreateMutex();
int pkAcquireMutex(MutexDesc* m);
int pkAcquireMutexNested(MutexDesc* m);
int pkTryMutex(MutexDesc* m);
int pkTryMutexNested(MutexDesc* m);
int pkReleaseMutex(MutexDesc* m);
int pkReleaseMutexNested(MutexDesc* m);
int pkDoIhaveMutex(MutexDesc* m);
int pkIsMutexLocked(MutexDesc* m, unsigned* owner);
int pkDestroyMutex(MutexDesc* m);
void pkDestroyAllMutex();

int pkInitCb(conditionBundle* cb, int unused);
int pkDeleteCb(conditionBundle* cb);
int pkPostCb(conditionBundle* cb);
int pkWaitCb(conditionBundle* cb);
int pkTimedWaitCb(conditionBundle* cb, int milliseconds);
int pkWaitForCbToBeSignaled(conditionBundle* cb, unsigned seconds);
int pkResetCb(conditionBundle* cb);

#endif
