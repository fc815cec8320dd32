/*
 * qelapi.h - client API of the storage server (libQelApi64).
 *
 * The library keeps its repository on local disk (see qelapi/README.md): a
 * catalog and one data file per object. Every function returns a signed
 * 16-bit code, 0 for success unless its comment says otherwise.
 *
 * All records are plain C structures in the natural layout of LP64; their
 * sizes and the byte offsets that callers rely on are checked at compile
 * time at the end of this header. Records are zeroed by the caller before
 * they are filled; fields this header marks "reserved" stay zero.
 */
#ifndef QELAPI_QELAPI_H
#define QELAPI_QELAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Basic types                                                         */
/* ------------------------------------------------------------------ */

typedef uint8_t  dsUint8_t;
typedef int8_t   dsInt8_t;
typedef uint16_t dsUint16_t;
typedef int16_t  dsInt16_t;
typedef uint32_t dsUint32_t;
typedef int32_t  dsInt32_t;
typedef uint8_t  qelBool_t;

/* A 64-bit number as two 32-bit halves, most significant half first. */
typedef struct {
    dsUint32_t hi;
    dsUint32_t lo;
} dsStruct64_t;

/* A calendar date and time (local time of the repository host). */
typedef struct {
    dsUint16_t year; /* 0 = no date */
    dsUint8_t  month;
    dsUint8_t  day;
    dsUint8_t  hour;
    dsUint8_t  minute;
    dsUint8_t  second;
} qelDate;

/* ------------------------------------------------------------------ */
/* Limits, versions and constants                                      */
/* ------------------------------------------------------------------ */

#define QEL_MAX_FSNAME_LENGTH   1024
#define QEL_MAX_HL_LENGTH       1024
#define QEL_MAX_LL_LENGTH        256
#define QEL_MAX_ID_LENGTH         64 /* node and owner names */
#define QEL_MAX_PSWD_LENGTH       64
#define QEL_MAX_MC_NAME_LENGTH    30
#define QEL_MAX_FSTYPE_LENGTH     30
#define QEL_MAX_OBJINFO_LENGTH   255
#define QEL_MAX_PATH_LENGTH     1279
#define QEL_MAX_RC_MSG_LENGTH   1024 /* qelRCMsg texts; give 1025 bytes */
#define QEL_MAX_OBJ_PER_TXN      256

/* Version of this library, reported by qelQueryApiVersionEx. */
#define QEL_API_VERSION   8
#define QEL_API_RELEASE   1
#define QEL_API_LEVEL    23
#define QEL_API_SUBLEVEL  0

/* Record versions this library writes (it accepts these and older ones). */
#define qelApiVersionExVersion        2
#define qelAppVersionVersion          1
#define envSetUpVersion               4
#define qelInitExInVersion            5
#define qelInitExOutVersion           3
#define ApiSessInfoVersion            6
#define DataBlkVersion                3
#define ObjAttrVersion                4
#define mcBindKeyVersion              1
#define regFSDataVersion              1
#define qelFSUpdVersion               3
#define qryBackupDataVersion          2
#define qryABackupDataVersion         1
#define qryFSDataVersion              1
#define qryMCDataVersion              1
#define qryGroupDataVersion           3
#define qryRespBackupDataVersion      8
#define qryARespBackupDataVersion     2
#define qryRespFSDataVersion          4
#define qryRespMCDetailDataVersion    4
#define qryRespAccessDataVersion      1
#define qelGetListVersion             2
#define delInfoVersion                1
#define qelLogExInVersion             2
#define qelLogExOutVersion            1
#define qelLogMessageInVersion        1
#define qelRCMsgInVersion             1
#define qelRCMsgOutVersion            1
#define qelRenameInVersion            1
#define qelRenameOutVersion           1
#define qelEndSendObjExInVersion      1
#define qelEndSendObjExOutVersion     3
#define qelEndTxnExInVersion          1
#define qelEndTxnExOutVersion         1
#define qelEndGetDataExInVersion      1
#define qelEndGetDataExOutVersion     1
#define qelGroupHandlerInVersion      1
#define qelGroupHandlerOutVersion     1

/* Votes of qelEndTxn. */
#define QEL_VOTE_COMMIT 1
#define QEL_VOTE_ABORT  2

/* Object types. */
#define QEL_OBJ_FILE        1
#define QEL_OBJ_DIRECTORY   2
#define QEL_OBJ_ANY_TYPE  254

/* Object states (queries, responses). */
#define QEL_ACTIVE       1
#define QEL_INACTIVE     2
#define QEL_ANY_MATCH    3 /* 0xFF is accepted as well */

/* Media class of a response: the repository keeps every object on disk. */
#define QEL_MEDIA_FIXED    0x10
#define QEL_MEDIA_LIBRARY  0x20

/* Password access of optStruct. */
#define QEL_PASSWD_PROMPT   0
#define QEL_PASSWD_GENERATE 1

/* Communication method of optStruct: the repository is a local directory. */
#define QEL_COMM_LOCAL 5

/* qelUpdateFS actions (bits). */
#define QEL_FSUPD_FSTYPE           0x00000002u
#define QEL_FSUPD_FSINFO           0x00000004u
#define QEL_FSUPD_BACKSTARTDATE    0x00000008u /* set to now */
#define QEL_FSUPD_BACKCOMPLETEDATE 0x00000010u /* set to now */
#define QEL_FSUPD_OCCUPANCY        0x00000020u
#define QEL_FSUPD_CAPACITY         0x00000040u
#define QEL_FSUPD_DBSIZE           0x00200000u

/* qelUpdateObj actions (bits), applied to the active version by name. */
#define QEL_UPDOBJ_OWNER          0x00000001u
#define QEL_UPDOBJ_SIZEESTIMATE   0x00000002u
#define QEL_UPDOBJ_MCNAME         0x00000004u
#define QEL_UPDOBJ_OBJINFO        0x00000008u

/* Repository argument of qelDeleteFS and qelRenameIn_t. */
#define QEL_REPOS_BACKUP 11

/* Group handler (qelGroupHandlerIn_t). */
#define QEL_GROUPTYPE_OPEN  2
#define QEL_GROUP_ACTION_OPEN    2
#define QEL_GROUP_ACTION_CLOSE   3
#define QEL_GROUP_ACTION_ADD     4
#define QEL_GROUP_ACTION_ASSIGN  5
#define QEL_GROUP_ACTION_REMOVE  6

typedef enum {
    qtBackup       = 1,  /* qryBackupData -> S_qryRespBackupData */
    qtBackupActive = 2,  /* qryABackupData -> S_qryARespBackupData */
    qtFilespace    = 3,  /* qryFSData -> S_qryRespFSData */
    qtMC           = 4,  /* qryMCData -> S_qryRespMCDetailData */
    qtBackupGroups = 10  /* qryGroupData -> S_qryRespBackupData (open group leaders) */
} qelQueryType;

typedef enum {
    stBackup          = 0, /* 0 and 2 both send backup objects */
    stArchive         = 1, /* not supported */
    stBackupMountWait = 2
} qelSendType;

typedef enum {
    gtBackup  = 0,
    gtArchive = 1  /* not supported */
} qelGetType;

typedef enum {
    dtBackup   = 1, /* by name and copy group: the active version becomes inactive */
    dtBackupID = 2  /* by object id: the object and its data are removed */
} qelDelType;

typedef enum {
    logServer = 0, /* the repository's event table */
    logLocal  = 1, /* the local error log named at set-up */
    logBoth   = 2
} qelLogType;

typedef enum {
    logSevInfo    = 0,
    logSevWarning = 1,
    logSevError   = 2,
    logSevSevere  = 3,
    logSevLicense = 4,
    logSevTryBuy  = 5
} qelLogSeverity;

typedef enum {
    atBackup = 0,
    atArchive = 1
} qelAccessType;

/* ------------------------------------------------------------------ */
/* Return codes                                                        */
/* ------------------------------------------------------------------ */

