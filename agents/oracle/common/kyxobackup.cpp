/* SBT 2.0 backup path: sbtbackup opens the piece's server object,
   sbtwrite2 sends one database block per call. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "agents/oracle/common/kyxopathint.h"
#include "common/nls/nlsinsert.h"
#include "common/thrd/thread.h"
#include "common/ut/numfmt.h"


namespace {

/* Item types of the sbtobject list. */
enum { SBTOBJ_END = 32, SBTOBJ_DBNAME = 2, SBTOBJ_DBID = 3, SBTOBJ_FILETYPE = 5 };

/* Appends the database names of the list to the quoted description. */
void fillDescription(orcObj_t* ctx, const sbtItem_t* items) {
  // The name copy stops when len reaches room, so the last two bytes stay free whatever the list
  // holds. With a 10-byte description room is 8: after the opening quote at most 7 characters go
  // in, the closing quote lands at index 8 at the latest and the terminator at 9.
  size_t room = sizeof ctx->description - 2; /* the closing quote and the terminator */
  size_t len = 0;
  ctx->description[len++] = '"';
  for (const sbtItem_t* it = items; it && it->type != SBTOBJ_END; it++) {
    switch (it->type) {
      case SBTOBJ_DBNAME: {
        const char* name = static_cast<const char*>(it->value);
        if (!name) break;
        // Several name items are joined without a separator and share the remaining room. strnlen
        // also bounds the read when a name is longer than what is left.
        size_t n = strnlen(name, room - len);
        memcpy(ctx->description + len, name, n);
        len += n;
        KYXTRACE(TR_ORCLEVEL2, " %s: database name = '%s'\n", "sbtbackup()", name);
        break;
      }
      case SBTOBJ_DBID:
        KYXTRACE(TR_ORCLEVEL2, " %s: database id item\n", "sbtbackup()");
        break;
      case SBTOBJ_FILETYPE:
        KYXTRACE(TR_ORCLEVEL2, " %s: file type = %llu\n", "sbtbackup()",
                 it->value ? static_cast<unsigned long long>(*static_cast<uint64_t*>(it->value))
                           : 0ULL);
        break;
      default:
        KYXTRACE(TR_ORCLEVEL2, " %s: unknown sbtobject type %llu\n", "sbtbackup()",
                 static_cast<unsigned long long>(it->type));
        break;
    }
  }
  ctx->description[len++] = '"';
  ctx->description[len] = '\0';
}

/* Size of the gather buffer the test flag asks for: 0 without gathering,
   1 (and 7501 set) when it does not fit the gather counters. */
int gatherSize(orcObj_t* ctx, uint64_t blockSize, uint32_t* size) {
  *size = 0;
  if (!TEST_BUFFERORACLEDATA.isSet) return 0;
  // A flag number below 1 counts as one block, so a gather size that is set is a whole multiple of
  // the block size; sbtwrite2 relies on that to fill the buffer exactly.
  uint64_t blocks = TEST_BUFFERORACLEDATA.number < 1
                        ? 1
                        : static_cast<uint64_t>(TEST_BUFFERORACLEDATA.number);
  /* blockSize fits 32 bits and blocks 31, so the product fits 64. */
  uint64_t bytes = blockSize * blocks;
  // The gather counters are 32 bits wide. Blocks of 262144 bytes times 16 give 4194304 and pass;
  // blocks of 1048576 times 4096 give 4294967296, one more than the limit, and are refused.
  if (bytes > 0xFFFFFFFFull) {
    kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg,
               2539, "sbtbackup()", "block_size");
    SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - gather buffer of %llu bytes does not fit\n",
               "sbtbackup()", static_cast<unsigned long long>(bytes));
    return 1;
  }
  *size = static_cast<uint32_t>(bytes);
  return 0;
}

/* Fails sbtbackup: 7501 unless the caller set another code. */
int failBackup(orcObj_t* ctx, uint64_t code) {
  // State and session handle are not touched here, so a caller that must end the session does that
  // first, as failBackupSignedOn does.
  ctx->errorCode = code;
  kyxoFreeGather(ctx);
  return -1;
}

/* Fails sbtbackup after ending the session it signed on. */
int failBackupSignedOn(orcObj_t* ctx, uint64_t code) {
  KPAPI->dqelTerminate(KPST, ctx->qelHandle);
  // Closed state and a zero handle together keep sbtclose2 and sbtend from terminating the session
  // a second time, and the closed state lets sbtbackup be called again on this context.
  ctx->state = ORC_STATE_CLOSED;
  ctx->qelHandle = 0;
  return failBackup(ctx, code);
}

}  // namespace

