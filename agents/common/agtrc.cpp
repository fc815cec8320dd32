/* Agent return codes as catalog message numbers. */
#include "agents/common/agtrc.h"

#include "agents/common/kyxtrace.h"

// Traces the given code as unknown and returns message number 4 whatever its value; 418, for
// example, gives 4, ready for a message function.
int agentRcMessage(int agentRc) {
  static const char name[] = "agentRcMessage()";
  KYXTRACE(TR_GENERAL, "Enter %s,\n  agentRc : %d\n", name, agentRc);
  KYXTRACE(TR_GENERAL,
           "An internal processing error has been detected.\nAn unknown agent return code (%d) "
           "has been detected.\n",
           agentRc);
  KYXTRACE(TR_GENERAL, "Exit %s, msgNum = %d\n", name, 4);
  return 4;
}