#define QEL_RC_OK                  0
#define QEL_RC_BUSY              (-50) /* repository busy after its busy timeout: try again */
#define QEL_RC_NO_MATCH            2   /* first qelGetNextQObj: nothing matched; qelUpdateObj/qelDeleteObj: no such object */
#define QEL_RC_NAME_TOO_LONG      23
#define QEL_RC_PWD_EXPIRED        52   /* the returned handle allows only qelChangePW, qelQuerySessInfo, qelRCMsg, qelTerminate */
#define QEL_RC_SESSION_CANCELLED  69   /* infoRC of qelInitExOut_t */
#define QEL_RC_NO_MEMORY         102
#define QEL_RC_INVALID_PARM      109
#define QEL_RC_FINISHED          121   /* end of a query or of an object's data */
#define QEL_RC_UNKNOWN_FORMAT    122
#define QEL_RC_FS_NOT_FOUND      124
#define QEL_RC_AUTH_FAILURE      137   /* wrong password or unknown node */
#define QEL_RC_WILL_NOT_TAKE     157   /* the object is refused; qelEndTxn(commit) answers 2302 with the reason */
#define QEL_RC_NO_PASSWORD       168
#define QEL_RC_PWFILE_UNREADABLE 169
#define QEL_RC_INVALID_OPTION    400
#define QEL_RC_NULL_ARG         2000
#define QEL_RC_NULL_BUFFER      2001
#define QEL_RC_BUFFER_TOO_SMALL 2008
#define QEL_RC_INVALID_HANDLE   2014
#define QEL_RC_OUT_OF_SEQUENCE  2016
#define QEL_RC_INVALID_NAME     2019
#define QEL_RC_INVALID_TYPE     2020
#define QEL_RC_MC_NOT_FOUND     2025
#define QEL_RC_NO_REPOSITORY    2030
#define QEL_RC_REPOSITORY_IO    2031
#define QEL_RC_NOT_SET_UP       2032
#define QEL_RC_NOT_AUTHORIZED   2033
#define QEL_RC_OBJ_EXISTS       2034
#define QEL_RC_TOO_MANY_OBJS    2035
#define QEL_RC_CHECKSUM         2036   /* restored data does not match its checksum */
#define QEL_RC_DATA_MISSING     2037   /* an object's data file is missing or short */
#define QEL_RC_EVENTLOG_REFUSED 2041   /* the event log takes no more messages now */
#define QEL_RC_FS_EXISTS        2062
#define QEL_RC_BAD_VERSION      2065
#define QEL_RC_PWD_INVALID      2066   /* a new password is empty or too long */
#define QEL_RC_MORE_DATA        2200   /* a record follows / more data follows */
#define QEL_RC_CHECK_REASON     2302   /* qelEndTxn: nothing committed, see the reason */

/* Reasons of qelEndTxn (codes that qelRCMsg explains as well). */
#define QEL_REASON_NONE            0
#define QEL_REASON_NO_SPACE     2303   /* the repository has no room for the object */
#define QEL_REASON_WRITE_FAILED 2304   /* the object's data could not be written */
#define QEL_REASON_REFUSED      2306   /* the repository refused the object */
#define QEL_REASON_COMMIT_FAILED 2307  /* the catalog could not record the transaction */

/* ------------------------------------------------------------------ */
/* Records                                                             */
/* ------------------------------------------------------------------ */

typedef struct {
    dsUint16_t version;
    dsUint16_t release;
    dsUint16_t level;
} qelApiVersion;

typedef struct {
    dsUint16_t stVersion; /* qelApiVersionExVersion */
    dsUint16_t version;
    dsUint16_t release;
    dsUint16_t level;
    dsUint16_t subLevel;
} qelApiVersionEx;

typedef struct {
    dsUint16_t stVersion; /* qelAppVersionVersion */
    dsUint16_t applicationVersion;
    dsUint16_t applicationRelease;
    dsUint16_t applicationLevel;
    dsUint16_t applicationSubLevel;
} qelAppVersion;

/* Object name: filespace, high-level and low-level name, object type. */
typedef struct {
    char      fs[QEL_MAX_FSNAME_LENGTH + 1];
    char      hl[QEL_MAX_HL_LENGTH + 1];
    char      ll[QEL_MAX_LL_LENGTH + 1];
    dsUint8_t objType;
} S_qelObjName;

/* qelSetUp environment. Empty texts take the defaults (README). */
typedef struct {
    dsUint16_t stVersion;                          /* envSetUpVersion */
    char       qeliDir[QEL_MAX_PATH_LENGTH + 1];   /* API directory: holds the client options file */
    char       qeliConfig[QEL_MAX_PATH_LENGTH + 1];/* configuration file (optional, overrides the client options) */
    char       qeliLog[QEL_MAX_PATH_LENGTH + 1];   /* directory of the local error log */
    char     **argv;                               /* accepted, not used */
    char       logName[QEL_MAX_PATH_LENGTH + 1];   /* local error log file name */
    dsUint32_t reserved1;
    dsUint32_t inclExclCaseSensitive;
} S_envSetUp;

typedef struct {
    dsUint16_t     stVersion;        /* qelInitExInVersion (1 to 5 accepted) */
    qelApiVersionEx *apiVersionExP;  /* the caller's API version */
    char          *clientNodeNameP;  /* NULL or empty: the client option NODENAME, else the host name */
    char          *clientOwnerNameP;
    char          *clientPasswordP;  /* NULL or empty: none given */
    char          *userNameP;        /* accepted, not used */
    char          *userPasswordP;    /* accepted, not used */
    char          *applicationTypeP;
    char          *configfile;       /* NULL or empty: the one of qelSetUp */
    char          *options;          /* session options, e.g. " -PASSWORDACCESS=GENERATE" */
    dsUint8_t      dirDelimiter;     /* accepted, not used */
    dsUint8_t      useUnicode;       /* accepted, not used */
    dsUint8_t      bCrossPlatform;   /* accepted, not used */
    dsUint8_t      reserved0;
    dsUint32_t     reserved1;
    dsUint32_t     reserved2;
    dsUint32_t     bNoPrompt;        /* the library never prompts; accepted, not used */
    void          *reserved3;
    void          *reserved4;
    void          *reserved5;
    qelAppVersion *appVersionP;      /* the caller's application version, or NULL */
} qelInitExIn_t;

typedef struct {
    dsUint16_t stVersion;            /* qelInitExOutVersion */
    dsInt16_t  userNameAuthorities;
    dsInt16_t  infoRC;               /* 0, or QEL_RC_SESSION_CANCELLED */
    char       aqelServerName[QEL_MAX_ID_LENGTH + 1];
    dsUint16_t serverVer;
    dsUint16_t serverRel;
    dsUint16_t serverLev;
    dsUint16_t serverSubLev;
    dsUint8_t  reserved[8];
} qelInitExOut_t;

/* Client and session options. */
typedef struct {
    char       qeliDir[QEL_MAX_PATH_LENGTH + 1];
    char       qeliConfig[QEL_MAX_PATH_LENGTH + 1];
    char       serverName[QEL_MAX_ID_LENGTH + 1];
    dsInt16_t  commMethod;                             /* QEL_COMM_LOCAL */
    char       serverAddress[QEL_MAX_PATH_LENGTH + 1]; /* the repository directory */
    char       nodeName[QEL_MAX_ID_LENGTH + 1];
    dsUint8_t  compression;                            /* always 0 */
    dsUint8_t  compressalways;
    dsUint8_t  passwordAccess;                         /* QEL_PASSWD_PROMPT or QEL_PASSWD_GENERATE */
    char       passwordDir[QEL_MAX_PATH_LENGTH + 1];
    dsUint32_t busyTimeoutMs;
} optStruct;

