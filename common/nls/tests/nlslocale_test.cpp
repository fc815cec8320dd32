/*
 * Checks how the locale is detected, how text is converted with the result, and how the fixed
 * code-page tables behave. psEnvInit fills process-wide globals (names, code set, separators),
 * psNlsInit opens the converters for them in psNlsInfo, and psUTF8ToLocal then works through that
 * record, so the calls have to come in this order. Some tests write CodePage and Language directly
 * and so need no installed locale. Because this state outlives a test, it is reset around the
 * tests that use it. The tests on code pages, EBCDIC and 16-bit text work on local buffers and
 * need no setup.
 */
#include "common/nls/nlslocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

/* Puts the process back into the C locale with no locale variables and
   zeroed locale globals. */
void resetLocaleState() {
  // LC_ALL and the LC_ variables take precedence over LANG, so a value inherited from the shell
  // would hide the LANG under test.
  for (const char* v : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE", "LANG"})
    unsetenv(v);
  setlocale(LC_ALL, "C");
  // psNlsInit keeps an existing record. Without this call the next test would go on with the
  // converters of the previous code set.
  psNlsTerm();
  memset(Locale, 0, sizeof Locale);
  memset(Language, 0, sizeof Language);
  memset(qelLocale, 0, sizeof qelLocale);
  memset(CodePage, 0, sizeof CodePage);
  thousand_sep = 0;
  decimal_sep = 0;
  subsecond_sep = 0;
}

void setLang(const char* lang) {
  if (lang != nullptr)
    setenv("LANG", lang, 1);
  else
    unsetenv("LANG");
}

/* The private locales compiled for the tests are named by LOCPATH (set by
   ctest); without it the tests that need them are skipped. */
bool haveLocale(const char* name) {
  // LOCPATH must be set, since a std::string cannot be built from a null pointer.
  // REQUIRE_TEST_LOCALES checks that before it calls this.
  std::string ctype = std::string(getenv("LOCPATH")) + "/" + name + "/LC_CTYPE";
  return access(ctype.c_str(), R_OK) == 0;
}

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, which has to be the test itself. An unset LOCPATH skips the test, but a locale missing
// from a given LOCPATH fails it.
#define REQUIRE_TEST_LOCALES()                                                       \
  do {                                                                               \
    if (getenv("LOCPATH") == nullptr) GTEST_SKIP() << "LOCPATH not set";             \
    for (const char* l : {"de_DE.UTF-8", "de_DE.ISO-8859-1", "en_US.ISO-8859-1", "ja_JP.UTF-8"}) \
      ASSERT_TRUE(haveLocale(l)) << l << " missing in LOCPATH";                     \
  } while (0)

// Resets before a test as well as after it, so neither the caller's environment nor an earlier
// test shows through, and nothing is left for the tests that follow.
class LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override { resetLocaleState(); }
  void TearDown() override { resetLocaleState(); }
};

// One LANG value and what psEnvInit must return and leave in the globals for it.
struct EnvCase {
  const char* lang; /* nullptr: LANG not set */
  dsNLSCode_t rc;
  const char* locale;
  const char* language;
  const char* qel; /* expected qelLocale; "(kept)" when it must stay as it was */
  const char* codePage;
  wchar_t thousand;
  char decimal;
};

// Runs the cases one after another in the same process, each from a fresh state, so their order
// does not matter.
void checkEnvCases(const std::vector<EnvCase>& cases, int fromEnvironment) {
  for (const EnvCase& c : cases) {
    SCOPED_TRACE(c.lang != nullptr ? c.lang : "(LANG unset)");
    resetLocaleState();
    // The mark goes in after the reset, which zeroes qelLocale. It lets the check tell a name left
    // alone from one that was cleared.
    strcpy(qelLocale, "KEPT");
    setLang(c.lang);
    EXPECT_EQ(c.rc, psEnvInit(fromEnvironment));
    EXPECT_STREQ(c.locale, Locale);
    EXPECT_STREQ(c.language, Language);
    EXPECT_STREQ(strcmp(c.qel, "(kept)") == 0 ? "KEPT" : c.qel, qelLocale);
    EXPECT_STREQ(c.codePage, CodePage);
    EXPECT_EQ(c.thousand, thousand_sep);
    EXPECT_EQ(c.decimal, decimal_sep);
    // The separator before fractions of a second has no column of its own, as it must equal the
    // decimal one.
    EXPECT_EQ(decimal_sep, subsecond_sep);
  }
}

