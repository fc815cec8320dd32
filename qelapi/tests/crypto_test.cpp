// Password hashes and the block cipher: stored hashes and sealed files must read the same
// whatever path computes them.
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/qelcrypto.h"
#include "qelapi/qelpswd.h"

namespace {

std::string hex(const unsigned char* p, size_t n) { return qel::toHex(p, n); }

TEST(Pbkdf2, KnownVectors) {
    struct Case {
        const char* password;
        const char* salt;
        int iterations;
        const char* want;
    } cases[] = {
        {"passwd", "salt", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        {"password", "salt", 4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
    };
    for (const Case& c : cases) {
        for (bool fast : {true, false}) {
            unsigned char out[32];
            ASSERT_TRUE(qel::pbkdf2Sha256(c.password, reinterpret_cast<const unsigned char*>(c.salt),
                                          strlen(c.salt), c.iterations, out, fast));
            EXPECT_EQ(hex(out, 32), c.want) << c.password << " fast " << fast;
        }
    }
    unsigned char out[32];
    EXPECT_FALSE(qel::pbkdf2Sha256("x", nullptr, 0, 0, out));
}

// Password lengths around the HMAC block (longer keys are hashed first) and salt lengths
// around the padding boundaries of the first round.
TEST(Pbkdf2, FastPathEqualsLibrary) {
    std::mt19937 rng(7);
    // SHA-256 works in 64-byte blocks: a 64-byte password serves as the HMAC key as it is, a
    // 65-byte one is replaced by its hash.
    for (size_t pwLen : {0u, 1u, 16u, 55u, 56u, 63u, 64u, 65u, 100u, 200u}) {
        // The first round hashes the salt plus a 4-byte block number, then needs 9 bytes for the
        // end marker and the length. A salt of 51 gives 51 + 4 + 9 = 64 and just fits; 52 spills
        // into another block.
        for (size_t saltLen : {0u, 16u, 47u, 51u, 52u, 55u, 56u, 60u, 64u, 100u, 130u}) {
            std::string pw;
            // Random bytes may include NUL, so the password has to travel with its length.
            for (size_t i = 0; i < pwLen; ++i) pw.push_back(static_cast<char>(rng()));
            std::vector<unsigned char> salt(saltLen);
            for (auto& b : salt) b = static_cast<unsigned char>(rng());
            // One iteration is the first round alone; the higher counts also run the loop that
            // folds in later rounds.
            for (int iter : {1, 2, 3, 257}) {
                unsigned char a[32], b[32];
                ASSERT_TRUE(qel::pbkdf2Sha256(pw, salt.data(), salt.size(), iter, a, true));
                ASSERT_TRUE(qel::pbkdf2Sha256(pw, salt.data(), salt.size(), iter, b, false));
                ASSERT_EQ(hex(a, 32), hex(b, 32)) << "password " << pwLen << " salt " << saltLen << " iter " << iter;
            }
        }
    }
}

TEST(Pbkdf2, StoredHashesVerify) {
    std::string stored = qel::hashPassword("Secret-1");
    // The 20 characters compared are the scheme name, the iteration count for new hashes and both
    // separators.
    ASSERT_EQ(stored.compare(0, 20, "pbkdf2-sha256$10000$"), 0) << stored;
    EXPECT_TRUE(qel::verifyPassword("Secret-1", stored));
    EXPECT_FALSE(qel::verifyPassword("secret-1", stored));
    // A hash made by the general routine, with its own iteration count.
    unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, h[32];
    ASSERT_TRUE(qel::pbkdf2Sha256("other", salt, sizeof salt, 1234, h, false));
    // The layout is scheme, iterations, salt in hex and hash in hex, split by $. With 1234 in the
    // text, verifying works only if the count is read from the stored hash instead of taken as
    // 10000.
    std::string old = "pbkdf2-sha256$1234$" + hex(salt, 16) + "$" + hex(h, 32);
    EXPECT_TRUE(qel::verifyPassword("other", old));
    EXPECT_FALSE(qel::verifyPassword("othe", old));
}

// The cipher's bytes, computed here straight from the library: HKDF-SHA256 key expansion,
// then triple DES in ECB mode.
TEST(BlockCipher, SameBytesAsDirectComputation) {
    const unsigned char key[8] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    const unsigned char in[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
    // The 8-byte key is stretched to the 24 bytes that three DES keys take.
    unsigned char k24[24];
    size_t len = sizeof k24;
    EVP_PKEY_CTX* p = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    ASSERT_NE(p, nullptr);
    ASSERT_GT(EVP_PKEY_derive_init(p), 0);
    ASSERT_GT(EVP_PKEY_CTX_set_hkdf_md(p, EVP_sha256()), 0);
    // The lengths 19 here and 12 for the info below leave out the closing NUL. Both strings feed
    // the derived key, so changing either would make existing sealed data unreadable.
    ASSERT_GT(EVP_PKEY_CTX_set1_hkdf_salt(p, reinterpret_cast<const unsigned char*>("qelapi block cipher"), 19), 0);
    ASSERT_GT(EVP_PKEY_CTX_set1_hkdf_key(p, key, 8), 0);
    ASSERT_GT(EVP_PKEY_CTX_add1_hkdf_info(p, reinterpret_cast<const unsigned char*>("des-ede3-ecb"), 12), 0);
    ASSERT_GT(EVP_PKEY_derive(p, k24, &len), 0);
    EVP_PKEY_CTX_free(p);
    unsigned char want[8];
    int outl = 0;
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(c, EVP_des_ede3_ecb(), nullptr, k24, nullptr), 1);
    // One whole block goes in, so with padding off 8 bytes come out and no final call is needed.
    EVP_CIPHER_CTX_set_padding(c, 0);
    ASSERT_EQ(EVP_EncryptUpdate(c, want, &outl, in, 8), 1);
    EVP_CIPHER_CTX_free(c);

    unsigned char got[8], back[8];
    ASSERT_TRUE(qel::cipherBlock(key, in, got, true));
    EXPECT_EQ(hex(got, 8), hex(want, 8));
    ASSERT_TRUE(qel::cipherBlock(key, got, back, false));
    EXPECT_EQ(std::memcmp(back, in, 8), 0);
    std::string text;
    ASSERT_TRUE(qel::unsealText(key, qel::sealText(key, "a generated pw"), text));
    EXPECT_EQ(text, "a generated pw");
    // A sealed text is its 8-byte blocks (NUL-padded, at least one NUL) each through the cipher.
    for (const std::string& plain : {std::string(), std::string("1234567"), std::string("12345678"),
                                    std::string("a generated password of some length")}) {
        // Lengths 0, 7 and 8 get 8, 1 and 8 NULs: a text that already fills its blocks gains a
        // whole block of them, so its end is marked even then.
        std::string padded = plain + std::string(8 - plain.size() % 8, '\0'), blocks;
        for (size_t off = 0; off < padded.size(); off += 8) {
            unsigned char b[8];
            ASSERT_TRUE(qel::cipherBlock(key, reinterpret_cast<const unsigned char*>(padded.data() + off), b, true));
            blocks += hex(b, 8);
        }
        EXPECT_EQ(qel::sealText(key, plain), blocks) << plain;
        ASSERT_TRUE(qel::unsealText(key, blocks, text));
        EXPECT_EQ(text, plain);
    }
}

}  // namespace
