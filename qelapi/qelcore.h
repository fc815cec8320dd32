// Set-up, sign-on and sessions (qelcore.cpp), behind the exported functions (qelapi.cpp).
#ifndef QELAPI_QELCORE_H
#define QELAPI_QELCORE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qelapi/qelapi.h"
#include "qelapi/qelfault.h"
#include "qelapi/qelstate.h"

namespace qel {

// A session, looked up by handle and locked for the length of one call.
struct Lease {
    std::shared_ptr<Session> s;
    std::unique_lock<std::mutex> lk;
    // 0, QEL_RC_INVALID_HANDLE, or QEL_RC_PWD_EXPIRED for a restricted
    // session when !allowRestricted.
    int acquire(dsUint32_t h, bool allowRestricted);
};

struct SignOnArgs {
    const char* node = nullptr;
    const char* owner = nullptr;
    const char* password = nullptr;
    const char* appType = nullptr;
    const char* configfile = nullptr;
    const char* options = nullptr;
};

// Session helpers.
int lookupFs(Session& s, const std::string& fs, int64_t& fsid);
int processToken(const std::string& repo, std::string& token);
void localLog(const std::string& node, const char* msgId, const std::string& text);

// Set-up and sessions (qelcore.cpp).
int doSetUp(S_envSetUp* env);
int doCleanUp();
int signOn(dsUint32_t* handleOut, const SignOnArgs& a, qelInitExOut_t* out, const Fault& fault);
int doTerminate(dsUint32_t h);
void endSession(Session& s);
int doChangePW(dsUint32_t h, const char* oldPw, const char* newPw);
int doQueryCliOptions(optStruct* out);
int doQuerySessOptions(dsUint32_t h, optStruct* out);
int doQuerySessInfo(dsUint32_t h, ApiSessInfo* info);
int doLogEvent(dsUint32_t h, qelLogExIn_t* in);
int doLogMessage(qelLogMessageIn_t* in);
// Before the text of 2030 or 2031 is given out: notes which repository it is (the session's,
// else the set-up's) and what the filesystem shows of it, unless the failing call noted more.
void noteRepositoryFailure(dsUint32_t h, int rc);

}  // namespace qel

#endif
