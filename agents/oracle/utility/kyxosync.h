/* kyxosync's commands SYNCdb, DELETE and Query up to the server listing:
   the sign-on, the date range, and for SYNCdb the catalogs' logon data, the
   catalog queries and the name tree. */
#ifndef KYX_AGENTS_ORACLE_UTILITY_KYXOSYNC_H
#define KYX_AGENTS_ORACLE_UTILITY_KYXOSYNC_H

#include <cstdint>

#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/utility/kyxoparse.h"
#include "common/ut/caldate.h"

enum {
  KYXO_DATE_ANSWER_SIZE = 31,  /* a date answer: at most 30 characters */
  KYXO_CAT_ANSWER_SIZE = 1025, /* user, password, connect string: at most 1024 */
  KYXO_CAT_EMPTY_TRIES = 3     /* empty answers before the command gives up */
};

/* Signs on, asks the date range and runs the first of SYNCdb, DELETE,
   Query that is set; the session is ended whatever the result. The
   command's code, the sign-on's code, or -1 when no command flag is set. */
int16_t kyxoProcessCommand(orcObj_t* ctx, kyxoOptionsInfo_t& options,
                           kyxoCommandsInfo_t commands);

/* The date dialogue: from and to in the configured date format, defaults
   1 January 1990 and today. toDefaulted is set to 1 when the to date was
   left empty (and stays 1 when the dialogue repeats). */
void utGetDates(nfDate* from, nfDate* to, int& toDefaulted);

/* The default answers in the order of the configured date pattern; each
   buffer holds at least KYXO_DATE_ANSWER_SIZE bytes. */
void utGetDefaultDates(char* fromText, char* toText);

/* SYNCdb: the server objects of the range that no catalog knows, offered
   in the pick list. Note the order of the dates. */
int16_t utSyncVyrToRman(orcObj_t* ctx, kyxoOptionsInfo_t& options, nfDate* to, nfDate* from,
                        int toDefaulted);

/* 1 when the catalog passwords are read from standard input like any other
   answer (KYXO_ENABLESCRIPTINPUT, else the test flag ENABLESCRIPTINPUT). */
int utScriptInputMode(orcObj_t* ctx);

#endif
