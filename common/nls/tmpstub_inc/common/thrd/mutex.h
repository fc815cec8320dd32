/* Temporary stand-in until the mutex layer lands. */
#ifndef KYX_TMPSTUB_MUTEX_H
#define KYX_TMPSTUB_MUTEX_H
#include <pthread.h>
#include <cstdint>
/* A lock that its owning thread may take repeatedly; count holds the depth, and owner is 0 while
   it is free. */
struct MutexDesc {
  pthread_mutex_t mutex;
  uint32_t owner;
  int32_t count;
};
MutexDesc* pkCreateMutex();
int pkAcquireMutexNested(MutexDesc* m);
int pkReleaseMutexNested(MutexDesc* m);
int pkDestroyMutex(MutexDesc* m);
int pkDoIhaveMutex(MutexDesc* m);
#endif
