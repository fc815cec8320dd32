/* Binding of the storage server's client API library: the class family
   DBaseApi -> DQelApi -> DQelApiDL, the 45 shared function pointers and the
   traced and timed call wrappers (dqel...). */
#ifndef KYX_AGENTS_COMMON_DQELAPI_H
#define KYX_AGENTS_COMMON_DQELAPI_H

#include <cstddef>
#include <type_traits>

#include "agents/common/apistatus.h"
#include "agents/common/kyxrecs.h"
#include "qelapi/qelapi.h"

/* A data block over the `len` bytes at p, nothing in it yet. */
inline DataBlk dataBlkOver(void* p, size_t len) {
  DataBlk blk{};
  blk.stVersion = DataBlkVersion;
  blk.bufferLen = static_cast<dsUint32_t>(len);
  blk.bufferPtr = static_cast<char*>(p);
  return blk;
}

/* The API functions in binding order: X(name without the "qel" prefix). */
#define KYX_QEL_API_FUNCS(X)                                                                   \
  X(BeginGetData) X(BeginQuery) X(BeginTxn) X(BindMC) X(ChangePW) X(CleanUp) X(CreateDesKeyEx) \
  X(DecryptEx) X(DeleteAccess) X(DeleteFS) X(DeleteObj) X(EncryptEx) X(EndGetData)             \
  X(EndGetDataEx) X(EndGetObj) X(EndQuery) X(EndSendObj) X(EndSendObjEx) X(EndTxn) X(EndTxnEx) \
  X(GetData) X(GetNextQObj) X(GetObj) X(GroupHandler) X(Init) X(InitEx) X(LogEventEx)          \
  X(LogMessage) X(QueryAccess) X(QueryApiVersion) X(QueryApiVersionEx) X(QueryCliOptions)      \
  X(QuerySessInfo) X(QuerySessOptions) X(RegisterFS) X(RenameObj) X(RCMsg) X(RCMsgEx)          \
  X(SetAccess) X(SendData) X(SendObj) X(SetUp) X(Terminate) X(UpdateFS) X(UpdateObj)

enum { NUM_API_FUNCS = 45 };

/* Function types: qel<name>_fn. */
#define KYX_QEL_FN_TYPE(N) typedef decltype(&::qel##N) qel##N##_fn;
KYX_QEL_API_FUNCS(KYX_QEL_FN_TYPE)
#undef KYX_QEL_FN_TYPE

/* What every unbound pointer leads to: traces and reports the stray call and
   returns 1. */
int AqelFunctionNotLoaded();
int FunctionNotLoaded();

/* An unbound pointer of each function type calls AqelFunctionNotLoaded. */
template <typename F>
struct QelNotLoaded;
template <typename R, typename... A>
struct QelNotLoaded<R (*)(A...)> {
  static R fn(A...) {
    int rc = AqelFunctionNotLoaded();
    if constexpr (!std::is_void<R>::value) return static_cast<R>(rc);
  }
};

typedef int (*qelPasswordCallback_t)(short, int, char*, char*, char*, unsigned, char*);
int defaultPWCallback(short, int, char*, char*, char*, unsigned, char* out);
int isAuthFailure(int rc);

typedef int RC_TYPE; /* step of Init that failed: 1 a directory lookup, 2 the API set-up */
struct QelApiSetupInfo_t { /* set-up data stored with SetSetupData */
  char* text;
  char** argv;
};

/* Sign-on data of the Logon forms that take a record. */
struct QelApiLogonInfo_t {
  char* node;
  char* password;
  char* newPassword;
  char* optFile;
  qelPasswordCallback_t callback;
};

/* Lowest API level (version * 10000 + release * 1000 + level * 100) the
   agent works with: the one of the API header it is built with. */
enum { KYX_API_COMPILE_LEVEL = QEL_API_VERSION * 10000 + QEL_API_RELEASE * 1000 + QEL_API_LEVEL * 100 };

class DBaseApi {
 public:
  char m_szApiName[24];

  DBaseApi(const char* name);
  DBaseApi();
  ~DBaseApi();

  virtual int Setup() = 0;
  virtual int Cleanup() = 0;
  virtual int Init(DBaseApiStatus* status, RC_TYPE* step) = 0;
  virtual int Term(DBaseApiStatus* status) = 0;

  char* GetApiName() { return m_szApiName; }

