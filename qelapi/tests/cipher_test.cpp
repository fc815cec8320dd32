// The API's 8-byte block cipher and its node keys.
#include <cstring>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

TEST_F(Api, CipherRoundTrip) {
    dsUint32_t k1[2], k2[2], k3[2];
    ASSERT_EQ(qelCreateDesKeyEx(k1, const_cast<char*>("NODE1")), 0);
    ASSERT_EQ(qelCreateDesKeyEx(k2, const_cast<char*>("NODE1")), 0);
    ASSERT_EQ(qelCreateDesKeyEx(k3, const_cast<char*>("NODE2")), 0);
    EXPECT_EQ(std::memcmp(k1, k2, 8), 0);
    EXPECT_NE(std::memcmp(k1, k3, 8), 0);
    char in[8] = {'s', 'e', 'c', 'r', 'e', 't', '1', 0}, enc[8], enc3[8], dec[8];
    ASSERT_EQ(qelEncryptEx(k1, in, enc), 0);
    ASSERT_EQ(qelEncryptEx(k3, in, enc3), 0);
    EXPECT_NE(std::memcmp(in, enc, 8), 0);
    EXPECT_NE(std::memcmp(enc, enc3, 8), 0);
    ASSERT_EQ(qelDecryptEx(k1, enc, dec), 0);
    EXPECT_EQ(std::memcmp(in, dec, 8), 0);
    ASSERT_EQ(qelDecryptEx(k3, enc, dec), 0);
    EXPECT_NE(std::memcmp(in, dec, 8), 0);
}

}  // namespace
