/*
 * kyxosbt.cpp - the SBT entry points that move no data: sbtinit, sbtinit2,
 * sbterror, sbtcommand, and the version query; the function table; the
 * message helpers and the piece-name check of the SBT paths.
 */
#include <pthread.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/oracle/common/kyxosbtint.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/unx/pcload.h"
#include "common/nls/nlsinsert.h"

namespace {

/* Targets of the constant items of the sbtinit output list. */
uint64_t initOutZero = 0;
uint64_t initOutMaxBlock = 0x100000;
// Handed out only when the proxy-copy library was found. Like the other targets it needs static
// storage, since the list carries its address beyond the return of sbtinit.
uint64_t initOutProxyMax = 100;

const char kProductName[] = "Kyx for Oracle";

}  // namespace

namespace kyxsbt {

// Replaces nativeMsg with the API's text for rc without writing to the log; callers log
// separately. The handle in ctx is passed along, so call this before the handle is cleared. The
// last byte is set to null so that the text is terminated whatever its length.
void apiMsg(orcObj_t* ctx, int16_t rc) {
  kyxoGetApiMsg(ctx->qelHandle, 0, rc, ctx->nativeMsg);
  ctx->nativeMsg[sizeof ctx->nativeMsg - 1] = '\0';
}


}  // namespace kyxsbt


// Fills the table that sbtinit hands to the database. sbtinit itself is not in it, as the database
// has already called it to get the table. A missing proxy-copy library is no error: the result
// stays 0 and only *found tells the difference.
int loadFuncPs(sbt_mms_fptr* table, int* found, char* description) {
  KYXTRACE(TR_PROXY1, " %s: Enter\n", "loadFuncPs()");
  table->sbtbackup = sbtbackup;
  table->sbtclose2 = sbtclose2;
  table->sbtcommand = sbtcommand;
  table->sbtend = sbtend;
  table->sbterror = sbterror;
  table->sbtinfo2 = sbtinfo2;
  table->sbtinit2 = sbtinit2;
  table->sbtread2 = sbtread2;
  table->sbtremove2 = sbtremove2;
  table->sbtrestore = sbtrestore;
  table->sbtwrite2 = sbtwrite2;
  *found = 0;
  psLoadPCFunctions(table, found, description);
  if (!*found) {
    KYXTRACE(TR_PROXY2, " %s: Proxy Copy library loading failed, assign sbtpc function with null\n",
             "loadFuncPs()");
    // Nulls overwrite whatever the slots held, from an earlier call or a load that broke off, so
    // the database sees these functions as absent.
    table->sbtpcbackup = nullptr;
    table->sbtpccancel = nullptr;
    table->sbtpccommit = nullptr;
    table->sbtpcend = nullptr;
    table->sbtpcquerybackup = nullptr;
    table->sbtpcqueryrestore = nullptr;
    table->sbtpcrestore = nullptr;
    table->sbtpcstart = nullptr;
    table->sbtpcstatus = nullptr;
    table->sbtpcvalidate = nullptr;
  }
  KYXTRACE(TR_PROXY1, " %s: Exit - OK\n\n", "loadFuncPs()");
  return 0;
}

