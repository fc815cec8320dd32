// Texts of the return codes.
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

TEST_F(Api, MessageTexts) {
    char msg[QEL_MAX_RC_MSG_LENGTH + 1];
    std::set<std::string> seen;
    for (int rc : {0, -50, 2, 23, 52, 102, 109, 110, 121, 124, 137, 157, 168, 2001, 2014, 2025, 2041, 2062, 2200,
                   2302, 2303, 2306}) {
        std::memset(msg, 'x', sizeof msg);
        ASSERT_EQ(qelRCMsg(0, static_cast<dsInt16_t>(rc), msg), 0);
        EXPECT_LE(std::strlen(msg), static_cast<size_t>(QEL_MAX_RC_MSG_LENGTH));
        EXPECT_EQ(std::string(msg).find("Unknown"), std::string::npos) << rc;
        seen.insert(msg);
    }
    EXPECT_EQ(seen.size(), 22u);  // a text of its own for each
    ASSERT_EQ(qelRCMsg(12345, 31999, msg), 0);
    EXPECT_NE(std::string(msg).find("31999"), std::string::npos);
    char out[1025];
    qelRCMsgIn_t in{qelRCMsgInVersion, 0, 157, 1, 0};
    qelRCMsgOut_t o{qelRCMsgOutVersion, out};
    ASSERT_EQ(qelRCMsgEx(&in, &o), 0);
    EXPECT_EQ(std::string(out).substr(0, 8), "QEL0157E");
}

}  // namespace
