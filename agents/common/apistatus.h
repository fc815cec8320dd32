/* Interval timer and the API status object passed first to every API call
   wrapper: it times the calls and adds up the time spent in the API. */
#ifndef KYX_AGENTS_COMMON_APISTATUS_H
#define KYX_AGENTS_COMMON_APISTATUS_H

#include <cstdint>
#include <mutex>
#include <sys/time.h>

/* Formats of DIfcTimeUtil::getTimeStamp. */
typedef int IFC_TIMESTAMPFORMAT;

/* Interval timer on the monotonic clock (a step of the time of day cannot
   make an interval negative). */
class DIfcTimeUtil {
 public:
  timeval m_start;
  timeval m_end;
  timeval m_elapsed;

  constexpr DIfcTimeUtil() : m_start{0, 0}, m_end{0, 0}, m_elapsed{0, 0} {}
  ~DIfcTimeUtil() {}

  int startTimer(); /* 1, or 0 when the clock cannot be read */
  int endTimer();
  uint64_t getElapsedMs(); /* end - start in milliseconds, kept in m_elapsed */
  static uint64_t getMsFromCounter(timeval t);
  double getElapsedSec();
  static int milliSleep(unsigned ms);
  /* Local time as text: 0 "%04u%02u%02u%02u" (year, hour, minute, second),
     1 MMDDYYYYhhmmss, 2 "MM/DD/YYYY hh:mm:ss", 3 "hh:mm:ss"; buffer of at
     least 20 bytes. 0, or -1 for an unknown format. */
  static int getTimeStamp(IFC_TIMESTAMPFORMAT format, char* buffer);
};

class DBaseApiStatus : public DIfcTimeUtil {
 public:
  double m_totalTime;   /* milliseconds spent in API calls */
  void* m_pReserved;
  int m_inApiCall;      /* 1 while a wrapper is inside the API */
  std::mutex m_timeLock; /* timer and total, for calls from several threads */

  constexpr DBaseApiStatus() : DIfcTimeUtil(), m_totalTime(0), m_pReserved(nullptr),
                               m_inApiCall(0), m_timeLock() {}
  ~DBaseApiStatus() {}
};

class DQelApiStatus : public DBaseApiStatus {
 public:
  constexpr DQelApiStatus() : DBaseApiStatus() {}
  ~DQelApiStatus() {}
};

/* The process's one status object; constant-initialised, never released. */
extern DQelApiStatus aqelApiStatus;
extern DQelApiStatus* QelApiStatusObjP;

#endif