/* glibc names the C locale's code set ANSI_X3.4-1968. */
const char* const kCCodeSet = "ANSI_X3.4-1968";

TEST_F(LocaleTest, EnvInitNamesWithoutInstalledLocales) {
  // 6 + 90 = 96 characters. The expected Locale and Language are empty, not the first part of the
  // name.
  std::string tooLong = "de_DE." + std::string(90, 'x');
  // None of these rows switches to another locale, so the separators are the same throughout. The
  // code set has two sources: UTF-8 for the names that the mapping knows, otherwise what the C
  // locale in force reports.
  checkEnvCases(
      {
          {nullptr, DS_NLS_SUPPORTED, "C", "EN_US", "EN_US", "UTF-8", L',', '.'},
          {"C", DS_NLS_SUPPORTED, "C", "EN_US", "EN_US", "UTF-8", L',', '.'},
          {"POSIX", DS_NLS_SUPPORTED, "POSIX", "EN_US", "EN_US", "UTF-8", L',', '.'},
          {"ja", DS_NLS_SUPPORTED, "ja", "JA_JP", "JA_JP", "UTF-8", L',', '.'},
          {"japanese", DS_NLS_SUPPORTED, "japanese", "JA_JP", "JA_JP", "UTF-8", L',', '.'},
          {"zh", DS_NLS_SUPPORTED, "zh", "ZH_CN", "ZH_CN", "UTF-8", L',', '.'},
          {"korean", DS_NLS_SUPPORTED, "korean", "KO_KR", "KO_KR", "UTF-8", L',', '.'},
          {"tchinese", DS_NLS_SUPPORTED, "tchinese", "ZH_TW", "ZH_TW", "UTF-8", L',', '.'},
          /* Matches zh_CN ignoring case; the upper-case name means UTF-8. */
          {"ZH_CN.GB18030", DS_NLS_SUPPORTED, "ZH_CN.GB18030", "ZH_CN", "ZH_CN", "UTF-8", L',', '.'},
          /* Lower-case supported name in a locale that is not there: code set as reported. */
          {"pt_BR.ISO8859-1", DS_NLS_SUPPORTED, "pt_BR.ISO8859-1", "pt_BR", "PT_BR", kCCodeSet, L',', '.'},
          {"fi_FI", DS_NLS_UNSUPPORTED, "fi_FI", "fi_FI", "(kept)", kCCodeSet, L',', '.'},
          {"de_DE@euro", DS_NLS_UNSUPPORTED, "de_DE@euro", "de_DE@euro", "(kept)", kCCodeSet, L',', '.'},
          /* The mapping compares exactly: "c" is not the C locale. */
          {"c", DS_NLS_UNSUPPORTED, "c", "c", "(kept)", kCCodeSet, L',', '.'},
          /* A name longer than the buffers is not supported and is not cut. */
          {tooLong.c_str(), DS_NLS_UNSUPPORTED, "", "", "(kept)", kCCodeSet, L',', '.'},
      },
      1);
}

TEST_F(LocaleTest, EnvInitWithTestLocales) {
  REQUIRE_TEST_LOCALES();
  // With the locales present, code set and separators come from the locale itself: German swaps
  // the separators, English and Japanese do not.
  checkEnvCases(
      {
          {"de_DE.ISO-8859-1", DS_NLS_SUPPORTED, "de_DE.ISO-8859-1", "de_DE", "DE_DE", "ISO-8859-1", L'.', ','},
          {"de_DE.UTF-8", DS_NLS_SUPPORTED, "de_DE.UTF-8", "de_DE", "DE_DE", "UTF-8", L'.', ','},
          {"en_US.ISO-8859-1", DS_NLS_SUPPORTED, "en_US.ISO-8859-1", "en_US", "EN_US", "ISO-8859-1", L',', '.'},
          {"ja_JP.UTF-8", DS_NLS_SUPPORTED, "ja_JP.UTF-8", "ja_JP", "JA_JP", "UTF-8", L',', '.'},
      },
      1);
}

