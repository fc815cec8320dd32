// Transactions (qeltxn.cpp): sending objects, deleting, renaming; filespaces and classes.
#ifndef QELAPI_QELTXN_H
#define QELAPI_QELTXN_H

#include <cstdint>

#include "qelapi/qelapi.h"
#include "qelapi/qelfault.h"
#include "qelapi/qelstate.h"

namespace qel {

void abortTxn(Session& s);
void doom(Session& s, dsUint16_t reason);
int doBeginTxn(dsUint32_t h);
int doEndTxn(dsUint32_t h, dsUint8_t vote, dsUint16_t* reason, uint64_t* leaderOut, const Fault& f);
int doSendObj(dsUint32_t h, qelSendType st, S_qelObjName* name, ObjAttr* attr, DataBlk* blk, const Fault& f);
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

}  // namespace qel

#endif
