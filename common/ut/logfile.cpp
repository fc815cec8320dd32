/* Log files: plain and wrapped forms, conversion between them and pruning. */
#include "common/ut/logfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unx/psfile.h"
#include "common/ut/timer.h"
#include "common/ut/trace.h"
#include "kyx_config.h"

// Opens logs either as plain text that grows by appending or as wrapped files of limited size, and
// converts between the forms when the limit changes. After InitializeLogFile, openOutput creates
// the file and utWrapFile picks the path from its first line: a LOGHEADERREC line marks a wrapped
// file. Such a file stores its next write offset and limit in the header, and its lines start over
// behind that header when the limit is reached. For each record, utCheckWrap positions the stream
// before the write and utSetNextWrite stores the new offset after it. Conversions and pruning
// build a temp file and rename it over the log.
DLogFile errorLogFile, schedLogFile, webLogFile;

namespace {

const LogFileMessages* gMessages = nullptr; /* registered by the message system */

inline const LogFileMessages* messages() { return __atomic_load_n(&gMessages, __ATOMIC_ACQUIRE); }

/* Message msgNum on the console. */
template <class... A>
void report(int msgNum, A... inserts) {
  if (const LogFileMessages* m = messages()) m->print(msgNum, inserts...);
}

/* The text of message msgNum on the heap, or NULL. */
template <class... A>
char* catalogText(char*& out, int msgNum, A... inserts) {
  out = nullptr;
  const LogFileMessages* m = messages();
  return m ? m->message(out, msgNum, inserts...) : nullptr;
}

/* The same, written into the error log too. */
template <class... A>
char* loggedText(char*& out, int msgNum, A... inserts) {
  out = nullptr;
  const LogFileMessages* m = messages();
  return m ? m->logMessage(out, msgNum, inserts...) : nullptr;
}

const char kBuildDate[] = " " KYX_BUILD_DATE;
const char kBanner[] = " Qrb Stashguard " KYX_VERSION_TEXT " DEVBUILD             ";
const unsigned long kProgressLines = 25000;
const size_t kTempPathSize = 1100;

/* Texts of the wrapped form; filled from the catalog on the first open. */
char contText[512];
char eodText[512];
bool textsLoaded;

void loadTexts() {
  if (textsLoaded) return;
  char* c = nullptr;
  char* e = nullptr;
  catalogText(c, 490);
  catalogText(e, 489);
  if (c) snprintf(contText, sizeof contText, "%s", c);
  if (e) snprintf(eodText, sizeof eodText, "%s", e);
  textsLoaded = c != nullptr && e != nullptr;
  free(c);
  free(e);
}

/* fopen without following a symbolic link; new files get mode 0600. */
FILE* openLogStream(const char* path, const char* mode) {
  // fdopen neither creates nor truncates a file, so what fopen would do for the mode has to be
  // expressed in the flags for open.
  int flags;
  if (mode[0] == 'r')
    flags = strchr(mode, '+') ? O_RDWR : O_RDONLY;
  else if (mode[0] == 'a')
    flags = O_WRONLY | O_APPEND | O_CREAT;
  else
    flags = O_RDWR | O_CREAT | O_TRUNC;
  int fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (!f) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

/* Directory part of path including its last '/', or "" without one. */
void dirOf(const char* path, char* out, size_t room) {
  const char* slash = strrchr(path, '/');
  size_t n = slash ? (size_t)(slash - path) + 1 : 0;
  if (n >= room) n = room - 1;
  memcpy(out, path, n);
  out[n] = 0;
}

/* A line whose first 10 characters are a date in the configured format. */
bool datedLine(const char* line, nfDate* d) {
  if (strlen(line) < 10) return false;
  char head[11];
  // Ten characters hold a date with a four-digit year, or an eight-character one with the two
  // blanks psDateFormat appends. Passing 1 to dateParse keeps a line starting with "+N" from being
  // read as a relative date.
  memcpy(head, line, 10);
  head[10] = 0;
  return dateParse(head, d, 1) == 0;
}

/* The continued text as it shows in a line: without its first and last character. */
bool continuedLine(const char* line) {
  size_t n = strlen(contText);
  // With two characters the comparison length would be 0 and every line would match; with fewer, n
  // - 2 would wrap around.
  if (n < 3) return false;
  return strncmp(line, contText + 1, n - 2) == 0;
}

void progress(unsigned long lines) {
  if (lines % kProgressLines == 0) report(498, (unsigned)lines);
}

/* Keeps the permission bits of the file being replaced. */
void copyMode(FILE* from, FILE* to) {
  struct stat st;
  if (fstat(fileno(from), &st) == 0) fchmod(fileno(to), st.st_mode & 07777);
}

/* Copies the lines of in from start up to end (-1: end of file) to out.
   skipPartial drops the line at start; stopAtContinued ends before the
   continued line. Returns 0, or -1 when a write failed (errno kept). */
int copyLines(FILE* in, FILE* out, long long start, long long end, bool skipPartial,
              bool stopAtContinued, unsigned long* lines) {
  char line[4097];
  if (fseeko(in, (off_t)start, SEEK_SET) != 0) return 0;
  if (skipPartial && !fgets(line, sizeof line, in)) return 0;
  // The offset is tested at the start of a line, so a line that begins before end is copied whole.
  // Lines longer than the buffer pass in pieces, and fputs adds no line end between them.
  while (end < 0 || ftello(in) < end) {
    if (!fgets(line, sizeof line, in)) break;
    if (stopAtContinued && continuedLine(line)) break;
    if (fputs(line, out) == EOF) return -1;
    if (lines) progress(++*lines);
  }
  return ferror(in) ? (errno = EIO, -1) : 0;
}

void traceWriteFailure(const char* what, int err) {
  TRACE_VA(TR_GENERAL, TR_FILE, __LINE__, "error writing to %s.\nerrno = %d, %s\n", what, err,
           strerror(err));
}

}  // namespace

const char* utLogContinuedText() { return contText; }
const char* utLogEndOfDataText() { return eodText; }

void utSetLogFileMessages(const LogFileMessages* m) { __atomic_store_n(&gMessages, m, __ATOMIC_RELEASE); }

// Sets the options without opening anything. A maxBytes of 0 selects the plain form. Only the
// pointer save is kept, so its text must live as long as this object uses it. An open stream is
// forgotten here, not closed.
void DLogFile::InitializeLogFile(unsigned maxBytes, char* save, unsigned days, char mode,
                                 unsigned res, int uni) {
  maxSize = maxBytes;
  saveName = save;
  retentionDays = days;
  pruneMode = mode;
  reserved = res;
  unicode = uni ? 1 : 0;
  isOpen = 0;
  wrapping = 0;
  lastErrno = 0;
  stream = nullptr;
}

void DLogFile::reportOpenFailure(const char* path, int err, bool sysLog) {
  report(488, path, err, strerror(err));
  if (sysLog) psLogNlsMsg(488, 7, 1, path, err, strerror(err));
}

FILE* DLogFile::utOpenOutputFile(char* path) { return openOutput(path, false); }

FILE* DLogFile::utOpenOutputFile(wchar_t* path) {
  if (!path) return nullptr;
  char narrow[1026];
  size_t n = wcstombs(narrow, path, sizeof narrow);
  // A result equal to the buffer size means that wcstombs left no room for the terminator.
  if (n == (size_t)-1 || n >= sizeof narrow) return nullptr;
  return openOutput(narrow, true);
}

FILE* DLogFile::openOutput(const char* path, bool wide) {
  loadTexts();
  if (!path || !*path || strlen(path) > 1024) return nullptr;
  TRACE_VA(TR_ENTER, TR_FILE, __LINE__, "Opening log file '%s'\n", path);
  snprintf(name, sizeof name, "%s", path);
  const bool sysLog = !wide;

  bool isNew = false;
  for (int attempt = 0; attempt < 2; attempt++) {
    char target[1100] = "";
    if (psIsFileSymLink(path, target, sizeof target) != 104) {
      /* A link in the log's place is removed, never followed. */
      if (psDeleteSymLink(path) == 0) {
        report(487, path);
        report(384, path, target);
        char* t = nullptr;
        free(loggedText(t, 487, path));
        t = nullptr;
        free(loggedText(t, 384, path, target));
        if (sysLog) {
          psLogNlsMsg(487, 7, 1, path);
          psLogNlsMsg(384, 7, 1, path, target);
        }
      } else {
        report(487, path);
        report(385, path);
        if (sysLog) {
          psLogNlsMsg(487, 7, 1, path);
          psLogNlsMsg(385, 7, 1, path);
        }
      }
      errno = lastErrno = EBADF;
      return nullptr;
    }

    struct stat st;
    if (lstat(path, &st) != 0) {
      const char* slash = strrchr(path, '/');
      if (slash) {
        char dir[1028];
        snprintf(dir, sizeof dir, "%.*s", (int)(slash - path), path);
        if (!*dir || (utBuildPath(dir) != 0 && errno != EEXIST)) {
          errno = lastErrno = EACCES;
          reportOpenFailure(path, EACCES, sysLog);
          return nullptr;
        }
      }
      isNew = true;
    }

    /* Create or touch the file; O_NOFOLLOW closes the window between the
       link check above and this open. */
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == ELOOP && attempt == 0) continue; /* a link appeared: handle it above */
      lastErrno = errno;
      reportOpenFailure(path, lastErrno, sysLog);
      return nullptr;
    }
    if (isNew && wide && unicode) {
      static const unsigned char bom[2] = {0xFF, 0xFE};
      if (write(fd, bom, 2) != 2) lastErrno = errno;
    }
    close(fd);
    break;
  }

  if (utWrapFile(const_cast<char*>(path), isNew ? 1 : 0) != 0) return nullptr;
  setvbuf(stream, nullptr, _IONBF, 0);
  isOpen = 1;
  return stream;
}

