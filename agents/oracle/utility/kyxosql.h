/* Catalog query through the database's command-line tool: the generated
   script, the run of sqlplus, and the spooled backup-piece names loaded into
   the name tree. */
#ifndef KYX_AGENTS_ORACLE_UTILITY_KYXOSQL_H
#define KYX_AGENTS_ORACLE_UTILITY_KYXOSQL_H

#include <cstdint>

#include "agents/oracle/utility/dsbtree.h"
#include "common/ut/caldate.h"

enum { KYXO_CATINFO_TEXT_SIZE = 1025 };

/* One catalog's logon data. */
struct objCatInfo_s {
  char userName[KYXO_CATINFO_TEXT_SIZE];
  char password[KYXO_CATINFO_TEXT_SIZE];
  char connString[KYXO_CATINFO_TEXT_SIZE]; /* may be empty */
  int32_t bNoCatalog;                      /* 1: v$backup_piece, 0: rc_backup_piece */
};

/* Writes the script for catInfo (owner-only, created exclusively), creates
   the spool file empty and owner-only, runs "sqlplus -L @script" without a
   shell and removes the script. The script spools every handle the
   database knows, each as its bytes in hexadecimal, and then the line
   "KYXO_HANDLES <count>". An interrupt, termination or hang-up meanwhile
   ends the tool, removes the script and the spool file and ends the
   program by that signal. 0; 2575 when a file cannot be created; 2533
   when the tool cannot be started (missing, not executable) or ends with a
   non-zero status, or the logon data or a file name holds characters that
   would change the script. */
int16_t utQueryCatalog(objCatInfo_s* catInfo, char* scriptName, char* spoolName, nfDate* from,
                       nfDate* to);

/* Inserts every name of the spool file into *tree, then removes the file
   (kept while level-2 tracing is on). The answer is taken only whole: 2533
   (nothing inserted) when a line is neither a handle in hexadecimal nor the
   tool's feedback, when the marker is missing or repeated, or when its
   count differs from the handles read. 0, 2576, 2533, or the tree's code. */
int16_t utLoadBTree(char* spoolName, dsBPlusTree** tree);

/* The tree's routines for the names: string copy (always 0), byte-wise
   comparison, release of one block. */
int16_t utInsertFilename(void* source, void* destination);
compare_t utFindFilename(void* a, void* b);
void utFreeTree(void* block);

/* A unique file name in the process's private temporary directory (mode
   0700, made on first use under $TMPDIR or /tmp): the directory, '/', prefix
   and six characters. The text is allocated with malloc and freed by the
   caller with free; NULL when no name can be made. Nothing is created under
   the name. */
char* utTempName(const char* prefix);
/* Removes the private temporary directory when it is empty. */
void utTempNamesDone();

#endif
