/* Higher operations of the binding class: message texts, the API error
   logger, the version check, sign-on and sign-off, filespace registration,
   set-up data, the options override and the server-log writers. */
#include <cstdint>
#include <cstring>

#include "agents/common/actlog.h"
#include "agents/common/agtmem.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"

namespace {

enum {
  kOptionsMax = 1024,   /* characters of a sign-on's options text */
  // This size includes the terminator, so a password has at most 64 characters; kOptionsMax
  // excludes it, which is why the options buffer is declared one larger.
  kPasswordSize = 65,
  kErrorLineSize = KYX_TRACE_LINE_SIZE
};

// Cuts a pointer to the width of the %#x conversion. The result is meant for trace lines and
// cannot be turned back into a pointer.
inline unsigned addr(const void* p) { return (unsigned)(uintptr_t)p; }
// Keeps a null pointer from reaching a %s conversion.
inline const char* shown(const char* s) { return s ? s : charNullString; }

// Copies at most size - 1 characters and terminates the result, so size must be at least 1. A null
// source gives an empty text, and a longer one is cut silently: with size 65, a text of 70
// characters keeps its first 64. The two buffers must not overlap, because memcpy is used.
void copyText(char* dst, size_t size, const char* src) {
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

/* Overwrites a password buffer so that no copy outlives its use. */
void wipe(char* p, size_t n) {
  // Writing through a volatile pointer stops the compiler from dropping the stores to a buffer
  // that is not read again.
  volatile char* v = p;
  while (n--) *v++ = 0;
}

}  // namespace

/* ---- set-up data and options ---- */

void DQelApi::SetSetupData(QelApiSetupInfo_t* info) {
  KYXTRACE(TR_API, "Enter & Exit %s\n", "DQelApi::SetSetupData()");
  // Just the pointer is kept, so the record must outlive its use through this object.
  m_QelApiSetupInfoP = info;
}

void DQelApi::SetOptionsOverride(char* text) {
  static const char kName[] = "DQelApi::SetOptionsOverride()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  // A null text leaves the current override as it is; to clear it, pass an empty text, which Logon
  // then skips.
  if (!text) return;
  // A text that does not fit is refused as a whole rather than cut, and the previous override
  // stays in force.
  if (strlen(text) > sizeof m_szOptionsOverride - 1) {
    KYXTRACE(TR_API, "Error setting options override. Max length exceeded.\n");
  } else {
    copyText(m_szOptionsOverride, sizeof m_szOptionsOverride, text);
  }
  KYXTRACE(TR_API, "Exit %s\n", kName);
}

/* ---- messages and errors ---- */

dsInt16_t DQelApi::AgtQelRCMsg(DBaseApiStatus* status, dsUint32_t handle, dsInt16_t rc,
                               char* dst, unsigned size, dsUint32_t* fullLen) {
  static const char kName[] = "DQelApi::AgtQelRCMsg()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  char text[QEL_MAX_RC_MSG_LENGTH + 1] = "";
  dsInt16_t msgRc = dqelRCMsg(status, handle, rc, text);
  text[sizeof text - 1] = '\0';
  // If the lookup fails, the length counts as zero, so dst receives an empty text rather than
  // whatever the call left behind.
  size_t len = msgRc == 0 ? strlen(text) : 0;
  if (dst && size > 0) {
    // The text is cut to the caller's buffer while fullLen reports the uncut length. A text of 100
    // characters with size 10 gives 9 characters and a fullLen of 100, which tells the caller that
    // something is missing.
    size_t n = len < size - 1 ? len : size - 1;
    memcpy(dst, text, n);
    dst[n] = '\0';
  }
  if (fullLen) *fullLen = (dsUint32_t)len;
  KYXTRACE(TR_API, "Exit %s rc = %d\n", kName, (int)msgRc);
  return msgRc;
}

// Produces the message text of rc, ending in a newline, and sends the same text to the server log.
// A zero rc gives an empty text and no log entry. buffer and len may both be null if the caller
// wants just the log entry.
void DQelApi::GetApiError(DBaseApiStatus* status, dsUint32_t handle, dsInt16_t rc, char* buffer,
                          unsigned size, dsUint32_t* len) {
  static const char kName[] = "DQelApi::GetApiError()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  if (rc == 0) {
    if (buffer && size > 0) buffer[0] = '\0';
    if (len) *len = 0;
    KYXTRACE(TR_API, "Exit %s AgtQelRCMsg rc = %d\n", kName, 0);
    return;
  }
  // The 64 spare bytes hold the newline and terminator after a message of maximum length. They
  // also suffice for the substitute text, which takes at most 42 characters with a code such as
  // -32768.
  char text[QEL_MAX_RC_MSG_LENGTH + 64];
  dsUint32_t n = 0;
  dsInt16_t msgRc = AgtQelRCMsg(status, handle, rc, text, QEL_MAX_RC_MSG_LENGTH + 1, &n);
  if (msgRc != 0 || n == 0)
    snprintf(text, sizeof text, "no text returned for AQEL Api error %d", (int)rc);
  size_t full = strlen(text);
  text[full++] = '\n';
  text[full] = '\0';
  if (buffer && size > 0) {
    size_t k = full < size - 1 ? full : size - 1;
    memcpy(buffer, text, k);
    buffer[k] = '\0';
  }
  // The length counts the newline but not the terminator, and it is the full length even when
  // buffer received less. LogApiError relies on this to detect a cut message.
  if (len) *len = (dsUint32_t)full;
  writeAqelServerLog(status, handle, 0, text, nullptr);
  KYXTRACE(TR_API, "Exit %s AgtQelRCMsg rc = %d\n", kName, (int)msgRc);
}

