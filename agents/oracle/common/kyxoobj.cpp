/* Filespace registration and the object query of the current piece. */
#include "agents/oracle/common/kyxoobj.h"

#include <cstring>

#include "agents/oracle/common/kyxopath.h"
#include "common/nls/nlsinsert.h"

// QEL_RC_FS_EXISTS is returned without a report, so a caller must accept it besides 0; other
// non-zero codes have already been reported here.
short kyxoRegFS(orcObj_t* ctx) {
  S_regFSData reg;
  memset(&reg, 0, sizeof reg);
  reg.stVersion = regFSDataVersion;
  reg.fsName = ctx->optValues[KYXO_OPT_FS];
  reg.fsType = const_cast<char*>(KYXO_FS_TYPE);
  pskyxoInitFSAttrib(&reg.fsAttr);
  short rc = gQelApiObjP->dqelRegisterFS(QelApiStatusObjP, ctx->qelHandle, &reg);
  if (rc != 0 && rc != QEL_RC_FS_EXISTS) kyxoReportRc(ctx, rc, nullptr);
  return rc;
}

// A query that starts stays open on the handle: kyxoQueryObj ends its own, while kyxoLastPiece
// only reads, so its caller still has to end it.
short kyxoBeginPieceQuery(orcObj_t* ctx, uint32_t handle, S_qelObjName* name) {
  qryBackupData query;
  memset(&query, 0, sizeof query);
  query.stVersion = qryBackupDataVersion;
  query.objName = name;
  query.owner = ctx->optValues[KYXO_OPT_OWNER];
  query.objState = QEL_ACTIVE;
  return gQelApiObjP->dqelBeginQuery(QelApiStatusObjP, handle, qtBackup, &query);
}

short kyxoLastPiece(uint32_t handle, S_qryRespBackupData* last) {
  S_qryRespBackupData resp;
  memset(&resp, 0, sizeof resp);
  memset(last, 0, sizeof *last);
  resp.stVersion = qryRespBackupDataVersion;
  DataBlk blk = dataBlkOver(&resp, sizeof resp);
  short rc;
  while ((rc = gQelApiObjP->dqelGetNextQObj(QelApiStatusObjP, handle, &blk)) == QEL_RC_MORE_DATA)
    *last = resp;
  // The response that comes with QEL_RC_OK also holds data: after two QEL_RC_MORE_DATA and one
  // QEL_RC_OK, *last is the third response. With another final code it keeps the latest
  // QEL_RC_MORE_DATA one.
  if (rc == QEL_RC_OK) *last = resp;
  return rc;
}

short kyxoQueryObj(orcObj_t* ctx) {
  if (!ctx) {
    char* text = nullptr;
    nlsprintf(text, 2539, "kyxoQueryObj()", "ctx");
    if (text) kyxoErrorMsg(text, 0);
    agtFree(reinterpret_cast<void**>(&text), TR_FILE, __LINE__);
    return 2539;
  }

  short rc = kyxoBeginPieceQuery(ctx, ctx->qelHandle, &ctx->objName);
  if (rc == QEL_RC_FS_NOT_FOUND) {
    /* The first backup to a new filespace is normal. */
    if (ctx->state != ORC_STATE_BACKUP) kyxoReportRc(ctx, rc, nullptr);
    return KYXO_OBJ_ABSENT;
  }
  if (rc != 0) {
    kyxoReportRc(ctx, rc, nullptr);
    return -1;
  }

  S_qryRespBackupData resp;
  memset(&resp, 0, sizeof resp);
  resp.stVersion = qryRespBackupDataVersion;
  DataBlk blk = dataBlkOver(&resp, sizeof resp);
  while ((rc = gQelApiObjP->dqelGetNextQObj(QelApiStatusObjP, ctx->qelHandle, &blk)) ==
         QEL_RC_MORE_DATA)
    ctx->objId = resp.objId;
  // Ending the query before rc is judged means no result path below leaves it open. The end call's
  // own code is dropped, so rc still describes the last fetch.
  gQelApiObjP->dqelEndQuery(QelApiStatusObjP, ctx->qelHandle);

  if (rc == QEL_RC_FINISHED) {
    // An existing object is a conflict only for a backup, which gets message 2503 in nativeMsg and
    // the error log; other states get the same result 8 silently.
    if (ctx->state == ORC_STATE_BACKUP) {
      char* text = nullptr;
      nlsprintf(text, 2503, ctx->objName.fs, ctx->objName.hl, ctx->objName.ll);
      if (text) {
        snprintf(ctx->nativeMsg, sizeof ctx->nativeMsg, "%s", text);
        kyxoErrorMsg(text, 0);
      }
      agtFree(reinterpret_cast<void**>(&text), TR_FILE, __LINE__);
    }
    return KYXO_OBJ_EXISTS;
  }
  if (rc == QEL_RC_NO_MATCH) {
    // A missing object is reported only for a restore, which cannot go on without it.
    if (ctx->state == ORC_STATE_RESTORE) kyxoReportRc(ctx, rc, nullptr);
    return KYXO_OBJ_ABSENT;
  }
  kyxoReportRc(ctx, rc, nullptr);
  return rc;
}
