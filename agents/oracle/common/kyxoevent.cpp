/* Server event log: catalog messages and API return-code texts for the
   server's event table and the local log, sent at once or queued. */
#include "agents/oracle/common/kyxoevent.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/nls/nlsinsert.h"
#include "kyx_config.h"

namespace {

const char kMsgId[] = "KQU0599";
const char kAppName[] = "KYX Oracle SUN";
const char kPlatform[] = "64bit";
const size_t kTextSize = 1025;

/* Bounded copy; the target always ends in NUL. */
void copyText(char* dst, size_t size, const char* src) {
  snprintf(dst, size, "%s", src ? src : "");
}

/* Event input record of one message; immediate events carry the application,
   platform and version, flushed ones leave them empty. */
void fillEvent(qelLogExIn_t& in, qelLogSeverity severity, char* text, bool withApp) {
  memset(&in, 0, sizeof in);
  in.stVersion = 2;
  in.severity = severity;
  memcpy(in.szMessageID, kMsgId, sizeof kMsgId);
  in.message = text;
  if (withApp) {
    copyText(in.appName, sizeof in.appName, kAppName);
    copyText(in.osPlatform, sizeof in.osPlatform, kPlatform);
    copyText(in.appVersion, sizeof in.appVersion, KYX_VERSION_TEXT);
  }
}

/* One event of the given log type; the server's code, 0 without a binding. */
dsInt16_t sendEvent(dsUint32_t handle, qelLogExIn_t& in, qelLogType logType) {
  if (!gQelApiObjP) return 0;
  qelLogExOut_t out;
  memset(&out, 0, sizeof out);
  in.logType = logType;
  return gQelApiObjP->dqelLogEventEx(QelApiStatusObjP, handle, &in, &out);
}

/* Catalog texts from one set of inserts: each text gets its own copy. */
void makeOrcTexts(bool national, bool english, short msgNum, va_list ap, char*& natText,
                  char*& engText) {
  natText = engText = nullptr;
  if (national) {
    va_list c;
    va_copy(c, ap);
    nlvsprintf(natText, msgNum, c);
    va_end(c);
  }
  if (english) {
    va_list c;
    va_copy(c, ap);
    nlEngvsprintf(engText, msgNum, c);
    va_end(c);
  }
}

/* API texts of a return code: English through the extended call, national
   through the plain one. */
void getApiTexts(dsUint32_t handle, short rc, char* english, char* national) {
  english[0] = national[0] = '\0';
  if (!gQelApiObjP) return;
  qelRCMsgIn_t in;
  qelRCMsgOut_t out;
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  in.stVersion = 1;
  in.qelHandle = handle;
  in.rc = rc;
  in.bEnglish = 1;
  out.stVersion = 1;
  out.msg = english;
  gQelApiObjP->dqelRCMsgEx(QelApiStatusObjP, &in, &out);
  gQelApiObjP->dqelRCMsg(QelApiStatusObjP, handle, rc, national);
  english[kTextSize - 1] = national[kTextSize - 1] = '\0';
}

void freeText(char*& text) { agtFree(reinterpret_cast<void**>(&text), TR_FILE, __LINE__); }

/* Event text: the header with the process id and node name, one blank, the
   body; cut to the 1,025-byte area. */
void buildText(char* out, bool apiForm, const char* node, const char* body) {
  int n = snprintf(out, kTextSize,
                   apiForm ? "KYX for Oracle: (%d): => (%s) " : "KYX for Oracle: (%d): =>(%s) ",
                   (int)pskyxoGetID(), node);
  if (n < 0) n = 0;
  size_t used = static_cast<size_t>(n) < kTextSize ? static_cast<size_t>(n) : kTextSize - 1;
  size_t len = strnlen(body, kTextSize);
  if (len > kTextSize - 1 - used) len = kTextSize - 1 - used;
  memcpy(out + used, body, len);
  out[used + len] = '\0';
}

}  // namespace

CEventLog::CEventLog(const char* funcName) {
  copyText(m_funcName, sizeof m_funcName, funcName);
  m_nodeName[0] = '\0';
}

