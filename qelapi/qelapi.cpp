// The 45 exported functions of libQelApi64. Each counts its call for the
// fault plan, turns C++ failures into codes and hands over to qelcore,
// qeltxn or qelquery.
#include "qelapi/qelapi.h"

#include <cstring>
#include <new>

#include "qelapi/qelcore.h"
#include "qelapi/qelcrypto.h"
#include "qelapi/qelfault.h"
#include "qelapi/qelmsg.h"

using namespace qel;

// Forms the C boundary of the library: plain unmangled names outside, C++ workers inside. A
// typical call clears the thread's old failure text, asks the fault plan for an answer, and
// returns a planned code at once. Otherwise it runs its do... worker in a lambda under guard,
// whose int result becomes the 16-bit code. No session state is kept here, as workers get the
// caller's handle or the record that holds it. Sign-on, end-of-transaction and send calls differ
// by passing the planned fault on to the worker, and the cipher calls need no handle at all.
#define QEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Runs f and makes its result the function's return code. No exception may leave an extern "C"
// function, since a C caller has no means to catch it, so code that can throw belongs inside the
// lambda, not before it.
template <class F>
dsInt16_t guard(F f) {
    try {
        // The narrowing loses nothing for the codes of the header, which lie between -50 and 2307.
        return static_cast<dsInt16_t>(f());
    } catch (...) {
        // Whatever was thrown, not just std::bad_alloc, is reported as 102.
        return QEL_RC_NO_MEMORY;
    }
}

// Every call but the message calls starts here: the failure text of the thread's previous
// call goes (qelRCMsg and qelRCMsgEx give it for that call's code), and the call is counted
// for the fault plan.
Fault enter(Fn fn) {
    // Clearing comes before the plan is asked, so a call that the plan answers also drops the
    // older failure text.
    clearFailure();
    return faultCheck(fn);
}

// The plan's answer, for the functions without a special use of it.
#define QEL_FAULT(fn)                 \
    do {                              \
        Fault f_ = enter(fn);         \
        if (f_.hit) return f_.rc;     \
    } while (0)

// The message calls only count: they give the text of the failure before them.
#define QEL_FAULT_MSG(fn)             \
    do {                              \
        Fault f_ = faultCheck(fn);    \
        if (f_.hit) return f_.rc;     \
    } while (0)

}  // namespace

QEL_EXPORT dsInt16_t qelSetUp(int, S_envSetUp* envSetUp) {
    // The set-up, clean-up, version and sign-on calls refresh the plan, and do so before they are
    // counted; the other calls are counted without a refresh.
    faultRefresh();
    QEL_FAULT(fnSetUp);
    return guard([&] { return doSetUp(envSetUp); });
}

QEL_EXPORT dsInt16_t qelCleanUp(int) {
    faultRefresh();
    // A planned fault returns before doCleanUp runs, so the sessions of the process then stay as
    // they were.
    QEL_FAULT(fnCleanUp);
    return guard([&] { return doCleanUp(); });
}

QEL_EXPORT void qelQueryApiVersion(qelApiVersion* v) {
    faultRefresh();
    // The call is counted, but the plan's code is dropped because a void function cannot return
    // it. The count also comes before the NULL test, so a call with NULL counts too.
    enter(fnQueryApiVersion);
    if (!v) return;
    qelApiVersionEx ex;
    // The plan may supply the version to report; the library's own constants are used only when it
    // does not. The sublevel is left unset in that case, which does no harm as qelApiVersion has
    // no field for it.
    if (!faultVersion(&ex)) {
        ex.version = QEL_API_VERSION;
        ex.release = QEL_API_RELEASE;
        ex.level = QEL_API_LEVEL;
    }
    v->version = ex.version;
    v->release = ex.release;
    v->level = ex.level;
}

QEL_EXPORT void qelQueryApiVersionEx(qelApiVersionEx* v) {
    faultRefresh();
    enter(fnQueryApiVersionEx);
    if (!v) return;
    qelApiVersionEx ex;
    if (!faultVersion(&ex)) {
        ex.version = QEL_API_VERSION;
        ex.release = QEL_API_RELEASE;
        ex.level = QEL_API_LEVEL;
        ex.subLevel = QEL_API_SUBLEVEL;
    }
    // Set after both branches, so the record carries this layout's number whether the plan or the
    // constants filled the rest.
    ex.stVersion = qelApiVersionExVersion;
    *v = ex;
}

QEL_EXPORT dsInt16_t qelQueryCliOptions(optStruct* options) {
    QEL_FAULT(fnQueryCliOptions);
    return guard([&] { return doQueryCliOptions(options); });
}

