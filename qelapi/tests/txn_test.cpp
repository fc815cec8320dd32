// Transactions: sends, aborts, versions, deletes, renames and updates, the
// catalog's write lock, a full disk, descriptors.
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
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

// Covers two ways for a transaction to end without a commit: an abort vote after a complete send,
// and a session terminated in the middle of one.
TEST_F(Api, AbortAndTerminateLeaveNothing) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    SendResult s = backup(h, objName("/fs", "/", "/aborted"), pattern(300000, 7), 65536, QEL_VOTE_ABORT);
    // An abort that was asked for is a success, so no step reports a code.
    EXPECT_EQ(s.rc, 0);
    dsInt16_t first = 0;
    // QEL_ANY_MATCH also finds inactive versions, so a row left in either state would show.
    EXPECT_TRUE(query(h, objName("/fs", "/", "/aborted"), QEL_ANY_MATCH, nullptr, &first).empty());
    EXPECT_EQ(first, QEL_RC_NO_MATCH);

    // A session ended with its transaction open commits nothing either.
    ASSERT_EQ(qelBeginTxn(h), 0);
    S_qelObjName n = objName("/fs", "/", "/unfinished");
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.stVersion = ObjAttrVersion;
    // Neither qelEndSendObj nor qelEndTxn follows: qelTerminate meets an object that is still
    // being sent.
    ASSERT_EQ(qelSendObj(h, stBackup, nullptr, &n, &attr, nullptr), 0);
    std::string data = pattern(1000, 3);
    DataBlk b{DataBlkVersion, 1000, 0, &data[0]};
    ASSERT_EQ(qelSendData(h, &b), 0);
    ASSERT_EQ(qelTerminate(h), 0);
    h = env.session();
    // The pattern covers both names, the aborted one and the unfinished one.
    EXPECT_TRUE(query(h, objName("/fs", "/", "/*"), QEL_ANY_MATCH).empty());
    // The rows alone would not show bytes left behind, so the staging directory is checked as
    // well.
    EXPECT_EQ(stagedFiles(env.repo), 0u);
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
    // The test counts on the next object getting the id after this one, which holds as no other
    // session writes here. After id 5 the stray file is data/06/0000000000000006.
    uint64_t next = id64(a[0].objId) + 1;
    char rel[64];
    snprintf(rel, sizeof rel, "/data/%02x", static_cast<unsigned>(next & 0xFF));
    std::string dir = env.repo + rel;
    snprintf(rel, sizeof rel, "/%016llx", static_cast<unsigned long long>(next));
    std::string stray = dir + rel;
    ::mkdir(dir.c_str(), 0700);
    { std::ofstream(stray) << "left by a crash"; }
    // This send is given the id the stray file already uses, and its abort has to remove that
    // file.
    ASSERT_EQ(backup(h, objName("/fs", "/", "/b"), pattern(1000, 2), 65536, QEL_VOTE_ABORT).rc, 0);
    struct stat st;
    EXPECT_NE(::stat(stray.c_str(), &st), 0);
    ASSERT_EQ(qelTerminate(h), 0);
    ASSERT_EQ(qelCleanUp(1), 0);
    // SQLite normally deletes the log when the last connection closes, so finding it here shows
    // that the library keeps it.
    EXPECT_EQ(::stat((env.repo + "/catalog.db-wal").c_str(), &st), 0);
}