typedef struct {
    dsUint16_t stVersion;                  /* ApiSessInfoVersion; 0 accepted */
    char       serverHost[QEL_MAX_ID_LENGTH + 1];
    dsUint16_t serverPort;
    qelDate    serverDate;
    char       serverType[33];
    dsUint16_t serverVer;
    dsUint16_t serverRel;
    dsUint16_t serverLev;
    dsUint16_t serverSubLev;
    char       nodeType[17];
    char       fsdelim;
    char       hldelim;
    dsUint8_t  compression;
    dsUint8_t  archDel;
    dsUint8_t  backDel;                    /* 1: the node may delete backups */
    dsUint32_t maxBytesPerTxn;
    dsUint16_t maxObjPerTxn;
    char       id[QEL_MAX_ID_LENGTH + 1];    /* node signed on (the -ASNODE target when given) */
    char       owner[QEL_MAX_ID_LENGTH + 1];
    char       confFile[QEL_MAX_PATH_LENGTH + 1];
    dsUint8_t  opNoTrace;
    char       domainName[QEL_MAX_MC_NAME_LENGTH + 1];
    char       policySetName[QEL_MAX_MC_NAME_LENGTH + 1];
    qelDate    polActDate;
    char       dfltMCName[QEL_MAX_MC_NAME_LENGTH + 1];
    dsUint16_t gpBackRetn;
    dsUint16_t gpArchRetn;
    char       aqelServerName[QEL_MAX_ID_LENGTH + 1];
    dsUint8_t  archiveRetentionProtection;
    dsUint8_t  reserved[294];
} ApiSessInfo;

/* Data block of qelSendData, qelGetData, qelGetNextQObj, qelSendObj, qelGetObj. */
typedef struct {
    dsUint16_t stVersion;  /* DataBlkVersion */
    dsUint32_t bufferLen;  /* bytes in the buffer (send) or room in it (get) */
    dsUint32_t numBytes;   /* out: bytes taken (send) or delivered (get) */
    char      *bufferPtr;
} DataBlk;

typedef struct {
    dsUint16_t   stVersion;                      /* ObjAttrVersion */
    char         owner[QEL_MAX_ID_LENGTH + 1];
    dsStruct64_t sizeEstimate;                   /* bytes */
    dsUint8_t    objCompressed;
    dsUint8_t    reserved0[3];
    dsUint16_t   objInfoLength;                  /* at most QEL_MAX_OBJINFO_LENGTH */
    char        *objInfo;
    char        *mcNameP;                        /* NULL: the class bound by qelBindMC */
    dsUint8_t    noReplace;                      /* 1: never replace an active version (2034) */
    dsUint8_t    reserved1[7];
} ObjAttr;

typedef struct {
    dsUint16_t stVersion;                                 /* mcBindKeyVersion */
    char       mcName[QEL_MAX_MC_NAME_LENGTH + 1];        /* out: the class of the object */
    qelBool_t  backup_cg_exists;
    qelBool_t  archive_cg_exists;
    char       backup_copy_dest[QEL_MAX_MC_NAME_LENGTH + 1];
    char       archive_copy_dest[QEL_MAX_MC_NAME_LENGTH + 1];
    dsUint32_t backupCopyGroup;                           /* copy group number */
    dsUint32_t reserved;
} mcBindKey;

/* Filespace attributes: the information text of the filespace. */
typedef struct {
    dsUint16_t fsInfoLength;
    char       fsInfo[502];
} qelUnixFSAttr;

typedef union {
    qelUnixFSAttr unixFSAttr;
    char          raw[504];
} qelFSAttr;

typedef struct {
    dsUint16_t   stVersion;   /* regFSDataVersion */
    char        *fsName;
    char        *fsType;
    dsStruct64_t occupancy;
    dsStruct64_t capacity;
    qelFSAttr    fsAttr;
} S_regFSData;

typedef struct {
    dsUint16_t   stVersion;   /* qelFSUpdVersion */
    char        *fsType;
    dsStruct64_t occupancy;
    dsStruct64_t capacity;
    qelFSAttr    fsAttr;
    qelDate      backStartDate;    /* not read: the actions set dates to now */
    qelDate      backCompleteDate;
    dsUint8_t    reserved0[12];
    dsStruct64_t dbSize;
    dsUint8_t    reserved1[12];
} S_qelFSUpd;

/* Query records (qelBeginQuery). */
typedef struct {
    dsUint16_t    stVersion;   /* qryBackupDataVersion (1 or 2) */
    S_qelObjName *objName;     /* filespace exact; high and low level with '*' and '?' */
    char         *owner;       /* NULL or empty: every owner */
    dsUint8_t     objState;    /* QEL_ACTIVE, QEL_INACTIVE, QEL_ANY_MATCH */
    qelDate       pitDate;     /* year 0: none; else versions that existed then */
} qryBackupData;

typedef struct {
    dsUint16_t    stVersion;   /* qryABackupDataVersion */
    S_qelObjName *objName;
} qryABackupData;

typedef struct {
    dsUint16_t stVersion;      /* qryFSDataVersion */
    char      *fsName;         /* '*' and '?' allowed */
} qryFSData;

typedef struct {
    dsUint16_t stVersion;      /* qryMCDataVersion */
    char      *mcName;         /* NULL, empty or a pattern: matching classes */
    dsUint32_t mcDetail;       /* accepted; the response is always detailed */
} qryMCData;

typedef struct {
    dsUint16_t    stVersion;   /* qryGroupDataVersion */
    dsUint8_t     groupType;   /* QEL_GROUPTYPE_OPEN: open group leaders */
    S_qelObjName *objName;
    char         *owner;
    dsStruct64_t  groupLeaderObjId;  /* reserved */
    dsUint8_t     objType;     /* QEL_OBJ_ANY_TYPE */
} qryGroupData;

/* Response of a backup query (also of the open-group query). */
typedef struct {
    dsUint16_t   stVersion;                          /* qryRespBackupDataVersion */
    S_qelObjName objName;
    dsUint32_t   copyGroup;
    char         mcName[QEL_MAX_MC_NAME_LENGTH + 1];
    char         owner[QEL_MAX_ID_LENGTH + 1];
    dsStruct64_t objId;
    dsStruct64_t copyId;                             /* reserved */
    dsUint8_t    mediaClass;                         /* QEL_MEDIA_FIXED */
    dsUint8_t    objState;                           /* QEL_ACTIVE or QEL_INACTIVE */
    qelDate      insDate;
    qelDate      expDate;                            /* year 0 while active */
    qelDate      deactDate;                          /* year 0 while active */
    dsStruct64_t sizeEstimate;                       /* bytes stored */
    dsUint8_t    compressType;                       /* 0 */
    dsUint8_t    encryptionType;                     /* 0 */
    dsUint8_t    clientDeduplicated;                 /* 0 */
    dsUint8_t    reserved0[237];
    dsUint32_t   restoreOrderExt[5];                 /* most significant first */
    dsUint16_t   objInfolen;
    dsUint8_t    reserved1[338];
    char         objInfo[QEL_MAX_OBJINFO_LENGTH];    /* objInfolen bytes, zero-filled */
    char         extInfo[QEL_MAX_OBJINFO_LENGTH];    /* reserved */
    dsUint8_t    reserved2[1026];
} S_qryRespBackupData;

typedef struct {
    dsUint16_t   stVersion;                          /* qryARespBackupDataVersion */
    S_qelObjName objName;
    dsUint32_t   copyGroup;
    char         mcName[QEL_MAX_MC_NAME_LENGTH + 1];
    dsStruct64_t objId;
    qelDate      insDate;
    dsStruct64_t sizeEstimate;
    dsUint8_t    reserved[1808];
} S_qryARespBackupData;

typedef struct {
    dsUint16_t   stVersion;                          /* qryRespFSDataVersion */
    char         fsName[QEL_MAX_FSNAME_LENGTH + 1];
    char         fsType[QEL_MAX_FSTYPE_LENGTH + 1];
    dsStruct64_t occupancy;
    dsStruct64_t capacity;
    qelFSAttr    fsAttr;
    qelDate      backStartDate;
    qelDate      backCompleteDate;
    qelDate      regDate;
    dsStruct64_t dbSize;
    dsUint32_t   fsId;
    dsUint8_t    reserved[56];
} S_qryRespFSData;