TEST_F(LocaleTest, ConverterFollowsDetectedLocale) {
  REQUIRE_TEST_LOCALES();
  setLang("de_DE.ISO-8859-1");
  ASSERT_EQ(DS_NLS_SUPPORTED, psEnvInit(1));
  ASSERT_EQ(0, psNlsInit());
  ASSERT_TRUE(psNlsUtf8ConverterOpen());
  char out[16];
  uint64_t written = 0;
  // The literal is split because "\x9Fe" would be read as one hex escape. Its 7 bytes become 5 in
  // Latin-1, and the count leaves out the terminator.
  const char* text = "Gr\xC3\xBC\xC3\x9F" "e";
  ASSERT_EQ(0, psUTF8ToLocal(text, strlen(text), out, sizeof out, &written));
  EXPECT_EQ(5u, written);
  EXPECT_STREQ("Gr\xFC\xDF" "e", out);

  /* en_US needs no converter: catalog texts are copied unconverted. */
  resetLocaleState();
  setLang("en_US.ISO-8859-1");
  ASSERT_EQ(DS_NLS_SUPPORTED, psEnvInit(1));
  ASSERT_EQ(0, psNlsInit());
  // Null means that no converter is wanted. An open that failed leaves (iconv_t)-1 instead, and
  // psNlsUtf8ConverterOpen() is false for both.
  EXPECT_EQ(nullptr, psNlsInfo->utf8ToLocal);
  EXPECT_FALSE(psNlsUtf8ConverterOpen());
}

TEST_F(LocaleTest, QueryLeavesProcessLocaleAlone) {
  REQUIRE_TEST_LOCALES();
  /* The library queries only: the locale in force stays C although LANG names another. */
  setLang("de_DE.UTF-8");
  EXPECT_EQ(DS_NLS_SUPPORTED, psEnvInit(0));
  EXPECT_STREQ("C", setlocale(LC_ALL, nullptr));
  EXPECT_STREQ("de_DE", Language);
  // LANG supplies only the names here. Code set and separators describe the locale in force, so
  // they are those of C even though Language says de_DE.
  EXPECT_STREQ(kCCodeSet, CodePage);
  EXPECT_EQ(L',', thousand_sep);

  /* A locale the program set itself is what the query reports. */
  resetLocaleState();
  ASSERT_NE(nullptr, setlocale(LC_ALL, "de_DE.ISO-8859-1"));
  EXPECT_EQ(DS_NLS_SUPPORTED, psEnvInit(0));
  EXPECT_STREQ("de_DE.ISO-8859-1", Locale);
  EXPECT_STREQ("ISO-8859-1", CodePage);
  EXPECT_EQ(',', decimal_sep);
}

TEST_F(LocaleTest, QueryWithoutLangUsesMessagesLocale) {
  EXPECT_EQ(DS_NLS_SUPPORTED, psEnvInit(0));
  EXPECT_STREQ("C", Locale);
  EXPECT_STREQ("C", setlocale(LC_ALL, nullptr));
}

TEST_F(LocaleTest, NlsInitKeepsOneRecordAndTermIsIdempotent) {
  // Setting the globals by hand replaces the detection. Latin-1 is a code set that iconv knows
  // without any installed locale.
  strcpy(CodePage, "ISO-8859-1");
  strcpy(Language, "de_DE");
  ASSERT_EQ(0, psNlsInit());
  psNlsInfo_t* first = psNlsInfo;
  ASSERT_NE(nullptr, first);
  // The reserved slots hold the invalid descriptor, not zero, so that they read as not open.
  EXPECT_EQ(reinterpret_cast<iconv_t>(-1), first->reserved3);
  EXPECT_EQ(reinterpret_cast<iconv_t>(-1), first->reserved4);
  EXPECT_NE(reinterpret_cast<iconv_t>(-1), first->localToUcs2);
  EXPECT_NE(reinterpret_cast<iconv_t>(-1), first->ucs2ToLocal);
  EXPECT_TRUE(psNlsUtf8ConverterOpen());
  EXPECT_EQ(0, psNlsInit());
  // The second call succeeds without replacing the record, so pointers to it stay valid until
  // psNlsTerm().
  EXPECT_EQ(first, psNlsInfo);
  EXPECT_EQ(0, psNlsTerm());
  EXPECT_EQ(nullptr, psNlsInfo);
  EXPECT_EQ(0, psNlsTerm());
  EXPECT_EQ(nullptr, psNlsInfo);
}

