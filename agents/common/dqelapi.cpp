/* API binding classes, timing hooks and the traced and timed call wrappers. */
#include "agents/common/dqelapi.h"

#include <cstdio>
#include <cstring>

#include "agents/common/kyxtrace.h"
#include "kyx_config.h"

// Routes calls to the storage server's client API through one set of static function pointers
// shared by the binding objects. While nothing is bound, the pointers lead to stubs that report
// the stray call, so an early call does not jump through null. A wrapper hands its pointer and
// arguments to CallApi, which starts the timer in the caller's status object, makes the call,
// stops the timer and passes the API's code back. The timing state lives in the status object
// under its lock, not in the binding object. The constructors store sign-on data and leave the
// pointers alone.
DQelApiDL* gQelApiObjP = nullptr;

/* ---- unbound pointers ---- */

#define KYX_QEL_FN_DEF(N) qel##N##_fn DQelApi::m_fnqel##N##P = &QelNotLoaded<qel##N##_fn>::fn;
// For BeginTxn this expands to the definition of m_fnqelBeginTxnP, set to the stub of the same
// signature. A function's address is a constant, so the pointers hold their stubs before any
// constructor of a static object runs.
KYX_QEL_API_FUNCS(KYX_QEL_FN_DEF)
#undef KYX_QEL_FN_DEF

int DQelApi::m_bqelSetUpDone = 0;
QelApiSetupInfo_t* DQelApi::m_QelApiSetupInfoP = nullptr;
// Room for 1024 characters and the terminating zero, the limit SetOptionsOverride is declared
// with. There is one copy for the whole class, so an override applies to every binding object.
char DQelApi::m_szOptionsOverride[1025] = "";

// Walks the same function list as the definitions above, so a name added to KYX_QEL_API_FUNCS is
// reset here without further change. No lock is taken: the caller has to see to it that no other
// thread is entering a wrapper meanwhile.
void DQelApi::ClearPointers() {
  static const char kName[] = "DQelApi::ClearPointers()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
#define KYX_QEL_FN_CLEAR(N) m_fnqel##N##P = &QelNotLoaded<qel##N##_fn>::fn;
  KYX_QEL_API_FUNCS(KYX_QEL_FN_CLEAR)
#undef KYX_QEL_FN_CLEAR
  KYXTRACE(TR_API, "Exit %s\n", kName);
}

