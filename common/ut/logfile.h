/* Log files: a plain log pruned by age, or a wrapping log of fixed maximum
   size whose header records where the newest line ends. */
#ifndef KYX_COMMON_UT_LOGFILE_H
#define KYX_COMMON_UT_LOGFILE_H

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "common/ut/caldate.h"

/* Retention that never prunes. */
enum : unsigned { LOG_RETAIN_FOREVER = 10000 };

class DLogFile {
 public:
  DLogFile() = default;
  ~DLogFile() = default; /* the stream is not closed */

  void InitializeLogFile(unsigned maxBytes, char* saveName, unsigned retentionDays, char pruneMode,
                         unsigned reserved, int unicode);

  /* Opens the log for writing in its configured form; the stream or NULL. */
  FILE* utOpenOutputFile(char* path);
  FILE* utOpenOutputFile(wchar_t* path);

  /* Brings the file at path into the configured form and opens it; 0 or -1. */
  int utWrapFile(char* path, int isNew);
  /* Before a line of length characters (wrapped form): wraps when needed. */
  int utCheckWrap(unsigned long length);
  /* After a line (wrapped form): records the next-write offset. */
  void utSetNextWrite();
  /* Removes lines older than days; 0 or -1. stream is closed and left open
     for reading on the log. */
  int utPruneFile(char* path, const char* saveName, FILE*& stream, unsigned days);
  /* Temporary file in the log's directory, read-write, unbuffered; its name
     goes to tempPath (at least 1100 bytes). */
  FILE* openTemp(char* path, char* tempPath);
  /* Creates directory and its missing parents; 0 or non-zero. */
  int utBuildPath(char* directory);
  void SetCloseOnExec(FILE* f);
  void SetTimeOfLastMsg(nfDate& d) { timeOfLastMsg = d; }
  nfDate GetTimeOfLastMsg() { return timeOfLastMsg; }
  void chmodFile(char*) {}

  char name[1028] = {};       /* path of the log */
  int32_t headerLength = 0;   /* first header line plus one: start of data */
  nfDate timeOfLastMsg = {};  /* set by SetTimeOfLastMsg */
  uint32_t maxSize = 0;       /* bytes; 0 = no wrapping */
  uint32_t isOpen = 0;        /* 1 after a successful utOpenOutputFile */
  int32_t wrapping = 0;       /* 1 while the file is in wrapped form */
  int64_t nextWrite = 0;      /* offset of the next line in wrapped form */
  char* saveName = nullptr;   /* receives pruned lines in mode 'S' (not owned) */
  uint32_t retentionDays = 0; /* LOG_RETAIN_FOREVER = never prune */
  char pruneMode = 0;         /* 'S' save pruned lines, 'D' delete them */
  int32_t lastErrno = 0;      /* error of the last failed open or write */
  FILE* stream = nullptr;     /* the open log, unbuffered */
  int32_t pruneFailed = 0;    /* 1 when the last pruning failed to run */
  uint32_t reserved = 0;
  uint32_t unicode = 0; /* 1: binary modes and a byte-order mark on new files */

 private:
  FILE* openOutput(const char* path, bool wide);
  int wrapHeaderFile(FILE* in, const char* path, long long storedNext, long long storedMax);
  int wrapPlainFile(FILE* in, const char* path, int isNew);
  int rebuildWrapped(FILE* in, const char* path, long long storedNext, long long storedMax,
                     long long fileSize);
  int unwrapFile(FILE* in, const char* path, long long storedNext);
  int reopenAppend(const char* path);
  /* Prunes the plain log at path and opens it for appending; 0 or -1. */
  int pruneAndReopen(const char* path);
  /* Finishes a wrapped copy in out (rc: its writing so far, err: the error
     of a failure): records its next-write offset, puts it in place of the
     log and makes it the stream. stream is restore while the copy is
     finished. 0, or -1 with the copy removed. */
  int installWrapped(FILE* in, FILE* out, const char* tempPath, const char* path, int rc, int err,
                     FILE* restore);
  int writeHeader(FILE* f, unsigned long next);
  void reportOpenFailure(const char* path, int err, bool sysLog);
};

extern DLogFile errorLogFile, schedLogFile, webLogFile;

/* Texts of the wrapped form, from the message catalog on the first open. */
const char* utLogContinuedText();
const char* utLogEndOfDataText();

/* The catalog messages the log files report with. The message system
   (common/nls) registers them when it makes its lock; before that no
   message could be built, and the log files report nothing. */
struct LogFileMessages {
  int (*print)(int msgNum, ...);                    /* to the console, as nlprintf */
  char* (*message)(char*& out, int msgNum, ...);    /* the text on the heap, as nlMessage */
  char* (*logMessage)(char*& out, int msgNum, ...); /* the same, into the error log too */
};
void utSetLogFileMessages(const LogFileMessages* messages);

#endif
