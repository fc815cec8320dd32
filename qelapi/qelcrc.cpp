#include "qelapi/qelcrc.h"

#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qel {
namespace {

using crcdetail::kPoly;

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

// Carry-less multiplication folding (VPCLMULQDQ): the data is cut into 128-bit lanes, many
// in flight; a lane is carried D bits forward onto the lane there by multiplying its halves
// with x^(D+63) and x^(D-1) modulo the polynomial (the product of two reflected operands
// comes out one bit up). The register enters by xor into the first four bytes. What is left
// is one lane with the same remainder as all the data before it: the crc32 instruction
// finishes it from a zero register.

// The two multipliers that carry a lane `bytes` forward, as the operands of vpclmulqdq.
constexpr uint64_t kLo(uint64_t bytes) { return static_cast<uint64_t>(xPow(bytes * 8 + 63)) << 32; }
constexpr uint64_t kHi(uint64_t bytes) { return static_cast<uint64_t>(xPow(bytes * 8 - 1)) << 32; }
// The same as constants (signed, as the intrinsics take them).
template <uint64_t Bytes>
constexpr long long kLoC = static_cast<long long>(kLo(Bytes));
template <uint64_t Bytes>
constexpr long long kHiC = static_cast<long long>(kHi(Bytes));

// The folds run on the vector units and the crc32 instruction on an integer one, so both at
// once beat either alone: a round of the fused routines is cut into a part that is folded
// (four registers, one register's width times four a step) and three parts that three
// crc32 chains take (kWords words each a step), in about the ratio of the two speeds
// here. The parts are joined by shifting (running the register over a part's length of
// zeros) and xor. Shorter data, and what is left after the rounds, go to the routines below.
constexpr size_t kSteps = 32, kWords = 6;
constexpr size_t kChainPart = 8 * kWords * kSteps;
constexpr ShiftTable kShiftChain = makeShift(kChainPart);

// One step of the three chains, at s, s + kChainPart and s + 2 kChainPart.
__attribute__((target("sse4.2"))) inline void chainStep(uint64_t c[3], const unsigned char* s) {
    for (size_t w = 0; w < kWords; ++w) {
        c[0] = __builtin_ia32_crc32di(c[0], word(s + 8 * w));
        c[1] = __builtin_ia32_crc32di(c[1], word(s + kChainPart + 8 * w));
        c[2] = __builtin_ia32_crc32di(c[2], word(s + 2 * kChainPart + 8 * w));
    }
}

// The checksum of a round from the folded part's and the chains' registers.
inline uint32_t joinChains(uint32_t folded, const uint64_t c[3]) {
    uint32_t r = shift(kShiftChain, folded) ^ static_cast<uint32_t>(c[0]);
    r = shift(kShiftChain, r) ^ static_cast<uint32_t>(c[1]);
    return shift(kShiftChain, r) ^ static_cast<uint32_t>(c[2]);
}

#define KYX_FOLD_TARGET __attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.2")))

KYX_FOLD_TARGET inline __m512i fold(__m512i x, __m512i k, __m512i next) {
    __m512i lo = _mm512_clmulepi64_epi128(x, k, 0x00);
    __m512i hi = _mm512_clmulepi64_epi128(x, k, 0x11);
    return _mm512_ternarylogic_epi64(lo, hi, next, 0x96);  // lo ^ hi ^ next
}

template <uint64_t B>
KYX_FOLD_TARGET inline __m512i k512() {
    return _mm512_set_epi64(kHiC<B>, kLoC<B>, kHiC<B>, kLoC<B>, kHiC<B>, kLoC<B>, kHiC<B>, kLoC<B>);
}

// The first 64 bytes at p with the register entered.
KYX_FOLD_TARGET inline __m512i first512(const unsigned char* p, uint32_t crc) {
    return _mm512_xor_si512(_mm512_loadu_si512(p),
                            _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
}

// The register of everything folded into the four lanes of z.
KYX_FOLD_TARGET uint32_t finish512(__m512i z) {
    // Four lanes into the last one: carried 48, 32 and 16 bytes forward.
    const __m512i kLanes = _mm512_set_epi64(0, 0, kHiC<16>, kLoC<16>, kHiC<32>, kLoC<32>, kHiC<48>, kLoC<48>);
    __m512i lo = _mm512_clmulepi64_epi128(z, kLanes, 0x00);
    __m512i hi = _mm512_clmulepi64_epi128(z, kLanes, 0x11);
    alignas(64) uint64_t carried[8], last[8];
    _mm512_store_si512(carried, _mm512_xor_si512(lo, hi));
    _mm512_store_si512(last, z);
    uint64_t c = __builtin_ia32_crc32di(0, carried[0] ^ carried[2] ^ carried[4] ^ last[6]);
    return static_cast<uint32_t>(__builtin_ia32_crc32di(c, carried[1] ^ carried[3] ^ carried[5] ^ last[7]));
}

constexpr size_t kFoldMin = 1024;

// Folding alone, 256 bytes a step.
KYX_FOLD_TARGET uint32_t crcFold(uint32_t crc, const unsigned char* p, size_t len) {
    if (len < kFoldMin) return crcHard(crc, p, len);
    const __m512i k256 = k512<256>(), k64 = k512<64>();
    __m512i z0 = first512(p, crc);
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
    return crcHard(finish512(z0), p, len);
}

bool haveFold() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq") &&
                             __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.2");
    return have;
}

// Fused, 512-bit folds: 256 bytes a fold step.
constexpr size_t kFoldPart512 = 256 * kSteps, kRound512 = kFoldPart512 + 3 * kChainPart;

KYX_FOLD_TARGET uint32_t crcFused512(uint32_t crc, const unsigned char* p, size_t len) {
    const __m512i k256 = k512<256>(), k64 = k512<64>();
    for (; len >= kRound512; p += kRound512, len -= kRound512) {
        const unsigned char* f = p;
        const unsigned char* s = p + kFoldPart512;
        __m512i z0 = first512(f, crc);
        __m512i z1 = _mm512_loadu_si512(f + 64), z2 = _mm512_loadu_si512(f + 128), z3 = _mm512_loadu_si512(f + 192);
        uint64_t c[3] = {0, 0, 0};
        chainStep(c, s);
        for (size_t step = 1; step < kSteps; ++step) {
            f += 256;
            s += 8 * kWords;
            z0 = fold(z0, k256, _mm512_loadu_si512(f));
            z1 = fold(z1, k256, _mm512_loadu_si512(f + 64));
            z2 = fold(z2, k256, _mm512_loadu_si512(f + 128));
            z3 = fold(z3, k256, _mm512_loadu_si512(f + 192));
            chainStep(c, s);
        }
        z0 = fold(z0, k64, z1);
        z0 = fold(z0, k64, z2);
        z0 = fold(z0, k64, z3);
        crc = joinChains(finish512(z0), c);
    }
    return crcFold(crc, p, len);
}

// Fused, 256-bit folds (AVX2 with VPCLMULQDQ, no AVX-512): 128 bytes a fold step.
constexpr size_t kFoldPart256 = 128 * kSteps, kRound256 = kFoldPart256 + 3 * kChainPart;

#define KYX_FUSED_TARGET __attribute__((target("avx2,vpclmulqdq,pclmul,sse4.2")))

KYX_FUSED_TARGET inline __m256i fold256(__m256i x, __m256i k, __m256i next) {
    __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
    __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

KYX_FUSED_TARGET inline __m256i load256(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KYX_FUSED_TARGET uint32_t crcFused256(uint32_t crc, const unsigned char* p, size_t len) {
    const __m256i k128 = _mm256_set_epi64x(kHiC<128>, kLoC<128>, kHiC<128>, kLoC<128>);
    const __m256i k32 = _mm256_set_epi64x(kHiC<32>, kLoC<32>, kHiC<32>, kLoC<32>);
    const __m128i k16 = _mm_set_epi64x(kHiC<16>, kLoC<16>);
    for (; len >= kRound256; p += kRound256, len -= kRound256) {
        const unsigned char* f = p;
        const unsigned char* s = p + kFoldPart256;
        __m256i z0 = _mm256_xor_si256(load256(f), _mm256_set_epi32(0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc)));
        __m256i z1 = load256(f + 32), z2 = load256(f + 64), z3 = load256(f + 96);
        uint64_t c[3] = {0, 0, 0};
        chainStep(c, s);
        for (size_t step = 1; step < kSteps; ++step) {
            f += 128;
            s += 8 * kWords;
            z0 = fold256(z0, k128, load256(f));
            z1 = fold256(z1, k128, load256(f + 32));
            z2 = fold256(z2, k128, load256(f + 64));
            z3 = fold256(z3, k128, load256(f + 96));
            chainStep(c, s);
        }
        z0 = fold256(z0, k32, z1);
        z0 = fold256(z0, k32, z2);
        z0 = fold256(z0, k32, z3);
        // The first lane carried 16 bytes forward onto the second.
        __m128i a = _mm256_castsi256_si128(z0), b = _mm256_extracti128_si256(z0, 1);
        __m128i v = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k16, 0x00), _mm_clmulepi64_si128(a, k16, 0x11)), b);
        uint64_t cf = __builtin_ia32_crc32di(0, static_cast<uint64_t>(_mm_cvtsi128_si64(v)));
        cf = __builtin_ia32_crc32di(cf, static_cast<uint64_t>(_mm_extract_epi64(v, 1)));
        crc = joinChains(static_cast<uint32_t>(cf), c);
    }
    return crcHard(crc, p, len);
}

