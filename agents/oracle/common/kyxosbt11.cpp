/* SBT 1.1: open a backup piece (sign-on, start of the send or the get) and
   move one block. */
#include "agents/oracle/common/kyxosbt11.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoevent.h"
#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/oracle/common/kyxoobj.h"
#include "agents/oracle/common/kyxopath.h"
#include "agents/oracle/common/kyxosbt11int.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/unx/pspswd.h"
#include "common/nls/nlsinsert.h"

namespace kyxo11 {

// Stores the two numbers a caller reads after a call: oer is the 1.1 call's own code, err the API
// or agent code behind it. The pair 0, 0 means no error, which is how each call starts.
void setBserc(bserc* se, int32_t oer, int32_t err) {
  se->bsercoer = oer;
  se->bsercerrno = err;
}

// Writes the text of an API code to the trace only. The level is tested first so that no message
// is looked up when nothing would be printed.
void traceApiText(uint32_t handle, int16_t rc) {
  if (!TR_ORCLEVEL0) return;
  char text[KYXO11_TEXT_SIZE];
  kyxoGetApiMsg(handle, 0, rc, text);
  KYXTRACE(TR_ORCLEVEL0, " %s\n", text);
}

// Gives the index of the calling process's entry in pOrcBlock, or -1. On -1 *ctx is left as it
// was. A caller that needs only the index passes a null ctx.
int findEntry(int traceFlag, orcObj_t** ctx) {
  int i = SearchOrcBlock(traceFlag);
  if (i < 0) return -1;
  /* An entry whose saved context is gone is no usable entry. */
  if (!pOrcBlock[i].orcCtxP) {
    kyxoLogApiText(0, KYXO_RC_NOENTRY);
    return -1;
  }
  if (ctx) *ctx = pOrcBlock[i].orcCtxP;
  return i;
}

// se is a reference to the entry point's own pointer. A null pointer is redirected to the record
// inside this object, so the rest of the call can write through se without testing it. That record
// lives as long as the Call11 object, so the object has to be declared first in the entry point
// and outlive each use of se. The block calls pass traced as false and so write no Enter line for
// each block.
Call11::Call11(bserc*& se, const char* fn, bool traced)
    : local_{0, 0}, se_(se ? se : &local_), fn_(fn), traced_(traced) {
  se = se_;
  setBserc(se_, 0, 0);
  if (traced_) KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", fn_);
}

// On -1 the bserc is already set and the clean-up done, with a null context because none was
// found. The caller has only to return its own failure value.
int Call11::entry(int32_t noEntryOer, orcObj_t** ctx, bool traceExit) {
  int i = findEntry(traced_ ? 1 : 0, ctx);
  if (i >= 0) return i;
  setBserc(se_, noEntryOer, KYXO_RC_NOENTRY);
  if (traceExit) KYXTRACE(TR_ORCLEVEL0, " %s: Exit - no table entry\n\n", fn_);
  kyxoCleanUp(nullptr);
  return -1;
}

// The common end of a call turned down for its arguments or state. msgNum serves twice, as the
// error number in bserc and as the catalog number of the logged message. The clean-up has run on
// return, so the caller must not go on using the session.
void refuse(bserc* se, orcObj_t* ctx, int32_t oer, int msgNum) {
  setBserc(se, oer, msgNum);
  kyxoLogMsg(KYXO_TO_ERRORLOG, nullptr, 0, msgNum);
  kyxoCleanUp(ctx);
}

}  // namespace kyxo11

using namespace kyxo11;

