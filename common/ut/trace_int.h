/* Trace facility internals shared by the record, file and test-flag code. */
#ifndef KYX_COMMON_UT_TRACE_INT_H
#define KYX_COMMON_UT_TRACE_INT_H

#include <pthread.h>
#include <sys/types.h>

#include "common/ut/trace.h"

struct TraceObject {
  FILE* out;                 /* NULL = no output */
  FILE* err;                 /* extra copy of catalog diagnostics */
  off_t dataStart;           /* first byte of the wrapping data area */
  off_t nextWrite;           /* next record of a wrapping file */
  pthread_mutex_t objMutex;  /* recursive: open, close, reset, naming */
  unsigned lastWriter;       /* thread of the last record */
  int clientType;
  char errorProg[128];
  int commTracing;
  int wrapping;
  int firstEnable;
  int reserved;
  int consoleAllowed;
  char baseName[1280];
  char path[1292];
  unsigned sizeLimit;        /* MB; 0 = none */
  int limitSet;
  unsigned segSize;          /* MB */
  unsigned segCount;
  unsigned curSeg;
  unsigned prevSeg;
  unsigned lastSegSize;      /* MB */
  int switching;
  int tracingOn;
  int consoleActive;
  trConsoleCallback_t consoleCb;
  void* consoleUser;
  trTIDCallback_t tidProc;
  int started;
};

extern TraceObject* traceObj;

/* Wrap lock: recursive, always initialised; writers of a wrapping file hold
   it, and it is taken before the object mutex wherever both are held. */
void trWrapLock();
void trWrapUnlock();
double trSizeUnit();

/* Build-date text: a blank and the ctime form of the build time. */
const char* trBuildDateText();

/* Current local date and time texts in the configured formats. */
void trNowTexts(char* dateText, size_t dateSize, char* timeText, size_t timeSize,
                unsigned long* millis);

/* Write text to the output the way a record goes (console, wrapping file,
   plain file, standard stream); the end marker follows on a wrapping file
   when endMarker is set. Returns the count written, 0 for none, -1 on a
   failed write. */
int trWriteOut(const char* prefix, const char* text, int endMarker);

/* Text of a known stream name: 1 STDOUT, 2 STDERR, 3 CONSOLE, else 0. */
int trStreamName(const char* name);

/* Clears every flag of a class table. */
void trClearClasses(const TrClass* table);

#endif
