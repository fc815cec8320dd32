/* Time of day, interval timers, private shared memory, signal handler
   installation, the system-log line writer and link stubs. */
#include "common/ut/timer.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "common/ut/caldate.h"
#include "common/ut/trace.h"

/* ------------------------------------------------------------ time of day */

void GetTod(struct timeval* tv) {
  // A null pointer is ignored, and the caller then gets no time.
  if (tv != nullptr) gettimeofday(tv, nullptr);
}

double SubTod(const struct timeval* later, const struct timeval* earlier) {
  struct timeval l = *later; /* the caller's record stays as it is */
  // An earlier second is taken as a passage over midnight and one day is added: 10 against 86390
  // becomes 86410 - 86390 = 20 seconds.
  if (l.tv_sec < earlier->tv_sec) l.tv_sec += 86400;
  return static_cast<double>(l.tv_sec - earlier->tv_sec) * 1000000.0 +
         static_cast<double>(l.tv_usec - earlier->tv_usec);
}

// Fills now with the current time and returns the exact microseconds, while out gets whole seconds
// split up: 90061 seconds become 1 day, 1 hour, 1 minute and 1 second.
double dsTimerCalcElapsedTime(nfDate* out, struct timeval* now, struct timeval* start) {
  GetTod(now);
  double usec = SubTod(now, start);
  // A negative difference counts as 0 here, since converting it to unsigned would be undefined;
  // the return value keeps its sign.
  unsigned long secs = usec > 0 ? static_cast<unsigned long>(usec / 1000000.0) : 0;
  if (out != nullptr) {
    out->day = static_cast<uint8_t>(secs / 86400);
    out->hour = static_cast<uint8_t>((secs / 3600) % 24);
    out->minute = static_cast<uint8_t>((secs / 60) % 60);
    out->second = static_cast<uint8_t>(secs % 60);
  }
  return usec;
}

/* ---------------------------------------------------------------- timers */

namespace {

// Callers hold this record as a plain void pointer. The start is a time_t, so timers work in whole
// seconds of the system clock.
struct IntervalTimer {
  double interval; /* seconds */
  time_t start;
  int running;
};

inline IntervalTimer* asTimer(void* p) { return static_cast<IntervalTimer*>(p); }

}  // namespace

void* dsCreateTimer() {
  IntervalTimer* t = static_cast<IntervalTimer*>(malloc(sizeof(IntervalTimer)));
  if (t == nullptr) return nullptr;
  t->interval = 0;
  // A start time is set even though the timer is not running, so dsElapsedTime gives a sensible
  // value before dsStartTimer.
  t->start = time(nullptr);
  t->running = 0;
  return t;
}

void dsDestroyTimer(void* timer) { free(timer); }

// Starting a running timer again restarts it from now with the new interval.
void dsStartTimer(void* timer, unsigned seconds) {
  if (timer == nullptr) return;
  IntervalTimer* t = asTimer(timer);
  t->start = time(nullptr);
  t->running = 1;
  t->interval = seconds;
}

// Only the running mark is cleared; dsElapsedTime goes on counting from the old start.
void dsStopTimer(void* timer) {
  if (timer != nullptr) asTimer(timer)->running = 0;
}

double dsElapsedTime(void* timer) {
  if (timer == nullptr) return 0;
  return difftime(time(nullptr), asTimer(timer)->start);
}

// Asking changes the timer: a pop starts the next interval at the moment of the call. With an
// interval of 5 first checked after 12 seconds it pops once, and next at 17.
int dsHasTimerPopped(void* timer) {
  if (timer == nullptr) return 0;
  IntervalTimer* t = asTimer(timer);
  if (t->interval <= 0 || !t->running) return 0;
  if (dsElapsedTime(timer) >= t->interval) {
    t->start = time(nullptr);
    return 1;
  }
  return 0;
}

// Unlike dsHasTimerPopped this only reads the timer. A stopped or overdue one gives 0.
double dsTimeRemaining(void* timer) {
  if (timer == nullptr || !asTimer(timer)->running) return 0;
  double left = asTimer(timer)->interval - dsElapsedTime(timer);
  return left > 0 ? left : 0;
}

