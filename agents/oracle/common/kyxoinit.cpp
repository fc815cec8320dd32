/* Agent start-up and clean-up: the process-wide objects of the library and
   the agent context that every later SBT call starts from. */
#include "agents/oracle/common/kyxoinit.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "agents/oracle/common/kyxomsg.h"
#include "agents/common/unx/psagent.h"
#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoopt.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/rmantrc.h"
#include "agents/oracle/unx/pskyxo.h"
#include "agents/oracle/unx/pspswd.h"
#include "common/nls/nlsinsert.h"
#include "common/nls/nlsobj.h"
#include "common/ut/trace.h"


// Starts and ends the library, counting started contexts in oracleThrdCtr under initMutex. The
// first kyxoInit builds the process-wide objects in order of need: message object, catalog,
// traces, process table, then the API binding. Later calls reuse these and go on to their own
// options, level check and context registration. A failing step jumps to one exit that calls
// kyxoCleanUp, which therefore has to cope with a half-built state and tests each pointer or flag
// before releasing what it stands for. When the count is zero it tears the shared objects down.
pthread_mutex_t initMutex;
int16_t oracleThrdCtr = 0;
// Set only after psDoQelSetUp has succeeded, so a failed set-up is tried again by the next
// start-up and kyxoCleanUp does not undo one that never happened.
int32_t bQelSetUp = 0;
// Set while a catalog opened by nlinit still needs its nlterm; callNlinit clears it when the
// reopening fails.
int32_t bNlsSetUp = 0;

/* The message object is a static record of the message system; this tells
   whether the start-up made it and it has not been destroyed since. */
static bool nlsObjectMade = false;

// Plain text rather than a catalog message, because it reports that the catalog itself could not
// be opened. Both users pass the repository name first and the code second, matching %s and %d.
static const char kCatalogFailed[] =
    "Error: Could not initialize NLS object. Check that the message file, %s, exists in the Kyx "
    "for Oracle installation directory. rc = %d\n";

/* The context memory that took the live start-up (sbtinit2); NULL while
   no context has. Read by the calls of every thread, written under
   initMutex. */
static std::atomic<const void*> startUpOwner{nullptr};

/* A forked child owns nothing of its parent's start-up: the claim (an
   address in the parent's memory) is dropped, and the objects it inherited
   (traces, binding, process table with the parent's entry) are set aside,
   never used, changed or freed in the child (their buffers, descriptors and
   sessions are the parent's), so that the child's own start-up builds anew. */
static void dropStartUpInChild() {
  static struct {
    KYXCTrace* trc;
    RMANTrace* rman;
    DQelApiDL* api;
    orcBlock_t* table;
  } inherited;
  startUpOwner.store(nullptr, std::memory_order_relaxed);
  if (!kyxoEarlierStartUpInPlace()) return;
  inherited = {trcClass, rmanTrcClass, gQelApiObjP, pOrcBlock};
  trcClass = nullptr;
  rmanTrcClass = nullptr;
  gQelApiObjP = nullptr;
  pOrcBlock = nullptr;
  oracleThrdCtr = 0;
  bQelSetUp = 0;
  bNlsSetUp = 0;
  nlsObjectMade = false;
}

/* The fork handler is in place before the first start-up object is made. */
static void watchForks() {
  static pthread_once_t forkHandler = PTHREAD_ONCE_INIT;
  pthread_once(&forkHandler, [] { pthread_atfork(nullptr, nullptr, dropStartUpInChild); });
}

bool kyxoClaimStartUp(const void* ctx) {
  const void* owner = startUpOwner.load(std::memory_order_acquire);
  if (owner != nullptr && owner != ctx) return false;
  startUpOwner.store(ctx, std::memory_order_release);
  return true;
}

bool kyxoOwnsStartUp(const void* ctx) {
  const void* owner = startUpOwner.load(std::memory_order_acquire);
  return owner == nullptr || owner == ctx;
}

// One surviving pointer is enough to answer true. kyxoInit asks this only while the count is zero,
// when a pointer still set must come from a start-up that was not torn down.
bool kyxoEarlierStartUpInPlace() {
  return trcClass != nullptr || rmanTrcClass != nullptr || gQelApiObjP != nullptr ||
         pOrcBlock != nullptr;
}

