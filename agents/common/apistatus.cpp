/* Interval timer and API status object. */
#include "agents/common/apistatus.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

// Measures intervals on the monotonic clock, formats local time and holds the process's one API
// status object. An interval needs startTimer, then endTimer, then getElapsedMs, which subtracts
// the two stored readings.
DQelApiStatus aqelApiStatus;
DQelApiStatus* QelApiStatusObjP = &aqelApiStatus;

static int readClock(timeval* out) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  out->tv_sec = ts.tv_sec;
  out->tv_usec = ts.tv_nsec / 1000;
  return 1;
}

int DIfcTimeUtil::startTimer() { return readClock(&m_start); }

int DIfcTimeUtil::endTimer() { return readClock(&m_end); }

uint64_t DIfcTimeUtil::getElapsedMs() {
  long sec = (long)(m_end.tv_sec - m_start.tv_sec);
  long usec = (long)(m_end.tv_usec - m_start.tv_usec);
  // Borrows a second: from 1.9 s to 3.1 s gives 2 s and -800000 us, which becomes 1 s and 200000
  // us, or 1200 ms.
  if (usec < 0) {
    usec += 1000000;
    sec -= 1;
  }
  if (sec < 0) { /* end not read after start */
    sec = 0;
    usec = 0;
  }
  m_elapsed.tv_sec = sec;
  m_elapsed.tv_usec = usec;
  return getMsFromCounter(m_elapsed);
}

uint64_t DIfcTimeUtil::getMsFromCounter(timeval t) {
  // Parts of a millisecond are cut off, not rounded.
  return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_usec / 1000u;
}

double DIfcTimeUtil::getElapsedSec() { return (double)getElapsedMs() / 1000.0; }

int DIfcTimeUtil::milliSleep(unsigned ms) {
  usleep((useconds_t)ms * 1000u);
  return 1;
}

int DIfcTimeUtil::getTimeStamp(IFC_TIMESTAMPFORMAT format, char* buffer) {
  if (!buffer) return -1;
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  // struct tm counts years from 1900 and months from 0.
  const unsigned yr = (unsigned)t.tm_year + 1900, mo = (unsigned)t.tm_mon + 1,
                 dy = (unsigned)t.tm_mday, hh = (unsigned)t.tm_hour, mi = (unsigned)t.tm_min,
                 ss = (unsigned)t.tm_sec;
  switch (format) {
    // The remainder keeps the year to four digits, so the longest form, format 2, fills the 20
    // bytes exactly with its terminator.
    case 0: snprintf(buffer, 20, "%04u%02u%02u%02u", yr % 10000, hh, mi, ss); break;
    case 1: snprintf(buffer, 20, "%02u%02u%04u%02u%02u%02u", mo, dy, yr % 10000, hh, mi, ss); break;
    case 2: snprintf(buffer, 20, "%02u/%02u/%04u %02u:%02u:%02u", mo, dy, yr % 10000, hh, mi, ss); break;
    case 3: snprintf(buffer, 20, "%02u:%02u:%02u", hh, mi, ss); break;
    default: buffer[0] = 0; return -1;
  }
  return 0;
}
