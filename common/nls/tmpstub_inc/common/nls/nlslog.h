/* Temporary stand-in until message logging lands. */
#ifndef KYX_TMPSTUB_NLSLOG_H
#define KYX_TMPSTUB_NLSLOG_H
#include <cstdarg>
extern int ScheduleMode;
int LogMsg(char* text);
int LogSchedMsg(char* text);
int nlLogvsprintf(char*& out, int msgNum, va_list args);
#endif
