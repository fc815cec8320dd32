/* Activity log of the object utilities: one dated line per text line,
   identical consecutive entries written once, pruning by retention. */
#ifndef KYX_AGENTS_COMMON_ACTLOG_H
#define KYX_AGENTS_COMMON_ACTLOG_H

#include <cstdint>
#include <cstdio>

#include "common/thrd/mutex.h"
#include "common/ut/caldate.h"

/* Return codes of CLog besides 0, 102 (no memory) and 1004 (message not in
   the catalog). */
enum : int {
  CLOG_RC_OPEN = 406,        /* the log or the pruning's temporary file cannot be opened */
  CLOG_RC_WRITE = 411,       /* a write failed */
  CLOG_RC_REMOVE = 412,      /* the old log cannot be removed */
  CLOG_RC_CLOSE = 414,       /* a file cannot be flushed or closed */
  CLOG_RC_NO_NAME = 900,     /* no log name defined */
  CLOG_RC_PRUNE_OPEN = 901,  /* the log cannot be opened for pruning */
  CLOG_RC_PRUNE_COPY = 902,  /* the pruned copy cannot be copied back */
  CLOG_RC_PRUNE_SKIP = 903,  /* pruning is off or was done within the last day */
  CLOG_RC_NO_MESSAGE = 1004  /* the message number gives no text */
};

class CLog {
 public:
  CLog();
  ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  /* Writes text as log lines unless it equals the last text written. */
  int LogActivityLog(char* text);
  /* Catalog message msgNum with its inserts, written as the text form. */
  int LogActivityLog(unsigned msgNum, ...);
  int PruneLogFile();
  /* 0 when path can be opened for appending (it becomes the log); else 406
     and the name is unchanged. */
  int SetLogName(char* path);
  char* GetLogName() { return m_LogName; }
  int GetRetentionDays() { return m_RetentionDays; }
  int SetRetentionDays(int days);
  int GetLastPruned(nfDate* out);
  /* "date time" in the configured formats; "00/00/0000 00:00:00" = never. */
  int SetLastPruned(char* text);
  /* pkFopen; with retry also the bare name in the current directory. */
  FILE* OpenLogFile(char* path, char* mode, int retry);
  int CloseLogFile(FILE* f);
  /* Writes "date time line\n" for every non-empty line of text: 0, 102, 411. */
  int LogMessage(FILE* f, char* text);
  /* First '\n' of text, stepping by whole characters; NULL when none. */
  char* SeekLineEnd(char* text);

 private:
  char m_LogName[1280];
  int32_t m_RetentionDays;
  nfDate m_LastPruned;
  MutexDesc* m_pLogMutex;
  char* m_pLastMessage;
};

/* The process's activity log; NULL (nothing sets it) means none. */
extern CLog* logClass;

#endif
