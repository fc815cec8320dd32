/* What the SBT 1.1 entry points share inside the library. */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOSBT11INT_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOSBT11INT_H

#include <stdint.h>

#include "agents/oracle/common/kyxomsg.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/orcobj.h"

namespace kyxo11 {

enum { KYXO11_TEXT_SIZE = 1025 };

void setBserc(bserc* se, int32_t oer, int32_t err);
/* The API's text of rc to the trace only (kyxoLogApiText: to the error log). */
void traceApiText(uint32_t handle, int16_t rc);
/* A call refused before any API work: the bserc pair oer and msgNum,
   catalog message msgNum to the error log, and the clean-up of ctx. */
void refuse(bserc* se, orcObj_t* ctx, int32_t oer, int msgNum);
/* Index of the calling process's entry with its saved context, or -1. */
int findEntry(int traceFlag, orcObj_t** ctx);
/* The caller's bserc, or local when it passed none. */
bserc* orLocal(bserc* se, bserc* local);

}  // namespace kyxo11

#endif