// Builds one line from the error code, the function name and the API's message, then passes it to
// the activity log and the trace. A stack buffer is tried first, and a heap buffer is used if the
// line does not fit.
void DQelApi::LogApiError(DBaseApiStatus* status, dsUint32_t handle, dsInt16_t rc,
                          char* function) {
  static const char kName[] = "DQelApi::LogApiError()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  if (rc == 0) return;
  char line[kErrorLineSize];
  int prefix = snprintf(line, sizeof line, "error %d returned from %s: ", (int)rc,
                        function ? function : charNullString);
  if (prefix < 0) prefix = 0;
  // snprintf returns the length the prefix would need, which may exceed the buffer. fitted is the
  // part really stored, so line + fitted stays inside the buffer with at least one byte left for
  // the terminator.
  size_t fitted = (size_t)prefix < sizeof line ? (size_t)prefix : sizeof line - 1;
  dsUint32_t textLen = 0;
  GetApiError(status, handle, rc, line + fitted, (unsigned)(sizeof line - fitted), &textLen);
  char* out = line;
  char* big = nullptr;
  // Both terms are uncut lengths, so their sum shows whether the line was complete. If the buffer
  // had 512 bytes, a prefix of 30 and a text of 500 would make 530, and need would become 532.
  if ((size_t)prefix + textLen >= sizeof line) {
    KYXTRACE(TR_API, "message was truncated, trying again\n");
    size_t need = (size_t)prefix + textLen + 2;
    // If this allocation fails, out still points to the cut line, so a shortened message is logged
    // instead of none.
    big = static_cast<char*>(agtMalloc(TR_FILE, __LINE__, need));
    if (big) {
      snprintf(big, need, "error %d returned from %s: ", (int)rc,
               function ? function : charNullString);
      GetApiError(status, handle, rc, big + prefix, (unsigned)(need - prefix), &textLen);
      out = big;
    }
  }
  if (logClass) logClass->LogActivityLog(out);
  KYXTRACE(TR_API, "%s", out);
  if (big) agtFree(&big, TR_FILE, __LINE__);
  KYXTRACE(TR_API, "Exit %s\n", kName);
}

