// Restores: the exact bytes and codes of every qelGetData, damaged data refused at its block,
// on the caller's thread, objects of catalogs made before the chunk checksums.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

// Flips the bits `mask` of the byte at `at` in `file`.
void flipByte(const std::string& file, off_t at, char mask) {
    int fd = open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << file;
    char c;
    ASSERT_EQ(pread(fd, &c, 1, at), 1);
    c ^= mask;
    ASSERT_EQ(pwrite(fd, &c, 1, at), 1);
    close(fd);
}

// Object sizes around the restore buffer of 64 KiB, with the code of every
// qelGetData: 2200 while data remains, 121 with the last bytes (or none).
TEST_F(Api, BackupAndRestoreTheExactBytes) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    struct Case {
        size_t size;
        size_t sendBuf;
        std::vector<dsInt16_t> codes;
    } cases[] = {
        {0, 65536, {121}},
        {1, 65536, {121}},
        {65535, 4096, {121}},
        {65536, 65536, {121}},
        {65537, 65536, {2200, 121}},
        {200000, 32768, {2200, 2200, 2200, 121}},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        std::string ll = "/obj" + std::to_string(c.size);
        std::string data = pattern(c.size, seed++);
        SendResult s = backup(h, objName("/fs", "/", ll), data, c.sendBuf);
        ASSERT_EQ(s.rc, 0) << s.step;
        auto rows = query(h, objName("/fs", "/", ll));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(id64(rows[0].sizeEstimate), c.size);
        EXPECT_EQ(rows[0].objState, QEL_ACTIVE);
        EXPECT_STREQ(rows[0].mcName, "DEFAULT");
        EXPECT_STREQ(rows[0].owner, "oracle");
        EXPECT_STREQ(rows[0].objInfo, "stStream");
        EXPECT_EQ(rows[0].objInfolen, 255);
        EXPECT_NE(rows[0].insDate.year, 0);
        std::string back;
        std::vector<dsInt16_t> codes;
        EXPECT_EQ(restore(h, rows[0].objId, back, 65536, &codes), 0);
        EXPECT_EQ(codes, c.codes) << c.size;
        EXPECT_TRUE(back == data) << c.size;
    }
}

TEST_F(Api, DamagedDataIsAnErrorNeverReturnedAsGood) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(backup(h, objName("/fs", "/", "/a"), pattern(100000, 1)).rc, 0);
    ASSERT_EQ(backup(h, objName("/fs", "/", "/b"), pattern(100000, 2)).rc, 0);
    auto a = query(h, objName("/fs", "/", "/a"));
    auto b = query(h, objName("/fs", "/", "/b"));
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(flipByte(env.dataFile(a[0].objId), 70000, 0x40));
    ASSERT_EQ(truncate(env.dataFile(b[0].objId).c_str(), 5000), 0);  // cut b short
    std::string data;
    std::vector<dsInt16_t> codes;
    EXPECT_EQ(restore(h, a[0].objId, data, 65536, &codes), QEL_RC_CHECKSUM);
    EXPECT_EQ(codes.back(), QEL_RC_CHECKSUM);
    EXPECT_EQ(restore(h, b[0].objId, data), QEL_RC_DATA_MISSING);

    // A byte flipped in the first block, inside a block or in the last one is found before
    // its block is handed out.
    const std::string longData = pattern((9 << 20) + 5, 3);
    for (size_t at : {size_t{100}, size_t{(5 << 18) + (3 << 16)}, size_t{(9 << 20) + 4}}) {
        std::string ll = "/long" + std::to_string(at);
        ASSERT_EQ(backup(h, objName("/fs", "/", ll), longData).rc, 0);
        auto c = query(h, objName("/fs", "/", ll));
        ASSERT_EQ(c.size(), 1u);
        for (size_t buf : {size_t{256} << 10, size_t{100000}, size_t{1} << 20}) {
            ASSERT_EQ(restore(h, c[0].objId, data, buf), 0) << buf;
            EXPECT_TRUE(data == longData) << buf;
        }
        ASSERT_NO_FATAL_FAILURE(flipByte(env.dataFile(c[0].objId), static_cast<off_t>(at), 0x01));
        codes.clear();
        EXPECT_EQ(restore(h, c[0].objId, data, 256 << 10, &codes), QEL_RC_CHECKSUM) << at;
        EXPECT_EQ(codes.back(), QEL_RC_CHECKSUM);
        EXPECT_EQ(data.size(), at / (256 << 10) * (256 << 10)) << at;  // the blocks before the damaged one
    }
    std::string out;
    EXPECT_EQ(env.admin({"verify"}, "", &out), 6);
    EXPECT_NE(out.find("5 bad"), std::string::npos) << out;
}

