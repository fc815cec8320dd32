#include "qelapi/qelcrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace qel {
namespace {

constexpr int kIterations = 10000;
constexpr size_t kSaltLen = 16;
constexpr size_t kHashLen = 32;

bool expandKey(const unsigned char key[8], unsigned char out[24]) {
    static const unsigned char salt[] = "qelapi block cipher";
    static const unsigned char info[] = "des-ede3-ecb";
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    if (!pctx) return false;
    size_t len = 24;
    bool ok = EVP_PKEY_derive_init(pctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(pctx, EVP_sha256()) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_salt(pctx, salt, sizeof(salt) - 1) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_key(pctx, key, 8) > 0 &&
              EVP_PKEY_CTX_add1_hkdf_info(pctx, info, sizeof(info) - 1) > 0 &&
              EVP_PKEY_derive(pctx, out, &len) > 0 && len == 24;
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

}  // namespace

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
    if (!randomBytes(b.data(), bytes)) return std::string();
    return toHex(b.data(), bytes);
}

std::string hashPassword(const std::string& password) {
    unsigned char salt[kSaltLen], hash[kHashLen];
    if (!randomBytes(salt, sizeof salt)) return std::string();
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, kIterations,
                          EVP_sha256(), sizeof hash, hash) != 1)
        return std::string();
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
    int iter = std::atoi(stored.substr(a, b - a).c_str());
    std::string salt, want;
    if (iter <= 0 || !fromHex(stored.substr(b + 1, c - b - 1), salt) || !fromHex(stored.substr(c + 1), want) ||
        want.size() != kHashLen)
        return false;
    unsigned char got[kHashLen];
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iter,
                          EVP_sha256(), sizeof got, got) != 1)
        return false;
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
            if (v < 256 - (256 % n) && pw.size() < 16) pw.push_back(alphabet[v % n]);
        }
    }
    return pw;
}

void deriveNodeKey(const char* text, unsigned char key[8]) {
    std::string t = "qelapi node key:";
    for (const char* p = text ? text : ""; *p; ++p) t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(t.data(), t.size(), md, &len, EVP_sha256(), nullptr) != 1 || len < 8) {
        std::memset(key, 0, 8);
        return;
    }
    std::memcpy(key, md, 8);
}

bool cipherBlock(const unsigned char key[8], const unsigned char in[8], unsigned char out[8], bool encrypt) {
    unsigned char k24[24];
    if (!expandKey(key, k24)) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int outl = 0;
    bool ok = EVP_CipherInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, k24, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out, &outl, in, 8) == 1 && outl == 8;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(k24, sizeof k24);
    return ok;
}

std::string sealText(const unsigned char key[8], const std::string& text) {
    std::string hex;
    size_t n = (text.size() / 8 + 1) * 8;  // always at least one NUL of padding
    for (size_t off = 0; off < n; off += 8) {
        unsigned char in[8] = {0}, out[8];
        for (size_t i = 0; i < 8 && off + i < text.size(); ++i) in[i] = static_cast<unsigned char>(text[off + i]);
        if (!cipherBlock(key, in, out, true)) return std::string();
        hex += toHex(out, 8);
    }
    return hex;
}

bool unsealText(const unsigned char key[8], const std::string& hex, std::string& text) {
    std::string raw;
    if (!fromHex(hex, raw) || raw.empty() || raw.size() % 8) return false;
    text.clear();
    for (size_t off = 0; off < raw.size(); off += 8) {
        unsigned char out[8];
        if (!cipherBlock(key, reinterpret_cast<const unsigned char*>(raw.data() + off), out, false)) return false;
        text.append(reinterpret_cast<const char*>(out), 8);
    }
    size_t nul = text.find('\0');
    if (nul == std::string::npos) return false;
    text.resize(nul);
    return true;
}

}  // namespace qel