int DQelApi::checkCompatibility(DBaseApiStatus* status, qelApiVersionEx* version) {
  static const char kName[] = "DQelApi::checkCompatibility()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  qelApiVersionEx local;
  qelApiVersionEx* v = version ? version : &local;
  // The record is cleared before the query, whose return code is not checked. If nothing is filled
  // in, the runtime figure works out as 0.
  memset(v, 0, sizeof *v);
  v->stVersion = qelApiVersionExVersion;
  dqelQueryApiVersionEx(status, v);
  KYXTRACE(TR_API, "%s: VYR API (Actual): runtime = %d/%d/%d/%d\n", kName, v->version,
           v->release, v->level, v->subLevel);
  // Packs the version into one number for the comparison with KYX_API_COMPILE_LEVEL: 7/1/4 gives
  // 70000 + 1000 + 400 = 71400. The sub-level takes no part. A runtime below the compile level
  // returns 107.
  int runtime = v->version * 10000 + v->release * 1000 + v->level * 100;
  KYXTRACE(TR_API, "%s: VYR API:runtime=%d, VYR API:compiletime=%d\n", kName, runtime,
           (int)KYX_API_COMPILE_LEVEL);
  int rc = runtime < KYX_API_COMPILE_LEVEL ? 107 : 0;
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

/* ---- sessions ---- */

dsInt16_t DQelApi::Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, dsUint32_t* handleOut,
                         char* nodeIn, char* asNode, char* owner, char* passwordIn,
                         char* newPasswordIn, char* optFileIn, qelPasswordCallback_t callback) {
  static const char kName[] = "DQelApi::Logon()";
  KYXTRACE(TR_API,
           "Enter %s\n  sessInfo   : %#x\n  handle     : %#x\n  callback   : %#x\n"
           "  node       : %s\n  asNode     : %s\n  owner      : %s\n  optFile    : %s\n"
           "  override   : %s\n",
           kName, addr(sessInfo), addr(handleOut), addr((const void*)callback), shown(nodeIn),
           shown(asNode), shown(owner), shown(optFileIn), m_szOptionsOverride);

  /* Local copies: the arguments may be this object's own members, which
     the logon data overwrites. */
  char node[sizeof m_szNodeName], optFile[sizeof m_szOptFile];
  char password[kPasswordSize] = "", newPassword[kPasswordSize] = "";
  copyText(optFile, sizeof optFile, optFileIn);
  if (passwordIn && *passwordIn) copyText(password, sizeof password, passwordIn);
  if (newPasswordIn && *newPasswordIn) copyText(newPassword, sizeof newPassword, newPasswordIn);

  if (sessInfo) {
    memset(sessInfo, 0, sizeof *sessInfo);
    sessInfo->stVersion = ApiSessInfoVersion;
  }
  dsUint32_t handle = 0;
  if (handleOut) *handleOut = 0;

  optStruct opts;
  memset(&opts, 0, sizeof opts);
  dsInt16_t rc = dqelQueryCliOptions(status, &opts);
  if (rc != 0) KYXTRACE(TR_API, "%s: qelQueryCliOptions rc = %d\n", kName, (int)rc);
  copyText(node, sizeof node, nodeIn && *nodeIn ? nodeIn : opts.nodeName);
  const int passwordAccess = opts.passwordAccess;

  auto storeLogonData = [&]() {
    if (handleOut) *handleOut = handle;
    copyText(m_szOptFile, sizeof m_szOptFile, optFile);
    copyText(m_szNodeName, sizeof m_szNodeName, node);
    copyText(m_szPassword, sizeof m_szPassword, password);
    m_pfnPasswordCallback = callback;
  };
  /* Asks the callback for a password into out; 0, or 101/failRc. */
  auto askCallback = [&](short reason, char* out, dsInt16_t failRc) -> dsInt16_t {
    KYXTRACE(TR_API, "Calling the password callback...\n");
    out[0] = '\0';
    int intRc = callback ? callback(reason, passwordAccess, password, node, out, kPasswordSize,
                                    m_szPassword)
                         : (int)failRc;
    out[kPasswordSize - 1] = '\0';
    KYXTRACE(TR_API, "Returned from the password callback, intRc = %d\n", intRc);
    if (out[0] != '\0') return 0;
    if (intRc == 101) {
      KYXTRACE(TR_API, "The password callback cancelled by the user.\n");
      return 101;
    }
    KYXTRACE(TR_API, "The password callback did not return a password.\n");
    return failRc;
  };

  bool retryWithCallback = false;
  for (int attempt = 0;; attempt++) {
    if ((passwordAccess == QEL_PASSWD_PROMPT && password[0] == '\0') || retryWithCallback) {
      char answer[kPasswordSize];
      rc = askCallback(137, answer, 137);
      if (rc == 0) copyText(password, sizeof password, answer);
      wipe(answer, sizeof answer);
      if (rc != 0) break;
    }

    char options[kOptionsMax + 1] = "";
    size_t used = 0;
    if (asNode && strlen(asNode) > 1) {
      int n = snprintf(options, sizeof options, " -ASNODE=%s", asNode);
      if (n < 0 || (size_t)n > kOptionsMax) {
        /* A cut as-node would sign on for another node. */
        KYXTRACE(TR_API, "Error - the as-node name is too long to use.\n");
        rc = QEL_RC_INVALID_PARM;
        break;
      }
      used = (size_t)n;
    }
    if (m_szOptionsOverride[0]) {
      if (used + 1 + strlen(m_szOptionsOverride) <= kOptionsMax)
        (void)!snprintf(options + used, sizeof options - used, " %s", m_szOptionsOverride);
      else
        KYXTRACE(TR_API, "Error - m_szOptionsOverride is too long to use.\n");
    }

    qelApiVersionEx apiVersion = {qelApiVersionExVersion, QEL_API_VERSION, QEL_API_RELEASE, QEL_API_LEVEL,
                                  QEL_API_SUBLEVEL};
    qelInitExIn_t in;
    memset(&in, 0, sizeof in);
    in.stVersion = qelInitExInVersion;
    in.apiVersionExP = &apiVersion;
    in.clientNodeNameP = node;
    in.clientOwnerNameP = nullptr;
    in.clientPasswordP = password;
    in.applicationTypeP = const_cast<char*>("KYX Oracle SUN");
    in.configfile = optFile;
    in.options = options;
    in.bNoPrompt = 1;
    qelInitExOut_t out;
    memset(&out, 0, sizeof out);
    out.stVersion = qelInitExOutVersion;
    KYXTRACE(TR_API,
             "Calling QELINITEX()...\n  apiBuildVersionEx : %d.%d.%d.%d.%d\n"
             "  nodeNameP         : %#x\n  applicationType   : %s\n  optFileP          : %#x\n"
             "  szOptions         : %s\n",
             apiVersion.stVersion, apiVersion.version, apiVersion.release, apiVersion.level,
             apiVersion.subLevel, addr(in.clientNodeNameP), in.applicationTypeP,
             addr(in.configfile), options);
    rc = dqelInitEx(status, &handle, &in, &out);
    if (rc == 0) {
      KYXTRACE(TR_API,
               "%s: QELINITEX() was successful.\n   qelHandle             : %#x\n"
               "   userNameAuthorities   : %d\n   infoRC                : %d\n"
               "   aqelServerName        : <%s>\n   Server V.R.M.L        : %d.%d.%d.%d\n",
               kName, handle, out.userNameAuthorities, out.infoRC, out.aqelServerName,
               out.serverVer, out.serverRel, out.serverLev, out.serverSubLev);
      if (out.infoRC == QEL_RC_SESSION_CANCELLED) {
        KYXTRACE(TR_API, "Terminating a cancelled session infoRC %d\n", out.infoRC);
        dqelTerminate(status, handle);
        handle = 0;
        wipe(password, sizeof password);
        wipe(newPassword, sizeof newPassword);
        KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, QEL_RC_SESSION_CANCELLED);
        return QEL_RC_SESSION_CANCELLED;
      }
      storeLogonData();
      break;
    }
    if (TR_API) {
      char msg[QEL_MAX_RC_MSG_LENGTH + 1];
      AgtQelRCMsg(status, handle, rc, msg, sizeof msg, nullptr);
      KYXTRACE(TR_API, "QELINITEX() failed, rc = %d, infoRC = %d, msg = %s\n", (int)rc,
               out.infoRC, msg);
    }
    if (isAuthFailure(rc) && newPassword[0] == '\0' && passwordAccess == QEL_PASSWD_GENERATE &&
        attempt == 0) {
      retryWithCallback = true;
      continue;
    }
    break;
  }

  /* An expired password, or a new one asked for: change it. */
  if (rc == QEL_RC_PWD_EXPIRED || (rc == 0 && newPassword[0] != '\0')) {
    dsInt16_t changeRc = 0;
    if (newPassword[0] == '\0') changeRc = askCallback(52, newPassword, rc);
    if (changeRc == 0) {
      KYXTRACE(TR_API, "Calling QELCHANGEPW()...\n  qelHandle   : %#x\n  newPasswordP: %#x\n",
               handle, addr(newPassword));
      changeRc = dqelChangePW(status, handle, password, newPassword);
      if (changeRc == 0) {
        copyText(password, sizeof password, newPassword);
      } else {
        char msg[QEL_MAX_RC_MSG_LENGTH + 1];
        AgtQelRCMsg(status, handle, changeRc, msg, sizeof msg, nullptr);
        KYXTRACE(TR_API, "QELCHANGEPW() failed, rc = %d, msg = %s\n", (int)changeRc, msg);
      }
    }
    rc = changeRc;
  }

  if (rc == 0) {
    storeLogonData();
    if (sessInfo) {
      rc = dqelQuerySessInfo(status, handle, sessInfo);
      if (rc != 0) {
        char msg[QEL_MAX_RC_MSG_LENGTH + 1];
        AgtQelRCMsg(status, handle, rc, msg, sizeof msg, nullptr);
        KYXTRACE(TR_API, "QELQUERYSESSINFO() failed, rc = %d, msg = %s\n", (int)rc, msg);
      }
    }
  }
  if (rc != 0 && handle != 0) {
    /* No session is left open behind a failed logon. */
    dqelTerminate(status, handle);
    handle = 0;
    if (handleOut) *handleOut = 0;
  }
  wipe(password, sizeof password);
  wipe(newPassword, sizeof newPassword);

  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, (int)rc);
  KYXTRACE(TR_API, "  qelHandle: %#x\n", handle);
  if (rc == 0 && sessInfo) {
    const ApiSessInfo& s = *sessInfo;
    KYXTRACE(TR_API,
             "qelSessInfo:\n  stVersion      : %d\n  serverHost     : %s\n"
             "  serverPort     : %d\n  serverType     : %s\n  serverVer      : %d\n"
             "  serverRel      : %d\n  serverLev      : %d\n  serverSubLev   : %d\n"
             "  nodeType       : %s\n  fsdelim        : %c\n  hldelim        : %c\n"
             "  compression    : %d\n  archDel        : %d\n  backDel        : %d\n"
             "  maxBytesPerTxn : %u\n  maxObjPerTxn   : %d\n  id             : %s\n"
             "  owner          : %s\n  configfile     : %s\n  no trace       : %d\n"
             "  domain name    : %s\n  policy name    : %s\n  default MC name: %s\n"
             "  back retention : %d\n  archive ret.   : %d\n  aqelServerName : %s\n",
             s.stVersion, s.serverHost, s.serverPort, s.serverType, s.serverVer, s.serverRel,
             s.serverLev, s.serverSubLev, s.nodeType, s.fsdelim ? s.fsdelim : ' ',
             s.hldelim ? s.hldelim : ' ', s.compression, s.archDel, s.backDel, s.maxBytesPerTxn,
             s.maxObjPerTxn, s.id, s.owner, s.confFile, s.opNoTrace, s.domainName,
             s.policySetName, s.dfltMCName, s.gpBackRetn, s.gpArchRetn, s.aqelServerName);
  }
  return rc;
}