namespace {

/* Ends the session the context or the entry still holds: a backup's close
   leaves it open, and a new sign-on would otherwise leak it. */
void endOldSession(orcObj_t* ctx) {
  // A handle can be held by the context, by the table entry or by both. With 5 in both, one
  // terminate is made; with 0 and 5, only the entry's is ended; with 5 and 7, both are.
  int i = SearchOrcBlock(0);
  uint32_t entryHandle = i >= 0 ? pOrcBlock[i].qelHandle : 0;
  if (ctx->qelHandle != 0) {
    KYXTRACE(TR_ORCLEVEL2, " %s: ending the earlier session, qelHandle = %u\n", "oqelSess()",
             ctx->qelHandle);
    gQelApiObjP->dqelTerminate(QelApiStatusObjP, ctx->qelHandle);
  }
  // This comparison needs the context's old handle, so the handle is cleared only afterwards.
  // Otherwise a session held in both places would be terminated twice.
  if (entryHandle != 0 && entryHandle != ctx->qelHandle)
    gQelApiObjP->dqelTerminate(QelApiStatusObjP, entryHandle);
  ctx->qelHandle = 0;
  if (i >= 0) {
    OrcLock lock;
    pOrcBlock[i].qelHandle = 0;
    pOrcBlock[i].state = ORC_STATE_INIT;
  }
}

}  // namespace

void kyxoSetQeloNode(const char* node) {
  /* setenv keeps its own copy: the host's environment must not point into
     this library, which the host may unload. */
  char name[ORC_NODENAME_SIZE];
  // The precision bounds what is read from node as well as what is written. A null node sets the
  // variable to an empty value and does not remove it.
  snprintf(name, sizeof name, "%.*s", ORC_NODENAME_SIZE - 1, node ? node : "");
  setenv("QELO_NODE", name, 1);
}

int16_t fillObjAttr(ObjAttr* attr, char* objInfo, char* owner, uint64_t megabytes) {
  memset(attr, 0, sizeof *attr);
  attr->stVersion = ObjAttrVersion;
  snprintf(attr->owner, sizeof attr->owner, "%s", owner ? owner : "");
  // The estimate travels as two 32-bit halves. 5000 megabytes are 5242880000 bytes, which gives hi
  // = 1 and lo = 947912704.
  uint64_t bytes = megabytes * 0x100000ull;
  attr->sizeEstimate.hi = static_cast<dsUint32_t>(bytes >> 32);
  attr->sizeEstimate.lo = static_cast<dsUint32_t>(bytes);
  attr->objCompressed = 0;
  // attr takes the pointer and not a copy, so objInfo must stay valid until the send call that
  // uses attr has returned. A null objInfo gets length 0, and a longer text is cut by its length
  // alone.
  size_t len = objInfo ? strnlen(objInfo, QEL_MAX_OBJINFO_LENGTH) : 0;
  attr->objInfoLength = static_cast<dsUint16_t>(len);
  attr->objInfo = objInfo;
  attr->noReplace = 1; /* the name was found free: no other channel's piece is replaced */
  return 0;
}

int16_t Query_SessOptions(uint32_t handle) {
  optStruct o;
  memset(&o, 0, sizeof o);
  int16_t rc = gQelApiObjP->dqelQuerySessOptions(QelApiStatusObjP, handle, &o);
  if (rc != 0) {
    kyxoLogApiText(handle, rc);
    return rc;
  }
  KYXTRACE(TR_ORCLEVEL2,
           " %s:\n   API directory      : %s\n   Configuration file : %s\n"
           "   Server name        : %s\n   Communication      : %d\n   Server address     : %s\n"
           "   Compression        : %d\n   Compress always    : %d\n   Password access    : %d\n",
           "Query_SessOptions()", o.qeliDir, o.qeliConfig, o.serverName, (int)o.commMethod,
           o.serverAddress, (int)o.compression, (int)o.compressalways, (int)o.passwordAccess);
  return 0;
}