// Runs in three stages: checks that change nothing of an open piece, then the reset of the piece's
// fields and the gather buffer, then the server work of sign-on, name query and opening the object
// in kyxoPrepSend. On success a transaction and an object are open on the session, sbtwrite2 adds
// data to them, and closeSend ends them.
int sbtbackup(void* vctx, uint64_t flags, char* backup_file_name, sbtItem_t* sbtobject,
              uint64_t block_size, uint64_t max_size, uint32_t copy_number, uint32_t media_pool) {
  (void)flags;
  static const char fn[] = "sbtbackup()";
  orcObj_t* ctx = static_cast<orcObj_t*>(vctx);
  SBT_TRACE2(TR_ORCLEVEL1, 1, " %s: Enter\n", fn);

  if (kyxoCheckCtx(ctx, fn)) return -1;

  /* State and arguments first: a misplaced call leaves an open piece as it
     is. */
  if (ctx->state != ORC_STATE_INIT && ctx->state != ORC_STATE_CLOSED) {
    ctx->errorCode = SBT_ERROR_MM;
    kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2614);
    SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - wrong state. qelHandle = %d, state = %d\n\n", fn,
               static_cast<int>(ctx->qelHandle), static_cast<int>(ctx->state));
    return -1;
  }
  uint32_t gather = 0;
  // The checks run left to right and stop at the first failure, so gather is computed from a block
  // size that has already been accepted.
  if (kyxoCheckPieceName(ctx, fn, backup_file_name) || kyxoCheckBlockSize(ctx, fn, block_size) ||
      gatherSize(ctx, block_size, &gather)) {
    ctx->errorCode = SBT_ERROR_MM;
    return -1;
  }
  SBT_TRACE2(TR_ORCLEVEL2, 2,
             " %s: backup_file_name = '%s', block_size = %llu, max_size = %llu, copy_number = %u, "
             "media_pool = %u\n",
             fn, backup_file_name, static_cast<unsigned long long>(block_size),
             static_cast<unsigned long long>(max_size), copy_number, media_pool);

  /* The new piece. */
  memset(ctx->objInfo, 0, sizeof ctx->objInfo);
  // The array is cleared first because kyxoPrepSend sends it at its full size, not at the length
  // of the text; without that, bytes of an earlier piece would go along.
  snprintf(ctx->objInfo, sizeof ctx->objInfo, "%s", "stStream");
  kyxoResetPiece(ctx);
  ctx->bufferCount = 0;
  ctx->bytesMoved = 0;
  // Clearing this flag reopens sbtwrite2, which refuses blocks for as long as it is set.
  ctx->bPrevCallFailed = 0;
  ctx->nativeMsg[0] = '\0';
  ctx->block_size = block_size;
  ctx->max_size = max_size;
  ctx->copy_number = static_cast<int32_t>(copy_number);
  ctx->media_pool = static_cast<int32_t>(media_pool);
  // The close statistics measure from here, so their elapsed time and rate include sign-on, the
  // query and any wait for a mount.
  ctx->startTime = static_cast<int64_t>(time(nullptr));
  fillDescription(ctx, sbtobject);

  /* What an earlier piece left behind goes now; the gather buffer is made
     before anything is opened on the server, so its failure leaves nothing
     to undo. */
  kyxoFreeGather(ctx);
  kyxoCloseCopyFile(ctx);
  if (gather) {
    ctx->gatherBuffP = static_cast<char*>(agtMalloc(TR_FILE, __LINE__, gather));
    if (!ctx->gatherBuffP) {
      kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2522);
      SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - no memory for a gather buffer of %u bytes\n", fn,
                 gather);
      return failBackup(ctx, SBT_ERROR_MM);
    }
    ctx->gatherSize = gather;
  }

  // This state is what routes a later sbtclose2 to closeSend.
  ctx->state = ORC_STATE_BACKUP;

  int16_t rc = kyxoSession(ctx);
  if (rc != 0) {
    SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - kyxoSession() failed, rc = %d\n\n", fn, rc);
    return failBackup(ctx, SBT_ERROR_MM);
  }

  pskyxoFillObjName(ctx, backup_file_name);

  rc = kyxoQueryObj(ctx);
  // Absence is the one answer that lets the backup go on. An existing piece is told apart from a
  // failed query by its error code, and both end the session.
  if (rc != KYXO_OBJ_ABSENT) {
    SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - object query, qelHandle = %d, rc = %d\n\n", fn,
               static_cast<int>(ctx->qelHandle), rc);
    return failBackupSignedOn(ctx, rc == KYXO_OBJ_EXISTS ? SBT_ERROR_EXISTS : SBT_ERROR_MM);
  }

  rc = kyxoPrepSend(ctx);
  if (rc == QEL_RC_OBJ_EXISTS) {
    /* Another channel committed the name after the query above. */
    SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - object exists, qelHandle = %d, rc = %d\n\n", fn,
               static_cast<int>(ctx->qelHandle), rc);
    return failBackupSignedOn(ctx, SBT_ERROR_EXISTS);
  }
  if (rc != 0) {
    /* The session stays open in state 2 for the database's sbtclose2 or
       sbtend. */
    SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - kyxoPrepSend() failed, qelHandle = %d, rc = %d\n\n",
               fn, static_cast<int>(ctx->qelHandle), rc);
    return failBackup(ctx, SBT_ERROR_MM);
  }

  if (gather) {
    ctx->bGatherFinal = 0;
    // Marked empty so that closeSend does not flush a buffer no block has reached.
    ctx->bGatherEmpty = 1;
  }
  if (TEST_ORACLEDATA.isSet) ctx->testDataFileP = kyxoOpenCopyFile(ctx, backup_file_name, ".SEND");
  if (!TEST_ORCPROTECTSIZE.isSet) ctx->dbSize = protectSize();

  SBT_TRACE2(TR_ORCLEVEL1, 1, " %s: Exit - OK\n\n", fn);
  return 0;
}

