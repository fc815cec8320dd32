/*
 * Checks how format numbers and locale settings turn into the shared date, time and number format
 * variables, and how values are then rendered and parsed through them. Those variables, the C
 * locale and the time zone belong to the whole process, so the fixture resets formats around each
 * of its tests. The pattern validators are called directly, with the C locale set first. The
 * locale tests build a small locale with localedef, put it in force, and then pass 0 or 7 to the
 * setters, which makes them read the locale instead of a built-in format.
 */
#include <gtest/gtest.h>

#include <langinfo.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "common/ut/tests/datenum_test_util.h"
#include "common/nls/nlslocale.h"

namespace {

class FormatTest : public ::testing::Test {
 protected:
  // UTC is pinned again before each test because some tests switch the zone and TearDown does not
  // put it back.
  void SetUp() override {
    pinTz("UTC");
    resetFormats();
  }
  // Also returns to the C locale, so a locale set by useLocale does not leak into the next test.
  void TearDown() override { resetFormats(); }
};

TEST_F(FormatTest, DateFormatNumbers) {
  const struct {
    int n;
    const char* pattern;
    char sep;
    const char* text;
  } cases[] = {
      {1, "%m/%d/%Y", '/', "12/31/2024"}, {2, "%d-%m-%Y", '-', "31-12-2024"},
      {3, "%Y-%m-%d", '-', "2024-12-31"}, {4, "%d.%m.%Y", '.', "31.12.2024"},
      {5, "%Y.%m.%d", '.', "2024.12.31"}, {6, "%Y/%m/%d", '/', "2024/12/31"},
      {7, "%d/%m/%Y", '/', "31/12/2024"},
  };
  // Day 31 cannot be a month and 2024 cannot be a day, so swapped fields would show in the text.
  nfDate d = mkDate(2024, 12, 31, 23, 59, 58);
  for (const auto& c : cases) {
    setDateFmt(c.n);
    EXPECT_EQ(date_fmt, static_cast<uint32_t>(c.n));
    EXPECT_STREQ(date_fmt_str, c.pattern) << c.n;
    EXPECT_EQ(date_sep, c.sep) << c.n;
    char out[DATE_TEXT_SIZE];
    // A null time buffer asks for the date part alone.
    dateFmt(&d, out, nullptr);
    EXPECT_STREQ(out, c.text) << c.n;
  }
}

// Numbers above 7 leave the pattern as it is but work out the separator from it again.
TEST_F(FormatTest, DateFormatAboveSevenKeepsPattern) {
  setDateFmt(4);
  setDateFmt(9);
  EXPECT_STREQ(date_fmt_str, "%d.%m.%Y");
  EXPECT_EQ(date_sep, '.');
  // Written straight into the shared buffer, so date_sep is still '.' here. It becomes '_' when
  // setDateFmt(8) reads the pattern.
  snprintf(date_fmt_str, sizeof date_fmt_str, "%s", "%Y_%m_%d");
  setDateFmt(8);
  EXPECT_STREQ(date_fmt_str, "%Y_%m_%d");
  EXPECT_EQ(date_sep, '_');
}

TEST_F(FormatTest, TimeFormatNumbers) {
  const struct {
    int n;
    const char* pattern;
    char sep;
    const char* am;
    const char* text;
  } cases[] = {
      {1, "%H:%M:%S", ':', "", "13:05:09"},       {2, "%H,%M,%S", ',', "", "13,05,09"},
      {3, "%H.%M.%S", '.', "", "13.05.09"},       {4, "%I:%M:%S%p", ':', "AM", "01:05:09PM"},
      {5, "%p%I:%M:%S", ':', "AM", "PM01:05:09"},
  };
  // An afternoon hour tells the clocks apart: 13 stays 13 with %H and becomes 01 plus PM with %I.
  nfDate d = mkDate(2024, 12, 31, 13, 5, 9);
  for (const auto& c : cases) {
    setTimeFmt(c.n);
    EXPECT_STREQ(time_fmt_str, c.pattern) << c.n;
    EXPECT_EQ(time_sep, c.sep) << c.n;
    EXPECT_STREQ(am_str, c.am) << c.n;
    // The table holds just the morning text; an empty one marks a 24-hour format, where both texts
    // must be empty.
    EXPECT_STREQ(pm_str, c.am[0] ? "PM" : "") << c.n;
    char out[DATE_TEXT_SIZE];
    dateFmt(&d, nullptr, out);
    EXPECT_STREQ(out, c.text) << c.n;
  }
  /* Above 5: pattern kept, the morning/afternoon texts emptied. */
  setTimeFmt(3);
  setTimeFmt(6);
  EXPECT_STREQ(time_fmt_str, "%H.%M.%S");
  EXPECT_EQ(time_sep, '.');
  EXPECT_STREQ(am_str, "");
}

TEST_F(FormatTest, NumberFormatNumbers) {
  // The input digits carry no decimal point. With 2 decimals, "1234567" is read as 12345 and 67,
  // then grouped, so format 1 gives 12,345.67. Format 2 uses a comma for both separators.
  const struct {
    int n;
    wchar_t thousand;
    char decimal;
    const char* text;
  } cases[] = {
      {1, L',', '.', "12,345.67"}, {2, L',', ',', "12,345,67"},  {3, L' ', ',', "12 345,67"},
      {4, L' ', '.', "12 345.67"}, {5, L'.', ',', "12.345,67"}, {6, L'\'', ',', "12'345,67"},
  };
  for (const auto& c : cases) {
    setNumberFmt(c.n);
    EXPECT_EQ(thousand_sep, c.thousand) << c.n;
    EXPECT_EQ(decimal_sep, c.decimal) << c.n;
    EXPECT_EQ(subsecond_sep, c.decimal) << c.n;
    char out[40];
    EXPECT_STREQ(numStrFormat("1234567", out, sizeof out, 2), c.text) << c.n;
  }
  /* 7 in the C locale: the locale gives no thousand separator. */
  setNumberFmt(7);
  EXPECT_EQ(thousand_sep, L',');
  EXPECT_EQ(decimal_sep, '.');
}

// A pattern needs day, month and year once each with the same one-byte separator between them. E
// and O modifiers and trailing text are accepted, but 14 characters pass ("%m/%d/%Y" plus six
// dots) and 15 do not. A rejected pattern can still report a separator: "%d.%m" gives 0 and '.'.
TEST(FormatCheck, DatePatterns) {
  setlocale(LC_ALL, "C");
  const struct {
    const char* pattern;
    int ok;
    char sep;
  } cases[] = {
      {"%d.%m.%Y", 1, '.'},      {"%m/%d/%y", 1, '/'},    {"%Ey-%Om-%d", 1, '-'},
      {"%Y-%m-%d %H", 1, '-'},   {"%d.%m", 0, '.'},       {"%d.%m.", 0, 0},
      {"%m/%m/%Y", 0, '/'},      {"%y/%d/%Y", 0, '/'},    {"%m/%d/%H", 0, '/'},
      {"%m/x%d/%Y", 0, 0},       {"%m%d%Y", 0, 0},        {"d/%m/%Y", 0, 0},
      {"", 0, 0},                {"%m/%d/%Y......", 1, '/'}, {"%m/%d/%Y.......", 0, 0},
      {"%d\xc2\xb7%m\xc2\xb7%Y", 0, 0},
  };
  for (const auto& c : cases) {
    // Starts as a value no case expects, so the check fails if the validator leaves it unwritten.
    char sep = 'x';
    EXPECT_EQ(validateDateFmtStr(c.pattern, sep), c.ok) << c.pattern;
    EXPECT_EQ(sep, c.sep) << c.pattern;
  }
}

TEST(FormatCheck, TimePatterns) {
  setlocale(LC_ALL, "C");
  const struct {
    const char* pattern;
    int ok;
    char sep;
  } cases[] = {
      {"%H:%M:%S", 1, ':'},     {"%I:%M:%S %p", 1, ':'}, {"%OH.%OM.%OS", 1, '.'},
      {"%S:%M:%H", 1, ':'},     {"%H:%M:%S xyz", 1, ':'}, {"%I:%M:%S", 1, ':'},
      {"%H:%M:%S %p", 0, ':'},  {"%H:%M:%S %Z", 0, ':'}, {"%H:%M", 0, ':'},
      {"%H:%H:%S", 0, ':'},     {"%H:%I:%S", 0, ':'},    {"%p%I:%M:%S", 0, 0},
      {"", 0, 0},               {"%H:%M:%S:%p:%Z", 0, ':'},
  };
  for (const auto& c : cases) {
    char sep = 'x';
    EXPECT_EQ(validateTimeFmtStr(c.pattern, sep), c.ok) << c.pattern;
    EXPECT_EQ(sep, c.sep) << c.pattern;
  }
}

TEST_F(FormatTest, PsDateFormatOutputs) {
  nfDate d = mkDate(2024, 2, 29, 7, 8, 9);
  // The cast picks the char version; a bare nullptr would not say whether char or wchar_t text is
  // meant.
  psDateFormat(&d, static_cast<char*>(nullptr), nullptr); /* nothing but the conversion */

  char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE];
  // A null pattern means the current format, so the time comes out in format 1, set by SetUp.
  psDateFormat(&d, date, time, "%y%m%d", nullptr);
  EXPECT_STREQ(date, "240229  "); /* short dates are padded to the width of long ones */
  EXPECT_STREQ(time, "07:08:09");

