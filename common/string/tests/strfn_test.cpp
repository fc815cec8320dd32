/*
 * Pins down the exact results of the text functions with literal inputs: narrow, wide and mixed
 * overloads, overlapping buffers, NULL and empty arguments, and text that cannot be converted.
 * Tests that need multibyte characters run on the Utf8 fixture, which switches the locale before
 * the body and restores it afterwards; one test sets up a single-byte locale itself, and the
 * others use the locale the process is already in. Expected positions in narrow text are byte
 * offsets, so the layout of the test strings matters. Several tests reuse one buffer or heap
 * pointer from step to step, so the order of their statements is part of the check.
 */
#include "common/string/strfn.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "locale_guard.h"

namespace {

/* UTF-8 pieces: e-acute, sharp s, capital e-acute, a CJK ideograph. */
const char E_ACUTE[] = "\xC3\xA9";
// Has the same byte length as its lower-case partner, so case mapping can swap the two in place.
const char CAP_E_ACUTE[] = "\xC3\x89";
// Has no single-character upper case in towupper, so the mapping tests expect it to stay as it is.
const char SHARP_S[] = "\xC3\x9F";
// Three bytes but two display columns, which keeps byte, character and column counts apart.
const char CJK[] = "\xE4\xB8\x80";

// Before a parenthesis u8 is an ordinary identifier; it is a literal prefix only directly before a
// quote. Callers often pass the c_str() of the returned temporary, which stays valid until the end
// of that full expression and must not be stored.
std::string u8(std::initializer_list<const char*> parts) {
  std::string s;
  for (const char* p : parts) s += p;
  return s;
}

// googletest builds a new fixture object for each test, so the guard member changes the locale
// before SetUp and its destructor puts the old one back after the body, also when an assertion
// ends the test early.
class Utf8 : public ::testing::Test {
 protected:
  LocaleGuard loc_{"C.UTF-8"};
  // The skip has to happen here: when SetUp skips, googletest does not run the test body, so no
  // test needs its own locale check.
  void SetUp() override { REQUIRE_LOCALE(loc_); }
};

/* ---------------- copying ---------------- */

TEST(StrCpy, MovesTextTowardTheFrontOfItsOwnBuffer) {
  // The four bytes at 3..6, terminator included, land on 0..3. Index 3 is both read and written,
  // which a plain strcpy does not allow.
  char buf[16] = "abcdef";
  EXPECT_EQ(StrCpy(buf, buf + 3), buf);
  EXPECT_STREQ(buf, "def");

  wchar_t wbuf[16] = L"abcdef";
  StrCpy(wbuf, wbuf + 3);
  EXPECT_STREQ(wbuf, L"def");
}

TEST(StrCpy, NullEitherPointerWritesNothing) {
  char buf[4] = "xyz";
  // The cast picks the overload; a bare nullptr would fit both the narrow and the wide source.
  EXPECT_EQ(StrCpy(buf, static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(StrCpy(static_cast<char*>(nullptr), "a"), nullptr);
  EXPECT_STREQ(buf, "xyz");
  wchar_t wbuf[4] = L"xyz";
  EXPECT_EQ(StrCpy(wbuf, static_cast<const wchar_t*>(nullptr)), nullptr);
  EXPECT_STREQ(wbuf, L"xyz");
}

TEST(StrnCpy, FillsWithNulsOrLeavesNoTerminator) {
  char buf[8];
  memset(buf, '#', sizeof buf);
  StrnCpy(buf, "ab", 5);
  // The explicit length is needed because the expected text contains NULs. Two letters and three
  // fill bytes make up the count of 5, and the '#' at index 5 shows that nothing is written past
  // it.
  EXPECT_EQ(std::string(buf, 6), std::string("ab\0\0\0#", 6));

  memset(buf, '#', sizeof buf);
  StrnCpy(buf, "abcdef", 3);
  // The '#' at index 3 survives, so a source longer than the count leaves the result without a
  // terminator.
  EXPECT_EQ(std::string(buf, 4), "abc#");

  char move[8] = "xxabc";
  // A count of 4 covers the three letters and the terminator; with 3 the old text behind them
  // would remain visible.
  StrnCpy(move, move + 2, 4);
  EXPECT_STREQ(move, "abc");

  wchar_t w[8];
  wmemset(w, L'#', 8);
  StrnCpy(w, L"ab", 4);
  EXPECT_EQ(std::wstring(w, 5), std::wstring(L"ab\0\0#", 5));
  EXPECT_EQ(StrnCpy(w, static_cast<const wchar_t*>(nullptr), 2), nullptr);
}

TEST_F(Utf8, WideFromNarrowCopy) {
  // One element more than the conversion limit, because the conversion goes straight into this
  // buffer and still needs a terminator.
  wchar_t w[STR_CVT_MAX + 1];
  StrCpy(w, u8({"a", E_ACUTE}).c_str());
  EXPECT_STREQ(w, L"a\u00E9");

  /* An invalid sequence leaves the error text cut to the source's length. */
  StrCpy(w, "ab\xFF" "cd");
  // The source has five bytes, so five characters of the error text remain. Its literal is split
  // after \xFF because the hex escape would otherwise swallow the letters c and d.
  EXPECT_STREQ(w, L"Conve");
  // Forty bytes are more than the 34 characters of the error text, so here it appears uncut.
  StrCpy(w, std::string(40, '\xFF').c_str());
  EXPECT_STREQ(w, STR_CVT_ERROR_TEXT);

  /* A text of more than 2303 characters converts 2303 and is terminated. */
  std::string lng(3000, 'a');
  StrCpy(w, lng.c_str());
  EXPECT_EQ(wcslen(w), static_cast<size_t>(STR_CVT_MAX));
}

TEST_F(Utf8, NarrowFromWideAndMixedCopies) {
  char n[32];
  StrCpy(n, L"a\u00E9");
  EXPECT_EQ(std::string(n), u8({"a", E_ACUTE}));
  StrCpy(n, L"a\xD800"); /* lone surrogate: not convertible */
  // The convertible 'a' in front is dropped as well: one bad character empties the whole result.
  EXPECT_STREQ(n, "");

  memset(n, '#', sizeof n);
  StrnCpy(n, L"abcdef", 3); /* at most n bytes, no fill */
  EXPECT_EQ(std::string(n, 4), "abc#");

  wchar_t w[8];
  StrnCpy(w, u8({E_ACUTE, "xyz"}).c_str(), 8);
  EXPECT_STREQ(w, L"\u00E9xyz");
}

TEST_F(Utf8, Appending) {
  wchar_t w[16] = L"a";
  // The steps build on each other: "a" gains the accented letter here, then two of the three
  // letters offered next.
  StrCat(w, E_ACUTE);
  StrnCat(w, "bcd", 2);
  EXPECT_STREQ(w, L"a\u00E9bc");

  char n[16] = "x";
  StrCat(n, L"\u00E9");
  EXPECT_EQ(std::string(n), u8({"x", E_ACUTE}));
  StrCat(n, L"\xD800"); /* not convertible: unchanged */
  EXPECT_EQ(std::string(n), u8({"x", E_ACUTE}));
  StrnCat(n, L"yz", 1);
  EXPECT_EQ(std::string(n), u8({"x", E_ACUTE, "y"}));
}

TEST_F(Utf8, StrAppSameAndMixedForms) {
  // StrApp takes over the heap text and returns a new one, so the old pointer must be replaced by
  // the result after a success.
  char* t = StrApp(StrDup("ab"), "cd");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "abcd");
  /* Same form: a NULL addition keeps the text. */
  EXPECT_EQ(StrApp(t, static_cast<const char*>(nullptr)), nullptr);
  EXPECT_STREQ(t, "abcd");
  t = StrApp(t, L"\u00E9");
  // Stops the test on NULL, since building a std::string from a null pointer below would be
  // undefined.
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t), u8({"abcd", E_ACUTE}));
  /* Mixed form: an unconvertible addition frees the text (no leak under ASan). */
  EXPECT_EQ(StrApp(t, L"\xD800"), nullptr);

