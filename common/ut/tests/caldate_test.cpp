#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "common/ut/tests/datenum_test_util.h"
#include "common/ut/tests/zone_instants.h"

namespace {

class DateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pinTz("UTC");
    resetFormats();
  }
  // Resets the formats but not the zone; a test that changes the zone relies on the next SetUp to
  // put UTC back.
  void TearDown() override { resetFormats(); }
};

/* Days since the epoch of a calendar date, by the C library. */
long epochDay(unsigned y, unsigned m, unsigned d) {
  // The zeroed fields mean midnight, and timegm reads them as UTC, so the seconds divide evenly
  // into days whatever the local zone. 1970-01-02 gives 1.
  struct tm t {};
  t.tm_year = static_cast<int>(y) - 1900;
  t.tm_mon = static_cast<int>(m) - 1;
  t.tm_mday = static_cast<int>(d);
  return static_cast<long>(timegm(&t) / 86400);
}

TEST(DateRecord, YearIsBigEndianAndOrderIsByteOrder) {
  nfDate d = mkDate(2024, 12, 31, 23, 59, 58);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&d);
  // 2024 is 0x07E8, with the high byte first. Together with the fields running from year to
  // second, this lets a plain memcmp sort records by time.
  const uint8_t expect[7] = {0x07, 0xE8, 12, 31, 23, 59, 58};
  EXPECT_EQ(memcmp(b, expect, 7), 0);

  nfDate minus, plus;
  dateSetMinusInfinite(&minus);
  dateSetPlusInfinite(&plus);
  // Must stay in ascending order, because the second loop compares each entry with its successor.
  const nfDate dates[] = {mkDate(1, 1, 1), mkDate(1999, 12, 31, 23, 59, 59), mkDate(2000, 1, 1),
                          mkDate(2024, 2, 29, 0, 0, 1), mkDate(9999, 12, 31)};
  for (const nfDate& x : dates) {
    EXPECT_LT(dateCmp(&minus, &x), 0);
    EXPECT_GT(dateCmp(&plus, &x), 0);
    EXPECT_EQ(dateCmp(&x, &x), 0);
  }
  for (size_t i = 0; i + 1 < sizeof dates / sizeof dates[0]; ++i) {
    EXPECT_LT(dateCmp(&dates[i], &dates[i + 1]), 0);
    EXPECT_LT(memcmp(&dates[i], &dates[i + 1], 7), 0);
  }
  /* Bytes after the year compare unsigned. */
  nfDate a = mkDate(2024, 1, 1, 0, 0, 200), c = mkDate(2024, 1, 1, 0, 0, 100);
  // As a signed byte 200 would be -56 and sort before 100.
  EXPECT_GT(dateCmp(&a, &c), 0);
}

TEST_F(DateTest, StrpDateSlashPattern) {
  // A NULL ymd marks a text that must be refused. The year rows fix the window: 90 to 99 mean 19xx
  // and 0 to 89 mean 20xx, so 89 becomes 2089. Written in full, 1990 is accepted but 1989 is not,
  // and three digits such as 150 are refused.
  const struct {
    const char* text;
    int rc;
    const char* ymd;
  } cases[] = {
      {"2/29/2024", 0, "2024-02-29"}, {"2/29/2023", 2, nullptr}, {"2/30/2024", 2, nullptr},
      {"12/31/99", 0, "1999-12-31"},  {"1/1/89", 0, "2089-01-01"}, {"1/1/90", 0, "1990-01-01"},
      {"1/1/0", 0, "2000-01-01"},     {"1/1/1989", 2, nullptr},  {"1/1/150", 2, nullptr},
      {"1/1/1990", 0, "1990-01-01"},  {"12/31/9999", 0, "9999-12-31"},
      {"1/1/10000", 2, nullptr},      {"1/1/70000", 2, nullptr}, /* would wrap to 4464 */
      {"13/1/2024", 2, nullptr},      {"0/1/2024", 2, nullptr},  {"1/0/2024", 2, nullptr},
      {"4/31/2024", 2, nullptr},      {"1/1/-5", 2, nullptr},    {"1/2", 2, nullptr},
      {"", 2, nullptr},               {"a/b/c", 2, nullptr},     {"1-1-2024", 2, nullptr},
      {"1/1/99999999999", 2, nullptr}, {" 3/ 4/2024 junk", 0, "2024-03-04"},
      {"2/29/2000", 0, "2000-02-29"}, {"2/29/2100", 2, nullptr},
  };
  for (const auto& c : cases) {
    // A date that no row produces, so an untouched record can be told from a parsed one.
    nfDate d = mkDate(1111, 1, 1, 9, 8, 7);
    EXPECT_EQ(strpDate(c.text, "%m/%d/%Y", &d), c.rc) << c.text;
    if (c.ymd) {
      EXPECT_EQ(ymd(d), c.ymd) << c.text;
      EXPECT_EQ(hms(d), "09:08:07") << c.text; /* time bytes untouched */
    } else {
      EXPECT_EQ(ymd(d), "1111-01-01") << c.text;
    }
  }
}

