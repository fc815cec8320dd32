/* Agent memory wrappers, trace statement, trace session and flag tables,
   interval timer and status timing. */
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxrecs.h"
#include "agents/common/tests/agt_fixture.h"
#include "kyx_config.h"

namespace {

/* ---- memory wrappers ---- */

class AgtMemTest : public AgtTraceTest {
 protected:
  // The base SetUp must run first, because it creates the trcClass that startTrace uses. MEM is
  // the class under which the wrappers' lines appear.
  void SetUp() override {
    AgtTraceTest::SetUp();
    startTrace("MEM");
  }
};

TEST_F(AgtMemTest, RefusedCallsReturnNullAndTraceTheirLine) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since none of the lambdas captures anything.
    void* (*call)();
    const char* line;
  };
  const Case cases[] = {
      {"malloc 0", [] { return agtMalloc("dir/a.cpp", 11, 0); },
       "ERROR: Tried to MALLOC() <0> bytes in ==> dir/a.cpp(11).\n"},
      {"realloc NULL", [] {
         void* p = nullptr;
         return agtRealloc("a.cpp", 12, &p, 64);
       },
       "ERROR: Tried to REALLOC() <64> bytes with NULL pointer in ==> a.cpp(12).\n"},
      {"calloc count 0", [] { return agtCalloc("a.cpp", 13, 0, 8); },
       "ERROR: Tried to CALLOC() <0> elements in ==> a.cpp(13).\n"},
      {"calloc size 0", [] { return agtCalloc("a.cpp", 14, 3, 0); },
       "ERROR: Tried to CALLOC() elements of size <0> in ==> a.cpp(14).\n"},
      {"calloc both 0: count first", [] { return agtCalloc("a.cpp", 15, 0, 0); },
       "ERROR: Tried to CALLOC() <0> elements in ==> a.cpp(15).\n"},
      {"NULL file name", [] { return agtMalloc(nullptr, 16, 0); },
       "ERROR: Tried to MALLOC() <0> bytes in ==> <NULL>(16).\n"},
  };
  // The file keeps the lines of earlier cases, so each case passes its own line number, 11 to 16;
  // otherwise one case could match another's line.
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), nullptr) << c.what;
    EXPECT_NE(trace().find(c.line), std::string::npos) << c.what << "\n" << trace();
  }
}

TEST_F(AgtMemTest, AllocateResizeAndFreeAreTraced) {
  char* p = static_cast<char*>(agtMalloc("m.cpp", 20, 16));
  ASSERT_NE(p, nullptr);
  // 15 characters and the NUL fill the 16 bytes exactly, so the string comparison after the resize
  // checks all the old content.
  memcpy(p, "0123456789abcde", 16);
  char* q = static_cast<char*>(agtCalloc("m.cpp", 21, 4, 8));
  ASSERT_NE(q, nullptr);
  // 4 elements of 8 bytes are 32 bytes, all of which must be zero.
  for (int i = 0; i < 32; i++) EXPECT_EQ(q[i], 0);

  char* r = agtRealloc("m.cpp", 22, &p, 4096);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r, p); /* stored through the caller's pointer */
  EXPECT_STREQ(p, "0123456789abcde");

  // The wrapper takes the pointer's address so that it can reset it to NULL. That is why the
  // repeated call below finds nothing to release.
  agtFree(&p, "m.cpp", 23);
  EXPECT_EQ(p, nullptr);
  agtFree(&p, "m.cpp", 24); /* a second release only traces */
  agtFree(&q, "m.cpp", 25);

  const std::string t = trace();
  EXPECT_TRUE(containsPattern(t, "AGENT QELEM(+) Addr %x Size 16 File m.cpp Line 20\n"));
  EXPECT_TRUE(containsPattern(t, "AGENT QELEM(c+) Addr %x Size 8 Count 4 File m.cpp Line 21\n"));
  EXPECT_TRUE(containsPattern(t, "AGENT QELEM(r+) naddr %x oaddr %x nsize 4096 File m.cpp Line 22\n"));
  EXPECT_TRUE(containsPattern(t, "AGENT QELEM(-) Addr %x File m.cpp Line 23\n"));
  EXPECT_NE(t.find("ERROR: Tried to free NULL pointer in ==> m.cpp(24).\n"), std::string::npos);
}

