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

namespace kyxsbt {

/* The API's text of rc for the context's session into nativeMsg. */
void apiMsg(orcObj_t* ctx, int16_t rc);
}  // namespace kyxsbt

#endif
