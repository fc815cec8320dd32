/* Text functions over narrow and wide text. Conversions use the restartable
   forms (mbrtowc, wcrtomb, ...) with a local state, so they are thread-safe
   and give the same results as the plain forms in the process locale. */
#include "common/string/strfn.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

// Offers the same text operations for narrow, wide and mixed arguments. Narrow searches and case
// mapping step through whole multibyte characters with mbChar, while many mixed forms first
// convert one side into a fixed scratch buffer and then run the plain operation. Those scratch
// buffers limit how much text takes part, and a text that cannot be converted usually counts as
// empty. Null handling differs between functions, so check the one at hand before passing a null.
const wchar_t STR_CVT_ERROR_TEXT[] = L"Conversion error - invalid source!";

namespace {

/* One multibyte character at s: its byte length (0 at the terminator) and
   the wide character; -1 when the bytes are not a whole valid character. */
inline int mbChar(const char* s, wchar_t* wc) {
  // A zeroed state for each call makes the result depend only on the bytes at s, not on an earlier
  // character.
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t n = mbrtowc(wc, s, MB_CUR_MAX, &st);
  if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) return -1;
  return static_cast<int>(n);
}

/* Byte as a one-byte multibyte character; false when it is not one. */
inline bool byteToWide(char c, wchar_t* wc) {
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t n = mbrtowc(wc, &c, 1, &st);
  if (n == 0) { /* NUL byte */
    *wc = L'\0';
    return true;
  }
  // The lead byte of a longer character gives -2 here and an invalid byte -1, so both are refused.
  return n == 1;
}

/* Narrow-to-wide scratch: at most STR_CVT_MAX characters, the last element
   forced to NUL; an unconvertible text gives the empty text. */
void wideScratch(wchar_t* ws, const char* s) {
  // A source of STR_CVT_MAX characters or more fills the array without a terminator; the forced
  // NUL then leaves STR_CVT_MAX - 1 characters. A failed conversion may have written some
  // characters already, hence the reset of ws[0].
  size_t n = mbstowcs(ws, s, STR_CVT_MAX);
  if (n == static_cast<size_t>(-1)) ws[0] = L'\0';
  ws[STR_CVT_MAX - 1] = L'\0';
}

/* Wide-to-narrow into buf of size bytes, terminated; false when the text
   cannot be converted (buf then empty). */
bool narrowScratch(char* buf, size_t size, const wchar_t* w) {
  // One byte is held back, so the terminator fits even when the text is cut.
  size_t n = wcstombs(buf, w, size - 1);
  if (n == static_cast<size_t>(-1)) {
    buf[0] = '\0';
    return false;
  }
  buf[n < size - 1 ? n : size - 1] = '\0';
  return true;
}

/* Walks the whole narrow text character by character and finds the first
   character for which match(wc) holds. Result: its byte offset, -2 when no
   character matches, -1 when the text holds an invalid sequence. *len gets
   the text's byte length. */
template <typename Match>
long findNarrow(const char* s, Match match, size_t* len) {
  const char* p = s;
  long found = -2;
  for (;;) {
    wchar_t wc;
    int n = mbChar(p, &wc);
    if (n < 0) return -1;
    if (n == 0) break;
    // The walk goes on after the first match, because an invalid sequence further on must still
    // give -1 and *len needs the end of the text. Looking for 'b' in "abc" gives 1 with *len 3.
    if (found == -2 && match(wc)) found = p - s;
    p += n;
  }
  *len = static_cast<size_t>(p - s);
  return found;
}

inline bool inSet(const wchar_t* set, wchar_t wc) {
  // wcschr also finds the terminator of the set, so a NUL character has to be excluded first.
  return wc != L'\0' && wcschr(set, wc) != nullptr;
}

/* Converts a whole narrow text into a wide scratch of STR_CVT_MAX + 1
   elements, terminated; returns the count or -1 when it cannot be converted. */
long wideSet(wchar_t* ws, const char* s) {
  size_t n = mbstowcs(ws, s, STR_CVT_MAX);
  if (n == static_cast<size_t>(-1)) {
    ws[0] = L'\0';
    return -1;
  }
  // n is at most STR_CVT_MAX, which is the last index of the array the caller has to supply.
  ws[n] = L'\0';
  return static_cast<long>(n);
}

/* Locale case mapping of narrow text in place, at most n characters. A
   mapped character whose encoding has another byte length than the original
   stays unchanged, so the text never outgrows its buffer; bytes that are not
   valid characters stay unchanged. */
char* mapNarrow(char* s, size_t n, wint_t (*map)(wint_t)) {
  char* p = s;
  char mb[MB_LEN_MAX];
  for (size_t i = 0; i < n && *p; ++i) {
    wchar_t wc;
    int len = mbChar(p, &wc);
    // An invalid byte is stepped over alone and uses up one of the n characters.
    if (len <= 0) {
      ++p;
      continue;
    }
    wchar_t m = static_cast<wchar_t>(map(static_cast<wint_t>(wc)));
    if (m != wc) {
      mbstate_t st;
      memset(&st, 0, sizeof st);
      size_t ml = wcrtomb(mb, m, &st);
      if (ml == static_cast<size_t>(len)) memcpy(p, mb, ml);
    }
    p += len;
  }
  return s;
}

