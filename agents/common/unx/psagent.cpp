/* Operating-system helpers of the agent code. */
#include "agents/common/unx/psagent.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agents/common/agtmem.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/unx/psconsole.h"
#include "common/thrd/thread.h"
#include "kyx_config.h"

namespace {

// Limit for the part before the last '/', not counting that slash: 1024 characters pass, 1025 give
// 404.
const size_t kMaxDirPath = 1024;

/* Copies text into buffer: 0, or 1702 (buffer emptied) when it does not fit. */
int putResult(const std::string& text, char* buffer, int len) {
  // Must precede the comparison below, where a negative len would turn into a huge size_t.
  if (!buffer || len <= 0) return PS_RC_BUFFER_TOO_SMALL;
  // The end mark needs a byte too: an eight-character text fits only if len is at least 9.
  if (text.size() + 1 > static_cast<size_t>(len)) {
    buffer[0] = '\0';
    return PS_RC_BUFFER_TOO_SMALL;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

// Adds a slash only where one is lacking, so joined paths get exactly one; an empty string becomes
// "/".
std::string withSlash(std::string s) {
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

// A variable set to nothing counts as unset, so the callers fall back to their built-in default.
// The pointer refers to the environment itself; the callers copy the text at once.
const char* envValue(const char* name) {
  const char* v = getenv(name);
  return (v && *v) ? v : nullptr;
}

// Hands rc through unchanged, which lets each lookup trace and return in one statement.
int lookupDone(int rc, const char* fn) {
  KYXTRACE(TR_GENERAL, "%s rc = %d\n", fn, rc);
  return rc;
}

}  // namespace

int psGetEnvVariable(char* name, char* buffer, short max) {
  // Emptied before any test, so that each return of 0 below leaves an empty string where there is
  // room for one.
  if (buffer && max > 0) buffer[0] = '\0';
  if (!name || !*name || !buffer || max <= 0) return 0;
  const char* v = getenv(name);
  if (!v || !*v) return 0;
  size_t n = strlen(v);
  // n leaves out the end mark, so equality is already too long: with max 8, seven characters are
  // the most that fit.
  if (n >= static_cast<size_t>(max)) return 0;
  memcpy(buffer, v, n + 1);
  return 1;
}

// sizeof the literal includes its end mark, so the copy is terminated without a further step. The
// second parameter is ignored.
void psNlsGetReposName(char* out, char*) {
  if (out) memcpy(out, "kyxo.cat", sizeof "kyxo.cat");
}
int psNlsIsValidReposName(char*) { return 1; }
void psNlsGetDefaultReposName(char* out) {
  if (out) memcpy(out, "AMENG", sizeof "AMENG");
}
int psIsLangCfgOptDisplayed() { return 0; }
// Looks at the first character only; the path need not exist, and NULL gives 0.
int psIsAbsolutePathName(char* path) { return (path && path[0] == '/') ? 1 : 0; }

int psGetAgentDir(char* buffer, int len, int) {
  return lookupDone(putResult(KYX_AGENT_DIR, buffer, len), "psGetAgentDir()");
}

int psGetAgentConfig(char* buffer, int len) {
  return lookupDone(putResult(withSlash(KYX_AGENT_DIR) + "kyxo.opt", buffer, len),
                    "psGetAgentConfig()");
}

int psGetAgentLog(char* buffer, int len) {
  return lookupDone(putResult(KYX_AGENT_DIR, buffer, len), "psGetAgentLog()");
}

// QELI_CONFIG replaces the whole file name; "qel.opt" is appended only to the default directory.
int psGetAQELAPIConfig(char* buffer, int len) {
  const char* v = envValue("QELI_CONFIG");
  std::string r = v ? std::string(v) : withSlash(KYX_AGENT_DIR) + "qel.opt";
  return lookupDone(putResult(r, buffer, len), "psGetAQELApiConfig()");
}

// Only a value from the environment is sure to end in '/': QELI_LOG=/var/log gives "/var/log/" and
// needs len 10. The default is returned just as configured.
int psGetAQELAPILog(char* buffer, int len) {
  const char* v = envValue("QELI_LOG");
  std::string r = v ? withSlash(v) : std::string(KYX_AGENT_DIR);
  return lookupDone(putResult(r, buffer, len), "psGetAQELApiLog()");
}

int psGetAQELAPIDir(char* buffer, int len) {
  const char* v = envValue("QELI_DIR");
  std::string r = v ? withSlash(v) : std::string(KYX_API_DIR);
  return lookupDone(putResult(r, buffer, len), "psGetAQELApiDir()");
}

int readPassword(char* buffer, unsigned len, int upper) {
  if (!buffer) return -1;
  buffer[0] = '\0';
  unsigned n = 0;
  int rc = psReadTty(
      [&](char c) {
        if (c == '\n') return false;
        // Characters beyond len are dropped, yet the callback goes on returning true until the
        // newline. n thus never exceeds len, and the end mark lands at buffer[len] at the latest.
        if (n < len) buffer[n++] = c;
        return true;
      },
      false);
  buffer[n] = '\0';
  if (rc != PS_TTY_OK) {
    // Wipes the characters already stored, so that a failed entry leaves no part of the password
    // in the caller's buffer.
    kyxoWipe(buffer, n);
    return -1;
  }
  // Only the value 1 converts. toupper needs the unsigned char cast, since a negative char is
  // outside its range.
  if (upper == 1)
    for (char* p = buffer; *p; p++) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return static_cast<int>(strlen(buffer));
}

char psWaitForSpecifedKeys(const char* keys) {
  char hit = 0;
  // NULL would mean the Enter key to the called function, so it is replaced by an empty set. No
  // key matches that set, and the wait then ends only at the end of input or on an interrupt. A
  // return of 0 also covers an unusable terminal.
  if (psWaitForKeysOnTty("psWaitForSpecifedKeys()", keys ? keys : "", &hit) != 0) return 0;
  return hit;
}

// Handles the path prefix by prefix and never creates the last component: "/a/b/c.txt" makes /a
// and /a/b, while "/a/b/" makes the same two. Directories made before a failure stay in place.
int psCreateDirectory(char* fileName) {
  static const char fn[] = "psCreateDirectory()";
  KYXTRACE(TR_FILEOPS, "Enter %s\n  fileName: %s\n", fn, fileName ? fileName : "<NULL>");
  int rc = 0;
  const char* last = fileName ? strrchr(fileName, '/') : nullptr;
  if (!fileName || !last || fileName[0] != '/') {
    KYXTRACE(TR_FILEOPS, "Invalid full path name: %s\n", fileName ? fileName : "<NULL>");
    rc = 424;
  } else if (static_cast<size_t>(last - fileName) > kMaxDirPath) {
    std::string dir(fileName, last - fileName);
    KYXTRACE(TR_FILEOPS, "The directory path: %s is too long.\n   DS_PATH_MAX=%d\n",
            dir.c_str(), static_cast<int>(kMaxDirPath));
    rc = 404;
  } else {
    // Starts after the leading '/', so the root itself is not checked; "/file" runs the loop zero
    // times and gives 0.
    for (const char* p = strchr(fileName + 1, '/'); p && p <= last; p = strchr(p + 1, '/')) {
      std::string dir(fileName, p - fileName);
      struct stat sb;
      // stat follows symbolic links, so a link to a directory is accepted as a directory.
      if (stat(dir.c_str(), &sb) == 0) {
        if (!S_ISDIR(sb.st_mode)) {
          KYXTRACE(TR_FILEOPS, "The file: %s already exists but is not a directory.\n",
                  dir.c_str());
          rc = 403;
          break;
        }
      } else if (errno == ENOENT) {
        KYXTRACE(TR_FILEOPS, "Creating directory: %s\n", dir.c_str());
        // EEXIST is no failure, because another process may have created the directory since the
        // stat call. The mode 0775 is further reduced by the process's umask.
        if (mkdir(dir.c_str(), 0775) != 0 && errno != EEXIST) {
          KYXTRACE(TR_FILEOPS, "Could not create the directory: %s\n   errno=%d from mkdir()\n",
                  dir.c_str(), errno);
          rc = 403;
          break;
        }
      } else {
        KYXTRACE(TR_FILEOPS, "Unable to check the directory: %s\n   errno=%d from stat()\n",
                dir.c_str(), errno);
        rc = 419;
        break;
      }
    }
  }
  KYXTRACE(TR_FILEOPS, "Exit %s, rc = %d\n  fileName: %s\n", fn, rc,
          fileName ? fileName : "<NULL>");
  return rc;
}

int psGetDiskSpaceInfo(char* fileName, uint64_t& freeBytes, uint64_t& size) {
  static const char fn[] = "psGetDiskSpaceInfo()";
  // Set before any test, so that both results are 0 whenever an error is returned.
  freeBytes = size = 0;
  int rc = 0;
  const char* last = fileName ? strrchr(fileName, '/') : nullptr;
  if (!last) {
    KYXTRACE(TR_FILEOPS, "Internal error. Unable to locate a directory delimiter in the fully qualified file "
            "name.\n  fileName     : %s\n  DIR_DELIMITER: %c\n",
            fileName ? fileName : "<NULL>", '/');
    rc = 419;
  } else {
    // Keeps the slash, so that "/file" queries "/" and not an empty path. The file itself need not
    // exist, only its directory.
    std::string dir(fileName, last - fileName + 1);
    KYXTRACE(TR_FILEOPS, "Calling statvfs( %s )\n", dir.c_str());
    struct statvfs vfs;
    if (statvfs(dir.c_str(), &vfs) != 0) {
      KYXTRACE(TR_FILEOPS, "statvfs( %s ) failed, errno = %d\n", dir.c_str(), errno);
      rc = 401;
    } else {
      KYXTRACE(TR_FILEOPS, "statvfs() was successful.\n  vfsBuf.f_bavail: %u\n  vfsBuf.f_frsize: %u\n  "
              "vfsBuf.f_blocks: %u\n  vfsBuf.f_bfree : %u\n",
              static_cast<unsigned>(vfs.f_bavail), static_cast<unsigned>(vfs.f_frsize),
              static_cast<unsigned>(vfs.f_blocks), static_cast<unsigned>(vfs.f_bfree));
      // Widened before multiplying, so the product is 64 bits wide even where the fields are
      // narrower: 2,000,000 blocks of 4096 bytes give 8,192,000,000. Both counts are in units of
      // f_frsize.
      freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
      size = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    }
  }
  KYXTRACE(TR_FILEOPS, "Exit %s, rc = %d\n  freeDiskBytes64: %s\n  diskSize64     : %s\n  fileName       : %s\n",
          fn, rc, std::to_string(freeBytes).c_str(), std::to_string(size).c_str(),
          fileName ? fileName : "<NULL>");
  return rc;
}

// Passes on the code of psGetDiskSpaceInfo and drops the size; freeBytes is 0 on failure.
int psGetFreeDiskBytes(char* fileName, uint64_t& freeBytes) {
  uint64_t size = 0;
  int rc = psGetDiskSpaceInfo(fileName, freeBytes, size);
  KYXTRACE(TR_FILEOPS, "Exit %s, rc = %d\n  freeDiskBytes64: %s\n  fileName       : %s\n",
          "psGetFreeDiskBytes()", rc, std::to_string(freeBytes).c_str(),
          fileName ? fileName : "<NULL>");
  return rc;
}

int psGetDiskSize(char* fileName, uint64_t& size) {
  uint64_t freeBytes = 0;
  int rc = psGetDiskSpaceInfo(fileName, freeBytes, size);
  KYXTRACE(TR_FILEOPS, "Exit %s, rc = %d\n  diskSize64: %s\n  fileName  : %s\n",
          "psGetDiskSize()", rc, std::to_string(size).c_str(), fileName ? fileName : "<NULL>");
  return rc;
}

// A return of 0 with isFile 0 may mean a missing path, a directory or another special file, so
// callers cannot tell these apart.
int psIsAFile(char* fileName, int& isFile) {
  isFile = 0;
  struct stat sb;
  if (!fileName) return 419;
  if (stat(fileName, &sb) == 0) {
    isFile = S_ISREG(sb.st_mode) ? 1 : 0;
    return 0;
  }
  // ENOTDIR arises when a file stands where a directory is needed, as in "/a/file/x"; such a path
  // cannot exist either.
  if (errno == ENOENT || errno == ENOTDIR) return 0;
  KYXTRACE(TR_FILEOPS, "Unable to check the path: %s\n   errno=%d from stat()\n",
          fileName, errno);
  return 419;
}

int psOpen(char* path, int mode) {
  // Mode 1 creates the file or empties an existing one; any other mode opens only what exists.
  // O_CLOEXEC keeps the descriptor out of programs started by exec.
  int flags = O_RDWR | O_CLOEXEC | (mode == 1 ? O_CREAT | O_TRUNC : 0);
  int fd = path ? open(path, flags, 0644) : -1;
  if (fd < 0) {
    // With a NULL path open was not called, so errno says nothing about this failure.
    int e = path ? errno : EINVAL;
    KYXTRACE(TR_PCM, "psOpen( %s) failed, %s\n", path ? path : "<NULL>", strerror(e));
  }
  return fd;
}

// May return fewer bytes than asked for, and 0 at the end of the file; callers needing a full
// block must loop.
int psRead(int fd, void* buffer, unsigned size) {
  ssize_t r = read(fd, buffer, size);
  if (r < 0) KYXTRACE(TR_PCM, "psRead() failed, %s\n", strerror(errno));
  return static_cast<int>(r);
}

// A short count is possible and is not traced; the caller has to write the rest.
int psWrite(int fd, const void* buffer, unsigned size) {
  ssize_t r = write(fd, buffer, size);
  if (r < 0) KYXTRACE(TR_PCM, "psWrite() failed, %s\n", strerror(errno));
  return static_cast<int>(r);
}

int psClose(int fd) {
  int r = close(fd);
  if (r != 0) KYXTRACE(TR_PCM, "psClose( %d) failed, %s\n", fd, strerror(errno));
  return r;
}

int psPipe(int* fds) {
  // Both ends get close-on-exec in the same call, so no other thread can fork and exec in between
  // and leak them. A child that needs an end after exec must dup2 it, which clears the flag on the
  // copy.
  int r = fds ? pipe2(fds, O_CLOEXEC) : -1;
  if (r != 0) KYXTRACE(TR_PCM, "psPipe(fds) failed, %s\n", strerror(fds ? errno : EINVAL));
  return r;
}

int psThreadSetAttr(ThreadCreate* request) {
  if (!request || !request->attr) return 109;
  // The pthread calls return their error code directly and do not report through errno.
  int rc = pthread_attr_init(request->attr);
  if (rc != 0) {
    KYXTRACE(TR_THREAD, "pthread_attr_init failed with %d\n", rc);
    return rc;
  }
  rc = pthread_attr_setdetachstate(request->attr, PTHREAD_CREATE_JOINABLE);
  if (rc != 0) {
    KYXTRACE(TR_THREAD, "pthread_attr_setdetachedstate failed with %d\n", rc);
    return rc;
  }
  // Kept in step with the joinable state, and changed only once both calls have succeeded.
  if (request->detached) *request->detached = 0;
  return 0;
}

// The high byte goes first whatever the machine's own byte order: 0x1234 is stored as 12 34. b
// needs no alignment.
void psSetTwo(uint8_t* b, uint16_t v) {
  b[0] = static_cast<uint8_t>(v >> 8);
  b[1] = static_cast<uint8_t>(v);
}
void psSetFour(uint8_t* b, uint32_t v) {
  b[0] = static_cast<uint8_t>(v >> 24);
  b[1] = static_cast<uint8_t>(v >> 16);
  b[2] = static_cast<uint8_t>(v >> 8);
  b[3] = static_cast<uint8_t>(v);
}
uint16_t psGetTwo(uint8_t* b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }
uint32_t psGetFour(uint8_t* b) {
  // The casts come before the shifts, since a byte of 0x80 or more shifted left by 24 would not
  // fit a signed int. Bytes 01 02 03 04 give 0x01020304.
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}
