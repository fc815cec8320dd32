#include "qelapi/qelcrc.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qel {
namespace {

constexpr uint32_t kPoly = 0x82F63B78u;  // reflected Castagnoli polynomial

// Multiplies a and b modulo the polynomial (reflected bit order; x^0 is the top bit).
constexpr uint32_t mulModP(uint32_t a, uint32_t b) {
    uint32_t p = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) p ^= b;
        b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
    }
    return p;
}

// x^e modulo the polynomial.
constexpr uint32_t xPow(uint64_t e) {
    uint32_t r = 1u << 31, sq = 1u << 30;  // x^0, x^1
    for (; e != 0; e >>= 1) {
        if (e & 1) r = mulModP(r, sq);
        sq = mulModP(sq, sq);
    }
    return r;
}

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

constexpr Tables kTables = makeTables();

uint32_t crcTables(uint32_t crc, const unsigned char* p, size_t len) {
    while (len >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        w ^= crc;
        crc = kTables.t[7][w & 0xFF] ^ kTables.t[6][(w >> 8) & 0xFF] ^ kTables.t[5][(w >> 16) & 0xFF] ^
              kTables.t[4][(w >> 24) & 0xFF] ^ kTables.t[3][(w >> 32) & 0xFF] ^
              kTables.t[2][(w >> 40) & 0xFF] ^ kTables.t[1][(w >> 48) & 0xFF] ^ kTables.t[0][w >> 56];
        p += 8;
        len -= 8;
    }
    while (len--) crc = (crc >> 8) ^ kTables.t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

#if defined(__x86_64__)
// x^(8n): the operator that runs a register over n zero bytes.
constexpr uint32_t zerosOp(size_t n) { return xPow(static_cast<uint64_t>(n) * 8); }

// Byte-wise tables of the linear map "register followed by n zero bytes".
struct ShiftTable {
    uint32_t t[4][256];
};

constexpr ShiftTable makeShift(size_t n) {
    ShiftTable s{};
    uint32_t op = zerosOp(n);
    for (int k = 0; k < 4; ++k)
        for (uint32_t b = 0; b < 256; ++b) s.t[k][b] = mulModP(op, b << (8 * k));
    return s;
}

inline uint32_t shift(const ShiftTable& s, uint32_t c) {
    return s.t[0][c & 0xFF] ^ s.t[1][(c >> 8) & 0xFF] ^ s.t[2][(c >> 16) & 0xFF] ^ s.t[3][c >> 24];
}

// Three independent crc32 chains over three adjacent parts of a stretch, joined by
// shifting: the instruction's latency is hidden behind the other two chains.
constexpr size_t kLong = 8192, kShort = 256;
constexpr ShiftTable kShiftLong = makeShift(kLong);
constexpr ShiftTable kShiftShort = makeShift(kShort);

__attribute__((target("sse4.2"))) inline uint64_t word(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

__attribute__((target("sse4.2"))) uint64_t threeWay(uint64_t c0, const unsigned char*& p, size_t& len, size_t part,
                                                    const ShiftTable& sh) {
    while (len >= 3 * part) {
        uint64_t c1 = 0, c2 = 0;
        const unsigned char* end = p + part;
        do {
            c0 = __builtin_ia32_crc32di(c0, word(p));
            c1 = __builtin_ia32_crc32di(c1, word(p + part));
            c2 = __builtin_ia32_crc32di(c2, word(p + 2 * part));
            p += 8;
        } while (p < end);
        c0 = shift(sh, static_cast<uint32_t>(c0)) ^ c1;
        c0 = shift(sh, static_cast<uint32_t>(c0)) ^ c2;
        p += 2 * part;
        len -= 3 * part;
    }
    return c0;
}

__attribute__((target("sse4.2"))) uint32_t crcHard(uint32_t crc, const unsigned char* p, size_t len) {
    uint64_t c = crc;
    while (len > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        c = __builtin_ia32_crc32qi(static_cast<uint32_t>(c), *p++);
        --len;
    }
    c = threeWay(c, p, len, kLong, kShiftLong);
    c = threeWay(c, p, len, kShort, kShiftShort);
    while (len >= 8) {
        c = __builtin_ia32_crc32di(c, word(p));
        p += 8;
        len -= 8;
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    while (len--) c32 = __builtin_ia32_crc32qi(c32, *p++);
    return c32;
}

bool haveHard() {
    // cpuid leaf 1, ecx bit 20: SSE4.2 (crc32 instructions).
    static const bool have = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 20)) != 0;
    }();
    return have;
}