  wchar_t* w = StrApp(StrDup(L"x"), E_ACUTE);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w, L"x\u00E9");
  EXPECT_EQ(StrApp(w, static_cast<const char*>(nullptr)), nullptr); /* freed */
  EXPECT_EQ(StrApp(static_cast<char*>(nullptr), L"a"), nullptr);
}

TEST_F(Utf8, StrDupForms) {
  char* n = StrDup(static_cast<char*>(nullptr), L"a\u00E9");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(std::string(n), u8({"a", E_ACUTE}));
  free(n);
  n = StrDup(static_cast<char*>(nullptr), L"\xD800");
  // Unlike StrApp, which reports an unconvertible addition with NULL, this gives an empty heap
  // text that still has to be freed.
  ASSERT_NE(n, nullptr);
  EXPECT_STREQ(n, "");
  free(n);

  wchar_t* w = StrDup(static_cast<wchar_t*>(nullptr), u8({E_ACUTE, "b"}).c_str());
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w, L"\u00E9b");
  free(w);
  EXPECT_EQ(StrDup(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(StrDup(static_cast<wchar_t*>(nullptr), static_cast<const char*>(nullptr)), nullptr);
}

TEST(Hex2String, UpperCaseDigitPairs) {
  const unsigned char b[] = {0x0A, 0xFF};
  // Seven letters and the terminator fill the buffer, so any byte written for count 0 would show.
  char out[8] = "untouch";
  hex2String(out, b, 0);
  EXPECT_STREQ(out, "untouch");
  hex2String(out, b, 2);
  EXPECT_STREQ(out, "0AFF");

  wchar_t w[8] = L"x";
  hex2String(w, b, 2);
  EXPECT_STREQ(w, L"0AFF");
  // The buffer still holds "0AFF" from the call before, so the empty result proves that a
  // terminator was written.
  hex2String(w, b, 0);
  EXPECT_STREQ(w, L"");
}

TEST(ReplaceChar, ReplacesOrCutsLongTexts) {
  char s[] = "a b c";
  EXPECT_STREQ(ReplaceChar(s, ' ', '_'), "a_b_c");

  std::string lng(1300, ' ');
  // ReplaceChar works in place, so the text is copied into a writable vector and the terminator,
  // which the iterator range leaves out, is added by hand.
  std::vector<char> buf(lng.begin(), lng.end());
  buf.push_back('\0');
  ReplaceChar(buf.data(), ' ', '_');
  EXPECT_EQ(strlen(buf.data()), 1279u);
  // The first blank is still a blank: a text of 1300 characters is shortened to 1279 and the
  // replacement is skipped entirely.
  EXPECT_EQ(buf[0], ' ');

  wchar_t w[] = L"x.y.z";
  EXPECT_STREQ(ReplaceChar(w, L'.', L'/'), L"x/y/z");
  EXPECT_EQ(ReplaceChar(static_cast<char*>(nullptr), 'a', 'b'), nullptr);
  char t[] = "ab";
  ReplaceChar(t, '\0', 'x'); /* the terminator stays */
  EXPECT_STREQ(t, "ab");
}

TEST_F(Utf8, ReplaceCharIsMultibyteAware) {
  std::string s = u8({"a", E_ACUTE, " b"});
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  ReplaceChar(buf.data(), ' ', '_');
  EXPECT_EQ(std::string(buf.data()), u8({"a", E_ACUTE, "_b"}));
}

/* ---------------- comparison ---------------- */

TEST(StrCmp, FirstByteUnsignedThenRest) {
  const char* same = "abc";
  EXPECT_EQ(StrCmp(same, same), 0);
  EXPECT_EQ(StrCmp("abc", "abc"), 0);
  EXPECT_LT(StrCmp("abc", "abd"), 0);
  // Where char is signed, 0xE9 is negative and would sort before 'a'; read as unsigned it is 233
  // against 97.
  EXPECT_GT(StrCmp("\xE9", "a"), 0); /* first byte compared unsigned */
  EXPECT_EQ(StrCmp("", ""), 0);
  EXPECT_EQ(StrnCmp("abc", "xyz", 0), 0);
  EXPECT_EQ(StrnCmp("abc", "abd", 2), 0);
  EXPECT_LT(StrnCmp("abc", "abd", 3), 0);
  EXPECT_GT(StrnCmp("\x80", "a", 1), 0);
  EXPECT_EQ(StrCmp(L"abc", "abc"), 0);
  EXPECT_EQ(StrCmp("abc", L"abc"), 0);
  EXPECT_LT(StrCmp(L"abc", L"abd"), 0);
  EXPECT_EQ(StrnCmp(L"abX", "abY", 2), 0);
}

// These rows demand exactly -1, 0 or 1, whereas the StrCmp tests check just the sign of unequal
// results. The same table drives the narrow, wide and both mixed overloads, so they must agree.
TEST(StriCmp, OrderAndDifferences) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"abc", "ABD", -1}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"aBc", "AbC", 0},
      {nullptr, "a", -1}, {"a", nullptr, 1}, {nullptr, nullptr, 0}, {"", "", 0},
      {"b", "A", 1},      {"", "a", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "NULL") + " / " + (c.b ? c.b : "NULL"));
    EXPECT_EQ(StriCmp(c.a, c.b), c.expected);
    // Widens element by element without the locale, which is correct here because the table holds
    // plain ASCII.
    std::wstring wa = c.a ? std::wstring(c.a, c.a + strlen(c.a)) : L"";
    std::wstring wb = c.b ? std::wstring(c.b, c.b + strlen(c.b)) : L"";
    // An empty wstring still has a non-null c_str(), so a NULL row must be carried over separately
    // or it would be tested as empty text.
    const wchar_t* pa = c.a ? wa.c_str() : nullptr;
    const wchar_t* pb = c.b ? wb.c_str() : nullptr;
    EXPECT_EQ(StriCmp(pa, pb), c.expected);
    EXPECT_EQ(StriCmp(c.a, pb), c.expected);
    EXPECT_EQ(StriCmp(pa, c.b), c.expected);
  }
}

