/* SBT 2.0 close and end: sbtclose2 ends the open backup or restore and
   reports its statistics, sbtend releases what the context holds. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "agents/oracle/common/kyxopathint.h"
#include "common/nls/nlsinsert.h"
#include "common/ut/caldate.h"
#include "common/ut/numfmt.h"


namespace {

// The cast comes before the shift because shifting a 32-bit value by 32 is undefined. With hi 2
// and lo 1 the result is 8589934593.
uint64_t get64(const dsStruct64_t& v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }

/* Catalog text of a yes/no message, or the fixed word. */
struct YesNo {
  char* text = nullptr;
  const char* get() const { return text; }
  ~YesNo() {
    if (text) agtFree(&text, TR_FILE, __LINE__);
  }
};

void yesNo(YesNo& out, bool yes) {
  if (yes)
    nlsprintf(out.text, 507);
  else
    nlsprintf(out.text, 508);
  if (!out.text) out.text = strdup(yes ? "Yes" : "No");
}

/* Time since the piece was opened, in whole seconds, at least 1. */
uint64_t elapsedSeconds(const orcObj_t* ctx) {
  double d = difftime(time(nullptr), static_cast<time_t>(ctx->startTime));
  // The floor of 1 also covers a clock that was set back, and it keeps the rate in elapsedTexts
  // from dividing by zero.
  return d < 1 ? 1 : static_cast<uint64_t>(d);
}

/* Elapsed time as hours, minutes and seconds, and the throughput in KB/s. */
void elapsedTexts(const orcObj_t* ctx, char* elapsed, char* rate, size_t rateRoom) {
  uint64_t secs = elapsedSeconds(ctx);
  nfDate d;
  memset(&d, 0, sizeof d);
  uint64_t days = secs / 86400;
  // The day field has 8 bits, so longer times stop at 255 instead of wrapping. As an example,
  // 93784 seconds split into 1 day, 2 hours, 3 minutes and 4 seconds.
  d.day = static_cast<uint8_t>(days > 255 ? 255 : days);
  d.hour = static_cast<uint8_t>((secs / 3600) % 24);
  d.minute = static_cast<uint8_t>((secs / 60) % 60);
  d.second = static_cast<uint8_t>(secs % 60);
  dateNfTimeToString(&d, elapsed);
  // Bytes over seconds times 1024: 10485760 bytes in 4 seconds print as 2560.00.
  snprintf(rate, rateRoom, "%.2lf",
           static_cast<double>(ctx->bytesMoved) / (static_cast<double>(secs) * 1024.0));
}

void reduction(char* out, size_t room, uint64_t before, uint64_t after) {
  // The ratio arrives in hundredths of a percent, so 2550 prints as 25.50%.
  snprintf(out, room, "%.2lf%%", numReductionRatioX10k(before, after) / 100.0);
}

/* The two statistics messages of a committed backup. */
void backupStatistics(orcObj_t* ctx, CEventLog& events) {
  static const char fn[] = "sbtclose2()";
  uint32_t h = ctx->qelHandle;
  S_qelObjName& n = ctx->objName;
  char bytes[23], dedupSize[23], compSize[23];
  I64toCh(ctx->bytesMoved, bytes, 10);
  events.logOrcMsg(h, logServer, logSevInfo, 2535, n.fs, n.hl, n.ll, bytes);

  bool dedup = ctx->bDeduplicated == 1, comp = ctx->bCompressed == 1;
  uint64_t afterDedup = dedup ? get64(ctx->dedupBytes) : ctx->bytesMoved;
  uint64_t afterComp = comp ? get64(ctx->compressedBytes) : afterDedup;
  I64toCh(afterDedup, dedupSize, 10);
  I64toCh(afterComp, compSize, 10);
  char dedupRed[32], compRed[32], totalRed[32];
  reduction(dedupRed, sizeof dedupRed, ctx->bytesMoved, afterDedup);
  reduction(compRed, sizeof compRed, afterDedup, afterComp);
  reduction(totalRed, sizeof totalRed, ctx->bytesMoved, afterComp);

  YesNo dedupText, compText, lanFreeText;
  yesNo(dedupText, dedup);
  yesNo(compText, comp);
  yesNo(lanFreeText, get64(ctx->lanFreeBytes) != 0);

  char* noneText = nullptr;
  const char* encryption;
  if (ctx->encryptType & 0x08)
    encryption = "AES_128BIT";
  else if (ctx->encryptType & 0x10)
    encryption = "AES_256BIT";
  else if (ctx->encryptType & 0x04)
    encryption = "DES_56BIT";
  else {
    nlsprintf(noneText, 2528);
    encryption = noneText ? noneText : "None";
  }

  char objName[sizeof n.fs + sizeof n.hl + sizeof n.ll];
  snprintf(objName, sizeof objName, "%s%s%s", n.fs, n.hl, n.ll);
  char elapsed[64], rate[64];
  elapsedTexts(ctx, elapsed, rate, sizeof rate);

  events.logOrcMsg(h, logServer, logSevInfo, 2526, objName, ctx->description, bytes,
                   dedupText.get(), dedupSize, dedupRed, compText.get(), compSize, compRed,
                   encryption, lanFreeText.get(), compSize, totalRed, elapsed, rate);
  if (TR_ORCLEVEL2 || rmanTraceOn(rmanTrcClass, 2)) {
    char* text = nullptr;
    nlsprintf(text, 2526, objName, ctx->description, bytes, dedupText.get(), dedupSize, dedupRed,
              compText.get(), compSize, compRed, encryption, lanFreeText.get(), compSize,
              totalRed, elapsed, rate);
    SBT_TRACE2(TR_ORCLEVEL2, 2, " %s: %s\n", fn, text ? text : getNullString(text));
    if (text) agtFree(&text, TR_FILE, __LINE__);
  }
  if (noneText) agtFree(&noneText, TR_FILE, __LINE__);
}

