/* Temporary stand-ins for the agent services the SBT entry points call,
   until their own code lands (binding, agent memory and trace, start-up,
   sign-on, error log, process table, database trace file, event log, object
   names, proxy-copy loader). The stand-ins work on the real storage library
   through dlopen; the start-up reads its few settings from the environment:
   KYX_TMPSTUB_QELI_DIR, KYX_TMPSTUB_LOG, KYX_TMPSTUB_NODE, KYX_TMPSTUB_PASSWORD. */
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/oracle/common/kyxoevent.h"
#include "agents/oracle/common/kyxoobj.h"
#include "agents/oracle/common/kyxosbtint.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/kyxopath.h"
#include "common/nls/nlsinsert.h"
#include "common/nls/nlsobj.h"
#include "kyx_config.h"

/* ---- error log ---- */
void kyxoErrorMsg(char* text, int flag) {
  // An unset variable falls back to the current directory. Flag 0 adds the process ID to the line;
  // other values leave it out.
  const char* dir = getenv("KYX_TMPSTUB_LOG");
  char path[1100];
  snprintf(path, sizeof path, "%s/kyxoerror.log", dir ? dir : ".");
  char line[1025];
  if (flag == 0)
    snprintf(line, sizeof line, "%s TID<%d> ==> %s\n", "01/01/2024 00:00:00", (int)getpid(), text);
  else
    snprintf(line, sizeof line, "%s %s\n", "01/01/2024 00:00:00", text);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line, strlen(line));
  close(fd);
}

// Empties buf before the lookup, so a caller such as logApiMsg still has a valid string when no
// binding object exists.
void kyxoGetApiMsg(uint32_t handle, uint8_t, int16_t rc, char* buf) {
  if (!buf) return;
  buf[0] = '\0';
  qelRCMsgIn_t in;
  qelRCMsgOut_t out;
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  in.stVersion = qelRCMsgInVersion;
  in.qelHandle = handle;
  in.rc = rc;
  in.bEnglish = 1;
  out.stVersion = qelRCMsgOutVersion;
  out.msg = buf;
  if (gQelApiObjP) gQelApiObjP->dqelRCMsgEx(QelApiStatusObjP, &in, &out);
}

/* ---- process table ---- */
orcBlock_t* pOrcBlock;
// The number of slots SearchOrcBlock scans. It must match the calloc in kyxoInit, which allocates
// one.
int32_t arraySize = 1;
pthread_mutex_t orcMutex;
// Returns the slot index of this process, or -1 if there is no table or no match. A forked child
// does not match its parent's slot.
int16_t SearchOrcBlock(int) {
  if (!pOrcBlock) return -1;
  for (int i = 0; i < arraySize; i++)
    if (pOrcBlock[i].BlockID == (uint32_t)getpid()) return (int16_t)i;
  return -1;
}

/* ---- database trace file ---- */
RMANTrace* rmanTrcClass;
RMANTrace::RMANTrace() {
  memset(m_classOn, 0, sizeof m_classOn);
  // Points into this same object, so a plain copy would still refer to the original's array.
  m_pClassOn = m_classOn;
  m_active = 0;
  m_path[0] = '\0';
}
RMANTrace::~RMANTrace() {}
uint32_t RMANTrace::trBegin(char* path) {
  snprintf(m_path, sizeof m_path, "%s", path);
  m_active = 1;
  return 0;
}
uint32_t RMANTrace::trEnable(rmantrclass c, int v) {
  m_classOn[c] = v;
  return 0;
}
void RMANTrace::trPrintHdr(const char*, unsigned) {}
void RMANTrace::trPrintBdy(const char* fmt, ...) {
  // Until trBegin has stored a path, output is dropped. The file is opened and closed for each
  // call.
  if (!m_path[0]) return;
  FILE* f = fopen(m_path, "ae");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fclose(f);
}