  /* A text that does not fit the 15 bytes: date two blanks, time empty. */
  psDateFormat(&d, date, time, "%Y-%m-%d %H:%M:%S", "%H:%M:%S %Y-%m-%d");
  // Both patterns expand to 19 characters.
  EXPECT_STREQ(date, "  ");
  EXPECT_STREQ(time, "");

  wchar_t wd[DATE_TEXT_SIZE], wt[DATE_TEXT_SIZE];
  psDateFormat(&d, wd, wt);
  EXPECT_STREQ(wd, L"02/29/2024");
  EXPECT_STREQ(wt, L"07:08:09");
  psDateFormat(&d, wd, wt, L"%d.%m.%y", L"%H.%M");
  // "29.02.24" has 8 characters, and two blanks bring it to the 10 of "29.02.2024".
  EXPECT_STREQ(wd, L"29.02.24  ");
  EXPECT_STREQ(wt, L"07.08");
}

TEST_F(FormatTest, LocalTimeAndText) {
  time_t t = 0;
  char out[DATETIME_TEXT_SIZE];
  EXPECT_STREQ(psDateTimeToString(&t, out), "01/01/1970 00:00:00");
  // Five hours west of UTC, so time 0 falls at 19:00 on the day before.
  pinTz("EST5");
  EXPECT_STREQ(psDateTimeToString(&t, out), "12/31/1969 19:00:00");

  /* A time localtime cannot convert: the local time of 172800. */
  struct tm lt, expect;
  // The year of this time does not fit the int tm_year, so the conversion fails. The fallback,
  // 172800 seconds, is January 3 00:00 UTC, which is January 2 19:00 in this zone.
  time_t huge = LLONG_MAX;
  psLocalTime(&huge, lt);
  time_t fallback = 172800;
  localtime_r(&fallback, &expect);
  EXPECT_EQ(lt.tm_year, expect.tm_year);
  EXPECT_EQ(lt.tm_mday, 2);
  EXPECT_EQ(lt.tm_hour, 19);

  Attrib a{0, 86400, 172800};
  char t1[DATETIME_TEXT_SIZE] = "x", t3[DATETIME_TEXT_SIZE];
  // With no attributes nothing is written, so t1 keeps its "x". A null text buffer, as for the
  // second time, is skipped.
  psGetFileTimes(nullptr, t1, nullptr, t3);
  EXPECT_STREQ(t1, "x");
  psGetFileTimes(&a, t1, nullptr, t3);
  EXPECT_STREQ(t1, "12/31/1969 19:00:00");
  EXPECT_STREQ(t3, "01/02/1970 19:00:00");
}

