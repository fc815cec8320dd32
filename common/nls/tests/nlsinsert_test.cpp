/* Inserts, text buffers and the finished-text operations. */
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/nls/nlscat.h"
#include "common/nls/nlsinsert.h"
#include "common/nls/nlslog.h"
#include "common/thrd/mutex.h"
#include "nls_fixture.h"

using namespace nlstest;

namespace {

/* A compiled insert table as it stands in a catalog: NULs written as 0x10. */
struct Desc {
  // How many '*' values the conversion takes from the call: "%*ls" has 1, "%s" has 0.
  int stars;
  // The argument kind: the tables below use 0 for texts, narrow or wide, 1 for int and 3 for
  // double.
  int type;
  std::string conv;
};
// Builds the table in this order: a fixed head, the number of inserts, the order bytes, then
// stars, type and conversion of each insert, then the text segments. Message 12 has two inserts,
// so it gets the count 2, the order 1, 0, two descriptors and three segments.
std::string table(const std::vector<int>& order, const std::vector<Desc>& descs,
                  const std::vector<std::string>& segs) {
  // A zero has to go through Z because the catalog text holds no real NUL. For the same reason the
  // value 0x10 cannot be written as a number here.
  auto byte = [](int v) { return v == 0 ? Z : std::string(1, (char)v); };
  std::string t = Z + "\x01" + "aaa" + byte((int)order.size());
  for (int o : order) t += byte(o);
  for (const auto& d : descs) t += byte(d.stars) + byte(d.type) + d.conv + Z;
  // Segments are separated, not terminated, so the last one gets no Z. They surround the inserts:
  // n inserts need n + 1 segments, and a text that begins or ends with an insert, like message 18,
  // has an empty one there.
  for (size_t i = 0; i < segs.size(); i++) t += segs[i] + (i + 1 < segs.size() ? Z : "");
  return t;
}

class InsertTest : public NlsFixture {
 protected:
  void SetUp() override {
    NlsFixture::SetUp();
    // The catalog has to be written before start(). Messages with P carry a plain printf format,
    // those with table() a compiled one, and the letter closing the identifier gives the severity.
    ASSERT_TRUE(writeCatalog(
        "EN_US", "kyxo.cat",
        {{10, "KQU0010E " + P + "Cannot open %s: rc=%d.\\n"},
         {11, "KQU0011T " + P + "Plain %s text\\n"},
         {12, "KQU0012I " + table({1, 0}, {{0, 0, "%s"}, {0, 1, "%d"}},
                                 {"Value ", " is ", "."})},
         {13, "KQU0013I " + table({0}, {{1, 0, "%*ls"}}, {"[", "]"})},
         {14, "KQU0014I " + table({0}, {{0, 0, "%ls"}}, {"<", ">"})},
         {15, "KQU0015W " + P + "%d files in %s, 100%% done"},
         {16, "KQU0016E " + P + "Failed."},
         {17, "KQU0017I " + P + "%s"},
         {18, "KQU0018I " + table({0, 1}, {{0, 0, "%s"}, {0, 3, "%.1f"}}, {"", " is ", ""})},
         {19, "KQU0019I " + P + "At %p: %5.*s %lu%%"},
         {12345, "KQU12345E " + P + "Five digits."}}));
    ASSERT_EQ(start(), 0);
  }
};

// Calls nlVmessage directly because the severity is wanted as well as the text. The caller owns
// the returned buffer and releases it through take().
char* vmessage(uint8_t* sev, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  char* out = nullptr;
  nlsGlobalObject.nlVmessage(msgNum, out, ap, sev);
  va_end(ap);
  return out;
}

// Takes ownership of a finished text and frees it. A null pointer becomes "<null>", so a lookup
// that unexpectedly fails shows up as a failed comparison and not as a crash.
std::string take(char* p) {
  std::string s = p ? p : "<null>";
  free(p);
  return s;
}

uint16_t eventRecord(eventLog_t* rec, char* buf, uint16_t avail, ...) {
  va_list ap;
  va_start(ap, avail);
  uint16_t n = nlLogPrintf(rec, buf, avail, ap);
  va_end(ap);
  return n;
}

}  // namespace