int16_t oqelSess(bserc* se, orcObj_t* ctx) {
  static const char name[] = "oqelSess()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", name);
  // This has to come before the new sign-on, which overwrites ctx->qelHandle and with it the only
  // way to end the old session through the context.
  endOldSession(ctx);

  char node[QEL_MAX_ID_LENGTH + 1];
  char owner[QEL_MAX_ID_LENGTH + 1];
  snprintf(node, sizeof node, "%.*s", QEL_MAX_ID_LENGTH, ctx->optValues[KYXO_OPT_NODE]);
  snprintf(owner, sizeof owner, "%.*s", QEL_MAX_ID_LENGTH, ctx->optValues[KYXO_OPT_OWNER]);

  /* With the server managing the password (the start-up has taken the
     agent password file over), sign on as the 2.0 sign-on does: generate
     mode, and a taken-over password offered once. Otherwise the agent
     password file supplies it. */
  char password[QEL_MAX_PSWD_LENGTH + 1];
  // Starts as an empty string, so the sign-on gets a terminated password even if nothing is put
  // into it below.
  memset(password, 0, sizeof password);
  char options[sizeof ctx->sessOptions];
  options[0] = '\0';
  int16_t rc;
  if (ctx->bUsePwGenerate && !TEST_LEGACYPWD.isSet) {
    snprintf(options, sizeof options, "%s", " -PASSWORDACCESS=GENERATE");
    if (ctx->optValues[KYXO_OPT_PSWDPATH][0])
      kyxoAppendPswdDir(options, sizeof options, ctx->optValues[KYXO_OPT_PSWDPATH]);
    kyxoTakeLegacyPswd(ctx, password, sizeof password);
  } else {
    rc = pskyxoReadPswd(password, ctx, 0);
    if (rc != 0) {
      // The buffer is wiped on this path too, as the wipe after the sign-on is not reached. The
      // function returns -1 here while the reader's own code stands in bserc, so callers should
      // take the error number from there.
      kyxoWipe(password, sizeof password);
      setBserc(se, OER_OPEN, rc);
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - pskyxoReadPswd() failed, rc = %d\n\n", name, rc);
      return -1;
    }
  }

  qelApiVersion version;
  version.version = KYXO_VERSION;
  version.release = KYXO_RELEASE;
  version.level = KYXO_LEVEL;
  char appType[] = "KYX Oracle SUN";
  int calls = 0;
  {
    // The lock covers the sign-on with its repeats, and the password is wiped before the result is
    // looked at, so success and failure both leave no copy in this buffer. Only a busy answer is
    // repeated, up to five calls in all: busy, busy, 0 ends with calls at 3, while another error
    // ends the loop after the first.
    OrcLock lock;
    do {
      rc = gQelApiObjP->dqelInit(QelApiStatusObjP, &ctx->qelHandle, &version, node, owner,
                                 password, appType, ctx->optValues[KYXO_OPT_QELI_ORC_CONFIG],
                                 options[0] ? options : nullptr);
      calls++;
    } while (rc == QEL_RC_BUSY && calls < 5);
    kyxoWipe(password, sizeof password);
  }
  if (rc != 0) {
    setBserc(se, OER_SIGNON, rc);
    // The message is fetched with the handle before the handle is cleared. The zero then tells
    // endOldSession that there is nothing to end and sbtinfo that it must sign on.
    kyxoLogApiText(ctx->qelHandle, rc);
    ctx->qelHandle = 0;
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - qelInit() failed after %d calls, rc = %d\n\n", name,
             calls, rc);
    return rc;
  }
  // From here the handle is held in two places, the context and the table entry, which is why
  // endOldSession looks at both.
  InsertOrcHandle(ctx->qelHandle);

  /* The options are only traced: a failed query does not undo the
     sign-on. */
  Query_SessOptions(ctx->qelHandle);
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - OK, qelHandle = %u\n\n", name, ctx->qelHandle);
  return 0;
}

int16_t regFS(uint32_t handle, char* filespace) {
  S_regFSData reg;
  memset(&reg, 0, sizeof reg);
  reg.stVersion = regFSDataVersion;
  reg.fsName = filespace;
  reg.fsType = const_cast<char*>(KYXO_FS_TYPE);
  psinitFSAttrib(&reg.fsAttr);
  int16_t rc = gQelApiObjP->dqelRegisterFS(QelApiStatusObjP, handle, &reg);
  // Each backup piece registers its file space again, so the answer that it already exists is the
  // normal case from the second piece on and counts as success.
  if (rc == 0 || rc == QEL_RC_FS_EXISTS) return 0;
  CEventLog events("regFS()");
  events.initNodeName(getenv("QELO_NODE"));
  events.logApiMsg(handle, logBoth, logSevSevere, rc);
  return rc;
}