// Opens the object in a fixed order: register the file space, bind the management class, check an
// alternative class for copies 2 to 4, begin the transaction, send the object header. Returns 0,
// an API code, 11 for a copy number above 4, or -1 when no class is configured for the copy.
// Failures before dqelBeginTxn leave no transaction; a failed send ends its own.
int16_t kyxoPrepSend(orcObj_t* ctx) {
  static const char fn[] = "kyxoPrepSend()";
  CEventLog events(fn);
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", fn);

  int16_t rc = kyxoRegFS(ctx);
  // A file space that is already registered is the normal case after the first backup, so that
  // code is not an error.
  if (rc != 0 && rc != QEL_RC_FS_EXISTS) return rc;
  events.initNodeName(ctx->optValues[KYXO_OPT_NODE]);

  uint32_t h = ctx->qelHandle;
  mcBindKey bind;
  memset(&bind, 0, sizeof bind);
  bind.stVersion = mcBindKeyVersion;
  rc = KPAPI->dqelBindMC(KPST, h, &ctx->objName, stBackup, &bind);
  if (rc != 0) {
    kyxoReportRc(ctx, rc, &events);
    return rc;
  }

  // mcName points into bind or into the option table, and the attributes below keep just the
  // pointer, so bind must live until dqelSendObj returns.
  char* mcName = bind.mcName;
  /* The database's copy number is unsigned; the field keeps its bits. */
  const uint32_t copy = static_cast<uint32_t>(ctx->copy_number);
  // The unsigned view matters: a copy number of 4294967295 is stored as -1 in the context, and a
  // signed comparison would let it through to the bound class.
  if (copy > 4) {
    kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2511);
    events.logOrcMsg(h, logBoth, logSevSevere, 2511);
    return 11;
  }
  if (copy >= 2) {
    // Copy 2 takes the first of the alternative class options and copy 4 the third, two places
    // further on. Copies 0 and 1 keep the class the bind returned.
    mcName = ctx->optValues[KYXO_OPT_MGMT_CLASS_2 + copy - 2];
    if (mcName[0] == '\0') {
      kyxoReportRc(ctx, QEL_RC_MC_NOT_FOUND, &events);
      return -1;
    }
    /* The class must be known to the server. */
    qryMCData query;
    memset(&query, 0, sizeof query);
    query.stVersion = qryMCDataVersion;
    query.mcName = mcName;
    query.mcDetail = 1;
    rc = KPAPI->dqelBeginQuery(KPST, h, qtMC, &query);
    if (rc != 0) {
      kyxoReportRc(ctx, rc, &events);
      return rc;
    }
    S_qryRespMCDetailData resp;
    DataBlk blk = dataBlkOver(&resp, sizeof resp);
    // QEL_RC_MORE_DATA means a class was delivered and another call is due, so the loop runs until
    // a different code comes. The response is cleared and its version set again before each call.
    do {
      memset(&resp, 0, sizeof resp);
      resp.stVersion = qryRespMCDetailDataVersion;
      rc = KPAPI->dqelGetNextQObj(KPST, h, &blk);
      if (rc == QEL_RC_MORE_DATA)
        KYXTRACE(TR_ORCLEVEL2, " %s: management class %s, storage pool %s\n", fn, resp.mcName,
                 resp.bcgDestName);
    } while (rc == QEL_RC_MORE_DATA);
    if (rc != 0 && rc != QEL_RC_FINISHED) {
      kyxoReportRc(ctx, rc, nullptr);
      // The query is ended before the event is logged, so the message goes out on a handle with no
      // query in progress.
      KPAPI->dqelEndQuery(KPST, h);
      events.logApiMsg(h, logBoth, logSevSevere, rc);
      return rc;
    }
    KPAPI->dqelEndQuery(KPST, h);
  }

  rc = KPAPI->dqelBeginTxn(KPST, h);
  if (rc != 0) {
    kyxoReportRc(ctx, rc, &events);
    return rc;
  }

  uint64_t number = strtoul(ctx->optValues[KYXO_OPT_AVG_SIZE], nullptr, 10) & 0xFFFFFFFFull;
  // A configured value of 50 gives way to the database's max_size when that is not zero; another
  // configured value wins over max_size.
  if (number == 50 && ctx->max_size != 0) number = ctx->max_size & 0xFFFFFFFFull;
  // The product needs 64 bits: 8192 becomes 8589934592 bytes, sent below as hi 2 and lo 0. With
  // number held to 32 bits it cannot overflow.
  uint64_t estimate = number * 1048576ull;

  ObjAttr attr;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = ObjAttrVersion;
  /* An owner has at most 64 characters; the sign-on has refused a longer one. */
  const char* owner = ctx->optValues[KYXO_OPT_OWNER];
  // At most one byte less than the field is copied, and the cleared structure supplies the
  // terminator.
  memcpy(attr.owner, owner, strnlen(owner, sizeof attr.owner - 1));
  attr.sizeEstimate.hi = static_cast<dsUint32_t>(estimate >> 32);
  attr.sizeEstimate.lo = static_cast<dsUint32_t>(estimate);
  attr.objCompressed = 0;
  attr.objInfoLength = sizeof ctx->objInfo;
  attr.objInfo = ctx->objInfo;
  attr.mcNameP = mcName;
  /* The piece's name was found free above; the commit keeps it so, whichever
     channel commits the name first. */
  attr.noReplace = 1;
  KYXTRACE(TR_ORCLEVEL2, " %s: size estimate = %llu, management class = '%s'\n", fn,
           static_cast<unsigned long long>(estimate), mcName);

  int16_t sendRc = KPAPI->dqelSendObj(KPST, h, stBackupMountWait, nullptr, &ctx->objName, &attr,
                                      nullptr);
  if (sendRc == 0) {
    KYXTRACE(TR_ORCLEVEL1, " %s: Exit - OK\n", fn);
    return 0;
  }

  kyxoReportRc(ctx, sendRc, &events);
  dsUint16_t reason = 0;
  // The transaction must be ended even though the send failed, and the commit vote brings back the
  // server's reason for the refusal.
  int16_t endRc = KPAPI->dqelEndTxn(KPST, h, QEL_VOTE_COMMIT, &reason);
  if (endRc != 0 || reason != 0) {
    kyxoReportRc(ctx, endRc != 0 ? endRc : static_cast<int16_t>(reason), &events);
    if (endRc == QEL_RC_CHECK_REASON) kyxoReportRc(ctx, static_cast<int16_t>(reason), &events);
  }
  KYXTRACE(TR_ORCLEVEL0, " %s: Exit - qelSendObj() failed, rc = %d, end rc = %d, reason = %d\n",
           fn, sendRc, endRc, reason);
  // The most specific code wins: the reason if the end call points to it, then the end call's own
  // code, then the send's. This is how sbtbackup gets to see QEL_RC_OBJ_EXISTS when the name was
  // taken in the meantime.
  if (endRc == QEL_RC_CHECK_REASON) return static_cast<int16_t>(reason);
  if (endRc != 0) return endRc;
  return sendRc;
}

