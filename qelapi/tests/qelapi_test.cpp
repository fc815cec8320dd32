// The API driven through its C interface: set-up, sign-on, filespaces,
// classes, transactions, queries, restores, events, messages, cipher.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

// Returns the file's bytes as they are, since copying through `rdbuf` skips no white space. A file
// that cannot be opened gives an empty string, so a caller that needs the file to exist has to
// check that separately.
std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// googletest builds a new fixture for each test, so a test starts with its own `Env` and shares no
// nodes, classes or objects with the one before. A fatal failure in `SetUp` keeps the test body
// from running.
struct Api : ::testing::Test {
    Env env;
    void SetUp() override { ASSERT_EQ(env.setUp(), 0); }
};

TEST_F(Api, VersionAndClientOptions) {
    qelApiVersionEx v;
    std::memset(&v, 0, sizeof v);
    qelQueryApiVersionEx(&v);
    // The four parts are folded into one number so that a mismatch shows in a single line: 8, 3, 3
    // and 0 give 80000 + 3000 + 300 + 0 = 83300.
    EXPECT_EQ(v.version * 10000 + v.release * 1000 + v.level * 100 + v.subLevel, 83300);
    optStruct o;
    ASSERT_EQ(qelQueryCliOptions(&o), 0);
    EXPECT_STREQ(o.serverAddress, env.repo.c_str());
    EXPECT_STREQ(o.nodeName, "NODE1");
    EXPECT_STREQ(o.qeliDir, env.api.c_str());
    EXPECT_EQ(o.passwordAccess, QEL_PASSWD_PROMPT);
    EXPECT_EQ(o.commMethod, QEL_COMM_LOCAL);
}

// Table of sign-ons with the code each must give. A row that succeeds must yield a working
// session, and a row that fails must leave no handle behind.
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
    // NODE2 has to exist, so that the `-ASNODE=NODE2` row is refused for want of a grant and not
    // because the node is unknown.
    ASSERT_EQ(env.admin({"register-node", "NODE2", "--password-stdin"}, "other2\n"), 0);
    for (const Case& c : cases) {
        // Starts at a value that is neither 0 nor a likely handle, so the check for 0 after a
        // failed sign-on proves that the call itself cleared it.
        dsUint32_t h = 99;
        EXPECT_EQ(env.signOn(h, c.node, c.password, c.options), c.rc) << c.node << " " << (c.options ? c.options : "");
        if (c.rc == 0) {
            EXPECT_NE(h, 0u);
            ApiSessInfo si;
            std::memset(&si, 0, sizeof si);
            ASSERT_EQ(qelQuerySessInfo(h, &si), 0);
            // Also holds for the row that signs on as "node1": the session reports the name in the
            // registered spelling.
            EXPECT_STREQ(si.id, "NODE1");
            EXPECT_EQ(si.maxObjPerTxn, QEL_MAX_OBJ_PER_TXN);
            EXPECT_STREQ(si.dfltMCName, "DEFAULT");
            EXPECT_EQ(qelTerminate(h), 0);
            // A handle is dead once terminated; using it again is answered with an error code.
            EXPECT_EQ(qelTerminate(h), QEL_RC_INVALID_HANDLE);
        } else {
            EXPECT_EQ(h, 0u);
        }
    }
}