TEST(StriCmp, CountedForms) {
  EXPECT_EQ(StrniCmp("abX", "ABy", 2), 0);
  EXPECT_EQ(StrniCmp("aX", "Ay", 1), 0);
  EXPECT_EQ(StrniCmp("abc", "abd", 3), -1);
  // The third position compares the terminator of "ab" with 'C', so the shorter text sorts first
  // even within the count.
  EXPECT_EQ(StrniCmp(L"ab", L"ABC", 3), -1);
  EXPECT_EQ(StrniCmp(L"ABC", "abd", 2), 0);
  EXPECT_EQ(StrniCmp(static_cast<const char*>(nullptr), "a", 1), -1);
}

TEST_F(Utf8, StriCmpMapsMultibyteLetters) {
  EXPECT_EQ(StriCmp(u8({"x", E_ACUTE}).c_str(), u8({"X", CAP_E_ACUTE}).c_str()), 0);
  EXPECT_EQ(StriCmp(L"\u00C9", E_ACUTE), 0);
}

TEST(StrColl, NullOrder) {
  EXPECT_EQ(StrColl(static_cast<const char*>(nullptr), "a"), -1);
  EXPECT_EQ(StrColl(L"a", static_cast<const wchar_t*>(nullptr)), 1);
  EXPECT_EQ(StrColl("a", "a"), 0);
  EXPECT_LT(StrColl(L"a", L"b"), 0);
}