int DLogFile::writeHeader(FILE* f, unsigned long next) {
  // Fixed widths let single fields be rewritten in place: 13 characters of tag, the next offset in
  // 12 from offset 13, and the limit in 10 from offset 25. The length returned includes both line
  // ends, so headerLength is where the data starts.
  int n = fprintf(f, "LOGHEADERREC %-12lu%-10u%s%s\n\n", next, maxSize, kBanner, kBuildDate);
  if (n < 0) return -1;
  headerLength = n;
  return 0;
}

int DLogFile::reopenAppend(const char* path) {
  // Pruning may have renamed a new file over the path, and a stream opened earlier would go on
  // writing to the old one.
  if (stream) fclose(stream);
  stream = openLogStream(path, unicode ? "ab" : "a");
  if (!stream) {
    lastErrno = errno;
    reportOpenFailure(path, lastErrno, false);
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__, "Couldn't reopen <%s> after pruning. errno = %d, %s\n",
             path, lastErrno, strerror(lastErrno));
    return -1;
  }
  setvbuf(stream, nullptr, _IONBF, 0);
  SetCloseOnExec(stream);
  return 0;
}

int DLogFile::pruneAndReopen(const char* path) {
  FILE* pruneStream = nullptr;
  // The result is not used: when pruning fails, the log is still opened and pruneFailed tells of
  // it. Outside mode 'S' no save name is passed, so pruned lines are dropped.
  utPruneFile(const_cast<char*>(path), pruneMode == 'S' ? saveName : nullptr, pruneStream,
              retentionDays);
  if (pruneStream) fclose(pruneStream);
  return reopenAppend(path);
}