// Signs on with the data held in the members, such as that stored by an earlier Logon. No as-node
// and no new password are passed on.
dsInt16_t DQelApi::Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, dsUint32_t* handle) {
  return Logon(status, sessInfo, handle, m_szNodeName, nullptr, nullptr, m_szPassword, nullptr,
               m_szOptFile, m_pfnPasswordCallback);
}

// A null info is refused before anything is contacted; the handle is cleared, but sessInfo is left
// untouched.
dsInt16_t DQelApi::Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, dsUint32_t* handle,
                         QelApiLogonInfo_t* info) {
  if (!info) {
    if (handle) *handle = 0;
    return QEL_RC_INVALID_PARM;
  }
  return Logon(status, sessInfo, handle, info->node, nullptr, nullptr, info->password,
               info->newPassword, info->optFile, info->callback);
}

// Differs from the overload above in passing on an as-node and in taking the current password from
// m_szPassword; info still supplies the new password.
dsInt16_t DQelApi::Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, dsUint32_t* handle,
                         QelApiLogonInfo_t* info, char* asNode) {
  if (!info) {
    if (handle) *handle = 0;
    return QEL_RC_INVALID_PARM;
  }
  return Logon(status, sessInfo, handle, info->node, asNode, nullptr, m_szPassword,
               info->newPassword, info->optFile, info->callback);
}