TEST_F(DateTest, StrpDateOtherOrders) {
  nfDate d{};
  setDateFmt(4);
  EXPECT_EQ(strpDate("31.12.2024", "%d.%m.%Y", &d), 0);
  EXPECT_EQ(ymd(d), "2024-12-31");
  // Fails twice over: the slashes don't match the dots, and 31 is no month.
  EXPECT_EQ(strpDate("12/31/2024", "%d.%m.%Y", &d), 2);
  setDateFmt(3);
  EXPECT_EQ(strpDate("2024-02-29", "%Y-%m-%d", &d), 0);
  EXPECT_EQ(ymd(d), "2024-02-29");
  // The E and O modifiers are accepted in front of a field letter, and 24 goes through the
  // two-digit year window.
  EXPECT_EQ(strpDate("24-02-29", "%Ey-%Om-%d", &d), 0);
  EXPECT_EQ(ymd(d), "2024-02-29");
}

TEST_F(DateTest, ParseBackEveryDateFormat) {
  // Day, month and two-digit year all differ, so a format that swaps fields on the way back would
  // be caught. The year 31 also falls in the window for 20xx, which keeps short forms reversible.
  nfDate d = mkDate(2031, 7, 4, 5, 6, 7);
  for (int n = 1; n <= 7; ++n) {
    setDateFmt(n);
    char text[DATE_TEXT_SIZE];
    dateFmt(&d, text, nullptr);
    nfDate back{};
    EXPECT_EQ(dateParse(text, &back, 1), 0) << n << " " << text;
    EXPECT_EQ(ymd(back), "2031-07-04") << n;
  }
}

TEST_F(DateTest, DateParseRelative) {
  // The clock is read on both sides of the call, so the test still passes if midnight falls in
  // between.
  nfDate before, after, d;
  dateLocal(&before);
  ASSERT_EQ(dateParse("+0", &d, 0), 0);
  dateLocal(&after);
  EXPECT_TRUE(ymd(d) == ymd(before) || ymd(d) == ymd(after));
  // With 1 as the last argument a relative day is refused, though the same text was accepted with
  // 0.
  EXPECT_EQ(dateParse("+0", &d, 1), 2);

  nfDate tomorrow;
  dateLocal(&before);
  ASSERT_EQ(dateParse("+1", &d, 0), 0);
  dateIncr(&before, 1, &tomorrow);
  dateIncr(&after, 1, &after);
  EXPECT_TRUE(ymd(d) == ymd(tomorrow) || ymd(d) == ymd(after));
  EXPECT_EQ(dateParse("+3000000", &d, 0), 2); /* beyond year 9999 */
}

