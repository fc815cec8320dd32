/* Activity log: dated lines, duplicate suppression and pruning by age. */
#include "agents/common/actlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "agents/common/agtmem.h"
#include "agents/common/fmtutil.h"
#include "agents/common/kyxtrace.h"
#include "common/nls/nlsinsert.h"
#include "common/string/strfn.h"
#include "common/unx/psfile.h"
#include "common/ut/logfile.h"

// Keeps a text log of dated lines and drops its old entries. A text enters through LogActivityLog,
// which compares it with the last text written and hands a new one to LogMessage to be split and
// stamped. PruneLogFile copies the recent tail of the log to a temporary file and then puts that
// copy in the log's place. Logging and pruning hold the same mutex while they work on the file, so
// neither sees the other's half-done state. SetLogName has to succeed first; until then both
// return 900.
CLog* logClass = nullptr;

namespace {

// kDateTextLen is the length of the date at the start of a log line, as in the ten characters of
// "00/00/0000".
enum { kPruneLineSize = 512, kDateTextLen = 10 };

// SetLastPruned turns this text into an all-zero date without parsing it.
const char kZeroPruned[] = "00/00/0000 00:00:00";

/* fopen-style modes on a descriptor that never follows a symbolic link;
   a new file is created owner-only. */
FILE* openNoFollow(const char* path, const char* mode) {
  // Reported the way a failing fopen would report it, so callers need to test for NULL only.
  if (!path || !mode || !*mode) {
    errno = EINVAL;
    return nullptr;
  }
  // The plus sign may stand anywhere in the mode: "r+b" and "rb+" both open for reading and
  // writing.
  bool plus = strchr(mode, '+') != nullptr;
  int flags;
  switch (mode[0]) {
    // Without O_CREAT a missing file fails to open; pruning relies on this to return 901 instead
    // of making an empty log.
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    // O_TRUNC empties a temporary file left behind by an earlier pruning.
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  // The mode 0600 counts at creation; an existing file keeps its permissions. O_CLOEXEC keeps the
  // descriptor out of programs started later.
  int fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (!f) {
    // close() may change errno, so the reason why fdopen failed is kept across it.
    int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

/* Copies the text file source to target, which must not exist yet (so a
   link planted in its place is never followed): 1, or 0 on any failure. */
int copyToNewFile(const char* source, const char* target) {
  FILE* in = openNoFollow(source, "r");
  if (!in) return 0;
  // O_EXCL makes the open fail when target exists, so PruneLogFile has to remove the old log
  // before it calls this.
  int fd = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE* out = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!out) {
    // out is NULL both when open failed and when fdopen failed; in the second case the descriptor
    // is still ours to close.
    if (fd >= 0) ::close(fd);
    fclose(in);
    return 0;
  }
  char buf[4096];
  bool ok = true;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
    if (fwrite(buf, 1, n, out) != n) {
      ok = false;
      break;
    }
  }
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart, so a
  // partly read source does not count as copied.
  if (ferror(in)) ok = false;
  // fclose writes out what is still buffered, so a full disk may show up here for the first time.
  if (fclose(out) != 0) ok = false;
  fclose(in);
  return ok ? 1 : 0;
}

/* Local now and its date and time texts. */
void nowTexts(nfDate* now, char* dateText, char* timeText) {
  dateLocal(now);
  dateFmt(now, dateText, timeText);
}

/* Appends the text of a catalog message; nothing when it has none. 0, or
   -1 when the write fails. */
int appendMessage(FILE* f, char* text) {
  // Takes ownership of text: it is freed whether or not the write succeeds, and the caller must
  // not use it afterwards.
  if (!text) return 0;
  int rc = fputs(text, f) < 0 ? -1 : 0;
  free(text);
  return rc;
}

}  // namespace

// A new object has an empty name, so it logs nothing yet, keeps 60 days, and has a zero
// last-pruned date, which stands for never.
CLog::CLog()
    : m_LogName{}, m_RetentionDays(60), m_LastPruned{}, m_pLogMutex(nullptr),
      m_pLastMessage(nullptr) {
  KYXTRACE(TR_GENERAL, "Enter Log Constructor\n");
  m_pLogMutex = pkCreateMutex();
}

CLog::~CLog() {
  KYXTRACE(TR_GENERAL, "Enter Log destructor.\n");
  agtFree(&m_pLastMessage, TR_FILE, __LINE__);
  pkDestroyMutex(m_pLogMutex);
  m_pLogMutex = nullptr;
}

// Returns 0 both for a written text and for a suppressed one. The comparison reaches back one
// text: A, A, B, A is logged as A, B, A.
int CLog::LogActivityLog(char* text) {
  static const char kName[] = "CLog::LogActivityLog()";
  KYXTRACE(TR_GENERAL, "Enter %s\n", kName);
  if (m_LogName[0] == '\0') {
    KYXTRACE(TR_GENERAL, "Exit %s, m_LogName not defined.\n", kName);
    return CLOG_RC_NO_NAME;
  }
  pkAcquireMutexNested(m_pLogMutex);
  /* A log-file object of its own: the process's error-log object is the
     message layer's, which writes to it whenever it is marked open. */
  DLogFile logFile;
  logFile.InitializeLogFile(0, nullptr, LOG_RETAIN_FOREVER, 'D', 0, 0);
  // The file is opened before the duplicate check, so a log that cannot be opened gives 406 even
  // for a repeated text.
  FILE* f = logFile.utOpenOutputFile(m_LogName);
  if (!f) {
    pkReleaseMutexNested(m_pLogMutex);
    KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, CLOG_RC_OPEN);
    return CLOG_RC_OPEN;
  }
  int rc = 0;
  if (text && (!m_pLastMessage || StrCmp(text, m_pLastMessage) != 0)) {
    rc = LogMessage(f, text);
    /* Only a text that reached the log counts as written: an identical
       text after a failed write is tried again. */
    agtFree(&m_pLastMessage, TR_FILE, __LINE__);
    // If no copy can be made the pointer stays NULL, and the next text is written even when it is
    // the same.
    if (rc == 0) m_pLastMessage = StrDup(text);
  } else if (text) {
    KYXTRACE(TR_DETAILED, "%s: text same as the last one, not written.\n", kName);
  }
  CloseLogFile(f);
  // The stream was closed through CloseLogFile, so the object's own record of an open stream is
  // cleared to match.
  logFile.isOpen = 0;
  logFile.stream = nullptr;
  pkReleaseMutexNested(m_pLogMutex);
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

int CLog::LogActivityLog(unsigned msgNum, ...) {
  static const char kName[] = "CLog::LogActivityLog(msgNum)";
  KYXTRACE(TR_GENERAL, "Enter %s\n", kName);
  char* text = nullptr;
  va_list args;
  va_start(args, msgNum);
  // The formatted text comes back in a heap block that this method frees; the text form keeps a
  // copy of its own for the duplicate check.
  nlvsprintf(text, (int)msgNum, args);
  va_end(args);
  if (!text) {
    KYXTRACE(TR_GENERAL, "Missing msgNum, %d, from the repository.\n", (int)msgNum);
    return CLOG_RC_NO_MESSAGE;
  }
  int rc = LogActivityLog(text);
  free(text);
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

// Reads from the top and drops lines until one has a date within the retention; from there on
// everything is kept unchecked. This relies on the log being in time order. With 60 days, lines
// aged 90, 61, 60 and 10 days lose the first two.
int CLog::PruneLogFile() {
  static const char kName[] = "CLog::PruneLogFile()";
  KYXTRACE(TR_GENERAL, "Enter %s\n", kName);
  if (m_LogName[0] == '\0') {
    KYXTRACE(TR_GENERAL, "Exit %s, m_LogName not defined.\n", kName);
    return CLOG_RC_NO_NAME;
  }
  // A retention of -1 turns pruning off, whereas 0 lets it run and drops every old line.
  if (m_RetentionDays == -1) {
    KYXTRACE(TR_GENERAL, "Exit %s, pruning disabled.\n", kName);
    return CLOG_RC_PRUNE_SKIP;
  }
  pkAcquireMutexNested(m_pLogMutex);
  nfDate now;
  char dateText[DATE_TEXT_SIZE] = "", timeText[DATE_TEXT_SIZE] = "";
  nowTexts(&now, dateText, timeText);
  // Less than a full day since the last pruning ends the call here, so callers may call as often
  // as they like.
  if (dateSub(&now, &m_LastPruned) < 1) {
    pkReleaseMutexNested(m_pLogMutex);
    KYXTRACE(TR_GENERAL, "Exit %s, pruning already done.\n", kName);
    return CLOG_RC_PRUNE_SKIP;
  }
  /* A pruning that fails from here on is not tried again the same day. */
  m_LastPruned = now;

  int rc = 0;
  // The array size already counts the terminator, so four more bytes hold ".tmp": the longest
  // name, 1279 characters, becomes 1283 plus the terminator.
  char tempName[sizeof m_LogName + 4];
  snprintf(tempName, sizeof tempName, "%s.tmp", m_LogName);
  // With retry 0 there is no fallback to the current directory, where a file of the same name
  // could be pruned by mistake.
  FILE* in = OpenLogFile(m_LogName, const_cast<char*>("r"), 0);
  FILE* out = nullptr;
  if (!in) {
    rc = CLOG_RC_PRUNE_OPEN;
  } else if (!(out = openNoFollow(tempName, "w"))) {
    CloseLogFile(in);
    rc = CLOG_RC_OPEN;
  }
  if (rc != 0) {
    pkReleaseMutexNested(m_pLogMutex);
    KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, rc);
    return rc;
  }

  char line[kPruneLineSize];
  int linesRead = 0, linesDropped = 0;
  bool retaining = false, writeFailed = false;
  while (pkFgets(line, sizeof line, in) != nullptr) {
    linesRead++;
    // Once retaining is set, lines are no longer parsed, so undated lines after the first recent
    // one survive.
    if (!retaining) {
      char dateWord[kDateTextLen + 1];
      // Too short to start with a date; the placeholder stands in for one, and the line is treated
      // as undated.
      if (strlen(line) < kDateTextLen) {
        snprintf(dateWord, sizeof dateWord, "%s", "NotADate");
      } else {
        memcpy(dateWord, line, kDateTextLen);
        dateWord[kDateTextLen] = '\0';
      }
      nfDate lineDate;
      memset(&lineDate, 0, sizeof lineDate);
      // The second parser gets its turn when the first rejects the word, so a line dated in
      // another format can still be recognised.
      bool dated = dateParse(dateWord, &lineDate, 0) == 0 ||
                   convertDateStringToNfDate(dateWord, &lineDate) == 0;
      // With a retention of 0 this is never true, so the whole old content goes.
      if (dated && m_RetentionDays != 0 && dateSub(&now, &lineDate) <= m_RetentionDays)
        retaining = true;
      if (!retaining) {
        linesDropped++;
        continue;
      }
    }
    if (fputs(line, out) < 0) {
      writeFailed = true;
      break;
    }
  }

  char* text = nullptr;
  if (!writeFailed) {
    // The pruning messages go straight into the new copy. Sent through LogActivityLog they would
    // land in the old log, which is about to be removed.
    nlsprintf(text, 125, dateText, timeText, m_RetentionDays);
    if (appendMessage(out, text) != 0) writeFailed = true;
  }
  if (!writeFailed) {
    text = nullptr;
    if (linesDropped > 0)
      nlsprintf(text, 127, dateText, timeText, linesDropped, linesRead);
    else
      nlsprintf(text, 126, dateText, timeText);
    if (appendMessage(out, text) != 0) writeFailed = true;
  }

  CloseLogFile(in);
  // Closing flushes the copy, so its result is checked before the old log is touched; up to that
  // point a failure costs only the temporary file.
  if (CloseLogFile(out) != 0) {
    pkRemove(tempName);
    rc = CLOG_RC_CLOSE;
    KYXTRACE(TR_GENERAL, "Exit %s, problem closing temp log file.\n", kName);
  } else if (writeFailed) {
    /* A short copy must never replace the log. */
    pkRemove(tempName);
    rc = CLOG_RC_WRITE;
    KYXTRACE(TR_GENERAL, "%s: Error writing file.\n", kName);
  } else if (pkRemove(m_LogName) != 0) {
    // The old log is still in place, so the copy is not needed.
    pkRemove(tempName);
    rc = CLOG_RC_REMOVE;
    KYXTRACE(TR_GENERAL, "Exit %s, problem removing existing log.\n", kName);
  } else if (copyToNewFile(tempName, m_LogName) != 1) {
    // The temporary file is kept here on purpose: the old log is gone, and this is the one
    // complete copy left.
    rc = CLOG_RC_PRUNE_COPY;
    KYXTRACE(TR_GENERAL, "Exit %s, problem copy temp log to new log.\n", kName);
  } else {
    pkRemove(tempName);
  }
  pkReleaseMutexNested(m_pLogMutex);
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

int CLog::SetLogName(char* path) {
  static const char kName[] = "CLog::SetLogName()";
  KYXTRACE(TR_GENERAL, "Enter %s\n", kName);
  int rc = CLOG_RC_OPEN;
  // A path of 1280 characters or more is refused, because a shortened one would name a different
  // file.
  if (path && strlen(path) < sizeof m_LogName) {
    DLogFile probe;
    probe.InitializeLogFile(0, nullptr, LOG_RETAIN_FOREVER, 'D', 0, 0);
    FILE* f = probe.utOpenOutputFile(path);
    if (f) {
      CloseLogFile(f);
      snprintf(m_LogName, sizeof m_LogName, "%s", path);
      rc = 0;
    }
  }
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

// Accepts any number without a check; it takes effect at the next PruneLogFile.
int CLog::SetRetentionDays(int days) {
  KYXTRACE(TR_DETAILED, "Enter & Exit %s, days = %d\n", "CLog::SetRetentionDays()", days);
  m_RetentionDays = days;
  return 0;
}

int CLog::GetLastPruned(nfDate* out) {
  KYXTRACE(TR_DETAILED, "Enter & Exit %s\n", "CLog::GetLastPruned()");
  if (out) *out = m_LastPruned;
  return 0;
}

int CLog::SetLastPruned(char* text) {
  static const char kName[] = "CLog::SetLastPruned()";
  KYXTRACE(TR_DETAILED, "Enter %s\n", kName);
  if (!text || strcmp(text, kZeroPruned) == 0) {
    memset(&m_LastPruned, 0, sizeof m_LastPruned);
  } else {
    char copy[64];
    // StrTok works on a copy, so the caller's text is left alone.
    snprintf(copy, sizeof copy, "%s", text);
    char* save = nullptr;
    char* dateWord = StrTok(copy, " ", &save);
    char* timeWord = dateWord ? StrTok(nullptr, " ", &save) : nullptr;
    nfDate d;
    memset(&d, 0, sizeof d);
    if (dateWord) dateParse(dateWord, &d, 0);
    /* without a time part the time stays midnight */
    if (timeWord) timeParse(timeWord, &d);
    // Both parts are gathered in d first and stored in one step. The method returns 0 whatever the
    // text holds.
    m_LastPruned = d;
  }
  char shown[DATETIME_TEXT_SIZE];
  KYXTRACE(TR_DETAILED, "LastPrunedDate and Time in SetLastPrunedDate is %s.\n",
           dateNfDateToString(&m_LastPruned, shown));
  KYXTRACE(TR_DETAILED, "Exit %s, rc = %d\n", kName, 0);
  return 0;
}

FILE* CLog::OpenLogFile(char* path, char* mode, int retry) {
  static const char kName[] = "CLog::OpenLogFile()";
  KYXTRACE(TR_DETAILED, "Enter %s\n", kName);
  FILE* f = openNoFollow(path, mode);
  // The second try drops the directory: "/a/b/x.log" becomes "x.log". A path without a slash gets
  // none, since it would be the same name again.
  if (!f && retry && path) {
    KYXTRACE(TR_DETAILED, "First attempt to open file FAILED!!\n");
    const char* slash = strrchr(path, '/');
    if (slash) f = openNoFollow(slash + 1, mode);
  }
  KYXTRACE(TR_DETAILED, "Exit %s, %s\n", kName, f ? "opened" : "not opened");
  return f;
}

int CLog::CloseLogFile(FILE* f) {
  if (!f) return 0;
  int rc = 0;
  if (fflush(f) != 0) rc = CLOG_RC_CLOSE;
  // Runs even after a failed flush, so the stream is released in either case and f must not be
  // used again.
  if (fclose(f) != 0) rc = CLOG_RC_CLOSE;
  KYXTRACE(TR_DETAILED, "Enter & Exit %s, rc = %d\n", "CLog::CloseLogFile()", rc);
  return rc;
}

// The time is read once, so all lines of one text carry the same stamp. "a\n\nb" gives two log
// lines, as the empty one is skipped.
int CLog::LogMessage(FILE* f, char* text) {
  static const char kName[] = "CLog::LogMessage()";
  KYXTRACE(TR_DETAILED, "Enter %s\n", kName);
  if (!text || !*text) return 0;
  nfDate now;
  char dateText[DATE_TEXT_SIZE] = "", timeText[DATE_TEXT_SIZE] = "";
  nowTexts(&now, dateText, timeText);
  int rc = 0;
  for (char* start = text; start && *start && rc == 0;) {
    char* end = SeekLineEnd(start);
    size_t n = end ? (size_t)(end - start) : strlen(start);
    // The extra byte is for the terminator; it also keeps the size above 0, which agtMalloc would
    // refuse, when the line is empty.
    char* piece = static_cast<char*>(agtMalloc(TR_FILE, __LINE__, n + 1));
    if (!piece) {
      KYXTRACE(TR_GENERAL, "%s: Memory was not allocated\n", kName);
      rc = 102;
      break;
    }
    memcpy(piece, start, n);
    piece[n] = '\0';
    if (n > 0 && fprintf(f, "%s %s %s\n", dateText, timeText, piece) < 0) {
      KYXTRACE(TR_GENERAL, "%s: Error writing file.\n", kName);
      rc = CLOG_RC_WRITE;
    }
    agtFree(&piece, TR_FILE, __LINE__);
    // After a final newline start points at the terminator, which ends the loop without an extra
    // line.
    start = end ? end + 1 : nullptr;
  }
  KYXTRACE(TR_DETAILED, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

char* CLog::SeekLineEnd(char* text) {
  for (char* p = text; p && *p; p = CharAdv(p))
    if (*p == '\n') return p;
  return nullptr;
}