typedef struct {
    dsUint16_t stVersion;                            /* qryRespMCDetailDataVersion */
    char       mcName[QEL_MAX_MC_NAME_LENGTH + 1];
    char       mcDesc[256];
    /* backup copy group */
    char       bcgName[QEL_MAX_MC_NAME_LENGTH + 1];
    dsUint16_t bcgFrequency;
    dsUint16_t bcgVerDataExst;                       /* 10000 or more: no limit */
    dsUint16_t bcgVerDataDltd;
    dsUint16_t bcgRetXtraVers;                       /* days */
    dsUint16_t bcgRetOnlyVers;                       /* days */
    dsUint8_t  bcgCopySer;
    dsUint8_t  bcgCopyMode;
    char       bcgDestName[QEL_MAX_MC_NAME_LENGTH + 1]; /* storage pool */
    dsUint8_t  bcgLanFreeDest;
    /* archive copy group (none) */
    char       acgName[QEL_MAX_MC_NAME_LENGTH + 1];
    dsUint16_t acgRetainVers;
    dsUint8_t  acgCopySer;
    dsUint8_t  acgCopyMode;
    char       acgDestName[QEL_MAX_MC_NAME_LENGTH + 1];
    dsUint8_t  reserved[37];
} S_qryRespMCDetailData;

typedef struct {
    dsUint16_t    stVersion;                         /* qryRespAccessDataVersion */
    qelAccessType accessType;
    dsUint32_t    ruleNumber;
    S_qelObjName  objName;
    char          node[QEL_MAX_ID_LENGTH + 1];
    char          owner[QEL_MAX_ID_LENGTH + 1];
} qryRespAccessData;

/* Restore list of qelBeginGetData. */
typedef struct {
    dsUint16_t    stVersion;   /* qelGetListVersion */
    dsUint32_t    numObjId;
    dsStruct64_t *objId;
    void         *reserved;
} qelGetList;

typedef struct {
    dsUint16_t    stVersion;   /* delInfoVersion */
    S_qelObjName *objNameP;
    dsUint32_t    copyGroup;
} delBack;

typedef struct {
    dsUint16_t   stVersion;    /* delInfoVersion */
    dsStruct64_t objId;
} delBackID;

typedef union {
    delBack   backInfo;        /* dtBackup */
    delBackID backIDInfo;      /* dtBackupID */
} qelDelInfo;

typedef struct {
    dsUint16_t stVersion;      /* qelLogExInVersion; 0 and 1 accepted */
    dsUint32_t severity;       /* qelLogSeverity */
    char       szMessageID[8];
    dsUint32_t logType;        /* qelLogType */
    char      *message;
    char       appName[16];
    char       osPlatform[16];
    char       appVersion[16];
} qelLogExIn_t;

typedef struct {
    dsUint16_t stVersion;
} qelLogExOut_t;

typedef struct {
    dsUint16_t stVersion;      /* qelLogMessageInVersion */
    dsUint32_t qelHandle;
    dsUint32_t logType;        /* qelLogType */
    dsUint32_t msgNum;
    dsUint8_t  numInserts;     /* at most 9 */
    char      *insertArray[9];
} qelLogMessageIn_t;

typedef struct {
    dsUint16_t stVersion;
} qelLogMessageOut_t;

typedef struct {
    dsUint16_t stVersion;      /* qelRCMsgInVersion */
    dsUint32_t qelHandle;      /* 0 allowed */
    dsInt16_t  rc;
    dsUint8_t  bEnglish;       /* texts are English in any case */
    dsUint8_t  reserved;
} qelRCMsgIn_t;

typedef struct {
    dsUint16_t stVersion;
    char      *msg;            /* at least QEL_MAX_RC_MSG_LENGTH + 1 bytes */
} qelRCMsgOut_t;

typedef struct {
    dsUint16_t    stVersion;   /* qelRenameInVersion */
    dsUint32_t    qelHandle;
    dsUint8_t     repository;  /* QEL_REPOS_BACKUP */
    S_qelObjName *objNameP;    /* the current name (active version), unless objId is set */
    char          newHl[QEL_MAX_HL_LENGTH + 1];
    char          newLl[QEL_MAX_LL_LENGTH + 1];
    dsUint32_t    merge;       /* 1: an active version under the new name becomes inactive */
    dsStruct64_t  objId;       /* 0: by name */
} qelRenameIn_t;

typedef struct {
    dsUint16_t stVersion;
} qelRenameOut_t;

typedef struct {
    dsUint16_t stVersion;      /* qelEndSendObjExInVersion */
    dsUint32_t qelHandle;
} qelEndSendObjExIn_t;

typedef struct {
    dsUint16_t   stVersion;          /* qelEndSendObjExOutVersion */
    dsStruct64_t totalBytesSent;
    dsUint32_t   objCompressed;
    dsStruct64_t totalCompressSize;
    dsStruct64_t totalLFBytesSent;
    dsUint8_t    encryptionType;
    dsUint32_t   objDeduplicated;
    dsStruct64_t totalDedupSize;
} qelEndSendObjExOut_t;

typedef struct {
    dsUint16_t stVersion;      /* qelEndTxnExInVersion */
    dsUint32_t qelHandle;
    dsUint8_t  vote;
} qelEndTxnExIn_t;

typedef struct {
    dsUint16_t   stVersion;    /* qelEndTxnExOutVersion */
    dsUint16_t   reason;
    dsStruct64_t groupLeaderObjId; /* the object id of a group leader sent in the transaction */
} qelEndTxnExOut_t;

typedef struct {
    dsUint16_t stVersion;      /* qelEndGetDataExInVersion */
    dsUint32_t qelHandle;
} qelEndGetDataExIn_t;

typedef struct {
    dsUint16_t   stVersion;    /* qelEndGetDataExOutVersion */
    dsUint16_t   reason;
    dsStruct64_t totalLFBytesRecv;
} qelEndGetDataExOut_t;

typedef struct {
    dsUint16_t    stVersion;   /* qelGroupHandlerInVersion */
    dsUint32_t    qelHandle;
    dsUint8_t     groupType;   /* QEL_GROUPTYPE_OPEN */
    dsUint8_t     actionType;  /* QEL_GROUP_ACTION_* */
    dsUint8_t     memberType;
    dsStruct64_t  leaderObjId; /* add, assign, remove */
    dsUint8_t     reserved0[12];
    S_qelObjName *objNameP;
    qelGetList    memberObjList; /* assign, remove */
} qelGroupHandlerIn_t;

typedef struct {
    dsUint16_t stVersion;
} qelGroupHandlerOut_t;

/* ------------------------------------------------------------------ */
/* Functions                                                           */
/* ------------------------------------------------------------------ */

/*
 * What every function shares:
 * - A handle comes from qelInitEx or qelInit. 0, an unknown or an ended handle
 *   answers QEL_RC_INVALID_HANDLE (2014). Calls on one handle are serialised;
 *   threads may use different handles at once. A forked child must not use
 *   its parent's handles: it signs on anew.
 * - A restricted session (QEL_RC_PWD_EXPIRED at sign-on) answers 52 to every
 *   call but qelChangePW, qelQuerySessInfo and qelTerminate.
 * - Calls that read or write the catalog may answer QEL_RC_BUSY (-50: the
 *   catalog stayed locked longer than BUSYTIMEOUT; try again) or QEL_RC_REPOSITORY_IO (2031), and any call QEL_RC_NO_MEMORY (102).
 * - A NULL record or pointer the call needs answers QEL_RC_NULL_ARG (2000); a
 *   record whose stVersion is newer than this header's answers
 *   QEL_RC_BAD_VERSION (2065).
 * - Sequence errors (a call that the session's state does not allow, as a
 *   send outside a transaction) answer QEL_RC_OUT_OF_SEQUENCE (2016) and
 *   change nothing.
 * - Object names of sends, deletes, renames, updates and groups: filespace,
 *   high- and low-level name NUL-terminated within their fields and not
 *   empty, high- and low-level names starting with '/'; queries and access
 *   rules need them terminated only. Otherwise QEL_RC_INVALID_NAME (2019).
 */

/* --- Set-up and versions ------------------------------------------- */

