/* Temporary working stand-ins of the neighbouring agent layers, linked only
   into the data-path tests, over the real storage-server library. Removed
   as soon as the real layers are in place. */
#include "agents/oracle/common/tmpstub_sbtpath.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/nls/nlsinsert.h"

#ifndef KYXO_HAVE_INIT
/* Sign-on in generate mode; a taken-over password is offered once. */
int16_t kyxoSession(orcObj_t* ctx) {
  // The option is added only if it is missing, so repeated sign-ons do not pile it up. The limit
  // leaves room for the terminating zero: with 900 of 1000 bytes used, at most 99 characters are
  // added.
  if (!strstr(ctx->sessOptions, " -PASSWORDACCESS=GENERATE"))
    strncat(ctx->sessOptions, " -PASSWORDACCESS=GENERATE",
            sizeof ctx->sessOptions - 1 - strlen(ctx->sessOptions));
  char password[65];
  snprintf(password, sizeof password, "%s", ctx->legacyPswd);
  // Wiped before the sign-on is tried, so a later call passes an empty password whether or not
  // this one succeeds.
  memset(ctx->legacyPswd, 0, sizeof ctx->legacyPswd);
  qelApiVersionEx v;
  memset(&v, 0, sizeof v);
  v.stVersion = qelApiVersionExVersion;
  v.version = 8;
  v.release = 1;
  v.level = 23;
  qelInitExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = qelInitExInVersion;
  in.apiVersionExP = &v;
  in.clientNodeNameP = ctx->optValues[KYXO_OPT_NODE][0] ? ctx->optValues[KYXO_OPT_NODE] : nullptr;
  in.clientPasswordP = password;
  in.applicationTypeP = const_cast<char*>("KYX Oracle SUN");
  in.options = ctx->sessOptions;
  qelInitExOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = qelInitExOutVersion;
  uint32_t h = 0;
  int16_t rc;
  int tries = 0;
  // Only a busy result is retried, at once and without a pause. tries reaches 5 after the fifth
  // call, which is the last.
  do rc = qelInitEx(&h, &in, &out);
  while (rc == QEL_RC_BUSY && ++tries < 5);
  if (rc != 0) {
    // On failure the state goes back to its initial value and qelHandle is left alone; the reason
    // is kept in nativeMsg and logged.
    ctx->state = ORC_STATE_INIT;
    kyxoGetApiMsg(0, 0, rc, ctx->nativeMsg);
    kyxoErrorMsg(ctx->nativeMsg, 0);
    return rc;
  }
  ctx->qelHandle = h;
  return 0;
}

// Ends the session only if a handle was stored; a null ctx is accepted.
void kyxoCleanUp(orcObj_t* ctx) {
  if (ctx && ctx->qelHandle) qelTerminate(ctx->qelHandle);
}
#endif

#ifndef KYXO_HAVE_RMANTRC
RMANTrace* rmanTrcClass;
void RMANTrace::trPrintHdr(char*, unsigned) {}
void RMANTrace::trPrintBdy(char*, ...) {}
void RMANTrace::trPrintStr(unsigned char*, int, CharForm) {}
#endif


#ifndef KYXO_HAVE_ERRLOG
/* The error log in QELI_LOG of the option file KYXO_OPTFILE names. */
void kyxoErrorMsg(char* text, int flag) {
  // Used when the variable is unset, the file cannot be opened or it has no QELI_LOG entry.
  std::string dir = ".";
  if (const char* opt = getenv("KYXO_OPTFILE")) {
    if (FILE* f = fopen(opt, "r")) {
      char line[1100];
      while (fgets(line, sizeof line, f)) {
        char key[64], val[1025];
        // The widths leave room for the terminating zero in both arrays. The keyword must match in
        // case, the value ends at the first blank, and the last entry wins.
        if (sscanf(line, "%63s %1024s", key, val) == 2 && strcmp(key, "QELI_LOG") == 0) dir = val;
      }
      fclose(f);
    }
  }
  std::string path = dir + "/kyxoerror.log";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char buf[1100];
  int n = flag == 0 ? snprintf(buf, sizeof buf, "date time TID<%d> ==> %s\n",
                               static_cast<int>(getpid()), text)
                    : snprintf(buf, sizeof buf, "date time %s\n", text);
  // n is the wanted length and can exceed the buffer when the text is cut, so the stored length is
  // measured instead.
  if (n > 0) (void)!::write(fd, buf, strnlen(buf, sizeof buf));
  close(fd);
}

