/* Start-up state of the process and the server API set-up. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/kyxomsg.h"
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
#include "common/thrd/thread.h"


static pthread_once_t mutexOnce = PTHREAD_ONCE_INIT;

static void initMutexesOnce() {
  psMutexInit(&orcMutex, nullptr, "orcMutex");
  psMutexInit(&initMutex, nullptr, "initMutex");
}

void kyxoInitMutexes() { pthread_once(&mutexOnce, initMutexesOnce); }

int16_t pskyxoInit() {
  /* The mutexes are made once: re-making a mutex that another thread holds
     or waits for is undefined. The start-up state is reset only while no
     start-up is in place: a live one (which the coming kyxoInit refuses to
     build over) keeps its count and flags. */
  kyxoInitMutexes();
  pthread_mutex_lock(&initMutex);
  if (!kyxoEarlierStartUpInPlace()) {
    oracleThrdCtr = 0;
    bQelSetUp = 0;
    bNlsSetUp = 0;
  }
  pthread_mutex_unlock(&initMutex);
  return 0;
}

static void setUpFailure(orcObj_t* ctx, int16_t rc) {
  kyxoGetApiMsg(0, 0, rc, ctx->nativeMsg);
  kyxoErrorMsg(ctx->nativeMsg, 0);
}

int16_t psDoQelSetUp(orcObj_t* ctx) {
  static const char name[] = "psDoQelSetUp()";
  S_envSetUp env;
  int16_t rc;

  if (!TEST_LEGACYPWD.isSet) {
    KYXTRACE(TR_ORCLEVEL0, " %s: PASSWORDACCESS is always GENERATE\n", name);
    ctx->bUsePwGenerate = 1;
    FillEnvSetUp(&env, ctx, nullptr);
    rc = gQelApiObjP->dqelSetUp(QelApiStatusObjP, 1, &env);
    if (rc != 0) {
      setUpFailure(ctx, rc);
      return rc;
    }
    ctx->state = ORC_STATE_INIT;
    /* An old agent password file is taken over once and renamed. */
    int16_t prc = pskyxoReadPswd(ctx->legacyPswd, ctx, 1);
    if (prc != 0) {
      kyxoWipe(ctx->legacyPswd, sizeof ctx->legacyPswd);
      KYXTRACE(TR_ORCLEVEL0, " %s: no password file taken over, rc = %d\n", name, prc);
    }
    return 0;
  }

  /* Legacy mode: the set-up is given a private temporary file, which gets its
     mode through the descriptor and is removed on every path. */
  ctx->bUsePwGenerate = 1;
  char path[] = "/tmp/KYXO.XXXXXX";
  int fd = mkostemp(path, O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    kyxoLogMsg(KYXO_TO_ERRORLOG, nullptr, 0, 2531);
    return (int16_t)err;
  }
  if (fchmod(fd, 04700) != 0) {
    int err = errno;
    close(fd);
    unlink(path);
    KYXTRACE(TR_ORCLEVEL0, " %s: fchmod(%s) failed, errno = %d\n", name, path, err);
    return (int16_t)err;
  }
  close(fd);
  char* argv[2] = {path, nullptr};
  FillEnvSetUp(&env, ctx, argv);
  rc = gQelApiObjP->dqelSetUp(QelApiStatusObjP, 1, &env);
  unlink(path);
  if (rc != 0) {
    setUpFailure(ctx, rc);
    return rc;
  }
  ctx->state = ORC_STATE_INIT;

  optStruct opts;
  memset(&opts, 0, sizeof opts);
  rc = gQelApiObjP->dqelQueryCliOptions(QelApiStatusObjP, &opts);
  if (rc != 0) {
    KYXTRACE(TR_ORCLEVEL0, " %s: qelQueryCliOptions() failed, rc = %d\n", name, rc);
    return rc;
  }
  if (opts.passwordAccess == QEL_PASSWD_PROMPT) {
    ctx->bUsePwGenerate = 0;
    gQelApiObjP->dqelCleanUp(QelApiStatusObjP, 1);
    ctx->state = 0;
    FillEnvSetUp(&env, ctx, nullptr);
    rc = gQelApiObjP->dqelSetUp(QelApiStatusObjP, 1, &env);
    if (rc != 0) {
      setUpFailure(ctx, rc);
      return rc;
    }
    ctx->state = ORC_STATE_INIT;
  } else if (ctx->optValues[KYXO_OPT_NODE][0] || ctx->optValues[KYXO_OPT_OWNER][0] ||
             ctx->optValues[KYXO_OPT_PSWDPATH][0]) {
    kyxoLogMsg(KYXO_TO_ERRORLOG, ctx->nativeMsg, sizeof ctx->nativeMsg, 2610);
    ctx->optValues[KYXO_OPT_NODE][0] = 0;
    ctx->optValues[KYXO_OPT_OWNER][0] = 0;
    ctx->optValues[KYXO_OPT_PSWDPATH][0] = 0;
  }
  KYXTRACE(TR_ORCLEVEL0, " %s: bUsePwGenerate = %d\n", name, (int)ctx->bUsePwGenerate);
  return 0;
}