// The stubs cast this result to the return type of the function they stand for, so an unbound
// dqelBeginTxn yields 1 like an ordinary API code. Stubs of void functions drop it, and their
// callers see only the trace.
int AqelFunctionNotLoaded() {
  static const char kName[] = "AqelFunctionNotLoaded()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  /* A call before Setup or after Cleanup: reported, not fatal. */
  trLogDiagMsg(TR_FILE, __LINE__, TR_API, "Aqel function not loaded\n");
  const int rc = 1;
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

// Answers 419 where AqelFunctionNotLoaded answers 1, so a caller that tests for a specific code
// cannot swap one for the other.
int FunctionNotLoaded() {
  KYXTRACE(TR_API, "Function not loaded\n");
  return 419;
}

// Ignores its inputs and answers with an empty password and code 0. Only the first byte of the
// output is written, so the buffer needs room for one character; a null buffer is accepted.
int defaultPWCallback(short, int, char*, char*, char*, unsigned, char* out) {
  if (out) out[0] = '\0';
  return 0;
}

// Gives 1 for exactly these three codes and 0 for any other value, success included.
int isAuthFailure(int rc) { return rc == 137 || rc == 168 || rc == 169; }

/* ---- constructors and accessors ---- */

static void copyText(char* dst, size_t size, const char* src) {
  // Cuts a text that is too long and still ends it with a zero: a 65-byte field keeps at most 64
  // characters. A null source becomes an empty text, so the constructors accept null arguments.
  // The size must be that of the destination array.
  snprintf(dst, size, "%s", src ? src : "");
}

DBaseApi::DBaseApi(const char* name) {
  copyText(m_szApiName, sizeof m_szApiName, name);
  KYXTRACE(TR_API, "Enter & Exit %s\n", "DBaseApi::DBaseApi()");
}

DBaseApi::DBaseApi() {
  copyText(m_szApiName, sizeof m_szApiName, "undefined");
  KYXTRACE(TR_API, "Enter & Exit %s\n", "DBaseApi::DBaseApi()");
}

DBaseApi::~DBaseApi() { KYXTRACE(TR_API, "Enter & Exit %s\n", "DBaseApi::~DBaseApi()"); }

// The base name "VYR" is what the timing traces print for this object. The texts are copied, so
// the caller may release its strings afterwards. This form leaves the log directory empty.
DQelApi::DQelApi(const char* node, const char* password, const char* optFile,
                 qelPasswordCallback_t callback)
    : DBaseApi("VYR") {
  copyText(m_szOptFile, sizeof m_szOptFile, optFile);
  copyText(m_szNodeName, sizeof m_szNodeName, node);
  copyText(m_szPassword, sizeof m_szPassword, password);
  m_szApiLogDir[0] = '\0';
  m_pfnPasswordCallback = callback;
  KYXTRACE(TR_API, "Enter & Exit %s\n", "DQelApi::DQelApi()");
}

// Same as the form above, but the log directory comes first in the argument list. All these
// parameters are plain text, so the compiler cannot notice two of them being exchanged.
DQelApi::DQelApi(const char* apiLogDir, const char* node, const char* password,
                 const char* optFile, qelPasswordCallback_t callback)
    : DBaseApi("VYR") {
  copyText(m_szOptFile, sizeof m_szOptFile, optFile);
  copyText(m_szNodeName, sizeof m_szNodeName, node);
  copyText(m_szPassword, sizeof m_szPassword, password);
  copyText(m_szApiLogDir, sizeof m_szApiLogDir, apiLogDir);
  m_pfnPasswordCallback = callback;
  KYXTRACE(TR_API, "Enter & Exit %s\n", "DQelApi::DQelApi()");
}

DQelApi::~DQelApi() {
  KYXTRACE(TR_API, "Enter &  Exit %s\n", "DQelApi::~DQelApi()");
}

// Returns the object's own buffer, not a copy: the pointer is good only as long as the object, and
// writing through it changes the stored node name.
char* DQelApi::getVyrNode() {
  KYXTRACE(TR_API, "Exit %s, returning node %s\n", "DQelApi::getVyrNode()", m_szNodeName);
  return m_szNodeName;
}

char* DQelApi::getVyrOptFile() {
  KYXTRACE(TR_API, "Exit %s, returning opt file %s\n", "DQelApi::getVyrOptFile()", m_szOptFile);
  return m_szOptFile;
}

/* ---- timing hooks ---- */

void DBaseApi::StartApiCall(DBaseApiStatus* status) {
  static const char kName[] = "DBaseApi::StartApiCall()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  if (status) {
    // The flag and the timer change under one lock, so a thread that takes the same lock never
    // sees a call marked as running with the timer of the previous one. Without a status the API
    // call still takes place, just untimed.
    std::lock_guard<std::mutex> hold(status->m_timeLock);
    status->m_inApiCall = 1;
    status->startTimer();
  }
  KYXTRACE(TR_API, "Exit %s\n", kName);
}

void DBaseApi::EndApiCall(DBaseApiStatus* status) {
  static const char kName[] = "DBaseApi::EndApiCall()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  // Without a status there is nothing to stop or add up, and the exit trace is left out as well.
  if (!status) return;
  uint64_t ms;
  double total;
  {
    // The results are copied to locals inside this block so that the tracing below runs after the
    // lock is released. The flag is cleared and the timer stopped before the elapsed time is read.
    std::lock_guard<std::mutex> hold(status->m_timeLock);
    status->m_inApiCall = 0;
    status->endTimer();
    ms = status->getElapsedMs();
    // Accumulates over the life of the status object: calls of 40 and 60 milliseconds leave the
    // total 100 higher.
    status->m_totalTime += (double)ms;
    total = status->m_totalTime;
  }
  KYXTRACE(TR_PERFORMANCE, "Elapsed milliseconds %ld, for %s Api call \n", (long)ms,
           DBaseApi::GetApiName());
  KYXTRACE(TR_API, "Exit %s, elapsed milliseconds %ld, total time %.0f for %s Apis \n", kName,
           (long)ms, total, DBaseApi::GetApiName());
}

// Being static, this form has no object to take the API's name from, so the caller supplies it; a
// null name is traced as charNullString.
void DBaseApi::EndApiCall(DBaseApiStatus* status, const char* name) {
  static const char kName[] = "DBaseApi::EndApiCall()";
  KYXTRACE(TR_API, "Enter %s( %s )\n", kName, name ? name : charNullString);
  if (!status) return;
  double sec;
  double total;
  {
    std::lock_guard<std::mutex> hold(status->m_timeLock);
    status->m_inApiCall = 0;
    status->endTimer();
    sec = status->getElapsedSec();
    status->m_totalTime += sec;
    total = status->m_totalTime;
  }
  KYXTRACE(TR_API, "Exit %s, elapsed seconds %0.f, total time %.0f for %s Apis \n", kName, sec,
           total, name ? name : charNullString);
}

