/*
 * Checks the big-endian byte accessors, the 64-bit arithmetic helpers, the number-to-text
 * formatters and the size parser against fixed values. Most tests walk a table of inputs and
 * expected results, and preset their outputs so that an unwritten one is noticed. The formatters
 * fill a field in the caller's buffer and return a pointer to the first character of the number
 * inside it, so tests look at both the pointer and the buffer. Their separators are shared state,
 * which is why the formatting tests run on a fixture that resets it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "common/ut/rcodes.h"
#include "common/ut/tests/datenum_test_util.h"

namespace {

// Resets the formats on both sides of a test. Uint64Formatter switches the separators with
// setNumberFmt(5), and without the reset later tests would no longer find the commas they expect.
class NumTest : public ::testing::Test {
 protected:
  void SetUp() override { resetFormats(); }
  void TearDown() override { resetFormats(); }
};

// Offsets 0 to 3 put the values on aligned and unaligned addresses. Refilling with 0xAA makes a
// write past the end visible: 2024 is 0x07E8, so the bytes must read 07 E8 AA.
TEST(ByteOrder, BigEndianAtAnyAlignment) {
  uint8_t buf[16];
  for (size_t off = 0; off < 4; ++off) {
    memset(buf, 0xAA, sizeof buf);
    SetTwo(buf + off, 2024);
    EXPECT_EQ(buf[off], 0x07);
    EXPECT_EQ(buf[off + 1], 0xE8);
    EXPECT_EQ(buf[off + 2], 0xAA);
    EXPECT_EQ(GetTwo(buf + off), 2024);

    SetFour(buf + off, 0x01020304u);
    const uint8_t four[] = {1, 2, 3, 4};
    EXPECT_EQ(memcmp(buf + off, four, 4), 0);
    EXPECT_EQ(GetFour(buf + off), 0x01020304u);

    SetEight(buf + off, 0x0102030405060708ull);
    const uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(memcmp(buf + off, eight, 8), 0);
    EXPECT_EQ(buf[off + 8], 0xAA);
    EXPECT_EQ(GetEight(buf + off), 0x0102030405060708ull);
  }
  // Values near the top of each width would expose sign extension or a lost high byte on the way
  // back.
  SetEight(buf, UINT64_MAX - 1);
  EXPECT_EQ(GetEight(buf), UINT64_MAX - 1);
  SetFour(buf, 0xFFFFFFFEu);
  EXPECT_EQ(GetFour(buf), 0xFFFFFFFEu);
  SetTwo(buf, 0xFFFE);
  EXPECT_EQ(GetTwo(buf), 0xFFFE);

  dsUint160_t a = Set160(1, 2, 3, 4, 5);
  EXPECT_EQ(a.word[0], 1u);
  EXPECT_EQ(a.word[4], 5u);
  // Make160 puts its value in the last word and zeroes the four before it; the OR tests those four
  // at once.
  dsUint160_t b = Make160(9);
  EXPECT_EQ(b.word[0] | b.word[1] | b.word[2] | b.word[3], 0u);
  EXPECT_EQ(b.word[4], 9u);
}

TEST(Arith64, MulDiv) {
  // The preset 7 proves that Mul64 stores 0 here, even for the product 2^64, which wraps to 0.
  uint16_t ovf = 7;
  EXPECT_EQ(Mul64(1ull << 32, 1ull << 32, &ovf), 0u); /* wraps */
  EXPECT_EQ(ovf, 0);
  EXPECT_EQ(Mul64(3, 5, nullptr), 15u);

  uint64_t rem = 99;
  EXPECT_EQ(Div64(17, 5, &rem), 3u);
  EXPECT_EQ(rem, 2u);
  EXPECT_EQ(Div64(0, 5, &rem), 0u);
  EXPECT_EQ(rem, 0u);
  // A zero divisor gives quotient 0 and also writes the remainder; the preset 99 would survive
  // otherwise.
  rem = 99;
  EXPECT_EQ(Div64(5, 0, &rem), 0u);
  EXPECT_EQ(rem, 0u);
  EXPECT_EQ(Div64(UINT64_MAX, 1, nullptr), UINT64_MAX);

  EXPECT_DOUBLE_EQ(Div64byU64(3, 2), 1.5);
  EXPECT_DOUBLE_EQ(Div64byU64(0, 2), 0.0);
  EXPECT_DOUBLE_EQ(Div64byU64(3, 0), 0.0);
  EXPECT_DOUBLE_EQ(Div64byU32(1ull << 40, 1024), static_cast<double>(1ull << 30));
  EXPECT_DOUBLE_EQ(Div64byU32(7, 0), 0.0);
}

