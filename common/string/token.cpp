/* Keyword abbreviations, tokens, byte dumps, yes/no words and option-file
   lines. */
#include "common/string/token.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "common/string/strfn.h"

namespace {

/* EBCDIC byte to ASCII byte (code page 1047 for the printable part). */
const unsigned char kEbcdicToAscii[256] = {
    0x00, 0x01, 0x02, 0x03, 0xCF, 0x09, 0xD3, 0x7F, 0xD4, 0xD5, 0xC3, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0xC7, 0x0A, 0x08, 0xC9, 0x18, 0x19, 0xCC, 0xCD, 0x83, 0x1D, 0xD2, 0x1F,
    0x81, 0x82, 0x1C, 0x84, 0x86, 0x0A, 0x17, 0x1B, 0x89, 0x91, 0x92, 0x95, 0xA2, 0x05, 0x06, 0x07,
    0xE0, 0xEE, 0x16, 0xE5, 0xD0, 0x1E, 0xEA, 0x04, 0x8A, 0xF6, 0xC6, 0xC2, 0x14, 0x15, 0xC1, 0x1A,
    0x20, 0xA6, 0xE1, 0x80, 0xEB, 0x90, 0x9F, 0xE2, 0xAB, 0x8B, 0x9B, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xA9, 0xAA, 0x9C, 0xDB, 0xA5, 0x99, 0xE3, 0xA8, 0x9E, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    0x2D, 0x2F, 0xDF, 0xDC, 0x9A, 0xDD, 0xDE, 0x98, 0x9D, 0xAC, 0xBA, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xD7, 0x88, 0x94, 0xB0, 0xB1, 0xB2, 0xFC, 0xD6, 0xFB, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xF8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x96, 0xA4, 0xF3, 0xAF, 0xAE, 0xC5,
    0x8C, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x97, 0x87, 0xCE, 0x93, 0xF1, 0xFE,
    0xC8, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xEF, 0xC0, 0xDA, 0x5B, 0xF2, 0xF9,
    0xB5, 0xB6, 0xFD, 0xB7, 0xB8, 0xB9, 0xE6, 0xBB, 0xBC, 0xBD, 0x8D, 0xD9, 0xBF, 0x5D, 0xD8, 0xC4,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xCB, 0xCA, 0xBE, 0xE8, 0xEC, 0xED,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xA1, 0xAD, 0xF5, 0xF4, 0xA3, 0x8F,
    0x5C, 0xE7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xA0, 0x85, 0x8E, 0xE9, 0xE4, 0xD1,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xF7, 0xF0, 0xFA, 0xA7, 0xFF};

// Each word is upper case with a blank on both sides, the last one included, because
// utilParseToggle searches for the word wrapped in blanks. A new word must keep that shape.
const char kYesList[] =
    " YES YE Y YUP TRUE T ON YOUBETCHA OUI SI JA 1 COOL AFFIRMATIVE 10-4 WAY EXCELLENT BODACIOUS SURE ";
const char kNoList[] = " NO N NOPE FALSE F OFF OF NOWAYMAN NON NEIN 0 UNCOOL NEGATIVE BOGUS ";

/* Byte length of the multibyte character at p; an invalid byte counts 1. */
inline int charLen(const char* p) {
  // Scans advance by this result, so it must be at least 1 or they would stall on a bad byte.
  int n = CharSize(p);
  return n > 0 ? n : 1;
}

inline bool isQuote(char c) { return c == '"' || c == '\''; }
inline bool isQuote(wchar_t c) { return c == L'"' || c == L'\''; }

/* The character at p is one byte long. */
inline bool oneByte(const char* p) { return CharSize(p) == 1; }

// Stops at the NUL too, so the result can be dereferenced even when the text is all blanks.
const char* skipSpace(const char* p) {
  while (*p && IsSpace(*p)) p += charLen(p);
  return p;
}
const wchar_t* skipSpace(const wchar_t* p) {
  while (*p && iswspace(static_cast<wint_t>(*p))) ++p;
  return p;
}

/* Output sink of the byte renderer: a stream (buffered in chunks) or a
   caller's buffer. */
class Sink {
 public:
  // buf_ points into the object itself here, so a copied Sink would write into the chunk of its
  // source; pass it by reference.
  explicit Sink(FILE* f) : file_(f), buf_(chunk_) {}
  explicit Sink(char* b) : file_(nullptr), buf_(b) {}
  // Writes out the last partial chunk, so the Sink must be destroyed before its stream is closed.
  ~Sink() { flush(); }
  // A stream chunk is emptied as soon as it is full, which keeps used_ below 512 on entry. A
  // caller's buffer is not bounded here and must have room for the whole text and its NUL.
  void put(char c) {
    buf_[used_++] = c;
    if (file_ && used_ == sizeof chunk_) flush();
  }
  // Only a buffer gets a NUL; in a stream it would become part of the output.
  void finish() {
    if (!file_) buf_[used_] = '\0';
  }

