#include "agents/oracle/common/kyxomsg.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoopt.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/rmantrc.h"
#include "agents/oracle/unx/pskyxo.h"
#include "agents/oracle/unx/pspswd.h"
#include "common/nls/nlsinsert.h"

int kyxoLogMsg(int dest, char* copyTo, size_t room, int msgNum, ...) {
  char* text = nullptr;
  va_list ap;
  va_start(ap, msgNum);
  nlvsprintf(text, msgNum, ap);
  va_end(ap);
  if (text == nullptr) return 0;
  if (copyTo != nullptr && room > 0) snprintf(copyTo, room, "%s", text);
  if (dest == KYXO_TO_FALLBACK)
    psNonNlsErrorMsg(text);
  else if (dest == KYXO_TO_ERRORLOG)
    kyxoErrorMsg(text, 0);
  void* p = text;
  agtFree(&p, __FILE__, __LINE__);
  return 1;
}

void kyxoFallbackText(const char* fmt, ...) {
  char line[1025];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  psNonNlsErrorMsg(line);
}

void kyxoErrorText(int flag, const char* fmt, ...) {
  char line[1025];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  kyxoErrorMsg(line, flag);
}

void kyxoWipe(void* p, size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n--) *b++ = 0;
}
