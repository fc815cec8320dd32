/* Temporary stand-in for the agent memory and trace services. */
#include "agents/common/unx/tmpstub_agt.h"

#include <cstdlib>

unsigned char TR_CMD, TR_PCM, TR_MEM, TR_ORCLEVEL0, TR_ORCLEVEL1, TR_ORCLEVEL2, TR_PROXY0,
    TR_PROXY1, TR_PROXY2;

void* agtMalloc(const char*, unsigned, unsigned long size) { return size ? malloc(size) : nullptr; }
void agtFree(void** p, const char*, unsigned) {
  if (p && *p) {
    free(*p);
    *p = nullptr;
  }
}
