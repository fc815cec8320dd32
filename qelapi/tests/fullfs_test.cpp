// A repository on a filesystem with no byte left: removals still work (they
// free the space the next backups need).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

namespace qeltest {
namespace {

dsInt16_t removeById(dsUint32_t h, const dsStruct64_t& id, dsUint16_t& reason) {
    qelDelInfo del;
    std::memset(&del, 0, sizeof del);
    del.backIDInfo.stVersion = delInfoVersion;
    del.backIDInfo.objId = id;
    reason = 0;
    dsInt16_t rc = qelBeginTxn(h);
    if (rc == 0) rc = qelDeleteObj(h, dtBackupID, del);
    dsInt16_t end = qelEndTxn(h, rc == 0 ? QEL_VOTE_COMMIT : QEL_VOTE_ABORT, &reason);
    return rc ? rc : end;
}

// The catalog's log copied into the catalog and the disk filled: a removal
// must still commit, and the space it frees takes the next backup.
TEST(FullFilesystem, RemovalsWorkWithNoByteFree) {
    Env env;
    Tmpfs fs(env.root + "/small", 8);
    if (!fs.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << strerror(errno);
    ASSERT_NO_FATAL_FAILURE(repositoryOn(env, fs));
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    const int kPieces = 40;
    for (int i = 0; i < kPieces; ++i)
        ASSERT_EQ(backup(h, objName("/fs", "/", "/p" + std::to_string(i)), pattern(40000, i)).rc, 0) << i;
    qelCleanUp(1);
    fs.fill();
    ASSERT_EQ(fs.freeBytes(), 0u);

    ASSERT_EQ(env.setUp(), 0);
    h = env.session();
    for (int i = 0; i < kPieces; i += 2) {
        auto rows = query(h, objName("/fs", "/", "/p" + std::to_string(i)));
        ASSERT_EQ(rows.size(), 1u) << i;
        dsUint16_t reason = 0;
        ASSERT_EQ(removeById(h, rows[0].objId, reason), 0) << "removal " << i << " reason " << reason;
        EXPECT_TRUE(query(h, objName("/fs", "/", "/p" + std::to_string(i)), QEL_ANY_MATCH).empty());
    }
    // What the removals freed takes a backup, and the catalog is whole.
    EXPECT_EQ(backup(h, objName("/fs", "/", "/after"), pattern(30000, 99)).rc, 0);
    qelCleanUp(1);
    std::string out;
    EXPECT_EQ(env.admin({"verify"}, "", &out), 0) << out;
    // qeladmin's removal of a node works on a full disk too.
    fs.fill();
    EXPECT_EQ(env.admin({"remove-node", "NODE1"}, "", &out), 0) << out;
}

}  // namespace
}  // namespace qeltest