// A backup leaves the page cache as it found it: what it wrote is not kept there.
TEST_F(Api, BackupLeavesNoWrittenBytesInThePageCache) {
    struct statfs fs;
    // On tmpfs the file's pages are the page cache itself, so the count below would find them all.
    if (::statfs(env.repo.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "the repository is in memory (tmpfs)";
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    // 41943040 bytes, sent in buffers of 1 MiB.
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
    // Mapping the file loads none of its pages, so mincore can tell what is cached. Reading it
    // instead would bring in the very pages to be counted.
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // One byte for each page, rounded up for a partial last one: 10240 entries with pages of 4096
    // bytes.
    std::vector<unsigned char> vec((size + page - 1) / page);
    ASSERT_EQ(::mincore(p, size, vec.data()), 0);
    size_t resident = 0;
    // Only the lowest bit of each byte has a defined meaning for mincore.
    for (unsigned char c : vec) resident += c & 1;
    ::munmap(p, size);
    ::close(fd);
    // Some pages may stay, so the limit is an eighth of the file: 5 MiB, or 1280 pages of 4096
    // bytes.
    EXPECT_LT(resident * page, size / 8) << resident << " pages of " << vec.size() << " in the page cache";
}

// One name goes through two backups, a delete by name that only deactivates, and a delete by id
// that removes a version and its data.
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
    // A version that was replaced carries the date it became inactive.
    EXPECT_NE(inactive[0].deactDate.year, 0);
    std::string data;
    ASSERT_EQ(restore(h, active[0].objId, data), 0);
    EXPECT_EQ(data, "second");

    // Delete by name: the active version becomes inactive.
    qelDelInfo del;
    std::memset(&del, 0, sizeof del);
    del.backInfo.stVersion = delInfoVersion;
    del.backInfo.objNameP = &n;
    del.backInfo.copyGroup = 1;
    EXPECT_EQ(qelDeleteObj(h, dtBackup, del), QEL_RC_OUT_OF_SEQUENCE);  // outside a transaction
    ASSERT_EQ(qelBeginTxn(h), 0);
    ASSERT_EQ(qelDeleteObj(h, dtBackup, del), 0);
    // Starts at a value other than 0, so the check below shows that qelEndTxn wrote it.
    dsUint16_t reason = 9;
    ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, &reason), 0);
    EXPECT_EQ(reason, 0);
    EXPECT_TRUE(query(h, n, QEL_ACTIVE).empty());
    // The delete by name removed no version: the one it deactivated joins the one replaced
    // earlier.
    EXPECT_EQ(query(h, n, QEL_INACTIVE).size(), 2u);

    // Delete by id: object and data are gone.
    uint64_t gone = id64(active[0].objId);
    std::string path = env.repo + "/data/" + [&] {
        char b[3];
        snprintf(b, sizeof b, "%02x", static_cast<unsigned>(gone & 0xFF));
        return std::string(b);
    }();
    // Ids with the same low byte share a directory, so the count is compared with the one before
    // and not with zero.
    size_t before = listDir(path).size();
    // Cleared again so that nothing of the delete by name is left when backIDInfo is filled in.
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
    // The refused delete leaves the transaction open, so it still has to be ended.
    EXPECT_EQ(qelDeleteObj(h, dtBackupID, del), QEL_RC_NO_MATCH);
    EXPECT_EQ(qelEndTxn(h, QEL_VOTE_ABORT, &reason), 0);
}

// Opens a transaction and sends `data` as `name` without ending it.
dsInt16_t sendOpen(dsUint32_t h, S_qelObjName name, const std::string& data, bool noReplace) {
    // After a failure in a later step the transaction is still open, and the caller has to end it,
    // as it does after a success.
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
    // A session holds one open transaction at a time, so sends that overlap need a session each.
    dsUint32_t a = env.session(), b = env.session(), c = env.session();
    ASSERT_EQ(registerFs(a, "/fs"), 0);
    S_qelObjName n = objName("/fs", "/", "/once");
    ASSERT_EQ(sendOpen(a, n, "from a", true), 0);
    // Both sends succeed because neither has committed the name yet, so the rule has to be checked
    // again at the commit.
    ASSERT_EQ(sendOpen(b, n, "from b", true), 0);
    dsUint16_t reason = 0;
    // The session that sent second commits first: the order of the commits decides, not that of
    // the sends.
    EXPECT_EQ(qelEndTxn(b, QEL_VOTE_COMMIT, &reason), 0);
    EXPECT_EQ(qelEndTxn(a, QEL_VOTE_COMMIT, &reason), QEL_RC_CHECK_REASON);
    // The reason here is a return code, not one of the QEL_REASON values.
    EXPECT_EQ(reason, QEL_RC_OBJ_EXISTS);
    // Once the name is stored, the send itself is refused and has no effect.
    EXPECT_EQ(sendOpen(c, n, "from c", true), QEL_RC_OBJ_EXISTS);
    // The transaction outlives the refused send and commits with nothing in it.
    EXPECT_EQ(qelEndTxn(c, QEL_VOTE_COMMIT, &reason), 0);
    auto rows = query(a, n, QEL_ANY_MATCH);
    ASSERT_EQ(rows.size(), 1u);
    std::string data;
    ASSERT_EQ(restore(a, rows[0].objId, data), 0);
    EXPECT_EQ(data, "from b");
    // A plain send makes the stored piece an older version.
    ASSERT_EQ(backup(a, n, "versioned").rc, 0);
    // The one inactive version is "from b"; the commit that lost left no version of its own.
    EXPECT_EQ(query(a, n, QEL_INACTIVE).size(), 1u);
    EXPECT_EQ(stagedFiles(env.repo), 0u);
}

