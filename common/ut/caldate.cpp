/* Calendar dates: conversions, day arithmetic, parsing and formatting. */
#include "common/ut/caldate.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/time.h>

#include "common/ut/datefmt.h"
#include "common/ut/numfmt.h"

namespace {

// Entry [leap][m] holds the days up to the end of month m, and entry 0 is 0, so the same row gives
// both the days before a month and, by subtraction, its length: 60 - 31 = 29 for a leap February.
const unsigned kCumDays[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

bool isLeap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
long yearLength(long y) { return isLeap(y) ? 366 : 365; }
// m must be 1 to 12, because m - 1 and m both index the table; strpDate checks the month before it
// calls this.
unsigned monthLength(unsigned y, unsigned m) {
  unsigned l = isLeap(y);
  return kCumDays[l][m] - kCumDays[l][m - 1];
}

unsigned yearOf(const nfDate* d) { return GetTwo(d->year); }

// dayOfYear is 1-based. The search stops at the first month whose cumulative end reaches it: day
// 60 is 29 February in a leap year (31 < 60, 60 is not), otherwise 1 March (59 < 60, 60 - 59 = 1).
// The time bytes of out are left alone, and the year is cut to 16 bits, so dateIncr limits it
// first.
void setYearMonthDay(nfDate* out, long year, long dayOfYear) {
  unsigned l = isLeap(year);
  unsigned m = 1;
  while (m < 12 && kCumDays[l][m] < static_cast<unsigned long>(dayOfYear)) ++m;
  SetTwo(out->year, static_cast<uint16_t>(year));
  out->month = static_cast<uint8_t>(m);
  out->day = static_cast<uint8_t>(dayOfYear - kCumDays[l][m - 1]);
}

/* The separator between date fields; before the formats are applied the
   third character of the pattern. */
char dateSeparator(const char* pattern) {
  if (date_sep) return date_sep;
  return strlen(pattern) > 2 ? pattern[2] : '/';
}

char timeSeparator() { return time_sep ? time_sep : ':'; }

/* Minimal scanf work-alike: "%d" (leading white space skipped, overflow is
   a failure), a literal separator (white space matches any run of white
   space) and "%5s". */
bool scanInt(const char*& p, int& v) {
  // The work is done on a copy, so p and v change only on success.
  const char* s = p;
  while (isspace(static_cast<unsigned char>(*s))) ++s;
  const char* digits = (*s == '-' || *s == '+') ? s + 1 : s;
  // strtol answers 0 for text without digits, so a digit is demanded first; otherwise an empty
  // field would pass as 0.
  if (!isdigit(static_cast<unsigned char>(*digits))) return false;
  // strtol sets errno on overflow but does not clear it, so an earlier ERANGE would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  long n = strtol(s, &end, 10);
  if (errno == ERANGE || n < INT_MIN || n > INT_MAX) return false;
  v = static_cast<int>(n);
  p = end;
  return true;
}

bool scanSep(const char*& p, char sep) {
  // A blank separator also matches no white space at all, so this branch cannot fail.
  if (isspace(static_cast<unsigned char>(sep))) {
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    return true;
  }
  if (*p != sep) return false;
  ++p;
  return true;
}

/* Up to 5 characters of a morning/afternoon text; stopAtDigit ends it at
   the first digit (the text that stands before the hour). */
bool scanText(const char*& p, char (&out)[6], bool stopAtDigit) {
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  // Five characters at most leave room for the terminator in out. Stopping at a digit splits
  // "PM3:15:00" into "PM" and the hour.
  size_t n = 0;
  while (n < 5 && *p && !isspace(static_cast<unsigned char>(*p)) &&
         !(stopAtDigit && isdigit(static_cast<unsigned char>(*p))))
    out[n++] = *p++;
  out[n] = '\0';
  return n != 0;
}

const char* unquote(const char* s) { return (*s == '"' || *s == '\'') ? s + 1 : s; }

/* 1 morning, 2 afternoon, 0 neither. */
int amPm(const char* text) {
  text = unquote(text);
  // An unset text is skipped, since an empty input would otherwise equal it and count as a valid
  // marker.
  if (am_str[0] && strcasecmp(text, am_str) == 0) return 1;
  if (pm_str[0] && strcasecmp(text, pm_str) == 0) return 2;
  return 0;
}

}  // namespace

void dateLocal(nfDate* out) {
  if (!out) return;
  time_t now = time(nullptr);
  struct tm t;
  psLocalTime(&now, t);
  dateConvert(&t, out);
}

void dateGmt(nfDate* out) {
  if (!out) return;
  time_t now = time(nullptr);
  struct tm t;
  if (!gmtime_r(&now, &t)) {
    // A failed gmtime_r leaves nothing usable in t, so a fixed time two days after the epoch, 3
    // January 1970 00:00:00, is converted instead.
    time_t fallback = 172800;
    gmtime_r(&fallback, &t);
  }
  dateConvert(&t, out);
}

void dateGmt(dsDate_t* out) {
  if (!out) return;
  nfDate d;
  dateGmt(&d);
  dateNfdateToDsdate(&d, out);
}

void GetTimeOfDay(nfDate* out, long* microseconds) {
  // Both outputs come from one reading, so the microseconds belong to the second stored in out.
  // Either pointer may be NULL.
  long s = 0, us = 0;
  psGetTimeOfDay(&s, &us);
  if (out) {
    time_t t = static_cast<time_t>(s);
    struct tm lt;
    psLocalTime(&t, lt);
    dateConvert(&lt, out);
  }
  if (microseconds) *microseconds = us;
}

void dateConvert(const struct tm* t, nfDate* out) {
  if (!t || !out) return;
  // struct tm counts years from 1900 and months from 0; dateNFDate2Tm applies the reverse offsets.
  SetTwo(out->year, static_cast<uint16_t>(t->tm_year + 1900));
  out->month = static_cast<uint8_t>(t->tm_mon + 1);
  out->day = static_cast<uint8_t>(t->tm_mday);
  out->hour = static_cast<uint8_t>(t->tm_hour);
  out->minute = static_cast<uint8_t>(t->tm_min);
  out->second = static_cast<uint8_t>(t->tm_sec);
}

void dateConvert(const char* text, nfDate* out) {
  if (!text || !out) return;
  /* Fields past the end of a short text count as 0. */
  char digits[15] = {0};
  // At most 14 of the 15 zeroed bytes are filled, so digits stays terminated: "20240229" gives 29
  // February 2024, 00:00:00.
  strncpy(digits, text, 14);
  auto field = [&](size_t at, size_t len) {
    // Sized for the longest field, four year digits and the terminator.
    char f[5] = {0};
    memcpy(f, digits + at, len);
    return atoi(f);
  };
  SetTwo(out->year, static_cast<uint16_t>(field(0, 4)));
  out->month = static_cast<uint8_t>(field(4, 2));
  out->day = static_cast<uint8_t>(field(6, 2));
  out->hour = static_cast<uint8_t>(field(8, 2));
  out->minute = static_cast<uint8_t>(field(10, 2));
  out->second = static_cast<uint8_t>(field(12, 2));
}

struct tm dateNFDate2Tm(const nfDate* d) {
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = static_cast<int>(yearOf(d)) - 1900;
  t.tm_mon = d->month - 1;
  t.tm_mday = d->day;
  t.tm_hour = d->hour;
  t.tm_min = d->minute;
  t.tm_sec = d->second;
  t.tm_isdst = -1; /* left to mktime: the date names one instant */
  return t;
}

void dateNfdateToDsdate(const nfDate* in, dsDate_t* out) {
  if (!in || !out) return;
  out->year = GetTwo(in->year);
  out->month = in->month;
  out->day = in->day;
  out->hour = in->hour;
  out->minute = in->minute;
  out->second = in->second;
}

void dateDsdateToNfdate(const dsDate_t* in, nfDate* out) {
  if (!in || !out) return;
  SetTwo(out->year, in->year);
  out->month = in->month;
  out->day = in->day;
  out->hour = in->hour;
  out->minute = in->minute;
  out->second = in->second;
}

int dateCmp(const nfDate* a, const nfDate* b) {
  int ya = static_cast<int>(yearOf(a)), yb = static_cast<int>(yearOf(b));
  if (ya != yb) return ya < yb ? -1 : 1;
  // The five bytes from month to second lie next to each other, most significant first, so byte
  // order is time order. Callers may rely on the sign only, not on the size of the result.
  return memcmp(&a->month, &b->month, 5);
}

// 1 March 2024 is day 60 + 1 = 61, giving 2024 << 16 | 61. Numbers of valid dates sort by date,
// but their difference is not a count of days across years; dateSub is for that. Both infinities
// have month 0 and so give 0; order them with dateCmp.
unsigned makeday(const nfDate* d) {
  if (d->month < 1 || d->month > 12) return 0;
  unsigned y = yearOf(d);
  unsigned doy = (kCumDays[isLeap(y)][d->month - 1] + d->day) & 0xFFFF;
  return (y << 16) | doy;
}

void makedate(unsigned dayNumber, nfDate* out) {
  long year = dayNumber >> 16;
  long day = dayNumber & 0xFFFF;
  // A day half beyond the end of its year carries over: 2023 with day 366 becomes 1 January 2024.
  while (day > yearLength(year)) {
    day -= yearLength(year);
    ++year;
  }
  setYearMonthDay(out, year, day);
}

void dateIncr(const nfDate* d, int days, nfDate* out) {
  // The copy lets out be the same record as d, and assigning it whole carries the time of day
  // over.
  nfDate src = *d;
  *out = src;
  unsigned n = makeday(&src);
  /* Worked in wide arithmetic: a large count must carry into the year
     rather than through the 16-bit day half. */
  long year = n >> 16;
  long day = static_cast<long>(n & 0xFFFF) + days;
  const long kCycle = 146097; /* days in 400 Gregorian years */
  // Any 400 consecutive years have the same number of days, so whole cycles are removed by
  // division and the loop below runs for at most 400 years. The - 1 and + 1 keep the day 1-based:
  // 146098 becomes day 1, 400 years later.
  if (day > kCycle) {
    year += 400 * ((day - 1) / kCycle);
    day = (day - 1) % kCycle + 1;
  } else if (day < 1) {
    // Rounds up to enough cycles to make the day positive. One day before 1 January is day 0: one
    // cycle makes it 146097, 400 years back, and the loop below then walks forward to 31 December
    // of the previous year.
    long cycles = (kCycle - day) / kCycle;
    year -= 400 * cycles;
    day += kCycle * cycles;
  }
  while (day > yearLength(year)) day -= yearLength(year++);
  while (day < 1) day += yearLength(--year);
  // Results outside the 16-bit year stop at 1 January of year 0 or 31 December of year 65535
  // instead of wrapping.
  if (year < 0) {
    year = 0;
    day = 1;
  } else if (year > 0xFFFF) {
    year = 0xFFFF;
    day = yearLength(year);
  }
  setYearMonthDay(out, year, day);
}

// Adds the lengths of the years from b's up to, but not including, a's to the difference of the
// days of the year. From 31 December 2023 to 1 March 2024: 61 - 365 + 365 = 61. The time of day
// plays no part.
int dateSub(const nfDate* a, const nfDate* b) {
  unsigned na = makeday(a), nb = makeday(b);
  if (na < nb) return 0;
  long ya = na >> 16, yb = nb >> 16;
  long count = static_cast<long>(na & 0xFFFF) - static_cast<long>(nb & 0xFFFF);
  for (long y = yb; y < ya; ++y) count += yearLength(y);
  if (count < 0) return 0;
  return count > INT_MAX ? INT_MAX : static_cast<int>(count);
}

int dateParse(const char* text, nfDate* out, int noRelative) {
  if (!text || !out) return 2;
  // This form also stores the current local time of day in out, whereas strpDate leaves the time
  // bytes as they were.
  if (noRelative == 0 && text[0] == '+') {
    long n = strtol(text + 1, nullptr, 10);
    if (n > INT_MAX || n < INT_MIN) return 2;
    nfDate now;
    dateLocal(&now);
    nfDate moved;
    dateIncr(&now, static_cast<int>(n), &moved);
    // Keeps the same upper year limit as strpDate. The test is made on moved, so a refusal leaves
    // out unchanged.
    if (yearOf(&moved) > 9999) return 2;
    *out = moved;
    return 0;
  }
  return strpDate(text, date_fmt_str, out);
}

int timeParse(const char* text, nfDate* out) { return strpTime(text, time_fmt_str, out); }

int strpDate(const char* text, const char* pattern, nfDate* out) {
  if (!text || !pattern || !out) return 2;
  int yearPos = -1, monPos = -1, dayPos = -1;
  // k numbers the conversions, which gives each field its place in the text: "%d.%m.%Y" sets
  // dayPos 0, monPos 1 and yearPos 2, so "03.02.2024" is read as v = {3, 2, 2024}.
  int k = 0;
  for (const char* p = pattern; *p && k < 3; ++p) {
    if (*p != '%') continue;
    ++p;
    // The strftime modifiers E and O do not change which field is meant.
    if (*p == 'E' || *p == 'O') ++p;
    // A pattern ending in '%' must stop here, or the loop's ++p would step over the terminator.
    if (!*p) break;
    if (*p == 'Y' || *p == 'y') yearPos = k;
    else if (*p == 'm') monPos = k;
    else if (*p == 'd') dayPos = k;
    ++k;
  }
  if (yearPos < 0 || monPos < 0 || dayPos < 0) return 2;

  // From the pattern only the field order and this one separator matter. Text after the third
  // number is ignored, so the blanks psDateFormat may append do no harm.
  char sep = dateSeparator(pattern);
  int v[3];
  const char* p = text;
  if (!scanInt(p, v[0]) || !scanSep(p, sep) || !scanInt(p, v[1]) || !scanSep(p, sep) ||
      !scanInt(p, v[2]))
    return 2;

  int year = v[yearPos], month = v[monPos], day = v[dayPos];
  /* The year is stored in 16 bits: four digits at most. */
  if (year < 0 || (year >= 100 && year < 1990) || year > 9999) return 2;
  // Must come before monthLength, which uses the month as a table index.
  if (month < 1 || month > 12) return 2;
  if (year < 90) year += 2000;
  else if (year < 100) year += 1900;
  if (day < 1 || static_cast<unsigned>(day) > monthLength(year, month)) return 2;

  // Written only after every check, so a failed parse leaves out unchanged.
  SetTwo(out->year, static_cast<uint16_t>(year));
  out->month = static_cast<uint8_t>(month);
  out->day = static_cast<uint8_t>(day);
  return 0;
}

int strpTime(const char* text, const char* pattern, nfDate* out) {
  if (!text || !pattern || !out) return 2;
  // conv counts all conversions, pos only those that take a place in the text. "%p%I:%M:%S"
  // therefore gives hour 0, minute 1 and second 2, the same as without the %p.
  int hourPos = -1, minPos = -1, secPos = -1, pos = 0, conv = 0;
  bool twelve = false, hasP = false;
  for (const char* p = pattern; *p && conv < 4; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == 'E' || *p == 'O') ++p;
    if (!*p) break;
    ++conv;
    switch (*p) {
      case 'p':
        hasP = true;
        if (conv == 1) continue; /* a leading %p takes no field position */
        break;
      case 'H': hourPos = pos; break;
      case 'I': hourPos = pos; twelve = true; break;
      case 'M': minPos = pos; break;
      case 'S': secPos = pos; break;
      default: break;
    }
    ++pos;
  }
  if (twelve != hasP) return 1;
  if (hourPos < 0) return 2;

