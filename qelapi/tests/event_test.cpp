// Events: to the repository, to the local error log, never through a link.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

TEST_F(Api, EventsGoToTheRepositoryAndTheLocalLog) {
    dsUint32_t h = env.session();
    struct Case {
        dsUint32_t handle;
        dsUint32_t logType;
        const char* text;
        dsInt16_t rc;
        bool inRepo, inLocal;
    } cases[] = {
        {h, logServer, "server only", 0, true, false},
        {h, logLocal, "local only", 0, false, true},
        {h, logBoth, "to both", 0, true, true},
        {0, logLocal, "no session, local", 0, false, true},
        {0, logServer, "no session, server", QEL_RC_INVALID_HANDLE, false, false},
        {h, 7, "bad type", QEL_RC_INVALID_TYPE, false, false},
    };
    for (const Case& c : cases) {
        qelLogExIn_t in;
        std::memset(&in, 0, sizeof in);
        in.stVersion = c.handle ? qelLogExInVersion : 0;  // version 0 is accepted
        in.severity = logSevError;
        std::memcpy(in.szMessageID, "KQU0599", 8);
        in.logType = c.logType;
        in.message = const_cast<char*>(c.text);
        qelLogExOut_t out{};
        EXPECT_EQ(qelLogEventEx(c.handle, &in, &out), c.rc) << c.text;
    }
    std::string events;
    ASSERT_EQ(env.admin({"list-events", "NODE1"}, "", &events), 0);
    std::string local = readFile(env.log + "/qelerror.log");
    struct stat st;
    ASSERT_EQ(stat((env.log + "/qelerror.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const Case& c : cases) {
        EXPECT_EQ(events.find(c.text) != std::string::npos, c.inRepo) << c.text;
        EXPECT_EQ(local.find(c.text) != std::string::npos, c.inLocal) << c.text;
    }
    EXPECT_NE(events.find("KQU0599"), std::string::npos);
}

// The local error log is never written through a symbolic link.
TEST_F(Api, LocalLogIsNeverWrittenThroughALink) {
    std::string victim = env.root + "/victim";
    std::ofstream(victim) << "untouched\n";
    ASSERT_EQ(symlink(victim.c_str(), (env.log + "/qelerror.log").c_str()), 0);
    qelLogExIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelLogExInVersion;
    in.logType = logLocal;
    in.message = const_cast<char*>("through the link");
    qelLogExOut_t out{};
    qelLogEventEx(0, &in, &out);
    EXPECT_EQ(readFile(victim), "untouched\n");
}

}  // namespace