/* Rule 5 over wide texts, at most n characters. */
int iCmpWide(const wchar_t* a, const wchar_t* b, size_t n) {
  // A text that ends first sorts lower, and otherwise the difference of the first unequal
  // upper-case characters is returned: "abc" against "ABD" gives 'C' - 'D' = -1. A limit of -1
  // cast to size_t means no limit, since the terminators end the loop.
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == L'\0') return b[i] == L'\0' ? 0 : -1;
    if (b[i] == L'\0') return 1;
    int ca = static_cast<int>(towupper(static_cast<wint_t>(a[i])));
    int cb = static_cast<int>(towupper(static_cast<wint_t>(b[i])));
    if (ca != cb) return ca - cb;
  }
  return 0;
}

/* Rule 1, "order": returns true and sets r when a NULL decides. */
template <typename A, typename B>
inline bool nullOrder(const A* a, const B* b, int* r) {
  // With two real texts r stays unset and the caller compares them itself. A missing text sorts
  // before a present one, and two missing texts are equal.
  if (a && b) return false;
  *r = a ? 1 : (b ? -1 : 0);
  return true;
}

}  // namespace

/* ---------------- Length, width and character steps ---------------- */

size_t StrLen(const char* s) { return s ? strlen(s) : 0; }
size_t StrLen(const wchar_t* s) { return s ? wcslen(s) : 0; }
// Unlike StrLen, the two byte-length forms need a real text.
size_t StrLenInByte(const char* s) { return strlen(s); }
size_t StrLenInByte(const wchar_t* s) { return wcslen(s) * sizeof(wchar_t); }

size_t StrLenInChar(const char* s) {
  size_t count = 0;
  while (*s) {
    wchar_t wc;
    int len = mbChar(s, &wc);
    // An invalid byte counts as one character and the walk resumes at the next byte, so malformed
    // text still reaches its end.
    s += len > 0 ? len : 1;
    ++count;
  }
  return count;
}
size_t StrLenInChar(const wchar_t* s) { return wcslen(s); }

// Returns the number of screen columns of at most count characters. The byte length is returned
// instead when memory or conversion fails, when a character is unprintable, or when the width is
// 0. A negative count is measured as 0 and so also ends in the byte length.
int StrWidth(const char* s, int count) {
  size_t bytes = strlen(s);
  wchar_t* ws = static_cast<wchar_t*>(malloc((bytes + 1) * sizeof(wchar_t)));
  if (!ws) return static_cast<int>(bytes);
  int width = -1;
  if (mbstowcs(ws, s, bytes + 1) != static_cast<size_t>(-1))
    width = wcswidth(ws, count < 0 ? 0 : static_cast<size_t>(count));
  free(ws);
  return width > 0 ? width : static_cast<int>(bytes);
}

int CharWidth(const char* s) {
  wchar_t wc;
  // Invalid and unprintable characters count as one column, while the terminator has width 0.
  if (mbChar(s, &wc) < 0) return 1;
  int w = wcwidth(wc);
  return w < 0 ? 1 : w;
}

int CharSize(const char* s) {
  wchar_t wc;
  return mbChar(s, &wc);
}
int CharSize(const wchar_t*) { return 1; }

// Returns null at the end of the text, so it can drive a loop. An invalid byte is passed singly,
// which keeps such a loop moving.
char* CharAdv(const char* s) {
  if (!s || !*s) return nullptr;
  wchar_t wc;
  int len = mbChar(s, &wc);
  return const_cast<char*>(s + (len > 0 ? len : 1));
}
wchar_t* CharAdv(const wchar_t* s) {
  if (!s || !*s) return nullptr;
  return const_cast<wchar_t*>(s + 1);
}

// The text qualifies only if every character is valid and one byte long; the empty text does, a
// null does not. The wide form answers 0 for any text.
int IsSBCSStr(const char* s) {
  if (!s) return 0;
  while (*s) {
    wchar_t wc;
    if (mbChar(s, &wc) != 1) return 0;
    ++s;
  }
  return 1;
}
int IsSBCSStr(const wchar_t*) { return 0; }

/* ---------------- Copying and appending ---------------- */

/* memmove gives strcpy's result for separate buffers and the documented
   move when the source lies inside the destination's copied range. */
template <typename C>
static C* copyText(C* dst, const C* src) {
  using T = std::char_traits<C>;
  if (!dst || !src) return nullptr;
  // The + 1 carries the terminator along.
  T::move(dst, src, T::length(src) + 1);
  return dst;
}
char* StrCpy(char* dst, const char* src) { return copyText(dst, src); }
wchar_t* StrCpy(wchar_t* dst, const wchar_t* src) { return copyText(dst, src); }

