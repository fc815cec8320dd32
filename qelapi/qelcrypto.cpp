#include "qelapi/qelcrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qel {
namespace {

// Used for new hashes only: verifyPassword takes the count from the stored string, so changing
// this leaves existing hashes valid.
constexpr int kIterations = 10000;
constexpr size_t kSaltLen = 16;
// One SHA-256 digest, which is also the fixed output size of pbkdf2Sha256; verifyPassword refuses
// a stored hash of another length.
constexpr size_t kHashLen = 32;

// The algorithms, fetched once: an implicit fetch on every call costs more than the work.
struct Algorithms {
    // A fetch that fails leaves null here for good, since it is not tried again; expandKey and
    // cipherBlocks test for that before use.
    EVP_KDF* hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_CIPHER* des3 = EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr);
};

const Algorithms& algorithms() {
    // Initialisation of a local static is thread-safe, so concurrent first callers still fetch
    // only once.
    static const Algorithms a;  // kept for the life of the process
    return a;
}

bool expandKey(const unsigned char key[8], unsigned char out[24]) {
    // Both labels enter the derived key. Changing either makes every text sealed earlier
    // unreadable. They are passed with sizeof minus 1, so the closing NUL is not part of the
    // input.
    static const char salt[] = "qelapi block cipher";
    static const char info[] = "des-ede3-ecb";
    if (!algorithms().hkdf) return false;
    EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(algorithms().hkdf);
    if (!kctx) return false;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt), sizeof(salt) - 1),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(key), 8),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info), sizeof(info) - 1),
        OSSL_PARAM_construct_end()};
    bool ok = EVP_KDF_derive(kctx, out, 24, params) > 0;
    EVP_KDF_CTX_free(kctx);
    return ok;
}

// PBKDF2-HMAC-SHA256 with one 32-byte block, the only length the password hashes use.
// Where the CPU has the SHA extensions the iterations run on precomputed HMAC pad states,
// two compressions each, about twice as fast as the general library routine.
#if defined(__x86_64__)
bool haveShaExt() {
    // The feature bits are read once. Leaf 7 is asked only after leaf 1 has shown SSE4.1 and
    // SSSE3, because the code below uses those for shuffles and blends around the SHA
    // instructions.
    static const bool have = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 19)) || !(c & (1u << 9))) return false;  // SSE4.1, SSSE3
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;                     // SHA
    }();
    return have;
}

// The alignment is required: rounds reads four constants at a time with an aligned load, and 4 * r
// words keep each load on a 16-byte boundary.
alignas(16) const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
// The starting state of a fresh hash. Users copy it first, because compress updates its state in
// place.
constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Enables the instructions for the marked functions alone, so the rest still runs on a CPU without
// them. Nothing marked may be reached before haveShaExt has returned true.
#define KYX_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// SHA-256 compressions on the instructions' state form (a b e f, c d g h) with the message
// as host-order words, four to a register.
struct ShaState {
    __m128i abef, cdgh;
};

KYX_SHA_TARGET inline ShaState load(const uint32_t h[8]) {
    __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);      // b a d c
    __m128i u = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);  // h g f e
    return {_mm_alignr_epi8(t, u, 8), _mm_blend_epi16(u, t, 0xF0)};
}

// The digest words a b c d and e f g h.
KYX_SHA_TARGET inline void words(const ShaState& s, __m128i& abcd, __m128i& efgh) {
    __m128i t = _mm_shuffle_epi32(s.abef, 0x1B);
    __m128i u = _mm_shuffle_epi32(s.cdgh, 0xB1);
    abcd = _mm_blend_epi16(t, u, 0xF0);
    efgh = _mm_alignr_epi8(u, t, 8);
}

// Sixteen passes of four rounds make the 64 rounds of one block. The w array is a ring of the last
// 16 schedule words: pass r overwrites the oldest four, so at r = 4 the register with W[0..3]
// becomes W[16..19].
KYX_SHA_TARGET inline ShaState rounds(ShaState s, __m128i w0, __m128i w1, __m128i w2, __m128i w3) {
    const ShaState save = s;
    __m128i w[4] = {w0, w1, w2, w3};
    for (int r = 0; r < 16; ++r) {
        __m128i& cur = w[r & 3];
        if (r >= 4) {  // the schedule: W[i] from W[i-16], W[i-15], W[i-7] and W[i-2]
            __m128i m = _mm_sha256msg1_epu32(cur, w[(r + 1) & 3]);
            m = _mm_add_epi32(m, _mm_alignr_epi8(w[(r + 3) & 3], w[(r + 2) & 3], 4));
            cur = _mm_sha256msg2_epu32(m, w[(r + 3) & 3]);
        }
        __m128i k = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * r)));
        // Each instruction does two rounds and returns the new a b e f, while the old a b e f
        // serves as the next c d g h. The result therefore goes into cdgh first and the roles
        // swap; the second instruction swaps them back, so the names are right again after each
        // pass.
        s.cdgh = _mm_sha256rnds2_epu32(s.cdgh, s.abef, k);
        // The shuffle brings the upper two round inputs down, as the instruction reads only the
        // low two words.
        s.abef = _mm_sha256rnds2_epu32(s.abef, s.cdgh, _mm_shuffle_epi32(k, 0x0E));
    }
    return {_mm_add_epi32(s.abef, save.abef), _mm_add_epi32(s.cdgh, save.cdgh)};
}