TEST(Arith64, Percent) {
  const struct {
    uint64_t part, whole;
    uint32_t pct;
  } cases[] = {
      {5, 0, 100},
      {0, 7, 0},
      {1, 3, 33},
      {2, 3, 66},
      {7, 7, 100},
      {1ull << 63, UINT64_MAX, 50},           /* part * 100 exceeds 64 bits */
      {UINT64_MAX / 3, UINT64_MAX, 33},
      {UINT64_MAX, UINT64_MAX, 100},
      {UINT64_MAX, 1, UINT32_MAX},            /* saturates */
      {(1ull << 62), (1ull << 61), 200},
  };
  // The percentage is cut, not rounded: 2 of 3 is 66.67 and gives 66. A whole of 0 counts as 100,
  // even when the part is not 0.
  for (const auto& c : cases) EXPECT_EQ(Percent64(c.part, c.whole), c.pct) << c.part << "/" << c.whole;
}

TEST(Arith64, ReductionRatio) {
  const struct {
    uint64_t before, after;
    unsigned ratio;
  } cases[] = {
      {1000, 250, 7500},
      {1000, 1000, 0},
      {1000, 2000, 0},
      {0, 5, 0},
      {1000, 0, 10000},
      {3, 1, 6667},
      {2000000000000000ull, 1000000000000000ull, 5000}, /* after * 10000 beyond int64 */
      {1ull << 62, 1ull << 61, 5000},
      {1ull << 62, 1ull << 63, 0},
      {UINT64_MAX, UINT64_MAX / 4, 7600},      /* the coarse form above the switch point */
      {1, UINT64_MAX, 0},
  };
  // The ratio is the saved share times 10000: 1000 down to 250 saves 750, so 7500. Here the result
  // is rounded, 6666.67 becoming 6667, and data that did not shrink gives 0. For UINT64_MAX down
  // to a quarter the exact value is 7500, while the coarse form gives 7600.
  for (const auto& c : cases)
    EXPECT_EQ(numReductionRatioX10k(c.before, c.after), c.ratio) << c.before << " " << c.after;
}

TEST(Arith64, IntText) {
  char out[32];
  EXPECT_STREQ(I64toCh(255, out, 16), "FF");
  EXPECT_STREQ(I64toCh(255, out, 10), "255");
  EXPECT_STREQ(I64toCh(8, out, 8), "10");
  EXPECT_STREQ(I64toCh(UINT64_MAX, out, 8), "1777777777777777777777");
  EXPECT_STREQ(I64toCh(UINT64_MAX, out, 10), "18446744073709551615");
  // An unsupported base gives a null pointer, so the result must be tested before it is used as
  // text.
  EXPECT_EQ(I64toCh(255, out, 2), nullptr);

  EXPECT_EQ(ChtoI64("ff", 16), 255u);
  EXPECT_EQ(ChtoI64("777", 8), 511u);
  EXPECT_EQ(ChtoI64("18446744073709551615", 10), UINT64_MAX);
  // An unsupported base, text that is not a number and a null pointer all give 0, which a caller
  // cannot tell from a parsed zero.
  EXPECT_EQ(ChtoI64("12", 2), 0u);
  EXPECT_EQ(ChtoI64("zz", 10), 0u);
  EXPECT_EQ(ChtoI64(nullptr, 10), 0u);
}

