/* Temporary declarations of neighbouring pieces until they land. */
#ifndef KYX_TMPSTUB_AGENTDEPS_H
#define KYX_TMPSTUB_AGENTDEPS_H

#include <pthread.h>
#include <stdint.h>

#include "agents/oracle/common/orcobj.h"
#include "common/ut/trace.h"
#include "qelapi/qelapi.h"

class DBaseApiStatus {
 public:
  double m_totalTime = 0;
};
class DQelApiStatus : public DBaseApiStatus {};
extern DQelApiStatus aqelApiStatus;
extern DQelApiStatus* QelApiStatusObjP;

class DQelApiDL {
 public:
  DQelApiDL() {}
  virtual ~DQelApiDL() {}
  virtual int Setup();
  virtual int Cleanup();
  int16_t dqelSetUp(DBaseApiStatus* s, int mt, S_envSetUp* env);
  int16_t dqelCleanUp(DBaseApiStatus* s, int mt);
  void dqelQueryApiVersionEx(DBaseApiStatus* s, qelApiVersionEx* v);
  int16_t dqelQueryCliOptions(DBaseApiStatus* s, optStruct* o);
  int16_t dqelInitEx(DBaseApiStatus* s, uint32_t* h, qelInitExIn_t* in, qelInitExOut_t* out);
  int16_t dqelQuerySessOptions(DBaseApiStatus* s, uint32_t h, optStruct* o);
  int16_t dqelQuerySessInfo(DBaseApiStatus* s, uint32_t h, ApiSessInfo* i);
  int16_t dqelTerminate(DBaseApiStatus* s, uint32_t h);
  int16_t dqelRCMsg(DBaseApiStatus* s, uint32_t h, short rc, char* msg);
};

class KYXCTrace {
 public:
  KYXCTrace();
  ~KYXCTrace();
  unsigned trBegin(char* file, int banner);
  unsigned trEnable(char* flags, int quiet);
  unsigned trTestEnable(char* flags);
  unsigned rc = 0;
};

class KYXCTraceStatement {
 public:
  void initStatement(const char* file, unsigned line);
  void write(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  const char* file = nullptr;
  unsigned line = 0;
};

extern unsigned char TR_ORCLEVEL0, TR_ORCLEVEL1, TR_ORCLEVEL2, TR_MEM;
extern TestFlag TEST_LEGACYPWD;

void* agtMalloc(const char* file, unsigned line, unsigned long size);
void agtFree(void** p, const char* file, unsigned line);

int16_t kyxoSetOptions(orcObj_t* ctx);
int16_t pskyxoGetKyxoDir(char* dir);
void psNonNlsErrorMsg(char* text);
void kyxoErrorMsg(char* text, int flag);
void kyxoGetApiMsg(uint32_t handle, uint8_t spare, int16_t rc, char* buf);
uint32_t pskyxoGetID();

struct orcBlock_t {
  uint32_t BlockID;
  char nodeName[66];
  orcObj_t* orcCtxP;
};
extern orcBlock_t* pOrcBlock;
extern pthread_mutex_t orcMutex;
int16_t InitOrcBlock();
int16_t AddOrcBlock();
int16_t InsertCtxBlock(orcObj_t* ctx);
int16_t DelOrcBlock();
void FreeOrcBlock();
int16_t pskyxoPutNodeName(char* node);
int16_t SearchOrcBlock(int traceFlag);

int16_t pskyxoReadPswd(char* password, orcObj_t* ctx, int takeOver);
int16_t pskyxoUpdatePswd(char* password, orcObj_t* ctx);
void pskyxoGetFileName(char* dir, char* path, orcObj_t* ctx);

class RMANTrace {
 public:
  RMANTrace();
  ~RMANTrace();
  int32_t* m_pClassOn;
  int32_t m_active;
  int32_t m_classOn[3];
  char m_path[260];
  unsigned trBegin(char* path);
  unsigned trEnable(int c, int value);
  void trPrintHdr(char* file, unsigned line);
  void trPrintBdy(char* fmt, ...);
};

#endif
