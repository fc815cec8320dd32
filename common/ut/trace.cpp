/* Trace object, class tables and the record writers. */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <unistd.h>

#include "common/string/token.h"
#include "common/ut/caldate.h"
#include "common/ut/trace_int.h"

// Decides which trace classes are on and turns trace calls into records on a file, a standard
// stream or a console callback. trEnable sets one flag byte per class by name; callers pass a flag
// to TRACE_VA or print directly. Text is then formatted with a source prefix, given time, process
// and thread fields by trOutTSTrMessage, and delivered by trWriteOut, while trPrint skips both
// prefixes. All of this shares traceObj, so new_TraceObject has to run first; without it the print
// calls do nothing. A failed write resets tracing.
unsigned char TR_TIMESTAMP, TR_PREFIX, TR_PID, TR_TID, TR_ERROR, TR_GENERAL, TR_NLS, TR_THREAD,
    TR_FILEOPS, TR_EVENT, TR_API, TR_CLIENTTYPE, TR_DEBUG, TR_ENTER, TR_EXIT, TR_COMM,
    TR_COMMDETAIL, TR_COMMFULL, TR_NAS, TR_EXTRC_DETAIL, TR_INSTRUMENT, TR_INSTR_CLIENT_DETAIL,
    TR_THREAD_DETAIL, TR_THREAD_STATUS, TR_MUTEXLOCK, TR_STATUSLOG;

// Loops stop at the null name, so that entry must stay last. The final number marks communication
// classes, which trEnable combines into commTracing.
const TrClass ClassTable[] = {
    {"TIMESTAMP", &TR_TIMESTAMP, 0},
    {"PREFIX", &TR_PREFIX, 0},
    {"PID", &TR_PID, 0},
    {"TID", &TR_TID, 0},
    {"ERROR", &TR_ERROR, 0},
    {"GENERAL", &TR_GENERAL, 0},
    {"NLS", &TR_NLS, 0},
    {"THREAD", &TR_THREAD, 0},
    {"FILEOPS", &TR_FILEOPS, 0},
    {"EVENT", &TR_EVENT, 0},
    {"API", &TR_API, 0},
    {"CLIENTTYPE", &TR_CLIENTTYPE, 0},
    {"DEBUG", &TR_DEBUG, 0},
    {"ENTER", &TR_ENTER, 0},
    {"EXIT", &TR_EXIT, 0},
    {"COMM", &TR_COMM, 1},
    {"COMMDETAIL", &TR_COMMDETAIL, 1},
    {"COMMFULL", &TR_COMMFULL, 1},
    {"NAS", &TR_NAS, 0},
    {"EXTRC_DETAIL", &TR_EXTRC_DETAIL, 0},
    {"INSTRUMENT", &TR_INSTRUMENT, 0},
    {"INSTRUMENT_CLIENT_DETAIL", &TR_INSTR_CLIENT_DETAIL, 0},
    {"THREAD_DETAIL", &TR_THREAD_DETAIL, 0},
    {"THREAD_STATUS", &TR_THREAD_STATUS, 0},
    {"MUTEXLOCK", &TR_MUTEXLOCK, 0},
    {"STATUSLOG", &TR_STATUSLOG, 0},
    {nullptr, nullptr, 0},
};

const TrAggrClass AggrTable[] = {{nullptr, nullptr}};

// The object lives in static storage, so traceObj only tells whether it is in use and is never
// passed to free.
static TraceObject traceObjStatic;
TraceObject* traceObj = nullptr;

