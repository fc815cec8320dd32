/* Test flags, diagnostic messages, the thread-id callback and the trace
   facility's status printers. */
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/string/token.h"
#include "common/thrd/thread.h"
#include "common/unx/psfile.h"
#include "common/nls/nlslog.h"
#include "common/nls/nlsinsert.h"
#include "common/ut/trace_int.h"

// Parses test flags, sends failures and catalog messages to the error log and the trace, and
// prints the trace state. trProcTestFlags fills the TestFlag objects through a table. Both forms
// of trLogDiagMsg build prefix and text in one buffer and hand it to finishDiag, which logs and
// traces it as the flags allow and frees it. The message writers hold an ErrnoKeeper, so a caller
// can report a failure and still read its errno afterwards. traceObj may be NULL, so the functions
// that use it test it first.
TestFlag TEST_CONTINUEWITHUNKNOWNRC, TEST_DISABLE_DIAG_LOGMSGS, TEST_DISABLECONSISTENTRC,
    TEST_INSTRUMENT, TEST_IGNOREPRESCHEDULECMD, TEST_IGNOREPOSTSCHEDULECMD,
    TEST_SHOWALLCONSISTENTRC;

// Names must be upper case, because the parser raises the given name to upper case and then
// compares exactly. The NULL row ends every loop over the table.
const TestClass TestClassTable[] = {
    {"CONTINUEWITHUNKNOWNRC", &TEST_CONTINUEWITHUNKNOWNRC},
    {"DISABLECONSISTENTRC", &TEST_DISABLECONSISTENTRC},
    {"DISABLEDIAGLOGMSGS", &TEST_DISABLE_DIAG_LOGMSGS},
    {"IGNOREPOSTSCHEDULECMD", &TEST_IGNOREPOSTSCHEDULECMD},
    {"IGNOREPRESCHEDULECMD", &TEST_IGNOREPRESCHEDULECMD},
    {"INSTRUMENT", &TEST_INSTRUMENT},
    {"SHOWALLCONSISTENTRC", &TEST_SHOWALLCONSISTENTRC},
    {nullptr, nullptr},
};

