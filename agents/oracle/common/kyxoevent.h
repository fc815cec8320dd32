/* Messages of one library operation for the server's event log: sent at once
   or queued until the operation ends. */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOEVENT_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOEVENT_H

#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/linklist.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/unx/pskyxo.h"
#include "qelapi/qelapi.h"

/* One queued message. */
struct logMsgInfo_t {
  dsUint32_t handle;  /* 0 = no session */
  qelLogType logType; /* 0 server only, 1 local only, 2 both */
  char englishMsg[1025];
  char nationalMsg[1025];
  qelLogSeverity severity;
};

class CEventLog {
 public:
  explicit CEventLog(const char* funcName);
  ~CEventLog();
  CEventLog(const CEventLog&) = delete;
  CEventLog& operator=(const CEventLog&) = delete;

  void initNodeName(const char* node);
  void logOrcMsg(unsigned handle, qelLogType type, qelLogSeverity severity, short msgNum, ...);
  void queueOrcMsg(unsigned handle, qelLogType type, qelLogSeverity severity, short msgNum, ...);
  void logApiMsg(unsigned handle, qelLogType type, qelLogSeverity severity, short rc);
  void queueApiMsg(unsigned handle, qelLogType type, qelLogSeverity severity, short rc);
  void logQueuedMsgs();

 private:
  char m_funcName[31];
  char m_nodeName[65];
  CLinkedList<logMsgInfo_t> m_msgQueue;
};

#endif
