/* Temporary stand-in for the agent trace services. */
#ifndef KYX_AGENTS_COMMON_KYXTRACE_H
#define KYX_AGENTS_COMMON_KYXTRACE_H
#include "agents/common/unx/tmpstub_agt.h"
/* Writes a trace statement tagged with the caller's source position when flag is non-zero;
   otherwise the other arguments are not evaluated. The do-while form makes it one statement, even
   in an unbraced if-else. */
#define KYXTRACE(flag, ...)                          \
  do {                                               \
    if (flag) {                                      \
      KYXCTraceStatement kyxTrcStmt_;                \
      kyxTrcStmt_.initStatement(__FILE__, __LINE__); \
      kyxTrcStmt_.write(__VA_ARGS__);                \
    }                                                \
  } while (0)
#endif