TEST(IsStrCase, EveryCharacterOrNull) {
  // Characters without case do not spoil the result: the digit here and the hyphen below both
  // count as matching.
  EXPECT_EQ(IsStrLower("abc1"), 1);
  EXPECT_EQ(IsStrLower("aBc"), 0);
  EXPECT_EQ(IsStrUpper("ABC-"), 1);
  EXPECT_EQ(IsStrUpper(L"ABc"), 0);
  EXPECT_EQ(IsStrLower(static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(IsStrUpper(static_cast<const wchar_t*>(nullptr)), 1);
}

/* ---------------- search ---------------- */

TEST(StrStr, EmptyTextsFindNothing) {
  EXPECT_EQ(StrStr("", "a"), nullptr);
  // Differs from the standard strstr, which returns the text itself for an empty pattern.
  EXPECT_EQ(StrStr("a", ""), nullptr);
  EXPECT_EQ(StrStr(static_cast<const char*>(nullptr), "a"), nullptr);
  const char* t = "xxabc";
  EXPECT_EQ(StrStr(t, "ab"), t + 2);
  const wchar_t* w = L"xxabc";
  EXPECT_EQ(StrStr(w, L"bc"), w + 3);
  EXPECT_EQ(StrStr(w, L""), nullptr);
}

TEST(StrStri, AnyCaseFirstOccurrence) {
  struct Case {
    const char* text;
    const char* pattern;
    int at; /* -1: NULL */
  } cases[] = {
      {"xxAbc", "abC", 2}, {"aab", "ab", 1}, {"abc", "", -1}, {"", "a", -1},
      {"abc", "abcd", -1}, {"ABAB", "bab", 1}, {"abc", "x", -1},
  };
  // The row "aab" / "ab" needs a restart after a partial match: at offset 0 the second letter
  // fails, and the search must resume at offset 1 rather than skip past it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    const char* r = StrStri(c.text, c.pattern);
    EXPECT_EQ(r ? r - c.text : -1, c.at);
    std::wstring wt(c.text, c.text + strlen(c.text)), wp(c.pattern, c.pattern + strlen(c.pattern));
    const wchar_t* wr = StrStri(wt.c_str(), wp.c_str());
    EXPECT_EQ(wr ? wr - wt.c_str() : -1, c.at);
  }
}

TEST_F(Utf8, NarrowCharacterSearchIsMultibyteAware) {
  // Byte layout used by the offsets below: a at 0, the accented letter at 1..2, blank at 3, b at
  // 4, blank at 5, the ideograph at 6..8, b at 9, terminator at 10.
  std::string s = u8({"a", E_ACUTE, " b ", CJK, "b"});
  const char* t = s.c_str();
  EXPECT_EQ(StrChr(t, ' '), t + 3);
  EXPECT_EQ(StrChr(t, 'b'), t + 4);
  EXPECT_EQ(StrChr(t, 'z'), nullptr);
  EXPECT_EQ(StrChr(t, '\0'), t + s.size());
  EXPECT_EQ(StrChr(t, '\xC3'), nullptr); /* not a whole character */
  EXPECT_EQ(StrChr("", 'a'), nullptr);
  // The blank stands before the bad byte, yet nothing is found, because the text as a whole has to
  // convert before it is searched.
  EXPECT_EQ(StrChr("a b\xFF", ' '), nullptr); /* text not convertible */

  EXPECT_EQ(StrrChr(t, 'b'), t + s.size() - 1);
  EXPECT_EQ(StrrChr(t, ' '), t + 5);
  int code = -1;
  EXPECT_EQ(StrrChr(t, 'a', &code), t);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(StrrChr("ab\xFF", 'a', &code), nullptr);
  EXPECT_EQ(code, 207);

  EXPECT_EQ(StrpBrk(t, " x"), t + 3);
  // The set holds one three-byte character, which matches as a unit at its first byte.
  EXPECT_EQ(StrpBrk(t, CJK), t + 6);
  EXPECT_EQ(StrpBrk(t, ""), nullptr);
  EXPECT_EQ(StrpBrk(t, "\xFF"), nullptr);
  EXPECT_EQ(StrpBrk(t, "xyz"), nullptr);

  EXPECT_EQ(StriChr(t, 'B'), t + 4);
  const wchar_t* w = L"aXb";
  EXPECT_EQ(StriChr(w, L'x'), w + 1);
  EXPECT_EQ(StrChr(w, L'b'), w + 2);
  EXPECT_EQ(StrrChr(w, L'a', &code), w);
  // The variable still held 207 from the failed narrow search, so this proves that the wide form
  // stores its success code.
  EXPECT_EQ(code, 0);
}

TEST_F(Utf8, SpansCountBytes) {
  struct Case {
    std::string text, set;
    size_t spn, cspn;
  } cases[] = {
      {"aab", "a", 2, 0},
      {"", "a", 0, 0},
      {"aab", "", 0, 0},
      {u8({E_ACUTE, E_ACUTE, "x"}), E_ACUTE, 4, 0},
      {u8({"xy", E_ACUTE, "z"}), u8({E_ACUTE, "q"}), 0, 2},
      {"abc", "z", 0, 3},
  };
  // An empty set gives 0 for both spans, while the standard strcspn would return the full length,
  // 3 for "aab". Two accented letters give a span of 4, as each takes two bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.set);
    EXPECT_EQ(StrSpn(c.text.c_str(), c.set.c_str()), c.spn);
    EXPECT_EQ(StrcSpn(c.text.c_str(), c.set.c_str()), c.cspn);
  }
  EXPECT_EQ(StrSpn(static_cast<const char*>(nullptr), "a"), 0u);
  EXPECT_EQ(StrSpn(L"aab", L"a"), 2u);
  EXPECT_EQ(StrcSpn(L"abc", L"c"), 2u);
  EXPECT_EQ(StrcSpn(L"abc", L""), 0u);
}

