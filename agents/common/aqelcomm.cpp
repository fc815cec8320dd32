/* Storage-server sessions of the object utilities. */
#include "agents/common/aqelcomm.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "agents/common/actlog.h"
#include "agents/common/agtmem.h"
#include "agents/common/agtrc.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "common/nls/nlsinsert.h"
#include "common/string/strfn.h"

// Opens, renews and closes storage-server sessions through the process-wide object gQelApiObjP.
// openAqelComm yields a handle, handleAqelCommFailure trades a broken session for a new one, and
// closeAqelComm ends it; a handle of 0 means no session. The caller's cancel flag links these
// calls: a cancelled logon sets it to 1, and later calls then make no new logon. Outcomes are
// reported to the activity log if there is one. The server probe at the end stands apart and works
// with an API object of its own.
const char kAqelRpxServerName[] = "RPXSNAP";

namespace {

// These two apply when the caller passes 0.
const unsigned kDefaultDuration = 60; /* minutes */
const unsigned kDefaultInterval = 15; /* seconds */
// The logon return code that ends the retries and sets the cancel flag.
const int kLogonCancelled = 69;
const unsigned kApiErrorSize = 1024;

// Callers without a cancel flag get a local one, so the code below can read and set it without
// testing for NULL.
int* flagOf(int* cancel, int& local) { return cancel ? cancel : &local; }

/* One logon through the process's binding object. */
dsInt16_t logonOnce(DBaseApiStatus* status, dsUint32_t* handle) {
  ApiSessInfo info;
  memset(&info, 0, sizeof info);
  *handle = 0;
  dsInt16_t rc = gQelApiObjP->Logon(status, &info, handle);
  // Whatever a failed logon left in the handle is cleared, so callers can test the handle alone.
  if (rc != 0) *handle = 0;
  return rc;
}

/* Logon with retries: attempts until one succeeds, the logon is cancelled
   (69) or the attempts and waits together have taken duration minutes. */
dsUint32_t logonWithRetry(DBaseApiStatus* status, unsigned duration, unsigned interval,
                          int* cancel) {
  static const char kName[] = "logonWithRetry()";
  const unsigned long durationSec = (unsigned long)duration * 60ul;
  dsUint32_t handle = 0;
  KYXTRACE(TR_API, "Enter %s\n  duration: %u\n  interval: %u\n", kName, duration, interval);

  // The wait would outlast the whole period, so there is a single attempt. With 1 minute and 90
  // seconds, 60 is less than 90 and no retry follows.
  if (durationSec < interval) {
    dsInt16_t rc = logonOnce(status, &handle);
    if (rc == 0) {
      logAqelCommMsg(AQELCOMM_MSG_LOGON);
    } else if (rc == kLogonCancelled) {
      logAqelCommMsg(AQELCOMM_MSG_CANCELLED);
      *cancel = 1;
    }
    KYXTRACE(TR_API, "Exit %s, rc = %d, handle = %u\n", kName, (int)rc, handle);
    return handle;
  }

  DIfcTimeUtil timer;
  // Adds up whole seconds per round. With 1 minute, 15 seconds and attempts that fail at once, the
  // sum is 0, 15, 30, 45 and 60, so the fifth failure is the last.
  unsigned long totalSec = 0;
  timer.startTimer();
  for (;;) {
    dsInt16_t rc = logonOnce(status, &handle);
    if (rc == 0) {
      timer.endTimer();
      logAqelCommMsg(AQELCOMM_MSG_LOGON);
      break;
    }
    if (rc == kLogonCancelled) {
      logAqelCommMsg(AQELCOMM_MSG_CANCELLED);
      *cancel = 1;
      break;
    }
    timer.endTimer();
    totalSec += (unsigned long)(timer.getElapsedMs() / 1000u);
    // Checked after a failed attempt and before the wait, so no time is spent waiting for an
    // attempt that will not come.
    if (totalSec >= durationSec) {
      KYXTRACE(TR_API, "Logon failed, rc = %d; giving up after %lu seconds\n", (int)rc, totalSec);
      break;
    }
    /* The timer runs across the wait: waits and attempts count alike. */
    timer.startTimer();
    KYXTRACE(TR_API, "Waiting for %d seconds before retry\n", (int)interval);
    DIfcTimeUtil::milliSleep(interval * 1000u);
  }
  KYXTRACE(TR_API, "Exit %s, handle = %u\n", kName, handle);
  return handle;
}

/* A failed logoff: the agent's failure message and the API's text to the
   activity log. */
void reportLogoffFailure(DBaseApiStatus* status, dsUint32_t handle, dsInt16_t rc) {
  // Starts out empty so that the trace and the log have a valid string even if no text is
  // supplied.
  char text[kApiErrorSize];
  text[0] = '\0';
  dsUint32_t len = 0;
  gQelApiObjP->GetApiError(status, handle, rc, text, sizeof text, &len);
  KYXTRACE(TR_API, "gQelApiObjP->Logoff() failed, rc = %d, msg = %s\n", (int)rc, text);
  if (!logClass) return;
  int logRc = logAqelCommMsg((unsigned)agentRcMessage(418));
  // The API's text is added only when the message that introduces it got into the log.
  if (logRc == 0) {
    logRc = logClass->LogActivityLog(text);
    // The log's return code doubles as the number of the message that reports the failure, with
    // the log's name as insert.
    if (logRc != 0) nlprintf(logRc, logClass->GetLogName());
  }
}

}  // namespace

