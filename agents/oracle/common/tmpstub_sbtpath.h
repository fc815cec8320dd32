/* Temporary declarations of the neighbouring agent layers that the data
   paths call (API binding, agent memory and trace, start-up and sign-on,
   database trace file, error log, event log, object names, size probe),
   with the names and signatures those layers give them. Removed as soon as
   the real headers are in place. */
#ifndef KYX_AGENTS_ORACLE_COMMON_TMPSTUB_SBTPATH_H
#define KYX_AGENTS_ORACLE_COMMON_TMPSTUB_SBTPATH_H

#include <cstdarg>
#include <cstdint>

#include "agents/oracle/common/orcobj.h"
#include "common/ut/trace.h"
#include "qelapi/qelapi.h"

/* ---- agent memory ---- */
void* agtMalloc(const char* file, unsigned line, unsigned long size);
void agtFree(void** p, const char* file, unsigned line);
template <typename T>
inline void agtFree(T** p, const char* file, unsigned line) {
  void* v = const_cast<void*>(static_cast<const void*>(*p));
  agtFree(&v, file, line);
  *p = nullptr;
}

/* ---- agent trace ---- */
extern unsigned char TR_MEM, TR_ORCBUFF, TR_ORCLEVEL0, TR_ORCLEVEL1, TR_ORCLEVEL2;
extern TestFlag TEST_BUFFERORACLEDATA, TEST_ORACLEDATA, TEST_ORACLEDELAY, TEST_ORCPROTECTSIZE;
class KYXCTraceStatement {
 public:
  int disabled = 0;
  unsigned line = 0;
  const char* file = nullptr;
  void initStatement(const char* file, unsigned line);
  void write(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};
char* getNullString(const char*);

/* ---- API binding ---- */
class DBaseApiStatus {
 public:
  double m_totalTime = 0;
};
class DQelApiStatus : public DBaseApiStatus {};
extern DQelApiStatus aqelApiStatus;
extern DQelApiStatus* QelApiStatusObjP;

class DQelApiDL {
 public:
  int Setup();
  int Cleanup();
  dsInt16_t dqelBeginGetData(DBaseApiStatus* s, dsUint32_t handle, int mountWait,
                             qelGetType getType, qelGetList* list);
  dsInt16_t dqelBeginQuery(DBaseApiStatus* s, dsUint32_t handle, qelQueryType type, void* query);
  dsInt16_t dqelBeginTxn(DBaseApiStatus* s, dsUint32_t handle);
  dsInt16_t dqelBindMC(DBaseApiStatus* s, dsUint32_t handle, S_qelObjName* name,
                       qelSendType sendType, mcBindKey* key);
  dsInt16_t dqelEndGetData(DBaseApiStatus* s, dsUint32_t handle);
  dsInt16_t dqelEndGetObj(DBaseApiStatus* s, dsUint32_t handle);
  dsInt16_t dqelEndQuery(DBaseApiStatus* s, dsUint32_t handle);
  dsInt16_t dqelEndSendObj(DBaseApiStatus* s, dsUint32_t handle);
  dsInt16_t dqelEndSendObjEx(DBaseApiStatus* s, dsUint32_t handle, dsStruct64_t* totalBytesSent,
                             dsStruct64_t* totalCompressSize, dsStruct64_t* totalLFBytesSent,
                             int* objCompressed, dsUint8_t* encryptionType, int* objDeduplicated,
                             dsStruct64_t* totalDedupSize);
  dsInt16_t dqelEndTxn(DBaseApiStatus* s, dsUint32_t handle, dsUint8_t vote, dsUint16_t* reason);
  dsInt16_t dqelGetData(DBaseApiStatus* s, dsUint32_t handle, DataBlk* data);
  dsInt16_t dqelGetNextQObj(DBaseApiStatus* s, dsUint32_t handle, DataBlk* data);
  dsInt16_t dqelGetObj(DBaseApiStatus* s, dsUint32_t handle, dsStruct64_t* objId, DataBlk* data);
  dsInt16_t dqelRCMsg(DBaseApiStatus* s, dsUint32_t handle, dsInt16_t rc, char* msg);
  dsInt16_t dqelSendData(DBaseApiStatus* s, dsUint32_t handle, DataBlk* data);
  dsInt16_t dqelSendObj(DBaseApiStatus* s, dsUint32_t handle, qelSendType sendType, void* sendBuff,
                        S_qelObjName* name, ObjAttr* attr, DataBlk* data);
  dsInt16_t dqelTerminate(DBaseApiStatus* s, dsUint32_t handle);
};
extern DQelApiDL* gQelApiObjP;

/* ---- start-up, clean-up, sign-on ---- */
int16_t kyxoSession(orcObj_t* ctx);
void kyxoCleanUp(orcObj_t* ctx);

/* ---- database trace file ---- */
class RMANTrace {
 public:
  int32_t* m_pClassOn = m_classOn;
  int32_t m_active = 0;
  int32_t m_classOn[3] = {0, 0, 0};
  void trPrintHdr(char* file, unsigned line);
  void trPrintBdy(char* fmt, ...);
  void trPrintStr(unsigned char* data, int length, int form);
};
extern RMANTrace* rmanTrcClass;

/* ---- error log and API texts ---- */
uint32_t pskyxoGetID();
void kyxoErrorMsg(char* text, int flag);
void kyxoGetApiMsg(uint32_t handle, uint8_t spare, int16_t rc, char* buf);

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

/* ---- object names, filespace, object query ---- */
#define KYXO_OBJ_EXISTS 8
#define KYXO_OBJ_ABSENT 7
void pskyxoFillObjName(orcObj_t* ctx, char* pieceName);
short kyxoRegFS(orcObj_t* ctx);
short pskyxoUpdateFS(orcObj_t* ctx);
short kyxoQueryObj(orcObj_t* ctx);

/* ---- database size probe ---- */
uint64_t protectSize();

#endif