TEST(StrTok, ReentrantForms) {
  // Must be an array, not a pointer to a literal, because tokenizing writes terminators into the
  // text.
  char s[] = "a, b";
  char* save = nullptr;
  EXPECT_STREQ(StrTok(s, ", ", &save), "a");
  EXPECT_STREQ(StrTok(nullptr, ", ", &save), "b");
  EXPECT_EQ(StrTok(nullptr, ", ", &save), nullptr);

  wchar_t w[] = L"x y";
  wchar_t* wsave = nullptr;
  // Empty and NULL delimiters must leave the text untouched, since the same buffer is tokenized
  // from its start two lines further on.
  EXPECT_EQ(StrTok(w, L"", &wsave), nullptr);
  EXPECT_EQ(StrTok(w, static_cast<const wchar_t*>(nullptr), &wsave), nullptr);
  EXPECT_STREQ(StrTok(w, L" ", &wsave), L"x");
  EXPECT_STREQ(StrTok(nullptr, L" ", &wsave), L"y");
}

/* ---------------- case mapping ---------------- */

TEST_F(Utf8, SevenBitMappingLeavesOtherLetters) {
  std::string s = u8({"az", E_ACUTE, SHARP_S, "Q1"});
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  StrUpper7Bit(buf.data());
  EXPECT_EQ(std::string(buf.data()), u8({"AZ", E_ACUTE, SHARP_S, "Q1"}));
  StrLower7Bit(buf.data());
  EXPECT_EQ(std::string(buf.data()), u8({"az", E_ACUTE, SHARP_S, "q1"}));

  wchar_t w[] = L"ab\u00E9Z";
  StrUpper7Bit(w);
  EXPECT_STREQ(w, L"AB\u00E9Z");
  StrLower7Bit(w);
  EXPECT_STREQ(w, L"ab\u00E9z");
  EXPECT_EQ(StrUpper7Bit(static_cast<char*>(nullptr)), nullptr);
}

