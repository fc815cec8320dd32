/* Message inserts, text buffers and the finished-text operations. */
#include "common/nls/nlsinsert.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "common/nls/nlscat.h"
#include "common/nls/nlslocale.h"
#include "common/nls/nlslog.h"
#include "common/unx/psfile.h"
#include "common/ut/datefmt.h"

/* ---- buffers ---- */

nlsBuffer::nlsBuffer() : buffer(nullptr), sizeKB(0), length(0) {}

// Allocates at least INIT_SIZE_KB kilobytes, zeroed. When calloc fails, buffer stays null and
// sizeKB stays 0, so users test getBuffer() after construction.
nlsBuffer::nlsBuffer(unsigned kb) : buffer(nullptr), sizeKB(0), length(0) {
  unsigned size = kb < INIT_SIZE_KB ? INIT_SIZE_KB : kb;
  buffer = (char*)calloc(size, 1024);
  if (buffer) sizeKB = size;
}

nlsBuffer::~nlsBuffer() { free(buffer); }

// Makes room for needed bytes in total, not in addition to the text already held. The new size is
// a whole number of steps and lies above needed: needed equal to one step gives two steps.
bool nlsBuffer::checkBuffer(unsigned long needed) {
  if (buffer && (unsigned long)sizeKB * 1024 >= needed) return true;
  unsigned long step = (unsigned long)INC_SIZE_KB * 1024;
  unsigned long bytes = (needed / step + 1) * step;
  char* grown = (char*)realloc(buffer, bytes);
  if (!grown) {
    // A failed realloc leaves the old block allocated, so it is freed here. The text collected so
    // far is lost and the object is back in its empty state.
    free(buffer);
    buffer = nullptr;
    sizeKB = 0;
    length = 0;
    return false;
  }
  unsigned long old = buffer ? (unsigned long)sizeKB * 1024 : 0;
  // realloc leaves the added part undefined; clearing it keeps everything behind the text zero, as
  // after calloc.
  memset(grown + old, 0, bytes - old);
  buffer = grown;
  sizeKB = (uint32_t)(bytes / 1024);
  return true;
}

// Appends at most n bytes, stopping earlier at a NUL; n of 0 means the whole text. Returns the new
// total length, or 0 when the buffer cannot grow. A null text changes nothing.
unsigned long nlsCharBuffer::addToBuffer(char* text, unsigned long n) {
  if (!text) return buffer ? length : 0;
  n = n == 0 ? strlen(text) : strnlen(text, n);
  if (!checkBuffer(length + n + 1)) return 0;
  memcpy(buffer + length, text, n);
  length += n;
  buffer[length] = 0;
  return length;
}

unsigned long nlsCharBuffer::addToBuffer(wchar_t* text, unsigned long n) {
  if (!text) return buffer ? length : 0;
  n = n == 0 ? wcslen(text) : wcsnlen(text, n);
  // wcrtomb may write up to MB_CUR_MAX bytes for one character, so the room is reserved for the
  // worst case before the loop writes unchecked.
  size_t perChar = MB_CUR_MAX > 4 ? MB_CUR_MAX : 4;
  if (!checkBuffer(length + n * perChar + 4)) return 0;
  mbstate_t st;
  memset(&st, 0, sizeof st);
  char* p = buffer + length;
  for (unsigned long i = 0; i < n; i++) {
    size_t w = wcrtomb(p, text[i], &st);
    if (w == (size_t)-1) {
      // After a failed conversion the shift state is unspecified. It is reset, and the character
      // becomes one '_' so that the rest of the text still gets through.
      memset(&st, 0, sizeof st);
      *p = '_';
      w = 1;
    }
    p += w;
  }
  *p = 0;
  length = (uint64_t)(p - buffer);
  return length;
}