/* Call sites tag their blocks with the source file's name alone. */
TEST_F(AgtMemTest, CallSitesAreTaggedWithTheFileNameAlone) {
  KYXS_qelObjName name;
  // Leaves hl and ll NULL, so that only fs holds a block when the record is released.
  memset(&name, 0, sizeof name);
  name.fs = static_cast<char*>(agtMalloc(TR_FILE, 40, 4));
  ASSERT_NE(name.fs, nullptr);
  // The record is passed by value, so name.fs still holds the old address afterwards and must not
  // be used.
  Free_kyx_qelObjName(name);
  const std::string t = trace();
  EXPECT_TRUE(containsPattern(t, "AGENT QELEM(+) Addr %x Size 4 File agtsvc_test.cpp Line 40\n"))
      << t;
  // "1%d" needs a line number that starts with 1 and has at least one more digit, such as 14 or
  // 120. Moving the release code in kyxrecs.cpp out of such lines fails this test.
  EXPECT_TRUE(containsPattern(t, "AGENT QELEM(-) Addr %x File kyxrecs.cpp Line 1%d\n")) << t;
  // A slash before the name would show that part of the directory path was left in the tag.
  EXPECT_EQ(t.find("/agtsvc_test.cpp"), std::string::npos) << t;
  EXPECT_EQ(t.find("/kyxrecs.cpp"), std::string::npos) << t;
}

TEST_F(AgtMemTest, FailedResizeKeepsTheCallersBlock) {
  char* p = static_cast<char*>(agtMalloc("m.cpp", 30, 8));
  ASSERT_NE(p, nullptr);
  memcpy(p, "keepme!", 8);
  char* const before = p;
  /* A resize to 0 bytes is refused rather than releasing the block. */
  EXPECT_EQ(agtRealloc("m.cpp", 31, &p, 0), nullptr);
  // The caller's pointer must survive a refused resize; if it were overwritten with NULL, the
  // block could no longer be reached or released.
  EXPECT_EQ(p, before);
  EXPECT_STREQ(p, "keepme!");
  EXPECT_NE(trace().find("ERROR: Failed to realloc() <0> bytes in ==>  m.cpp(31).\n"),
            std::string::npos);
  agtFree(&p, "m.cpp", 32);
}

TEST_F(AgtTraceTest, MemoryCallsTraceNothingWithTheClassOff) {
  // The trace is open with another class on, so the missing lines are due to MEM being off and not
  // to a closed file. The second free has a NULL pointer and must be silent too.
  startTrace("API");
  void* p = agtMalloc("m.cpp", 1, 10);
  agtFree(&p, "m.cpp", 2);
  agtFree(&p, "m.cpp", 3);
  EXPECT_EQ(trace().find("QELEM"), std::string::npos);
  EXPECT_EQ(trace().find("Tried to free"), std::string::npos);
}

/* ---- trace statement ---- */

TEST_F(AgtTraceTest, PrefixNamesTheFileWithoutItsPath) {
  startTrace("GENERAL");
  KYXCTraceStatement s;
  s.initStatement("/some/dir/source.cpp", 7);
  EXPECT_STREQ(s.file, "source.cpp");
  // A direct write does not test a class flag; only the KYXTRACE macro does that.
  s.write("hello %d\n", 42);
  // The name is padded to 20 columns and the line number to 4, so the text starts at the same
  // column for short names.
  EXPECT_NE(trace().find("source.cpp          (   7): hello 42\n"), std::string::npos) << trace();

  s.initStatement("plain.cpp", 12345);
  EXPECT_STREQ(s.file, "plain.cpp");
}

TEST_F(AgtTraceTest, LongLineIsCutToTheBuffer) {
  startTrace("GENERAL");
  // Longer than the 5182-byte line buffer, so the end marker cannot fit.
  std::string big(9000, 'x');
  KYXCTraceStatement s;
  s.initStatement("f.cpp", 1);
  s.write("%s<END>\n", big.c_str());
  const std::string t = trace();
  const std::string prefix = "f.cpp               (   1): ";
  size_t at = t.find(prefix);
  ASSERT_NE(at, std::string::npos);
  size_t xs = 0;
  while (at + prefix.size() + xs < t.size() && t[at + prefix.size() + xs] == 'x') xs++;
  // The prefix takes 28 characters, which leaves 5153 x's; together they make 5181, and the last
  // byte of the buffer is the NUL.
  EXPECT_EQ(prefix.size() + xs, (size_t)KYX_TRACE_LINE_SIZE - 1);
  EXPECT_EQ(t.find("<END>"), std::string::npos);
}

