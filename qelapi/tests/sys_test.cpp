// The system-call seam: an observer sees every call that changes the repository, a gate
// fails the one it picks; the fork generation tells an inherited object.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/qelapi.h"
#include "qelapi/qelcrypto.h"
#include "qelapi/qelpswd.h"
#include "qelapi/qelrepo.h"
#include "qelapi/qelsys.h"

namespace {

TEST(Sys, AForkedChildSeesItsParentsObjectsAsInherited) {
    unsigned mine = qel::sys::generation();
    EXPECT_FALSE(qel::sys::inherited(mine));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        bool ok = qel::sys::inherited(mine) && !qel::sys::inherited(qel::sys::generation());
        pid_t grand = fork();  // and its own child in turn
        if (grand == 0) _exit(qel::sys::inherited(mine) ? 0 : 1);
        int st = 0;
        ok = ok && waitpid(grand, &st, 0) == grand && WIFEXITED(st) && WEXITSTATUS(st) == 0;
        _exit(ok ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_FALSE(qel::sys::inherited(mine));
}

#ifdef KYX_FAULT_INJECTION
struct Seen {
    qel::sys::Op op;
    std::string path, path2;
    long result;
};
std::vector<Seen> gSeen;

// A call by descriptor is seen with the descriptor's path.
std::string pathOf(const qel::sys::Call& c) {
    if (c.path) return c.path;
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", c.fd);
    ssize_t n = c.fd >= 0 ? readlink(link, path, sizeof path - 1) : -1;
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

void observe(const qel::sys::Call& c, long result) {
    gSeen.push_back(Seen{c.op, pathOf(c), c.path2 ? c.path2 : "", result});
}

int failLinks(const qel::sys::Call& c) { return c.op == qel::sys::Op::link ? EIO : 0; }

struct SysSeam : ::testing::Test {
    std::string base;
    void SetUp() override {
        char tmpl[] = "/tmp/qelsys-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        gSeen.clear();
    }
    void TearDown() override {
        qel::sys::setObserver(nullptr);
        qel::sys::setGate(nullptr);
        std::system(("rm -rf " + base).c_str());
    }
    bool saw(qel::sys::Op op, const std::string& path, const std::string& path2 = "") const {
        return at(op, path, path2) < gSeen.size();
    }
    // The index of the first such call that succeeded (gSeen.size(): none).
    size_t at(qel::sys::Op op, const std::string& path, const std::string& path2 = "") const {
        for (size_t i = 0; i < gSeen.size(); ++i) {
            const Seen& s = gSeen[i];
            if (s.op == op && s.path == path && (path2.empty() || s.path2 == path2) && s.result >= 0) return i;
        }
        return gSeen.size();
    }
};

TEST_F(SysSeam, TheObserverSeesTheCallsThatMakeARepository) {
    qel::sys::setObserver(observe);
    std::string repo = base + "/repo";
    ASSERT_EQ(qel::createRepository(repo, nullptr), 0);
    qel::sys::setObserver(nullptr);
    using qel::sys::Op;
    EXPECT_TRUE(saw(Op::mkdir, repo));
    EXPECT_TRUE(saw(Op::mkdir, repo + "/data"));
    EXPECT_TRUE(saw(Op::mkdir, repo + "/staging"));
    EXPECT_TRUE(saw(Op::open, repo + "/catalog.db.new"));
    EXPECT_TRUE(saw(Op::link, repo + "/catalog.db.new", repo + "/catalog.db"));
    EXPECT_TRUE(saw(Op::unlink, repo + "/catalog.db.new"));
    size_t syncs = 0;
    for (const Seen& s : gSeen) syncs += s.op == Op::sync;
    EXPECT_GE(syncs, 4u);  // each new directory into its parent, the catalog's name into the repository
}

TEST_F(SysSeam, TheGateFailsTheCallItPicksWithoutRunningIt) {
    qel::sys::setGate(failLinks);
    qel::sys::setObserver(observe);
    std::string repo = base + "/repo";
    std::string err;
    EXPECT_EQ(qel::createRepository(repo, &err), QEL_RC_REPOSITORY_IO);
    qel::sys::setGate(nullptr);
    qel::sys::setObserver(nullptr);
    struct stat st;
    EXPECT_NE(stat((repo + "/catalog.db").c_str(), &st), 0) << "the failed link ran";
    EXPECT_NE(stat((repo + "/catalog.db.new").c_str(), &st), 0) << "the new catalog was left behind";
    bool linked = false;
    for (const Seen& s : gSeen) linked = linked || s.op == qel::sys::Op::link;
    EXPECT_FALSE(linked) << "the observer saw a call that did not run";
    EXPECT_TRUE(saw(qel::sys::Op::unlink, repo + "/catalog.db.new"));
    EXPECT_EQ(qel::createRepository(repo, nullptr), 0);  // nothing of the failed one is in the way
}

// A change in generate mode: the .prev file's name reaches the disk before the new file
// takes the old one's name, so that no order of the two renames on the disk loses both.
TEST_F(SysSeam, APasswordChangeSyncsThePreviousFileBeforeReplacingTheFile) {
    std::string repo = base + "/repo", pw = base + "/pw";
    ASSERT_EQ(qel::createRepository(repo, nullptr), 0);
    qel::Db db;
    ASSERT_EQ(db.open(repo, 1000), 0);
    {
        qel::Stmt q(db, "INSERT INTO nodes(name, pwhash, created) VALUES('NODE1', ?, 0)");
        q.bind(1, qel::hashPassword("old1"));
        ASSERT_EQ(q.run(), 0);
    }
    qel::sys::setObserver(observe);
    ASSERT_EQ(qel::changePassword(db, pw, "NODE1", "old1", "new1"), 0);
    qel::sys::setObserver(nullptr);
    db.close();
    using qel::sys::Op;
    const std::string file = qel::pwFilePath(pw, "NODE1");
    size_t toPrev = gSeen.size(), toFile = gSeen.size();
    for (size_t i = 0; i < gSeen.size(); ++i)
        if (gSeen[i].op == Op::rename && gSeen[i].result == 0) {
            if (gSeen[i].path2 == file + ".prev" && toPrev == gSeen.size()) toPrev = i;
            if (gSeen[i].path2 == file && toFile == gSeen.size()) toFile = i;
        }
    ASSERT_LT(toPrev, toFile) << "the .prev file is not placed before the new file";
    bool synced = false;
    for (size_t i = toPrev + 1; i < toFile; ++i) synced = synced || (gSeen[i].op == Op::sync && gSeen[i].path == pw);
    EXPECT_TRUE(synced) << "no sync of the password directory between the two renames";
}

// SQLite's own calls on the catalog: a commit's writes and sync of the log, and the sync of
// the directory that holds the log's name, in that order.
TEST_F(SysSeam, TheObserverSeesTheCatalogsCallsThroughSqlite) {
    std::string repo = base + "/repo";
    ASSERT_EQ(qel::createRepository(repo, nullptr), 0);
    qel::Db db;
    qel::sys::setObserver(observe);
    ASSERT_EQ(db.open(repo, 1000), 0);
    ASSERT_EQ(db.exec("INSERT INTO meta(key, value) VALUES('probe', 1)"), 0);
    qel::sys::setObserver(nullptr);
    db.close();
    using qel::sys::Op;
    const std::string wal = repo + "/catalog.db-wal";
    size_t write = at(Op::write, wal), sync = at(Op::sync, wal), dir = at(Op::sync, repo);
    EXPECT_LT(write, sync) << "no write of the log before its sync";
    EXPECT_LT(sync, dir) << "no sync of the log before its directory's";
    EXPECT_LT(dir, gSeen.size()) << "the log's name never synced";
}

// The gate fails SQLite's calls as the library's: a commit whose log finds the disk full
// leaves nothing, and the same commit works once the disk has room.
int failLogWrites(const qel::sys::Call& c) {
    const char* suffix = "/catalog.db-wal";
    size_t n = c.path ? std::strlen(c.path) : 0, k = std::strlen(suffix);
    return c.op == qel::sys::Op::write && n >= k && std::strcmp(c.path + n - k, suffix) == 0 ? ENOSPC : 0;
}

TEST_F(SysSeam, TheGateFailsTheCatalogsWrites) {
    std::string repo = base + "/repo";
    ASSERT_EQ(qel::createRepository(repo, nullptr), 0);
    qel::Db db;
    ASSERT_EQ(db.open(repo, 1000), 0);
    qel::sys::setGate(failLogWrites);
    EXPECT_NE(db.exec("INSERT INTO meta(key, value) VALUES('probe', 1)"), 0);
    qel::sys::setGate(nullptr);
    qel::Db other;
    ASSERT_EQ(other.open(repo, 1000), 0);
    {
        qel::Stmt q(other, "SELECT count(*) FROM meta WHERE key='probe'");
        ASSERT_EQ(q.step(), SQLITE_ROW);
        EXPECT_EQ(q.i64(0), 0) << "a commit whose log was never written is there";
    }
    EXPECT_EQ(db.exec("INSERT INTO meta(key, value) VALUES('probe', 1)"), 0);
}
#endif

}  // namespace
