/* Policy manager: management-class details and composed policy commands. */
#include "agents/common/vyrpolicy.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/common/actlog.h"
#include "agents/common/agtmem.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "common/nls/nlsinsert.h"
#include "common/string/strfn.h"

const char kVyrAdminCmdPrefix[] = "*Rpx*";

namespace {

const int kRcNoMemory = 102;
const int kRcInvalidArg = 109;
const int kRcApiFailed = 418;
// buildCommand returns this, not 0, once the text is composed; the command itself is not sent
// here.
const int kRcBuilt = 419;
const int kNoLimit = 10000;
// 30 characters and the end mark.
const size_t kNameField = 31; /* the policy's name fields */

const char* showText(const char* s) { return s ? s : charNullString; }

/* The API's text of rc into msg (1024 bytes and more). */
void apiText(DBaseApiStatus* status, dsUint32_t handle, dsInt16_t rc, char* msg) {
  char text[QEL_MAX_RC_MSG_LENGTH + 1];
  // Empty from the start, so msg becomes empty if the API supplies no text.
  text[0] = '\0';
  gQelApiObjP->dqelRCMsg(status, handle, rc, text);
  text[sizeof text - 1] = '\0';
  (void)!snprintf(msg, 1024, "%s", text);
}

/* A name field of the policy as a terminated text (cut to 30 characters). */
void fieldText(char (&dst)[kNameField], const char* src) {
  size_t n = strnlen(src, kNameField - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

/* A name that can stand in an administrative command as one word: 1 to 30
   letters, digits or the marks "_.-+&". Anything else (blanks, '=', quotes,
   separators, control or non-ASCII bytes) could change what the command
   says, so such a name is refused rather than composed. */
bool plainServerName(const char* field) {
  size_t n = strnlen(field, kNameField);
  // A field without an end mark in its 31 bytes gives n = 31 and is refused, so such a field never
  // reaches a %s of a command.
  if (n == 0 || n >= kNameField) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)field[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '.' || c == '-' || c == '+' || c == '&';
    if (!ok) return false;
  }
  return true;
}

/* Every name of a copy-group policy is a plain server name. */
bool plainPolicyNames(const S_vyrSimplePolicy& p) {
  return plainServerName(p.m_szDomainName) && plainServerName(p.m_szPolicySetName) &&
         plainServerName(p.m_szMgmtClassName) && plainServerName(p.m_szCGName);
}

/* "%d" of a limit, or the text of "no limit" for 10000 and more. */
void limitText(int32_t value, char* out, size_t size) {
  // 9999 is shown as a number, 10000 as the text of message 533, or as "No Limit" if that message
  // yields nothing. The message text is allocated and belongs to this function.
  if (value < kNoLimit) {
    snprintf(out, size, "%d", (int)value);
    return;
  }
  char* text = nullptr;
  nlsprintf(text, 533);
  snprintf(out, size, "%s", text && text[0] ? text : "No Limit");
  free(text);
}

// Runs before the names are checked, so the activity log also records requests that are then
// refused. The class name goes through fieldText because at this point it may lack an end mark.
void logPolicyMsg(int quiet, unsigned msgNum, const S_vyrSimplePolicy& p) {
  if (quiet || !logClass) return;
  char mc[kNameField];
  fieldText(mc, p.m_szMgmtClassName);
  if (msgNum == 286) {
    logClass->LogActivityLog(286, mc);
    return;
  }
  char verExists[64], retExtra[64];
  limitText(p.m_iVerExists, verExists, sizeof verExists);
  limitText(p.m_iRetExtra, retExtra, sizeof retExtra);
  if (msgNum == 281)
    logClass->LogActivityLog(281, mc, verExists, retExtra);
  else
    logClass->LogActivityLog(283, mc, verExists, retExtra);
}

// The second message of a request, sent for success and failure alike with the code that the
// caller receives.
void logResultMsg(int quiet, unsigned msgNum, int rc) {
  if (quiet || !logClass) return;
  if (msgNum == 282)
    logClass->LogActivityLog(282, rc);
  else if (msgNum == 284)
    logClass->LogActivityLog(284, rc);
  else
    logClass->LogActivityLog(287, rc);
}

}  // namespace

// Reads the session's domain, policy set and default class, then walks a query over the management
// classes and adds one list entry for each. domain, policySet and dfltMC may be null; otherwise
// each needs room for 32 bytes. msg needs at least 1024 bytes and is written only when an API call
// fails, which gives 418. The list is not emptied on failure, so it can hold the classes read up
// to then.
int getManagementClassDetails(DBaseApiStatus* status, dsUint32_t handle, char* domain,
                              char* policySet, char* dfltMC,
                              CLinkedList<S_qryRespMCDetailData>& list, char* msg) {
  static const char kName[] = "getManagementClassDetails()";
  KYXTRACE(TR_GENERAL, "Enter %s\n  handle: %u\n", kName, handle);
  if (!status || !msg) {
    KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, kRcBuilt);
    return kRcBuilt;
  }