// One SHA-256 compression of a 64-byte block into the state h.
KYX_SHA_TARGET void compress(uint32_t h[8], const unsigned char block[64]) {
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);  // big-endian words
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), swap);
    __m128i abcd, efgh;
    words(rounds(load(h), w[0], w[1], w[2], w[3]), abcd, efgh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), abcd);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), efgh);
}

// Rounds 2..iter of PBKDF2 on the pad states: each hashes 32 bytes after a pad state, one
// block with fixed padding, the words passed on in registers. u holds U1 as host-order
// words on entry; acc its running xor.
KYX_SHA_TARGET void iterate(const uint32_t inner[8], const uint32_t outer[8], uint32_t u[8], uint32_t acc[8],
                            int iter) {
    const ShaState in = load(inner), out = load(outer);
    const __m128i pad0 = _mm_set_epi32(0, 0, 0, static_cast<int>(0x80000000u));
    // The length field counts the 64-byte pad block already in the state plus the 32-byte message:
    // 96 * 8 = 768 bits, in the last word of the block. These constants fit 32-byte messages only.
    const __m128i pad1 = _mm_set_epi32((64 + 32) * 8, 0, 0, 0);
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 4));
    __m128i sumLo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc));
    __m128i sumHi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + 4));
    // Starts at 1 because the caller has already done the first iteration: iter = 10000 makes 9999
    // passes, and iter = 1 leaves acc as it was.
    for (int j = 1; j < iter; ++j) {
        words(rounds(in, lo, hi, pad0, pad1), lo, hi);
        words(rounds(out, lo, hi, pad0, pad1), lo, hi);
        sumLo = _mm_xor_si128(sumLo, lo);
        sumHi = _mm_xor_si128(sumHi, hi);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(acc), sumLo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + 4), sumHi);
}

