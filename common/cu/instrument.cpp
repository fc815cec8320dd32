/* Instrumentation engine. */
#include "common/cu/instrument.h"
#include "common/cu/instrument_int.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "common/nls/nlsinsert.h"
#include "common/nls/nlslog.h"
#include "common/nls/nlsobj.h"
#include "common/thrd/thread.h"
#include "common/ut/caldate.h"
#include "common/ut/timer.h"
#include "common/ut/trace.h"

// Measures how long each thread spends in nested, named activities and writes the totals to a
// report file. Hooks first test the class sets without locking, then take the mutex, stamp now,
// pick the record for the calling thread and class, and push or pop its category stack, charging
// the time since the last change to the category that was on top. instrInit must come first
// because it publishes the tables and names; instrStart then opens the report, and instrStop
// freezes, prints and frees the records of one class. All of this state lives in the one global
// object, which the helper functions use directly.
instrObject instrObj;

// Not const, because instrInit sorts it in place by number. Once sorted, the index equals the
// category number, which categoryName tries first.
categoryEntry categoryList[INSTR_CATEGORY_COUNT] = {
    {"Base", INSTR_BASE},
    {"Startup", INSTR_STARTUP},
    {"Shutdown", INSTR_SHUTDOWN},
    {"Options", INSTR_OPTIONS},
    {"Password", INSTR_PASSWORD},
    {"Logon", INSTR_LOGON},
    {"Session", INSTR_SESSION},
    {"ProcTable", INSTR_PROCTABLE},
    {"ErrorLog", INSTR_ERRORLOG},
    {"Trace", INSTR_TRACE},
    {"Message", INSTR_MESSAGE},
    {"Locale", INSTR_LOCALE},
    {"File Open", INSTR_FILE_OPEN},
    {"File Read", INSTR_FILE_READ},
    {"File Write", INSTR_FILE_WRITE},
    {"File Close", INSTR_FILE_CLOSE},
    {"File Stat", INSTR_FILE_STAT},
    {"Sleep", INSTR_SLEEP},
    {"Mutex", INSTR_MUTEX},
    {"Memory", INSTR_MEMORY},
    {"SBT Init", INSTR_SBT_INIT},
    {"SBT Backup", INSTR_SBT_BACKUP},
    {"SBT Write", INSTR_SBT_WRITE},
    {"SBT Close", INSTR_SBT_CLOSE},
    {"SBT Restore", INSTR_SBT_RESTORE},
    {"SBT Read", INSTR_SBT_READ},
    {"SBT Info", INSTR_SBT_INFO},
    {"SBT Remove", INSTR_SBT_REMOVE},
    {"SBT End", INSTR_SBT_END},
    {"SBT Command", INSTR_SBT_COMMAND},
    {"SBT Error", INSTR_SBT_ERROR},
    {"Proxy Copy", INSTR_PROXY_COPY},
    {"Object Name", INSTR_OBJ_NAME},
    {"Obj Query", INSTR_OBJ_QUERY},
    {"Filespace", INSTR_FILESPACE},
    {"Event Log", INSTR_EVENT_LOG},
    {"DB Trace", INSTR_DB_TRACE},
    {"Size Probe", INSTR_SIZE_PROBE},
    {"Cat Query", INSTR_CAT_QUERY},
    {"Cat Sync", INSTR_CAT_SYNC},
    {"Pick List", INSTR_PICK_LIST},
    {"Report", INSTR_REPORT},
    {"Thread Wait", INSTR_THREAD_WAIT},
    {"API Setup", INSTR_API_SETUP},
    {"API Session", INSTR_API_SESSION},
    {"API Query", INSTR_API_QUERY},
    {"API BeginTxn", INSTR_API_BEGIN_TXN},
    {"API EndTxn", INSTR_API_END_TXN},
    {"API Send", INSTR_API_SEND},
    {"API SendData", INSTR_API_SEND_DATA},
    {"API GetObj", INSTR_API_GET_OBJ},
    {"API GetData", INSTR_API_GET_DATA},
    {"API Delete", INSTR_API_DELETE},
    {"API Misc", INSTR_API_MISC},
    {"DB Connect", INSTR_DB_CONNECT},
    {"DB Query", INSTR_DB_QUERY},
    {"DB Spool", INSTR_DB_SPOOL},
    {"DB Catalog", INSTR_DB_CATALOG},
    {"DB Size", INSTR_DB_SIZE},
};