struct Restore : ::testing::Test {
    Env env;
    void SetUp() override { ASSERT_EQ(env.setUp(), 0); }

    // Begins a restore of the one object.
    void begin(dsUint32_t h, dsStruct64_t& id) {
        qelGetList list;
        std::memset(&list, 0, sizeof list);
        list.stVersion = qelGetListVersion;
        list.numObjId = 1;
        list.objId = &id;
        ASSERT_EQ(qelBeginGetData(h, 1, gtBackup, &list), 0);
    }
    // Opens the object for a restore.
    void open(dsUint32_t h, dsStruct64_t& id) {
        ASSERT_NO_FATAL_FAILURE(begin(h, id));
        ASSERT_EQ(qelGetObj(h, &id, nullptr), QEL_RC_MORE_DATA);
    }
    dsInt16_t get(dsUint32_t h, std::vector<char>& buf, dsUint32_t& got) {
        DataBlk d;
        std::memset(&d, 0, sizeof d);
        d.stVersion = DataBlkVersion;
        d.bufferLen = static_cast<dsUint32_t>(buf.size());
        d.bufferPtr = buf.data();
        dsInt16_t rc = qelGetData(h, &d);
        got = d.numBytes;
        return rc;
    }
    void flip(const dsStruct64_t& id, size_t at) { flipByte(env.dataFile(id), static_cast<off_t>(at), 0x10); }
    void catalog(const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((env.repo + "/catalog.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << ": " << sql;
        sqlite3_free(err);
        sqlite3_close(db);
    }
    dsStruct64_t store(dsUint32_t h, const std::string& ll, const std::string& data, size_t buf) {
        EXPECT_EQ(backup(h, objName("/fs", "/", ll), data, buf).rc, 0);
        auto rows = query(h, objName("/fs", "/", ll));
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? dsStruct64_t{0, 0} : rows[0].objId;
    }
};

size_t threads() {
    size_t n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// A restore starts no thread: counted after the open and after every block of a long
// object read in blocks of 1 MiB.
TEST_F(Restore, StartsNoThread) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    const std::string data = pattern((24 << 20) + 3, 9);
    dsStruct64_t id = store(h, "/long", data, 1 << 20);
    const size_t before = threads();
    ASSERT_GT(before, 0u);
    open(h, id);
    EXPECT_LE(threads(), before) << "after qelGetObj";
    std::vector<char> buf(1 << 20);
    std::string back;
    dsUint32_t got = 0;
    dsInt16_t rc;
    while ((rc = get(h, buf, got)) == QEL_RC_MORE_DATA) {
        back.append(buf.data(), got);
        ASSERT_LE(threads(), before) << "after " << back.size() << " bytes";
    }
    EXPECT_EQ(rc, QEL_RC_FINISHED);
    back.append(buf.data(), got);
    EXPECT_TRUE(back == data);
    EXPECT_EQ(qelEndGetObj(h), 0);
    EXPECT_EQ(qelEndGetData(h), 0);
    EXPECT_LE(threads(), before);
}

// A byte damaged in any block of an object of several: refused at the block that holds it,
// at the backup's block size and at another; no damaged byte is handed out, and every read
// after the refusal is refused too.
TEST_F(Restore, ADamagedByteIsRefusedAtItsBlockAndEveryLaterReadFails) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    const size_t kBackupBlock = 256 << 10;
    const std::string data = pattern(8 * kBackupBlock + 1000, 4);
    int n = 0;
    for (size_t at : {size_t{10}, 3 * kBackupBlock + 70000, 8 * kBackupBlock + 999}) {
        dsStruct64_t id = store(h, "/d" + std::to_string(++n), data, kBackupBlock);
        flip(id, at);
        for (size_t block : {kBackupBlock, size_t{100000}}) {
            open(h, id);
            std::vector<char> buf(block);
            size_t handed = 0;
            dsUint32_t got = 0;
            dsInt16_t rc;
            while ((rc = get(h, buf, got)) == QEL_RC_MORE_DATA) {
                ASSERT_EQ(std::memcmp(buf.data(), data.data() + handed, got), 0) << handed;
                handed += got;
            }
            EXPECT_EQ(rc, QEL_RC_CHECKSUM) << "at " << at << " block " << block;
            EXPECT_EQ(got, 0u);
            EXPECT_LE(handed, at) << "block " << block;
            if (block == kBackupBlock) EXPECT_EQ(handed, at / block * block) << "the block of the damage";
            else EXPECT_LT(at - handed, block + (64 << 10)) << "a block before the damage";
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(get(h, buf, got), QEL_RC_CHECKSUM) << "read " << i << " after the refusal";
                EXPECT_EQ(got, 0u);
            }
            EXPECT_EQ(qelEndGetObj(h), 0);
            EXPECT_EQ(qelEndGetData(h), 0);
        }
    }
}