void putBE(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// SHA-256 of the state h (after `done` bytes, a multiple of 64) continued over p..p+n.
void finish(uint32_t h[8], uint64_t done, const unsigned char* p, size_t n, unsigned char out[32]) {
    unsigned char block[128];
    uint64_t bits = (done + n) * 8;
    for (; n >= 64; p += 64, n -= 64) compress(h, p);
    std::memcpy(block, p, n);
    block[n] = 0x80;
    // The padding needs one byte for 0x80 and eight for the length. A tail of 55 bytes just fits
    // one block (55 + 9 = 64); 56 bytes need a second.
    size_t len = n + 9 <= 64 ? 64 : 128;
    std::memset(block + n + 1, 0, len - n - 1);
    for (int i = 0; i < 8; ++i) block[len - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
    compress(h, block);
    if (len == 128) compress(h, block + 64);
    // Written only after all input has been consumed, so out may be the same buffer as p;
    // pbkdf2Fast relies on this for the outer hash.
    for (int i = 0; i < 8; ++i) putBE(out + 4 * i, h[i]);
    OPENSSL_cleanse(block, sizeof block);
}

bool pbkdf2Fast(const std::string& password, const unsigned char* salt, size_t saltLen, int iter,
                unsigned char out[32]) {
    unsigned char key[64] = {0}, pad[64], u[32];
    // HMAC's rule for keys: one longer than a block is replaced by its digest, a shorter one is
    // filled up with zeros. Exactly 64 bytes are used as they are.
    if (password.size() > 64) {
        uint32_t h[8];
        std::memcpy(h, kInit, sizeof h);
        finish(h, 0, reinterpret_cast<const unsigned char*>(password.data()), password.size(), key);
        OPENSSL_cleanse(h, sizeof h);
    } else {
        std::memcpy(key, password.data(), password.size());
    }
    uint32_t inner[8], outer[8], h[8];
    std::memcpy(inner, kInit, sizeof inner);
    std::memcpy(outer, kInit, sizeof outer);
    for (int i = 0; i < 64; ++i) pad[i] = key[i] ^ 0x36;
    // The two pad blocks depend on the password alone, so they are compressed once here and each
    // later HMAC starts from a copy of these states. That saves two of four compressions per
    // iteration.
    compress(inner, pad);
    for (int i = 0; i < 64; ++i) pad[i] = key[i] ^ 0x5c;
    compress(outer, pad);
    // U1 = HMAC(salt || block number 1)
    std::vector<unsigned char> first(salt, salt + saltLen);
    first.insert(first.end(), {0, 0, 0, 1});
    std::memcpy(h, inner, sizeof h);
    finish(h, 64, first.data(), first.size(), u);
    std::memcpy(h, outer, sizeof h);
    // The outer hash covers the 32-byte inner digest; 64 again counts the pad block already
    // compressed into outer.
    finish(h, 64, u, 32, u);
    uint32_t uw[8], acc[8];
    for (int i = 0; i < 8; ++i)
        uw[i] = static_cast<uint32_t>(u[4 * i]) << 24 | static_cast<uint32_t>(u[4 * i + 1]) << 16 |
                static_cast<uint32_t>(u[4 * i + 2]) << 8 | u[4 * i + 3];
    // The result is the xor of all iterations, so the sum starts with the first one.
    std::memcpy(acc, uw, sizeof acc);
    iterate(inner, outer, uw, acc, iter);
    for (int i = 0; i < 8; ++i) putBE(out + 4 * i, acc[i]);
    // Everything here is derived from the password. OPENSSL_cleanse is used because a plain memset
    // on a buffer that is not read again may be optimised away.
    OPENSSL_cleanse(uw, sizeof uw);
    OPENSSL_cleanse(acc, sizeof acc);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(inner, sizeof inner);
    OPENSSL_cleanse(outer, sizeof outer);
    OPENSSL_cleanse(h, sizeof h);
    return true;
}
#endif

}  // namespace

bool pbkdf2Sha256(const std::string& password, const unsigned char* salt, size_t saltLen, int iterations,
                  unsigned char out[32], bool fast) {
    if (iterations <= 0) return false;
#if defined(__x86_64__)
    // Both routes compute the same function, so hashes made on one machine verify on another;
    // passing fast as false forces the library route.
    if (fast && haveShaExt()) return pbkdf2Fast(password, salt, saltLen, iterations, out);
#else
    (void)fast;
#endif
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, static_cast<int>(saltLen),
                             iterations, EVP_sha256(), 32, out) == 1;
}

bool randomBytes(void* buf, size_t n) {
    return RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(n)) == 1;
}

std::string toHex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// Odd length fails before out is touched, but a bad digit leaves the bytes decoded so far in it.
// Empty input succeeds with empty output, so callers that need data must check for that.
bool fromHex(const std::string& hex, std::string& out) {
    if (hex.size() % 2) return false;
    out.clear();
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        int h = val(hex[i]), l = val(hex[i + 1]);
        if (h < 0 || l < 0) return false;
        out.push_back(static_cast<char>(h * 16 + l));
    }
    return true;
}

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> b(bytes);
    // An empty string reports failure; otherwise the text has two characters per byte.
    if (!randomBytes(b.data(), bytes)) return std::string();
    return toHex(b.data(), bytes);
}

std::string hashPassword(const std::string& password) {
    unsigned char salt[kSaltLen], hash[kHashLen];
    if (!randomBytes(salt, sizeof salt)) return std::string();
    if (!pbkdf2Sha256(password, salt, sizeof salt, kIterations, hash)) return std::string();
    // The layout is scheme, iterations, salt and hash separated by $. With 10000 iterations, a
    // 16-byte salt and a 32-byte hash that is 117 characters. verifyPassword depends on this
    // order.
    return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + toHex(salt, sizeof salt) + "$" +
           toHex(hash, sizeof hash);
}

bool verifyPassword(const std::string& password, const std::string& stored) {
    const std::string prefix = "pbkdf2-sha256$";
    if (stored.compare(0, prefix.size(), prefix) != 0) return false;
    size_t a = prefix.size();
    size_t b = stored.find('$', a);
    if (b == std::string::npos) return false;
    size_t c = stored.find('$', b + 1);
    if (c == std::string::npos) return false;
    // With 10000 iterations a is 14, b is 19 and c is 52. atoi gives 0 for text that is no number,
    // which the next test rejects.
    int iter = std::atoi(stored.substr(a, b - a).c_str());
    std::string salt, want;
    if (iter <= 0 || !fromHex(stored.substr(b + 1, c - b - 1), salt) || !fromHex(stored.substr(c + 1), want) ||
        want.size() != kHashLen)
        return false;
    unsigned char got[kHashLen];
    if (!pbkdf2Sha256(password, reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), iter, got))
        return false;
    // Compares in constant time, so the duration does not tell how many leading bytes matched.
    return CRYPTO_memcmp(got, want.data(), kHashLen) == 0;
}