/*
 * Reads the client options and makes sign-ons possible; must come before
 * them. mtFlag is accepted and not used. envSetUp may be NULL; its empty
 * fields take the defaults ($QELI_DIR, $QELI_CONFIG, $QELI_LOG, else the API
 * directory; log name "qelapi.log"). A missing client options file is no
 * error. Then removes what dead processes left in the repository (a missing
 * or busy repository is no failure here). May be called again: later
 * sign-ons see the options read last.
 * 0; 400 an unknown keyword, a bad value, or an options file that is not a
 * regular file; 2031 an options file that cannot be read.
 */
dsInt16_t qelSetUp(int mtFlag, S_envSetUp *envSetUp);

/*
 * Ends every session of the process (open transactions are aborted, open
 * queries and restores ended), closes the process's catalog connections and
 * gives up its lock files. Sign-ons need qelSetUp again. mtFlag is accepted
 * and not used. Always 0.
 */
dsInt16_t qelCleanUp(int mtFlag);

/* The version of this library (QEL_API_VERSION ...). NULL is ignored. */
void      qelQueryApiVersion(qelApiVersion *apiVersion);
/* As qelQueryApiVersion with the sublevel; sets stVersion to qelApiVersionExVersion. */
void      qelQueryApiVersionEx(qelApiVersionEx *apiVersion);

/*
 * The client options of qelSetUp: serverAddress is the repository
 * directory, commMethod QEL_COMM_LOCAL; the record is zeroed first.
 * 0; 2000; 2032 not set up.
 */
dsInt16_t qelQueryCliOptions(optStruct *options);

/* --- Sign-on and sessions ------------------------------------------ */

/*
 * Signs a node on and returns a new session's handle in *qelHandle (0 after
 * any failure). The node is clientNodeNameP, else NODENAME, else the host
 * name; node names ignore case. The options text takes -PASSWORDACCESS=,
 * -PASSWORDDIR= and -ASNODE= (work for another node, needs a grant); a
 * configfile is read on top of the client options for this session (a
 * missing one is ignored). Prompt mode checks the given password; generate
 * mode checks and stores a given one, else reads the node's password file,
 * and renews an expired password itself. out may be NULL: else, once signed
 * on, it is zeroed and reports the server name and the library's version.
 * 0; 52 the password has expired (prompt mode): the handle is valid but
 * restricted (see above) until qelChangePW succeeds;
 * 2000 qelHandle or in is NULL; 2065 in's version, or a caller's API version
 * newer than this library's; 2032 not set up; 400 a bad option or options
 * file; 23 a node or owner name longer than 64; 137 a wrong password or an
 * unknown node; 168 no password given (generate mode: and no file); 169 the
 * password file is damaged or cannot be written; 2030 no repository; 2033
 * -ASNODE without a grant.
 */
dsInt16_t qelInitEx(dsUint32_t *qelHandle, qelInitExIn_t *in, qelInitExOut_t *out);

/*
 * The first-generation qelInitEx: the same arguments as single values, the
 * version compared without its sublevel, no out record. Codes as qelInitEx.
 */
dsInt16_t qelInit(dsUint32_t *qelHandle, qelApiVersion *apiVersion, char *clientNodeName,
                  char *clientOwnerName, char *clientPassword, char *applicationType,
                  char *configfile, char *options);

/*
 * Ends the session: an open transaction is aborted (nothing of it stored),
 * an open query or restore ended. The handle is invalid afterwards.
 * 0; 2014.
 */
dsInt16_t qelTerminate(dsUint32_t qelHandle);

/*
 * Changes the password of the node signed on (not the -ASNODE target);
 * allowed in a restricted session, whose restriction it lifts. In generate
 * mode the password file is written first and restored should the catalog
 * refuse the change.
 * 0; 2000 a NULL password; 2066 the new password is empty or longer than
 * 64; 137 oldPW is wrong; 169 the password file cannot be written.
 */
dsInt16_t qelChangePW(dsUint32_t qelHandle, char *oldPW, char *newPW);

/*
 * The session: id is the node it works for (the -ASNODE target when given),
 * dfltMCName that node's default class, maxObjPerTxn QEL_MAX_OBJ_PER_TXN,
 * the server version this library's. The record is zeroed first and gets
 * stVersion ApiSessInfoVersion. Allowed in a restricted session.
 * 0; 2000.
 */
dsInt16_t qelQuerySessInfo(dsUint32_t qelHandle, ApiSessInfo *info);

/*
 * The session's options: node, password access and directory, the
 * configuration file it read; otherwise as qelQueryCliOptions.
 * 0; 2000.
 */
dsInt16_t qelQuerySessOptions(dsUint32_t qelHandle, optStruct *options);

/* --- Transactions and sends ---------------------------------------- */

/*
 * Opens a transaction: sends, deletes, renames and group operations until
 * qelEndTxn, at most QEL_MAX_OBJ_PER_TXN sends, deletes and renames (2035
 * beyond).
 * 0; 2016 a transaction is open.
 */
dsInt16_t qelBeginTxn(dsUint32_t qelHandle);

/*
 * Ends the transaction with vote QEL_VOTE_COMMIT or QEL_VOTE_ABORT. reason
 * may be NULL; it is set to 0 first. Any answer but 2014, 52, 2016 and 2020
 * ends the transaction.
 * Abort: 0, nothing of the transaction is stored.
 * Commit: 0 means everything in it is stored and on the disk; 2302 means
 * nothing was stored and *reason says why: 2303 no space, 2304 a write or
 * sync failed, 2306 refused, 2034 a noReplace object's name has an active
 * version now (another transaction committed it first), 2307 the catalog
 * could not record it (also when the catalog's log could not be synced after
 * the commit: then the objects may be stored, a query tells); -50 the
 * catalog stayed busy: nothing stored, send again.
 * 2016 no transaction; 2020 another vote (the transaction stays open).
 */
dsInt16_t qelEndTxn(dsUint32_t qelHandle, dsUint8_t vote, dsUint16_t *reason);

/*
 * qelEndTxn with its arguments in a record; out (zeroed, then filled) gets
 * the reason and, after a commit, the id of the group leader sent in the
 * transaction (0 when none). 2000 in or out is NULL; else as qelEndTxn.
 */
dsInt16_t qelEndTxnEx(qelEndTxnExIn_t *in, qelEndTxnExOut_t *out);

/*
 * Starts a backup object in the open transaction; its data follows with
 * qelSendData (dataBlkPtr, may be NULL, carries the first buffer) and ends
 * with qelEndSendObj or the commit. sendType stBackup or stBackupMountWait;
 * sendBuff is not used. The class is objAttrPtr->mcNameP, else the node's
 * default; an empty owner is the session's; objType 0 is QEL_OBJ_FILE. After
 * a group open (qelGroupHandler) the object is the group's leader, after an
 * add a member. The object id is handed out here.
 * 0; 2016 no transaction, an object or a query open; 2020 another send type;
 * 2000 objNameP or objAttrPtr is NULL, or objInfo with a length; 2065;
 * 2019; 23 an owner longer than 64; 109 objInfoLength beyond
 * QEL_MAX_OBJINFO_LENGTH; 2001 a block with a length and no buffer; 2035;
 * 124 the filespace is not registered; 2034 noReplace and the name has an
 * active version; 2025 an unknown class; 157 the repository will not take
 * the object (the size estimate exceeds the free space, a write failed, or
 * the transaction was refused before): the call has no effect and the
 * transaction is doomed, its commit answers 2302.
 */
dsInt16_t qelSendObj(dsUint32_t qelHandle, qelSendType sendType, void *sendBuff,
                     S_qelObjName *objNameP, ObjAttr *objAttrPtr, DataBlk *dataBlkPtr);

/*
 * Appends bufferLen bytes to the object being sent; numBytes is set to the
 * bytes taken (all or, after a failure, none). A length of 0 does nothing.
 * 0; 2000; 2001 a length and no buffer; 2016 no object being sent; 157 the
 * transaction is doomed or the write failed (no space: reason 2303, else
 * 2304): the object is dropped and the commit answers 2302.
 */