// A catalog made before the chunk checksums gains their column at its first open; the
// objects stored without them restore, checked as a whole when their data ends.
TEST_F(Restore, ObjectsStoredWithoutChunkChecksumsRestoreCheckedAtTheEnd) {
    qelCleanUp(1);
    catalog("ALTER TABLE objects DROP COLUMN sums");
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    const std::string data = pattern(5 * 65536 + 123, 5);
    dsStruct64_t good = store(h, "/old", data, 65536), bad = store(h, "/olddamaged", data, 65536);
    catalog("UPDATE objects SET sums=NULL");  // as an older library stored them
    std::string back;
    EXPECT_EQ(restore(h, good, back, 100000), 0);
    EXPECT_TRUE(back == data);
    flip(bad, 1000);
    open(h, bad);
    std::vector<char> buf(65536);
    dsUint32_t got = 0;
    size_t handed = 0;
    dsInt16_t rc;
    while ((rc = get(h, buf, got)) == QEL_RC_MORE_DATA) handed += got;
    EXPECT_EQ(rc, QEL_RC_CHECKSUM);
    EXPECT_EQ(handed, 5u * 65536) << "the last buffer is withheld";
    EXPECT_EQ(get(h, buf, got), QEL_RC_CHECKSUM);
    EXPECT_EQ(get(h, buf, got), QEL_RC_CHECKSUM);
    EXPECT_EQ(qelEndGetObj(h), 0);
    EXPECT_EQ(qelEndGetData(h), 0);
}

// Checksums in the catalog that cannot be the object's refuse the open.
TEST_F(Restore, ChecksumsThatCannotBeTheObjectsRefuseTheOpen) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    dsStruct64_t id = store(h, "/x", pattern(3 * 65536, 6), 65536);
    catalog("UPDATE objects SET sums=substr(sums, 1, length(sums) - 4)");
    ASSERT_NO_FATAL_FAILURE(begin(h, id));
    EXPECT_EQ(qelGetObj(h, &id, nullptr), QEL_RC_CHECKSUM);
    EXPECT_EQ(qelEndGetData(h), 0);
}

}  // namespace
