// Passwords at sign-on: prompt and generate modes, expiry, change, the password file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

// Sign-ons repeated in one process remember a verified password, never a wrong one, and
// only for the stored hash it was verified against.
TEST_F(Api, RepeatedSignOnsCheckThePasswordEveryTime) {
    struct Case {
        const char* password;
        dsInt16_t rc;
    } before[] = {{"secret1", 0}, {"secret1", 0}, {"secret", QEL_RC_AUTH_FAILURE},
                  {"secret1x", QEL_RC_AUTH_FAILURE}, {"SECRET1", QEL_RC_AUTH_FAILURE}, {"secret1", 0}},
      after[] = {{"secret1", QEL_RC_AUTH_FAILURE}, {"renewed9", 0}, {"secret1", QEL_RC_AUTH_FAILURE}, {"renewed9", 0}};
    auto signOns = [&](const Case* c, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            dsUint32_t h = 0;
            EXPECT_EQ(env.signOn(h, "NODE1", c[i].password), c[i].rc) << c[i].password;
            if (h) qelTerminate(h);
        }
    };
    signOns(before, sizeof before / sizeof *before);
    // Changed by another process: the remembered password is the old one.
    ASSERT_EQ(env.admin({"set-password", "NODE1", "--password-stdin"}, "renewed9\n"), 0);
    signOns(after, sizeof after / sizeof *after);
}

TEST_F(Api, GenerateModeKeepsAndRenewsThePassword) {
    const char* gen = " -PASSWORDACCESS=GENERATE";
    dsUint32_t h = 0;
    std::string file = env.pw + "/NODE1.qelpwd";
    EXPECT_EQ(env.signOn(h, "NODE1", nullptr, gen), QEL_RC_NO_PASSWORD);
    EXPECT_EQ(env.signOn(h, "NODE1", "wrong", gen), QEL_RC_AUTH_FAILURE);
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1", gen), 0);  // the first sign-on stores it
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string first = readFile(file);
    EXPECT_EQ(first.find("secret1"), std::string::npos);
    qelTerminate(h);
    ASSERT_EQ(env.signOn(h, "NODE1", nullptr, gen), 0);
    qelTerminate(h);

    // Expired: generate mode renews the password itself.
    ASSERT_EQ(env.admin({"expire-password", "NODE1"}), 0);
    ASSERT_EQ(env.signOn(h, "NODE1", nullptr, gen), 0);
    qelTerminate(h);
    EXPECT_NE(readFile(file), first);
    EXPECT_EQ(env.signOn(h, "NODE1", "secret1", nullptr), QEL_RC_AUTH_FAILURE);
    ASSERT_EQ(env.signOn(h, "NODE1", nullptr, gen), 0);
    qelTerminate(h);

    // A damaged file is reported, not taken for a wrong password.
    std::ofstream(file) << "garbage\n";
    EXPECT_EQ(env.signOn(h, "NODE1", nullptr, gen), QEL_RC_PWFILE_UNREADABLE);
}

TEST_F(Api, ExpiredPasswordGivesARestrictedSession) {
    ASSERT_EQ(env.admin({"expire-password", "NODE1"}), 0);
    dsUint32_t h = 0;
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1"), QEL_RC_PWD_EXPIRED);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(qelBeginTxn(h), QEL_RC_PWD_EXPIRED);
    EXPECT_EQ(registerFs(h, "/fs"), QEL_RC_PWD_EXPIRED);
    ApiSessInfo si;
    EXPECT_EQ(qelQuerySessInfo(h, &si), 0);
    char msg[1025];
    EXPECT_EQ(qelRCMsg(h, QEL_RC_PWD_EXPIRED, msg), 0);
    EXPECT_EQ(qelChangePW(h, const_cast<char*>("wrong"), const_cast<char*>("secret2")), QEL_RC_AUTH_FAILURE);
    EXPECT_EQ(qelChangePW(h, const_cast<char*>("secret1"), const_cast<char*>("")), QEL_RC_PWD_INVALID);
    ASSERT_EQ(qelChangePW(h, const_cast<char*>("secret1"), const_cast<char*>("secret2")), 0);
    EXPECT_EQ(qelBeginTxn(h), 0);
    EXPECT_EQ(qelEndTxn(h, QEL_VOTE_ABORT, nullptr), 0);
    EXPECT_EQ(qelTerminate(h), 0);
    EXPECT_EQ(env.signOn(h, "NODE1", "secret1"), QEL_RC_AUTH_FAILURE);
    EXPECT_EQ(env.signOn(h, "NODE1", "secret2"), 0);
}

TEST_F(Api, GeneratedPasswordFileBelongsToTheDirectoryOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    ASSERT_EQ(chown(env.pw.c_str(), 65534, 65534), 0);
    dsUint32_t h = 0;
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1", " -PASSWORDACCESS=GENERATE"), 0);
    struct stat st;
    ASSERT_EQ(stat((env.pw + "/NODE1.qelpwd").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