unsigned long nlsWcharBuffer::addToBuffer(char* text, unsigned long n) {
  if (!text) return buffer ? length : 0;
  n = n == 0 ? strlen(text) : strnlen(text, n);
  // One input byte yields at most one wide character of four bytes, so 4 * n covers the text and
  // the last 4 its terminator. length counts bytes here too, and grows by whole wchar_t units,
  // which keeps buffer + length aligned.
  if (!checkBuffer(length + 4 * n + 4)) return 0;
  wchar_t* w = reinterpret_cast<wchar_t*>(buffer + length);
  mbstate_t st;
  memset(&st, 0, sizeof st);
  unsigned long i = 0;
  while (i < n) {
    size_t r = mbrtowc(w, text + i, n - i, &st);
    // -1 is an invalid sequence, -2 one cut off by the end of the text. Both give '_' and move on
    // by a single byte, so a three-byte UTF-8 character cut after two bytes becomes two
    // underscores.
    if (r == (size_t)-1 || r == (size_t)-2) {
      memset(&st, 0, sizeof st);
      *w = L'_';
      r = 1;
    } else if (r == 0) {
      break;
    }
    w++;
    i += r;
  }
  *w = 0;
  length = (uint64_t)((char*)w - buffer);
  return length;
}

unsigned long nlsWcharBuffer::addToBuffer(wchar_t* text, unsigned long n) {
  if (!text) return buffer ? length : 0;
  n = n == 0 ? wcslen(text) : wcsnlen(text, n);
  if (!checkBuffer(length + 4 * n + 4)) return 0;
  wchar_t* w = reinterpret_cast<wchar_t*>(buffer + length);
  wmemcpy(w, text, n);
  w[n] = 0;
  length += n * sizeof(wchar_t);
  return length;
}

/* ---- helpers ---- */

void scrubChars(wchar_t* text) {
  // Works in place. A single character that the locale cannot encode would make a whole %ls
  // conversion of snprintf fail, so such characters are replaced by '_' beforehand.
  if (!text) return;
  char mb[MB_LEN_MAX];
  mbstate_t st;
  memset(&st, 0, sizeof st);
  for (; *text; text++) {
    if (wcrtomb(mb, *text, &st) == (size_t)-1) {
      memset(&st, 0, sizeof st);
      *text = L'_';
    }
  }
}

// Pads and cuts a wide value without going through printf. Width 5 and precision 2 turn "abcd"
// into three blanks and "ab"; a '-' right after the '%' puts the blanks behind the value. A
// precision of 0 sets no limit, and a null value prints as "(null)".
void ParseFmt(char* conversion, wchar_t* dst, unsigned width, unsigned precision, wchar_t* value,
              size_t room) {
  if (!dst || room == 0) return;
  dst[0] = 0;
  if (!conversion) return;
  size_t convLen = strlen(conversion);
  bool isChar = convLen > 0 && conversion[convLen - 1] == 'c';
  static wchar_t nullText[] = L"(null)";
  if (!value) value = nullText;
  // A character conversion takes exactly one element, even a NUL, so the length is not measured.
  size_t len = isChar ? 1 : wcslen(value);
  if (!isChar && precision != 0 && precision < len) len = precision;
  size_t field = width > len ? width : len;
  bool left = convLen > 1 && conversion[1] == '-';
  size_t pad = field - len, out = 0;
  auto put = [&](wchar_t c) {
    // Drops what does not fit and keeps the last element free for the terminator.
    if (out + 1 < room) dst[out++] = c;
  };
  if (!left)
    for (size_t i = 0; i < pad; i++) put(L' ');
  for (size_t i = 0; i < len; i++) put(value[i]);
  if (left)
    for (size_t i = 0; i < pad; i++) put(L' ');
  dst[out] = 0;
}

