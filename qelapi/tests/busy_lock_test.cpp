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

// Another process holds the catalog's write lock from start() until stop().
struct LockHolder {
    pid_t pid = -1;
    int hold = -1;
    bool start(const std::string& repo) {
        int ready[2], held[2];
        if (pipe(ready) != 0 || pipe(held) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            close(ready[0]);
            close(held[1]);
            int fd = open((repo + "/catalog.lock").c_str(), O_RDWR);
            char c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &c, 1) != 1) _exit(1);
            while (read(held[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(held[0]);
        hold = held[1];
        char c = 0;
        bool ok = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
        return ok;
    }
    void stop() {
        if (hold >= 0) close(hold);
        hold = -1;
        int st = 0;
        if (pid > 0) waitpid(pid, &st, 0);
        pid = -1;
    }
    ~LockHolder() { stop(); }
};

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

    LockHolder holder;
    ASSERT_TRUE(holder.start(env.repo));

    size_t before = threads();
    int busy = 0;
    for (int i = 0; i < 200; ++i) busy += qelLogEventEx(h, &in, &out) == QEL_RC_BUSY;
    size_t after = threads();
    holder.stop();
    EXPECT_EQ(busy, 200);
    EXPECT_EQ(after, before);
    EXPECT_EQ(qelLogEventEx(h, &in, &out), 0);  // the lock let go, the next write goes through
    qelCleanUp(1);
}

// A filespace update that leaves every column it sets as it is needs no write: it answers
// while another process holds the write lock; one that changes a column still waits for it.
TEST(BusyLock, AFilespaceUpdateThatChangesNothingNeedsNoWriteLock) {
    Env env("BUSYTIMEOUT 50\n");
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    S_qelFSUpd upd;
    std::memset(&upd, 0, sizeof upd);
    upd.stVersion = qelFSUpdVersion;
    upd.fsType = const_cast<char*>("ORACLE");
    upd.occupancy.lo = 4096;
    upd.capacity.lo = 9;
    upd.dbSize.hi = 1;
    std::memcpy(upd.fsAttr.unixFSAttr.fsInfo, "info", 4);
    upd.fsAttr.unixFSAttr.fsInfoLength = 4;
    const dsUint32_t all = QEL_FSUPD_FSTYPE | QEL_FSUPD_FSINFO | QEL_FSUPD_OCCUPANCY | QEL_FSUPD_CAPACITY |
                           QEL_FSUPD_DBSIZE;
    char* fs = const_cast<char*>("/fs");
    ASSERT_EQ(qelUpdateFS(h, fs, &upd, all), 0);

    LockHolder holder;
    ASSERT_TRUE(holder.start(env.repo));
    EXPECT_EQ(qelUpdateFS(h, fs, &upd, all), 0);
    EXPECT_EQ(qelUpdateFS(h, fs, &upd, QEL_FSUPD_OCCUPANCY), 0);
    EXPECT_EQ(qelUpdateFS(h, const_cast<char*>("/nosuch"), &upd, all), QEL_RC_BUSY);  // looked up under the lock
    S_qelFSUpd changed = upd;
    struct Case {
        const char* what;
        dsUint32_t action;
        void (*change)(S_qelFSUpd&);
    };
    const Case cases[] = {
        {"type", QEL_FSUPD_FSTYPE, [](S_qelFSUpd& u) { u.fsType = const_cast<char*>("OTHER"); }},
        {"info", QEL_FSUPD_FSINFO, [](S_qelFSUpd& u) { u.fsAttr.unixFSAttr.fsInfoLength = 3; }},
        {"occupancy", all, [](S_qelFSUpd& u) { u.occupancy.lo = 8192; }},
        {"capacity", QEL_FSUPD_CAPACITY, [](S_qelFSUpd& u) { u.capacity.hi = 1; }},
        {"db size", QEL_FSUPD_DBSIZE, [](S_qelFSUpd& u) { u.dbSize.lo = 1; }},
        {"a date never set", QEL_FSUPD_BACKSTARTDATE, [](S_qelFSUpd&) {}},
    };
    for (const Case& c : cases) {
        changed = upd;
        c.change(changed);
        EXPECT_EQ(qelUpdateFS(h, fs, &changed, c.action), QEL_RC_BUSY) << c.what;
    }
    holder.stop();
    changed = upd;
    changed.occupancy.lo = 8192;
    EXPECT_EQ(qelUpdateFS(h, fs, &changed, all), 0);
    qryFSData q{qryFSDataVersion, fs};
    ASSERT_EQ(qelBeginQuery(h, qtFilespace, &q), 0);
    S_qryRespFSData r;
    DataBlk b{DataBlkVersion, sizeof r, 0, reinterpret_cast<char*>(&r)};
    ASSERT_EQ(qelGetNextQObj(h, &b), QEL_RC_MORE_DATA);
    EXPECT_EQ(id64(r.occupancy), 8192u);
    EXPECT_EQ(id64(r.dbSize), 1ull << 32);
    EXPECT_EQ(qelGetNextQObj(h, &b), QEL_RC_FINISHED);
    EXPECT_EQ(qelEndQuery(h), 0);
    qelCleanUp(1);
}

}  // namespace
