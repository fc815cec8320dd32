/* Trace file: naming, opening, wrapping, segments and closing. */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/string/token.h"
#include "common/unx/psfile.h"
#include "common/ut/trace_int.h"
#include "kyx_config.h"

namespace {

// The lock is recursive because its holders call each other: trReset holds it while trClose takes
// it again, and ckwrap, run under a writer's lock, closes and reopens the file through trClose and
// trBegin.
pthread_mutex_t wrapMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
int wrapMutexExists = 0; /* 1 while a wrapping trace may use the lock */
unsigned long sizeUnit = 1048576UL;

// Twelve characters long, so the next-write field starts at byte 12 and the size limit at byte 24;
// SetNextWrite and openWrapping seek to those fixed offsets. The plain header begins with the same
// text, so openTraceFd accepts both kinds of file.
const char kHeaderTag[] = "VYR Trace   ";
const char kHeaderRest[] = "%-10u Qrb Stashguard " KYX_VERSION_TEXT " DEVBUILD Build date: %s\n\n";
const char kPlainHeader[] =
    "VYR Trace   Qrb Stashguard " KYX_VERSION_TEXT " DEVBUILD\nBuild Date: %s\nBEGINNING NEW TRACE\n\n";
const char kBeginNew[] = "BEGINNING NEW TRACE\n\n";
const size_t kNameMax = 1024;

// With more than one segment the path carries the segment number: base /tmp/t with curSeg 2 gives
// /tmp/t.2. Otherwise the path is the base name itself.
void setPath(TraceObject* t) {
  if (t->segCount > 1)
    snprintf(t->path, sizeof t->path, "%s.%u", t->baseName, t->curSeg);
  else
    snprintf(t->path, sizeof t->path, "%s", t->baseName);
}

void createWrapMutex() { wrapMutexExists = 1; }

/* Opens path as a regular file, refusing a symbolic link; an existing
   non-empty file must start with the trace header tag. *size gets the
   file's size. Returns the descriptor, or -1. */
int openTraceFd(const char* path, int flags, off_t* size) {
  // O_NONBLOCK keeps the open from hanging on a special file before fstat can refuse it; the flag
  // is taken off again once the file is known to be regular.
  int fd = open(path, flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (st.st_size > 0) {
    char tag[sizeof kHeaderTag - 1];
    // pread leaves the file offset at 0, so openWrapping can read the header from the start. A
    // file shorter than the tag fails the length test and is refused like any other foreign file.
    if (pread(fd, tag, sizeof tag, 0) != (ssize_t)sizeof tag ||
        memcmp(tag, kHeaderTag, sizeof tag) != 0) {
      close(fd);
      errno = EEXIST;
      return -1;
    }
  }
  *size = st.st_size;
  return fd;
}

/* Wrapping file: reuse a fitting trace or start a new one. */
FILE* openWrapping(TraceObject* t) {
  off_t size = 0;
  int fd = openTraceFd(t->path, O_RDWR, &size);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "r+");
  if (!f) {
    close(fd);
    return nullptr;
  }
  const double limitBytes = (double)t->sizeLimit * (double)sizeUnit;
  if (size > 0) {
    char line[258];
    unsigned stored = 0, storedLimit = 0;
    // The old trace is kept only if its header holds both numbers, it fits the new limit, its own
    // limit was no larger and there are no segments. A plain trace fails the scan because text
    // follows its tag. A segment is thus always started empty, also when numbering comes round to
    // an old file.
    if (fgets(line, 257, f) && sscanf(line, "VYR Trace   %u %u", &stored, &storedLimit) == 2 &&
        (double)size <= limitBytes && storedLimit <= t->sizeLimit && t->segCount < 2) {
      t->dataStart = ftello(f);
      // Besides finding the limit field, this seek is required between reading and writing on the
      // same update stream.
      fseeko(f, 24, SEEK_SET);
      fprintf(f, kHeaderRest, t->sizeLimit, trBuildDateText());
      fseeko(f, 0, SEEK_END);
      t->nextWrite = ftello(f);
      return f;
    }
    fseeko(f, 0, SEEK_SET);
    if (ftruncate(fileno(f), 0) != 0) {
      fclose(f);
      return nullptr;
    }
  }
  fseeko(f, 0, SEEK_SET);
  fputs(kHeaderTag, f);
  // Twelve placeholder characters reserve bytes 12 to 23, which SetNextWrite overwrites below
  // without moving the rest of the header.
  fputs("123456789012", f);
  fprintf(f, kHeaderRest, t->sizeLimit, trBuildDateText());
  SetNextWrite(f);
  // The data area begins right behind the header, so going back to dataStart on a wrap leaves the
  // header intact.
  t->dataStart = t->nextWrite;
  return f;
}

// Earlier traces in the file are kept and a new header is appended at each open. The descriptor is
// opened for reading too, since openTraceFd has to read the tag.
FILE* openPlain(TraceObject* t) {
  off_t size = 0;
  int fd = openTraceFd(t->path, O_RDWR | O_APPEND, &size);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "a");
  if (!f) {
    close(fd);
    return nullptr;
  }
  fprintf(f, kPlainHeader, trBuildDateText());
  return f;
}

}  // namespace