TEST_F(Utf8, LocaleCaseMappingOfNarrowText) {
  std::string s = u8({"stra", SHARP_S, "e ", E_ACUTE});
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  StrUpper(buf.data());
  EXPECT_EQ(std::string(buf.data()), u8({"STRA", SHARP_S, "E ", CAP_E_ACUTE}));
  StrLower(buf.data());
  EXPECT_EQ(std::string(buf.data()), u8({"stra", SHARP_S, "e ", E_ACUTE}));

  char n[] = "abcd";
  // The count limits how many leading characters change, and the rest keep their case.
  StrnUpper(n, 2);
  EXPECT_STREQ(n, "ABcd");
  wchar_t w[] = L"abcd";
  StrnUpper(w, 3);
  EXPECT_STREQ(w, L"ABCd");
  StrLower(w);
  EXPECT_STREQ(w, L"abcd");
  StrUpper(w);
  EXPECT_STREQ(w, L"ABCD");

  /* Invalid bytes stay, the letters around them are mapped. */
  char bad[] = "a\xFF" "b";
  StrUpper(bad);
  EXPECT_STREQ(bad, "A\xFF" "B");
}

TEST_F(Utf8, CaseMappingNeverGrowsTheText) {
  /* U+0250 (2 bytes) upper-cases to U+2C6F (3 bytes). */
  if (towupper(0x250) != 0x2C6F) GTEST_SKIP() << "locale lacks the mapping";
  char s[] = "a\xC9\x90z";
  StrUpper(s);
  // The three-byte capital does not fit into the two bytes of the original letter, so that letter
  // stays while its neighbours are still mapped.
  EXPECT_STREQ(s, "A\xC9\x90Z");
}