// Carry-less multiplication folding (AVX-512 VPCLMULQDQ), about twice the crc32 chains: the
// data is cut into 128-bit lanes, sixteen in flight; a lane is carried D bits forward onto
// the lane there by multiplying its halves with x^(D+63) and x^(D-1) modulo the polynomial
// (the product of two reflected operands comes out one bit up). The register enters by
// xor into the first four bytes. What is left is one lane with the same remainder as all
// the data before it: the crc32 instruction finishes it from a zero register.

// The two multipliers that carry a lane `bytes` forward, as the operands of vpclmulqdq.
constexpr uint64_t kLo(uint64_t bytes) { return static_cast<uint64_t>(xPow(bytes * 8 + 63)) << 32; }
constexpr uint64_t kHi(uint64_t bytes) { return static_cast<uint64_t>(xPow(bytes * 8 - 1)) << 32; }

#define KYX_FOLD_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2")))

KYX_FOLD_TARGET inline __m512i fold(__m512i x, __m512i k, __m512i next) {
    __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
    __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

constexpr size_t kFoldMin = 1024;

KYX_FOLD_TARGET uint32_t crcFold(uint32_t crc, const unsigned char* p, size_t len) {
    const __m512i k256 = _mm512_set_epi64(kHi(256), kLo(256), kHi(256), kLo(256), kHi(256), kLo(256), kHi(256),
                                          kLo(256));
    const __m512i k64 =
        _mm512_set_epi64(kHi(64), kLo(64), kHi(64), kLo(64), kHi(64), kLo(64), kHi(64), kLo(64));
    const __m512i init = _mm512_castsi128_si512(_mm_cvtsi32_si128(static_cast<int>(crc)));  // upper lanes zero
    __m512i z0 = _mm512_xor_si512(_mm512_loadu_si512(p), init);
    __m512i z1 = _mm512_loadu_si512(p + 64);
    __m512i z2 = _mm512_loadu_si512(p + 128);
    __m512i z3 = _mm512_loadu_si512(p + 192);
    p += 256;
    len -= 256;
    while (len >= 256) {
        z0 = fold(z0, k256, _mm512_loadu_si512(p));
        z1 = fold(z1, k256, _mm512_loadu_si512(p + 64));
        z2 = fold(z2, k256, _mm512_loadu_si512(p + 128));
        z3 = fold(z3, k256, _mm512_loadu_si512(p + 192));
        p += 256;
        len -= 256;
    }
    z0 = fold(z0, k64, z1);
    z0 = fold(z0, k64, z2);
    z0 = fold(z0, k64, z3);
    while (len >= 64) {
        z0 = fold(z0, k64, _mm512_loadu_si512(p));
        p += 64;
        len -= 64;
    }
    // Four lanes into the last one: carried 48, 32 and 16 bytes forward.
    const __m512i kLanes = _mm512_set_epi64(0, 0, kHi(16), kLo(16), kHi(32), kLo(32), kHi(48), kLo(48));
    __m512i lo = _mm512_clmulepi64_epi128(z0, kLanes, 0x00);
    __m512i hi = _mm512_clmulepi64_epi128(z0, kLanes, 0x11);
    alignas(64) uint64_t carried[8], last[8];
    _mm512_store_si512(carried, _mm512_xor_si512(lo, hi));
    _mm512_store_si512(last, z0);
    uint64_t c = __builtin_ia32_crc32di(0, carried[0] ^ carried[2] ^ carried[4] ^ last[6]);
    c = __builtin_ia32_crc32di(c, carried[1] ^ carried[3] ^ carried[5] ^ last[7]);
    return crcHard(static_cast<uint32_t>(c), p, len);
}

bool haveFold() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") &&
                             __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.2");
    return have;
}
#endif

}  // namespace

uint32_t crc32cBy(int path, uint32_t crc, const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
#if defined(__x86_64__)
    if (path >= 2 && len >= kFoldMin && haveFold()) return ~crcFold(crc, p, len);
    if (path >= 1 && haveHard()) return ~crcHard(crc, p, len);
#else
    (void)path;
#endif
    return ~crcTables(crc, p, len);
}

uint32_t crc32c(uint32_t crc, const void* data, size_t len) { return crc32cBy(2, crc, data, len); }

uint32_t crc32cShiftOp(uint64_t len) { return xPow(len * 8); }

uint32_t crc32cCombine(uint32_t crcA, uint32_t crcB, uint32_t shiftOp) { return mulModP(crcA, shiftOp) ^ crcB; }

}  // namespace qel