TEST_F(AgtTraceTest, WritingKeepsErrno) {
  startTrace("GENERAL");
  errno = 13;
  KYXTRACE(TR_GENERAL, "a line %s\n", "with errno");
  EXPECT_EQ(errno, 13);
  /* Also when nothing can be written. */
  trClose(0);
  // Set again because closing the file may itself have changed errno.
  errno = 13;
  KYXTRACE(TR_GENERAL, "lost line\n");
  EXPECT_EQ(errno, 13);
  EXPECT_EQ(trace().find("lost line"), std::string::npos);
}

TEST_F(AgtTraceTest, NullStringPlaceholders) {
  EXPECT_STREQ(getNullString((const char*)nullptr), "<NULL>");
  // A non-NULL text gets the placeholder too, since the function does not look at its argument.
  EXPECT_STREQ(getNullString("anything"), "<NULL>");
  EXPECT_EQ(wcscmp(getNullString((const wchar_t*)nullptr), L"<NULL>"), 0);
}

/* ---- trace session and tables ---- */

TEST_F(AgtTraceTest, BeginSwitchesProcessAndThreadPrefixesOn) {
  // Without a class list only trBegin runs, so the flags checked here come from its own PID and
  // TID calls. PREFIX and TIMESTAMP come on with the first enable.
  startTrace(nullptr);
  EXPECT_EQ(TR_PID, 1);
  EXPECT_EQ(TR_TID, 1);
  EXPECT_EQ(TR_PREFIX, 1);
  EXPECT_EQ(TR_TIMESTAMP, 1);
}

TEST_F(AgtTraceTest, BannerIsOneRecord) {
  ASSERT_EQ(trcClass->trBegin(file.c_str(), 1), 0u);
  const std::string t = trace();
  const std::string rule(59, '=');
  EXPECT_NE(t.find(": \n" + rule + "\nTracing started for:\n" + std::string(59, '-') +
                   "\n       Application Client :   KYX Oracle SUN\n"
                   "              KYX Version :   " KYX_VERSION_TEXT "\n"
                   "        Base Code Version :   Version " + std::to_string(KYX_VERSION) + ", Release " + std::to_string(KYX_RELEASE) +
                   ", Level" + std::to_string(KYX_LEVEL) + "." + std::to_string(KYX_SUBLEVEL) + " DEVBUILD\n"
                   "          Build Date/Time :   "),
            std::string::npos)
      << t;
  EXPECT_NE(t.find(" at "), std::string::npos);
}

TEST_F(AgtTraceTest, BeginPassesTheFileLayersCode) {
  // The runtime's -1 comes back as unsigned, so a caller must compare with the cast value; a test
  // for a negative result would not catch it.
  EXPECT_EQ(trcClass->trBegin("", 0), (unsigned)-1);
  EXPECT_EQ(trcClass->trBegin((dir + "/no/such/dir/x.trc").c_str(), 0), 426u);
}

TEST_F(AgtTraceTest, ServiceSwitchesOnAllButItsExclusions) {
  startTrace(nullptr);
  trcClass->trEnable("SERVICE", 1);
  // Repeats the minus entries of the SERVICE row in kyxAgrClassTable; a change there needs the
  // same change here.
  const std::set<std::string> off = {"NLS",   "THREAD", "SORTLINKEDLIST", "PERFORMANCE", "LINKEDLIST",
                                     "BUFFRING", "MUTEX",  "TRACE",    "MEM",  "PARSE",
                                     "MBHISTORY", "EWSDETAIL", "MAPIDETAIL"};
  int rows = 0;
  for (const TrClass* c = kyxTrcClassTable; c->name; c++, rows++) {
    const std::string name = c->name;
    EXPECT_EQ(c->comm, 0) << name;
    if (name == "TIMESTAMP" || name == "PREFIX") {
      EXPECT_EQ(*c->flag, 1) << name; /* from the first enable, not from SERVICE */
    } else {
      EXPECT_EQ(*c->flag, off.count(name) ? 0 : 1) << name;
    }
  }
  // Counts the rows without the closing NULL row, so adding a class to the table means raising
  // this number.
  EXPECT_EQ(rows, 40);
}