wchar_t* StrCpy(wchar_t* dst, const char* src) {
  size_t n = mbstowcs(dst, src, STR_CVT_MAX);
  if (n == static_cast<size_t>(-1)) {
    // The error text is cut to the byte length of the source, so it fits a buffer sized for that
    // source: five unconvertible bytes give "Conve".
    size_t keep = wcslen(STR_CVT_ERROR_TEXT);
    size_t bytes = strlen(src);
    if (bytes < keep) keep = bytes;
    wmemcpy(dst, STR_CVT_ERROR_TEXT, keep);
    dst[keep] = L'\0';
  } else if (n == STR_CVT_MAX) {
    // A full conversion writes no terminator, so one goes behind it. For a source that long the
    // destination needs STR_CVT_MAX + 1 elements.
    dst[STR_CVT_MAX] = L'\0';
  }
  return dst;
}

char* StrCpy(char* dst, const wchar_t* src) {
  /* An unconvertible text leaves the empty text rather than an unterminated
     partial conversion. */
  if (wcstombs(dst, src, STR_CVT_MAX) == static_cast<size_t>(-1)) dst[0] = '\0';
  return dst;
}

// Follows strncpy: a shorter source is padded with NULs up to n, and a source of n bytes or more
// leaves dst unterminated. Unlike strncpy the buffers may overlap.
char* StrnCpy(char* dst, const char* src, size_t n) {
  if (!dst || !src) return nullptr;
  size_t k = strnlen(src, n);
  memmove(dst, src, k);
  if (k < n) memset(dst + k, 0, n - k);
  return dst;
}
wchar_t* StrnCpy(wchar_t* dst, const wchar_t* src, size_t n) {
  if (!dst || !src) return nullptr;
  size_t k = wcsnlen(src, n);
  wmemmove(dst, src, k);
  if (k < n) wmemset(dst + k, L'\0', n - k);
  return dst;
}
// The source passes through the scratch, so at most STR_CVT_MAX - 1 characters arrive. An
// unconvertible source fills dst with n NULs.
wchar_t* StrnCpy(wchar_t* dst, const char* src, size_t n) {
  wchar_t ws[STR_CVT_MAX];
  wideScratch(ws, src);
  return wcsncpy(dst, ws, n);
}
char* StrnCpy(char* dst, const wchar_t* src, size_t n) {
  wcstombs(dst, src, n);
  return dst;
}

char* StrCat(char* dst, const char* src) { return strcat(dst, src); }
wchar_t* StrCat(wchar_t* dst, const wchar_t* src) { return wcscat(dst, src); }
wchar_t* StrCat(wchar_t* dst, const char* src) {
  wchar_t ws[STR_CVT_MAX];
  wideScratch(ws, src);
  return wcscat(dst, ws);
}
char* StrCat(char* dst, const wchar_t* src) {
  char buf[STR_NARROW_SCRATCH];
  // If src cannot be converted, dst keeps its old text.
  if (narrowScratch(buf, sizeof buf, src)) strcat(dst, buf);
  return dst;
}
char* StrnCat(char* dst, const char* src, size_t n) { return strncat(dst, src, n); }
wchar_t* StrnCat(wchar_t* dst, const wchar_t* src, size_t n) { return wcsncat(dst, src, n); }
wchar_t* StrnCat(wchar_t* dst, const char* src, size_t n) {
  wchar_t ws[STR_CVT_MAX];
  wideScratch(ws, src);
  return wcsncat(dst, ws, n);
}
char* StrnCat(char* dst, const wchar_t* src, size_t n) {
  char buf[STR_NARROW_SCRATCH];
  if (narrowScratch(buf, sizeof buf, src)) strncat(dst, buf, n);
  return dst;
}

// text must come from malloc, and on success it is freed and replaced by the result. On failure
// null is returned and the caller still owns text, unlike the mixed-type StrApp forms below.
template <typename C>
static C* appendText(C* text, const C* addition) {
  using T = std::char_traits<C>;
  if (!text || !addition) return nullptr;
  size_t a = T::length(text), b = T::length(addition);
  C* r = static_cast<C*>(malloc((a + b + 1) * sizeof(C)));
  if (!r) return nullptr;
  T::copy(r, text, a);
  // The b + 1 copies the terminator too. text is freed only after both copies, so addition may
  // point into it.
  T::copy(r + a, addition, b + 1);
  free(text);
  return r;
}
char* StrApp(char* text, const char* addition) { return appendText(text, addition); }
wchar_t* StrApp(wchar_t* text, const wchar_t* addition) { return appendText(text, addition); }
char* StrApp(char* text, const wchar_t* addition) {
  if (!text) return nullptr;
  // With a null target wcstombs only counts the bytes. A missing or unconvertible addition gives
  // -1, which must not enter the size sum below.
  size_t b = addition ? wcstombs(nullptr, addition, 0) : static_cast<size_t>(-1);
  size_t a = strlen(text);
  char* r = b == static_cast<size_t>(-1) ? nullptr : static_cast<char*>(malloc(a + b + 1));
  if (!r) {
    // This form frees text on failure as well, so the caller must not use the old pointer after
    // the call, whatever the result.
    free(text);
    return nullptr;
  }
  memcpy(r, text, a);
  wcstombs(r + a, addition, b + 1);
  r[a + b] = '\0';
  free(text);
  return r;
}
wchar_t* StrApp(wchar_t* text, const char* addition) {
  if (!text) return nullptr;
  // Works like the form above in the other direction: count first, then allocate, and text is
  // freed on failure too.
  size_t b = addition ? mbstowcs(nullptr, addition, 0) : static_cast<size_t>(-1);
  size_t a = wcslen(text);
  wchar_t* r = b == static_cast<size_t>(-1)
                   ? nullptr
                   : static_cast<wchar_t*>(malloc((a + b + 1) * sizeof(wchar_t)));
  if (!r) {
    free(text);
    return nullptr;
  }
  wmemcpy(r, text, a);
  mbstowcs(r + a, addition, b + 1);
  r[a + b] = L'\0';
  free(text);
  return r;
}

