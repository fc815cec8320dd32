/* Case map, help topics, grouped numbers, wildcard match, display fields,
   date guessing and send ratios. */
#include "agents/common/fmtutil.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "agents/common/kyxtrace.h"
#include "common/nls/nlsinsert.h"
#include "common/nls/nlslocale.h"
#include "common/string/strfn.h"
#include "common/ut/datefmt.h"
#include "common/ut/numfmt.h"

namespace {

// Converts and compares short texts, and derives percentages from send counts. UpperCase and
// MixCase work as a pair: the first records which letters were lower case, the second counts
// letters in the same way to turn those back, so the letters must keep their number and order in
// between. Code that cuts or walks text by character steps with stepOf, which keeps multibyte
// characters whole. The other functions stand alone, except that both calculateDataRatios
// overloads can feed the same template.
enum { kMapMixed = 1, kMapAllLower = 2, kMapKindMask = 3, kFirstBit = 2 };

/* Bytes of the character at s: a multibyte character whole, anything else
   (an invalid byte included) one byte. */
int stepOf(const char* s) {
  int n = CharSize(s);
  return n > 1 ? n : 1;
}

/* Bit position of the letter with index i (0-based) in a case map. */
inline void letterBit(unsigned i, unsigned* byte, unsigned* bit) {
  // The two lowest bits of byte 0 hold the map kind, so letter 0 is bit 2 of byte 0, letter 5 is
  // bit 7, and letter 6 opens byte 1 at bit 0.
  unsigned pos = i + kFirstBit;
  *byte = pos / 8;
  *bit = pos % 8;
}

}  // namespace

/* ---- case map ---- */

void UpperCase(char* text, uint8_t* map, uint16_t* length) {
  if (!map) return;
  map[0] = 0;
  unsigned letters = 0, lower = 0;
  for (char* p = text; p && *p;) {
    int n = stepOf(p);
    if (n == 1 && IsAlpha(*p)) {
      unsigned byte, bit;
      letterBit(letters, &byte, &bit);
      if (bit == 0) map[byte] = 0; /* a new map byte starts cleared */
      if (IsLower(*p)) {
        *p = ToUpper(*p);
        map[byte] |= (uint8_t)(1u << bit);
        lower++;
      }
      letters++;
    }
    p += n;
  }
  uint16_t len = 1;
  // A text of one case needs no letter bits, so its map shrinks to one byte. "Ab" is mixed: letter
  // 1 sets bit 3 (8), the kind adds 1, and the map is the single byte 9. A text without letters
  // also counts as mixed, with length 1.
  if (letters > 0 && lower == 0) {
    map[0] = 0;
  } else if (letters > 0 && lower == letters) {
    map[0] = kMapAllLower;
  } else {
    map[0] |= kMapMixed;
    if (letters > 0) {
      unsigned byte, bit;
      letterBit(letters - 1, &byte, &bit);
      len = (uint16_t)(byte + 1);
    }
  }
  if (length) *length = len;
}

void MixCase(char* text, const uint8_t* map) {
  if (!text || !map) return;
  switch (map[0] & kMapKindMask) {
    case kMapAllLower:
      StrLower(text);
      return;
    case kMapMixed: {
      unsigned letters = 0;
      for (char* p = text; *p;) {
        int n = stepOf(p);
        if (n == 1 && IsAlpha(*p)) {
          unsigned byte, bit;
          letterBit(letters, &byte, &bit);
          if (map[byte] & (1u << bit)) *p = ToLower(*p);
          letters++;
        }
        p += n;
      }
      return;
    }
    // Kind 0 lands here: the recorded text had capitals only, so the upper-cased form already is
    // the original.
    default:
      return;
  }
}

/* ---- message and number texts ---- */

char* nlsGetHelpTopic(char* out, int msgNum, unsigned size) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  // The test for size keeps size - 1 below from wrapping round to a huge unsigned limit.
  if (text && out && size > 0) {
    /* whole characters only */
    size_t n = 0;
    for (const char* p = text; *p;) {
      int step = stepOf(p);
      // One byte stays reserved for the terminator. With size 4, a two-byte character starting at
      // offset 2 would need 4 bytes of the 3 available and is dropped whole.
      if (n + step > size - 1) break;
      n += step;
      p += step;
    }
    memcpy(out, text, n);
    out[n] = '\0';
  }
  free(text);
  return out;
}

