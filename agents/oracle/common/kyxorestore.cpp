/* SBT 2.0 restore path: sbtrestore opens the piece's server object,
   sbtread2 fills one database block per call until the end of the object. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "agents/oracle/common/kyxopathint.h"
#include "common/nls/nlsinsert.h"
#include "common/thrd/thread.h"
#include "common/ut/numfmt.h"

static const char FILENAME[] = "kyxorestore.cpp";

// Opens a piece for reading in four steps that build on each other: session, object name, query,
// start of the get. After a return of 0 the context is in the restore state and sbtread2 can fetch
// blocks with the handle, block_size and counters set here.
int sbtrestore(void* vctx, uint64_t flags, char* backup_file_name, uint64_t block_size) {
  (void)flags;
  static const char fn[] = "sbtrestore()";
  orcObj_t* ctx = static_cast<orcObj_t*>(vctx);
  KPTRACE(TR_ORCLEVEL1, " %s: Enter \n", fn);
  KPRTRACE(1, " %s: Enter\n", fn);

  if (kyxoCheckCtx(ctx, fn)) return -1;

  /* State and arguments first: a misplaced call leaves an open piece as it
     is. A wrong state is recorded in the context only. */
  if (ctx->state != ORC_STATE_INIT && ctx->state != ORC_STATE_CLOSED) {
    ctx->errorCode = SBT_ERROR_MM;
    char* text = nullptr;
    nlsprintf(text, 2614);
    kyxoPutMsg(ctx, text, 1, 0);
    KPTRACE2(TR_ORCLEVEL0, 0, " %s: Exit - wrong state, state = %d, qelHandle: %d\n\n", fn,
             static_cast<int>(ctx->state), static_cast<int>(ctx->qelHandle));
    return -1;
  }
  if (kyxoCheckPieceName(ctx, fn, backup_file_name)) {
    ctx->errorCode = SBT_ERROR_MM;
    return -1;
  }
  if (kyxoCheckBlockSize(ctx, fn, block_size)) {
    ctx->errorCode = SBT_ERROR_MM;
    return -1;
  }
  KPTRACE2(TR_ORCLEVEL2, 2, " %s: backup_file_name = '%s', block_size = %llu\n", fn,
           backup_file_name, static_cast<unsigned long long>(block_size));

  // From here on the previous piece's data in the context is given up. This comes after the checks
  // so that a refused call changes none of it.
  kyxoResetPiece(ctx);
  ctx->nativeMsg[0] = '\0';
  ctx->bytesMoved = 0;
  ctx->bufferCount = 0;
  // Kept for sbtread2, which gets no size of its own and takes this value as the length of the
  // buffer it is handed.
  ctx->block_size = block_size;
  ctx->startTime = static_cast<int64_t>(time(nullptr));
  kyxoFreeGather(ctx);
  kyxoCloseCopyFile(ctx);

  int16_t rc = kyxoSession(ctx);
  if (rc != 0) {
    ctx->errorCode = SBT_ERROR_MM;
    KPTRACE2(TR_ORCLEVEL0, 0, " %s: Exit - kyxoSession() failed, rc = %d\n\n", fn, rc);
    return -1;
  }
  // Set only once a session exists, so a failed sign-on does not leave the context in the restore
  // state.
  ctx->state = ORC_STATE_RESTORE;

  pskyxoFillObjName(ctx, backup_file_name);
  rc = kyxoQueryObj(ctx);
  if (rc != KYXO_OBJ_EXISTS) {
    /* Not found only when the server said so. */
    ctx->errorCode = rc == KYXO_OBJ_ABSENT ? SBT_ERROR_NOTFOUND : SBT_ERROR_MM;
    KPTRACE2(TR_ORCLEVEL0, 0, " %s: Exit File Not Found, qelHandle = %d, rc =  %d\n\n", fn,
             static_cast<int>(ctx->qelHandle), rc);
    // Without an object there is nothing to read, so the session ends here. The handle is cleared
    // last because the trace line and the terminate call still use it.
    KPAPI->dqelTerminate(KPST, ctx->qelHandle);
    ctx->state = ORC_STATE_CLOSED;
    ctx->qelHandle = 0;
    return -1;
  }

  rc = kyxoPrepGet(ctx);
  if (rc != 0) {
    /* The session stays open in state 3 for sbtclose2 or sbtend. */
    ctx->errorCode = SBT_ERROR_MM;
    KPTRACE2(TR_ORCLEVEL0, 0, " %s: Exit - kyxoPrepGet() failed, qelHandle = %d, rc = %d\n\n",
             fn, static_cast<int>(ctx->qelHandle), rc);
    return -1;
  }

  // With the test setting on, sbtread2 also writes each block it receives to this file.
  if (TEST_ORACLEDATA.isSet) ctx->testDataFileP = kyxoOpenCopyFile(ctx, backup_file_name, ".GET");

  KPTRACE2(TR_ORCLEVEL1, 1, " %s: Exit - OK\n\n", fn);
  return 0;
}