// The copy comes from malloc and belongs to the caller; a null source or a failed allocation gives
// null.
template <typename C>
static C* dupText(const C* src) {
  using T = std::char_traits<C>;
  if (!src) return nullptr;
  size_t n = T::length(src) + 1;
  C* r = static_cast<C*>(malloc(n * sizeof(C)));
  if (r) T::copy(r, src, n);
  return r;
}
char* StrDup(const char* src) { return dupText(src); }
wchar_t* StrDup(const wchar_t* src) { return dupText(src); }
// The first parameter is not used; its type only selects the overload and with it the result type.
char* StrDup(char*, const char* src) { return StrDup(src); }
wchar_t* StrDup(wchar_t*, const wchar_t* src) { return StrDup(src); }
wchar_t* StrDup(wchar_t*, const char* src) {
  if (!src) return nullptr;
  size_t chars = strlen(src) + 1; /* never more characters than bytes */
  // The zeroed elements keep the result terminated even if the conversion stops at an invalid
  // sequence; the characters before that point then remain.
  wchar_t* r = static_cast<wchar_t*>(calloc(chars, sizeof(wchar_t)));
  if (r) mbstowcs(r, src, chars);
  return r;
}
char* StrDup(char*, const wchar_t* src) {
  if (!src) return nullptr;
  // Allows four bytes per character, the longest UTF-8 form, plus room for the terminator.
  size_t size = wcslen(src) * 4 + 4;
  char* r = static_cast<char*>(malloc(size));
  if (r) narrowScratch(r, size, src); /* unconvertible: the empty text */
  return r;
}

char* MemMove(char* dst, const char* src, size_t count) {
  return static_cast<char*>(memmove(dst, src, count));
}
// count is in wide characters here, not in bytes.
wchar_t* MemMove(wchar_t* dst, const wchar_t* src, size_t count) {
  return wmemmove(dst, src, count);
}

// Writes the bytes of one character without a terminator and returns how many. out needs room for
// the longest character of the locale. An unconvertible character gives 0.
int CharConv(char* out, wchar_t c) {
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t n = wcrtomb(out, c, &st);
  if (n == static_cast<size_t>(-1)) {
    out[0] = '\0';
    return 0;
  }
  return static_cast<int>(n);
}
int CharConv(wchar_t* out, char c) {
  if (!byteToWide(c, out) ) {
    *out = L'\0';
    return 0;
  }
  // A NUL byte is stored as L'\0' but reported as 0 characters.
  return c ? 1 : 0;
}
// Returns the bytes consumed from text; 0 stands for the terminator as well as for an invalid
// sequence, and both store L'\0'.
int CharConv(wchar_t* out, const char* text) {
  int n = mbChar(text, out);
  if (n < 0) {
    *out = L'\0';
    return 0;
  }
  return n;
}
int CharConv(char* out, char c) {
  *out = c;
  return 1;
}
int CharConv(wchar_t* out, wchar_t c) {
  *out = c;
  return 1;
}

// Writes two digits per byte, high half first, so 0x3F gives "3F", and out needs 2 * count + 1
// characters. With a count of 0 out is not touched, whereas the wide form stores the empty text.
char* hex2String(char* out, const void* bytes, size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  if (count == 0) return out;
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = digits[b[i] >> 4];
    out[2 * i + 1] = digits[b[i] & 0x0F];
  }
  out[2 * count] = '\0';
  return out;
}
wchar_t* hex2String(wchar_t* out, const void* bytes, size_t count) {
  out[0] = L'\0';
  if (count == 0) return out;
  char* scratch = static_cast<char*>(malloc(2 * count + 1));
  if (!scratch) return out;
  hex2String(scratch, bytes, count);
  // This StrCpy form converts at most STR_CVT_MAX characters, so a longer digit string ends there.
  StrCpy(out, scratch);
  free(scratch);
  return out;
}