// Sign-ons repeated in one process remember a verified password, never a wrong one, and
// only for the stored hash it was verified against.
TEST_F(Api, RepeatedSignOnsCheckThePasswordEveryTime) {
    // The wrong passwords in `before` are near misses of a password already verified: a prefix, an
    // extension and another case. Matching on part of the remembered one, or without regard to
    // case, would let one of them in. In `after` the old password comes first, when it is still
    // the last one this process has verified.
    struct Case {
        const char* password;
        dsInt16_t rc;
    } before[] = {{"secret1", 0}, {"secret1", 0}, {"secret", QEL_RC_AUTH_FAILURE},
                  {"secret1x", QEL_RC_AUTH_FAILURE}, {"SECRET1", QEL_RC_AUTH_FAILURE}, {"secret1", 0}},
      after[] = {{"secret1", QEL_RC_AUTH_FAILURE}, {"renewed9", 0}, {"secret1", QEL_RC_AUTH_FAILURE}, {"renewed9", 0}};
    // Takes pointer and count because the two arrays differ in length. Each session is ended at
    // once, so what the next sign-on can draw on is kept by the process, not by an open session.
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

// The first-generation sign-on: API version {8, 1, 23}, empty owner, a
// configuration file that does not exist, no options.
TEST_F(Api, PlainInitSignsOnToo) {
    qelApiVersion v{8, 1, 23};
    // Nothing has been written at this path yet; the first call below must accept that. The string
    // is passed as `&missing[0]` because the C interface takes non-const pointers.
    std::string missing = env.root + "/qel.opt";
    dsUint32_t h = 0;
    ASSERT_EQ(qelInit(&h, &v, const_cast<char*>("NODE1"), const_cast<char*>(""), const_cast<char*>("secret1"),
                      const_cast<char*>("KYX Oracle SUN"), &missing[0], nullptr),
              0);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(qelTerminate(h), 0);
    // A caller built for a newer API version than the library's is turned away before a session
    // exists.
    qelApiVersion newer{9, 0, 0};
    EXPECT_EQ(qelInit(&h, &newer, const_cast<char*>("NODE1"), nullptr, const_cast<char*>("secret1"), nullptr,
                      nullptr, nullptr),
              QEL_RC_BAD_VERSION);
    // The same path now holds a file, so its contents count: the unknown keyword BOGUS must fail
    // the call, where a missing file did not.
    std::ofstream(missing) << "NODENAME NODE2\nBOGUS yes\n";
    EXPECT_EQ(qelInit(&h, &v, nullptr, nullptr, const_cast<char*>("secret1"), nullptr, &missing[0], nullptr),
              QEL_RC_INVALID_OPTION);
}

// The same sign-on is tried before and after the grant, so the grant alone accounts for the change
// from refusal to success.
TEST_F(Api, AsNodeNeedsAGrant) {
    ASSERT_EQ(env.admin({"register-node", "NODE2", "--password-stdin"}, "other2\n"), 0);
    dsUint32_t h = 0;
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1", " -ASNODE=NODE2"), QEL_RC_NOT_AUTHORIZED);
    ASSERT_EQ(env.admin({"grant-proxy", "NODE1", "NODE2"}), 0);
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1", " -ASNODE=NODE2"), 0);
    ApiSessInfo si;
    ASSERT_EQ(qelQuerySessInfo(h, &si), 0);
    // The session takes on the identity of the node it acts for, not of the node whose password
    // was given.
    EXPECT_STREQ(si.id, "NODE2");
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    // The filespace belongs to NODE2: NODE1 signed on as itself does not see it.
    dsUint32_t h1 = env.session();
    // The same name registers a second time without `QEL_RC_FS_EXISTS`, which is possible only if
    // the first one went under NODE2. The next line repeats it on the first session to show that
    // its filespace is really there.
    ASSERT_EQ(registerFs(h1, "/fs"), 0);
    EXPECT_EQ(registerFs(h, "/fs"), QEL_RC_FS_EXISTS);
}

// Follows the stored password file through its life: absent, written by a sign-on with an explicit
// password, used in place of one, rewritten on expiry, and finally damaged.
TEST_F(Api, GenerateModeKeepsAndRenewsThePassword) {
    const char* gen = " -PASSWORDACCESS=GENERATE";
    dsUint32_t h = 0;
    std::string file = env.pw + "/NODE1.qelpwd";
    // With no password given and none stored yet there is nothing to sign on with. This must come
    // before the first good sign-on, which creates the file.
    EXPECT_EQ(env.signOn(h, "NODE1", nullptr, gen), QEL_RC_NO_PASSWORD);
    EXPECT_EQ(env.signOn(h, "NODE1", "wrong", gen), QEL_RC_AUTH_FAILURE);
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1", gen), 0);  // the first sign-on stores it
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The file stands for the password, so group and others get no access to it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Kept for the comparison after the renewal. The password must not be found in it as plain
    // text.
    std::string first = readFile(file);
    EXPECT_EQ(first.find("secret1"), std::string::npos);
    qelTerminate(h);
    ASSERT_EQ(env.signOn(h, "NODE1", nullptr, gen), 0);
    qelTerminate(h);

    // Expired: generate mode renews the password itself.
    ASSERT_EQ(env.admin({"expire-password", "NODE1"}), 0);
    ASSERT_EQ(env.signOn(h, "NODE1", nullptr, gen), 0);
    qelTerminate(h);
    // Two things show the renewal: the file has changed, and the old password no longer signs on
    // in prompt mode. If only the file had changed, the node would be locked out at its next
    // sign-on.
    EXPECT_NE(readFile(file), first);
    EXPECT_EQ(env.signOn(h, "NODE1", "secret1", nullptr), QEL_RC_AUTH_FAILURE);
    ASSERT_EQ(env.signOn(h, "NODE1", nullptr, gen), 0);
    qelTerminate(h);

    // A damaged file is reported, not taken for a wrong password.
    std::ofstream(file) << "garbage\n";
    EXPECT_EQ(env.signOn(h, "NODE1", nullptr, gen), QEL_RC_PWFILE_UNREADABLE);
}

// An expired password is the case where an error code comes with a usable handle. The session can
// ask for information and change the password, and is refused other work until it has done so.
TEST_F(Api, ExpiredPasswordGivesARestrictedSession) {
    ASSERT_EQ(env.admin({"expire-password", "NODE1"}), 0);
    dsUint32_t h = 0;
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1"), QEL_RC_PWD_EXPIRED);
    // Unlike other refused sign-ons, which set the handle to 0, this one must return a session, or
    // the password could not be changed through the API.
    ASSERT_NE(h, 0u);
    EXPECT_EQ(qelBeginTxn(h), QEL_RC_PWD_EXPIRED);
    EXPECT_EQ(registerFs(h, "/fs"), QEL_RC_PWD_EXPIRED);
    ApiSessInfo si;
    EXPECT_EQ(qelQuerySessInfo(h, &si), 0);
    char msg[1025];
    EXPECT_EQ(qelRCMsg(h, QEL_RC_PWD_EXPIRED, msg), 0);
    // Neither failed change may alter the stored password or end the session: the good change two
    // lines down still gives "secret1" as the old one.
    EXPECT_EQ(qelChangePW(h, const_cast<char*>("wrong"), const_cast<char*>("secret2")), QEL_RC_AUTH_FAILURE);
    EXPECT_EQ(qelChangePW(h, const_cast<char*>("secret1"), const_cast<char*>("")), QEL_RC_PWD_INVALID);
    ASSERT_EQ(qelChangePW(h, const_cast<char*>("secret1"), const_cast<char*>("secret2")), 0);
    // The restriction is lifted in the same session, with no new sign-on.
    EXPECT_EQ(qelBeginTxn(h), 0);
    EXPECT_EQ(qelEndTxn(h, QEL_VOTE_ABORT, nullptr), 0);
    EXPECT_EQ(qelTerminate(h), 0);
    EXPECT_EQ(env.signOn(h, "NODE1", "secret1"), QEL_RC_AUTH_FAILURE);
    EXPECT_EQ(env.signOn(h, "NODE1", "secret2"), 0);
}

TEST_F(Api, FilespaceRegistrationAndUpdate) {
    dsUint32_t h = env.session();
    EXPECT_EQ(registerFs(h, "/aqelorc"), 0);
    EXPECT_EQ(registerFs(h, "/aqelorc"), QEL_RC_FS_EXISTS);
    S_qelFSUpd upd;
    std::memset(&upd, 0, sizeof upd);
    upd.stVersion = qelFSUpdVersion;
    upd.fsType = const_cast<char*>("ORACLE");
    upd.occupancy.lo = 1048576;
    // High and low halves are both set to show that neither is lost: hi 1 and lo 5 must come back
    // as 4294967296 + 5 = 4294967301.
    upd.dbSize.hi = 1;
    upd.dbSize.lo = 5;
    EXPECT_EQ(qelUpdateFS(h, const_cast<char*>("/aqelorc"), &upd, 0x200030), 0);
    // The two failures use the same update data as the good call, so only the unknown name and
    // then the unsupported mask bit can cause them.
    EXPECT_EQ(qelUpdateFS(h, const_cast<char*>("/nosuch"), &upd, 16), QEL_RC_FS_NOT_FOUND);
    EXPECT_EQ(qelUpdateFS(h, const_cast<char*>("/aqelorc"), &upd, 0x80000000u), QEL_RC_INVALID_TYPE);

    // The filespace query takes a pattern, whereas an object query needs the filespace name
    // itself.
    qryFSData q{qryFSDataVersion, const_cast<char*>("/aqel*")};
    ASSERT_EQ(qelBeginQuery(h, qtFilespace, &q), 0);
    S_qryRespFSData r;
    // The response structure is itself the receive buffer, so the length given is its size. Other
    // query loops here use the same arrangement with their own row type.
    DataBlk b{DataBlkVersion, sizeof r, 0, reinterpret_cast<char*>(&r)};
    // A row arrives together with `QEL_RC_MORE_DATA`, even when it is the last; `QEL_RC_FINISHED`
    // comes from a further call that brings no row. Loops over queries therefore take the row only
    // on `QEL_RC_MORE_DATA`.
    ASSERT_EQ(qelGetNextQObj(h, &b), QEL_RC_MORE_DATA);
    EXPECT_STREQ(r.fsName, "/aqelorc");
    EXPECT_STREQ(r.fsType, "ORACLE");
    EXPECT_EQ(id64(r.occupancy), 1048576u);
    EXPECT_EQ(id64(r.dbSize), (1ull << 32) + 5);
    EXPECT_NE(r.backCompleteDate.year, 0);
    // Built from pointer and length, so the check does not depend on a terminating zero after the
    // text.
    EXPECT_EQ(std::string(r.fsAttr.unixFSAttr.fsInfo, r.fsAttr.unixFSAttr.fsInfoLength), "KYX for Oracle");
    EXPECT_EQ(qelGetNextQObj(h, &b), QEL_RC_FINISHED);
    EXPECT_EQ(qelEndQuery(h), 0);
}

TEST_F(Api, ClassesBindingAndQuery) {
    ASSERT_EQ(env.admin({"define-class", "GOLD", "--dest", "FASTPOOL", "--ver-exists", "3"}), 0);
    dsUint32_t h = env.session();
    S_qelObjName n = objName("/fs", "/", "/p1");
    mcBindKey k;
    std::memset(&k, 0, sizeof k);
    k.stVersion = mcBindKeyVersion;
    ASSERT_EQ(qelBindMC(h, &n, stBackup, &k), 0);
    EXPECT_STREQ(k.mcName, "DEFAULT");
    EXPECT_EQ(k.backup_cg_exists, 1);
    // The default class changes while the session is open. The next bind must follow it, so a
    // session may not go on using the default it saw at sign-on.
    ASSERT_EQ(env.admin({"set-default-class", "NODE1", "GOLD"}), 0);
    ASSERT_EQ(qelBindMC(h, &n, stBackup, &k), 0);
    EXPECT_STREQ(k.mcName, "GOLD");
    EXPECT_STREQ(k.backup_copy_dest, "FASTPOOL");

    // Patterns and the class names expected in this order. An empty pattern lists all classes,
    // "gold" finds GOLD because case is ignored, and SILVER finds none.
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {{"", {"DEFAULT", "GOLD"}}, {"gold", {"GOLD"}}, {"G*", {"GOLD"}}, {"SILVER", {}}};
    for (const Case& c : cases) {
        qryMCData q{qryMCDataVersion, const_cast<char*>(c.pattern), 1};
        ASSERT_EQ(qelBeginQuery(h, qtMC, &q), 0);
        std::vector<std::string> got;
        S_qryRespMCDetailData r;
        DataBlk b{DataBlkVersion, sizeof r, 0, reinterpret_cast<char*>(&r)};
        dsInt16_t rc;
        while ((rc = qelGetNextQObj(h, &b)) == QEL_RC_MORE_DATA) {
            got.push_back(r.mcName);
            if (got.back() == "GOLD") {
                EXPECT_STREQ(r.bcgDestName, "FASTPOOL");
                EXPECT_EQ(r.bcgVerDataExst, 3);
            }
        }
        // A query without rows ends with `QEL_RC_NO_MATCH` on its first fetch; one that gave rows
        // ends with `QEL_RC_FINISHED`. Callers can tell the two apart without counting.
        EXPECT_EQ(rc, c.names.empty() ? QEL_RC_NO_MATCH : QEL_RC_FINISHED) << c.pattern;
        EXPECT_EQ(got, c.names) << c.pattern;
        EXPECT_EQ(qelEndQuery(h), 0);
    }
}

// Object sizes around the restore buffer of 64 KiB, with the code of every
// qelGetData: 2200 while data remains, 121 with the last bytes (or none).
TEST_F(Api, BackupAndRestoreTheExactBytes) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    // With a restore buffer of 65536, an object of 65536 bytes ends with its first call, while
    // 65537 needs a second one for the last byte. 200000 bytes take three full buffers, 196608
    // bytes, and a fourth call for the other 3392. The send buffer varies on its own, since it
    // must not affect how a restore is cut.
    struct Case {
        size_t size;
        size_t sendBuf;
        std::vector<dsInt16_t> codes;
    } cases[] = {
        {0, 65536, {121}},
        {1, 65536, {121}},
        {65535, 4096, {121}},
        {65536, 65536, {121}},
        {65537, 65536, {2200, 121}},
        {200000, 32768, {2200, 2200, 2200, 121}},
    };
    // A new seed for each object gives it contents of its own, so data returned from another row's
    // object would not pass.
    unsigned seed = 1;
    for (const Case& c : cases) {
        std::string ll = "/obj" + std::to_string(c.size);
        std::string data = pattern(c.size, seed++);
        SendResult s = backup(h, objName("/fs", "/", ll), data, c.sendBuf);
        ASSERT_EQ(s.rc, 0) << s.step;
        auto rows = query(h, objName("/fs", "/", ll));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(id64(rows[0].sizeEstimate), c.size);
        EXPECT_EQ(rows[0].objState, QEL_ACTIVE);
        EXPECT_STREQ(rows[0].mcName, "DEFAULT");
        EXPECT_STREQ(rows[0].owner, "oracle");
        EXPECT_STREQ(rows[0].objInfo, "stStream");
        // The information field comes back at its full length of 255, although the text in it ends
        // at the first zero byte.
        EXPECT_EQ(rows[0].objInfolen, 255);
        EXPECT_NE(rows[0].insDate.year, 0);
        std::string back;
        std::vector<dsInt16_t> codes;
        EXPECT_EQ(restore(h, rows[0].objId, back, 65536, &codes), 0);
        EXPECT_EQ(codes, c.codes) << c.size;
        // Compared inside `EXPECT_TRUE` so that a mismatch prints the size and not two long
        // strings of binary data.
        EXPECT_TRUE(back == data) << c.size;
    }
}

