/* API set-up and clean-up slots of the binding class. */
#include <cstring>

#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/unx/psagent.h"

// Sets up the API environment once for an object and undoes it again. Init gathers the directory,
// log and option-file paths into one S_envSetUp, passes it to dqelSetUp and notes success in
// m_bqelSetUpDone. Term calls dqelCleanUp only while that flag is set. When Init fails, step tells
// the stage: 1 for a path lookup, 2 for the set-up call itself.
static void dropFinalSlash(char* path) {
  size_t n = strlen(path);
  if (n > 0 && path[n - 1] == '/') path[n - 1] = '\0';
}

int DQelApi::Init(DBaseApiStatus* status, RC_TYPE* step) {
  static const char kName[] = "DQelApi::Init()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  if (m_bqelSetUpDone == 1) {
    KYXTRACE(TR_API, "qelSetUp already done\n");
    return 0;
  }
  S_envSetUp env;
  memset(&env, 0, sizeof env);
  env.stVersion = envSetUpVersion;

  int rc = psGetAQELAPIDir(env.qeliDir, (int)sizeof env.qeliDir);
  if (rc != 0) {
    KYXTRACE(TR_API, "leaving %s with psGetAQELAPIDir() rc=%ld\n", kName, (long)rc);
    if (step) *step = 1;
    return rc;
  }
  // A log directory held by the object wins; the lookup, whose failure ends Init, runs only when
  // that string is empty.
  if (m_szApiLogDir[0]) {
    snprintf(env.qeliLog, sizeof env.qeliLog, "%s", m_szApiLogDir);
  } else {
    rc = psGetAQELAPILog(env.qeliLog, (int)sizeof env.qeliLog);
    if (rc != 0) {
      KYXTRACE(TR_API, "leaving %s with psGetAQELAPILog() rc=%ld\n", kName, (long)rc);
      if (step) *step = 1;
      return rc;
    }
  }
  if (m_szOptFile[0])
    snprintf(env.qeliConfig, sizeof env.qeliConfig, "%s", m_szOptFile);
  else
    psGetAQELAPIConfig(env.qeliConfig, (int)sizeof env.qeliConfig);
  dropFinalSlash(env.qeliDir);
  dropFinalSlash(env.qeliLog);
  env.argv = m_QelApiSetupInfoP ? m_QelApiSetupInfoP->argv : nullptr;
  KYXTRACE(TR_API,
           "QelEnvSetUp values:\n   qeliDir    : %s\n   qeliLog    : %s\n   qeliConfig : %s\n"
           "   argv[0]    : %s\n",
           env.qeliDir, env.qeliLog, env.qeliConfig,
           env.argv && env.argv[0] ? env.argv[0] : "NULL");
  env.inclExclCaseSensitive = 1;
  rc = dqelSetUp(status, 1, &env);
  if (rc != 0) {
    if (step) *step = 2;
  } else {
    m_bqelSetUpDone = 1;
  }
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

int DQelApi::Term(DBaseApiStatus* status) {
  static const char kName[] = "DQelApi::Term()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  int rc = 0;
  if (m_bqelSetUpDone) {
    rc = dqelCleanUp(status, 1);
    // The flag is cleared whatever dqelCleanUp returned, so a second Term makes no second clean-up
    // call and a later Init sets up anew.
    m_bqelSetUpDone = 0;
  } else {
    KYXTRACE(TR_API, "qelSetup not done, qelCleanUp will not be done\n");
  }
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}