char* ReplaceChar(char* text, char from, char to) {
  if (!text) return nullptr;
  // A text of STR_REPLACE_MAX characters or more is cut to that length and returned with nothing
  // replaced.
  if (strnlen(text, STR_REPLACE_MAX) >= static_cast<size_t>(STR_REPLACE_MAX)) {
    text[STR_REPLACE_MAX] = '\0';
    return text;
  }
  if (from == '\0') return text; /* the terminator is never replaced */
  // StrChr compares whole characters, so a byte inside a multibyte character is never replaced. An
  // invalid sequence in the rest of the text ends the replacing. The search resumes behind the
  // hit, so equal from and to still finish.
  for (char* p = StrChr(text, from); p; p = StrChr(p + 1, from)) *p = to;
  return text;
}
wchar_t* ReplaceChar(wchar_t* text, wchar_t from, wchar_t to) {
  if (!text) return nullptr;
  if (wcsnlen(text, STR_REPLACE_MAX) >= static_cast<size_t>(STR_REPLACE_MAX)) {
    text[STR_REPLACE_MAX] = L'\0';
    return text;
  }
  if (from == L'\0') return text;
  for (wchar_t* p = wcschr(text, from); p; p = wcschr(p + 1, from)) *p = to;
  return text;
}

/* ---------------- Comparison ---------------- */

int StrCmp(const char* a, const char* b) {
  // Two nulls, or the same text twice, are equal; apart from that both pointers must be real. The
  // first bytes are compared as unsigned values before strcmp does the rest, so only the sign of
  // the result has a fixed meaning.
  if (a == b) return 0;
  unsigned char ca = static_cast<unsigned char>(a[0]), cb = static_cast<unsigned char>(b[0]);
  if (ca != cb) return ca - cb;
  if (ca == 0) return 0;
  return strcmp(a + 1, b + 1);
}
int StrCmp(const wchar_t* a, const wchar_t* b) { return wcscmp(a, b); }
int StrCmp(const wchar_t* a, const char* b) {
  wchar_t ws[STR_CVT_MAX];
  wideScratch(ws, b);
  return wcscmp(a, ws);
}
int StrCmp(const char* a, const wchar_t* b) {
  char buf[STR_CVT_MAX + 1];
  if (wcstombs(buf, b, STR_CVT_MAX) == static_cast<size_t>(-1)) buf[0] = '\0';
  // At most STR_CVT_MAX - 1 bytes of the converted text take part in the comparison.
  buf[STR_CVT_MAX - 1] = '\0';
  return StrCmp(a, static_cast<const char*>(buf));
}

int StrnCmp(const char* a, const char* b, size_t n) {
  // A limit of 0 has to be caught before the first bytes are read; the later n - 1 would also
  // wrap.
  if (a == b || n == 0) return 0;
  unsigned char ca = static_cast<unsigned char>(a[0]), cb = static_cast<unsigned char>(b[0]);
  if (ca != cb) return ca - cb;
  if (ca == 0) return 0;
  return strncmp(a + 1, b + 1, n - 1);
}
int StrnCmp(const wchar_t* a, const wchar_t* b, size_t n) { return wcsncmp(a, b, n); }
int StrnCmp(const wchar_t* a, const char* b, size_t n) {
  wchar_t ws[STR_CVT_MAX];
  wideScratch(ws, b);
  return wcsncmp(a, ws, n);
}

/* The unbounded comparisons are the bounded ones over the whole text (the
   narrow pair is bounded by its scratch anyway). */
int StriCmp(const char* a, const char* b) { return StrniCmp(a, b, STR_CVT_MAX); }
int StriCmp(const wchar_t* a, const wchar_t* b) { return StrniCmp(a, b, static_cast<size_t>(-1)); }
int StriCmp(const char* a, const wchar_t* b) {
  int r;
  if (nullOrder(a, b, &r)) return r;
  wchar_t wa[STR_CVT_MAX];
  wideScratch(wa, a);
  return iCmpWide(wa, b, static_cast<size_t>(-1));
}
int StriCmp(const wchar_t* a, const char* b) { return StrniCmp(a, b, static_cast<size_t>(-1)); }
// Both texts go through scratches, so at most their first STR_CVT_MAX - 1 characters count
// whatever n says. An unconvertible text compares like the empty one.
int StrniCmp(const char* a, const char* b, size_t n) {
  int r;
  if (nullOrder(a, b, &r)) return r;
  wchar_t wa[STR_CVT_MAX], wb[STR_CVT_MAX];
  wideScratch(wa, a);
  wideScratch(wb, b);
  return iCmpWide(wa, wb, n);
}
int StrniCmp(const wchar_t* a, const wchar_t* b, size_t n) {
  int r;
  if (nullOrder(a, b, &r)) return r;
  return iCmpWide(a, b, n);
}
int StrniCmp(const wchar_t* a, const char* b, size_t n) {
  int r;
  if (nullOrder(a, b, &r)) return r;
  wchar_t wb[STR_CVT_MAX];
  wideScratch(wb, b);
  return iCmpWide(a, wb, n);
}

int StrColl(const char* a, const char* b) {
  int r;
  // A missing text is settled here because strcoll needs two real ones.
  if (nullOrder(a, b, &r)) return r;
  return strcoll(a, b);
}
int StrColl(const wchar_t* a, const wchar_t* b) {
  int r;
  if (nullOrder(a, b, &r)) return r;
  return wcscoll(a, b);
}