TEST_F(Api, AbortAndTerminateLeaveNothing) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    SendResult s = backup(h, objName("/fs", "/", "/aborted"), pattern(300000, 7), 65536, QEL_VOTE_ABORT);
    // An abort that was asked for is a success: the code says that the vote was carried out, not
    // that the object was stored.
    EXPECT_EQ(s.rc, 0);
    dsInt16_t first = 0;
    EXPECT_TRUE(query(h, objName("/fs", "/", "/aborted"), QEL_ANY_MATCH, nullptr, &first).empty());
    EXPECT_EQ(first, QEL_RC_NO_MATCH);

    // A session ended with its transaction open commits nothing either.
    ASSERT_EQ(qelBeginTxn(h), 0);
    S_qelObjName n = objName("/fs", "/", "/unfinished");
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.stVersion = ObjAttrVersion;
    ASSERT_EQ(qelSendObj(h, stBackup, nullptr, &n, &attr, nullptr), 0);
    std::string data = pattern(1000, 3);
    DataBlk b{DataBlkVersion, 1000, 0, &data[0]};
    ASSERT_EQ(qelSendData(h, &b), 0);
    // Terminating is accepted in the middle of an object, with neither `qelEndSendObj` nor
    // `qelEndTxn` called. Both the name and the staged bytes must be gone afterwards.
    ASSERT_EQ(qelTerminate(h), 0);
    h = env.session();
    EXPECT_TRUE(query(h, objName("/fs", "/", "/*"), QEL_ANY_MATCH).empty());
    // Counts what is left in the staging directory. Lock files may stay there, so names containing
    // ".lock" are left out.
    size_t stage = 0;
    for (const std::string& f : listDir(env.repo + "/staging"))
        if (f.find(".lock") == std::string::npos) ++stage;
    EXPECT_EQ(stage, 0u);
}

// An aborted object's id was never committed: a data file under it (what a crash of the
// system can leave when the id is handed out again) goes too. The catalog's log stays in
// place when the sessions end.
TEST_F(Api, AbortRemovesADataFileLeftUnderItsId) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(backup(h, objName("/fs", "/", "/a"), pattern(1000, 1)).rc, 0);
    auto a = query(h, objName("/fs", "/", "/a"));
    ASSERT_EQ(a.size(), 1u);
    // Ids are expected to be handed out one after another, so the object sent next in this
    // repository gets this one. A further send between here and the aborted backup would move the
    // id on and miss the planted file.
    uint64_t next = id64(a[0].objId) + 1;
    char rel[64];
    // The data path is built from the id: a directory named after its low byte in two hex digits,
    // then a file named after the whole id in sixteen. Id 300, which is 0x12c, gives
    // /data/2c/000000000000012c.
    snprintf(rel, sizeof rel, "/data/%02x", static_cast<unsigned>(next & 0xFF));
    // The directory may exist already if another id shares the low byte, so the result of creating
    // it is not looked at.
    std::string dir = env.repo + rel;
    snprintf(rel, sizeof rel, "/%016llx", static_cast<unsigned long long>(next));
    std::string stray = dir + rel;
    ::mkdir(dir.c_str(), 0700);
    { std::ofstream(stray) << "left by a crash"; }
    ASSERT_EQ(backup(h, objName("/fs", "/", "/b"), pattern(1000, 2), 65536, QEL_VOTE_ABORT).rc, 0);
    struct stat st;
    EXPECT_NE(::stat(stray.c_str(), &st), 0);
    ASSERT_EQ(qelTerminate(h), 0);
    ASSERT_EQ(qelCleanUp(1), 0);
    // SQLite normally deletes the write-ahead log when the last connection closes. The library is
    // expected to keep it, even after the clean-up has closed what the process held.
    EXPECT_EQ(::stat((env.repo + "/catalog.db-wal").c_str(), &st), 0);
}

// A backup leaves the page cache as it found it: what it wrote is not kept there.
TEST_F(Api, BackupLeavesNoWrittenBytesInThePageCache) {
    // On tmpfs a file's pages live in the page cache for as long as the file exists, so the
    // measurement below would say nothing about the backup.
    struct statfs fs;
    if (::statfs(env.repo.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "the repository is in memory (tmpfs)";
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    const size_t size = 40u << 20;
    ASSERT_EQ(backup(h, objName("/fs", "/", "/big"), pattern(size, 5), 1 << 20).rc, 0);
    auto rows = query(h, objName("/fs", "/", "/big"));
    ASSERT_EQ(rows.size(), 1u);
    uint64_t id = id64(rows[0].objId);
    char rel[64];
    snprintf(rel, sizeof rel, "/data/%02x/%016llx", static_cast<unsigned>(id & 0xFF),
             static_cast<unsigned long long>(id));
    int fd = ::open((env.repo + rel).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The file is mapped but its memory is never read: `mincore` reports which pages are already
    // cached, while touching them would load them and spoil the count.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // One byte for each page, rounded up. With pages of 4096 bytes, the 41943040 bytes give 10240
    // entries.
    std::vector<unsigned char> vec((size + page - 1) / page);
    ASSERT_EQ(::mincore(p, size, vec.data()), 0);
    size_t resident = 0;
    // Only the lowest bit says whether a page is resident; the other bits of the entry are not
    // defined for use.
    for (unsigned char c : vec) resident += c & 1;
    ::munmap(p, size);
    ::close(fd);
    // The limit is an eighth of the object, 5 MiB or 1280 pages of 4096 bytes. A bound is used
    // rather than zero because the kernel decides in the end what it keeps.
    EXPECT_LT(resident * page, size / 8) << resident << " pages of " << vec.size() << " in the page cache";
}

// Takes one name through its versions: two sends, a delete by name that only deactivates, then a
// delete by id that removes a version along with its data file.
TEST_F(Api, VersionsAndDeletes) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    S_qelObjName n = objName("/fs", "/", "/piece");
    ASSERT_EQ(backup(h, n, "first").rc, 0);
    ASSERT_EQ(backup(h, n, "second").rc, 0);
    auto active = query(h, n, QEL_ACTIVE);
    auto all = query(h, n, QEL_ANY_MATCH);
    auto inactive = query(h, n, QEL_INACTIVE);
    ASSERT_EQ(active.size(), 1u);
    ASSERT_EQ(all.size(), 2u);
    ASSERT_EQ(inactive.size(), 1u);
    EXPECT_LT(id64(inactive[0].objId), id64(active[0].objId));  // ids grow, never reused
    EXPECT_NE(inactive[0].deactDate.year, 0);
    std::string data;
    ASSERT_EQ(restore(h, active[0].objId, data), 0);
    EXPECT_EQ(data, "second");

    // Delete by name: the active version becomes inactive.
    qelDelInfo del;
    // The request is cleared before use, and again below before it is filled through `backIDInfo`,
    // so that nothing from the delete by name is left in it.
    std::memset(&del, 0, sizeof del);
    del.backInfo.stVersion = delInfoVersion;
    del.backInfo.objNameP = &n;
    del.backInfo.copyGroup = 1;
    EXPECT_EQ(qelDeleteObj(h, dtBackup, del), QEL_RC_OUT_OF_SEQUENCE);  // outside a transaction
    ASSERT_EQ(qelBeginTxn(h), 0);
    ASSERT_EQ(qelDeleteObj(h, dtBackup, del), 0);
    // Preset to a value other than 0 so that the check after the commit shows the call wrote the
    // reason.
    dsUint16_t reason = 9;
    ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, &reason), 0);
    EXPECT_EQ(reason, 0);
    EXPECT_TRUE(query(h, n, QEL_ACTIVE).empty());
    // The version deactivated by the second send and the one deactivated by the delete are both
    // still there.
    EXPECT_EQ(query(h, n, QEL_INACTIVE).size(), 2u);

    // Delete by id: object and data are gone.
    uint64_t gone = id64(active[0].objId);
    // The directory of the data file, named after the low byte of the id. Three characters hold
    // two hex digits and the terminating zero.
    std::string path = env.repo + "/data/" + [&] {
        char b[3];
        snprintf(b, sizeof b, "%02x", static_cast<unsigned>(gone & 0xFF));
        return std::string(b);
    }();
    // Other objects can share the directory, so the test compares counts: the commit must take
    // away exactly one file.
    size_t before = listDir(path).size();
    std::memset(&del, 0, sizeof del);
    del.backIDInfo.stVersion = delInfoVersion;
    del.backIDInfo.objId = active[0].objId;
    ASSERT_EQ(qelBeginTxn(h), 0);
    ASSERT_EQ(qelDeleteObj(h, dtBackupID, del), 0);
    ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, &reason), 0);
    EXPECT_EQ(listDir(path).size(), before - 1);
    auto left = query(h, n, QEL_ANY_MATCH);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(id64(left[0].objId), id64(inactive[0].objId));
    EXPECT_EQ(restore(h, active[0].objId, data), QEL_RC_NO_MATCH);
    ASSERT_EQ(qelBeginTxn(h), 0);
    // Deleting an id that is already gone is reported by the call itself, and the transaction
    // stays open and has to be ended.
    EXPECT_EQ(qelDeleteObj(h, dtBackupID, del), QEL_RC_NO_MATCH);
    EXPECT_EQ(qelEndTxn(h, QEL_VOTE_ABORT, &reason), 0);
}

