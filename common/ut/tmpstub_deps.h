/* Temporary stand-ins for neighbouring layers that have not landed yet. */
#ifndef KYX_TMPSTUB_DEPS_H
#define KYX_TMPSTUB_DEPS_H

#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <nl_types.h>

#if __has_include("common/ut/caldate.h")
#include "common/ut/caldate.h"
#else
/* Chooses, for each neighbouring layer, between its real header when the compiler can find it and
   a small set of replacement declarations. Choosing the replacement also defines a KYX_STUB_
   macro, and the matching source file tests the same macro, so declarations and definitions switch
   together. */
#define KYX_STUB_CALDATE 1
struct nfDate {
  /* High byte first; month and day count from 1. */
  unsigned char year[2];
  unsigned char month, day, hour, minute, second;
};
void dateLocal(nfDate* out);
/* Each output needs 15 bytes, and either may be null to skip it. */
void dateFmt(nfDate* d, char* dateOut, char* timeOut);
/* Returns 0, or 2 for text that is not an accepted month/day/year date. The replacement ignores
   the last argument. */
int dateParse(char* text, nfDate* out, int noRelative);
int dateSub(nfDate* a, nfDate* b);
#endif

#if __has_include("common/ut/numfmt.h")
#include "common/ut/numfmt.h"
#else
#define KYX_STUB_NUMFMT 1
void SetTwo(uint8_t* p, uint16_t v);
void SetFour(uint8_t* p, uint32_t v);
#endif

#if __has_include("common/unx/psfile.h")
#include "common/unx/psfile.h"
#else
#define KYX_STUB_PSFILE 1
int psIsFileSymLink(const char* path, char* target);
int psDeleteSymLink(const char* path);
int psFileCreateDir(const char* path, int ignored);
#endif

#if __has_include("common/thrd/mutex.h")
#include "common/thrd/mutex.h"
#else
#define KYX_STUB_MUTEX 1
#include <pthread.h>
/* owner is the thread id of the holder, or 0 when free, and count is its nesting depth. Both are
   changed only by the thread holding the mutex. */
struct MutexDesc {
  pthread_mutex_t mutex;
  unsigned owner;
  int count;
};
MutexDesc* pkCreateMutex();
int pkAcquireMutexNested(MutexDesc* m);
int pkReleaseMutexNested(MutexDesc* m);
int pkDestroyMutex(MutexDesc* m);
#endif

#if __has_include("common/ut/timer.h")
#include "common/ut/timer.h"
#else
#define KYX_STUB_TIMER 1
int psLogNlsMsg(int msg, short severity, int enabled, ...);
#endif

#if __has_include("common/nls/nlsinsert.h")
#include "common/nls/nlsobj.h"
#include "common/nls/nlscat.h"
#include "common/nls/nlsinsert.h"
#else
#define KYX_STUB_NLS 1
typedef int cliType_t;
struct nlsMsg {
  nlsMsg* next;
  nlsMsg* prev;
  uint16_t number;
  uint8_t severity;
  char response[16];
  /* Allocated longer than declared: the text runs on past the end of the struct, so a record must
     not be copied by assignment. */
  char text[1];
};
struct nlsReturnInfo_t {
  char name[2600];
  uint32_t dateFmt, timeFmt, numberFmt;
};
struct nlsObject_t {
  /* Indexed directly by message severity, 0 to 8. */
  void (*outputRoutines[9])(char*);
  char msgPrefix[8];
  nlsMsg* localeCache;
  nlsMsg* englishCache;
  int schedLogLineStart;
  cliType_t clientType;
  int consoleTimeStamp;
  nlsMsg* GetMsg(unsigned number);
  /* Sets out to allocated text that the caller frees, or to null. severity may be null. */
  char* nlVmessage(int msgNum, char*& out, va_list args, uint8_t* severity);
  wchar_t* nlVmessage(int msgNum, wchar_t*& out, va_list args, uint8_t* severity);
};
extern MutexDesc* nls_mutex;
nlsObject_t* newNlsGlobalObject(void (**outputRoutines)(char*), int fromEnvironment);
nlsObject_t* getNlsGlobalObjectHandle();
int nlinit(char* reposName, int cacheSize, char* catalogDir, cliType_t clientType, unsigned dateFmt,
           unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info, char* catalogFile);
void nlterm();
void msgOut(int severity, char* text);
int nlvsprintf(char*& out, int msgNum, va_list args);
int nlsprintf(char*& out, int msgNum, ...);
char* nlMessage(char*& out, int msgNum, ...);
int nlprintf(int msgNum, ...);
#endif

#endif
