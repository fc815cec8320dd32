/* Message logging: error-log and schedule-log lines, the logging text
   builders and the event-record formatter. */
#include "common/ut/tests/logtest_support.h"

#include <algorithm>

using namespace logtest;

namespace {

// Each test drives the logging functions against the shared errorLogFile and schedLogFile objects,
// then reads the file back from a temporary directory and compares it with the text it passed in.
// SetUp starts the message catalogs but leaves both logs closed, so a test that expects file
// output calls openLog first. Lines begin with a date and time that vary by run, so most
// comparisons remove that stamp with stripStamp. TearDown closes the streams and resets the
// objects before the catalogs stop.
class NlsLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startMessages();
    path = dir / "error.log";
  }
  void TearDown() override {
    // Both log objects outlive the test, so the stream is closed and the object replaced with a
    // fresh one. Otherwise the next test would start with a log already open.
    for (DLogFile* l : {&errorLogFile, &schedLogFile}) {
      if (l->stream) fclose(l->stream);
      *l = DLogFile();
    }
    ScheduleMode = 0;
    stopMessages();
  }
  // The fatal assertion returns only from this helper. After a failed open the calling test still
  // runs on, with the failure recorded.
  void openLog(DLogFile& l, const std::string& p) {
    l.InitializeLogFile(0, nullptr, LOG_RETAIN_FOREVER, 'D', 0, 0);
    ASSERT_NE(nullptr, l.utOpenOutputFile(const_cast<char*>(p.c_str())));
  }
  /* The date and time in front of a line: "date time ". */
  static size_t stampLength(const std::string& line) {
    // The second search starts one past the first space, and the final + 1 includes the second
    // space. "MM/DD/YYYY HH:MM:SS x" has spaces at 10 and 19, which gives 20. With fewer than two
    // spaces npos + 1 wraps to 0 and nothing is stripped.
    size_t a = line.find(' ');
    return line.find(' ', a + 1) + 1;
  }
  static std::string stripStamp(const std::string& line) { return line.substr(stampLength(line)); }

  TempDir dir;
  std::string path;
};

TEST_F(NlsLogTest, LogMsgAddsOneNewlineOnlyWhenMissing) {
  openLog(errorLogFile, path);
  char a[] = "first line";
  char b[] = "second line\n";
  // The percent sequences would be changed if the text were used as a format string; the
  // comparison with c below shows that they arrive as written.
  char c[] = "100% text %s %n is data";
  int n = LogMsg(a);
  EXPECT_GT(n, (int)strlen(a));
  LogMsg(b);
  LogMsg(c);
  std::string data = slurp(path);
  std::vector<std::string> lines;
  for (size_t p = 0, e; p < data.size(); p = e + 1) {
    e = data.find('\n', p);
    lines.push_back(data.substr(p, e - p));
  }
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ("first line", stripStamp(lines[0]));
  EXPECT_EQ((size_t)n, lines[0].size()) << "the count covers date, time and text";
  EXPECT_EQ("second line", stripStamp(lines[1]));
  EXPECT_EQ(c, stripStamp(lines[2]));
  EXPECT_EQ(dateText(0) + " ", lines[0].substr(0, dateText(0).size() + 1));
}

TEST_F(NlsLogTest, LogMsgResultCodes) {
  char t[] = "x";
  // The cast picks the narrow overload; a bare nullptr would fit the wide one equally well.
  EXPECT_EQ(109, LogMsg((char*)nullptr));
  EXPECT_EQ(0, LogMsg(t)) << "log not open";
  openLog(errorLogFile, path);
  // The log stays open while the catalogs are stopped, so the 109 below cannot come from a closed
  // log, which gives 0 as shown above.
  nlterm();
  EXPECT_EQ(109, LogMsg(t)) << "catalogs not started";
  startMessages();
  // The call made while the catalogs were stopped must have left the file empty.
  EXPECT_EQ(0u, slurp(path).size());
  wchar_t w[] = L"wide text";
  EXPECT_GT(LogMsg(w), 0);
  EXPECT_EQ(109, LogMsg((wchar_t*)nullptr));
  EXPECT_EQ("wide text\n", stripStamp(slurp(path)));
}

TEST_F(NlsLogTest, LoggingModeWithoutAStreamWritesNothing) {
  SetMsgLoggingMode(1);
  char t[] = "x";
  EXPECT_EQ(0, LogMsg(t));
  EXPECT_EQ(0, LogSchedMsg(t));
  SetMsgLoggingMode(0);
  EXPECT_EQ(0u, errorLogFile.isOpen);
}