dsInt16_t qelSendData(dsUint32_t qelHandle, DataBlk *dataBlkPtr);

/*
 * Ends the object being sent; it is stored at the commit.
 * 0 (also in a doomed transaction whose object was dropped); 2016 no object
 * being sent.
 */
dsInt16_t qelEndSendObj(dsUint32_t qelHandle);

/*
 * qelEndSendObj with a record; out is zeroed (its stVersion kept, 0 becomes
 * qelEndSendObjExOutVersion) and gets the bytes sent in totalBytesSent,
 * totalCompressSize and totalDedupSize (nothing is compressed or
 * deduplicated). 2000 in or out is NULL; else as qelEndSendObj.
 */
dsInt16_t qelEndSendObjEx(qelEndSendObjExIn_t *in, qelEndSendObjExOut_t *out);

/* --- Objects ------------------------------------------------------- */

/*
 * Deletes in the open transaction, at its commit. dtBackup (delInfo.backInfo,
 * copyGroup not used): the name's active version becomes inactive.
 * dtBackupID (delInfo.backIDInfo): the object, the members of a group it
 * leads, and their data are removed.
 * 0; 2016 no transaction or an object being sent; 2020 another type; 157
 * the transaction is doomed; 2035; 2000; 2019; 2 no such object of the node
 * (by name: no such filespace or no active version).
 */
dsInt16_t qelDeleteObj(dsUint32_t qelHandle, qelDelType delType, qelDelInfo delInfo);

/*
 * Renames in the open transaction, at its commit: the object in->objId, or
 * when that is 0 the active version of in->objNameP, gets the high- and
 * low-level names newHl and newLl (its filespace stays). With merge 1 an
 * active version under the new name becomes inactive. out may be NULL.
 * 0; 2000; 2016 no transaction or an object being sent; 2020 repository not
 * QEL_REPOS_BACKUP (or 0); 157 doomed; 2035; 2019; 2 no such object of the
 * node; 2034 merge 0 and the new name has an active version.
 */
dsInt16_t qelRenameObj(qelRenameIn_t *in, qelRenameOut_t *out);

/*
 * Changes the active version of a name at once, in a catalog write of its
 * own (not part of an open transaction). objUpdAct: QEL_UPDOBJ_* bits,
 * taken from objAttrPtr (owner, sizeEstimate, mcNameP, objInfo and
 * objInfoLength). sendBuff is not used.
 * 0; 2000; 2020 another send type, no action or an unknown bit; 2019; 124
 * the filespace is not registered; 2 no active version; 23 an owner longer
 * than 64; 2025 an unknown or missing class; 109 bad object information.
 */
dsInt16_t qelUpdateObj(dsUint32_t qelHandle, qelSendType sendType, void *sendBuff,
                       S_qelObjName *objNameP, ObjAttr *objAttrPtr, dsUint32_t objUpdAct);

/* --- Filespaces and classes ---------------------------------------- */

/*
 * Registers a filespace of the session's node with its type, occupancy,
 * capacity and information (cut to 502 bytes).
 * 0; 2062 registered already (nothing written); 2000; 2065; 2019 a missing,
 * empty or too long name or type.
 */
dsInt16_t qelRegisterFS(dsUint32_t qelHandle, S_regFSData *regFSData);

/*
 * Updates what fsUpdAct (QEL_FSUPD_* bits) names, in one catalog write; the
 * date actions set the dates to now.
 * 0; 2000; 2020 an unknown bit; 2019 a bad name or type; 124 the filespace
 * is not registered.
 */
dsInt16_t qelUpdateFS(dsUint32_t qelHandle, char *fs, S_qelFSUpd *qelFSUpdP, dsUint32_t fsUpdAct);

/*
 * Removes a filespace with all its objects and their data; the removal is on
 * the disk before the data files go. repository is not used.
 * 0; 2000; 2016 a transaction, query or restore is open; 2019; 124.
 */
dsInt16_t qelDeleteFS(dsUint32_t qelHandle, char *fsName, dsUint8_t repository);

/*
 * The class an object of the session's node is bound to: the node's default
 * class (mcName), its copy destination, copy group 1. The record is zeroed,
 * its stVersion kept (0 becomes mcBindKeyVersion).
 * 0; 2000; 2020 another send type; 2019; 2025 the default class is missing.
 */
dsInt16_t qelBindMC(dsUint32_t qelHandle, S_qelObjName *objNameP, qelSendType sendType, mcBindKey *mcBindKeyP);

/* --- Groups -------------------------------------------------------- */

/*
 * Group operations of the open transaction (groupType QEL_GROUPTYPE_OPEN),
 * applied at its commit. OPEN: the next qelSendObj is a new group's leader
 * (its id in qelEndTxnEx's out). ADD: the next qelSendObj joins the group of
 * leaderObjId. CLOSE: the open leaders named objNameP are closed. ASSIGN,
 * REMOVE: the objects of memberObjList join the group of leaderObjId, or
 * leave it (an object of another group stays there). out may be NULL.
 * 0; 2000; 2016 no transaction or an object being sent; 2020 another group
 * type or action; 2019; 124; 2 a leader or member that is no object of the
 * node, or (CLOSE) no open leader of that name.
 */
dsInt16_t qelGroupHandler(qelGroupHandlerIn_t *in, qelGroupHandlerOut_t *out);

/* --- Queries ------------------------------------------------------- */

/*
 * Starts a query of the session's node; its records follow with
 * qelGetNextQObj. queryBuffer is the record of queryType (qelQueryType).
 * Object queries name the filespace exactly and match high- and low-level
 * names with '*' and '?'; qtBackup filters by state (0: active, 0xFF: any),
 * owner, object type and point in time. qtFilespace takes a pattern,
 * qtMC a pattern that ignores case (NULL or empty: every class). The rows
 * are read here: no catalog lock is held between the calls.
 * 0; 2000; 2016 a query or restore is open, or an object being sent; 2020
 * another type or state; 2065; 2019; 124 the filespace is not registered;
 * 2025 a class pattern longer than a class name.
 */
dsInt16_t qelBeginQuery(dsUint32_t qelHandle, qelQueryType queryType, void *queryBuffer);

/*
 * The next record of the query into dataBlkPtr's buffer (numBytes: the
 * record's size). QEL_RC_MORE_DATA (2200) with a record; 2 at the first call
 * when nothing matched; 121 at the end (no record). 2016 no query; 2000;
 * 2001 no buffer; 2008 the buffer is smaller than the record.
 */
dsInt16_t qelGetNextQObj(dsUint32_t qelHandle, DataBlk *dataBlkPtr);

/* Ends the query. 0; 2016 no query. */
dsInt16_t qelEndQuery(dsUint32_t qelHandle);

/* --- Restores ------------------------------------------------------ */

/*
 * Starts a restore of the objects in objListP (copied; getType gtBackup;
 * mountWait not used); each is then read with qelGetObj, qelGetData and
 * qelEndGetObj, in any order, until qelEndGetData.
 * 0; 2016 a restore or query is open, or an object being sent; 2020 another
 * type; 2000; 2065; 109 an empty list.
 */
dsInt16_t qelBeginGetData(dsUint32_t qelHandle, int mountWait, qelGetType getType, qelGetList *objListP);

/*
 * Opens the object *objId of the restore list. dataBlkPtr may be NULL; else
 * it receives the first bytes as qelGetData would.
 * QEL_RC_MORE_DATA (2200): the object is open and its data follows, also
 * when it is empty or the first buffer took all of it (the next qelGetData
 * then answers 121 with no bytes). 2016 no restore or an object is open;
 * 2000; 2001; 109 the id is not in the list; 2 no such object of the node;
 * 2037 its data file is missing, not a regular file, or not of its size;
 * 2036 the first buffer held all the data and it is damaged.
 */
dsInt16_t qelGetObj(dsUint32_t qelHandle, dsStruct64_t *objId, DataBlk *dataBlkPtr);