int logAqelCommMsg(unsigned msgNum, ...) {
  // Having no activity log counts as success, so callers need no test of their own.
  if (!logClass) return 0;
  char* text = nullptr;
  va_list args;
  va_start(args, msgNum);
  // Formatted here because a va_list cannot be passed on to the variadic LogActivityLog.
  nlvsprintf(text, (int)msgNum, args);
  va_end(args);
  int rc;
  if (text) {
    rc = logClass->LogActivityLog(text);
    free(text);
  } else {
    KYXTRACE(TR_GENERAL, "Missing msgNum, %d, from the repository.\n", (int)msgNum);
    rc = CLOG_RC_NO_MESSAGE;
  }
  if (rc != 0) nlprintf(rc, logClass->GetLogName());
  return rc;
}

dsUint32_t openAqelComm(DBaseApiStatus* status, unsigned duration, unsigned interval,
                        int* cancel) {
  static const char kName[] = "openAqelComm()";
  int localFlag = 0;
  int* flag = flagOf(cancel, localFlag);
  // The defaults are set before the retry loop sees the values: an interval of 0 would repeat the
  // logon without a pause, and a duration of 0 would end it after one failure.
  if (duration == 0) duration = kDefaultDuration;
  if (interval == 0) interval = kDefaultInterval;
  KYXTRACE(TR_API, "%s: duration = %ul interval = %ul\n", kName, duration, interval);
  if (*flag == 1) {
    KYXTRACE(TR_API, "Cancelled set, skipping\n");
    logAqelCommMsg(AQELCOMM_MSG_CANCELLED);
    return 0;
  }
  return logonWithRetry(status, duration, interval, flag);
}

dsUint32_t handleAqelCommFailure(DBaseApiStatus* status, dsUint32_t handle, unsigned duration,
                                 unsigned interval, int* cancel) {
  static const char kName[] = "handleAqelCommFailure()";
  int localFlag = 0;
  int* flag = flagOf(cancel, localFlag);
  KYXTRACE(TR_API, "Enter %s\n  handle  : %u\n  duration: %u\n  interval: %u\n", kName, handle,
           duration, interval);
  // The logoff comes before the cancel test, so the old session is given up even when no new one
  // is wanted.
  dsInt16_t rc = gQelApiObjP->Logoff(status, handle);
  if (*flag == 1) {
    KYXTRACE(TR_API, "Cancelled set, skipping\n");
    logAqelCommMsg(AQELCOMM_MSG_CANCELLED);
    return 0;
  }
  // A session that could not be ended is not replaced: the caller gets 0, and the reason goes to
  // the log.
  if (rc != 0) {
    reportLogoffFailure(status, handle, rc);
    return 0;
  }
  return logonWithRetry(status, duration, interval, flag);
}