void formatDouble(double value, char* out, int decimals) {
  if (!out) return;
  out[0] = '\0';
  wchar_t* text = nullptr;
  if (decimals == 3)
    nlsprintf(text, 9, value);
  else
    nlsprintf(text, 8, value);
  if (!text) return;

  /* sign, integer digits, one decimal-point character, the decimals */
  const wchar_t* p = text;
  wchar_t result[FORMAT_DOUBLE_SIZE];
  size_t r = 0;
  bool fits = true;
  auto put = [&](wchar_t c) {
    // The last slot is kept for the terminator. Overflow is only noted here; the number is then
    // given up as a whole, since a cut number would read as a different value.
    if (r + 1 < FORMAT_DOUBLE_SIZE) result[r++] = c;
    else fits = false;
  };
  if (*p == L'-' || *p == L'+') put(*p++);
  size_t digits = 0;
  while (p[digits] >= L'0' && p[digits] <= L'9') digits++;
  // The leading group takes the digits left over from groups of three: 1234567 has 7 digits, so
  // first is 1 and the groups are 1, 234 and 567. With 123456 first is 0, and written keeps a
  // separator from going in front of 123.
  size_t first = digits % 3;
  bool written = false;
  for (size_t i = 0; i < first; i++, written = true) put(*p++);
  for (size_t g = first; g < digits; g += 3) {
    if (written && thousand_sep) put(thousand_sep);
    for (int k = 0; k < 3; k++) put(*p++);
    written = true;
  }
  if (*p) {
    p++; /* the decimal point of the formatted text */
    put((wchar_t)(unsigned char)decimal_sep);
    while (*p) put(*p++);
  }
  result[r] = L'\0';
  free(text);
  if (!fits) return;
  size_t n = wcstombs(out, result, FORMAT_DOUBLE_SIZE);
  // wcstombs returns (size_t)-1 for a character the locale cannot convert, and a count equal to
  // the buffer size means that no terminator was written.
  if (n == (size_t)-1 || n >= FORMAT_DOUBLE_SIZE) out[0] = '\0';
}

/* ---- matching and fields ---- */

int patternMatch(const char* pattern, const char* text, int caseSensitive) {
  static const char kName[] = "patternMatch()";
  KYXTRACE(TR_GENERAL,
           "Enter %s\n  patternStr   : %s\n  testStr      : %s\n  caseSensitive: %s\n", kName,
           pattern ? pattern : charNullString, text ? text : charNullString,
           caseSensitive ? "True" : "False");
  const char* pat = pattern ? pattern : "";
  const char* str = text ? text : "";
  auto same = [caseSensitive](char a, char b) {
    return caseSensitive == 1 ? a == b : ToUpper(a) == ToUpper(b);
  };
  /* Greedy match with one backtrack point: the last '*' seen. */
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*str) {
    if (*pat == '*') {
      while (*pat == '*') pat++;
      star = pat;
      resume = str;
    } else if (*pat && same(*pat, *str)) {
      pat++;
      str++;
    } else if (star) {
      // On a mismatch the last star takes in one more character and matching restarts behind it.
      // For "*ab" and "aab", the first 'a' matches but 'b' fails against the second 'a'; resume
      // moves to index 1 and "ab" then matches.
      pat = star;
      str = ++resume;
    } else {
      break;
    }
  }
  while (*pat == '*') pat++;
  // Both strings must be used up. An empty or null pattern therefore matches only an empty or null
  // text.
  int rc = (*str == '\0' && *pat == '\0') ? 1 : 0;
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %s\n", kName, rc ? "True" : "False");
  return rc;
}

char* formatDisplayField(const char* text, char* out, unsigned width) {
  if (!out) return out;
  unsigned n = 0;
  for (const char* p = text; p && *p;) {
    int step = stepOf(p);
    if (n + (unsigned)step > width) break;
    memcpy(out + n, p, (size_t)step);
    n += (unsigned)step;
    p += step;
  }
  // Blanks also fill the room of a character that did not fit: three two-byte characters in width
  // 5 give two characters and one blank. A null text gives blanks only.
  memset(out + n, ' ', width - n);
  out[width] = '\0';
  return out;
}

/* ---- dates ---- */