QEL_EXPORT dsInt16_t qelInitEx(dsUint32_t* qelHandle, qelInitExIn_t* in, qelInitExOut_t* out) {
    faultRefresh();
    Fault f = enter(fnInitEx);
    // Zeroed before the first return, so a caller that ignores the code does not go on with a
    // stale handle.
    if (qelHandle) *qelHandle = 0;
    // A planned 52 is not returned here: an expired password still yields a valid, restricted
    // handle, and only signOn can create one. It therefore travels on in f, while other planned
    // codes end the call.
    if (f.hit && f.rc != QEL_RC_PWD_EXPIRED) return f.rc;
    return guard([&]() -> int {
        if (!in || !qelHandle) return QEL_RC_NULL_ARG;
        // Only newer records are refused: a stVersion of 6 gives 2065, while 3 passes.
        if (in->stVersion > qelInitExInVersion) return QEL_RC_BAD_VERSION;
        // A caller that gives no version record skips the comparison and goes straight to sign-on.
        if (in->apiVersionExP) {
            const qelApiVersionEx& v = *in->apiVersionExP;
            // A caller built for a newer API than this one is refused.
            unsigned want = v.version * 10000u + v.release * 1000u + v.level * 100u + v.subLevel;
            unsigned have = QEL_API_VERSION * 10000u + QEL_API_RELEASE * 1000u + QEL_API_LEVEL * 100u + QEL_API_SUBLEVEL;
            if (want > have) return QEL_RC_BAD_VERSION;
        }
        // Only the fields copied here reach signOn; others, such as userNameP and bNoPrompt, have
        // no effect.
        SignOnArgs a;
        a.node = in->clientNodeNameP;
        a.owner = in->clientOwnerNameP;
        a.password = in->clientPasswordP;
        a.appType = in->applicationTypeP;
        a.configfile = in->configfile;
        a.options = in->options;
        return signOn(qelHandle, a, out, f);
    });
}

QEL_EXPORT dsInt16_t qelInit(dsUint32_t* qelHandle, qelApiVersion* apiVersion, char* clientNodeName,
                             char* clientOwnerName, char* clientPassword, char* applicationType, char* configfile,
                             char* options) {
    faultRefresh();
    Fault f = enter(fnInit);
    if (qelHandle) *qelHandle = 0;
    // As in qelInitEx, a planned 52 goes on to signOn so that the caller still gets a restricted
    // handle.
    if (f.hit && f.rc != QEL_RC_PWD_EXPIRED) return f.rc;
    return guard([&]() -> int {
        if (apiVersion) {
            unsigned want = apiVersion->version * 10000u + apiVersion->release * 1000u + apiVersion->level * 100u;
            unsigned have = QEL_API_VERSION * 10000u + QEL_API_RELEASE * 1000u + QEL_API_LEVEL * 100u;
            if (want > have) return QEL_RC_BAD_VERSION;
        }
        SignOnArgs a;
        a.node = clientNodeName;
        a.owner = clientOwnerName;
        a.password = clientPassword;
        a.appType = applicationType;
        a.configfile = configfile;
        a.options = options;
        // This older call has no out record, so signOn gets nullptr and the server name and
        // version are not reported.
        return signOn(qelHandle, a, nullptr, f);
    });
}

QEL_EXPORT dsInt16_t qelTerminate(dsUint32_t qelHandle) {
    // With a planned fault doTerminate is not reached, and the session is not ended by this call.
    QEL_FAULT(fnTerminate);
    return guard([&] { return doTerminate(qelHandle); });
}

QEL_EXPORT dsInt16_t qelChangePW(dsUint32_t qelHandle, char* oldPW, char* newPW) {
    QEL_FAULT(fnChangePW);
    return guard([&] { return doChangePW(qelHandle, oldPW, newPW); });
}

QEL_EXPORT dsInt16_t qelQuerySessInfo(dsUint32_t qelHandle, ApiSessInfo* info) {
    QEL_FAULT(fnQuerySessInfo);
    return guard([&] { return doQuerySessInfo(qelHandle, info); });
}

QEL_EXPORT dsInt16_t qelQuerySessOptions(dsUint32_t qelHandle, optStruct* options) {
    QEL_FAULT(fnQuerySessOptions);
    return guard([&] { return doQuerySessOptions(qelHandle, options); });
}

QEL_EXPORT dsInt16_t qelBeginTxn(dsUint32_t qelHandle) {
    QEL_FAULT(fnBeginTxn);
    return guard([&] { return doBeginTxn(qelHandle); });
}