std::string generatePassword() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    const size_t n = sizeof(alphabet) - 1;
    std::string pw;
    while (pw.size() < 16) {
        unsigned char b[32];
        if (!randomBytes(b, sizeof b)) return std::string();
        for (unsigned char v : b) {
            // Drops bytes that would favour the first letters. With 57 characters 256 % 57 is 28,
            // so values from 228 up are skipped and each character is hit by exactly four of the
            // rest. Skipped bytes may call for another round of the outer loop.
            if (v < 256 - (256 % n) && pw.size() < 16) pw.push_back(alphabet[v % n]);
        }
    }
    return pw;
}

void deriveNodeKey(const char* text, unsigned char key[8]) {
    std::string t = "qelapi node key:";
    // Upper-casing makes the key independent of case: abc and ABC give the same one. The cast
    // matters, since toupper is undefined for negative char values.
    for (const char* p = text ? text : ""; *p; ++p) t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(t.data(), t.size(), md, &len, EVP_sha256(), nullptr) != 1 || len < 8) {
        std::memset(key, 0, 8);
        return;
    }
    std::memcpy(key, md, 8);
}

// The blocks stand alone (ECB), so the bytes are those of one block at a time; the key is
// expanded once.
bool cipherBlocks(const unsigned char key[8], const unsigned char* in, unsigned char* out, size_t n, bool encrypt) {
    unsigned char k24[24];
    if (!expandKey(key, k24)) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int outl = 0;
    bool ok = algorithms().des3 &&
              EVP_CipherInit_ex(ctx, algorithms().des3, nullptr, k24, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &outl, in, static_cast<int>(n)) == 1 && outl == static_cast<int>(n);
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(k24, sizeof k24);
    return ok;
}

bool cipherBlock(const unsigned char key[8], const unsigned char in[8], unsigned char out[8], bool encrypt) {
    return cipherBlocks(key, in, out, 8, encrypt);
}

namespace {

// mu guards all the other members. The map holds digests made under a random key that exists only
// in this process, never the passwords.
struct VerifiedCache {
    std::mutex mu;
    unsigned char key[32];
    bool keyed = false;
    std::map<std::string, std::string> digests;  // stored hash -> keyed digest of its password
};

VerifiedCache& verified() {
    static VerifiedCache* c = new VerifiedCache;  // never destroyed: used until the process ends
    return *c;
}

bool keyedDigest(const unsigned char key[32], const std::string& stored, const std::string& password,
                 std::string& out) {
    std::string msg = stored;
    // The separator keeps the two parts distinct, and including the stored hash ties the digest to
    // that one entry. It also means msg is never empty when it is wiped.
    msg.push_back('\0');
    msg += password;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    bool ok = HMAC(EVP_sha256(), key, 32, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), md, &n);
    OPENSSL_cleanse(&msg[0], msg.size());
    if (!ok) return false;
    out.assign(reinterpret_cast<const char*>(md), n);
    OPENSSL_cleanse(md, sizeof md);
    return true;
}

}  // namespace

bool verifyPasswordCached(const std::string& password, const std::string& stored) {
    VerifiedCache& c = verified();
    std::string digest;
    {
        std::lock_guard<std::mutex> lk(c.mu);
        // If no random key can be had, digest stays empty: the full check still runs, nothing is
        // cached, and the next call tries again.
        if (!c.keyed) c.keyed = randomBytes(c.key, sizeof c.key);
        if (c.keyed && keyedDigest(c.key, stored, password, digest)) {
            // Looking up by the stored hash means a changed password needs no invalidation: its
            // new salt gives a new string, and the old entry no longer matches.
            auto it = c.digests.find(stored);
            if (it != c.digests.end() && it->second.size() == digest.size() &&
                CRYPTO_memcmp(it->second.data(), digest.data(), digest.size()) == 0)
                return true;
        }
    }
    // Runs without the lock so that a slow derivation does not hold up other threads. Two threads
    // may both do it for one password; they then store the same digest. A failed password is not
    // remembered.
    if (!verifyPassword(password, stored)) return false;
    if (!digest.empty()) {
        std::lock_guard<std::mutex> lk(c.mu);
        // Bounds the map at 64 entries by dropping them all. That loses only time, as each dropped
        // password passes the full check once more.
        if (c.digests.size() >= 64) c.digests.clear();
        c.digests[stored] = digest;
    }
    return true;
}

}  // namespace qel