namespace {

const unsigned kRecordMax = 5180; /* prefix and message of one record */

// Puts errno back when the scope ends, so a trace call placed between a failing system call and
// its error check does not disturb the result.
struct ErrnoKeeper {
  int saved = errno;
  ~ErrnoKeeper() { errno = saved; }
};

// All tags have the same width, which keeps records aligned. A type outside 0 to 12 gets the
// fallback tag instead of reading past the table.
const char* clientTag(int type) {
  static const char* const tags[13] = {
      "[ctUnknown0  ]", "[ctBackArch  ]", "[ctAdmin     ]", "[ctWebClient ]", "[ctNoConsole ]",
      "[ctScheduler ]", "[ctApiClient ]", "[ctDbAgent   ]", "[ctMailAgent ]", "[ctUtlAppl   ]",
      "[ctUtility   ]", "[ctServer    ]", "[ctProxy     ]"};
  if (type < 0 || type > 12) return "[ctUnkown    ]";
  return tags[type];
}

// Changes only a to z, so the result does not depend on the locale.
void upper7(char* s) {
  for (; *s; s++)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
}

// Applies names from left to right, so a later name overrides an earlier one: "ALL -DEBUG" leaves
// everything but DEBUG on. An unknown name ends the work with -1, and flags set before it stay
// set.
int resolveName(const char* list, int value, int quiet, const TrClass* classes,
                const TrAggrClass* aggrs, int depth) {
  char* cur = const_cast<char*>(list);
  char token[1279];
  for (;;) {
    GetToken(&cur, token, sizeof token);
    if (!token[0]) return 0;
    upper7(token);
    char* name = token;
    int sign = 1;
    if (*name == '-') {
      name++;
      sign = 0;
    }
    // With value 1, "API" gives 1 and "-API" gives 0. With value 0 both give 0, so a minus sign
    // cannot switch a class on while disabling.
    unsigned char v = (unsigned char)(value ? sign : 0);
    if (strcmp(name, "ALL") == 0) {
      // TIMESTAMP and PREFIX shape the record and do not select what is traced, so ALL leaves them
      // alone; they change only when named themselves.
      for (const TrClass* c = classes; c && c->name; c++)
        if (c->flag != &TR_TIMESTAMP && c->flag != &TR_PREFIX) *c->flag = v;
      continue;
    }
    const TrAggrClass* a = aggrs;
    while (a && a->name && strcmp(a->name, name) != 0) a++;
    // The value already worked out is passed down, so a negated aggregate clears all its members.
    if (a && a->name) {
      /* A table whose aggregates name each other in a ring ends here. */
      if (depth >= 16 || resolveName(a->members, v, quiet, classes, aggrs, depth + 1) != 0)
        return -1;
      continue;
    }
    const TrClass* c = classes;
    while (c && c->name && strcmp(c->name, name) != 0) c++;
    if (c && c->name) {
      *c->flag = v;
      continue;
    }
    if (!quiet) printf("Invalid trace flag: %s\n", name);
    return -1;
  }
}

}  // namespace

size_t trRecordPrefix(char* buf, size_t size, const char* file, unsigned line) {
  if (size == 0) return 0;
  buf[0] = 0;
  if (!TR_PREFIX) return 0;
  int p = snprintf(buf, size, "%-20s(%4u): ", file ? file : "", line);
  if (p < 0) {
    buf[0] = 0;
    return 0;
  }
  // snprintf reports the length it wanted, not what fitted. With size 10 and 28 wanted, this
  // returns 9, so callers can append at buf + n without leaving the buffer.
  return (size_t)p >= size ? size - 1 : (size_t)p;
}

