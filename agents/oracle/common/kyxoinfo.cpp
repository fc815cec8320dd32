/*
 * kyxoinfo.cpp - sbtinfo2: what the server knows about a list of backup
 * pieces, answered as one array of SBT items that the library owns.
 *
 * Every answer handed out ends with its terminator, after a failure too,
 * so that it is freed (kyxoFreeInfoItems) by what it holds, not by the
 * fileCount of a later call.
 */
#include <cstdio>
#include <cstring>
#include <ctime>

#include "agents/oracle/common/kyxoobj.h"
#include "agents/oracle/common/kyxosbtint.h"
#include "common/nls/nlsinsert.h"

namespace {

const char fn[] = "sbtinfo2()";

/* Sizes of the item values. */
enum { NAME_SIZE = 512, NUM_SIZE = 8, LABEL_SIZE = 64, MC_SIZE = QEL_MAX_MC_NAME_LENGTH + 1 };

/* Items per name the array is sized for. */
enum { ITEMS_PER_NAME = 10 };

/* Local time of a server date; whether daylight saving applies is left to
   mktime, so that the seconds name the instant in winter and in summer. A
   date before the epoch (or none) is 0. */
uint64_t dateToTime(const qelDate& d) {
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = static_cast<int>(d.year) - 1900;
  t.tm_mon = static_cast<int>(d.month) - 1;
  t.tm_mday = d.day;
  t.tm_hour = d.hour;
  t.tm_min = d.minute;
  t.tm_sec = d.second;
  t.tm_isdst = -1;
  time_t v = mktime(&t);
  return v < 0 ? 0 : static_cast<uint64_t>(v);
}

/* The answer array being built: the items and the next free one. */
struct Answer {
  sbtItem_t* items;
  size_t next;
};

/* Adds an item with a fresh zeroed value block of size bytes (NULL value
   when size is 0). False when the block cannot be allocated. */
bool addItem(orcObj_t* ctx, Answer& a, uint64_t type, size_t size, void** value) {
  void* v = nullptr;
  if (size > 0) {
    v = agtMalloc(TR_FILE, __LINE__, size);
    if (v == nullptr) {
      kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2522);
      ctx->errorCode = SBT_ERROR_MM;
      return false;
    }
    memset(v, 0, size);
  }
  a.items[a.next].type = type;
  a.items[a.next].value = v;
  a.next++;
  if (value != nullptr) *value = v;
  return true;
}

bool addNumber(orcObj_t* ctx, Answer& a, uint64_t type, uint64_t n) {
  void* v = nullptr;
  if (!addItem(ctx, a, type, NUM_SIZE, &v)) return false;
  memcpy(v, &n, sizeof n);
  return true;
}

/* Ends the session after a failure; the caller returns -1. The partial
   answer ends with a terminator after its last item, so that a reader that
   walks it to the terminator stays inside the array. */
int failEnd(orcObj_t* ctx, Answer& a, sbtItem_t** out) {
  a.items[a.next].type = SBTBFINFO_END;
  a.items[a.next].value = nullptr;
  *out = a.items;
  gQelApiObjP->dqelTerminate(QelApiStatusObjP, ctx->qelHandle);
  ctx->qelHandle = 0;
  ctx->state = ORC_STATE_CLOSED;
  return -1;
}

/* The API text of rc into nativeMsg and the error log. */
void reportApi(orcObj_t* ctx, int16_t rc) {
  kyxsbt::apiMsg(ctx, rc);
  kyxoErrorMsg(ctx->nativeMsg, 0);
  ctx->errorCode = SBT_ERROR_MM;
}

}  // namespace

