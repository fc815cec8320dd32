/*
 * orcobj.h - the agent context and the records of the SBT boundary.
 *
 * Every record here is a plain C record in the natural LP64 layout; the
 * sizes and offsets callers rely on are checked at the end of this header.
 * The agent context is copied byte for byte into the database's context
 * memory, so it holds no pointer into itself.
 */
#ifndef KYX_AGENTS_ORACLE_COMMON_ORCOBJ_H
#define KYX_AGENTS_ORACLE_COMMON_ORCOBJ_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qelapi/qelapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Option slots: the index of each keyword of the option keyword table in
   orcObj_t::optValues. */
enum {
  KYXO_OPT_QELI_DIR = 0,
  KYXO_OPT_QELI_LOG = 1,
  KYXO_OPT_QELI_ORC_DIR = 2,
  KYXO_OPT_QELI_ORC_CONFIG = 3,
  KYXO_OPT_AVG_SIZE = 4,
  KYXO_OPT_FS = 5,
  KYXO_OPT_NODE = 6,
  KYXO_OPT_OWNER = 7,
  KYXO_OPT_PSWDPATH = 8,
  KYXO_OPT_TRACE_MAX = 9,
  KYXO_OPT_TRACE_FILE = 10,
  KYXO_OPT_TRACE_FLAGS = 11,
  KYXO_OPT_MGMT_CLASS_2 = 12,
  KYXO_OPT_MGMT_CLASS_3 = 13,
  KYXO_OPT_MGMT_CLASS_4 = 14,
  KYXO_OPT_NUM_BUFFERS = 15,
  KYXO_OPT_DATE_FMT = 16,
  KYXO_OPT_TIME_FMT = 17,
  KYXO_OPT_NUM_FMT = 18,
  KYXO_OPT_LANGUAGE = 19,
  KYXO_OPT_TEST_FLAGS = 20,
  KYXO_OPT_ENABLESCRIPTINPUT = 21,
  KYXO_OPT_COUNT = 22,
  KYXO_OPT_SIZE = 512 /* bytes of one option text, the NUL included */
};

/* Context states (orcObj_t::state); 0 after zeroing. */
enum {
  ORC_STATE_INIT = 1,     /* initialised, no piece open */
  ORC_STATE_BACKUP = 2,   /* backup open */
  ORC_STATE_RESTORE = 3,  /* restore open */
  ORC_STATE_EOD = 4,      /* end of data reached */
  ORC_STATE_INFO = 5,     /* information query running */
  ORC_STATE_CLOSED = 6,   /* closed, no piece open */
  ORC_STATE_REMOVE = 7    /* removal running */
};

/* SBT error codes of the 2.0 calls (orcObj_t::errorCode). */
enum {
  SBT_ERROR_MM = 7501,
  SBT_ERROR_NOTFOUND = 7502,
  SBT_ERROR_EXISTS = 7503,
  SBT_ERROR_EOF = 7504
};

/* One SBT item: type and a pointer whose target depends on the type. */
typedef struct sbtItem_t {
  uint64_t type;
  void* value;
} sbtItem_t;

/* The agent context of one database session or one utility run. */
typedef struct orcObj_t {
  uint32_t qelHandle;       /* server session handle; 0 = none */
  uint16_t maxObjPerTxn;
  int32_t copy_number;
  int32_t media_pool;
  int32_t bufferCount;
  int32_t fileCount;
  int16_t state;            /* ORC_STATE_* */
  int32_t bPrevCallFailed;
  int32_t bUsePwGenerate;
  uint64_t block_size;
  uint64_t max_size;
  int32_t cliType;
  char optValues[KYXO_OPT_COUNT][KYXO_OPT_SIZE];
  char objInfo[255];
  char sessOptions[538];
  uint64_t bytesMoved;
  S_qelObjName objName;
  dsStruct64_t objId;
  int32_t bCompressed;
  uint8_t encryptType;
  int64_t startTime;        /* seconds since the epoch */
  dsStruct64_t lanFreeBytes;
  dsStruct64_t compressedBytes;
  int32_t bDeduplicated;
  dsStruct64_t dedupBytes;
  char description[1025];
  sbtItem_t* infoItemsP;    /* heap, owned by the context */
  FILE* testDataFileP;
  uint64_t dbSize;
  uint32_t gatherSize;
  uint32_t gatherUsed;
  int32_t bGatherFinal;
  int32_t bGatherEmpty;
  char* gatherBuffP;        /* heap, owned by the context */
  uint64_t errorCode;
  char nativeMsg[1025];
  char legacyPswd[65];
} orcObj_t;