// Fractions are cut off and hours are not limited to a day: 90061.9 gives 25, 1 and 1. Null
// outputs are skipped.
void dsFormatTime(double seconds, unsigned* hours, unsigned* minutes, unsigned* secs) {
  unsigned long whole = seconds > 0 ? static_cast<unsigned long>(seconds) : 0;
  if (hours != nullptr) *hours = static_cast<unsigned>(whole / 3600);
  if (minutes != nullptr) *minutes = static_cast<unsigned>((whole / 60) % 60);
  if (secs != nullptr) *secs = static_cast<unsigned>(whole % 60);
}

// Does not sleep itself: the callback has to pause on QELSLEEP_WAIT, or the loop keeps the
// processor busy. Returns 1 when the time has run out, and 0 on a cancel, a null callback or a
// lack of memory.
int qelSleep(unsigned seconds, qelSleepCallback callback, void* user) {
  if (callback == nullptr) return 0;
  void* timer = dsCreateTimer();
  if (timer == nullptr) return 0;
  // Called before the timer starts, so time spent in this callback does not shorten the wait.
  callback(QELSLEEP_START, timer, user);
  dsStartTimer(timer, seconds);
  /* A timer of 0 seconds never pops: the time has run out at once. */
  while (seconds != 0 && !dsHasTimerPopped(timer)) {
    // Only the answer to QELSLEEP_CHECK is looked at, so a cancel takes effect once per round.
    if (callback(QELSLEEP_CHECK, timer, user) == QELSLEEP_CANCEL) {
      callback(QELSLEEP_CANCELLED, timer, user);
      dsDestroyTimer(timer);
      return 0;
    }
    callback(QELSLEEP_STEP, timer, user);
    callback(QELSLEEP_WAIT, timer, user);
  }
  callback(QELSLEEP_STEP, timer, user);
  callback(QELSLEEP_FINISHED, timer, user);
  // The callback must not keep the timer pointer beyond its last call.
  dsDestroyTimer(timer);
  return 1;
}

/* -------------------------------------------------- shared memory, signals */

namespace {

// Errors without a name are written as a number into buf, so the result may point there and must
// not outlive it.
const char* shmErrorName(int err, char* buf, size_t size) {
  switch (err) {
    case ENOENT: return "ENOENT";
    case ENOMEM: return "ENOMEM";
    case EACCES: return "EACCES";
    case EEXIST: return "EEXIST";
    case EINVAL: return "EINVAL";
    case EIDRM: return "EIDRM";
    default: snprintf(buf, size, "%d", err); return buf;
  }
}

}  // namespace

