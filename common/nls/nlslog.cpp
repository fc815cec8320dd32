/* Message logging into the error and schedule logs; event records. */
#include "common/nls/nlslog.h"
#include "common/nls/nlsobj.h"
#include "common/nls/nlscat.h"
#include "common/nls/nlsinsert.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/ut/numfmt.h"

// Formats catalog messages, writes them with date and time to the error and schedule logs, and
// packs messages into event records. The text builders share logText, which gets an allocated text
// and its severity from nlVmessage and passes severities from 5 up to LogMsg. nlLogPrintf first
// packs the inserts through eventItems when asked to, then appends the text to the caller's buffer
// and sends it where the record's flags say. The wide forms of the log writers convert to
// multibyte text and use the narrow ones.
int ScheduleMode;
TestFlag TEST_CONSOLETIMESTAMPS;

namespace {

/* The message object's fields that the logging reads. */
nlsObject_t* obj() { return getNlsGlobalObjectHandle(); }
nlsMsg* localeCacheHead() { return obj()->localeCache; }
// Returned by reference because LogSchedMsg also stores the new state through it.
int& schedLineStart() { return obj()->schedLineStart; }
int consoleTimeStamp() { return obj()->consoleTimeStamp; }

struct DateTimeText {
  char date[32];
  char time[32];
};

DateTimeText fmtDate(nfDate& d) {
  DateTimeText t;
  memset(&t, 0, sizeof t);
  dateFmt(&d, t.date, t.time);
  return t;
}

DateTimeText now() {
  nfDate d;
  dateLocal(&d);
  return fmtDate(d);
}

/* Multibyte copy of a wide text; an unconvertible character becomes '?'.
   NULL when memory runs out. */
char* toNarrow(const wchar_t* w) {
  size_t n = wcslen(w);
  // MB_LEN_MAX bytes per character is the worst case, so the loop needs no room check. The caller
  // frees the result.
  char* out = (char*)malloc(n * MB_LEN_MAX + 1);
  if (!out) return nullptr;
  mbstate_t st;
  memset(&st, 0, sizeof st);
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    size_t r = wcrtomb(out + k, w[i], &st);
    if (r == (size_t)-1) {
      // After a failed conversion the state is unspecified, so it is reset before the next
      // character.
      memset(&st, 0, sizeof st);
      out[k++] = '?';
    } else {
      k += r;
    }
  }
  out[k] = 0;
  return out;
}

bool endsWithNewline(const char* t) {
  size_t n = strlen(t);
  return n > 0 && t[n - 1] == '\n';
}

/* The console time stamp: the time of the last message in the error log,
   else now. */
DateTimeText stampTime() {
  nfDate when;
  // LogMsg records the time of each entry it writes. logText calls it before asking for the stamp,
  // so the console line can carry the same time as the log entry.
  if (errorLogFile.isOpen)
    when = errorLogFile.GetTimeOfLastMsg();
  else
    dateLocal(&when);
  return fmtDate(when);
}

/* Core of the narrow text builders: the text, a copy of a warning or
   error in the error log, and optionally the console time stamp. */
int logText(char*& out, int msgNum, va_list args, bool stamp) {
  uint8_t sev = 0;
  obj()->nlVmessage(msgNum, out, args, &sev);
  if (!out) return 0;
  // The copy goes out before the stamp is added, because LogMsg puts its own date and time in
  // front.
  if (sev >= 5 && errorLogFile.isOpen) LogMsg(out);
  if (stamp && sev >= 5 && consoleTimeStamp() == 1) {
    DateTimeText t = stampTime();
    // The 3 covers two blanks and the NUL: a date of 10, a time of 8 and a text of 20 characters
    // give 41.
    size_t n = strlen(t.date) + strlen(t.time) + strlen(out) + 3;
    char* s = (char*)calloc(n + 10, 1);
    // If memory runs out, the text is returned without a stamp. Otherwise the old text is freed
    // and out takes over the new one.
    if (s) {
      snprintf(s, n + 1, "%s %s %s", t.date, t.time, out);
      free(out);
      out = s;
    }
  }
  return (int)strlen(out);
}

