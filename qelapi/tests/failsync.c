/* Test shim, preloaded into a worker: fsync of the directory named by
 * QELTEST_FAIL_DIR_FSYNC fails with EIO (a name ending in '/' names every
 * directory below it). Everything else goes to the real fsync. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int failing(int fd) {
    const char* want = getenv("QELTEST_FAIL_DIR_FSYNC");
    struct stat st;
    if (!want || !*want || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    size_t w = strlen(want);
    return want[w - 1] == '/' ? strncmp(path, want, w) == 0 && path[w] != '\0' : strcmp(path, want) == 0;
}

int fsync(int fd) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    if (failing(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}
