/* kyxosync: the catalog synchronisation utility. */
#include <string.h>

#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/oracle/utility/kyxomain.h"
#include "agents/oracle/utility/kyxosync.h"
#include "common/nls/nlsinsert.h"


int main(int argc, char** argv) {
  static const char name[] = "main()";
  /* Large records: kept out of the stack for the life of the program. */
  static kyxoUtilRun_t run;
  int exitCode = 0;
  if (!kyxoUtilStartUp(argc, argv, utSyncHelp, &run, &exitCode)) return exitCode;

  kyxoCommandsInfo_t& cmds = run.commands;
  if (cmds.syncDb || cmds.deleteObjs || cmds.query) {
    exitCode = kyxoProcessCommand(&run.ctx, run.options, cmds);
    if (exitCode != 0)
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - kyxoProcessCommand() failed. rc = %d\n\n", name,
               exitCode);
  } else if (cmds.help) {
    utSyncHelp();
  } else {
    /* A command of the configuration utility. */
    nlprintf(131);
    nlprintf(102);
    nlprintf(131);
    utSyncHelp();
  }
  kyxoUtilShutDown(&run);
  return exitCode;
}
