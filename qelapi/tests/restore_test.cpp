// Restores: the exact bytes and codes of every qelGetData, damaged data.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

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
    auto path = [&](uint64_t id) {
        char p[64];
        snprintf(p, sizeof p, "/data/%02x/%016llx", static_cast<unsigned>(id & 0xFF),
                 static_cast<unsigned long long>(id));
        return env.repo + p;
    };
    {  // flip one byte of a
        int fd = open(path(id64(a[0].objId)).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        char c;
        ASSERT_EQ(pread(fd, &c, 1, 70000), 1);
        c ^= 0x40;
        ASSERT_EQ(pwrite(fd, &c, 1, 70000), 1);
        close(fd);
    }
    ASSERT_EQ(truncate(path(id64(b[0].objId)).c_str(), 5000), 0);  // cut b short
    std::string data;
    std::vector<dsInt16_t> codes;
    EXPECT_EQ(restore(h, a[0].objId, data, 65536, &codes), QEL_RC_CHECKSUM);
    EXPECT_EQ(codes.back(), QEL_RC_CHECKSUM);
    EXPECT_EQ(restore(h, b[0].objId, data), QEL_RC_DATA_MISSING);

    // A long object is read in two parts at once; a byte flipped in either part of a block, in
    // the first block or in the last one, is found and the last buffer withheld.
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
        int fd = open(path(id64(c[0].objId)).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        char ch;
        ASSERT_EQ(pread(fd, &ch, 1, static_cast<off_t>(at)), 1);
        ch ^= 0x01;
        ASSERT_EQ(pwrite(fd, &ch, 1, static_cast<off_t>(at)), 1);
        close(fd);
        codes.clear();
        EXPECT_EQ(restore(h, c[0].objId, data, 256 << 10, &codes), QEL_RC_CHECKSUM) << at;
        EXPECT_EQ(codes.back(), QEL_RC_CHECKSUM);
        EXPECT_EQ(data.size(), longData.size() - 5) << at;  // everything but the last buffer
    }
    std::string out;
    EXPECT_EQ(env.admin({"verify"}, "", &out), 6);
    EXPECT_NE(out.find("5 bad"), std::string::npos) << out;
}

}  // namespace
