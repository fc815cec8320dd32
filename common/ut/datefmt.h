/* Process-wide date, time and number format options and the formatting of
   an nfDate with them; local time and time-of-day services. */
#ifndef KYX_COMMON_UT_DATEFMT_H
#define KYX_COMMON_UT_DATEFMT_H

#include <cstdint>
#include <ctime>
#include <cwchar>

struct nfDate;

/* Format numbers (0 = take it from the locale) and what they select.
   thousand_sep, decimal_sep and subsecond_sep live with the locale globals
   and are overwritten by setNumberFmt. */
extern uint32_t date_fmt;
extern uint32_t time_fmt;
extern uint32_t number_fmt;
extern char date_fmt_str[15]; /* strftime and parsing pattern of dates */
extern char time_fmt_str[15]; /* strftime and parsing pattern of times */
extern char am_str[6];        /* morning/afternoon texts when %p is used */
extern char pm_str[6];
extern char date_sep;
extern char time_sep;

/* Apply date_fmt, time_fmt or number_fmt. */
void setDateFmt();
void setTimeFmt();
void setNumberFmt();
/* Store n and apply it. */
void setDateFmt(int n);
void setTimeFmt(int n);
void setNumberFmt(int n);

/* 1 when a locale pattern is usable for dates (times), else 0; sep gets the
   first separator, 0 when none. */
int validateDateFmtStr(const char* pattern, char& sep);
int validateTimeFmtStr(const char* pattern, char& sep);

/* Date and time texts of date with the patterns in force or the given ones
   (NULL: the one in force). Either output may be NULL; each needs 15
   elements. A date text of 8 characters or fewer gets two blanks appended. */
void psDateFormat(const nfDate* date, char* dateOut, char* timeOut);
void psDateFormat(const nfDate* date, char* dateOut, char* timeOut, const char* datePattern,
                  const char* timePattern);
void psDateFormat(const nfDate* date, wchar_t* dateOut, wchar_t* timeOut);
void psDateFormat(const nfDate* date, wchar_t* dateOut, wchar_t* timeOut,
                  const wchar_t* datePattern, const wchar_t* timePattern);

/* Local "date time" text of t; out holds 30 bytes. Returns out. */
char* psDateTimeToString(const time_t* t, char* out);

/* File time stamps. */
struct Attrib {
  time_t accessTime;
  time_t modifyTime;
  time_t changeTime;
};
/* psDateTimeToString of the access, modification and change times into
   each output that is not NULL. */
void psGetFileTimes(const Attrib* attr, char* t1, char* t2, char* t3);

void psGetTimeOfDay(long* seconds, long* microseconds);
/* localtime_r of t; the local time of 172800 when that fails. */
void psLocalTime(const time_t* t, struct tm& out);

#endif