// Returns 0 in every case; a failed logoff shows in the trace and the activity log, not in the
// result.
dsInt16_t closeAqelComm(DBaseApiStatus* status, dsUint32_t handle, int* cancel) {
  static const char kName[] = "closeAqelComm()";
  int localFlag = 0;
  int* flag = flagOf(cancel, localFlag);
  KYXTRACE(TR_API, "Enter %s\n  handle: %u\n", kName, handle);
  if (*flag == 1) {
    KYXTRACE(TR_API, "Cancelled set, skipping\n");
    logAqelCommMsg(AQELCOMM_MSG_CANCELLED);
    return 0;
  }
  dsInt16_t rc = gQelApiObjP->Logoff(status, handle);
  if (rc != 0) reportLogoffFailure(status, handle, rc);
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, 0);
  return 0;
}

// Returns 1 when the configured server address equals kAqelRpxServerName, ignoring case. A step
// that fails gives 0 as well, so 0 also covers "could not find out".
int aqelUtilIsRpxServer(char* node, char* password, char* optFile, char** argv) {
  static const char kName[] = "aqelUtilIsRpxServer()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  DQelApiDL api(node, password, optFile, nullptr);
  DQelApiStatus status;
  int result = 0;
  /* Only what this probe sets up is undone: a binding or API set-up that the
     process had before stays in place for its other users. */
  const bool wasLoaded = DQelApiDL::m_hAqelDll != nullptr;
  // Read before Setup() and Init(); taken later, the values could reflect this probe's own work.
  const bool wasSetUp = DQelApi::m_bqelSetUpDone != 0;
  QelApiSetupInfo_t* const previousSetup = DQelApi::m_QelApiSetupInfoP;

  int rc = api.Setup();
  if (rc != 0) {
    KYXTRACE(TR_API, "%s: Setup() failed, rc = %d\n", kName, rc);
    KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, result);
    return result;
  }
  qelApiVersionEx version;
  memset(&version, 0, sizeof version);
  rc = api.checkCompatibility(&status, &version);
  if (rc != 0) {
    KYXTRACE(TR_API, "%s: checkCompatibility() failed, rc = %d\n", kName, rc);
  } else {
    QelApiSetupInfo_t setup = {optFile, argv};
    api.SetSetupData(&setup);
    RC_TYPE step = 0;
    rc = api.Init(&status, &step);
    if (rc != 0) {
      KYXTRACE(TR_API, "%s: Init() failed, rc = %d, step = %d\n", kName, rc, step);
    } else {
      optStruct opts;
      memset(&opts, 0, sizeof opts);
      rc = api.dqelQueryCliOptions(&status, &opts);
      if (rc != 0) {
        KYXTRACE(TR_API, "%s: dqelQueryCliOptions() failed, rc = %d\n", kName, rc);
      } else {
        // Forces a terminator into the last byte, because the comparison and the trace both read
        // up to one.
        opts.serverAddress[sizeof opts.serverAddress - 1] = '\0';
        result = StriCmp(opts.serverAddress, kAqelRpxServerName) == 0 ? 1 : 0;
        KYXTRACE(TR_API, "%s: server address <%s>\n", kName, opts.serverAddress);
      }
      // Ending an API set-up that was there before would take it away from the rest of the
      // process. A failed Term() is traced and leaves the answer as it is.
      if (!wasSetUp) {
        rc = api.Term(&status);
        if (rc != 0) KYXTRACE(TR_API, "%s: Term() failed, rc = %d\n", kName, rc);
      }
    }
    /* The set-up data lives on this stack frame. */
    api.SetSetupData(previousSetup);
  }
  // Reached after a failed compatibility check or Init() too, so a binding loaded for this probe
  // is released on those paths as well.
  if (!wasLoaded) {
    rc = api.Cleanup();
    if (rc != 0) KYXTRACE(TR_API, "%s: Cleanup() failed, rc = %d\n", kName, rc);
  }
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, result);
  return result;
}