// Creates a segment and attaches it. On failure it returns null and sets the id to 0;
// pkReleaseShrMem needs both values on success.
void* pkShmMalloc(unsigned long size, int* id) {
  const int shmflg = IPC_CREAT | 0600;
  int shmid = shmget(IPC_PRIVATE, size, shmflg);
  if (shmid < 0) {
    // Saved at once, because later calls may change errno before it is printed.
    int err = errno;
    char num[16];
    trLogDiagMsg(TR_FILE, __LINE__, TR_COMM,
                 "Error allocating Shared Memory block: errno(%s), reason(%s), shmflg(%o)\n",
                 shmErrorName(err, num, sizeof num), strerror(err), static_cast<unsigned>(shmflg));
    if (id != nullptr) *id = 0;
    return nullptr;
  }
  struct shmid_ds ds;
  if (shmctl(shmid, IPC_STAT, &ds) == 0) {
    ds.shm_perm.uid = getuid();
    shmctl(shmid, IPC_SET, &ds);
  }
  void* address = shmat(shmid, nullptr, 0);
  // shmat reports failure as -1, not as null.
  if (address == reinterpret_cast<void*>(-1)) {
    trLogDiagMsg(TR_FILE, __LINE__, TR_COMM, "Unable to attach shared memory block, errno = %d.",
                 errno);
    // A segment outlives its process unless it is removed, so a failed attach must not leave it
    // behind.
    shmctl(shmid, IPC_RMID, nullptr);
    if (id != nullptr) *id = 0;
    return nullptr;
  }
  if (TR_COMM || TR_GENERAL)
    TRACE_VA(TR_COMM ? TR_COMM : TR_GENERAL, TR_FILE, __LINE__, "Value of shrMemP (sys-client): %x\n",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
  if (id != nullptr) *id = shmid;
  return address;
}

void pkReleaseShrMem(int id, void* address) {
  /* 0 is a valid segment id, and also what a failed pkShmMalloc leaves:
     a NULL address names no segment of ours. */
  if (id == -1 || address == nullptr) return;
  shmdt(address);
  // Removal takes effect once the last process has detached.
  shmctl(id, IPC_RMID, nullptr);
}

int pkInstallSignalHandler(int signal, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART a blocking call interrupted by the signal may fail with EINTR. The handler
  // stays installed after it has run.
  action.sa_flags = 0;
  return sigaction(signal, &action, nullptr);
}

/* ----------------------------------------------------------- system log */

namespace {

// The text goes in as an argument, so percent signs in it are not read as formats.
void syslogSink(int priority, const char* text) { syslog(priority, "%s", text); }

psSyslogSink gSyslogSink = syslogSink;

}  // namespace

// Null brings back the default sink. The previous sink is returned, so a caller can restore it
// later.
psSyslogSink psSetSyslogSink(psSyslogSink sink) {
  if (sink == nullptr) sink = syslogSink;
  return __atomic_exchange_n(&gSyslogSink, sink, __ATOMIC_ACQ_REL);
}

void psLogMsg(short severity, const char* text, int enabled) {
  if (!enabled || text == nullptr) return;
  char line[2624];
  // Longer texts are cut to 2623 characters.
  snprintf(line, sizeof line, "%s", text);
  // Only severity 7 reaches the sink; other values are dropped silently. The atomic load pairs
  // with the exchange in psSetSyslogSink.
  if (severity == 7) __atomic_load_n(&gSyslogSink, __ATOMIC_ACQUIRE)(LOG_ERR, line);
}

/* ------------------------------------------------ language names, stubs */

char* getDefaultLangAbbrev(char* buffer) {
  // Four bytes include the terminator, so the buffer needs room for 4.
  if (buffer != nullptr) memcpy(buffer, "enu", 4);
  return buffer;
}

int queryRegistryForLanguages(languagePack**) { return 0; }

GlobalRC* gRC = nullptr;

namespace {
GlobalRC* gGlobalRCInstance = nullptr;
pthread_mutex_t gGlobalRCMutex = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

// Creates the object on first use. The lock keeps two threads from each creating one.
GlobalRC* GlobalRC::Instance() {
  pthread_mutex_lock(&gGlobalRCMutex);
  if (gGlobalRCInstance == nullptr) gGlobalRCInstance = new GlobalRC();
  GlobalRC* instance = gGlobalRCInstance;
  pthread_mutex_unlock(&gGlobalRCMutex);
  return instance;
}

GlobalRC::~GlobalRC() {
  pthread_mutex_lock(&gGlobalRCMutex);
  // Only the shared instance clears the pointer, and the next Instance() then builds a new one.
  // Destroying any other object leaves it alone.
  if (gGlobalRCInstance == this) gGlobalRCInstance = nullptr;
  pthread_mutex_unlock(&gGlobalRCMutex);
}

// The argument is not stored, so get() does not return it afterwards.
int GlobalRC::set(int) { return 0; }
int GlobalRC::get() const { return rc_; }
int GlobalRC::getMax() const { return 0; }
int GlobalRC::getMacroMax() const { return 0; }
int GlobalRC::clearRC() {
  rc_ = 0;
  return 1;
}
int GlobalRC::clearAllRC() {
  rc_ = 0;
  return 1;
}
int GlobalRC::clearMacroRC() { return 1; }

void pkTSD_callCleanUps() {}

int fioGetUnicodeFilenameMode() { return 0; }