extern "C" {

int sbtinit(bserc* se, sbtItem_t* items, sbtItem_t** out) {
  static const char fn[] = "sbtinit()";
  char description[KYXO_DESC_SIZE];
  memset(description, 0, sizeof description);
  if (se != nullptr) {
    se->bsercoer = 0;
    se->bsercerrno = 0;
  }

  /* The whole start-up, the globals it hands out included, under one hold
     of the lock: a start-up that another thread's live one refuses writes
     none of them, and reads the trace flags only while no start-up or end
     can change them. */
  kyxoInitMutexes();
  pthread_mutex_lock(&initMutex);
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", fn);
  pskyxoInit();
  int16_t rc = kyxoInit();
  if (rc != 0) {
    pthread_mutex_unlock(&initMutex);
    if (se != nullptr) {
      se->bsercoer = 7011;
      se->bsercerrno = rc;
    }
    return -1;
  }
  traceFile[0] = '\0';

  snprintf(kyxoDesc, sizeof kyxoDesc, "%s: version %d.%d.%d.%d", kProductName, KYXO_VERSION,
           KYXO_RELEASE, KYXO_LEVEL, KYXO_SUBLEVEL);

  for (sbtItem_t* it = items; it != nullptr && it->type != 1; it++) {
    if (it->type == 2 && it->value != nullptr)
      snprintf(traceFile, sizeof traceFile, "%s", static_cast<const char*>(it->value));
  }
  KYXTRACE(TR_ORCLEVEL2, " %s: Rman Trace File: '%s'\n", fn, traceFile);

  memset(output, 0, sizeof output);
  output[0].type = 3;
  output[0].value = &initOutZero;

  apivsn = 0x200;
  const char* legacy = getenv("KYX_ORACLE");
  if (legacy != nullptr && strcmp(legacy, "2.1.10") == 0) apivsn = 0x101;
  output[1].type = 4;
  output[1].value = &apivsn;

  int found = 0;
  loadFuncPs(&funcPStruct, &found, description);
  if (found) {
    /* " " and the proxy-copy library's text, the whole at most 512 characters. */
    size_t used = strlen(kyxoDesc);
    size_t room = sizeof kyxoDesc - 1 - used;
    if (room > 0) {
      kyxoDesc[used++] = ' ';
      room--;
      size_t add = strnlen(description, sizeof description - 1);
      if (add > room) add = room;
      memcpy(kyxoDesc + used, description, add);
      kyxoDesc[used + add] = '\0';
    }
  }

  output[2].type = 5;
  output[2].value = kyxoDesc;
  output[3].type = 6;
  output[3].value = &funcPStruct;
  output[4].type = 7;
  output[4].value = &initOutMaxBlock;
  output[5].type = 8;
  output[5].value = const_cast<uint64_t*>(&mmsvsn);
  int count = 6;
  if (found) {
    output[6].type = 9;
    output[6].value = nullptr;
    output[7].type = 10;
    output[7].value = &initOutProxyMax;
    count = 8;
  }
  output[count].type = 1;
  output[count].value = nullptr;
  if (out != nullptr) *out = output;
  pthread_mutex_unlock(&initMutex);

  KYXTRACE(TR_ORCLEVEL2, " %s: initOutCounter = %d\n", fn, count);
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - OK\n\n", fn);
  return 0;
}

int sbtinit2(void* ctxv, uint64_t, sbtItem_t* items) {
  static const char fn[] = "sbtinit2()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", fn);
  orcObj_t* ctx = static_cast<orcObj_t*>(ctxv);
  if (ctx == nullptr) {
    kyxoArgMsg("sbtinit2()", "ctx");
    kyxoCleanUp(nullptr);
    return -1;
  }

  pthread_mutex_lock(&initMutex);
  int16_t idx = SearchOrcBlock(1);
  const orcObj_t* saved = (idx >= 0 && pOrcBlock != nullptr) ? pOrcBlock[idx].orcCtxP : nullptr;
  if (saved == nullptr) {
    pthread_mutex_unlock(&initMutex);
    kyxoArgMsg("SearchOrcBlock()", "orcCtxP");
    /* The database's memory holds no context yet: nothing of it to end. */
    kyxoCleanUp(nullptr);
    return -1;
  }
  if (!kyxoClaimStartUp(ctx)) {
    pthread_mutex_unlock(&initMutex);
    /* The live start-up belongs to another context's memory: this one gets
       nothing of it and undoes nothing. */
    kyxoArgMsg("sbtinit2()", "ctx");
    return -1;
  }
  memcpy(ctx, saved, sizeof *ctx);
  pthread_mutex_unlock(&initMutex);

  for (sbtItem_t* it = items; it != nullptr && it->type != 9999; it++) {
    switch (it->type) {
      case 1:
        if (it->value != nullptr) traceLevel = *static_cast<const uint64_t*>(it->value);
        break;
      case 2:
        if (it->value != nullptr) clientApiVsn = *static_cast<const uint64_t*>(it->value);
        break;
      case 3:
        OpNotify = 1;
        break;
      default:
        break;
    }
  }

  if (rmanTrcClass != nullptr) {
    rmanTrcClass->trBegin(traceFile);
    rmanTrcClass->trEnable(RMAN_TRC_ERROR, 1);
    if (traceLevel >= 1) rmanTrcClass->trEnable(RMAN_TRC_ENTRY, 1);
    if (traceLevel >= 2) rmanTrcClass->trEnable(RMAN_TRC_DETAIL, 1);
  }
  RMANTRACE(RMAN_TRC_ENTRY, " %s: Enter\n", fn);
  SBT_TRACE2(TR_ORCLEVEL2, RMAN_TRC_ENTRY, " %s\n Rman Trace Level   = %d\n Client API Version = %d.%d\n",
             fn, static_cast<int>(traceLevel), static_cast<int>((clientApiVsn >> 8) & 0xff),
             static_cast<int>(clientApiVsn & 0xff));
  SBT_TRACE2(TR_ORCLEVEL1, RMAN_TRC_ENTRY, " %s: Exit - OK\n\n", fn);
  return 0;
}