// Opens a transaction and sends `data` as `name` without ending it.
dsInt16_t sendOpen(dsUint32_t h, S_qelObjName name, const std::string& data, bool noReplace) {
    // When a step fails its code is returned at once and the transaction stays open, so the caller
    // has to end it, as the test below does after the refused send. `name` is passed by value
    // because the interface wants a non-const pointer.
    dsInt16_t rc = qelBeginTxn(h);
    if (rc) return rc;
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.stVersion = ObjAttrVersion;
    attr.noReplace = noReplace ? 1 : 0;
    if ((rc = qelSendObj(h, stBackupMountWait, nullptr, &name, &attr, nullptr)) != 0) return rc;
    DataBlk b;
    std::memset(&b, 0, sizeof b);
    b.stVersion = DataBlkVersion;
    b.bufferLen = static_cast<dsUint32_t>(data.size());
    b.bufferPtr = const_cast<char*>(data.data());
    if ((rc = qelSendData(h, &b)) != 0) return rc;
    return qelEndSendObj(h);
}

// Sends that must not replace an active version: the first commit of the name
// keeps it, later ones store nothing; plain sends still make versions.
TEST_F(Api, NoReplaceSendsKeepTheFirstCommitOfAName) {
    dsUint32_t a = env.session(), b = env.session(), c = env.session();
    ASSERT_EQ(registerFs(a, "/fs"), 0);
    S_qelObjName n = objName("/fs", "/", "/once");
    // Both sends succeed because neither has been committed, so neither sees the other. The
    // conflict can be decided only at commit: b commits first and wins, and a is then told why
    // through the reason code.
    ASSERT_EQ(sendOpen(a, n, "from a", true), 0);
    ASSERT_EQ(sendOpen(b, n, "from b", true), 0);
    dsUint16_t reason = 0;
    EXPECT_EQ(qelEndTxn(b, QEL_VOTE_COMMIT, &reason), 0);
    EXPECT_EQ(qelEndTxn(a, QEL_VOTE_COMMIT, &reason), QEL_RC_CHECK_REASON);
    EXPECT_EQ(reason, QEL_RC_OBJ_EXISTS);
    // Once the name is stored, the send itself is refused and has no effect.
    EXPECT_EQ(sendOpen(c, n, "from c", true), QEL_RC_OBJ_EXISTS);
    // The refused send left nothing in the transaction, yet the transaction itself is sound, so
    // committing it succeeds.
    EXPECT_EQ(qelEndTxn(c, QEL_VOTE_COMMIT, &reason), 0);
    auto rows = query(a, n, QEL_ANY_MATCH);
    ASSERT_EQ(rows.size(), 1u);
    std::string data;
    ASSERT_EQ(restore(a, rows[0].objId, data), 0);
    EXPECT_EQ(data, "from b");
    // A plain send makes the stored piece an older version.
    ASSERT_EQ(backup(a, n, "versioned").rc, 0);
    EXPECT_EQ(query(a, n, QEL_INACTIVE).size(), 1u);
    // The losing data of a, and whatever the refused send of c may have begun, must not remain in
    // staging.
    size_t staged = 0;
    for (const std::string& f : listDir(env.repo + "/staging"))
        if (f.find(".lock") == std::string::npos) ++staged;
    EXPECT_EQ(staged, 0u);
}

TEST_F(Api, QueriesMatchWildcardsWithinTheNode) {
    // NODE2 stores an object under the same names as one of NODE1's. A query that ignored the node
    // would count it and give 4 for "/a" with "/x*" instead of 3.
    ASSERT_EQ(env.admin({"register-node", "NODE2", "--password-stdin"}, "other2\n"), 0);
    dsUint32_t h = env.session();
    dsUint32_t h2 = env.session("NODE2", "other2");
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(registerFs(h2, "/fs"), 0);
    for (const char* ll : {"/x1", "/x2", "/x10", "/y"}) ASSERT_EQ(backup(h, objName("/fs", "/a", ll), ll).rc, 0);
    ASSERT_EQ(backup(h, objName("/fs", "/b", "/x1"), "b").rc, 0);
    ASSERT_EQ(backup(h2, objName("/fs", "/a", "/x1"), "other node").rc, 0);
    struct Case {
        const char* hl;
        const char* ll;
        size_t n;
    } cases[] = {{"/a", "/x*", 3}, {"/a", "/x?", 2}, {"/*", "/x1", 2}, {"/*", "/*", 5},
                 {"/a", "/y", 1},  {"/a", "/z*", 0}, {"/?", "/x1?", 1}};
    for (const Case& c : cases) {
        dsInt16_t first = 0;
        auto rows = query(h, objName("/fs", c.hl, c.ll), QEL_ACTIVE, nullptr, &first);
        EXPECT_EQ(rows.size(), c.n) << c.hl << c.ll;
        EXPECT_EQ(first, c.n ? QEL_RC_MORE_DATA : QEL_RC_NO_MATCH) << c.hl << c.ll;
        for (auto& r : rows) EXPECT_STREQ(r.objName.fs, "/fs");
    }
    // An unknown filespace is reported when the query begins, not by the first fetch as with names
    // that match nothing. The two codes are therefore returned separately by the helper.
    dsInt16_t begin = 0;
    query(h, objName("/nofs", "/*", "/*"), QEL_ACTIVE, &begin);
    EXPECT_EQ(begin, QEL_RC_FS_NOT_FOUND);
    // A pattern is not taken literally for the filespace.
    query(h, objName("/f*", "/*", "/*"), QEL_ACTIVE, &begin);
    EXPECT_EQ(begin, QEL_RC_FS_NOT_FOUND);
}

