/* Start-up and shutdown shared by the two utilities. */
#include "agents/oracle/utility/kyxomain.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/unx/psconsole.h"
#include "agents/oracle/common/kyxoinit.h"
#include "kyx_config.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/oracle/common/kyxoopt.h"
#include "agents/oracle/unx/pskyxo.h"
#include "common/nls/nlsinsert.h"
#include "common/nls/nlsobj.h"
#include "common/ut/trace.h"


static const char kOptFileEnv[] = "KYXO_OPTFILE=";

/* The environment entry of the option file. putenv keeps the pointer, so the
   entry lives as long as the process; it is sized for the longest value the
   command line accepts. */
static char optFileEntry[sizeof kOptFileEnv + KYXO_PATH_MAX];

/* The utilities' level goes on with ".1.0". */
void kyxoPrintBanner() {
  nlprintf(475, KYX_VERSION, KYX_RELEASE, KYX_LEVEL, 1, 0, (char*)"1997", (char*)"2024");
}

void utSyncHelp() {
  nlprintf(131);
  kyxoPrintBanner();
  nlprintf(2586);
  nlprintf(131);
  nlprintf(2611);
  nlprintf(131);
  nlprintf(2587);
  nlprintf(131);
}

void closeSess(orcObj_t* ctx) {
  static const char name[] = "closeSess()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", name);
  nlterm();
  destroyNlsGlobalObject();
  if (ctx != nullptr && ctx->state == ORC_STATE_INIT && gQelApiObjP != nullptr)
    gQelApiObjP->dqelCleanUp(QelApiStatusObjP, 1);
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit\n", name);
}

void kyxoUtilShutDown(kyxoUtilRun_t* run) {
  closeSess(&run->ctx);
  /* A password taken over from an old password file at set-up and not used
     by a sign-on must not outlive the run. */
  kyxoWipe(run->ctx.legacyPswd, sizeof run->ctx.legacyPswd);
  if (trcClass != nullptr) {
    delete trcClass;
    trcClass = nullptr;
  }
}

/* The command line as the parser reads it. The two words after a PASSWord
   command may be passwords: they are read from private copies, and the
   words in the process's argument list are wiped at once, before any of
   the start-up runs (its set-up may wait on a locked repository while the
   process list shows the arguments). */
class ParseArgs {
 public:
  ParseArgs(int argc, char** argv) : args_(argv, argv + argc) {
    args_.push_back(nullptr);
    if (argc < 4 || !argv[1] || !argv[2] || !argv[3]) return;
    std::string command(argv[1]);
    kyxoCommandsInfo_t scratch;
    memset(&scratch, 0, sizeof scratch);
    if (validateCommand(&command[0], &scratch, nullptr) != KYXO_PARSE_OK || !scratch.password)
      return;
    for (int i = 0; i < 2; i++) {
      copies_[i] = argv[2 + i];
      args_[2 + i] = &copies_[i][0];
      kyxoWipe(argv[2 + i], strlen(argv[2 + i]));
    }
  }
  ~ParseArgs() {
    for (std::string& c : copies_) kyxoWipe(&c[0], c.size());
  }
  ParseArgs(const ParseArgs&) = delete;
  ParseArgs& operator=(const ParseArgs&) = delete;
  char** argv() { return args_.data(); }

 private:
  std::vector<char*> args_;
  std::string copies_[2];
};

/* Puts "KYXO_OPTFILE=<path>" into the environment: 0, or -1. */
static int exportOptFile(const char* path) {
  size_t len = strlen(path);
  if (len > KYXO_PATH_MAX) return -1;
  snprintf(optFileEntry, sizeof optFileEntry, "%s%s", kOptFileEnv, path);
  return putenv(optFileEntry) == 0 ? 0 : -1;
}

int kyxoUtilStartUp(int argc, char** argv, kyxoHelpRtn_t help, kyxoUtilRun_t* run,
                    int* exitCode) {
  static const char name[] = "main()";
  ParseArgs parseArgs(argc, argv);
  memset(run, 0, sizeof *run);
  orcObj_t* ctx = &run->ctx;

  /* 1 */
  kyxoInitMutexes();

  /* 2: every catalog message to standard output. */
  nlsOutputRtn routines[NLS_SEV_COUNT];
  for (auto& r : routines) r = nullptr;
  if (newNlsGlobalObject(routines, 1) == nullptr) {
    psNonNlsErrorMsg((char*)"newNlsGlobalObject() failed.  No memory left.\n");
    *exitCode = 2534;
    return 0;
  }
  char prefix[] = "KQU";
  setNlsGlobalObjectMsgPrefix(prefix);

  /* 3, 4, 5 */
  run->parseRc = kyxoParseCmdLine(argc, parseArgs.argv(), &run->commands, &run->options);
  psClearScrn();
  if (run->parseRc == 0 && !run->commands.help) kyxoPrintBanner();
  fflush(stdout);

  /* 6 */
  if (run->options.optFile[0] != 0 && exportOptFile(run->options.optFile) != 0) {
    nlprintf(2522);
    closeSess(ctx);
    *exitCode = -1;
    return 0;
  }

  /* 7 */
  trcClass = new (std::nothrow) KYXCTrace();
  if (trcClass == nullptr) {
    char text[1025];
    snprintf(text, sizeof text, " %s: Error - Could not initialize Trace Object.", name);
    psNonNlsErrorMsg(text);
    closeSess(ctx);
    *exitCode = -1;
    return 0;
  }

  /* 8 */
  int16_t rc = kyxoSetOptions(ctx);
  if (rc != 0) {
    if (run->commands.help) help();
    nlprintf(131);
    nlprintf(2534);
    nlprintf(131);
    kyxoUtilShutDown(run);
    *exitCode = rc;
    return 0;
  }

  /* 9, 10 */
  ctx->cliType = CLI_TYPE_UTILITY;
  rc = callNlinit(ctx);
  if (rc != 0) {
    kyxoUtilShutDown(run);
    *exitCode = rc;
    return 0;
  }
  kyxoInitTrace(ctx);

  /* 11 */
  if (run->parseRc != 0) {
    help();
    kyxoPrintError(run->parseRc, argc > 1 ? argv[1] : nullptr);
    kyxoUtilShutDown(run);
    *exitCode = run->parseRc;
    return 0;
  }

  /* 12: the binding object stays until the process ends. */
  if (gQelApiObjP == nullptr) {
    gQelApiObjP = new (std::nothrow) DQelApiDL();
    if (gQelApiObjP == nullptr) {
      nlprintf(2522);
      kyxoUtilShutDown(run);
      *exitCode = 2522;
      return 0;
    }
  }
  rc = (int16_t)gQelApiObjP->Setup();
  if (rc != 0) {
    nlprintf(156);
    kyxoUtilShutDown(run);
    *exitCode = rc;
    return 0;
  }

  /* 13 */
  rc = psDoQelSetUp(ctx);
  if (ctx->nativeMsg[0] != 0) {
    nlprintf(131);
    nlprintf(2, ctx->nativeMsg);
  }
  if (rc != 0) {
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - psDoQelSetUp() failed. rc = %d\n\n", name, rc);
    kyxoUtilShutDown(run);
    *exitCode = rc;
    return 0;
  }

  /* 14 */
  kyxoTraceHeaderInfo(ctx);
  *exitCode = 0;
  return 1;
}