/* SBT 1.1 error record. */
typedef struct bserc {
  int32_t bsercoer;
  int32_t bsercerrno;
} bserc;

/* Entry points of the SBT 2.0 function table. */
typedef int (*sbtbackup_fp)(void* ctx, uint64_t flags, char* backup_file_name,
                            sbtItem_t* sbtobject, uint64_t block_size, uint64_t max_size,
                            uint32_t copy_number, uint32_t media_pool);
typedef int (*sbtclose2_fp)(void* ctx, uint64_t flags);
typedef int (*sbtcommand_fp)(void* ctx, uint64_t flags, char* command);
typedef int (*sbtend_fp)(void* ctx, uint64_t flags);
typedef int (*sbterror_fp)(void* ctx, uint64_t flags, uint64_t* code, char** native,
                           char** utf8);
typedef int (*sbtinfo2_fp)(void* ctx, uint64_t flags, char** names, sbtItem_t** out);
typedef int (*sbtinit2_fp)(void* ctx, uint64_t flags, sbtItem_t* items);
typedef int (*sbtread2_fp)(void* ctx, uint64_t flags, void* buf);
typedef int (*sbtremove2_fp)(void* ctx, uint64_t flags, char** names);
typedef int (*sbtrestore_fp)(void* ctx, uint64_t flags, char* backup_file_name,
                             uint64_t block_size);
typedef int (*sbtwrite2_fp)(void* ctx, uint64_t flags, void* buf);
/* Proxy-copy entry points come from the proxy-copy library; the database
   calls them with their own parameters. */
typedef void (*sbtpc_fp)(void);
/* The proxy-copy library's description routine: fills a 513-byte buffer. */
typedef void (*sbtpcGetDescription_fp)(char* description);

/* SBT 2.0 function table: the 2.0 entry points, then ten proxy-copy slots
   (NULL without the proxy-copy library). */
typedef struct sbt_mms_fptr {
  sbtbackup_fp sbtbackup;
  sbtclose2_fp sbtclose2;
  sbtcommand_fp sbtcommand;
  sbtend_fp sbtend;
  sbterror_fp sbterror;
  sbtinfo2_fp sbtinfo2;
  sbtinit2_fp sbtinit2;
  sbtread2_fp sbtread2;
  sbtremove2_fp sbtremove2;
  sbtrestore_fp sbtrestore;
  sbtwrite2_fp sbtwrite2;
  sbtpc_fp sbtpcbackup;
  sbtpc_fp sbtpccancel;
  sbtpc_fp sbtpccommit;
  sbtpc_fp sbtpcend;
  sbtpc_fp sbtpcquerybackup;
  sbtpc_fp sbtpcqueryrestore;
  sbtpc_fp sbtpcrestore;
  sbtpc_fp sbtpcstart;
  sbtpc_fp sbtpcstatus;
  sbtpc_fp sbtpcvalidate;
} sbt_mms_fptr;

enum { SBT_MMS_SLOTS = 21, SBT_MMS_FIRST_PROXY_SLOT = 11, SBT_MMS_PROXY_SLOTS = 10 };

/* Version record of kyxoQueryVersion. */
typedef struct kyxoVersion_t {
  uint16_t version;
  uint16_t release;
  uint16_t level;
  uint16_t sublevel;
  char text[32];
} kyxoVersion_t;

