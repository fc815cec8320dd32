// Reads of object data with their checksum, long blocks in two parts on two threads.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/qelcrc.h"
#include "qelapi/qelread.h"

namespace {

struct DataFile {
    std::string path;
    std::vector<unsigned char> bytes;
    explicit DataFile(size_t n) : bytes(n) {
        std::mt19937_64 rng(n);
        for (auto& b : bytes) b = static_cast<unsigned char>(rng());
        char tmpl[] = "/tmp/qelread-XXXXXX";
        int fd = mkstemp(tmpl);
        path = tmpl;
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), n), static_cast<ssize_t>(n));
        close(fd);
    }
    ~DataFile() { unlink(path.c_str()); }
};

// Reads the whole file in blocks of `block`, checking every byte and the checksum.
void readAllChecked(qel::PairReader& r, const DataFile& f, size_t block, bool pause) {
    int fd = open(f.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> buf(block);
    uint32_t crc = 0;
    for (size_t off = 0; off < f.bytes.size(); off += block) {
        size_t n = std::min(block, f.bytes.size() - off);
        std::fill(buf.begin(), buf.end(), 0xAA);
        ASSERT_EQ(r.read(fd, off, buf.data(), n, crc), 0) << block << " at " << off;
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<long>(n), f.bytes.begin() + static_cast<long>(off)))
            << block << " at " << off;
        if (pause) std::this_thread::sleep_for(std::chrono::microseconds(300));  // the helper falls asleep
    }
    EXPECT_EQ(crc, qel::crc32c(0, f.bytes.data(), f.bytes.size())) << block;
    close(fd);
}

TEST(PairReader, ReadsEveryByteAndChecksumsAtEveryBlockSize) {
    DataFile f((3 << 20) + 17);
    qel::PairReader r;
    for (size_t block : {size_t{4095}, size_t{65535}, size_t{65536}, size_t{65536 + 4096 + 1}, size_t{262144},
                         size_t{262147}, size_t{1} << 20, size_t{4} << 20})
        readAllChecked(r, f, block, false);
    readAllChecked(r, f, 262144, true);
}

TEST(PairReader, AFileShorterThanAskedOrAReadErrorFails) {
    DataFile f(200000);
    qel::PairReader r;
    int fd = open(f.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> buf(300000);
    uint32_t crc = 0;
    // The file ends inside the second half, then inside the first one.
    EXPECT_EQ(r.read(fd, 0, buf.data(), 300000, crc), -1);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(r.read(fd, 150000, buf.data(), 200000, crc), -1);
    EXPECT_EQ(errno, 0);
    close(fd);
    EXPECT_EQ(r.read(fd, 0, buf.data(), 100000, crc), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(qel::readChecked(fd, 0, buf.data(), 10, crc), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
