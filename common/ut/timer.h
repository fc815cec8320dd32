/* Time of day and interval timers, private shared memory, the system-log
 * bridge, default language names and link stubs. */
#ifndef KYX_COMMON_UT_TIMER_H
#define KYX_COMMON_UT_TIMER_H

#include <sys/time.h>

struct nfDate; /* common/ut/caldate.h */

/* ---- Time of day ---- */
void GetTod(struct timeval* tv);
/* Microseconds from earlier to later; a later value with fewer seconds than
   the earlier one is taken to be on the next day (86400 s added). The
   caller's records are not changed. */
double SubTod(const struct timeval* later, const struct timeval* earlier);
/* Reads now, returns SubTod(now, start) and stores the whole elapsed seconds
   as days, hours, minutes and seconds in out's day/hour/minute/second bytes. */
double dsTimerCalcElapsedTime(nfDate* out, struct timeval* now, struct timeval* start);

/* ---- Interval timers (opaque handles) ---- */
void* dsCreateTimer();
void dsDestroyTimer(void* timer);
void dsStartTimer(void* timer, unsigned seconds);
void dsStopTimer(void* timer);
double dsElapsedTime(void* timer);
int dsHasTimerPopped(void* timer);
double dsTimeRemaining(void* timer);
void dsFormatTime(double seconds, unsigned* hours, unsigned* minutes, unsigned* secs);

/* qelSleep events passed to the callback. */
enum : short {
  QELSLEEP_START = 0,
  QELSLEEP_CHECK = 1,  /* a callback result of QELSLEEP_CANCEL cancels */
  QELSLEEP_STEP = 2,
  QELSLEEP_CANCELLED = 3,
  QELSLEEP_FINISHED = 4,
  QELSLEEP_WAIT = 5    /* the callback does the waiting here */
};
enum : int { QELSLEEP_CANCEL = 101 };
typedef int (*qelSleepCallback)(short event, void* timer, void* user);
/* 1 when the time ran out, 0 when the callback cancelled (or no timer). */
int qelSleep(unsigned seconds, qelSleepCallback callback, void* user);

/* ---- Shared memory and signals ---- */
/* Private segment, mode 0600, owned by the real user; NULL and *id = 0 on failure. */
void* pkShmMalloc(unsigned long size, int* id);
void pkReleaseShrMem(int id, void* address);
int pkInstallSignalHandler(int signal, void (*handler)(int));

/* ---- System-log bridge ---- */
/* Catalog message msg with its inserts to the system log (severity 7 only):
   -1 when not enabled or there is no text, else 0. */
int psLogNlsMsg(int msg, short severity, int enabled, ...);
void psLogMsg(short severity, const char* text, int enabled);
/* Where psLogMsg sends its lines: syslog(priority, "%s", text) by default.
   Returns the previous sink; NULL restores the default. */
typedef void (*psSyslogSink)(int priority, const char* text);
psSyslogSink psSetSyslogSink(psSyslogSink sink);

/* ---- Language names ---- */
struct languagePack;
char* getDefaultLangAbbrev(char* buffer);                      /* "enu"; needs 4 bytes */
char* getDefaultLangRepos(char* buffer, int size, char* unused); /* "<LANGUAGE>/qelclientV3.cat" */
int queryRegistryForLanguages(languagePack** packs);

/* ---- Return-code holder and link stubs ---- */
class GlobalRC {
 public:
  static GlobalRC* Instance();
  ~GlobalRC();
  int set(int rc);
  int get() const;
  int getMax() const;
  int getMacroMax() const;
  int clearRC();
  int clearAllRC();
  int clearMacroRC();

 private:
  GlobalRC() : rc_(0) {}
  GlobalRC(const GlobalRC&) = delete;
  GlobalRC& operator=(const GlobalRC&) = delete;
  int rc_;
};
extern GlobalRC* gRC; /* never set: nothing records codes through it */

void pkTSD_callCleanUps();
int fioGetUnicodeFilenameMode();

#endif