/*
 * The next bytes of the open object: whole buffers (numBytes = bufferLen)
 * with QEL_RC_MORE_DATA (2200) while more data remains, the last bytes (or
 * none) with QEL_RC_FINISHED (121). Every byte is checked against the
 * object's checksum before the last buffer is handed out: a mismatch
 * answers 2036 instead of 121 with no bytes. 2016 no object open; 2000;
 * 2001; 2037 the data file is short.
 */
dsInt16_t qelGetData(dsUint32_t qelHandle, DataBlk *dataBlkPtr);

/* Closes the open object (what is left unread is skipped). 0; 2016 none open. */
dsInt16_t qelEndGetObj(dsUint32_t qelHandle);

/* Ends the restore, closing an open object. 0; 2016 no restore. */
dsInt16_t qelEndGetData(dsUint32_t qelHandle);

/* qelEndGetData with a record; out is zeroed. 2000 in or out is NULL; else as qelEndGetData. */
dsInt16_t qelEndGetDataEx(qelEndGetDataExIn_t *in, qelEndGetDataExOut_t *out);

/* --- Events and messages ------------------------------------------- */

/*
 * Logs in->message (up to 8192 characters) with its message id: logServer
 * to the repository's event table, logLocal to the local error log (a line
 * appended under a lock, created 0600, never through a symbolic link or
 * into anything but a regular file; a failure there is not reported),
 * logBoth to both. Handle 0 is allowed for logLocal. in->stVersion 0 is
 * accepted. out may be NULL.
 * 0; 2000 in or message is NULL; 2020 another log type; 2065; 2014 handle 0
 * with logServer or logBoth; 2032 not set up.
 */
dsInt16_t qelLogEventEx(dsUint32_t qelHandle, qelLogExIn_t *in, qelLogExOut_t *out);

/*
 * Logs message msgNum with its inserts (at most 9) as qelLogEventEx does,
 * under message id "QELnnnn", with in->qelHandle and in->logType.
 * Codes as qelLogEventEx.
 */
dsInt16_t qelLogMessage(qelLogMessageIn_t *in, qelLogMessageOut_t *out);

/*
 * Writes "QELnnnnS text" for rc into msg (QEL_MAX_RC_MSG_LENGTH + 1 bytes);
 * an unknown code gets a generic text with its number. The handle is not
 * used (0 allowed). 0; 2000 msg is NULL.
 */
dsInt16_t qelRCMsg(dsUint32_t qelHandle, dsInt16_t rc, char *msg);

/* qelRCMsg with records (texts are English in any case). 0; 2000 in, out or out->msg is NULL. */
dsInt16_t qelRCMsgEx(qelRCMsgIn_t *in, qelRCMsgOut_t *out);

/* --- Cipher -------------------------------------------------------- */

/*
 * key (8 bytes, 2 words): derived from text (a node name, case ignored; NULL
 * is empty) with SHA-256; the same text gives the same key in every process.
 * 0; 2000 key is NULL.
 */
dsInt16_t qelCreateDesKeyEx(dsUint32_t *key, char *text);

/*
 * One 8-byte block from in to out (they may be the same) under key: triple
 * DES under a 24-byte key expanded from the 8 bytes. 0; 2000; 102 the
 * cipher failed.
 */
dsInt16_t qelEncryptEx(dsUint32_t *key, char *in, char *out);
/* The inverse of qelEncryptEx under the same key. Codes as qelEncryptEx. */
dsInt16_t qelDecryptEx(dsUint32_t *key, char *in, char *out);

/* --- Access rules -------------------------------------------------- */

/*
 * Records an access rule of the session's node for node and owner (NULL or
 * empty: any) over the objects matching objNameP; qelQueryAccess lists the
 * rules. Queries and restores still see the node's own objects only.
 * accessType atBackup.
 * 0; 2000 objNameP or node is NULL; 2020 another type; 2019 a name not
 * terminated within its field; 23 node or owner longer than 64.
 */
dsInt16_t qelSetAccess(dsUint32_t qelHandle, qelAccessType accessType, S_qelObjName *objNameP,
                       char *node, char *owner);

/* Withdraws rule ruleNum of the session's node, on the disk before the answer. 0; 2 no such rule. */
dsInt16_t qelDeleteAccess(dsUint32_t qelHandle, dsUint32_t ruleNum);

/*
 * The node's rules: *accessListP points to *numberOfRules records owned by
 * the session (NULL when there are none), valid until the next qelQueryAccess
 * or the end of the session. 0; 2000.
 */
dsInt16_t qelQueryAccess(dsUint32_t qelHandle, qryRespAccessData **accessListP, dsUint16_t *numberOfRules);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------------ */
/* Layout checks                                                       */
/* ------------------------------------------------------------------ */

#ifdef __cplusplus
#define QEL_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define QEL_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
#define QEL_CHECK_SIZE(t, n) QEL_STATIC_ASSERT(sizeof(t) == (n), "size of " #t)
#define QEL_CHECK_OFF(t, f, n) QEL_STATIC_ASSERT(offsetof(t, f) == (n), "offset of " #t "." #f)

QEL_CHECK_SIZE(dsStruct64_t, 8);
QEL_CHECK_SIZE(qelDate, 8);
QEL_CHECK_SIZE(qelApiVersion, 6);
QEL_CHECK_SIZE(qelApiVersionEx, 10);
QEL_CHECK_SIZE(qelAppVersion, 10);
QEL_CHECK_SIZE(S_qelObjName, 2308);
QEL_CHECK_OFF(S_qelObjName, hl, 1025);
QEL_CHECK_OFF(S_qelObjName, ll, 2050);
QEL_CHECK_OFF(S_qelObjName, objType, 2307);

QEL_CHECK_SIZE(S_envSetUp, 5144);
QEL_CHECK_OFF(S_envSetUp, qeliDir, 2);
QEL_CHECK_OFF(S_envSetUp, argv, 3848);
QEL_CHECK_OFF(S_envSetUp, inclExclCaseSensitive, 5140);

QEL_CHECK_SIZE(qelInitExIn_t, 128);
QEL_CHECK_OFF(qelInitExIn_t, apiVersionExP, 8);
QEL_CHECK_OFF(qelInitExIn_t, options, 72);
QEL_CHECK_OFF(qelInitExIn_t, bNoPrompt, 92);
QEL_CHECK_OFF(qelInitExIn_t, appVersionP, 120);
QEL_CHECK_SIZE(qelInitExOut_t, 88);

QEL_CHECK_SIZE(optStruct, 5260);
QEL_CHECK_SIZE(ApiSessInfo, 2028);
QEL_CHECK_OFF(ApiSessInfo, maxBytesPerTxn, 144);
QEL_CHECK_OFF(ApiSessInfo, maxObjPerTxn, 148);
QEL_CHECK_OFF(ApiSessInfo, aqelServerName, 1668);

QEL_CHECK_SIZE(DataBlk, 24);
QEL_CHECK_OFF(DataBlk, bufferLen, 4);
QEL_CHECK_OFF(DataBlk, numBytes, 8);
QEL_CHECK_OFF(DataBlk, bufferPtr, 16);

QEL_CHECK_SIZE(ObjAttr, 112);
QEL_CHECK_OFF(ObjAttr, owner, 2);
QEL_CHECK_OFF(ObjAttr, sizeEstimate, 68);
QEL_CHECK_OFF(ObjAttr, objCompressed, 76);
QEL_CHECK_OFF(ObjAttr, objInfoLength, 80);
QEL_CHECK_OFF(ObjAttr, objInfo, 88);
QEL_CHECK_OFF(ObjAttr, mcNameP, 96);

QEL_CHECK_SIZE(mcBindKey, 108);
QEL_CHECK_OFF(mcBindKey, mcName, 2);