  /* Timing hooks around one API call. */
  static void StartApiCall(DBaseApiStatus* status);
  void EndApiCall(DBaseApiStatus* status);
  static void EndApiCall(DBaseApiStatus* status, const char* name);
  void LogApiStatus(DBaseApiStatus* status);

 protected:
  DBaseApi(const DBaseApi&) = default;
  DBaseApi& operator=(const DBaseApi&) = default;
};

class DQelApi : public DBaseApi {
 public:
  char m_szOptFile[1280];
  char m_szNodeName[65];
  char m_szPassword[65];
  char m_szApiLogDir[1280];
  qelPasswordCallback_t m_pfnPasswordCallback;

  DQelApi(const char* node, const char* password, const char* optFile,
          qelPasswordCallback_t callback);
  DQelApi(const char* apiLogDir, const char* node, const char* password, const char* optFile,
          qelPasswordCallback_t callback);
  ~DQelApi();

  int Init(DBaseApiStatus* status, RC_TYPE* step) override;
  int Term(DBaseApiStatus* status) override;
  virtual char* GetApiName() { return m_szApiName; }

  char* getVyrNode();
  char* getVyrOptFile();

  /* The shared function pointers; unbound they lead to AqelFunctionNotLoaded. */
#define KYX_QEL_FN_PTR(N) static qel##N##_fn m_fnqel##N##P;
  KYX_QEL_API_FUNCS(KYX_QEL_FN_PTR)
#undef KYX_QEL_FN_PTR

  /* Points every function pointer back at its not-loaded stand-in. */
  static void ClearPointers();

  static int m_bqelSetUpDone;
  static QelApiSetupInfo_t* m_QelApiSetupInfoP;
  static char m_szOptionsOverride[1025];

  /* ---- set-up data and options ---- */
  void SetSetupData(QelApiSetupInfo_t* info);
  /* Keeps a text of at most 1024 characters; a longer one is not stored. */
  void SetOptionsOverride(char* text);

  /* ---- messages and errors ---- */
  /* API text of rc into dst (cut to size - 1 characters); *fullLen (when
     given) the text's full length. The code of dqelRCMsg. */
  dsInt16_t AgtQelRCMsg(DBaseApiStatus* status, dsUint32_t handle, dsInt16_t rc, char* dst,
                        unsigned size, dsUint32_t* fullLen);
  /* Text of rc and a newline within size bytes (empty for rc 0), also sent
     to the server's log; *len (when given) its full length. */
  void GetApiError(DBaseApiStatus* status, dsUint32_t handle, dsInt16_t rc, char* buffer,
                   unsigned size, dsUint32_t* len);
  /* "error <rc> returned from <function>: <text>" to the activity log and
     the trace; nothing for rc 0. */
  void LogApiError(DBaseApiStatus* status, dsUint32_t handle, dsInt16_t rc, char* function);
  /* 107 when the run-time API is below KYX_API_COMPILE_LEVEL, else 0. */
  int checkCompatibility(DBaseApiStatus* status, qelApiVersionEx* version);

