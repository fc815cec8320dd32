/* Instrumentation engine internals for tests. */
#ifndef KYX_COMMON_CU_INSTRUMENT_INT_H
#define KYX_COMMON_CU_INSTRUMENT_INT_H

#include "common/cu/instrument.h"

/* Back to the state before instrInit: streams closed, records, extra lines
   and names freed, no class active, status Success, not suspended. */
void instrReset();

#endif