// On 0 a transaction and an object are left open in the session: sbtwrite sends its blocks into
// that object, and sbtclose ends both. The name built here stays in ctx->objName. KYXO_RC_EXISTS
// means that the name is already taken.
int16_t prepareSend(uint32_t handle, char* objInfo, char* name, char* owner, orcObj_t* ctx) {
  static const char fn[] = "prepareSend()";
  CEventLog events(fn);
  char* fs = ctx->optValues[KYXO_OPT_FS];
  int16_t rc = psfillObjName(name, fs, &ctx->objName);
  if (rc != 0) return rc;

  uint32_t copyGroup = 0;
  char mcName[QEL_MAX_MC_NAME_LENGTH + 1] = "";
  dsStruct64_t objId = {0, 0};
  // Here 0 means that an active object has this name, so success of the query is the refusal.
  // Other results go on to the send, where noReplace still covers a name taken in the meantime.
  if (queryObj(handle, &ctx->objName, owner, &copyGroup, mcName, &objId, 0) == 0) {
    kyxoLogMsg(KYXO_TO_ERRORLOG, nullptr, 0, KYXO_RC_EXISTS, ctx->objName.fs, ctx->objName.hl,
               ctx->objName.ll);
    return KYXO_RC_EXISTS;
  }

  rc = regFS(handle, fs);
  if (rc != 0) return rc;

  events.initNodeName(ctx->optValues[KYXO_OPT_NODE]);
  rc = gQelApiObjP->dqelBeginTxn(QelApiStatusObjP, handle);
  if (rc != 0) {
    events.logApiMsg(handle, logBoth, logSevSevere, rc);
    return rc;
  }

  mcBindKey key;
  memset(&key, 0, sizeof key);
  key.stVersion = mcBindKeyVersion;
  rc = gQelApiObjP->dqelBindMC(QelApiStatusObjP, handle, &ctx->objName, stBackup, &key);
  if (rc != 0) {
    events.logApiMsg(handle, logBoth, logSevSevere, rc);
    // The code and the step's name are kept in the table entry, from where sbtopen reads them back
    // for its exit trace.
    UpdateOrcBlock(rc, const_cast<char*>("QELBINDMC"));
    return rc;
  }

  ObjAttr attr;
  // The average size is an option text in megabytes. Text without a leading number converts to 0
  // and gives an estimate of 0 bytes.
  fillObjAttr(&attr, objInfo, owner, strtoull(ctx->optValues[KYXO_OPT_AVG_SIZE], nullptr, 10));
  rc = gQelApiObjP->dqelSendObj(QelApiStatusObjP, handle, stBackupMountWait, nullptr,
                                &ctx->objName, &attr, nullptr);
  if (rc == QEL_RC_OBJ_EXISTS) { /* committed by another channel since the query */
    kyxoLogMsg(KYXO_TO_ERRORLOG, nullptr, 0, KYXO_RC_EXISTS, ctx->objName.fs, ctx->objName.hl,
               ctx->objName.ll);
    return KYXO_RC_EXISTS;
  }
  if (rc != 0) {
    events.logApiMsg(handle, logBoth, logSevSevere, rc);
    UpdateOrcBlock(rc, const_cast<char*>("QELSENDOBJ()"));
    // For this code the transaction is ended at once, because the reason comes from that call. If
    // it answers QEL_RC_CHECK_REASON, the reason takes its place and is what gets logged and
    // returned.
    if (rc == QEL_RC_WILL_NOT_TAKE) {
      dsUint16_t reason = 0;
      int16_t erc = gQelApiObjP->dqelEndTxn(QelApiStatusObjP, handle, 1, &reason);
      if (erc == QEL_RC_CHECK_REASON) erc = static_cast<int16_t>(reason);
      events.logApiMsg(handle, logBoth, logSevSevere, erc);
      return erc;
    }
    return rc;
  }
  return 0;
}

