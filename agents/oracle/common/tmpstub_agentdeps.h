/* Temporary declarations of neighbouring pieces until they land. */
#ifndef KYX_TMPSTUB_AGENTDEPS_H
#define KYX_TMPSTUB_AGENTDEPS_H

#include <pthread.h>
#include <stdint.h>

#include "agents/oracle/common/orcobj.h"
#include "common/ut/trace.h"
#include "qelapi/qelapi.h"

#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"

/* Declares the option, logging, process-block, password-file and trace services of the agent. A
   context filled by kyxoSetOptions is handed to the password functions and copied into the process
   block by InsertCtxBlock. The block has to be created by InitOrcBlock and claimed by AddOrcBlock
   before a search finds it. */
int16_t kyxoSetOptions(orcObj_t* ctx);
int16_t pskyxoGetKyxoDir(char* dir);
void psNonNlsErrorMsg(char* text);
void kyxoErrorMsg(char* text, int flag);
void kyxoGetApiMsg(uint32_t handle, uint8_t spare, int16_t rc, char* buf);
uint32_t pskyxoGetID();

struct orcBlock_t {
  uint32_t BlockID;
  /* Holds 65 characters and the terminating zero. */
  char nodeName[66];
  /* Owned by the block: a heap copy that is freed when it is replaced, deleted or the block is
     released. */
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
