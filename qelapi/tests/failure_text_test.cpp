// The texts of a failed set-up or sign-on and of a repository that cannot be used name what is
// wrong: the options file, its line and the keyword; the repository's path and what the
// filesystem says of it.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

std::string text(dsUint32_t h, dsInt16_t rc) {
    char msg[QEL_MAX_RC_MSG_LENGTH + 1] = "";
    EXPECT_EQ(qelRCMsg(h, rc, msg), 0);
    return msg;
}

std::string textEx(dsUint32_t h, dsInt16_t rc) {
    char msg[QEL_MAX_RC_MSG_LENGTH + 1] = "";
    qelRCMsgIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelRCMsgInVersion;
    in.qelHandle = h;
    in.rc = rc;
    qelRCMsgOut_t out;
    std::memset(&out, 0, sizeof out);
    out.stVersion = qelRCMsgOutVersion;
    out.msg = msg;
    EXPECT_EQ(qelRCMsgEx(&in, &out), 0);
    return msg;
}

void expectNames(const std::string& msg, const std::vector<std::string>& parts) {
    for (const std::string& p : parts) EXPECT_NE(msg.find(p), std::string::npos) << "no '" << p << "' in " << msg;
}

TEST(RcMessages, BadClientOptionNamesTheFileTheLineAndTheKeyword) {
    struct Case {
        const char* lines;  // after the fixture's five lines
        std::vector<std::string> named;
    } cases[] = {
        {"# comment\nPASSWORDDIRR /x\n", {"/qelclient.opt", "line 7", "PASSWORDDIRR", "not known"}},
        {"\npasswordaccess sometimes\n", {"/qelclient.opt", "line 7", "passwordaccess", "'sometimes'"}},
        {"BUSYTIMEOUT\n", {"/qelclient.opt", "line 6", "BUSYTIMEOUT", "no value"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Env env;
        env.writeOptions(c.lines);
        ASSERT_EQ(env.setUp(), QEL_RC_INVALID_OPTION);
        std::string msg = textEx(0, QEL_RC_INVALID_OPTION);
        EXPECT_EQ(msg.compare(0, 9, "QEL0400E "), 0) << msg;
        expectNames(msg, c.named);
        expectNames(msg, {env.api + "/qelclient.opt"});
        EXPECT_EQ(text(0, QEL_RC_INVALID_OPTION), msg);
    }
}

TEST(RcMessages, BadOptionAtSignOnNamesTheConfigurationFileOrTheSessionOption) {
    Env env;
    ASSERT_EQ(env.setUp(), 0);
    std::string config = env.root + "/session.opt";
    std::ofstream(config) << "NODENAME NODE1\nSERVERNAM QEL\n";
    qelApiVersionEx v{qelApiVersionExVersion, 8, 1, 23, 0};
    qelInitExIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelInitExInVersion;
    in.apiVersionExP = &v;
    in.clientNodeNameP = const_cast<char*>("NODE1");
    in.clientPasswordP = const_cast<char*>("secret1");
    in.configfile = const_cast<char*>(config.c_str());
    qelInitExOut_t out;
    std::memset(&out, 0, sizeof out);
    out.stVersion = qelInitExOutVersion;
    dsUint32_t h = 0;
    ASSERT_EQ(qelInitEx(&h, &in, &out), QEL_RC_INVALID_OPTION);
    expectNames(text(h, QEL_RC_INVALID_OPTION), {config, "line 2", "SERVERNAM"});
    // A session option is named by its key; its value is never shown.
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1", "-PASSWORDDIR=/tmp -SECRETKEY=hunter2"), QEL_RC_INVALID_OPTION);
    std::string msg = text(h, QEL_RC_INVALID_OPTION);
    expectNames(msg, {"-SECRETKEY"});
    EXPECT_EQ(msg.find("hunter2"), std::string::npos) << msg;
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1", "hunter2"), QEL_RC_INVALID_OPTION);
    EXPECT_EQ(text(h, QEL_RC_INVALID_OPTION).find("hunter2"), std::string::npos);
}

TEST(RcMessages, MissingRepositoryNamesItsPath) {
    Env env;
    std::string empty = env.root + "/empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    struct Case {
        std::string repository;  // "" leaves REPOSITORY out
        std::vector<std::string> named;
    } cases[] = {
        {env.root + "/nothing", {env.root + "/nothing", "No such file or directory"}},
        {empty, {empty, "no catalog", "qeladmin create"}},
        {"", {"REPOSITORY", env.api + "/qelclient.opt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repository);
        std::ofstream(env.api + "/qelclient.opt")
            << (c.repository.empty() ? "" : "REPOSITORY " + c.repository + "\n") << "NODENAME NODE1\n";
        ASSERT_EQ(env.setUp(), 0);
        dsUint32_t h = 0;
        ASSERT_EQ(env.signOn(h), QEL_RC_NO_REPOSITORY);
        std::string msg = textEx(h, QEL_RC_NO_REPOSITORY);
        EXPECT_EQ(msg.compare(0, 9, "QEL2030E "), 0) << msg;
        expectNames(msg, c.named);
        ASSERT_EQ(qelCleanUp(1), 0);
    }
}

TEST(RcMessages, TextOfAFailureLastsUntilTheNextCall) {
    Env env;
    env.writeOptions("NOSUCHOPTION 1\n");
    ASSERT_EQ(env.setUp(), QEL_RC_INVALID_OPTION);
    ASSERT_NE(text(0, QEL_RC_INVALID_OPTION).find("NOSUCHOPTION"), std::string::npos);
    env.writeOptions("");
    ASSERT_EQ(env.setUp(), 0);
    // Another failure's 400 gets the code's own text, not the earlier file's.
    std::string msg = text(0, QEL_RC_INVALID_OPTION);
    EXPECT_EQ(msg.find("NOSUCHOPTION"), std::string::npos) << msg;
    EXPECT_EQ(msg.compare(0, 9, "QEL0400E "), 0) << msg;
}

// A repository that cannot be written: a read-only filesystem where one can be mounted (root),
// else a repository without write permission.
TEST(RcMessages, ReadOnlyRepositoryNamesItsPath) {
    Env env;
    std::string mnt = env.root + "/ro";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    Tmpfs fs(mnt, 16);
    bool mounted = fs.mounted;
    if (geteuid() == 0 && !mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    env.repo = mnt + "/repo";
    env.writeOptions("");
    ASSERT_EQ(env.admin({"create"}), 0);
    ASSERT_EQ(env.admin({"register-node", "NODE1", "--password-stdin"}, "secret1\n"), 0);
    if (mounted) {
        ASSERT_EQ(mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    } else {
        for (const std::string& f : listDir(env.repo)) ASSERT_EQ(chmod((env.repo + "/" + f).c_str(), 0500), 0) << f;
        ASSERT_EQ(chmod(env.repo.c_str(), 0500), 0);
    }
    struct Writable {
        std::string repo;
        bool chmodded;
        ~Writable() {
            if (!chmodded) return;
            chmod(repo.c_str(), 0700);
            for (const std::string& f : listDir(repo)) chmod((repo + "/" + f).c_str(), 0700);
        }
    } writable{env.repo, !mounted};
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = 0;
    dsInt16_t rc = env.signOn(h);
    if (rc == 0) {
        rc = registerFs(h, "/fs");
        if (rc == 0) rc = backup(h, objName("/fs", "/", "/piece"), "data").rc;
    }
    ASSERT_EQ(rc, QEL_RC_REPOSITORY_IO);
    std::string msg = text(h, rc);
    EXPECT_EQ(msg.compare(0, 9, "QEL2031E "), 0) << msg;
    expectNames(msg, {env.repo, mounted ? "Read-only file system" : "Permission denied"});
    if (h) {
        EXPECT_EQ(qelTerminate(h), 0);
    }
}

}  // namespace