namespace {

/* Builds the record prefix and the message into buf (kRecordMax + 1 bytes);
   returns the message length. */
int buildRecordText(char* buf, const char* file, unsigned line, const char* format, va_list ap) {
  size_t n = trRecordPrefix(buf, kRecordMax + 1, file, line);
  int m = vsnprintf(buf + n, kRecordMax + 1 - n, format, ap);
  if (m < 0) {
    buf[n] = 0;
    return 0;
  }
  // Measured from the buffer because m would be too large for a message that was cut.
  return (int)strlen(buf + n);
}

/* Wide message converted to multibyte text into out (size bytes). */
void wideToText(char* out, size_t size, const wchar_t* format, va_list ap) {
  static const size_t kWide = kRecordMax + 1;
  wchar_t* w = (wchar_t*)malloc(kWide * sizeof(wchar_t));
  out[0] = 0;
  if (!w) return;
  // Unlike vsnprintf, vswprintf gives a negative result when the text does not fit, so the needed
  // length is not known here.
  if (vswprintf(w, kWide, format, ap) < 0) w[kWide - 1] = 0; /* cut text stays */
  mbstate_t st{};
  const wchar_t* src = w;
  size_t r = wcsrtombs(out, &src, size - 1, &st);
  if (r == (size_t)-1) r = 0;
  // wcsrtombs writes no terminator when it fills the space, so one is stored here. A character
  // that cannot be converted makes the whole text empty.
  out[r < size ? r : size - 1] = 0;
  free(w);
}

int isStdStream(FILE* f) { return f == stdout || f == stderr; }

// Uses the same three routes as trWriteOut: callback first, then a wrapping file under the wrap
// lock, then a plain stream.
void writeBanner(TraceObject* t, const char* banner) {
  if (t->consoleActive && t->consoleCb) {
    t->consoleCb(trConsoleText, banner, t->consoleUser);
  } else if (t->wrapping && !isStdStream(t->out)) {
    trWrapLock();
    if (t->out) {
      fflush(t->out);
      // The stream is tested again because ckwrap can leave t->out closed.
      if (ckwrap(68) == 0 && t->out) {
        fputs(banner, t->out);
        fflush(t->out);
        SetNextWrite(t->out);
      }
    }
    trWrapUnlock();
  } else if (!isStdStream(t->out) || t->consoleAllowed) {
    fputs(banner, t->out);
  }
}

// Has the signature pthread_cleanup_push needs, so that a cancelled thread gives up the wrap lock.
void wrapCleanup(void*) { trWrapUnlock(); }

}  // namespace

void trClearClasses(const TrClass* table) {
  for (const TrClass* c = table; c && c->name; c++) *c->flag = 0;
}

int new_TraceObject(int clientType, unsigned creatorThread, trTIDCallback_t tidProc) {
  // A second call keeps the existing object and ignores the new arguments.
  if (traceObj) return 0;
  TraceObject* t = &traceObjStatic;
  trClearClasses(ClassTable);
  for (const TestClass* c = TestClassTable; c->name; c++) {
    c->flag->isSet = 0;
    c->flag->number = 0;
    c->flag->text = nullptr;
  }
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so a thread already holding objMutex can lock it again.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&t->objMutex, &attr);
  pthread_mutexattr_destroy(&attr);
  t->out = nullptr;
  t->err = nullptr;
  t->dataStart = t->nextWrite = 0;
  t->lastWriter = creatorThread;
  t->clientType = clientType;
  t->tidProc = tidProc;
  t->errorProg[0] = 0;
  t->commTracing = 0;
  t->wrapping = 0;
  t->firstEnable = 1;
  t->reserved = 0;
  t->consoleAllowed = 1;
  t->baseName[0] = 0;
  t->path[0] = 0;
  t->sizeLimit = 0;
  t->limitSet = 0;
  t->segSize = t->segCount = 0;
  t->curSeg = 1;
  t->prevSeg = 0;
  t->lastSegSize = 0;
  t->switching = 0;
  t->tracingOn = 0;
  t->consoleActive = 0;
  t->consoleCb = nullptr;
  t->consoleUser = nullptr;
  t->started = 0;
  // Set last, because other functions take a non-null traceObj to mean that the fields are ready.
  traceObj = t;
  return 0;
}

void delete_TraceObject() {
  if (traceObj) {
    pthread_mutex_destroy(&traceObj->objMutex);
    traceObj = nullptr;
  }
  // Runs even when there is no object, so every class flag is off afterwards. The test texts are
  // set to null once freed, which makes a repeated call harmless.
  trClearClasses(ClassTable);
  for (const TestClass* c = TestClassTable; c->name; c++) {
    free(c->flag->text);
    c->flag->text = nullptr;
  }
}

int trEnable(const char* names, int quiet) { return trEnable(names, quiet, ClassTable, AggrTable); }