TEST(CaseMapping, SingleByteLocale) {
  // A local guard instead of the fixture, because this test needs a locale in which 0xE9 is a
  // complete letter by itself; the old locale returns when the test ends.
  LocaleGuard loc("de_DE.ISO-8859-1");
  REQUIRE_LOCALE(loc);
  char s[] = "\xE9t\xE9";
  StrUpper(s);
  EXPECT_STREQ(s, "\xC9T\xC9");
  EXPECT_EQ(IsSBCSStr(s), 1);
  EXPECT_NE(IsAlpha('\xE9'), 0); /* the byte as 0..255 in the class table */
  EXPECT_EQ(ToUpper('\xE9'), '\xC9');
}

TEST(CharacterClasses, BytesAndWideCharacters) {
  // The class tests promise just a non-zero value, so the true cases compare against 0 and not
  // against 1.
  EXPECT_NE(IsSpace(' '), 0);
  EXPECT_NE(IsSpace(L'\t'), 0);
  EXPECT_EQ(IsSpace('x'), 0);
  EXPECT_NE(IsDigit('7'), 0);
  EXPECT_NE(IsAlnum(L'z'), 0);
  EXPECT_NE(IsCntrl('\x01'), 0);
  EXPECT_EQ(IsPrint('\x01'), 0);
  EXPECT_EQ(IsGraph(' '), 0);
  EXPECT_NE(IsUpper('Q'), 0);
  EXPECT_NE(IsLower(L'q'), 0);
  EXPECT_EQ(IsAlpha('\xE9'), 0); /* C locale; a negative char is no fault */
  EXPECT_EQ(ToUpper('a'), 'A');
  EXPECT_EQ(ToLower(L'A'), L'a');
}

/* ---------------- lengths and character steps ---------------- */

