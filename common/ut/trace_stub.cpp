/* Placeholder until the trace facility lands: flags exist, writers do nothing. */
#include "common/ut/trace.h"

// Gives callers the flags and four writers to link against. Static storage starts each flag at
// zero, which means off, and the writers with a result return 0. trtest.cpp defines some of the
// same symbols, so one program cannot link both.
unsigned char TR_TIMESTAMP, TR_PREFIX, TR_PID, TR_TID, TR_ERROR, TR_GENERAL, TR_NLS, TR_THREAD,
    TR_FILEOPS, TR_EVENT, TR_API, TR_CLIENTTYPE, TR_DEBUG, TR_ENTER, TR_EXIT, TR_COMM,
    TR_COMMDETAIL, TR_COMMFULL, TR_NAS, TR_EXTRC_DETAIL, TR_INSTRUMENT, TR_INSTR_CLIENT_DETAIL,
    TR_THREAD_DETAIL, TR_THREAD_STATUS, TR_MUTEXLOCK;

TestFlag TEST_CONTINUEWITHUNKNOWNRC, TEST_DISABLE_DIAG_LOGMSGS, TEST_DISABLECONSISTENTRC,
    TEST_INSTRUMENT;

void TRACE_VA(unsigned char, const char*, unsigned, const char*, ...) {}
int trPrintf(const char*, unsigned, const char*, ...) { return 0; }
int trVPrintf(const char*, unsigned, const char*, va_list) { return 0; }
int trLogDiagMsg(const char*, unsigned, unsigned char, const char*, ...) { return 0; }
