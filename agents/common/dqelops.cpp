/* API set-up and clean-up slots of the binding class. */
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"

int DQelApi::Init(DBaseApiStatus*, RC_TYPE* step) {
  static const char kName[] = "DQelApi::Init()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  if (m_bqelSetUpDone == 1) {
    KYXTRACE(TR_API, "qelSetUp already done\n");
    return 0;
  }
  /* The API environment set-up of this slot is not available yet. */
  if (step) *step = 2;
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, 419);
  return 419;
}

int DQelApi::Term(DBaseApiStatus* status) {
  static const char kName[] = "DQelApi::Term()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  int rc = 0;
  if (m_bqelSetUpDone) {
    rc = dqelCleanUp(status, 1);
    m_bqelSetUpDone = 0;
  } else {
    KYXTRACE(TR_API, "qelSetup not done, qelCleanUp will not be done\n");
  }
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}