namespace {

/* The parsed compiled insert table of a validated body. */
struct Table {
  int n;
  // order[k] is the text position of the k-th argument; it points into the body, as conv and seg
  // do, so the body must outlive the table.
  const unsigned char* order;
  int stars[15];
  int type[15];
  const char* conv[15];
  // One more than the values: seg[i] stands before value i, and the last one closes the text.
  const char* seg[16];
};

// Walks the body front to back: the count at byte 5, the order list from byte 6, then for each
// value a star count, a type and a NUL-terminated conversion, and finally n + 1 NUL-terminated
// segments. Nothing is checked against the body's length, so the body must have passed
// nlsBodyIsValid.
void parseTable(const char* body, Table& t) {
  t.n = (signed char)body[5];
  if (t.n < 0) t.n = 0;
  t.order = (const unsigned char*)body + 6;
  const char* p = body + 6 + t.n;
  for (int e = 0; e < t.n; e++) {
    t.stars[e] = (unsigned char)p[0];
    t.type[e] = (unsigned char)p[1];
    t.conv[e] = p + 2;
    p = t.conv[e] + strlen(t.conv[e]) + 1;
  }
  for (int s = 0; s <= t.n; s++) {
    t.seg[s] = p;
    p += strlen(p) + 1;
  }
}

// Gives 'S' for wide text (%ls or %S), 's' for narrow text, 'p' for a pointer and 'v' for
// everything else.
char convClass(const char* conv) {
  size_t l = strlen(conv);
  char c = l ? conv[l - 1] : 0;
  if (c == 's' || c == 'S') return (l >= 2 && conv[l - 2] == 'l') || c == 'S' ? 'S' : 's';
  if (c == 'p') return 'p';
  return 'v';
}

bool endsWith(const char* s, const char* tail) {
  size_t a = strlen(s), b = strlen(tail);
  return a >= b && !strcmp(s + a - b, tail);
}

template <class T>
int formatOne(char* dst, size_t room, const char* conv, int stars, const int* sv, T v) {
  // printf takes the '*' values before the value itself, width first and then precision. T must be
  // the type that the conversion expects.
  switch (stars) {
    case 0: return snprintf(dst, room, conv, v);
    case 1: return snprintf(dst, room, conv, sv[0], v);
    default: return snprintf(dst, room, conv, sv[0], sv[1], v);
  }
}

/* One value of descriptor e formatted narrow into dst. */
int formatNarrow(char* dst, size_t room, const char* conv, int stars, int type, const int* sv,
                 va_list& args) {
  // Types 1 and 3 fix the argument type directly; for others the conversion letter decides. args
  // is a reference, so each va_arg also advances the caller's list to the next value.
  if (type == 1) return formatOne(dst, room, conv, stars, sv, va_arg(args, int));
  if (type == 3) return formatOne(dst, room, conv, stars, sv, va_arg(args, double));
  char cls = convClass(conv);
  if (cls == 's' || cls == 'p') return formatOne(dst, room, conv, stars, sv, va_arg(args, void*));
  if (cls == 'S') {
    wchar_t* w = va_arg(args, wchar_t*);
    if (!w) return formatOne(dst, room, conv, stars, sv, w);
    size_t n = wcslen(w);
    // scrubChars writes into its text, so it gets a copy and the caller's string stays unchanged.
    wchar_t* copy = (wchar_t*)malloc((n + 1) * sizeof(wchar_t));
    if (!copy) return -1;
    wmemcpy(copy, w, n + 1);
    scrubChars(copy);
    int r = formatOne(dst, room, conv, stars, sv, copy);
    free(copy);
    return r;
  }
  return formatOne(dst, room, conv, stars, sv, va_arg(args, long long));
}

void appendSegment(nlsBuffer* buf, const char* seg) {
  // Segments are often empty, for example when a message starts with an insert or two inserts
  // adjoin.
  if (!*seg) return;
  char s[NLS_SEGMENT_SCRATCH];
  // The segment belongs to the message body, so the code page call works on a copy. Text beyond
  // the scratch size is cut.
  snprintf(s, sizeof s, "%s", seg);
  psInputCPToAnsi(s, 0);
  buf->addToBuffer(s, 0);
}

/* The frame of the narrow and wide formatters. A plain body is formatted
   whole. The values of a table body are formatted in argument order by
   piece(t, e, sv, ap, used), which returns the text of value e (placed in
   the scratch from used on, used advanced past it), and are joined in text
   order between the segments. */
template <class Ch, class Buf, class Piece>
int orderInsert(Buf* buf, char* body, va_list args, Piece piece) {
  if (!buf || !body) return 0;
  va_list ap;
  // Reading from a copy leaves the caller's list at its start.
  va_copy(ap, args);
  if (body[0] == NLS_BODY_PLAIN) {
    char scratch[NLS_PLAIN_SCRATCH];
    // The finished text is cut at the scratch size; a formatting error yields an empty text.
    if (vsnprintf(scratch, sizeof scratch, body + 1, ap) < 0) scratch[0] = 0;
    buf->addToBuffer(scratch, 0);
  } else if (body[0] == 0) {
    Table t;
    parseTable(body, t);
    const Ch* text[15];
    size_t used = 0;
    // va_arg can only read forward, so the values are formatted in argument order and stored by
    // text position. For a text like "second of first" the order list is 1, 0: the first argument
    // lands in text[1], the second in text[0].
    for (int k = 0; k < t.n; k++) {
      int e = t.order[k];
      int sv[2] = {0, 0};
      for (int s = 0; s < t.stars[e] && s < 2; s++) sv[s] = va_arg(ap, int);
      text[e] = piece(t, e, sv, ap, used);
    }
    appendSegment(buf, t.seg[0]);
    // The joining runs in text order: segment 0, value 0, segment 1, and so on up to segment n.
    for (int i = 0; i < t.n; i++) {
      if (*text[i]) buf->addToBuffer(const_cast<Ch*>(text[i]), 0);
      appendSegment(buf, t.seg[i + 1]);
    }
  }
  va_end(ap);
  return (int)buf->getMsgLen();
}

// Depends on the numeric order of the severities: all from K through S, both included, show the
// message identifier.
bool keptIdentifier(uint8_t sev) { return sev >= NLS_SEV_K && sev <= NLS_SEV_S; }

/* Common core of the narrow and wide text builders. */
template <class Ch, class Buf>
Ch* buildMessage(int msgNum, Ch*& out, va_list args, uint8_t* severity, int english) {
  // Set before any exit, so a caller may test or free out whatever happens.
  out = nullptr;
  if (severity) *severity = 0;
  // The lock is held until the text is copied out: m points to a cached message, and the
  // formatters share the object's insertScratch. Every return below this point must unlock.
  if (!nls_mutex || nlsLock() != 0) return nullptr;
  nlsObject_t& o = nlsGlobalObject;
  // Set under the lock, directly before the lookup it is meant for.
  if (english) o.nextLookupEnglish = 1;
  nlsMsg* m = o.GetMsg((unsigned)msgNum);
  if (!m) {
    nlsUnlock();
    return nullptr;
  }
  Buf* buf = new (std::nothrow) Buf(nlsBuffer::INIT_SIZE_KB);
  if (buf && buf->getBuffer()) {
    if (keptIdentifier(m->severity)) {
      // The identifier is nine characters: three of prefix, four digits, the severity letter and
      // the blank. The body with its format byte follows at offset 9; for other severities the
      // body starts at offset 0.
      buf->addToBuffer(m->text, 9);
      o.nlOrderInsert(buf, m->text + 9, args);
    } else {
      o.nlOrderInsert(buf, m->text, args);
    }
    uint64_t len = buf->getMsgLen();
    // An empty result leaves out null, just like a message that was not found.
    if (len > 0 && buf->getBuffer()) {
      // The zeroed extra bytes terminate the text: room for ten more characters, which is 10 bytes
      // narrow or 40 bytes wide. The block comes from calloc and belongs to the caller, who
      // releases it with free.
      size_t extra = sizeof(Ch) == 1 ? 10 : 40;
      out = (Ch*)calloc(1, (size_t)len + extra);
      if (out) memcpy(out, buf->getBuffer(), (size_t)len);
    }
  }
  delete buf;
  if (severity && out) *severity = m->severity;
  nlsUnlock();
  return out;
}

int textLength(char* out) { return out ? (int)strlen(out) : 0; }
int textLength(wchar_t* out) { return out ? (int)wcslen(out) : 0; }

}  // namespace

