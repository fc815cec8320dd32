// A catalog whose write lock another process holds: each write waits until the busy
// timeout and answers busy, and leaves nothing behind in the caller's process.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

size_t threads() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (struct dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

TEST(BusyLock, TimedOutWaitsLeaveNoThreadBehind) {
    Env env("BUSYTIMEOUT 50\n");
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    qelLogExIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelLogExInVersion;
    in.logType = logServer;
    in.message = const_cast<char*>("event");
    qelLogExOut_t out{};
    ASSERT_EQ(qelLogEventEx(h, &in, &out), 0);

    // Another process holds the lock until the pipe closes.
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(ready[0]);
        close(hold[1]);
        int fd = open((env.repo + "/catalog.lock").c_str(), O_RDWR);
        char c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(1);
        while (read(hold[0], &c, 1) > 0) {
        }
        _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    size_t before = threads();
    int busy = 0;
    for (int i = 0; i < 200; ++i) busy += qelLogEventEx(h, &in, &out) == QEL_RC_BUSY;
    size_t after = threads();
    close(hold[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(busy, 200);
    EXPECT_EQ(after, before);
    EXPECT_EQ(qelLogEventEx(h, &in, &out), 0);  // the lock let go, the next write goes through
    qelCleanUp(1);
}

}  // namespace
