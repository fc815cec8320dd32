/* SBT 1.1: close the open piece, storage pool of a piece, removal, and the
   backup-object query of the 1.1 paths. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoevent.h"
#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/kyxoobj.h"
#include "agents/oracle/common/kyxopath.h"
#include "agents/oracle/common/kyxosbt11.h"
#include "agents/oracle/common/kyxosbt11int.h"
#include "agents/oracle/common/orcblock.h"

using namespace kyxo11;

namespace {

/* The storage pool text of the last sbtinfo. */
enum { POOL_TEXT_SIZE = 62 };
// Static, because sbtinfo returns a list that points here after its own locals are gone. It holds
// 61 characters and the terminator.
char poolText[POOL_TEXT_SIZE];

/* The node of the calling process's saved context, for the event log. */
const char* contextNode() {
  // Gives an empty string when there is no entry. Otherwise the result points into the saved
  // context and must not be used after the context is gone. findEntry refuses an entry without a
  // context, so the pointer needs no test.
  int i = findEntry(0, nullptr);
  return i >= 0 ? pOrcBlock[i].orcCtxP->optValues[KYXO_OPT_NODE] : "";
}

/* Ends a query; a failure goes to the error log. */
int16_t endQuery(uint32_t handle) {
  // Used where a failed end of the query changes the result. The paths that already have a failure
  // call dqelEndQuery directly, so their own code is not replaced.
  int16_t rc = gQelApiObjP->dqelEndQuery(QelApiStatusObjP, handle);
  if (rc != 0) kyxoLogApiText(handle, rc);
  return rc;
}

/* A failed sign-on of sbtinfo or sbtremove: the general sign-on codes
   become the call's own; a bserc without an error number takes rc. */
void signOnFailed(bserc* se, int16_t rc, int32_t signonOer, int32_t signonPwOer,
                  int32_t openOer) {
  // For sbtinfo 7009 becomes 7092 and 7011 stays 7011; for sbtremove they become 7083 and 7085.
  // Other codes are left as they are.
  if (se->bsercoer == OER_SIGNON) se->bsercoer = signonOer;
  else if (se->bsercoer == OER_SIGNON_PW) se->bsercoer = signonPwOer;
  else if (se->bsercoer == OER_OPEN) se->bsercoer = openOer;
  // The number already in bserc wins, since oqelSess can return a plain -1 while the real code of
  // a failed password read stands there.
  se->bsercerrno = se->bsercerrno ? se->bsercerrno : rc;
}

/* The active object of piece name, in objName, copyGroup and mcName
   (QEL_MAX_MC_NAME_LENGTH + 1 bytes); on failure the bserc is notFoundOer
   for no such object, failedOer else. */
int16_t findPiece(bserc* se, orcObj_t* ctx, uint32_t h, char* name, S_qelObjName* objName,
                  uint32_t* copyGroup, char* mcName, int32_t notFoundOer, int32_t failedOer) {
  // If the name cannot be built, the query is skipped and the same error handling below reports
  // the code. The object id is dropped because both callers need only the class name or the copy
  // group.
  memset(objName, 0, sizeof *objName);
  int16_t rc = psfillObjName(name, ctx->optValues[KYXO_OPT_FS], objName);
  dsStruct64_t objId = {0, 0};
  if (rc == 0) rc = queryObj(h, objName, ctx->optValues[KYXO_OPT_OWNER], copyGroup, mcName,
                             &objId, 0);
  if (rc != 0) {
    if (rc == QEL_RC_NO_MATCH)
      setBserc(se, notFoundOer, QEL_RC_NO_MATCH);
    else
      setBserc(se, failedOer, rc);
  }
  return rc;
}

/* Ends the object and the transaction of a piece whose write failed with
   the abort vote; nothing of it is stored. The failed send's code. */
int16_t abortSend(uint32_t handle) {
  // The object is ended before the transaction that contains it. The results of both calls are
  // ignored: the code to report is that of the first failed send, which sbtwrite saved in the
  // table entry and which is read back here.
  gQelApiObjP->dqelEndSendObj(QelApiStatusObjP, handle);
  dsUint16_t reason = 0;
  gQelApiObjP->dqelEndTxn(QelApiStatusObjP, handle, QEL_VOTE_ABORT, &reason);
  int16_t rc = 0;
  AccessOrcBlock(&rc, nullptr);
  KYXTRACE(TR_ORCLEVEL0, " %s: a write failed - no data committed to VYR Server\n",
           "sbtclose()");
  return rc;
}

}  // namespace