/* ---- formatter ---- */

int nlsObject_t::nlOrderInsert(nlsCharBuffer* buf, char* body, va_list args) {
  // Places the values one behind another in insertScratch, each with its NUL, so that all pointers
  // stay valid until orderInsert joins them.
  auto piece = [&](const Table& t, int e, const int* sv, va_list& ap, size_t& used) -> const char* {
    size_t room = sizeof insertScratch - used;
    char* dst = insertScratch + used;
    if (room == 0) {
      static char empty[] = "";
      // Even with no room left the value is formatted, into one byte, because its argument must be
      // consumed for the following ones to be read correctly.
      formatNarrow(empty, 1, t.conv[e], t.stars[e], t.type[e], sv, ap);
      return empty;
    }
    int r = formatNarrow(dst, room, t.conv[e], t.stars[e], t.type[e], sv, ap);
    if (r < 0) {
      dst[0] = 0;
      r = 0;
    }
    // snprintf returns the length the full text would have had. With room 10 and a result of 25, w
    // is 9 and used grows by 10, exactly to the end of the scratch.
    size_t w = (size_t)r < room ? (size_t)r : room - 1;
    used += w + 1;
    return dst;
  };
  return orderInsert<char>(buf, body, args, piece);
}

int nlsObject_t::nlOrderInsert(nlsWcharBuffer* buf, char* body, va_list args) {
  wchar_t* wscratch = reinterpret_cast<wchar_t*>(insertScratch);
  // Here the scratch is counted in wide characters, and so is used.
  const size_t wroom = sizeof insertScratch / sizeof(wchar_t);
  static wchar_t empty[] = L"";
  auto piece = [&](const Table& t, int e, const int* sv, va_list& ap,
                   size_t& used) -> const wchar_t* {
    size_t room = wroom - used;
    wchar_t* dst = wscratch + used;
    const char* conv = t.conv[e];
    // Wide text and characters go straight to ParseFmt, without a detour through the locale's
    // multibyte encoding.
    if (endsWith(conv, "ls") || endsWith(conv, "lc")) {
      wchar_t one[2] = {0, 0};
      wchar_t* value;
      if (t.type[e] == 1) {
        // A single character arrives as an int and is wrapped in a terminated string of one
        // element.
        one[0] = (wchar_t)va_arg(ap, int);
        value = one;
      } else {
        value = va_arg(ap, wchar_t*);
      }
      unsigned width = t.stars[e] >= 1 ? (unsigned)(sv[0] < 0 ? 0 : sv[0]) : 0;
      unsigned prec = t.stars[e] >= 2 ? (unsigned)(sv[1] < 0 ? 0 : sv[1]) : 0;
      // Tested only after the argument has been read, so the list stays in step; the other branch
      // does the same.
      if (room == 0) return empty;
      ParseFmt(const_cast<char*>(conv), dst, width, prec, value, room);
    } else {
      char narrow[NLS_SEGMENT_SCRATCH];
      // All other conversions are formatted narrow first and then widened. If either step fails,
      // the insert is empty.
      if (formatNarrow(narrow, sizeof narrow, conv, t.stars[e], t.type[e], sv, ap) < 0)
        narrow[0] = 0;
      if (room == 0) return empty;
      mbstate_t st;
      memset(&st, 0, sizeof st);
      const char* src = narrow;
      size_t n = mbsrtowcs(dst, &src, room - 1, &st);
      if (n == (size_t)-1) n = 0;
      dst[n] = 0;
    }
    used += wcslen(dst) + 1;
    return dst;
  };
  return orderInsert<wchar_t>(buf, body, args, piece);
}