namespace {

const size_t kDiagSize = 5182;

struct ErrnoKeeper {
  int saved = errno;
  ~ErrnoKeeper() { errno = saved; }
};

/* Set while this thread is inside the message system for a diagnostic. */
thread_local int inDiagMsg = 0;

void upper7(char* s) {
  for (; *s; s++)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
}

const TestClass* FindSimple(const TestClass* table, const char* name) {
  for (const TestClass* c = table; c && c->name; c++)
    if (strcmp(c->name, name) == 0) return c;
  return nullptr;
}

/* Stores one setting; the flag's earlier text is released. */
int setFlag(TestFlag* f, int32_t number, const char* text) {
  // The copy is made before anything changes, so running out of memory leaves the flag with its
  // earlier setting.
  char* copy = nullptr;
  if (text) {
    copy = strdup(text);
    if (!copy) return -1;
  }
  free(f->text);
  f->isSet = 1;
  f->number = number;
  f->text = copy;
  return 0;
}

// With TR_ERROR on, every class passes. Otherwise the values 0 and 2 are held back, while 1
// passes, and so does 3, since 3 & ~2 is 1.
bool classPasses(unsigned char classFlag) { return TR_ERROR || (classFlag & ~2u) != 0; }

/* Logs message 522 and the diagnostic text; then the trace record. */
int finishDiag(char* buf, unsigned char classFlag, int canOut, int skipLog, size_t prefixLen) {
  // If the message system itself reports a diagnostic on this thread, the nested call skips the
  // log and can still reach the trace. Without the guard the two could call each other endlessly.
  if (!skipLog && !inDiagMsg) {
    inDiagMsg = 1;
    char* head = nullptr;
    nlsprintf(head, 522);
    std::string line = head ? head : "";
    free(head);
    line += buf;
    LogMsg(const_cast<char*>(line.c_str()));
    inDiagMsg = 0;
  }
  int result = 0;
  if (canOut) {
    if (classPasses(classFlag)) trOutTSTrMessage(buf);
    // Counts prefix and text even when the class test kept the record out of the trace; without
    // output the result is 0.
    result = (int)(prefixLen + strlen(buf + prefixLen));
  }
  free(buf);
  return result;
}

size_t diagPrefix(char* buf, const char* file, unsigned line) {
  return trRecordPrefix(buf, kDiagSize, file, line);
}

void appendTo(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendTo(std::string& s, const char* fmt, ...) {
  // One call adds at most 255 characters and longer text is cut, so text of open length must be
  // appended directly.
  char b[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  s += b;
}

/* Catalog text printed, or appended to the report. */
void statusMsg(std::string* report, int msg) {
  if (!report) {
    nlprintf(msg);
    return;
  }
  char* text = nullptr;
  nlsprintf(text, msg);
  if (text) *report += text;
  free(text);
}

}  // namespace

// Handles tokens of the form NAME, NAME:number or NAME:"text" until the list is empty. The first
// bad token ends the call with -1, but the flags set by earlier tokens stay set.
int trProcTestFlags(char* list, const TestClass* table) {
  if (!list || !table) return 0;
  char* cur = list;
  char token[1279];
  for (;;) {
    GetToken(&cur, token, sizeof token);
    if (!token[0]) return 0;
    char* value = strchr(token, ':');
    if (value) *value++ = 0;
    // The value has been split off by now, so quoted text keeps its case.
    upper7(token);
    const bool all = strcmp(token, "ALL") == 0;
    const TestClass* row = all ? nullptr : FindSimple(table, token);
    int32_t number = 0;
    char quoted[1280];
    const char* text = nullptr;
    // A value given with INSTRUMENT itself is dropped, so INSTRUMENT:4 stores the number 0. ALL:4
    // has no row here and does store 4 in every flag of the table.
    if (row && row->flag == &TEST_INSTRUMENT) {
      value = nullptr;
    }
    if (value && value[0] == '"') {
      char* vc = value;
      if (GetQuotedToken(&vc, quoted) != 0) return -1;
      text = quoted;
    } else if (value) {
      char* end = nullptr;
      // strtol reports overflow through errno and does not clear it on success, so an old value
      // could look like a failure.
      errno = 0;
      long n = strtol(value, &end, 10);
      // Trailing characters are refused, as in 12x, and so are values outside 32 bits. An empty
      // value, as in NAME:, passes as 0.
      if (*end || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return -1;
      number = (int32_t)n;
    }
    if (all) {
      for (const TestClass* c = table; c->name; c++)
        if (setFlag(c->flag, number, text) != 0) return -1;
    } else {
      if (!row) return -1;
      if (setFlag(row->flag, number, text) != 0) return -1;
    }
    // Runs after each token, so once DISABLECONSISTENTRC is set, a later SHOWALLCONSISTENTRC in
    // the list is cleared again. Other tables do not trigger it.
    if (table == TestClassTable && TEST_DISABLECONSISTENTRC.isSet) {
      TEST_IGNOREPRESCHEDULECMD.isSet = 1;
      TEST_IGNOREPOSTSCHEDULECMD.isSet = 1;
      TEST_SHOWALLCONSISTENTRC.isSet = 0;
    }
  }
}

int trProcTestFlags(char* list) { return trProcTestFlags(list, TestClassTable); }

int trLogDiagMsg(const char* file, unsigned line, unsigned char classFlag, const char* format,
                 ...) {
  ErrnoKeeper keep;
  const int canOut = trCanOutPut();
  const int skipLog = TEST_DISABLE_DIAG_LOGMSGS.isSet;
  if (skipLog && !canOut) return 0;
  if (!format) return 0;
  char* buf = (char*)malloc(kDiagSize);
  if (!buf) return 102;
  size_t n = diagPrefix(buf, file, line);
  va_list ap;
  va_start(ap, format);
  // On a formatting error only the prefix is kept; text that is too long is cut to the buffer.
  if (vsnprintf(buf + n, kDiagSize - n, format, ap) < 0) buf[n] = 0;
  va_end(ap);
  return finishDiag(buf, classFlag, canOut, skipLog, n);
}

int trLogDiagMsg(const char* file, unsigned line, unsigned char classFlag, const wchar_t* format,
                 ...) {
  ErrnoKeeper keep;
  const int canOut = trCanOutPut();
  const int skipLog = TEST_DISABLE_DIAG_LOGMSGS.isSet;
  if (skipLog && !canOut) return 0;
  if (!format) return 0;
  char* buf = (char*)malloc(kDiagSize);
  wchar_t* w = (wchar_t*)malloc(kDiagSize * sizeof(wchar_t));
  if (!buf || !w) {
    free(buf);
    free(w);
    return 102;
  }
  size_t n = diagPrefix(buf, file, line);
  va_list ap;
  va_start(ap, format);
  if (vswprintf(w, kDiagSize, format, ap) < 0) w[kDiagSize - 1] = 0;
  va_end(ap);
  mbstate_t st{};
  const wchar_t* src = w;
  // One byte is held back for the NUL set below, since wcsrtombs adds none when the room runs out.
  // A character that cannot be converted leaves only the prefix.
  size_t r = wcsrtombs(buf + n, &src, kDiagSize - 1 - n, &st);
  if (r == (size_t)-1) r = 0;
  buf[n + r] = 0;
  free(w);
  return finishDiag(buf, classFlag, canOut, skipLog, n);
}

void trTIDProc(char* banner, char* threadText) {
  static const char kBlank7[] = "       ";
  banner[0] = 0;
  unsigned self = psThreadSelf();
  TraceObject* t = traceObj;
  /* Threads write records without a common lock: the writer is swapped
     atomically, so that each change of writer gives one banner. */
  if (t && __atomic_exchange_n(&t->lastWriter, self, __ATOMIC_RELAXED) != self) {
    /* The client types of this system have a blank seven-character text. */
    snprintf(banner, 80, "\n%32s thread %s%2d================>\n", "New", kBlank7, 0);
  }
  snprintf(threadText, 32, "[%u] ", self);
}

void trSetErrorProg(const char* name) {
  if (!traceObj) return;
  snprintf(traceObj->errorProg, sizeof traceObj->errorProg, "%s", name ? name : "");
}

const char* trGetErrorProg() { return traceObj ? traceObj->errorProg : ""; }

// The stream stays the caller's: it is written to but not closed here, so it must remain open
// until another stream or NULL is set.
void trRouteErrToFile(FILE* stream) {
  if (traceObj) traceObj->err = stream;
}

int trNlsPrintf(const char* file, unsigned line, unsigned msg, ...) {
  if (!trCanOutPut()) return 0;
  ErrnoKeeper keep;
  char* text = nullptr;
  va_list ap;
  va_start(ap, msg);
  nlLogvsprintf(text, (int)msg, ap);
  va_end(ap);
  if (!text) return 0;
  char buf[5181];
  size_t n = trRecordPrefix(buf, sizeof buf, file, line);
  snprintf(buf + n, sizeof buf - n, "%s", text);
  free(text);
  trOutTSTrMessage(buf);
  return (int)strlen(buf);
}

int trNlsLogPrintf(const char* file, unsigned line, unsigned char classFlag, unsigned msg, ...) {
  ErrnoKeeper keep;
  char* text = nullptr;
  va_list ap;
  va_start(ap, msg);
  // The number decides both the formatter and the route. Above 9999 the prefixed text goes to the
  // error log and perhaps the trace; up to 9999 it goes to the trace and to the err stream, if one
  // is set.
  if (msg > 9999)
    nlvsprintf(text, (int)msg, ap);
  else
    nlLogvsprintf(text, (int)msg, ap);
  va_end(ap);
  if (!text) return 0;
  int len = (int)strlen(text);
  if (msg > 9999) {
    char buf[5181];
    size_t n = trRecordPrefix(buf, sizeof buf, file, line);
    snprintf(buf + n, sizeof buf - n, "%s", text);
    LogMsg(buf);
    if (trCanOutPut() && classPasses(classFlag)) trOutTSTrMessage(buf);
  } else {
    // Passed through "%s" so that a percent sign in the finished message is not read as a format.
    if (classPasses(classFlag)) trPrintf(file, line, "%s", text);
    if (traceObj && traceObj->err) fprintf(traceObj->err, "%s", text);
  }
  free(text);
  return len;
}

int trSetTraceFileName(const char* name) {
  TraceObject* t = traceObj;
  if (!name || !name[0] || strlen(name) > 1024) {
    nlprintf(368);
    return -1;
  }
  // A path already in use is kept, and the call still counts as a success.
  if (!t || t->path[0]) return 0;
  pthread_mutex_lock(&t->objMutex);
  int rc = 0;
  if (trStreamName(name)) {
    snprintf(t->path, sizeof t->path, "%s", name);
  } else {
    char full[sizeof t->baseName];
    if (!strchr(name, '/')) {
      full[0] = 0;
      psBuildCurrentPath(full, name, sizeof full);
    } else {
      snprintf(full, sizeof full, "%s", strlen(name) < sizeof full ? name : "");
    }
    char target[1026];
    target[0] = 0;
    if (!full[0]) {
      nlprintf(368);
      rc = -1;
    } else if (psIsFileSymLink(full, target, sizeof target) != 104) {
      // Any result of the link test other than 104 refuses the name with 959, even when the link
      // is deleted successfully. The deletion only chooses the second message: 384 when it worked,
      // 385 when it did not.
      char* out = nullptr;
      if (psDeleteSymLink(full) == 0) {
        nlprintf(383, name);
        nlprintf(384, name, target);
        free(nlLogMessage(out, 383, name));
        out = nullptr;
        free(nlLogMessage(out, 384, name, target));
      } else {
        nlprintf(383, name);
        nlprintf(385, full);
      }
      rc = 959;
    } else {
      if (!t->baseName[0]) snprintf(t->baseName, sizeof t->baseName, "%s", full);
      snprintf(t->path, sizeof t->path, "%s", full);
    }
  }
  pthread_mutex_unlock(&t->objMutex);
  return rc;
}

int trStatus(unsigned char what, char* buffer, size_t bufSize) {
  TraceObject* t = traceObj;
  std::string report;
  std::string* into = buffer ? &report : nullptr;
  // A report into a buffer is built even when tracing has no output; only the printed heading
  // depends on trCanOutPut.
  if (t && (buffer || trCanOutPut())) {
    std::string head;
    appendTo(head, "  TRACEFILE:    %s\n", t->baseName);
    appendTo(head, "  TRACEMAX :    %u\n", t->sizeLimit);
    appendTo(head, "  TRACESEGSIZE: %u\n", t->segSize);
    appendTo(head, "  TRACE STATUS: %s\n\n", t->started ? "Enabled" : "Disabled");
    // The heading is printed at once, because statusMsg prints its title directly and would
    // otherwise come out first.
    if (buffer)
      report += head;
    else
      fputs(head.c_str(), stdout);
  }
  std::string body;
  switch (what) {
    case 101:
    case 102:
      statusMsg(into, what == 101 ? 361 : 362);
      for (const TrClass* c = ClassTable; c->name; c++)
        if ((*c->flag != 0) == (what == 101)) appendTo(body, "  %s\n", c->name);
      break;
    case 103: {
      statusMsg(into, 363);
      int i = 0;
      for (const TrClass* c = ClassTable; c->name; c++, i++) {
        appendTo(body, *c->flag ? "  %-23sON " : "  %-23sOFF", c->name);
        // Two classes share a row, and the blank after ON matches the width of OFF. With 5
        // classes, i ends at 5 and the line below closes the half-filled row.
        body += (i % 2) ? "\n" : "     ";
      }
      if (i % 2) body += "\n";
      break;
    }
    default:
      break;
  }
  if (buffer) {
    report += body;
    // Text that does not fit is cut and still ends with a NUL; a size of 0 leaves the buffer
    // untouched.
    if (bufSize) snprintf(buffer, bufSize, "%s", report.c_str());
  } else {
    fputs(body.c_str(), stdout);
  }
  return 0;
}

void trQueryTestFlags() {
  printf("Test Class Table:\n");
  for (const TestClass* c = TestClassTable; c->name; c++)
    printf("%s%s", c == TestClassTable ? "" : ", ", c->name);
  printf("\n");
}

void trPrintEnabledTestFlags() {
  if (!trCanOutPut()) return;
  ErrnoKeeper keep;
  static const struct {
    const char* name;
    int bit;
  } kInstrClasses[] = {{"DETAIL", 1}, {"API", 2}, {"DBOPS", 4}};
  trOutTSTrMessage("Current testflags enabled: \n");
  for (const TestClass* c = TestClassTable; c->name; c++) {
    const TestFlag* f = c->flag;
    if (!f->isSet) continue;
    std::string line;
    if (f == &TEST_INSTRUMENT) {
      // The number is read as a set of bits: 5 is 1 + 4 and gives DETAIL and DBOPS.
      std::string names;
      for (const auto& k : kInstrClasses)
        if (f->number & k.bit) {
          names += k.name;
          names += ' ';
        }
      appendTo(line, "%s:%s\n", c->name, names.c_str());
      if (line.size() > 99) line.resize(99);
    } else if (f->number) {
      // A stored number of 0 cannot be told from no number, so NAME:0 is shown as the name alone.
      appendTo(line, "%s:%d\n", c->name, f->number);
    } else if (f->text) {
      // Joined without appendTo, whose 255-character limit could cut the quoted text.
      line = std::string(c->name) + ":" + f->text + "\n";
    } else {
      appendTo(line, "%s\n", c->name);
    }
    trOutTrMessage(line.c_str());
  }
}