TEST_F(LocaleTest, NlsInitWithoutUsableConverters) {
  /* UTF-8 in any spelling needs no converter. */
  for (const char* cs : {"UTF-8", "utf-8", "utf8"}) {
    // The reset ends the record of the previous spelling; otherwise psNlsInit would keep it and
    // the new CodePage would go untested.
    resetLocaleState();
    strcpy(CodePage, cs);
    ASSERT_EQ(0, psNlsInit());
    EXPECT_EQ(nullptr, psNlsInfo->utf8ToLocal) << cs;
  }
  /* A code set iconv does not know leaves failed slots, and term closes none. */
  resetLocaleState();
  strcpy(CodePage, "NO-SUCH-CODESET");
  // psNlsInit still returns 0 when iconv rejects the code set, so success alone does not mean that
  // there is a converter.
  ASSERT_EQ(0, psNlsInit());
  EXPECT_EQ(reinterpret_cast<iconv_t>(-1), psNlsInfo->utf8ToLocal);
  EXPECT_EQ(reinterpret_cast<iconv_t>(-1), psNlsInfo->localToUcs2);
  EXPECT_FALSE(psNlsUtf8ConverterOpen());
  EXPECT_EQ(0, psNlsTerm());
}

TEST_F(LocaleTest, Utf8ToLocalStopsAndTerminates) {
  strcpy(CodePage, "ISO-8859-1");
  strcpy(Language, "de_DE");
  ASSERT_EQ(0, psNlsInit());
  struct Case {
    const char* src;
    // The size of the output including the terminator: "abc" needs 4, and with 3 only "ab" fits.
    uint64_t room;
    int rc;
    const char* out;
  } cases[] = {
      {"abc", 4, 0, "abc"},                  /* exact room with the NUL */
      {"abcdef", 3, -1, "ab"},               /* no room: cut, terminated */
      {"ab\xC3(", 16, -1, "ab"},             /* invalid UTF-8 */
      {"ab\xC3", 16, -1, "ab"},              /* incomplete sequence at the end */
      {"x\xE2\x82\xAC", 16, -1, "x"},        /* the euro sign has no Latin-1 byte */
      {"", 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src);
    char out[32];
    // The fill makes a missing terminator or a write beyond the room visible. The array is larger
    // than the biggest room, 16, so out[c.room] exists.
    memset(out, 'Z', sizeof out);
    uint64_t written = 99;
    EXPECT_EQ(c.rc, psUTF8ToLocal(c.src, strlen(c.src), out, c.room, &written));
    EXPECT_STREQ(c.out, out);
    // The count is checked for successful conversions only; after a failure the text in front of
    // the stop is what matters.
    if (c.rc == 0) {
      EXPECT_EQ(strlen(c.out), written);
    }
    EXPECT_EQ('Z', out[c.room]); /* nothing written past the room */
  }
  /* The converter recovers after a failure. */
  char out[8];
  uint64_t written = 0;
  EXPECT_EQ(0, psUTF8ToLocal("\xC3\xA9", 2, out, sizeof out, &written));
  EXPECT_STREQ("\xE9", out);
}

TEST_F(LocaleTest, LocalAndWideCopies) {
  wchar_t w[8];
  uint64_t bytes = 0;
  // Length 0 means up to the terminator, and the reported size is in bytes without the terminator.
  EXPECT_EQ(0, psLocalToUcs("abc", 0, w, 8, &bytes));
  EXPECT_STREQ(L"abc", w);
  EXPECT_EQ(3 * sizeof(wchar_t), bytes);

  wmemset(w, L'Z', 8);
  // With an explicit length the room may be 0. Three characters are copied and then terminated,
  // which the Z fill would otherwise betray.
  EXPECT_EQ(0, psLocalToUcs(L"abcdef", 3, w, 0, &bytes));
  EXPECT_STREQ(L"abc", w);
  EXPECT_EQ(3 * sizeof(wchar_t), bytes);

  char n[8];
  EXPECT_EQ(0, psUcsToLocal(L"xyz", n, sizeof n));
  EXPECT_STREQ("xyz", n);
  wmemset(w, L'Z', 8);
  // Room for 4 holds three characters and the terminator. Cutting is no error here, whereas
  // psUTF8ToLocal returns -1 for it.
  EXPECT_EQ(0, psUcsToLocal(L"abcdef", w, 4));
  EXPECT_STREQ(L"abc", w);
  wmemset(w, L'Z', 8);
  EXPECT_EQ(0, psUcsToLocal(L"abcdef", 2, w, 0));
  EXPECT_STREQ(L"ab", w);
}