extern "C" int sbtinfo2(void* ctxv, uint64_t, char** names, sbtItem_t** out) {
  SBT_TRACE2(TR_ORCLEVEL1, RMAN_TRC_ENTRY, " %s: Enter\n", fn);
  orcObj_t* ctx = static_cast<orcObj_t*>(ctxv);
  if (kyxoCheckCtx(ctx, fn)) return -1;

  /* State and arguments first: a misplaced call changes nothing. */
  if (ctx->state != ORC_STATE_INIT && ctx->state != ORC_STATE_CLOSED) {
    ctx->errorCode = SBT_ERROR_MM;
    kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2614);
    RMANTRACE(RMAN_TRC_ERROR, " %s: Exit - wrong state. qelHandle = %d, state = %d\n\n", fn,
              static_cast<int>(ctx->qelHandle), static_cast<int>(ctx->state));
    return -1;
  }
  if (names == nullptr) {
    kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2501);
    ctx->errorCode = SBT_ERROR_MM;
    ctx->state = ORC_STATE_CLOSED;
    return -1;
  }
  if (out == nullptr) {
    kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2539, "sbtinfo2()", "out");
    ctx->errorCode = SBT_ERROR_MM;
    return -1;
  }
  size_t count = 0;
  for (; names[count] != nullptr; count++)
    if (kyxoCheckPieceName(ctx, fn, names[count]) != 0) {
      ctx->errorCode = SBT_ERROR_MM;
      return -1;
    }

  kyxoFreeInfoItems(ctx);

  if (kyxoSession(ctx) != 0) {
    ctx->errorCode = SBT_ERROR_MM;
    return -1;
  }
  ctx->state = ORC_STATE_INFO;
  ctx->fileCount = static_cast<int32_t>(count);

  /* fileCount x 10 + 1 items. */
  size_t nItems = count * ITEMS_PER_NAME + 1;
  size_t bytes = nItems * sizeof(sbtItem_t);
  sbtItem_t* block = nullptr;
  if (count < (SIZE_MAX / sizeof(sbtItem_t) - 1) / ITEMS_PER_NAME)
    block = static_cast<sbtItem_t*>(agtMalloc(TR_FILE, __LINE__, bytes));
  if (block == nullptr) {
    kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2522);
    ctx->errorCode = SBT_ERROR_MM;
    *out = nullptr;
    gQelApiObjP->dqelTerminate(QelApiStatusObjP, ctx->qelHandle);
    ctx->qelHandle = 0;
    ctx->state = ORC_STATE_CLOSED;
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - No Memory\n\n", fn);
    return -1;
  }
  memset(block, 0, bytes);
  ctx->infoItemsP = block;
  Answer a{ctx->infoItemsP, 0};

  for (size_t n = 0; n < count; n++) {
    pskyxoFillObjName(ctx, names[n]);
    int16_t rc = kyxoBeginPieceQuery(ctx, ctx->qelHandle, &ctx->objName);
    /* No filespace yet: the piece is not on the server, as with no match. */
    bool noFilespace = rc == QEL_RC_FS_NOT_FOUND;
    if (rc != 0 && !noFilespace) {
      reportApi(ctx, rc);
      return failEnd(ctx, a, out);
    }

    void* nameV = nullptr;
    if (!addItem(ctx, a, SBTBFINFO_NAME, NAME_SIZE, &nameV)) {
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - No Memory\n\n", fn);
      gQelApiObjP->dqelEndQuery(QelApiStatusObjP, ctx->qelHandle);
      return failEnd(ctx, a, out);
    }
    snprintf(static_cast<char*>(nameV), NAME_SIZE, "%s", names[n]);

    if (noFilespace) {
      addItem(ctx, a, SBTBFINFO_NOTFOUND, 0, nullptr);
      continue;
    }
    S_qryRespBackupData last;
    rc = kyxoLastPiece(ctx->qelHandle, &last);

    if (rc == QEL_RC_OK || rc == QEL_RC_FINISHED) {
      bool ok = true;
      uint64_t method = memcmp(last.objInfo, "stStream", sizeof "stStream") == 0 ? 1 : 2;
      uint64_t share = last.mediaClass == 0x10 ? 2 : 1;
      ok = ok && addNumber(ctx, a, SBTBFINFO_METHOD, method);
      ok = ok && addNumber(ctx, a, SBTBFINFO_SHARE, share);
      ok = ok && addNumber(ctx, a, SBTBFINFO_ORDER, share);
      ok = ok && addNumber(ctx, a, SBTBFINFO_CRETIME, dateToTime(last.insDate));
      ok = ok && addNumber(ctx, a, SBTBFINFO_EXPTIME, dateToTime(last.expDate));
      void* v = nullptr;
      if (ok && (ok = addItem(ctx, a, SBTBFINFO_LABEL, LABEL_SIZE, &v))) {
        int32_t label;
        memcpy(&label, reinterpret_cast<const char*>(&last) + 2704, sizeof label);
        snprintf(static_cast<char*>(v), LABEL_SIZE, "%d", label);
      }
      last.mcName[sizeof last.mcName - 1] = '\0';
      if (ok && last.mcName[0] != '\0' && (ok = addItem(ctx, a, SBTBFINFO_MCNAME, MC_SIZE, &v)))
        memcpy(v, last.mcName, MC_SIZE);
      if (!ok) {
        KYXTRACE(TR_ORCLEVEL0, " %s: Exit - No Memory\n\n", fn);
        gQelApiObjP->dqelEndQuery(QelApiStatusObjP, ctx->qelHandle);
        return failEnd(ctx, a, out);
      }
    } else if (rc == QEL_RC_NO_MATCH) {
      addItem(ctx, a, SBTBFINFO_NOTFOUND, 0, nullptr);
    } else {
      reportApi(ctx, rc);
      return failEnd(ctx, a, out);
    }
    gQelApiObjP->dqelEndQuery(QelApiStatusObjP, ctx->qelHandle);
  }

  a.items[a.next].type = SBTBFINFO_END;
  a.items[a.next].value = nullptr;
  *out = a.items;
  gQelApiObjP->dqelTerminate(QelApiStatusObjP, ctx->qelHandle);
  ctx->qelHandle = 0;
  ctx->state = ORC_STATE_CLOSED;
  SBT_TRACE2(TR_ORCLEVEL1, RMAN_TRC_ENTRY, " %s: Exit - OK\n\n", fn);
  return 0;
}