// Asks for exactly one object, the one whose id is in ctx->objId. That id must be in place before
// the call, which is why sbtrestore runs kyxoQueryObj first.
int16_t kyxoPrepGet(orcObj_t* ctx) {
  uint32_t h = ctx->qelHandle;
  qelGetList list;
  memset(&list, 0, sizeof list);
  list.stVersion = qelGetListVersion;
  list.numObjId = 1;
  // The list holds a pointer into the context, not a copy of the id.
  list.objId = &ctx->objId;
  int16_t rc = KPAPI->dqelBeginGetData(KPST, h, 1, gtBackup, &list);
  if (rc != 0) {
    kyxoReportRc(ctx, rc, nullptr);
    return rc;
  }
  rc = KPAPI->dqelGetObj(KPST, h, &ctx->objId, nullptr);
  // More data to come is the normal answer: the object is open and its bytes wait for sbtread2. It
  // is turned into 0, the success value of this method.
  if (rc == QEL_RC_MORE_DATA) return 0;
  kyxoReportRc(ctx, rc, nullptr);
  return rc;
}

// Delivers one block per call and keeps the end of the object in ctx->state. The end takes one
// call more than the data: the last block returns 0, and the call after it returns -1 with
// SBT_ERROR_EOF.
int sbtread2(void* vctx, uint64_t flags, void* buf) {
  (void)flags;
  static const char fn[] = "sbtread2()";
  orcObj_t* ctx = static_cast<orcObj_t*>(vctx);
  KPTRACE2(TR_ORCBUFF, 1, " %s: Enter\n", fn);

  if (kyxoCheckCtx(ctx, fn)) return -1;
  // The end was seen by an earlier call, so the answer is given without asking the server again.
  if (ctx->state == ORC_STATE_EOD) {
    ctx->errorCode = SBT_ERROR_EOF;
    KPRTRACE(2, " %s: Exit, End of File, qelHandle = %d\n\n", fn,
             static_cast<int>(ctx->qelHandle));
    return -1;
  }
  if (!buf) {
    char* text = nullptr;
    nlsprintf(text, 2539, fn, "buf");
    kyxoPutMsg(ctx, text, 1, 1);
    ctx->errorCode = SBT_ERROR_MM;
    KPTRACE2(TR_ORCLEVEL0, 0, " %s: Exit - NULL Oracle data buffer\n", fn);
    return -1;
  }
  if (TEST_ORACLEDELAY.isSet && TEST_ORACLEDELAY.number > 0)
    psThreadDelay(TEST_ORACLEDELAY.number);

  uint32_t h = ctx->qelHandle;
  // The caller's buffer must hold block_size bytes, since the API writes straight into it.
  // Afterwards numBytes tells how many bytes arrived.
  DataBlk blk = dataBlkOver(buf, ctx->block_size);
  int16_t rc = KPAPI->dqelGetData(KPST, h, &blk);
  if (rc == QEL_RC_FINISHED) {
    // The finish code may come together with data. With 4096 bytes in the last answer the state
    // changes but the block is still delivered; with 0 bytes this call itself reports the end of
    // the file.
    ctx->state = ORC_STATE_EOD;
    if (blk.numBytes == 0) {
      // Reaching the end is no error with a text, so an older message must not show up in
      // sbterror.
      ctx->nativeMsg[0] = '\0';
      ctx->errorCode = SBT_ERROR_EOF;
      KPRTRACE(2, " %s: Exit - EOF, qelHandle = %d\n", fn, static_cast<int>(h));
      return -1;
    }
  } else if (rc != QEL_RC_MORE_DATA) {
    kyxoGetApiMsg(h, 0, rc, ctx->nativeMsg);
    kyxoErrorMsg(ctx->nativeMsg, 0);
    ctx->errorCode = SBT_ERROR_MM;
    KPTRACE2(TR_ORCLEVEL0, 0, " %s: Exit QELGETDATA() failed. qelHandle = %d, rc = %d\n\n", fn,
             static_cast<int>(h), rc);
    return -1;
  }

  if (ctx->testDataFileP) fwrite(buf, 1, blk.numBytes, ctx->testDataFileP);
  ctx->bufferCount++;
  // Adds what arrived, not block_size, so a short last block is counted with its true length.
  ctx->bytesMoved += blk.numBytes;
  if (TR_ORCBUFF) {
    // Room for the longest 64-bit decimal, which has 20 digits, plus a sign and the closing null.
    char bytes[23];
    KPTRACE(TR_ORCBUFF, " %s: Buffers received from VYR = %d.\n", fn, ctx->bufferCount);
    KPTRACE(TR_ORCBUFF, " %s: Bytes received from VYR = %s.\n", fn,
            I64toCh(ctx->bytesMoved, bytes, 10));
  }
  KPRDUMP(2, buf, blk.numBytes);
  KPRTRACE(1, " %s: Exit - OK\n\n", fn);
  return 0;
}