int DLogFile::utWrapFile(char* path, int isNew) {
  if (!path) return -1;
  FILE* in = openLogStream(path, "r");
  if (!in) {
    lastErrno = errno;
    reportOpenFailure(path, lastErrno, false);
    return -1;
  }
  char line[4097];
  if (!fgets(line, sizeof line, in)) line[0] = 0;
  // fgets keeps the first line end; the 1 stands for the second one that writeHeader puts behind
  // it.
  headerLength = (int32_t)strlen(line) + 1;

  long storedNext = 0, storedMax = 0;
  bool header = strncmp(line, "LOGHEADERREC ", 13) == 0 &&
                sscanf(line, "LOGHEADERREC %ld %ld", &storedNext, &storedMax) == 2;
  int rc = header ? wrapHeaderFile(in, path, storedNext, storedMax) : wrapPlainFile(in, path, isNew);
  if (rc != 0) {
    if (stream) fclose(stream);
    stream = nullptr;
    return -1;
  }
  setvbuf(stream, nullptr, _IONBF, 0);
  SetCloseOnExec(stream);
  return 0;
}

int DLogFile::wrapHeaderFile(FILE* in, const char* path, long long n, long long s) {
  struct stat st;
  long long z = fstat(fileno(in), &st) == 0 ? (long long)st.st_size : 0;
  long long m = maxSize;
  if (m == 0) return unwrapFile(in, path, n);
  // The file stays as it is when the limit did not shrink, or when it never reached the old limit
  // and fits the new one. With s = 1000 and m = 500, a file of 400 bytes is continued and one of
  // 1000 is rebuilt.
  if (!(m >= s || (z < s && m >= z))) return rebuildWrapped(in, path, n, s, z);

  /* The file fits: continue at its stored next-write offset. */
  fclose(in);
  stream = openLogStream(path, "r+");
  if (!stream) {
    lastErrno = errno;
    reportOpenFailure(path, lastErrno, false);
    return -1;
  }
  nextWrite = n;
  if (m != s) {
    // Offset 25 is the limit field, behind the tag and the next offset. The limit is padded to 10
    // characters, so its number of digits does not shift the data.
    fseeko(stream, 25, SEEK_SET);
    fprintf(stream, "%-10u%s%s\n\n", maxSize, kBanner, kBuildDate);
  }
  fseeko(stream, (off_t)nextWrite, SEEK_SET);
  wrapping = 1;
  return 0;
}

