/* Object names, filespace attributes and updates, node name. */
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "agents/oracle/common/kyxoevent.h"
#include "agents/oracle/common/kyxoobj.h"

namespace {

/* "/" and the piece name; empty when it does not fit. */
bool fillLowLevel(char* ll, size_t size, const char* pieceName) {
  size_t n = pieceName ? strlen(pieceName) : 0;
  // The slash and the terminator take two bytes, so a name of 5 characters needs a size of at
  // least 7.
  if (n + 2 > size) {
    ll[0] = '\0';
    return false;
  }
  ll[0] = '/';
  memcpy(ll + 1, pieceName, n);
  ll[n + 1] = '\0';
  return true;
}

void fillAttrib(qelFSAttr* attr) {
  static const char info[] = KYXO_FS_INFO;
  // The length leaves out the terminator, while the copy below includes it.
  attr->unixFSAttr.fsInfoLength = sizeof info - 1;
  memcpy(attr->unixFSAttr.fsInfo, info, sizeof info);
}

// Splits a 64-bit count into the two 32-bit halves the API takes: 5368709120 bytes (5 GB) become
// hi = 1 and lo = 1073741824.
void set64(dsStruct64_t& v, uint64_t n) {
  v.hi = static_cast<dsUint32_t>(n >> 32);
  v.lo = static_cast<dsUint32_t>(n);
}

}  // namespace

// The result code is dropped here, so a piece name that is too long shows only as an empty ll in
// ctx->objName.
void pskyxoFillObjName(orcObj_t* ctx, char* pieceName) {
  psfillObjName(pieceName, ctx->optValues[KYXO_OPT_FS], &ctx->objName);
}

// fs, hl and the object type are filled in even when the piece name does not fit. Only ll is then
// empty, and QEL_RC_NAME_TOO_LONG is returned.
short psfillObjName(char* pieceName, char* filespace, S_qelObjName* name) {
  snprintf(name->fs, sizeof name->fs, "%s", filespace ? filespace : "");
  snprintf(name->hl, sizeof name->hl, "/");
  name->objType = QEL_OBJ_FILE;
  return fillLowLevel(name->ll, sizeof name->ll, pieceName) ? 0 : QEL_RC_NAME_TOO_LONG;
}

void pskyxoInitFSAttrib(qelFSAttr* attr) { fillAttrib(attr); }
void psinitFSAttrib(qelFSAttr* attr) { fillAttrib(attr); }

// Reports the session's own byte count from ctx. A failure leaves its text in ctx->nativeMsg,
// writes it to the error log and is returned to the caller.
short pskyxoUpdateFS(orcObj_t* ctx) {
  S_qelFSUpd upd;
  memset(&upd, 0, sizeof upd);
  upd.stVersion = qelFSUpdVersion;
  upd.fsType = const_cast<char*>(KYXO_FS_TYPE);
  set64(upd.occupancy, ctx->bytesMoved);
  pskyxoInitFSAttrib(&upd.fsAttr);
  set64(upd.dbSize, ctx->dbSize);
  short rc = gQelApiObjP->dqelUpdateFS(QelApiStatusObjP, ctx->qelHandle,
                                       ctx->optValues[KYXO_OPT_FS], &upd, KYXO_FS_UPDATE_ACTION);
  if (rc != 0) {
    kyxoGetApiMsg(ctx->qelHandle, 0, rc, ctx->nativeMsg);
    kyxoErrorMsg(ctx->nativeMsg, 0);
  }
  return rc;
}

// Differs from pskyxoUpdateFS in that the byte count comes from the process table entry and
// failures go to the event log. The database size still comes from ctx.
short psUpdateFS(unsigned handle, int entry, orcObj_t* ctx) {
  /* Without a table entry there is no byte count to report. */
  if (!pOrcBlock || entry < 0 || entry >= arraySize) return QEL_RC_INVALID_HANDLE;
  char fs[1025];
  snprintf(fs, sizeof fs, "%s", ctx->optValues[KYXO_OPT_FS]);
  S_qelFSUpd upd;
  memset(&upd, 0, sizeof upd);
  upd.stVersion = qelFSUpdVersion;
  upd.fsType = const_cast<char*>(KYXO_FS_TYPE);
  set64(upd.occupancy, pOrcBlock[entry].bytesMoved);
  psinitFSAttrib(&upd.fsAttr);
  set64(upd.dbSize, ctx->dbSize);
  short rc = gQelApiObjP->dqelUpdateFS(QelApiStatusObjP, handle, fs, &upd, KYXO_FS_UPDATE_ACTION);
  if (rc != 0) {
    CEventLog events("psUpdateFS()");
    events.initNodeName(ctx->optValues[KYXO_OPT_NODE]);
    events.logApiMsg(handle, logBoth, logSevSevere, rc);
  }
  return rc;
}

// QELO_NODE wins over the host name, and an empty value counts as unset. buf must hold
// QEL_MAX_ID_LENGTH + 1 bytes. A value that is too long is an error and is not cut, whereas a
// failing gethostname still returns 0 with buf empty.
short psfillNodeName(char* buf) {
  buf[0] = '\0';
  const char* node = getenv("QELO_NODE");
  if (node && *node) {
    size_t n = strlen(node);
    if (n > QEL_MAX_ID_LENGTH) {
      char text[1025] = "";
      kyxoGetApiMsg(0, 0, QEL_RC_NAME_TOO_LONG, text);
      kyxoErrorMsg(text, 0);
      return QEL_RC_NAME_TOO_LONG;
    }
    memcpy(buf, node, n + 1);
    return 0;
  }
  char host[QEL_MAX_ID_LENGTH + 1] = "";
  if (gethostname(host, QEL_MAX_ID_LENGTH) == 0) {
    host[QEL_MAX_ID_LENGTH] = '\0';
    memcpy(buf, host, strlen(host) + 1);
  }
  return 0;
}
