/*
 * Checks the keyword, token, byte dump and yes/no functions of token.h, with wide text as well for
 * the first two groups. Table tests name the running row with SCOPED_TRACE, so a failure shows
 * which input broke. The quoted token tests compare the return code, the text copied out and the
 * place of the cursor, since the next call starts from there. Byte dumps go through printed(),
 * which collects a stream's output in memory, and some are repeated into a plain buffer. Tests
 * that need UTF-8 switch the locale for their own scope and are skipped when it cannot be set.
 */
#include "common/string/token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "locale_guard.h"

namespace {

// The minimum applies to shortened words only: "AB" for the keyword "AB" passes with a minimum of
// 4 because it is the whole keyword, while "A" does not.
TEST(Abbrev, LeadingPartOfAtLeastMinimumLength) {
  struct Case {
    const char* word;
    const char* keyword;
    int min;
    int expected;
  } cases[] = {
      {"SYNC", "SYNCDB", 4, 1},   {"SYNCD", "SYNCDB", 4, 1}, {"SYNCDB", "SYNCDB", 4, 1},
      {"SYN", "SYNCDB", 4, 0},    {"", "SYNCDB", 4, 0},      {"SYNCDBX", "SYNCDB", 4, 0},
      {"sync", "SYNCDB", 4, 0},   {"SYNX", "SYNCDB", 4, 0},  {"AB", "AB", 4, 1},
      {"A", "AB", 4, 0},          {"Q", "QUIT", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " / " + c.keyword);
    EXPECT_EQ(Abbrev(c.word, c.keyword, c.min), c.expected);
    // Widening element by element is enough here because the table holds only ASCII.
    std::wstring w(c.word, c.word + strlen(c.word)), k(c.keyword, c.keyword + strlen(c.keyword));
    EXPECT_EQ(Abbrev(w.c_str(), k.c_str(), c.min), c.expected);
  }
}

TEST(GetToken, StopsAtSizeAndGoesOnWithTheRest) {
  char text[] = "  abcdef\tgh ";
  char* cur = text;
  char out[4];
  // Size 4 leaves room for three characters and the terminator, so "abcdef" comes out as "abc" and
  // "def" with nothing lost in between.
  EXPECT_STREQ(GetToken(&cur, out, sizeof out), "abc");
  EXPECT_EQ(*cur, 'd');
  GetToken(&cur, out, sizeof out);
  EXPECT_STREQ(out, "def");
  // The blank that ends a token is not consumed; the next call skips it.
  EXPECT_EQ(*cur, '\t');
  GetToken(&cur, out, sizeof out);
  EXPECT_STREQ(out, "gh");
  GetToken(&cur, out, sizeof out);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(*cur, '\0');

  wchar_t wtext[] = L" x\u00E9z  y";
  wchar_t* wcur = wtext;
  wchar_t wout[8];
  EXPECT_STREQ(GetToken(&wcur, wout, 8), L"x\u00E9z");
  EXPECT_STREQ(wcur, L"  y");
  GetToken(&wcur, wout, 8);
  EXPECT_STREQ(wout, L"y");
}

struct QuotedCase {
  const char* text;
  int rc;
  const char* out;
  // After a closing quote at the start of a token the blank is still there (" c"); after an
  // unquoted token one blank has been consumed ("next").
  const char* rest; /* text left at the cursor */
};

// Narrow quotes are paired by counting double quotes. In "a"b" c the second quote is followed by b
// and the third makes the count odd, so no quote closes the token and the result is 177.
const QuotedCase kNarrowQuoted[] = {
    {"\"a b\" c", 0, "a b", " c"},
    {"c", 0, "c", ""},
    {"key=\"a b\"", 0, "key=\"a b\"", ""},
    {"key='a b' next", 0, "key='a b'", "next"},
    {"\"\"", 177, "", ""},
    {"''", 0, "", ""},
    {"'' x", 0, "", " x"},
    {"   ", 0, "", ""},
    {"  plain next", 0, "plain", "next"},
    {"abc\"", 177, "", "\""},
    {"a\"b c", 0, "a\"b", "c"},
    {"\"unterminated", 177, "", ""},
    {"\"a\"b\" c", 177, "", ""},
    {"\"a\"\"b\" z", 0, "a\"\"b", " z"},
    {"\"\"x\" y", 177, "", ""},
    {"\"\"x\"\" y", 0, "\"x\"", " y"},
    {"'it''s' x", 0, "it''s", " x"},
    {"'a\"b'", 177, "", ""},
    {"key=\"a b", 177, "", ""},
    {"key=\"a\"b\" c", 177, "", ""},
    {"key=\"a\"\"b\" c", 0, "key=\"a\"\"b\"", "c"},
    {"x=\"a\tb\"", 0, "x=\"a\tb\"", ""},
};

TEST(GetQuotedToken, NarrowCases) {
  for (const QuotedCase& c : kNarrowQuoted) {
    SCOPED_TRACE(c.text);
    // The cursor needs writable text, so each row is copied out of its literal.
    std::string buf(c.text);
    char* cur = &buf[0];
    char out[TOKEN_QUOTED_SIZE];
    // Old content shows that out is emptied even when the call fails or finds only blanks.
    strcpy(out, "junk");
    EXPECT_EQ(GetQuotedToken(&cur, out), c.rc);
    EXPECT_STREQ(out, c.out);
    EXPECT_STREQ(cur, c.rest);
  }
}

TEST(GetQuotedToken, NextCallGoesOn) {
  char text[] = "\"a b\" c";
  char* cur = text;
  char out[TOKEN_QUOTED_SIZE];
  ASSERT_EQ(GetQuotedToken(&cur, out), 0);
  ASSERT_EQ(GetQuotedToken(&cur, out), 0);
  EXPECT_STREQ(out, "c");
  // The end of the text is not an error: it gives 0 and an empty token, so a caller has to look at
  // the token or the cursor to stop.
  EXPECT_EQ(GetQuotedToken(&cur, out), 0);
  EXPECT_STREQ(out, "");
}

// The limit of 1279 counts the characters between the quotes, not the quotes. Without a closing
// quote, 1300 characters report the length (937), while 1279 report the missing quote (177).
TEST(GetQuotedToken, LengthLimit) {
  char out[TOKEN_QUOTED_SIZE];
  struct Case {
    std::string text;
    int rc;
  } cases[] = {
      {std::string(1279, 'x'), 0},
      {std::string(1280, 'x'), 937},
      {"\"" + std::string(1279, 'x') + "\"", 0},
      {"\"" + std::string(1280, 'x') + "\"", 937},
      {"\"" + std::string(1300, 'x'), 937},
      {"\"" + std::string(1279, 'x'), 177},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    std::string buf = c.text;
    char* cur = &buf[0];
    EXPECT_EQ(GetQuotedToken(&cur, out), c.rc);
    EXPECT_EQ(strlen(out), c.rc ? 0u : 1279u);
    std::wstring wbuf(c.text.begin(), c.text.end());
    wchar_t* wcur = &wbuf[0];
    wchar_t wout[TOKEN_QUOTED_SIZE];
    EXPECT_EQ(GetQuotedToken(&wcur, wout), c.rc);
  }
}

// The wide form takes the first matching quote as the closing one. So "" is a valid empty token
// here but 177 in narrow form, and a failure at a misplaced quote leaves the cursor on that quote.
TEST(GetQuotedToken, WideCases) {
  struct Case {
    const wchar_t* text;
    int rc;
    const wchar_t* out;
    const wchar_t* rest;
  } cases[] = {
      {L"\"a b\" c", 0, L"a b", L" c"},
      {L"\"\"", 0, L"", L""},
      {L"''", 0, L"", L""},
      {L"\"a\"b c", 177, L"", L"\"b c"},
      {L"\"open", 177, L"", L""},
      {L"key=\"a b\"", 0, L"key=\"a b\"", L""},
      {L"key=\"a b\" x", 0, L"key=\"a b\"", L"x"},
      {L"key=\"a\"b", 177, L"", L"\"b"},
      {L"key=\"a b", 177, L"", L""},
      {L"ab'", 177, L"", L"'"},
      {L"  \u00E9t\u00E9 x", 0, L"\u00E9t\u00E9", L"x"},
  };
  for (const Case& c : cases) {
    std::wstring buf(c.text);
    SCOPED_TRACE(std::string(buf.begin(), buf.end()));
    wchar_t* cur = &buf[0];
    wchar_t out[TOKEN_QUOTED_SIZE];
    EXPECT_EQ(GetQuotedToken(&cur, out), c.rc);
    EXPECT_STREQ(out, c.out);
    EXPECT_STREQ(cur, c.rest);
  }
}

TEST(GetQuotedToken, MultibyteContent) {
  LocaleGuard loc("C.UTF-8");
  REQUIRE_LOCALE(loc);
  // In UTF-8 the two bytes C3 A9 are one character, which the scan steps over as a unit and copies
  // unchanged.
  char text[] = "\"\xC3\xA9 x\" y";
  char* cur = text;
  char out[TOKEN_QUOTED_SIZE];
  EXPECT_EQ(GetQuotedToken(&cur, out), 0);
  EXPECT_STREQ(out, "\xC3\xA9 x");
  EXPECT_STREQ(cur, " y");
}

/* ---------------- PrintStr ---------------- */

std::string printed(const unsigned char* bytes, int count, CharForm form) {
  char* mem = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&mem, &size);
  PrintStr(f, bytes, count, form);
  // The stream must be closed before mem and size are read, as open_memstream sets them only on
  // flush or close; the buffer then belongs to this function.
  fclose(f);
  std::string s(mem, size);
  free(mem);
  return s;
}

