/*
 * kyxosbtint.h - what the SBT entry points of this directory share inside
 * the library: the agent services they call and their trace sites.
 */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOSBTINT_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOSBTINT_H

#include <cstddef>

#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/oracle/common/kyxopath.h"
#include "agents/oracle/common/kyxosbt.h"
#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/common/rmantrc.h"

/* One line to the agent trace (class flag) and to the database's trace
   file (class c) with the same format and inserts. */
#define SBT_TRACE2(flag, c, ...) \
  do {                           \
    KYXTRACE(flag, __VA_ARGS__); \
    RMANTRACE(c, __VA_ARGS__);   \
  } while (0)

namespace kyxsbt {

/* Catalog text of a message into nativeMsg (cut to its field) and, when
   toLog is set, to the error log. The text comes from the caller's
   nlsprintf; it is released here. */
void takeMsg(orcObj_t* ctx, char* text, bool toLog);

/* The API's text of rc for the context's session into nativeMsg. */
void apiMsg(orcObj_t* ctx, int16_t rc);

/* Catalog message msgNum with its inserts into nativeMsg and the error
   log, as takeMsg. */
void catalogMsg(orcObj_t* ctx, int msgNum, ...);

}  // namespace kyxsbt

#endif
