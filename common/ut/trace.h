/* Trace facility: class flags, test flags, the record writers, the trace
   file with wrapping and segments, and diagnostic messages. */
#ifndef KYX_COMMON_UT_TRACE_H
#define KYX_COMMON_UT_TRACE_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

/* One-byte class flags of the shared class table; 0 = off. */
extern unsigned char TR_TIMESTAMP, TR_PREFIX, TR_PID, TR_TID, TR_ERROR, TR_GENERAL, TR_NLS,
    TR_THREAD, TR_FILEOPS, TR_EVENT, TR_API, TR_CLIENTTYPE, TR_DEBUG, TR_ENTER, TR_EXIT, TR_COMM,
    TR_COMMDETAIL, TR_COMMFULL, TR_NAS, TR_EXTRC_DETAIL, TR_INSTRUMENT, TR_INSTR_CLIENT_DETAIL,
    TR_THREAD_DETAIL, TR_THREAD_STATUS, TR_MUTEXLOCK, TR_STATUSLOG;

struct TestFlag {
  uint8_t isSet;  /* 1 when set */
  int32_t number; /* number given with the flag, else 0 */
  char* text;     /* heap copy of the quoted text, else NULL */
};

extern TestFlag TEST_CONTINUEWITHUNKNOWNRC, TEST_DISABLE_DIAG_LOGMSGS, TEST_DISABLECONSISTENTRC,
    TEST_INSTRUMENT, TEST_IGNOREPRESCHEDULECMD, TEST_IGNOREPOSTSCHEDULECMD,
    TEST_SHOWALLCONSISTENTRC;

/* Class table row; a table ends with a row whose name is NULL. */
struct TrClass {
  const char* name;    /* upper case */
  unsigned char* flag; /* the class flag */
  int comm;            /* 1 for a communication class */
};

/* Aggregate row: blank-separated members, each optionally preceded by '-'. */
struct TrAggrClass {
  const char* name;
  const char* members;
};

/* Test-flag row; a table ends with a row whose name is NULL. */
struct TestClass {
  const char* name;
  TestFlag* flag;
};

extern const TrClass ClassTable[];
extern const TrAggrClass AggrTable[];
extern const TestClass TestClassTable[];

/* Console callback kinds. */
enum trConsoleMsg_t { trConsoleOpen = 0, trConsoleText = 1, trConsoleClose = 2 };
typedef int (*trConsoleCallback_t)(trConsoleMsg_t kind, const char* text, void* user);

/* Thread-id callback: fills a banner (at least 80 bytes; empty for none) and
   the thread part of the record prefix (at least 32 bytes). */
typedef void (*trTIDCallback_t)(char* banner, char* threadText);

/* ---- trace object and classes ---- */
int new_TraceObject(int clientType, unsigned creatorThread, trTIDCallback_t tidProc);
void delete_TraceObject();
int trEnable(const char* names, int quiet);
int trEnable(const char* names, int quiet, const TrClass* classes, const TrAggrClass* aggregates);
void trSetNoStdout();
void trStartTracing();
void trStopTracing();
int trGetTraceState();
int trIsStarted();
int trTraceIsRunning();
const char* trGetTraceFileName();
int trIsCommTracingEnabled();
void trInstallConsoleCallback(trConsoleCallback_t callback, void* user);
int trCanOutPut();

/* The file name that a call site gives the writers and the memory
   wrappers: its source file's name without the directory. */
constexpr const char* trFileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; p++)
    if (*p == '/') name = p + 1;
  return name;
}
#define TR_FILE trFileName(__FILE__)

/* ---- record writers; all keep errno ---- */
/* Writes a record when flag is non-zero. */
void TRACE_VA(unsigned char flag, const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int trPrintf(const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int trVPrintf(const char* file, unsigned line, const char* format, va_list ap);
int trPrintf(const char* file, unsigned line, const wchar_t* format, ...);
int trVPrintf(const char* file, unsigned line, const wchar_t* format, va_list ap);
int trPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
int trPrint(const wchar_t* format, ...);
int trOutTSTrMessage(const char* text);
int trOutTrMessage(const char* text);
/* The record prefix "%-20s(%4u): " of file (NULL as "") and line into buf
   (size bytes) when TR_PREFIX is on, else an empty text; returns its length,
   at most size - 1. */
size_t trRecordPrefix(char* buf, size_t size, const char* file, unsigned line);
/* form: a CharForm value of the token layer. */
void trPrintStr(unsigned char* bytes, int count, int form);
void trPrintFormattedDump(void* address, unsigned count, unsigned char perLine);
void trQuery();
void trQueryTraceFlags();

/* ---- trace file ---- */
int trBegin(const char* name, int announce);
int trSetTraceFileNameNoLink(const char* name);
int trSetMaxTraceSize(unsigned megabytes);
int trSetMaxTraceSegSize(unsigned megabytes);
void trReset(int close);
void trClose(int reset);
int ckwrap(int length);
void SetNextWrite(FILE* stream);
/* out, when given, receives the path in use (room for 1292 bytes). */
int trInitializeStatusLog(const char* dir, const char* name, char* out);

/* Test seam: bytes per size unit of the limits (default 1048576); 0
   restores the default. Lets wrap and segment tests use tiny files. */
void trSetSizeUnit(unsigned long bytes);

/* ---- test flags and diagnostics ---- */
int trProcTestFlags(char* list, const TestClass* table);
int trProcTestFlags(char* list);

/* Internal failure of the runtime: catalog message 522 with the text to the
   error log and, when classFlag is on, to the trace. */
int trLogDiagMsg(const char* file, unsigned line, unsigned char classFlag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int trLogDiagMsg(const char* file, unsigned line, unsigned char classFlag, const wchar_t* format,
                 ...);

void trTIDProc(char* banner, char* threadText);
void trSetErrorProg(const char* name);
const char* trGetErrorProg();
void trRouteErrToFile(FILE* stream);
int trNlsPrintf(const char* file, unsigned line, unsigned msg, ...);
int trNlsLogPrintf(const char* file, unsigned line, unsigned char classFlag, unsigned msg, ...);
int trSetTraceFileName(const char* name);
/* With a buffer the report goes into it, at most bufSize bytes with the NUL. */
int trStatus(unsigned char what, char* buffer = nullptr, size_t bufSize = 0);
void trQueryTestFlags();
void trPrintEnabledTestFlags();

#endif