/* A catalog format option: a decimal number; a value above the limit (read as
   unsigned, so also a negative one) becomes 1, no number at all gives 0. */
static unsigned formatNumber(const char* text, unsigned limit) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text) return 0;
  unsigned u = (unsigned)v;
  // With limit 5, "3" gives 3, "9" gives 1, and "-1" becomes 4294967295 as unsigned and so also
  // gives 1.
  return u > limit ? 1u : u;
}

// Reopens the catalog with the language, directory and formats of the options. kyxoInit first
// opens it with fixed settings, because messages are needed before the options have been read.
int16_t callNlinit(orcObj_t* ctx) {
  char dir[KYXO_OPT_SIZE];
  snprintf(dir, sizeof dir, "%s", ctx->optValues[KYXO_OPT_QELI_ORC_DIR]);
  unsigned dateFmt = formatNumber(ctx->optValues[KYXO_OPT_DATE_FMT], 5);
  unsigned timeFmt = formatNumber(ctx->optValues[KYXO_OPT_TIME_FMT], 4);
  unsigned numFmt = formatNumber(ctx->optValues[KYXO_OPT_NUM_FMT], 6);
  char repos[1025] = "";
  psNlsGetReposName(repos, ctx->optValues[KYXO_OPT_LANGUAGE]);

  // The catalog opened earlier is closed before nlinit runs again; the message object itself stays
  // in place.
  nlterm();
  nlsReturnInfo_t info;
  memset(&info, 0, sizeof info);
  int rc = nlinit(repos, 10, dir, ctx->cliType, dateFmt, timeFmt, numFmt, &info, repos);
  KYXTRACE(TR_ORCLEVEL0, " %s: nlinit(%s, %s, %u, %u, %u) rc = %d\n", "callNlinit()", repos, dir,
           dateFmt, timeFmt, numFmt, rc);
  if (rc != 0) {
    kyxoErrorText(0, kCatalogFailed, repos, rc);
    // The old catalog is already closed here, so the message object goes too, and both flags are
    // cleared to keep kyxoCleanUp from releasing either a second time.
    destroyNlsGlobalObject();
    nlsObjectMade = false;
    bNlsSetUp = 0;
  }
  return (int16_t)rc;
}

void kyxoInitTrace(orcObj_t* ctx) {
  if (trcClass == nullptr) return;
  char* testFlags = ctx->optValues[KYXO_OPT_TEST_FLAGS];
  char* file = ctx->optValues[KYXO_OPT_TRACE_FILE];
  char* max = ctx->optValues[KYXO_OPT_TRACE_MAX];
  char* flags = ctx->optValues[KYXO_OPT_TRACE_FLAGS];
  // Test flags take effect even when no trace file is named, so they are handled before that early
  // return.
  if (*testFlags) trcClass->trTestEnable(testFlags);
  if (*file == 0) return;
  // The size limit is set before trBegin opens the trace.
  if (*max) trSetMaxTraceSize((unsigned)strtoul(max, nullptr, 10));
  // A trace that cannot be opened is logged but does not stop the start-up; the trace flags are
  // then left disabled.
  if (trcClass->trBegin(file, 0) != 0) {
    kyxoLogMsg(0, nullptr, 0, 3);
    return;
  }
  if (*flags) trcClass->trEnable(flags, 1);
}

/* The run-time version of the API library; zero when it cannot be asked. */
static qelApiVersionEx runTimeApiVersion() {
  qelApiVersionEx v;
  memset(&v, 0, sizeof v);
  v.stVersion = qelApiVersionExVersion;
  if (gQelApiObjP != nullptr) gQelApiObjP->dqelQueryApiVersionEx(QelApiStatusObjP, &v);
  return v;
}

