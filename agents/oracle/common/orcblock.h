/* The process table: per process the saved agent context and the values the
   SBT 1.1 calls carry from call to call, keyed by the process id. */
#ifndef KYX_AGENTS_ORACLE_COMMON_ORCBLOCK_H
#define KYX_AGENTS_ORACLE_COMMON_ORCBLOCK_H

#include <pthread.h>

#include <cstdint>

#include "agents/oracle/common/orcobj.h"
#include "common/thrd/thread.h"

enum { ORC_STRP_SIZE = 63, ORC_FAILEDCALL_SIZE = 30, ORC_NODENAME_SIZE = 66 };

/* One entry of the process table. */
struct orcBlock_t {
  uint32_t qelHandle;   /* session handle of the SBT 1.1 calls */
  int16_t lastRc;       /* code of the last failing SBT 1.1 step */
  uint64_t blockSize;   /* block size given to sbtopen */
  int32_t state;        /* SBT 1.1 state of the entry */
  uint32_t BlockID;     /* owning process id; 0 = free */
  uint64_t bytesMoved;  /* bytes moved for the open object */
  char* strP;           /* 63-byte text, allocated with the entry */
  uint64_t spareWord;
  char failedCall[ORC_FAILEDCALL_SIZE]; /* name of the last failing step */
  char nodeName[ORC_NODENAME_SIZE];
  orcObj_t* orcCtxP;    /* the saved agent context, owned by the entry */
};

extern orcBlock_t* pOrcBlock;  /* the table; NULL when there is none */
extern int32_t arraySize;      /* entries; never lowered */
extern pthread_mutex_t orcMutex; /* recursive; held by every change */

/* orcMutex for one scope. */
class OrcLock {
 public:
  OrcLock() { psMutexLock(&orcMutex); }
  ~OrcLock() { psMutexUnlock(&orcMutex); }
  OrcLock(const OrcLock&) = delete;
  OrcLock& operator=(const OrcLock&) = delete;
};

int16_t InitOrcBlock();             /* 0, -1 when the table exists, 2522 */
int16_t AddOrcBlock();              /* 0 or 2522 */
int16_t SearchOrcBlock(int traceFlag); /* index of the caller's entry, or -1 */
void AccessOrcBlock(int16_t* rc, char* name); /* name holds 30 bytes */
void UpdateOrcBlock(int16_t rc, char* name);
int16_t InsertOrcHandle(uint32_t handle);
int16_t InsertCtxBlock(orcObj_t* ctx); /* 0 or 2522 */
int16_t DelOrcBlock();              /* 0, or 2014 when there is no entry */
void FreeOrcBlock();
int16_t pskyxoPutNodeName(char* node); /* 0, or -1 when there is no entry */
/* Wipes the taken-over password in the calling process's saved context. */
void WipeSavedPswd();

#endif