TEST_F(Api, RenameAndUpdateInsideAndOutsideTransactions) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(env.admin({"define-class", "GOLD"}), 0);
    S_qelObjName tmp = objName("/fs", "/db.20240101120000ABCDEFGH", "/piece");
    ASSERT_EQ(backup(h, tmp, "data").rc, 0);
    // The call takes the session handle inside this structure. The old name is given by pointer
    // and the new one is copied into the fixed `newHl` and `newLl` arrays, so the same structure
    // serves for the refused call and the good one.
    qelRenameIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelRenameInVersion;
    in.qelHandle = h;
    in.repository = QEL_REPOS_BACKUP;
    in.objNameP = &tmp;
    std::snprintf(in.newHl, sizeof in.newHl, "/db");
    std::snprintf(in.newLl, sizeof in.newLl, "/piece");
    in.merge = 1;
    qelRenameOut_t out{};
    // A rename needs an open transaction. The refused attempt changes nothing, as the same request
    // succeeds right after `qelBeginTxn`.
    EXPECT_EQ(qelRenameObj(&in, &out), QEL_RC_OUT_OF_SEQUENCE);
    ASSERT_EQ(qelBeginTxn(h), 0);
    ASSERT_EQ(qelRenameObj(&in, &out), 0);
    ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, nullptr), 0);
    EXPECT_TRUE(query(h, tmp).empty());
    S_qelObjName fin = objName("/fs", "/db", "/piece");
    ASSERT_EQ(query(h, fin).size(), 1u);

    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.stVersion = ObjAttrVersion;
    attr.mcNameP = const_cast<char*>("GOLD");
    // An update, unlike the rename, works with no transaction open and is visible to the next
    // query.
    EXPECT_EQ(qelUpdateObj(h, stBackup, nullptr, &fin, &attr, QEL_UPDOBJ_MCNAME), 0);
    EXPECT_STREQ(query(h, fin)[0].mcName, "GOLD");
    // The old name no longer leads to the object, so the rename moved it and did not make a copy.
    EXPECT_EQ(qelUpdateObj(h, stBackup, nullptr, &tmp, &attr, QEL_UPDOBJ_MCNAME), QEL_RC_NO_MATCH);
    attr.mcNameP = const_cast<char*>("NOCLASS");
    EXPECT_EQ(qelUpdateObj(h, stBackup, nullptr, &fin, &attr, QEL_UPDOBJ_MCNAME), QEL_RC_MC_NOT_FOUND);
}

// A tmpfs of `mb` MiB mounted at `dir` while the object lives (needs root).
struct SmallFs {
    std::string dir;
    bool mounted = false;
    // Does not throw when the mount fails: the caller must look at `mounted` before relying on the
    // small size, because `dir` is otherwise an ordinary directory on the surrounding filesystem.
    SmallFs(const std::string& d, int mb) : dir(d) {
        mkdir(d.c_str(), 0700);
        mounted = mount("tmpfs", d.c_str(), "tmpfs", 0, ("size=" + std::to_string(mb) + "m,mode=0700").c_str()) == 0;
    }
    ~SmallFs() {
        // A detaching unmount succeeds even while files on the filesystem are still open, so a
        // test that stops early does not leave the mount in place.
        if (mounted) umount2(dir.c_str(), MNT_DETACH);
    }
    // Writes a file until the filesystem has no room left.
    void fill() {
        int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string page(4096, 'f');
        // A short write counts as progress and the loop goes on; it ends when a write returns 0 or
        // fails, which is what happens once no space is left. Call it only when `mounted` is true,
        // or it would fill the surrounding filesystem.
        while (write(fd, page.data(), page.size()) > 0) {
        }
        close(fd);
    }
};

