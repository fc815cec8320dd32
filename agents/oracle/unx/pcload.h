/* Loader of the optional proxy-copy library. */
#ifndef KYX_AGENTS_ORACLE_UNX_PCLOAD_H
#define KYX_AGENTS_ORACLE_UNX_PCLOAD_H

#include <cstdint>

#include "agents/oracle/common/orcobj.h"

/* Loads the proxy-copy library from its configured path (KYX_PROXY_LIB) and
   fills the ten proxy slots of table. 0 with *found 1 and description (513
   bytes) holding the library's text; -1 with *found 0 and the ten slots NULL
   when the library or one of its eleven names is missing. */
int16_t psLoadPCFunctions(sbt_mms_fptr* table, int* found, char* description);

/* The same from the library at libPath. */
int16_t psLoadPCFunctionsFrom(const char* libPath, sbt_mms_fptr* table, int* found,
                              char* description);

#endif