int logText(wchar_t*& out, int msgNum, va_list args, bool stamp) {
  uint8_t sev = 0;
  obj()->nlVmessage(msgNum, out, args, &sev);
  if (!out) return 0;
  if (sev >= 5 && errorLogFile.isOpen) LogMsg(out);
  if (stamp && sev >= 5 && consoleTimeStamp() == 1) {
    DateTimeText t = stampTime();
    wchar_t wd[32], wt[32];
    if (mbstowcs(wd, t.date, 32) == (size_t)-1) wd[0] = 0;
    if (mbstowcs(wt, t.time, 32) == (size_t)-1) wt[0] = 0;
    // mbstowcs writes no terminator when it fills all 32 places, so the last one is set by hand.
    wd[31] = wt[31] = 0;
    size_t n = wcslen(wd) + wcslen(wt) + wcslen(out) + 3;
    wchar_t* s = (wchar_t*)calloc(n + 40, sizeof(wchar_t));
    if (s) {
      swprintf(s, n + 1, L"%ls %ls %ls", wd, wt, out);
      free(out);
      out = s;
    }
  }
  return (int)wcslen(out);
}

/* One insert item at cur; with end set, false when it does not fit. */
bool putItem(char*& cur, char* end, int16_t type, int wide, const void* value) {
  char scratch[MB_LEN_MAX + 1];
  const char* payload = nullptr;
  char* owned = nullptr;
  size_t len = 0;
  uint8_t num[4];
  switch (type) {
    case EVT_ITEM_CHAR:
      if (wide) {
        mbstate_t st;
        memset(&st, 0, sizeof st);
        size_t r = wcrtomb(scratch, *(const wchar_t*)value, &st);
        if (r == (size_t)-1) scratch[0] = '?', r = 1;
        len = r;
      } else {
        scratch[0] = *(const char*)value;
        len = 1;
      }
      payload = scratch;
      break;
    case EVT_ITEM_U16:
      SetTwo(num, *(const uint16_t*)value);
      payload = (const char*)num;
      len = 2;
      break;
    case EVT_ITEM_U32:
      // value points to a 16-bit number here too; the item widens it to four bytes.
      SetFour(num, (uint32_t) * (const uint16_t*)value);
      payload = (const char*)num;
      len = 4;
      break;
    case EVT_ITEM_TEXT:
      if (!value) {
        payload = "";
      } else if (wide) {
        owned = toNarrow((const wchar_t*)value);
        payload = owned ? owned : "";
      } else {
        payload = (const char*)value;
      }
      len = strlen(payload);
      // The cap of 65531 bytes lets the length with its header still fit into 16 bits.
      if (len > 0xFFFF - 4) len = 0xFFFF - 4;
      break;
    default:
      break;
  }
  if (end && (size_t)(end - cur) < len + 4) {
    free(owned);
    return false;
  }
  SetTwo((uint8_t*)cur, (uint16_t)(len + 4));
  SetTwo((uint8_t*)cur + 2, (uint16_t)type);
  if (len) memcpy(cur + 4, payload, len);
  cur += len + 4;
  free(owned);
  return true;
}

// Severities not listed here, such as 2 and 3, become 0.
uint8_t eventSeverity(uint8_t sev) {
  switch (sev) {
    case 1: return 7;
    case 4: return 2;
    case 5: return 3;
    case 6: return 4;
    case 7: return 5;
    default: return 0;
  }
}