TEST(FormatTime, TimeOfDay) {
  long s = 0, us = -1;
  // The starting -1 fails the range check below unless the call stores a value.
  psGetTimeOfDay(&s, &us);
  EXPECT_GE(us, 0);
  EXPECT_LT(us, 1000000);
  EXPECT_GT(s, 1700000000L);
}

/* Locales of our own, built with localedef into a private LOCPATH. */
class LocaleFormatTest : public FormatTest {
 protected:
  // Shared by the tests of this suite: empty until useLocale first needs it, then reused, with one
  // source file and one locale per name.
  static std::string dir_;

  // Runs once after the last test of the suite, since the tests share the directory.
  static void TearDownTestSuite() {
    if (!dir_.empty()) {
      std::string cmd = "rm -rf '" + dir_ + "'";
      (void)!system(cmd.c_str());
    }
  }

  /* Builds a UTF-8 locale with the given time and numeric settings and
     puts it in force; false when localedef is missing. */
  bool useLocale(const char* name, const char* dFmt, const char* tFmt, const char* am,
                 const char* pm, const char* thousands, const char* decimal) {
    if (dir_.empty()) {
      char tmpl[] = "/tmp/kyxlocXXXXXX";
      if (!mkdtemp(tmpl)) return false;
      dir_ = tmpl;
    }
    std::string src = dir_ + "/" + name + ".src";
    FILE* f = fopen(src.c_str(), "w");
    if (!f) return false;
    // The patterns go in as arguments, so their % signs are copied untouched, while a literal % in
    // this format has to be doubled.
    fprintf(f,
            "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
            "LC_NUMERIC\ndecimal_point \"%s\"\nthousands_sep \"%s\"\ngrouping 3;3\n"
            "END LC_NUMERIC\n"
            "LC_TIME\n"
            "abday \"Sun\";\"Mon\";\"Tue\";\"Wed\";\"Thu\";\"Fri\";\"Sat\"\n"
            "day \"Sunday\";\"Monday\";\"Tuesday\";\"Wednesday\";\"Thursday\";\"Friday\";"
            "\"Saturday\"\n"
            "abmon \"Jan\";\"Feb\";\"Mar\";\"Apr\";\"May\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";"
            "\"Oct\";\"Nov\";\"Dec\"\n"
            "mon \"January\";\"February\";\"March\";\"April\";\"May\";\"June\";\"July\";"
            "\"August\";\"September\";\"October\";\"November\";\"December\"\n"
            "d_t_fmt \"%%a %%d %%b %%Y\"\nd_fmt \"%s\"\nt_fmt \"%s\"\n"
            "am_pm \"%s\";\"%s\"\nt_fmt_ampm \"%%I:%%M:%%S %%p\"\n"
            "END LC_TIME\n",
            decimal, thousands, dFmt, tFmt, am, pm);
    // Closing writes out the buffered text, which localedef must find complete.
    fclose(f);
    std::string out = dir_ + "/" + name;
    // -c makes localedef write the locale despite warnings, which the categories left undefined
    // here would raise.
    std::string cmd = "localedef -c -f UTF-8 -i '" + src + "' '" + out + "' >/dev/null 2>&1";
    (void)!system(cmd.c_str());
    // Has to be set before setlocale, which searches this directory for the name. The command's
    // result is ignored because a failed build shows up as setlocale returning null.
    setenv("LOCPATH", dir_.c_str(), 1);
    return setlocale(LC_ALL, name) != nullptr;
  }
};
std::string LocaleFormatTest::dir_;

