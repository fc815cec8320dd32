/* File services and errno translation. */
#include "common/unx/psfile.h"

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/string/strfn.h"
#include "common/ut/trace.h"

/* Trace class of the directory-chain service; nothing switches it on unless
   the trace facility provides its own flag. */
unsigned char TR_VMGEN __attribute__((weak));

namespace {

enum {
  kWidePathSize = PS_PATH_SIZE,   /* converted wide paths */
  kWideRenameSize = 256,          /* converted wide paths of pkRename */
  kTreePathSize = 1280,           /* entry paths of the tree removal */
  kWideCopyPathSize = 1280,       /* converted paths of the wide copies */
  kBinChunk = 65536,              /* largest chunk of the binary copy */
  kLineSize = 512,                /* line buffer of the text copy */
  kStreamBlock = 4096             /* block of the stream copy */
};

/* Converts a wide text into buf; false when it cannot be converted or does not fit. */
bool toNarrow(const wchar_t* src, char* buf, size_t size) {
  if (src == nullptr) return false;
  size_t n = wcstombs(buf, src, size);
  if (n == static_cast<size_t>(-1)) return false;
  // wcstombs returns the byte count without the NUL, and a result equal to size means that no NUL
  // was written. A four-byte text in a four-byte buffer returns 4 and must be refused, or the
  // caller would read past the buffer.
  if (n >= size) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

/* The caller's mode with 'e' (close-on-exec) appended. */
bool closeOnExecMode(const char* mode, char* buf, size_t size) {
  if (mode == nullptr) return false;
  // The 'e' goes last, after the caller's flags: "rb+" becomes "rb+e". With the 16-byte buffers
  // used here a mode may have at most 14 characters; a longer one is refused rather than passed on
  // cut.
  int n = snprintf(buf, size, "%se", mode);
  return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

/* ---- Streams and formatting ---- */

FILE* pkFopen(const char* path, const char* mode) {
  char m[16];
  if (path == nullptr || !closeOnExecMode(mode, m, sizeof m)) {
    errno = EINVAL;
    return nullptr;
  }
  return fopen(path, m);
}

FILE* pkFopen(const wchar_t* path, const wchar_t* mode) {
  char p[kWidePathSize];
  char m[16];
  // Both texts are converted before anything is opened, so a path that does not fit neither
  // creates nor truncates a file. The narrow overload then adds the close-on-exec flag.
  if (!toNarrow(path, p, sizeof p) || !toNarrow(mode, m, sizeof m)) return nullptr;
  return pkFopen(p, m);
}

char* pkFgets(char* buffer, int size, FILE* stream) { return fgets(buffer, size, stream); }
wchar_t* pkFgets(wchar_t* buffer, int size, FILE* stream) { return fgetws(buffer, size, stream); }
int pkFputs(const char* text, FILE* stream) { return fputs(text, stream); }
int pkFputs(const wchar_t* text, FILE* stream) { return fputws(text, stream); }

// remove returns 0 or -1, so the narrowing to 16 bits loses nothing. It also deletes an empty
// directory, unlike unlink.
int16_t pkRemove(const char* path) { return static_cast<int16_t>(remove(path)); }

int16_t pkRemove(const wchar_t* path) {
  char p[kWidePathSize];
  if (!toNarrow(path, p, sizeof p)) return -1;
  return pkRemove(p);
}

int16_t pkRename(const char* oldPath, const char* newPath) {
  return static_cast<int16_t>(rename(oldPath, newPath));
}

int16_t pkRename(const wchar_t* oldPath, const wchar_t* newPath) {
  char o[kWideRenameSize], n[kWideRenameSize];
  // The buffers hold 255 bytes and a NUL, much less than in the other wide wrappers. When either
  // path does not fit, rename is not called at all.
  if (!toNarrow(oldPath, o, sizeof o) || !toNarrow(newPath, n, sizeof n)) return -1;
  return pkRename(o, n);
}

int pkPrintf(int32_t, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vprintf(format, ap);
  va_end(ap);
  // Flushing at once makes the text appear even when stdout is a pipe or a file, where it would
  // otherwise wait in the buffer.
  fflush(stdout);
  return n;
}

int pkSprintf(int32_t, char* buffer, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsprintf(buffer, format, ap);
  va_end(ap);
  return n;
}

int pkSnprintf(int32_t, char* buffer, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The result is the length of the whole text, not of what was stored: "hello world" into 8 bytes
  // stores "hello w" and returns 11. A result of size or more therefore means the text was cut.
  int n = vsnprintf(buffer, size, format, ap);
  va_end(ap);
  return n;
}

int pkVsprintf(int32_t, char* buffer, const char* format, va_list ap) {
  // The caller runs va_start and va_end. After this call ap has been consumed and must not be read
  // again without a new va_start or a va_copy made earlier.
  return vsprintf(buffer, format, ap);
}

int pkFprintf(int32_t, FILE* stream, const char* format, ...) {
  if (stream == nullptr) return -1;
  va_list ap;
  va_start(ap, format);
  int n = vfprintf(stream, format, ap);
  va_end(ap);
  return n;
}

// Walks the format once, copying it and moving mask down one bit per conversion. With mask 2 and
// "%d %s", "%d" meets the clear lowest bit, then the shifted mask is 1 and "%s" becomes "%ls". The
// caller releases the result with free.
wchar_t* scanstr(uint32_t mask, const wchar_t* format) {
  if (format == nullptr) return nullptr;
  size_t len = wcslen(format);
  /* Room for the format and one 'l' per mask bit. */
  wchar_t* out = static_cast<wchar_t*>(malloc((len + 20 + 32 + 1) * sizeof(wchar_t)));
  if (out == nullptr) return nullptr;
  // The '%' belongs in this list so that "%%" is taken as one conversion. Without it, the second
  // '%' would be read as the start of a new one.
  static const wchar_t kConversions[] = L"cdeEfgGinopsuxX%";
  wchar_t* o = out;
  const wchar_t* p = format;
  while (*p != L'\0') {
    if (*p != L'%') {
      *o++ = *p++;
      continue;
    }
    // Flags, width and precision are not in the list, so the search passes over them: in "%-10.5s"
    // it stops at the 's'.
    const wchar_t* conv = wcspbrk(p + 1, kConversions);
    // With no conversion character left, the final loop copies the rest unchanged, including this
    // '%'.
    if (conv == nullptr) break;
    while (p < conv) *o++ = *p++;
    // The 'l' must come directly before the conversion character, after width and precision, so it
    // is written once those have been copied.
    if ((mask & 1u) != 0 && (*conv == L's' || *conv == L'c')) *o++ = L'l';
    *o++ = *p++;
    // The shift happens for every conversion, widened or not. After 32 of them the mask is zero,
    // so at most 32 letters are added, which is what the allocation allows for.
    mask >>= 1;
  }
  while (*p != L'\0') *o++ = *p++;
  *o = L'\0';
  return out;
}

int pkLocateFile(const char*, char*) { return 0; }

/* ---- Copies ---- */

int pkBinCopyFile(const char* source, const char* target, uint32_t chunk) {
  // "rb+" asks for update access, so a source the process may only read ends in PS_RC_COPY_OPEN.
  // The target is opened only after the source, because "wb+" empties an existing target and a
  // missing source must not cost its contents.
  FILE* in = pkFopen(source, "rb+");
  FILE* out = in != nullptr ? pkFopen(target, "wb+") : nullptr;
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) fclose(in);
    return PS_RC_COPY_OPEN;
  }
  // Zero and anything above 65536 become 65536, the size of buffer; 4096 stays 4096.
  size_t size = (chunk == 0 || chunk > kBinChunk) ? static_cast<size_t>(kBinChunk) : chunk;
  unsigned char buffer[kBinChunk];
  int rc = 0;
  for (;;) {
    size_t got = fread(buffer, 1, size, in);
    bool eof = feof(in) != 0;
    // A short read is accepted only at end of file. A 65537-byte source in 65536-byte chunks gives
    // a full chunk, then one byte with eof set, which is written before the loop ends.
    if ((got < size && !eof) || ferror(in)) {
      rc = PS_RC_COPY_READ;
      break;
    }
    if (got == 0) break; /* end of file */
    if (fwrite(buffer, 1, got, out) != got) {
      rc = PS_RC_COPY_WRITE;
      break;
    }
    if (eof) break;
  }
  /* A target that cannot be flushed or closed did not receive the bytes. */
  if (fflush(out) != 0 && rc == 0) rc = PS_RC_COPY_WRITE;
  // fclose stands first in the condition so that it runs whatever happened before. The test of rc
  // keeps the code of the first failure.
  if (fclose(out) != 0 && rc == 0) rc = PS_RC_COPY_WRITE;
  fclose(in);
  return rc;
}

int pkBinCopyFile(const wchar_t* source, const wchar_t* target, uint32_t chunk) {
  char s[kWideCopyPathSize], t[kWideCopyPathSize];
  // A path that cannot be converted is reported like a file that cannot be opened.
  if (!toNarrow(source, s, sizeof s) || !toNarrow(target, t, sizeof t)) return PS_RC_COPY_OPEN;
  return pkBinCopyFile(s, t, chunk);
}

int pkCopyFile(const char* source, const char* target) {
  FILE* in = pkFopen(source, "r");
  FILE* out = in != nullptr ? pkFopen(target, "w") : nullptr;
  if (in == nullptr || out == nullptr) {
    if (in != nullptr) fclose(in);
    return 0;
  }
  char line[kLineSize];
  bool ok = true;
  // A line of more than 511 characters arrives in several pieces. pkFputs adds no line feed, so
  // the pieces join up again in the target, and a last line without an end stays without one.
  while (pkFgets(line, sizeof line, in) != nullptr) {
    if (pkFputs(line, out) == EOF) {
      ok = false;
      break;
    }
  }
  // pkFgets returns null both at end of file and on a read error; only ferror tells them apart.
  if (ferror(in)) ok = false;
  if (fflush(out) != 0) ok = false;
  if (fclose(out) != 0) ok = false;
  fclose(in);
  return ok ? 1 : 0;
}

int pkCopyFile(const wchar_t* source, const wchar_t* target) {
  char s[kWidePathSize], t[kWidePathSize];
  if (!toNarrow(source, s, sizeof s) || !toNarrow(target, t, sizeof t)) return 0;
  return pkCopyFile(s, t);
}

// Copies the whole source whatever its current position, but writes at the target's current
// position. Both streams stay open and belong to the caller.
int psCopyFile(FILE* source, FILE* target) {
  fseeko(source, 0, SEEK_SET);
  char block[kStreamBlock];
  uint64_t bytesRead = 0, bytesWritten = 0;
  size_t got;
  while ((got = fread(block, 1, sizeof block, source)) > 0) {
    bytesRead += got;
    // A short write does not end the loop. The two totals drift apart instead, and the comparison
    // after the loop turns that into a failure.
    bytesWritten += fwrite(block, 1, got, target);
  }
  if (bytesRead != bytesWritten || ferror(target) || ferror(source)) {
    // Saved before tracing, which may itself change errno.
    int err = errno;
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__, "%s failed fBytesRead is %d  fwrSise is %d errno is %d\n",
             "psFileCopy", static_cast<int>(bytesRead), static_cast<int>(bytesWritten), err);
    int rc = TransErrno(err, "psFileCopy");
    return rc != 0 ? rc : PS_RC_COPY_WRITE; /* a failure without errno still fails */
  }
  TRACE_VA(TR_GENERAL, TR_FILE, __LINE__,
           "%s Bytes were successfully written to file stream buffer. About to fflush() to disk...\n",
           "psFileCopy");
  // A small copy can sit entirely in the stream buffer, so a full device may show up only here.
  if (fflush(target) != 0) {
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__, "%s failed fflush() to disk\n", "psFileCopy");
    return PS_RC_COPY_WRITE;
  }
  return 0;
}