// A blank precedes bytes 4, 8 and so on up to 32. The one before byte 32 is the eighth, so the
// line break follows it and the first line ends in a blank.
TEST(PrintStr, GroupedHexOfThirtyThreeBytes) {
  unsigned char b[33];
  for (int i = 0; i < 33; ++i) b[i] = static_cast<unsigned char>(i);
  std::string expected =
      "00010203 04050607 08090A0B 0C0D0E0F 10111213 14151617 18191A1B 1C1D1E1F \n20";
  EXPECT_EQ(printed(b, 33, CF_HEX_GROUPED), expected);
  char buf[128];
  EXPECT_STREQ(PrintStrToBuf(buf, b, 33, CF_HEX_GROUPED), expected.c_str());
}

TEST(PrintStr, EveryForm) {
  struct Case {
    // A std::string with an explicit length can carry the zero byte of the first row, which a
    // plain literal would cut off.
    std::string bytes;
    // Kept as int so that 7 can be passed too, which is shown like printable text.
    int form;
    std::string expected;
  } cases[] = {
      {std::string("\xC1\xC2\x40\x00\xF9", 5), CF_EBCDIC, "AB .9"},
      {"a\x01 ~", CF_PRINTABLE, "a. ~"},
      {"a\x01", CF_HEX, "6101"},
      {"a\x01", CF_TEXT, "a."},
      {"a\x01", 7, "a."},
      {"\xAB\xCD", CF_HEX, "ABCD"},
      {"abcd", CF_HEX_GROUPED, "61626364"},
      {"abcde", CF_HEX_GROUPED, "61626364 65"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(c.bytes.data());
    int n = static_cast<int>(c.bytes.size());
    EXPECT_EQ(printed(b, n, static_cast<CharForm>(c.form)), c.expected);
    char buf[64];
    EXPECT_STREQ(PrintStrToBuf(buf, b, n, static_cast<CharForm>(c.form)), c.expected.c_str());
  }
}

TEST(PrintStr, TextFormFallsBackToHexForMultibyteBytes) {
  LocaleGuard loc("C.UTF-8");
  REQUIRE_LOCALE(loc);
  const unsigned char utf8[] = {'a', 0xC3, 0xA9};
  // One multibyte character turns the whole dump into hex, including the plain 'a'; CF_PRINTABLE
  // puts a dot for each such byte instead.
  EXPECT_EQ(printed(utf8, 3, CF_TEXT), "61C3A9");
  EXPECT_EQ(printed(utf8, 3, CF_PRINTABLE), "a..");
  /* Only the given bytes decide, not what follows them. */
  const unsigned char tail[] = {'a', 'b', 0xC3};
  EXPECT_EQ(printed(tail, 2, CF_TEXT), "ab");
}

TEST(PrintStr, NothingForEmptyCountOrStream) {
  const unsigned char b[] = {'x'};
  EXPECT_EQ(printed(b, 0, CF_HEX), "");
  EXPECT_EQ(printed(b, -3, CF_HEX), "");
  PrintStr(nullptr, b, 1, CF_HEX);
  char buf[4] = "old";
  // With count 0 not even a terminator is written, so the old text stays.
  PrintStrToBuf(buf, b, 0, CF_HEX);
  EXPECT_STREQ(buf, "old");
}

/* ---------------- utilParseToggle ---------------- */

TEST(UtilParseToggle, YesNoOrUnknown) {
  // Unknown must differ from both answers passed in. "ES" checks that part of a listed word does
  // not match, and the last row is longer than the function accepts.
  struct Case {
    const char* word;
    int expected;
  } cases[] = {
      {"yes", 1}, {"Yes", 1}, {"10-4", 1}, {"y", 1}, {"bodacious", 1}, {"no", 0},
      {"0", 0},   {"Off", 0}, {"maybe", -9999}, {"", -9999}, {"YES NO", -9999},
      {"ES", -9999}, {"abcdefghijklmnopqrstuvwxyzabcdef", -9999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(utilParseToggle(c.word, 1, 0), c.expected);
  }
}

}  // namespace