// Ends the session but leaves the stored logon data alone, so the short Logon can sign on again.
// The handle is passed by value, so the caller must discard its own copy.
dsInt16_t DQelApi::Logoff(DBaseApiStatus* status, dsUint32_t handle) {
  static const char kName[] = "DQelApi::Logoff()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  dsInt16_t rc = dqelTerminate(status, handle);
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, (int)rc);
  return rc;
}

dsInt16_t DQelApi::registerFilespace(DBaseApiStatus* status, dsUint32_t handle,
                                     S_regFSData* data) {
  static const char kName[] = "DQelApi::registerFilespace()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  dsInt16_t rc = dqelRegisterFS(status, handle, data);
  // A filespace that is already registered counts as success, so callers can register without
  // checking first.
  if (rc == QEL_RC_FS_EXISTS) rc = 0;
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, (int)rc);
  return rc;
}

/* ---- server log ---- */

void DQelApi::writeAqelServerLog(DBaseApiStatus* status, dsUint32_t handle, dsUint32_t severity,
                                 char* text, char* messageId) {
  static const char kName[] = "DQelApi::writeAqelServerLog()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  qelLogExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = qelLogExInVersion;
  in.severity = severity;
  // A null messageId, as GetApiError passes, becomes an empty ID, and one that is too long is cut
  // to the field.
  copyText(in.szMessageID, sizeof in.szMessageID, messageId);
  in.logType = logServer;
  in.message = text;
  qelLogExOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = qelLogExOutVersion;
  // The result goes to the trace alone. The method returns nothing, so a failed log entry does not
  // disturb the error handling that asked for it.
  dsInt16_t rc = dqelLogEventEx(status, handle, &in, &out);
  KYXTRACE(TR_API, "Exit %s, qelLogEventEx rc = %d\n", kName, (int)rc);
}

