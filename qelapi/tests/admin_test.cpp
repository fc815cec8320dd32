// qeladmin: commands, their errors and exit codes.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

TEST(Admin, CommandsAndExitCodes) {
    Env env;  // created the repository and NODE1
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int exitCode;
    } cases[] = {
        {{"create"}, "", 4},
        {{"register-node", "NODE1"}, "", 4},
        {{"register-node", "NODE2", "--password-stdin", "--expire", "30"}, "pw2\n", 0},
        {{"register-node", "NODE3", "--class", "NOCLASS"}, "", 3},
        {{"register-node", "BAD/NAME"}, "", 1},
        {{"set-password", "NOBODY", "--password-stdin"}, "x\n", 3},
        {{"set-password", "NODE2"}, "", 1},
        {{"set-password", "NODE2", "--password-stdin"}, "\n", 1},
        {{"set-expiry", "NODE2", "7"}, "", 0},
        {{"set-expiry", "NODE2", "soon"}, "", 1},
        {{"expire-password", "NOBODY"}, "", 3},
        {{"define-class", "GOLD", "--dest", "FAST", "--ret-only", "90"}, "", 0},
        {{"define-class", "GOLD", "--ver-exists", "many"}, "", 1},
        {{"set-default-class", "NODE2", "GOLD"}, "", 0},
        {{"set-default-class", "NODE2", "TIN"}, "", 3},
        {{"grant-proxy", "NODE1", "NODE2"}, "", 0},
        {{"grant-proxy", "NODE1", "NOBODY"}, "", 3},
        {{"revoke-proxy", "NODE2", "NODE1"}, "", 3},
        {{"list-nodes"}, "", 0},
        {{"list-objects", "--inactive"}, "", 0},
        {{"sweep"}, "", 0},
        {{"frobnicate"}, "", 1},
        {{"list-objects", "--everything"}, "", 1},
        {{}, "", 1},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_EQ(env.admin(c.args, c.input), c.exitCode) << joined;
    }
    std::string out;
    ASSERT_EQ(env.admin({"list-nodes"}, "", &out), 0);
    EXPECT_NE(out.find("NODE2\tGOLD\t"), std::string::npos) << out;
    ASSERT_EQ(env.admin({"list-classes"}, "", &out), 0);
    EXPECT_NE(out.find("GOLD\tFAST\t2\t1\t30\t90"), std::string::npos) << out;
    EXPECT_EQ(run({QELADMIN_PATH, "-r", env.root + "/nothing", "list-nodes"}).exitCode, 2);
}

TEST(Admin, ListsWhatTheApiStored) {
    Env env;
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/aqelorc"), 0);
    S_qelObjName n = objName("/aqelorc", "/", "/piece1");
    ASSERT_EQ(backup(h, n, "version one").rc, 0);
    ASSERT_EQ(backup(h, n, "version two").rc, 0);
    std::string out;
    ASSERT_EQ(env.admin({"list-filespaces"}, "", &out), 0);
    EXPECT_NE(out.find("NODE1\t/aqelorc\tORACLE"), std::string::npos) << out;
    ASSERT_EQ(env.admin({"list-objects", "NODE1", "--fs", "/aqelorc"}, "", &out), 0);
    EXPECT_NE(out.find("/piece1\tinactive\t11"), std::string::npos) << out;
    EXPECT_NE(out.find("/piece1\tactive\t11"), std::string::npos) << out;
    ASSERT_EQ(env.admin({"list-objects", "--active"}, "", &out), 0);
    EXPECT_EQ(out.find("inactive"), std::string::npos) << out;
    ASSERT_EQ(env.admin({"verify"}, "", &out), 0);
    EXPECT_NE(out.find("2 objects checked, 0 bad"), std::string::npos) << out;
    // Passwords are stored as salted hashes only.
    ASSERT_EQ(env.admin({"register-node", "NODE9", "--password-stdin"}, "PlainTextSecret\n"), 0);
    std::string all;
    for (const char* f : {"/catalog.db", "/catalog.db-wal"}) {
        FILE* fp = fopen((env.repo + f).c_str(), "rb");
        if (!fp) continue;
        char buf[65536];
        size_t k;
        while ((k = fread(buf, 1, sizeof buf, fp)) > 0) all.append(buf, k);
        fclose(fp);
    }
    EXPECT_EQ(all.find("PlainTextSecret"), std::string::npos);
    EXPECT_NE(all.find("pbkdf2-sha256$"), std::string::npos);
}

mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Whatever the umask, and in a directory made open to all beforehand, the
// repository is the owner's only: directories 0700, files 0600.
TEST(Admin, RepositoryFilesArePrivate) {
    for (mode_t mask : {022, 0}) {
        SCOPED_TRACE(mask);
        Env env;
        struct Umask {
            mode_t old;
            ~Umask() { umask(old); }
        } restore{umask(mask)};
        env.repo = env.root + "/open";
        ASSERT_EQ(mkdir(env.repo.c_str(), 0755), 0);
        ASSERT_EQ(chmod(env.repo.c_str(), 0755), 0);
        env.writeOptions("");
        std::string out;
        EXPECT_EQ(env.admin({"create"}, "", &out), 0);
        EXPECT_NE(out.find(env.repo + " was open to other users: its mode is now 0700"), std::string::npos) << out;
        ASSERT_EQ(env.admin({"register-node", "NODE1", "--password-stdin"}, "secret1\n"), 0);
        ASSERT_EQ(env.setUp(), 0);
        dsUint32_t h = env.session();
        ASSERT_EQ(registerFs(h, "/fs"), 0);
        S_qelObjName n = objName("/fs", "/", "/private");
        ASSERT_EQ(backup(h, n, "data").rc, 0);
        auto rows = query(h, n);
        ASSERT_EQ(rows.size(), 1u);
        char id[32];
        snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(id64(rows[0].objId)));
        std::string dataDir = env.repo + "/data/" + std::string(id + 14);
        std::vector<std::string> lock = listDir(env.repo + "/staging");
        ASSERT_EQ(lock.size(), 1u);
        struct Want {
            std::string path;
            mode_t mode;
        } wants[] = {
            {env.repo, 0700},
            {env.repo + "/data", 0700},
            {env.repo + "/staging", 0700},
            {dataDir, 0700},
            {env.repo + "/catalog.db", 0600},
            {env.repo + "/catalog.db-wal", 0600},
            {env.repo + "/catalog.db-shm", 0600},
            {dataDir + "/" + id, 0600},
            {env.repo + "/staging/" + lock[0], 0600},
        };
        for (const Want& w : wants) EXPECT_EQ(modeOf(w.path), w.mode) << w.path;
        qelCleanUp(1);
    }
}

}  // namespace