/* The two statistics messages of an ended restore. */
void restoreStatistics(orcObj_t* ctx, CEventLog& events) {
  static const char fn[] = "sbtclose2()";
  uint32_t h = ctx->qelHandle;
  S_qelObjName& n = ctx->objName;
  char bytes[23], elapsed[64], rate[64];
  I64toCh(ctx->bytesMoved, bytes, 10);
  elapsedTexts(ctx, elapsed, rate, sizeof rate);
  events.logOrcMsg(h, logServer, logSevInfo, 2536, n.fs, n.hl, n.ll, bytes);
  events.logOrcMsg(h, logServer, logSevInfo, 2527, n.fs, n.hl, n.ll, bytes, elapsed, rate);
  if (TR_ORCLEVEL2 || rmanTraceOn(rmanTrcClass, 2)) {
    char* text = nullptr;
    nlsprintf(text, 2527, n.fs, n.hl, n.ll, bytes, elapsed, rate);
    SBT_TRACE2(TR_ORCLEVEL2, 2, " %s: %s\n\n", fn, text ? text : getNullString(text));
    if (text) agtFree(&text, TR_FILE, __LINE__);
  }
}

}  // namespace

int sbtclose2(void* vctx, uint64_t flags) {
  static const char fn[] = "sbtclose2()";
  CEventLog events(fn);
  orcObj_t* ctx = static_cast<orcObj_t*>(vctx);
  SBT_TRACE2(TR_ORCLEVEL1, 1, " %s: Enter\n", fn);

  if (!ctx) {
    kyxoArgMsg(fn, "ctx");
    return -1;
  }
  if (kyxoStartUpUndone(ctx)) {
    /* sbtend has closed whatever was open: this is a second close. The
       error log keeps no line for it. */
    kyxoRecordEnded(ctx, fn);
    ctx->state = ORC_STATE_CLOSED;
    ctx->qelHandle = 0;
    return 0;
  }
  events.initNodeName(ctx->optValues[KYXO_OPT_NODE]);

  int rc = 0;
  switch (ctx->state) {
    case ORC_STATE_BACKUP:
      rc = closeSend(ctx, flags);
      if (rc == 0 && !ctx->bPrevCallFailed) {
        /* The piece is committed: it is reported stored whatever the filespace
           update gives (a failure goes to the error log), else the database
           would send it again under a name that is taken. */
        (void)pskyxoUpdateFS(ctx);
        backupStatistics(ctx, events);
      }
      break;
    case ORC_STATE_RESTORE:
    case ORC_STATE_EOD:
      rc = closeGet(ctx);
      if (rc == 0) restoreStatistics(ctx, events);
      break;
    case ORC_STATE_INIT:
    case ORC_STATE_INFO:
    case ORC_STATE_REMOVE:
      break;
    default: {
      ctx->errorCode = SBT_ERROR_MM;
      kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2614);
      SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - Wrong state, qelHandle = %d, State = %d\n\n", fn,
                 static_cast<int>(ctx->qelHandle), static_cast<int>(ctx->state));
      break;
    }
  }

  /* Every close path ends here: nothing of the piece survives it. */
  kyxoCloseCopyFile(ctx);
  kyxoFreeGather(ctx);
  ctx->state = ORC_STATE_CLOSED;
  events.logQueuedMsgs();
  uint32_t h = ctx->qelHandle;
  if (ctx->qelHandle != 0) {
    KPAPI->dqelTerminate(KPST, ctx->qelHandle);
    ctx->qelHandle = 0;
  }

  if (rc == 0) {
    SBT_TRACE2(TR_ORCLEVEL1, 1, " %s: Exit - OK\n\n", fn);
    return 0;
  }
  ctx->errorCode = SBT_ERROR_MM;
  SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit, qelHandle = %d, rc = %d\n\n", fn, static_cast<int>(h),
             rc);
  return -1;
}

