/* The agent's own copies of the API's object name and backup-query response:
   name parts, management class and owner as heap strings (released with
   agtFree), everything else copied unchanged. */
#ifndef KYX_AGENTS_COMMON_KYXRECS_H
#define KYX_AGENTS_COMMON_KYXRECS_H

#include "qelapi/qelapi.h"

struct KYXS_qelObjName {
  char* fs;
  char* hl;
  char* ll;
  dsUint8_t objType;
};

struct KYXS_qryRespBackupData {
  dsUint16_t stVersion;
  KYXS_qelObjName objName;
  dsUint32_t copyGroup;
  char* mcName; /* at most 30 characters */
  char* owner;
  dsStruct64_t objId;
  dsStruct64_t copyId;
  dsUint8_t mediaClass;
  dsUint8_t objState;
  qelDate insDate;
  qelDate expDate;
  qelDate deactDate;
  dsStruct64_t sizeEstimate;
  dsUint8_t compressType;
  dsUint8_t encryptionType;
  dsUint8_t clientDeduplicated;
  dsUint32_t restoreOrderExt[5];
  dsUint16_t objInfolen;
  char objInfo[QEL_MAX_OBJINFO_LENGTH];
  char extInfo[QEL_MAX_OBJINFO_LENGTH];
};

/* Heap copies of the three name parts and the type: 1; 0 when a pointer is
   NULL or a copy fails (the parts copied so far stay in dst). */
int CopyApiObjNameToKyxObjName(KYXS_qelObjName* dst, S_qelObjName* src);
/* Clears dst, copies every part that is set (cut to the API's lengths) and
   the type: 1; 0 when a pointer is NULL. */
int CopyKyxObjNameToApiObjName(S_qelObjName* dst, KYXS_qelObjName* src);
/* API response -> agent record (dst is cleared first): 1; 0 when a pointer
   is NULL or a heap copy fails (nothing is left allocated in dst then). */
int CopyApiQryRespBackupData(KYXS_qryRespBackupData* dst, S_qryRespBackupData* src);
/* Agent record -> API response (dst is cleared first; NULL texts stay
   empty): 1; 0 when a pointer is NULL. */
int CopyApiQryRespBackupData(S_qryRespBackupData* dst, KYXS_qryRespBackupData* src);
/* Release the heap strings of a record (the record itself is the caller's). */
void Free_kyx_qelObjName(KYXS_qelObjName name);
void Free_kyx_qryRespBackupData(KYXS_qryRespBackupData data);
/* Deep copy: 0; 102 when one of the five texts is absent in dst afterwards
   (the copies made stay, for Free_kyx_qryRespBackupData); 0 for a NULL
   pointer. */
int Copy_kyx_qryRespBackupData(KYXS_qryRespBackupData* dst, const KYXS_qryRespBackupData* src);

#endif