void kyxoGetApiMsg(uint32_t handle, uint8_t, int16_t rc, char* buf) {
  if (!buf) return;
  qelRCMsgIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = qelRCMsgInVersion;
  in.qelHandle = handle;
  in.rc = rc;
  in.bEnglish = 1;
  qelRCMsgOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = qelRCMsgOutVersion;
  out.msg = buf;
  qelRCMsgEx(&in, &out);
}
#endif

#ifndef KYXO_HAVE_EVENTLOG
// Each entry holds only a handle and its text, so the log type and severity given at queue time
// are not kept.
struct CEventLog::Queued {
  std::vector<std::pair<unsigned, std::string>> msgs;
};

namespace {
void sendEvent(unsigned handle, qelLogType type, qelLogSeverity sev, const std::string& text) {
  qelLogExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = qelLogExInVersion;
  in.severity = sev;
  // Eight bytes are the seven characters and the terminating zero.
  memcpy(in.szMessageID, "KQU0599", 8);
  // Without a session handle the event is logged locally, whatever type was asked for.
  in.logType = handle ? type : logLocal;
  // The message field takes a writable pointer, so a private copy is passed instead of the
  // caller's constant string.
  std::string t = text;
  in.message = &t[0];
  qelLogExOut_t out;
  memset(&out, 0, sizeof out);
  qelLogEventEx(handle, &in, &out);
}
}  // namespace

CEventLog::CEventLog(const char*) : m_queue(new Queued) {}
CEventLog::~CEventLog() {
  // Must come before the delete, since sending reads the queue.
  logQueuedMsgs();
  delete m_queue;
}
void CEventLog::initNodeName(const char* node) {
  snprintf(m_nodeName, sizeof m_nodeName, "%s", node ? node : "");
}
void CEventLog::logOrcMsg(unsigned handle, qelLogType type, qelLogSeverity sev, short num, ...) {
  va_list ap;
  va_start(ap, num);
  char* text = nullptr;
  nlEngvsprintf(text, num, ap);
  va_end(ap);
  char head[200];
  snprintf(head, sizeof head, "KYX for Oracle: (%d): =>(%s) ", static_cast<int>(getpid()),
           m_nodeName);
  // A message without catalog text is still sent, with <NULL> in its place, so the event is not
  // lost.
  sendEvent(handle, type, sev, std::string(head) + (text ? text : "<NULL>"));
  free(text);
}
void CEventLog::logApiMsg(unsigned handle, qelLogType type, qelLogSeverity sev, short rc) {
  char text[1025] = "";
  qelRCMsg(handle, rc, text);
  char head[200];
  snprintf(head, sizeof head, "KYX for Oracle: (%d): => (%s) ", static_cast<int>(getpid()),
           m_nodeName);
  sendEvent(handle, type, sev, std::string(head) + text);
}
// The text is fetched now and queued without the process and node prefix that logApiMsg adds.
void CEventLog::queueApiMsg(unsigned handle, qelLogType, qelLogSeverity, short rc) {
  char text[1025] = "";
  qelRCMsg(handle, rc, text);
  m_queue->msgs.push_back({handle, text});
}
void CEventLog::logQueuedMsgs() {
  // Queued messages go out with one fixed type and severity. Clearing the queue afterwards stops
  // the destructor from sending them twice.
  for (auto& m : m_queue->msgs) sendEvent(m.first, logBoth, logSevInfo, m.second);
  m_queue->msgs.clear();
}
#endif

#ifndef KYXO_HAVE_OBJNAME
// With file space "/aqelorc" and piece "df_1" the name becomes "/aqelorc", "/" and "/df_1".
void pskyxoFillObjName(orcObj_t* ctx, char* piece) {
  memset(&ctx->objName, 0, sizeof ctx->objName);
  snprintf(ctx->objName.fs, sizeof ctx->objName.fs, "%s", ctx->optValues[KYXO_OPT_FS]);
  snprintf(ctx->objName.hl, sizeof ctx->objName.hl, "/");
  snprintf(ctx->objName.ll, sizeof ctx->objName.ll, "/%s", piece);
  ctx->objName.objType = 1;
}

