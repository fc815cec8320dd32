// qeladmin: commands, their errors and exit codes.
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

// The rows run in order against one repository, so later rows depend on earlier ones: NODE2 has to
// be registered before its expiry is set, and GOLD defined before it becomes a default class.
// Across the rows, 1 means a malformed command or value, 3 a name or grant that does not exist,
// and 4 something that exists already. The revoke-proxy row expects 3 because it swaps the two
// nodes of the grant made just before it.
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
    // EXPECT_EQ lets the loop go on after a mismatch, and the joined arguments show which row
    // failed.
    for (const Case& c : cases) {
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_EQ(env.admin(c.args, c.input), c.exitCode) << joined;
    }
    std::string out;
    ASSERT_EQ(env.admin({"list-nodes"}, "", &out), 0);
    // GOLD must still be the default here, although the later attempt to set TIN failed.
    EXPECT_NE(out.find("NODE2\tGOLD\t"), std::string::npos) << out;
    ASSERT_EQ(env.admin({"list-classes"}, "", &out), 0);
    // FAST and 90 come from the define-class row. The 2, 1 and 30 were not given there, so they
    // are defaults, and the rejected redefinition with "many" must not have altered any of them.
    EXPECT_NE(out.find("GOLD\tFAST\t2\t1\t30\t90"), std::string::npos) << out;
    // A repository path that does not exist has an exit code of its own, 2.
    EXPECT_EQ(run({QELADMIN_PATH, "-r", env.root + "/nothing", "list-nodes"}).exitCode, 2);
}

TEST(Admin, ListsWhatTheApiStored) {
    Env env;
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/aqelorc"), 0);
    S_qelObjName n = objName("/aqelorc", "/", "/piece1");
    ASSERT_EQ(backup(h, n, "version one").rc, 0);
    // Backing up the same name again turns the first version inactive. Both texts are 11 bytes
    // long, hence the 11 in both rows below.
    ASSERT_EQ(backup(h, n, "version two").rc, 0);
    std::string out;
    ASSERT_EQ(env.admin({"list-filespaces"}, "", &out), 0);
    EXPECT_NE(out.find("NODE1\t/aqelorc\tORACLE"), std::string::npos) << out;
    ASSERT_EQ(env.admin({"list-objects", "NODE1", "--fs", "/aqelorc"}, "", &out), 0);
    EXPECT_NE(out.find("/piece1\tinactive\t11"), std::string::npos) << out;
    // The tab before "active" matters: without it the search would also match inside "inactive".
    EXPECT_NE(out.find("/piece1\tactive\t11"), std::string::npos) << out;
    ASSERT_EQ(env.admin({"list-objects", "--active"}, "", &out), 0);
    EXPECT_EQ(out.find("inactive"), std::string::npos) << out;
    ASSERT_EQ(env.admin({"verify"}, "", &out), 0);
    // The count of 2 shows that verify checks the inactive version too.
    EXPECT_NE(out.find("2 objects checked, 0 bad"), std::string::npos) << out;
    // Passwords are stored as salted hashes only.
    ASSERT_EQ(env.admin({"register-node", "NODE9", "--password-stdin"}, "PlainTextSecret\n"), 0);
    std::string all;
    // A recent commit may still be only in the write-ahead log, so both files are searched. One
    // that cannot be opened is skipped.
    for (const char* f : {"/catalog.db", "/catalog.db-wal"}) {
        FILE* fp = fopen((env.repo + f).c_str(), "rb");
        if (!fp) continue;
        char buf[65536];
        size_t k;
        while ((k = fread(buf, 1, sizeof buf, fp)) > 0) all.append(buf, k);
        fclose(fp);
    }
    EXPECT_EQ(all.find("PlainTextSecret"), std::string::npos);
    // This also proves that catalog content was really read; the search for the plain password
    // would succeed on an empty string.
    EXPECT_NE(all.find("pbkdf2-sha256$"), std::string::npos);
}

