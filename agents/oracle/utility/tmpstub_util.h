/* Temporary: routines of the shared utility code not merged yet. */
#ifndef KYX_TMPSTUB_UTIL_H
#define KYX_TMPSTUB_UTIL_H
#include <cstdint>
#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/utility/kyxoparse.h"
int16_t pskyxoPassWord(orcObj_t* ctx, kyxoOptionsInfo_t& options);
#endif