 private:
  void flush() {
    if (file_ && used_) fwrite(chunk_, 1, used_, file_);
    // For a caller's buffer used_ is the running write position and must not go back to 0.
    if (file_) used_ = 0;
  }
  // Null selects buffer mode.
  FILE* file_;
  char* buf_;
  size_t used_ = 0;
  char chunk_[512];
};

/* Bytes read as a text of at most count bytes: 1 when every character
   before the first NUL is one byte long. */
bool singleByteText(const unsigned char* bytes, int count) {
  const char* p = reinterpret_cast<const char*>(bytes);
  for (int i = 0; i < count && p[i]; ++i) {
    wchar_t wc;
    mbstate_t st;
    memset(&st, 0, sizeof st);
    // Each byte is offered alone with a fresh state, so nothing past count is read. The lead byte
    // of a longer character gives -2 and an invalid byte -1, both as size_t, and neither equals 1.
    if (mbrtowc(&wc, p + i, 1, &st) != 1) return false;
  }
  return true;
}

// Turns each byte into characters by form and ends the output with finish. The form is settled
// before the loop, so one byte that is no character of its own switches the whole run from text to
// hex.
void render(Sink& out, const unsigned char* bytes, int count, CharForm form) {
  static const char digits[] = "0123456789ABCDEF";
  // As an int, a value without a case of its own reaches the default branch and prints like text.
  int f = static_cast<int>(form);
  if (f == CF_TEXT && !singleByteText(bytes, count)) f = CF_HEX;
  int blanks = 0;
  for (int i = 0; i < count; ++i) {
    unsigned char b = bytes[i];
    switch (f) {
      case CF_EBCDIC: {
        char c = static_cast<char>(kEbcdicToAscii[b]);
        out.put(IsPrint(c) ? c : '.');
        break;
      }
      case CF_HEX_GROUPED:
        if (i > 0 && i % 4 == 0) {
          out.put(' ');
          // Eight groups of four bytes make a line: the eighth blank comes at i = 32, and the line
          // feed follows it.
          if (++blanks % 8 == 0) out.put('\n');
        }
        /* fall through */
      case CF_HEX:
        // High half first: 0xAB gives A, then B.
        out.put(digits[b >> 4]);
        out.put(digits[b & 0x0F]);
        break;
      default: {
        char c = static_cast<char>(b);
        out.put(IsPrint(c) ? c : '.');
        break;
      }
    }
  }
  out.finish();
}

}  // namespace

/* ---------------- Abbrev ---------------- */

template <typename C>
static int abbrevImpl(const C* word, const C* keyword, int minLen) {
  size_t wl = StrLen(word), kl = StrLen(keyword);
  // An empty word never matches, not even with a minimum of 0.
  if (wl == 0 || wl > kl) return 0;
  // Below the minimum only the full keyword counts, so AB matches AB with a minimum of 4. A
  // negative minimum is taken as 0, since the cast to size_t would make it huge.
  if (wl < static_cast<size_t>(minLen < 0 ? 0 : minLen)) return StrCmp(word, keyword) == 0;
  for (size_t i = 0; i < wl; ++i)
    if (word[i] != keyword[i]) return 0;
  return 1;
}
int Abbrev(const char* word, const char* keyword, int minLen) {
  return abbrevImpl(word, keyword, minLen);
}
int Abbrev(const wchar_t* word, const wchar_t* keyword, int minLen) {
  return abbrevImpl(word, keyword, minLen);
}

/* ---------------- GetToken ---------------- */