int16_t queryObj(uint32_t handle, S_qelObjName* name, char* owner, uint32_t* copyGroup,
                 char* mcName, dsStruct64_t* objId, int traceFlag) {
  static const char fn[] = "queryObj()";
  qryBackupData query;
  memset(&query, 0, sizeof query);
  query.stVersion = qryBackupDataVersion;
  // The query holds the caller's pointers, so name and owner must stay valid while it is begun.
  // Only active objects are asked for; an inactive version does not count as found.
  query.objName = name;
  query.owner = owner;
  query.objState = QEL_ACTIVE;
  int16_t rc = gQelApiObjP->dqelBeginQuery(QelApiStatusObjP, handle, qtBackup, &query);
  if (rc != 0) {
    traceApiText(handle, rc);
    // An unknown file space cannot hold the piece, so it counts as not found. prepareSend relies
    // on this: it queries before it registers the file space, and the first backup into a new one
    // must not fail here.
    return rc == QEL_RC_FS_NOT_FOUND ? QEL_RC_NO_MATCH : rc;
  }

  S_qryRespBackupData resp;
  memset(&resp, 0, sizeof resp);
  resp.stVersion = qryRespBackupDataVersion;
  // The block describes resp itself, so each dqelGetNextQObj puts its answer straight into resp.
  DataBlk blk = dataBlkOver(&resp, sizeof resp);
  /* Each answer replaces the previous one; the last one is kept aside so
     that the call ending the reading cannot change it. */
  int answers = 0;
  dsStruct64_t lastId = {0, 0};
  uint32_t lastGroup = 0;
  char lastMc[QEL_MAX_MC_NAME_LENGTH + 1] = "";
  while ((rc = gQelApiObjP->dqelGetNextQObj(QelApiStatusObjP, handle, &blk)) ==
         QEL_RC_MORE_DATA) {
    answers++;
    lastId = resp.objId;
    lastGroup = resp.copyGroup;
    snprintf(lastMc, sizeof lastMc, "%.*s", QEL_MAX_MC_NAME_LENGTH, resp.mcName);
  }

  // A reading that ends normally without one answer is treated like the explicit "no match".
  // traceFlag changes only the trace line, not the result.
  if (rc == QEL_RC_NO_MATCH || ((rc == 0 || rc == QEL_RC_FINISHED) && answers == 0)) {
    gQelApiObjP->dqelEndQuery(QelApiStatusObjP, handle);
    if (traceFlag)
      KYXTRACE(TR_ORCLEVEL0, " %s: '%s%s%s' not found\n", fn, name->fs, name->hl, name->ll);
    else
      KYXTRACE(TR_ORCLEVEL2, " %s: File Not Found (OK)\n", fn);
    return QEL_RC_NO_MATCH;
  }
  if (rc == 0 || rc == QEL_RC_FINISHED) {
    // The outputs are filled only after the query has ended without error. On each failure path
    // the caller's variables keep their old values.
    int16_t erc = endQuery(handle);
    if (erc != 0) return erc;
    *objId = lastId;
    *copyGroup = lastGroup;
    snprintf(mcName, QEL_MAX_MC_NAME_LENGTH + 1, "%s", lastMc);
    KYXTRACE(TR_ORCLEVEL2, " %s: found, object id %u.%u, copy group %u, class '%s'\n", fn,
             lastId.hi, lastId.lo, lastGroup, lastMc);
    return 0;
  }
  // The query is ended so that the session can be used for another one. Its result is ignored, as
  // the code of the failed read is the one to report.
  gQelApiObjP->dqelEndQuery(QelApiStatusObjP, handle);
  kyxoLogApiText(handle, rc);
  return rc;
}

// The transaction is ended even when ending the object failed, so it does not stay open. Its code
// goes first: if both fail, the transaction's is returned; if only the object's end fails, that
// one is.
int16_t closeSend(uint32_t handle) {
  CEventLog events("closeSend()");
  events.initNodeName(contextNode());
  int16_t rc = gQelApiObjP->dqelEndSendObj(QelApiStatusObjP, handle);
  if (rc != 0) kyxoLogApiText(handle, rc);
  dsUint16_t reason = 0;
  int16_t trc = gQelApiObjP->dqelEndTxn(QelApiStatusObjP, handle, 1, &reason);
  if (trc != 0) {
    // This answer only says that the cause is in reason, so the reason is what gets logged and
    // returned.
    if (trc == QEL_RC_CHECK_REASON) trc = static_cast<int16_t>(reason);
    events.logApiMsg(handle, logBoth, logSevSevere, trc);
    kyxoLogApiText(handle, trc);
    return trc;
  }
  return rc;
}