QEL_CHECK_SIZE(qelFSAttr, 504);
QEL_CHECK_SIZE(S_regFSData, 544);
QEL_CHECK_OFF(S_regFSData, fsName, 8);
QEL_CHECK_OFF(S_regFSData, fsType, 16);
QEL_CHECK_OFF(S_regFSData, occupancy, 24);
QEL_CHECK_OFF(S_regFSData, capacity, 32);
QEL_CHECK_OFF(S_regFSData, fsAttr, 40);
QEL_CHECK_SIZE(S_qelFSUpd, 584);
QEL_CHECK_OFF(S_qelFSUpd, fsType, 8);
QEL_CHECK_OFF(S_qelFSUpd, occupancy, 16);
QEL_CHECK_OFF(S_qelFSUpd, capacity, 24);
QEL_CHECK_OFF(S_qelFSUpd, fsAttr, 32);
QEL_CHECK_OFF(S_qelFSUpd, dbSize, 564);

QEL_CHECK_SIZE(qryBackupData, 40);
QEL_CHECK_OFF(qryBackupData, objName, 8);
QEL_CHECK_OFF(qryBackupData, owner, 16);
QEL_CHECK_OFF(qryBackupData, objState, 24);
QEL_CHECK_OFF(qryBackupData, pitDate, 26);
QEL_CHECK_SIZE(qryABackupData, 16);
QEL_CHECK_SIZE(qryFSData, 16);
QEL_CHECK_SIZE(qryMCData, 24);
QEL_CHECK_OFF(qryMCData, mcName, 8);
QEL_CHECK_OFF(qryMCData, mcDetail, 16);
QEL_CHECK_SIZE(qryGroupData, 40);
QEL_CHECK_OFF(qryGroupData, groupType, 2);
QEL_CHECK_OFF(qryGroupData, objName, 8);
QEL_CHECK_OFF(qryGroupData, owner, 16);
QEL_CHECK_OFF(qryGroupData, objType, 32);

QEL_CHECK_SIZE(S_qryRespBackupData, 4600);
QEL_CHECK_OFF(S_qryRespBackupData, objName, 2);
QEL_CHECK_OFF(S_qryRespBackupData, copyGroup, 2312);
QEL_CHECK_OFF(S_qryRespBackupData, mcName, 2316);
QEL_CHECK_OFF(S_qryRespBackupData, owner, 2347);
QEL_CHECK_OFF(S_qryRespBackupData, objId, 2412);
QEL_CHECK_OFF(S_qryRespBackupData, mediaClass, 2428);
QEL_CHECK_OFF(S_qryRespBackupData, objState, 2429);
QEL_CHECK_OFF(S_qryRespBackupData, insDate, 2430);
QEL_CHECK_OFF(S_qryRespBackupData, expDate, 2438);
QEL_CHECK_OFF(S_qryRespBackupData, restoreOrderExt, 2704);
QEL_CHECK_OFF(S_qryRespBackupData, objInfo, 3064);
QEL_CHECK_SIZE(S_qryARespBackupData, 4180);
QEL_CHECK_OFF(S_qryARespBackupData, objName, 2);
QEL_CHECK_SIZE(S_qryRespFSData, 1672);
QEL_CHECK_OFF(S_qryRespFSData, fsName, 2);
QEL_CHECK_OFF(S_qryRespFSData, fsType, 1027);
QEL_CHECK_SIZE(S_qryRespMCDetailData, 468);
QEL_CHECK_OFF(S_qryRespMCDetailData, bcgName, 289);
QEL_CHECK_OFF(S_qryRespMCDetailData, bcgDestName, 332);

QEL_CHECK_SIZE(qelGetList, 24);
QEL_CHECK_OFF(qelGetList, numObjId, 4);
QEL_CHECK_OFF(qelGetList, objId, 8);
QEL_CHECK_SIZE(qelDelInfo, 24);
QEL_CHECK_OFF(delBack, objNameP, 8);
QEL_CHECK_OFF(delBack, copyGroup, 16);
QEL_CHECK_OFF(delBackID, objId, 4);

QEL_CHECK_SIZE(qelLogExIn_t, 80);
QEL_CHECK_OFF(qelLogExIn_t, severity, 4);
QEL_CHECK_OFF(qelLogExIn_t, szMessageID, 8);
QEL_CHECK_OFF(qelLogExIn_t, logType, 16);
QEL_CHECK_OFF(qelLogExIn_t, message, 24);
QEL_CHECK_OFF(qelLogExIn_t, appName, 32);
QEL_CHECK_OFF(qelLogExIn_t, osPlatform, 48);
QEL_CHECK_OFF(qelLogExIn_t, appVersion, 64);
QEL_CHECK_SIZE(qelLogExOut_t, 2);

QEL_CHECK_SIZE(qelRCMsgIn_t, 12);
QEL_CHECK_OFF(qelRCMsgIn_t, qelHandle, 4);
QEL_CHECK_OFF(qelRCMsgIn_t, rc, 8);
QEL_CHECK_OFF(qelRCMsgIn_t, bEnglish, 10);
QEL_CHECK_SIZE(qelRCMsgOut_t, 16);

QEL_CHECK_SIZE(qelRenameIn_t, 1320);
QEL_CHECK_OFF(qelRenameIn_t, qelHandle, 4);
QEL_CHECK_OFF(qelRenameIn_t, repository, 8);
QEL_CHECK_OFF(qelRenameIn_t, objNameP, 16);
QEL_CHECK_OFF(qelRenameIn_t, newHl, 24);
QEL_CHECK_OFF(qelRenameIn_t, newLl, 1049);
QEL_CHECK_OFF(qelRenameIn_t, merge, 1308);
QEL_CHECK_OFF(qelRenameIn_t, objId, 1312);
QEL_CHECK_SIZE(qelRenameOut_t, 2);

QEL_CHECK_SIZE(qelEndSendObjExIn_t, 8);
QEL_CHECK_SIZE(qelEndSendObjExOut_t, 48);
QEL_CHECK_OFF(qelEndSendObjExOut_t, totalBytesSent, 4);
QEL_CHECK_OFF(qelEndSendObjExOut_t, objCompressed, 12);
QEL_CHECK_OFF(qelEndSendObjExOut_t, totalCompressSize, 16);
QEL_CHECK_OFF(qelEndSendObjExOut_t, totalLFBytesSent, 24);
QEL_CHECK_OFF(qelEndSendObjExOut_t, encryptionType, 32);
QEL_CHECK_OFF(qelEndSendObjExOut_t, objDeduplicated, 36);
QEL_CHECK_OFF(qelEndSendObjExOut_t, totalDedupSize, 40);
QEL_CHECK_SIZE(qelEndTxnExIn_t, 12);
QEL_CHECK_OFF(qelEndTxnExIn_t, qelHandle, 4);
QEL_CHECK_OFF(qelEndTxnExIn_t, vote, 8);
QEL_CHECK_SIZE(qelEndTxnExOut_t, 12);
QEL_CHECK_OFF(qelEndTxnExOut_t, reason, 2);
QEL_CHECK_OFF(qelEndTxnExOut_t, groupLeaderObjId, 4);
QEL_CHECK_SIZE(qelEndGetDataExIn_t, 8);
QEL_CHECK_SIZE(qelEndGetDataExOut_t, 12);
QEL_CHECK_OFF(qelEndGetDataExOut_t, reason, 2);
QEL_CHECK_OFF(qelEndGetDataExOut_t, totalLFBytesRecv, 4);

QEL_CHECK_SIZE(qelGroupHandlerIn_t, 64);
QEL_CHECK_OFF(qelGroupHandlerIn_t, qelHandle, 4);
QEL_CHECK_OFF(qelGroupHandlerIn_t, groupType, 8);
QEL_CHECK_OFF(qelGroupHandlerIn_t, actionType, 9);
QEL_CHECK_OFF(qelGroupHandlerIn_t, memberType, 10);
QEL_CHECK_OFF(qelGroupHandlerIn_t, leaderObjId, 12);
QEL_CHECK_OFF(qelGroupHandlerIn_t, objNameP, 32);
QEL_CHECK_OFF(qelGroupHandlerIn_t, memberObjList, 40);
QEL_CHECK_SIZE(qelGroupHandlerOut_t, 2);
QEL_CHECK_SIZE(qelLogMessageIn_t, 96);

#undef QEL_CHECK_SIZE
#undef QEL_CHECK_OFF

#endif /* QELAPI_QELAPI_H */
