/* The process table. */
#include "agents/oracle/common/orcblock.h"

#include <cstdlib>
#include <cstring>

#include "agents/common/agtmem.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/oracle/unx/pskyxo.h"
#include "common/nls/nlsinsert.h"
#include "common/thrd/thread.h"

// Keeps one table entry per process, found by the id from pskyxoGetID, so that a call can pick up
// the handle, context and last failure an earlier call left. InitOrcBlock must run first, since
// AddOrcBlock claims or appends an entry only in an existing table; the other functions then look
// the entry up anew on each call. DelOrcBlock frees one entry for reuse, while FreeOrcBlock gives
// up the whole table. Growing may move the table, so an index stays valid where a pointer into it
// may not.
orcBlock_t* pOrcBlock = nullptr;
// Keeps its value across FreeOrcBlock, so a later InitOrcBlock allocates as many entries as the
// last table had.
int32_t arraySize = 1;
pthread_mutex_t orcMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

namespace {

enum { RC_NOMEM = 2522, RC_NOENTRY = 2014, RC_DEL_NOENTRY_TEXT = 110 };

/* Index of the calling process's entry, or -1; a missing table has none. */
int findEntry() {
  if (!pOrcBlock) return -1;
  uint32_t id = pskyxoGetID();
  for (int i = 0; i < arraySize; i++)
    if (pOrcBlock[i].BlockID == id) return i;
  return -1;
}

// Id 0 makes the entry free for AddOrcBlock. strP stays with the slot for its next owner, and
// orcCtxP is left for freeContext.
void clearEntry(orcBlock_t* e) {
  e->qelHandle = 0;
  e->lastRc = 0;
  e->blockSize = 0;
  e->state = 0;
  e->BlockID = 0;
  e->bytesMoved = 0;
  e->spareWord = 0;
}

/* The saved context may hold a taken-over password: wiped before release. */
void freeContext(orcBlock_t* e) {
  if (!e->orcCtxP) return;
  kyxoWipe(e->orcCtxP, sizeof *e->orcCtxP);
  agtFree(&e->orcCtxP, TR_FILE, __LINE__);
  e->orcCtxP = nullptr;
}

char* newText() {
  char* t = static_cast<char*>(agtMalloc(TR_FILE, __LINE__, ORC_STRP_SIZE));
  if (t) memset(t, 0, ORC_STRP_SIZE);
  return t;
}

}  // namespace

int16_t InitOrcBlock() {
  if (pOrcBlock) return -1;
  OrcLock lock;
  if (arraySize < 1) arraySize = 1;
  size_t bytes = static_cast<size_t>(arraySize) * sizeof(orcBlock_t);
  orcBlock_t* table = static_cast<orcBlock_t*>(agtMalloc(TR_FILE, __LINE__, bytes));
  if (!table) {
    kyxoLogMsg(KYXO_TO_ERRORLOG, nullptr, 0, RC_NOMEM);
    return RC_NOMEM;
  }
  memset(table, 0, bytes);
  // Published before the texts are allocated: if one fails, the table stays in place with a null
  // strP there, 2522 is returned, and only the first failure is logged.
  pOrcBlock = table;
  int16_t rc = 0;
  for (int i = 0; i < arraySize; i++) {
    clearEntry(&table[i]);
    table[i].orcCtxP = nullptr;
    table[i].strP = newText();
    if (!table[i].strP && rc == 0) {
      kyxoLogMsg(KYXO_TO_ERRORLOG, nullptr, 0, RC_NOMEM);
      rc = RC_NOMEM;
    }
  }
  return rc;
}

int16_t AddOrcBlock() {
  OrcLock lock;
  uint32_t id = pskyxoGetID();
  if (pOrcBlock) {
    // A freed entry is taken before the table grows, and keeps the strP it already has.
    for (int i = 0; i < arraySize; i++)
      if (pOrcBlock[i].BlockID == 0) {
        pOrcBlock[i].BlockID = id;
        return 0;
      }
  }
  /* Grown through a copy of the pointer: a failed resize keeps the table. */
  void* grown = pOrcBlock;
  // A null table also ends here with 2522, because this function does not create one. With
  // arraySize 1, room for two entries is requested and the new one is index 1.
  if (!grown || !agtRealloc(TR_FILE, __LINE__, &grown,
                            static_cast<unsigned>((arraySize + 1) * sizeof(orcBlock_t)))) {
    kyxoLogMsg(KYXO_TO_ERRORLOG, nullptr, 0, RC_NOMEM);
    return RC_NOMEM;
  }
  pOrcBlock = static_cast<orcBlock_t*>(grown);
  orcBlock_t* e = &pOrcBlock[arraySize];
  // Counted before its text is allocated: if newText fails, the entry still belongs to the table,
  // and its id of 0 leaves it free.
  arraySize++;
  memset(e, 0, sizeof *e);
  e->strP = newText();
  if (!e->strP) {
    kyxoLogMsg(KYXO_TO_ERRORLOG, nullptr, 0, RC_NOMEM);
    return RC_NOMEM;
  }
  e->BlockID = id;
  return 0;
}