TEST_F(Api, RenameAndUpdateInsideAndOutsideTransactions) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(env.admin({"define-class", "GOLD"}), 0);
    // The piece is stored under a temporary hl first and gets its final name by the rename.
    S_qelObjName tmp = objName("/fs", "/db.20240101120000ABCDEFGH", "/piece");
    ASSERT_EQ(backup(h, tmp, "data").rc, 0);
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
    // The same input is refused here and accepted below; only the open transaction makes the
    // difference.
    EXPECT_EQ(qelRenameObj(&in, &out), QEL_RC_OUT_OF_SEQUENCE);
    ASSERT_EQ(qelBeginTxn(h), 0);
    ASSERT_EQ(qelRenameObj(&in, &out), 0);
    ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, nullptr), 0);
    // The rename moves the object: the old name has no active version left, and the new one has
    // exactly one.
    EXPECT_TRUE(query(h, tmp).empty());
    S_qelObjName fin = objName("/fs", "/db", "/piece");
    ASSERT_EQ(query(h, fin).size(), 1u);

    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.stVersion = ObjAttrVersion;
    attr.mcNameP = const_cast<char*>("GOLD");
    // Unlike the rename, an update needs no transaction and shows in the next query. The last
    // argument names the attribute to change.
    EXPECT_EQ(qelUpdateObj(h, stBackup, nullptr, &fin, &attr, QEL_UPDOBJ_MCNAME), 0);
    EXPECT_STREQ(query(h, fin)[0].mcName, "GOLD");
    // The class is valid here and the name is not; below it is the other way round, so each code
    // has one cause.
    EXPECT_EQ(qelUpdateObj(h, stBackup, nullptr, &tmp, &attr, QEL_UPDOBJ_MCNAME), QEL_RC_NO_MATCH);
    attr.mcNameP = const_cast<char*>("NOCLASS");
    EXPECT_EQ(qelUpdateObj(h, stBackup, nullptr, &fin, &attr, QEL_UPDOBJ_MCNAME), QEL_RC_MC_NOT_FOUND);
}