int DLogFile::rebuildWrapped(FILE* in, const char* path, long long n, long long s, long long z) {
  const long long m = maxSize;
  const long long c = (long long)strlen(contText);
  // Taken before writeHeader runs, because that call sets headerLength for the new file while the
  // ranges below address the old one.
  const long long h = headerLength;
  char tempPath[kTempPathSize];
  FILE* out = openTemp(const_cast<char*>(path), tempPath);
  if (!out) {
    fclose(in);
    return -1;
  }
  /* The newest whole lines that fit, in time order; the line at a start
     offset is partial and dropped unless the start is the data start. */
  auto range = [&](long long start, long long end, bool stopAtContinued) {
    bool skip = true;
    if (start <= h) {
      // Nothing is cut at the data start, so the first line is whole and must not be skipped.
      start = h;
      skip = false;
    }
    if (!stopAtContinued && start >= end) return 0;
    return copyLines(in, out, start, end, skip, stopAtContinued, nullptr);
  };
  int rc = writeHeader(out, 0);
  if (rc == 0) {
    if (z < s) {
      // The file never filled up, so its lines are already in time order from h to n. With z =
      // 900, m = 500 and c = 20 the copy starts behind the line at offset 421.
      rc = range(z + c - m + 1, n, false);
    } else if (m < n) {
      // The newer part alone exceeds the new limit, so the older part behind n is left out. With n
      // = 800, m = 500, c = 20 and h = 100 the start is 420: 380 bytes of lines, the header and
      // the continued text make 500.
      rc = range(n + c + h - m, n, false);
    } else {
      // e is how many of the oldest bytes, counted from n, have to go. With s = 1000, m = 600 and
      // c = 20 it is 421; for n = 300 there are 700 older bytes, so copying starts near 721. If
      // fewer than e older bytes exist, only the newer part is taken.
      long long e = s + c - m + 1;
      if (s - n < e) {
        rc = range(c + n - m + 1, n, false);
      } else {
        // The older lines sit behind n and must come first to keep time order; the continued line
        // ends them, which leaves out the padding after it.
        rc = range(n + e, -1, true);
        if (rc == 0) rc = range(h, n, false);
      }
    }
  }
  return installWrapped(in, out, tempPath, path, rc, errno, stream);
}

