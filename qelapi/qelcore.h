// Internal operations behind the exported functions (qelapi.cpp).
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
    // Declared before lk and so destroyed after it: the mutex is unlocked while this reference
    // still keeps the session alive.
    std::shared_ptr<Session> s;
    // Holds no mutex until one is attached, and unlocks by itself when the Lease goes out of
    // scope, so the Lease must live as long as the session is being used. It also makes a Lease
    // movable but not copyable.
    std::unique_lock<std::mutex> lk;
    // 0, QEL_RC_INVALID_HANDLE, or QEL_RC_PWD_EXPIRED for a restricted
    // session when !allowRestricted.
    int acquire(dsUint32_t h, bool allowRestricted);
};

// Borrowed pointers: the struct neither copies nor frees the strings, so they must outlive the
// signOn call that takes them. A field left alone stays null, which keeps an argument that was not
// given apart from an empty one.
struct SignOnArgs {
    const char* node = nullptr;
    const char* owner = nullptr;
    const char* password = nullptr;
    const char* appType = nullptr;
    const char* configfile = nullptr;
    const char* options = nullptr;
};

// Helpers.
std::string fixedText(const char* p, size_t cap);                     // up to the NUL or cap
// Stricter than fixedText, which accepts a field filled to its last byte; here the result is the
// verdict and the text comes back through out.
bool validText(const char* p, size_t cap, std::string& out);          // false: NULL or no NUL within cap
void copyText(char* dst, size_t cap, const std::string& s);
dsStruct64_t to64(uint64_t v);
uint64_t from64(const dsStruct64_t& v);
qelDate toDate(int64_t t);
int64_t fromDate(const qelDate& d);
int64_t now();
int writeAll(int fd, const char* p, size_t n);  // 0 or errno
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

// Transactions (qeltxn.cpp).
void abortTxn(Session& s);
void doom(Session& s, dsUint16_t reason);
int doBeginTxn(dsUint32_t h);
int doEndTxn(dsUint32_t h, dsUint8_t vote, dsUint16_t* reason, uint64_t* leaderOut, const Fault& f);
int doSendObj(dsUint32_t h, qelSendType st, S_qelObjName* name, ObjAttr* attr, DataBlk* blk, const Fault& f);
// Names no object: only the handle ties the bytes to the object given to doSendObj, so the order
// on one handle is doSendObj, doSendData, doEndSendObj.
int doSendData(dsUint32_t h, DataBlk* blk, const Fault& f);
int doEndSendObj(dsUint32_t h, qelEndSendObjExOut_t* out);
int doDeleteObj(dsUint32_t h, qelDelType type, const qelDelInfo& info);
int doRenameObj(qelRenameIn_t* in, qelRenameOut_t* out);
int doUpdateObj(dsUint32_t h, qelSendType st, S_qelObjName* name, ObjAttr* attr, dsUint32_t action);
int doRegisterFS(dsUint32_t h, S_regFSData* reg);
int doUpdateFS(dsUint32_t h, const char* fs, S_qelFSUpd* upd, dsUint32_t action);
int doDeleteFS(dsUint32_t h, const char* fs);
int doBindMC(dsUint32_t h, S_qelObjName* name, qelSendType st, mcBindKey* key);
int doGroupHandler(qelGroupHandlerIn_t* in, qelGroupHandlerOut_t* out);

// Queries, restores and access rules (qelquery.cpp).
int doBeginQuery(dsUint32_t h, qelQueryType type, void* rec);
// The handle is the only link to the preceding doBeginQuery, so the position in the result has to
// be kept between calls.
int doGetNextQObj(dsUint32_t h, DataBlk* blk);
int doEndQuery(dsUint32_t h);
int doBeginGetData(dsUint32_t h, qelGetType type, qelGetList* list);
int doGetObj(dsUint32_t h, dsStruct64_t* id, DataBlk* blk);
int doGetData(dsUint32_t h, DataBlk* blk);
int doEndGetObj(dsUint32_t h);
int doEndGetData(dsUint32_t h);
int doSetAccess(dsUint32_t h, qelAccessType type, S_qelObjName* name, const char* node, const char* owner);
int doDeleteAccess(dsUint32_t h, dsUint32_t rule);
int doQueryAccess(dsUint32_t h, qryRespAccessData** list, dsUint16_t* count);

}  // namespace qel

#endif
