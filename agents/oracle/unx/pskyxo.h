/* Platform side of the agent: installation paths, process id, and the two
   error-log writers. */
#ifndef KYX_AGENTS_ORACLE_UNX_PSKYXO_H
#define KYX_AGENTS_ORACLE_UNX_PSKYXO_H

#include <cstdint>

/* Name of the agent's error log. */
#define KYXO_ERROR_LOG_NAME "kyxoerror.log"
/* Name of the default option file in the agent installation directory. */
#define KYXO_OPTFILE_NAME "kyxo.opt"

/* Each copies its path into buf (at least 1025 bytes) and returns 0. */
int pskyxoGetQeliDir(char* buf);
int pskyxoGetKyxoDir(char* buf);
int pskyxoGetDefaultOptfile(char* buf);
int pskyxoGetQeliConfig(char* buf); /* copies nothing */
/* The host name (64 bytes at most, empty on failure); buf holds 65 bytes. */
int pskyxoGetNodeName(char* buf);
/* The login name of the real user, empty for "root"; buf holds 65 bytes. */
int pskyxoGetOwnerName(char* buf);

/* The process id: key of the process table, shown in log and trace lines. */
uint32_t pskyxoGetID();

/* Opens a log or trace file for appending: created with mode 0600, never
   through a symbolic link, and only when it is a regular file (a FIFO or a
   device is refused without waiting). The descriptor, or -1. */
int pskyxoOpenAppend(const char* path);

/* Appends line to the file path under an exclusive lock. The file is created
   with mode 0600; a symbolic link or a file that is not regular is refused. */
void psWriteError(char* path, char* line);

/* Appends one fallback line to the error log of the agent installation
   directory (the current directory when that is not writable), without the
   option file and without the catalog. */
void psNonNlsErrorMsg(char* text);

#endif
