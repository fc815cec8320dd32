/* Copies between the API's records and the agent's heap-string forms. */
#include "agents/common/kyxrecs.h"

#include <cstring>

#include "agents/common/agtmem.h"
#include "agents/common/kyxtrace.h"

namespace {

/* Heap copy of the text in a field of max bytes (it need not end in a NUL). */
char* dupField(const char* field, size_t max) {
  // strnlen stops at max, so a field filled to its last byte is not read past its end; the extra
  // byte allocated gives the copy its terminator.
  size_t n = strnlen(field, max);
  char* p = static_cast<char*>(agtMalloc(TR_FILE, __LINE__, n + 1));
  if (p) {
    memcpy(p, field, n);
    p[n] = '\0';
  }
  return p;
}

// A null text stays null, which Copy_kyx_qryRespBackupData cannot tell from a failed allocation.
char* dupText(const char* text) { return text ? dupField(text, strlen(text)) : nullptr; }

/* Copies a heap text into a field of size bytes (cut, always terminated). */
void putField(char* field, size_t size, const char* text) {
  // A null text leaves the field as it is. The callers clear the whole record first, so the field
  // then reads as empty.
  if (!text) return;
  size_t n = strnlen(text, size - 1);
  memcpy(field, text, n);
  field[n] = '\0';
}

/* The fields after the texts, which both forms share. */
template <typename D, typename S>
void copyNumbers(D* dst, const S* src) {
  dst->stVersion = src->stVersion;
  dst->copyGroup = src->copyGroup;
  dst->objId = src->objId;
  dst->copyId = src->copyId;
  dst->mediaClass = src->mediaClass;
  dst->objState = src->objState;
  dst->insDate = src->insDate;
  dst->expDate = src->expDate;
  dst->deactDate = src->deactDate;
  dst->sizeEstimate = src->sizeEstimate;
  dst->compressType = src->compressType;
  dst->encryptionType = src->encryptionType;
  dst->clientDeduplicated = src->clientDeduplicated;
  // The lengths of the array copies come from the destination, so the source arrays must be at
  // least as long in both directions.
  memcpy(dst->restoreOrderExt, src->restoreOrderExt, sizeof dst->restoreOrderExt);
  dst->objInfolen = src->objInfolen;
  memcpy(dst->objInfo, src->objInfo, sizeof dst->objInfo);
  memcpy(dst->extInfo, src->extInfo, sizeof dst->extInfo);
}

}  // namespace

int CopyApiObjNameToKyxObjName(KYXS_qelObjName* dst, S_qelObjName* src) {
  if (!dst || !src) return 0;
  // The first failed allocation ends the copy, and texts already copied stay in dst for the caller
  // to free. Old pointers in dst are overwritten, not released.
  if (!(dst->fs = dupField(src->fs, sizeof src->fs))) return 0;
  if (!(dst->hl = dupField(src->hl, sizeof src->hl))) return 0;
  if (!(dst->ll = dupField(src->ll, sizeof src->ll))) return 0;
  dst->objType = src->objType;
  return 1;
}

int CopyKyxObjNameToApiObjName(S_qelObjName* dst, KYXS_qelObjName* src) {
  if (!dst || !src) return 0;
  memset(dst, 0, sizeof *dst);
  putField(dst->fs, sizeof dst->fs, src->fs);
  putField(dst->hl, sizeof dst->hl, src->hl);
  putField(dst->ll, sizeof dst->ll, src->ll);
  dst->objType = src->objType;
  return 1;
}

int CopyApiQryRespBackupData(KYXS_qryRespBackupData* dst, S_qryRespBackupData* src) {
  if (!dst) return 0;
  // Clearing comes before any copy so that, after a failure part way, the pointers not yet set are
  // null and the clean-up below skips them.
  memset(dst, 0, sizeof *dst);
  if (!src) return 0;
  copyNumbers(dst, src);
  if (CopyApiObjNameToKyxObjName(&dst->objName, &src->objName) == 1 &&
      (dst->mcName = dupField(src->mcName, sizeof src->mcName)) != nullptr &&
      (dst->owner = dupField(src->owner, sizeof src->owner)) != nullptr)
    return 1;
  /* A failed copy leaves nothing allocated behind. */
  KYXTRACE(TR_MEM, "%s: Memory was not allocated\n", "CopyApiQryRespBackupData()");
  Free_kyx_qryRespBackupData(*dst);
  // The free function received the record by value, so dst still holds the released addresses
  // until this clears them; without it a later free would release them twice.
  memset(dst, 0, sizeof *dst);
  return 0;
}

int CopyApiQryRespBackupData(S_qryRespBackupData* dst, KYXS_qryRespBackupData* src) {
  if (!dst || !src) return 0;
  memset(dst, 0, sizeof *dst);
  CopyKyxObjNameToApiObjName(&dst->objName, &src->objName);
  copyNumbers(dst, src);
  putField(dst->mcName, sizeof dst->mcName, src->mcName);
  putField(dst->owner, sizeof dst->owner, src->owner);
  return 1;
}

// Works on a copy of the struct: the heap texts go, but the caller's own pointers keep their old
// values and must not be used or freed again.
void Free_kyx_qelObjName(KYXS_qelObjName name) {
  if (name.fs) agtFree(&name.fs, TR_FILE, __LINE__);
  if (name.hl) agtFree(&name.hl, TR_FILE, __LINE__);
  if (name.ll) agtFree(&name.ll, TR_FILE, __LINE__);
}

void Free_kyx_qryRespBackupData(KYXS_qryRespBackupData data) {
  Free_kyx_qelObjName(data.objName);
  if (data.mcName) agtFree(&data.mcName, TR_FILE, __LINE__);
  if (data.owner) agtFree(&data.owner, TR_FILE, __LINE__);
}

int Copy_kyx_qryRespBackupData(KYXS_qryRespBackupData* dst, const KYXS_qryRespBackupData* src) {
  if (!dst || !src) return 0;
  *dst = *src;
  // The struct assignment has made dst share the texts of src. Each pointer is replaced by a copy
  // of its own, so that the two records can be freed independently.
  dst->objName.fs = dupText(src->objName.fs);
  dst->objName.hl = dupText(src->objName.hl);
  dst->objName.ll = dupText(src->objName.ll);
  dst->mcName = dupText(src->mcName);
  dst->owner = dupText(src->owner);
  // On 102 dst keeps the copies that succeeded and null for the rest, a state
  // Free_kyx_qryRespBackupData can release.
  if (!dst->objName.fs || !dst->objName.hl || !dst->objName.ll || !dst->mcName || !dst->owner)
    return 102;
  return 0;
}
