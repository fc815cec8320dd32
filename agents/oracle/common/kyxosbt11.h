/*
 * kyxosbt11.h - the SBT 1.1 entry points and the steps behind them.
 *
 * The 1.1 calls take no context: each works on the context saved in the
 * calling process's table entry and on the entry's own fields, and reports
 * in the caller's bserc record, which it clears at entry.
 */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOSBT11_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOSBT11_H

#include <stdint.h>

#include "agents/oracle/common/orcobj.h"
#include "qelapi/qelapi.h"

extern "C" {
/* Opens a backup piece: mode 1 reads, 2 or 6 write; the block size is a
   multiple of 512. The session handle, or -1. */
int sbtopen(bserc* se, char* name, uint64_t mode, uint64_t blockSize);
/* Moves one block of the open piece: 0 or -1. */
int sbtwrite(bserc* se, int handle, char* buf);
int sbtread(bserc* se, int handle, char* buf);
/* Ends the open piece; flags 1 or 2. A backup is committed unless one of
   its writes failed: then nothing is stored and the close fails with the
   failed send's code. */
int sbtclose(bserc* se, int handle, uint64_t flags);
/* {storage pool name, NULL} of a backup piece, or NULL; the list stays
   valid until the next sbtinfo. */
char** sbtinfo(bserc* se, char* name);
/* Deletes a backup piece: 0 or -1. */
int sbtremove(bserc* se, char* name);
}

/* Codes the 1.1 calls report in bserc. */
enum {
  OER_NOT_FOUND_READ = 7000,
  OER_BAD_MODE = 7002,
  OER_BAD_BLOCKSIZE = 7003,
  OER_SIGNON = 7009,
  OER_SIGNON_PW = 7010,
  OER_OPEN = 7011,
  OER_NO_NAME = 7012,
  OER_CLOSE_NOENTRY = 7020,
  OER_CLOSE_FLAGS = 7021,
  OER_CLOSE_NOTOPEN = 7022,
  OER_CLOSE_FAILED = 7023,
  OER_WRITE_NOENTRY = 7040,
  OER_WRITE_FAILED = 7043,
  OER_WRITE_NOTOPEN = 7044,
  OER_NOENTRY = 7060,
  OER_END_OF_DATA = 7061,
  OER_READ_FAILED = 7064,
  OER_READ_BAD = 7065,
  OER_REMOVE_NOTFOUND = 7080,
  OER_REMOVE_SIGNON = 7083,
  OER_REMOVE_SIGNON_PW = 7084,
  OER_REMOVE_FAILED = 7085,
  OER_INFO_NOTFOUND = 7090,
  OER_INFO_SIGNON = 7092,
  OER_INFO_SIGNON_PW = 7093,
  OER_INFO_FAILED = 7094,
  OER_INFO_NO_NAME = 7095,
  OER_INFO_NOENTRY = 7111
};

/* Agent codes of the 1.1 calls (also catalog message numbers). */
enum {
  KYXO_RC_NOENTRY = 2014,
  KYXO_RC_BAD_MODE = 2500,
  KYXO_RC_NO_NAME = 2501,
  KYXO_RC_BAD_BLOCKSIZE = 2502,
  KYXO_RC_EXISTS = 2503,
  KYXO_RC_END_OF_DATA = 2505,
  KYXO_RC_NOT_READING = 2506,
  KYXO_RC_NOT_WRITING = 2508,
  KYXO_RC_BAD_FLAGS = 2509
};

/* The 1.1 sign-on: ends any session the context still holds, opens one
   and stores its handle in the context and the table entry. 0, or the
   failing code with bserc set. */
int16_t oqelSess(bserc* se, orcObj_t* ctx);
int16_t Query_SessOptions(uint32_t handle);
int16_t prepareSend(uint32_t handle, char* objInfo, char* name, char* owner, orcObj_t* ctx);
int16_t prepareGet(uint32_t handle, char* name, char* owner, orcObj_t* ctx);
int16_t regFS(uint32_t handle, char* filespace);
int16_t fillObjAttr(ObjAttr* attr, char* objInfo, char* owner, uint64_t megabytes);

int16_t closeSend(uint32_t handle);
int16_t closeGet(uint32_t handle);
int16_t queryMC(uint32_t handle, char* mcName, char* pool);
/* 0 found (object id, copy group and class name of the last answer), 2 not
   found, else the API's code. mcName holds 31 bytes. */
int16_t queryObj(uint32_t handle, S_qelObjName* name, char* owner, uint32_t* copyGroup,
                 char* mcName, dsStruct64_t* objId, int traceFlag);

/* Sets QELO_NODE to the node name (at most 65 characters); the environment
   keeps its own copy. */
void kyxoSetQeloNode(const char* node);

#endif
