/* Number texts, size and rate texts, 64-bit and byte-order helpers. */
#include "common/ut/numfmt.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/string/strfn.h"
#include "common/ut/rcodes.h"
#include "common/nls/nlslocale.h"

/* ---- byte order ---- */

void SetTwo(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

uint16_t GetTwo(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Peels off the low byte and stores it from the end backwards, so 0x01020304 lands as 01 02 03 04.
void SetFour(uint8_t* p, uint32_t v) {
  for (int i = 3; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

uint32_t GetFour(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift; as a plain int, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void SetEight(uint8_t* p, uint64_t v) {
  SetFour(p, static_cast<uint32_t>(v >> 32));
  SetFour(p + 4, static_cast<uint32_t>(v));
}

// The high half must be 64 bits wide before the shift, since shifting a 32-bit value by 32 is
// undefined.
uint64_t GetEight(const uint8_t* p) { return (uint64_t{GetFour(p)} << 32) | GetFour(p + 4); }

dsUint160_t Set160(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  return dsUint160_t{{a, b, c, d, e}};
}

dsUint160_t Make160(uint32_t v) { return Set160(0, 0, 0, 0, v); }

/* ---- 64-bit arithmetic ---- */

uint64_t Mul64(uint64_t a, uint64_t b, uint16_t* overflow) {
  if (overflow) *overflow = 0;
  return a * b;
}

uint64_t Div64(uint64_t a, uint64_t b, uint64_t* remainder) {
  if (a == 0 || b == 0) {
    if (remainder) *remainder = 0;
    return 0;
  }
  if (remainder) *remainder = a % b;
  return a / b;
}

// Both operands become double before dividing, so the fraction is kept, but values above 2^53 may
// be rounded.
double Div64byU64(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return 0.0;
  return static_cast<double>(a) / static_cast<double>(b);
}

double Div64byU32(uint64_t a, uint32_t b) { return Div64byU64(a, b); }

uint32_t Percent64(uint64_t part, uint64_t whole) {
  // This test comes first, so 0 of 0 counts as 100 and not as 0.
  if (whole == 0) return 100;
  if (part == 0) return 0;
  /* 128-bit product: exact for every pair of 64-bit inputs. */
  unsigned __int128 q = static_cast<unsigned __int128>(part) * 100u / whole;
  return q > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(q);
}

char* I64toCh(uint64_t v, char* out, uint16_t base) {
  const char* f;
  switch (base) {
    case 8: f = "%llo"; break;
    case 10: f = "%llu"; break;
    case 16: f = "%llX"; break;
    default: return nullptr;
  }
  if (!out) return nullptr;
  /* 22 octal digits at most. */
  snprintf(out, 23, f, static_cast<unsigned long long>(v));
  return out;
}

// Reading stops at the first character that is no digit of the base, so "12ab" in base 10 gives
// 12. A number too large for 64 bits gives the largest 64-bit value, as strtoull does.
uint64_t ChtoI64(const char* text, uint16_t base) {
  if (!text || (base != 8 && base != 10 && base != 16)) return 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, base);
  if (end == text) return 0;
  return v;
}

/* ---- number text ---- */

namespace {

/* The thousand separator as multibyte text; none when it is not a valid
   character. */
size_t thousandSepBytes(char* buf) {
  // An unset separator falls back to a comma. It is converted in the current locale and may take
  // several bytes, so callers need the returned length; 0 turns grouping off.
  wchar_t ts = thousand_sep ? thousand_sep : L',';
  mbstate_t st{};
  size_t n = wcrtomb(buf, ts, &st);
  return n == static_cast<size_t>(-1) ? 0 : n;
}

char decimalSep() { return decimal_sep ? decimal_sep : '.'; }

/* Widens narrow text right-aligned into width-1 columns of out; returns the
   first character of the number or NULL when it does not fit. */
wchar_t* widenRight(const char* text, wchar_t* out, uint8_t width) {
  if (!out || width < 2) return nullptr;
  wchar_t w[256];
  size_t n = text ? mbstowcs(w, text, 255) : static_cast<size_t>(-1);
  // A NULL text, which is how a failed narrow formatting arrives here, takes the same path as a
  // number that is too long: code 16 in out[0].
  if (n == static_cast<size_t>(-1) || n > static_cast<size_t>(width - 1)) {
    out[0] = 16;
    return nullptr;
  }
  w[n] = L'\0';
  for (unsigned i = 0; i + 1 < width; ++i) out[i] = L' ';
  out[width - 1] = L'\0';
  // With width 10 and 5 characters the number starts at out[4], fills up to out[8], and the
  // terminator stays in out[9].
  wchar_t* start = out + (width - 1 - n);
  wmemcpy(start, w, n);
  return start;
}

}  // namespace

// Writes from the right edge towards the left, so groups can be counted from the last digit
// without knowing the final length. "1234567" with 2 decimals in width 15, with comma and point,
// becomes "12,345.67", and the result points at out[5]. Characters are copied without a check that
// they are digits.
char* numStrFormat(const char* digits, char* out, uint8_t width, uint8_t decimals) {
  if (!out) return nullptr;
  char code = 0;
  // The codes are bits and can add up: NULL digits with width 1 give 5. The code is stored even
  // for width 0, so out needs room for one character in every case.
  if (!digits) code |= 1;
  else if (strlen(digits) > 35) code |= 2;
  if (width < 2) code |= 4;
  if (code) {
    out[0] = code;
    return nullptr;
  }

  memset(out, ' ', width - 1);
  out[width - 1] = '\0';

  bool neg = digits[0] == '-';
  const char* body = digits + (neg ? 1 : 0);
  size_t len = strlen(body);
  /* Zero padding so that at least one digit stands before the separator. */
  char padded[40];
  // "5" with 2 decimals gets two zeros and becomes "005", printed as 0.05. The sign was split off
  // before, so the zeros land behind it. The padded length is decimals + 1, which makes 39 or more
  // decimals fail here with 16.
  if (decimals != 0 && len <= decimals) {
    size_t zeros = decimals + 1 - len;
    if (zeros + len >= sizeof padded) {
      out[0] = 16;
      return nullptr;
    }
    memset(padded, '0', zeros);
    memcpy(padded + zeros, body, len + 1);
    body = padded;
    len += zeros;
  }

  char ts[MB_LEN_MAX];
  size_t tsLen = thousandSepBytes(ts);
  int pos = width - 1; /* next character goes to out[pos - 1] */
  // Moves pos only when the whole piece fits, so a multibyte separator is never written in part.
  auto put = [&](const char* s, size_t n) {
    if (pos < static_cast<int>(n)) return false;
    pos -= static_cast<int>(n);
    memcpy(out + pos, s, n);
    return true;
  };

  size_t done = 0;
  for (size_t i = len; i-- > 0;) {
    if (!put(&body[i], 1)) {
      out[0] = 16;
      return nullptr;
    }
    ++done;
    // Leaves before a separator can be placed in front of the first digit: "123" must not become
    // ",123".
    if (i == 0) break;
    bool ok = true;
    // The padding above guarantees a further digit to the left, so the decimal separator is
    // reached before the loop ends. Groups of three are then counted from this point, not from the
    // last digit.
    if (decimals != 0 && done == decimals) {
      char ds = decimalSep();
      ok = put(&ds, 1);
    } else if (done > decimals && (done - decimals) % 3 == 0 && tsLen != 0) {
      ok = put(ts, tsLen);
    }
    if (!ok) {
      out[0] = 16;
      return nullptr;
    }
  }
  // The sign is the leftmost character and so goes in last; it needs a column of its own.
  if (neg && !put("-", 1)) {
    out[0] = 16;
    return nullptr;
  }
  return out + pos;
}

char* numFormatInt32ToString(int v, char* out, uint8_t width, uint8_t decimals) {
  // Unlike numStrFormat, this returns without storing an error code when the width is too small.
  if (!out || width <= 1) return nullptr;
  char d[16];
  snprintf(d, sizeof d, "%d", v);
  return numStrFormat(d, out, width, decimals);
}

char* numFormatUint32ToString(unsigned v, char* out, uint8_t width, uint8_t decimals) {
  if (!out || width <= 1) return nullptr;
  char d[16];
  snprintf(d, sizeof d, "%u", v);
  return numStrFormat(d, out, width, decimals);
}

wchar_t* numFormatInt32ToString(int v, wchar_t* out, uint8_t width, uint8_t decimals) {
  if (!out || width <= 1) return nullptr;
  char n[256];
  // The narrow text is built in a wide scratch area, so the caller's width is checked just once,
  // in widenRight, and there in characters instead of bytes.
  return widenRight(numFormatInt32ToString(v, n, 255, decimals), out, width);
}

wchar_t* numFormatUint32ToString(unsigned v, wchar_t* out, uint8_t width, uint8_t decimals) {
  if (!out || width <= 1) return nullptr;
  char n[256];
  return widenRight(numFormatUint32ToString(v, n, 255, decimals), out, width);
}

namespace {

/* v with thousand separators into scratch (at least 128 bytes). */
const char* uint64Text(uint64_t v, char* scratch) {
  // The largest value has 20 digits, and grouping adds 6 separators, which leaves ample room in
  // the 126 usable columns.
  char d[24];
  snprintf(d, sizeof d, "%llu", static_cast<unsigned long long>(v));
  return numStrFormat(d, scratch, 127, 0);
}

}  // namespace

char* numFormatUint64ToString(uint64_t v, char* out, uint8_t size) {
  char s[128];
  const char* t = uint64Text(v, s);
  if (!out || !t) return nullptr;
  size_t len = strlen(t);
  // The terminator counts: "1,234" needs a size of 6.
  if (size < len + 1) return nullptr;
  memcpy(out, t, len + 1);
  return out;
}

wchar_t* numFormatUint64ToString(uint64_t v, wchar_t* out, uint8_t size) {
  char s[128];
  const char* t = uint64Text(v, s);
  if (!out || !t) return nullptr;
  wchar_t w[128];
  size_t n = mbstowcs(w, t, 127);
  // Size is compared in wide characters, so a separator of several bytes takes one element here.
  if (n == static_cast<size_t>(-1) || size < n + 1) return nullptr;
  wmemcpy(out, w, n);
  out[n] = L'\0';
  return out;
}

namespace {

/* Value text and unit of a byte count; the text lives in scratch. */
const char* megKBValue(uint64_t bytes, char* scratch, const char** unit) {
  // Limits are exclusive and ascending; the last row has no upper limit and ends the search.
  static const struct {
    uint64_t limit;
    unsigned shift;
    const char* unit;
  } kScaled[] = {{1ull << 40, 30, "GB"}, {1ull << 50, 40, "TB"}, {UINT64_MAX, 50, "PB"}};
  if (bytes < 1024) {
    *unit = " B";
    return uint64Text(bytes, scratch);
  }
  // Holds hundredths of the unit, which the call at the end prints with two decimals: 1536 bytes
  // give 150, shown as 1.50 KB.
  unsigned v;
  if (bytes < (1ull << 20)) {
    *unit = "KB";
    v = static_cast<unsigned>(bytes * 100 / 1024);
  } else if (bytes < (1ull << 30)) {
    *unit = "MB";
    v = static_cast<unsigned>(bytes * 100 / (1ull << 20));
  } else {
    size_t i = 0;
    while (bytes >= kScaled[i].limit && kScaled[i].limit != UINT64_MAX) ++i;
    *unit = kScaled[i].unit;
    // From GB upwards the value is rounded, whereas KB and MB are cut off. One byte below 1 TB
    // therefore shows as 1,024.00 GB, but one byte below 1 MB as 1,023.99 KB.
    double scaled = static_cast<double>(bytes) / static_cast<double>(1ull << kScaled[i].shift);
    v = static_cast<unsigned>((scaled + 0.005) * 100);
  }
  return numFormatUint32ToString(v, scratch, 127, 2);
}

}  // namespace

char* numFormatUint64ToMegKB(uint64_t bytes, char* out, uint8_t width) {
  if (!out || width == 0) return nullptr;
  char s[128];
  const char* unit;
  const char* t = megKBValue(bytes, s, &unit);
  if (!t) t = "";
  // Takes off the blank, the unit and the terminator. With width 12 the number gets 8 columns, and
  // the text fills 11 characters before its terminator.
  int fw = static_cast<int>(width) - 2 - static_cast<int>(strlen(unit));
  snprintf(out, width, "%*s %s", fw > 0 ? fw : 0, t, unit);
  char* p = out;
  while (*p == ' ') ++p;
  return p;
}

wchar_t* numFormatUint64ToMegKB(uint64_t bytes, wchar_t* out, uint8_t width) {
  if (!out || width == 0) return nullptr;
  char s[128];
  const char* unit;
  const char* t = megKBValue(bytes, s, &unit);
  wchar_t w[128];
  size_t n = t ? mbstowcs(w, t, 127) : static_cast<size_t>(-1);
  // A value that can't be converted leaves the number empty; the unit is still written.
  if (n == static_cast<size_t>(-1)) n = 0;
  w[n] = L'\0';
  int fw = static_cast<int>(width) - 2 - static_cast<int>(strlen(unit));
  swprintf(out, width, L"%*ls %s", fw > 0 ? fw : 0, w, unit);
  wchar_t* p = out;
  while (*p == L' ') ++p;
  return p;
}

// 2048 bytes in 500000 microseconds are 2 KB in half a second, so 4.0. A time of 0 gives 0 instead
// of a division by zero.
double numCalcOnlyXferRate(uint64_t bytes, double microseconds) {
  if (microseconds == 0.0) return 0.0;
  return (static_cast<double>(bytes) / 1024.0) / (microseconds / 1000000.0);
}

namespace {

/* The rate in hundredths as text with two decimals and the separators. */
const char* rateText(uint64_t bytes, double microseconds, char* scratch) {
  double r = numCalcOnlyXferRate(bytes, microseconds) * 100.0;
  uint64_t v = 0;
  // Converting a double outside the 64-bit range is undefined, so large rates are capped first.
  // Negative rates and NaN fail both tests and stay 0.
  if (r >= 18446744073709551615.0) v = UINT64_MAX;
  else if (r > 0.0) v = static_cast<uint64_t>(r);
  char d[24];
  snprintf(d, sizeof d, "%llu", static_cast<unsigned long long>(v));
  return numStrFormat(d, scratch, 36, 2);
}

}  // namespace

void numCalcXferRate(uint64_t bytes, double microseconds, char* out, int size) {
  if (!out || size <= 0) return;
  char s[36];
  const char* t = rateText(bytes, microseconds, s);
  snprintf(out, static_cast<size_t>(size), "%s", t ? t : "");
}

void numCalcXferRate(uint64_t bytes, double microseconds, wchar_t* out, int size) {
  if (!out || size <= 0) return;
  char s[36];
  const char* t = rateText(bytes, microseconds, s);
  // At most size - 1 characters are stored, so the terminator below always has a place.
  size_t n = t ? mbstowcs(out, t, static_cast<size_t>(size - 1)) : 0;
  if (n == static_cast<size_t>(-1)) n = 0;
  out[n] = L'\0';
}

unsigned numCalcXferPercentage(double done, unsigned total) {
  if (total == 0) return 99; /* nothing to do counts as done */
  // Written as a negated test so that NaN also becomes 0.
  if (!(done > 0.0)) done = 0.0;
  if (done > total) done = total;
  // The curve runs ahead of the real share: half done gives 70. As 1.57 is slightly less than a
  // right angle, a finished job gives 99, never 100.
  return static_cast<unsigned>(100.0 * sin(1.57 * done / total));
}

// From 1000 down to 250, the part still used is 25000 * 100 / 1000 = 2500, so the saving is 7500,
// or 75.00 percent. Growth counts as no saving.
unsigned numReductionRatioX10k(uint64_t before, uint64_t after) {
  if (before == 0) return 0;
  uint64_t used;
  // Here after * 100 could overflow, so whole percents are scaled up instead, at the cost of the
  // last two digits. The 64-bit factor keeps a saturated percentage from wrapping.
  if (after >= UINT64_MAX / 100) used = uint64_t{100} * Percent64(after, before);
  else used = Percent64(after * 100, before);
  return used >= 10000 ? 0 : static_cast<unsigned>(10000 - used);
}

int numFormatStringToUint64(const char* text, uint64_t* value) {
  if (!text || !*text || !value) return RC_INVALID_ARG;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  /* strtoull negates a signed number: a size is never negative. */
  if (*p == '-') return RC_INVALID_ARG;
  // The test below reads errno, so a value left by an earlier call would reject a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long n = psStrToUll(text, &end, 0);
  if (errno != 0 || end == text) return RC_INVALID_ARG;
  static const struct {
    char letter;
    unsigned shift;
  } kUnits[] = {{'\0', 0}, {'B', 0},  {'K', 10}, {'M', 20},
                {'G', 30}, {'T', 40}, {'P', 50}, {'E', 60}};
  // The unit must follow the digits directly: "10k" gives 10240, while "10 k" is invalid. What
  // follows the letter is not looked at.
  char c = *end;
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const auto& u : kUnits) {
    if (u.letter != c) continue;
    // The largest number that loses no bits in the shift, 2^54 - 1 for K. Exceeding it sets the
    // value to 0; the other errors leave it unchanged.
    uint64_t max = u.shift ? (UINT64_MAX >> u.shift) : UINT64_MAX;
    if (n > max) {
      *value = 0;
      return RC_INVALID_ARG;
    }
    *value = static_cast<uint64_t>(n) << u.shift;
    return RC_OK;
  }
  return RC_INVALID_ARG;
}

int numFormatStringToUint64(const wchar_t* text, uint64_t* value) {
  if (!text || !*text || !value) return RC_INVALID_ARG;
  // Room for the longest multibyte form of each character plus the terminator, so the conversion
  // can't be cut short.
  size_t room = wcslen(text) * MB_CUR_MAX + 1;
  char* n = static_cast<char*>(malloc(room));
  if (!n) return RC_NO_MEMORY;
  int rc = RC_INVALID_ARG;
  if (wcstombs(n, text, room) != static_cast<size_t>(-1)) rc = numFormatStringToUint64(n, value);
  free(n);
  return rc;
}

unsigned numRoundToNextPowerOfTwo(unsigned v) {
  if (v == 0) return 2;
  // No larger power fits in 32 bits; without this test the doubling below would reach 0 and never
  // end.
  if (v > (1u << 31)) return 0;
  unsigned p = 1;
  while (p < v) p <<= 1;
  return p;
}
