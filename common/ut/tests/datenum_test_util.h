/* Helpers shared by the date, time and number tests. */
#ifndef KYX_UT_TESTS_DATENUM_TEST_UTIL_H
#define KYX_UT_TESTS_DATENUM_TEST_UTIL_H

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "common/ut/caldate.h"
#include "common/ut/datefmt.h"
#include "common/ut/numfmt.h"

/* Values are narrowed without a range check, so a month of 256 would be stored as 0. The year goes
   through SetTwo and is read back with GetTwo. */
inline nfDate mkDate(unsigned y, unsigned m, unsigned d, unsigned h = 0, unsigned mi = 0,
                     unsigned s = 0) {
  nfDate n;
  SetTwo(n.year, static_cast<uint16_t>(y));
  n.month = static_cast<uint8_t>(m);
  n.day = static_cast<uint8_t>(d);
  n.hour = static_cast<uint8_t>(h);
  n.minute = static_cast<uint8_t>(mi);
  n.second = static_cast<uint8_t>(s);
  return n;
}

inline std::string ymd(const nfDate& d) {
  char b[32];
  snprintf(b, sizeof b, "%04u-%02u-%02u", GetTwo(d.year), d.month, d.day);
  return b;
}

inline std::string hms(const nfDate& d) {
  char b[16];
  snprintf(b, sizeof b, "%02u:%02u:%02u", d.hour, d.minute, d.second);
  return b;
}

inline void pinTz(const char* tz) {
  setenv("TZ", tz, 1);
  /* Makes the C library read TZ again; localtime_r is not required to do so itself. */
  tzset();
}

/* Puts the format options back to their state at program start, then
   applies the given numbers. */
inline void resetFormats(int dateFmt = 1, int timeFmt = 1, int numberFmt = 1) {
  /* Comes first because the setters may read the locale. */
  setlocale(LC_ALL, "C");
  /* The patterns are written before the setters run, since numbers above the built-in ones keep
     whatever pattern is there. */
  snprintf(date_fmt_str, sizeof date_fmt_str, "%s", "%m/%d/%Y");
  snprintf(time_fmt_str, sizeof time_fmt_str, "%s", "%H:%M:%S");
  setDateFmt(dateFmt);
  setTimeFmt(timeFmt);
  setNumberFmt(numberFmt);
}

#endif
