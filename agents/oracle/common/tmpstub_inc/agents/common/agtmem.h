/* Temporary stand-in for the agent memory services. */
#ifndef KYX_AGENTS_COMMON_AGTMEM_H
#define KYX_AGENTS_COMMON_AGTMEM_H
#include "agents/common/unx/tmpstub_agt.h"
/* Leaves *p unchanged when the resize fails. */
void* agtRealloc(const char* file, unsigned line, void** p, unsigned size);
#endif