void trWrapLock() { pthread_mutex_lock(&wrapMutex); }
void trWrapUnlock() { pthread_mutex_unlock(&wrapMutex); }
double trSizeUnit() { return (double)sizeUnit; }
void trSetSizeUnit(unsigned long bytes) { sizeUnit = bytes ? bytes : 1048576UL; }

const char* trBuildDateText() { return " " KYX_BUILD_DATE; }

int trStreamName(const char* name) {
  if (strcasecmp(name, "STDOUT") == 0) return 1;
  if (strcasecmp(name, "STDERR") == 0) return 2;
  if (strcasecmp(name, "CONSOLE") == 0) return 3;
  return 0;
}

int trSetTraceFileNameNoLink(const char* name) {
  TraceObject* t = traceObj;
  if (!t) return -1;
  if (!name || !name[0] || strlen(name) > kNameMax) {
    printf("Invalid trace file name\n");
    return -1;
  }
  char given[1280];
  if (name[0] == '"' || name[0] == '\'') {
    char* cur = const_cast<char*>(name);
    if (GetQuotedToken(&cur, given) != 0 || !given[0]) {
      printf("Invalid trace file name\n");
      return -1;
    }
  } else {
    snprintf(given, sizeof given, "%s", name);
  }
  pthread_mutex_lock(&t->objMutex);
  // Stream names are stored as they are and return before any path is built; otherwise STDOUT
  // would become a file in the current directory.
  if (trStreamName(given)) {
    snprintf(t->path, sizeof t->path, "%s", given);
    pthread_mutex_unlock(&t->objMutex);
    return 0;
  }
  /* The base name must hold the name joined to the current directory. */
  char full[sizeof t->baseName];
  if (!strchr(given, '/')) {
    full[0] = 0;
    psBuildCurrentPath(full, given, sizeof full);
  } else if (strlen(given) < sizeof full) {
    memcpy(full, given, strlen(given) + 1);
  } else {
    full[0] = 0;
  }
  if (!full[0]) {
    pthread_mutex_unlock(&t->objMutex);
    printf("Invalid trace file name\n");
    return -1;
  }
  // The first base name stays until trReset clears it. Later calls only rebuild the path, which is
  // how a segment switch gets its next file name after trClose has emptied the path.
  if (!t->baseName[0]) snprintf(t->baseName, sizeof t->baseName, "%s", full);
  setPath(t);
  pthread_mutex_unlock(&t->objMutex);
  return 0;
}

