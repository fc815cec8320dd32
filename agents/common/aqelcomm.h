/* Storage-server sessions of the object utilities: logon with retries at a
   fixed interval, logoff, re-logon after a communication failure, and the
   probe that tells whether the configured server is the snapshot server. */
#ifndef KYX_AGENTS_COMMON_AQELCOMM_H
#define KYX_AGENTS_COMMON_AQELCOMM_H

#include "agents/common/apistatus.h"
#include "qelapi/qelapi.h"

/* Activity-log message numbers of the session routines. */
enum : unsigned {
  AQELCOMM_MSG_LOGON = 591,    /* signed on to the server */
  AQELCOMM_MSG_CANCELLED = 592 /* the work was cancelled */
};

/* Server address that marks the snapshot product's server (one word; the
   comparison ignores case). */
extern const char kAqelRpxServerName[];

/* Signs on through gQelApiObjP, retrying every interval seconds (0: 15) for
   duration minutes (0: 60). A logon answered with 69 sets *cancel to 1.
   The new handle, or 0. A NULL cancel pointer stands for a flag holding 0. */
dsUint32_t openAqelComm(DBaseApiStatus* status, unsigned duration, unsigned interval, int* cancel);

/* Ends handle and signs on again with the same retry rules (no defaults for
   duration and interval); the new handle, or 0. */
dsUint32_t handleAqelCommFailure(DBaseApiStatus* status, dsUint32_t handle, unsigned duration,
                                 unsigned interval, int* cancel);

/* Ends the session; a failure is recorded in the activity log. Always 0. */
dsInt16_t closeAqelComm(DBaseApiStatus* status, dsUint32_t handle, int* cancel);

/* 1 when the client options name the snapshot product's server, else 0
   (also whenever the API cannot be set up or asked). Uses a binding object
   of its own. */
int aqelUtilIsRpxServer(char* node, char* password, char* optFile, char** argv);

/* Writes catalog message msgNum with its inserts to the activity log
   (logClass); when that fails, shows the message of the failure code with
   the log's name. Nothing without an activity log. The log's code. */
int logAqelCommMsg(unsigned msgNum, ...);

#endif