TEST_F(LocaleTest, LocalToUcsRejectsInvalidSequence) {
  REQUIRE_TEST_LOCALES();
  ASSERT_NE(nullptr, setlocale(LC_ALL, "de_DE.UTF-8"));
  wchar_t w[8];
  uint64_t bytes = 99;
  // 0xFF cannot occur in UTF-8. The size is reported as 0 although the 'a' before it was valid.
  EXPECT_EQ(-1, psLocalToUcs("a\xFF", 0, w, 8, &bytes));
  EXPECT_EQ(0u, bytes);
  // Five bytes give three wide characters, which also shows that the failure before has left
  // nothing behind.
  EXPECT_EQ(0, psLocalToUcs("\xC3\xA9t\xC3\xA9", 0, w, 8, &bytes));
  EXPECT_STREQ(L"\u00E9t\u00E9", w);
  EXPECT_EQ(3 * sizeof(wchar_t), bytes);
}

/* ---- Code-page tables ---- */


int fromUcs(int cp, const std::vector<uint16_t>& units, std::string* out, uint64_t* count) {
  // Takes at most 63 units, as one byte is needed for the terminator. The Z fill shows whether
  // that terminator was really written.
  char buf[64];
  memset(buf, 'Z', sizeof buf);
  // The input length is in bytes, two for each unit, while the count that comes back is in
  // characters of the code page.
  int rc = nlsUcsToLocal(cp, reinterpret_cast<const char*>(units.data()), units.size() * 2, buf, 0,
                         count);
  *out = std::string(buf, *count);
  if (rc == 0) {
    EXPECT_EQ(0, buf[*count]);
  }
  return rc;
}

TEST(CodePages, TablesAndLookup) {
  EXPECT_EQ(ucsCP850, nlsGetUCSTable(850));
  EXPECT_EQ(ucsCP437, nlsGetUCSTable(437));
  EXPECT_EQ(ucsCP819, nlsGetUCSTable(819));
  EXPECT_EQ(ucsUSASCII, nlsGetUCSTable(367));
  EXPECT_EQ(nullptr, nlsGetUCSTable(1252));
  // The same byte differs between the two pages: 437 has the Greek letter mu, 850 the micro sign.
  // The conversion tests below rely on this.
  EXPECT_EQ(0x03BC, ucsCP437[0xE6]);
  EXPECT_EQ(0x00B5, ucsCP850[0xE6]);
  /* Unmapped ranges. */
  for (int b = 0; b < 256; ++b) {
    // 0xFFFF marks a byte without a character. In these tables that includes the control codes, so
    // a newline is unmapped too.
    bool ctl = b < 0x20 || b == 0x7F;
    EXPECT_EQ(ctl, ucsCP850[b] == 0xFFFF) << b;
    EXPECT_EQ(ctl, ucsCP437[b] == 0xFFFF) << b;
    EXPECT_EQ(ctl || (b >= 0x80 && b <= 0x9F), ucsCP819[b] == 0xFFFF) << b;
    EXPECT_EQ(b >= 0x20 && b <= 0x7E ? b : 0xFFFF, ucsUSASCII[b]) << b;
  }
}

/* The tables agree with the platform's converters, but for 437's one exception. */
TEST(CodePages, TablesMatchIconv) {
  struct {
    const uint16_t* table;
    const char* name;
  } pages[] = {{ucsCP850, "IBM850"}, {ucsCP437, "IBM437"}, {ucsCP819, "ISO-8859-1"}, {ucsUSASCII, "ASCII"}};
  for (const auto& p : pages) {
    // The explicit LE fixes the byte order, so the two bytes can be put together in the same way
    // on any machine.
    iconv_t cd = iconv_open("UCS-2LE", p.name);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      ADD_FAILURE() << "no converter for " << p.name;
      continue;
    }
    for (int b = 0; b < 256; ++b) {
      // iconv does convert control codes, which the tables leave out on purpose, so only the
      // mapped bytes can be compared.
      if (p.table[b] == 0xFFFF) continue;
      char in = static_cast<char>(b);
      unsigned char out[4] = {0, 0, 0, 0};
      char* ip = &in;
      char* op = reinterpret_cast<char*>(out);
      size_t il = 1, ol = sizeof out;
      ASSERT_NE(static_cast<size_t>(-1), iconv(cd, &ip, &il, &op, &ol)) << p.name << " " << b;
      uint16_t expect = static_cast<uint16_t>(out[0] | (out[1] << 8));
      // The table's own value replaces the one from iconv for this byte.
      if (p.table == ucsCP437 && b == 0xE6) expect = 0x03BC;
      EXPECT_EQ(expect, p.table[b]) << p.name << " byte " << b;
    }
    iconv_close(cd);
  }
}