TEST_F(Utf8, LengthsAndSteps) {
  // Byte layout: a at 0, the accented letter at 1..2, the ideograph at 3..5, terminator at 6. That
  // makes 6 bytes, 3 characters and 1 + 1 + 2 = 4 columns.
  std::string s = u8({"a", E_ACUTE, CJK});
  const char* t = s.c_str();
  EXPECT_EQ(StrLen(t), 6u);
  EXPECT_EQ(StrLen(static_cast<const char*>(nullptr)), 0u);
  EXPECT_EQ(StrLenInByte(t), 6u);
  EXPECT_EQ(StrLenInByte(L"ab"), 2 * sizeof(wchar_t));
  EXPECT_EQ(StrLenInChar(t), 3u);
  EXPECT_EQ(StrLenInChar("a\xFF" "b"), 3u);
  EXPECT_EQ(StrLenInChar(L"abc"), 3u);

  EXPECT_EQ(CharSize(t + 1), 2);
  EXPECT_EQ(CharSize(t + 6), 0);
  EXPECT_EQ(CharSize("\xFF"), -1);
  EXPECT_EQ(CharSize(L"x"), 1);
  EXPECT_EQ(CharAdv(t + 1), t + 3);
  EXPECT_EQ(CharAdv(t + 6), nullptr);
  EXPECT_EQ(CharAdv(static_cast<const char*>(nullptr)), nullptr);
  const char* bad = "\xFFz";
  // An invalid byte is stepped over as one unit, so a loop built on CharAdv moves on instead of
  // stalling.
  EXPECT_EQ(CharAdv(bad), bad + 1);

  EXPECT_EQ(CharWidth(t + 3), 2);
  EXPECT_EQ(CharWidth("\x01"), 1);
  EXPECT_EQ(CharWidth("\xFF"), 1);
  EXPECT_EQ(StrWidth(t, 3), 4);
  EXPECT_EQ(StrWidth(t, 2), 2);
  EXPECT_EQ(StrWidth("a\x01", 2), 2);     /* non-printable: byte length */
  EXPECT_EQ(StrWidth("ab\xFF", 3), 3);    /* not convertible: byte length */

  EXPECT_EQ(IsSBCSStr("abc"), 1);
  EXPECT_EQ(IsSBCSStr(""), 1);
  EXPECT_EQ(IsSBCSStr(t), 0);
  // NULL counts as false here, unlike in IsStrLower and IsStrUpper, where it gives 1.
  EXPECT_EQ(IsSBCSStr(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(IsSBCSStr(L"abc"), 0);
}

TEST_F(Utf8, CharacterConversions) {
  char mb[8];
  EXPECT_EQ(CharConv(mb, L'\u00E9'), 2);
  // Takes exactly the two bytes reported as stored, without relying on a terminator behind them.
  EXPECT_EQ(std::string(mb, 2), E_ACUTE);
  EXPECT_EQ(CharConv(mb, static_cast<wchar_t>(0xD800)), 0);
  EXPECT_EQ(mb[0], '\0');

  wchar_t wc = L'#';
  CharConv(&wc, 'x');
  EXPECT_EQ(wc, L'x');
  EXPECT_EQ(CharConv(&wc, '\xC3'), 0); /* a lead byte alone is no character */
  EXPECT_EQ(wc, L'\0');
  // A pointer argument selects the form that reads a whole multibyte character, so the same lead
  // byte now succeeds together with its second byte.
  EXPECT_EQ(CharConv(&wc, E_ACUTE), 2);
  EXPECT_EQ(wc, L'\u00E9');
  EXPECT_EQ(CharConv(&wc, "\xFF"), 0);
  EXPECT_EQ(wc, L'\0');
  CharConv(mb, 'q');
  EXPECT_EQ(mb[0], 'q');
  CharConv(&wc, L'r');
  EXPECT_EQ(wc, L'r');
}

TEST(MemMove, OverlappingElements) {
  char n[] = "abcdef";
  // Moves "abc" one place up over itself; a simple forward copy would smear the first letter and
  // give "aaaaef".
  MemMove(n + 1, n, 3);
  EXPECT_STREQ(n, "aabcef");
  wchar_t w[] = L"abcdef";
  // The count is in elements, not bytes: four characters move to the front and the last two, "ef",
  // stay behind.
  MemMove(w, w + 2, 4);
  EXPECT_STREQ(w, L"cdefef");
}

/* ---------------- numbers ---------------- */

TEST(Numbers, NarrowAndWideParsers) {
  char* end = nullptr;
  EXPECT_EQ(StrToL("  -42x", &end, 10), -42);
  EXPECT_STREQ(end, "x");
  EXPECT_DOUBLE_EQ(StrToD("1.5", nullptr), 1.5);
  // The largest 64-bit unsigned value, which a parser going through a signed type could not
  // return.
  EXPECT_EQ(StrToUll("18446744073709551615", nullptr, 10), 18446744073709551615ULL);
  EXPECT_EQ(StrToLL("-9000000000", nullptr, 10), -9000000000LL);
  EXPECT_EQ(StrToUl("ff", nullptr, 16), 255ul);

  const wchar_t* w = L"  123xyz";
  wchar_t* wend = nullptr;
  EXPECT_EQ(psStrToUl(w, &wend, 10), 123ul);
  // The end pointer must refer to the caller's wide text: two blanks and three digits put it at
  // element 5.
  EXPECT_EQ(wend, w + 5);
  const wchar_t* wn = L"77\u00E9";
  EXPECT_EQ(StrToLL(wn, &wend, 10), 77);
  EXPECT_EQ(wend, wn + 2);
  const wchar_t* bad = L"12\xD800"; /* not convertible to narrow */
  // The unconvertible character ends the number instead of failing the parse, so the digits before
  // it still count and the end pointer stops on it.
  EXPECT_EQ(StrToUll(bad, &wend, 10), 12ull);
  EXPECT_EQ(wend, bad + 2);
  EXPECT_EQ(StrToL(L"-5", nullptr, 10), -5);
  EXPECT_DOUBLE_EQ(StrToD(L"2.25", nullptr), 2.25);
  EXPECT_EQ(StrToUl(L"x", &wend, 10), 0ul);

  char b[4];
  wchar_t wb[4];
  EXPECT_EQ(cvtFromWide(L"a", b, sizeof b), -1);
  EXPECT_EQ(cvtToWide(wb, "a", sizeof b), -1);
}

}  // namespace