  /* ---- sessions ---- */
  dsInt16_t Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, dsUint32_t* handle, char* node,
                  char* asNode, char* owner, char* password, char* newPassword, char* optFile,
                  qelPasswordCallback_t callback);
  dsInt16_t Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, dsUint32_t* handle);
  dsInt16_t Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, dsUint32_t* handle,
                  QelApiLogonInfo_t* info);
  dsInt16_t Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, dsUint32_t* handle,
                  QelApiLogonInfo_t* info, char* asNode);
  dsInt16_t Logoff(DBaseApiStatus* status, dsUint32_t handle);
  /* 2062 (already registered) is returned as 0. */
  dsInt16_t registerFilespace(DBaseApiStatus* status, dsUint32_t handle, S_regFSData* data);

  /* ---- server log ---- */
  void writeAqelServerLog(DBaseApiStatus* status, dsUint32_t handle, dsUint32_t severity,
                          char* text, char* messageId);
  void writeLogMessage(DBaseApiStatus* status, dsUint32_t handle, dsUint32_t logType,
                       dsUint32_t msgNum, dsUint8_t count, char** inserts);

  /* ---- object groups: the first failing API code, or 0 ---- */
  /* 116 when open leaders of the leader's name exist and deleteOpen is 0. */
  dsInt16_t groupOpen(DBaseApiStatus* status, dsUint32_t handle, S_qelObjName* leader,
                      ObjAttr* attr, char* owner, dsStruct64_t* leaderId, int deleteOpen);
  dsInt16_t groupAdd(DBaseApiStatus* status, dsUint32_t handle, S_qelObjName* member,
                     ObjAttr* attr, dsStruct64_t leaderId, dsUint8_t memberType);
  dsInt16_t groupClose(DBaseApiStatus* status, dsUint32_t handle, S_qelObjName* leader,
                       dsUint16_t* reason);
  dsInt16_t groupAssign(DBaseApiStatus* status, dsUint32_t handle, S_qelObjName* leader,
                        dsStruct64_t leaderId, dsUint8_t memberType, qelGetList* members);
  dsInt16_t groupRemove(DBaseApiStatus* status, dsUint32_t handle, S_qelObjName* leader,
                        dsStruct64_t leaderId, dsUint8_t memberType, qelGetList* members);
  dsInt16_t groupDelete(DBaseApiStatus* status, dsUint32_t handle, dsStruct64_t groupId);

  /* Wrappers: status first, then the API function's arguments. */
  dsInt16_t dqelBeginGetData(DBaseApiStatus* s, dsUint32_t handle, int mountWait,
                             qelGetType getType, qelGetList* list);
  dsInt16_t dqelBeginQuery(DBaseApiStatus* s, dsUint32_t handle, qelQueryType type, void* query);
  dsInt16_t dqelBeginTxn(DBaseApiStatus* s, dsUint32_t handle);
  dsInt16_t dqelBindMC(DBaseApiStatus* s, dsUint32_t handle, S_qelObjName* name,
                       qelSendType sendType, mcBindKey* key);
  dsInt16_t dqelChangePW(DBaseApiStatus* s, dsUint32_t handle, char* oldPW, char* newPW);
  dsInt16_t dqelCleanUp(DBaseApiStatus* s, int mtFlag);
  dsInt16_t dqelCreateDesKeyEx(DBaseApiStatus* s, dsUint32_t* key, char* text);
  dsInt16_t dqelDecryptEx(DBaseApiStatus* s, dsUint32_t* key, char* in, char* out);
  dsInt16_t dqelDeleteAccess(DBaseApiStatus* s, dsUint32_t handle, dsUint32_t ruleNum);
  dsInt16_t dqelDeleteFS(DBaseApiStatus* s, dsUint32_t handle, char* fsName, dsUint8_t repository);
  dsInt16_t dqelDeleteObj(DBaseApiStatus* s, dsUint32_t handle, qelDelType delType,
                          qelDelInfo delInfo);
  dsInt16_t dqelEncryptEx(DBaseApiStatus* s, dsUint32_t* key, char* in, char* out);
  dsInt16_t dqelEndGetData(DBaseApiStatus* s, dsUint32_t handle);
  dsInt16_t dqelEndGetDataEx(DBaseApiStatus* s, dsUint32_t handle, dsUint16_t* reason,
                             dsStruct64_t* totalLFBytesRecv);
  dsInt16_t dqelEndGetObj(DBaseApiStatus* s, dsUint32_t handle);
  dsInt16_t dqelEndQuery(DBaseApiStatus* s, dsUint32_t handle);
  dsInt16_t dqelEndSendObj(DBaseApiStatus* s, dsUint32_t handle);
  dsInt16_t dqelEndSendObjEx(DBaseApiStatus* s, dsUint32_t handle, dsStruct64_t* totalBytesSent,
                             dsStruct64_t* totalCompressSize, dsStruct64_t* totalLFBytesSent,
                             int* objCompressed, dsUint8_t* encryptionType, int* objDeduplicated,
                             dsStruct64_t* totalDedupSize);
  dsInt16_t dqelEndTxn(DBaseApiStatus* s, dsUint32_t handle, dsUint8_t vote, dsUint16_t* reason);
  dsInt16_t dqelEndTxnEx(DBaseApiStatus* s, dsUint32_t handle, dsUint8_t vote, dsUint16_t* reason,
                         dsStruct64_t* groupLeaderObjId);
  dsInt16_t dqelGetData(DBaseApiStatus* s, dsUint32_t handle, DataBlk* data);
  dsInt16_t dqelGetNextQObj(DBaseApiStatus* s, dsUint32_t handle, DataBlk* data);
  dsInt16_t dqelGetObj(DBaseApiStatus* s, dsUint32_t handle, dsStruct64_t* objId, DataBlk* data);
  dsInt16_t dqelGroupHandler(DBaseApiStatus* s, qelGroupHandlerIn_t* in, qelGroupHandlerOut_t* out);
  dsInt16_t dqelInit(DBaseApiStatus* s, dsUint32_t* handle, qelApiVersion* apiVersion, char* node,
                     char* owner, char* password, char* appType, char* configFile, char* options);
  dsInt16_t dqelInitEx(DBaseApiStatus* s, dsUint32_t* handle, qelInitExIn_t* in,
                       qelInitExOut_t* out);
  dsInt16_t dqelLogEventEx(DBaseApiStatus* s, dsUint32_t handle, qelLogExIn_t* in,
                           qelLogExOut_t* out);
  dsInt16_t dqelLogMessage(DBaseApiStatus* s, qelLogMessageIn_t* in, qelLogMessageOut_t* out);
  dsInt16_t dqelQueryAccess(DBaseApiStatus* s, dsUint32_t handle, qryRespAccessData** list,
                            dsUint16_t* count);
  void dqelQueryApiVersion(DBaseApiStatus* s, qelApiVersion* version);
  void dqelQueryApiVersionEx(DBaseApiStatus* s, qelApiVersionEx* version);
  dsInt16_t dqelQueryCliOptions(DBaseApiStatus* s, optStruct* options);
  dsInt16_t dqelQuerySessInfo(DBaseApiStatus* s, dsUint32_t handle, ApiSessInfo* info);
  dsInt16_t dqelQuerySessOptions(DBaseApiStatus* s, dsUint32_t handle, optStruct* options);
  dsInt16_t dqelRCMsg(DBaseApiStatus* s, dsUint32_t handle, dsInt16_t rc, char* msg);
  dsInt16_t dqelRCMsgEx(DBaseApiStatus* s, qelRCMsgIn_t* in, qelRCMsgOut_t* out);
  dsInt16_t dqelRegisterFS(DBaseApiStatus* s, dsUint32_t handle, S_regFSData* data);
  dsInt16_t dqelRenameObj(DBaseApiStatus* s, qelRenameIn_t* in, qelRenameOut_t* out);
  dsInt16_t dqelSendData(DBaseApiStatus* s, dsUint32_t handle, DataBlk* data);
  dsInt16_t dqelSendObj(DBaseApiStatus* s, dsUint32_t handle, qelSendType sendType, void* sendBuff,
                        S_qelObjName* name, ObjAttr* attr, DataBlk* data);
  dsInt16_t dqelSetAccess(DBaseApiStatus* s, dsUint32_t handle, qelAccessType type,
                          S_qelObjName* name, char* node, char* owner);
  dsInt16_t dqelSetUp(DBaseApiStatus* s, int mtFlag, S_envSetUp* env);
  dsInt16_t dqelTerminate(DBaseApiStatus* s, dsUint32_t handle);
  dsInt16_t dqelUpdateFS(DBaseApiStatus* s, dsUint32_t handle, char* fs, S_qelFSUpd* upd,
                         dsUint32_t action);
  dsInt16_t dqelUpdateObj(DBaseApiStatus* s, dsUint32_t handle, qelSendType sendType,
                          void* sendBuff, S_qelObjName* name, ObjAttr* attr, dsUint32_t action);

 private:
  /* The one shape of every wrapper: trace, time, call, time, trace. */
  template <typename Fn, typename... Args>
  auto CallApi(const char* name, DBaseApiStatus* s, Fn fn, Args... args)
      -> decltype(fn(args...));
};

/* Loads the library by name at run time and fills the shared pointers. */
class DQelApiDL final : public DQelApi {
 public:
  static void* m_hAqelDll; /* NULL while nothing is loaded */

  DQelApiDL();
  DQelApiDL(const char* node, const char* password, const char* optFile,
            qelPasswordCallback_t callback);
  DQelApiDL(const char* apiLogDir, const char* node, const char* password, const char* optFile,
            qelPasswordCallback_t callback);
  ~DQelApiDL();

  /* 0 when bound (or already bound); 104 when the library or one of its
     functions is missing, with nothing bound and the library closed. */
  int Setup() override;
  /* Closes the library and unbinds the pointers; 0. */
  int Cleanup() override;
};

/* The process's binding object. */
extern DQelApiDL* gQelApiObjP;

#endif
