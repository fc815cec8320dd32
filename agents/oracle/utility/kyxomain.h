/* Start-up and shutdown shared by the two utilities' main programs.

   kyxoUtilStartUp brings up, in order: the agent mutexes, the message object
   (prefix "KQU", every message to standard output), the command line, the
   screen and banner, KYXO_OPTFILE from -KYXO_OPTfile, the trace object, the
   options, the final catalog, the agent trace, the report of a parse error
   with the program's help screen, the API binding and the server set-up,
   and the trace banner. It either leaves everything up for the command, or
   has already shut down and tells the exit code. */
#ifndef KYX_AGENTS_ORACLE_UTILITY_KYXOMAIN_H
#define KYX_AGENTS_ORACLE_UTILITY_KYXOMAIN_H

#include <cstdint>

#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/utility/kyxoparse.h"

/* Prints the banner of both utilities (message 475). */
void kyxoPrintBanner();

/* The working records of one run of a utility, zeroed by the start-up and
   alive until the program ends. */
struct kyxoUtilRun_t {
  kyxoCommandsInfo_t commands;
  kyxoOptionsInfo_t options;
  orcObj_t ctx;
  int16_t parseRc; /* the command line's code */
};

/* The program's help screen. */
typedef void (*kyxoHelpRtn_t)();

/* Start-up of a utility. Returns 1 when everything is up and the command
   may run; 0 when the program must end with *exitCode (the reason has been
   printed and the shutdown is done). */
int kyxoUtilStartUp(int argc, char** argv, kyxoHelpRtn_t help, kyxoUtilRun_t* run,
                    int* exitCode);

/* Shutdown after the command: closeSess, then the trace object. */
void kyxoUtilShutDown(kyxoUtilRun_t* run);

/* Closes the message catalog and the message object, and the server API
   when the set-up succeeded (ctx->state 1). */
void closeSess(orcObj_t* ctx);

/* kyxosync's help screen. */
void utSyncHelp();

#endif