// dst must hold NLS_PLAIN_SCRATCH bytes; a longer text is cut to fit.
int nlsObject_t::nlOrderInsert(char* dst, char* body, va_list args) {
  if (!dst) return 0;
  dst[0] = 0;
  nlsCharBuffer buf(nlsBuffer::INIT_SIZE_KB);
  nlOrderInsert(&buf, body, args);
  if (!buf.getBuffer()) return 0;
  snprintf(dst, NLS_PLAIN_SCRATCH, "%s", buf.getBuffer());
  return (int)strlen(dst);
}

// dst must hold NLS_PLAIN_SCRATCH wide characters, not bytes. Returns the number of characters
// stored.
int nlsObject_t::nlOrderInsert(wchar_t* dst, char* body, va_list args) {
  if (!dst) return 0;
  dst[0] = 0;
  nlsWcharBuffer buf(nlsBuffer::INIT_SIZE_KB);
  nlOrderInsert(&buf, body, args);
  if (!buf.getBuffer()) return 0;
  size_t n = wcsnlen(buf.getWBuffer(), NLS_PLAIN_SCRATCH - 1);
  wmemcpy(dst, buf.getWBuffer(), n);
  dst[n] = 0;
  return (int)n;
}

// Renders a message without its arguments, putting '*' where each insert would stand. "File %s:
// 50%%" becomes "File *: 50%%", since a doubled percent sign is kept doubled.
int nlsObject_t::nlAPIOrderInsert(char* dst, char* body, size_t room) {
  if (!dst || room == 0) return 0;
  size_t out = 0;
  auto put = [&](char c) {
    if (out + 1 < room) dst[out++] = c;
  };
  if (body && body[0] == NLS_BODY_PLAIN) {
    for (const char* p = body + 1; *p;) {
      if (*p != '%') {
        put(*p++);
      } else if (p[1] == '%') {
        put('%');
        put('%');
        p += 2;
      } else {
        // Flags, width and length modifiers are passed over up to the conversion letter, so
        // "%-5ld" gives a single '*'.
        const char* q = p + 1;
        while (*q && !strchr("cdeEfgGiopsuxX", *q)) q++;
        put('*');
        p = *q ? q + 1 : q;
      }
    }
  } else if (body && body[0] == 0) {
    Table t;
    parseTable(body, t);
    for (int s = 0; s <= t.n; s++) {
      // Each segment after the first is preceded by exactly one insert.
      if (s > 0) put('*');
      for (const char* p = t.seg[s]; *p; p++) put(*p);
    }
  }
  dst[out] = 0;
  psInputCPToAnsi(dst, 0);
  return (int)strlen(dst);
}