TEST(DateArith, Incr) {
  // The rows cross month and year ends in both directions. From 2024-01-01, 365 days stay within
  // the leap year and 366 leave it. 146097 days are exactly 400 Gregorian years, so the last row
  // lands on the same day in 1600.
  const struct {
    nfDate from;
    int days;
    const char* to;
  } cases[] = {
      {mkDate(2024, 2, 28), 1, "2024-02-29"},   {mkDate(2023, 12, 31), 1, "2024-01-01"},
      {mkDate(2024, 12, 31), 1, "2025-01-01"},  {mkDate(2023, 2, 28), 1, "2023-03-01"},
      {mkDate(2024, 1, 1), 365, "2024-12-31"},  {mkDate(2024, 1, 1), 366, "2025-01-01"},
      {mkDate(2024, 3, 1), -1, "2024-02-29"},   {mkDate(2024, 1, 1), -1, "2023-12-31"},
      {mkDate(2024, 5, 5), 0, "2024-05-05"},    {mkDate(2000, 1, 1), -146097, "1600-01-01"},
  };
  for (const auto& c : cases) {
    nfDate out;
    dateIncr(&c.from, c.days, &out);
    EXPECT_EQ(ymd(out), c.to) << ymd(c.from) << " + " << c.days;
  }
  /* The time of day stays; in place works. */
  nfDate d = mkDate(2024, 12, 31, 11, 22, 33);
  // Source and target are the same record, so the routine must not overwrite fields it still has
  // to read.
  dateIncr(&d, 1, &d);
  EXPECT_EQ(ymd(d), "2025-01-01");
  EXPECT_EQ(hms(d), "11:22:33");
}

TEST(DateArith, IncrAndSubAgreeWithCalendar) {
  /* Large counts carry into the year instead of wrapping a 16-bit day. */
  const nfDate starts[] = {mkDate(1990, 1, 1), mkDate(2024, 2, 29), mkDate(2099, 12, 31)};
  // Chosen around the edges: end of February, one year, four years with a leap day (1461), and
  // both sides of the 16-bit limit.
  const int counts[] = {0, 1, 59, 60, 365, 366, 1461, 36524, 65535, 65536, 70000, 2000000};
  for (const nfDate& s : starts) {
    for (int n : counts) {
      nfDate out;
      dateIncr(&s, n, &out);
      // The expected day comes from the C library, so an error shared by dateIncr and dateSub
      // can't hide itself.
      long expect = epochDay(GetTwo(s.year), s.month, s.day) + n;
      EXPECT_EQ(epochDay(GetTwo(out.year), out.month, out.day), expect)
          << ymd(s) << " + " << n << " = " << ymd(out);
      EXPECT_EQ(dateSub(&out, &s), n) << ymd(s) << " + " << n;
      // An earlier date minus a later one is 0, never negative.
      EXPECT_EQ(dateSub(&s, &out), 0);
    }
  }
}

TEST(DateArith, Sub) {
  // Only calendar days count: midnight minus 23:00 on the same day is 0. The last row spans 210
  // years, 210 * 365 + 51 leap days = 76701, as 2100 is no leap year.
  const struct {
    nfDate a, b;
    int days;
  } cases[] = {
      {mkDate(2024, 3, 1), mkDate(2024, 2, 28), 2},
      {mkDate(2023, 1, 1), mkDate(2024, 1, 1), 0},
      {mkDate(2024, 1, 1), mkDate(2023, 1, 1), 365},
      {mkDate(2025, 1, 1), mkDate(2024, 1, 1), 366},
      {mkDate(2024, 1, 1, 0, 0, 0), mkDate(2024, 1, 1, 23, 0, 0), 0},
      {mkDate(2200, 1, 1), mkDate(1990, 1, 1), 76701}, /* more than 65535 days */
  };
  for (const auto& c : cases) EXPECT_EQ(dateSub(&c.a, &c.b), c.days) << ymd(c.a) << " - " << ymd(c.b);
}

