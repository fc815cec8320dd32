/* Message and trace helpers shared by the start-up and sign-on code. */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOMSG_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOMSG_H

#include <stdarg.h>
#include <stddef.h>

#include "agents/common/agtmem.h"

/* Destinations of kyxoLogMsg. */
enum { KYXO_TO_FALLBACK = -1, KYXO_TO_ERRORLOG = 0, KYXO_TO_NOWHERE = 1, KYXO_TO_TRACE = 2 };

/* The agent's one way to log a catalog message: formats message msgNum with
   its inserts, writes it to the fallback log (KYXO_TO_FALLBACK), the error
   log with the process id (KYXO_TO_ERRORLOG) or the agent trace under
   TR_ORCLEVEL0 (KYXO_TO_TRACE) and, when copyTo is given (nativeMsg, say),
   copies it there (cut to room - 1 characters; emptied when the catalog
   gives no text, so that no earlier text stays). The text is the message
   system's allocation and is released here with agtFree. Returns 1 when the
   catalog gave a text. */
int kyxoLogMsg(int dest, char* copyTo, size_t room, int msgNum, ...);
int kyxoLogMsgV(int dest, char* copyTo, size_t room, int msgNum, va_list args);

/* A fixed text, printf-formatted, to the fallback log or the error log
   (with the given flag). */
void kyxoFallbackText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void kyxoErrorText(int flag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

/* Copies a command or option text into out (room bytes) with the value of
   every option whose keyword names a password replaced by asterisks, for
   trace lines. */
void kyxoMaskSecrets(const char* in, char* out, size_t room);

/* kyxoWipe, the one routine that clears a secret: agents/common/agtmem.h. */

/* initMutex and orcMutex: initialised once per process. */
void kyxoInitMutexes();

/* True while objects of a start-up that has not ended are in place. */
bool kyxoEarlierStartUpInPlace();

#endif