  ApiSessInfo info;
  memset(&info, 0, sizeof info);
  info.stVersion = ApiSessInfoVersion;
  dsInt16_t rc = gQelApiObjP->dqelQuerySessInfo(status, handle, &info);
  if (rc != 0) {
    apiText(status, handle, rc, msg);
    KYXTRACE(TR_GENERAL, "Exit %s, dqelQuerySessInfo rc = %d, msg = %s\n", kName, (int)rc, msg);
    return kRcApiFailed;
  }
  // The precision limits how far the API's field is read, so the copy does not rely on an end mark
  // in it.
  if (domain) snprintf(domain, 32, "%.*s", QEL_MAX_MC_NAME_LENGTH, info.domainName);
  if (policySet) snprintf(policySet, 32, "%.*s", QEL_MAX_MC_NAME_LENGTH, info.policySetName);
  if (dfltMC) snprintf(dfltMC, 32, "%.*s", QEL_MAX_MC_NAME_LENGTH, info.dfltMCName);

  char emptyName[1] = "";
  qryMCData query;
  memset(&query, 0, sizeof query);
  query.stVersion = qryMCDataVersion;
  // The query gets an empty name, not null, and mcDetail asks for the detailed record that resp
  // below has room for.
  query.mcName = emptyName;
  query.mcDetail = 1;
  rc = gQelApiObjP->dqelBeginQuery(status, handle, qtMC, &query);
  if (rc != 0) {
    apiText(status, handle, rc, msg);
    KYXTRACE(TR_GENERAL, "Exit %s, dqelBeginQuery rc = %d, msg = %s\n", kName, (int)rc, msg);
    return kRcApiFailed;
  }

  S_qryRespMCDetailData resp;
  memset(&resp, 0, sizeof resp);
  resp.stVersion = qryRespMCDetailDataVersion;
  // blk describes resp, so each dqelGetNextQObj call fills the same record, which has to be stored
  // before the next call.
  DataBlk blk = dataBlkOver(&resp, sizeof resp);
  int result = 0;
  unsigned found = 0;
  for (;;) {
    // Reset before each call, so the count of the previous record is not carried over.
    blk.numBytes = 0;
    rc = gQelApiObjP->dqelGetNextQObj(status, handle, &blk);
    if (rc == QEL_RC_MORE_DATA) {
      if (list.addTail(resp, 0) != 0) {
        /* No node for the class: the query is ended and the walk stops. */
        result = kRcNoMemory;
        // Pretends that the data has ended, so this path also goes through dqelEndQuery below and
        // the open query is closed.
        rc = QEL_RC_FINISHED;
      } else {
        found++;
        continue;
      }
    }
    if (rc == QEL_RC_FINISHED) {
      dsInt16_t endRc = gQelApiObjP->dqelEndQuery(status, handle);
      if (endRc != 0) {
        apiText(status, handle, endRc, msg);
        // A lack of memory found earlier stays the result; a failing end only adds its text to
        // msg.
        if (result == 0) result = kRcApiFailed;
      }
    } else {
      apiText(status, handle, rc, msg);
      result = kRcApiFailed;
    }
    break;
  }
  KYXTRACE(TR_GENERAL,
           "%s:\n  domain     : %s\n  policy set : %s\n  default MC : %s\n  classes    : %u\n",
           kName, showText(domain), showText(policySet), showText(dfltMC), found);
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, result);
  return result;
}