// On a full filesystem the repository still answers queries, restores,
// removals and qeladmin; a backup fails cleanly and stores nothing.
TEST(FullDisk, ReadsAndRemovalsWorkABackupFailsCleanly) {
    // Built by hand instead of through the fixture, because the repository has to be created on
    // the small filesystem. `env` is declared before `fs`, so the filesystem is unmounted first
    // and the directory around it goes afterwards.
    Env env;
    SmallFs fs(env.root + "/small", 8);
    if (!fs.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << strerror(errno);
    // The path must change before the options are written and the repository created, or both
    // would refer to the usual place.
    env.repo = fs.dir + "/repo";
    env.writeOptions("");
    ASSERT_EQ(env.admin({"create"}), 0);
    ASSERT_EQ(env.admin({"register-node", "NODE1", "--password-stdin"}, "secret1\n"), 0);
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    S_qelObjName keep = objName("/fs", "/", "/keep"), gone = objName("/fs", "/", "/gone");
    ASSERT_EQ(backup(h, keep, pattern(200000, 1)).rc, 0);
    ASSERT_EQ(backup(h, gone, pattern(200000, 2)).rc, 0);
    qelCleanUp(1);  // every catalog connection closed
    fs.fill();

    // The library is set up again with the disk already full, so opening the catalog and signing
    // on are tested under that condition too, not only work on connections opened earlier.
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t r = 0;
    ASSERT_EQ(env.signOn(r, "NODE1", "secret1"), 0);
    auto rows = query(r, keep);
    ASSERT_EQ(rows.size(), 1u);
    std::string data;
    EXPECT_EQ(restore(r, rows[0].objId, data), 0);
    EXPECT_TRUE(data == pattern(200000, 1));
    std::string out;
    EXPECT_EQ(env.admin({"list-objects"}, "", &out), 0) << out;
    EXPECT_NE(out.find("/keep"), std::string::npos) << out;
    EXPECT_EQ(env.admin({"verify"}, "", &out), 0) << out;

    S_qelObjName more = objName("/fs", "/", "/more");
    SendResult s = backup(r, more, pattern(300000, 3));
    // The backup fails with a general code and the cause is in the reason, so a caller can tell
    // lack of space from other failures. The query after it shows that no part of the object was
    // recorded.
    EXPECT_EQ(s.rc, QEL_RC_CHECK_REASON) << s.step;
    EXPECT_EQ(s.reason, QEL_REASON_NO_SPACE);
    EXPECT_TRUE(query(r, more, QEL_ANY_MATCH).empty());

    auto old = query(r, gone);
    ASSERT_EQ(old.size(), 1u);
    qelDelInfo del;
    std::memset(&del, 0, sizeof del);
    del.backIDInfo.stVersion = delInfoVersion;
    del.backIDInfo.objId = old[0].objId;
    ASSERT_EQ(qelBeginTxn(r), 0);
    ASSERT_EQ(qelDeleteObj(r, dtBackupID, del), 0);
    dsUint16_t reason = 0;
    // The removal must commit although no space was freed beforehand. If it needed free space, a
    // full repository could not be emptied through the API.
    EXPECT_EQ(qelEndTxn(r, QEL_VOTE_COMMIT, &reason), 0) << reason;
    EXPECT_TRUE(query(r, gone, QEL_ANY_MATCH).empty());
    size_t staged = 0;
    for (const std::string& f : listDir(env.repo + "/staging"))
        if (f.find(".lock") == std::string::npos) ++staged;
    EXPECT_EQ(staged, 0u);
    // Closes the connections into the small filesystem before `fs` unmounts it.
    qelCleanUp(1);
}

TEST_F(Api, DamagedDataIsAnErrorNeverReturnedAsGood) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(backup(h, objName("/fs", "/", "/a"), pattern(100000, 1)).rc, 0);
    ASSERT_EQ(backup(h, objName("/fs", "/", "/b"), pattern(100000, 2)).rc, 0);
    auto a = query(h, objName("/fs", "/", "/a"));
    auto b = query(h, objName("/fs", "/", "/b"));
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // Turns an object id into the path of its data file, so the tests can damage the stored bytes
    // behind the library's back.
    auto path = [&](uint64_t id) {
        char p[64];
        snprintf(p, sizeof p, "/data/%02x/%016llx", static_cast<unsigned>(id & 0xFF),
                 static_cast<unsigned long long>(id));
        return env.repo + p;
    };
    {  // flip one byte of a
        int fd = open(path(id64(a[0].objId)).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        char c;
        // Offset 70000 lies past the first 65536 bytes, so the damage is in the part that a
        // restore with a 64 KiB buffer reaches in its second call.
        ASSERT_EQ(pread(fd, &c, 1, 70000), 1);
        // XOR with a value other than zero changes the byte whatever it was, so the damage does
        // not depend on the contents.
        c ^= 0x40;
        ASSERT_EQ(pwrite(fd, &c, 1, 70000), 1);
        close(fd);
    }
    ASSERT_EQ(truncate(path(id64(b[0].objId)).c_str(), 5000), 0);  // cut b short
    std::string data;
    std::vector<dsInt16_t> codes;
    EXPECT_EQ(restore(h, a[0].objId, data, 65536, &codes), QEL_RC_CHECKSUM);
    EXPECT_EQ(codes.back(), QEL_RC_CHECKSUM);
    // A file that is too short gets a code of its own, different from the one for bytes that have
    // changed.
    EXPECT_EQ(restore(h, b[0].objId, data), QEL_RC_DATA_MISSING);

    // A byte flipped in the first block, inside a block or in the last one is found before
    // its block is handed out.
    const std::string longData = pattern((9 << 20) + 5, 3);
    // The three places are the offsets 100, 1507328 and 9437188; the last is the final byte of an
    // object of 9437189 bytes.
    for (size_t at : {size_t{100}, size_t{(5 << 18) + (3 << 16)}, size_t{(9 << 20) + 4}}) {
        std::string ll = "/long" + std::to_string(at);
        ASSERT_EQ(backup(h, objName("/fs", "/", ll), longData).rc, 0);
        auto c = query(h, objName("/fs", "/", ll));
        ASSERT_EQ(c.size(), 1u);
        // Before the damage the object must restore whole with several buffer sizes. 100000 is
        // there because it does not divide evenly into the powers of two used by the others, so
        // buffer ends fall at uneven places.
        for (size_t buf : {size_t{256} << 10, size_t{100000}, size_t{1} << 20}) {
            ASSERT_EQ(restore(h, c[0].objId, data, buf), 0) << buf;
            EXPECT_TRUE(data == longData) << buf;
        }
        int fd = open(path(id64(c[0].objId)).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        char ch;
        ASSERT_EQ(pread(fd, &ch, 1, static_cast<off_t>(at)), 1);
        ch ^= 0x01;
        ASSERT_EQ(pwrite(fd, &ch, 1, static_cast<off_t>(at)), 1);
        close(fd);
        // Emptied so that the last code looked at belongs to the restore that follows.
        codes.clear();
        EXPECT_EQ(restore(h, c[0].objId, data, 256 << 10, &codes), QEL_RC_CHECKSUM) << at;
        EXPECT_EQ(codes.back(), QEL_RC_CHECKSUM);
        // Integer division rounds down to whole buffers of 262144 bytes. For offset 1507328 that
        // is 5 buffers or 1310720 bytes, for 100 it is 0, and for 9437188 it is 36 buffers or
        // 9437184 bytes.
        EXPECT_EQ(data.size(), at / (256 << 10) * (256 << 10)) << at;  // the blocks before the damaged one
    }
    std::string out;
    // The five bad objects are a, b and the three long ones. The exit status differs from 0 as
    // well, so a script need not read the text.
    EXPECT_EQ(env.admin({"verify"}, "", &out), 6);
    EXPECT_NE(out.find("5 bad"), std::string::npos) << out;
}

TEST_F(Api, EventsGoToTheRepositoryAndTheLocalLog) {
    dsUint32_t h = env.session();
    // Each row says where its text must turn up. No text is contained in another, so a plain
    // search in the two logs cannot mistake one row for the next. Handle 0 shows that the local
    // log needs no session while the repository does.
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
        // Eight bytes are the seven characters of the id and its terminating zero.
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
        // Checks absence as well as presence: a refused event, or one meant for the other log,
        // must not appear.
        EXPECT_EQ(events.find(c.text) != std::string::npos, c.inRepo) << c.text;
        EXPECT_EQ(local.find(c.text) != std::string::npos, c.inLocal) << c.text;
    }
    EXPECT_NE(events.find("KQU0599"), std::string::npos);
}

// The local error log is never written through a symbolic link.
TEST_F(Api, LocalLogIsNeverWrittenThroughALink) {
    std::string victim = env.root + "/victim";
    std::ofstream(victim) << "untouched\n";
    // The link is in place before the first event, so the library meets it when it opens the log.
    ASSERT_EQ(symlink(victim.c_str(), (env.log + "/qelerror.log").c_str()), 0);
    qelLogExIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelLogExInVersion;
    in.logType = logLocal;
    in.message = const_cast<char*>("through the link");
    qelLogExOut_t out{};
    // The return code is left unchecked on purpose of the test's scope: what counts is that the
    // file behind the link keeps its contents.
    qelLogEventEx(0, &in, &out);
    EXPECT_EQ(readFile(victim), "untouched\n");
}

TEST_F(Api, MessageTexts) {
    char msg[QEL_MAX_RC_MSG_LENGTH + 1];
    std::set<std::string> seen;
    for (int rc : {0, -50, 2, 23, 52, 102, 109, 110, 121, 124, 137, 157, 168, 2001, 2014, 2025, 2041, 2062, 2200,
                   2302, 2303, 2306}) {
        // The buffer is filled with other characters first, so the text and its terminating zero
        // must both come from the call and not from the previous round.
        std::memset(msg, 'x', sizeof msg);
        ASSERT_EQ(qelRCMsg(0, static_cast<dsInt16_t>(rc), msg), 0);
        EXPECT_LE(std::strlen(msg), static_cast<size_t>(QEL_MAX_RC_MSG_LENGTH));
        EXPECT_EQ(std::string(msg).find("Unknown"), std::string::npos) << rc;
        seen.insert(msg);
    }
    // A set keeps equal strings once, so 22 entries for 22 codes mean that no two share a text.
    EXPECT_EQ(seen.size(), 22u);  // a text of its own for each
    // Neither an unknown handle nor an unknown code makes the call fail; the text then carries the
    // number, so a caller can still report it.
    ASSERT_EQ(qelRCMsg(12345, 31999, msg), 0);
    EXPECT_NE(std::string(msg).find("31999"), std::string::npos);
    char out[1025];
    qelRCMsgIn_t in{qelRCMsgInVersion, 0, 157, 1, 0};
    qelRCMsgOut_t o{qelRCMsgOutVersion, out};
    ASSERT_EQ(qelRCMsgEx(&in, &o), 0);
    // The message begins with an identifier made from the code: 157 is padded to four digits,
    // giving QEL0157E.
    EXPECT_EQ(std::string(out).substr(0, 8), "QEL0157E");
}

TEST_F(Api, CipherRoundTrip) {
    dsUint32_t k1[2], k2[2], k3[2];
    ASSERT_EQ(qelCreateDesKeyEx(k1, const_cast<char*>("NODE1")), 0);
    ASSERT_EQ(qelCreateDesKeyEx(k2, const_cast<char*>("NODE1")), 0);
    ASSERT_EQ(qelCreateDesKeyEx(k3, const_cast<char*>("NODE2")), 0);
    // The key depends on the node name alone: the same name gives the same key again, so nothing
    // random goes into it, and another name gives another key.
    EXPECT_EQ(std::memcmp(k1, k2, 8), 0);
    EXPECT_NE(std::memcmp(k1, k3, 8), 0);
    // The seven letters and a zero fill the eight bytes that one call works on. The buffers are
    // compared by length, since encrypted bytes may contain zeros.
    char in[8] = {'s', 'e', 'c', 'r', 'e', 't', '1', 0}, enc[8], enc3[8], dec[8];
    ASSERT_EQ(qelEncryptEx(k1, in, enc), 0);
    ASSERT_EQ(qelEncryptEx(k3, in, enc3), 0);
    EXPECT_NE(std::memcmp(in, enc, 8), 0);
    EXPECT_NE(std::memcmp(enc, enc3, 8), 0);
    ASSERT_EQ(qelDecryptEx(k1, enc, dec), 0);
    EXPECT_EQ(std::memcmp(in, dec, 8), 0);
    // Decrypting with the wrong key still returns 0. The call cannot tell that the key is wrong,
    // so callers must judge the result by its contents.
    ASSERT_EQ(qelDecryptEx(k3, enc, dec), 0);
    EXPECT_NE(std::memcmp(in, dec, 8), 0);
}

TEST_F(Api, CallsOutOfSequenceAndBadArguments) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    std::string d = "x";
    DataBlk b{DataBlkVersion, 1, 0, &d[0]};
    S_qelObjName n = objName("/fs", "/", "/o");
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    // These four calls come before any transaction or query has begun, so the session state is
    // what refuses them.
    EXPECT_EQ(qelSendData(h, &b), QEL_RC_OUT_OF_SEQUENCE);
    EXPECT_EQ(qelSendObj(h, stBackup, nullptr, &n, &attr, nullptr), QEL_RC_OUT_OF_SEQUENCE);
    EXPECT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, nullptr), QEL_RC_OUT_OF_SEQUENCE);
    EXPECT_EQ(qelGetNextQObj(h, &b), QEL_RC_OUT_OF_SEQUENCE);
    ASSERT_EQ(qelBeginTxn(h), 0);
    EXPECT_EQ(qelBeginTxn(h), QEL_RC_OUT_OF_SEQUENCE);
    // The refused sends from here on leave the transaction open and usable, as the abort at the
    // end shows.
    EXPECT_EQ(qelSendObj(h, stArchive, nullptr, &n, &attr, nullptr), QEL_RC_INVALID_TYPE);
    S_qelObjName bad = objName("/fs", "noslash", "/o");
    EXPECT_EQ(qelSendObj(h, stBackup, nullptr, &bad, &attr, nullptr), QEL_RC_INVALID_NAME);
    S_qelObjName nofs = objName("/other", "/", "/o");
    EXPECT_EQ(qelSendObj(h, stBackup, nullptr, &nofs, &attr, nullptr), QEL_RC_FS_NOT_FOUND);
    // The attributes are shared by the sends above, so the unknown class is set last to keep it
    // from hiding the errors expected there.
    attr.mcNameP = const_cast<char*>("NOCLASS");
    EXPECT_EQ(qelSendObj(h, stBackup, nullptr, &n, &attr, nullptr), QEL_RC_MC_NOT_FOUND);
    // An unknown vote ends nothing. Were it taken as a commit or an abort, the proper abort on the
    // next line would be out of sequence.
    EXPECT_EQ(qelEndTxn(h, 3, nullptr), QEL_RC_INVALID_TYPE);
    EXPECT_EQ(qelEndTxn(h, QEL_VOTE_ABORT, nullptr), 0);
    EXPECT_EQ(qelSendData(h, nullptr), QEL_RC_NULL_ARG);
    EXPECT_EQ(qelBeginTxn(0), QEL_RC_INVALID_HANDLE);
    // XOR with a constant other than zero always gives a number different from `h`, so this tests
    // a handle that was not handed out here.
    EXPECT_EQ(qelBeginTxn(h ^ 0x5a5a), QEL_RC_INVALID_HANDLE);
}