int convertDateStringToNfDate(const char* text, nfDate* date) {
  static const char kName[] = "convertDateStringToNfDate()";
  KYXTRACE(TR_ERI, "Enter %s\n", kName);
  int rc = 1202;
  // Cleared before parsing, so a text that is refused leaves an all-zero date.
  if (date) memset(date, 0, sizeof *date);
  do {
    if (!text || !date) break;
    while (*text == ' ') text++;
    size_t len = strcspn(text, " ");
    // This minimum also keeps the separator probes at index 1, 2 and 4 inside the word.
    if (len < 10) break;
    /* order of the parts: 0 month, 1 day, 2 year */
    static const int kMDY[3] = {0, 1, 2}, kDMY[3] = {1, 0, 2}, kYMD[3] = {2, 0, 1};
    const int* order = nullptr;
    char sep = 0;
    for (int at : {1, 2}) {
      sep = text[at];
      if (sep == '/') order = kMDY;
      else if (sep == '-' || sep == '.') order = kDMY;
      if (order) break;
    }
    if (!order) {
      // Reached only when index 1 and 2 hold no separator, as in "2024-03-05": the '-' at index 4
      // selects year first, giving year 2024, month 3, day 5.
      sep = text[4];
      if (sep == '-' || sep == '.') order = kYMD;
    }
    if (!order) break;
    /* three non-empty parts up to the next separator or the word's end */
    int value[3];
    size_t start = 0;
    bool ok = true;
    for (int part = 0; part < 3 && ok; part++) {
      // Only the separator found above ends a part. In "12/31/2024" the parts span 0 to 2, 3 to 5
      // and 6 to 10, the last one ended by len.
      size_t end = start;
      while (end < len && text[end] != sep) end++;
      if (end == start) {
        ok = false;
        break;
      }
      char buf[16];
      size_t n = end - start < sizeof buf - 1 ? end - start : sizeof buf - 1;
      memcpy(buf, text + start, n);
      buf[n] = '\0';
      value[part] = atoi(buf);
      if (part < 2 && end >= len) ok = false; /* a part is missing */
      start = end + 1;
    }
    if (!ok) break;
    int month = -1, day = -1, year = -1;
    for (int part = 0; part < 3; part++) {
      if (order[part] == 0) month = value[part];
      else if (order[part] == 1) day = value[part];
      else year = value[part];
    }
    SetTwo(date->year, (uint16_t)year);
    date->month = (uint8_t)month;
    date->day = (uint8_t)day;
    rc = 0;
  } while (0);
  KYXTRACE(TR_ERI, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

/* ---- ratios ---- */

namespace {

uint32_t percentOf(uint64_t part, uint64_t whole) {
  uint32_t p = Percent64(part, whole);
  // The result is the complement of Percent64: 30 gives 70. From 100 upwards it is held at 0,
  // because the unsigned subtraction would wrap at 101.
  return p >= 100 ? 0 : 100 - p;
}

template <typename R>
void computeRatios(const R* rec, dataRatios* ratios) {
  // The percentage refers to the amount left by the first reduction; when that is off, the base of
  // the second takes its place.
  uint64_t whole = rec->reduction1Enabled ? rec->reduction1After : rec->reduction2Base;
  ratios->percent = rec->percentEnabled == 1 ? percentOf(rec->percentCount, whole) : 0;
  ratios->reduction1 = rec->reduction1Enabled == 1
                           ? numReductionRatioX10k(rec->reduction1Base, rec->reduction1After) / 100.0
                           : 0.0;
  ratios->reduction2 = numReductionRatioX10k(rec->reduction2Base, rec->reduction2After) / 100.0;
}

}  // namespace

int calculateDataRatios(statusData_s* record, dataRatios* ratios, int mode) {
  static const char kName[] = "calculateDataRatios(status)";
  KYXTRACE(TR_GENERAL, "Enter %s\n", kName);
  int rc = 0;
  if (!record || !ratios) {
    rc = 102;
  } else if (mode == 1) {
    computeRatios(record, ratios);
  } else {
    // Any mode other than 1 takes the ratios already stored in the record and only rescales the
    // hundredths: 1234 becomes 12.34.
    ratios->percent = record->percent;
    ratios->reduction1 = record->reduction1X100 / 100.0;
    ratios->reduction2 = record->reduction2X100 / 100.0;
  }
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

int calculateDataRatios(vyrApiStatInfo_s* record, dataRatios* ratios) {
  static const char kName[] = "calculateDataRatios(apistat)";
  KYXTRACE(TR_GENERAL, "Enter %s\n", kName);
  int rc = 0;
  if (!record || !ratios)
    rc = 102;
  else
    computeRatios(record, ratios);
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}