/* ---- Descriptors and locks ---- */

int psFileOpen(const char* path, int flags, int, int moreFlags, int, mode_t mode, int) {
  // Both flag words count, so a caller may pass O_CREAT in one and O_TRUNC in the other. The
  // unnamed parameters have no effect. O_CLOEXEC is added in the call itself and does not appear
  // in the traced value.
  int oflag = flags | moreFlags;
  int fd = open(path, oflag | O_CLOEXEC, mode);
  if (fd < 0) {
    int err = errno;
    TRACE_VA(TR_FILEOPS | TR_ERROR, TR_FILE, __LINE__,
             "psFileOpen(): failed to open file '%s' with oflag=%d mode=%d; errno=%d (%s)\n", path,
             oflag, static_cast<int>(mode), err, strerror(err));
    // Tracing may have changed errno, and callers look at it after a -1.
    errno = err;
    return -1;
  }
  TRACE_VA(TR_FILEOPS, TR_FILE, __LINE__,
           "psFileOpen(): obtained hande %d for file '%s' with oflag=%d mode=%d\n", fd, path, oflag,
           static_cast<int>(mode));
  return fd;
}

// Returns 0 both at end of file and on failure, so callers must look at *rc: 0 means end of file,
// anything else is the translated error. errno is put back after tracing.
ssize_t psFileRead(int fd, void* buffer, size_t size, int* rc) {
  *rc = 0;
  ssize_t n = read(fd, buffer, size);
  if (n < 0) {
    int err = errno;
    TRACE_VA(TR_FILEOPS | TR_ERROR, TR_FILE, __LINE__,
             "psFileRead(): read %d btes of data on handle %d; errno=%d (%s)\n", static_cast<int>(n),
             fd, err, strerror(err));
    *rc = TransErrno(err, "read");
    errno = err;
    return 0;
  }
  TRACE_VA(TR_FILEOPS, TR_FILE, __LINE__, "psFileRead(): read %d bytes of data on handle %d\n",
           static_cast<int>(n), fd);
  return n;
}

