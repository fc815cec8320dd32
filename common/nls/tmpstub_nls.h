/* Temporary stand-in for the message layer until it lands. */
#ifndef KYX_TMPSTUB_NLS_H
#define KYX_TMPSTUB_NLS_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "common/thrd/mutex.h"

#if __has_include("common/nls/nlsinsert.h")
#include "common/nls/nlsobj.h"
#include "common/nls/nlscat.h"
#include "common/nls/nlsinsert.h"
#else
/* Chooses the message layer at compile time. If nlsinsert.h can be found, its headers are
   included; otherwise this branch declares reduced types and functions, and the macro makes the
   matching source file compile their definitions. */
#define KYX_STUB_NLS 1
typedef int cliType_t;
struct nlsMsg {
  nlsMsg* next;
  nlsMsg* prev;
  uint16_t number;
  uint8_t severity;
  char response[16];
  /* The text runs on past the struct into extra bytes allocated with it, so this has to stay the
     last member and the struct must not be copied by value. */
  char text[1];
};
struct nlsReturnInfo_t {
  char name[2600];
  uint32_t dateFmt, timeFmt, numberFmt;
};
struct nlsObject_t {
  /* Indexed by message severity, so a severity has to lie between 0 and 8. */
  void (*outputRoutines[9])(char*);
  char msgPrefix[8];
  nlsMsg* localeCache;
  nlsMsg* englishCache;
  int schedLineStart;
  cliType_t clientType;
  int consoleTimeStamp;
  nlsMsg* GetMsg(unsigned number);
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