/* 1 when map leaves every character of s as it is (a NULL text too). */
template <typename C>
static int unchangedBy(const C* s, C (*map)(C)) {
  if (!s) return 1;
  // Characters without case map to themselves, so "abc1" passes as lower case, "123" as both lower
  // and upper, and the empty text as either.
  for (; *s; ++s)
    if (map(*s) != *s) return 0;
  return 1;
}
int IsStrLower(const char* s) { return unchangedBy<char>(s, ToLower); }
int IsStrLower(const wchar_t* s) { return unchangedBy<wchar_t>(s, ToLower); }
int IsStrUpper(const char* s) { return unchangedBy<char>(s, ToUpper); }
int IsStrUpper(const wchar_t* s) { return unchangedBy<wchar_t>(s, ToUpper); }

/* ---------------- Search ---------------- */

char* StrStr(const char* text, const char* pattern) {
  // An empty pattern gives null here, where strstr itself would return text.
  if (!text || !pattern || !*text || !*pattern) return nullptr;
  return const_cast<char*>(strstr(text, pattern));
}
wchar_t* StrStr(const wchar_t* text, const wchar_t* pattern) {
  if (!text || !pattern || !*text || !*pattern) return nullptr;
  return const_cast<wchar_t*>(wcsstr(text, pattern));
}

template <typename C>
static C* striSearch(const C* text, const C* pattern) {
  if (!text || !pattern || !*text || !*pattern) return nullptr;
  for (const C* t = text; *t; ++t) {
    const C* a = t;
    const C* p = pattern;
    while (*a && *p && ToLower(*a) == ToLower(*p)) {
      ++a;
      ++p;
    }
    // The pattern is tested before the text, because a match that finishes exactly at the end of
    // the text leaves both at their terminators.
    if (!*p) return const_cast<C*>(t);
    // Later starting points have even less text left, so none can match. With "xab" and "abc" the
    // try at 'a' runs out after "ab" and the search ends.
    if (!*a) return nullptr; /* the text ended inside a partial match */
  }
  return nullptr;
}
char* StrStri(const char* text, const char* pattern) { return striSearch(text, pattern); }
wchar_t* StrStri(const wchar_t* text, const wchar_t* pattern) {
  return striSearch(text, pattern);
}

// Finds a one-byte character by walking whole characters. Null comes back for an empty text, even
// when c is NUL, for a c that is no character by itself, and for an invalid sequence anywhere in
// the text, even behind a match.
char* StrChr(const char* text, char c) {
  wchar_t wc;
  if (!*text || !byteToWide(c, &wc)) return nullptr;
  size_t len;
  long at = findNarrow(text, [&](wchar_t x) { return x == wc; }, &len);
  if (at == -1) return nullptr;
  // findNarrow stops at the terminator without testing it, so a search for NUL is answered from
  // the length.
  if (wc == L'\0') return const_cast<char*>(text + len);
  return at < 0 ? nullptr : const_cast<char*>(text + at);
}
wchar_t* StrChr(const wchar_t* text, wchar_t c) { return const_cast<wchar_t*>(wcschr(text, c)); }

char* StriChr(const char* text, char c) {
  if (!text) return nullptr;
  // Searching for both cases at once finds whichever comes first. For a NUL the set is empty and
  // StrpBrk returns null.
  char set[3] = {ToLower(c), ToUpper(c), '\0'};
  return StrpBrk(text, set);
}
wchar_t* StriChr(const wchar_t* text, wchar_t c) {
  if (!text) return nullptr;
  wchar_t set[3] = {ToLower(c), ToUpper(c), L'\0'};
  return StrpBrk(text, set);
}

// Finds the last occurrence. *code tells a bad text from a plain miss: 207 for an invalid
// sequence, otherwise 0, and code may be null.
char* StrrChr(const char* text, char c, int* code) {
  if (code) *code = 0;
  wchar_t wc;
  if (!*text || !byteToWide(c, &wc)) return nullptr;
  const char* p = text;
  const char* last = nullptr;
  for (;;) {
    wchar_t x;
    int len = mbChar(p, &x);
    if (len < 0) {
      if (code) *code = 207;
      return nullptr;
    }
    // Recorded before the end test, so a search for NUL returns the terminator.
    if (x == wc) last = p;
    if (len == 0) break;
    p += len;
  }
  return const_cast<char*>(last);
}
char* StrrChr(const char* text, char c) { return StrrChr(text, c, nullptr); }
wchar_t* StrrChr(const wchar_t* text, wchar_t c, int* code) {
  if (code) *code = 0;
  return const_cast<wchar_t*>(wcsrchr(text, c));
}
wchar_t* StrrChr(const wchar_t* text, wchar_t c) { return StrrChr(text, c, nullptr); }

char* StrpBrk(const char* text, const char* set) {
  if (!text || !set || !*text || !*set) return nullptr;
  wchar_t ws[STR_CVT_MAX + 1];
  // Covers a set that cannot be converted as well as one that comes out empty.
  if (wideSet(ws, set) <= 0) return nullptr;
  size_t len;
  long at = findNarrow(text, [&](wchar_t x) { return inSet(ws, x); }, &len);
  // Negative covers both no match and an invalid sequence somewhere in the text.
  return at < 0 ? nullptr : const_cast<char*>(text + at);
}
wchar_t* StrpBrk(const wchar_t* text, const wchar_t* set) {
  if (!text || !set || !*text || !*set) return nullptr;
  return const_cast<wchar_t*>(wcspbrk(text, set));
}