// On a full filesystem the repository still answers queries, restores,
// removals and qeladmin; a backup fails cleanly and stores nothing.
TEST(FullDisk, ReadsAndRemovalsWorkABackupFailsCleanly) {
    Env env;
    // Declared after env so that it is destroyed first: the unmount then comes before Env removes
    // the tree around it.
    Tmpfs fs(env.root + "/small", 8);
    if (!fs.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << strerror(errno);
    // Only the repository moves to the small filesystem; the options, the log and the passwords
    // stay outside it and can still be written.
    ASSERT_NO_FATAL_FAILURE(repositoryOn(env, fs));
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    S_qelObjName keep = objName("/fs", "/", "/keep"), gone = objName("/fs", "/", "/gone");
    ASSERT_EQ(backup(h, keep, pattern(200000, 1)).rc, 0);
    ASSERT_EQ(backup(h, gone, pattern(200000, 2)).rc, 0);
    // Done before the disk is filled, so that the sign-on below has to open the catalog with no
    // space left.
    qelCleanUp(1);  // every catalog connection closed
    fs.fill();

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
    EXPECT_EQ(s.rc, QEL_RC_CHECK_REASON) << s.step;
    // The reason has to tell a full disk from other failed writes, which answer
    // QEL_REASON_WRITE_FAILED.
    EXPECT_EQ(s.reason, QEL_REASON_NO_SPACE);
    EXPECT_TRUE(query(r, more, QEL_ANY_MATCH).empty());

    auto old = query(r, gone);
    ASSERT_EQ(old.size(), 1u);
    qelDelInfo del;
    std::memset(&del, 0, sizeof del);
    del.backIDInfo.stVersion = delInfoVersion;
    del.backIDInfo.objId = old[0].objId;
    ASSERT_EQ(qelBeginTxn(r), 0);
    // The removal has to change the catalog as well, and must commit while the filler still takes
    // up all the space.
    ASSERT_EQ(qelDeleteObj(r, dtBackupID, del), 0);
    dsUint16_t reason = 0;
    EXPECT_EQ(qelEndTxn(r, QEL_VOTE_COMMIT, &reason), 0) << reason;
    EXPECT_TRUE(query(r, gone, QEL_ANY_MATCH).empty());
    EXPECT_EQ(stagedFiles(env.repo), 0u);
    // Closes the library's files on the tmpfs before it is unmounted; the same call in Env's
    // destructor would come after that.
    qelCleanUp(1);
}

// Goes from calls with no transaction open, through bad arguments inside one, to bad handles. The
// refusals inside leave the transaction open, so a single one serves them all.
TEST_F(Api, CallsOutOfSequenceAndBadArguments) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    std::string d = "x";
    DataBlk b{DataBlkVersion, 1, 0, &d[0]};
    S_qelObjName n = objName("/fs", "/", "/o");
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    EXPECT_EQ(qelSendData(h, &b), QEL_RC_OUT_OF_SEQUENCE);
    EXPECT_EQ(qelSendObj(h, stBackup, nullptr, &n, &attr, nullptr), QEL_RC_OUT_OF_SEQUENCE);
    EXPECT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, nullptr), QEL_RC_OUT_OF_SEQUENCE);
    EXPECT_EQ(qelGetNextQObj(h, &b), QEL_RC_OUT_OF_SEQUENCE);
    ASSERT_EQ(qelBeginTxn(h), 0);
    EXPECT_EQ(qelBeginTxn(h), QEL_RC_OUT_OF_SEQUENCE);
    EXPECT_EQ(qelSendObj(h, stArchive, nullptr, &n, &attr, nullptr), QEL_RC_INVALID_TYPE);
    // The hl has no leading slash; the other parts of the name are as in the valid one.
    S_qelObjName bad = objName("/fs", "noslash", "/o");
    EXPECT_EQ(qelSendObj(h, stBackup, nullptr, &bad, &attr, nullptr), QEL_RC_INVALID_NAME);
    S_qelObjName nofs = objName("/other", "/", "/o");
    EXPECT_EQ(qelSendObj(h, stBackup, nullptr, &nofs, &attr, nullptr), QEL_RC_FS_NOT_FOUND);
    // The name is valid again, so the unknown class is the only thing left to refuse.
    attr.mcNameP = const_cast<char*>("NOCLASS");
    EXPECT_EQ(qelSendObj(h, stBackup, nullptr, &n, &attr, nullptr), QEL_RC_MC_NOT_FOUND);
    // A vote that is neither commit nor abort does not end the transaction: the abort after it is
    // still accepted.
    EXPECT_EQ(qelEndTxn(h, 3, nullptr), QEL_RC_INVALID_TYPE);
    EXPECT_EQ(qelEndTxn(h, QEL_VOTE_ABORT, nullptr), 0);
    // No transaction is open here either, yet the answer is not QEL_RC_OUT_OF_SEQUENCE as above:
    // the null argument is checked first.
    EXPECT_EQ(qelSendData(h, nullptr), QEL_RC_NULL_ARG);
    EXPECT_EQ(qelBeginTxn(0), QEL_RC_INVALID_HANDLE);
    // Flipping some bits of a valid handle gives a number that belongs to no session.
    EXPECT_EQ(qelBeginTxn(h ^ 0x5a5a), QEL_RC_INVALID_HANDLE);
}

