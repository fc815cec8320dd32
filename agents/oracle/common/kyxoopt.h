/* Options of the agent context and the agent's option file. */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOOPT_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOOPT_H

#include <cstdint>
#include <cstdio>

#include "agents/oracle/common/orcobj.h"

/* The option keyword table: a keyword's index is its slot in optValues. */
extern const char* const optLookup[KYXO_OPT_COUNT];

/* Zeroes ctx, sets the defaults, reads the option file and normalises
   KYXO_FS: 0, 2534 (message already written), or a path routine's code. */
int16_t kyxoSetOptions(orcObj_t* ctx);

/* Opens the option file (KYXO_OPTFILE, its quotes removed, else the default
   one) for reading; path (1025 bytes) receives the path used, *rc 0 when the
   file opens. 0, or 2534 after message 2615. */
int16_t kyxoOpenOptionFile(FILE** file, char* path, int* rc, int* spare);

/* Reads every line into the option texts of ctx; path is used in messages.
   0, or 2534 after message 2603 or 2616. */
int16_t kyxoParseOptionFile(orcObj_t* ctx, FILE* file, char* path, int a, int b);

/* From the start of file, the cleaned value (KYXO_OPT_SIZE bytes) of the
   first line whose keyword is keyword (upper case): 0, or -1 when no line
   has it or the line ends after the keyword (value untouched). */
int16_t kyxoGetOption(FILE* file, const char* keyword, char* value, int a, int b);

/* Makes KYXO_FS begin with '/'. */
void kyxoCheckFS(orcObj_t* ctx);

#endif