TEST(CodePages, LocalToUcs) {
  uint64_t bytes = 99;
  uint16_t out[8];
  // Split because 'A' is a hex digit and would join the escape. Two input bytes give two units,
  // hence a size of 4.
  EXPECT_EQ(0, nlsLocalToUcs(850, "\x80" "A", 2, reinterpret_cast<char*>(out), 0, &bytes));
  EXPECT_EQ(4u, bytes);
  EXPECT_EQ(0x00C7, out[0]);
  EXPECT_EQ(0x0041, out[1]);
  EXPECT_EQ(0, nlsLocalToUcs(437, "\xE6", 1, reinterpret_cast<char*>(out), 0, &bytes));
  EXPECT_EQ(0x03BC, out[0]);
  /* An unmapped byte stops with -2 after what was converted. */
  EXPECT_EQ(-2, nlsLocalToUcs(850, "A\x01" "B", 3, reinterpret_cast<char*>(out), 0, &bytes));
  EXPECT_EQ(2u, bytes);
  EXPECT_EQ(-2, nlsLocalToUcs(819, "\x85", 1, reinterpret_cast<char*>(out), 0, &bytes));
  // An unknown code page gives -1 and a size of 0, distinct from the -2 for a byte that has no
  // character.
  EXPECT_EQ(-1, nlsLocalToUcs(1252, "A", 1, reinterpret_cast<char*>(out), 0, &bytes));
  EXPECT_EQ(0u, bytes);
  // Length 0 converts nothing here; it does not mean up to the terminator as it does for
  // psLocalToUcs.
  EXPECT_EQ(0, nlsLocalToUcs(850, "A", 0, reinterpret_cast<char*>(out), 0, &bytes));
  EXPECT_EQ(0u, bytes);
}

// A unit missing from the page stops with -2 and keeps what came before it: 0x41, 0x1F gives "A".
// The unit 0xFFFF must fail as well, although the tables contain that value, because there it
// marks an unmapped byte and a plain search would find it.
TEST(CodePages, UcsToLocal) {
  struct Case {
    int cp;
    std::vector<uint16_t> units;
    int rc;
    std::string out;
  } cases[] = {
      {850, {0x00C7}, 0, "\x80"},
      {367, {0x00C7}, -2, ""},
      {367, {0x41, 0x7E}, 0, "A~"},
      {437, {0x03BC}, 0, "\xE6"},
      {437, {0x00B5}, -2, ""},
      {850, {0x00B5}, 0, "\xE6"},
      {437, {0x41, 0x1F}, -2, "A"},
      {850, {0x7F}, -2, ""},
      {850, {0x41, 0xFFFF}, -2, "A"},
      {819, {0xE9, 0xA0}, 0, "\xE9\xA0"},
      {819, {0x85}, -2, ""},
      {819, {0x20AC}, -2, ""},
      {1252, {0x41}, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cp << " " << std::hex << c.units[0]);
    std::string out;
    // Starts at a wrong value, so a call that fails without setting the count is noticed.
    uint64_t count = 99;
    EXPECT_EQ(c.rc, fromUcs(c.cp, c.units, &out, &count));
    EXPECT_EQ(c.out, out);
  }
}

/* Every mapped byte comes back as itself: no value appears twice in a table. */
TEST(CodePages, RoundTripOfEveryMappedByte) {
  for (int cp : {850, 437, 819, 367}) {
    const uint16_t* t = nlsGetUCSTable(cp);
    for (int b = 0; b < 256; ++b) {
      if (t[b] == 0xFFFF) continue;
      char in = static_cast<char>(b);
      uint16_t unit;
      uint64_t bytes = 0, count = 0;
      ASSERT_EQ(0, nlsLocalToUcs(cp, &in, 1, reinterpret_cast<char*>(&unit), 0, &bytes));
      // Room for one character and its terminator.
      char back[2] = {0, 'Z'};
      ASSERT_EQ(0, nlsUcsToLocal(cp, reinterpret_cast<char*>(&unit), 2, back, 0, &count)) << cp << " " << b;
      EXPECT_EQ(1u, count);
      EXPECT_EQ(b, static_cast<unsigned char>(back[0])) << cp;
    }
  }
}