// On 0 the object is open for reading and no data has moved yet; sbtread fetches the blocks and
// sbtclose ends the get. A missing piece comes back as QEL_RC_NO_MATCH, which sbtopen reports as
// 7000.
int16_t prepareGet(uint32_t handle, char* name, char* owner, orcObj_t* ctx) {
  CEventLog events("prepareGet()");
  int16_t rc = psfillObjName(name, ctx->optValues[KYXO_OPT_FS], &ctx->objName);
  if (rc != 0) return rc;
  uint32_t copyGroup = 0;
  char mcName[QEL_MAX_MC_NAME_LENGTH + 1] = "";
  rc = queryObj(handle, &ctx->objName, owner, &copyGroup, mcName, &ctx->objId, 0);
  if (rc != 0) return rc;

  events.initNodeName(ctx->optValues[KYXO_OPT_NODE]);
  qelGetList list;
  memset(&list, 0, sizeof list);
  list.stVersion = qelGetListVersion;
  list.numObjId = 1;
  // The list points at the id that queryObj has just stored in the context, and dqelGetObj below
  // asks for the same one.
  list.objId = &ctx->objId;
  rc = gQelApiObjP->dqelBeginGetData(QelApiStatusObjP, handle, 1, gtBackup, &list);
  if (rc != 0) {
    events.logApiMsg(handle, logBoth, logSevSevere, rc);
    return rc;
  }
  rc = gQelApiObjP->dqelGetObj(QelApiStatusObjP, handle, &ctx->objId, nullptr);
  // No data block is passed, so "more data" is an expected answer here: the content is still to be
  // read.
  if (rc == QEL_RC_MORE_DATA || rc == 0) return 0;
  // The get was begun above, so it is ended here before the failure is returned; sbtclose will not
  // do it for a piece that never opened.
  gQelApiObjP->dqelEndGetData(QelApiStatusObjP, handle);
  events.logApiMsg(handle, logBoth, logSevSevere, rc);
  UpdateOrcBlock(rc, const_cast<char*>("QELGETOBJ()"));
  return rc;
}