int trEnable(const char* names, int quiet, const TrClass* classes, const TrAggrClass* aggregates) {
  ErrnoKeeper keep;
  TraceObject* t = traceObj;
  // The defaults are set before the names are read, so "-TIMESTAMP" in the very first list still
  // takes effect. Later calls leave both flags as they are.
  if (t && t->firstEnable) {
    TR_PREFIX = 1;
    TR_TIMESTAMP = 1;
    t->firstEnable = 0;
  }
  // A null list changes no class but still turns tracing on below.
  int rc = names ? resolveName(names, 1, quiet, classes, aggregates, 0) : 0;
  if (TR_COMMDETAIL || TR_COMMFULL) {
    trPrintf(TR_FILE, __LINE__, "COMMDETAIL and COMMFULL traceflags not currently supported\n");
    // Value 1 with a minus sign gives 0, so both flags are switched off again.
    rc = resolveName("-COMMDETAIL -COMMFULL", 1, quiet, classes, aggregates, 0);
  }
  if (t) {
    // Worked out afresh after the two flags above are dropped, so they cannot count. Disabling
    // COMM also brings it back to 0.
    int comm = 0;
    for (const TrClass* c = classes; c && c->name; c++)
      if (c->comm && *c->flag) comm = 1;
    t->commTracing = comm;
    t->tracingOn = 1;
  }
  return rc;
}

void trSetNoStdout() {
  // Silences stdout and stderr only; a trace file or an active console callback still gets
  // records.
  if (traceObj) traceObj->consoleAllowed = 0;
}
void trStartTracing() {
  // Without a file path this does nothing, unlike trEnable, which turns tracing on for any target.
  if (traceObj && traceObj->path[0]) traceObj->tracingOn = 1;
}
void trStopTracing() {
  // The class flags are untouched, so restarting resumes with the same selection.
  if (traceObj) traceObj->tracingOn = 0;
}
int trGetTraceState() { return traceObj ? traceObj->tracingOn : 0; }
int trIsStarted() { return traceObj ? traceObj->started : 0; }
int trTraceIsRunning() { return trIsStarted(); }
// Points into the trace object, so the text changes when the path does; copy it to keep it.
const char* trGetTraceFileName() { return traceObj ? traceObj->path : ""; }
int trIsCommTracingEnabled() { return traceObj ? traceObj->commTracing : 0; }

void trInstallConsoleCallback(trConsoleCallback_t callback, void* user) {
  if (!traceObj) return;
  // Installing a callback is not enough to route output to it; consoleActive must be set too.
  traceObj->consoleCb = callback;
  traceObj->consoleUser = user;
}

// The common gate of the print functions. Tracing must be on with an open stream, and a standard
// stream also needs console permission or an active console.
int trCanOutPut() {
  TraceObject* t = traceObj;
  if (!t || !t->out || !t->tracingOn) return 0;
  return t->consoleAllowed || t->consoleActive || !isStdStream(t->out);
}

void TRACE_VA(unsigned char flag, const char* file, unsigned line, const char* format, ...) {
  // Tested first, so a class that is off costs no formatting.
  if (!flag) return;
  ErrnoKeeper keep;
  va_list ap;
  va_start(ap, format);
  trVPrintf(file, line, format, ap);
  va_end(ap);
}

int trPrintf(const char* file, unsigned line, const char* format, ...) {
  ErrnoKeeper keep;
  va_list ap;
  va_start(ap, format);
  int r = trVPrintf(file, line, format, ap);
  va_end(ap);
  return r;
}

int trVPrintf(const char* file, unsigned line, const char* format, va_list ap) {
  if (!trCanOutPut() || !format) return 0;
  ErrnoKeeper keep;
  char buf[kRecordMax + 1];
  // The prefix and message share one buffer, so a long prefix leaves less room for the message.
  // The returned length leaves the prefix out.
  int len = buildRecordText(buf, file, line, format, ap);
  trOutTSTrMessage(buf);
  return len;
}

int trPrintf(const char* file, unsigned line, const wchar_t* format, ...) {
  ErrnoKeeper keep;
  va_list ap;
  va_start(ap, format);
  int r = trVPrintf(file, line, format, ap);
  va_end(ap);
  return r;
}

