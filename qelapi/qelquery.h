// Queries, restores and access rules (qelquery.cpp).
#ifndef QELAPI_QELQUERY_H
#define QELAPI_QELQUERY_H

#include "qelapi/qelapi.h"

namespace qel {

// Declares calls that each take a dsUint32_t handle first and return an int; queries and data
// retrieval are split into separate begin, fetch and end functions, while access rules are set,
// deleted and listed by single calls.
int doBeginQuery(dsUint32_t h, qelQueryType type, void* rec);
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
