/* Temporary stand-in until the mutex layer lands. */
#include "common/thrd/mutex.h"
#include <sys/syscall.h>
#include <unistd.h>
#include <cstdlib>

// Builds nested locking on a pthread mutex by recording the owner's thread id: the first acquire
// takes the pthread lock, and later ones by the same thread only raise count.
static uint32_t selfId() { return (uint32_t)syscall(SYS_gettid); }

MutexDesc* pkCreateMutex() {
  MutexDesc* m = (MutexDesc*)malloc(sizeof(MutexDesc));
  if (!m) return nullptr;
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m->mutex, &a);
  pthread_mutexattr_destroy(&a);
  m->owner = 0;
  m->count = 0;
  return m;
}
int pkAcquireMutexNested(MutexDesc* m) {
  if (!m) return -1;
  if (m->owner == selfId()) { m->count++; return 0; }
  int rc = pthread_mutex_lock(&m->mutex);
  if (rc) return rc;
  m->count = 1;
  m->owner = selfId();
  return 0;
}
int pkReleaseMutexNested(MutexDesc* m) {
  if (!m) return -1;
  // A release by a thread that does not own the lock changes nothing and still returns 0.
  if (m->owner != selfId()) return 0;
  // owner is cleared before the unlock, because afterwards another thread may already have stored
  // its own id.
  if (--m->count == 0) { m->owner = 0; return pthread_mutex_unlock(&m->mutex); }
  return 0;
}
int pkDestroyMutex(MutexDesc* m) {
  if (!m) return 0;
  int rc = pthread_mutex_destroy(&m->mutex);
  free(m);
  return rc;
}
int pkDoIhaveMutex(MutexDesc* m) { return m && m->owner == selfId(); }