// Reports the last error kept in the context and does not clear it, so repeated calls give the
// same answer. Each output pointer may be null.
int sbterror(void* ctxv, uint64_t, uint64_t* code, char** native, char** utf8) {
  static const char fn[] = "sbterror()";
  SBT_TRACE2(TR_ORCLEVEL1, RMAN_TRC_ENTRY, " %s: Enter\n", fn);
  orcObj_t* ctx = static_cast<orcObj_t*>(ctxv);
  if (ctx == nullptr) {
    kyxoArgMsg("sbterror()", "ctx");
    return -1;
  }
  if (code != nullptr) *code = ctx->errorCode;
  // Points into the context, not at a copy: the text changes with the next message stored there
  // and is valid only as long as ctx is.
  if (native != nullptr) *native = ctx->nativeMsg;
  if (utf8 != nullptr) *utf8 = nullptr;
  SBT_TRACE2(TR_ORCLEVEL2, RMAN_TRC_DETAIL,
             " %s:  Error Code = %d, Native Message = '%s', Unicode Message = '%s'\n", fn,
             static_cast<int>(ctx->errorCode), ctx->nativeMsg, getNullString(static_cast<const char*>(nullptr)));
  SBT_TRACE2(TR_ORCLEVEL1, RMAN_TRC_ENTRY, " %s: Exit - OK\n\n", fn);
  return 0;
}

int sbtcommand(void* ctxv, uint64_t, char* command) {
  static const char fn[] = "sbtcommand()";
  SBT_TRACE2(TR_ORCLEVEL1, RMAN_TRC_ENTRY, " %s: Enter\n", fn);
  orcObj_t* ctx = static_cast<orcObj_t*>(ctxv);
  /* The text only joins the context's session options and reaches no
     server: after sbtend as well. */
  if (ctx == nullptr) {
    kyxoArgMsg(fn, "ctx");
    return -1;
  }
  if (TR_ORCLEVEL2 || rmanTraceOn(rmanTrcClass, RMAN_TRC_DETAIL)) {
    /* The trace shows the command with the values of password options masked. */
    char shown[1025];
    if (command != nullptr)
      kyxoMaskSecrets(command, shown, sizeof shown);
    else
      snprintf(shown, sizeof shown, "%s", getNullString(static_cast<const char*>(nullptr)));
    SBT_TRACE2(TR_ORCLEVEL2, RMAN_TRC_DETAIL, " %s: command = '%s'\n", fn, shown);
  }
  if (command != nullptr && command[0] != '\0') {
    const size_t limit = sizeof ctx->sessOptions - 1; /* 537 characters */
    size_t used = strnlen(ctx->sessOptions, sizeof ctx->sessOptions);
    if (used > limit) used = limit;
    size_t add = strnlen(command, 512);
    if (add > limit - used) add = limit - used;
    memcpy(ctx->sessOptions + used, command, add);
    ctx->sessOptions[used + add] = '\0';
  }
  SBT_TRACE2(TR_ORCLEVEL1, RMAN_TRC_ENTRY, " %s: Exit - OK\n\n", fn);
  return 0;
}

void kyxoQueryVersion(kyxoVersion_t* v) {
  if (v == nullptr) return;
  v->version = KYXO_VERSION;
  v->release = KYXO_RELEASE;
  v->level = KYXO_LEVEL;
  v->sublevel = KYXO_SUBLEVEL;
  snprintf(v->text, sizeof v->text, "%s %s", "64bit", "KYX Oracle SUN");
}

}  // extern "C"
