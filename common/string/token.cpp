/* Keyword abbreviations, tokens, byte dumps and yes/no words. */
#include "common/string/token.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "common/nls/nlslocale.h"
#include "common/string/strfn.h"

namespace {

// Words are looked up as " WORD ", so each entry, including the first and last, needs a blank on
// both sides. Keep the blanks single: an empty word becomes two blanks and would match a doubled
// one. Entries must be upper case because the word is raised before the search.
const char kYesList[] =
    " YES YE Y YUP TRUE T ON YOUBETCHA OUI SI JA 1 COOL AFFIRMATIVE 10-4 WAY EXCELLENT BODACIOUS SURE ";
const char kNoList[] = " NO N NOPE FALSE F OFF OF NOWAYMAN NON NEIN 0 UNCOOL NEGATIVE BOGUS ";

/* Byte length of the multibyte character at p; an invalid byte counts 1. */
inline int charLen(const char* p) {
  int n = CharSize(p);
  // CharSize gives 0 at NUL and -1 for an invalid byte; counting 1 instead keeps the scanning
  // loops moving forward.
  return n > 0 ? n : 1;
}

inline bool isQuote(char c) { return c == '"' || c == '\''; }
inline bool isQuote(wchar_t c) { return c == L'"' || c == L'\''; }

/* The character at p is one byte long. */
inline bool oneByte(const char* p) { return CharSize(p) == 1; }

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
  explicit Sink(FILE* f) : file_(f), buf_(chunk_) {}
  explicit Sink(char* b) : file_(nullptr), buf_(b) {}
  // Writes the last partly filled chunk, so a stream has its full output only once the sink is
  // gone.
  ~Sink() { flush(); }
  // A stream sink empties its chunk as soon as it is full, which leaves room for the next byte. A
  // buffer sink has no size to check: the caller must provide room for the whole output and its
  // terminator, 76 bytes for 33 grouped bytes.
  void put(char c) {
    buf_[used_++] = c;
    if (file_ && used_ == sizeof chunk_) flush();
  }
  void finish() {
    if (!file_) buf_[used_] = '\0';
  }

 private:
  void flush() {
    if (file_ && used_) fwrite(chunk_, 1, used_, file_);
    if (file_) used_ = 0;
  }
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
    // Offering one byte with a fresh state means that a lead byte such as C3 in UTF-8 is reported
    // as incomplete rather than completed from the bytes after it. Nothing past count is read.
    if (mbrtowc(&wc, p + i, 1, &st) != 1) return false;
  }
  return true;
}

