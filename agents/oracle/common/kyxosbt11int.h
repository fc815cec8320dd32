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

/* The start every 1.1 entry point shares. The constructor points se at the
   caller's bserc, or at one of the call's own when the caller passed none,
   and clears it; a traced call (all but the per-block ones) writes its
   entry to the trace. */
class Call11 {
 public:
  Call11(bserc*& se, const char* fn, bool traced);
  Call11(const Call11&) = delete;
  Call11& operator=(const Call11&) = delete;
  /* The calling process's table entry (searched traced as the call is) and
     its saved context in *ctx: the entry's index. None: the bserc is
     {noEntryOer, 2014}, with traceExit the call's exit is traced, the
     clean-up runs without a context, and the result is -1. */
  int entry(int32_t noEntryOer, orcObj_t** ctx, bool traceExit = false);

 private:
  bserc local_;
  bserc* se_;
  const char* fn_;
  bool traced_;
};

}  // namespace kyxo11

#endif