int16_t closeGet(uint32_t handle) {
  CEventLog events("closeGet()");
  events.initNodeName(contextNode());
  int16_t rc = gQelApiObjP->dqelEndGetObj(QelApiStatusObjP, handle);
  // The second step runs only when the first gave 0, so the code returned is that of the first
  // failure.
  if (rc == 0) rc = gQelApiObjP->dqelEndGetData(QelApiStatusObjP, handle);
  if (rc != 0) {
    events.logApiMsg(handle, logBoth, logSevSevere, rc);
    traceApiText(handle, rc);
  }
  return rc;
}

// Looks up the storage pool of a management class. pool must hold QEL_MAX_MC_NAME_LENGTH + 1 bytes
// and be set beforehand, as it stays unchanged when no answer comes; sbtinfo passes an empty
// string.
int16_t queryMC(uint32_t handle, char* mcName, char* pool) {
  CEventLog events("queryMC()");
  events.initNodeName(getenv("QELO_NODE"));
  qryMCData query;
  memset(&query, 0, sizeof query);
  query.stVersion = qryMCDataVersion;
  query.mcName = mcName;
  // Asks for the detailed answer, which has to match the S_qryRespMCDetailData that receives it:
  // the pool name is read from that structure.
  query.mcDetail = 1;
  int16_t rc = gQelApiObjP->dqelBeginQuery(QelApiStatusObjP, handle, qtMC, &query);
  if (rc != 0) {
    events.logApiMsg(handle, logBoth, logSevSevere, rc);
    traceApiText(handle, rc);
    return rc;
  }
  S_qryRespMCDetailData resp;
  memset(&resp, 0, sizeof resp);
  resp.stVersion = qryRespMCDetailDataVersion;
  DataBlk blk = dataBlkOver(&resp, sizeof resp);
  while ((rc = gQelApiObjP->dqelGetNextQObj(QelApiStatusObjP, handle, &blk)) ==
         QEL_RC_MORE_DATA)
    snprintf(pool, QEL_MAX_MC_NAME_LENGTH + 1, "%.*s", QEL_MAX_MC_NAME_LENGTH, resp.bcgDestName);
  // Ended whatever the reading gave. The result of the end counts only if the reading itself
  // finished normally, so a read error is not hidden by a successful end.
  int16_t erc = gQelApiObjP->dqelEndQuery(QelApiStatusObjP, handle);
  if (rc == 0 || rc == QEL_RC_FINISHED) rc = erc;
  if (rc != 0) {
    events.logApiMsg(handle, logBoth, logSevSevere, rc);
    traceApiText(handle, rc);
  }
  return rc;
}

// What has to be ended follows from the state that sbtopen and sbtread left in the entry, not from
// the flags, which are only checked for 1 or 2.
extern "C" int sbtclose(bserc* se, int handle, uint64_t flags) {
  static const char fn[] = "sbtclose()";
  Call11 call(se, fn, true);
  if (flags != 1 && flags != 2) {
    setBserc(se, OER_CLOSE_FLAGS, KYXO_RC_BAD_FLAGS);
    kyxoLogMsg(KYXO_TO_TRACE, nullptr, 0, KYXO_RC_BAD_FLAGS);
    kyxoCleanUp(nullptr);
    return -1;
  }
  orcObj_t* ctx = nullptr;
  int i = call.entry(OER_CLOSE_NOENTRY, &ctx);
  if (i < 0) return -1;
  uint32_t h = static_cast<uint32_t>(handle);
  int32_t state;
  {
    OrcLock lock;
    state = pOrcBlock[i].state;
  }
  int16_t rc;
  // Tested before the plain backup case, which would commit the piece. The mark is set by the
  // first failed sbtwrite and cleared by the next sbtopen that signs on.
  if (state == ORC_STATE_BACKUP && ctx->bPrevCallFailed) {
    rc = abortSend(h);
  } else if (state == ORC_STATE_BACKUP) {
    rc = closeSend(h);
    psUpdateFS(h, i, ctx);
  } else if (state == ORC_STATE_RESTORE || state == ORC_STATE_EOD) {
    rc = closeGet(h);
  } else {
    setBserc(se, OER_CLOSE_NOTOPEN, 0);
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - nothing open, state = %d\n\n", fn, state);
    kyxoCleanUp(ctx);
    return -1;
  }

  if (rc != 0) {
    setBserc(se, OER_CLOSE_FAILED, rc);
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - failed, qelHandle = %u, rc = %d\n\n", fn, h, rc);
    kyxoCleanUp(ctx);
    return -1;
  }
  // Only a committed backup gets past this point. A finished restore is cleaned up completely,
  // while after a backup the handle stays in the context and the entry until the next sign-on ends
  // it.
  if (state != ORC_STATE_BACKUP) {
    KYXTRACE(TR_ORCLEVEL1, " %s: Calling kyxoCleanUp()\n", fn);
    kyxoCleanUp(ctx);
    return 0;
  }
  /* The session stays open for the next piece; nothing is open in it any
     more, so a stray write is refused. */
  {
    OrcLock lock;
    pOrcBlock[i].state = ORC_STATE_INIT;
  }
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - OK, qelHandle = %u\n\n", fn, h);
  return 0;
}

