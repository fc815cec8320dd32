/*
 * kyxoremove.cpp - sbtremove2: deletes backup pieces. Every name is looked
 * up first; then each object found is deleted by id in a transaction of
 * its own.
 */
#include <cstdio>
#include <cstring>

#include "agents/oracle/common/kyxoevent.h"
#include "agents/oracle/common/kyxoobj.h"
#include "agents/oracle/common/kyxosbtint.h"
#include "common/nls/nlsinsert.h"

namespace {

const char fn[] = "sbtremove2()";

/* Ends the session of the removal and closes it. */
void endSession(orcObj_t* ctx) {
  // Terminate needs the handle, so the field is zeroed only afterwards. The closed state is one of
  // the two that sbtremove2 and sbtrestore accept, so the context can start a new operation after
  // this.
  gQelApiObjP->dqelTerminate(QelApiStatusObjP, ctx->qelHandle);
  ctx->qelHandle = 0;
  ctx->state = ORC_STATE_CLOSED;
}

/* The code that ends a transaction: the reason when the server answered
   2302, else the code. */
int16_t txnCode(int16_t rc, uint16_t reason) {
  return rc == QEL_RC_CHECK_REASON ? static_cast<int16_t>(reason) : rc;
}

}  // namespace

// Runs begin, delete and end on the session already open in ctx and leaves that session open;
// sbtremove2 ends it on success and on failure. Since every object has its own transaction, a
// failure here does not bring back objects deleted by earlier calls.
int16_t kyxoDelBackObj(orcObj_t* ctx, objFileInfo_t* object) {
  static const char me[] = "kyxoDelBackObj()";
  CEventLog events(me);
  events.initNodeName(ctx->optValues[KYXO_OPT_NODE]);
  const uint32_t h = ctx->qelHandle;

  int16_t rc = gQelApiObjP->dqelBeginTxn(QelApiStatusObjP, h);
  if (rc != 0) {
    ctx->errorCode = SBT_ERROR_MM;
    kyxsbt::apiMsg(ctx, rc);
    events.logApiMsg(h, logBoth, logSevSevere, rc);
    return rc;
  }

  qelDelInfo del;
  memset(&del, 0, sizeof del);
  del.backIDInfo.stVersion = delInfoVersion;
  // The delete goes by the two id halves saved during the look-up, not by the name; objName is
  // used only for the trace line.
  del.backIDInfo.objId.hi = object->objIdHi;
  del.backIDInfo.objId.lo = object->objIdLo;
  int16_t delRc = gQelApiObjP->dqelDeleteObj(QelApiStatusObjP, h, dtBackupID, del);

  uint16_t reason = 0;
  if (delRc != 0) {
    ctx->errorCode = SBT_ERROR_MM;
    kyxsbt::apiMsg(ctx, delRc);
    events.queueApiMsg(h, logBoth, logSevSevere, delRc);
    // The transaction begun above is ended after a failed delete too; returning without this call
    // would leave it open on the session.
    int16_t endRc = gQelApiObjP->dqelEndTxn(QelApiStatusObjP, h, 1, &reason);
    int16_t code = txnCode(endRc, reason);
    // An end that answers 0 can still carry a reason, and that counts as a failure code: endRc 0
    // with reason 11 gives 11.
    if (code == 0 && reason != 0) code = static_cast<int16_t>(reason);
    if (code != 0) {
      kyxsbt::apiMsg(ctx, code);
      events.queueApiMsg(h, logBoth, logSevSevere, code);
    }
    events.logQueuedMsgs();
    // The end's code wins because its text was the last one put in nativeMsg. Without one, delRc
    // is returned, which is nonzero on this path.
    return code != 0 ? code : delRc;
  }

  int16_t endRc = gQelApiObjP->dqelEndTxn(QelApiStatusObjP, h, 1, &reason);
  // Both values must be 0 before the object counts as deleted, because a reason can come with a
  // return code of 0.
  if (endRc == 0 && reason == 0) {
    events.logQueuedMsgs();
    KYXTRACE(TR_ORCLEVEL2, " %s: qelHandle = %d, Deleted file '%s%s%s'\n", me, static_cast<int>(h),
             object->objName.fs, object->objName.hl, object->objName.ll);
    return 0;
  }
  ctx->errorCode = SBT_ERROR_MM;
  int16_t code = txnCode(endRc, reason);
  if (code == 0) code = static_cast<int16_t>(reason);
  kyxsbt::apiMsg(ctx, code);
  events.logApiMsg(h, logBoth, logSevSevere, code);
  return code;
}