QEL_EXPORT dsInt16_t qelEndTxn(dsUint32_t qelHandle, dsUint8_t vote, dsUint16_t* reason) {
    Fault f = enter(fnEndTxn);
    // A 2302 means little without its reason, so that planned code goes on in f to doEndTxn, which
    // has the reason pointer. Other planned codes return before the vote is looked at and leave
    // *reason unwritten.
    if (f.hit && f.rc != QEL_RC_CHECK_REASON) return f.rc;
    return guard([&] { return doEndTxn(qelHandle, vote, reason, nullptr, f); });
}

QEL_EXPORT dsInt16_t qelEndTxnEx(qelEndTxnExIn_t* in, qelEndTxnExOut_t* out) {
    Fault f = enter(fnEndTxnEx);
    if (f.hit && f.rc != QEL_RC_CHECK_REASON) return f.rc;
    return guard([&]() -> int {
        if (!in || !out) return QEL_RC_NULL_ARG;
        // Both start at 0, so out reports no reason and no leader unless doEndTxn sets them.
        dsUint16_t reason = 0;
        uint64_t leader = 0;
        int rc = doEndTxn(in->qelHandle, in->vote, &reason, &leader, f);
        // out is filled whatever rc is, because a failed commit is just when the caller needs the
        // reason. It stays untouched after an early planned fault, a NULL argument or an
        // exception.
        std::memset(out, 0, sizeof *out);
        out->stVersion = qelEndTxnExOutVersion;
        out->reason = reason;
        out->groupLeaderObjId = to64(leader);
        return rc;
    });
}

QEL_EXPORT dsInt16_t qelSendObj(dsUint32_t qelHandle, qelSendType sendType, void*, S_qelObjName* objNameP,
                                ObjAttr* objAttrPtr, DataBlk* dataBlkPtr) {
    // Even a planned fault is not returned here. A refusal such as 157 also dooms the transaction,
    // and that state is within reach of doSendObj, not of this function.
    Fault f = enter(fnSendObj);
    return guard([&] { return doSendObj(qelHandle, sendType, objNameP, objAttrPtr, dataBlkPtr, f); });
}

QEL_EXPORT dsInt16_t qelSendData(dsUint32_t qelHandle, DataBlk* dataBlkPtr) {
    // Passed on as in qelSendObj, since a failed write has to drop the object and doom the
    // transaction as well as return a code.
    Fault f = enter(fnSendData);
    return guard([&] { return doSendData(qelHandle, dataBlkPtr, f); });
}

QEL_EXPORT dsInt16_t qelEndSendObj(dsUint32_t qelHandle) {
    QEL_FAULT(fnEndSendObj);
    // Shares its worker with qelEndSendObjEx; nullptr means that no byte totals are wanted.
    return guard([&] { return doEndSendObj(qelHandle, nullptr); });
}

QEL_EXPORT dsInt16_t qelEndSendObjEx(qelEndSendObjExIn_t* in, qelEndSendObjExOut_t* out) {
    QEL_FAULT(fnEndSendObjEx);
    return guard([&]() -> int {
        if (!in || !out) return QEL_RC_NULL_ARG;
        // out is not cleared here, unlike in qelEndTxnEx: the caller's stVersion is to be kept, so
        // doEndSendObj must see the record as it came.
        return doEndSendObj(in->qelHandle, out);
    });
}

// delInfo is a union passed by value, and delType alone tells which member is valid. The name in
// backInfo is still the caller's memory, reached through a pointer.
QEL_EXPORT dsInt16_t qelDeleteObj(dsUint32_t qelHandle, qelDelType delType, qelDelInfo delInfo) {
    QEL_FAULT(fnDeleteObj);
    return guard([&] { return doDeleteObj(qelHandle, delType, delInfo); });
}

QEL_EXPORT dsInt16_t qelRenameObj(qelRenameIn_t* in, qelRenameOut_t* out) {
    QEL_FAULT(fnRenameObj);
    return guard([&] { return doRenameObj(in, out); });
}

QEL_EXPORT dsInt16_t qelUpdateObj(dsUint32_t qelHandle, qelSendType sendType, void*, S_qelObjName* objNameP,
                                  ObjAttr* objAttrPtr, dsUint32_t objUpdAct) {
    QEL_FAULT(fnUpdateObj);
    return guard([&] { return doUpdateObj(qelHandle, sendType, objNameP, objAttrPtr, objUpdAct); });
}

QEL_EXPORT dsInt16_t qelRegisterFS(dsUint32_t qelHandle, S_regFSData* regFSData) {
    QEL_FAULT(fnRegisterFS);
    return guard([&] { return doRegisterFS(qelHandle, regFSData); });
}