int trVPrintf(const char* file, unsigned line, const wchar_t* format, va_list ap) {
  if (!trCanOutPut() || !format) return 0;
  ErrnoKeeper keep;
  char msg[kRecordMax + 1];
  wideToText(msg, sizeof msg, format, ap);
  char buf[kRecordMax + 1];
  size_t n = trRecordPrefix(buf, sizeof buf, file, line);
  // The converted message goes in through "%s", so percent signs in it are not read as a format.
  snprintf(buf + n, sizeof buf - n, "%s", msg);
  trOutTSTrMessage(buf);
  return (int)strlen(buf + n);
}

// Writes bare text without source prefix or timestamp, which lets several calls build up one line,
// as the memory dump does.
int trPrint(const char* format, ...) {
  if (!trCanOutPut() || !format) return 0;
  ErrnoKeeper keep;
  char buf[kRecordMax + 1];
  va_list ap;
  va_start(ap, format);
  int m = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (m < 0) return 0;
  return trOutTrMessage(buf);
}

int trPrint(const wchar_t* format, ...) {
  if (!trCanOutPut() || !format) return 0;
  ErrnoKeeper keep;
  char buf[kRecordMax + 1];
  va_list ap;
  va_start(ap, format);
  wideToText(buf, sizeof buf, format, ap);
  va_end(ap);
  return trOutTrMessage(buf);
}

// Returns the characters written, or a negative number when a file write fails, which callers
// treat as the end of tracing. The callback gets the text without the prefix, and its own result
// is returned.
int trWriteOut(const char* prefix, const char* text, int endMarker) {
  TraceObject* t = traceObj;
  if (!t || !t->out) return 0;
  if (t->consoleActive && t->consoleCb) return t->consoleCb(trConsoleText, text, t->consoleUser);
  if (isStdStream(t->out)) {
    // Returns 0 and not an error, so a silenced console does not shut tracing down.
    if (!t->consoleAllowed) {
      fflush(t->out);
      return 0;
    }
    int n = fprintf(t->out, "%s%s", prefix, text);
    fflush(t->out);
    return n;
  }
  int n;
  if (t->wrapping) {
    n = 0;
    int oldType;
    // Cancellation is put off to defined points while the lock is held, and the handler pushed
    // below releases the lock if one of them is reached. The push and pop are macros that must
    // stay in the same block.
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &oldType);
    trWrapLock();
    pthread_cleanup_push(wrapCleanup, nullptr);
    if (t->out) {
      fflush(t->out);
      // ckwrap must know the full record length before anything is written, so the prefix is
      // counted too.
      int len = (int)(strlen(prefix) + strlen(text));
      if (ckwrap(len) == 0 && t->out) {
        n = fprintf(t->out, "%s%s", prefix, text);
        if (fflush(t->out) != 0 || ferror(t->out)) n = -1;
        if (n >= 0) {
          // The position is taken before the end marker is written, so the marker is not counted
          // as record data. It is not part of the returned length either.
          SetNextWrite(t->out);
          if (endMarker) fputs("\nEND OF DATA\n\n", t->out);
          if (fflush(t->out) != 0 || ferror(t->out)) n = -1;
        }
      }
    }
    // The argument 1 runs the handler, so this is also where the lock is released on the normal
    // path.
    pthread_cleanup_pop(1);
    pthread_setcanceltype(oldType, &oldType);
  } else {
    n = fprintf(t->out, "%s%s", prefix, text);
    if (fflush(t->out) != 0 || ferror(t->out)) n = -1;
  }
  return n;
}

namespace {
void writeFailed(int withErrno, int err) {
  TraceObject* t = traceObj;
  if (!t) return;
  // Path and wrap state are copied before trReset, since the message below still needs them. It
  // goes to stdout because tracing is off by then.
  char path[sizeof t->path];
  snprintf(path, sizeof path, "%s", t->path);
  int wrapped = t->wrapping;
  trReset(1);
  if (withErrno) {
    int e = wrapped ? 0 : err;
    printf("Unable to write to trace file %s error is (%d) %s. Tracing disabled.\n", path, e,
           strerror(e));
  } else {
    printf("Unable to write to trace file %s. Tracing disabled.\n", path);
  }
}
}  // namespace