TEST_F(Api, BusyRepositoryAnswersMinus50) {
    // A short timeout keeps the test quick. The options are read during set-up, so it has to run
    // again before the session is opened.
    env.writeOptions("BUSYTIMEOUT 200\n");
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((env.repo + "/catalog.db").c_str(), &db), SQLITE_OK);
    // `BEGIN IMMEDIATE` takes SQLite's write lock at once, without waiting for a first write, so
    // this second connection blocks the library's writes until it commits.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(registerFs(h, "/fs"), QEL_RC_BUSY);
    // Data streams without the catalog's write lock; only the commit waits.
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(qelBeginTxn(h), 0);
    S_qelObjName n = objName("/fs", "/", "/o");
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    ASSERT_EQ(qelSendObj(h, stBackup, nullptr, &n, &attr, nullptr), 0);
    // The lock is taken after `qelSendObj`, so sending and closing the object both run with the
    // catalog locked by someone else.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string data = pattern(500000, 1);
    DataBlk b{DataBlkVersion, static_cast<dsUint32_t>(data.size()), 0, &data[0]};
    EXPECT_EQ(qelSendData(h, &b), 0);
    EXPECT_EQ(qelEndSendObj(h), 0);
    dsUint16_t reason = 0;
    EXPECT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, &reason), QEL_RC_BUSY);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // A commit refused as busy stores nothing and is over: the same session can send the object
    // again in a new transaction, as the next lines do.
    EXPECT_TRUE(query(h, n).empty());
    EXPECT_EQ(backup(h, n, data).rc, 0);
    EXPECT_EQ(query(h, n).size(), 1u);
}

// Writers take the repository's write lock file: while another holds it they wait, and
// answer -50 once the busy timeout has passed; commits and single writes alike.
TEST_F(Api, WritersWaitForTheWriteLockFile) {
    env.writeOptions("BUSYTIMEOUT 200\n");
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    // A lock from `flock` belongs to the open file description, so this separate descriptor
    // competes with the library's own even though both are in one process.
    int fd = ::open((env.repo + "/catalog.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(registerFs(h, "/other"), QEL_RC_BUSY);
    S_qelObjName n = objName("/fs", "/", "/o");
    std::string data = pattern(100000, 3);
    EXPECT_EQ(backup(h, n, data).rc, QEL_RC_BUSY);
    // Released while a writer waits: it goes on.
    env.writeOptions("BUSYTIMEOUT 60000\n");
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h2 = env.session();
    // Holds the lock for another 50 ms while the main thread starts its write. The thread uses
    // `fd` by reference, so it has to be joined before the descriptor is closed.
    std::thread release([&] {
        ::usleep(50000);
        ::flock(fd, LOCK_UN);
    });
    EXPECT_EQ(registerFs(h2, "/other"), 0);
    release.join();
    EXPECT_EQ(backup(h2, n, data).rc, 0);
    EXPECT_EQ(query(h2, n).size(), 1u);
    ::close(fd);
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
    // The directory is removed behind the library's back, with a connection to the old catalog
    // possibly still kept. On Linux such a connection would go on working on the deleted file
    // without an error.
    ASSERT_EQ(std::system(("rm -rf '" + env.repo + "'").c_str()), 0);
    ASSERT_EQ(env.admin({"create"}), 0);
    ASSERT_EQ(env.admin({"register-node", "NODE1", "--password-stdin"}, "secret1\n"), 0);
    h = env.session();
    // Success, where the old catalog would answer `QEL_RC_FS_EXISTS`, shows that the session is on
    // the new one.
    EXPECT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(backup(h, objName("/fs", "/", "/o"), pattern(1000, 4)).rc, 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((env.repo + "/catalog.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    // Reads the catalog file now on disk through a connection of its own. One row proves that the
    // backup was written there and not to the deleted file.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM objects", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 1);
    sqlite3_finalize(q);
    sqlite3_close(db);
}

TEST_F(Api, ThreadsWithSessionsOfTheirOwn) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    const int kThreads = 4, kObjects = 5;
    std::vector<std::thread> threads;
    // One slot for each thread. A thread writes only its own element and the vector does not grow,
    // so no lock is needed; the main thread reads them after the joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            dsUint32_t s = 0;
            if (env.signOn(s, "NODE1", "secret1") != 0) {
                failures[t] = -1;
                return;
            }
            for (int k = 0; k < kObjects; ++k) {
                // Names are unique across threads, such as /t2.3 for thread 2 and object 3. Size
                // and seed derive from the same two numbers, here 100003 bytes with seed 23.
                std::string ll = "/t" + std::to_string(t) + "." + std::to_string(k);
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
    // The row order is not assumed: thread and object number are read back from the name. In
    // "/t2.3" they stand at positions 2 and 4, which works only while both counts stay at ten or
    // less.
    int t = rows[7].objName.ll[2] - '0', k = rows[7].objName.ll[4] - '0';
    EXPECT_TRUE(data == pattern(100000 + k, t * 10 + k));
}

TEST_F(Api, DescriptorsAreCloseOnExec) {
    // Lists the descriptors this process has open. The listing uses one itself, which is closed
    // again by the time the set is examined.
    auto fds = [] {
        std::set<int> s;
        for (const std::string& n : listDir("/proc/self/fd")) s.insert(std::atoi(n.c_str()));
        return s;
    };
    // Taken before the session is opened, so descriptors that belong to the test program or its
    // surroundings are not held against the library.
    std::set<int> before = fds();
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(qelBeginTxn(h), 0);
    S_qelObjName n = objName("/fs", "/", "/o");
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    ASSERT_EQ(qelSendObj(h, stBackup, nullptr, &n, &attr, nullptr), 0);
    // Taken in the middle of an object, when the staging file is open as well as the catalog.
    std::set<int> during = fds();
    int checked = 0;
    for (int fd : during) {
        if (before.count(fd)) continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the listing's own descriptor
        // Without this flag a program started by the process would inherit the descriptor and keep
        // the file open, along with any `flock` lock held through it.
        EXPECT_TRUE(flags & FD_CLOEXEC) << "fd " << fd;
        ++checked;
    }
    EXPECT_GE(checked, 3);  // catalog, its WAL, the staging file, the lock file
    EXPECT_EQ(qelEndTxn(h, QEL_VOTE_ABORT, nullptr), 0);
}

}  // namespace

namespace {

// Collects the leaders of groups still open under `nameIn`. `first`, if given, receives the code
// of the first fetch, which tells an empty result from one with rows; it is left alone when the
// query cannot begin. The name is copied because the query structure takes a non-const pointer.
std::vector<S_qryRespBackupData> openLeaders(dsUint32_t h, const S_qelObjName& nameIn, dsInt16_t* first) {
    S_qelObjName name = nameIn;
    qryGroupData q;
    std::memset(&q, 0, sizeof q);
    q.stVersion = qryGroupDataVersion;
    q.groupType = QEL_GROUPTYPE_OPEN;
    q.objName = &name;
    q.owner = const_cast<char*>("");
    q.objType = QEL_OBJ_ANY_TYPE;
    std::vector<S_qryRespBackupData> rows;
    if (qelBeginQuery(h, qtBackupGroups, &q) != 0) return rows;
    S_qryRespBackupData r;
    DataBlk b{DataBlkVersion, sizeof r, 0, reinterpret_cast<char*>(&r)};
    dsInt16_t rc;
    bool firstCall = true;
    while ((rc = qelGetNextQObj(h, &b)) == QEL_RC_MORE_DATA) {
        if (firstCall && first) *first = rc;
        firstCall = false;
        rows.push_back(r);
    }
    // Still true here only if the loop got no row, so `first` then receives the code that ended
    // the query.
    if (firstCall && first) *first = rc;
    qelEndQuery(h);
    return rows;
}

// Fills one request for the different group actions. The leader's id is split into halves, so
// 0x100000002 becomes hi 1 and lo 2, and 0 stands for no id given. The list points into the
// caller's vector, which must stay unchanged during the call.
dsInt16_t groupCall(dsUint32_t h, dsUint8_t action, uint64_t leader, S_qelObjName* name,
                    std::vector<dsStruct64_t>* members = nullptr) {
    qelGroupHandlerIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelGroupHandlerInVersion;
    in.qelHandle = h;
    in.groupType = QEL_GROUPTYPE_OPEN;
    in.actionType = action;
    in.memberType = 1;
    in.leaderObjId.hi = static_cast<dsUint32_t>(leader >> 32);
    in.leaderObjId.lo = static_cast<dsUint32_t>(leader);
    in.objNameP = name;
    if (members) {
        in.memberObjList.stVersion = qelGetListVersion;
        in.memberObjList.numObjId = static_cast<dsUint32_t>(members->size());
        in.memberObjList.objId = members->data();
    }
    qelGroupHandlerOut_t out{};
    return qelGroupHandler(&in, &out);
}

// Sends an object without data inside a transaction the caller has open, since the group tests
// need objects but no contents. The object is not ended if the send was refused.
dsInt16_t sendEmpty(dsUint32_t h, S_qelObjName* n) {
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.stVersion = ObjAttrVersion;
    dsInt16_t rc = qelSendObj(h, stBackup, nullptr, n, &attr, nullptr);
    return rc ? rc : qelEndSendObj(h);
}

TEST_F(Api, GroupsOpenAddCloseAndDelete) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    S_qelObjName leader = objName("/fs", "/grp", "/leader");
    S_qelObjName member = objName("/fs", "/grp", "/member");
    ASSERT_EQ(qelBeginTxn(h), 0);
    // Opening names no object: the next one sent in this transaction becomes the leader. Its id is
    // known only after the commit, which is why the transaction ends with `qelEndTxnEx` and not
    // `qelEndTxn`.
    ASSERT_EQ(groupCall(h, QEL_GROUP_ACTION_OPEN, 0, nullptr), 0);
    ASSERT_EQ(sendEmpty(h, &leader), 0);
    qelEndTxnExIn_t in{qelEndTxnExInVersion, h, QEL_VOTE_COMMIT};
    qelEndTxnExOut_t out{};
    ASSERT_EQ(qelEndTxnEx(&in, &out), 0);
    uint64_t lid = id64(out.groupLeaderObjId);
    ASSERT_NE(lid, 0u);
    dsInt16_t first = 0;
    auto open = openLeaders(h, leader, &first);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(id64(open[0].objId), lid);

    ASSERT_EQ(qelBeginTxn(h), 0);
    // Adding works the same way, with the group given by its leader's id and the member being the
    // object sent next.
    ASSERT_EQ(groupCall(h, QEL_GROUP_ACTION_ADD, lid, nullptr), 0);
    ASSERT_EQ(sendEmpty(h, &member), 0);
    ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, nullptr), 0);

    ASSERT_EQ(qelBeginTxn(h), 0);
    // Closing finds the group by the leader's name, with 0 for the id. Afterwards the leader no
    // longer shows up in the query for open groups.
    ASSERT_EQ(groupCall(h, QEL_GROUP_ACTION_CLOSE, 0, &leader), 0);
    ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, nullptr), 0);
    EXPECT_TRUE(openLeaders(h, leader, &first).empty());
    EXPECT_EQ(first, QEL_RC_NO_MATCH);

    // Deleting the leader removes its members.
    qelDelInfo del;
    std::memset(&del, 0, sizeof del);
    del.backIDInfo.stVersion = delInfoVersion;
    del.backIDInfo.objId = out.groupLeaderObjId;
    ASSERT_EQ(qelBeginTxn(h), 0);
    ASSERT_EQ(qelDeleteObj(h, dtBackupID, del), 0);
    ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, nullptr), 0);
    // Only the leader's id was given to the delete, so an empty result, inactive versions
    // included, shows that the member went too.
    EXPECT_TRUE(query(h, objName("/fs", "/grp", "/*"), QEL_ANY_MATCH).empty());
}

