/* Test shim, preloaded into a process: holds it at the first call
 * QELTEST_HOLD_CALL (open, opendir, unlink, rename or fsync) whose path holds
 * QELTEST_HOLD_PATH. Held, it creates QELTEST_HOLD_FLAG.held and waits until
 * QELTEST_HOLD_FLAG.go exists; then the call goes on (for unlink, rename and
 * fsync the hold comes after the call, for open and opendir before it). */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int held;

static void holdAt(const char* call, const char* path) {
    const char* c = getenv("QELTEST_HOLD_CALL");
    const char* want = getenv("QELTEST_HOLD_PATH");
    const char* flag = getenv("QELTEST_HOLD_FLAG");
    if (held || !c || !want || !flag || !path || strcmp(c, call) != 0 || !strstr(path, want)) return;
    held = 1;
    char p[PATH_MAX];
    snprintf(p, sizeof p, "%s.held", flag);
    int fd = REAL(open)(p, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    snprintf(p, sizeof p, "%s.go", flag);
    struct stat st;
    while (stat(p, &st) != 0) usleep(1000);
}

static int openCommon(int (*real)(const char*, int, ...), const char* p, int flags, va_list ap) {
    mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(ap, int) : 0;
    holdAt("open", p);
    return real(p, flags, mode);
}

int open(const char* p, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int rc = openCommon(REAL(open), p, flags, ap);
    va_end(ap);
    return rc;
}

int open64(const char* p, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int rc = openCommon(REAL(open64), p, flags, ap);
    va_end(ap);
    return rc;
}

DIR* opendir(const char* p) {
    holdAt("opendir", p);
    return REAL(opendir)(p);
}

int unlink(const char* p) {
    int rc = REAL(unlink)(p);
    holdAt("unlink", p);
    return rc;
}

int rename(const char* o, const char* n) {
    int rc = REAL(rename)(o, n);
    holdAt("rename", n);
    return rc;
}

int fsync(int fd) {
    int rc = REAL(fsync)(fd);
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n > 0) {
        path[n] = '\0';
        holdAt("fsync", path);
    }
    return rc;
}