TEST_F(NlsLogTest, ScheduleLogContinuesAnOpenLine) {
  std::string sched = dir / "sched.log";
  openLog(schedLogFile, sched);
  // This text has no newline, so the line stays open and part two joins it without a second stamp.
  // Only the text after part two's newline gets a stamp of its own.
  char a[] = "part one, ";
  char b[] = "part two\n";
  char c[] = "next\n";
  EXPECT_EQ(0, LogSchedMsg(a));
  EXPECT_EQ(0, LogSchedMsg(b));
  EXPECT_EQ(0, LogSchedMsg(c));
  std::string data = slurp(sched);
  size_t e = data.find('\n');
  std::string first = data.substr(0, e + 1);
  EXPECT_EQ("part one, part two\n", stripStamp(first));
  EXPECT_EQ("next\n", stripStamp(data.substr(e + 1)));
}

TEST_F(NlsLogTest, WarningsAndErrorsGoToTheErrorLogInformationDoesNot) {
  openLog(errorLogFile, path);
  char* out = nullptr;
  int n = nlLogsprintf(out, 498, 7u);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ((int)strlen(out), n);
  free(out);
  EXPECT_EQ(0u, slurp(path).size()) << "severity I is not logged";

  out = nullptr;
  char p[] = "/x/y.log";
  char t[] = "No such file";
  n = nlLogsprintf(out, 488, p, 2, t);
  ASSERT_NE(nullptr, out);
  // The whole file is compared, newline included, so this also shows that a text already ending in
  // a newline gets no second one.
  EXPECT_EQ(std::string(out), stripStamp(slurp(path)));
  free(out);

  out = nullptr;
  nlLogMessage(out, 488, p, 2, t);
  ASSERT_NE(nullptr, out);
  free(out);
  std::string data = slurp(path);
  // One newline comes from each of the two 488 calls, so nlLogMessage logs just as nlLogsprintf
  // does.
  EXPECT_EQ(2, std::count(data.begin(), data.end(), '\n'));
}

TEST_F(NlsLogTest, WithLogsClosedTheBuildersMatchNlsprintf) {
  char p[] = "/x/y.log";
  char t[] = "text";
  char* a = nullptr;
  char* b = nullptr;
  int na = nlsprintf(a, 488, p, 5, t);
  int nb = nlLogsprintf(b, 488, p, 5, t);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(na, nb);
  EXPECT_STREQ(a, b);
  free(a);
  free(b);
  // b still holds the freed address. Without the reset, a call that leaves its output untouched
  // would fail the null check below.
  b = nullptr;
  EXPECT_EQ(0, nlLogsprintf(b, 9999));
  EXPECT_EQ(nullptr, b);
  wchar_t* w = nullptr;
  EXPECT_GT(nlLogsprintf(w, 488, p, 5, t), 0);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(0, wcsncmp(w, L"KQ", 2));
  free(w);
}

TEST_F(NlsLogTest, ConsoleTimeStampPrefixesWarningsOnly) {
  getNlsGlobalObjectHandle()->consoleTimeStamp = 1;
  // nlLogvsprintf takes a va_list, so this variadic wrapper supplies one. It copies the result
  // into a string, frees the buffer and turns a null result into the empty string.
  auto build = [](int num, ...) {
    va_list ap;
    va_start(ap, num);
    char* out = nullptr;
    nlLogvsprintf(out, num, ap);
    va_end(ap);
    std::string s = out ? out : "";
    free(out);
    return s;
  };
  char p[] = "/x";
  char t[] = "t";
  std::string err = build(488, p, 1, t);
  std::string info = build(498, 3u);
  // The flag goes off before the third text is built, so plain is the unstamped reference for err.
  // info was built with the flag still on.
  getNlsGlobalObjectHandle()->consoleTimeStamp = 0;
  std::string plain = build(488, p, 1, t);
  EXPECT_EQ(dateText(0) + " ", err.substr(0, dateText(0).size() + 1));
  EXPECT_EQ(plain, stripStamp(err));
  EXPECT_EQ(0, info.compare(0, 2, "KQ")) << info;
}

