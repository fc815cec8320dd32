/* Internal header of the SBT 2.0 data paths: the layers they call and their
   trace sites. */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOPATHINT_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOPATHINT_H

#include "agents/common/agtmem.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoevent.h"
#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/kyxoobj.h"
#include "agents/oracle/common/kyxopath.h"
#include "agents/oracle/common/kyxosize.h"
#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/common/rmantrc.h"
#include "common/string/token.h"
#include "common/ut/trace.h"
#include "qelapi/qelapi.h"

/* Agent trace site: one byte test while the class is off. Each source file
   defines its own FILENAME. */
#define KPTRACE(flag, ...)                   \
  do {                                       \
    if (flag) {                              \
      KYXCTraceStatement kpts_;              \
      kpts_.initStatement(FILENAME, __LINE__); \
      kpts_.write(__VA_ARGS__);              \
    }                                        \
  } while (0)

/* True when the database trace file takes lines of class c (0 errors, 1
   entry and exit, 2 detail). */
#define KPRMAN_ON(c)                                                         \
  (rmanTrcClass != nullptr && rmanTrcClass->m_pClassOn != nullptr &&         \
   rmanTrcClass->m_active && rmanTrcClass->m_pClassOn[c])

/* Database trace site of class c. */
#define KPRTRACE(c, ...)                                     \
  do {                                                       \
    if (KPRMAN_ON(c)) kyxoRmanTrace(FILENAME, __LINE__, __VA_ARGS__); \
  } while (0)

/* One line into the database trace file: header and body. */
void kyxoRmanTrace(const char* file, unsigned line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* Both traces: the agent class and the database class c. */
#define KPTRACE2(flag, c, ...)    \
  do {                            \
    KPTRACE(flag, __VA_ARGS__);   \
    KPRTRACE(c, __VA_ARGS__);     \
  } while (0)

/* Database trace: the first 32 bytes of a buffer in hexadecimal. */
#define KPRDUMP(c, data, len)                                                      \
  do {                                                                             \
    if (KPRMAN_ON(c)) {                                                            \
      rmanTrcClass->trPrintHdr(const_cast<char*>(FILENAME), __LINE__);             \
      rmanTrcClass->trPrintBdy(const_cast<char*>(" \n Buffer: "));                 \
      rmanTrcClass->trPrintStr(reinterpret_cast<unsigned char*>(data),             \
                               (len) < 32 ? static_cast<int>(len) : 32, CF_HEX);   \
    }                                                                              \
  } while (0)

/* The API binding object and the status object every call passes. */
#define KPAPI gQelApiObjP
#define KPST QelApiStatusObjP

#endif