extern "C" char** sbtinfo(bserc* se, char* name) {
  static const char fn[] = "sbtinfo()";
  Call11 call(se, fn, true);
  orcObj_t* ctx = nullptr;
  int i = call.entry(OER_INFO_NOENTRY, &ctx, true);
  if (i < 0) return nullptr;
  // The entry's state is copied into the context because the choice below depends on it: a new
  // sign-on, or the session of the piece now open.
  ctx->state = static_cast<int16_t>(pOrcBlock[i].state);
  kyxoSetQeloNode(pOrcBlock[i].nodeName);

  if (!name || !*name) {
    refuse(se, ctx, OER_INFO_NO_NAME, KYXO_RC_NO_NAME);
    return nullptr;
  }
  if (kyxoCheckPieceName(ctx, fn, name) != 0) {
    setBserc(se, OER_INFO_NO_NAME, KYXO_RC_NO_NAME);
    kyxoCleanUp(ctx);
    return nullptr;
  }
  /* A piece open in this session is asked about through its session. */
  if (ctx->state == ORC_STATE_INIT || ctx->qelHandle == 0) {
    int16_t rc = oqelSess(se, ctx);
    if (rc != 0) {
      signOnFailed(se, rc, OER_INFO_SIGNON, OER_INFO_SIGNON_PW, OER_OPEN);
      kyxoCleanUp(ctx);
      return nullptr;
    }
  }
  // Read only now, because a sign-on above has replaced the handle in the context.
  uint32_t h = ctx->qelHandle;

  S_qelObjName objName;
  uint32_t copyGroup = 0;
  char mcName[QEL_MAX_MC_NAME_LENGTH + 1] = "";
  int16_t rc = findPiece(se, ctx, h, name, &objName, &copyGroup, mcName, OER_INFO_NOTFOUND,
                         OER_INFO_FAILED);
  if (rc != 0) {
    kyxoCleanUp(ctx);
    return nullptr;
  }
  char pool[QEL_MAX_MC_NAME_LENGTH + 1] = "";
  // The pool is reached in two steps: the piece's query gives the name of its management class,
  // and this one gives the pool that the class stores backups in.
  rc = queryMC(h, mcName, pool);
  if (rc != 0) {
    setBserc(se, OER_INFO_FAILED, rc);
    kyxoCleanUp(ctx);
    return nullptr;
  }
  {
    // The list and the text it points to are changed together under the lock. Both are static and
    // are overwritten by the next successful sbtinfo.
    OrcLock lock;
    snprintf(poolText, sizeof poolText, "%.61s", pool);
    strP[0] = poolText;
    strP[1] = nullptr;
  }
  KYXTRACE(TR_ORCLEVEL2, " %s: qelHandle = %d, File '%s' is on Storage Pool %s\n", fn, (int)h,
           name, poolText);
  kyxoCleanUp(ctx);
  return strP;
}

