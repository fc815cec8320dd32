// Object data and its chunk checksums: what a backup stores and what a restore checks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/qelcrc.h"
#include "qelapi/qelread.h"

namespace {

constexpr size_t kChunk = qel::kSumChunk;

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
    // The checksums a backup in pieces of `piece` bytes stores.
    std::string sums(size_t piece = 65536 + 17) const {
        qel::SumWriter w;
        for (size_t off = 0; off < bytes.size(); off += piece) w.add(bytes.data() + off, std::min(piece, bytes.size() - off));
        return w.blob();
    }
    uint32_t whole() const { return qel::crc32c(0, bytes.data(), bytes.size()); }
    void flip(size_t at) const {
        int fd = open(path.c_str(), O_RDWR);
        unsigned char c = static_cast<unsigned char>(bytes[at] ^ 0x20);
        EXPECT_EQ(pwrite(fd, &c, 1, static_cast<off_t>(at)), 1);
        close(fd);
    }
    void mend(size_t at) const {
        int fd = open(path.c_str(), O_RDWR);
        EXPECT_EQ(pwrite(fd, &bytes[at], 1, static_cast<off_t>(at)), 1);
        close(fd);
    }
};

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// The stored form: the chunk size, then each chunk's CRC32C, four bytes each, lowest first;
// the object's checksum follows from them, however the data came in.
TEST(SumWriter, StoresEachChunksChecksumAndJoinsThemIntoTheWhole) {
    std::mt19937_64 rng(3);
    for (size_t n : {size_t{0}, size_t{1}, kChunk - 1, kChunk, kChunk + 1, 3 * kChunk + 17}) {
        std::vector<unsigned char> d(n);
        for (auto& b : d) b = static_cast<unsigned char>(rng());
        for (size_t piece : {size_t{1000}, size_t{4096}, kChunk, size_t{300000}}) {
            if (n > 100000 && piece == 1000) continue;
            qel::SumWriter w;
            for (size_t off = 0; off < n; off += piece) w.add(d.data() + off, std::min(piece, n - off));
            std::string b = w.blob();
            size_t chunks = (n + kChunk - 1) / kChunk;
            ASSERT_EQ(b.size(), 4 + 4 * chunks) << n;
            EXPECT_EQ(le32(b, 0), kChunk);
            for (size_t c = 0; c < chunks; ++c)
                EXPECT_EQ(le32(b, 4 + 4 * c), qel::crc32c(0, d.data() + c * kChunk, std::min(kChunk, n - c * kChunk)))
                    << n << " chunk " << c;
            EXPECT_EQ(w.whole(), qel::crc32c(0, d.data(), n)) << n << " in pieces of " << piece;
        }
    }
}

// Reads the whole object in blocks of `block`: every byte as stored.
void readAll(const DataFile& f, size_t block, const std::string& sums) {
    int fd = open(f.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    qel::ObjectReader r;
    ASSERT_TRUE(r.open(fd, f.bytes.size(), f.whole(), sums));
    std::vector<unsigned char> buf(block);
    size_t off = 0;
    for (;;) {
        std::fill(buf.begin(), buf.end(), 0xAA);
        size_t got = 0;
        qel::ObjectReader::Result res = r.read(buf.data(), block, got);
        ASSERT_TRUE(res == qel::ObjectReader::kMore || res == qel::ObjectReader::kLast) << block << " at " << off;
        ASSERT_EQ(got, std::min(block, f.bytes.size() - off)) << block << " at " << off;
        ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<long>(got), f.bytes.begin() + static_cast<long>(off)))
            << block << " at " << off;
        off += got;
        if (res == qel::ObjectReader::kLast) break;
    }
    EXPECT_EQ(off, f.bytes.size());
    size_t got = 1;
    EXPECT_EQ(r.read(buf.data(), block, got), qel::ObjectReader::kLast);  // and again: the end, no data
    EXPECT_EQ(got, 0u);
    close(fd);
}

TEST(ObjectReader, ReadsEveryByteAtEveryBlockSizeWithAndWithoutChunkChecksums) {
    DataFile f((3 << 20) + 17);
    for (const std::string& sums : {f.sums(), std::string()})
        for (size_t block : {size_t{4095}, size_t{4096}, size_t{65535}, size_t{65536}, size_t{65536 + 4096 + 1},
                             size_t{262144}, size_t{262147}, size_t{1} << 20, size_t{4} << 20})
            readAll(f, block, sums);
    DataFile empty(0);
    readAll(empty, 4096, empty.sums());
    readAll(empty, 4096, "");
}

// A byte damaged in any chunk: every buffer handed out before holds the stored bytes and
// none of the damaged chunk; the read that reaches into that chunk fails, and so does
// every read after it, at block sizes that match the chunks and ones that do not.
TEST(ObjectReader, ADamagedChunkIsRefusedBeforeAnyOfItsBytesAndEveryLaterReadFails) {
    const size_t n = 20 * kChunk + 1000;
    for (size_t at : {size_t{0}, kChunk - 1, kChunk, 5 * kChunk + 77, 13 * kChunk + 4095, n - 1}) {
        DataFile f(n);
        std::string sums = f.sums();
        f.flip(at);
        size_t chunkStart = at / kChunk * kChunk;
        for (size_t block : {size_t{262144}, size_t{100000}, size_t{4096}, size_t{1} << 20}) {
            int fd = open(f.path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            qel::ObjectReader r;
            ASSERT_TRUE(r.open(fd, n, f.whole(), sums));
            std::vector<unsigned char> buf(block);
            size_t off = 0, got = 0;
            qel::ObjectReader::Result res;
            while ((res = r.read(buf.data(), block, got)) == qel::ObjectReader::kMore) {
                ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<long>(got),
                                       f.bytes.begin() + static_cast<long>(off)));
                off += got;
            }
            EXPECT_EQ(res, qel::ObjectReader::kDamaged) << "at " << at << " block " << block;
            EXPECT_EQ(got, 0u);
            EXPECT_LE(off, chunkStart) << "at " << at << " block " << block;
            EXPECT_GT(off + block, chunkStart) << "at " << at << " block " << block;
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(r.read(buf.data(), block, got), qel::ObjectReader::kDamaged);
                EXPECT_EQ(got, 0u);
            }
            close(fd);
        }
    }
}