/* ---- EBCDIC and 16-bit conversions ---- */

TEST(Ebcdic, ClientAndServerConversions) {
  // Both 0x15 and 0x25 become a newline, but the way back yields 0x15 only, so a 0x25 does not
  // survive a round trip.
  unsigned char buf[] = {0x18, 0x19, 0xC1, 0x15, 0x25, 0x40, 0xAD, 0xBD, 0x5F};
  Cvt2ClientCS(NLS_CODESET_EBCDIC, buf, sizeof buf);
  const unsigned char ascii[] = {0x18, 0x19, 'A', '\n', '\n', ' ', '[', ']', '^'};
  EXPECT_EQ(0, memcmp(ascii, buf, sizeof buf));

  unsigned char text[] = "[]^\n";
  Cvt2ServerCS(NLS_CODESET_EBCDIC, text, 4);
  const unsigned char ebcdic[] = {0xAD, 0xBD, 0x5F, 0x15};
  EXPECT_EQ(0, memcmp(ebcdic, text, 4));

  unsigned char other[] = {0xC1, 0x41};
  // Any conversion would change these bytes, since 0xC1 is 'A' in EBCDIC. For code set 1 both
  // directions must leave them as they are.
  Cvt2ClientCS(1, other, 2);
  Cvt2ServerCS(1, other, 2);
  EXPECT_EQ(0xC1, other[0]);
  EXPECT_EQ(0x41, other[1]);

  /* Printable ASCII survives the trip to EBCDIC and back. */
  unsigned char all[95];
  // 0x20 to 0x7E, the 95 printable characters.
  for (int i = 0; i < 95; ++i) all[i] = static_cast<unsigned char>(0x20 + i);
  Cvt2ServerCS(NLS_CODESET_EBCDIC, all, sizeof all);
  Cvt2ClientCS(NLS_CODESET_EBCDIC, all, sizeof all);
  for (int i = 0; i < 95; ++i) EXPECT_EQ(0x20 + i, all[i]);
}

TEST(Ucs16, ByteExchangeAndPacking) {
  wchar_t w[] = {0x0041, 0x1234, 0, 0x5555};
  // Swaps the two low bytes of each element, 0x1234 to 0x3412, up to the first zero.
  Cvt2LocalUcs(w);
  EXPECT_EQ(0x4100, w[0]);
  EXPECT_EQ(0x3412, w[1]);
  EXPECT_EQ(0x5555, w[3]); /* beyond the zero unit: untouched */

  // Both forms must give the same result, with a scratch area from the caller and without one.
  for (bool callerScratch : {false, true}) {
    // 0x10041 does not fit into 16 bits and is cut to 0x0041, so it comes back as 'A'. The element
    // after the zero is not part of the text.
    wchar_t p[] = {L'A', L'b', 0x10041, 0, 0x7777};
    uint16_t scratch[8];
    if (callerScratch)
      Cvt2NfUcs(p, scratch);
    else
      Cvt2NfUcs(p);
    uint16_t units[4];
    // The packed units now lie at the start of the wide array itself, two bytes each; copying them
    // out avoids reading it through another type.
    memcpy(units, p, sizeof units);
    EXPECT_EQ(0x41, units[0]);
    EXPECT_EQ(0x62, units[1]);
    EXPECT_EQ(0x0041, units[2]);
    EXPECT_EQ(0, units[3]);
    // Widens in the same array, which therefore must have room for the text at full wide size.
    Cvt2PsUcs(p);
    EXPECT_STREQ(L"AbA", p);
  }
}

TEST(Ucs16, WideningStopsAt8191Characters) {
  // Room for 9000 wide characters and the terminator, though the input fills only the front with
  // 16-bit units. The size makes sure that the limit, not the array, ends the conversion.
  std::vector<wchar_t> buf(9001);
  std::vector<uint16_t> units(9000, 0x42);
  units.push_back(0);
  memcpy(buf.data(), units.data(), units.size() * 2);
  Cvt2PsUcs(buf.data());
  // The text is cut and terminated after 8191 characters, and the remaining 809 are dropped.
  EXPECT_EQ(8191u, wcslen(buf.data()));
  EXPECT_EQ(L'B', buf[8190]);
}

}  // namespace