ssize_t psFileWrite(int fd, const void* data, size_t length, int* rc) {
  *rc = 0;
  ssize_t n = write(fd, data, length);
  // A count below length is passed on as it is with *rc 0; the remainder is not retried here.
  if (n > 0) {
    TRACE_VA(TR_FILEOPS, TR_FILE, __LINE__, "psFileWrite(): wrote %d bytes of data on handle %d\n",
             static_cast<int>(n), fd);
    return n;
  }
  int err = errno;
  TRACE_VA(TR_FILEOPS | TR_ERROR, TR_FILE, __LINE__,
           "psFileWrite(): wrote %d btes of data on handle %d; errno=%d (%s)\n", static_cast<int>(n),
           fd, err, strerror(err));
  *rc = TransErrno(err, "write");
  errno = err;
  return 0;
}

void psFileClose(int fd) {
  TRACE_VA(TR_FILEOPS, TR_FILE, __LINE__, "psFileClose(): closing file handle %d\n", fd);
  close(fd);
}

// The range is counted from start relative to whence, and a length of 0 reaches to the end of the
// file however it grows. These locks belong to the process: closing any of its descriptors for the
// file drops them, and a forked child does not inherit them.
int psFileLock(int fd, int command, short lockType, off_t start, short whence, off_t length) {
  struct flock lk;
  memset(&lk, 0, sizeof lk);
  lk.l_type = lockType;
  lk.l_whence = whence;
  lk.l_start = start;
  lk.l_len = length;
  return fcntl(fd, command, &lk);
}