extern "C" int sbtremove(bserc* se, char* name) {
  static const char fn[] = "sbtremove()";
  Call11 call(se, fn, true);
  CEventLog events(fn);
  orcObj_t* ctx = nullptr;
  int i = call.entry(OER_NOENTRY, &ctx);
  if (i < 0) return -1;
  kyxoSetQeloNode(pOrcBlock[i].nodeName);

  /* A name that cannot address exactly one object is refused before the
     sign-on: a wildcard would delete whatever object it matched last. */
  if (kyxoCheckPieceName(ctx, fn, name) != 0) {
    setBserc(se, OER_REMOVE_FAILED, KYXO_RC_NO_NAME);
    kyxoCleanUp(ctx);
    return -1;
  }

  // Unlike sbtinfo, this call signs on each time, which also ends a session that still has a piece
  // open.
  int16_t rc = oqelSess(se, ctx);
  if (rc != 0) {
    signOnFailed(se, rc, OER_REMOVE_SIGNON, OER_REMOVE_SIGNON_PW, OER_REMOVE_FAILED);
    kyxoCleanUp(ctx);
    return -1;
  }
  uint32_t h = ctx->qelHandle;
  events.initNodeName(ctx->optValues[KYXO_OPT_NODE]);

  S_qelObjName objName;
  uint32_t copyGroup = 0;
  char mcName[QEL_MAX_MC_NAME_LENGTH + 1] = "";
  rc = findPiece(se, ctx, h, name, &objName, &copyGroup, mcName, OER_REMOVE_NOTFOUND,
                 OER_REMOVE_FAILED);
  if (rc != 0) {
    kyxoCleanUp(ctx);
    return -1;
  }

  // The deletion needs a transaction of its own. From here each way out has to end it, with a vote
  // to keep or to drop the deletion.
  rc = gQelApiObjP->dqelBeginTxn(QelApiStatusObjP, h);
  if (rc != 0) {
    setBserc(se, OER_REMOVE_FAILED, rc);
    events.logApiMsg(h, logBoth, logSevSevere, rc);
    kyxoCleanUp(ctx);
    return -1;
  }

  qelDelInfo del;
  memset(&del, 0, sizeof del);
  del.backInfo.stVersion = delInfoVersion;
  del.backInfo.objNameP = &objName;
  // The object is addressed by its name and the copy group that the query returned, not by its
  // object id.
  del.backInfo.copyGroup = copyGroup;
  rc = gQelApiObjP->dqelDeleteObj(QelApiStatusObjP, h, dtBackup, del);
  dsUint16_t reason = 0;
  if (rc != 0) {
    setBserc(se, OER_REMOVE_FAILED, rc);
    UpdateOrcBlock(rc, const_cast<char*>("QELDELETEOBJ()"));
    // Gives the deletion up. A failure of this call is only logged; bserc keeps the code of the
    // failed deletion, which is the cause.
    int16_t erc = gQelApiObjP->dqelEndTxn(QelApiStatusObjP, h, 2, &reason);
    if (erc != 0 || reason != 0) {
      if (erc == QEL_RC_CHECK_REASON) erc = static_cast<int16_t>(reason);
      events.logApiMsg(h, logBoth, logSevSevere, erc);
    }
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - qelDeleteObj() failed, rc = %d\n\n", fn, rc);
    kyxoCleanUp(ctx);
    return -1;
  }

  KYXTRACE(TR_ORCLEVEL2, " %s: After QELDELETEOBJ(). Deleted '%s' from server\n", fn, name);
  int16_t erc = gQelApiObjP->dqelEndTxn(QelApiStatusObjP, h, 1, &reason);
  // The piece counts as removed only when the transaction's end gives 0 and no reason. Success of
  // dqelDeleteObj alone is not enough.
  if (erc == 0 && reason == 0) {
    // Read for the trace only: a step recorded earlier in the entry does not change the result of
    // this call.
    int16_t lastRc = 0;
    char failed[ORC_FAILEDCALL_SIZE] = "";
    AccessOrcBlock(&lastRc, failed);
    if (failed[0])
      KYXTRACE(TR_ORCLEVEL2, " %s: last failing step %s, rc = %d\n", fn, failed, lastRc);
    KYXTRACE(TR_ORCLEVEL1, " %s: Exit - OK\n\n", fn);
    kyxoCleanUp(ctx);
    return 0;
  }
  // A reason can come with a return code of 0, and then it is the failure: 0 with reason 7 is
  // reported as 7085 with error number 7.
  if (erc == QEL_RC_CHECK_REASON || erc == 0) erc = static_cast<int16_t>(reason);
  events.logApiMsg(h, logBoth, logSevSevere, erc);
  traceApiText(h, erc);
  setBserc(se, OER_REMOVE_FAILED, erc);
  kyxoCleanUp(ctx);
  return -1;
}