/* ---- object names ---- */
short psfillObjName(char* piece, char* fs, S_qelObjName* n) {
  memset(n, 0, sizeof *n);
  snprintf(n->fs, sizeof n->fs, "%s", fs);
  snprintf(n->hl, sizeof n->hl, "/");
  // The slash and the terminating zero need two bytes beyond the piece. A name that does not fit
  // leaves ll empty instead of cut short, yet 0 is returned, so check it with kyxoCheckPieceName,
  // which applies the same limit.
  if (strlen(piece) + 1 < sizeof n->ll) snprintf(n->ll, sizeof n->ll, "/%s", piece);
  n->objType = QEL_OBJ_FILE;
  return 0;
}
void pskyxoFillObjName(orcObj_t* ctx, char* piece) {
  psfillObjName(piece, ctx->optValues[KYXO_OPT_FS], &ctx->objName);
}

/* ---- event log: catalog and API texts straight to the server ---- */
CEventLog::CEventLog(const char* f) {
  snprintf(m_funcName, sizeof m_funcName, "%s", f);
  m_nodeName[0] = '\0';
}
// Sends what is still queued, so an object with queued messages must go before kyxoCleanUp deletes
// the binding object that sendEvent uses.
CEventLog::~CEventLog() { logQueuedMsgs(); }
void CEventLog::initNodeName(const char* node) {
  snprintf(m_nodeName, sizeof m_nodeName, "%s", node);
}
// Puts the process ID and node name in front of the text. gQelApiObjP must be set, as it is used
// without a test.
static void sendEvent(unsigned h, qelLogType t, qelLogSeverity s, const char* node, const char* text) {
  char msg[1025];
  snprintf(msg, sizeof msg, "KYX for Oracle: (%d): =>(%s) %s", (int)getpid(), node, text);
  qelLogExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = qelLogExInVersion;
  in.severity = s;
  snprintf(in.szMessageID, sizeof in.szMessageID, "KQU0599");
  in.logType = t;
  in.message = msg;
  qelLogExOut_t out;
  memset(&out, 0, sizeof out);
  gQelApiObjP->dqelLogEventEx(QelApiStatusObjP, h, &in, &out);
}
void CEventLog::logOrcMsg(unsigned h, qelLogType t, qelLogSeverity s, short n, ...) {
  char* text = nullptr;
  va_list ap;
  va_start(ap, n);
  nlvsprintf(text, n, ap);
  va_end(ap);
  // No text from the catalog means no event is sent.
  if (text) sendEvent(h, t, s, m_nodeName, text);
  agtFree(&text, __FILE__, __LINE__);
}
// Formats the text now, but the node name is added only on sending, so initNodeName may still be
// called after this.
void CEventLog::queueOrcMsg(unsigned h, qelLogType t, qelLogSeverity s, short n, ...) {
  logMsgInfo_t m;
  memset(&m, 0, sizeof m);
  char* text = nullptr;
  va_list ap;
  va_start(ap, n);
  nlvsprintf(text, n, ap);
  va_end(ap);
  m.handle = h;
  m.logType = t;
  m.severity = s;
  snprintf(m.englishMsg, sizeof m.englishMsg, "%s", text ? text : "");
  agtFree(&text, __FILE__, __LINE__);
  m_msgQueue.addTail(m, 0);
}
void CEventLog::logApiMsg(unsigned h, qelLogType t, qelLogSeverity s, short rc) {
  char text[1025];
  kyxoGetApiMsg(h, 0, rc, text);
  sendEvent(h, t, s, m_nodeName, text);
}
void CEventLog::queueApiMsg(unsigned h, qelLogType t, qelLogSeverity s, short rc) {
  logMsgInfo_t m;
  memset(&m, 0, sizeof m);
  m.handle = h;
  m.logType = t;
  m.severity = s;
  // The text is looked up at queue time, while the handle and return code are at hand; sending
  // later needs only the stored text.
  kyxoGetApiMsg(h, 0, rc, m.englishMsg);
  m_msgQueue.addTail(m, 0);
}
void CEventLog::logQueuedMsgs() {
  for (logMsgInfo_t* m = m_msgQueue.getFirst(); m; m = m_msgQueue.getNext(m))
    sendEvent(m->handle, m->logType, m->severity, m_nodeName, m->englishMsg);
  // Emptied after the loop, so the walk never follows a freed entry and the destructor does not
  // send the messages again.
  m_msgQueue.freeAll();
}