int DLogFile::installWrapped(FILE* in, FILE* out, const char* tempPath, const char* path, int rc,
                             int err, FILE* restore) {
  if (rc == 0) {
    // utSetNextWrite works on stream, so out takes its place while the offset and the end-of-data
    // line are written. The former stream is put back until the rename has succeeded.
    stream = out;
    wrapping = 1;
    utSetNextWrite();
    stream = restore;
    // utSetNextWrite returns no result, so failed writes are picked up from the stream's error
    // flag.
    if (ferror(out) || fflush(out) != 0) rc = -1, err = errno ? errno : EIO;
  }
  if (rc == 0) {
    // mkostemps creates files with mode 0600; without this step the log would lose its permission
    // bits at the rename.
    copyMode(in, out);
    if (rename(tempPath, path) != 0) rc = -1, err = errno;
  }
  fclose(in);
  if (rc != 0) {
    traceWriteFailure("temp file", err);
    fclose(out);
    unlink(tempPath);
    lastErrno = err;
    wrapping = 0;
    return -1;
  }
  // An open stream stays valid across the rename, so out now writes to the file at the log's path.
  stream = out;
  wrapping = 1;
  return 0;
}

int DLogFile::unwrapFile(FILE* in, const char* path, long long n) {
  wrapping = 0;
  report(497, path);
  char tempPath[kTempPathSize];
  FILE* out = openTemp(const_cast<char*>(path), tempPath);
  if (!out) {
    fclose(in);
    return -1;
  }
  unsigned long lines = 0;
  int rc = 0;
  /* Older part: after the newest line, from the first dated line up to the
     continued line. */
  char line[4097];
  nfDate d;
  if (fseeko(in, (off_t)n, SEEK_SET) == 0) {
    while (fgets(line, sizeof line, in)) {
      if (!datedLine(line, &d)) continue;
      if (fputs(line, out) == EOF) rc = -1;
      else {
        progress(++lines);
        rc = copyLines(in, out, ftello(in), -1, false, true, &lines);
      }
      break;
    }
    if (ferror(in)) rc = -1, errno = EIO;
  }
  /* Newer part: from the data start up to the newest line. */
  if (rc == 0 && n > headerLength) rc = copyLines(in, out, headerLength, n, false, false, &lines);
  int err = errno;
  if (rc == 0 && fflush(out) != 0) rc = -1, err = errno;
  if (rc == 0) {
    copyMode(in, out);
    if (rename(tempPath, path) != 0) {
      rc = -1;
      err = errno;
      TRACE_VA(TR_GENERAL, TR_FILE, __LINE__,
               "Couldn't copy from temp file back to <%s>. errno = %d, %s\n", path, err,
               strerror(err));
    }
  }
  fclose(in);
  fclose(out);
  if (rc != 0) {
    traceWriteFailure("temp file", err);
    unlink(tempPath);
    lastErrno = err;
    return -1;
  }
  return pruneAndReopen(path);
}

int DLogFile::wrapPlainFile(FILE* in, const char* path, int isNew) {
  if (maxSize == 0) {
    fclose(in);
    wrapping = 0;
    return pruneAndReopen(path);
  }

  /* Wrap a plain log: its lines move to the save file, the log starts over. */
  if (saveName && *saveName) {
    char savePath[kTempPathSize];
    if (strchr(saveName, '/')) {
      snprintf(savePath, sizeof savePath, "%s", saveName);
    } else {
      char dir[1028];
      dirOf(path, dir, sizeof dir);
      snprintf(savePath, sizeof savePath, "%s%s", dir, saveName);
    }
    FILE* save = openLogStream(savePath, unicode ? "ab" : "a");
    if (!save) {
      lastErrno = errno;
      reportOpenFailure(savePath, lastErrno, false);
      fclose(in);
      return -1;
    }
    if (!isNew) report(496, path);
    unsigned long lines = 0;
    int rc = copyLines(in, save, 0, -1, false, false, &lines);
    int err = errno;
    if (fclose(save) != 0 && rc == 0) rc = -1, err = errno;
    if (rc != 0) {
      traceWriteFailure("save file", err);
      lastErrno = err;
      fclose(in);
      return -1;
    }
  }

  char tempPath[kTempPathSize];
  FILE* out = openTemp(const_cast<char*>(path), tempPath);
  if (!out) {
    fclose(in);
    return -1;
  }
  int rc = writeHeader(out, 0);
  return installWrapped(in, out, tempPath, path, rc, errno, nullptr);
}