// Arguments are checked before the sign-on, so a refused call costs no session. After that come
// the sign-on, the entry's fields and the start of the send or the get. The result is the session
// handle, which the caller passes to the block calls and to sbtclose.
extern "C" int sbtopen(bserc* se, char* name, uint64_t mode, uint64_t blockSize) {
  static const char fn[] = "sbtopen()";
  Call11 call(se, fn, true);
  orcObj_t* ctx = nullptr;
  int i = call.entry(OER_NOENTRY, &ctx);
  if (i < 0) return -1;
  // Set before any work, because regFS takes the node name for its event log from this variable.
  kyxoSetQeloNode(pOrcBlock[i].nodeName);
  KYXTRACE(TR_ORCLEVEL2, " %s: name = '%s', mode = %llu, block size = %llu\n", fn,
           name ? name : "(null)", (unsigned long long)mode, (unsigned long long)blockSize);

  if (mode != 1 && mode != 2 && mode != 6) {
    refuse(se, ctx, OER_BAD_MODE, KYXO_RC_BAD_MODE);
    return -1;
  }
  if (!name || !*name) {
    refuse(se, ctx, OER_NO_NAME, KYXO_RC_NO_NAME);
    return -1;
  }
  if (kyxoCheckPieceName(ctx, fn, name) != 0) {
    setBserc(se, OER_NO_NAME, KYXO_RC_NO_NAME);
    kyxoCleanUp(ctx);
    return -1;
  }
  /* Every block moves blockSize bytes in one data block of the API, whose
     length is 32 bits; a block of no bytes moves nothing. */
  if (blockSize % 512 != 0 || blockSize == 0 || blockSize > 0xFFFFFFFFull) {
    // 1000 leaves 488 when divided by 512 and is refused; 262144 is 512 times 512 and passes;
    // 4294967296 is a multiple of 512 but one above the limit.
    refuse(se, ctx, OER_BAD_BLOCKSIZE, KYXO_RC_BAD_BLOCKSIZE);
    return -1;
  }

  // oqelSess has already filled bserc, so it is left alone here.
  if (oqelSess(se, ctx) != 0) {
    kyxoCleanUp(ctx);
    return -1;
  }

  uint32_t handle = ctx->qelHandle;
  char owner[QEL_MAX_ID_LENGTH + 1];
  snprintf(owner, sizeof owner, "%.*s", QEL_MAX_ID_LENGTH, ctx->optValues[KYXO_OPT_OWNER]);
  {
    // The later calls get only the handle and a buffer, so the block size and the direction are
    // kept in the entry. Modes 2 and 6 give the same backup state.
    OrcLock lock;
    orcBlock_t* e = &pOrcBlock[i];
    e->blockSize = blockSize;
    e->state = mode == 1 ? ORC_STATE_RESTORE : ORC_STATE_BACKUP;
    e->qelHandle = handle;
    e->bytesMoved = 0;  /* the count of this piece only */
  }
  // A mark left by an earlier piece would make sbtclose abort this one although all its writes
  // succeeded.
  ctx->bPrevCallFailed = 0;
  int16_t rc;
  if (mode == 1) {
    rc = prepareGet(handle, name, owner, ctx);
  } else {
    char objInfo[] = "";
    rc = prepareSend(handle, objInfo, name, owner, ctx);
  }
  if (rc == 0) {
    KYXTRACE(TR_ORCLEVEL1, " %s: Exit - OK, qelHandle = %u\n\n", fn, handle);
    return static_cast<int>(handle);
  }

  // A missing piece is told by the code alone, with error number 0. Other failures share 7011 and
  // differ in the number: a name already taken gives 7011 with 2503.
  if (rc == QEL_RC_NO_MATCH)
    setBserc(se, OER_NOT_FOUND_READ, 0);
  else
    setBserc(se, OER_OPEN, rc);
  int16_t lastRc = 0;
  char failed[ORC_FAILEDCALL_SIZE] = "";
  AccessOrcBlock(&lastRc, failed);
  KYXTRACE(TR_ORCLEVEL0,
           " %s: Exit  %s failed. - qelHandle = %d, rc = %d, oer = %d, errno = %d\n\n", fn,
           failed, (int)handle, rc, se->bsercoer, se->bsercerrno);
  kyxoCleanUp(ctx);
  return -1;
}

// Once the entry is found, a failure here does not run the clean-up. The session and its
// transaction must survive until sbtclose, which ends them with the abort vote.
extern "C" int sbtwrite(bserc* se, int handle, char* buf) {
  static const char fn[] = "sbtwrite()";
  Call11 call(se, fn, false);
  orcObj_t* ctx = nullptr;
  int i = call.entry(OER_WRITE_NOENTRY, &ctx);
  if (i < 0) return -1;
  int32_t state;
  uint64_t blockSize;
  {
    // The fields are copied under the lock and the lock is released, so it is not held while the
    // API sends the block. sbtread does the same.
    OrcLock lock;
    state = pOrcBlock[i].state;
    blockSize = pOrcBlock[i].blockSize;
  }
  if (state != ORC_STATE_BACKUP) {
    setBserc(se, OER_WRITE_NOTOPEN, KYXO_RC_NOT_WRITING);
    kyxoLogMsg(KYXO_TO_ERRORLOG, nullptr, 0, KYXO_RC_NOT_WRITING);
    return -1;
  }

  // The API is told to take blockSize bytes, so buf must hold a full block, the last one included.
  DataBlk blk = dataBlkOver(buf, blockSize);
  int16_t rc = gQelApiObjP->dqelSendData(QelApiStatusObjP, static_cast<uint32_t>(handle), &blk);
  if (rc != 0) {
    setBserc(se, OER_WRITE_FAILED, rc);
    kyxoLogApiText(static_cast<uint32_t>(handle), rc);
    /* The piece now has a hole: its close must not commit it. The first
       failure's code is the one the close reports. */
    if (!ctx->bPrevCallFailed) {
      ctx->bPrevCallFailed = 1;
      UpdateOrcBlock(rc, const_cast<char*>("QELSENDDATA()"));
    }
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - qelSendData() failed, rc = %d\n\n", fn, rc);
    return -1;
  }
  // Held to the end of the function, so the total traced is the one that this block produced.
  OrcLock lock;
  pOrcBlock[i].bytesMoved += blockSize;
  KYXTRACE(TR_ORCBUFF, " %s: %llu bytes sent, %llu in all\n", fn, (unsigned long long)blockSize,
           (unsigned long long)pOrcBlock[i].bytesMoved);
  return 0;
}

