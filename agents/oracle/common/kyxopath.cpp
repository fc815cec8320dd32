/* Helpers shared by the SBT 2.0 data paths. */
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "agents/oracle/common/kyxopathint.h"
#include "common/nls/nlsinsert.h"

int kyxoCheckPieceName(orcObj_t* ctx, const char* fn, const char* name) {
  /* The low-level name is "/" and the piece name. */
  bool usable = name != nullptr && strlen(name) < sizeof ctx->objName.ll - 1 &&
                strpbrk(name, "*?") == nullptr;
  if (usable) return 0;
  kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2539, fn, "backup_file_name");
  SBT_TRACE2(TR_ORCLEVEL0, 0, " %s: Exit - unusable backup piece name '%s'\n", fn,
             name ? name : getNullString(name));
  return 1;
}

int kyxoCheckBlockSize(orcObj_t* ctx, const char* fn, uint64_t blockSize) {
  if (blockSize >= KYXO_MIN_BLOCK && blockSize <= KYXO_MAX_BLOCK) return 0;
  kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2539, fn, "block_size");
  return 1;
}

int kyxoCheckCtx(orcObj_t* ctx, const char* fn) {
  if (!ctx) {
    kyxoArgMsg(fn, "ctx");
    return 1;
  }
  if (!kyxoStartUpUndone(ctx)) return 0;
  kyxoRecordEnded(ctx, fn);
  kyxoErrorMsg(ctx->nativeMsg, 0);
  return 1;
}

/* A context that does not own the live start-up holds nothing of it
   either. */
bool kyxoStartUpUndone(const orcObj_t* ctx) { return KPAPI == nullptr || !kyxoOwnsStartUp(ctx); }

void kyxoRecordEnded(orcObj_t* ctx, const char* fn) {
  /* The clean-up has closed the catalog as well: message 2614 stands here. */
  static const char ended[] = "KQU2614E The call is not valid in the current state of the session.";
  ctx->errorCode = SBT_ERROR_MM;
  snprintf(ctx->nativeMsg, sizeof ctx->nativeMsg, "%s", ended);
  KYXTRACE(TR_ORCLEVEL0, " %s: Exit - the session has ended\n\n", fn);
}

void kyxoArgMsg(const char* fn, const char* arg) {
  char* text = nullptr;
  nlsprintf(text, 2539, fn, arg);
  if (text) {
    kyxoErrorMsg(text, 0);
    agtFree(&text, TR_FILE, __LINE__);
  }
}

void kyxoReportRc(orcObj_t* ctx, int16_t rc, CEventLog* events) {
  kyxoGetApiMsg(ctx->qelHandle, 0, rc, ctx->nativeMsg);
  char text[1025] = "";
  KPAPI->dqelRCMsg(KPST, ctx->qelHandle, rc, text);
  kyxoErrorMsg(text, 0);
  if (events) events->logApiMsg(ctx->qelHandle, logBoth, logSevSevere, rc);
}

void kyxoFreeGather(orcObj_t* ctx) {
  if (ctx->gatherBuffP) agtFree(&ctx->gatherBuffP, TR_FILE, __LINE__);
  ctx->gatherSize = 0;
  ctx->gatherUsed = 0;
  ctx->bGatherFinal = 0;
  ctx->bGatherEmpty = 1;
}

FILE* kyxoOpenCopyFile(orcObj_t* ctx, const char* piece, const char* suffix) {
  char path[KYXO_COPY_PATH_SIZE];
  int n = snprintf(path, sizeof path, "%s/%s%s", ctx->optValues[KYXO_OPT_QELI_LOG], piece, suffix);
  // A cut path would name a different file, so a path that does not fit is refused before anything
  // is opened.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path) return nullptr;
  /* Only the piece name's part of the path: a '/' there would lead out of
     the log directory. */
  char* name = path + strlen(ctx->optValues[KYXO_OPT_QELI_LOG]) + 1;
  // Starting behind the log directory leaves its own slashes alone: piece a/b with suffix .x
  // becomes a_b.x.
  for (char* p = name; *p; p++)
    if (*p == '/') *p = '_';
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  // Until fdopen succeeds the descriptor belongs to this function; afterwards closing the stream
  // closes it.
  if (!f) close(fd);
  return f;
}

void kyxoCloseCopyFile(orcObj_t* ctx) {
  if (ctx->testDataFileP) {
    fclose(ctx->testDataFileP);
    ctx->testDataFileP = nullptr;
  }
}

// Clears by address, from the start of objName to the end of description, so the member order of
// orcObj_t matters: a member moved between the two is zeroed with each reset, and a pointer placed
// there would lose its memory.
void kyxoResetPiece(orcObj_t* ctx) {
  char* from = reinterpret_cast<char*>(&ctx->objName);
  char* to = reinterpret_cast<char*>(ctx->description) + sizeof ctx->description;
  memset(from, 0, static_cast<size_t>(to - from));
}

void kyxoFreeInfoItems(orcObj_t* ctx) {
  if (!ctx->infoItemsP) return;
  for (sbtItem_t* it = ctx->infoItemsP;; it++) {
    if (it->value) agtFree(&it->value, TR_FILE, __LINE__);
    if (it->type == KYXO_INFO_END) break;
  }
  agtFree(&ctx->infoItemsP, TR_FILE, __LINE__);
}
