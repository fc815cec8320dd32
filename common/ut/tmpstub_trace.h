/* Temporary declarations of message services not yet on main. */
#ifndef KYX_COMMON_UT_TMPSTUB_TRACE_H
#define KYX_COMMON_UT_TMPSTUB_TRACE_H
#include <cstdarg>

int nlsprintf(char*& out, int msgNum, ...);
int nlvsprintf(char*& out, int msgNum, va_list args);
int nlprintf(int msgNum, ...);
#endif