/* ---- start-up, sign-on, clean-up ---- */
pthread_mutex_t initMutex;
int16_t oracleThrdCtr;

// Must run before either mutex is locked. Both are recursive, so a thread that holds one can lock
// it again without blocking itself.
int16_t pskyxoInit() {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&initMutex, &a);
  pthread_mutex_init(&orcMutex, &a);
  pthread_mutexattr_destroy(&a);
  return 0;
}

// Builds the message catalog, trace object, API binding and process table in that order. An
// existing table means start-up was already done: everything is torn down and -1 is returned, so
// the next call starts afresh.
int16_t kyxoInit() {
  if (pOrcBlock) {
    kyxoCleanUp(nullptr);
    return -1;
  }
  newNlsGlobalObject(nullptr, 0);
  nlsReturnInfo_t info;
  memset(&info, 0, sizeof info);
  nlinit(const_cast<char*>("kyxo.cat"), 10, const_cast<char*>(KYX_AGENT_DIR), CLI_TYPE_LIBRARY, 1,
         1, 1, &info, const_cast<char*>("kyxo.cat"));
  rmanTrcClass = new RMANTrace();
  gQelApiObjP = new DQelApiDL();
  if (gQelApiObjP->Setup() != 0) {
    // kyxoCleanUp copes with a half-finished start-up, since it tests the binding and the table
    // before using them.
    kyxoCleanUp(nullptr);
    return 104;
  }
  S_envSetUp env;
  memset(&env, 0, sizeof env);
  env.stVersion = envSetUpVersion;
  const char* dir = getenv("KYX_TMPSTUB_QELI_DIR");
  const char* log = getenv("KYX_TMPSTUB_LOG");
  snprintf(env.qeliDir, sizeof env.qeliDir, "%s", dir ? dir : "");
  snprintf(env.qeliLog, sizeof env.qeliLog, "%s", log ? log : "");
  snprintf(env.logName, sizeof env.logName, "kyxoerror.log");
  int16_t rc = gQelApiObjP->dqelSetUp(QelApiStatusObjP, 1, &env);
  if (rc != 0) {
    kyxoCleanUp(nullptr);
    return rc;
  }
  orcObj_t ctx;
  memset(&ctx, 0, sizeof ctx);
  snprintf(ctx.optValues[KYXO_OPT_FS], KYXO_OPT_SIZE, "/aqelorc");
  const char* node = getenv("KYX_TMPSTUB_NODE");
  snprintf(ctx.optValues[KYXO_OPT_NODE], KYXO_OPT_SIZE, "%s", node ? node : "");
  ctx.cliType = 9;
  ctx.state = ORC_STATE_INIT;
  pOrcBlock = static_cast<orcBlock_t*>(calloc(1, sizeof(orcBlock_t)));
  pOrcBlock[0].BlockID = (uint32_t)getpid();
  pOrcBlock[0].orcCtxP = static_cast<orcObj_t*>(malloc(sizeof ctx));
  // The table owns this heap copy; the local ctx ends with the function.
  memcpy(pOrcBlock[0].orcCtxP, &ctx, sizeof ctx);
  oracleThrdCtr = 1;
  return 0;
}

// The order matters: the session ends while the binding still exists, and the API is cleaned up
// before its object is deleted. ctx may be null. If it is the table's own context, it is freed
// here and must not be used afterwards.
void kyxoCleanUp(orcObj_t* ctx) {
  if (ctx && ctx->qelHandle && gQelApiObjP) gQelApiObjP->dqelTerminate(QelApiStatusObjP, ctx->qelHandle);
  if (gQelApiObjP) {
    gQelApiObjP->dqelCleanUp(QelApiStatusObjP, 1);
    delete gQelApiObjP;
    gQelApiObjP = nullptr;
  }
  if (pOrcBlock) {
    free(pOrcBlock[0].orcCtxP);
    free(pOrcBlock);
    pOrcBlock = nullptr;
  }
  delete rmanTrcClass;
  rmanTrcClass = nullptr;
  nlterm();
  destroyNlsGlobalObject();
  oracleThrdCtr = 0;
}