TEST_F(NumTest, StrFormat) {
  const struct {
    const char* digits;
    uint8_t decimals;
    const char* text;
  } cases[] = {
      {"5", 2, "0.05"},          {"-5", 2, "-0.05"},          {"-123456", 0, "-123,456"},
      {"1234567", 2, "12,345.67"}, {"123", 0, "123"},         {"1000", 0, "1,000"},
      {"100000", 0, "100,000"},  {"0", 0, "0"},               {"12", 3, "0.012"},
      {"123", 3, "0.123"},       {"1234", 3, "1.234"},        {"-100", 0, "-100"},
      {"123456789012345678901234567890", 0, "123,456,789,012,345,678,901,234,567,890"},
  };
  for (const auto& c : cases) {
    char out[60];
    // The width includes the terminator: 55 leaves 54 columns, so the terminator must land on
    // out[54] whatever the length of the number.
    char* p = numStrFormat(c.digits, out, 55, c.decimals);
    ASSERT_NE(p, nullptr) << c.digits;
    EXPECT_STREQ(p, c.text) << c.digits;
    /* Right-aligned before the terminator at width - 1, blanks in front. */
    EXPECT_EQ(p + strlen(p), out + 54) << c.digits;
    for (char* q = out; q < p; ++q) EXPECT_EQ(*q, ' ');
  }
}

// A failure returns null and leaves a reason code in the first byte of the buffer, except when the
// buffer itself is null.
TEST_F(NumTest, StrFormatErrors) {
  char out[40];
  EXPECT_EQ(numStrFormat("1", nullptr, 10, 0), nullptr);
  EXPECT_EQ(numStrFormat(nullptr, out, 10, 0), nullptr);
  EXPECT_EQ(out[0], 1);
  // These 36 digits would need 47 columns with separators and there are 39, yet the code is 2 and
  // not 16: the digit count is judged before the fit.
  EXPECT_EQ(numStrFormat("123456789012345678901234567890123456", out, 40, 0), nullptr);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(numStrFormat("1", out, 1, 0), nullptr);
  EXPECT_EQ(out[0], 4);
  // Both the digits and the width are bad here; code 5 rather than 1 shows that the width is
  // judged first.
  EXPECT_EQ(numStrFormat(nullptr, out, 0, 0), nullptr);
  EXPECT_EQ(out[0], 5);
  /* "-1,234" needs 6 columns; width 7 gives exactly 6. */
  EXPECT_EQ(numStrFormat("-1234", out, 6, 0), nullptr);
  EXPECT_EQ(out[0], 16);
  EXPECT_STREQ(numStrFormat("-1234", out, 7, 0), "-1,234");
  EXPECT_EQ(numStrFormat("1234", out, 5, 0), nullptr); /* the separator takes a column */
}

TEST_F(NumTest, IntFormatters) {
  char out[20];
  char* p = numFormatInt32ToString(-1234567, out, 16, 0);
  EXPECT_STREQ(p, "-1,234,567");
  // The whole field is filled: width 16 gives 15 characters, with blanks before the ten of the
  // number.
  EXPECT_EQ(strlen(out), 15u);
  // The magnitude of INT_MIN does not fit an int, so a plain negation would overflow.
  EXPECT_STREQ(numFormatInt32ToString(INT_MIN, out, 20, 2), "-21,474,836.48");
  EXPECT_STREQ(numFormatUint32ToString(4294967295u, out, 20, 0), "4,294,967,295");
  EXPECT_EQ(numFormatUint32ToString(4294967295u, out, 10, 0), nullptr); /* does not fit */
  EXPECT_EQ(numFormatInt32ToString(1, out, 1, 0), nullptr);
  // The cast selects the char overload; a bare nullptr would match the wide one as well.
  EXPECT_EQ(numFormatInt32ToString(1, static_cast<char*>(nullptr), 5, 0), nullptr);

  wchar_t w[20];
  wchar_t* wp = numFormatInt32ToString(-1234, w, 10, 1);
  EXPECT_STREQ(wp, L"-123.4");
  // "-123.4" takes 6 of the 9 columns, so it starts at index 3.
  EXPECT_EQ(wp, w + 3);
  EXPECT_EQ(wcslen(w), 9u);
  EXPECT_STREQ(numFormatUint32ToString(5u, w, 10, 2), L"0.05");
  EXPECT_EQ(numFormatUint32ToString(123456u, w, 7, 0), nullptr);
}