  char sep = timeSeparator();
  char ampm[6] = {0};
  int v[3] = {0, 0, 0};
  int nums = 0;
  const char* p = text;
  // Kept apart from p because scanSep may already have passed a separator when the next number is
  // missing: after "12:" p is behind the colon, afterLast in front of it.
  const char* afterLast = p;
  bool textFirst = strcasecmp(pattern, "%p%I:%M:%S") == 0;
  if (textFirst) scanText(p, ampm, true);
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && !scanSep(p, sep)) break;
    if (!scanInt(p, v[i])) break;
    ++nums;
    afterLast = p;
  }
  if (!textFirst && nums == 3) {
    const char* q = afterLast;
    scanText(q, ampm, false);
  }
  if (nums == 0) return 2;

  if (nums < 3) {
    // A short text is accepted only when its numbers are the hour, or hour and minute in either
    // order; the rest stay 0. With "%H:%M:%S", "9" means 09:00:00.
    bool placed = (nums == 1 && hourPos == 0) ||
                  (nums == 2 && ((hourPos == 0 && minPos == 1) || (hourPos == 1 && minPos == 0)));
    if (!placed) return 2;
    /* What follows the last number (and an optional separator). */
    const char* rest = afterLast;
    if (*rest == sep) ++rest;
    while (isspace(static_cast<unsigned char>(*rest))) ++rest;
    char tail[16];
    snprintf(tail, sizeof tail, "%s", rest);
    for (size_t n = strlen(tail); n > 0 && isspace(static_cast<unsigned char>(tail[n - 1]));)
      tail[--n] = '\0';
    // A remainder too long for tail was cut by snprintf, so it is refused rather than judged by
    // its first 15 characters.
    if (strlen(rest) >= sizeof tail) return 2;
    // With 12-hour forms the remainder is the morning/afternoon text, unless that was already read
    // in front; then, as with 24-hour forms, nothing may follow.
    if (twelve) {
      if (textFirst) {
        if (tail[0]) return 2;
      } else {
        if (strlen(tail) >= sizeof ampm) return 2;
        memcpy(ampm, tail, strlen(tail) + 1);
      }
    } else if (tail[0]) {
      return 2;
    }
  }

  int mode = 0;
  if (twelve) {
    mode = amPm(ampm);
    if (mode == 0) return 2;
  }

  int hour = v[hourPos];
  int minute = minPos >= 0 ? v[minPos] : 0;
  int second = secPos >= 0 ? v[secPos] : 0;
  // The range is checked on the hour as typed, before the conversion below: 12 in the morning
  // becomes 0, 12 in the afternoon stays 12, and 1 in the afternoon becomes 13.
  if (twelve ? (hour < 1 || hour > 12) : (hour < 0 || hour > 23)) return 2;
  if (minute < 0 || minute > 59 || second < 0 || second > 59) return 2;
  if (twelve) {
    if (mode == 2 && hour < 12) hour += 12;
    else if (mode == 1 && hour == 12) hour = 0;
  }
  out->hour = static_cast<uint8_t>(hour);
  out->minute = static_cast<uint8_t>(minute);
  out->second = static_cast<uint8_t>(second);
  return 0;
}