CEventLog::~CEventLog() {
  logQueuedMsgs();
  m_msgQueue.freeAll();
}

void CEventLog::initNodeName(const char* node) { copyText(m_nodeName, sizeof m_nodeName, node); }

void CEventLog::logOrcMsg(unsigned handle, qelLogType type, qelLogSeverity severity, short msgNum,
                          ...) {
  if (msgNum == 2041) return;
  if (handle == 0) type = logLocal;
  bool national = type != logServer, english = type != logLocal;
  char *natText, *engText;
  va_list ap;
  va_start(ap, msgNum);
  makeOrcTexts(national, english, msgNum, ap, natText, engText);
  va_end(ap);

  char text[kTextSize];
  qelLogExIn_t in;
  fillEvent(in, severity, text, true);
  char* placeholder = getNullString(static_cast<const char*>(nullptr));
  if (national) {
    buildText(text, false, m_nodeName, natText ? natText : placeholder);
    sendEvent(handle, in, logLocal);
  }
  if (english) {
    buildText(text, false, m_nodeName, engText ? engText : placeholder);
    sendEvent(handle, in, logServer);
  }
  freeText(natText);
  freeText(engText);
}

void CEventLog::queueOrcMsg(unsigned handle, qelLogType type, qelLogSeverity severity, short msgNum,
                            ...) {
  if (msgNum == 2041) return;
  /* Without a session the flush sends the national text, so it is made then
     whatever the type. */
  bool national = type != logServer || handle == 0, english = type != logLocal;
  char *natText, *engText;
  va_list ap;
  va_start(ap, msgNum);
  makeOrcTexts(national, english, msgNum, ap, natText, engText);
  va_end(ap);

  logMsgInfo_t info;
  memset(&info, 0, sizeof info);
  info.handle = handle;
  info.logType = type;
  info.severity = severity;
  if (natText) copyText(info.nationalMsg, sizeof info.nationalMsg, natText);
  if (engText) copyText(info.englishMsg, sizeof info.englishMsg, engText);
  m_msgQueue.addTail(info, 0);
  freeText(natText);
  freeText(engText);
}

void CEventLog::logApiMsg(unsigned handle, qelLogType type, qelLogSeverity severity, short rc) {
  if (handle == 0) type = logLocal;
  char english[kTextSize], national[kTextSize];
  getApiTexts(handle, rc, english, national);

  char text[kTextSize];
  qelLogExIn_t in;
  fillEvent(in, severity, text, true);
  if (type != logServer) {
    buildText(text, true, m_nodeName, national);
    sendEvent(handle, in, logLocal);
  }
  if (type != logLocal) {
    buildText(text, true, m_nodeName, english);
    sendEvent(handle, in, logServer);
  }
}

void CEventLog::queueApiMsg(unsigned handle, qelLogType type, qelLogSeverity severity, short rc) {
  logMsgInfo_t info;
  memset(&info, 0, sizeof info);
  getApiTexts(handle, rc, info.englishMsg, info.nationalMsg);
  info.handle = handle;
  info.logType = type;
  info.severity = severity;
  m_msgQueue.addTail(info, 0);
}

void CEventLog::logQueuedMsgs() {
  char text[kTextSize];
  logMsgInfo_t* msg = m_msgQueue.getFirst();
  while (msg) {
    qelLogType type = msg->handle ? msg->logType : logLocal;
    qelLogExIn_t in;
    fillEvent(in, msg->severity, text, false);
    dsInt16_t rc = 0;
    if (type != logServer) {
      buildText(text, false, m_nodeName, msg->nationalMsg);
      rc = sendEvent(msg->handle, in, logLocal);
    }
    if (type != logLocal) {
      buildText(text, false, m_nodeName, msg->englishMsg);
      rc = sendEvent(msg->handle, in, logServer);
    }
    if (rc == QEL_RC_EVENTLOG_REFUSED) return;
    msg = m_msgQueue.remove(msg);
  }
}
