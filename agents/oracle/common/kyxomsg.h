/* Message and trace helpers shared by the start-up and sign-on code. */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOMSG_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOMSG_H

#include <stddef.h>

/* Destinations of kyxoLogMsg. */
enum { KYXO_TO_FALLBACK = -1, KYXO_TO_ERRORLOG = 0, KYXO_TO_NOWHERE = 1 };

/* Formats catalog message msgNum with its inserts, writes it to the fallback
   log (KYXO_TO_FALLBACK) or the error log (KYXO_TO_ERRORLOG) and, when copyTo
   is given, copies it there (cut to room - 1 characters). Returns 1 when the
   catalog gave a text. */
int kyxoLogMsg(int dest, char* copyTo, size_t room, int msgNum, ...);

/* A fixed text, printf-formatted, to the fallback log or the error log
   (with the given flag). */
void kyxoFallbackText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void kyxoErrorText(int flag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

/* Copies a command or option text into out (room bytes) with the value of
   every option whose keyword names a password replaced by asterisks, for
   trace lines. */
void kyxoMaskSecrets(const char* in, char* out, size_t room);

/* Clears a secret so that the compiler cannot drop the stores. */
void kyxoWipe(void* p, size_t n);

/* initMutex and orcMutex: initialised once per process. */
void kyxoInitMutexes();

/* True while objects of a start-up that has not ended are in place. */
bool kyxoEarlierStartUpInPlace();

/* Agent trace site: one byte test, then one line. */
#define KTRACE(flag, ...)                       \
  do {                                          \
    if (flag) {                                 \
      KYXCTraceStatement kts_;                  \
      kts_.initStatement(FILENAME, __LINE__);   \
      kts_.write(__VA_ARGS__);                  \
    }                                           \
  } while (0)

/* Database trace site of class c (0 errors, 1 entry and exit, 2 detail). */
#define RTRACE(c, fmt, ...)                                                   \
  do {                                                                        \
    if (rmanTrcClass != nullptr && rmanTrcClass->m_pClassOn != nullptr &&     \
        rmanTrcClass->m_active && rmanTrcClass->m_pClassOn[c]) {              \
      rmanTrcClass->trPrintHdr(const_cast<char*>(FILENAME), __LINE__);        \
      rmanTrcClass->trPrintBdy(const_cast<char*>(fmt), ##__VA_ARGS__);        \
    }                                                                         \
  } while (0)

#endif