// Takes a block of exactly block_size bytes and either sends it or adds it to the gather buffer. A
// 0 for a gathered block means it was stored, so a send error for it shows up at a later write or
// at the close. closeSend also calls this to flush the remainder.
int sbtwrite2(void* vctx, uint64_t flags, void* buf) {
  (void)flags;
  static const char fn[] = "sbtwrite2()";
  orcObj_t* ctx = static_cast<orcObj_t*>(vctx);
  SBT_TRACE2(TR_ORCBUFF, 1, " %s: Enter\n", fn);

  if (kyxoCheckCtx(ctx, fn)) return -1;
  ctx->nativeMsg[0] = '\0';
  // After one failure the object and transaction are gone, so later calls are turned away without
  // reaching the API and the error code of the first failure stays.
  if (ctx->bPrevCallFailed || !buf) {
    kyxoLogMsg(KYXO_TO_ERRORLOG, nullptr, 0, 2539, fn, "buf");
    if (!buf && !ctx->bPrevCallFailed) {
      ctx->errorCode = SBT_ERROR_MM;
      ctx->bPrevCallFailed = 1;
      SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - NULL Oracle data buffer\n", fn);
    } else {
      SBT_TRACE2(TR_ORCLEVEL0, 0,
                 " %s: Exit - Error from previous call detected no data sent to VYR API\n", fn);
    }
    return -1;
  }

  DataBlk blk = dataBlkOver(buf, ctx->block_size);

  if (ctx->gatherBuffP) {
    // A final flush of a partly filled buffer skips the copy and goes straight to the send.
    // Otherwise the block is appended, which cannot overrun because the buffer holds whole blocks
    // and is emptied when full. With four blocks of 262144 bytes, three calls return early and the
    // fourth reaches 1048576 and sends.
    if (!(ctx->bGatherFinal == 1 && ctx->gatherUsed < ctx->gatherSize)) {
      memcpy(ctx->gatherBuffP + ctx->gatherUsed, buf, blk.bufferLen);
      ctx->bGatherEmpty = 0;
      ctx->gatherUsed += blk.bufferLen;
      if (ctx->gatherUsed < ctx->gatherSize) {
        KYXTRACE(TR_ORCBUFF, " %s: Exit - NOT FULL, %u of %u bytes gathered\n", fn,
                 ctx->gatherUsed, ctx->gatherSize);
        return 0;
      }
    }
    blk.bufferPtr = ctx->gatherBuffP;
    blk.bufferLen = ctx->gatherUsed;
    // The counters are reset before the send, while blk already holds the pointer and length, so
    // the next block starts at the front of the buffer.
    ctx->bGatherEmpty = 1;
    ctx->bGatherFinal = 0;
    ctx->gatherUsed = 0;
  }

  // Written after gathering, so the copy file receives the same buffers that are handed to the
  // server.
  if (ctx->testDataFileP) fwrite(blk.bufferPtr, 1, blk.bufferLen, ctx->testDataFileP);
  if (TEST_ORACLEDELAY.isSet && TEST_ORACLEDELAY.number > 0)
    psThreadDelay(TEST_ORACLEDELAY.number);

  uint32_t h = ctx->qelHandle;
  int16_t rc = KPAPI->dqelSendData(KPST, h, &blk);
  if (rc != 0) {
    ctx->bPrevCallFailed = 1;
    ctx->errorCode = SBT_ERROR_MM;
    kyxoReportRc(ctx, rc, nullptr);
    dsUint16_t reason = 0;
    // The object is ended before the transaction, whichever vote follows.
    KPAPI->dqelEndSendObj(KPST, h);
    if (rc == QEL_RC_WILL_NOT_TAKE) {
      /* A refused object dooms the transaction; the commit vote names the
         reason. */
      int16_t endRc = KPAPI->dqelEndTxn(KPST, h, QEL_VOTE_COMMIT, &reason);
      if (endRc == QEL_RC_CHECK_REASON) kyxoReportRc(ctx, static_cast<int16_t>(reason), nullptr);
    } else {
      KPAPI->dqelEndTxn(KPST, h, QEL_VOTE_ABORT, &reason);
    }
    SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - QELSENDDATA() failed. qelHandle = %d\n\n", fn,
               static_cast<int>(h));
    return -1;
  }

  // Counts sends, not calls: ten blocks gathered by four give two here and a third from the flush
  // at close.
  ctx->bufferCount++;
  ctx->bytesMoved += blk.numBytes;
  if (TR_ORCBUFF) {
    char bytes[23];
    KYXTRACE(TR_ORCBUFF, " %s: Buffers sent to VYR = %d.\n", fn, ctx->bufferCount);
    KYXTRACE(TR_ORCBUFF, " %s: Bytes sent to VYR = %s.\n", fn, I64toCh(ctx->bytesMoved, bytes, 10));
  }
  if (rmanTraceOn(rmanTrcClass, 2)) {
    RMANTRACE(2, " %s: Sent Data to VYR Server\n", fn);
    RMANTRACE(2, " \n Buffer: ");
    RMANDUMP(2, reinterpret_cast<const unsigned char*>(blk.bufferPtr),
             blk.bufferLen < 32 ? static_cast<int>(blk.bufferLen) : 32, CF_HEX);
  }
  RMANTRACE(1, " %s: Exit - OK\n\n", fn);
  return 0;
}