// Keeps its own copies of the administrator's id, password and option file, but only borrows
// status and message buffer, which must outlive the object. A null or empty text is stored as
// null. The constructor reports no failure: missing or failed values show up later, when
// goodValues makes buildCommand return 102. The password is kept out of the trace.
vyrPolicyManager::vyrPolicyManager(DBaseApiStatus* status, dsUint32_t handle, char* msgBuffer,
                                   char* adminID, char* adminPW, char* adminOptFile)
    : m_QelApiStatusObjP(status),
      m_qelHandle(handle),
      m_szMessageBuffer(msgBuffer),
      m_szAdminID(nullptr),
      m_szAdminPW(nullptr),
      m_szAdminOptFile(nullptr),
      m_szAdminCommand(nullptr) {
  static const char kName[] = "vyrPolicyManager::vyrPolicyManager()";
  memset(m_szDfltMCName, 0, sizeof m_szDfltMCName);
  if (adminID && adminID[0]) m_szAdminID = StrDup(adminID);
  if (adminPW && adminPW[0]) m_szAdminPW = StrDup(adminPW);
  if (adminOptFile && adminOptFile[0]) m_szAdminOptFile = StrDup(adminOptFile);
  m_szAdminCommand =
      static_cast<char*>(agtCalloc(TR_FILE, __LINE__, VYR_ADMIN_COMMAND_SIZE, 1));
  KYXTRACE(TR_GENERAL,
           "%s:\n  handle       : %u\n  adminID      : %s\n  adminPW      : %s\n"
           "  adminOptFile : %s\n",
           kName, handle, showText(m_szAdminID), "(not displayed)", showText(m_szAdminOptFile));
}

vyrPolicyManager::~vyrPolicyManager() {
  // Only what the constructor allocated is freed; status and message buffer remain with the
  // caller.
  char** owned[] = {&m_szAdminID, &m_szAdminPW, &m_szAdminOptFile, &m_szAdminCommand};
  for (char** p : owned)
    if (*p) agtFree(p, TR_FILE, __LINE__);
}

// The option file is left out because it is optional.
bool vyrPolicyManager::goodValues() const {
  return m_QelApiStatusObjP && m_qelHandle != 0 && m_szMessageBuffer && m_szAdminID &&
         m_szAdminPW && m_szAdminCommand;
}

// Composes one command into m_szAdminCommand for the three methods below. The caller passes the
// verdict on the names in plainNames, and the arguments behind fmt are read only if it is true. On
// refusal the buffer keeps the command built before, so the return code has to be looked at before
// it is used. Missing manager values are checked first and give 102 even if a name is bad too; a
// bad name gives 109.
int vyrPolicyManager::buildCommand(const char* name, bool plainNames, int quiet, unsigned resultMsg,
                                   const char* fmt, ...) {
  int rc;
  if (!goodValues()) {
    rc = kRcNoMemory;
  } else if (!plainNames) {
    KYXTRACE(TR_GENERAL, "%s: a policy name is not a plain server name; nothing built\n", name);
    rc = kRcInvalidArg;
  } else {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(m_szAdminCommand, VYR_ADMIN_COMMAND_SIZE, fmt, ap);
    va_end(ap);
    KYXTRACE(TR_GENERAL, "%s: m_szAdminCommand = '%s'\n", name, m_szAdminCommand);
    rc = kRcBuilt;
  }
  logResultMsg(quiet, resultMsg, rc);
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", name, rc);
  return rc;
}

int vyrPolicyManager::CreatePolicy(S_vyrSimplePolicy p, int quiet) {
  logPolicyMsg(quiet, 281, p);
  // Only the domain is checked, as it is the only name that enters this command. For domain D1 the
  // text is "*Rpx* DEFINE DOMAIN D1 ".
  return buildCommand("vyrPolicyManager::CreatePolicy()", plainServerName(p.m_szDomainName), quiet, 282,
                      "%s DEFINE DOMAIN %s ", kVyrAdminCmdPrefix, p.m_szDomainName);
}