char* GetToken(char** cursor, char* out, size_t size) {
  // There is no room for a NUL, and size - 1 would wrap around in the loop. The cursor stays where
  // it was.
  if (size == 0) return out;
  const char* p = skipSpace(*cursor);
  size_t n = 0;
  while (*p && !IsSpace(*p) && n < size - 1) out[n++] = *p++;
  // The loop stops at size - 1 characters at the latest, so the NUL fits. The cursor is left on
  // the first character not copied, and the next call goes on inside a long word. With size 1
  // nothing but leading blanks is passed.
  out[n] = '\0';
  *cursor = const_cast<char*>(p);
  return out;
}

wchar_t* GetToken(wchar_t** cursor, wchar_t* out, size_t size) {
  if (size == 0) return out;
  const wchar_t* p = skipSpace(*cursor);
  size_t n = 0;
  while (*p && !iswspace(static_cast<wint_t>(*p)) && n < size - 1) out[n++] = *p++;
  out[n] = L'\0';
  *cursor = const_cast<wchar_t*>(p);
  return out;
}

/* ---------------- GetQuotedToken ---------------- */

/* Copies [from, to) into out when it fits; moves the cursor past the element
   that ended the token. */
template <typename C>
static int finishToken(C** cursor, C* out, const C* from, const C* to) {
  size_t len = static_cast<size_t>(to - from);
  *cursor = const_cast<C*>(to);
  // out is still the empty string that the caller stored, and the cursor already stands at the end
  // of the token.
  if (len > static_cast<size_t>(TOKEN_QUOTED_MAX)) return RC_TOKEN_TOO_LONG;
  memcpy(out, from, len * sizeof(C));
  out[len] = C(0);
  // Passes the closing quote of a quoted token or the blank after any other; at the NUL the cursor
  // stays.
  if (**cursor) ++*cursor;
  return 0;
}

// Reads either a token enclosed in quotes, returned without them, or a plain word that may contain
// a quoted value after '=', returned with its quotes. The first branch leaves only by return, so
// the second scan never starts on a quote.
int GetQuotedToken(char** cursor, char* out) {
  // Cleared first, so every error return leaves an empty token.
  out[0] = '\0';
  const char* p = skipSpace(*cursor);
  *cursor = const_cast<char*>(p);
  if (!*p) return 0;

  if (isQuote(*p) && oneByte(p)) {
    const char q = *p;
    const char* s = p + 1;
    // The opening double quote counts as the first, so the count is even at a proper closing one.
    int dquotes = q == '"' ? 1 : 0;
    for (const char* c = s;; c += charLen(c)) {
      if (!*c) {
        *cursor = const_cast<char*>(c);
        // Text that is already too long is reported as such even though its quote is also missing.
        return c - s > TOKEN_QUOTED_MAX ? RC_TOKEN_TOO_LONG : RC_TOKEN_UNBALANCED;
      }
      if (!oneByte(c)) continue;
      if (*c == '"') ++dquotes;
      // A double quote directly after the opening one is not taken as the end: "" runs on to the
      // NUL and is unbalanced, while ""x"" followed by a blank gives "x" with its quotes.
      if (*c == q && !(q == '"' && c == s) && dquotes % 2 == 0 && (!c[1] || IsSpace(c[1])))
        return finishToken(cursor, out, s, c);
    }
  }

  char open = 0; /* quote of a value opened after '=' */
  bool closed = false;
  int dquotes = 0;
  const char* t = p;
  for (; *t; t += charLen(t)) {
    // Blanks end the token only outside a quoted value, so key="a b" stays in one piece.
    if (!open && IsSpace(*t)) break;
    if (!isQuote(*t) || !oneByte(t)) continue;
    if (*t == '"') ++dquotes;
    if (open) {
      // Here only a space or the end may follow the closing quote.
      if (*t == open && dquotes % 2 == 0 && (!t[1] || t[1] == ' ')) {
        // Steps over the closing quote so that it stays part of the token.
        ++t;
        closed = true;
        break;
      }
    } else if (t > p && t[-1] == '=') {
      open = *t;
    } else if (!t[1]) {
      *cursor = const_cast<char*>(t);
      // A quote that ends the text without having opened a value is an error, as in abc". Inside a
      // word, as in a"b, it is ordinary content.
      return RC_TOKEN_UNBALANCED;
    }
  }
  if (open && !closed) {
    *cursor = const_cast<char*>(t);
    return RC_TOKEN_UNBALANCED;
  }
  return finishToken(cursor, out, p, t);
}