TEST_F(AgtTraceTest, DetailedIsTheAggregateOfEverything) {
  startTrace(nullptr);
  trcClass->trEnable("DETAILED", 1);
  // DETAILED is both a class and an aggregate name; the aggregate has to win, or MEM and
  // LINKEDLIST would stay off.
  EXPECT_EQ(TR_DETAILED, 1);
  EXPECT_EQ(TR_MEM, 1);
  EXPECT_EQ(TR_LINKEDLIST, 1);
}

TEST_F(AgtTraceTest, UnknownNameStopsTheListSilently) {
  startTrace(nullptr);
  // Standard output is captured to show that the quiet argument of 1 suppresses the message about
  // the unknown name.
  testing::internal::CaptureStdout();
  trcClass->trEnable("API NOSUCHCLASS ORCLEVEL0", 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Names are applied from left to right until one is unknown, so API is on while ORCLEVEL0, after
  // the bad name, is not.
  EXPECT_EQ(TR_API, 1);
  EXPECT_EQ(TR_ORCLEVEL0, 0);
}

TEST_F(AgtTraceTest, EnableReportsTheCreationCode) {
  startTrace(nullptr);
  // Imitates a failed creation of the trace object; both methods must then hand back this code.
  trcClass->rc = 7;
  EXPECT_EQ(trcClass->trEnable("API", 1), 7u);
  EXPECT_EQ(TR_API, 0); /* not applied */
  EXPECT_EQ(trcClass->trBegin(file.c_str(), 0), 7u);
  trcClass->rc = 0;
}

TEST_F(AgtTraceTest, TestFlagsComeFromTheAgentTableOnly) {
  EXPECT_EQ(trcClass->trTestEnable("LEGACYPWD"), 0u);
  EXPECT_EQ(TEST_LEGACYPWD.isSet, 1);
  // One list may mix a flag with a number after a colon and a plain flag. The lower-case name
  // shows that matching ignores case.
  EXPECT_EQ(trcClass->trTestEnable("ORACLEDELAY:5000 excirstoptransportservice"), 0u);
  EXPECT_EQ(TEST_ORACLEDELAY.isSet, 1);
  EXPECT_EQ(TEST_ORACLEDELAY.number, 5000);
  EXPECT_EQ(TEST_IR_STOP_TRANSPORTSERVICE.isSet, 1);
  /* A flag of the shared table only is not a name here. */
  EXPECT_EQ(trcClass->trTestEnable("CONTINUEWITHUNKNOWNRC"), (unsigned)-1);
  EXPECT_EQ(TEST_CONTINUEWITHUNKNOWNRC.isSet, 0);
  int rows = 0;
  for (const TestClass* t = kyxClassTable; t->name; t++) rows++;
  EXPECT_EQ(rows, 11);
}

// Uses no fixture, because the test itself has to end one session and start another.
TEST(AgtTraceLifecycle, FlagsDoNotSurviveIntoTheNextSession) {
  trcClass = new KYXCTrace();
  trcClass->trEnable("ORCLEVEL1 MEM API", 1);
  // The quotes are not stored and the letter case is kept. The text is a heap copy, which the
  // session's destructor must free and reset.
  trcClass->trTestEnable("ORACLEDATA:\"SomeText\" SYNCDBNORMAN:3");
  ASSERT_EQ(TR_ORCLEVEL1, 1);
  ASSERT_EQ(TEST_ORACLEDATA.isSet, 1);
  ASSERT_STREQ(TEST_ORACLEDATA.text, "SomeText");
  delete trcClass;
  trcClass = nullptr;
  // Checked before a second session exists, so the destructor alone must have cleared the tables.
  for (const TrClass* c = kyxTrcClassTable; c->name; c++) EXPECT_EQ(*c->flag, 0) << c->name;
  for (const TestClass* t = kyxClassTable; t->name; t++) {
    EXPECT_EQ(t->flag->isSet, 0) << t->name;
    EXPECT_EQ(t->flag->number, 0) << t->name;
    EXPECT_EQ(t->flag->text, nullptr) << t->name;
  }
  trcClass = new KYXCTrace();
  EXPECT_EQ(TR_ORCLEVEL1, 0);
  EXPECT_EQ(TEST_SYNCDBNORMAN.isSet, 0);
  delete trcClass;
  trcClass = nullptr;
}

/* ---- interval timer and status timing ---- */

TEST(ApiStatus, ElapsedBorrowsASecond) {
  DIfcTimeUtil t;
  // From 10.9 s to 11.1 s the microseconds differ by -800000. Borrowing one second gives 0 s and
  // 200000 us, which is 200 ms.
  t.m_start = {10, 900000};
  t.m_end = {11, 100000};
  EXPECT_EQ(t.getElapsedMs(), 200u);
  EXPECT_EQ(t.m_elapsed.tv_sec, 0);
  EXPECT_EQ(t.m_elapsed.tv_usec, 200000);
  EXPECT_DOUBLE_EQ(t.getElapsedSec(), 0.2);
  // 3.999999 s gives 3999 ms: the remainder is cut off, not rounded.
  EXPECT_EQ(DIfcTimeUtil::getMsFromCounter({3, 999999}), 3999u);
}

TEST(ApiStatus, StaticStatusStartsZeroed) {
  EXPECT_EQ(QelApiStatusObjP, &aqelApiStatus);
  DQelApiStatus fresh;
  // fresh is declared without an initialiser, so these zeros must come from the type itself and
  // not from static storage.
  EXPECT_EQ(fresh.m_totalTime, 0.0);
  EXPECT_EQ(fresh.m_inApiCall, 0);
  EXPECT_EQ(fresh.m_pReserved, nullptr);
  EXPECT_EQ(fresh.m_start.tv_sec, 0);
}

TEST(ApiStatus, TimeStampFormats) {
  char b[32];
  /* Shapes: 9 a digit, anything else literal. */
  const struct {
    int format;
    const char* shape;
  } cases[] = {{0, "9999999999"},
               {1, "99999999999999"},
               {2, "99/99/9999 99:99:99"},
               {3, "99:99:99"}};
  for (const auto& c : cases) {
    ASSERT_EQ(DIfcTimeUtil::getTimeStamp(c.format, b), 0);
    // Replacing digits by 9 makes the result independent of the current time, while separators and
    // field widths are still compared exactly.
    std::string shape(b);
    for (char& ch : shape)
      if (isdigit((unsigned char)ch)) ch = '9';
    EXPECT_EQ(shape, c.shape) << c.format << " " << b;
  }
  // An unknown format must be reported through the return value; the buffer's content is not
  // checked.
  EXPECT_NE(DIfcTimeUtil::getTimeStamp(9, b), 0);
}

class TimingTest : public AgtTraceTest {};

TEST_F(TimingTest, CallTimeIsAddedAndTraced) {
  startTrace("PERFORMANCE API");
  DQelApiDL api;
  DQelApiStatus st;
  DBaseApi::StartApiCall(&st);
  EXPECT_EQ(st.m_inApiCall, 1);
  /* The call began 1.5 seconds ago. */
  st.m_start.tv_sec -= 2;
  // Going back 2 s and forward 0.5 s gives 1.5 s. The carry keeps tv_usec below one million: 10.7
  // s becomes 8 s and 1200000 us, then 9.2 s.
  st.m_start.tv_usec += 500000;
  if (st.m_start.tv_usec >= 1000000) {
    st.m_start.tv_usec -= 1000000;
    st.m_start.tv_sec += 1;
  }
  api.EndApiCall(&st);
  EXPECT_EQ(st.m_inApiCall, 0);
  // Only a lower bound, since the real time spent between start and end is added to the 1500 ms.
  EXPECT_GE(st.m_totalTime, 1500.0);
  const std::string t = trace();
  // "1%d" accepts 1500 to 1999 ms, which leaves almost half a second for a slow machine.
  EXPECT_TRUE(containsPattern(t, "Elapsed milliseconds 1%d, for VYR Api call \n")) << t;
  EXPECT_TRUE(containsPattern(
      t, "Exit DBaseApi::EndApiCall(), elapsed milliseconds 1%d, total time 1%d for VYR Apis \n"))
      << t;
  EXPECT_NE(t.find("Enter DBaseApi::StartApiCall()\n"), std::string::npos);
}

}  // namespace