// The calendar check is left to strpDate, so the answer depends on the date pattern in force and
// on the years strpDate accepts. The time is tested directly on the fields, which are unsigned and
// need no lower bound.
int dateValidateDsDate(const dsDate_t* d) {
  if (!d) return 0;
  nfDate n;
  dateDsdateToNfdate(d, &n);
  char text[DATE_TEXT_SIZE];
  dateFmt(&n, text, nullptr);
  nfDate back = n;
  if (strpDate(text, date_fmt_str, &back) != 0) return 0;
  return d->hour <= 23 && d->minute < 60 && d->second < 60;
}

void dateFmt(const nfDate* d, char* dateOut, char* timeOut) { psDateFormat(d, dateOut, timeOut); }

void dateFmt(const nfDate* d, char* dateOut, char* timeOut, const char* datePattern,
             const char* timePattern) {
  psDateFormat(d, dateOut, timeOut, datePattern, timePattern);
}

void dateFmt(const nfDate* d, wchar_t* dateOut, wchar_t* timeOut) {
  psDateFormat(d, dateOut, timeOut);
}

void dateFmt(const nfDate* d, wchar_t* dateOut, wchar_t* timeOut, const wchar_t* datePattern,
             const wchar_t* timePattern) {
  psDateFormat(d, dateOut, timeOut, datePattern, timePattern);
}

