/* Temporary declarations of the neighbouring agent layers that the data
   paths call (start-up and sign-on, database trace file, error log, event
   log, object names, size probe),
   with the names and signatures those layers give them. Removed as soon as
   the real headers are in place; each part steps aside when its layer's
   header exists. */
#ifndef KYX_AGENTS_ORACLE_COMMON_TMPSTUB_SBTPATH_H
#define KYX_AGENTS_ORACLE_COMMON_TMPSTUB_SBTPATH_H

#include <cstdarg>
#include <cstdint>

#include "agents/oracle/common/orcobj.h"
#include "common/string/token.h"
#include "common/ut/trace.h"
#include "qelapi/qelapi.h"

#include "agents/common/agtmem.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"

#if __has_include("agents/oracle/common/kyxoinit.h")
#include "agents/oracle/common/kyxoinit.h"
#define KYXO_HAVE_INIT 1
#else
/* ---- start-up, clean-up, sign-on ---- */
int16_t kyxoSession(orcObj_t* ctx);
void kyxoCleanUp(orcObj_t* ctx);
#endif

#if __has_include("agents/oracle/common/rmantrc.h")
#include "agents/oracle/common/rmantrc.h"
#define KYXO_HAVE_RMANTRC 1
#else
/* ---- database trace file ---- */
class RMANTrace {
 public:
  int32_t* m_pClassOn = m_classOn;
  int32_t m_active = 0;
  int32_t m_classOn[3] = {0, 0, 0};
  void trPrintHdr(char* file, unsigned line);
  void trPrintBdy(char* fmt, ...);
  void trPrintStr(unsigned char* data, int length, CharForm form);
};
extern RMANTrace* rmanTrcClass;
#endif

#if __has_include("agents/oracle/common/kyxoerr.h")
#include "agents/oracle/common/kyxoerr.h"
#define KYXO_HAVE_ERRLOG 1
#else
/* ---- error log and API texts ---- */
void kyxoErrorMsg(char* text, int flag);
void kyxoGetApiMsg(uint32_t handle, uint8_t spare, int16_t rc, char* buf);
#endif

#if __has_include("agents/oracle/common/kyxoevent.h")
#include "agents/oracle/common/kyxoevent.h"
#define KYXO_HAVE_EVENTLOG 1
#else
/* ---- server event log ---- */
class CEventLog {
 public:
  explicit CEventLog(const char* funcName);
  ~CEventLog();
  CEventLog(const CEventLog&) = delete;
  CEventLog& operator=(const CEventLog&) = delete;
  void initNodeName(const char* node);
  void logOrcMsg(unsigned handle, qelLogType type, qelLogSeverity severity, short msgNum, ...);
  void logApiMsg(unsigned handle, qelLogType type, qelLogSeverity severity, short rc);
  void queueApiMsg(unsigned handle, qelLogType type, qelLogSeverity severity, short rc);
  void logQueuedMsgs();

 private:
  struct Queued;
  Queued* m_queue = nullptr;
  char m_nodeName[65] = "";
};
#endif

#if __has_include("agents/oracle/common/kyxoobj.h")
#include "agents/oracle/common/kyxoobj.h"
#define KYXO_HAVE_OBJNAME 1
#else
/* ---- object names, filespace, object query ---- */
#define KYXO_OBJ_EXISTS 8
#define KYXO_OBJ_ABSENT 7
void pskyxoFillObjName(orcObj_t* ctx, char* pieceName);
short kyxoRegFS(orcObj_t* ctx);
short pskyxoUpdateFS(orcObj_t* ctx);
short kyxoQueryObj(orcObj_t* ctx);
#endif

#if __has_include("agents/oracle/common/kyxosize.h")
#include "agents/oracle/common/kyxosize.h"
#define KYXO_HAVE_SIZE 1
#else
/* ---- database size probe ---- */
uint64_t protectSize();
#endif

#endif