// A refusal stands when the data reads right again (a passing fault of the disk): the
// reader, left inside a chunk or a buffer by the refusal, hands out nothing more.
TEST(ObjectReader, ARefusalStandsWhenTheDataReadsRightAgain) {
    const size_t n = 6 * kChunk + 500;
    for (bool chunks : {true, false}) {
        for (size_t block : {size_t{100000}, size_t{4096}, size_t{1} << 20}) {
            DataFile f(n);
            size_t at = chunks ? 3 * kChunk + 10 : n - 1;
            f.flip(at);
            int fd = open(f.path.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            qel::ObjectReader r;
            ASSERT_TRUE(r.open(fd, n, f.whole(), chunks ? f.sums() : std::string()));
            std::vector<unsigned char> buf(block);
            size_t got = 0;
            qel::ObjectReader::Result res;
            while ((res = r.read(buf.data(), block, got)) == qel::ObjectReader::kMore) {
            }
            ASSERT_EQ(res, qel::ObjectReader::kDamaged) << "chunks " << chunks << " block " << block;
            f.mend(at);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(r.read(buf.data(), block, got), qel::ObjectReader::kDamaged)
                    << "chunks " << chunks << " block " << block << " read " << i;
                EXPECT_EQ(got, 0u);
            }
            close(fd);
        }
    }
}

// Without chunk checksums the object's checksum is checked when the data ends: the last
// buffer is withheld, and every later read fails as well.
TEST(ObjectReader, WithoutChunkChecksumsTheLastBufferWaitsForTheWholeChecksum) {
    DataFile f(3 * kChunk + 5);
    f.flip(kChunk + 3);
    int fd = open(f.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    qel::ObjectReader r;
    ASSERT_TRUE(r.open(fd, f.bytes.size(), f.whole(), ""));
    std::vector<unsigned char> buf(kChunk);
    size_t got = 0, off = 0;
    while (r.read(buf.data(), buf.size(), got) == qel::ObjectReader::kMore) off += got;
    EXPECT_EQ(off, 3 * kChunk);
    EXPECT_EQ(r.read(buf.data(), buf.size(), got), qel::ObjectReader::kDamaged);
    EXPECT_EQ(got, 0u);
    close(fd);
}

// A file shorter than the object, or a read error: the failure, then the same again.
TEST(ObjectReader, AShortFileOrAReadErrorFailsAndStaysFailed) {
    DataFile f(300000);
    const std::string stored = f.sums();
    ASSERT_EQ(truncate(f.path.c_str(), 200000), 0);
    for (const std::string& sums : {stored, std::string()}) {
        int fd = open(f.path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        qel::ObjectReader r;
        ASSERT_TRUE(r.open(fd, 300000, f.whole(), sums));
        std::vector<unsigned char> buf(150000);
        size_t got = 0;
        EXPECT_EQ(r.read(buf.data(), buf.size(), got), qel::ObjectReader::kMore);
        EXPECT_EQ(got, 150000u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(r.read(buf.data(), buf.size(), got), qel::ObjectReader::kMissing) << sums.size();
            EXPECT_EQ(got, 0u);
        }
        close(fd);

        qel::ObjectReader bad;
        ASSERT_TRUE(bad.open(fd, 300000, f.whole(), sums));  // closed: EBADF
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(bad.read(buf.data(), buf.size(), got), qel::ObjectReader::kFailed);
            EXPECT_EQ(bad.err(), EBADF);
        }
    }
}

// Checksums that cannot be those of the object are refused at the open.
TEST(ObjectReader, ChecksumsOfAnotherSizeOrChunkAreRefused) {
    DataFile f(3 * kChunk);
    std::string ok = f.sums();
    qel::ObjectReader r;
    EXPECT_TRUE(r.open(-1, 3 * kChunk, 0, ok));
    EXPECT_FALSE(r.open(-1, 3 * kChunk + 1, 0, ok));  // one chunk missing
    EXPECT_FALSE(r.open(-1, 2 * kChunk, 0, ok));      // one too many
    EXPECT_FALSE(r.open(-1, 3 * kChunk, 0, ok.substr(0, ok.size() - 1)));
    EXPECT_FALSE(r.open(-1, 3 * kChunk, 0, "ab"));
    std::string odd = ok;
    odd[0] = 1;  // a chunk size that is no power of two
    EXPECT_FALSE(r.open(-1, 3 * kChunk, 0, odd));
    std::string big = ok;
    big[3] = 0x10;  // 256 MiB + 64 KiB
    EXPECT_FALSE(r.open(-1, 3 * kChunk, 0, big));
}

}  // namespace