int DLogFile::utCheckWrap(unsigned long length) {
  if (!wrapping || !stream) return 0;
  char head[32] = "";
  unsigned long next = 0;
  // 25 characters are the tag and the offset field; stopping there keeps the limit that follows
  // from being read as part of the offset.
  if (fseeko(stream, 0, SEEK_SET) != 0 || fread(head, 1, 25, stream) != 25 ||
      sscanf(head, "LOGHEADERREC %lu", &next) != 1) {
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__, "utCheckWrap: invalid header or read error (ignored)\n");
    return 0;
  }
  nextWrite = (int64_t)next;
  // Room is needed for the record, both texts and two line ends. With a limit of 1000, next = 900,
  // a record of 70 and texts of 20 each, the sum is 1012, so the log wraps.
  if (next + length + strlen(eodText) + strlen(contText) + 2 > maxSize) {
    fseeko(stream, (off_t)next, SEEK_SET);
    fputs(contText, stream);
    // With 10 bytes remaining the padding is 8 blanks, '*' and a line end, so the file ends
    // exactly at the limit.
    long long remaining = (long long)maxSize - (long long)ftello(stream);
    /* Pad to exactly the maximum size, only while room remains. */
    if (remaining == 1)
      fputs("\n", stream);
    else if (remaining > 1)
      fprintf(stream, "%*s\n", (int)(remaining - 1), "*");
    nextWrite = headerLength;
  }
  fseeko(stream, (off_t)nextWrite, SEEK_SET);
  return 0;
}

void DLogFile::utSetNextWrite() {
  if (!wrapping || !stream) return;
  off_t pos = ftello(stream);
  if (pos < 0) return;
  nextWrite = pos;
  fseeko(stream, 0, SEEK_SET);
  // Only the first 25 bytes are rewritten, so the limit field stays. The end-of-data line goes
  // behind the stored offset, where the next record overwrites it.
  fprintf(stream, "LOGHEADERREC %-12lu", (unsigned long)nextWrite);
  fseeko(stream, pos, SEEK_SET);
  fputs(eodText, stream);
  fputs("\n", stream);
  fflush(stream);
}

FILE* DLogFile::openTemp(char* path, char* tempPath) {
  char dir[1028];
  dirOf(path, dir, sizeof dir);
  /* A unique name beside the log: prefix, process id, random part, ".log". */
  snprintf(tempPath, kTempPathSize, "%s%s%lu%s%s", dir, "qelprune", (unsigned long)getpid(),
           "XXXXXX", ".log");
  // The 4 is the length of ".log", which must stay behind the six X that are replaced. The file
  // lies in the log's directory because rename works only within one file system.
  int fd = mkostemps(tempPath, 4, O_CLOEXEC);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, "w+");
  if (!f) {
    int e = errno;
    if (fd >= 0) {
      close(fd);
      unlink(tempPath);
    }
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__, "Couldn't open temp file <%s>.\nerrno = %d, %s\n",
             tempPath, e, strerror(e));
    errno = e;
    return nullptr;
  }
  setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

