/*
 * kyxosbt.h - the SBT entry points that the library exports, and the
 * helpers the entry points share.
 *
 * The exports have C linkage: the database finds them by name (dlsym) or
 * through the function table that sbtinit hands out.
 */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOSBT_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOSBT_H

#include <stddef.h>
#include <stdint.h>

#include "agents/oracle/common/orcobj.h"
#include "qelapi/qelapi.h"

extern "C" {

/* SBT 2.0 entry points. */
int sbtinit(bserc* se, sbtItem_t* items, sbtItem_t** out);
int sbtinit2(void* ctx, uint64_t flags, sbtItem_t* items);
int sbtbackup(void* ctx, uint64_t flags, char* backup_file_name, sbtItem_t* sbtobject,
              uint64_t block_size, uint64_t max_size, uint32_t copy_number, uint32_t media_pool);
int sbtwrite2(void* ctx, uint64_t flags, void* buf);
int sbtrestore(void* ctx, uint64_t flags, char* backup_file_name, uint64_t block_size);
int sbtread2(void* ctx, uint64_t flags, void* buf);
int sbtclose2(void* ctx, uint64_t flags);
int sbtinfo2(void* ctx, uint64_t flags, char** names, sbtItem_t** out);
int sbtremove2(void* ctx, uint64_t flags, char** names);
int sbterror(void* ctx, uint64_t flags, uint64_t* code, char** native, char** utf8);
int sbtcommand(void* ctx, uint64_t flags, char* command);
int sbtend(void* ctx, uint64_t flags);

/* Version of the library for the configuration utility. */
void kyxoQueryVersion(kyxoVersion_t* v);

}  // extern "C"

/* Fills the function table: the eleven SBT 2.0 entry points, then the ten
   proxy-copy slots from the proxy-copy library (NULL when it is missing).
   *found tells whether it was found; description (513 bytes) receives its
   text. Always 0. */
int loadFuncPs(sbt_mms_fptr* table, int* found, char* description);

/* Item types of the sbtinfo2 answer. */
enum {
  SBTBFINFO_NAME = 1,
  SBTBFINFO_METHOD = 2,
  SBTBFINFO_CRETIME = 3,
  SBTBFINFO_EXPTIME = 4,
  SBTBFINFO_LABEL = 5,
  SBTBFINFO_SHARE = 6,
  SBTBFINFO_ORDER = 7,
  SBTBFINFO_NOTFOUND = 8,
  SBTBFINFO_MCNAME = 9,
  SBTBFINFO_END = 9999
};

/* The answer array of sbtinfo2 always ends with its terminator item, also
   after a failure, so that kyxoFreeInfoItems (kyxopath.h) frees exactly
   the items it holds whatever fileCount says later. Piece names pass
   kyxoCheckPieceName (kyxopath.h): a name that cannot name exactly one
   object is refused with 7501. */

/* One object found by sbtremove2's look-up. */
typedef struct objFileInfo_t {
  S_qelObjName objName;
  uint32_t copyGroup;
  uint32_t objIdHi;
  uint32_t objIdLo;
} objFileInfo_t;

/* Deletes one object by id in a transaction of its own: 0 when deleted and
   committed, else the failing code (errorCode 7501 and nativeMsg set). */
int16_t kyxoDelBackObj(orcObj_t* ctx, objFileInfo_t* object);

#endif