/* The inserts of a compiled insert table as items. */
bool compiledItems(const char* body, eventLog_t* rec, char*& cur, char* end, va_list& args) {
  int n = (signed char)body[5];
  if (n <= 0) return true;
  const unsigned char* order = (const unsigned char*)body + 6;
  struct Desc {
    int stars, type;
    const char* conv;
  } desc[16];
  // desc has 16 places, so a larger table is refused before anything is stored.
  if (n > 16) return false;
  const char* p = body + 6 + n;
  for (int i = 0; i < n; i++) {
    desc[i].stars = (unsigned char)p[0];
    desc[i].type = (unsigned char)p[1];
    desc[i].conv = p + 2;
    p = desc[i].conv + strlen(desc[i].conv) + 1;
  }
  rec->insertCount = (uint8_t)n;
  for (int k = 0; k < n; k++) {
    // Arguments arrive in the order of this list, not of the descriptors; an entry outside the
    // table ends the work, since the argument's type would be unknown.
    int e = order[k];
    if (e >= n) return false;
    // Each star in a conversion takes an int argument ahead of the value.
    for (int s = 0; s < desc[e].stars; s++) (void)va_arg(args, int);
    bool ok = true;
    switch (desc[e].type) {
      case 0: {
        const void* v = va_arg(args, const void*);
        ok = putItem(cur, end, EVT_ITEM_TEXT, strstr(desc[e].conv, "ls") != nullptr, v);
        break;
      }
      case 1: {
        uint16_t v = (uint16_t)va_arg(args, int);
        ok = putItem(cur, end, EVT_ITEM_U32, 0, &v);
        break;
      }
      case 2: {
        uint16_t v = (uint16_t)va_arg(args, long long);
        ok = putItem(cur, end, EVT_ITEM_U32, 0, &v);
        break;
      }
      case 3:
        (void)va_arg(args, double);
        break;
      default:
        return false;
    }
    if (!ok) return false;
  }
  return true;
}

/* The inserts of a plain printf format as items; every conversion's
   argument is consumed so that later ones stay in place. A pointer's item is
   its printed form. */
bool plainItems(const char* fmt, eventLog_t* rec, char*& cur, char* end, va_list& args) {
  unsigned count = 0;
  for (const char* p = fmt; *p;) {
    if (*p != '%') {
      p++;
      continue;
    }
    nlsConv c;
    if (!nlsParseConv(p, c)) return false;
    p += c.len;
    // "%%" takes no argument and is not counted.
    if (c.letter == '%') continue;
    for (int s = 0; s < c.stars; s++) (void)va_arg(args, int);
    count++;
    bool ok = true;
    switch (c.letter) {
      case 'd': case 'i': case 'o': case 'x': case 'X': {
        uint16_t v = c.cls == 'l' ? (uint16_t)va_arg(args, long long) : (uint16_t)va_arg(args, int);
        ok = putItem(cur, end, EVT_ITEM_U32, 0, &v);
        break;
      }
      case 'u': {
        // The argument must be read with its full passed size before it is narrowed, or the
        // following ones would be misread.
        uint16_t v = c.cls == 'l' ? (uint16_t)va_arg(args, unsigned long long)
                                  : (uint16_t)va_arg(args, unsigned);
        ok = putItem(cur, end, EVT_ITEM_U16, 0, &v);
        break;
      }
      case 'p': {
        char text[32];
        snprintf(text, sizeof text, "%p", va_arg(args, void*));
        ok = putItem(cur, end, EVT_ITEM_TEXT, 0, text);
        break;
      }
      case 's': case 'S':
        ok = putItem(cur, end, EVT_ITEM_TEXT, c.cls == 'S', va_arg(args, const void*));
        break;
      case 'c': case 'C':
        if (c.mod == 2 || c.letter == 'C') {
          wchar_t v = (wchar_t)va_arg(args, wint_t);
          ok = putItem(cur, end, EVT_ITEM_CHAR, 1, &v);
        } else {
          // A char passed through an ellipsis arrives as an int.
          char v = (char)va_arg(args, int);
          ok = putItem(cur, end, EVT_ITEM_CHAR, 0, &v);
        }
        break;
      default:
        if (c.cls == 'f') (void)va_arg(args, double);
        break;
    }
    if (!ok) return false;
  }
  // Set only at the end, so a failure leaves the 0 that eventItems stored.
  rec->insertCount = (uint8_t)count;
  return true;
}

/* nlEventMessage with an optional end of the room at the cursor:
   1 done, 0 no catalogs or no message, -1 the items do not fit. */