QEL_EXPORT dsInt16_t qelUpdateFS(dsUint32_t qelHandle, char* fs, S_qelFSUpd* qelFSUpdP, dsUint32_t fsUpdAct) {
    QEL_FAULT(fnUpdateFS);
    return guard([&] { return doUpdateFS(qelHandle, fs, qelFSUpdP, fsUpdAct); });
}

// The unnamed last argument is the repository; its value is ignored, so no value of it is refused.
QEL_EXPORT dsInt16_t qelDeleteFS(dsUint32_t qelHandle, char* fsName, dsUint8_t) {
    QEL_FAULT(fnDeleteFS);
    return guard([&] { return doDeleteFS(qelHandle, fsName); });
}

QEL_EXPORT dsInt16_t qelBindMC(dsUint32_t qelHandle, S_qelObjName* objNameP, qelSendType sendType,
                               mcBindKey* mcBindKeyP) {
    QEL_FAULT(fnBindMC);
    return guard([&] { return doBindMC(qelHandle, objNameP, sendType, mcBindKeyP); });
}

QEL_EXPORT dsInt16_t qelGroupHandler(qelGroupHandlerIn_t* in, qelGroupHandlerOut_t* out) {
    QEL_FAULT(fnGroupHandler);
    return guard([&] { return doGroupHandler(in, out); });
}

QEL_EXPORT dsInt16_t qelBeginQuery(dsUint32_t qelHandle, qelQueryType queryType, void* queryBuffer) {
    QEL_FAULT(fnBeginQuery);
    return guard([&] { return doBeginQuery(qelHandle, queryType, queryBuffer); });
}

QEL_EXPORT dsInt16_t qelGetNextQObj(dsUint32_t qelHandle, DataBlk* dataBlkPtr) {
    // Codes such as 2200 (a record follows) and 121 (the end) are normal results and pass through
    // guard like any other; callers must not treat every nonzero code as a failure.
    QEL_FAULT(fnGetNextQObj);
    return guard([&] { return doGetNextQObj(qelHandle, dataBlkPtr); });
}

QEL_EXPORT dsInt16_t qelEndQuery(dsUint32_t qelHandle) {
    QEL_FAULT(fnEndQuery);
    return guard([&] { return doEndQuery(qelHandle); });
}

// The unnamed int is mountWait, which does not reach the worker.
QEL_EXPORT dsInt16_t qelBeginGetData(dsUint32_t qelHandle, int, qelGetType getType, qelGetList* objListP) {
    QEL_FAULT(fnBeginGetData);
    return guard([&] { return doBeginGetData(qelHandle, getType, objListP); });
}

QEL_EXPORT dsInt16_t qelGetObj(dsUint32_t qelHandle, dsStruct64_t* objId, DataBlk* dataBlkPtr) {
    QEL_FAULT(fnGetObj);
    return guard([&] { return doGetObj(qelHandle, objId, dataBlkPtr); });
}

QEL_EXPORT dsInt16_t qelGetData(dsUint32_t qelHandle, DataBlk* dataBlkPtr) {
    QEL_FAULT(fnGetData);
    return guard([&] { return doGetData(qelHandle, dataBlkPtr); });
}

QEL_EXPORT dsInt16_t qelEndGetObj(dsUint32_t qelHandle) {
    QEL_FAULT(fnEndGetObj);
    return guard([&] { return doEndGetObj(qelHandle); });
}

QEL_EXPORT dsInt16_t qelEndGetData(dsUint32_t qelHandle) {
    QEL_FAULT(fnEndGetData);
    return guard([&] { return doEndGetData(qelHandle); });
}

QEL_EXPORT dsInt16_t qelEndGetDataEx(qelEndGetDataExIn_t* in, qelEndGetDataExOut_t* out) {
    QEL_FAULT(fnEndGetDataEx);
    return guard([&]() -> int {
        if (!in || !out) return QEL_RC_NULL_ARG;
        int rc = doEndGetData(in->qelHandle);
        // Cleared after the worker has run, also when it failed, for example with 2016. Apart from
        // stVersion the record then holds zeros, so reason and totalLFBytesRecv carry no
        // information.
        std::memset(out, 0, sizeof *out);
        out->stVersion = qelEndGetDataExOutVersion;
        return rc;
    });
}

QEL_EXPORT dsInt16_t qelLogEventEx(dsUint32_t qelHandle, qelLogExIn_t* in, qelLogExOut_t* out) {
    QEL_FAULT(fnLogEventEx);
    return guard([&]() -> int {
        // Set before in is examined, so out has its version even when the logging fails.
        if (out) out->stVersion = qelLogExOutVersion;
        return doLogEvent(qelHandle, in);
    });
}