TEST(DateArith, DayNumbers) {
  nfDate d = mkDate(2024, 13, 1);
  // A month outside the calendar gives day number 0.
  EXPECT_EQ(makeday(&d), 0u);
  d = mkDate(2024, 3, 1);
  // The year sits in the upper 16 bits and the day of the year in the lower: 31 + 29 + 1 = 61 for
  // March 1 in a leap year, 60 otherwise.
  EXPECT_EQ(makeday(&d), (2024u << 16) | 61u);
  d = mkDate(2023, 3, 1);
  EXPECT_EQ(makeday(&d), (2023u << 16) | 60u);

  nfDate out = mkDate(1, 1, 1, 4, 5, 6);
  makedate((2024u << 16) | 366u, &out);
  EXPECT_EQ(ymd(out), "2024-12-31");
  EXPECT_EQ(hms(out), "04:05:06");
  // Days beyond the end of the year carry over. 2023 has 365 days, so day 366 is January 1 of
  // 2024.
  makedate((2023u << 16) | 366u, &out);
  EXPECT_EQ(ymd(out), "2024-01-01");
  // 1000 less 365 for 2023 and 366 for 2024 leaves day 269 of 2025, which is September 26.
  makedate((2023u << 16) | 1000u, &out);
  EXPECT_EQ(ymd(out), "2025-09-26");
}

TEST_F(DateTest, StrpTimeTwelveHour) {
  setTimeFmt(4);
  // 12 AM is hour 0 and 12 PM stays 12, so hours run from 1 to 12, and both 0 and 13 are refused.
  // Minutes and seconds may be missing, but the AM or PM text may not: "10 am" passes and "10:30"
  // fails.
  const struct {
    const char* text;
    int rc;
    const char* hms;
  } cases[] = {
      {"12:05:00AM", 0, "00:05:00"}, {"1:00:00pm", 0, "13:00:00"}, {"13:00:00PM", 2, nullptr},
      {"12:00:00PM", 0, "12:00:00"}, {"11:59:59 am", 0, "11:59:59"}, {"0:00:00AM", 2, nullptr},
      {"1:00:00", 2, nullptr},       {"1:00:00XM", 2, nullptr},   {"1:00:00'PM", 0, "13:00:00"},
      {"10:30 PM", 0, "22:30:00"},   {"10 am", 0, "10:00:00"},    {"10:30", 2, nullptr},
      {"1:60:00AM", 2, nullptr},
  };
  for (const auto& c : cases) {
    // Non-zero time fields make it visible when a refused text changes the record, or when omitted
    // minutes and seconds are not set to 0.
    nfDate d = mkDate(2024, 6, 7, 1, 2, 3);
    EXPECT_EQ(timeParse(c.text, &d), c.rc) << c.text;
    EXPECT_EQ(hms(d), c.hms ? c.hms : "01:02:03") << c.text;
    EXPECT_EQ(ymd(d), "2024-06-07") << c.text; /* date bytes untouched */
  }
}

TEST_F(DateTest, StrpTimeTwentyFourHour) {
  // Trailing fields may be left out and then become 0, even after a final colon. Any other
  // leftover text is refused, including PM, which has no place in this pattern.
  const struct {
    const char* text;
    int rc;
    const char* hms;
  } cases[] = {
      {"10:30", 0, "10:30:00"},  {"10", 0, "10:00:00"},     {"10:30:", 0, "10:30:00"},
      {"23:59:59", 0, "23:59:59"}, {"0:0:0", 0, "00:00:00"}, {"24:00:00", 2, nullptr},
      {"10:60:00", 2, nullptr},  {"10:30:60", 2, nullptr},  {"10:30x", 2, nullptr},
      {"10 PM", 2, nullptr},     {"", 2, nullptr},          {"x", 2, nullptr},
      {"-1:00:00", 2, nullptr},
  };
  for (const auto& c : cases) {
    nfDate d = mkDate(2024, 6, 7, 1, 2, 3);
    EXPECT_EQ(strpTime(c.text, "%H:%M:%S", &d), c.rc) << c.text;
    EXPECT_EQ(hms(d), c.hms ? c.hms : "01:02:03") << c.text;
  }
  /* Only hour and minute positions may be left out. */
  nfDate d{};
  // Values follow the order of the pattern: 30 is the minute and 10 the hour.
  EXPECT_EQ(strpTime("30:10", "%M:%H:%S", &d), 0);
  EXPECT_EQ(hms(d), "10:30:00");
  EXPECT_EQ(strpTime("10:30", "%S:%H:%M", &d), 2);
}