short kyxoRegFS(orcObj_t* ctx) {
  S_regFSData r;
  memset(&r, 0, sizeof r);
  r.stVersion = regFSDataVersion;
  r.fsName = ctx->optValues[KYXO_OPT_FS];
  r.fsType = const_cast<char*>("ORACLE");
  // The text is copied without a terminating zero, so this length must equal its 14 characters.
  r.fsAttr.unixFSAttr.fsInfoLength = 14;
  memcpy(r.fsAttr.unixFSAttr.fsInfo, "KYX for Oracle", 14);
  short rc = qelRegisterFS(ctx->qelHandle, &r);
  // An existing file space is no error worth a message, but its code is still returned, so the
  // caller has to accept it.
  if (rc != 0 && rc != QEL_RC_FS_EXISTS) kyxoGetApiMsg(ctx->qelHandle, 0, rc, ctx->nativeMsg);
  return rc;
}

short pskyxoUpdateFS(orcObj_t* ctx) {
  S_qelFSUpd u;
  memset(&u, 0, sizeof u);
  u.stVersion = qelFSUpdVersion;
  u.fsType = const_cast<char*>("ORACLE");
  // The API takes 64-bit counts as two halves: 5368709120 bytes become hi 1 and lo 1073741824.
  u.occupancy.hi = static_cast<dsUint32_t>(ctx->bytesMoved >> 32);
  u.occupancy.lo = static_cast<dsUint32_t>(ctx->bytesMoved);
  u.dbSize.hi = static_cast<dsUint32_t>(ctx->dbSize >> 32);
  u.dbSize.lo = static_cast<dsUint32_t>(ctx->dbSize);
  short rc = qelUpdateFS(ctx->qelHandle, ctx->optValues[KYXO_OPT_FS], &u, 0x200030);
  if (rc != 0) kyxoGetApiMsg(ctx->qelHandle, 0, rc, ctx->nativeMsg);
  return rc;
}

// Tells whether the object named in ctx->objName exists, so pskyxoFillObjName has to run first. If
// found, its ID is left in ctx->objId.
short kyxoQueryObj(orcObj_t* ctx) {
  if (!ctx) return 2539;
  qryBackupData q;
  memset(&q, 0, sizeof q);
  q.stVersion = qryBackupDataVersion;
  q.objName = &ctx->objName;
  q.owner = ctx->optValues[KYXO_OPT_OWNER];
  q.objState = 1;
  short rc = qelBeginQuery(ctx->qelHandle, qtBackup, &q);
  // A file space that is not there cannot hold the object, so this counts as absent and not as a
  // failure.
  if (rc == QEL_RC_FS_NOT_FOUND) return KYXO_OBJ_ABSENT;
  if (rc != 0) {
    kyxoGetApiMsg(ctx->qelHandle, 0, rc, ctx->nativeMsg);
    return -1;
  }
  S_qryRespBackupData resp;
  DataBlk blk;
  memset(&blk, 0, sizeof blk);
  blk.stVersion = DataBlkVersion;
  blk.bufferLen = sizeof resp;
  // Each fetch writes its answer into resp, which is why the loop clears resp and sets its version
  // again every time.
  blk.bufferPtr = reinterpret_cast<char*>(&resp);
  for (;;) {
    memset(&resp, 0, sizeof resp);
    resp.stVersion = qryRespBackupDataVersion;
    rc = qelGetNextQObj(ctx->qelHandle, &blk);
    if (rc != QEL_RC_MORE_DATA) break;
    // With several matches the last one returned wins.
    ctx->objId = resp.objId;
  }
  // Runs on every way out of the loop, so the query is closed before the session is used again.
  // Its own result is not stored, which keeps rc for the tests below.
  qelEndQuery(ctx->qelHandle);
  if (rc == QEL_RC_FINISHED) return KYXO_OBJ_EXISTS;
  if (rc == QEL_RC_NO_MATCH) return KYXO_OBJ_ABSENT;
  kyxoGetApiMsg(ctx->qelHandle, 0, rc, ctx->nativeMsg);
  return rc;
}
#endif

#ifndef KYXO_HAVE_SIZE
uint64_t protectSize() { return 0; }
#endif

