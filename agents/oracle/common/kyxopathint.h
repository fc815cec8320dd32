/* Internal header of the SBT 2.0 data paths: the layers they call and their
   trace sites. */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOPATHINT_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOPATHINT_H

#include "agents/common/agtmem.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoevent.h"
#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/kyxoobj.h"
#include "agents/oracle/common/kyxopath.h"
#include "agents/oracle/common/kyxosize.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/common/rmantrc.h"
#include "common/string/token.h"
#include "common/ut/trace.h"
#include "qelapi/qelapi.h"

/* The API binding object and the status object every call passes. */
#define KPAPI gQelApiObjP
#define KPST QelApiStatusObjP

#endif