void render(Sink& out, const unsigned char* bytes, int count, CharForm form) {
  static const char digits[] = "0123456789ABCDEF";
  int f = static_cast<int>(form);
  // Decided once for the whole dump, so text and hex are never mixed in one output.
  if (f == CF_TEXT && !singleByteText(bytes, count)) f = CF_HEX;
  int blanks = 0;
  for (int i = 0; i < count; ++i) {
    unsigned char b = bytes[i];
    switch (f) {
      case CF_EBCDIC: {
        char c = static_cast<char>(ebcdictoascii[b]);
        out.put(IsPrint(c) ? c : '.');
        break;
      }
      case CF_HEX_GROUPED:
        // The separator is written before a group, so there is none at the start or end: 4 bytes
        // give "61626364" and 5 give "61626364 65".
        if (i > 0 && i % 4 == 0) {
          out.put(' ');
          if (++blanks % 8 == 0) out.put('\n');
        }
        /* fall through */
      case CF_HEX:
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
  if (wl == 0 || wl > kl) return 0;
  // A word below the minimum still counts when it is the complete keyword. A negative minimum is
  // raised to 0 first, since the cast to size_t would turn it into a huge one.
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
  if (size == 0) return out;
  const char* p = skipSpace(*cursor);
  // One element of size is kept for the terminator. When out fills up, the cursor stays inside the
  // word and the next call returns the rest as a token of its own.
  size_t n = 0;
  while (*p && !IsSpace(*p) && n < size - 1) out[n++] = *p++;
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
  // The cursor is moved before the length check, so a token that is too long is still passed and
  // leaves the cursor on the element that ended it. The out buffer then keeps the empty text set
  // by the caller.
  size_t len = static_cast<size_t>(to - from);
  *cursor = const_cast<C*>(to);
  if (len > static_cast<size_t>(TOKEN_QUOTED_MAX)) return RC_TOKEN_TOO_LONG;
  memcpy(out, from, len * sizeof(C));
  out[len] = C(0);
  // Steps over a closing quote or the blank after an unquoted token, but never past the
  // terminator.
  if (**cursor) ++*cursor;
  return 0;
}

int GetQuotedToken(char** cursor, char* out) {
  out[0] = '\0';
  const char* p = skipSpace(*cursor);
  *cursor = const_cast<char*>(p);
  if (!*p) return 0;

  if (isQuote(*p) && oneByte(p)) {
    const char q = *p;
    const char* s = p + 1;
    // The opening double quote is counted already, so an even count means that the double quotes
    // seen so far are paired.
    int dquotes = q == '"' ? 1 : 0;
    for (const char* c = s;; c += charLen(c)) {
      if (!*c) {
        *cursor = const_cast<char*>(c);
        return c - s > TOKEN_QUOTED_MAX ? RC_TOKEN_TOO_LONG : RC_TOKEN_UNBALANCED;
      }
      if (!oneByte(c)) continue;
      if (*c == '"') ++dquotes;
      // A closing quote needs paired double quotes and a blank or the end after it. In "a""b" z
      // the second quote is followed by another quote, the third makes the count 3, and the fourth
      // closes, giving a""b. A double quote right after the opening one never closes, so ""x"" y
      // gives "x" with its quotes.
      if (*c == q && !(q == '"' && c == s) && dquotes % 2 == 0 && (!c[1] || IsSpace(c[1])))
        return finishToken(cursor, out, s, c);
    }
  }

  char open = 0; /* quote of a value opened after '=' */
  bool closed = false;
  int dquotes = 0;
  const char* t = p;
  for (; *t; t += charLen(t)) {
    // Blanks end the token only outside a quoted value, which lets key="a b" stay in one piece.
    if (!open && IsSpace(*t)) break;
    if (!isQuote(*t) || !oneByte(t)) continue;
    if (*t == '"') ++dquotes;
    if (open) {
      // Only a space or the end may follow the closing quote of a value; a tab does not count
      // here.
      if (*t == open && dquotes % 2 == 0 && (!t[1] || t[1] == ' ')) {
        // Moves past the closing quote so that it is part of the token: key="a b" keeps both its
        // quotes, unlike a token that starts with a quote.
        ++t;
        closed = true;
        break;
      }
    } else if (t > p && t[-1] == '=') {
      // Only a quote directly after '=' opens a value. Elsewhere it is ordinary text, as in a"b,
      // unless it is the last character, which is reported as unbalanced.
      open = *t;
    } else if (!t[1]) {
      *cursor = const_cast<char*>(t);
      return RC_TOKEN_UNBALANCED;
    }
  }
  if (open && !closed) {
    *cursor = const_cast<char*>(t);
    return RC_TOKEN_UNBALANCED;
  }
  return finishToken(cursor, out, p, t);
}

int GetQuotedToken(wchar_t** cursor, wchar_t* out) {
  out[0] = L'\0';
  const wchar_t* p = skipSpace(*cursor);
  *cursor = const_cast<wchar_t*>(p);
  if (!*p) return 0;

  // Unlike the narrow form, this one does not count double quotes: the first quote equal to the
  // opening one must end the token, and text right after it is an error.
  if (isQuote(*p)) {
    const wchar_t q = *p;
    const wchar_t* s = p + 1;
    const wchar_t* c = s;
    while (*c && *c != q) ++c;
    if (!*c) {
      *cursor = const_cast<wchar_t*>(c);
      return c - s > TOKEN_QUOTED_MAX ? RC_TOKEN_TOO_LONG : RC_TOKEN_UNBALANCED;
    }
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
        // The first matching quote decides here too: for key="a"b the cursor stays on the quote
        // before b.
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
  if (open && !closed) {
    *cursor = const_cast<wchar_t*>(t);
    return RC_TOKEN_UNBALANCED;
  }
  return finishToken(cursor, out, p, t);
}

/* ---------------- PrintStr ---------------- */

void PrintStr(FILE* stream, const unsigned char* bytes, int count, CharForm form) {
  // The sink is local to this function, so its destructor hands the remaining bytes to the stream
  // before the call returns.
  if (!stream || count <= 0) return;
  Sink out(stream);
  render(out, bytes, count, form);
}

char* PrintStrToBuf(char* buf, const unsigned char* bytes, int count, CharForm form) {
  if (count <= 0) return buf;
  Sink out(buf);
  render(out, bytes, count, form);
  return buf;
}

/* ---------------- utilParseToggle ---------------- */

int utilParseToggle(const char* word, int yesValue, int noValue) {
  char pattern[32];
  // Three bytes are set aside for the two blanks and the terminator, so words of up to 29 bytes
  // are looked up and longer ones are unknown rather than cut.
  if (!word || strlen(word) > sizeof pattern - 3) return TOGGLE_UNKNOWN;
  snprintf(pattern, sizeof pattern, " %s ", word);
  StrUpper(pattern);
  if (StrStr(kYesList, pattern)) return yesValue;
  if (StrStr(kNoList, pattern)) return noValue;
  return TOGGLE_UNKNOWN;
}
