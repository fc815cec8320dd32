/*
 * kyxoinit.h - agent start-up and clean-up, server set-up and sign-on.
 *
 * kyxoInit builds the process-wide objects (message object and catalog,
 * agent trace, database trace file, process table, API binding, server API
 * set-up) and one agent context saved in the process table, once per
 * process at a time; kyxoCleanUp tears it all down.
 */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOINIT_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOINIT_H

#include <pthread.h>
#include <stdint.h>

#include "agents/oracle/common/kyxoerr.h" /* kyxoErrorMsgOut */
#include "agents/oracle/common/orcobj.h"
#include "kyx_config.h"
#include "qelapi/qelapi.h"

class KYXCTrace;
class RMANTrace;
class DQelApiDL;

/* Start-up state of the process. */
extern pthread_mutex_t initMutex; /* recursive; start-up, clean-up, sbtinit2's copy */
extern int16_t oracleThrdCtr;     /* 1 while a start-up is complete and not cleaned up */
extern int32_t bQelSetUp;         /* the server API set-up is done */
extern int32_t bNlsSetUp;         /* the message catalog is open */
extern KYXCTrace* trcClass;       /* the agent trace object (agent trace services) */
extern RMANTrace* rmanTrcClass;   /* the database's trace-file object (database trace file) */
extern DQelApiDL* gQelApiObjP;    /* the API binding object (binding) */

/* Version this agent is built for and the oldest API level it accepts. */
enum {
  KYXO_VERSION = KYX_VERSION,
  KYXO_RELEASE = KYX_RELEASE,
  KYXO_LEVEL = KYX_LEVEL,
  KYXO_SUBLEVEL = KYX_SUBLEVEL
};

/* Start-up and clean-up. */
int16_t pskyxoInit();
int16_t kyxoInit();
void kyxoCleanUp(orcObj_t* ctx);
int16_t callNlinit(orcObj_t* ctx);
void kyxoInitTrace(orcObj_t* ctx);
void kyxoTraceHeaderInfo(orcObj_t* ctx);
int16_t kyxoCheck_API_Level();

/* The process has one live start-up. The context memory that sbtinit2
   fills takes it over: from then on only that context ends it (sbtend,
   kyxoCleanUp), and the calls of any other context are refused as calls
   on an ended session. Until then any context may. Claiming is done under
   initMutex; false when another context holds it. */
bool kyxoClaimStartUp(const void* ctx);
bool kyxoOwnsStartUp(const void* ctx);

/* Server set-up and sign-on. */
int16_t psDoQelSetUp(orcObj_t* ctx);
int16_t kyxoSession(orcObj_t* ctx);

/* The agent's sign-on records for qelInitEx: its API version, the context's
   node, owner and configuration file, the given password and session
   options. Filled in place (the input points into the record itself). */
struct kyxoSignOn_t {
  qelApiVersionEx version;
  char appType[16];
  qelInitExIn_t in;
  qelInitExOut_t out;
};
void kyxoFillSignOn(orcObj_t* ctx, char* password, char* options, kyxoSignOn_t* s);
void FillEnvSetUp(S_envSetUp* env, orcObj_t* ctx, char** argv);
int16_t CallqelSetUp(orcObj_t* ctx);

/* Appends " -PASSWORDDIR=" and the quoted directory to sessOptions, as one
   option whatever the directory holds; nothing when it would not fit whole.
   Returns 1 when appended. */
int kyxoAppendPswdDir(char* sessOptions, size_t room, const char* dir);

/* Moves the password taken over from an old agent password file (offered
   at one sign-on only) into password (room bytes); every copy of it, the
   context's and the one saved in the process table, is wiped. */
void kyxoTakeLegacyPswd(orcObj_t* ctx, char* password, size_t room);

/* Code of kyxoSession when the process-wide objects of this start-up have
   been torn down (the API is not set up). */
enum { KYXO_RC_API_NOT_SET_UP = 2032 };

#endif