// Maps each class to an inclusive range of category numbers. The ranges must not overlap, since a
// category is charged to a single class; number 0 belongs to none. The entry with a null name ends
// the loops over this table.
const instrClassEntry iClasses[] = {
    {"Client detail", "DETAIL", INSTR_CLASS_DETAIL, 1, 42},
    {"API", "API", INSTR_CLASS_API, 43, 53},
    {"DB Operations", "DBOPS", INSTR_CLASS_DBOPS, 54, 58},
    {nullptr, nullptr, 0, 0, 0}};

namespace {

// The mutex is created through this once-control from instrInit, addMiscData and instrReset, so
// whichever runs first creates it and the others reuse it.
pthread_once_t gMutexOnce = PTHREAD_ONCE_INIT;

void createMutex() { psMutexInit(&instrObj.mutex, nullptr, "instrMutex"); }

/* Set while the calling thread is inside the engine: a hook reached from the
   engine's own work (trace, messages) returns at once. */
thread_local int tInEngine = 0;

// At 65500 lines the next growth would ask for 65600, which wraps to 64 in 16 bits and would leave
// the recorded capacity far below the real count.
const int kMaxMiscLines = 65500; /* capacity grows by 100 and is 16-bit */

// The acquire load pairs with the release in storeShort: a thread that sees a class bit also sees
// what was written before it, such as the category table filled by instrInit.
inline unsigned short loadShort(const unsigned short* p) {
  return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
inline void storeShort(unsigned short* p, unsigned short v) {
  __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

/* Keeps errno and marks the thread as inside the engine for one scope. */
class EngineScope {
 public:
  // Only the outermost scope on a thread sets the flag, and only that one clears it, so a nested
  // scope cannot end the protection early. Public methods test entered() and back out when it is
  // false.
  EngineScope() : errno_(errno), entered_(tInEngine == 0) {
    if (entered_) tInEngine = 1;
  }
  ~EngineScope() {
    if (entered_) tInEngine = 0;
    // Hooks sit inside ordinary code paths, so the caller's errno must survive the file and lock
    // calls made here.
    errno = errno_;
  }
  bool entered() const { return entered_; }

 private:
  int errno_;
  bool entered_;
};

// Declared after EngineScope in the methods that use both. Destructors run in reverse, so the
// mutex is released while the thread still counts as inside the engine, and errno is restored
// last.
class Locked {
 public:
  Locked() { psMutexLock(&instrObj.mutex); }
  ~Locked() { psMutexUnlock(&instrObj.mutex); }
};

const char* categoryName(int category) {
  if (category < 0 || category >= INSTR_CATEGORY_COUNT) return "Unknown";
  // Direct hit when the table is in number order; otherwise the scan below finds the entry.
  if (categoryList[category].number == category) return categoryList[category].name;
  for (const categoryEntry& e : categoryList)
    if (e.number == category) return e.name;
  return "Unknown";
}

// Matches one exact bit. A combination such as 3 yields null, so instrStart and instrStop handle
// one class per call.
const instrClassEntry* findClass(unsigned short bit) {
  for (const instrClassEntry* c = iClasses; c->name != nullptr; ++c)
    if (c->bit == bit) return c;
  return nullptr;
}

const char* statusText(unsigned short status) {
  switch (status) {
    case INSTR_OK: return "Success";
    case INSTR_STACK_OVERFLOW: return "Stack overflow";
    case INSTR_INVALID_END: return "Invalid category end call";
    default: return "Unknown error";
  }
}

/* ctime form of t (ends with a newline). */
void ctimeText(time_t t, char* out, size_t size) {
  char buf[64];
  if (ctime_r(&t, buf) == nullptr) buf[0] = '\0';
  snprintf(out, size, "%s", buf);
}

void reportf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reportf(const char* format, ...) {
  // With no open report the text is dropped, so callers can write without testing the stream
  // themselves.
  if (instrObj.report == nullptr) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(instrObj.report, format, ap);
  va_end(ap);
}

void writeDivider() {
  // One newline, 83 dashes, one newline and the terminator: 86 bytes.
  char line[86];
  line[0] = '\n';
  memset(line + 1, '-', 83);
  line[84] = '\n';
  line[85] = '\0';
  reportf("%s", line);
}

void writeCommenceLine() {
  reportf("\n========================>PROCESS[%d] NEW COMMENCE REPORT<========================\n",
          static_cast<int>(getpid()));
}

/* Report-open failure: message 476, logged and shown at severity 6. */
void reportOpenFailed(const char* name, int err) {
  char* text = nullptr;
  // nlsprintf hands back the text through its first argument; it stays null on failure, and
  // otherwise is freed here after both outputs.
  nlsprintf(text, 476, "Instrumentation", name, strerror(err));
  if (text == nullptr) return;
  LogMsg(text);
  msgOut(NLS_SEV_E, text);
  free(text);
}

// Needs the mutex held and now already set. calloc supplies the zero totals, empty comment and top
// = 0, so only the base stack entry needs filling in. The record goes to the head of the list,
// which keeps it newest first; current is left for the caller to set.
threadList* newRecord(unsigned tid, int iClass) {
  threadList* r = static_cast<threadList*>(calloc(1, sizeof(threadList)));
  if (r == nullptr) return nullptr;
  r->tid = tid;
  r->iClass = iClass;
  r->start = instrObj.now;
  r->stack[0].category = INSTR_BASE;
  r->stack[0].since = instrObj.now;
  r->next = instrObj.threads;
  instrObj.threads = r;
  return r;
}

/* Adds the time of the current stack top up to now. */
void closeOpenTime(threadList* r) {
  if (r->stopped) return;
  instrStackEntry& top = r->stack[r->top];
  r->time[top.category] += SubTod(&instrObj.now, &top.since);
  top.since = instrObj.now;
}

// Freezes the record: the open category is charged first, then the total is taken from start to
// now. A record already stopped by endThread keeps its earlier figures when instrStop comes by
// later.
void stopRecord(threadList* r) {
  if (r->stopped) return;
  closeOpenTime(r);
  r->elapsed = SubTod(&instrObj.now, &r->start);
  r->stopped = 1;
}

// Finds the live record for a thread and class, in three steps: an exact match, then an unassigned
// record from newThread that is claimed for this class, then a new one. Example: after
// newThread(7), a first API hook turns that record's class from 0 to 2; a later DETAIL hook on
// thread 7 finds neither a match nor an unassigned record and gets its own. Returns null only when
// memory runs out.
threadList* selectRecord(unsigned tid, int iClass) {
  // current is shared by all threads and merely remembers the last selection, so thread, class and
  // stopped state are compared before it is reused.
  threadList* cur = instrObj.current;
  if (cur != nullptr && cur->tid == tid && cur->iClass == iClass && !cur->stopped) return cur;
  threadList* unassigned = nullptr;
  /* A stopped record belongs to a thread that ended (its id may be reused). */
  for (threadList* r = instrObj.threads; r != nullptr; r = r->next) {
    if (r->tid != tid || r->stopped) continue;
    if (r->iClass == iClass) return instrObj.current = r;
    if (r->iClass == 0) unassigned = r; /* the list is newest first: keep the oldest */
  }
  if (unassigned != nullptr) {
    unassigned->iClass = iClass;
    return instrObj.current = unassigned;
  }
  threadList* r = newRecord(tid, iClass);
  if (r != nullptr) instrObj.current = r;
  return r;
}

// Stops category hooks for the whole process, not just the thread concerned. The status is kept
// for the completion line of the report, and the flag stays set until instrReset.
void suspend(unsigned short status) {
  instrObj.status = status;
  __atomic_store_n(&instrObj.suspended, 1, __ATOMIC_RELEASE);
}

enum ChangeKind { kBegin, kEnd, kReplace };

/* Trace of a stack change with the local date and time of now. */
void traceChange(ChangeKind kind, unsigned tid, const char* first, const char* second) {
  // Tested first so that the date formatting below costs nothing when this trace is off.
  if (!TR_INSTR_CLIENT_DETAIL) return;
  struct tm t;
  time_t secs = instrObj.now.tv_sec;
  memset(&t, 0, sizeof t);
  localtime_r(&secs, &t);
  nfDate d;
  dateConvert(&t, &d);
  char dateText[64] = "";
  char timeText[64] = "";
  dateFmt(&d, dateText, timeText);
  // The milliseconds are appended directly to the time, so anything from the first blank on is cut
  // off.
  char* blank = strchr(timeText, ' ');
  if (blank != nullptr) *blank = '\0';
  unsigned long ms = static_cast<unsigned long>(instrObj.now.tv_usec / 1000);
  int id = static_cast<int>(tid);
  switch (kind) {
    case kBegin:
      TRACE_VA(TR_INSTR_CLIENT_DETAIL, TR_FILE, __LINE__,
               "%s %s.%03lu TID: %d, Begin: %s, Suspend: %s\n", dateText, timeText, ms, id, first,
               second);
      break;
    case kEnd:
      TRACE_VA(TR_INSTR_CLIENT_DETAIL, TR_FILE, __LINE__,
               "%s %s.%03lu TID: %d, End: %s, Resume: %s\n", dateText, timeText, ms, id, first,
               second);
      break;
    case kReplace:
      TRACE_VA(TR_INSTR_CLIENT_DETAIL, TR_FILE, __LINE__,
               "%s %s.%03lu TID: %d, Replace: %s, With: %s\n", dateText, timeText, ms, id, first,
               second);
      break;
  }
}

void enterCategory(threadList* r, int category) {
  // Entry 0 is the base, so indexes 1 to 58 allow 58 nested categories; the 59th nested entry
  // suspends the engine before the array is overrun.
  if (r->top + 1 >= INSTR_CATEGORY_COUNT) {
    suspend(INSTR_STACK_OVERFLOW);
    trPrintf(TR_FILE, __LINE__,
             "ERROR: Stack overflow detected, Thread: %u, category being entered: %s\n"
             "Instrumentation engine suspends operation.\n",
             r->tid, categoryName(category));
    return;
  }
  // The outgoing top must be charged before top moves, since closeOpenTime works on whatever entry
  // is on top.
  closeOpenTime(r);
  r->top++;
  r->stack[r->top].category = category;
  r->stack[r->top].since = instrObj.now;
  r->count[category]++;
}

/* 0 when category was the top and has been left. */
int leaveCategory(threadList* r, int category) {
  if (r->stack[r->top].category != category) {
    suspend(INSTR_INVALID_END);
    trPrintf(TR_FILE, __LINE__,
             "ERROR: Invalid category detected, Thread: %u, category being ended: %s\n"
             "Current category is: %s\nInstrumentation engine suspends operation.\n",
             r->tid, categoryName(category), categoryName(r->stack[r->top].category));
    return -1;
  }
  closeOpenTime(r);
  r->top--;
  // The resumed category starts counting again from now; without this it would also be charged for
  // the time spent in the one just left.
  r->stack[r->top].since = instrObj.now;
  return 0;
}

/* Whether a category hook acts: engine on, not suspended, the category's
   class running. */
bool hookActs(int category) {
  if (category < 0 || category >= INSTR_CATEGORY_COUNT) return false;
  if (loadShort(&instrObj.activeClasses) == 0) return false;
  if (__atomic_load_n(&instrObj.suspended, __ATOMIC_ACQUIRE)) return false;
  int bit = instrObj.categoryClass[category];
  return bit != 0 && (loadShort(&instrObj.runningClasses) & bit) != 0;
}

/* Under the mutex: the calling thread's record for category, or NULL. */
threadList* hookRecord(int category, unsigned* tid) {
  if (__atomic_load_n(&instrObj.suspended, __ATOMIC_ACQUIRE)) return nullptr;
  int bit = instrObj.categoryClass[category];
  if ((instrObj.runningClasses & bit) == 0) return nullptr;
  // now is shared, so it is set after the mutex is taken; each later step of the same hook then
  // works from one instant.
  GetTod(&instrObj.now);
  *tid = psThreadSelf();
  return selectRecord(*tid, bit);
}

void beginLocked(int category) {
  unsigned tid;
  threadList* r = hookRecord(category, &tid);
  if (r == nullptr) return;
  // Traced before the push, while the top still is the category being suspended; endLocked traces
  // after the pop, when the top is the one being resumed.
  traceChange(kBegin, tid, categoryName(category), categoryName(r->stack[r->top].category));
  enterCategory(r, category);
}

void endLocked(int category, unsigned long bytes) {
  unsigned tid;
  threadList* r = hookRecord(category, &tid);
  if (r == nullptr) return;
  // At the base there is nothing to leave. This happens when a class was started between a begin
  // and its end: the unmatched end is accepted quietly and its bytes are still added, while time
  // and count stay as they are.
  if (r->top != 0) {
    if (leaveCategory(r, category) != 0) return;
    traceChange(kEnd, tid, categoryName(category), categoryName(r->stack[r->top].category));
  }
  r->bytes[category] += bytes;
}

// A thread that merely slept or waited counts as idle. The loop starts at 1 because the base is
// not an entered activity.
bool hasActivity(const threadList* r) {
  if (r->elapsed <= 0) return false;
  for (int c = 1; c < INSTR_CATEGORY_COUNT; ++c)
    if (c != INSTR_SLEEP && c != INSTR_THREAD_WAIT && r->count[c] != 0) return true;
  return false;
}

void writeRow(const threadList* r, int c) {
  // Times are in microseconds: 1500000 over 3 entries prints as 1.500 seconds in total and 500.0
  // milliseconds on average. The zero test matters for the base row, whose count stays 0 because
  // no hook enters it.
  double avg = r->count[c] != 0 ? r->time[c] / 1000.0 / r->count[c] : 0.0;
  reportf("%-12s%6.3f\t%9.1f\t%9u\t%9llu\n", categoryName(c), r->time[c] / 1000000.0, avg,
          r->count[c], static_cast<unsigned long long>(r->bytes[c]));
}

void writeThreadStats(const threadList* r) {
  if (!hasActivity(r)) {
    reportf("No instrumented activity reported for thread %u\n", r->tid);
    return;
  }
  reportf("\nDetailed Instrumentation statistics for\n\nThread: %u  Elapsed time = %9.3f sec\n",
          r->tid, r->elapsed / 1000000.0);
  if (r->comment[0] != '\0') reportf("Thread comment: %s\n", r->comment);
  reportf("%s", "\nSection          Actual(sec)\tAverage(msec)\tFrequency used\tBytes Involved");
  writeDivider();
  for (int c = 1; c < INSTR_CATEGORY_COUNT; ++c)
    if (instrObj.categoryClass[c] == r->iClass && r->count[c] != 0) writeRow(r, c);
  // The base row is printed last and without a count test; it shows the time the thread spent
  // outside any category.
  writeRow(r, INSTR_BASE);
}

/* Moves a report that reached its limit to name.bak and starts a new one;
   -1 when the new one cannot be opened. */
int rotateIfFull() {
  // Returning 0 means the report can be used as it stands, also when the size cannot be read or
  // the backup name cannot be allocated. With a limit of 1000, a file of 999 bytes stays and one
  // of 1000 is moved.
  if (instrObj.maxBytes == 0 || instrObj.report == nullptr) return 0;
  struct stat st;
  if (fstat(fileno(instrObj.report), &st) != 0) return 0;
  if (static_cast<unsigned long long>(st.st_size) < instrObj.maxBytes) return 0;
  // Four characters for the suffix and one for the terminator.
  size_t len = strlen(instrObj.reportName) + 5;
  char* bak = static_cast<char*>(malloc(len));
  if (bak == nullptr) return 0;
  snprintf(bak, len, "%s.bak", instrObj.reportName);
  // The stream is closed before the rename; otherwise later text would follow the open file into
  // the backup. A previous backup is removed, so one generation is kept.
  instrObj.closeReportFile();
  unlink(bak);
  rename(instrObj.reportName, bak);
  free(bak);
  if (instrObj.openFileInAppendMode(instrObj.reportName) != 0) return -1;
  writeCommenceLine();
  writeDivider();
  return 0;
}

void freeMiscLines() {
  for (uint16_t i = 0; i < instrObj.miscCount; ++i) free(instrObj.miscLines[i]);
  free(instrObj.miscLines);
  instrObj.miscLines = nullptr;
  instrObj.miscCount = 0;
  instrObj.miscCapacity = 0;
}

/* The thread services' hooks: thread records, condition waits and delays. */
void hookThreadStarted(unsigned tid) { instrObj.newThread(tid); }
void hookThreadEnded(unsigned tid) { instrObj.endThread(tid); }
void hookWaitBegins() { instrObj.beginCategory(INSTR_THREAD_WAIT); }
void hookWaitEnds() { instrObj.endCategory(INSTR_THREAD_WAIT, 0); }
void hookDelayBegins() { instrObj.beginCategory(INSTR_SLEEP); }
void hookDelayEnds() { instrObj.endCategory(INSTR_SLEEP, 0); }
// Begin and end hooks come in pairs around each wait and delay, so those times are taken out of
// the category that was active at that point.
const ThreadHooks kThreadHooks = {hookThreadStarted, hookThreadEnded, hookWaitBegins,
                                  hookWaitEnds,      hookDelayBegins, hookDelayEnds};

}  // namespace

void instrObject::instrInit(char* name, unsigned maximum) {
  /* Until now the thread services had nothing to report to (every hook of
     an engine that never started returns at once). */
  psSetThreadHooks(&kThreadHooks);
  EngineScope scope;
  pthread_once(&gMutexOnce, createMutex);
  Locked held;
  if (name == nullptr) return;
  closeReportFile();
  // A failure here is reported but not final, because instrStart opens the report again when the
  // first class starts.
  openFileInAppendMode(name);

  // Bits 1 and 2: DETAIL and API. DBOPS needs the test setting, for example 7 for all three
  // classes; a setting of 0 leaves the default.
  unsigned short classes = 3;
  if (TEST_INSTRUMENT.isSet && TEST_INSTRUMENT.number != 0)
    classes = static_cast<unsigned short>(TEST_INSTRUMENT.number);

  free(reportName);
  free(lockName);
  size_t len = strlen(name);
  reportName = static_cast<char*>(malloc(len + 1));
  lockName = static_cast<char*>(malloc(len + 6));
  if (reportName == nullptr || lockName == nullptr) {
    free(reportName);
    free(lockName);
    reportName = lockName = nullptr;
    // Without the names there is no report to write, so the engine is switched off instead of
    // running half set up.
    storeShort(&activeClasses, 0);
    return;
  }
  memcpy(reportName, name, len + 1);
  snprintf(lockName, len + 6, "%s.lock", name);
  maxBytes = maximum;

  std::sort(categoryList, categoryList + INSTR_CATEGORY_COUNT,
            [](const categoryEntry& a, const categoryEntry& b) { return a.number < b.number; });
  // Precomputes the class bit per category so a hook needs one array read. For example, 42 gets
  // bit 1, 43 gets bit 2 and 54 gets bit 4; the base keeps 0, which makes hookActs refuse it.
  for (int c = 0; c < INSTR_CATEGORY_COUNT; ++c) {
    categoryClass[c] = 0;
    if (c == INSTR_BASE) continue;
    for (const instrClassEntry* k = iClasses; k->name != nullptr; ++k)
      if (c >= k->firstCategory && c <= k->lastCategory) categoryClass[c] = k->bit;
  }
  // Stored last: this is what turns the hooks on, and they rely on the mutex, the names and the
  // class table being ready.
  storeShort(&activeClasses, classes);
}

void instrObject::instrStart(unsigned short iClass) {
  EngineScope scope;
  if (!scope.entered() || findClass(iClass) == nullptr) return;
  if ((loadShort(&activeClasses) & iClass) == 0) return;
  Locked held;
  GetTod(&now);
  // The first class to start opens the report and writes the heading; classes started while
  // another runs share that file and its start time.
  if (runningClasses == 0) {
    reportStart = now;
    int locked = lock();
    if (locked != 0 || reportName == nullptr || openFileInAppendMode(reportName) != 0) {
      trLogDiagMsg(TR_FILE, __LINE__, TR_INSTRUMENT,
                   "instrStart: Unable to get write file lock or report file handler.\n");
    } else {
      char when[64];
      ctimeText(now.tv_sec, when, sizeof when);
      reportf("\nPROCESS[%d] Starting VYR Instrumentation Report: %s", static_cast<int>(getpid()),
              when);
      writeCommenceLine();
    }
    if (locked == 0) unlock();
  }
  // A failed open does not prevent the start: times are collected anyway, and report output is
  // dropped while no stream is open.
  storeShort(&runningClasses, runningClasses | iClass);
  newRecord(psThreadSelf(), iClass);
}

void instrObject::instrStop(unsigned short iClass) {
  EngineScope scope;
  const instrClassEntry* cls = findClass(iClass);
  if (!scope.entered() || cls == nullptr) return;
  if ((loadShort(&activeClasses) & iClass) == 0) return;
  Locked held;
  if ((runningClasses & iClass) == 0) return;
  // The result is remembered so that unlock runs only for a lock that was really obtained.
  int locked = lock();
  GetTod(&now);

  // The bit is cleared under the mutex, so a hook that passed the unlocked test and is waiting
  // will find the class stopped in hookRecord.
  storeShort(&runningClasses, runningClasses & ~iClass);
  for (threadList* r = threads; r != nullptr; r = r->next)
    if (r->iClass == iClass) stopRecord(r);
  // The records of this class are freed below, and the remembered one may be among them.
  current = nullptr;

  writeDivider();
  if (rotateIfFull() != 0) {
    if (locked == 0) unlock();
    return;
  }

  char when[64];
  ctimeText(reportStart.tv_sec, when, sizeof when);
  reportf("PROCESS[%d] VYR Client final instrumentation statistics: %s\nInstrumentation class: %s\n",
          static_cast<int>(getpid()), when, cls->name);
  reportf("Completion status: %s\n", statusText(status));
  writeDivider();

  // link points at the pointer that leads to the current record, so removing the head needs no
  // special case.
  threadList** link = &threads;
  while (*link != nullptr) {
    threadList* r = *link;
    if (r->iClass != iClass) {
      link = &r->next;
      continue;
    }
    writeThreadStats(r);
    *link = r->next;
    free(r);
  }
  writeDivider();

  // The last running class closes the report: extra lines from addMiscData are held back until
  // here and written once, after the statistics of all classes.
  if (runningClasses == 0) {
    for (threadList* r = threads; r != nullptr; r = r->next)
      reportf("No instrumented class associated with thread %u\n", r->tid);
    for (uint16_t i = 0; i < miscCount; ++i) reportf("%s", miscLines[i]);
    freeMiscLines();
    GetTod(&now);
    ctimeText(now.tv_sec, when, sizeof when);
    reportf("\nPROCESS[%d] Ended VYR Instrumentation Report: %s", static_cast<int>(getpid()), when);
    closeReportFile();
  }
  if (locked == 0) unlock();
}

// The record starts with class 0 because the thread has not used a category yet; selectRecord
// assigns it on first use, which lets elapsed time count from the thread's start.
void instrObject::newThread(unsigned tid) {
  if (loadShort(&activeClasses) == 0 || tid == 0) return;
  EngineScope scope;
  if (!scope.entered()) return;
  Locked held;
  GetTod(&now);
  newRecord(tid, 0);
}

void instrObject::endThread(unsigned tid) {
  if (loadShort(&activeClasses) == 0) return;
  EngineScope scope;
  if (!scope.entered()) return;
  Locked held;
  GetTod(&now);
  // A thread can own one record per class, so the loop goes on after a match. The records stay
  // listed for the report of their class.
  for (threadList* r = threads; r != nullptr; r = r->next)
    if (r->tid == tid) stopRecord(r);
}

void instrObject::beginCategory(categories category) {
  if (!hookActs(category)) return;
  EngineScope scope;
  if (!scope.entered()) return;
  Locked held;
  beginLocked(category);
}

void instrObject::endCategory(categories category, unsigned long bytes) {
  if (!hookActs(category)) return;
  EngineScope scope;
  if (!scope.entered()) return;
  Locked held;
  endLocked(category, bytes);
}

void instrObject::chgCategory(categories category) {
  if (!hookActs(category)) return;
  EngineScope scope;
  if (!scope.entered()) return;
  Locked held;
  unsigned tid;
  threadList* r = hookRecord(category, &tid);
  if (r == nullptr) return;
  int old = r->stack[r->top].category;
  traceChange(kReplace, tid, categoryName(old), categoryName(category));
  // Both steps use the same now, so the category underneath is resumed and suspended again with
  // zero time added. At the base nothing is left and the call acts as a plain begin.
  if (r->top != 0 && leaveCategory(r, old) != 0) return;
  enterCategory(r, category);
}

void instrObject::addComment(categories category, const char* text) {
  if (!hookActs(category)) return;
  EngineScope scope;
  if (!scope.entered()) return;
  Locked held;
  // The begin selects the thread's record and makes it current; the matching end follows at once.
  // The comment therefore adds one to the category's count, and a new text replaces the previous
  // one, cut to 500 characters.
  beginLocked(category);
  if (text != nullptr && current != nullptr && !suspended)
    snprintf(current->comment, sizeof current->comment, "%s", text);
  endLocked(category, 0);
}

void instrObject::addMiscData(char* text) {
  if (text == nullptr || text[0] == '\0') return;
  EngineScope scope;
  if (!scope.entered()) return;
  // Lines may arrive before instrInit, since no class set is tested here, so the mutex has to be
  // ensured first.
  pthread_once(&gMutexOnce, createMutex);
  Locked held;
  if (miscCount >= kMaxMiscLines) return;
  if (miscCount == miscCapacity) {
    // The result goes to a separate pointer: when realloc fails, the old array is still valid and
    // keeps its lines.
    char** grown =
        static_cast<char**>(realloc(miscLines, (miscCapacity + 100) * sizeof(char*)));
    if (grown == nullptr) return;
    miscLines = grown;
    miscCapacity = static_cast<uint16_t>(miscCapacity + 100);
  }
  char* copy = strdup(text);
  if (copy != nullptr) miscLines[miscCount++] = copy;
}

void instrObject::writeToReport(char* text) {
  if (text == nullptr || loadShort(&activeClasses) == 0) return;
  EngineScope scope;
  if (!scope.entered()) return;
  Locked held;
  if (report != nullptr) fputs(text, report);
}

// Serialises processes that share a report through a separate lock file. Tries 15 times with one
// second between tries, so a busy lock costs about 14 seconds before -1 is returned. The caller
// holds the engine mutex meanwhile, so other threads' hooks wait too.
int instrObject::lock() {
  if (lockName == nullptr) return -1;
  for (int attempt = 0; attempt < 15; ++attempt) {
    if (attempt > 0) {
      struct timespec second = {1, 0};
      // An interrupted sleep leaves the remaining time in second, so the loop finishes the pause
      // instead of starting it over.
      while (nanosleep(&second, &second) != 0 && errno == EINTR) {
      }
    }
    int fd = open(lockName, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    /* The lock belongs to this process until the descriptor is closed. */
    if (lockf(fd, F_TLOCK, 0) != 0) {
      close(fd);
      continue;
    }
    lockStream = fdopen(fd, "w");
    if (lockStream == nullptr) {
      close(fd);
      continue;
    }
    return 0;
  }
  return -1;
}

void instrObject::unlock() { closeReportLockFile(); }

void instrObject::closeReportFile() {
  if (report != nullptr) fclose(report);
  report = nullptr;
}

void instrObject::closeReportLockFile() {
  // Closing the stream closes its descriptor, and that is what releases the lock; the file itself
  // stays on disk.
  if (lockStream != nullptr) fclose(lockStream);
  lockStream = nullptr;
}

int instrObject::openFileInAppendMode(char* name) {
  closeReportFile();
  if (name == nullptr) return -1;
  // Append mode puts each write at the current end of the file, so existing reports are kept; the
  // e flag closes the descriptor on exec.
  FILE* f = fopen(name, "ae");
  if (f == nullptr) {
    reportOpenFailed(name, errno);
    return -1;
  }
  // Unbuffered, so text reaches the file at once and the size read by rotateIfFull includes all
  // that was written.
  setvbuf(f, nullptr, _IONBF, 0);
  report = f;
  return 0;
}

void instrReset() {
  EngineScope scope;
  pthread_once(&gMutexOnce, createMutex);
  Locked held;
  instrObject& o = instrObj;
  // Cleared first so that hooks testing without the mutex turn away while the rest is torn down.
  // The mutex itself is kept for later use.
  storeShort(&o.activeClasses, 0);
  storeShort(&o.runningClasses, 0);
  o.closeReportFile();
  o.closeReportLockFile();
  while (o.threads != nullptr) {
    threadList* next = o.threads->next;
    free(o.threads);
    o.threads = next;
  }
  o.current = nullptr;
  freeMiscLines();
  o.status = INSTR_OK;
  __atomic_store_n(&o.suspended, 0, __ATOMIC_RELEASE);
  free(o.reportName);
  free(o.lockName);
  o.reportName = o.lockName = nullptr;
  o.maxBytes = 0;
  memset(&o.now, 0, sizeof o.now);
  memset(&o.reportStart, 0, sizeof o.reportStart);
}
