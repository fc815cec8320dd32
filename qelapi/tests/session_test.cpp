// Set-up, client options, sign-on and sessions through the C interface.
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kyx_config.h"
#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

TEST_F(Api, VersionAndClientOptions) {
    qelApiVersionEx v;
    std::memset(&v, 0, sizeof v);
    qelQueryApiVersionEx(&v);
    EXPECT_EQ(v.version, KYX_VERSION);  // the project's version
    EXPECT_EQ(v.release, KYX_RELEASE);
    EXPECT_EQ(v.level, KYX_LEVEL);
    EXPECT_EQ(v.subLevel, KYX_SUBLEVEL);
    optStruct o;
    // No sign-on comes first: the options are readable once the fixture has set up the API, and
    // they must match the fixture's own repository and API paths.
    ASSERT_EQ(qelQueryCliOptions(&o), 0);
    EXPECT_STREQ(o.serverAddress, env.repo.c_str());
    EXPECT_STREQ(o.nodeName, "NODE1");
    EXPECT_STREQ(o.qeliDir, env.api.c_str());
    EXPECT_EQ(o.passwordAccess, QEL_PASSWD_PROMPT);
    EXPECT_EQ(o.commMethod, QEL_COMM_LOCAL);
}

// Each row is one sign-on and the code it must return. Rows that expect 0 also prove the session
// usable and ended exactly once.
TEST_F(Api, SignOnInPromptMode) {
    struct Case {
        const char* node;
        const char* password;
        const char* options;
        dsInt16_t rc;
    } cases[] = {
        {"NODE1", "secret1", nullptr, 0},
        {"node1", "secret1", " -PASSWORDACCESS=PROMPT", 0},  // node names ignore case
        {"NODE1", "wrong", nullptr, QEL_RC_AUTH_FAILURE},
        {"NOBODY", "secret1", nullptr, QEL_RC_AUTH_FAILURE},
        {"NODE1", "", nullptr, QEL_RC_NO_PASSWORD},
        {"NODE1", nullptr, nullptr, QEL_RC_NO_PASSWORD},
        {"NODE1", "secret1", " -FROBNICATE=1", QEL_RC_INVALID_OPTION},
        {"NODE1", "secret1", " -PASSWORDACCESS=SOMETIMES", QEL_RC_INVALID_OPTION},
        {"NODE1", "secret1", " -ASNODE=NODE2", QEL_RC_NOT_AUTHORIZED},
        {"AN_EXCESSIVELY_LONG_NODE_NAME_THAT_DOES_NOT_FIT_INTO_SIXTY_FOUR_CHARACTERS_AT_ALL", "x", nullptr,
         QEL_RC_NAME_TOO_LONG},
    };
    // NODE2 has to exist before the loop, so that the ASNODE row names a real node and is refused
    // for want of a grant.
    ASSERT_EQ(env.admin({"register-node", "NODE2", "--password-stdin"}, "other2\n"), 0);
    for (const Case& c : cases) {
        // Starts at a nonzero value so that the check for 0 after a refused sign-on proves the
        // handle was cleared, not merely left untouched.
        dsUint32_t h = 99;
        EXPECT_EQ(env.signOn(h, c.node, c.password, c.options), c.rc) << c.node << " " << (c.options ? c.options : "");
        if (c.rc == 0) {
            EXPECT_NE(h, 0u);
            ApiSessInfo si;
            std::memset(&si, 0, sizeof si);
            ASSERT_EQ(qelQuerySessInfo(h, &si), 0);
            // Holds for the row that signs on as "node1" too: the session reports the name in
            // upper case, not as the caller typed it.
            EXPECT_STREQ(si.id, "NODE1");
            EXPECT_EQ(si.maxObjPerTxn, QEL_MAX_OBJ_PER_TXN);
            EXPECT_STREQ(si.dfltMCName, "DEFAULT");
            EXPECT_EQ(qelTerminate(h), 0);
            // The handle is dead after the first call, so ending it again must be refused.
            EXPECT_EQ(qelTerminate(h), QEL_RC_INVALID_HANDLE);
        } else {
            EXPECT_EQ(h, 0u);
        }
    }
}

// The first-generation sign-on: this API's version, empty owner, a
// configuration file that does not exist, no options.
TEST_F(Api, PlainInitSignsOnToo) {
    qelApiVersion v{QEL_API_VERSION, QEL_API_RELEASE, QEL_API_LEVEL};
    std::string missing = env.root + "/qel.opt";
    dsUint32_t h = 0;
    ASSERT_EQ(qelInit(&h, &v, const_cast<char*>("NODE1"), const_cast<char*>(""), const_cast<char*>("secret1"),
                      const_cast<char*>("KYX Oracle SUN"), &missing[0], nullptr),
              0);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(qelTerminate(h), 0);
    qelApiVersion newer{9, 0, 0};
    EXPECT_EQ(qelInit(&h, &newer, const_cast<char*>("NODE1"), nullptr, const_cast<char*>("secret1"), nullptr,
                      nullptr, nullptr),
              QEL_RC_BAD_VERSION);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before qelInit reads it. The path passed above as missing now leads to a file with one
    // unknown option.
    std::ofstream(missing) << "NODENAME NODE2\nBOGUS yes\n";
    EXPECT_EQ(qelInit(&h, &v, nullptr, nullptr, const_cast<char*>("secret1"), nullptr, &missing[0], nullptr),
              QEL_RC_INVALID_OPTION);
}

