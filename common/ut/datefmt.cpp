/* Date, time and number format options; nfDate formatting and time services. */
#include "common/ut/datefmt.h"

#include <clocale>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <sys/time.h>

#include "common/ut/caldate.h"
#include "common/nls/nlslocale.h"

// Turns the option numbers date_fmt, time_fmt and number_fmt into patterns and separators, and
// formats an nfDate with them. The setters fill these process-wide variables, and psDateFormat
// reads the patterns in force when the caller gives none. A date goes through dateNFDate2Tm to
// strftime; the wide forms narrow the patterns, use the byte form and widen the result. The
// separators are 0 until setDateFmt and setTimeFmt have run, while the patterns start with usable
// defaults.
uint32_t date_fmt = 0;
uint32_t time_fmt = 0;
uint32_t number_fmt = 0;
char date_fmt_str[15] = "%m/%d/%Y";
char time_fmt_str[15] = "%H:%M:%S";
char am_str[6] = "";
char pm_str[6] = "";
char date_sep = 0;
char time_sep = 0;

namespace {

const char* const kDatePatterns[] = {"%m/%d/%Y", "%d-%m-%Y", "%Y-%m-%d", "%d.%m.%Y",
                                     "%Y.%m.%d", "%Y/%m/%d", "%d/%m/%Y"};
const char* const kTimePatterns[] = {"%H:%M:%S", "%H,%M,%S", "%H.%M.%S", "%I:%M:%S%p",
                                     "%p%I:%M:%S"};

template <size_t N>
void setPattern(char (&dst)[N], const char* src) {
  snprintf(dst, N, "%s", src);
}

bool singleByte(const char* p) { return mblen(p, MB_CUR_MAX) == 1; }

/* The first bytes of a locale text that form whole characters, at most 5. */
void copyAmPm(char (&dst)[6], const char* src) {
  dst[0] = '\0';
  if (!src) return;
  size_t n = 0;
  mblen(nullptr, 0);
  while (src[n]) {
    int l = mblen(src + n, MB_CUR_MAX);
    // Stops before a character that would pass five bytes: with three 2-byte characters n goes 2,
    // 4, and the third would make 6, so four bytes are kept. An invalid sequence ends the copy
    // too.
    if (l <= 0 || n + static_cast<size_t>(l) > 5) break;
    n += static_cast<size_t>(l);
  }
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

int validateDateFmtStr(const char* pattern, char& sep) {
  sep = 0;
  if (!pattern) return 0;
  size_t len = strlen(pattern);
  // date_fmt_str has 15 bytes with the terminator, so 14 characters is the longest pattern
  // setDateFmt can store uncut.
  if (len >= 15 || len == 0 || pattern[0] != '%') return 0;
  unsigned seen = 0, count = 0;
  const char* p = pattern;
  for (;;) {
    if (*p != '%') {
      sep = 0;
      return 0;
    }
    ++p;
    if (*p == 'E' || *p == 'O') ++p;
    unsigned bit;
    switch (*p) {
      case 'm': bit = 1; break;
      case 'd': bit = 2; break;
      case 'y':
      case 'Y': bit = 4; break;
      default: return 0;
    }
    // Month, day and year may each appear once: for "%d.%m.%Y" seen goes 2, 3, 7, while a second
    // %d finds its bit set and fails. %y and %Y share bit 4.
    if (seen & bit) return 0;
    seen |= bit;
    ++count;
    ++p;
    if (*p == '\0') return count == 3;
    if (!singleByte(p)) return 0;
    if (sep == 0) sep = *p;
    ++p;
    // A separator after the third field is accepted as well, so "%d.%m.%Y." passes with '.' as its
    // separator.
    if (count == 3) return 1;
  }
}

int validateTimeFmtStr(const char* pattern, char& sep) {
  sep = 0;
  if (!pattern) return 0;
  size_t len = strlen(pattern);
  if (len >= 15 || len == 0) return 0;
  bool hour = false, isH = false, isI = false, minute = false, second = false;
  const char* p = pattern;
  for (;;) {
    bool three = hour && minute && second;
    if (*p != '%') return three;
    ++p;
    if (*p == 'O') ++p;
    // Reached when the three fields are done and one separator was skipped. "%I:%M:%S %p" arrives
    // here at the p and passes; the same pattern with %H fails.
    if (three) return *p == 'p' && isI && !isH;
    switch (*p) {
      case 'H':
      case 'I':
        if (hour) return 0;
        hour = true;
        (*p == 'H' ? isH : isI) = true;
        break;
      case 'M':
        if (minute) return 0;
        minute = true;
        break;
      case 'S':
        if (second) return 0;
        second = true;
        break;
      default: return 0;
    }
    ++p;
    if (*p == '\0') return hour && minute && second;
    if (!singleByte(p)) return 0;
    if (sep == 0) sep = *p;
    ++p;
  }
}

void setDateFmt() {
  char sep = 0;
  if (date_fmt == 0) {
    const char* loc = nl_langinfo(D_FMT);
    if (validateDateFmtStr(loc, sep)) {
      setPattern(date_fmt_str, loc);
    } else {
      setPattern(date_fmt_str, kDatePatterns[0]);
      sep = 0; /* a rejected pattern's separator does not fit the fallback */
    }
  } else if (date_fmt <= 7) {
    setPattern(date_fmt_str, kDatePatterns[date_fmt - 1]);
  }
  // The built-in patterns have their separator at index 2, after the first field. A date_fmt above
  // 7 leaves the pattern as it is and reads the separator from there.
  date_sep = sep ? sep : date_fmt_str[2];
}

void setTimeFmt() {
  char sep = 0;
  am_str[0] = '\0';
  pm_str[0] = '\0';
  if (time_fmt == 0) {
    const char* loc = nl_langinfo(T_FMT);
    if (validateTimeFmtStr(loc, sep)) {
      setPattern(time_fmt_str, loc);
      copyAmPm(am_str, nl_langinfo(AM_STR));
      copyAmPm(pm_str, nl_langinfo(PM_STR));
    } else {
      setPattern(time_fmt_str, kTimePatterns[0]);
      sep = 0;
    }
  } else if (time_fmt <= 5) {
    setPattern(time_fmt_str, kTimePatterns[time_fmt - 1]);
    if (time_fmt >= 4) {
      setPattern(am_str, "AM");
      setPattern(pm_str, "PM");
    }
  }
  time_sep = sep ? sep : time_fmt_str[time_fmt == 5 ? 4 : 2];
}

void setNumberFmt() {
  static const struct {
    wchar_t thousand;
    char decimal;
  } kNumbers[] = {{L',', '.'}, {L',', ','}, {L' ', ','}, {L' ', '.'}, {L'.', ','}, {L'\'', ','}};
  // Format n uses row n - 1: 5 gives '.' for thousands and ',' for decimals. 0 and numbers above 6
  // take the locale's characters.
  if (number_fmt >= 1 && number_fmt <= 6) {
    thousand_sep = kNumbers[number_fmt - 1].thousand;
    decimal_sep = kNumbers[number_fmt - 1].decimal;
  } else {
    const char* ts = nl_langinfo(THOUSEP);
    wchar_t w = 0;
    mbstate_t st{};
    // mbrtowc reports failure as (size_t)-1 or (size_t)-2, both above INT_MAX; w then becomes 0
    // and the comma is used.
    if (ts && *ts && mbrtowc(&w, ts, strlen(ts), &st) > static_cast<size_t>(INT_MAX)) w = 0;
    thousand_sep = w ? w : L',';
    const char* rc = nl_langinfo(RADIXCHAR);
    decimal_sep = (rc && *rc) ? *rc : '.';
  }
  subsecond_sep = decimal_sep;
}

void setDateFmt(int n) {
  // A negative n turns into a large unsigned number, which matches neither the locale case nor the
  // table, so the pattern in force stays.
  date_fmt = static_cast<uint32_t>(n);
  setDateFmt();
}

void setTimeFmt(int n) {
  time_fmt = static_cast<uint32_t>(n);
  setTimeFmt();
}

void setNumberFmt(int n) {
  number_fmt = static_cast<uint32_t>(n);
  setNumberFmt();
}

void psDateFormat(const nfDate* date, char* dateOut, char* timeOut) {
  psDateFormat(date, dateOut, timeOut, nullptr, nullptr);
}

void psDateFormat(const nfDate* date, char* dateOut, char* timeOut, const char* datePattern,
                  const char* timePattern) {
  if (!date) {
    if (dateOut) dateOut[0] = '\0';
    if (timeOut) timeOut[0] = '\0';
    return;
  }
  struct tm t = dateNFDate2Tm(date);
  if (dateOut) {
    size_t n = strftime(dateOut, DATE_TEXT_SIZE, datePattern ? datePattern : date_fmt_str, &t);
    // A result of 0 means the text did not fit or was empty, and after an overflow the buffer
    // contents are undefined, so they are replaced.
    if (n == 0) memcpy(dateOut, "  ", 3);
    else if (n <= 8) memcpy(dateOut + n, "  ", 3); /* as wide as a four-digit year */
  }
  if (timeOut) {
    size_t n = strftime(timeOut, DATE_TEXT_SIZE, timePattern ? timePattern : time_fmt_str, &t);
    if (n == 0) timeOut[0] = '\0';
  }
}

void psDateFormat(const nfDate* date, wchar_t* dateOut, wchar_t* timeOut) {
  psDateFormat(date, dateOut, timeOut, nullptr, nullptr);
}

void psDateFormat(const nfDate* date, wchar_t* dateOut, wchar_t* timeOut,
                  const wchar_t* datePattern, const wchar_t* timePattern) {
  char dp[DATE_TEXT_SIZE], tp[DATE_TEXT_SIZE];
  auto narrow = [](const wchar_t* w, char* out) -> const char* {
    if (!w) return nullptr;
    size_t n = wcstombs(out, w, DATE_TEXT_SIZE - 1);
    // wcstombs adds no terminator once 14 bytes are used up. On an unconvertible character the
    // pattern becomes empty; strftime then yields 0, which makes the date two blanks and the time
    // empty.
    out[n == static_cast<size_t>(-1) ? 0 : n] = '\0';
    return out;
  };
  char d[DATE_TEXT_SIZE], t[DATE_TEXT_SIZE];
  // A NULL output is passed on as NULL, which leaves d or t unset, so each is widened below only
  // when its output exists. A NULL pattern stays NULL and selects the one in force.
  psDateFormat(date, dateOut ? d : nullptr, timeOut ? t : nullptr, narrow(datePattern, dp),
               narrow(timePattern, tp));
  auto widen = [](const char* n, wchar_t* out) {
    size_t l = mbstowcs(out, n, DATE_TEXT_SIZE - 1);
    out[l == static_cast<size_t>(-1) ? 0 : l] = L'\0';
  };
  if (dateOut) widen(d, dateOut);
  if (timeOut) widen(t, timeOut);
}

void psLocalTime(const time_t* t, struct tm& out) {
  if (t && localtime_r(t, &out)) return;
  time_t fallback = 172800;
  localtime_r(&fallback, &out);
}

char* psDateTimeToString(const time_t* t, char* out) {
  struct tm lt;
  psLocalTime(t, lt);
  nfDate d;
  dateConvert(&lt, &d);
  return dateNfDateToString(&d, out);
}

void psGetFileTimes(const Attrib* attr, char* t1, char* t2, char* t3) {
  // Without attributes the outputs keep their old contents; they are not emptied.
  if (!attr) return;
  if (t1) psDateTimeToString(&attr->accessTime, t1);
  if (t2) psDateTimeToString(&attr->modifyTime, t2);
  if (t3) psDateTimeToString(&attr->changeTime, t3);
}

void psGetTimeOfDay(long* seconds, long* microseconds) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  if (seconds) *seconds = static_cast<long>(tv.tv_sec);
  if (microseconds) *microseconds = static_cast<long>(tv.tv_usec);
}
