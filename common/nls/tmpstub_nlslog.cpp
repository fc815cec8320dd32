/* Temporary stand-in until message logging lands. */
#include "common/nls/nlslog.h"
int ScheduleMode;
int LogMsg(char*) { return 0; }
int LogSchedMsg(char*) { return 0; }