void kyxoTraceHeaderInfo(orcObj_t* ctx) {
  qelApiVersionEx v = runTimeApiVersion();
  if (!TR_PREFIX) return;
  KYXTRACE(TR_PREFIX,
           "\n===========================================================\n"
           "Tracing started for:\n"
           "-----------------------------------------------------------\n"
           "       Application Client:  %s %s\n"
           "              KYX Version:  %d.%d.%d.%d\n"
           "  Compile Time API Header:  %d.%d.%d.%d\n"
           "      Run Time API Header:  %d.%d.%d.%d\n"
           "      Client Code Version:  %d.%d.%d.%d\n"
           "===========================================================\n\n",
           "KYX Oracle SUN", "64bit", KYXO_VERSION, KYXO_RELEASE, KYXO_LEVEL, KYXO_SUBLEVEL,
           QEL_API_VERSION, QEL_API_RELEASE, QEL_API_LEVEL, QEL_API_SUBLEVEL, v.version,
           v.release, v.level, v.subLevel, KYXO_VERSION, KYXO_RELEASE, KYXO_LEVEL, KYXO_SUBLEVEL);

  // Pairs each printed name with its slot in optValues. An option added elsewhere appears in the
  // trace header only if it gets a row here.
  static const struct {
    const char* label;
    int slot;
  } rows[] = {
      {"QELI_DIR", KYXO_OPT_QELI_DIR},
      {"QELI_LOG", KYXO_OPT_QELI_LOG},
      {"QELI_ORC_DIR", KYXO_OPT_QELI_ORC_DIR},
      {"QELI_ORC_CONFIG", KYXO_OPT_QELI_ORC_CONFIG},
      {"KYXO_AVG_SIZE", KYXO_OPT_AVG_SIZE},
      {"KYXO_FS", KYXO_OPT_FS},
      {"KYXO_NODE", KYXO_OPT_NODE},
      {"KYXO_OWNER", KYXO_OPT_OWNER},
      {"KYXO_PSWDPATH", KYXO_OPT_PSWDPATH},
      {"KYXO_TRACE_MAX", KYXO_OPT_TRACE_MAX},
      {"KYXO_TRACE_FILE", KYXO_OPT_TRACE_FILE},
      {"KYXO_TRACE_FLAGS", KYXO_OPT_TRACE_FLAGS},
      {"KYXO_TEST_FLAGS", KYXO_OPT_TEST_FLAGS},
      {"KYXO_MGMT_CLASS_2", KYXO_OPT_MGMT_CLASS_2},
      {"KYXO_MGMT_CLASS_3", KYXO_OPT_MGMT_CLASS_3},
      {"KYXO_MGMT_CLASS_4", KYXO_OPT_MGMT_CLASS_4},
      {"KYXO_NUM_BUFFERS", KYXO_OPT_NUM_BUFFERS},
      {"KYXO_DATE_FORMAT", KYXO_OPT_DATE_FMT},
      {"KYXO_TIME_FORMAT", KYXO_OPT_TIME_FMT},
      {"KYXO_NUM_FORMAT", KYXO_OPT_NUM_FMT},
      {"KYXO_LANGUAGE", KYXO_OPT_LANGUAGE},
  };
  const size_t n = sizeof rows / sizeof rows[0];
  for (size_t i = 0; i < n; i++) {
    KYXTRACE(TR_PREFIX, "%s%-19s : %s\n%s", i == 0 ? "\n" : "", rows[i].label,
             ctx->optValues[rows[i].slot], i + 1 == n ? "\n" : "");
  }
}

int16_t kyxoCheck_API_Level() {
  qelApiVersionEx v = runTimeApiVersion();
  /* (version, release, level) in order; the sublevel does not count. */
  bool ok;
  // A lower field counts only when the higher ones are equal. If 5.3.2 were required, 5.4.0 would
  // pass on its release despite the lower level, while 5.2.9 would be refused.
  if (v.version != KYXO_VERSION)
    ok = v.version > KYXO_VERSION;
  else if (v.release != KYXO_RELEASE)
    ok = v.release > KYXO_RELEASE;
  else
    ok = v.level >= KYXO_LEVEL;
  KYXTRACE(TR_ORCLEVEL0, " %s: run time API %d.%d.%d.%d, %s\n", "kyxoCheck_API_Level()", v.version,
           v.release, v.level, v.subLevel, ok ? "accepted" : "refused");
  if (ok) return 0;
  kyxoLogMsg(0, nullptr, 0, 2572, (int)v.version, (int)v.release, (int)v.level);
  kyxoLogMsg(0, nullptr, 0, 2573, (int)KYXO_VERSION, (int)KYXO_RELEASE, (int)KYXO_LEVEL);
  return 2507;
}