// Needs the binding from kyxoInit and returns 2032 without it. The session handle is stored in ctx
// only on success, which is what kyxoCleanUp tests before ending a session.
int16_t kyxoSession(orcObj_t* ctx) {
  if (!gQelApiObjP) return 2032;
  qelApiVersionEx v;
  memset(&v, 0, sizeof v);
  v.stVersion = qelApiVersionExVersion;
  v.version = 8;
  v.release = 1;
  v.level = 23;
  char pw[65];
  const char* p = getenv("KYX_TMPSTUB_PASSWORD");
  snprintf(pw, sizeof pw, "%s", p ? p : "");
  char app[] = "KYX Oracle SUN";
  qelInitExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = qelInitExInVersion;
  in.apiVersionExP = &v;
  // An empty node option is passed as null, not as an empty string.
  in.clientNodeNameP = ctx->optValues[KYXO_OPT_NODE][0] ? ctx->optValues[KYXO_OPT_NODE] : nullptr;
  in.clientPasswordP = pw;
  in.applicationTypeP = app;
  in.options = ctx->sessOptions;
  qelInitExOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = qelInitExOutVersion;
  uint32_t h = 0;
  int16_t rc = gQelApiObjP->dqelInitEx(QelApiStatusObjP, &h, &in, &out);
  if (rc != 0) {
    ctx->state = ORC_STATE_INIT;
    // The handle and code are turned into text here, so the caller finds the reason in nativeMsg.
    kyxoGetApiMsg(h, 0, rc, ctx->nativeMsg);
    return rc;
  }
  ctx->qelHandle = h;
  return 0;
}

/* ---- shared helpers of the data paths ---- */
int kyxoCheckPieceName(orcObj_t* ctx, const char* fn, const char* name) {
  // The name must leave room for a leading slash and the terminating zero. The wildcards * and ?
  // are refused, so a name cannot stand for several objects.
  bool usable = name != nullptr && strlen(name) < sizeof ctx->objName.ll - 1 &&
                strpbrk(name, "*?") == nullptr;
  if (usable) return 0;
  char* text = nullptr;
  nlsprintf(text, 2539, fn, "backup_file_name");
  if (text) {
    // Kept in the context for the caller as well as logged; the return value 1 means the name was
    // refused.
    snprintf(ctx->nativeMsg, sizeof ctx->nativeMsg, "%s", text);
    kyxoErrorMsg(text, 0);
  }
  agtFree(&text, __FILE__, __LINE__);
  return 1;
}
// The array carries no count and must end with a KYXO_INFO_END entry.
void kyxoFreeInfoItems(orcObj_t* ctx) {
  if (!ctx || !ctx->infoItemsP) return;
  for (sbtItem_t* it = ctx->infoItemsP;; it++) {
    if (it->value) agtFree(&it->value, __FILE__, __LINE__);
    // Tested after the free, so a value held by the end entry is released too.
    if (it->type == KYXO_INFO_END) break;
  }
  agtFree(&ctx->infoItemsP, __FILE__, __LINE__);
}

/* ---- the data paths of the other SBT entry points ---- */
extern "C" {
int sbtbackup(void*, uint64_t, char*, sbtItem_t*, uint64_t, uint64_t, uint32_t, uint32_t) { return -1; }
int sbtwrite2(void*, uint64_t, void*) { return -1; }
int sbtrestore(void*, uint64_t, char*, uint64_t) { return -1; }
int sbtread2(void*, uint64_t, void*) { return -1; }
int sbtclose2(void*, uint64_t) { return -1; }
int sbtend(void* ctxv, uint64_t) {
  orcObj_t* ctx = static_cast<orcObj_t*>(ctxv);
  if (!ctx) return -1;
  // Must come before kyxoCleanUp, which may free ctx itself when it is the table's context.
  kyxoFreeInfoItems(ctx);
  kyxoCleanUp(ctx);
  return 0;
}
}
