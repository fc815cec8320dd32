/* The record header compiles as C11 with every layout check. */
#include "agents/oracle/common/orcobj.h"

int orcobj_c_check(void) { return (int)sizeof(orcObj_t); }