// Returns the permission bits together with setuid, setgid and sticky. A failed stat gives 0,
// which equals none of the modes expected below, so a missing file fails the test.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Whatever the umask, and in a directory made open to all beforehand, the
// repository is the owner's only: directories 0700, files 0600.
TEST(Admin, RepositoryFilesArePrivate) {
    // A mask of 0 removes no bits, so the private modes cannot come from the umask. The trace
    // prints the mask in decimal, 022 as 18.
    for (mode_t mask : {022, 0}) {
        SCOPED_TRACE(mask);
        Env env;
        // Restores the previous umask on every way out of the loop body, including the early
        // return of a failed ASSERT, so that other tests do not inherit it.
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
        dsStruct64_t id = env.storeOne("/private", "data");
        ASSERT_NE(id64(id), 0u);
        std::string data = env.dataFile(id);
        std::vector<std::string> lock = listDir(env.repo + "/staging");
        ASSERT_EQ(lock.size(), 1u);
        // The modes are read before qelCleanUp because SQLite normally deletes the -wal and -shm
        // files when the last connection closes. The fourth entry cuts the data file's path at its
        // last slash to get the directory holding it.
        struct Want {
            std::string path;
            mode_t mode;
        } wants[] = {
            {env.repo, 0700},
            {env.repo + "/data", 0700},
            {env.repo + "/staging", 0700},
            {data.substr(0, data.rfind('/')), 0700},
            {env.repo + "/catalog.db", 0600},
            {env.repo + "/catalog.db-wal", 0600},
            {env.repo + "/catalog.db-shm", 0600},
            {data, 0600},
            {env.repo + "/staging/" + lock[0], 0600},
        };
        for (const Want& w : wants) EXPECT_EQ(modeOf(w.path), w.mode) << w.path;
        qelCleanUp(1);
    }
}

// verify reports a data file longer than its record, data files no row
// names and staging files whose process is gone.
TEST(Admin, VerifyReportsTheFilesAroundTheObjects) {
    Env env;
    dsStruct64_t id = env.storeOne("/a", "alpha");
    ASSERT_NE(id64(id), 0u);
    qelCleanUp(1);
    // One added byte makes the file 6 bytes long against the 5 of "alpha". Each of these unnamed
    // streams closes at the end of its statement, so the content is on disk before verify runs.
    std::ofstream(env.dataFile(id), std::ios::app) << "!";
    ASSERT_EQ(mkdir((env.repo + "/data/77").c_str(), 0700), 0);
    std::ofstream(env.repo + "/data/77/0000000000000777") << "stray";
    std::ofstream(env.repo + "/staging/0123456789abcdef1.00000000000001ff") << "half";
    std::ofstream(env.repo + "/staging/.tmp-0123456789abcdef2");
    std::string out;
    EXPECT_EQ(env.admin({"verify"}, "", &out), 6) << out;
    // The stray data file has its own total and is not counted as an object, so the summary stays
    // at 1 checked, 1 bad.
    for (const std::string& line :
         {std::to_string(id64(id)) + "\tlong\n", std::string("data/77/0000000000000777\tnot in the catalog\n"),
          std::string("staging/0123456789abcdef1.00000000000001ff\tleft behind"),
          std::string("staging/.tmp-0123456789abcdef2\tleft behind"), std::string("1 objects checked, 1 bad\n"),
          std::string("1 data files not in the catalog\n")})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// verify checks the catalog itself: a damaged page is reported.
TEST(Admin, VerifyFindsADamagedCatalogPage) {
    Env env;
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    for (const char* ll : {"/one", "/two"}) ASSERT_EQ(backup(h, objName("/fs", "/", ll), ll).rc, 0);
    qelCleanUp(1);
    std::string cat = env.repo + "/catalog.db";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(cat.c_str(), &db), SQLITE_OK);
    // Moves everything from the write-ahead log into the main file and empties the log. Otherwise
    // a copy of the page in the log could be read in place of the damaged one.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    long page = 0, size = 0;
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (SELECT rootpage FROM sqlite_master WHERE name='objects_by_name'),"
                                     " (SELECT page_size FROM pragma_page_size)", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    page = sqlite3_column_int64(st, 0);
    size = sqlite3_column_int64(st, 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
    // A name missing from sqlite_master yields NULL, read as 0, and stops the test here. Page 1 is
    // ruled out as well, since it holds the database header and the schema.
    ASSERT_GT(page, 1);
    std::string out;
    // A clean result first shows that the 6 expected later comes from the damage alone.
    ASSERT_EQ(env.admin({"verify"}, "", &out), 0) << out;
    FILE* f = fopen(cat.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::string junk(static_cast<size_t>(size), 'Z');
    // SQLite numbers pages from 1, so page 5 of 4096 bytes would start at offset 16384.
    ASSERT_EQ(fseek(f, (page - 1) * size, SEEK_SET), 0);
    ASSERT_EQ(fwrite(junk.data(), 1, junk.size(), f), junk.size());
    // Closing flushes the buffered bytes, which verify could otherwise miss.
    fclose(f);
    EXPECT_EQ(env.admin({"verify"}, "", &out), 6) << out;
    EXPECT_NE(out.find("catalog\t"), std::string::npos) << out;
    EXPECT_NE(out.find("the catalog is damaged\n"), std::string::npos) << out;
}

}  // namespace