int trOutTSTrMessage(const char* text) {
  ErrnoKeeper keep;
  TraceObject* t = traceObj;
  if (!t || !t->out || !text) return 0;
  char prefix[512];
  size_t n = 0;
  prefix[0] = 0;
  // Adds a snprintf result to n but holds n at 511, so every later piece still has a valid
  // position and at least one byte of room.
  auto add = [&](int r) {
    if (r > 0) n += (size_t)r;
    if (n >= sizeof prefix) n = sizeof prefix - 1;
  };
  if (TR_TIMESTAMP) {
    char d[128], tm[128];
    unsigned long ms;
    trNowTexts(d, sizeof d, tm, sizeof tm, &ms);
    add(snprintf(prefix + n, sizeof prefix - n, "%s %s.%03lu ", d, tm, ms));
  }
  // Process 42 appears as "[000042] ".
  if (TR_PID) add(snprintf(prefix + n, sizeof prefix - n, "[%.6u] ", (unsigned)getpid()));
  if (TR_TID && t->tidProc) {
    char banner[128], tid[64];
    banner[0] = tid[0] = 0;
    // The callback is not told the sizes, so its texts must fit 128 and 64 bytes. A non-empty
    // banner is written on its own, ahead of the record.
    t->tidProc(banner, tid);
    banner[sizeof banner - 1] = tid[sizeof tid - 1] = 0;
    if (banner[0]) writeBanner(t, banner);
    add(snprintf(prefix + n, sizeof prefix - n, "%s", tid));
  }
  if (TR_CLIENTTYPE) add(snprintf(prefix + n, sizeof prefix - n, "%s", clientTag(t->clientType)));
  if (TR_TIMESTAMP || TR_PID || TR_TID) add(snprintf(prefix + n, sizeof prefix - n, ": "));
  if (!t->out) return 0; /* the banner write can have failed and closed it */
  int count = trWriteOut(prefix, text, 1);
  if (count < 0) {
    writeFailed(0, 0);
    return 0;
  }
  return count;
}

int trOutTrMessage(const char* text) {
  ErrnoKeeper keep;
  TraceObject* t = traceObj;
  if (!t || !t->out || !text) return 0;
  // Cleared so that the value reported after a failure comes from this write and not from an
  // earlier call. The caller's errno comes back on return.
  errno = 0;
  int count = trWriteOut("", text, 1);
  if (count < 0) {
    writeFailed(1, errno);
    return count;
  }
  return count;
}

void trPrintStr(unsigned char* bytes, int count, int form) {
  if (!trCanOutPut() || count <= 0 || !bytes) return;
  ErrnoKeeper keep;
  TraceObject* t = traceObj;
  /* Room for the widest form: two digits per byte, blanks and line ends. */
  size_t size = (size_t)count * 3 + (size_t)count / 32 + 16;
  // For 32 bytes this is 96 + 1 + 16 = 113 characters.
  char* buf = (char*)malloc(size);
  if (!buf) return;
  PrintStrToBuf(buf, bytes, count, (CharForm)form);
  if (t->consoleActive && t->consoleCb) {
    t->consoleCb(trConsoleText, buf, t->consoleUser);
  } else if (t->wrapping && !isStdStream(t->out)) {
    trWrapLock();
    // The text is measured after formatting, since its length depends on the chosen form.
    if (t->out && ckwrap((int)strlen(buf)) == 0 && t->out) {
      fputs(buf, t->out);
      fflush(t->out);
      SetNextWrite(t->out);
    }
    trWrapUnlock();
  } else if (!isStdStream(t->out) || t->consoleAllowed) {
    fputs(buf, t->out);
    fflush(t->out);
  }
  free(buf);
}