int16_t SearchOrcBlock(int traceFlag) {
  if (traceFlag) KYXTRACE(TR_ORCLEVEL2, " %s: Enter\n", "SearchOrcBlock()");
  int i = findEntry();
  // A missing entry is logged whatever traceFlag says.
  if (i < 0) kyxoLogApiText(0, RC_NOENTRY);
  if (traceFlag) KYXTRACE(TR_ORCLEVEL2, " %s: Exit - index = %d\n", "SearchOrcBlock()", i);
  return static_cast<int16_t>(i);
}

void AccessOrcBlock(int16_t* rc, char* name) {
  int i = SearchOrcBlock(0);
  if (i < 0) return;
  if (rc) *rc = pOrcBlock[i].lastRc;
  // Copies the whole field, not just up to the NUL. Without an entry neither output is touched, so
  // callers should preset them.
  if (name) memcpy(name, pOrcBlock[i].failedCall, ORC_FAILEDCALL_SIZE);
}

void UpdateOrcBlock(int16_t rc, char* name) {
  int i = SearchOrcBlock(0);
  if (i < 0) return;
  OrcLock lock;
  pOrcBlock[i].lastRc = rc;
  // Keeps at most 29 characters and the NUL; a null name stores an empty text.
  snprintf(pOrcBlock[i].failedCall, ORC_FAILEDCALL_SIZE, "%s", name ? name : "");
}

int16_t InsertOrcHandle(uint32_t handle) {
  int i = SearchOrcBlock(0);
  // The result is 0 here too, so it does not tell whether the handle was stored.
  if (i < 0) return 0;
  OrcLock lock;
  pOrcBlock[i].qelHandle = handle;
  return 0;
}

int16_t InsertCtxBlock(orcObj_t* ctx) {
  if (!ctx) return 0;
  int i = SearchOrcBlock(0);
  if (i < 0) return 0;
  OrcLock lock;
  orcBlock_t* e = &pOrcBlock[i];
  /* A context saved earlier is overwritten in place rather than leaked. */
  if (!e->orcCtxP) {
    e->orcCtxP = static_cast<orcObj_t*>(agtMalloc(TR_FILE, __LINE__, sizeof(orcObj_t)));
    if (!e->orcCtxP) {
      kyxoLogMsg(KYXO_TO_ERRORLOG, nullptr, 0, RC_NOMEM);
      return RC_NOMEM;
    }
  }
  // A flat copy: infoItemsP and gatherBuffP are copied as pointers, so both contexts then refer to
  // the same buffers.
  memcpy(e->orcCtxP, ctx, sizeof(orcObj_t));
  e->state = ctx->state;
  return 0;
}

int16_t DelOrcBlock() {
  int i = findEntry();
  if (i < 0) {
    // The lookup goes through findEntry so that text 110 is logged here, not the 2014 text of
    // SearchOrcBlock; the caller still gets 2014.
    kyxoLogApiText(0, RC_DEL_NOENTRY_TEXT);
    return RC_NOENTRY;
  }
  OrcLock lock;
  clearEntry(&pOrcBlock[i]);
  freeContext(&pOrcBlock[i]);
  return 0;
}

void FreeOrcBlock() {
  OrcLock lock;
  if (!pOrcBlock) return;
  for (int i = arraySize - 1; i >= 0; i--) {
    if (pOrcBlock[i].strP) agtFree(&pOrcBlock[i].strP, TR_FILE, __LINE__);
    pOrcBlock[i].strP = nullptr;
    freeContext(&pOrcBlock[i]);
  }
  agtFree(&pOrcBlock, TR_FILE, __LINE__);
  pOrcBlock = nullptr;
}

void WipeSavedPswd() {
  OrcLock lock;
  // Searched under the lock, so a concurrent AddOrcBlock cannot move the table between the search
  // and the wipe.
  int i = findEntry();
  if (i >= 0 && pOrcBlock[i].orcCtxP)
    kyxoWipe(pOrcBlock[i].orcCtxP->legacyPswd, sizeof pOrcBlock[i].orcCtxP->legacyPswd);
}

int16_t pskyxoPutNodeName(char* node) {
  int i = SearchOrcBlock(1);
  if (i < 0) {
    KYXTRACE(TR_ORCLEVEL0, "SearchOrcBlock() failed, pid = %u\n", pskyxoGetID());
    return -1;
  }
  snprintf(pOrcBlock[i].nodeName, ORC_NODENAME_SIZE, "%s", node ? node : "");
  return 0;
}