void DQelApi::writeLogMessage(DBaseApiStatus* status, dsUint32_t handle, dsUint32_t logType,
                              dsUint32_t msgNum, dsUint8_t count, char** inserts) {
  static const char kName[] = "DQelApi::writeLogMessage()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  qelLogMessageIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = qelLogMessageInVersion;
  // The handle travels inside the record, because dqelLogMessage takes no handle argument, unlike
  // dqelLogEventEx.
  in.qelHandle = handle;
  in.logType = logType;
  in.msgNum = msgNum;
  const unsigned max = sizeof in.insertArray / sizeof in.insertArray[0];
  // Limits the count to the size of insertArray and treats a null array as having no inserts. If
  // the array had 10 entries, a count of 12 would send the first 10 and drop the last two.
  unsigned n = inserts ? (count < max ? count : max) : 0;
  in.numInserts = (dsUint8_t)n;
  for (unsigned i = 0; i < n; i++) {
    // The pointers are handed on as they are, so the caller's texts must stay valid until
    // dqelLogMessage has returned.
    in.insertArray[i] = inserts[i];
    KYXTRACE(TR_API, "logMessageInData.insertArray[%d] = %s\n", (int)i, shown(inserts[i]));
  }
  qelLogMessageOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = 1;
  dsInt16_t rc = dqelLogMessage(status, &in, &out);
  KYXTRACE(TR_API, "Exit %s, qelLogMessage rc = %d\n", kName, (int)rc);
}