TEST_F(NlsLogTest, EventRecordCarriesInsertItemsAndText) {
  auto run = [](eventLog_t* rec, char* buf, uint16_t avail, ...) {
    va_list ap;
    va_start(ap, avail);
    uint16_t n = nlLogPrintf(rec, buf, avail, ap);
    va_end(ap);
    return n;
  };
  char p[] = "ab";
  char t[] = "xyz";
  eventLog_t rec = {488, 0, 0, 0, EVT_INSERT_ITEMS};
  char buf[512];
  // The fill pattern makes stray writes visible: a byte behind the record that is no longer 0x55
  // was overwritten.
  memset(buf, 0x55, sizeof buf);
  uint16_t used = run(&rec, buf, sizeof buf, p, 0x12345, t);
  ASSERT_GT(used, 0);
  EXPECT_EQ(4, rec.severity) << "E gives event severity 4";
  EXPECT_EQ(3, rec.insertCount);
  // An item is a two-byte length that counts its own four-byte header, a two-byte type and the
  // data, high byte first. "ab" gives 4 + 2 = 6. The number takes 8 and keeps only 0x2345 of
  // 0x12345. The three items fill 6 + 8 + 7 = 21 bytes.
  const unsigned char expect[] = {0, 6, 0, 5, 'a', 'b',            /* text */
                                  0, 8, 0, 3, 0, 0, 0x23, 0x45,    /* low 16 bits as u32 */
                                  0, 7, 0, 5, 'x', 'y', 'z'};      /* text */
  EXPECT_EQ(0, memcmp(expect, buf, sizeof expect));
  char* text = nullptr;
  nlsprintf(text, 488, p, 0x12345, t);
  ASSERT_NE(nullptr, text);
  EXPECT_EQ(strlen(text), rec.textLen);
  EXPECT_EQ(sizeof expect + strlen(text), used);
  EXPECT_EQ(0, memcmp(text, buf + sizeof expect, strlen(text)));
  EXPECT_EQ(0x55, (unsigned char)buf[used]) << "no terminator written";

  /* Too little room: nothing is built and nothing is written past it. */
  memset(buf, 0x55, sizeof buf);
  EXPECT_EQ(0, run(&rec, buf, 10, p, 1, t));
  for (int i = 10; i < 64; i++) ASSERT_EQ(0x55, (unsigned char)buf[i]);
  // The 21 bytes of items fit here but leave 3 for the text, which is longer, so the call returns
  // 0 and not a shortened record.
  EXPECT_EQ(0, run(&rec, buf, (uint16_t)(sizeof expect + 3), p, 1, t));
  free(text);
}

TEST_F(NlsLogTest, EventRecordRoutesTheText) {
  openLog(errorLogFile, path);
  auto run = [](eventLog_t* rec, ...) {
    va_list ap;
    va_start(ap, rec);
    char buf[1024];
    uint16_t n = nlLogPrintf(rec, buf, sizeof buf, ap);
    va_end(ap);
    return n;
  };
  // The flags choose the targets, not the severity: 498 is informational, yet it must appear in
  // the error log here.
  eventLog_t rec = {498, 0, 0, 0, (uint8_t)(EVT_TO_ERRORLOG | EVT_TO_OUTPUT | EVT_ADD_NEWLINE)};
  EXPECT_GT(run(&rec, 12u), 0);
  EXPECT_NE(std::string::npos, slurp(path).find("12"));
  ASSERT_FALSE(printed().empty());
  EXPECT_EQ(4, printed().back().first);
  eventLog_t missing = {9999, 0, 0, 0, EVT_TO_OUTPUT};
  // The entry from the first record is dropped so that the loop below sees only what the missing
  // number causes.
  printed().clear();
  EXPECT_EQ(0, run(&missing));
  /* The lookup reports the missing number at severity E; the record's own
     text is never built, so nothing else reaches an output routine. */
  ASSERT_FALSE(printed().empty());
  for (auto& p : printed()) {
    EXPECT_EQ(NLS_SEV_E, p.first);
    EXPECT_NE(std::string::npos, p.second.find("KQS9999E")) << p.second;
    EXPECT_NE(std::string::npos, p.second.find("Message No 9999 could not be found")) << p.second;
  }
}

TEST_F(NlsLogTest, InsertItemLayouts) {
  char buf[64];
  char* cur = buf;
  char ch = 'Q';
  uint16_t v16 = 0x0102;
  wchar_t wtext[] = L"w\u00e9";
  nlInsertItem(&cur, EVT_ITEM_CHAR, 0, &ch);
  nlInsertItem(&cur, EVT_ITEM_U16, 0, &v16);
  // The 32-bit item reads the same 16-bit variable and widens it, so 0x0102 is expected as 0, 0,
  // 1, 2.
  nlInsertItem(&cur, EVT_ITEM_U32, 0, &v16);
  // A type without a layout still yields a bare header: length 4, type 9, no data.
  nlInsertItem(&cur, 9, 0, nullptr);
  const unsigned char expect[] = {0, 5, 0, 1, 'Q',   0, 6, 0, 2, 1, 2,
                                  0, 8, 0, 3, 0, 0, 1, 2, 0, 4, 0, 9};
  ASSERT_EQ((long)sizeof expect, cur - buf);
  EXPECT_EQ(0, memcmp(expect, buf, sizeof expect));
  cur = buf;
  nlInsertItem(&cur, EVT_ITEM_TEXT, 1, wtext);
  EXPECT_EQ(0, buf[0]);
  // The byte length of the accented character depends on the locale's encoding, so the stored
  // length is checked against the distance the cursor moved and not against a fixed number.
  EXPECT_EQ(cur - buf, (unsigned char)buf[1]);
  EXPECT_EQ('w', buf[4]);
}

}  // namespace