char* nlsObject_t::nlVmessage(int msgNum, char*& out, va_list args, uint8_t* severity) {
  return buildMessage<char, nlsCharBuffer>(msgNum, out, args, severity, 0);
}

wchar_t* nlsObject_t::nlVmessage(int msgNum, wchar_t*& out, va_list args, uint8_t* severity) {
  return buildMessage<wchar_t, nlsWcharBuffer>(msgNum, out, args, severity, 0);
}

/* ---- finished texts ---- */

int nlvsprintf(char*& out, int msgNum, va_list args) {
  // The builder's return value is not needed, since out carries the same pointer. The result is a
  // length in characters, 0 when out is null.
  buildMessage<char, nlsCharBuffer>(msgNum, out, args, nullptr, 0);
  return textLength(out);
}

int nlvsprintf(wchar_t*& out, int msgNum, va_list args) {
  buildMessage<wchar_t, nlsWcharBuffer>(msgNum, out, args, nullptr, 0);
  return textLength(out);
}

int nlEngvsprintf(char*& out, int msgNum, va_list args) {
  buildMessage<char, nlsCharBuffer>(msgNum, out, args, nullptr, 1);
  return textLength(out);
}

int nlEngvsprintf(wchar_t*& out, int msgNum, va_list args) {
  buildMessage<wchar_t, nlsWcharBuffer>(msgNum, out, args, nullptr, 1);
  return textLength(out);
}

// Expands to the whole body of a variadic function and relies on its last named parameter being
// called msgNum. r is saved so that va_end runs before the return.
#define NLS_VARIADIC(call) \
  va_list ap;              \
  va_start(ap, msgNum);    \
  auto r = call;           \
  va_end(ap);              \
  return r

