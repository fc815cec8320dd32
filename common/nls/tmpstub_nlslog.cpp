/* Temporary stand-in until message logging lands. */
#include "common/nls/nlslog.h"
#include "common/nls/nlsinsert.h"
int ScheduleMode;
int LogMsg(char*) { return 0; }
int LogSchedMsg(char*) { return 0; }
int nlLogvsprintf(char*& out, int msgNum, va_list args) { return nlvsprintf(out, msgNum, args); }