TEST_F(DateTest, StrpTimeMixedPatterns) {
  nfDate d{};
  // Code 1 reports a pattern that contradicts itself, here a 12-hour field without %p and below a
  // 24-hour field with it. Code 2 is kept for text that doesn't match.
  EXPECT_EQ(strpTime("10:00:00", "%I:%M:%S", &d), 1);
  EXPECT_EQ(strpTime("10:00:00PM", "%H:%M:%S%p", &d), 1);
}

TEST_F(DateTest, ParseBackEveryTimeFormat) {
  /* Including the form with the morning/afternoon text first. */
  const nfDate times[] = {mkDate(2024, 1, 1, 0, 5, 9), mkDate(2024, 1, 1, 12, 0, 0),
                          mkDate(2024, 1, 1, 23, 59, 58)};
  // The sample times include the two hours written as 12 on a 12-hour clock, just after midnight
  // and noon, where a wrong AM or PM shift would show.
  for (int n = 1; n <= 5; ++n) {
    setTimeFmt(n);
    for (const nfDate& t : times) {
      char text[DATE_TEXT_SIZE];
      dateFmt(&t, nullptr, text);
      nfDate back{};
      EXPECT_EQ(timeParse(text, &back), 0) << n << " " << text;
      EXPECT_EQ(hms(back), hms(t)) << n << " " << text;
    }
  }
  setTimeFmt(5);
  nfDate d{};
  EXPECT_EQ(timeParse("AM 12:00:00", &d), 0);
  EXPECT_EQ(hms(d), "00:00:00");
  EXPECT_EQ(timeParse("1:00:00", &d), 2);
}

TEST_F(DateTest, Texts) {
  // Used as a duration, the day counts as 24 hours: 24 + 2 = 26.
  nfDate dur = mkDate(0, 0, 1, 2, 3, 4);
  char out[DURATION_TEXT_SIZE];
  EXPECT_STREQ(dateNfTimeToString(&dur, out), "26:03:04");
  wchar_t w[DURATION_TEXT_SIZE];
  EXPECT_STREQ(dateNfTimeToString(&dur, w), L"26:03:04");
  setTimeFmt(3);
  dur = mkDate(0, 0, 0, 0, 0, 5);
  EXPECT_STREQ(dateNfTimeToString(&dur, out), "00.00.05");

  // Format 3 would still put dots into the time below.
  resetFormats();
  nfDate d = mkDate(2024, 12, 31, 23, 59, 58);
  char dt[DATETIME_TEXT_SIZE];
  EXPECT_STREQ(dateNfDateToString(&d, dt), "12/31/2024 23:59:58");
  dsDate_t ds;
  dateNfdateToDsdate(&d, &ds);
  EXPECT_EQ(ds.year, 2024);
  EXPECT_EQ(ds.second, 58);
  EXPECT_STREQ(dateDsdateToString(&ds, dt), "12/31/2024 23:59:58");
  char iso[ISO8601_TEXT_SIZE] = "untouched";
  // One-digit values show that month and day are padded with zeros.
  ds.month = 2;
  ds.day = 9;
  EXPECT_STREQ(dateDsdateToISO8601String(&ds, iso), "2024-02-09T23:59:58");
  char keep[ISO8601_TEXT_SIZE] = "untouched";
  dateDsdateToISO8601String(nullptr, keep);
  EXPECT_STREQ(keep, "untouched");

  nfDate back;
  dateDsdateToNfdate(&ds, &back);
  EXPECT_EQ(ymd(back), "2024-02-09");
  EXPECT_EQ(hms(back), "23:59:58");

  wchar_t wd[DATE_TEXT_SIZE], wt[DATE_TEXT_SIZE];
  dateFmt(&d, wd, wt);
  EXPECT_STREQ(wd, L"12/31/2024");
  dateFmt(&d, wd, wt, L"%Y", L"%H");
  // The date text comes back with two trailing blanks after the year, while the hour text below
  // has none.
  EXPECT_STREQ(wd, L"2024  ");
  EXPECT_STREQ(wt, L"23");
}

