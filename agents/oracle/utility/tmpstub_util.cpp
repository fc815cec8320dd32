/* Temporary stand-in until the shared utility code is merged. */
#include "agents/oracle/utility/tmpstub_util.h"
__attribute__((weak)) int16_t pskyxoPassWord(orcObj_t*, kyxoOptionsInfo_t&) { return 0; }
