// Fault plan: scripted answers for tests, read from the file named by the
// environment variable QELAPI_FAULTPLAN. Without that variable, or in a
// library built without KYX_FAULT_INJECTION, nothing here has any effect.
#ifndef QELAPI_QELFAULT_H
#define QELAPI_QELFAULT_H

#include <cstdint>

#include "qelapi/qelapi.h"

namespace qel {

// The 45 functions, in the order of the binding's table.
enum Fn : int {
    fnBeginGetData, fnBeginQuery, fnBeginTxn, fnBindMC, fnChangePW, fnCleanUp, fnCreateDesKeyEx, fnDecryptEx,
    fnDeleteAccess, fnDeleteFS, fnDeleteObj, fnEncryptEx, fnEndGetData, fnEndGetDataEx, fnEndGetObj, fnEndQuery,
    fnEndSendObj, fnEndSendObjEx, fnEndTxn, fnEndTxnEx, fnGetData, fnGetNextQObj, fnGetObj, fnGroupHandler,
    fnInit, fnInitEx, fnLogEventEx, fnLogMessage, fnQueryAccess, fnQueryApiVersion, fnQueryApiVersionEx,
    fnQueryCliOptions, fnQuerySessInfo, fnQuerySessOptions, fnRegisterFS, fnRenameObj, fnRCMsg, fnRCMsgEx,
    fnSetAccess, fnSendData, fnSendObj, fnSetUp, fnTerminate, fnUpdateFS, fnUpdateObj, fnCount
};

const char* fnName(Fn fn);

struct Fault {
    bool hit = false;
    dsInt16_t rc = 0;
    dsUint16_t reason = 0;
};

#ifdef KYX_FAULT_INJECTION
// Re-reads the plan when the variable or the file changed (a reload starts
// the call counts again), and starts or stops the power-cut recorder as its
// variables say (qelrecord.h). Cheap when no plan is named.
void faultRefresh();

// Counts one call of `fn` and tells whether the plan answers it.
Fault faultCheck(Fn fn);

// The API version the plan reports, if it sets one.
bool faultVersion(qelApiVersionEx* v);
#else
// Built without the fault plan: QELAPI_FAULTPLAN is never read, and no call costs anything.
inline void faultRefresh() {}
inline Fault faultCheck(Fn) { return Fault(); }
inline bool faultVersion(qelApiVersionEx*) { return false; }
#endif

}  // namespace qel

#endif