// Converts the accumulated milliseconds for the report: a total of 12600 is divided to 12.6 and
// printed as 13. The total is read but not reset, so a later report includes the earlier calls
// again.
void DBaseApi::LogApiStatus(DBaseApiStatus* status) {
  if (!status) return;
  /* The live hooks add milliseconds. */
  KYXTRACE(TR_PERFORMANCE, "Performance stats: %.0f seconds spent in %s API calls\n",
           status->m_totalTime / 1000.0, DBaseApi::GetApiName());
}

/* ---- wrappers ---- */

template <typename Fn, typename... Args>
auto DQelApi::CallApi(const char* name, DBaseApiStatus* s, Fn fn, Args... args)
    -> decltype(fn(args...)) {
  // The result type follows from the API function itself. A void function needs its own branch
  // because there is no value to hold across EndApiCall or to trace.
  typedef decltype(fn(args...)) R;
  KYXTRACE(TR_API, "Enter %s\n", name);
  StartApiCall(s);
  if constexpr (std::is_void<R>::value) {
    fn(args...);
    EndApiCall(s);
    KYXTRACE(TR_API, "Exit %s\n", name);
  } else {
    // The code is kept in a local so that the timer stops right after the call, before the exit
    // trace is written. The cast to int below only serves the trace format; the caller gets the
    // original type.
    R rc = fn(args...);
    EndApiCall(s);
    KYXTRACE(TR_API, "Exit %s, rc = %d\n", name, (int)rc);
    return rc;
  }
}

// The name is used twice: KYX_WRAP(BeginTxn, handle) passes the text "DQelApi::dqelBeginTxn()" and
// the pointer m_fnqelBeginTxnP. The macro also picks up a variable called s, so every wrapper must
// give its status parameter that name.
#define KYX_WRAP(N, ...) CallApi("DQelApi::dqel" #N "()", s, m_fnqel##N##P, __VA_ARGS__)

dsInt16_t DQelApi::dqelBeginGetData(DBaseApiStatus* s, dsUint32_t handle, int mountWait,
                                    qelGetType getType, qelGetList* list) {
  return KYX_WRAP(BeginGetData, handle, mountWait, getType, list);
}

dsInt16_t DQelApi::dqelBeginQuery(DBaseApiStatus* s, dsUint32_t handle, qelQueryType type,
                                  void* query) {
  return KYX_WRAP(BeginQuery, handle, type, query);
}

dsInt16_t DQelApi::dqelBeginTxn(DBaseApiStatus* s, dsUint32_t handle) {
  return KYX_WRAP(BeginTxn, handle);
}

dsInt16_t DQelApi::dqelBindMC(DBaseApiStatus* s, dsUint32_t handle, S_qelObjName* name,
                              qelSendType sendType, mcBindKey* key) {
  return KYX_WRAP(BindMC, handle, name, sendType, key);
}

dsInt16_t DQelApi::dqelChangePW(DBaseApiStatus* s, dsUint32_t handle, char* oldPW, char* newPW) {
  return KYX_WRAP(ChangePW, handle, oldPW, newPW);
}

// Only calls the API's own clean-up. The function pointers stay bound; ClearPointers is what
// resets them.
dsInt16_t DQelApi::dqelCleanUp(DBaseApiStatus* s, int mtFlag) { return KYX_WRAP(CleanUp, mtFlag); }

/* The cipher wrappers return the API's code: a failed encipherment must not
   pass for a written password. */
dsInt16_t DQelApi::dqelCreateDesKeyEx(DBaseApiStatus* s, dsUint32_t* key, char* text) {
  return KYX_WRAP(CreateDesKeyEx, key, text);
}

dsInt16_t DQelApi::dqelDecryptEx(DBaseApiStatus* s, dsUint32_t* key, char* in, char* out) {
  return KYX_WRAP(DecryptEx, key, in, out);
}

dsInt16_t DQelApi::dqelDeleteAccess(DBaseApiStatus* s, dsUint32_t handle, dsUint32_t ruleNum) {
  return KYX_WRAP(DeleteAccess, handle, ruleNum);
}