QEL_EXPORT dsInt16_t qelLogMessage(qelLogMessageIn_t* in, qelLogMessageOut_t* out) {
    QEL_FAULT(fnLogMessage);
    return guard([&]() -> int {
        // The header defines no version constant for this record, hence the plain number.
        if (out) out->stVersion = 1;
        return doLogMessage(in);
    });
}

QEL_EXPORT dsInt16_t qelRCMsg(dsUint32_t qelHandle, dsInt16_t rc, char* msg) {
    // Uses the variant that does not clear the failure text, because that text is what this call
    // is about to report.
    QEL_FAULT_MSG(fnRCMsg);
    if (!msg) return QEL_RC_NULL_ARG;
    return guard([&] {
        noteRepositoryFailure(qelHandle, rc);
        // The size covers 1024 characters and the closing NUL. The caller does not pass its buffer
        // size, so a shorter buffer cannot be detected here.
        formatRcMsg(rc, msg, QEL_MAX_RC_MSG_LENGTH + 1);
        return 0;
    });
}

QEL_EXPORT dsInt16_t qelRCMsgEx(qelRCMsgIn_t* in, qelRCMsgOut_t* out) {
    QEL_FAULT_MSG(fnRCMsgEx);
    // The order matters: out->msg may be read only once out is known not to be NULL.
    if (!in || !out || !out->msg) return QEL_RC_NULL_ARG;
    return guard([&] {
        noteRepositoryFailure(in->qelHandle, in->rc);
        formatRcMsg(in->rc, out->msg, QEL_MAX_RC_MSG_LENGTH + 1);
        return 0;
    });
}

QEL_EXPORT dsInt16_t qelCreateDesKeyEx(dsUint32_t* key, char* text) {
    QEL_FAULT(fnCreateDesKeyEx);
    if (!key) return QEL_RC_NULL_ARG;
    unsigned char k[8];
    deriveNodeKey(text, k);
    // Fills exactly two words, byte for byte as derived; the key is a byte sequence, and the
    // numeric values of the words have no meaning of their own.
    std::memcpy(key, k, sizeof k);
    return 0;
}

// Common body of qelEncryptEx and qelDecryptEx, which differ only in the flag. It handles exactly
// 8 bytes, not a string: a NUL does not end the input, and none is added to the output.
static dsInt16_t cipher(dsUint32_t* key, char* in, char* out, bool encrypt) {
    if (!key || !in || !out) return QEL_RC_NULL_ARG;
    unsigned char k[8], src[8], dst[8];
    // Working on local copies lets in and out be the same buffer and asks no alignment of the
    // caller's pointers.
    std::memcpy(k, key, 8);
    std::memcpy(src, in, 8);
    // On failure out is left unwritten, so an in-place caller still has its input.
    if (!cipherBlock(k, src, dst, encrypt)) return QEL_RC_NO_MEMORY;
    std::memcpy(out, dst, 8);
    return 0;
}

QEL_EXPORT dsInt16_t qelEncryptEx(dsUint32_t* key, char* in, char* out) {
    QEL_FAULT(fnEncryptEx);
    return cipher(key, in, out, true);
}

QEL_EXPORT dsInt16_t qelDecryptEx(dsUint32_t* key, char* in, char* out) {
    QEL_FAULT(fnDecryptEx);
    return cipher(key, in, out, false);
}

QEL_EXPORT dsInt16_t qelSetAccess(dsUint32_t qelHandle, qelAccessType accessType, S_qelObjName* objNameP, char* node,
                                  char* owner) {
    QEL_FAULT(fnSetAccess);
    return guard([&] { return doSetAccess(qelHandle, accessType, objNameP, node, owner); });
}

QEL_EXPORT dsInt16_t qelDeleteAccess(dsUint32_t qelHandle, dsUint32_t ruleNum) {
    QEL_FAULT(fnDeleteAccess);
    return guard([&] { return doDeleteAccess(qelHandle, ruleNum); });
}

QEL_EXPORT dsInt16_t qelQueryAccess(dsUint32_t qelHandle, qryRespAccessData** accessListP, dsUint16_t* numberOfRules) {
    // When the plan answers, neither *accessListP nor *numberOfRules is written, so a caller must
    // check the code before using them.
    QEL_FAULT(fnQueryAccess);
    return guard([&] { return doQueryAccess(qelHandle, accessListP, numberOfRules); });
}