TEST_F(Api, BusyRepositoryAnswersMinus50) {
    env.writeOptions("BUSYTIMEOUT 200\n");
    // Repeated after the fixture's own set-up so that the session gets the short timeout.
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((env.repo + "/catalog.db").c_str(), &db), SQLITE_OK);
    // A second connection plays the other writer. BEGIN IMMEDIATE takes SQLite's write lock at
    // once, without writing anything.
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
    // The lock is taken again after the send has begun, and held over the data, the end of the
    // object and the commit.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string data = pattern(500000, 1);
    DataBlk b{DataBlkVersion, static_cast<dsUint32_t>(data.size()), 0, &data[0]};
    EXPECT_EQ(qelSendData(h, &b), 0);
    EXPECT_EQ(qelEndSendObj(h), 0);
    dsUint16_t reason = 0;
    // A busy catalog is answered directly and not through QEL_RC_CHECK_REASON.
    EXPECT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, &reason), QEL_RC_BUSY);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_TRUE(query(h, n).empty());
    // The busy commit also ended its transaction, or the qelBeginTxn in here would be out of
    // sequence.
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
    int fd = ::open((env.repo + "/catalog.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The lock belongs to this opening of the file, so it keeps out the library's own descriptor
    // even within the same process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(registerFs(h, "/other"), QEL_RC_BUSY);
    S_qelObjName n = objName("/fs", "/", "/o");
    std::string data = pattern(100000, 3);
    // The data is sent, but the commit inside this call cannot get the lock.
    EXPECT_EQ(backup(h, n, data).rc, QEL_RC_BUSY);
    // Released while a writer waits: it goes on.
    env.writeOptions("BUSYTIMEOUT 60000\n");
    ASSERT_EQ(env.setUp(), 0);
    // A new session, opened after the set-up, works with the long timeout, which far outlasts the
    // 50 ms for which the thread keeps the lock.
    dsUint32_t h2 = env.session();
    std::thread release([&] {
        ::usleep(50000);
        ::flock(fd, LOCK_UN);
    });
    // If the thread lets go before this call asks for the lock, the call simply does not wait, and
    // the result is the same.
    EXPECT_EQ(registerFs(h2, "/other"), 0);
    // The thread uses fd, so it has to be finished before the descriptor is closed.
    release.join();
    EXPECT_EQ(backup(h2, n, data).rc, 0);
    EXPECT_EQ(query(h2, n).size(), 1u);
    ::close(fd);
}

// A descriptor without the flag would stay open in any program the process starts. The test
// compares the open descriptors before the session with those in the middle of a send.
TEST_F(Api, DescriptorsAreCloseOnExec) {
    auto fds = [] {
        std::set<int> s;
        for (const std::string& n : listDir("/proc/self/fd")) s.insert(std::atoi(n.c_str()));
        return s;
    };
    std::set<int> before = fds();
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(qelBeginTxn(h), 0);
    S_qelObjName n = objName("/fs", "/", "/o");
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    ASSERT_EQ(qelSendObj(h, stBackup, nullptr, &n, &attr, nullptr), 0);
    // Taken with the object still being sent, while its staging file is open.
    std::set<int> during = fds();
    int checked = 0;
    for (int fd : during) {
        // The first listing's own descriptor is in before as well. Once that is closed, its number
        // can go to the first file the library opens, which is then skipped here, so the count
        // below may be one short.
        if (before.count(fd)) continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags < 0) continue;  // the listing's own descriptor
        EXPECT_TRUE(flags & FD_CLOEXEC) << "fd " << fd;
        ++checked;
    }
    EXPECT_GE(checked, 3);  // catalog, its WAL, the staging file, the lock file
    EXPECT_EQ(qelEndTxn(h, QEL_VOTE_ABORT, nullptr), 0);
}

}  // namespace
