/*
 * kyxopath.h - the SBT 2.0 data paths: backup (sbtbackup, sbtwrite2),
 * restore (sbtrestore, sbtread2), close (sbtclose2) and end (sbtend), with
 * the helpers they share.
 *
 * Every entry point takes the database's copy of the agent context. A
 * failing call returns -1 and leaves the SBT error code and the native text
 * in the context for sbterror.
 */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOPATH_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOPATH_H

#include <stdint.h>

#include "agents/oracle/common/orcobj.h"

/* sbtclose2 flag: end the backup without committing it. */
#define SBTCLOSE2_ABORT 1

extern "C" {
int sbtbackup(void* ctx, uint64_t flags, char* backup_file_name, sbtItem_t* sbtobject,
              uint64_t block_size, uint64_t max_size, uint32_t copy_number, uint32_t media_pool);
int sbtwrite2(void* ctx, uint64_t flags, void* buf);
int sbtrestore(void* ctx, uint64_t flags, char* backup_file_name, uint64_t block_size);
int sbtread2(void* ctx, uint64_t flags, void* buf);
int sbtclose2(void* ctx, uint64_t flags);
int sbtend(void* ctx, uint64_t flags);
}

/* Opens the server object of a backup: filespace, management class,
   transaction, object header. 0 or the failing code. */
int16_t kyxoPrepSend(orcObj_t* ctx);
/* Opens the server object of a restore. 0 or the failing server code. */
int16_t kyxoPrepGet(orcObj_t* ctx);
/* Ends the backup object and its transaction; flags as sbtclose2's. */
int16_t closeSend(orcObj_t* ctx, uint64_t flags);
/* Ends the restore object and the restore sequence. */
int16_t closeGet(orcObj_t* ctx);

/* ---- shared by the paths ---- */

/* Fewest and most bytes of one database block. */
enum { KYXO_MIN_BLOCK = 1 };
#define KYXO_MAX_BLOCK 0xFFFFFFFFull

/* Terminator type of the sbtinfo2 answer. */
enum { KYXO_INFO_END = 9999 };

/* Size of the path area of a test copy file. */
enum { KYXO_COPY_PATH_SIZE = 2048 };

/* Checks a piece name that must address exactly one object (the 2.0 and
   the 1.1 calls): it must be given, fit the low-level name after its
   leading '/' (a cut name would address another object) and hold no
   wildcard of the object query ('*', '?'). 0 when usable; otherwise message
   2539 with fn and "backup_file_name" is in nativeMsg and the error log,
   and the result is 1. */
int kyxoCheckPieceName(orcObj_t* ctx, const char* fn, const char* name);
/* 0 when the block size is one the data blocks can carry; otherwise message
   2539 with fn and "block_size" is in nativeMsg and the error log, and the
   result is 1. */
int kyxoCheckBlockSize(orcObj_t* ctx, const char* fn, uint64_t blockSize);
/* Checks the context an SBT 2.0 entry point was given: 0 when usable.
   Without one, message 2539 with fn and "ctx" goes to the error log; after
   sbtend (kyxoStartUpUndone) errorCode is 7501 and message 2614 is in
   nativeMsg and the error log. Then 1. */
int kyxoCheckCtx(orcObj_t* ctx, const char* fn);
/* True when the start-up behind the context has been undone (sbtend ran),
   or when the live start-up belongs to another context (kyxoOwnsStartUp):
   the context holds nothing of the library. */
bool kyxoStartUpUndone(const orcObj_t* ctx);
/* Records a call on such a context: errorCode 7501, message 2614 in
   nativeMsg (the catalog is closed, so its text stands here); traced. */
void kyxoRecordEnded(orcObj_t* ctx, const char* fn);
/* Message 2539 with fn and arg into the error log only (for a call without a
   context to hold it). */
void kyxoArgMsg(const char* fn, const char* arg);

/* Reports a failed server code: its API text becomes nativeMsg, the text of
   the API's message call goes to the error log, and with an event log the
   code is also sent as an event (both logs, severity 3). */
class CEventLog;
void kyxoReportRc(orcObj_t* ctx, int16_t rc, CEventLog* events);

/* Frees the gather buffer and resets its counters. */
void kyxoFreeGather(orcObj_t* ctx);

/* Opens the test copy file QELI_LOG/<piece><suffix>, write-only, mode 0600,
   never through a symbolic link; a '/' of the piece name becomes '_', so the
   file stays in QELI_LOG. NULL when it cannot be made. */
FILE* kyxoOpenCopyFile(orcObj_t* ctx, const char* piece, const char* suffix);
/* Closes the test copy file once and clears the pointer. */
void kyxoCloseCopyFile(orcObj_t* ctx);

/* Frees the information array of the last sbtinfo2: the value of every item
   up to and including its terminator (type 9999), then the array. */
void kyxoFreeInfoItems(orcObj_t* ctx);

/* Clears the piece block of the context: object name and id, start time,
   end-of-send results and description. */
void kyxoResetPiece(orcObj_t* ctx);

#endif
