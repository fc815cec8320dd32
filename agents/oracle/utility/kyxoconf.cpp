/* kyxoconf: sets the agent's storage-server password and shows the agent's
   set-up. One command per run; the exit code is the command's result. */
#include <cstring>

#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/oracle/utility/kyxoconf.h"
#include "agents/oracle/utility/kyxomain.h"
#include "agents/oracle/utility/kyxoparse.h"
#include "agents/oracle/utility/kyxopswd.h"
#include "common/nls/nlsinsert.h"

static const char FILENAME[] = "kyxoconf.cpp";

namespace {

typedef int16_t (*command_fn)(orcObj_t*, kyxoOptionsInfo_t&);

struct Dispatch {
  int32_t kyxoCommandsInfo_t::*flag;
  command_fn run;
  const char* fn;
};

/* The commands of this program, in the order they are looked for. */
const Dispatch kCommands[] = {
    {&kyxoCommandsInfo_t::showEnv, kyxoShowEnv, "kyxoShowEnv()"},
    {&kyxoCommandsInfo_t::showCliOpts, kyxoShowCliOpts, "kyxoShowCliOpts()"},
    {&kyxoCommandsInfo_t::showSessOpts, kyxoShowSessOpts, "kyxoShowSessOpts()"},
    {&kyxoCommandsInfo_t::showSessInfo, kyxoShowSessInfo, "kyxoShowSessInfo()"},
    {&kyxoCommandsInfo_t::showVersions, kyxoShowVersions, "kyxoShowVersions()"},
    {&kyxoCommandsInfo_t::password, pskyxoPassWord, "pskyxoPassWord()"},
};

/* The working records of the run (the agent context is large). */
kyxoUtilRun_t run;

}  // namespace

void utConfHelp() {
  nlprintf(131);
  kyxoPrintBanner();
  nlprintf(2583);
  nlprintf(131);
  nlprintf(2584);
  nlprintf(131);
  nlprintf(2585);
  nlprintf(131);
}

int main(int argc, char** argv) {
  static const char name[] = "main()";
  int exitCode = 0;
  /* Passwords given on the command line are held in the options record;
     the start-up has taken them out of the process's argument list. */
  if (!kyxoUtilStartUp(argc, argv, utConfHelp, &run, &exitCode)) return exitCode;

  const Dispatch* chosen = nullptr;
  for (const Dispatch& d : kCommands)
    if (run.commands.*d.flag) {
      chosen = &d;
      break;
    }
  int result = 0;
  if (chosen) {
    result = chosen->run(&run.ctx, run.options);
    if (result != 0)
      KTRACE(TR_ORCLEVEL0, " %s: Exit - %s failed. rc = %d\n\n", name, chosen->fn, result);
  } else if (run.commands.help) {
    utConfHelp();
  } else {
    /* A command of the synchronisation utility. */
    nlprintf(131);
    nlprintf(102);
    nlprintf(131);
    utConfHelp();
  }
  kyxoWipe(run.options.oldPassword, sizeof run.options.oldPassword);
  kyxoWipe(run.options.newPassword, sizeof run.options.newPassword);
  kyxoUtilShutDown(&run);
  return result;
}
