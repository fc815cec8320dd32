/* The agent password file. */
#include "agents/oracle/unx/pspswd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/common/agtmem.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "common/nls/nlsinsert.h"
#include "kyx_config.h"

namespace {

// A record is one digit, '1' to '8', for the characters used, followed by one encrypted block of 8
// bytes.
enum {
  PATH_SIZE = 1025,
  BLOCK = 8,
  RECORD = 1 + BLOCK,
  /* The largest file the format produces: header and eight full records. */
  FILE_MAX = KYXO_PSWD_HEADER_LEN + (KYXO_PSWD_MAX / BLOCK) * RECORD,
  RC_NOFILE = 168,
  RC_DIR_EXAMINE = 2521,
  RC_DIR_CREATE = 167
};

// The node name goes into both the file name and the key, so a file is found and decoded only
// under the node option it was written with. A null ctx counts as an empty name.
const char* node(orcObj_t* ctx) { return ctx ? ctx->optValues[KYXO_OPT_NODE] : ""; }

/* Reads up to size bytes; the count read, or -1. */
ssize_t readAll(int fd, unsigned char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = read(fd, buf + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool writeAll(int fd, const unsigned char* buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// The password path option comes first, then the API directory option, then the installed agent
// directory. With "/etc/kyx/" and node "n1" the path is "/etc/kyx/KYXO.n1"; the slash is added
// only when missing. Either output may be null.
void pskyxoGetFileName(char* dir, char* path, orcObj_t* ctx) {
  char d[PATH_SIZE];
  if (ctx && ctx->optValues[KYXO_OPT_PSWDPATH][0])
    snprintf(d, sizeof d, "%s", ctx->optValues[KYXO_OPT_PSWDPATH]);
  else if (ctx && ctx->optValues[KYXO_OPT_QELI_ORC_DIR][0])
    snprintf(d, sizeof d, "%s", ctx->optValues[KYXO_OPT_QELI_ORC_DIR]);
  else
    snprintf(d, sizeof d, "%s", KYX_AGENT_DIR);
  size_t len = strlen(d);
  if (dir) memcpy(dir, d, len + 1);
  if (!path) return;
  int n = snprintf(path, PATH_SIZE, "%s%sKYXO.%s", d, (len && d[len - 1] == '/') ? "" : "/",
                   node(ctx));
  /* A cut path would name another file: none is used then. */
  if (n < 0 || n >= PATH_SIZE) path[0] = '\0';
}

void pskyxoSetKey(uint32_t* key, orcObj_t* ctx) {
  if (!key) return;
  // Without the API object the key stays as the caller set it. The read and write functions below
  // refuse to work in that case.
  if (gQelApiObjP)
    gQelApiObjP->dqelCreateDesKeyEx(QelApiStatusObjP, key, const_cast<char*>(node(ctx)));
}

int16_t pskyxoReadPswdFromFile(char* path, char* password, uint32_t* key) {
  if (!password) return RC_NOFILE;
  // Cleared before any other check, so the caller holds an empty string on each failure path.
  password[0] = '\0';
  if (!path || !*path || !key || !gQelApiObjP) return RC_NOFILE;
  /* Never through a symbolic link, only a regular file, mode left alone. */
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    KYXTRACE(TR_ORCLEVEL0, "pskyxoReadPswdFromFile(): cannot open %s, errno = %d\n", path, errno);
    return RC_NOFILE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    KYXTRACE(TR_ORCLEVEL0, "pskyxoReadPswdFromFile(): %s is not a regular file\n", path);
    return RC_NOFILE;
  }
  // The spare byte reveals a file that is too long: reading FILE_MAX + 1 bytes means it cannot
  // have come from the writer.
  unsigned char data[FILE_MAX + 1];
  ssize_t got = readAll(fd, data, sizeof data);
  close(fd);
  int16_t rc = 0;
  char plain[BLOCK];
  size_t len = 0;
  if (got < 0 || got > FILE_MAX) {
    rc = RC_NOFILE; /* unreadable, or longer than any password file */
  } else {
    /* The header: one line of at most 39 characters. */
    size_t pos = 0;
    // The header is skipped, not compared: the records start after the first newline or after
    // KYXO_PSWD_HEADER_LEN bytes, whichever comes first.
    while (pos < static_cast<size_t>(got) && pos < KYXO_PSWD_HEADER_LEN)
      if (data[pos++] == '\n') break;
    while (rc == 0 && pos < static_cast<size_t>(got)) {
      int count = data[pos] - '0';
      // Checked before decrypting: the count must be 1 to 8, a whole record must remain, and the
      // password must stay within KYXO_PSWD_MAX, which leaves room for the terminator.
      if (count < 1 || count > BLOCK || static_cast<size_t>(got) - pos < RECORD ||
          len + static_cast<size_t>(count) > KYXO_PSWD_MAX) {
        rc = RC_NOFILE; /* a record the format never produces */
        break;
      }
      if (gQelApiObjP->dqelDecryptEx(QelApiStatusObjP, key, reinterpret_cast<char*>(data + pos + 1),
                                     plain) != 0) {
        rc = RC_NOFILE;
        break;
      }
      // Only count characters of the block belong to the password; the rest is the writer's zero
      // padding.
      memcpy(password + len, plain, static_cast<size_t>(count));
      len += static_cast<size_t>(count);
      pos += RECORD;
    }
  }
  kyxoWipe(plain, sizeof plain);
  kyxoWipe(data, sizeof data);
  if (rc != 0) {
    // Wipes the characters decoded before the bad record. The caller's buffer must therefore hold
    // KYXO_PSWD_SIZE bytes, however short the password is.
    kyxoWipe(password, KYXO_PSWD_SIZE);
    KYXTRACE(TR_ORCLEVEL0, "pskyxoReadPswdFromFile(): %s is not a valid password file\n", path);
    return rc;
  }
  // A file with a header and no records gives an empty password and still returns 0.
  password[len] = '\0';
  return 0;
}

// dir must be the directory of path, as pskyxoGetFileName delivers them: dir is created when
// missing and decides the owner, while the temporary file is made next to path.
int16_t pskyxoWritePswdToFile(char* dir, char* path, char* password, uint32_t* key) {
  if (!dir || !path || !*path || !password || !key || !gQelApiObjP) return -1;
  size_t plen = strlen(password);
  if (plen > KYXO_PSWD_MAX) return -1;

  char d[PATH_SIZE];
  snprintf(d, sizeof d, "%s", dir);
  size_t dl = strlen(d);
  while (dl > 1 && d[dl - 1] == '/') d[--dl] = '\0';
  DIR* dp = opendir(d);
  if (dp) {
    closedir(dp);
  } else if (errno == ENOENT) {
    // Creates the last directory level only; a missing parent ends in RC_DIR_CREATE.
    if (mkdir(d, 0700) != 0) return RC_DIR_CREATE;
  } else {
    return RC_DIR_EXAMINE;
  }

  /* The file's bytes: header, then one record per chunk of 8 characters,
     ending after the first chunk shorter than 8. */
  unsigned char data[FILE_MAX];
  size_t n = 0;
  memcpy(data, KYXO_PSWD_HEADER, KYXO_PSWD_HEADER_LEN);
  n = KYXO_PSWD_HEADER_LEN;
  char chunk[BLOCK];
  int16_t rc = 0;
  // A password of 11 characters gives two records, '8' with a full block and '3' with a padded
  // one, 18 bytes after the header. One of 16 gives two full records, and the loop ends because
  // off reaches plen.
  for (size_t off = 0; off < plen;) {
    size_t count = plen - off < size_t{BLOCK} ? plen - off : size_t{BLOCK};
    memset(chunk, 0, sizeof chunk);
    memcpy(chunk, password + off, count);
    data[n] = static_cast<unsigned char>('0' + count);
    if (gQelApiObjP->dqelEncryptEx(QelApiStatusObjP, key, chunk,
                                   reinterpret_cast<char*>(data + n + 1)) != 0) {
      rc = -1;
      break;
    }
    n += RECORD;
    off += count;
    if (count < BLOCK) break;
  }
  kyxoWipe(chunk, sizeof chunk);

  /* Written to a private file in the same directory and renamed into place. */
  char tmp[PATH_SIZE + 8];
  int fd = -1;
  if (rc == 0) {
    if (snprintf(tmp, sizeof tmp, "%s.XXXXXX", path) >= static_cast<int>(sizeof tmp)) {
      rc = -1;
    } else {
      fd = mkostemp(tmp, O_CLOEXEC);
      if (fd < 0) rc = -1;
    }
  }
  if (rc == 0) {
    struct stat dst;
    bool ok = fchmod(fd, 0600) == 0;
    /* Written by root: the file belongs to the directory's owner. */
    if (ok && geteuid() == 0)
      ok = stat(d, &dst) == 0 && fchown(fd, dst.st_uid, dst.st_gid) == 0;
    // The data is forced to disk before the rename, so that the final name does not come to stand
    // for a file whose contents were never stored.
    ok = ok && writeAll(fd, data, n) && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    // rename swaps the file in one step, so a reader finds either the old file or the complete new
    // one. It needs both names on one file system, hence the temporary file beside path.
    if (ok && rename(tmp, path) != 0) ok = false;
    if (!ok) {
      unlink(tmp);
      rc = -1;
    }
  }
  kyxoWipe(data, sizeof data);
  if (rc != 0) KYXTRACE(TR_ORCLEVEL0, "pskyxoWritePswdToFile(): cannot write %s\n", path);
  return rc;
}

int16_t pskyxoReadPswd(char* password, orcObj_t* ctx, int takeOver) {
  char dir[PATH_SIZE];
  char path[PATH_SIZE];
  uint32_t key[2] = {0, 0};
  pskyxoGetFileName(dir, path, ctx);
  pskyxoSetKey(key, ctx);
  int16_t rc = pskyxoReadPswdFromFile(path, password, key);
  // The key is no longer needed once the file is read, so it is wiped before the result is looked
  // at and no return path skips it.
  kyxoWipe(key, sizeof key);
  if (rc != 0) {
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - rc = %d\n", "pskyxoReadPswd()", rc);
    return rc;
  }
  if (takeOver) {
    char saved[PATH_SIZE + 8];
    int sn = snprintf(saved, sizeof saved, "%s.save", path);
    // After the rename the next start finds no file under the usual name. A failed rename is
    // reported but does not fail the call, since the password has already been read.
    if (sn < 0 || sn >= static_cast<int>(sizeof saved) || rename(path, saved) != 0) {
      char* text = nullptr;
      nlsprintf(text, 2629, path, saved);
      if (text) {
        kyxoErrorMsg(text, 0);
        nlprintf(2, text);
        free(text);
      }
    }
  }
  return 0;
}

// Builds path and key from ctx the same way as pskyxoReadPswd, which is what lets that function
// find and decode the file later. The two must change together.
int16_t pskyxoUpdatePswd(char* password, orcObj_t* ctx) {
  char dir[PATH_SIZE];
  char path[PATH_SIZE];
  uint32_t key[2] = {0, 0};
  pskyxoGetFileName(dir, path, ctx);
  pskyxoSetKey(key, ctx);
  int16_t rc = pskyxoWritePswdToFile(dir, path, password, key);
  kyxoWipe(key, sizeof key);
  return rc;
}