// Opens a group under `name` and returns its leader's id.
uint64_t openGroup(dsUint32_t h, S_qelObjName name) {
    // Stops at the first step that fails and returns 0, which the caller must check; the
    // transaction may then still be open.
    if (qelBeginTxn(h) != 0 || groupCall(h, QEL_GROUP_ACTION_OPEN, 0, nullptr) != 0 || sendEmpty(h, &name) != 0)
        return 0;
    qelEndTxnExIn_t in{qelEndTxnExInVersion, h, QEL_VOTE_COMMIT};
    qelEndTxnExOut_t out{};
    return qelEndTxnEx(&in, &out) == 0 ? id64(out.groupLeaderObjId) : 0;
}

// Assigns (or removes) `members` to (from) the group of `leader` in a transaction of its own.
dsInt16_t changeMembers(dsUint32_t h, dsUint8_t action, uint64_t leader, std::vector<dsStruct64_t> members) {
    dsInt16_t rc = qelBeginTxn(h);
    if (rc) return rc;
    if ((rc = groupCall(h, action, leader, nullptr, &members)) != 0) {
        qelEndTxn(h, QEL_VOTE_ABORT, nullptr);
        return rc;
    }
    return qelEndTxn(h, QEL_VOTE_COMMIT, nullptr);
}

// Assign and remove with real members: a remove detaches a member only from
// the group named; deleting a leader takes its members with it.
TEST_F(Api, GroupAssignAndRemoveChangeOnlyTheNamedGroup) {
    // Object one is assigned to group a and object two to b; then both are removed from b. If the
    // removal ignored the group named, object one would leave a as well and survive the deletion
    // of a's leader.
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    uint64_t a = openGroup(h, objName("/fs", "/grp", "/a")), b = openGroup(h, objName("/fs", "/grp", "/b"));
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    S_qelObjName m1 = objName("/fs", "/m", "/one"), m2 = objName("/fs", "/m", "/two");
    ASSERT_EQ(backup(h, m1, "one").rc, 0);
    ASSERT_EQ(backup(h, m2, "two").rc, 0);
    dsStruct64_t id1 = query(h, m1).at(0).objId, id2 = query(h, m2).at(0).objId;
    ASSERT_EQ(changeMembers(h, QEL_GROUP_ACTION_ASSIGN, a, {id1}), 0);
    ASSERT_EQ(changeMembers(h, QEL_GROUP_ACTION_ASSIGN, b, {id2}), 0);
    // An id that is not a member of the named group does not fail the call, and the other ids in
    // the list are still handled.
    ASSERT_EQ(changeMembers(h, QEL_GROUP_ACTION_REMOVE, b, {id1, id2}), 0);  // one is not b's
    for (uint64_t leader : {a, b}) {
        qelDelInfo del;
        std::memset(&del, 0, sizeof del);
        del.backIDInfo.stVersion = delInfoVersion;
        del.backIDInfo.objId.hi = static_cast<dsUint32_t>(leader >> 32);
        del.backIDInfo.objId.lo = static_cast<dsUint32_t>(leader);
        ASSERT_EQ(qelBeginTxn(h), 0);
        ASSERT_EQ(qelDeleteObj(h, dtBackupID, del), 0);
        ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, nullptr), 0);
    }
    EXPECT_TRUE(query(h, m1, QEL_ANY_MATCH).empty()) << "still a member of a: gone with it";
    EXPECT_EQ(query(h, m2, QEL_ANY_MATCH).size(), 1u) << "removed from b: not deleted with it";
}

TEST_F(Api, GeneratedPasswordFileBelongsToTheDirectoryOwner) {
    // Changing the owner of a directory to another user takes root rights, so the test cannot run
    // without them.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    ASSERT_EQ(chown(env.pw.c_str(), 65534, 65534), 0);
    dsUint32_t h = 0;
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1", " -PASSWORDACCESS=GENERATE"), 0);
    struct stat st;
    ASSERT_EQ(stat((env.pw + "/NODE1.qelpwd").c_str(), &st), 0);
    // The process runs as root, so a file it creates would normally belong to root, and with mode
    // 0600 the owner of the directory could not read it.
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