int eventItems(eventLog_t* rec, char*& cur, char* end, va_list args) {
  if (!nls_mutex) {
    // Six question marks and the NUL take 7 bytes. The cursor does not move, so the next write
    // goes over them.
    if (!end || end - cur >= 7) memcpy(cur, "??????", 7);
    return 0;
  }
  // The lock is held until the items are built, because they are read from the text of m. locked
  // makes sure that only a lock taken here is released.
  bool locked = nlsLock() == 0;
  nlsMsg* m = obj()->GetMsg(rec->msgNum);
  if (!m) {
    if (locked) nlsUnlock();
    if (!end || end - cur >= 6) memcpy(cur, "?????", 6);
    return 0;
  }
  rec->severity = eventSeverity(m->severity);
  rec->insertCount = 0;
  // Texts of severity 3 to 7 have 9 characters in front of the body, which are skipped.
  const char* body = m->text + ((m->severity >= 3 && m->severity <= 7) ? 9 : 0);
  va_list a;
  // Working on a copy leaves args unread, so nlLogPrintf can format the text from the same
  // inserts.
  va_copy(a, args);
  // A first byte of 0x01 marks a plain printf format, which starts right after it; other bodies
  // hold a compiled insert table.
  bool ok = body[0] == 0x01 ? plainItems(body + 1, rec, cur, end, a)
                            : compiledItems(body, rec, cur, end, a);
  va_end(a);
  if (locked) nlsUnlock();
  return ok ? 1 : -1;
}

}  // namespace

// Returns the character count from fprintf on success, 0 when the log is closed, 109 without a
// text or mutex and 621 when writing fails; in that last case errno is kept in lastErrno.
int LogMsg(char* text) {
  if (!text) return 109;
  if (!errorLogFile.isOpen || !errorLogFile.stream) return 0;
  if (!nls_mutex) return 109;
  bool locked = nlsLock() == 0;
  nfDate d;
  dateLocal(&d);
  errorLogFile.SetTimeOfLastMsg(d);
  DateTimeText t = fmtDate(d);
  FILE* f = errorLogFile.stream;
  // Gets the length of the coming entry, so it has to run before the write; utSetNextWrite follows
  // once the entry is flushed.
  errorLogFile.utCheckWrap(strlen(t.date) + strlen(t.time) + strlen(text) + 2);
  int rc = fprintf(f, "%s %s %s", t.date, t.time, text);
  if (rc >= 0 && !endsWithNewline(text) && fputc('\n', f) == EOF) rc = -1;
  if (rc < 0) {
    errorLogFile.lastErrno = errno;
    rc = 621;
  }
  fflush(f);
  errorLogFile.utSetNextWrite();
  if (locked) nlsUnlock();
  return rc;
}

int LogMsg(wchar_t* text) {
  if (!text) return 109;
  char* n = toNarrow(text);
  if (!n) return 102;
  int rc = LogMsg(n);
  free(n);
  return rc;
}

// A text can arrive in pieces. Date and time are written only at the start of a line: "abc" and
// then "def\n" give one stamped line. The result is 0 even when writing fails; the error is then
// found in lastErrno.
int LogSchedMsg(char* text) {
  if (!text || !schedLogFile.isOpen || !schedLogFile.stream) return 0;
  nlsMsg* last = localeCacheHead();
  // Nothing is logged while message 370 is at the head of the cache.
  if (last && last->number == 370) return 0;
  DateTimeText t = now();
  FILE* f = schedLogFile.stream;
  schedLogFile.utCheckWrap(strlen(t.date) + strlen(t.time) + strlen(text) + 2);
  int rc = schedLineStart() ? fprintf(f, "%s %s %s", t.date, t.time, text) : fputs(text, f);
  if (rc < 0) schedLogFile.lastErrno = errno;
  schedLineStart() = endsWithNewline(text) ? 1 : 0;
  fflush(f);
  schedLogFile.utSetNextWrite();
  return 0;
}

int LogSchedMsg(wchar_t* text) {
  if (!text) return 0;
  char buf[2624];
  char* n = toNarrow(text);
  if (!n) return 0;
  // The text is cut to 2623 bytes.
  snprintf(buf, sizeof buf, "%s", n);
  free(n);
  return LogSchedMsg(buf);
}

