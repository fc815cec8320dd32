/* Agent trace services: the per-line trace writer, the agent's trace object,
   its class, aggregate and test-flag tables, and the NULL-text placeholders. */
#ifndef KYX_AGENTS_COMMON_KYXTRACE_H
#define KYX_AGENTS_COMMON_KYXTRACE_H

#include <cstdarg>
#include <cwchar>

#include "common/ut/trace.h"

/* Class flags of the agent's own table that the shared table lacks; the
   shared ones (TR_API, TR_ERROR, TR_GENERAL, ...) come from trace.h. */
extern unsigned char TR_API_DETAIL, TR_BUFFRING, TR_CMD, TR_CONFIG, TR_DETAILED, TR_ENG, TR_ERI,
    TR_EWSDETAIL, TR_GUI, TR_LINKEDLIST, TR_MAPIDETAIL, TR_MBHISTORY, TR_MEM, TR_MESSAGES,
    TR_MUTEX, TR_ORCBUFF, TR_ORCLEVEL0, TR_ORCLEVEL1, TR_ORCLEVEL2, TR_PARSE, TR_PCM,
    TR_PERFORMANCE, TR_PROXY0, TR_PROXY1, TR_PROXY2, TR_SORTLINKEDLIST, TR_SQLAPI, TR_KYXAPI,
    TR_TRACE;

/* Test flags of the agent's table. */
extern TestFlag TEST_BUFFERORACLEDATA, TEST_ORACLEDATA, TEST_ORACLEDELAY, TEST_ORCPROTECTSIZE,
    TEST_SYNCDBNORMAN, TEST_TEST, TEST_ENABLESCRIPTINPUT, TEST_EXCHANGEVEBACKUPNODE,
    TEST_IR_STOP_TRANSPORTSERVICE, TEST_DISABLE_ALTER_SQL_INSTANCE, TEST_LEGACYPWD;

/* The names KYXO_TRACE_FLAGS and KYXO_TEST_FLAGS accept; each ends with a
   row whose name is NULL. */
extern const TrClass kyxTrcClassTable[];
extern const TrAggrClass kyxAgrClassTable[];
extern const TestClass kyxClassTable[];

/* Placeholder shown in trace lines for a NULL text. */
extern const char charNullString[];
extern const wchar_t wcharNullString[];
char* getNullString(const char*);
wchar_t* getNullString(const wchar_t*);

/* Length of one trace line, prefix included, with its terminating NUL. */
enum { KYX_TRACE_LINE_SIZE = 5182 };

/* Writer of one trace line; a local object at each trace site. */
class KYXCTraceStatement {
 public:
  int disabled = 0;
  unsigned line = 0;
  const char* file = nullptr; /* behind the last '/' of the caller's name */

  void initStatement(const char* file, unsigned line);
  void write(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  static int trVPrintf(const char* file, unsigned line, const char* fmt, va_list args);
};

/* Trace site: one byte test while the class is off. */
#define KYXTRACE(flag, ...)                       \
  do {                                            \
    if (flag) {                                   \
      KYXCTraceStatement kyxTrcStmt_;             \
      kyxTrcStmt_.initStatement(__FILE__, __LINE__); \
      kyxTrcStmt_.write(__VA_ARGS__);             \
    }                                             \
  } while (0)

/* The agent's trace session, one per process (trcClass). */
class KYXCTrace {
 public:
  unsigned rc; /* result of creating the runtime trace object */

  KYXCTrace();
  ~KYXCTrace();
  KYXCTrace(const KYXCTrace&) = delete;
  KYXCTrace& operator=(const KYXCTrace&) = delete;

  unsigned trBegin(const char* file, int banner);
  unsigned trEnable(const char* flags, int quiet);
  unsigned trTestEnable(const char* flags);
};

extern KYXCTrace* trcClass;

/* Clears every class flag and test flag of the agent's tables (texts freed). */
void kyxClearAgentTraceFlags();

#endif
