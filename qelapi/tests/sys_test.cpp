// The system-call seam: an observer sees every call that changes the repository, a gate
// fails the one it picks; the fork generation tells an inherited object.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/qelapi.h"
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

void observe(const qel::sys::Call& c, long result) {
    gSeen.push_back(Seen{c.op, c.path ? c.path : "", c.path2 ? c.path2 : "", result});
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
        for (const Seen& s : gSeen)
            if (s.op == op && s.path == path && (path2.empty() || s.path2 == path2) && s.result >= 0) return true;
        return false;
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
#endif

}  // namespace