bool haveFused() {
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq") &&
                             __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.2");
    return have;
}
#endif

uint32_t portableRaw(uint32_t crc, const unsigned char* p, size_t len) { return crcdetail::tablesRaw(crc, p, len); }

using Routine = uint32_t (*)(uint32_t, const unsigned char*, size_t);

// The routine by number, on the register as it is kept (inverted); the portable one for a
// routine the CPU lacks.
Routine routine(int which) {
#if defined(__x86_64__)
    if (crc32cHas(which)) {
        switch (which) {
        case kCrcFused512: return crcFused512;
        case kCrcFused256: return crcFused256;
        case kCrcFold: return crcFold;
        case kCrcInstr: return crcHard;
        default: break;
        }
    }
#endif
    (void)which;
    return portableRaw;
}

int best() {
    for (int r : {kCrcFused512, kCrcFold, kCrcFused256, kCrcInstr})
        if (crc32cHas(r)) return r;
    return kCrcPortable;
}

struct Chosen {
    int which;
    Routine run;
};

const Chosen& chosen() {
    static const Chosen c{best(), routine(best())};
    return c;
}

}  // namespace

bool crc32cHas(int which) {
#if defined(__x86_64__)
    switch (which) {
    case kCrcFused512:
    case kCrcFold: return haveFold();
    case kCrcFused256: return haveFused();
    case kCrcInstr: return haveHard();
    default: break;
    }
#endif
    return which == kCrcPortable;
}

uint32_t crc32cBy(int which, uint32_t crc, const void* data, size_t len) {
    return ~routine(which)(~crc, static_cast<const unsigned char*>(data), len);
}

int crc32cChosen() { return chosen().which; }

uint32_t crc32c(uint32_t crc, const void* data, size_t len) {
    return ~chosen().run(~crc, static_cast<const unsigned char*>(data), len);
}

uint32_t crc32cShiftOp(uint64_t len) { return xPow(len * 8); }

uint32_t crc32cCombine(uint32_t crcA, uint32_t crcB, uint32_t shiftOp) { return mulModP(crcA, shiftOp) ^ crcB; }

}  // namespace qel
