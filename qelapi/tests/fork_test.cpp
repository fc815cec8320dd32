// A process that forks while a backup or a restore is open: what the child inherited is
// the parent's, and nothing the child does reaches it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"
#include "testbed/spawn.h"

using namespace qeltest;

namespace {

DataBlk block(const std::string& data, size_t off, size_t len) {
    DataBlk b;
    std::memset(&b, 0, sizeof b);
    b.stVersion = DataBlkVersion;
    b.bufferLen = static_cast<dsUint32_t>(len);
    b.bufferPtr = const_cast<char*>(data.data() + off);
    return b;
}

// In the child: a set-up and a clean-up, as an agent's start-up that is refused does; the
// parent's handle refused; a session of its own that backs up and restores an object; the
// clean-up. The exit code names the step that failed.
int childWork(Env& env, dsUint32_t parentHandle) {
    alarm(20);  // a child that hangs ends
    if (env.setUp() != 0) return 10;
    if (qelCleanUp(1) != 0) return 11;
    DataBlk b = block("x", 0, 1);
    if (qelSendData(parentHandle, &b) != QEL_RC_INVALID_HANDLE) return 12;
    if (env.setUp() != 0) return 16;
    dsUint32_t h = 0;
    if (env.signOn(h) != 0) return 17;
    const std::string mine = pattern(200000, 9);
    if (backup(h, objName("/fs", "/", "/child"), mine).rc != 0) return 13;
    auto rows = query(h, objName("/fs", "/", "/child"));
    std::string back;
    if (rows.size() != 1 || restore(h, rows[0].objId, back) != 0 || back != mine) return 14;
    if (qelCleanUp(1) != 0) return 15;
    return 0;
}

TEST(Fork, AChildLeavesTheParentsOpenBackupAlone) {
    Env env;
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    const std::string data = pattern(3 << 20, 4);
    S_qelObjName name = objName("/fs", "/", "/parent");
    ASSERT_EQ(qelBeginTxn(h), 0);
    mcBindKey mc;
    std::memset(&mc, 0, sizeof mc);
    mc.stVersion = mcBindKeyVersion;
    ASSERT_EQ(qelBindMC(h, &name, stBackup, &mc), 0);
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.stVersion = ObjAttrVersion;
    attr.sizeEstimate.lo = static_cast<dsUint32_t>(data.size());
    ASSERT_EQ(qelSendObj(h, stBackupMountWait, nullptr, &name, &attr, nullptr), 0);
    const size_t half = data.size() / 2;
    DataBlk first = block(data, 0, half);
    ASSERT_EQ(qelSendData(h, &first), 0);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(childWork(env, h));
    EXPECT_EQ(testbed::waitExitWithin(pid, 40), 0);

    DataBlk rest = block(data, half, data.size() - half);
    ASSERT_EQ(qelSendData(h, &rest), 0);
    ASSERT_EQ(qelEndSendObj(h), 0);
    dsUint16_t reason = 0;
    ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, &reason), 0) << reason;
    auto rows = query(h, name);
    ASSERT_EQ(rows.size(), 1u);
    std::string back;
    ASSERT_EQ(restore(h, rows[0].objId, back), 0);
    EXPECT_TRUE(back == data);
    EXPECT_EQ(query(h, objName("/fs", "/", "/child")).size(), 1u);
    std::string out;
    EXPECT_EQ(env.admin({"verify"}, "", &out), 0) << out;
    qelCleanUp(1);
}

// A long object is read by two threads at once in the parent; the child's clean-up
// neither waits for them nor disturbs them.
TEST(Fork, AChildOfARestoreEndsAndTheParentsRestoreCompletes) {
    Env env;
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    const std::string data = pattern((9 << 20) + 5, 6);
    ASSERT_EQ(backup(h, objName("/fs", "/", "/long"), data, 1 << 20).rc, 0);
    auto rows = query(h, objName("/fs", "/", "/long"));
    ASSERT_EQ(rows.size(), 1u);

    qelGetList list;
    std::memset(&list, 0, sizeof list);
    list.stVersion = qelGetListVersion;
    list.numObjId = 1;
    list.objId = &rows[0].objId;
    ASSERT_EQ(qelBeginGetData(h, 1, gtBackup, &list), 0);
    std::string buf(256 << 10, '\0'), back;
    DataBlk b;
    std::memset(&b, 0, sizeof b);
    b.stVersion = DataBlkVersion;
    b.bufferLen = static_cast<dsUint32_t>(buf.size());
    b.bufferPtr = &buf[0];
    ASSERT_EQ(qelGetObj(h, &rows[0].objId, &b), QEL_RC_MORE_DATA);
    back.append(buf, 0, b.numBytes);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(qelGetData(h, &b), QEL_RC_MORE_DATA);
        back.append(buf, 0, b.numBytes);
    }
    usleep(2000);  // the parent's helper goes to sleep, waiting for the next block

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(childWork(env, h));
    EXPECT_EQ(testbed::waitExitWithin(pid, 40), 0) << "-1: the child hung";

    dsInt16_t rc;
    while ((rc = qelGetData(h, &b)) == QEL_RC_MORE_DATA) back.append(buf, 0, b.numBytes);
    ASSERT_EQ(rc, QEL_RC_FINISHED);
    back.append(buf, 0, b.numBytes);
    EXPECT_EQ(qelEndGetObj(h), 0);
    EXPECT_EQ(qelEndGetData(h), 0);
    EXPECT_TRUE(back == data);
    qelCleanUp(1);
}

}  // namespace
