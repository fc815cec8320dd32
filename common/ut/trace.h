/* Trace facility: class flags, test flags and the record writers. */
#ifndef KYX_COMMON_UT_TRACE_H
#define KYX_COMMON_UT_TRACE_H

#include <cstdarg>
#include <cstdint>

/* One-byte class flags of the shared class table; 0 = off. */
extern unsigned char TR_TIMESTAMP, TR_PREFIX, TR_PID, TR_TID, TR_ERROR, TR_GENERAL, TR_NLS,
    TR_THREAD, TR_FILEOPS, TR_EVENT, TR_API, TR_CLIENTTYPE, TR_DEBUG, TR_ENTER, TR_EXIT, TR_COMM,
    TR_COMMDETAIL, TR_COMMFULL, TR_NAS, TR_EXTRC_DETAIL, TR_INSTRUMENT, TR_INSTR_CLIENT_DETAIL,
    TR_THREAD_DETAIL, TR_THREAD_STATUS, TR_MUTEXLOCK;

struct TestFlag {
  uint8_t isSet;  /* 1 when set */
  int32_t number; /* number given with the flag, else 0 */
  char* text;     /* heap copy of the quoted text, else NULL */
};

extern TestFlag TEST_CONTINUEWITHUNKNOWNRC, TEST_DISABLE_DIAG_LOGMSGS, TEST_DISABLECONSISTENTRC,
    TEST_INSTRUMENT;

/* Writes a record when flag is non-zero; errno is kept. */
void TRACE_VA(unsigned char flag, const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int trPrintf(const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int trVPrintf(const char* file, unsigned line, const char* format, va_list ap);

/* Internal failure of the runtime: catalog message 522 with the text to the
   error log and, when classFlag is on, to the trace. */
int trLogDiagMsg(const char* file, unsigned line, unsigned char classFlag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

#endif