char* dateNfDateToString(const nfDate* d, char* out) {
  if (!out) return out;
  char date[DATE_TEXT_SIZE] = "", time[DATE_TEXT_SIZE] = "";
  if (d) dateFmt(d, date, time);
  // Two texts of up to 14 characters, the blank and the terminator fill exactly
  // DATETIME_TEXT_SIZE, 30. With d NULL both texts are empty and out is a single blank.
  snprintf(out, DATETIME_TEXT_SIZE, "%s %s", date, time);
  return out;
}

char* dateDsdateToString(const dsDate_t* d, char* out) {
  nfDate n;
  // Tested before the conversion, which would return without filling n.
  if (!d) return dateNfDateToString(nullptr, out);
  dateDsdateToNfdate(d, &n);
  return dateNfDateToString(&n, out);
}

char* dateDsdateToISO8601String(const dsDate_t* d, char* out) {
  if (!d || !out) return out;
  // The separators are fixed, so the text does not depend on the configured formats.
  snprintf(out, ISO8601_TEXT_SIZE, "%d-%02d-%02dT%02d:%02d:%02d", d->year, d->month, d->day,
           d->hour, d->minute, d->second);
  return out;
}

char* dateNfTimeToString(const nfDate* duration, char* out) {
  if (!duration || !out) return out;
  char s = timeSeparator();
  // The sum is made in int, so hours do not wrap: 2 days and 3 hours print as 51, and the largest
  // value is 255 * 24 + 255 = 6375.
  snprintf(out, DURATION_TEXT_SIZE, "%2.2d%c%2.2d%c%2.2d", duration->day * 24 + duration->hour, s,
           duration->minute, s, duration->second);
  return out;
}

wchar_t* dateNfTimeToString(const nfDate* duration, wchar_t* out) {
  if (!duration || !out) return out;
  char n[DURATION_TEXT_SIZE];
  dateNfTimeToString(duration, n);
  // mbstowcs writes no terminator when it stops at the limit, so one is always set below; a text
  // it cannot convert yields an empty string.
  size_t len = mbstowcs(out, n, DURATION_TEXT_SIZE - 1);
  out[len == static_cast<size_t>(-1) ? 0 : len] = L'\0';
  return out;
}

void dateSetMinusInfinite(nfDate* d) {
  if (d) memset(d, 0, sizeof *d);
}

void dateSetPlusInfinite(nfDate* d) {
  if (!d) return;
  memset(d, 0, sizeof *d);
  SetTwo(d->year, 0xFFFF);
}
