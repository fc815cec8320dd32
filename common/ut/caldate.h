/* Calendar dates: the 7-byte nfDate record, conversions, day arithmetic,
   parsing and formatting of dates, times and durations. */
#ifndef KYX_COMMON_UT_CALDATE_H
#define KYX_COMMON_UT_CALDATE_H

#include <cstdint>
#include <ctime>
#include <cwchar>

/* 7 bytes that sort as bytes: year big-endian (read it with GetTwo), then
   month 1-12, day 1-31, hour, minute, second. As a duration the day byte
   counts whole days. All zero is minus infinity; year 0xFFFF with the other
   bytes zero is plus infinity. */
struct nfDate {
  uint8_t year[2];
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};
static_assert(sizeof(nfDate) == 7, "nfDate is a 7-byte record");

/* The storage server's date (year in machine byte order). */
#ifndef KYX_DSDATE_T_DEFINED
#define KYX_DSDATE_T_DEFINED
struct dsDate_t {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
};
#endif

/* Room for the texts: a date or time text (15 bytes, see psDateFormat),
   "date time" (dateNfDateToString, dateDsdateToString), a duration. */
enum : unsigned {
  DATE_TEXT_SIZE = 15,
  DATETIME_TEXT_SIZE = 2 * DATE_TEXT_SIZE,
  ISO8601_TEXT_SIZE = 32,
  DURATION_TEXT_SIZE = 32
};

/* Now. dateLocal uses the local time, dateGmt UTC (falling back to the UTC
   time of 172800 seconds after the epoch). */
void dateLocal(nfDate* out);
void dateGmt(nfDate* out);
void dateGmt(dsDate_t* out);
/* Now as local time, and the microseconds of the current second. */
void GetTimeOfDay(nfDate* out, long* microseconds);

/* tm -> nfDate; nothing when either pointer is NULL. */
void dateConvert(const struct tm* t, nfDate* out);
/* "YYYYMMDDhhmmss" -> nfDate. */
void dateConvert(const char* text, nfDate* out);
/* nfDate -> tm: weekday and day of the year 0, tm_isdst -1 (mktime decides
   whether daylight saving applies). */
struct tm dateNFDate2Tm(const nfDate* d);
void dateNfdateToDsdate(const nfDate* in, dsDate_t* out);
void dateDsdateToNfdate(const dsDate_t* in, nfDate* out);

/* Negative, 0 or positive as a is earlier than, equal to or later than b. */
int dateCmp(const nfDate* a, const nfDate* b);
/* out := d moved by days days (negative moves back); time of day kept. */
void dateIncr(const nfDate* d, int days, nfDate* out);
/* Whole days from b to a; 0 when a is earlier than b. */
int dateSub(const nfDate* a, const nfDate* b);
/* Day number: year << 16 | day of the year (1-based); 0 for a bad month. */
unsigned makeday(const nfDate* d);
/* Year, month and day of out from a day number; the time bytes stay. */
void makedate(unsigned dayNumber, nfDate* out);

/* Parse with date_fmt_str; "+N" (unless noRelative) is today plus N days.
   0 valid, 2 not a date. */
int dateParse(const char* text, nfDate* out, int noRelative);
/* strpTime with time_fmt_str. */
int timeParse(const char* text, nfDate* out);
/* Only the date bytes are written. 0 valid, 2 not a date (years 0-89 mean
   2000-2089, 90-99 mean 1990-1999, 1990-9999 as given). */
int strpDate(const char* text, const char* pattern, nfDate* out);
/* Only the time bytes are written. 0 valid, 1 the pattern mixes 12- and
   24-hour forms, 2 not a time. */
int strpTime(const char* text, const char* pattern, nfDate* out);
/* 1 when d formats and parses back as a valid date and time, else 0. */
int dateValidateDsDate(const dsDate_t* d);

/* psDateFormat with the configured patterns, or explicit ones (NULL means
   the configured one). Outputs may be NULL; give each DATE_TEXT_SIZE. */
void dateFmt(const nfDate* d, char* dateOut, char* timeOut);
void dateFmt(const nfDate* d, char* dateOut, char* timeOut, const char* datePattern,
             const char* timePattern);
void dateFmt(const nfDate* d, wchar_t* dateOut, wchar_t* timeOut);
void dateFmt(const nfDate* d, wchar_t* dateOut, wchar_t* timeOut, const wchar_t* datePattern,
             const wchar_t* timePattern);

/* "date time"; out holds DATETIME_TEXT_SIZE. Returns out. */
char* dateNfDateToString(const nfDate* d, char* out);
char* dateDsdateToString(const dsDate_t* d, char* out);
/* "YYYY-MM-DDThh:mm:ss"; nothing written when d or out is NULL. */
char* dateDsdateToISO8601String(const dsDate_t* d, char* out);
/* Duration as hours (day * 24 + hour), minutes, seconds with time_sep. */
char* dateNfTimeToString(const nfDate* duration, char* out);
wchar_t* dateNfTimeToString(const nfDate* duration, wchar_t* out);

void dateSetMinusInfinite(nfDate* d);
void dateSetPlusInfinite(nfDate* d);

#endif