int trBegin(const char* name, int announce) {
  int rc = trSetTraceFileNameNoLink(name);
  if (rc != 0) return rc;
  TraceObject* t = traceObj;
  if (t->out) return 0;
  trWrapLock();
  pthread_mutex_lock(&t->objMutex);
  int kind = trStreamName(t->path);
  if (kind == 3) {
    if (t->consoleCb && t->consoleCb(trConsoleOpen, "", t->consoleUser) == 0) {
      t->consoleActive = 1;
      t->wrapping = 0;
      t->tracingOn = 1;
      t->out = stderr;
      t->started = 1;
    }
  } else if (kind == 1 || kind == 2) {
    t->wrapping = 0;
    t->out = kind == 1 ? stdout : stderr;
    t->started = 1;
    trPrintf(TR_FILE, __LINE__, kind == 1 ? "Tracing to stdout\n" : "Tracing to stderr\n");
  } else {
    FILE* f = nullptr;
    if (t->wrapping) {
      f = openWrapping(t);
      if (f) {
        t->out = f;
        if (t->switching) {
          fprintf(f, "Continued from end of segment %u\n\n", t->prevSeg);
          fflush(f);
        } else if (ckwrap((int)strlen(kBeginNew)) == 0 && t->out) {
          fputs(kBeginNew, t->out);
        }
        if (t->out) SetNextWrite(t->out);
        // ckwrap may have closed this file and opened another segment, or lost the output
        // altogether, so f must be read again from the object before it is flushed or tested.
        f = t->out;
      }
    } else {
      f = openPlain(t);
      t->out = f;
    }
    // The header is still buffered, so a full disk may show up only at this flush; it is then
    // handled like a failed open.
    if (f && (fflush(f) != 0 || ferror(f))) {
      fclose(f);
      t->out = f = nullptr;
    }
    if (!f) {
      t->out = nullptr;
      // Printed before trReset, because the close inside it empties the path.
      if (t->consoleAllowed) printf("Unable to open trace output file %s\n", t->path);
      pthread_mutex_unlock(&t->objMutex);
      trReset(1);
      trWrapUnlock();
      return 426;
    }
    // Done on the first open only. started stays 1 through a segment switch, so the begin lines
    // are not repeated although ckwrap asks for the announcement.
    if (!t->started) {
      if (t->limitSet) {
        t->tracingOn = 1;
        TR_TIMESTAMP = 1;
        TR_PREFIX = 1;
      }
      if (announce) {
        trPrintf(TR_FILE, __LINE__, "Tracing to file: %s\n", t->path);
        trPrintf(TR_FILE, __LINE__, "Tracefile maximum length set to %lu MB.\n",
                 (unsigned long)t->sizeLimit);
        char d[128], tm[128];
        trNowTexts(d, sizeof d, tm, sizeof tm, nullptr);
        trPrintf(TR_FILE, __LINE__,
                 "----------------------------------------------------------------"
                 "\n%s %s - Trace begun.\n",
                 d, tm);
      }
      t->tracingOn = 1;
    }
    t->started = 1;
  }
  pthread_mutex_unlock(&t->objMutex);
  trWrapUnlock();
  return 0;
}

int trSetMaxTraceSize(unsigned megabytes) {
  TraceObject* t = traceObj;
  if (!t) return 0;
  if (megabytes == 0) {
    t->wrapping = 0;
    t->sizeLimit = 0;
    t->limitSet = 1;
    return 0;
  }
  t->sizeLimit = megabytes;
  t->wrapping = 1;
  t->limitSet = 1;
  // sizeLimit must be set by now, as the segment count is worked out from it. Without a chosen
  // segment size, 2500 MB is split into three segments of 1000, 1000 and 500 MB.
  if (t->segSize)
    trSetMaxTraceSegSize(t->segSize);
  else if (megabytes > 1000)
    trSetMaxTraceSegSize(1000);
  if (!wrapMutexExists) createWrapMutex();
  return 0;
}

int trSetMaxTraceSegSize(unsigned megabytes) {
  TraceObject* t = traceObj;
  if (!t) return 0;
  if (megabytes == 0) {
    t->segSize = 0;
    t->lastSegSize = 0;
    t->curSeg = 1;
    t->prevSeg = 0;
    t->switching = 0;
    t->segCount = 0;
    t->limitSet = 1;
    return 0;
  }
  // Without a total limit the segment count is set to the largest unsigned value, so numbering
  // keeps rising instead of soon returning to segment 1.
  if (t->sizeLimit == 0) {
    t->segSize = megabytes;
    t->segCount = 0xFFFFFFFFu;
    t->lastSegSize = megabytes;
  } else {
    t->segSize = megabytes < t->sizeLimit ? megabytes : t->sizeLimit;
    // Rounds up: a 10 MB limit with 4 MB segments gives 13 / 4 = 3 segments, the last of 2 MB.
    // With 8 MB the remainder is 0, so the last of the two segments gets the full 4 MB.
    t->segCount = (t->sizeLimit + t->segSize - 1) / t->segSize;
    t->lastSegSize = t->sizeLimit % t->segSize;
    if (t->lastSegSize == 0) t->lastSegSize = t->segSize;
  }
  t->wrapping = 1;
  t->limitSet = 1;
  if (!wrapMutexExists) createWrapMutex();
  return 0;
}

void trReset(int close) {
  TraceObject* t = traceObj;
  if (!t) return;
  /* The wrap lock is taken first and held across the close, so that no
     writer is in the middle of a record when the file goes. */
  trWrapLock();
  pthread_mutex_lock(&t->objMutex);
  trClearClasses(ClassTable);
  // Must come before the fields are cleared, since trClose still needs wrapping to decide on the
  // end marker. The argument 0 keeps it from calling trReset in turn.
  if (close) trClose(0);
  t->sizeLimit = 0;
  t->segSize = 0;
  t->segCount = 0;
  t->curSeg = 1;
  t->prevSeg = 0;
  t->lastSegSize = 0;
  t->wrapping = 0;
  t->limitSet = 0;
  t->started = 0;
  t->firstEnable = 1;
  t->baseName[0] = 0;
  pthread_mutex_unlock(&t->objMutex);
  trWrapUnlock();
}

