/* Test shim, preloaded into the processes of a test: records what a power cut
 * keeps of the tree below QELTEST_PC_ROOT, where only what was synced
 * survives. A file's content survives as it was at its last fsync (copied
 * then); a directory's entries survive as they were at its last fsync (listed
 * then). Every call that changes the tree is a point where the power may go.
 * All processes append to the log QELTEST_PC_LOG under one lock, so the lines
 * are in the order the calls happened:
 *   F <ino> <blob>                 a file's content as synced (blob: a copy)
 *   L <ino> [<name> <ino> d|f]...  a directory's entries as synced
 *   D <ino>                        an inode lost its last name
 *   P <call> <path>                a change not yet durable
 *   M <text>                       a mark of the program (powercut_mark)
 * Fields are separated by tabs. Calls outside the tree go straight through. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static const char* root(void) { return getenv("QELTEST_PC_ROOT"); }

static int inTree(const char* abs) {
    const char* r = root();
    if (!r || !*r || !getenv("QELTEST_PC_LOG")) return 0;
    size_t n = strlen(r);
    return strncmp(abs, r, n) == 0 && (abs[n] == '/' || abs[n] == '\0');
}

/* The absolute form of a path given to a call (its last part not resolved). */
static void absPath(int dirfd, const char* p, char* out) {
    if (p[0] == '/') {
        snprintf(out, PATH_MAX, "%s", p);
        return;
    }
    char base[PATH_MAX] = "";
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base)) base[0] = '\0';
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        ssize_t n = readlink(link, base, sizeof base - 1);
        base[n > 0 ? n : 0] = '\0';
    }
    snprintf(out, PATH_MAX, "%s/%s", base, p);
}

static int fdPath(int fd, char* out) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, PATH_MAX - 1);
    if (n <= 0) return -1;
    out[n] = '\0';
    return 0;
}

