/* The process-wide message object: catalogs, message caches and the nine
   output routines, one per severity (0 Z .. 8 L). */
#ifndef KYX_COMMON_NLS_NLSOBJ_H
#define KYX_COMMON_NLS_NLSOBJ_H

#include <nl_types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

/* Client types the message system distinguishes. */
typedef int cliType_t;
enum : int {
  CLI_TYPE_NO_CONSOLE = 4, /* no console output at all */
  CLI_TYPE_LIBRARY = 9,
  CLI_TYPE_UTILITY = 10,
  CLI_TYPE_OTHER = 11
};

/* Severities as stored in nlsMsg::severity. */
enum : uint8_t {
  NLS_SEV_Z = 0, NLS_SEV_T, NLS_SEV_R, NLS_SEV_K, NLS_SEV_I, NLS_SEV_W, NLS_SEV_E, NLS_SEV_S,
  NLS_SEV_L, NLS_SEV_COUNT
};

struct nlsMsg;
class nlsCharBuffer;
class nlsWcharBuffer;
struct eventLog_t;

typedef void (*nlsOutputRtn)(char*);

/* What nlinit reports to its caller. */
struct nlsReturnInfo_t {
  char name[2600];
  uint32_t dateFmt;
  uint32_t timeFmt;
  uint32_t numberFmt;
};

enum : size_t {
  NLS_MSGBUF_SIZE = 5184,  /* message buffer and insert scratch */
  NLS_PLAIN_SCRATCH = 5181, /* one formatted plain message */
  NLS_SEGMENT_SCRATCH = 2624 /* one literal segment */
};

struct nlsObject_t {
  nlsOutputRtn outputRoutines[NLS_SEV_COUNT];
  char msgPrefix[8];
  nlsMsg* localeCache;  /* most recently used entry, NULL when empty */
  nlsMsg* englishCache;
  FILE* indexStream[2];
  char* reposName;      /* heap */
  char msgBuffer[NLS_MSGBUF_SIZE];
  uint32_t cacheCapacity;
  nl_catd localeCat;    /* (nl_catd)-1 when closed */
  nl_catd englishCat;
  int nextLookupEnglish;
  uint32_t initialised;
  alignas(wchar_t) char insertScratch[NLS_MSGBUF_SIZE];
  int schedLineStart;
  cliType_t clientType;
  int consoleTimeStamp;

  /* Catalogs (nlscat.cpp). */
  int initMsgSys(char* reposName, char* catalogFile, cliType_t clientType, int cacheSize,
                 const char* catalogDir, nlsReturnInfo_t* info);
  int openCat(const char* catalogDir, const char* langDir, const char* file, nl_catd& cat);
  nlsMsg* GetMsg(unsigned number);
  nlsMsg* ReadMsg(unsigned number, int english);
  void AddList(nlsMsg** head, nlsMsg* entry);
  void DeleteList(nlsMsg** head, nlsMsg* entry);
  void FlushNLSCache(nlsMsg** head);
  void termMsgSys();
  unsigned ReadIndex(unsigned number, int english);

  /* Formatting (nlsinsert.cpp). */
  char* nlVmessage(int msgNum, char*& out, va_list args, uint8_t* severity);
  wchar_t* nlVmessage(int msgNum, wchar_t*& out, va_list args, uint8_t* severity);
  int nlOrderInsert(nlsCharBuffer* buf, char* body, va_list args);
  int nlOrderInsert(nlsWcharBuffer* buf, char* body, va_list args);
  /* Flat destinations: dst must hold NLS_PLAIN_SCRATCH characters. */
  int nlOrderInsert(char* dst, char* body, va_list args);
  int nlOrderInsert(wchar_t* dst, char* body, va_list args);
  int nlAPIOrderInsert(char* dst, char* body, size_t room = NLS_MSGBUF_SIZE);

  /* Message logging (nlslog). */
  int nlEventMessage(eventLog_t* rec, char** cursor, va_list args);
};

extern nlsObject_t nlsGlobalObject;

nlsObject_t* newNlsGlobalObject(nlsOutputRtn* outputRoutines, int fromEnvironment);
nlsObject_t* newDefaultNlsGlobalObject();
void destroyNlsGlobalObject();
void destroyNlsGlobalCache();
nlsObject_t* getNlsGlobalObjectHandle();
void setNlsGlobalObjectMsgPrefix(char* prefix);
void outDeflt(char* text);

int nlinit(char* reposName, int cacheSize, char* catalogDir, cliType_t clientType,
           unsigned dateFmt, unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info,
           char* catalogFile);
int nlinit(wchar_t* reposName, int cacheSize, wchar_t* catalogDir, cliType_t clientType,
           unsigned dateFmt, unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info,
           wchar_t* catalogFile);
int NlinitSetup(char* reposName, char* catalogFile, int cacheSize, char* catalogDir,
                cliType_t clientType, unsigned dateFmt, unsigned timeFmt, unsigned numberFmt,
                nlsReturnInfo_t* info);
void nlterm();

/* Hands text to the output routine of its severity. A message raised while the
   calling thread holds nls_mutex is held back until the mutex is released, and
   a message raised from inside an output routine is dropped, so an output
   routine can never re-enter itself through the message system. */
void msgOut(int severity, char* text);

#endif
