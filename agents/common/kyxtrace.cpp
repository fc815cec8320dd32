/* Agent trace services: trace statement, trace session, class tables. */
#include "agents/common/kyxtrace.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/thrd/thread.h"
#include "kyx_config.h"

// Formats agent trace lines and keeps the flag tables that choose which ones are written. A
// KYXTRACE site tests one flag byte; if it is set, a KYXCTraceStatement builds prefix and text in
// a stack buffer and passes it to trOutTSTrMessage. KYXCTrace frames this: its constructor clears
// the flags and creates the runtime trace object, trBegin opens the file, and trEnable and
// trTestEnable set flags through the tables. The flags are process-wide globals, so a change of
// session affects every trace site.
unsigned char TR_API_DETAIL, TR_BUFFRING, TR_CMD, TR_CONFIG, TR_DETAILED, TR_ENG, TR_ERI,
    TR_EWSDETAIL, TR_GUI, TR_LINKEDLIST, TR_MAPIDETAIL, TR_MBHISTORY, TR_MEM, TR_MESSAGES,
    TR_MUTEX, TR_ORCBUFF, TR_ORCLEVEL0, TR_ORCLEVEL1, TR_ORCLEVEL2, TR_PARSE, TR_PCM,
    TR_PERFORMANCE, TR_PROXY0, TR_PROXY1, TR_PROXY2, TR_SORTLINKEDLIST, TR_SQLAPI, TR_KYXAPI,
    TR_TRACE;

TestFlag TEST_BUFFERORACLEDATA, TEST_ORACLEDATA, TEST_ORACLEDELAY, TEST_ORCPROTECTSIZE,
    TEST_SYNCDBNORMAN, TEST_TEST, TEST_ENABLESCRIPTINPUT, TEST_EXCHANGEVEBACKUPNODE,
    TEST_IR_STOP_TRANSPORTSERVICE, TEST_DISABLE_ALTER_SQL_INSTANCE, TEST_LEGACYPWD;

KYXCTrace* trcClass = nullptr;

const char charNullString[] = "<NULL>";
const wchar_t wcharNullString[] = L"<NULL>";

// Some rows point at flag bytes shared with the runtime (TR_API, TR_ERROR), so enabling or
// clearing them here changes the runtime's flags too. Loops stop at the NULL name; new rows go
// before it.
const TrClass kyxTrcClassTable[] = {
    {"API", &TR_API, 0},
    {"API_DETAIL", &TR_API_DETAIL, 0},
    {"BUFFRING", &TR_BUFFRING, 0},
    {"CMD", &TR_CMD, 0},
    {"CONFIG", &TR_CONFIG, 0},
    {"DETAILED", &TR_DETAILED, 0},
    {"ENG", &TR_ENG, 0},
    {"ERI", &TR_ERI, 0},
    {"ERROR", &TR_ERROR, 0},
    {"EVENT", &TR_EVENT, 0},
    {"EWSDETAIL", &TR_EWSDETAIL, 0},
    {"FILEOPS", &TR_FILEOPS, 0},
    {"GENERAL", &TR_GENERAL, 0},
    {"GUI", &TR_GUI, 0},
    {"LINKEDLIST", &TR_LINKEDLIST, 0},
    {"MAPIDETAIL", &TR_MAPIDETAIL, 0},
    {"MBHISTORY", &TR_MBHISTORY, 0},
    {"MEM", &TR_MEM, 0},
    {"MESSAGES", &TR_MESSAGES, 0},
    {"MUTEX", &TR_MUTEX, 0},
    {"NLS", &TR_NLS, 0},
    {"ORCBUFF", &TR_ORCBUFF, 0},
    {"ORCLEVEL0", &TR_ORCLEVEL0, 0},
    {"ORCLEVEL1", &TR_ORCLEVEL1, 0},
    {"ORCLEVEL2", &TR_ORCLEVEL2, 0},
    {"PARSE", &TR_PARSE, 0},
    {"PCM", &TR_PCM, 0},
    {"PERFORMANCE", &TR_PERFORMANCE, 0},
    {"PID", &TR_PID, 0},
    {"PREFIX", &TR_PREFIX, 0},
    {"PROXY0", &TR_PROXY0, 0},
    {"PROXY1", &TR_PROXY1, 0},
    {"PROXY2", &TR_PROXY2, 0},
    {"SORTLINKEDLIST", &TR_SORTLINKEDLIST, 0},
    {"SQLAPI", &TR_SQLAPI, 0},
    {"KYXAPI", &TR_KYXAPI, 0},
    {"THREAD", &TR_THREAD, 0},
    {"TID", &TR_TID, 0},
    {"TIMESTAMP", &TR_TIMESTAMP, 0},
    {"TRACE", &TR_TRACE, 0},
    {nullptr, nullptr, 0},
};