long LogAuditMsg(char*) { return 0; }
long LogAuditMsg(wchar_t*) { return 0; }

void SetMsgLoggingMode(int mode) {
  // Sets the flags but opens no file; without a stream the log writers still write nothing.
  errorLogFile.isOpen = (uint32_t)mode;
  schedLogFile.isOpen = (uint32_t)mode;
}

// Unlike the forms with an ellipsis, the two va_list forms ask logText for the console time stamp.
// The returned length then includes it.
int nlLogvsprintf(char*& out, int msgNum, va_list args) { return logText(out, msgNum, args, true); }
int nlLogvsprintf(wchar_t*& out, int msgNum, va_list args) {
  return logText(out, msgNum, args, true);
}

int nlLogsprintf(char*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  int n = logText(out, msgNum, ap, false);
  va_end(ap);
  return n;
}

int nlLogsprintf(wchar_t*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  int n = logText(out, msgNum, ap, false);
  va_end(ap);
  return n;
}

char* nlLogMessage(char*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  logText(out, msgNum, ap, false);
  va_end(ap);
  return out;
}

wchar_t* nlLogMessage(wchar_t*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  logText(out, msgNum, ap, false);
  va_end(ap);
  return out;
}

// There is no room check: the caller must have space for the payload and 4 header bytes.
void nlInsertItem(char** cursor, int16_t type, int wide, void* value) {
  putItem(*cursor, nullptr, type, wide, value);
}

// Also works without a room check. rec->msgNum must be set before the call; severity and
// insertCount are filled in here.
int nlEventMessage(eventLog_t* rec, char** cursor, va_list args) {
  return eventItems(rec, *cursor, nullptr, args) == 1 ? 1 : 0;
}

uint16_t nlLogPrintf(eventLog_t* rec, char* buf, uint16_t avail, va_list args) {
  if (!rec || !buf) return 0;
  char* cur = buf;
  char* end = buf + avail;
  if (rec->flags & EVT_INSERT_ITEMS) {
    if (eventItems(rec, cur, end, args) != 1) return 0;
  }
  char* text = nullptr;
  uint8_t sev = 0;
  va_list a;
  va_copy(a, args);
  obj()->nlVmessage(rec->msgNum, text, a, &sev);
  va_end(a);
  if (!text) return 0;
  size_t len = strlen(text);
  // Stored before the room check, so after a result of 0 for lack of room the caller can read the
  // length, up to 65535.
  rec->textLen = (uint16_t)(len > 0xFFFF ? 0xFFFF : len);
  // With avail 100 and 15 bytes of items, a text of 80 gives 95 and a text of 90 gives 0. A text
  // that does not fit is not sent to the outputs below either.
  if ((size_t)(cur - buf) + len > avail) {
    free(text);
    return 0;
  }
  memcpy(cur, text, len);
  cur += len;
  // The newline is added after the copy, so it reaches the outputs but neither buf nor textLen. If
  // realloc fails, the old text is still valid and goes out without it.
  if (rec->flags & EVT_ADD_NEWLINE) {
    char* t = (char*)realloc(text, len + 2);
    if (t) {
      text = t;
      text[len] = '\n';
      text[len + 1] = 0;
    }
  }
  if (rec->flags & EVT_TO_STDOUT) {
    // The test flag forces the stamp for any severity; otherwise the rule of logText applies.
    if (TEST_CONSOLETIMESTAMPS.isSet || (sev >= 5 && consoleTimeStamp() == 1)) {
      DateTimeText t = now();
      fprintf(stdout, "%s %s ", t.date, t.time);
    }
    fputs(text, stdout);
  }
  if (rec->flags & EVT_TO_ERRORLOG) LogMsg(text);
  // This flag works the other way round: in schedule mode the text is logged unless the flag is
  // set.
  if (!(rec->flags & EVT_NOT_SCHEDLOG) && ScheduleMode == 1 && schedLogFile.isOpen)
    LogSchedMsg(text);
  if (rec->flags & EVT_TO_OUTPUT) msgOut(sev, text);
  free(text);
  return (uint16_t)(cur - buf);
}
