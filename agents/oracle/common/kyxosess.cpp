/* Sign-on to the storage server and the API environment record. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoopt.h"
#include "agents/oracle/common/kyxosbt.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/rmantrc.h"
#include "agents/oracle/unx/pskyxo.h"
#include "agents/oracle/unx/pspswd.h"

static const char FILENAME[] = "kyxosess.cpp";

// The leading blank separates the option from the text before it. The same string serves for the
// search and for the append in kyxoSession, so a change affects both.
static const char kGenerate[] = " -PASSWORDACCESS=GENERATE";
static const char kPswdDir[] = " -PASSWORDDIR=";

// Fills the record from the context's options. The directory and file names are copied and cut to
// their fields, but argv is stored as a pointer and must outlive the record's use.
void FillEnvSetUp(S_envSetUp* env, orcObj_t* ctx, char** argv) {
  memset(env, 0, sizeof *env);
  env->stVersion = envSetUpVersion;
  snprintf(env->qeliDir, sizeof env->qeliDir, "%s", ctx->optValues[KYXO_OPT_QELI_DIR]);
  snprintf(env->qeliConfig, sizeof env->qeliConfig, "%s", ctx->optValues[KYXO_OPT_QELI_ORC_CONFIG]);
  snprintf(env->qeliLog, sizeof env->qeliLog, "%s", ctx->optValues[KYXO_OPT_QELI_LOG]);
  env->argv = argv;
  snprintf(env->logName, sizeof env->logName, "%s", "kyxoerror.log");
  env->inclExclCaseSensitive = 0;
}

// Returns 2522 when the record cannot be allocated and -1 when the table or the API set-up fails;
// the API's own code appears only in the error log.
int16_t CallqelSetUp(orcObj_t* ctx) {
  S_envSetUp* env = static_cast<S_envSetUp*>(agtMalloc(__FILE__, __LINE__, sizeof(S_envSetUp)));
  if (env == nullptr) return 2522;
  FillEnvSetUp(env, ctx, nullptr);
  int16_t result = 0;
  // The table comes first: without it the API is not set up at all.
  if (InitOrcBlock() != 0) {
    result = -1;
  } else {
    int16_t rc = gQelApiObjP->dqelSetUp(QelApiStatusObjP, 1, env);
    if (rc != 0) {
      char msg[1025] = "";
      kyxoGetApiMsg(0, 0, rc, msg);
      kyxoErrorMsg(msg, 0);
      result = -1;
    }
  }
  // Reached by success and failure alike, so the record is released on each path after the
  // allocation.
  void* p = env;
  agtFree(&p, __FILE__, __LINE__);
  return result;
}

/* Appends text to a NUL-terminated field of room bytes, cut to fit. */
static void appendCut(char* field, size_t room, const char* text) {
  // A field with no terminator counts as full, and its last byte then becomes one. As an example,
  // room 10 with "abcdefg" and "xyz" leaves 10 - 1 - 7 = 2 characters, giving "abcdefgxy". room
  // must be at least 1.
  size_t len = strnlen(field, room - 1);
  size_t n = strlen(text);
  if (n > room - 1 - len) n = room - 1 - len;
  memcpy(field + len, text, n);
  field[len + n] = 0;
}

// Appends the whole option and returns 1, or returns 0 with sessOptions unchanged when it does not
// fit. It does not cut as appendCut does, since a shortened option would lose its closing quote or
// name another directory.
int kyxoAppendPswdDir(char* sessOptions, size_t room, const char* dir) {
  /* The value is double-quoted; a double quote inside it is written as a
     single-quoted piece of the same word, so the value stays one word. */
  char opt[2 * 5 * KYXO_OPT_SIZE];
  size_t n = 0;
  // The 8 spare bytes cover the worst last step: a 5-byte piece begun at cap - 1, then the closing
  // quote and the terminator.
  const size_t cap = sizeof opt - 8;
  n += (size_t)snprintf(opt, sizeof opt, "%s\"", kPswdDir);
  for (const char* c = dir; *c && n < cap; c++) {
    if (*c == '"') {
      // Closes the double quotes, adds a single-quoted double quote and opens them again. The
      // directory /a"b is thus written as "/a"'"'"b".
      memcpy(opt + n, "\"'\"'\"", 5);
      n += 5;
    } else {
      opt[n++] = *c;
    }
  }
  opt[n++] = '"';
  opt[n] = 0;
  size_t len = strnlen(sessOptions, room - 1);
  // n leaves out the terminator, so room - 1 is the limit: 30 existing characters plus 20 new ones
  // fit in a room of 51 but not in 50.
  if (len + n > room - 1) return 0;
  memcpy(sessOptions + len, opt, n + 1);
  return 1;
}