// Each value is itself a class list, where a minus takes a class out again. SERVICE covers a newly
// added class unless it is excluded here. The space after "-MEM" separates it from "-PARSE" when
// the two literals are joined.
const TrAggrClass kyxAgrClassTable[] = {
    {"DETAILED", "ALL "},
    {"SERVICE",
     "ALL -NLS -THREAD -SORTLINKEDLIST -PERFORMANCE -LINKEDLIST -BUFFRING -MUTEX -TRACE -MEM "
     "-PARSE -MBHISTORY -EWSDETAIL -MAPIDETAIL"},
    {nullptr, nullptr},
};

// The accepted name is the string, which can differ from the variable: EXCIRSTOPTRANSPORTSERVICE
// sets TEST_IR_STOP_TRANSPORTSERVICE.
const TestClass kyxClassTable[] = {
    {"BUFFERORACLEDATA", &TEST_BUFFERORACLEDATA},
    {"ORACLEDATA", &TEST_ORACLEDATA},
    {"ORACLEDELAY", &TEST_ORACLEDELAY},
    {"ORCPROTECTSIZE", &TEST_ORCPROTECTSIZE},
    {"SYNCDBNORMAN", &TEST_SYNCDBNORMAN},
    {"TEST", &TEST_TEST},
    {"ENABLESCRIPTINPUT", &TEST_ENABLESCRIPTINPUT},
    {"EXCHANGEVEBACKUPNODE", &TEST_EXCHANGEVEBACKUPNODE},
    {"EXCIRSTOPTRANSPORTSERVICE", &TEST_IR_STOP_TRANSPORTSERVICE},
    {"NOALTERSQLINSTANCERESTORE", &TEST_DISABLE_ALTER_SQL_INSTANCE},
    {"LEGACYPWD", &TEST_LEGACYPWD},
    {nullptr, nullptr},
};

// The argument only selects the overload; the placeholder comes back even for a non-NULL text, so
// callers test for NULL first. The result points at a const array and must not be written to.
char* getNullString(const char*) {
  KYXTRACE(TR_NLS, "Enter %s\n", "getNullString( char* )");
  KYXTRACE(TR_NLS, "Exit %s\n", "getNullString( char* )");
  return const_cast<char*>(charNullString);
}

wchar_t* getNullString(const wchar_t*) {
  KYXTRACE(TR_NLS, "Enter %s\n", "getNullString( wchar_t* )");
  KYXTRACE(TR_NLS, "Exit %s\n", "getNullString( wchar_t* )");
  return const_cast<wchar_t*>(wcharNullString);
}

/* ---- trace statement ---- */

void KYXCTraceStatement::initStatement(const char* fileName, unsigned lineNo) {
  line = lineNo;
  const char* base = fileName;
  if (base) {
    const char* slash = strrchr(base, '/');
    if (slash) base = slash + 1;
  }
  // Points into the caller's string without copying, so that string must outlive the statement; a
  // __FILE__ literal does. NULL stays NULL until trVPrintf replaces it.
  file = base;
  disabled = 0;
}

void KYXCTraceStatement::write(const char* fmt, ...) {
  if (disabled) return;
  va_list ap;
  va_start(ap, fmt);
  trVPrintf(file, line, fmt, ap);
  va_end(ap);
}