/* Process-wide SBT globals. */
enum { KYXO_DESC_SIZE = 513, KYXO_TRACEFILE_SIZE = 1025, SBT_OUTPUT_ITEMS = 10 };
extern sbtItem_t output[SBT_OUTPUT_ITEMS]; /* the sbtinit output list */
extern sbt_mms_fptr funcPStruct;           /* the function table */
extern uint64_t apivsn;                    /* 0x200, or 0x101 */
extern const uint64_t mmsvsn;              /* the product's version, one byte each */
extern char kyxoDesc[KYXO_DESC_SIZE];
extern char traceFile[KYXO_TRACEFILE_SIZE];
extern uint64_t traceLevel;
extern uint64_t clientApiVsn;
extern int32_t OpNotify;
extern char* strP[2];                      /* the SBT 1.1 sbtinfo text list */

#ifdef __cplusplus
}
#endif

/* Layout checks. */
#ifdef __cplusplus
#define KYXO_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define KYXO_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

KYXO_STATIC_ASSERT(sizeof(sbtItem_t) == 16, "sbtItem_t is two 64-bit words");
KYXO_STATIC_ASSERT(offsetof(sbtItem_t, value) == 8, "sbtItem_t value");
KYXO_STATIC_ASSERT(sizeof(bserc) == 8, "bserc is two 32-bit integers");
KYXO_STATIC_ASSERT(offsetof(bserc, bsercerrno) == 4, "bserc bsercerrno");
KYXO_STATIC_ASSERT(sizeof(sbt_mms_fptr) == SBT_MMS_SLOTS * sizeof(void*), "21 slots");
KYXO_STATIC_ASSERT(offsetof(sbt_mms_fptr, sbtwrite2) == 10 * sizeof(void*), "slot 10");
KYXO_STATIC_ASSERT(offsetof(sbt_mms_fptr, sbtpcbackup) == 11 * sizeof(void*), "slot 11");
KYXO_STATIC_ASSERT(offsetof(sbt_mms_fptr, sbtpcvalidate) == 20 * sizeof(void*), "slot 20");
KYXO_STATIC_ASSERT(sizeof(kyxoVersion_t) == 40, "kyxoVersion_t");
KYXO_STATIC_ASSERT(offsetof(kyxoVersion_t, text) == 8, "kyxoVersion_t text");

KYXO_STATIC_ASSERT(offsetof(orcObj_t, maxObjPerTxn) == 4, "orcObj_t maxObjPerTxn");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, copy_number) == 8, "orcObj_t copy_number");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, state) == 24, "orcObj_t state");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, bPrevCallFailed) == 28, "orcObj_t bPrevCallFailed");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, block_size) == 40, "orcObj_t block_size");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, cliType) == 56, "orcObj_t cliType");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, optValues) == 60, "orcObj_t optValues");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, objInfo) == 11324, "orcObj_t objInfo");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, sessOptions) == 11579, "orcObj_t sessOptions");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, bytesMoved) == 12120, "orcObj_t bytesMoved");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, objName) == 12128, "orcObj_t objName");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, objId) == 14436, "orcObj_t objId");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, encryptType) == 14448, "orcObj_t encryptType");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, startTime) == 14456, "orcObj_t startTime");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, dedupBytes) == 14484, "orcObj_t dedupBytes");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, description) == 14492, "orcObj_t description");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, infoItemsP) == 15520, "orcObj_t infoItemsP");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, dbSize) == 15536, "orcObj_t dbSize");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, gatherBuffP) == 15560, "orcObj_t gatherBuffP");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, errorCode) == 15568, "orcObj_t errorCode");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, nativeMsg) == 15576, "orcObj_t nativeMsg");
KYXO_STATIC_ASSERT(offsetof(orcObj_t, legacyPswd) == 16601, "orcObj_t legacyPswd");
KYXO_STATIC_ASSERT(sizeof(orcObj_t) == 16672, "orcObj_t size");

#endif
