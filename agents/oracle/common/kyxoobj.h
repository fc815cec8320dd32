/* Server object names of backup pieces, the agent's filespace and the query
   for the object of the current piece. */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOOBJ_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOOBJ_H

#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/linklist.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/unx/pskyxo.h"
#include "qelapi/qelapi.h"

/* Filespace information text and type of the agent's filespace. */
#define KYXO_FS_INFO "KYX for Oracle"
#define KYXO_FS_TYPE "ORACLE"
/* qelUpdateFS action of the update after a backup: occupancy, capacity,
   database size. */
#define KYXO_FS_UPDATE_ACTION 0x200030u

/* Object query results of kyxoQueryObj. */
#define KYXO_OBJ_EXISTS 8
#define KYXO_OBJ_ABSENT 7

/* Fill the object name from KYXO_FS and the piece name. A piece name that
   does not fit the low-level name (more than 255 characters) leaves the
   low-level name empty, which names no object; psfillObjName then gives 23. */
void pskyxoFillObjName(orcObj_t* ctx, char* pieceName);
short psfillObjName(char* pieceName, char* filespace, S_qelObjName* name);

void pskyxoInitFSAttrib(qelFSAttr* attr);
void psinitFSAttrib(qelFSAttr* attr);

short kyxoRegFS(orcObj_t* ctx);
short pskyxoUpdateFS(orcObj_t* ctx);
short psUpdateFS(unsigned handle, int entry, orcObj_t* ctx);
short kyxoQueryObj(orcObj_t* ctx);
/* Begins the query of the active backup objects of `name` owned by
   KYXO_OWNER on the session `handle`; the library's code. */
short kyxoBeginPieceQuery(orcObj_t* ctx, uint32_t handle, S_qelObjName* name);
/* Reads the rest of an open object query: *last is the last response (the
   one that came with QEL_RC_OK too), zeros when there was none. The
   library's last code. */
short kyxoLastPiece(uint32_t handle, S_qryRespBackupData* last);
/* buf holds at least 65 bytes. */
short psfillNodeName(char* buf);

#endif