TEST_F(LocaleFormatTest, LocalePatternsTaken) {
  if (!useLocale("kyxde", "%d.%m.%Y", "%I:%M:%S %p", "morning", "evening", "", "<U002C>"))
    GTEST_SKIP() << "localedef not available";
  setDateFmt(0);
  EXPECT_STREQ(date_fmt_str, "%d.%m.%Y");
  EXPECT_EQ(date_sep, '.');
  setTimeFmt(0);
  EXPECT_STREQ(time_fmt_str, "%I:%M:%S %p");
  EXPECT_EQ(time_sep, ':');
  EXPECT_STREQ(am_str, "morni"); /* cut to 5 bytes */
  EXPECT_STREQ(pm_str, "eveni");
  // The fallback comma is used even though the decimal separator is a comma too.
  setNumberFmt(7); /* no thousand separator in the locale */
  EXPECT_EQ(thousand_sep, L',');
  EXPECT_EQ(decimal_sep, ',');
  EXPECT_EQ(subsecond_sep, ',');

  nfDate d = mkDate(2024, 12, 31, 0, 0, 0);
  EXPECT_EQ(dateParse("31.12.2024", &d, 1), 0);
  EXPECT_EQ(ymd(d), "2024-12-31");
  // Parsing matches the shortened text, so the cut "eveni" still turns 1:00 into 13:00.
  EXPECT_EQ(timeParse("1:00:00 eveni", &d), 0);
  EXPECT_EQ(hms(d), "13:00:00");
}

