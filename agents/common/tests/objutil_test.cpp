/* Display, matching and ratio helpers; the activity log. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "agents/common/actlog.h"
#include "agents/common/fmtutil.h"
#include "agents/common/tests/objutil_fixture.h"
#include "common/nls/nlslocale.h"
#include "common/ut/numfmt.h"

namespace {

/* ---- case map ---- */

TEST(CaseMap, RecordsAndRestoresTheCase) {
  // The low two bits of the first byte tell the kind of text: 0 for upper case only, 2 for lower
  // case only, 1 otherwise. With 1, each letter takes one bit from bit 2 on, set for lower case;
  // digits take none. "Ab1c" has the letters A, b, c, so bits 3 and 4 are set: 0x18 + 0x01 = 0x19.
  struct Case {
    const char* text;
    const char* upper;
    std::vector<uint8_t> map;
  } cases[] = {
      {"Ab1c", "AB1C", {0x19}},
      {"abc", "ABC", {0x02}},
      {"ABC", "ABC", {0x00}},
      {"12-", "12-", {0x01}},
      /* 7 letters: bits 2-7 of the first byte, bit 0 of the second */
      {"aBCDEFg", "ABCDEFG", {0x05, 0x01}},
      {"ABCDEFg", "ABCDEFG", {0x01, 0x01}},
      {"ABCDEFGHIJKLMn", "ABCDEFGHIJKLMN", {0x01, 0x80}},
      {"ABCDEFGHIJKLMNo", "ABCDEFGHIJKLMNO", {0x01, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    char text[32];
    snprintf(text, sizeof text, "%s", c.text);
    uint8_t map[8];
    // The filler makes a map byte that UpperCase counts in len but does not write differ from the
    // expected value.
    memset(map, 0xEE, sizeof map);
    uint16_t len = 0;
    UpperCase(text, map, &len);
    EXPECT_STREQ(text, c.upper) << c.text;
    ASSERT_EQ(len, c.map.size()) << c.text;
    for (size_t i = 0; i < c.map.size(); i++) EXPECT_EQ(map[i], c.map[i]) << c.text << " " << i;
    // caseMapSize works from the text length alone, so it is an upper bound: "abc" needs one byte
    // whatever bound is given for three characters.
    EXPECT_LE(len, caseMapSize((unsigned)strlen(c.text)));
    // MixCase gets no map length; it relies on the map belonging to this very text, which
    // UpperCase has changed in place.
    MixCase(text, map);
    EXPECT_STREQ(text, c.text);
  }
}

/* ---- wildcard match ---- */

TEST(PatternMatch, WholeTextAgainstWholePattern) {
  // Flag 1 compares case exactly, while 0 and 2 ignore it: "A*C" fits "abbc" only with the latter
  // two. The row "a*bc" on "abcbc" needs the star to try again, because stopping at the first "bc"
  // would leave two characters over. "*.log" must not accept "x.log.old", as the pattern has to
  // reach the end of the text.
  struct Case {
    const char* pattern;
    const char* text;
    int flag;
    int match;
  } cases[] = {
      {"A*C", "abbc", 1, 0}, {"A*C", "abbc", 0, 1}, {"A*C", "abbc", 2, 1},
      {"**", "", 1, 1},      {"*", "anything", 1, 1}, {"", "", 1, 1},
      {"", "a", 1, 0},       {"abc", "abcd", 1, 0},  {"abc", "abc", 1, 1},
      {"a*b*c", "aXbYbZc", 1, 1}, {"a*bc", "abcbc", 1, 1}, {"*.log", "x.log.old", 1, 0},
      {"a**c", "ac", 1, 1},  {"a*", "", 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(patternMatch(c.pattern, c.text, c.flag), c.match)
        << c.pattern << " / " << c.text << " / " << c.flag;
}

/* ---- display field ---- */

TEST(DisplayField, ExactlyWidthBytes) {
  // The width excludes the terminator, so out needs width + 1 bytes. Longer text is cut and
  // shorter text is filled with blanks; width 0 gives an empty string.
  struct Case {
    const char* text;
    unsigned width;
    const char* out;
  } cases[] = {{"abcdef", 4, "abcd"}, {"ab", 4, "ab  "}, {"", 3, "   "}, {"abc", 0, ""}};
  for (const Case& c : cases) {
    char out[16];
    memset(out, 'X', sizeof out);
    EXPECT_STREQ(formatDisplayField(c.text, out, c.width), c.out) << c.text;
  }
}

/* ---- date guessing ---- */

TEST(DateGuess, OrderFromTheSeparators) {
  // Slashes mean month first. Dots and dashes mean day first, unless the four-digit year leads:
  // "31.12.2024" and "2024.12.31" give the same date. One-digit parts, as in "1/5/2024", and mixed
  // separators are refused with 1202.
  struct Case {
    const char* text;
    int rc;
    int year, month, day;
  } cases[] = {
      {"12/31/2024", 0, 2024, 12, 31},
      {"31.12.2024", 0, 2024, 12, 31},
      {"2024-12-31", 0, 2024, 12, 31},
      {"2024.12.31 10:00:00", 0, 2024, 12, 31},
      {"31-12-2024", 0, 2024, 12, 31},
      {"1/5/2024", 1202, 0, 0, 0},
      {"  12/31/2024", 0, 2024, 12, 31},
      {"2024x12x31", 1202, 0, 0, 0},
      {"12/31-2024", 1202, 0, 0, 0}, /* a part is missing */
      {"12//312024", 1202, 0, 0, 0},
  };
  for (const Case& c : cases) {
    nfDate d;
    // The filler proves that the fields are really written: after a refusal they must be 0, not
    // what was there before.
    memset(&d, 0x55, sizeof d);
    EXPECT_EQ(convertDateStringToNfDate(c.text, &d), c.rc) << c.text;
    EXPECT_EQ(GetTwo(d.year), c.year) << c.text;
    EXPECT_EQ(d.month, c.month) << c.text;
    EXPECT_EQ(d.day, c.day) << c.text;
    // The time of day is not taken over: "2024.12.31 10:00:00" also ends with hour, minute and
    // second 0.
    EXPECT_EQ(d.hour + d.minute + d.second, 0) << c.text;
  }
  nfDate d;
  EXPECT_EQ(convertDateStringToNfDate(nullptr, &d), 1202);
}

/* ---- ratios ---- */

TEST(DataRatios, ComputedOrCopied) {
  dataRatios r;
  // The cast chooses the overload, since a bare nullptr would fit more than one pointer type.
  EXPECT_EQ(calculateDataRatios((vyrApiStatInfo_s*)nullptr, &r), 102);
  statusData_s s{};
  EXPECT_EQ(calculateDataRatios(&s, nullptr, 1), 102);

  vyrApiStatInfo_s v{1, 25, 1, 1000, 400, 400, 100};
  ASSERT_EQ(calculateDataRatios(&v, &r), 0);
  EXPECT_EQ(r.percent, 100u - Percent64(25, 400));
  EXPECT_DOUBLE_EQ(r.reduction1, numReductionRatioX10k(1000, 400) / 100.0);
  EXPECT_DOUBLE_EQ(r.reduction2, numReductionRatioX10k(400, 100) / 100.0);

  /* no first reduction: the percentage is of the second base, and the first is 0 */
  v = {1, 100, 0, 1000, 400, 400, 100};
  ASSERT_EQ(calculateDataRatios(&v, &r), 0);
  EXPECT_EQ(r.percent, 75u);
  EXPECT_EQ(r.reduction1, 0.0);
  /* a count above its whole gives 0, not a wrapped number */
  v = {1, 900, 0, 0, 0, 400, 100};
  ASSERT_EQ(calculateDataRatios(&v, &r), 0);
  EXPECT_EQ(r.percent, 0u);

  // The last argument chooses the source: 1 computes from the counts, 0 copies the stored results.
  // The stored ratios are in hundredths, so 1234 becomes 12.34, while 42 is taken as it is.
  s = {1, 25, 1, 1000, 400, 400, 100, 1234, 5678, 42};
  ASSERT_EQ(calculateDataRatios(&s, &r, 1), 0);
  EXPECT_EQ(r.percent, 100u - Percent64(25, 400));
  ASSERT_EQ(calculateDataRatios(&s, &r, 0), 0);
  EXPECT_EQ(r.percent, 42u);
  EXPECT_DOUBLE_EQ(r.reduction1, 12.34);
  EXPECT_DOUBLE_EQ(r.reduction2, 56.78);
}

/* ---- catalog texts ---- */

class CatalogHelpers : public ObjUtilTest {};

TEST_F(CatalogHelpers, FormatDoubleGroupsThousands) {
  // The separators are globals that formatDouble reads, so they are saved here and put back at the
  // end. The checks in the loop are EXPECT and not ASSERT, so a failing row does not skip the
  // restore.
  wchar_t savedThousand = thousand_sep;
  char savedDecimal = decimal_sep;
  struct Case {
    double value;
    int decimals;
    wchar_t thousand;
    char decimal;
    const char* out;
  } cases[] = {
      {1234567.891, 2, L',', '.', "1,234,567.89"},
      {1234567.891, 3, L',', '.', "1,234,567.891"},
      {1234567.891, 0, L',', '.', "1,234,567.89"},
      {1234567.891, 2, L'.', ',', "1.234.567,89"},
      {123.0, 2, L',', '.', "123.00"},
      {0.5, 2, L',', '.', "0.50"},
      {-1234.5, 2, L',', '.', "-1,234.50"},
      {-123456.0, 2, L',', '.', "-123,456.00"},
      {1e300, 2, L',', '.', ""}, /* does not fit: no cut number */
  };
  for (const Case& c : cases) {
    thousand_sep = c.thousand;
    decimal_sep = c.decimal;
    char out[FORMAT_DOUBLE_SIZE];
    memset(out, 'X', sizeof out);
    formatDouble(c.value, out, c.decimals);
    EXPECT_STREQ(out, c.out) << c.value << " " << c.decimals;
  }
  thousand_sep = savedThousand;
  decimal_sep = savedDecimal;
}

TEST_F(CatalogHelpers, HelpTopicIsCutAndMissingLeavesOutputAlone) {
  char out[16] = "untouched";
  EXPECT_EQ(nlsGetHelpTopic(out, 99999, sizeof out), out);
  EXPECT_STREQ(out, "untouched");
  nlsGetHelpTopic(out, 3, sizeof out);
  // The size passed in includes the terminator, which leaves 15 characters of the topic in a
  // 16-byte buffer.
  EXPECT_EQ(strlen(out), sizeof out - 1);
  EXPECT_EQ(std::string(out).rfind("KQU0003E", 0), 0u) << out;
}

/* ---- activity log ---- */

class ActivityLog : public ObjUtilTest {
 protected:
  std::string logPath;
  CLog log;
  void SetUp() override {
    ObjUtilTest::SetUp();
    // dir is used only after the base setup has run. The act directory is not made here, because
    // SetLogName is expected to create it.
    logPath = dir + "/act/activity.log";
  }
  std::string content() { return readWholeFile(logPath); }
  // Builds the date and time text relative to now, so that the retention cases hold on whatever
  // day the tests run.
  static std::string dateTextDaysAgo(int days) {
    nfDate now, then;
    dateLocal(&now);
    dateIncr(&now, -days, &then);
    char d[DATE_TEXT_SIZE], t[DATE_TEXT_SIZE];
    dateFmt(&then, d, t);
    return std::string(d) + " " + t;
  }
  void writeLog(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the log object reads it.
    std::ofstream(logPath, std::ios::binary | std::ios::trunc) << text;
  }
};

TEST_F(ActivityLog, NothingBeforeANameIsSet) {
  EXPECT_EQ(log.LogActivityLog(const_cast<char*>("text")), 900);
  EXPECT_EQ(log.PruneLogFile(), 900);
  EXPECT_STREQ(log.GetLogName(), "");
  EXPECT_EQ(log.GetRetentionDays(), 60);
}

TEST_F(ActivityLog, NameIsSetOnlyWhenTheLogOpens) {
  ASSERT_EQ(log.SetLogName(const_cast<char*>(logPath.c_str())), 0); /* directory created */
  EXPECT_STREQ(log.GetLogName(), logPath.c_str());
  struct stat st;
  ASSERT_EQ(stat(logPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string target = dir + "/target";
  std::ofstream(target) << "keep\n";
  std::string link = dir + "/link.log";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // A refused name leaves the previous one in force, and the file behind the link is neither
  // emptied nor appended to.
  EXPECT_EQ(log.SetLogName(const_cast<char*>(link.c_str())), 406);
  EXPECT_STREQ(log.GetLogName(), logPath.c_str());
  EXPECT_EQ(readWholeFile(target), "keep\n");
  std::string tooLong(1300, 'a');
  EXPECT_EQ(log.SetLogName(&tooLong[0]), 406);
  EXPECT_STREQ(log.GetLogName(), logPath.c_str());
}

TEST_F(ActivityLog, IdenticalTextsAreWrittenOnceAndLinesAreDated) {
  ASSERT_EQ(log.SetLogName(const_cast<char*>(logPath.c_str())), 0);
  // A text is compared only with the one written just before it: first, first, second, first gives
  // three lines. The text with line breaks adds two, as its empty line is dropped, and the last
  // text adds one, which makes six.
  EXPECT_EQ(log.LogActivityLog(const_cast<char*>("first")), 0);
  EXPECT_EQ(log.LogActivityLog(const_cast<char*>("first")), 0);
  EXPECT_EQ(log.LogActivityLog(const_cast<char*>("second")), 0);
  EXPECT_EQ(log.LogActivityLog(const_cast<char*>("first")), 0);
  EXPECT_EQ(log.LogActivityLog(const_cast<char*>("one\n\nthree\n")), 0);
  EXPECT_EQ(log.LogActivityLog(const_cast<char*>("100% %s %n")), 0); /* data, not a format */
  std::vector<std::string> lines;
  std::string c = content(), l;
  for (char ch : c) {
    if (ch == '\n') {
      lines.push_back(l);
      l.clear();
    } else {
      l += ch;
    }
  }
  ASSERT_EQ(lines.size(), 6u) << c;
  const char* tails[] = {" first", " second", " first", " one", " three", " 100% %s %n"};
  for (size_t i = 0; i < 6; i++) {
    ASSERT_GE(lines[i].size(), strlen(tails[i]));
    EXPECT_EQ(lines[i].substr(lines[i].size() - strlen(tails[i])), tails[i]) << lines[i];
    nfDate d;
    EXPECT_EQ(dateParse(lines[i].substr(0, 10).c_str(), &d, 1), 0) << lines[i];
  }
  /* the lines of one text share their date and time */
  EXPECT_EQ(lines[3].substr(0, lines[3].size() - 4), lines[4].substr(0, lines[4].size() - 6));
}

TEST_F(ActivityLog, CatalogMessagesAsText) {
  ASSERT_EQ(log.SetLogName(const_cast<char*>(logPath.c_str())), 0);
  EXPECT_EQ(log.LogActivityLog(99999u), 1004);
  // The two inserts take the place of a date and a time in the message; the log still puts its own
  // in front.
  EXPECT_EQ(log.LogActivityLog(126u, "D", "T"), 0);
  EXPECT_NE(content().find(" D T Activity log pruning finished, no entries removed."),
            std::string::npos)
      << content();
}

TEST_F(ActivityLog, PruningKeepsLinesFromTheFirstWithinRetention) {
  ASSERT_EQ(log.SetLogName(const_cast<char*>(logPath.c_str())), 0);
  // Seven lines, of which the heading, the empty line and the entries of 100 and 70 days go.
  // Pruning cuts at the first dated line within 60 days and keeps what follows, so the undated
  // continuation stays.
  writeLog("heading without a date\n\n" + dateTextDaysAgo(100) + " old\n" +
           dateTextDaysAgo(70) + " older than 60\n" + dateTextDaysAgo(30) + " kept\n" +
           "continuation without a date\n" + dateTextDaysAgo(1) + " newest\n");
  ASSERT_EQ(log.PruneLogFile(), 0);
  std::string c = content();
  EXPECT_EQ(c.find("heading"), std::string::npos) << c;
  EXPECT_EQ(c.find(" old\n"), std::string::npos) << c;
  EXPECT_EQ(c.find("older than 60"), std::string::npos) << c;
  // rfind with position 0 tests for a prefix: the kept lines come first, and the messages about
  // the pruning follow them.
  EXPECT_EQ(c.rfind(dateTextDaysAgo(30) + " kept\ncontinuation without a date\n" +
                        dateTextDaysAgo(1) + " newest\n",
                    0),
            0u)
      << c;
  EXPECT_NE(c.find("Activity log pruning started, retention 60 days.\n"), std::string::npos) << c;
  EXPECT_NE(c.find("Activity log pruning finished, 4 of 7 lines removed.\n"), std::string::npos)
      << c;
  EXPECT_NE(access((logPath + ".tmp").c_str(), F_OK), 0);
  struct stat st;
  ASSERT_EQ(stat(logPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  /* once a day */
  std::string before = content();
  EXPECT_EQ(log.PruneLogFile(), 903);
  EXPECT_EQ(content(), before);
  nfDate last;
  log.GetLastPruned(&last);
  EXPECT_NE(GetTwo(last.year), 0);
  // An all-zero date clears the last pruning, which lifts the once-a-day limit for the call below.
  EXPECT_EQ(log.SetLastPruned(const_cast<char*>("00/00/0000 00:00:00")), 0);
  log.GetLastPruned(&last);
  EXPECT_EQ(GetTwo(last.year), 0);
  EXPECT_EQ(log.PruneLogFile(), 0);
}

TEST_F(ActivityLog, RetentionZeroDropsEveryLineAndMinusOneSwitchesPruningOff) {
  ASSERT_EQ(log.SetLogName(const_cast<char*>(logPath.c_str())), 0);
  writeLog(dateTextDaysAgo(0) + " today\n" + dateTextDaysAgo(1) + " yesterday\n");
  log.SetRetentionDays(-1);
  EXPECT_EQ(log.PruneLogFile(), 903);
  // The refused call above does not count as the pruning of the day, or this one would give 903 as
  // well.
  log.SetRetentionDays(0);
  ASSERT_EQ(log.PruneLogFile(), 0);
  std::string c = content();
  EXPECT_EQ(c.find("today"), std::string::npos) << c;
  EXPECT_EQ(c.find("yesterday"), std::string::npos) << c;
  EXPECT_NE(c.find("retention 0 days.\n"), std::string::npos) << c;
  EXPECT_NE(c.find("2 of 2 lines removed.\n"), std::string::npos) << c;
  // What remains is the start and the finish message of the pruning itself.
  EXPECT_EQ(std::count(c.begin(), c.end(), '\n'), 2);
}

TEST_F(ActivityLog, SetLastPrunedParsesDateAndTime) {
  std::string recent = dateTextDaysAgo(0);
  EXPECT_EQ(log.SetLastPruned(&recent[0]), 0);
  ASSERT_EQ(log.SetLogName(const_cast<char*>(logPath.c_str())), 0);
  EXPECT_EQ(log.PruneLogFile(), 903); /* pruned today already */
  std::string old = dateTextDaysAgo(2);
  // Two days back is no longer today, so pruning is allowed again.
  log.SetLastPruned(&old[0]);
  EXPECT_EQ(log.PruneLogFile(), 0);
  std::string dateOnly = dateTextDaysAgo(0).substr(0, dateTextDaysAgo(0).find(' '));
  EXPECT_EQ(log.SetLastPruned(&dateOnly[0]), 0);
  nfDate last;
  log.GetLastPruned(&last);
  EXPECT_NE(GetTwo(last.year), 0);
  EXPECT_EQ(last.hour + last.minute + last.second, 0);
}

TEST_F(ActivityLog, PruningNeverFollowsALinkAtTheTemporaryName) {
  ASSERT_EQ(log.SetLogName(const_cast<char*>(logPath.c_str())), 0);
  writeLog(dateTextDaysAgo(1) + " entry\n");
  std::string target = dir + "/victim";
  std::ofstream(target) << "victim\n";
  ASSERT_EQ(symlink(target.c_str(), (logPath + ".tmp").c_str()), 0);
  // The existing link makes the pruning fail before the log is touched: the old entry is still
  // there and no pruning message was added.
  EXPECT_EQ(log.PruneLogFile(), 406);
  EXPECT_EQ(readWholeFile(target), "victim\n");
  EXPECT_EQ(content(), dateTextDaysAgo(1) + " entry\n");
}

TEST_F(ActivityLog, OpenLogFileRetriesWithTheBareName) {
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The bare name is looked up in the current directory, so the test moves to the scratch
  // directory and goes back at the end, for the sake of later tests that use relative paths.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  std::ofstream("bare.log") << "x\n";
  std::string missing = dir + "/nowhere/bare.log";
  EXPECT_EQ(log.OpenLogFile(&missing[0], const_cast<char*>("r"), 0), nullptr);
  // With 1 as the last argument, a failed open is tried again with the part after the last slash;
  // with 0, as above, it just gives NULL.
  FILE* f = log.OpenLogFile(&missing[0], const_cast<char*>("r"), 1);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(log.CloseLogFile(f), 0);
  EXPECT_EQ(log.CloseLogFile(nullptr), 0);
  char bare[] = "bare.log";
  EXPECT_EQ(log.OpenLogFile(bare, const_cast<char*>("w"), 1) != nullptr, true);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(ActivityLogText, SeekLineEnd) {
  CLog log;
  char t[] = "ab\ncd";
  EXPECT_EQ(log.SeekLineEnd(t), t + 2);
  char n[] = "abcd";
  EXPECT_EQ(log.SeekLineEnd(n), nullptr);
  EXPECT_EQ(log.LogMessage(nullptr, nullptr), 0);
}

}  // namespace