extern "C" int sbtread(bserc* se, int handle, char* buf) {
  static const char fn[] = "sbtread()";
  Call11 call(se, fn, false);
  orcObj_t* ctx = nullptr;
  int i = call.entry(OER_NOENTRY, &ctx);
  if (i < 0) return -1;
  int32_t state;
  uint64_t blockSize;
  {
    OrcLock lock;
    state = pOrcBlock[i].state;
    blockSize = pOrcBlock[i].blockSize;
  }
  if (!buf) {
    setBserc(se, OER_READ_BAD, QEL_RC_NULL_BUFFER);
    kyxoLogApiText(0, QEL_RC_NULL_BUFFER);
    kyxoCleanUp(ctx);
    return -1;
  }
  // The end of the data is no failure of the session: there is no clean-up, and sbtclose can still
  // end the get. The other refusals in this function do clean up.
  if (state == ORC_STATE_EOD) {
    setBserc(se, OER_END_OF_DATA, KYXO_RC_END_OF_DATA);
    kyxoLogMsg(KYXO_TO_TRACE, nullptr, 0, KYXO_RC_END_OF_DATA);
    return -1;
  }
  if (state != ORC_STATE_RESTORE) {
    refuse(se, ctx, OER_READ_BAD, KYXO_RC_NOT_READING);
    return -1;
  }

  DataBlk blk = dataBlkOver(buf, blockSize);
  uint32_t h = static_cast<uint32_t>(handle);
  int16_t rc = gQelApiObjP->dqelGetData(QelApiStatusObjP, h, &blk);
  if (rc == QEL_RC_MORE_DATA) return 0;
  if (rc == QEL_RC_FINISHED) {
    i = findEntry(0, nullptr);
    if (i < 0) {
      setBserc(se, OER_NOENTRY, KYXO_RC_NOENTRY);
      kyxoCleanUp(nullptr);
      return -1;
    }
    {
      OrcLock lock;
      pOrcBlock[i].state = ORC_STATE_EOD;
    }
    KYXTRACE(TR_ORCLEVEL2, " %s: end of the object, last read %u bytes\n", fn,
             (unsigned)blk.numBytes);
    // The final answer can carry data. If a 2560-byte object is read in blocks of 1024 and the
    // third read finishes with 512 bytes, that read returns 0 and the next call reports 7061 from
    // the state. If the finishing read brings nothing, 7061 is reported at once.
    if (blk.numBytes > 0) return 0;
    setBserc(se, OER_END_OF_DATA, KYXO_RC_END_OF_DATA);
    kyxoLogMsg(KYXO_TO_TRACE, nullptr, 0, KYXO_RC_END_OF_DATA);
    return -1;
  }
  setBserc(se, OER_READ_FAILED, rc);
  kyxoLogApiText(h, rc);
  KYXTRACE(TR_ORCLEVEL0, " %s: Exit - qelGetData() failed, rc = %d\n\n", fn, rc);
  kyxoCleanUp(ctx);
  return -1;
}
