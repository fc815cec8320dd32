// The fault plan's failing system calls: a write, sync or rename that fails, or a full disk,
// leaves the transaction without effect and the repository as it was.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

struct SyscallFaults : ::testing::Test {
    Env env;
    void SetUp() override {
#ifndef KYX_FAULT_INJECTION
        GTEST_SKIP() << "the library is built without the fault plan: configure with -DKYX_TEST_LAYOUT=ON";
#endif
    }
    void TearDown() override { unsetenv("QELAPI_FAULTPLAN"); }
    size_t files(const std::string& sub) {
        size_t n = 0;
        for (const std::string& d : listDir(env.repo + "/data")) n += listDir(env.repo + "/data/" + d).size();
        if (sub == "data") return n;
        return stagedFiles(env.repo);
    }
};

TEST_F(SyscallFaults, AFailedWriteSyncOrRenameStoresNothing) {
    struct Case {
        std::string plan;
        const char* step;
        dsUint16_t reason;
    };
    const std::string staging = env.repo + "/staging/", data = env.repo + "/data/";
    const Case cases[] = {
        {"write 3 ENOSPC " + staging + "\n", "qelSendData", QEL_REASON_NO_SPACE},  // the disk is full
        {"write 1+ EDQUOT " + staging + "\n", "qelSendData", QEL_REASON_NO_SPACE},  // not the catalog's writes
        {"write 2 EIO " + staging + "\n", "qelSendData", QEL_REASON_WRITE_FAILED},
        {"sync 1 EIO " + data + "\n", "qelEndTxn", QEL_REASON_WRITE_FAILED},  // the data file's, once renamed
        {"sync 2 EIO " + data + "\n", "qelEndTxn", QEL_REASON_WRITE_FAILED},  // its directory's
        {"rename 1 EIO " + data + "\n", "qelEndTxn", QEL_REASON_WRITE_FAILED},
    };
    int n = 0;
    for (const Case& c : cases) {
        env.writeFaultPlan(c.plan);
        ASSERT_EQ(env.setUp(), 0);
        dsUint32_t h = env.session();
        registerFs(h, "/fs");
        S_qelObjName name = objName("/fs", "/", "/failed" + std::to_string(n++));
        // Four buffers, the first sent with qelSendObj.
        SendResult s = backup(h, name, pattern(4 * 65536, 7));
        EXPECT_EQ(s.rc, QEL_RC_CHECK_REASON) << c.plan << " failed at " << s.step;
        EXPECT_EQ(s.reason, c.reason) << c.plan;
        EXPECT_TRUE(query(h, name, QEL_ANY_MATCH).empty()) << c.plan;
        EXPECT_EQ(files("data"), 0u) << c.plan;
        EXPECT_EQ(files("staging"), 0u) << c.plan;
        qelTerminate(h);
    }
    // The failure has no effect of its own: without the plan the same names commit.
    env.writeFaultPlan("");
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    for (int i = 0; i < n; ++i) {
        S_qelObjName name = objName("/fs", "/", "/failed" + std::to_string(i));
        ASSERT_EQ(backup(h, name, pattern(4 * 65536, 7)).rc, 0) << i;
        std::string back;
        auto rows = query(h, name);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(restore(h, rows[0].objId, back), 0);
        EXPECT_TRUE(back == pattern(4 * 65536, 7));
    }
    std::string out;
    EXPECT_EQ(env.admin({"verify"}, "", &out), 0) << out;
}

// The calls are counted per rule, among those on its path only: the second object's write
// fails, not the first's.
TEST_F(SyscallFaults, TheNthCallOnAPathFails) {
    env.writeFaultPlan("rename 2 EIO " + env.repo + "/data/\n");
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    registerFs(h, "/fs");
    EXPECT_EQ(backup(h, objName("/fs", "/", "/first"), "one").rc, 0);
    SendResult s = backup(h, objName("/fs", "/", "/second"), "two");
    EXPECT_EQ(s.rc, QEL_RC_CHECK_REASON);
    EXPECT_EQ(s.reason, QEL_REASON_WRITE_FAILED);
    EXPECT_EQ(backup(h, objName("/fs", "/", "/third"), "three").rc, 0);
    EXPECT_EQ(query(h, objName("/fs", "/", "/*")).size(), 2u);
    EXPECT_EQ(files("data"), 2u);
}

// A commit syncs nothing in the staging directory all processes share: the data file is
// synced under its data path, with the directory synced next. A sync there would fail here.
TEST_F(SyscallFaults, ACommitSyncsNothingInTheStagingDirectory) {
    env.writeFaultPlan("sync 1+ EIO " + env.repo + "/staging/\n");
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    registerFs(h, "/fs");
    for (size_t size : {size_t(4096), size_t(9) << 20}) {  // a small piece; one past the write-behind
        S_qelObjName name = objName("/fs", "/", "/piece" + std::to_string(size));
        SendResult s = backup(h, name, pattern(size, 3), 1 << 20);
        ASSERT_EQ(s.rc, 0) << size << " failed at " << s.step << ", reason " << s.reason;
        auto rows = query(h, name);
        ASSERT_EQ(rows.size(), 1u);
        std::string back;
        EXPECT_EQ(restore(h, rows[0].objId, back), 0);
        EXPECT_TRUE(back == pattern(size, 3)) << size;
    }
    EXPECT_EQ(files("staging"), 0u);
    qelTerminate(h);
    std::string out;
    EXPECT_EQ(env.admin({"verify"}, "", &out), 0) << out;
}

}  // namespace