// Hands over the old password once: after the copy, both the context's text and the saved one are
// wiped, so a later sign-on finds none. Without one, password is not touched and keeps what the
// caller put there.
void kyxoTakeLegacyPswd(orcObj_t* ctx, char* password, size_t room) {
  if (!ctx->legacyPswd[0]) return;
  snprintf(password, room, "%s", ctx->legacyPswd);
  kyxoWipe(ctx->legacyPswd, sizeof ctx->legacyPswd);
  WipeSavedPswd();
}

/* The API's text for rc into nativeMsg and the error log. */
static void apiFailure(orcObj_t* ctx, uint32_t handle, int16_t rc) {
  kyxoGetApiMsg(handle, 0, rc, ctx->nativeMsg);
  kyxoErrorMsg(ctx->nativeMsg, 0);
}

// Builds the sign-on input without copying the strings: the record points into ctx, password,
// options and itself. All of them must therefore stay in place until the sign-on call is over, and
// the record must not be copied to another address.
void kyxoFillSignOn(orcObj_t* ctx, char* password, char* options, kyxoSignOn_t* s) {
  memset(s, 0, sizeof *s);
  s->version.stVersion = qelApiVersionExVersion;
  s->version.version = KYXO_VERSION;
  s->version.release = KYXO_RELEASE;
  s->version.level = KYXO_LEVEL;
  s->version.subLevel = KYXO_SUBLEVEL;
  snprintf(s->appType, sizeof s->appType, "%s", "KYX Oracle SUN");
  char* node = ctx->optValues[KYXO_OPT_NODE];
  char* owner = ctx->optValues[KYXO_OPT_OWNER];
  s->in.stVersion = qelInitExInVersion;
  s->in.apiVersionExP = &s->version;
  // An unset node or owner is passed as a null pointer, not as an empty string.
  s->in.clientNodeNameP = *node ? node : nullptr;
  s->in.clientOwnerNameP = *owner ? owner : nullptr;
  s->in.clientPasswordP = password;
  s->in.userNameP = nullptr;
  s->in.userPasswordP = nullptr;
  s->in.applicationTypeP = s->appType;
  s->in.configfile = ctx->optValues[KYXO_OPT_QELI_ORC_CONFIG];
  s->in.options = options;
  s->out.stVersion = qelInitExOutVersion;
}