dsInt16_t DQelApi::dqelDeleteFS(DBaseApiStatus* s, dsUint32_t handle, char* fsName,
                                dsUint8_t repository) {
  return KYX_WRAP(DeleteFS, handle, fsName, repository);
}

dsInt16_t DQelApi::dqelDeleteObj(DBaseApiStatus* s, dsUint32_t handle, qelDelType delType,
                                 qelDelInfo delInfo) {
  return KYX_WRAP(DeleteObj, handle, delType, delInfo);
}

dsInt16_t DQelApi::dqelEncryptEx(DBaseApiStatus* s, dsUint32_t* key, char* in, char* out) {
  return KYX_WRAP(EncryptEx, key, in, out);
}

dsInt16_t DQelApi::dqelEndGetData(DBaseApiStatus* s, dsUint32_t handle) {
  return KYX_WRAP(EndGetData, handle);
}

dsInt16_t DQelApi::dqelEndGetDataEx(DBaseApiStatus* s, dsUint32_t handle, dsUint16_t* reason,
                                    dsStruct64_t* totalLFBytesRecv) {
  qelEndGetDataExIn_t in;
  qelEndGetDataExOut_t out;
  // Both records are zeroed first, so fields not set here reach the API as 0 and the outputs read
  // 0 if the call fills in nothing, as with an unbound pointer.
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  in.stVersion = qelEndGetDataExInVersion;
  in.qelHandle = handle;
  out.stVersion = qelEndGetDataExOutVersion;
  dsInt16_t rc = KYX_WRAP(EndGetDataEx, &in, &out);
  // The outputs are copied whatever the return code, so the caller has to check the code before
  // relying on them. Null is allowed for a value that is not wanted.
  if (reason) *reason = out.reason;
  if (totalLFBytesRecv) *totalLFBytesRecv = out.totalLFBytesRecv;
  return rc;
}

dsInt16_t DQelApi::dqelEndGetObj(DBaseApiStatus* s, dsUint32_t handle) {
  return KYX_WRAP(EndGetObj, handle);
}

dsInt16_t DQelApi::dqelEndQuery(DBaseApiStatus* s, dsUint32_t handle) {
  return KYX_WRAP(EndQuery, handle);
}

dsInt16_t DQelApi::dqelEndSendObj(DBaseApiStatus* s, dsUint32_t handle) {
  return KYX_WRAP(EndSendObj, handle);
}

// Packs the plain arguments into the API's versioned records and unpacks the result, as
// dqelEndGetDataEx does. The seven outputs are each optional and are written on failure too.
dsInt16_t DQelApi::dqelEndSendObjEx(DBaseApiStatus* s, dsUint32_t handle,
                                    dsStruct64_t* totalBytesSent, dsStruct64_t* totalCompressSize,
                                    dsStruct64_t* totalLFBytesSent, int* objCompressed,
                                    dsUint8_t* encryptionType, int* objDeduplicated,
                                    dsStruct64_t* totalDedupSize) {
  qelEndSendObjExIn_t in;
  qelEndSendObjExOut_t out;
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  in.stVersion = qelEndSendObjExInVersion;
  in.qelHandle = handle;
  out.stVersion = qelEndSendObjExOutVersion;
  dsInt16_t rc = KYX_WRAP(EndSendObjEx, &in, &out);
  if (totalBytesSent) *totalBytesSent = out.totalBytesSent;
  if (totalCompressSize) *totalCompressSize = out.totalCompressSize;
  if (totalLFBytesSent) *totalLFBytesSent = out.totalLFBytesSent;
  if (objCompressed) *objCompressed = (int)out.objCompressed;
  if (encryptionType) *encryptionType = out.encryptionType;
  if (objDeduplicated) *objDeduplicated = (int)out.objDeduplicated;
  if (totalDedupSize) *totalDedupSize = out.totalDedupSize;
  return rc;
}

dsInt16_t DQelApi::dqelEndTxn(DBaseApiStatus* s, dsUint32_t handle, dsUint8_t vote,
                              dsUint16_t* reason) {
  return KYX_WRAP(EndTxn, handle, vote, reason);
}