// Same two forms as the narrow overload, but without counting double quotes: the first matching
// quote must close, or the call fails with the cursor on it.
int GetQuotedToken(wchar_t** cursor, wchar_t* out) {
  out[0] = L'\0';
  const wchar_t* p = skipSpace(*cursor);
  *cursor = const_cast<wchar_t*>(p);
  if (!*p) return 0;

  if (isQuote(*p)) {
    const wchar_t q = *p;
    const wchar_t* s = p + 1;
    const wchar_t* c = s;
    while (*c && *c != q) ++c;
    if (!*c) {
      *cursor = const_cast<wchar_t*>(c);
      return c - s > TOKEN_QUOTED_MAX ? RC_TOKEN_TOO_LONG : RC_TOKEN_UNBALANCED;
    }
    // For "a"b c the cursor stays on the second quote, so the rest is "b c.
    if (c[1] && !iswspace(static_cast<wint_t>(c[1]))) {
      *cursor = const_cast<wchar_t*>(c);
      return RC_TOKEN_UNBALANCED;
    }
    return finishToken(cursor, out, s, c);
  }

  wchar_t open = 0;
  bool closed = false;
  const wchar_t* t = p;
  for (; *t; ++t) {
    if (!open && iswspace(static_cast<wint_t>(*t))) break;
    if (!isQuote(*t)) continue;
    if (open) {
      if (*t == open) {
        if (t[1] && t[1] != L' ') {
          *cursor = const_cast<wchar_t*>(t);
          return RC_TOKEN_UNBALANCED;
        }
        ++t;
        closed = true;
        break;
      }
    } else if (t > p && t[-1] == L'=') {
      open = *t;
    } else if (!t[1]) {
      *cursor = const_cast<wchar_t*>(t);
      return RC_TOKEN_UNBALANCED;
    }
  }
  // The text ended inside the value, and the cursor is left at the NUL.
  if (open && !closed) {
    *cursor = const_cast<wchar_t*>(t);
    return RC_TOKEN_UNBALANCED;
  }
  return finishToken(cursor, out, p, t);
}

/* ---------------- PrintStr ---------------- */

void PrintStr(FILE* stream, const unsigned char* bytes, int count, CharForm form) {
  if (!stream || count <= 0) return;
  // The destructor hands the remaining characters to the stream on return.
  Sink out(stream);
  render(out, bytes, count, form);
}

char* PrintStrToBuf(char* buf, const unsigned char* bytes, int count, CharForm form) {
  // Returns before the Sink exists, so buf is not even terminated.
  if (count <= 0) return buf;
  Sink out(buf);
  render(out, bytes, count, form);
  return buf;
}

/* ---------------- utilParseToggle ---------------- */

int utilParseToggle(const char* word, int yesValue, int noValue) {
  char pattern[32];
  // Two blanks and the NUL leave 29 characters for the word; a longer one would be cut and could
  // match wrongly.
  if (!word || strlen(word) > sizeof pattern - 3) return TOGGLE_UNKNOWN;
  snprintf(pattern, sizeof pattern, " %s ", word);
  StrUpper(pattern);
  // The blanks in the pattern make ES miss YES.
  if (StrStr(kYesList, pattern)) return yesValue;
  if (StrStr(kNoList, pattern)) return noValue;
  return TOGGLE_UNKNOWN;
}

/* ---------------- Option-file lines ---------------- */

char* utGetNextLine(char* buf, int size, FILE* stream, int* lineNo, int, int) {
  if (size < 2 || !stream) return nullptr; /* fgets could not make progress */
  for (;;) {
    if (!fgets(buf, size, stream)) return nullptr;
    // Counted before the line is judged, so skipped lines are included. A line longer than the
    // buffer takes several reads and adds one for each.
    if (lineNo) ++*lineNo;
    size_t len = strlen(buf);
    // Removes one character at most, so a line ending in CR LF keeps its CR.
    if (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) buf[len - 1] = '\0';
    const char* p = skipSpace(buf);
    // The blanks are skipped only for the test; the caller gets the line with its indentation.
    if (*p && *p != '*') return buf;
  }
}

FILE* utFileOpen(const char* path, const char* mode, int* rc, int) {
  // Holds a mode of up to 14 characters, the added e and the NUL.
  char m[16];
  /* Close-on-exec: the stream's descriptor is never inherited. */
  snprintf(m, sizeof m, "%se", mode);
  FILE* f = fopen(path, m);
  // Written on success only; on failure the caller's value stays and null is returned.
  if (f && rc) *rc = 0;
  return f;
}