int DLogFile::utPruneFile(char* path, const char* save, FILE*& in, unsigned days) {
  TRACE_VA(TR_GENERAL, TR_FILE, __LINE__, "Log Pruner started.\nLog Retention Days = %u.\n", days);
  pruneFailed = 0;
  if (days == LOG_RETAIN_FOREVER) return 0;
  if (in) fclose(in);
  in = openLogStream(path, "r");
  if (!in) {
    pruneFailed = 1;
    lastErrno = errno;
    report(488, path, lastErrno, strerror(lastErrno));
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__, "Couldn't open <%s> for pruning. errno = %d, %s\n", path,
             lastErrno, strerror(lastErrno));
    return -1;
  }

  char dir[1028];
  dirOf(path, dir, sizeof dir);
  FILE* saveFile = nullptr;
  if (save && *save) {
    const char* base = strrchr(save, '/');
    base = base ? base + 1 : save;
    char savePath[kTempPathSize];
    snprintf(savePath, sizeof savePath, "%s%s", dir, base);
    saveFile = openLogStream(savePath, "a");
    if (!saveFile) {
      int e = errno;
      pruneFailed = 1;
      report(521, savePath, e, strerror(e));
      TRACE_VA(TR_GENERAL, TR_FILE, __LINE__,
               "Couldn't open save file <%s> to save pruned log entries.\nerrno = %d, %s\n", savePath,
               e, strerror(e));
      return -1;
    }
  }
  char tempPath[kTempPathSize];
  FILE* out = openTemp(path, tempPath);
  if (!out) {
    int e = errno;
    pruneFailed = 1;
    report(521, tempPath, e, strerror(e));
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__,
             "Couldn't open temp file <%s> for pruning.\nerrno = %d, %s\n", tempPath, e,
             strerror(e));
    if (saveFile) fclose(saveFile);
    return -1;
  }

  nfDate today, d;
  dateLocal(&today);
  unsigned long processed = 0, pruned = 0;
  bool keeping = false;
  bool failed = false;
  char line[513];
  while (!failed && fgets(line, sizeof line, in)) {
    processed++;
    if (!keeping && datedLine(line, &d) && (unsigned)dateSub(&today, &d) < days) keeping = true;
    if (keeping) {
      failed = fputs(line, out) == EOF;
    } else {
      pruned++;
      if (saveFile) failed = fputs(line, saveFile) == EOF;
    }
  }
  if (!failed && ferror(in)) failed = true, errno = EIO;
  if (!failed && fflush(out) != 0) failed = true;
  if (saveFile && fclose(saveFile) != 0) failed = true;
  saveFile = nullptr;
  if (failed) {
    int e = errno;
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__, "error writing to temp pruning file.\nerrno = %d, %s\n",
             e, strerror(e));
    fclose(out);
    unlink(tempPath);
    pruneFailed = 1;
    lastErrno = e;
    return -1;
  }

  if (pruned > 0) {
    copyMode(in, out);
    if (rename(tempPath, path) != 0) {
      int e = errno;
      TRACE_VA(TR_GENERAL, TR_FILE, __LINE__,
               "Couldn't copy from temp file back to <%s> after pruning. errno = %d, "
               "%s\noriginal log not pruned.",
               path, e, strerror(e));
      fclose(out);
      unlink(tempPath);
      pruneFailed = 1;
      lastErrno = e;
      return -1;
    }
  } else if (unlink(tempPath) != 0) {
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__, "Couldn't remove temporary pruning file %s. rc = %d\n",
             tempPath, errno);
  }
  fclose(out);
  TRACE_VA(TR_GENERAL, TR_FILE, __LINE__,
           "Log Pruner: %lu lines processed. %lu lines pruned.\nLog Pruner finished.\n", processed,
           pruned);
  return 0;
}

int DLogFile::utBuildPath(char* directory) {
  if (!directory || !*directory) return -1;
  int rc = psFileCreateDir(directory, 0);
  if (rc == 0) return 0;
  if (rc == 109 || rc == 131) return -1;
  if (errno == EEXIST) return 0;
  char parent[1028];
  snprintf(parent, sizeof parent, "%s", directory);
  char* slash = strrchr(parent, '/');
  if (!slash) return -1;
  *slash = 0;
  // Works upward, then back down: for "/a/b/c" it tries "/a/b" and, if needed, "/a". The result is
  // ignored because the last create decides. The recursion ends at an empty path or one without
  // '/'.
  utBuildPath(parent);
  return psFileCreateDir(directory, 0);
}

void DLogFile::SetCloseOnExec(FILE* f) {
  int fd = f ? fileno(f) : -1;
  if (fd < 0) {
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__, "psSetCloseOnExec():fileno() failed\n");
    return;
  }
  // The flags are read first so that setting FD_CLOEXEC keeps the others.
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__,
             "psSetCloseOnExec(): fcntl(FD_CLOEXEC) failed, errno(%d), reason(%s)\n", errno,
             strerror(errno));
}