TEST(NlsBuffer, SizesGrowInEightKilobyteSteps) {
  // A request below one step is rounded up, so 2 KB gives 8 KB.
  nlsCharBuffer small(2);
  EXPECT_EQ(small.getSizeKB(), 8u);
  nlsCharBuffer buf(8);
  std::string big(9000, 'x');
  // Length 0 means up to the terminator. 9000 bytes do not fit into 8192, so the buffer grows by
  // one step to 16 KB.
  EXPECT_EQ(buf.addToBuffer(const_cast<char*>(big.c_str()), 0), 9000u);
  EXPECT_EQ(buf.getSizeKB(), 16u);
  EXPECT_EQ(buf.getMsgLen(), 9000u);
  // The return value is the total held, not the part added: 9000 + 2, as the length 2 cuts "abc"
  // to "ab".
  EXPECT_EQ(buf.addToBuffer(const_cast<char*>("abc"), 2), 9002u);
  EXPECT_EQ(std::string(buf.getBuffer() + 9000), "ab");
  EXPECT_EQ(buf.isChar(), 1);
}

TEST(NlsBuffer, WideTextIntoNarrowBufferKeepsEveryCharacter) {
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  nlsCharBuffer buf(8);
  // Eight characters become 14 bytes in UTF-8, so room counted in characters would be too small.
  wchar_t text[] = L"Gr\u00fc\u00dfe \u20ac\u65e5";
  buf.addToBuffer(text, wcslen(text));
  EXPECT_EQ(std::string(buf.getBuffer()), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac\xe6\x97\xa5");
  // The locale belongs to the whole process and must not leak into later tests.
  setlocale(LC_CTYPE, "C");
}

TEST(NlsBuffer, WideBufferCountsBytes) {
  nlsWcharBuffer buf(8);
  EXPECT_EQ(buf.isChar(), 0);
  buf.addToBuffer(const_cast<char*>("abc"), 0);
  wchar_t more[] = L"de";
  // The narrow "abc" was widened on the way in, so the total is five wide characters, counted in
  // bytes.
  EXPECT_EQ(buf.addToBuffer(more, 0), 5 * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(buf.getWBuffer()), L"abcde");
}

TEST(NlsBuffer, ParseFmtPlacesTheValueInItsField) {
  wchar_t out[32];
  wchar_t v[] = L"abcdef";
  struct {
    const char* conv;
    unsigned width, prec;
    const wchar_t* want;
  } cases[] = {
      {"%*ls", 8, 0, L"  abcdef"},   {"%-*ls", 8, 0, L"abcdef  "}, {"%*.*ls", 5, 2, L"   ab"},
      {"%*ls", 3, 0, L"abcdef"},     {"%ls", 0, 0, L"abcdef"},     {"%*lc", 3, 0, L"  a"},
  };
  // A width only pads: "%*ls" with 3 leaves all six characters. A precision cuts before the
  // padding, so 5 and 2 give three blanks and "ab".
  for (const auto& c : cases) {
    ParseFmt(const_cast<char*>(c.conv), out, c.width, c.prec, v, 32);
    EXPECT_EQ(std::wstring(out), c.want) << c.conv;
  }
  // The last argument is the room in wide characters, including the terminator. Width 20 puts 14
  // blanks before the text, and only the first three of them fit into 4.
  ParseFmt(const_cast<char*>("%*ls"), out, 20, 0, v, 4);
  EXPECT_EQ(std::wstring(out), L"   ");
}

TEST_F(InsertTest, IdentifierKeptOnlyForShownSeverities) {
  char* out = nullptr;
  EXPECT_EQ(nlsprintf(out, 10, "/x/y", 7), (int)strlen("KQU0010E Cannot open /x/y: rc=7.\n"));
  EXPECT_EQ(take(out), "KQU0010E Cannot open /x/y: rc=7.\n");
  // Severity T drops the identifier, while E keeps it.
  nlsprintf(out, 11, "some");
  EXPECT_EQ(take(out), "Plain some text\n");
  // Of a five-digit number the expected identifier shows the last four digits: 12345 gives
  // KQU2345E.
  nlsprintf(out, 12345);
  EXPECT_EQ(take(out), "KQU2345E Five digits.");
  uint8_t sev = 0;
  EXPECT_EQ(take(vmessage(&sev, 16)), "KQU0016E Failed.");
  EXPECT_EQ(sev, NLS_SEV_E);
}

TEST_F(InsertTest, CompiledTableTakesArgumentsInItsOwnOrder) {
  char* out = nullptr;
  // The number is passed first but shown second, because the order {1, 0} swaps the two inserts.
  nlsprintf(out, 12, 42, "the answer");
  EXPECT_EQ(take(out), "KQU0012I Value the answer is 42.");
  nlsprintf(out, 18, "pi", 3.14159);
  EXPECT_EQ(take(out), "KQU0018I pi is 3.1");
}

TEST_F(InsertTest, WideForms) {
  wchar_t* w = nullptr;
  EXPECT_EQ(nlsprintf(w, 10, "/p", 3), (int)wcslen(L"KQU0010E Cannot open /p: rc=3.\n"));
  EXPECT_EQ(std::wstring(w), L"KQU0010E Cannot open /p: rc=3.\n");
  free(w);
  wchar_t v[] = L"ab";
  // The 5 is consumed by the '*' before the text is taken, so "ab" gets three blanks in front.
  nlsprintf(w, 13, 5, v);
  EXPECT_EQ(std::wstring(w), L"KQU0013I [   ab]");
  free(w);
  nlsprintf(w, 12, 1, "one");
  EXPECT_EQ(std::wstring(w), L"KQU0012I Value one is 1.");
  free(w);
}

TEST_F(InsertTest, WideInsertWithoutLocalFormIsScrubbed) {
  setlocale(LC_ALL, "C");
  char* out = nullptr;
  // Neither middle character exists in the C locale. Each one becomes a single '_', however many
  // bytes it would take in UTF-8.
  wchar_t v[] = L"a\u00e9\u65e5b";
  nlsprintf(out, 14, v);
  EXPECT_EQ(take(out), "KQU0014I <a__b>");
}

TEST_F(InsertTest, InsertsAreBoundedNeverOverflow) {
  std::string huge(20000, 'y');
  char* out = nullptr;
  nlsprintf(out, 17, huge.c_str());
  std::string s = take(out);
  // 9 is the length of "KQU0017I ". One place of the scratch area goes to the terminator.
  EXPECT_EQ(s.size(), 9 + NLS_PLAIN_SCRATCH - 1);
  nlsprintf(out, 12, 1, huge.c_str());
  s = take(out);
  EXPECT_EQ(s.substr(0, 15), "KQU0012I Value ");
  // 9 for the identifier and 6 for "Value ", then the bounded insert. The rest, " is 1.", takes 6
  // and stays below the 8 allowed.
  EXPECT_LT(s.size(), 9 + 6 + NLS_MSGBUF_SIZE + 8);
}

TEST_F(InsertTest, MissingMessages) {
  // Starts as a non-null value to prove that a failed lookup sets the pointer to null.
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(nlEngsprintf(out, 999), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(nlsprintf(out, 999), 0);
  EXPECT_EQ(out, nullptr);
  /* The not-found text reaches routine 6. */
  ASSERT_FALSE(captured[6].empty());
  EXPECT_NE(captured[6].back().find("Message No 999 could not be found"), std::string::npos);
}

TEST_F(InsertTest, ApiOrderInsertStarsTheInserts) {
  char out[NLS_MSGBUF_SIZE];
  // The text stays a format here: "%%" remains doubled, whereas a printed message 15 shows "100%".
  nlapimsg(15, out, 0);
  EXPECT_STREQ(out, "KQU0015W * files in *, 100%% done");
  nlapimsg(12, out, 1);
  EXPECT_STREQ(out, "KQU0012I Value * is *.");
}

TEST_F(InsertTest, PrintGoesToTheRoutineOfItsSeverityOnly) {
  EXPECT_EQ(nlprintf(16), 0);
  EXPECT_EQ(nlprintf(15, 3, "dir"), 0);
  EXPECT_EQ(nlprintf(11, "x"), 0);
  for (int s = 0; s < NLS_SEV_COUNT; s++) {
    // Message 16 is severity E and goes to routine 6, 15 is W and goes to 5, 11 is T and goes to
    // 1.
    size_t want = (s == 6 || s == 5 || s == 1) ? 1 : 0;
    EXPECT_EQ(captured[s].size(), want) << "severity " << s;
  }
  EXPECT_EQ(captured[6][0], "KQU0016E Failed.");
  EXPECT_EQ(captured[5][0], "KQU0015W 3 files in dir, 100% done");
  EXPECT_EQ(captured[1][0], "Plain x text\n");
}

TEST_F(InsertTest, ClientTypeFourPrintsNothing) {
  nlterm();
  /* Other client types read qelclientV3.cat. */
  ASSERT_TRUE(writeCatalog("EN_US", "qelclientV3.cat", {{16, "KQS0016E " + P + "Failed."}}));
  // Message 16 exists in the catalog just written, so the silence comes from the client type and
  // not from a failed lookup.
  ASSERT_EQ(start(CLI_TYPE_NO_CONSOLE), 0);
  EXPECT_EQ(nlprintf(16), 0);
  for (auto& c : captured) EXPECT_TRUE(c.empty());
}

TEST_F(InsertTest, NothingAfterStop) {
  nlterm();
  char* out = nullptr;
  EXPECT_EQ(nlsprintf(out, 16), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(nlprintf(16), 0);
  for (auto& c : captured) EXPECT_TRUE(c.empty());
}

TEST(NlsPrint, BeforeNlinitPrintsNothing) {
  // The captured texts are shared between tests, and this one has no fixture to clear them.
  clearCaptured();
  newNlsGlobalObject(captureRoutines, 0);
  EXPECT_EQ(nlprintf(16), 0);
  for (auto& c : captured) EXPECT_TRUE(c.empty());
  destroyNlsGlobalObject();
}

/* Output routines run without nls_mutex and cannot re-enter themselves. */
namespace {
// -1 means that the routine has not run, which differs from 0, run without the mutex.
int heldInRoutine = -1;
int routineCalls = 0;
void reentrantRoutine(char*) {
  // Counted before the nested prints, so any recursion would raise the total.
  routineCalls++;
  heldInRoutine = pkDoIhaveMutex(nls_mutex);
  nlprintf(16);   /* would print through this routine again */
  nlprintf(4242); /* missing: its not-found text would, too */
}
}  // namespace

TEST_F(InsertTest, RoutinesRunUnlockedAndDoNotRecurse) {
  // The fixture has already started the library with its capturing routines; that run must end
  // before another object is created.
  nlterm();
  nlsOutputRtn routines[NLS_SEV_COUNT];
  for (auto& r : routines) r = reentrantRoutine;
  newNlsGlobalObject(routines, 0);
  ASSERT_EQ(nlinit(const_cast<char*>("kyxo.cat"), 10, const_cast<char*>(dir.c_str()), 9, 1, 1,
                   1, &info, const_cast<char*>("kyxo.cat")),
            0);
  nlprintf(16);
  EXPECT_EQ(routineCalls, 1);
  EXPECT_EQ(heldInRoutine, 0);
  /* The not-found text of a lookup (raised under the mutex) arrives after it. */
  routineCalls = 0;
  heldInRoutine = -1;
  nlprintf(777); /* not found in the locale catalog, then in the English one */
  // One not-found text for each of the two catalogs; the prints nested in the routine add none.
  EXPECT_EQ(routineCalls, 2);
  EXPECT_EQ(heldInRoutine, 0);
  /* The same for the inserts of an event record. */
  routineCalls = 0;
  heldInRoutine = -1;
  eventLog_t rec = {777, 0, 0, 0, EVT_INSERT_ITEMS};
  char buf[64];
  EXPECT_EQ(eventRecord(&rec, buf, sizeof buf), 0);
  EXPECT_EQ(routineCalls, 2);
  EXPECT_EQ(heldInRoutine, 0);
}

/* The inserts of a plain format as event items: a pointer is its printed
   form, never read as a text; '*' values are skipped, "%%" is no insert. */
TEST_F(InsertTest, EventItemsOfAPlainFormat) {
  const char bytes[4] = {'a', 'b', 'c', 'd'}; /* no terminator */
  char name[] = "volume";
  eventLog_t rec = {19, 0, 0, 0, EVT_INSERT_ITEMS};
  char buf[256];
  // The 3 feeds the '*' of "%5.*s" and yields no item of its own. It does not shorten the name
  // either: "volume" is expected whole.
  ASSERT_GT(eventRecord(&rec, buf, sizeof buf, (const void*)bytes, 3, name, 70000ul), 0);
  EXPECT_EQ(rec.insertCount, 3);
  char ptr[32];
  snprintf(ptr, sizeof ptr, "%p", (const void*)bytes);
  std::string expect;
  auto item = [&](int type, const std::string& payload) {
    // An item starts with its length, high byte first, which includes the four header bytes, then
    // a zero and the type. "volume" gives 0, 10, 0, type and six characters.
    size_t n = payload.size() + 4;
    expect += std::string{(char)(n >> 8), (char)n, 0, (char)type} + payload;
  };
  item(EVT_ITEM_TEXT, ptr);
  item(EVT_ITEM_TEXT, name);
  // Only the low 16 bits are kept: 70000 is 0x11170, so the payload is 0x11, 0x70.
  item(EVT_ITEM_U16, std::string{(char)(70000 >> 8 & 0xFF), (char)(70000 & 0xFF)});
  EXPECT_EQ(std::string(buf, expect.size()), expect);
}
