/* The agent password file "KYXO.<node>": a 39-byte header, then the
   password in records of one length digit and one enciphered 8-byte block. */
#ifndef KYX_AGENTS_ORACLE_UNX_PSPSWD_H
#define KYX_AGENTS_ORACLE_UNX_PSPSWD_H

#include <cstdint>

#include "agents/oracle/common/orcobj.h"

#define KYXO_PSWD_HEADER "Agent for Oracle Backup - Password file"
enum { KYXO_PSWD_HEADER_LEN = 39, KYXO_PSWD_MAX = 64, KYXO_PSWD_SIZE = 65 };

/* The password directory and the file's path (each at least 1025 bytes). */
void pskyxoGetFileName(char* dir, char* path, orcObj_t* ctx);
/* The 8-byte key of the context's node. */
void pskyxoSetKey(uint32_t* key, orcObj_t* ctx);
/* Reads the node's password (65 bytes); with takeOver the file is then
   renamed to its ".save" name. 0, or the reader's code. */
int16_t pskyxoReadPswd(char* password, orcObj_t* ctx, int takeOver);
/* Writes password as the node's password file: 0, or the writer's code. */
int16_t pskyxoUpdatePswd(char* password, orcObj_t* ctx);
/* 0, or 168 when the file is missing, not a regular file, unreadable or
   malformed. */
int16_t pskyxoReadPswdFromFile(char* path, char* password, uint32_t* key);
/* 0; 2521 when the directory cannot be examined, 167 when it cannot be
   created, -1 when the file cannot be written. */
int16_t pskyxoWritePswdToFile(char* dir, char* path, char* password, uint32_t* key);

#endif
