/* The storage server's backup objects of the agent's filespace: the listing
   of a date range, its print-out, and the deletion of the objects marked in
   the pick list. */
#ifndef KYX_AGENTS_ORACLE_UTILITY_KYXOVYR_H
#define KYX_AGENTS_ORACLE_UTILITY_KYXOVYR_H

#include <cstdint>

#include "agents/common/linklist.h"
#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/utility/dsbtree.h"
#include "agents/oracle/utility/kyxoparse.h"
#include "common/ut/caldate.h"
#include "qelapi/qelapi.h"

/* One server object. The name fields hold the longest names the server
   gives: filespace, high-level and low-level name joined. */
struct utVyrObj_s {
  char objName[QEL_MAX_FSNAME_LENGTH + QEL_MAX_HL_LENGTH + QEL_MAX_LL_LENGTH + 1];
  char nodeName[QEL_MAX_ID_LENGTH + 1];
  char owner[QEL_MAX_ID_LENGTH + 2];
  uint32_t objIdHi;
  uint32_t objIdLo;
  dsDate_t insDate;
  uint32_t sizeHi;
  uint32_t sizeLo;
  int32_t selected;   /* 1: marked for deletion */
  int32_t compressed; /* the server reports compression type 1 */
  uint8_t encryptType; /* 8 AES 128-bit, 0x10 AES 256-bit, 4 DES 56-bit */
  int32_t deduplicated;
};

typedef CLinkedList<utVyrObj_s> utVyrList_t;

/* Appends the active objects of the filespace KYXO_FS inserted from the from
   date to the to date (its whole day) and not named in tree (NULL: every
   object). 0, or the server's code. */
int16_t utGetFileList(nfDate* from, nfDate* to, orcObj_t* ctx, utVyrList_t* list,
                      dsBPlusTree* tree);

/* Query: prints every object of the range. */
int16_t utQueryVyr(orcObj_t* ctx, kyxoOptionsInfo_t& options, nfDate* to, nfDate* from);
/* DELETE: the pick list over every object of the range. */
int16_t utDeleteFromVyr(orcObj_t* ctx, kyxoOptionsInfo_t& options, nfDate* to, nfDate* from);

/* The pick list and the deletions until the user leaves: 300, or a
   deletion's code. */
int16_t utProcessPickList(orcObj_t* ctx, utVyrList_t* list);
/* After the yes/no question, deletes the marked objects in transactions of
   at most maxObjPerTxn - 1 deletions; each deleted object leaves the list.
   0, or the server's code. */
int16_t utDeleteFiles(utVyrList_t* list, orcObj_t* ctx);
/* Prints one object (messages 2608, 2609, 131). */
void utPrintBackupItem(utVyrObj_s* obj);

#endif