// Unlike dqelEndTxn, which passes the caller's reason pointer straight on, this form goes through
// records and can also return the group leader's object id. Either output may be null.
dsInt16_t DQelApi::dqelEndTxnEx(DBaseApiStatus* s, dsUint32_t handle, dsUint8_t vote,
                                dsUint16_t* reason, dsStruct64_t* groupLeaderObjId) {
  qelEndTxnExIn_t in;
  qelEndTxnExOut_t out;
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  in.stVersion = qelEndTxnExInVersion;
  in.qelHandle = handle;
  in.vote = vote;
  out.stVersion = qelEndTxnExOutVersion;
  dsInt16_t rc = KYX_WRAP(EndTxnEx, &in, &out);
  if (reason) *reason = out.reason;
  if (groupLeaderObjId) *groupLeaderObjId = out.groupLeaderObjId;
  return rc;
}

dsInt16_t DQelApi::dqelGetData(DBaseApiStatus* s, dsUint32_t handle, DataBlk* data) {
  return KYX_WRAP(GetData, handle, data);
}

dsInt16_t DQelApi::dqelGetNextQObj(DBaseApiStatus* s, dsUint32_t handle, DataBlk* data) {
  return KYX_WRAP(GetNextQObj, handle, data);
}

dsInt16_t DQelApi::dqelGetObj(DBaseApiStatus* s, dsUint32_t handle, dsStruct64_t* objId,
                              DataBlk* data) {
  return KYX_WRAP(GetObj, handle, objId, data);
}

dsInt16_t DQelApi::dqelGroupHandler(DBaseApiStatus* s, qelGroupHandlerIn_t* in,
                                    qelGroupHandlerOut_t* out) {
  return KYX_WRAP(GroupHandler, in, out);
}

dsInt16_t DQelApi::dqelInit(DBaseApiStatus* s, dsUint32_t* handle, qelApiVersion* apiVersion,
                            char* node, char* owner, char* password, char* appType,
                            char* configFile, char* options) {
  // An empty password goes on as a null pointer. The constructors store a missing password as an
  // empty text, and this turns it back into "none given". Only the local parameter changes, not
  // the caller's buffer.
  if (password && password[0] == '\0') password = nullptr;
  return KYX_WRAP(Init, handle, apiVersion, node, owner, password, appType, configFile, options);
}

dsInt16_t DQelApi::dqelInitEx(DBaseApiStatus* s, dsUint32_t* handle, qelInitExIn_t* in,
                              qelInitExOut_t* out) {
  static const char kName[] = "DQelApi::dqelInitEx()";
  if (!in || in->stVersion <= 4) return KYX_WRAP(InitEx, handle, in, out);
  qelAppVersion appVersion;
  memset(&appVersion, 0, sizeof appVersion);
  appVersion.stVersion = qelAppVersionVersion;
  appVersion.applicationVersion = KYX_VERSION;
  appVersion.applicationRelease = KYX_RELEASE;
  appVersion.applicationLevel = KYX_LEVEL;
  appVersion.applicationSubLevel = KYX_SUBLEVEL;
  qelAppVersion* callerValue = in->appVersionP;
  in->appVersionP = &appVersion;
  KYXTRACE(TR_API, "%s: kyxVersion = %d/%d/%d/%d\n", kName, KYX_VERSION, KYX_RELEASE, KYX_LEVEL, KYX_SUBLEVEL);
  dsInt16_t rc = KYX_WRAP(InitEx, handle, in, out);
  /* The record must not keep the address of this frame. */
  in->appVersionP = callerValue;
  return rc;
}

dsInt16_t DQelApi::dqelLogEventEx(DBaseApiStatus* s, dsUint32_t handle, qelLogExIn_t* in,
                                  qelLogExOut_t* out) {
  return KYX_WRAP(LogEventEx, handle, in, out);
}

dsInt16_t DQelApi::dqelLogMessage(DBaseApiStatus* s, qelLogMessageIn_t* in,
                                  qelLogMessageOut_t* out) {
  return KYX_WRAP(LogMessage, in, out);
}

dsInt16_t DQelApi::dqelQueryAccess(DBaseApiStatus* s, dsUint32_t handle, qryRespAccessData** list,
                                   dsUint16_t* count) {
  return KYX_WRAP(QueryAccess, handle, list, count);
}

void DQelApi::dqelQueryApiVersion(DBaseApiStatus* s, qelApiVersion* version) {
  KYX_WRAP(QueryApiVersion, version);
}

void DQelApi::dqelQueryApiVersionEx(DBaseApiStatus* s, qelApiVersionEx* version) {
  KYX_WRAP(QueryApiVersionEx, version);
}