// The middle dot takes two bytes in UTF-8 and cannot be held in a one-char separator, so date and
// time go back to the defaults. The fallback time is a 24-hour one, so the locale's AM text is
// dropped as well.
TEST_F(LocaleFormatTest, UnusablePatternsFallBack) {
  if (!useLocale("kyxmb", "%d<U00B7>%m<U00B7>%Y", "%H<U00B7>%M<U00B7>%S", "AM", "PM",
                 "<U202F>", "<U002C>"))
    GTEST_SKIP() << "localedef not available";
  // Makes sure the locale really delivers the two-byte separator; otherwise the fallback below
  // could have another cause.
  ASSERT_STREQ(nl_langinfo(D_FMT), "%d\xc2\xb7%m\xc2\xb7%Y");
  setDateFmt(0);
  EXPECT_STREQ(date_fmt_str, "%m/%d/%Y");
  EXPECT_EQ(date_sep, '/');
  setTimeFmt(0);
  EXPECT_STREQ(time_fmt_str, "%H:%M:%S");
  EXPECT_EQ(time_sep, ':');
  EXPECT_STREQ(am_str, "");
  setNumberFmt(0);
  EXPECT_EQ(thousand_sep, static_cast<wchar_t>(0x202F)); /* a multibyte separator */
  char out[40];
  // The literal is split because the hex escape \xaf would otherwise swallow the digits 345.
  EXPECT_STREQ(numStrFormat("1234567", out, sizeof out, 2), "12\xe2\x80\xaf" "345,67");
  wchar_t w[20];
  EXPECT_STREQ(numFormatUint32ToString(1234567u, w, 12, 0), L"1\u202f234\u202f567");
}

TEST_F(LocaleFormatTest, TwoDigitYearAndTextBoundary) {
  if (!useLocale("kyxus", "%m/%d/%y", "%I:%M:%S %p", "a.m.<U00E9>", "p.m.<U00E9>", "<U002C>",
                 "<U002E>"))
    GTEST_SKIP() << "localedef not available";
  setDateFmt(0);
  EXPECT_STREQ(date_fmt_str, "%m/%d/%y");
  EXPECT_EQ(date_sep, '/');
  nfDate d = mkDate(2024, 12, 31, 22, 0, 0);
  char date[DATE_TEXT_SIZE];
  dateFmt(&d, date, nullptr);
  EXPECT_STREQ(date, "12/31/24  ");
  // The padded text parses back: the two trailing blanks are accepted and year 24 becomes 2024.
  EXPECT_EQ(dateParse(date, &d, 1), 0);
  EXPECT_EQ(ymd(d), "2024-12-31");
  /* The texts are cut at a character boundary within 5 bytes. */
  setTimeFmt(0);
  // "a.m." takes 4 bytes and the accented letter 2 more, so a cut at 5 would split it; the whole
  // letter goes.
  EXPECT_STREQ(am_str, "a.m.");
  EXPECT_STREQ(pm_str, "p.m.");
  EXPECT_EQ(timeParse("10:00:00 p.m.", &d), 0);
  EXPECT_EQ(hms(d), "22:00:00");
}

// The validator reports '.' for "%d.%m" even while refusing it, so the fallback must set the
// separator along with the pattern, or '.' would be paired with "%m/%d/%Y".
TEST_F(LocaleFormatTest, RejectedPatternKeepsFallbackSeparator) {
  if (!useLocale("kyxtwo", "%d.%m", "%H.%M", "AM", "PM", "<U002E>", "<U002C>"))
    GTEST_SKIP() << "localedef not available";
  setDateFmt(0);
  EXPECT_STREQ(date_fmt_str, "%m/%d/%Y");
  EXPECT_EQ(date_sep, '/');
  setTimeFmt(0);
  EXPECT_STREQ(time_fmt_str, "%H:%M:%S");
  EXPECT_EQ(time_sep, ':');
  setNumberFmt(0);
  EXPECT_EQ(thousand_sep, L'.');
  EXPECT_EQ(decimal_sep, ',');
}

}  // namespace
