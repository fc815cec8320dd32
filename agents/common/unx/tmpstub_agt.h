/* Temporary stand-in for the agent memory and trace services. */
#ifndef KYX_AGENTS_COMMON_UNX_TMPSTUB_AGT_H
#define KYX_AGENTS_COMMON_UNX_TMPSTUB_AGT_H

#include <cstdarg>

#include "common/ut/trace.h"

extern unsigned char TR_CMD, TR_PCM, TR_MEM, TR_ORCLEVEL0, TR_ORCLEVEL1, TR_ORCLEVEL2, TR_PROXY0,
    TR_PROXY1, TR_PROXY2;

/* initStatement must come before write: it records the position that write hands to trVPrintf and
   clears disabled. */
class KYXCTraceStatement {
 public:
  int disabled = 0;
  unsigned line = 0;
  const char* file = nullptr;
  void initStatement(const char* f, unsigned l) {
    file = f;
    line = l;
    disabled = 0;
  }
  void write(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (disabled) return;
    va_list ap;
    va_start(ap, fmt);
    trVPrintf(file, line, fmt, ap);
    va_end(ap);
  }
};

void* agtMalloc(const char* file, unsigned line, unsigned long size);
/* Clears the caller's pointer after freeing, so a second call with it does nothing. agtMalloc
   gives null for size 0. */
void agtFree(void** p, const char* file, unsigned line);

#endif