void trClose(int reset) {
  TraceObject* t = traceObj;
  if (!t) return;
  trWrapLock();
  // Saved first because trReset sets wrapping to 0, and the end marker would then be left out.
  int wrapped = t->wrapping;
  if (reset) trReset(0);
  if (!t->switching) {
    if (t->consoleCb) t->consoleCb(trConsoleClose, "", t->consoleUser);
    t->consoleActive = 0;
  }
  // Standard streams are only let go, never closed, as the rest of the process may still use them.
  if (!t->out || t->out == stdout || t->out == stderr) {
    t->out = nullptr;
    t->path[0] = 0;
    trWrapUnlock();
    return;
  }
  // After a wrap, older records may lie beyond nextWrite; the marker shows where the newest data
  // ends. A segment switch has already written its own continuation line.
  if (wrapped && !t->switching) {
    wrapMutexExists = 0;
    fseeko(t->out, t->nextWrite, SEEK_SET);
    fputs("\nEND OF DATA - close\n\n", t->out);
  }
  if (fclose(t->out) != 0) {
    int e = errno;
    printf("Unable to close trace output file %s: %s \n", t->path, strerror(e));
  }
  t->out = nullptr;
  t->path[0] = 0;
  trWrapUnlock();
}

// Makes room for a record of length bytes and leaves the stream at the place to write it. Returns
// -1 when there is no output or the next segment can't be opened. The caller must use
// traceObj->out afterwards, as the stream may have changed.
int ckwrap(int length) {
  TraceObject* t = traceObj;
  if (!t || !t->out) return -1;
  const int segmented = t->segCount > 1;
  unsigned limit = t->sizeLimit;
  if (segmented) limit = t->curSeg == t->segCount ? t->lastSegSize : t->segSize;
  // With a 1 MB limit and the default unit, nextWrite 1048500 and length 100 give 1048617 bytes,
  // over 1048576, so the file wraps. A sum of exactly 1048576 still fits.
  if ((double)(t->nextWrite + length + 17) / (double)sizeUnit > (double)limit) {
    fseeko(t->out, t->nextWrite, SEEK_SET);
    if (segmented)
      fprintf(t->out, "\nContinued at beginning of segment %u\n\n", t->curSeg % t->segCount + 1);
    else
      fputs("\nContinued at beginning of file\n\n", t->out);
    fflush(t->out);
    t->nextWrite = t->dataStart;
    if (segmented) {
      // Set before trClose so that the console stays open and no end marker is written, and kept
      // through trBegin so that the new file starts with the continuation line.
      t->switching = 1;
      fflush(t->out);
      trClose(0);
      t->prevSeg = t->curSeg;
      // Advanced before trBegin, which builds the path from curSeg. After the last segment it
      // returns to the first: 3 % 3 + 1 = 1.
      t->curSeg = t->curSeg % t->segCount + 1;
      char base[sizeof t->baseName];
      snprintf(base, sizeof base, "%s", t->baseName);
      int rc = trBegin(base, 1);
      t->switching = 0;
      /* A segment that cannot be opened has reset and closed the trace. */
      if (rc != 0 || !t->out) return -1;
    }
  }
  fseeko(t->out, t->nextWrite, SEEK_SET);
  return 0;
}

// Records the stream's position both in the trace object and in the file header, then puts the
// stream back where it was. If the position can't be read, nothing changes.
void SetNextWrite(FILE* stream) {
  TraceObject* t = traceObj;
  if (!stream) return;
  off_t pos = ftello(stream);
  if (pos < 0) return;
  if (t) t->nextWrite = pos;
  fseeko(stream, 12, SEEK_SET);
  fprintf(stream, "%-12lu", (unsigned long)pos);
  fseeko(stream, pos, SEEK_SET);
}

int trInitializeStatusLog(const char* dir, const char* name, char* out) {
  if (!dir || !name) return 109;
  TraceObject* t = traceObj;
  if (!t) return 109;
  char path[sizeof t->path];
  // A running trace takes the status log into its own file, so dir and name are not used and out
  // receives the path of that trace.
  if (t->started) {
    trEnable("STATUSLOG", 1);
    snprintf(path, sizeof path, "%s", t->path);
  } else {
    snprintf(path, sizeof path, "%s/%s", dir, name);
    trEnable(t->tracingOn ? "STATUSLOG" : "STATUSLOG -PREFIX", 1);
    char* copy = strdup(path);
    if (!copy) return 102;
    trBegin(copy, 0);
    free(copy);
  }
  if (out) memcpy(out, path, strlen(path) + 1);
  return 0;
}