int16_t kyxoInit() {
  static const char name[] = "kyxoInit()";
  orcObj_t ctx;
  memset(&ctx, 0, sizeof ctx);
  kyxoInitMutexes();
  pthread_mutex_lock(&initMutex);

  /* 6 (decided first): a start-up of this process that has not ended is
     refused before anything is built, and nothing of it is touched: its
     objects, its table entry and its sessions stay as they are. */
  if (kyxoEarlierStartUpInPlace()) {
    kyxoFallbackText("%s: Error - Could not initialize InitOrcBlock(). rc = %d", name, -1);
    pthread_mutex_unlock(&initMutex);
    return -1;
  }

  int16_t rc = 0;
  char dir[1025] = "";
  watchForks();

  {
    /* 1, 2: the message object, writing to the fallback log for now. */
    nlsOutputRtn routines[NLS_SEV_COUNT];
    for (auto& r : routines) r = psNonNlsErrorMsg;
    if (newNlsGlobalObject(routines, 0) == nullptr) {
      kyxoFallbackText("KQU2522E There is not enough system memory to complete command.");
      rc = 2522;
      goto fail;
    }
    nlsObjectMade = true;
    char prefix[] = "KQU";
    setNlsGlobalObjectMsgPrefix(prefix);

    /* 3: the agent installation directory. */
    rc = pskyxoGetKyxoDir(dir);
    if (rc != 0) {
      if (rc == 2601)
        kyxoFallbackText("KQU2601E There is no Registry entry for KYX for Oracle install path.\n");
      else
        kyxoFallbackText("ERROR: Could not find KYX for Oracle install path, rc = %d\n", rc);
      goto fail;
    }

    /* 4: the catalog from the installation directory, formats 1, 1, 1. */
    char repos[1025] = "";
    char noLanguage[] = "";
    psNlsGetReposName(repos, noLanguage);
    nlsReturnInfo_t info;
    memset(&info, 0, sizeof info);
    int nrc = nlinit(repos, 10, dir, CLI_TYPE_LIBRARY, 1, 1, 1, &info, repos);
    if (nrc != 0) {
      kyxoFallbackText(kCatalogFailed, repos, nrc);
      rc = (int16_t)nrc;
      goto fail;
    }
    bNlsSetUp = 1;

    /* 5: the agent trace and the database trace-file object. */
    trcClass = new (std::nothrow) KYXCTrace();
    if (trcClass != nullptr) rmanTrcClass = new (std::nothrow) RMANTrace();
    if (trcClass == nullptr || rmanTrcClass == nullptr) {
      kyxoLogMsg(-1, nullptr, 0, 2538);
      rc = 2522;
      goto fail;
    }
  }

  /* 6: the process table. */
  rc = InitOrcBlock();
  if (rc != 0) {
    kyxoFallbackText("%s: Error - Could not initialize InitOrcBlock(). rc = %d", name, rc);
    goto fail;
  }

  /* 7, 8: the options. */
  rc = kyxoSetOptions(&ctx);
  if (rc != 0) goto fail;
  ctx.cliType = CLI_TYPE_LIBRARY;

  /* 9: messages to the error log, catalog as the options say. */
  {
    nlsObject_t* obj = getNlsGlobalObjectHandle();
    for (auto& r : obj->outputRoutines) r = kyxoErrorMsgOut;
    rc = callNlinit(&ctx);
    if (rc != 0) {
      kyxoErrorText(0, " %s: Nls initialization failed. rc = %d\n", name, rc);
      goto fail;
    }
  }

  /* 10 */
  kyxoInitTrace(&ctx);

  /* 11: the API binding. */
  gQelApiObjP = new (std::nothrow) DQelApiDL();
  if (gQelApiObjP == nullptr) {
    kyxoLogMsg(0, nullptr, 0, 2522);
    rc = 2522;
    goto fail;
  }
  rc = (int16_t)gQelApiObjP->Setup();
  if (rc != 0) {
    kyxoLogMsg(0, nullptr, 0, 156);
    goto fail;
  }

  /* 12, 13 */
  kyxoTraceHeaderInfo(&ctx);
  rc = kyxoCheck_API_Level();
  if (rc != 0) {
    kyxoLogMsg(0, nullptr, 0, 2507);
    goto fail;
  }

  /* 14 */
  rc = AddOrcBlock();
  if (rc != 0) {
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - AddOrcBlock() failed. qelHandle = %d, rc = %d\n\n", name,
             (int)ctx.qelHandle, rc);
    goto fail;
  }

  /* 15: the server set-up, once per process. */
  if (!bQelSetUp) {
    rc = psDoQelSetUp(&ctx);
    if (rc != 0) {
      ctx.errorCode = SBT_ERROR_MM;
      KYXTRACE(TR_ORCLEVEL0, " Exit: %s psDoQelSetUp() failed, qelHandle = %d, rc = %d\n\n", name,
               (int)ctx.qelHandle, rc);
      RMANTRACE(0, " Exit: %s psDoQelSetUp() failed, qelHandle = %d, rc = %d\n\n", name,
                (int)ctx.qelHandle, rc);
      goto fail;
    }
    bQelSetUp = 1;
  }

  /* 16, 17, 18 */
  ctx.state = ORC_STATE_INIT;
  ctx.qelHandle = 0;
  rc = pskyxoPutNodeName(ctx.optValues[KYXO_OPT_NODE]);
  if (rc != 0) {
    ctx.errorCode = SBT_ERROR_MM;
    goto fail;
  }
  ctx.fileCount = 0;
  ctx.infoItemsP = nullptr;
  rc = InsertCtxBlock(&ctx);
  if (rc != 0) goto fail;

  /* 19 */
  oracleThrdCtr++;
  KYXTRACE(TR_ORCLEVEL1, " %s: Number of Oracle Threads = %d\n", name, (int)oracleThrdCtr);
  kyxoWipe(ctx.legacyPswd, sizeof ctx.legacyPswd);
  pthread_mutex_unlock(&initMutex);
  return 0;