/* Bytes of the leading characters of text that are in set (inside true) or
   not in it (inside false). Spans stop at a byte sequence that is not a
   valid character. */
static size_t spanNarrow(const char* text, const char* set, bool inside) {
  if (!text || !set || !*text || !*set) return 0;
  wchar_t ws[STR_CVT_MAX + 1];
  // An unconvertible set acts as one without members: StrSpn then gives 0, and StrcSpn runs to the
  // end of the text or to the first invalid sequence.
  if (wideSet(ws, set) < 0) ws[0] = L'\0';
  const char* p = text;
  for (;;) {
    wchar_t x;
    int len = mbChar(p, &x);
    // The length is tested first because x holds no character after an invalid sequence. For
    // "aab1" the set "ab" gives a StrSpn of 3, and the set "1" a StrcSpn of 3.
    if (len <= 0 || inSet(ws, x) != inside) break;
    p += len;
  }
  return static_cast<size_t>(p - text);
}
size_t StrSpn(const char* text, const char* set) { return spanNarrow(text, set, true); }
size_t StrSpn(const wchar_t* text, const wchar_t* set) {
  if (!text || !set || !*text || !*set) return 0;
  return wcsspn(text, set);
}
size_t StrcSpn(const char* text, const char* set) { return spanNarrow(text, set, false); }
size_t StrcSpn(const wchar_t* text, const wchar_t* set) {
  // An empty set gives 0 here, although wcscspn would count the whole text.
  if (!text || !set || !*text || !*set) return 0;
  return wcscspn(text, set);
}

char* StrTok(char* text, const char* delimiters, char** save) {
  // strtok_r overwrites delimiters in text with NULs and keeps its place in *save, so text must be
  // writable and save must be passed on unchanged between calls.
  return strtok_r(text, delimiters, save);
}
wchar_t* StrTok(wchar_t* text, const wchar_t* delimiters, wchar_t** save) {
  if (!delimiters || !*delimiters) return nullptr;
  return wcstok(text, delimiters, save);
}

/* ---------------- Case and character mapping ---------------- */

static wint_t upperW(wint_t c) { return towupper(c); }
static wint_t lowerW(wint_t c) { return towlower(c); }

// The limit of -1 cast to size_t is the largest value, so the mapping runs to the terminator.
char* psStrUpper(char* s) { return s ? mapNarrow(s, static_cast<size_t>(-1), upperW) : nullptr; }
char* psStrLower(char* s) { return s ? mapNarrow(s, static_cast<size_t>(-1), lowerW) : nullptr; }
char* StrUpper(char* s) { return psStrUpper(s); }
char* StrLower(char* s) { return psStrLower(s); }
/* Case mapping of wide text in place, at most n characters. */
static wchar_t* mapWide(wchar_t* s, size_t n, wint_t (*map)(wint_t)) {
  if (!s) return nullptr;
  // Each element is replaced by exactly one other, so the length cannot change.
  for (size_t i = 0; i < n && s[i]; ++i) s[i] = static_cast<wchar_t>(map(static_cast<wint_t>(s[i])));
  return s;
}
wchar_t* StrUpper(wchar_t* s) { return mapWide(s, static_cast<size_t>(-1), upperW); }
wchar_t* StrLower(wchar_t* s) { return mapWide(s, static_cast<size_t>(-1), lowerW); }
char* StrnUpper(char* s, size_t n) { return s ? mapNarrow(s, n, upperW) : nullptr; }
wchar_t* StrnUpper(wchar_t* s, size_t n) { return mapWide(s, n, upperW); }

/* ASCII-only case mapping: letters from..from+25 change by the 0x20 bit. */
template <typename C>
static C* map7Bit(C* s, bool toUpper) {
  if (!s) return nullptr;
  const C first = toUpper ? C('a') : C('A');
  // Upper and lower case differ only in bit 0x20: 'q' is 0x71 and 0x71 & ~0x20 is 0x51, 'Q'. Bytes
  // of multibyte UTF-8 characters lie outside both letter ranges and stay as they are.
  for (C* p = s; *p; ++p)
    if (*p >= first && *p <= first + 25) *p = static_cast<C>(toUpper ? *p & ~0x20 : *p | 0x20);
  return s;
}
char* StrUpper7Bit(char* s) { return map7Bit(s, true); }
wchar_t* StrUpper7Bit(wchar_t* s) { return map7Bit(s, true); }
char* StrLower7Bit(char* s) { return map7Bit(s, false); }
wchar_t* StrLower7Bit(wchar_t* s) { return map7Bit(s, false); }

// The C character functions accept only unsigned char values and EOF. Where char is signed, byte
// 0xE9 would otherwise reach them as -23.
static inline int ub(char c) { return static_cast<unsigned char>(c); }
static inline wint_t uw(wchar_t c) { return static_cast<wint_t>(c); }