int psFileLockTest(int fd, short lockType, off_t start, short whence, off_t length) {
  struct flock lk;
  memset(&lk, 0, sizeof lk);
  lk.l_type = lockType;
  lk.l_whence = whence;
  lk.l_start = start;
  lk.l_len = length;
  // F_GETLK sets no lock. It overwrites lk with the lock that stands in the way, or only sets
  // l_type to F_UNLCK when there is none. The process's own locks never conflict, so they give 0.
  if (fcntl(fd, F_GETLK, &lk) == -1) return -1;
  if (lk.l_type == F_UNLCK) return 0;
  return static_cast<int>(lk.l_pid);
}

/* ---- Names, directories and links ---- */

int psFileExists(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  // access follows links, so a link whose target is gone counts as missing.
  return access(path, F_OK) == 0 ? 1 : 0;
}

int psFileExists(const wchar_t* path) {
  char p[kWidePathSize];
  if (!toNarrow(path, p, sizeof p)) return 0;
  return psFileExists(p);
}

int psFileGetFileSize(const char* path, uint64_t* size, int) {
  struct stat st;
  if (path == nullptr || stat(path, &st) != 0) {
    // No system call ran for a null path, so errno would be stale and EINVAL stands in. *size is
    // left untouched on failure.
    int err = path == nullptr ? EINVAL : errno;
    TRACE_VA(TR_FILEOPS | TR_ERROR, TR_FILE, __LINE__,
             "psFileGetFileSize(): Could not get information for file %s, errno(%d) %s\n",
             path != nullptr ? path : "(null)", err, strerror(err));
    errno = err;
    return -1;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

int psFileRemove(const char* path, int) {
  // unlink acts on the name itself: a link goes, its target stays.
  if (unlink(path) == 0) return 0;
  int err = errno;
  TRACE_VA(TR_FILEOPS | TR_ERROR, TR_FILE, __LINE__,
           "psFileRemove(): Failed to delete file <%s>, error=<%d>\n", path, err);
  return TransErrno(err, "unlink");
}

int psFileRemoveDir(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  // Returns the plain 0 or -1 with errno set, not a translated code as psFileRemove does.
  return rmdir(path);
}

// Empties the tree depth first, then removes the directory itself. The first failure ends the
// removal, and whatever was deleted before it stays deleted. One directory handle is open per
// level while it descends.
int psFileRemoveDirEx(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  struct stat st;
  // lstat rather than stat keeps a link to a directory from being entered. A link, a plain file or
  // a missing path gives 0 with nothing removed.
  if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  DIR* dir = opendir(path);
  if (dir == nullptr) return 0;
  while (struct dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    char entry[kTreePathSize];
    int n = snprintf(entry, sizeof entry, "%s/%s", path, e->d_name);
    int rc;
    if (n < 0 || static_cast<size_t>(n) >= sizeof entry) {
      rc = TransErrno(ENAMETOOLONG, "psFileRemoveDirEx"); /* never act on a cut path */
    } else if (lstat(entry, &st) == 0 && S_ISDIR(st.st_mode)) {
      rc = psFileRemoveDirEx(entry);
    } else {
      rc = psFileRemove(entry, 0);
    }
    if (rc != 0) {
      // Every level closes its own handle as a failure travels back up the recursion.
      closedir(dir);
      return rc;
    }
  }
  closedir(dir);
  // Entry failures return translated codes, but a failure here returns rmdir's -1 with the reason
  // in errno.
  int rc = psFileRemoveDir(path);
  if (rc != 0) TRACE_VA(TR_ERROR, TR_FILE, __LINE__, "psFileRemoveDir: error %d\n", errno);
  return rc;
}

// Creates one level only; a missing parent is an error. A name that already exists counts as
// success, so the call can be repeated.
int psFileCreateDir(const char* path, int) {
  TRACE_VA(TR_ENTER, TR_FILE, __LINE__, "Enter psFileCreateDir(%s)\n", path != nullptr ? path : "");
  int rc = 0;
  if (path == nullptr || path[0] == '\0') {
    rc = 109;
  } else if (mkdir(path, 0777) != 0 && errno != EEXIST) {
    int err = errno;
    rc = TransErrno(err, "psFileCreateDir:mkdir");
    errno = err;
  }
  TRACE_VA(TR_EXIT, TR_FILE, __LINE__, "Exit psFileCreateDir(): rc=%d\n", rc);
  return rc;
}

int psMakePath(const char* path) {
  if (path == nullptr) return 0;
  size_t len = strlen(path);
  char prefix[PATH_MAX];
  // Starts at 1 so that a leading '/' does not yield an empty prefix. "/a/b/c" creates "/a" at
  // index 2 and "/a/b" at index 4; "c" has no '/' after it and is not created.
  for (size_t i = 1; i < len; ++i) {
    if (path[i] != '/') continue;
    if (i >= sizeof prefix) {
      TRACE_VA(TR_VMGEN, TR_FILE, __LINE__, "vmMakePath: mkdir failed for %s because %s\n", path,
               strerror(ENAMETOOLONG));
      return 0;
    }
    memcpy(prefix, path, i);
    prefix[i] = '\0';
    if (mkdir(prefix, 0777) != 0 && errno != EEXIST) {
      int err = errno;
      TRACE_VA(TR_VMGEN, TR_FILE, __LINE__, "vmMakePath: mkdir failed for %s because %s\n", prefix,
               strerror(err));
      errno = err;
      return 0;
    }
  }
  return 1;
}

int psBuildCurrentPath(char* out, const char* name, size_t outSize) {
  if (out == nullptr || name == nullptr || strchr(name, '/') != nullptr) return 0;
  if (outSize == 0) return 0;
  // PWD comes first, and getcwd is asked only when it is unset; "." serves if that fails too.
  const char* dir = getenv("PWD");
  char cwd[PS_PATH_SIZE];
  if (dir == nullptr) dir = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  while (*name != '\0' && isspace(static_cast<unsigned char>(*name))) ++name;
  int n = snprintf(out, outSize, "%s/%s", dir, name);
  if (n < 0 || static_cast<size_t>(n) >= outSize) out[0] = '\0'; /* a cut path names another file */
  return 0;
}

int psFileTempName(char* out) {
  if (out == nullptr) return -1;
  char name[L_tmpnam];
  int n = snprintf(name, sizeof name, "%s/kyxXXXXXX", P_tmpdir);
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return -1;
  // Replaces the X's in place and creates the file in the same step, so no other process can hold
  // the same name. The length does not change, which is why n + 1 bytes are copied below.
  int fd = mkostemp(name, O_CLOEXEC);
  if (fd < 0) return -1;
  // Only the name is handed out. The empty file stays on disk and the caller has to delete it.
  close(fd);
  memcpy(out, name, static_cast<size_t>(n) + 1);
  return 0;
}

int psFileTempNameEx(char* out, int) { return psFileTempName(out); }

int psGetAccessibleTempName(const char*, const char*, int, char* out) { return psFileTempName(out); }

int psIsFileSymLink(const char* path, char* target, size_t targetSize) {
  enum { kReadMax = 1025 };
  char buf[kReadMax + 1]; /* room for the terminator */
  // readlink writes no NUL and may fill all 1025 bytes, hence the extra byte in buf.
  ssize_t n = readlink(path, buf, kReadMax);
  if (n < 0) {
    int err = errno;
    // EINVAL is what readlink reports for a name that is not a link. These three results are
    // ordinary answers, so they are not traced.
    if (err == ENOENT || err == EACCES || err == EINVAL) return 104;
    TRACE_VA(TR_GENERAL | TR_FILEOPS, TR_FILE, __LINE__,
             "psIsFileSymLink: Error reading symbolic link%s, errno = %d\n", path, err);
    int rc = TransErrno(err, "readlink");
    errno = err;
    return rc;
  }
  buf[n] = '\0';
  if (target != nullptr && targetSize > 0) snprintf(target, targetSize, "%s", buf);
  return 0;
}

int psDeleteSymLink(const char* path) {
  if (unlink(path) == 0) return 0;
  int err = errno;
  // A missing link is not worth a trace entry, yet it still returns its translated code.
  if (err != ENOENT)
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__,
             "psDeleteSymLink: Error deleting symbolic link %s, errno = %d\n", path, err);
  int rc = TransErrno(err, "unlink");
  errno = err;
  return rc;
}

// Tells equal from different only; 2 does not say which text comes first, so it cannot serve for
// sorting.
dsCompare_t sourceCmp(const char* a, const char* b) { return strcmp(a, b) == 0 ? 0 : 2; }

// Both the entry and its name must come from malloc or a relative such as strdup. The name goes
// first, since it is reached through the entry.
void FreeEnumEntry(psEnumEntry_t* entry) {
  if (entry == nullptr) return;
  free(entry->name);
  free(entry);
}

/* ---- Option-file lines ---- */

char* utGetNextLine(char* buf, int size, FILE* stream, int* lineNo, int, int) {
  if (size < 2 || !stream) return nullptr; /* fgets could not make progress */
  for (;;) {
    if (!pkFgets(buf, size, stream)) return nullptr;
    if (lineNo) ++*lineNo;
    size_t len = strlen(buf);
    // Removes one character only: "text\r\n" comes back as "text\r".
    if (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) buf[len - 1] = '\0';
    const char* p = buf;
    while (*p && IsSpace(*p)) { /* a multibyte character whole */
      int n = CharSize(p);
      // Moves at least one byte even when CharSize gives no positive length, so the scan cannot
      // stall.
      p += n > 0 ? n : 1;
    }
    // p serves only for this test; the returned line keeps its leading blanks. A '*' after blanks
    // marks a comment as well.
    if (*p && *p != '*') return buf;
  }
}

FILE* utFileOpen(const char* path, const char* mode, int* rc, int) {
  FILE* f = pkFopen(path, mode); /* close-on-exec */
  if (f && rc) *rc = 0;
  return f;
}

/* ---- Services this platform does not offer ---- */

int psFileCaseDirectory(const char*) { return PS_RC_NOT_SUPPORTED; }
int psFileRemoveEx(const char*, int) { return PS_RC_NOT_SUPPORTED; }
int psFileRenameEx(const char*, const char*, int) { return PS_RC_NOT_SUPPORTED; }

int psFileGetDirSize(const char*, uint64_t* size, uint64_t* count) {
  // The results are zeroed although the call reports failure, so a caller never reads
  // uninitialised values.
  if (size != nullptr) *size = 0;
  if (count != nullptr) *count = 0;
  TRACE_VA(TR_FILEOPS, TR_FILE, __LINE__, "psFileGetDirSize(): function not implemented on platform\n");
  return PS_RC_NOT_IMPLEMENTED;
}

int psFileEnumEntriesWithCallback(const char*, void*, void*) { return PS_RC_NOT_IMPLEMENTED; }
// The 0 returned here and by the similar stubs below is a constant: no argument is looked at and
// nothing is done. pkRename is the call that renames.
int psFileRename(const char*, const char*) { return 0; }
int psFileSeek(int, long, int) { return 0; }
int psFileSeek64(int, int64_t, int) { return 0; }
int psFileGetTime(const char*, void*) { return 0; }
int psFileSetTime(const char*, void*) { return 0; }
int psGetAllocationGranularity() { return 0; }
int psIsHardLink(const char*) { return 0; }
// Here -1, and null in the mapping calls below, are failure values, so a caller that checks them
// takes its path without a mapping.
int psCreateFileMap(int, uint64_t) { return -1; }
void* psFileMap(int, uint64_t, uint64_t) { return nullptr; }
void* psFileMapEx(int, uint64_t, uint64_t, int) { return nullptr; }
void* psFileMapView(int, uint64_t, uint64_t) { return nullptr; }
void psFileUnmap(void*, uint64_t) {}
