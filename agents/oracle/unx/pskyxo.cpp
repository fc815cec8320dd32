/* Platform side of the agent: installation paths, process id, error-log
   writers. */
#include "agents/oracle/unx/pskyxo.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "agents/oracle/common/kyxoerr.h"
#include "kyx_config.h"

namespace {

enum { PATH_SIZE = 1025 };

// A null buf is skipped, and longer text is cut to 1024 characters plus the terminator. The result
// is 0 either way, so a caller cannot detect a cut.
int copyPath(char* buf, const char* text) {
  if (buf) snprintf(buf, PATH_SIZE, "%s", text);
  return 0;
}

}  // namespace

int pskyxoOpenAppend(const char* path) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // The type is checked on the open descriptor, not on the path, so the file checked is the very
  // file that gets written.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

namespace {

/* Writes all of the vector; the file is opened for appending, so each call
   lands at the end. */
void writeAll(int fd, struct iovec* iov, int count) {
  while (count > 0) {
    ssize_t n = writev(fd, iov, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A short write is resumed where it stopped. With lengths 30, 10 and 1 and n = 35, the first
    // entry is dropped, n becomes 5, and the second continues at its byte 5 with 5 left. Empty
    // entries are passed over as well.
    while (count > 0 && static_cast<size_t>(n) >= iov->iov_len) {
      n -= static_cast<ssize_t>(iov->iov_len);
      iov++;
      count--;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + n;
      iov->iov_len -= static_cast<size_t>(n);
    }
  }
}

}  // namespace

int pskyxoGetQeliDir(char* buf) { return copyPath(buf, KYX_API_DIR); }
int pskyxoGetKyxoDir(char* buf) { return copyPath(buf, KYX_AGENT_DIR); }
int pskyxoGetDefaultOptfile(char* buf) {
  if (buf) snprintf(buf, PATH_SIZE, "%s/%s", KYX_AGENT_DIR, KYXO_OPTFILE_NAME);
  return 0;
}
int pskyxoGetQeliConfig(char*) { return 0; }

int pskyxoGetNodeName(char* buf) {
  if (!buf) return 0;
  char host[65];
  if (gethostname(host, 64) != 0) host[0] = '\0';
  // gethostname need not terminate a name it had to cut, so the last byte is set here.
  host[64] = '\0';
  memcpy(buf, host, strlen(host) + 1);
  return 0;
}

int pskyxoGetOwnerName(char* buf) {
  if (!buf) return 0;
  buf[0] = '\0';
  struct passwd pw;
  struct passwd* res = nullptr;
  char scratch[1024];
  // A lookup that fails, or whose data does not fit in scratch, leaves buf empty, just as for
  // root. pw_name points into scratch, so it is copied out before returning.
  if (getpwuid_r(getuid(), &pw, scratch, sizeof scratch, &res) == 0 && res && res->pw_name &&
      strcmp(res->pw_name, "root") != 0)
    snprintf(buf, 65, "%s", res->pw_name);
  return 0;
}

uint32_t pskyxoGetID() { return static_cast<uint32_t>(getpid()); }

void psWriteError(char* path, char* line) {
  if (!path || !*path || !line) return;
  int fd = pskyxoOpenAppend(path);
  if (fd < 0) return;
  if (lockf(fd, F_LOCK, 0) != 0) {
    close(fd);
    return;
  }
  struct iovec iov[1] = {{line, strlen(line)}};
  writeAll(fd, iov, 1);
  // lockf counts from the current offset, and the append has moved that to the end. Going back to
  // 0 makes the unlock cover the range that was locked.
  lseek(fd, 0, SEEK_SET);
  lockf(fd, F_ULOCK, 0);
  close(fd);
}

void psNonNlsErrorMsg(char* text) {
  char path[PATH_SIZE];
  char dir[PATH_SIZE];
  pskyxoGetKyxoDir(dir);
  // The bare file name, and so the current directory, is used both when the directory is not
  // writable and when the joined path would be cut.
  if (access(dir, W_OK) != 0 ||
      snprintf(path, sizeof path, "%s/%s", dir, KYXO_ERROR_LOG_NAME) >= static_cast<int>(sizeof path))
    snprintf(path, sizeof path, "%s", KYXO_ERROR_LOG_NAME);
  int fd = pskyxoOpenAppend(path);
  if (fd < 0) return;
  char head[PATH_SIZE + 64];
  char now[PATH_SIZE];
  kyxoGetCurTime(now);
  int n = snprintf(head, sizeof head, "%s TID<%d>  ==>  ", now, static_cast<int>(pskyxoGetID()));
  if (n < 0) n = 0;
  // snprintf returns the length it wanted to write, which may exceed the buffer. Without the clip,
  // writev would read past head.
  if (static_cast<size_t>(n) >= sizeof head) n = sizeof head - 1;
  const char* body = text ? text : "";
  // Prefix, text and newline go out in one writev on an append descriptor, which keeps the line
  // together although no lock is taken here.
  struct iovec iov[3] = {{head, static_cast<size_t>(n)},
                         {const_cast<char*>(body), strlen(body)},
                         {const_cast<char*>("\n"), 1}};
  writeAll(fd, iov, 3);
  close(fd);
}