dsInt16_t DQelApi::dqelQueryCliOptions(DBaseApiStatus* s, optStruct* options) {
  return KYX_WRAP(QueryCliOptions, options);
}

dsInt16_t DQelApi::dqelQuerySessInfo(DBaseApiStatus* s, dsUint32_t handle, ApiSessInfo* info) {
  return KYX_WRAP(QuerySessInfo, handle, info);
}

dsInt16_t DQelApi::dqelQuerySessOptions(DBaseApiStatus* s, dsUint32_t handle, optStruct* options) {
  return KYX_WRAP(QuerySessOptions, handle, options);
}

/* The text helpers leave an empty text, not stale bytes, when the API is not
   bound. */
dsInt16_t DQelApi::dqelRCMsg(DBaseApiStatus* s, dsUint32_t handle, dsInt16_t rc, char* msg) {
  if (msg && m_fnqelRCMsgP == &QelNotLoaded<qelRCMsg_fn>::fn) msg[0] = '\0';
  return KYX_WRAP(RCMsg, handle, rc, msg);
}

dsInt16_t DQelApi::dqelRCMsgEx(DBaseApiStatus* s, qelRCMsgIn_t* in, qelRCMsgOut_t* out) {
  // The text buffer hangs off the output record, so both pointers are checked before its first
  // byte is cleared. A bound function gets the buffer as the caller left it.
  if (out && out->msg && m_fnqelRCMsgExP == &QelNotLoaded<qelRCMsgEx_fn>::fn) out->msg[0] = '\0';
  return KYX_WRAP(RCMsgEx, in, out);
}

// Returns the API's code as it is, 2062 included; registerFilespace is the method declared to turn
// that one into 0.
dsInt16_t DQelApi::dqelRegisterFS(DBaseApiStatus* s, dsUint32_t handle, S_regFSData* data) {
  return KYX_WRAP(RegisterFS, handle, data);
}

dsInt16_t DQelApi::dqelRenameObj(DBaseApiStatus* s, qelRenameIn_t* in, qelRenameOut_t* out) {
  return KYX_WRAP(RenameObj, in, out);
}

dsInt16_t DQelApi::dqelSendData(DBaseApiStatus* s, dsUint32_t handle, DataBlk* data) {
  return KYX_WRAP(SendData, handle, data);
}

dsInt16_t DQelApi::dqelSendObj(DBaseApiStatus* s, dsUint32_t handle, qelSendType sendType,
                               void* sendBuff, S_qelObjName* name, ObjAttr* attr, DataBlk* data) {
  return KYX_WRAP(SendObj, handle, sendType, sendBuff, name, attr, data);
}

dsInt16_t DQelApi::dqelSetAccess(DBaseApiStatus* s, dsUint32_t handle, qelAccessType type,
                                 S_qelObjName* name, char* node, char* owner) {
  return KYX_WRAP(SetAccess, handle, type, name, node, owner);
}

// Does not touch m_bqelSetUpDone; whoever relies on that flag has to maintain it around this call.
dsInt16_t DQelApi::dqelSetUp(DBaseApiStatus* s, int mtFlag, S_envSetUp* env) {
  return KYX_WRAP(SetUp, mtFlag, env);
}

// A handle of 0 succeeds even while the pointers are unbound, so sign-off code may run after a
// sign-on that gave no session. The status object stays unchanged in that case.
dsInt16_t DQelApi::dqelTerminate(DBaseApiStatus* s, dsUint32_t handle) {
  static const char kName[] = "DQelApi::dqelTerminate()";
  if (handle == 0) { /* no session: nothing to end, nothing to time */
    KYXTRACE(TR_API, "Enter %s\n", kName);
    KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, 0);
    return 0;
  }
  return KYX_WRAP(Terminate, handle);
}

dsInt16_t DQelApi::dqelUpdateFS(DBaseApiStatus* s, dsUint32_t handle, char* fs, S_qelFSUpd* upd,
                                dsUint32_t action) {
  return KYX_WRAP(UpdateFS, handle, fs, upd, action);
}

// sendBuff is untyped and goes to the API together with sendType; nothing here checks that the two
// belong together.
dsInt16_t DQelApi::dqelUpdateObj(DBaseApiStatus* s, dsUint32_t handle, qelSendType sendType,
                                 void* sendBuff, S_qelObjName* name, ObjAttr* attr,
                                 dsUint32_t action) {
  return KYX_WRAP(UpdateObj, handle, sendType, sendBuff, name, attr, action);
}