// Chooses where the password comes from, signs on, and then asks the new session for its limits.
// Returns 0 or the failing code; apart from the options query, a failing step ends the sign-on.
int16_t kyxoSession(orcObj_t* ctx) {
  static const char name[] = "kyxoSession()";
  KTRACE(TR_ORCLEVEL1, " %s: Enter\n", name);

  /* The process-wide objects are gone when a later start-up that failed has
     torn them down: refuse the sign-on instead of calling an unbound API. */
  if (gQelApiObjP == nullptr) {
    ctx->state = ORC_STATE_INIT;
    ctx->errorCode = SBT_ERROR_MM;
    snprintf(ctx->nativeMsg, sizeof ctx->nativeMsg,
             "The storage-server API is not set up in this process (rc = %d).",
             (int)KYXO_RC_API_NOT_SET_UP);
    KTRACE(TR_ORCLEVEL0, " %s: Exit - no API binding, rc = %d\n\n", name,
           (int)KYXO_RC_API_NOT_SET_UP);
    return KYXO_RC_API_NOT_SET_UP;
  }

  char password[QEL_MAX_PSWD_LENGTH + 1];
  memset(password, 0, sizeof password);
  int16_t rc;

  // Without generated passwords the text is read here and a read failure ends the sign-on. With
  // them, the API is told to manage the password, and only a leftover old one is passed along.
  // When TEST_LEGACYPWD is set, the options are left alone and the password stays empty.
  if (!ctx->bUsePwGenerate) {
    rc = pskyxoReadPswd(password, ctx, 0);
    if (rc != 0) {
      kyxoWipe(password, sizeof password);
      kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2519);
      KTRACE(TR_ORCLEVEL0, " %s: Exit - pskyxoReadPswd() failed, rc = %d\n\n", name, rc);
      return rc;
    }
  } else if (!TEST_LEGACYPWD.isSet) {
    // sessOptions stays in the context between sign-ons, so the search keeps a second sign-on from
    // appending the option again.
    if (strstr(ctx->sessOptions, kGenerate) == nullptr)
      appendCut(ctx->sessOptions, sizeof ctx->sessOptions, kGenerate);
    const char* dir = ctx->optValues[KYXO_OPT_PSWDPATH];
    if (*dir && strstr(ctx->sessOptions, kPswdDir) == nullptr)
      kyxoAppendPswdDir(ctx->sessOptions, sizeof ctx->sessOptions, dir);
    kyxoTakeLegacyPswd(ctx, password, sizeof password);
  }

  kyxoSignOn_t signOn;
  kyxoFillSignOn(ctx, password, ctx->sessOptions, &signOn);
  char* node = ctx->optValues[KYXO_OPT_NODE];
  char* owner = ctx->optValues[KYXO_OPT_OWNER];

  // The options may carry secrets, so only a masked copy is traced, and it is built only when this
  // trace level is on.
  if (TR_ORCLEVEL2) {
    char shown[1025];
    kyxoMaskSecrets(ctx->sessOptions, shown, sizeof shown);
    KTRACE(TR_ORCLEVEL2, " %s: node = '%s', owner = '%s', options = '%s'\n", name, node, owner,
           shown);
  }

  /* A busy server (-50) is asked again at once, five calls in all. */
  uint32_t handle = 0;
  int calls = 0;
  do {
    rc = gQelApiObjP->dqelInitEx(QelApiStatusObjP, &handle, &signOn.in, &signOn.out);
    calls++;
  } while (rc == QEL_RC_BUSY && calls < 5);
  // Done after the loop because each retry needs the password, and before the result is tested so
  // that failure wipes it too. From here on signOn.in points at wiped bytes and cannot be used for
  // another call.
  kyxoWipe(password, sizeof password);

  if (rc != 0) {
    ctx->state = ORC_STATE_INIT;
    kyxoGetApiMsg(handle, 0, rc, ctx->nativeMsg);
    char msg[QEL_MAX_RC_MSG_LENGTH + 1] = "";
    gQelApiObjP->dqelRCMsg(QelApiStatusObjP, handle, rc, msg);
    kyxoErrorMsg(msg, 0);
    KTRACE(TR_ORCLEVEL0, " %s: Exit - qelInitEx() failed after %d calls, rc = %d\n\n", name,
           calls, rc);
    return rc;
  }
  // Stored before the queries below, so the context knows the open session even when one of them
  // fails.
  ctx->qelHandle = handle;

  optStruct sessOpts;
  memset(&sessOpts, 0, sizeof sessOpts);
  // The options are only traced, so a failure here is logged and the sign-on goes on; its own
  // variable keeps it apart from rc.
  int16_t orc = gQelApiObjP->dqelQuerySessOptions(QelApiStatusObjP, handle, &sessOpts);
  if (orc != 0)
    apiFailure(ctx, handle, orc);
  else
    KTRACE(TR_ORCLEVEL2,
           " %s: session options: server = '%s', node = '%s', password access = %d, "
           "password directory = '%s'\n",
           name, sessOpts.serverName, sessOpts.nodeName, (int)sessOpts.passwordAccess,
           sessOpts.passwordDir);

  ApiSessInfo info;
  memset(&info, 0, sizeof info);
  info.stVersion = ApiSessInfoVersion;
  // This answer is required, because it supplies the transaction limit kept in the context. A
  // failure returns the code although the session is already open.
  rc = gQelApiObjP->dqelQuerySessInfo(QelApiStatusObjP, handle, &info);
  if (rc != 0) {
    apiFailure(ctx, handle, rc);
    KTRACE(TR_ORCLEVEL0, " %s: Exit - qelQuerySessInfo() failed, rc = %d\n\n", name, rc);
    return rc;
  }
  ctx->maxObjPerTxn = info.maxObjPerTxn;
  KTRACE(TR_ORCLEVEL2,
         " %s: server host = '%s', port = %u, type = '%s', level = %u.%u.%u.%u, delete allowed "
         "= %s, domain = '%s', policy set = '%s', max objects per transaction = %u\n",
         name, info.serverHost, (unsigned)info.serverPort, info.serverType,
         (unsigned)info.serverVer, (unsigned)info.serverRel, (unsigned)info.serverLev,
         (unsigned)info.serverSubLev, info.backDel ? "Yes" : "No", info.domainName,
         info.policySetName, (unsigned)info.maxObjPerTxn);
  KTRACE(TR_ORCLEVEL1, " %s: Exit - OK, qelHandle = %u\n\n", name, (unsigned)handle);
  return 0;
}