int vyrPolicyManager::UpdatePolicy(S_vyrSimplePolicy p, int quiet) {
  logPolicyMsg(quiet, 283, p);
  // All four names stand in the command as separate words, so one bad name refuses the whole. The
  // limits are written as plain numbers, also where the activity log shows them as text.
  return buildCommand("vyrPolicyManager::UpdatePolicy()", plainPolicyNames(p), quiet, 284,
                      "%s UPDATE COPYGROUP %s %s %s %s VEREXISTS=%d VERDELETED=%d RETEXTRA=%d RETONLY=%d ",
                      kVyrAdminCmdPrefix, p.m_szDomainName, p.m_szPolicySetName, p.m_szMgmtClassName,
                      p.m_szCGName, (int)p.m_iVerExists, (int)p.m_iVerDeleted, (int)p.m_iRetExtra,
                      (int)p.m_iRetOnly);
}

int vyrPolicyManager::DeletePolicy(S_vyrSimplePolicy p, int quiet) {
  logPolicyMsg(quiet, 286, p);
  return buildCommand("vyrPolicyManager::DeletePolicy()", plainPolicyNames(p), quiet, 287,
                      "%s DELETE COPYGROUP %s %s %s %s ", kVyrAdminCmdPrefix, p.m_szDomainName,
                      p.m_szPolicySetName, p.m_szMgmtClassName, p.m_szCGName);
}

// Fills list with one policy per management class of the session's policy set and returns 0 on
// success, unlike the composing methods. On the way m_szDfltMCName takes the name of the default
// class.
int vyrPolicyManager::QueryAllPolicy(CLinkedList<S_vyrSimplePolicy>& list, int quiet) {
  static const char kName[] = "vyrPolicyManager::QueryAllPolicy()";
  KYXTRACE(TR_GENERAL, "Enter %s\n", kName);
  // goodValues is not used here: a query sends no administrative command and so works without id
  // and password.
  if (!m_QelApiStatusObjP || m_qelHandle == 0 || !m_szMessageBuffer) {
    KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, kRcNoMemory);
    return kRcNoMemory;
  }
  if (!quiet && logClass) logClass->LogActivityLog(280);

  // 32 bytes are what getManagementClassDetails writes to at most; the copies below are cut to the
  // size of the policy's fields.
  char domain[32] = "", policySet[32] = "";
  CLinkedList<S_qryRespMCDetailData> classes;
  int rc = getManagementClassDetails(m_QelApiStatusObjP, m_qelHandle, domain, policySet,
                                     m_szDfltMCName, classes, m_szMessageBuffer);
  if (rc == 0) {
    for (S_qryRespMCDetailData* mc = classes.getFirst(); mc; mc = classes.getNext(mc)) {
      S_vyrSimplePolicy p;
      memset(&p, 0, sizeof p);
      (void)!snprintf(p.m_szDomainName, sizeof p.m_szDomainName, "%s", domain);
      (void)!snprintf(p.m_szPolicySetName, sizeof p.m_szPolicySetName, "%s", policySet);
      snprintf(p.m_szMgmtClassName, sizeof p.m_szMgmtClassName, "%.*s", QEL_MAX_MC_NAME_LENGTH,
               mc->mcName);
      snprintf(p.m_szCGName, sizeof p.m_szCGName, "%.*s", QEL_MAX_MC_NAME_LENGTH, mc->bcgName);
      // The limits are taken from the backup copy group as numbers; 10000 and more become "no
      // limit" only in limitText.
      p.m_iVerExists = mc->bcgVerDataExst;
      p.m_iVerDeleted = mc->bcgVerDataDltd;
      p.m_iRetExtra = mc->bcgRetXtraVers;
      p.m_iRetOnly = mc->bcgRetOnlyVers;
      if (list.addTail(p, 0) != 0) {
        // Policies added before this one stay in list, so after 102 the caller may find a partial
        // result.
        rc = kRcNoMemory;
        break;
      }
    }
  }
  // Done on failure as well, since the classes read before an error are already in the list.
  classes.freeAll();
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}