int KYXCTraceStatement::trVPrintf(const char* fileName, unsigned lineNo, const char* fmt,
                                  va_list args) {
  if (trCanOutPut() != 1) return 0;
  // Trace sites may stand between a failing call and the code that reads errno, so formatting and
  // output must not change it.
  const int savedErrno = errno;
  char buf[KYX_TRACE_LINE_SIZE];
  memset(buf, 0, sizeof buf);
  size_t used = trRecordPrefix(buf, sizeof buf, fileName ? fileName : charNullString, lineNo);
  // Text gets only the room the prefix left: a 28-character prefix leaves 5153 characters plus the
  // NUL. Longer text is cut, including its final newline.
  if (fmt) vsnprintf(buf + used, sizeof buf - used, fmt, args);
  trOutTSTrMessage(buf);
  errno = savedErrno;
  return 0;
}

/* ---- trace session ---- */

/* Only a flag that is set is written: trace sites of other threads read
   the flags without a lock, and a flag that is off stays untouched. */
static void clearClassFlags(const TrClass* table) {
  for (const TrClass* c = table; c->name; c++)
    if (*c->flag) *c->flag = 0;
}

static void clearTestFlags(const TestClass* table) {
  for (const TestClass* t = table; t->name; t++) {
    if (!t->flag->text && !t->flag->isSet && !t->flag->number) continue;
    free(t->flag->text); /* heap copies of the test-flag layer */
    t->flag->text = nullptr;
    t->flag->isSet = 0;
    t->flag->number = 0;
  }
}

void kyxClearAgentTraceFlags() {
  clearClassFlags(kyxTrcClassTable);
  clearTestFlags(kyxClassTable);
}

/* The runtime clears its shared tables when it creates and destroys its trace
   object; the agent's tables are cleared with them, so that nothing set by one
   start-up survives into the next one in the same process. */
KYXCTrace::KYXCTrace() {
  kyxClearAgentTraceFlags();
  // A constructor cannot return the code, so it is kept in rc, which trBegin and trEnable check.
  rc = (unsigned)new_TraceObject(9, psThreadSelf(), trTIDProc);
}

KYXCTrace::~KYXCTrace() {
  // The file is closed while the trace object still exists.
  trClose(1);
  delete_TraceObject();
  kyxClearAgentTraceFlags();
}

unsigned KYXCTrace::trBegin(const char* file, int banner) {
  if (::trEnable("PID", 0) != 0) return 419;
  if (rc != 0) return rc;
  if (::trEnable("TID", 0) != 0) return 419;
  int brc = ::trBegin(file, 1);
  if (brc != 0) return (unsigned)brc;
  if (banner == 0) return 0;

  static const char kRuleEq[] = "===========================================================";
  static const char kRuleDash[] = "-----------------------------------------------------------";
  char text[1024];
  snprintf(text, sizeof text,
           "\n%s\n"
           "Tracing started for:\n"
           "%s\n"
           "       Application Client :   %s\n"
           "              KYX Version :   %d.%d.%d.%d\n"
           "        Base Code Version :   Version %d, Release %d, Level%d.%d %s\n"
           "          Build Date/Time :   %s at %s\n"
           "%s\n",
           kRuleEq, kRuleDash, "KYX Oracle SUN", KYX_VERSION, KYX_RELEASE, KYX_LEVEL, KYX_SUBLEVEL,
           KYX_VERSION, KYX_RELEASE, KYX_LEVEL, KYX_SUBLEVEL, "DEVBUILD", __DATE__, __TIME__, kRuleEq);
  trOutTSTrMessage(text);
  return 0;
}

unsigned KYXCTrace::trEnable(const char* flags, int quiet) {
  // The outcome of the list is not passed on: callers get the creation code even when a name is
  // unknown.
  if (rc == 0 && flags) ::trEnable(flags, quiet, kyxTrcClassTable, kyxAgrClassTable);
  return rc;
}

unsigned KYXCTrace::trTestEnable(const char* flags) {
  if (!flags) return 0;
  // The parser takes a writable char*, so it works on a copy and the caller's text stays
  // unchanged.
  std::string list(flags);
  return (unsigned)trProcTestFlags(list.data(), kyxClassTable);
}