fail:
  /* Undone under the same hold of the lock: no other start-up can come
     between this failure and its clean-up. */
  kyxoCleanUp(&ctx);
  pthread_mutex_unlock(&initMutex);
  kyxoWipe(ctx.legacyPswd, sizeof ctx.legacyPswd);
  return rc;
}

void kyxoCleanUp(orcObj_t* ctx) {
  static const char name[] = "kyxoCleanUp()";
  kyxoInitMutexes();
  pthread_mutex_lock(&initMutex);

  /* Once a context has taken the start-up (sbtinit2), only that context
     ends it: any other context, or none, owns nothing of it. */
  if (!kyxoOwnsStartUp(ctx)) {
    KYXTRACE(TR_ORCLEVEL1, " %s: Exit - the start-up belongs to another context\n\n", name);
    pthread_mutex_unlock(&initMutex);
    return;
  }

  /* A session can only be ended while the binding of its start-up exists. */
  if (ctx != nullptr && ctx->qelHandle != 0 && gQelApiObjP != nullptr)
    gQelApiObjP->dqelTerminate(QelApiStatusObjP, ctx->qelHandle);

  /* The process has one start-up at most (kyxoInit refuses a second):
     its end tears everything down. */
  oracleThrdCtr = 0;
  if (bQelSetUp) {
    if (gQelApiObjP != nullptr) gQelApiObjP->dqelCleanUp(QelApiStatusObjP, 1);
    bQelSetUp = 0;
  }
  if (bNlsSetUp) {
    nlterm();
    bNlsSetUp = 0;
  }
  if (nlsObjectMade) {
    destroyNlsGlobalObject();
    nlsObjectMade = false;
  }
  if (gQelApiObjP != nullptr) {
    gQelApiObjP->Cleanup();
    delete gQelApiObjP;
    gQelApiObjP = nullptr;
  }
  if (pOrcBlock != nullptr) FreeOrcBlock();
  if (trcClass != nullptr) {
    KYXTRACE(TR_ORCLEVEL1, " %s: Exit - Last trace for this session\n\n", name);
    delete trcClass;
    trcClass = nullptr;
  }
  if (rmanTrcClass != nullptr) {
    RMANTRACE(1, " sbtend(): Exit - OK   Last trace for this session\n");
    delete rmanTrcClass;
    rmanTrcClass = nullptr;
  }
  startUpOwner.store(nullptr, std::memory_order_release);

  pthread_mutex_unlock(&initMutex);
}