TEST_F(NumTest, Uint64Formatter) {
  char out[40];
  // Two characters are the least that work: one digit and the terminator.
  EXPECT_STREQ(numFormatUint64ToString(0, out, 2), "0");
  EXPECT_STREQ(numFormatUint64ToString(UINT64_MAX, out, 40), "18,446,744,073,709,551,615");
  EXPECT_EQ(numFormatUint64ToString(1234, out, 5), nullptr); /* "1,234" needs 6 */
  EXPECT_STREQ(numFormatUint64ToString(1234, out, 6), "1,234");
  wchar_t w[40];
  EXPECT_STREQ(numFormatUint64ToString(1234567ull, w, 40), L"1,234,567");
  // "1,234,567" has 9 characters and needs a tenth for the terminator.
  EXPECT_EQ(numFormatUint64ToString(1234567ull, w, 9), nullptr);
  setNumberFmt(5);
  EXPECT_STREQ(numFormatUint64ToString(1234567ull, out, 40), "1.234.567");
}

TEST_F(NumTest, MegKB) {
  const struct {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0  B"},
      {1023, "1,023  B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1500, "1.46 KB"},
      {(1ull << 20) - 1, "1,023.99 KB"},
      {1ull << 20, "1.00 MB"},
      {(1ull << 30) + (1ull << 29), "1.50 GB"},
      {(1ull << 30) * 1023 / 1000, "1.02 GB"},
      {1ull << 40, "1.00 TB"},
      {3ull << 50, "3.00 PB"},
      {UINT64_MAX, "16,384.00 PB"},
  };
  // Decimals are cut in the case just below 1 MB: 1,023.999 KB shows as 1,023.99 and does not turn
  // into 1,024.00. Plain bytes carry two blanks before the B, so the unit keeps the same width as
  // KB or MB.
  for (const auto& c : cases) {
    char out[20];
    char* p = numFormatUint64ToMegKB(c.bytes, out, sizeof out);
    EXPECT_STREQ(p, c.text) << c.bytes;
    EXPECT_EQ(strlen(out), sizeof out - 1) << c.bytes; /* right-aligned in the width */
    wchar_t w[20];
    wchar_t* wp = numFormatUint64ToMegKB(c.bytes, w, 20);
    std::wstring expect(c.text, c.text + strlen(c.text));
    EXPECT_EQ(std::wstring(wp), expect) << c.bytes;
  }
  char small[6];
  // Unlike the other formatters, this one does not return null when space is short but keeps the
  // first 5 characters.
  EXPECT_STREQ(numFormatUint64ToMegKB(1536, small, sizeof small), "1.50 "); /* cut, never overrun */
}

// The rate is in KB per second for a time in microseconds: 1024000 bytes are 1000 KB, and 1000000
// microseconds are one second. The text starts at the front of the buffer without leading blanks,
// and a short buffer cuts it: size 4 keeps "1,0".
TEST_F(NumTest, TransferRate) {
  char out[40];
  numCalcXferRate(1024ull * 1000, 1000000.0, out, sizeof out);
  EXPECT_STREQ(out, "1,000.00");
  numCalcXferRate(1536, 1000000.0, out, sizeof out);
  EXPECT_STREQ(out, "1.50");
  // No elapsed time gives a rate of 0 instead of a division by zero.
  numCalcXferRate(1024, 0.0, out, sizeof out);
  EXPECT_STREQ(out, "0.00");
  numCalcXferRate(1024ull * 1000, 1000000.0, out, 4);
  EXPECT_STREQ(out, "1,0");
  wchar_t w[40];
  numCalcXferRate(1024ull * 1000, 1000000.0, w, 40);
  EXPECT_STREQ(w, L"1,000.00");
  numCalcXferRate(1024ull * 1000, 1000000.0, w, 3);
  EXPECT_STREQ(w, L"1,");

  EXPECT_DOUBLE_EQ(numCalcOnlyXferRate(2048, 500000.0), 4.0);
  EXPECT_DOUBLE_EQ(numCalcOnlyXferRate(2048, 0.0), 0.0);
}

// The progress is not linear, as 50 of 100 gives 70. It stops at 99 even when the transfer is
// complete or past its total, and an empty transfer of 0 out of 0 counts as complete.
TEST(NumPercentage, Progress) {
  EXPECT_EQ(numCalcXferPercentage(0, 100), 0u);
  EXPECT_EQ(numCalcXferPercentage(-5, 100), 0u);
  EXPECT_EQ(numCalcXferPercentage(50, 100), 70u);
  EXPECT_EQ(numCalcXferPercentage(100, 100), 99u);
  EXPECT_EQ(numCalcXferPercentage(150, 100), 99u);
  EXPECT_EQ(numCalcXferPercentage(0, 0), 99u);
}

// Suffixes are powers of 1024, and a 0x or 0 prefix selects base 16 or 8. The two kinds of failure
// differ in the output: malformed text leaves it untouched, while a suffix that pushes the value
// past 64 bits sets it to 0. 18014398509481984K is 2^54 times 2^10, exactly one too many.
TEST(NumParse, Sizes) {
  const struct {
    const char* text;
    int rc;
    uint64_t value;
  } cases[] = {
      {"10k", RC_OK, 10240},
      {"10K", RC_OK, 10240},
      {"1G", RC_OK, 1ull << 30},
      {"5", RC_OK, 5},
      {"5b", RC_OK, 5},
      {"2m", RC_OK, 2ull << 20},
      {"3T", RC_OK, 3ull << 40},
      {"4p", RC_OK, 4ull << 50},
      {"15E", RC_OK, 15ull << 60},
      {"0x10", RC_OK, 16},
      {"010", RC_OK, 8},
      {"7kb", RC_OK, 7168}, /* only the first letter counts */
      {"18014398509481983K", RC_OK, ((1ull << 54) - 1) << 10},
      {"18014398509481984K", RC_INVALID_ARG, 0},
      {"16E", RC_INVALID_ARG, 0},
      {"10X", RC_INVALID_ARG, 99},
      {"", RC_INVALID_ARG, 99},
      {"k", RC_INVALID_ARG, 99},
      {"-1", RC_INVALID_ARG, 99},
      {" -1k", RC_INVALID_ARG, 99},
      {"99999999999999999999", RC_INVALID_ARG, 99},
      {"18446744073709551615", RC_OK, UINT64_MAX},
  };
  for (const auto& c : cases) {
    uint64_t v = 99;
    EXPECT_EQ(numFormatStringToUint64(c.text, &v), c.rc) << c.text;
    // In a failing row the value 0 means the output was cleared, and 99 that it kept its preset.
    EXPECT_EQ(v, c.rc == RC_OK || c.value == 0 ? c.value : 99u) << c.text;
  }
  uint64_t v = 0;
  EXPECT_EQ(numFormatStringToUint64(static_cast<const char*>(nullptr), &v), RC_INVALID_ARG);
  EXPECT_EQ(numFormatStringToUint64("1", nullptr), RC_INVALID_ARG);
  EXPECT_EQ(numFormatStringToUint64(L"10k", &v), RC_OK);
  EXPECT_EQ(v, 10240u);
  EXPECT_EQ(numFormatStringToUint64(L"16E", &v), RC_INVALID_ARG);
  EXPECT_EQ(numFormatStringToUint64(L"", &v), RC_INVALID_ARG);
}

TEST(NumPow2, Round) {
  const struct {
    unsigned v, p;
  } cases[] = {{0, 2}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {64, 64}, {65, 128},
               {1u << 31, 1u << 31}, {(1u << 31) + 1, 0}, {UINT_MAX, 0}};
  // Powers of two stay as they are, and 0 gives 2. Above 2^31 the next power does not fit 32 bits,
  // so the result is 0.
  for (const auto& c : cases) EXPECT_EQ(numRoundToNextPowerOfTwo(c.v), c.p) << c.v;
}

}  // namespace