char ToUpper(char c) { return static_cast<char>(toupper(ub(c))); }
wchar_t ToUpper(wchar_t c) { return static_cast<wchar_t>(towupper(uw(c))); }
char ToLower(char c) { return static_cast<char>(tolower(ub(c))); }
wchar_t ToLower(wchar_t c) { return static_cast<wchar_t>(towlower(uw(c))); }

// These tests pass on the library's result, which is any nonzero value for true, so compare it
// with 0 and not with 1.
int IsSpace(char c) { return isspace(ub(c)); }
int IsSpace(wchar_t c) { return iswspace(uw(c)); }
int IsAlpha(char c) { return isalpha(ub(c)); }
int IsAlpha(wchar_t c) { return iswalpha(uw(c)); }
int IsDigit(char c) { return isdigit(ub(c)); }
int IsDigit(wchar_t c) { return iswdigit(uw(c)); }
int IsLower(char c) { return islower(ub(c)); }
int IsLower(wchar_t c) { return iswlower(uw(c)); }
int IsUpper(char c) { return isupper(ub(c)); }
int IsUpper(wchar_t c) { return iswupper(uw(c)); }
int IsPrint(char c) { return isprint(ub(c)); }
int IsPrint(wchar_t c) { return iswprint(uw(c)); }
int IsAlnum(char c) { return isalnum(ub(c)); }
int IsAlnum(wchar_t c) { return iswalnum(uw(c)); }
int IsCntrl(char c) { return iscntrl(ub(c)); }
int IsCntrl(wchar_t c) { return iswcntrl(uw(c)); }
int IsGraph(char c) { return isgraph(ub(c)); }
int IsGraph(wchar_t c) { return iswgraph(uw(c)); }

/* ---------------- Numbers ---------------- */

long StrToL(const char* s, char** end, int base) { return strtol(s, end, base); }
long StrToL(const wchar_t* s, wchar_t** end, int base) { return wcstol(s, end, base); }
double StrToD(const char* s, char** end) { return strtod(s, end); }
double StrToD(const wchar_t* s, wchar_t** end) { return wcstod(s, end); }
unsigned long StrToUl(const char* s, char** end, int base) { return psStrToUl(s, end, base); }
unsigned long StrToUl(const wchar_t* s, wchar_t** end, int base) { return psStrToUl(s, end, base); }
long long StrToLL(const char* s, char** end, int base) { return psStrToLL(s, end, base); }
long long StrToLL(const wchar_t* s, wchar_t** end, int base) { return psStrToLL(s, end, base); }
unsigned long long StrToUll(const char* s, char** end, int base) { return psStrToUll(s, end, base); }
unsigned long long StrToUll(const wchar_t* s, wchar_t** end, int base) {
  return psStrToUll(s, end, base);
}

unsigned long psStrToUl(const char* s, char** end, int base) { return strtoul(s, end, base); }
long long psStrToLL(const char* s, char** end, int base) { return strtoll(s, end, base); }
unsigned long long psStrToUll(const char* s, char** end, int base) {
  return strtoull(s, end, base);
}

/* The wide forms parse the narrow conversion of the text; the numeric syntax
   is ASCII, so bytes consumed equal characters consumed. */
template <typename T, typename F>
static T parseWide(const wchar_t* s, wchar_t** end, int base, F narrowParse) {
  char buf[STR_NARROW_SCRATCH];
  size_t n = wcstombs(buf, s, sizeof buf - 1);
  // A count that fills the buffer may mean the text was cut, so it is treated like a failed
  // conversion.
  if (n == static_cast<size_t>(-1) || n >= sizeof buf - 1) {
    /* Not convertible or too long: parse the leading ASCII characters, which
       hold every character a number can consist of. */
    size_t i = 0;
    // The test for s[i] > 0 stops at the terminator, and the index limit leaves room for the NUL
    // stored after the loop.
    while (i < sizeof buf - 1 && s[i] > 0 && s[i] < 0x80) {
      buf[i] = static_cast<char>(s[i]);
      ++i;
    }
    buf[i] = '\0';
  } else {
    buf[n] = '\0';
  }
  char* e = buf;
  T v = narrowParse(buf, &e, base);
  // The narrow offset is carried over to the wide text: L"42kg" in base 10 gives 42 with e - buf =
  // 2, so *end points at L"kg". If no number is found, e stays at buf and *end is s.
  if (end) *end = const_cast<wchar_t*>(s + (e - buf));
  return v;
}

// The C parser is passed in, so overflow and base handling are those of strtoul; the two functions
// below do the same with their own parsers.
unsigned long psStrToUl(const wchar_t* s, wchar_t** end, int base) {
  return parseWide<unsigned long>(s, end, base, strtoul);
}
long long psStrToLL(const wchar_t* s, wchar_t** end, int base) {
  return parseWide<long long>(s, end, base, strtoll);
}
unsigned long long psStrToUll(const wchar_t* s, wchar_t** end, int base) {
  return parseWide<unsigned long long>(s, end, base, strtoull);
}

int cvtFromWide(const wchar_t*, char*, size_t) { return -1; }
int cvtToWide(wchar_t*, const char*, size_t) { return -1; }
