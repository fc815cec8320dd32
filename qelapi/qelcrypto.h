// Password hashes, random values and the 8-byte block cipher of the API.
#ifndef QELAPI_QELCRYPTO_H
#define QELAPI_QELCRYPTO_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qel {

bool randomBytes(void* buf, size_t n);
std::string randomHex(size_t bytes);
std::string toHex(const unsigned char* p, size_t n);
bool fromHex(const std::string& hex, std::string& out);

// PBKDF2-HMAC-SHA256, 32 bytes; `fast` false takes the general library routine (what the
// fast path is checked against).
bool pbkdf2Sha256(const std::string& password, const unsigned char* salt, size_t saltLen, int iterations,
                  unsigned char out[32], bool fast = true);

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"; empty on failure.
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& password, const std::string& stored);
// verifyPassword for repeated sign-ons: a password verified against `stored` is
// remembered as a keyed digest (HMAC-SHA256 under a random key of this process, with the
// stored hash), so that the same password against the same stored hash passes without
// the full hash again; anything else takes verifyPassword.
bool verifyPasswordCached(const std::string& password, const std::string& stored);

// A fresh password for generate mode (letters and digits).
std::string generatePassword();

// The 8-byte key of a text (the node name), case-folded to upper case.
void deriveNodeKey(const char* text, unsigned char key[8]);

// Enciphers or deciphers one 8-byte block under an 8-byte key: triple DES
// (EDE3, ECB) under a 24-byte key expanded from `key` with HKDF-SHA256.
bool cipherBlock(const unsigned char key[8], const unsigned char in[8], unsigned char out[8], bool encrypt);

// `n` bytes (a multiple of 8) through the same cipher at once, block by block.
bool cipherBlocks(const unsigned char key[8], const unsigned char* in, unsigned char* out, size_t n, bool encrypt);

}  // namespace qel

#endif
