/* Instrumentation engine: per-thread time, entry counts and bytes of named
   activities (categories), reported per instrumentation class. The engine
   stays off until instrInit; while no class is active every hook returns at
   once. */
#ifndef KYX_COMMON_CU_INSTRUMENT_H
#define KYX_COMMON_CU_INSTRUMENT_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>

/* Categories; 0 is the time of a thread outside any category. */
enum categories : int {
  INSTR_BASE = 0,
  /* DETAIL: client detail */
  INSTR_STARTUP = 1,
  INSTR_SHUTDOWN,
  INSTR_OPTIONS,
  INSTR_PASSWORD,
  INSTR_LOGON,
  INSTR_SESSION,
  INSTR_PROCTABLE,
  INSTR_ERRORLOG,
  INSTR_TRACE,
  INSTR_MESSAGE,
  INSTR_LOCALE,
  INSTR_FILE_OPEN,
  INSTR_FILE_READ,
  INSTR_FILE_WRITE,
  INSTR_FILE_CLOSE,
  INSTR_FILE_STAT,
  INSTR_SLEEP = 17, /* psThreadDelay */
  INSTR_MUTEX,
  INSTR_MEMORY,
  INSTR_SBT_INIT,
  INSTR_SBT_BACKUP,
  INSTR_SBT_WRITE,
  INSTR_SBT_CLOSE,
  INSTR_SBT_RESTORE,
  INSTR_SBT_READ,
  INSTR_SBT_INFO,
  INSTR_SBT_REMOVE,
  INSTR_SBT_END,
  INSTR_SBT_COMMAND,
  INSTR_SBT_ERROR,
  INSTR_PROXY_COPY,
  INSTR_OBJ_NAME,
  INSTR_OBJ_QUERY,
  INSTR_FILESPACE,
  INSTR_EVENT_LOG,
  INSTR_DB_TRACE,
  INSTR_SIZE_PROBE,
  INSTR_CAT_QUERY,
  INSTR_CAT_SYNC,
  INSTR_PICK_LIST,
  INSTR_REPORT,
  INSTR_THREAD_WAIT = 42, /* psWaitCondition */
  /* API */
  INSTR_API_SETUP = 43,
  INSTR_API_SESSION,
  INSTR_API_QUERY,
  INSTR_API_BEGIN_TXN,
  INSTR_API_END_TXN,
  INSTR_API_SEND,
  INSTR_API_SEND_DATA,
  INSTR_API_GET_OBJ,
  INSTR_API_GET_DATA,
  INSTR_API_DELETE,
  INSTR_API_MISC = 53,
  /* DBOPS: database operations */
  INSTR_DB_CONNECT = 54,
  INSTR_DB_QUERY,
  INSTR_DB_SPOOL,
  INSTR_DB_CATALOG,
  INSTR_DB_SIZE = 58,
  INSTR_CATEGORY_COUNT = 59
};

/* Instrumentation classes (bits of the class sets). */
enum : unsigned short { INSTR_CLASS_DETAIL = 1, INSTR_CLASS_API = 2, INSTR_CLASS_DBOPS = 4 };

/* Completion status of a report. */
enum : unsigned short {
  INSTR_OK = 0,
  INSTR_STACK_OVERFLOW = 1,
  INSTR_INVALID_END = 2
};

struct categoryEntry {
  const char* name;
  int number;
};

struct instrClassEntry {
  const char* description;
  const char* name;
  unsigned short bit;
  int firstCategory;
  int lastCategory;
};

extern categoryEntry categoryList[INSTR_CATEGORY_COUNT];
extern const instrClassEntry iClasses[];

struct instrStackEntry {
  int category;
  struct timeval since; /* when it became current */
};

/* One thread and class; newest first. */
struct threadList {
  threadList* next;
  uint32_t tid;
  int iClass;                /* 0 = not yet assigned */
  struct timeval start;
  double elapsed;            /* microseconds */
  char comment[501];
  double time[INSTR_CATEGORY_COUNT]; /* microseconds */
  uint32_t count[INSTR_CATEGORY_COUNT];
  uint64_t bytes[INSTR_CATEGORY_COUNT];
  instrStackEntry stack[INSTR_CATEGORY_COUNT];
  uint16_t top;              /* entry 0 is the base */
  int stopped;               /* the thread ended: times are final */
};

/* The engine. One zero-initialised global instance; nothing runs before
   instrInit. */
struct instrObject {
  unsigned short activeClasses;  /* 0 = engine off */
  unsigned short runningClasses;
  pthread_mutex_t mutex;         /* recursive, created once by instrInit */
  struct timeval now;            /* set at every hook */
  struct timeval reportStart;
  threadList* threads;
  threadList* current;
  FILE* report;
  char** miscLines;
  uint16_t miscCapacity;
  uint16_t miscCount;
  unsigned short status;
  int suspended;
  int categoryClass[INSTR_CATEGORY_COUNT];
  char* reportName;
  char* lockName;                /* report name + ".lock" */
  unsigned maxBytes;             /* 0 = no limit */
  FILE* lockStream;

  void instrInit(char* reportName, unsigned maxBytes);
  void instrStart(unsigned short iClass);
  void instrStop(unsigned short iClass);
  void newThread(unsigned tid);
  void endThread(unsigned tid);
  void beginCategory(categories category);
  void endCategory(categories category, unsigned long bytes);
  void chgCategory(categories category);
  void addComment(categories category, const char* text);
  void addMiscData(char* text);
  void writeToReport(char* text);
  int lock();
  void unlock();
  void closeReportFile();
  void closeReportLockFile();
  int openFileInAppendMode(char* name);
};

extern instrObject instrObj;

#endif