int nlsprintf(char*& out, int msgNum, ...) { NLS_VARIADIC(nlvsprintf(out, msgNum, ap)); }
int nlsprintf(wchar_t*& out, int msgNum, ...) { NLS_VARIADIC(nlvsprintf(out, msgNum, ap)); }
int nlEngsprintf(char*& out, int msgNum, ...) { NLS_VARIADIC(nlEngvsprintf(out, msgNum, ap)); }
int nlEngsprintf(wchar_t*& out, int msgNum, ...) { NLS_VARIADIC(nlEngvsprintf(out, msgNum, ap)); }
char* nlMessage(char*& out, int msgNum, ...) {
  // The extra parentheses keep the comma in the template argument list from splitting the macro
  // argument.
  NLS_VARIADIC((buildMessage<char, nlsCharBuffer>(msgNum, out, ap, nullptr, 0)));
}
wchar_t* nlMessage(wchar_t*& out, int msgNum, ...) {
  NLS_VARIADIC((buildMessage<wchar_t, nlsWcharBuffer>(msgNum, out, ap, nullptr, 0)));
}
char* nlEngMessage(char*& out, int msgNum, ...) {
  NLS_VARIADIC((buildMessage<char, nlsCharBuffer>(msgNum, out, ap, nullptr, 1)));
}
wchar_t* nlEngMessage(wchar_t*& out, int msgNum, ...) {
  NLS_VARIADIC((buildMessage<wchar_t, nlsWcharBuffer>(msgNum, out, ap, nullptr, 1)));
}

/* ---- printing ---- */

/* Builds the text and writes it to the logs; NULL when there is none. */
static char* prepareOutput(FILE* stream, int msgNum, va_list inserts, uint8_t* sev) {
  char* text = nullptr;
  buildMessage<char, nlsCharBuffer>(msgNum, text, inserts, sev, 0);
  if (!text) return nullptr;
  // In schedule mode every text is logged here, whatever its severity; LogMsg below gets only
  // those from W upwards. sev must not be null, because it is read for that choice.
  if (ScheduleMode == 1) LogSchedMsg(text);
  if (*sev >= NLS_SEV_W) {
    LogMsg(text);
    if (nlsGlobalObject.consoleTimeStamp == 1 && (stream == stdout || stream == stderr)) {
      time_t now = time(nullptr);
      struct tm tmv;
      // Both start empty, so a failed localtime_r prints only the two blanks of the format.
      char d[64] = "", t[64] = "";
      if (localtime_r(&now, &tmv)) {
        strftime(d, sizeof d, date_fmt_str, &tmv);
        strftime(t, sizeof t, time_fmt_str, &tmv);
      }
      fprintf(stream, "%s %s ", d, t);
    }
  }
  return text;
}

// stream only decides about the time stamp in prepareOutput; the text itself goes to msgOut
// together with its severity. The result is 0 even when no text could be built.
int nlvfprintf(FILE* stream, int msgNum, va_list inserts) {
  uint8_t sev = 0;
  char* text = prepareOutput(stream, msgNum, inserts, &sev);
  if (!text) return 0;
  if (nlsGlobalObject.clientType != CLI_TYPE_NO_CONSOLE) msgOut(sev, text);
  free(text);
  return 0;
}

int nlprintf(int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  nlvfprintf(stdout, msgNum, ap);
  va_end(ap);
  return 0;
}

int nlfprintf(FILE* stream, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  uint8_t sev = 0;
  char* text = prepareOutput(stream, msgNum, ap, &sev);
  va_end(ap);
  if (!text) return 0;
  // Without a console only stdout and stderr are suppressed; other streams are still written. A
  // null stream leaves just the logging done by prepareOutput.
  if (stream && !(nlsGlobalObject.clientType == CLI_TYPE_NO_CONSOLE &&
                  (stream == stdout || stream == stderr)))
    pkFputs(text, stream);
  free(text);
  return 0;
}