void trPrintFormattedDump(void* address, unsigned count, unsigned char perLine) {
  if (!trCanOutPut() || !address) return;
  ErrnoKeeper keep;
  const unsigned char* p = (const unsigned char*)address;
  // With zero bytes per line the loop below would never advance.
  if (perLine == 0) perLine = 16;
  /* Kept out of the format checker, which refuses the 0 flag with %p. */
  const char* header = "\nDumping Memory Range %08p - %08p (%d Bytes)\n\n";
  const char* first = "\n\n%08p: ";
  trPrint(header, (void*)p, (void*)(p + count), (int)count);
  trPrint(first, (void*)p);
  unsigned i = 0;
  while (i < count) {
    // With 20 bytes at 16 per line, the second line has 4. Each of the 12 missing bytes is filled
    // with three blanks, so the character column stays aligned.
    unsigned run = count - i < perLine ? count - i : perLine;
    for (unsigned k = 0; k < run; k++) trPrint("%02X ", p[i + k]);
    for (unsigned k = run; k < perLine; k++) trPrint("   ");
    // Fits the longest line: 4 blanks, 255 characters and the terminator make exactly 260.
    char chars[260];
    unsigned c = 0;
    chars[c++] = ' ';
    chars[c++] = ' ';
    chars[c++] = ' ';
    chars[c++] = ' ';
    for (unsigned k = 0; k < run; k++) {
      unsigned char b = p[i + k];
      // Only printable ASCII is shown; other bytes become a dot, so control characters cannot
      // break the layout.
      chars[c++] = (b >= 0x20 && b < 0x7f) ? (char)b : '.';
    }
    chars[c] = 0;
    trPrint("%s", chars);
    i += run;
    // The next address is printed only when bytes remain, so a full last line is not followed by
    // an empty one.
    if (i < count) trPrint("\n%08X: ", (unsigned)(uintptr_t)(p + i));
  }
  trPrint("\n\n");
}

void trQuery() {
  if (!trCanOutPut()) return;
  ErrnoKeeper keep;
  TraceObject* t = traceObj;
  trOutTSTrMessage("Current trace classes enabled: \n");
  std::string text;
  for (const TrClass* c = ClassTable; c->name; c++) {
    // Lists the flags as they are now, so classes switched on by ALL appear one by one.
    if (!*c->flag) continue;
    if (!text.empty()) text += ", ";
    text += c->name;
  }
  if (text.empty()) {
    trOutTrMessage("None\n\nTracing not active.\n");
    return;
  }
  text += "\n\n";
  if (!traceObj) return;
  if (t->out == stderr)
    text += "Tracing is active to standard error.\n";
  else if (t->out == stdout)
    text += "Tracing is active to standard output.\n";
  else {
    text += "Tracing is active to file '";
    text += t->path;
    text += "'\n";
  }
  trOutTrMessage(text.c_str());
}

// Prints to stdout whether or not tracing is on, and needs no trace object.
void trQueryTraceFlags() {
  printf("Trace Class Table:\n");
  for (const TrClass* c = ClassTable; c->name; c++)
    printf("%s%s", c == ClassTable ? "" : ", ", c->name);
  printf("\n\n");
  printf("Trace Aggregate Table:\n");
  for (const TrAggrClass* a = AggrTable; a->name; a++) printf("%s = %s\n", a->name, a->members);
}

void trNowTexts(char* dateText, size_t dateSize, char* timeText, size_t timeSize,
                unsigned long* millis) {
  nfDate now;
  long us = 0;
  GetTimeOfDay(&now, &us);
  // dateFmt is not given a size, so it writes to local buffers first; the caller's may be smaller
  // and then receive cut text.
  char d[DATE_TEXT_SIZE + 1], tm[DATE_TEXT_SIZE + 1];
  d[0] = tm[0] = 0;
  dateFmt(&now, d, tm);
  snprintf(dateText, dateSize, "%s", d);
  snprintf(timeText, timeSize, "%s", tm);
  // Whole milliseconds, rounded down: 345678 microseconds give 345.
  if (millis) *millis = (unsigned long)(us / 1000);
}