int16_t closeSend(orcObj_t* ctx, uint64_t flags) {
  static const char fn[] = "closeSend()";
  CEventLog events(fn);
  events.initNodeName(ctx->optValues[KYXO_OPT_NODE]);
  uint32_t h = ctx->qelHandle;
  dsUint16_t reason = 0;

  if (flags == SBTCLOSE2_ABORT) {
    ctx->bPrevCallFailed = 1;
    KPAPI->dqelEndSendObj(KPST, h);
    KPAPI->dqelEndTxn(KPST, h, QEL_VOTE_ABORT, &reason);
    kyxoGetApiMsg(h, 0, static_cast<int16_t>(reason), ctx->nativeMsg);
    SBT_TRACE2(TR_ORCLEVEL1, 1, " %s: SBTCLOSE2_ABORT - no data committed to VYR Server\n", fn);
    return 0;
  }

  /* The gathered remainder goes before the object is ended; a failed flush
     has ended the object and the transaction and fails the close. */
  if (ctx->gatherBuffP && !ctx->bGatherEmpty && !ctx->bPrevCallFailed) {
    ctx->bGatherFinal = 1;
    if (sbtwrite2(ctx, 0, ctx->gatherBuffP) != 0) {
      kyxoFreeGather(ctx);
      SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - final send of the gathered data failed\n", fn);
      return SBT_ERROR_MM;
    }
  }
  kyxoFreeGather(ctx);

  if (ctx->bPrevCallFailed) return 0;

  dsStruct64_t total;
  KPAPI->dqelEndSendObjEx(KPST, h, &total, &ctx->compressedBytes, &ctx->lanFreeBytes,
                          &ctx->bCompressed, &ctx->encryptType, &ctx->bDeduplicated,
                          &ctx->dedupBytes);
  int16_t rc = KPAPI->dqelEndTxn(KPST, h, QEL_VOTE_COMMIT, &reason);
  if (rc == 0 && reason == 0) return 0;

  int16_t result = rc == QEL_RC_CHECK_REASON ? static_cast<int16_t>(reason) : rc;
  if (result == 0) result = static_cast<int16_t>(reason);
  kyxoGetApiMsg(h, 0, result, ctx->nativeMsg);
  events.logApiMsg(h, logBoth, logSevSevere, result);
  SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - qelEndTxn() rc = %d, reason = %d\n", fn, rc, reason);
  return result;
}

int16_t closeGet(orcObj_t* ctx) {
  static const char fn[] = "closeGet()";
  CEventLog events(fn);
  events.initNodeName(ctx->optValues[KYXO_OPT_NODE]);
  uint32_t h = ctx->qelHandle;

  int16_t rc = KPAPI->dqelEndGetObj(KPST, h);
  if (rc != 0) {
    kyxoGetApiMsg(h, 0, rc, ctx->nativeMsg);
    events.queueApiMsg(h, logBoth, logSevInfo, rc);
  }
  rc = KPAPI->dqelEndGetData(KPST, h);
  if (rc != 0) {
    kyxoGetApiMsg(h, 0, rc, ctx->nativeMsg);
    char text[1025] = "";
    KPAPI->dqelRCMsg(KPST, h, rc, text);
    kyxoErrorMsg(text, 0);
    events.queueApiMsg(h, logBoth, logSevInfo, rc);
    events.logQueuedMsgs();
    SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - qelEndGetData() rc = %d\n", fn, rc);
    return rc;
  }
  events.logQueuedMsgs();
  return 0;
}

int sbtend(void* vctx, uint64_t flags) {
  (void)flags;
  static const char fn[] = "sbtend()";
  orcObj_t* ctx = static_cast<orcObj_t*>(vctx);
  SBT_TRACE2(TR_ORCLEVEL1, 1, " %s: Enter \n", fn);

  if (!ctx) {
    kyxoArgMsg(fn, "ctx");
    /* Without a context there is no session to end, but the start-up is
       still undone. */
    kyxoCleanUp(nullptr);
    return -1;
  }
  /* After an earlier sbtend there is no session to end and the clean-up
     of the start-up has run: it does not run twice. */
  const bool undone = kyxoStartUpUndone(ctx);
  if (ctx->state != ORC_STATE_CLOSED) {
    if (ctx->qelHandle != 0 && !undone) KPAPI->dqelTerminate(KPST, ctx->qelHandle);
    ctx->state = ORC_STATE_CLOSED;
  }
  kyxoFreeInfoItems(ctx);
  kyxoFreeGather(ctx);
  kyxoCloseCopyFile(ctx);
  ctx->qelHandle = 0;
  if (undone) return 0;
  SBT_TRACE2(TR_ORCLEVEL1, 1, " %s: Calling kyxoCleanUp()\n", fn);
  kyxoCleanUp(ctx);
  return 0;
}
