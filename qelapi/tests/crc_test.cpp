// CRC32C of object data: stored checksums must never change, whatever path computes them.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/qelcrc.h"

namespace {

// Bit by bit, straight from the polynomial.
uint32_t reference(uint32_t crc, const unsigned char* p, size_t n) {
    // The register is inverted on entry and again on return, so the two cancel when one result is
    // passed to the next call: reference(reference(0, a), b) equals the checksum of a followed by
    // b. With n of 0 the value comes back unchanged.
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        // Bits go low end first, so the constant is the bit-reversed polynomial and the shift is
        // to the right.
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    }
    return ~crc;
}

// The portable routine reads bytes, never words: evaluated by the compiler, where memory has
// no byte order, it gives the known values, so it gives them on a big-endian machine too.
constexpr std::array<unsigned char, 40> counting(int from, int step) {
    std::array<unsigned char, 40> a{};
    for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<unsigned char>(from + step * static_cast<int>(i));
    return a;
}
constexpr std::array<unsigned char, 40> kAsc = counting(0, 1), kDesc = counting(31, -1);
constexpr unsigned char kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(qel::crc32cPortable(0, kDigits, 9) == 0xE3069283u, "bytes in order");
static_assert(qel::crc32cPortable(0, kAsc.data(), 32) == 0x46DD794Eu, "words of ascending bytes");
static_assert(qel::crc32cPortable(0, kDesc.data(), 32) == 0x113FDB5Cu, "words of descending bytes");
static_assert(qel::crc32cPortable(qel::crc32cPortable(0, kAsc.data(), 13), kAsc.data() + 13, 19) == 0x46DD794Eu,
              "continued at an odd length");

// Every routine the CPU runs, the portable one first.
std::vector<int> routines() {
    std::vector<int> r;
    for (int k = 0; k < qel::kCrcRoutines; ++k)
        if (qel::crc32cHas(k)) r.push_back(k);
    return r;
}

TEST(Crc32c, TheChosenRoutineIsOneTheCpuRuns) {
    EXPECT_TRUE(qel::crc32cHas(qel::kCrcPortable));
    EXPECT_TRUE(qel::crc32cHas(qel::crc32cChosen()));
    std::printf("routines run here:");
    for (int k : routines()) std::printf(" %d", k);
    std::printf("; chosen %d\n", qel::crc32cChosen());
}

TEST(Crc32c, KnownVectors) {
    std::vector<unsigned char> asc(32), desc(32);
    for (int i = 0; i < 32; ++i) {
        asc[i] = static_cast<unsigned char>(i);
        desc[i] = static_cast<unsigned char>(31 - i);
    }
    const std::vector<unsigned char> zeros(32, 0), ones(32, 0xFF);
    const std::string digits = "123456789";
    struct Case {
        const void* p;
        size_t n;
        uint32_t want;
    } cases[] = {
        {"", 0, 0},
        {digits.data(), digits.size(), 0xE3069283u},
        {zeros.data(), zeros.size(), 0x8A9136AAu},
        {ones.data(), ones.size(), 0x62A8AB43u},
        {asc.data(), asc.size(), 0x46DD794Eu},
        {desc.data(), desc.size(), 0x113FDB5Cu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qel::crc32c(0, c.p, c.n), c.want) << c.n;
        EXPECT_EQ(qel::crc32cPortable(0, static_cast<const unsigned char*>(c.p), c.n), c.want) << c.n;
        for (int path : routines()) EXPECT_EQ(qel::crc32cBy(path, 0, c.p, c.n), c.want) << c.n;
    }
}

// Every length around the stretch sizes of the parallel chains, of the folding lanes and of
// the rounds that folds and chains share, at every alignment, in one call and continued
// across pieces of odd sizes: each routine against the bit-by-bit reference and the
// portable routine.
TEST(Crc32c, EqualsReferenceOnRandomBuffers) {
    std::mt19937_64 rng(20240611);
    std::vector<unsigned char> buf((3 << 16) + 64);
    for (auto& b : buf) b = static_cast<unsigned char>(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 80; ++n) lengths.push_back(n);
    for (size_t base : {256u * 3, 1024u, 1024u + 64, 1024u + 256, 4096u + 192, 8192u * 3, 8192u * 6, 8704u,
                        8704u * 2, 12800u, 12800u * 3, 12800u + 8704u}) {
        for (size_t d = 0; d <= 16; ++d) {
            lengths.push_back(base + d);
            lengths.push_back(base - d);
        }
    }
    for (int i = 0; i < 60; ++i) lengths.push_back(static_cast<size_t>(rng() % (3 << 16)));
    lengths.push_back(3 << 16);
    for (size_t n : lengths) {
        for (size_t off : {0, 1, 2, 3, 4, 5, 6, 7, 8 + static_cast<int>(rng() % 56), 63}) {
            const unsigned char* p = buf.data() + off;
            uint32_t want = reference(0, p, n);
            ASSERT_EQ(qel::crc32cPortable(0, p, n), want) << "length " << n << " offset " << off;
            ASSERT_EQ(qel::crc32c(0, p, n), want) << "length " << n << " offset " << off;
            for (int path : routines())
                ASSERT_EQ(qel::crc32cBy(path, 0, p, n), want) << "path " << path << " length " << n << " offset " << off;
        }
        uint32_t seed = static_cast<uint32_t>(rng());
        const unsigned char* p = buf.data() + 3;
        uint32_t want = reference(seed, p, n);
        for (int path : routines()) {
            uint32_t c = seed;
            for (size_t done = 0, step = 1; done < n; step = step * 7 + 5) {
                size_t k = std::min(step % 40000 + 1, n - done);
                c = qel::crc32cBy(path, c, p + done, k);
                done += k;
            }
            ASSERT_EQ(c, want) << "path " << path << " length " << n << " in pieces";
        }
    }
}

// Two stretches checksummed apart and joined give the checksum of the whole, at every cut.
TEST(Crc32c, CombineJoinsStretchesChecksummedApart) {
    std::mt19937_64 rng(7);
    std::vector<unsigned char> buf(300000);
    for (auto& b : buf) b = static_cast<unsigned char>(rng());
    // Cuts at 0 and at the full size leave one stretch empty.
    std::vector<size_t> cuts = {0, 1, 7, 8, 4096, 131072, 150000, buf.size() - 1, buf.size()};
    for (int i = 0; i < 20; ++i) cuts.push_back(static_cast<size_t>(rng() % buf.size()));
    for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x1234567u}) {
        uint32_t whole = reference(seed, buf.data(), buf.size());
        for (size_t cut : cuts) {
            uint32_t a = qel::crc32c(seed, buf.data(), cut);
            // Only the first stretch carries the seed. The second starts from 0, and the shift
            // operator is built from its length, not the first's: a cut at 4096 needs the operator
            // for 295904 bytes.
            uint32_t b = qel::crc32c(0, buf.data() + cut, buf.size() - cut);
            EXPECT_EQ(qel::crc32cCombine(a, b, qel::crc32cShiftOp(buf.size() - cut)), whole) << cut;
        }
    }
}

}  // namespace