// Checks every argument before it opens a session, then looks up all names, then deletes. A hard
// error during the look-up therefore deletes nothing. A name without a match is only a warning:
// errorCode and nativeMsg are set, the other names go on, and the call can still return 0.
extern "C" int sbtremove2(void* ctxv, uint64_t, char** names) {
  CEventLog events(fn);
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", fn);
  RMANTRACE(RMAN_TRC_ENTRY, " %s: Enter \n", fn);
  orcObj_t* ctx = static_cast<orcObj_t*>(ctxv);
  if (kyxoCheckCtx(ctx, fn)) return -1;
  if (names == nullptr) {
    ctx->errorCode = SBT_ERROR_MM;
    kyxsbt::catalogMsg(ctx, 2501);
    return -1;
  }
  // Any other state means that a piece or another operation is in progress on this context, so the
  // call is refused without touching its session.
  if (ctx->state != ORC_STATE_INIT && ctx->state != ORC_STATE_CLOSED) {
    ctx->errorCode = SBT_ERROR_MM;
    kyxsbt::catalogMsg(ctx, 2614);
    return -1;
  }
  size_t count = 0;
  // Counts the null-terminated list and checks the names in the same pass; the first bad name ends
  // the call while no session has been opened for it.
  for (; names[count] != nullptr; count++)
    if (kyxoCheckPieceName(ctx, fn, names[count]) != 0) {
      ctx->errorCode = SBT_ERROR_MM;
      return -1;
    }

  if (kyxoSession(ctx) != 0) {
    ctx->errorCode = SBT_ERROR_MM;
    return -1;
  }
  ctx->fileCount = static_cast<int32_t>(count);
  ctx->state = ORC_STATE_REMOVE;

  objFileInfo_t* found = nullptr;
  // An empty list still asks for one entry, so that a null pointer from the allocation can only
  // mean failure, not a request of zero bytes.
  size_t bytes = (count > 0 ? count : 1) * sizeof(objFileInfo_t);
  // For a huge count the product above could have wrapped to a small number; this bound keeps such
  // a size from being allocated, and found stays null.
  if (count < SIZE_MAX / sizeof(objFileInfo_t))
    found = static_cast<objFileInfo_t*>(agtMalloc(__FILE__, __LINE__, bytes));
  if (found == nullptr) {
    ctx->errorCode = SBT_ERROR_MM;
    kyxsbt::catalogMsg(ctx, 2522);
    return -1;
  }
  size_t nFound = 0;
  events.initNodeName(ctx->optValues[KYXO_OPT_NODE]);
  const uint32_t h = ctx->qelHandle;

  for (size_t n = 0; n < count; n++) {
    S_qelObjName name;
    memset(&name, 0, sizeof name);
    psfillObjName(names[n], ctx->optValues[KYXO_OPT_FS], &name);
    int16_t rc = kyxoBeginPieceQuery(ctx, h, &name);
    if (rc == QEL_RC_FS_NOT_FOUND) {
      /* No filespace yet: the piece is not on the server, as with no match. */
      ctx->errorCode = SBT_ERROR_MM;
      kyxsbt::apiMsg(ctx, QEL_RC_NO_MATCH);
      events.queueOrcMsg(h, logBoth, logSevWarning, 2604, name.fs, name.hl, name.ll);
      events.logQueuedMsgs();
      continue;
    }
    if (rc != 0) {
      ctx->errorCode = SBT_ERROR_MM;
      kyxsbt::apiMsg(ctx, rc);
      events.logApiMsg(h, logBoth, logSevSevere, rc);
      agtFree(&found, __FILE__, __LINE__);
      endSession(ctx);
      return -1;
    }

    S_qryRespBackupData last;
    rc = kyxoLastPiece(h, &last);

    if (rc == QEL_RC_OK || rc == QEL_RC_FINISHED) {
      // At most one entry is stored per name, so nFound cannot pass count, the size of the array.
      objFileInfo_t& o = found[nFound++];
      o.objName = last.objName;
      o.copyGroup = last.copyGroup;
      o.objIdHi = last.objId.hi;
      o.objIdLo = last.objId.lo;
    } else if (rc == QEL_RC_NO_MATCH) {
      ctx->errorCode = SBT_ERROR_MM;
      kyxsbt::apiMsg(ctx, rc);
      events.queueOrcMsg(h, logBoth, logSevWarning, 2604, name.fs, name.hl, name.ll);
    } else {
      ctx->errorCode = SBT_ERROR_MM;
      // Fetches the text before endSession, which zeroes the handle that apiMsg passes on.
      kyxsbt::apiMsg(ctx, rc);
      gQelApiObjP->dqelEndQuery(QelApiStatusObjP, h);
      events.logApiMsg(h, logBoth, logSevSevere, rc);
      agtFree(&found, __FILE__, __LINE__);
      endSession(ctx);
      return -1;
    }
    // Reached for a match and for no match alike: the query is closed before the next name opens
    // its own on the same handle.
    gQelApiObjP->dqelEndQuery(QelApiStatusObjP, h);
    events.logQueuedMsgs();
  }

  for (size_t i = 0; i < nFound; i++) {
    // Stops at the first failure. Objects with a lower index are already committed as deleted,
    // those with a higher index stay on the server.
    if (kyxoDelBackObj(ctx, &found[i]) != 0) {
      endSession(ctx);
      agtFree(&found, __FILE__, __LINE__);
      SBT_TRACE2(TR_ORCLEVEL0, RMAN_TRC_ERROR, " %s: Exit - kyxoDelBackObj() failed.\n", fn);
      return -1;
    }
  }

  events.logQueuedMsgs();
  endSession(ctx);
  agtFree(&found, __FILE__, __LINE__);
  SBT_TRACE2(TR_ORCLEVEL1, RMAN_TRC_ENTRY, " %s: Exit - OK\n\n", fn);
  return 0;
}