static int lockLog(void) {
    char p[PATH_MAX];
    snprintf(p, sizeof p, "%s.lock", getenv("QELTEST_PC_LOG"));
    int fd = open(p, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
    return fd;
}

static void unlockLog(int fd) {
    if (fd >= 0) close(fd); /* lets the lock go */
}

static void logLine(const char* line) {
    int fd = open(getenv("QELTEST_PC_LOG"), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t n = strlen(line);
    if (write(fd, line, n) != (ssize_t)n) { /* the test finds the log short */
    }
    close(fd);
}

static void logChange(const char* call, const char* path) {
    char line[PATH_MAX + 64];
    snprintf(line, sizeof line, "P\t%s\t%s\n", call, path);
    logLine(line);
}

static void logDeath(const struct stat* st) {
    char line[64];
    snprintf(line, sizeof line, "D\t%llu\n", (unsigned long long)st->st_ino);
    logLine(line);
}

/* The file's content now, as a blob beside the log. */
static void snapFile(int fd, const struct stat* st) {
    static unsigned long count;
    char src[64], blob[PATH_MAX];
    snprintf(src, sizeof src, "/proc/self/fd/%d", fd);
    snprintf(blob, sizeof blob, "%s.%ld.%lu", getenv("QELTEST_PC_LOG"), (long)getpid(), ++count);
    int in = open(src, O_RDONLY | O_CLOEXEC);
    int out = open(blob, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    char buf[65536];
    ssize_t n;
    while (in >= 0 && out >= 0 && (n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, (size_t)n) != n) break;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    char line[PATH_MAX + 64];
    snprintf(line, sizeof line, "F\t%llu\t%s\n", (unsigned long long)st->st_ino, blob);
    logLine(line);
}

/* The directory's entries now. */
static void snapDir(const char* path, const struct stat* st) {
    DIR* d = opendir(path);
    if (!d) return;
    size_t cap = 4096, len = 0;
    char* line = malloc(cap);
    if (!line) {
        closedir(d);
        return;
    }
    len = (size_t)snprintf(line, cap, "L\t%llu", (unsigned long long)st->st_ino);
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat es;
        if (fstatat(dirfd(d), e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(es.st_mode) && !S_ISREG(es.st_mode)) continue;
        size_t need = len + strlen(e->d_name) + 48;
        if (need > cap) {
            char* more = realloc(line, cap = need * 2);
            if (!more) break;
            line = more;
        }
        len += (size_t)snprintf(line + len, cap - len, "\t%s\t%llu\t%c", e->d_name, (unsigned long long)es.st_ino,
                                S_ISDIR(es.st_mode) ? 'd' : 'f');
    }
    closedir(d);
    if (len + 2 <= cap) {
        line[len++] = '\n';
        line[len] = '\0';
        logLine(line);
    }
    free(line);
}

static int syncAndRecord(int fd, int (*real)(int)) {
    char path[PATH_MAX];
    struct stat st;
    if (fdPath(fd, path) != 0 || !inTree(path) || fstat(fd, &st) != 0) return real(fd);
    int lk = lockLog();
    int rc = real(fd);
    int e = errno;
    if (rc == 0 && S_ISDIR(st.st_mode)) snapDir(path, &st);
    else if (rc == 0 && S_ISREG(st.st_mode) && st.st_nlink > 0) snapFile(fd, &st);
    unlockLog(lk);
    errno = e;
    return rc;
}

int fsync(int fd) { return syncAndRecord(fd, REAL(fsync)); }
int fdatasync(int fd) { return syncAndRecord(fd, REAL(fdatasync)); }

/* A call that removes or replaces the name `victim` (AT_FDCWD-relative or
   absolute): recorded with the death of its inode when that was its last name. */
#define CHANGE(call, dirfd, victim, invoke)                                               \
    do {                                                                               \
        char abs_[PATH_MAX];                                                           \
        absPath(dirfd, victim, abs_);                                                  \
        if (!inTree(abs_)) return invoke;                                              \
        int lk_ = lockLog();                                                           \
        struct stat st_;                                                               \
        int had_ = fstatat(dirfd, victim, &st_, AT_SYMLINK_NOFOLLOW) == 0;             \
        int rc_ = invoke;                                                              \
        int e_ = errno;                                                                \
        if (rc_ == 0) {                                                                \
            logChange(call, abs_);                                                     \
            if (had_ && (S_ISDIR(st_.st_mode) || st_.st_nlink <= 1)) logDeath(&st_);   \
        }                                                                              \
        unlockLog(lk_);                                                                \
        errno = e_;                                                                    \
        return rc_;                                                                    \
    } while (0)

int unlink(const char* p) { CHANGE("unlink", AT_FDCWD, p, REAL(unlink)(p)); }
int unlinkat(int d, const char* p, int flags) { CHANGE("unlinkat", d, p, REAL(unlinkat)(d, p, flags)); }
int rmdir(const char* p) { CHANGE("rmdir", AT_FDCWD, p, REAL(rmdir)(p)); }

/* A rename replaces its target: the target's inode dies unless it is the
   source's. */
static int renameCommon(int od, const char* o, int nd, const char* n, int (*invoke)(void*), void* arg) {
    char absO[PATH_MAX], absN[PATH_MAX];
    absPath(od, o, absO);
    absPath(nd, n, absN);
    if (!inTree(absO) && !inTree(absN)) return invoke(arg);
    int lk = lockLog();
    struct stat so, sn;
    int haveO = fstatat(od, o, &so, AT_SYMLINK_NOFOLLOW) == 0;
    int haveN = fstatat(nd, n, &sn, AT_SYMLINK_NOFOLLOW) == 0;
    int rc = invoke(arg);
    int e = errno;
    if (rc == 0) {
        logChange("rename", absN);
        if (haveN && !(haveO && so.st_ino == sn.st_ino && so.st_dev == sn.st_dev) && sn.st_nlink <= 1)
            logDeath(&sn);
    }
    unlockLog(lk);
    errno = e;
    return rc;
}

struct RenameArgs {
    int od, nd;
    const char *o, *n;
};
static int doRename(void* a) {
    struct RenameArgs* r = (struct RenameArgs*)a;
    return REAL(renameat)(r->od, r->o, r->nd, r->n);
}
int rename(const char* o, const char* n) {
    struct RenameArgs a = {AT_FDCWD, AT_FDCWD, o, n};
    return renameCommon(AT_FDCWD, o, AT_FDCWD, n, doRename, &a);
}
int renameat(int od, const char* o, int nd, const char* n) {
    struct RenameArgs a = {od, nd, o, n};
    return renameCommon(od, o, nd, n, doRename, &a);
}

/* Calls that add a name: points where the power may go. */
#define ADD(call, dirfd, p, invoke)                          \
    do {                                                     \
        char abs_[PATH_MAX];                                 \
        absPath(dirfd, p, abs_);                             \
        if (!inTree(abs_)) return invoke;                    \
        int lk_ = lockLog();                                 \
        int rc_ = invoke;                                    \
        int e_ = errno;                                      \
        if (rc_ == 0) logChange(call, abs_);                 \
        unlockLog(lk_);                                      \
        errno = e_;                                          \
        return rc_;                                          \
    } while (0)

int link(const char* o, const char* n) { ADD("link", AT_FDCWD, n, REAL(link)(o, n)); }
int mkdir(const char* p, mode_t m) { ADD("mkdir", AT_FDCWD, p, REAL(mkdir)(p, m)); }

/* A mark of the program, in order with the calls (found with dlsym). */
void powercut_mark(const char* text) {
    if (!getenv("QELTEST_PC_LOG")) return;
    int lk = lockLog();
    char line[512];
    snprintf(line, sizeof line, "M\t%s\n", text);
    logLine(line);
    unlockLog(lk);
}
