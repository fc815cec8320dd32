// CRC32C (Castagnoli) of object data, hardware-assisted where the CPU has it.
#ifndef QELAPI_QELCRC_H
#define QELAPI_QELCRC_H

#include <cstddef>
#include <cstdint>

namespace qel {

// Continues a CRC32C over `len` bytes; start with 0. The fastest routine the CPU runs,
// chosen once.
uint32_t crc32c(uint32_t crc, const void* data, size_t len);

// The routines, each giving the same values:
enum CrcRoutine : int {
    kCrcPortable = 0,  // tables, any CPU
    kCrcInstr = 1,     // three chains of the SSE4.2 crc32 instruction
    kCrcFold = 2,      // carry-less folding with 512-bit VPCLMULQDQ (AVX-512)
    kCrcFused256 = 3,  // 256-bit VPCLMULQDQ folds interleaved with three crc32 chains
    kCrcFused512 = 4,  // the same with 512-bit folds
    kCrcRoutines = 5,
};
// Whether the CPU runs `routine`.
bool crc32cHas(int routine);
// The same by one routine; a routine the CPU lacks falls back to the portable one.
uint32_t crc32cBy(int routine, uint32_t crc, const void* data, size_t len);
// The routine crc32c uses.
int crc32cChosen();

// Joining two stretches checksummed apart: crc32c(crc32c(c, A), B) equals
// crc32cCombine(crc32c(c, A), crc32c(0, B), crc32cShiftOp(|B|)).
uint32_t crc32cShiftOp(uint64_t len);
uint32_t crc32cCombine(uint32_t crcA, uint32_t crcB, uint32_t shiftOp);

namespace crcdetail {

constexpr uint32_t kPoly = 0x82F63B78u;  // reflected Castagnoli polynomial

struct Tables {
    uint32_t t[8][256];
};

constexpr Tables makeTables() {
    Tables tb{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
        tb.t[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s) tb.t[s][i] = (tb.t[s - 1][i] >> 8) ^ tb.t[0][tb.t[s - 1][i] & 0xFF];
    return tb;
}

inline constexpr Tables kTables = makeTables();

// Eight bytes as the number whose lowest byte is the first: the same on every byte order.
constexpr uint64_t firstByteLow(const unsigned char* p) {
    return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 | static_cast<uint64_t>(p[2]) << 16 |
           static_cast<uint64_t>(p[3]) << 24 | static_cast<uint64_t>(p[4]) << 32 |
           static_cast<uint64_t>(p[5]) << 40 | static_cast<uint64_t>(p[6]) << 48 |
           static_cast<uint64_t>(p[7]) << 56;
}

// Eight bytes a step by tables, on the register as it is kept (inverted).
constexpr uint32_t tablesRaw(uint32_t crc, const unsigned char* p, size_t len) {
    const auto& t = kTables.t;
    while (len >= 8) {
        uint64_t w = firstByteLow(p) ^ crc;
        crc = t[7][w & 0xFF] ^ t[6][(w >> 8) & 0xFF] ^ t[5][(w >> 16) & 0xFF] ^ t[4][(w >> 24) & 0xFF] ^
              t[3][(w >> 32) & 0xFF] ^ t[2][(w >> 40) & 0xFF] ^ t[1][(w >> 48) & 0xFF] ^ t[0][w >> 56];
        p += 8;
        len -= 8;
    }
    while (len--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

}  // namespace crcdetail

// The portable routine. It reads bytes, never words, so it can run at compile time, where
// memory has no byte order.
constexpr uint32_t crc32cPortable(uint32_t crc, const unsigned char* p, size_t len) {
    return ~crcdetail::tablesRaw(~crc, p, len);
}

}  // namespace qel

#endif