/* A local date, turned into a broken-down time and back into seconds with
   mktime, is the instant it was made from, in every zone and season. */
TEST_F(DateTest, LocalDateConvertsBackToItsInstant) {
  for (const ZoneInstant& c : kZoneInstants) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.t);
    pinTz(c.tz);
    const time_t t = static_cast<time_t>(c.t);
    struct tm local;
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    nfDate d;
    dateConvert(&local, &d);
    struct tm back = dateNFDate2Tm(&d);
    EXPECT_EQ(static_cast<int64_t>(mktime(&back)), c.t);
  }
  pinTz("UTC");
}

TEST_F(DateTest, Conversions) {
  nfDate d;
  dateConvert("20241231235958", &d);
  EXPECT_EQ(ymd(d), "2024-12-31");
  EXPECT_EQ(hms(d), "23:59:58");
  dateConvert("2024", &d); /* a short text: the rest counts as 0 */
  EXPECT_EQ(GetTwo(d.year), 2024);
  EXPECT_EQ(d.month, 0);

  struct tm t = dateNFDate2Tm(&(d = mkDate(2024, 2, 29, 1, 2, 3)));
  EXPECT_EQ(t.tm_year, 124);
  EXPECT_EQ(t.tm_mon, 1);
  EXPECT_EQ(t.tm_mday, 29);
  EXPECT_EQ(t.tm_wday, 0);
  EXPECT_EQ(t.tm_yday, 0);
  EXPECT_EQ(t.tm_isdst, -1);

  nfDate out = mkDate(1, 1, 1);
  dateConvert(static_cast<const struct tm*>(nullptr), &out);
  EXPECT_EQ(ymd(out), "0001-01-01");
  dateConvert(&t, &out);
  EXPECT_EQ(ymd(out), "2024-02-29");
  EXPECT_EQ(hms(out), "01:02:03");
}

TEST_F(DateTest, ValidateDsDate) {
  // Each refused row breaks one field and keeps the others valid, so it tests a single limit. The
  // 1985 row shows that years also have a lower bound.
  const struct {
    dsDate_t d;
    int ok;
  } cases[] = {
      {{2024, 2, 29, 23, 59, 59}, 1}, {{2023, 2, 29, 0, 0, 0}, 0}, {{2024, 13, 1, 0, 0, 0}, 0},
      {{2024, 1, 1, 24, 0, 0}, 0},    {{2024, 1, 1, 0, 60, 0}, 0}, {{2024, 1, 1, 0, 0, 60}, 0},
      {{1985, 1, 1, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(dateValidateDsDate(&c.d), c.ok) << c.d.year << "-" << int(c.d.month);
}

TEST_F(DateTest, NowInLocalAndUtc) {
  // Five hours behind UTC with no daylight saving, so the expected difference is the same all
  // year.
  pinTz("EST5");
  time_t before = time(nullptr);
  nfDate local, utc;
  // Starts out of range so that a value never filled in fails the check below.
  long us = -1;
  GetTimeOfDay(&local, &us);
  dateGmt(&utc);
  time_t after = time(nullptr);
  EXPECT_GE(us, 0);
  EXPECT_LT(us, 1000000);
  long utcDay = epochDay(GetTwo(utc.year), utc.month, utc.day);
  long utcSec = utcDay * 86400 + utc.hour * 3600 + utc.minute * 60 + utc.second;
  // The UTC record, turned back into seconds, must lie between the two clock readings.
  EXPECT_GE(utcSec, static_cast<long>(before));
  EXPECT_LE(utcSec, static_cast<long>(after));
  long localSec = epochDay(GetTwo(local.year), local.month, local.day) * 86400 +
                  local.hour * 3600 + local.minute * 60 + local.second;
  // The two records are taken one after the other, so up to two seconds on top of the five hours
  // are allowed.
  EXPECT_NEAR(static_cast<double>(utcSec - localSec), 5 * 3600.0, 2.0);

  dsDate_t ds;
  dateGmt(&ds);
  EXPECT_GE(ds.year, 2024);
}

}  // namespace