TEST_F(Api, AsNodeNeedsAGrant) {
    ASSERT_EQ(env.admin({"register-node", "NODE2", "--password-stdin"}, "other2\n"), 0);
    dsUint32_t h = 0;
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1", " -ASNODE=NODE2"), QEL_RC_NOT_AUTHORIZED);
    ASSERT_EQ(env.admin({"grant-proxy", "NODE1", "NODE2"}), 0);
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1", " -ASNODE=NODE2"), 0);
    ApiSessInfo si;
    ASSERT_EQ(qelQuerySessInfo(h, &si), 0);
    EXPECT_STREQ(si.id, "NODE2");
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    // The filespace belongs to NODE2: NODE1 signed on as itself does not see it.
    dsUint32_t h1 = env.session();
    // Returns 0 and not QEL_RC_FS_EXISTS, although "/fs" was registered a moment ago through h:
    // filespace names are kept apart by node.
    ASSERT_EQ(registerFs(h1, "/fs"), 0);
    EXPECT_EQ(registerFs(h, "/fs"), QEL_RC_FS_EXISTS);
}

// An ended session's catalog connection serves the next sign-on of the process, but never
// one to a repository made anew at the same place.
TEST_F(Api, SignOnsAfterTheRepositoryWasMadeAnew) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(qelTerminate(h), 0);
    h = env.session();  // the kept connection
    EXPECT_EQ(registerFs(h, "/fs"), QEL_RC_FS_EXISTS);
    ASSERT_EQ(qelTerminate(h), 0);
    ASSERT_EQ(std::system(("rm -rf '" + env.repo + "'").c_str()), 0);
    ASSERT_EQ(env.admin({"create"}), 0);
    // The new catalog starts without the node the fixture registered, so the sign-on below needs
    // it added again.
    ASSERT_EQ(env.admin({"register-node", "NODE1", "--password-stdin"}, "secret1\n"), 0);
    h = env.session();
    // A connection still open on the deleted catalog would find "/fs" there and answer
    // QEL_RC_FS_EXISTS; 0 shows the session reached the new one.
    EXPECT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(backup(h, objName("/fs", "/", "/o"), pattern(1000, 4)).rc, 0);
    // Counts the rows through a separate connection opened by path, so an object written to the
    // deleted catalog would be missing here.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((env.repo + "/catalog.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM objects", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 1);
    sqlite3_finalize(q);
    sqlite3_close(db);
}

TEST_F(Api, ThreadsWithSessionsOfTheirOwn) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    // Both counts must stay at 10 or below: the check at the end reads thread and object as single
    // digits at fixed places in the name.
    const int kThreads = 4, kObjects = 5;
    std::vector<std::thread> threads;
    // One slot per thread, so the threads write without a lock and the main thread reads after the
    // joins. A slot holds -1 for a failed sign-on, otherwise the number of failed backups.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // The loop variable t is captured by value because it changes while the thread runs;
        // everything else is captured by reference and outlives the joins.
        threads.emplace_back([&, t] {
            dsUint32_t s = 0;
            if (env.signOn(s, "NODE1", "secret1") != 0) {
                failures[t] = -1;
                return;
            }
            for (int k = 0; k < kObjects; ++k) {
                std::string ll = "/t" + std::to_string(t) + "." + std::to_string(k);
                // Size and seed follow from t and k, so no two objects hold the same data: thread
                // 2, object 3 stores 100003 bytes with seed 23.
                if (backup(s, objName("/fs", "/", ll), pattern(100000 + k, t * 10 + k)).rc != 0) ++failures[t];
            }
            qelTerminate(s);
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
    auto rows = query(h, objName("/fs", "/", "/t*"));
    ASSERT_EQ(rows.size(), static_cast<size_t>(kThreads * kObjects));
    std::string data;
    ASSERT_EQ(restore(h, rows[7].objId, data), 0);
    // No row order is assumed: the name tells which object came back. For "/t1.2", index 2 gives t
    // = 1 and index 4 gives k = 2, so the data must be pattern(100002, 12).
    int t = rows[7].objName.ll[2] - '0', k = rows[7].objName.ll[4] - '0';
    EXPECT_TRUE(data == pattern(100000 + k, t * 10 + k));
}

}  // namespace
