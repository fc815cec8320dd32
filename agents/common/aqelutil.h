/* Storage-server object utilities: queries into lists, batched inactivation
   and deletion, renaming and size update, server-log messages and filespace
   registration. Every server call goes through gQelApiObjP with the caller's
   status object and session handle.

   Shared rules: cancelledP points to the caller's cancel flag (NULL stands
   for a flag holding 0; 1 cancels); msg is the caller's buffer of at least
   1024 bytes for the API's text of a failed code. Results: 0, 102 (no
   memory), 112 (no matching backup object), 113 (no matching filespace), 415
   (cancelled), 418 (a server call failed), 419 (invalid action) or 1304 (the
   server refused an object inside a transaction). */
#ifndef KYX_AGENTS_COMMON_AQELUTIL_H
#define KYX_AGENTS_COMMON_AQELUTIL_H

#include "agents/common/apistatus.h"
#include "agents/common/kyxrecs.h"
#include "agents/common/linklist.h"
#include "common/ut/caldate.h"
#include "qelapi/qelapi.h"

enum : int {
  AQEL_RC_NO_MEMORY = 102,
  AQEL_RC_NO_MATCH_OBJ = 112,
  AQEL_RC_NO_MATCH_FS = 113,
  AQEL_RC_CANCELLED = 415,
  AQEL_RC_API_FAILED = 418,
  AQEL_RC_INVALID_ACTION = 419,
  AQEL_RC_TXN_REFUSED = 1304
};

/* Size of the caller's message buffer. */
enum : unsigned { AQEL_MSG_SIZE = 1024 };

/* ---- queries: append what the server returns to the caller's list ---- */

int qryActiveBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, S_qelObjName objName,
                           int* cancelledP, CLinkedList<S_qryARespBackupData>& aqelInfoList,
                           char* msg);
int qryBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, dsUint8_t objState,
                     nfDate queryPit, S_qelObjName objName, char* owner, int* cancelledP,
                     CLinkedList<S_qryRespBackupData>& aqelInfoList, char* msg);
/* The same as agent records (the list gets their free routine); a handle of
   0 makes the query sign on and off by itself. */
int qryBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, dsUint8_t objState,
                     nfDate queryPit, S_qelObjName objName, char* owner, int* cancelledP,
                     CLinkedList<KYXS_qryRespBackupData>& aqelInfoList, char* msg);
/* Filespaces whose name matches the pattern fsName ('*' any run) and whose
   type is fsType; objState is only traced. */
int qryFilespaces(DBaseApiStatus* status, dsUint32_t qelHandle, dsUint8_t objState, char* fsName,
                  char* fsType, int* cancelledP, CLinkedList<S_qryRespFSData>& aqelInfoList,
                  char* msg, int caseSensitive);

/* Restore order and object id: 1 when element 1 sorts after element 2, -1
   before, 0 equal. */
int compareRestoreOrder(S_qryRespBackupData* sortElement1, S_qryRespBackupData* sortElement2);
int compareRestoreOrder(KYXS_qryRespBackupData* sortElement1,
                        KYXS_qryRespBackupData* sortElement2);
int compareRestoreOrderP(S_qryRespBackupData** sortElement1, S_qryRespBackupData** sortElement2);
int compareRestoreOrderP(KYXS_qryRespBackupData** sortElement1,
                         KYXS_qryRespBackupData** sortElement2);
int compareObjId(S_qryRespBackupData* sortElement1, S_qryRespBackupData* sortElement2);
int compareObjId(KYXS_qryRespBackupData* sortElement1, KYXS_qryRespBackupData* sortElement2);

/* ---- batched inactivation and deletion, in transactions of bounded size ---- */

/* Makes the active version of every active record inactive; bDoBackwards 1
   walks from the last record. numInactivated: what the server committed. */
int inactivateBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, int* cancelledP,
                            CLinkedList<S_qryRespBackupData>& aqelInfoList,
                            unsigned& numInactivated, char* msg, int bDoBackwards);
int inactivateBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, int* cancelledP,
                            CLinkedList<KYXS_qryRespBackupData>& aqelInfoList,
                            unsigned& numInactivated, char* msg, int bDoBackwards);
/* Removes every record's object by its id. */
int deleteBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, int* cancelledP,
                        CLinkedList<S_qryRespBackupData>& aqelInfoList, unsigned& numDeleted,
                        char* msg);
int deleteBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, int* cancelledP,
                        CLinkedList<KYXS_qryRespBackupData>& aqelInfoList, unsigned& numDeleted,
                        char* msg);

/* ---- renaming and size update: failures leave the API's text in msg ---- */

/* Length of the suffix of a temporary high-level name: ".", a time stamp
   "YYYYMMDDHHMMSS" and 8 further characters. */
enum : unsigned { AQEL_TEMP_HL_SUFFIX = 1 + 14 + 8 };

/* Renames the temporary objects of both lists (meta objects from the last to
   the first, then data objects from the first to the last), each in its own
   transaction; numRenamed grows by one per committed transaction. objName
   holds the last record's name afterwards. */
void renameBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, S_qelObjName& objName,
                         CLinkedList<KYXS_qryRespBackupData>& aqelInfoList,
                         CLinkedList<KYXS_qryRespBackupData>& dataInfoList,
                         unsigned& numRenamed, char* msg);
/* Updates the size estimate of the active version of objName. */
void updateSizeBackupObject(DBaseApiStatus* status, dsUint32_t qelHandle, S_qelObjName& objName,
                            ObjAttr& objAttr, unsigned& count, char* msg);

/* ---- server-log messages and filespace registration ---- */

/* One cached message: the formatted catalog text with its identifier. */
struct s_aqelMsgList {
  char msgText[2624];
  int32_t msgNum;
};
static_assert(sizeof(s_aqelMsgList) == 2628, "s_aqelMsgList is 2628 bytes");

/* Sends catalog message msgNum with its inserts to the server's event log;
   a handle of 0 signs on and off around it. 0 or 418. */
int writeAqelServerLog(DBaseApiStatus* status, char* msg, dsUint32_t qelHandle, int msgNum, ...);
/* Formats the message now and appends it to the cache. 0. */
int cacheMsgForAqelServerLog(CLinkedList<s_aqelMsgList>* list, int msgNum, ...);
/* Sends the cached messages in order, removing each one sent; stops at the
   first failure (it and the later ones stay). 0 or 418. */
int writeCachedMsgs(DBaseApiStatus* status, char* msg, dsUint32_t qelHandle,
                    CLinkedList<s_aqelMsgList>* list);
/* 0 (also when registered already) or 418. */
int registerFs(DBaseApiStatus* status, char* msg, dsUint32_t qelHandle, char* fsName,
               char* fsType, qelFSAttr fsAttr);
/* Backup start (8) or completion (16) date of the filespace: 0, 418, or 419
   for any other action. A handle of 0 signs on and off around it. */
int updateFsBackupDate(DBaseApiStatus* status, char* msg, dsUint32_t qelHandle, char* fsName,
                       qelFSAttr fsAttr, unsigned fsUpdateAction);

#endif
