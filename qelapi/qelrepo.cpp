#include "qelapi/qelrepo.h"

#include "qelapi/qelapi.h"
#include "qelapi/qelsys.h"
#include "qelapi/qelvfs.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <thread>
#include <set>
#include <vector>

namespace qel {

// Works on the low byte, since connections opened here report extended codes: 517
// (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5, SQLITE_BUSY. Success has no answer here: SQLITE_OK or
// SQLITE_DONE would come out as an I/O error, so callers sort those out first.
int mapSqlite(int rc) {
    int primary = rc & 0xFF;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return QEL_RC_BUSY;
    return QEL_RC_REPOSITORY_IO;
}

int Db::open(const std::string& repoDir, uint32_t busyTimeoutMs) {
    close();
    std::string path = catalogPath(repoDir);
    struct stat st;
    if (repoDir.empty() || sys::stat(path.c_str(), &st) != 0) return QEL_RC_NO_REPOSITORY;
    int rc = sqlite3_open_v2(path.c_str(), &h_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, sys::catalogVfs());
    if (rc != SQLITE_OK) {
        close();
        return rc == SQLITE_CANTOPEN ? QEL_RC_NO_REPOSITORY : mapSqlite(rc);
    }
    gen_ = sys::generation();
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    sqlite3_busy_timeout(h_, static_cast<int>(busyTimeoutMs));
    busyMs_ = busyTimeoutMs;
    lockPath_ = repoDir + "/catalog.lock";
    repo_ = repoDir;
    sqlite3_extended_result_codes(h_, 1);
    // The write-ahead log and its shared-memory index stay in place when the last
    // connection closes: a reader needs them, and on a full filesystem they could not
    // be made again.
    int persist = 1;
    sqlite3_file_control(h_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // It is checkpointed as it fills (every 1000 pages), not at every close: a short
    // session costs no checkpoint.
    sqlite3_db_config(h_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if ((rc = exec("PRAGMA synchronous=FULL")) != 0) {
        close();
        return rc;
    }
    Stmt q(*this, "SELECT value FROM meta WHERE key='schema'");
    int s = q.step();
    if (s != SQLITE_ROW) {
        int r = s == SQLITE_DONE ? QEL_RC_REPOSITORY_IO : mapSqlite(s);
        close();
        return r;
    }
    if (q.i64(0) != kSchemaVersion) {
        close();
        return QEL_RC_REPOSITORY_IO;
    }
    if ((rc = addChunkSums()) != 0) {
        close();
        return rc;
    }
    return 0;
}

namespace {

bool hasSumsColumn(sqlite3* h) {
    sqlite3_stmt* s = nullptr;
    bool has = sqlite3_prepare_v2(h, "SELECT sums FROM objects LIMIT 0", -1, &s, nullptr) == SQLITE_OK;
    sqlite3_finalize(s);
    return has;
}

}  // namespace

// A catalog made before objects kept checksums per chunk gains the column, under the write
// lock; the objects it holds keep none (NULL) and are checked as a whole.
int Db::addChunkSums() {
    if (hasSumsColumn(h_)) return 0;
    int rc = beginWrite();
    if (rc) return rc;
    if (!hasSumsColumn(h_) && (rc = exec("ALTER TABLE objects ADD COLUMN sums BLOB")) != 0) {
        rollback();
        return rc;
    }
    if ((rc = commit()) != 0) rollback();
    return rc;
}

bool Db::sameCatalog(const std::string& repoDir) const {
    struct stat st;
    return h_ && sys::stat(catalogPath(repoDir).c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

void Db::close() {
    if (!sys::inherited(gen_)) {
        for (auto& kept : stmts_) sqlite3_finalize(kept.second);
        if (h_) sqlite3_close_v2(h_);
    }
    // Our lock goes with the descriptor; the parent's stays held by the parent's own.
    if (lockFd_ >= 0) sys::close(lockFd_);
    stmts_.clear();
    h_ = nullptr;
    relaxed_ = false;
    lockFd_ = -1;
    locked_ = false;
}

namespace {

// Opens the lock file: a regular file, created 0600, never through a symbolic link.
int openLockFile(const std::string& path) { return openRegular(path, O_RDWR | O_CREAT | O_NOFOLLOW); }

}  // namespace

constexpr int kLockTries = 100;  // about 2 to 8 ms
// Then the pause between tries grows from kFirstPause by half each time up to kLongestPause:
// a lock let go soon is found soon, one held long costs few tries.
constexpr auto kFirstPause = std::chrono::microseconds(50);
constexpr auto kLongestPause = std::chrono::milliseconds(2);

int Db::lockWrites() {
    if (locked_ || lockPath_.empty()) return 0;
    if (lockFd_ < 0) {
        lockFd_ = openLockFile(lockPath_);
        if (lockFd_ < 0) return 0;  // no lock file (a read-only repository): the busy handler alone
    }
    if (sys::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return 0;
        // A write holds the lock for well under a millisecond: a few quick tries first, then
        // tries ever further apart until the busy timeout.
        for (int i = 0; i < kLockTries; ++i) {
            ::usleep(20);
            if (sys::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                return 0;
            }
        }
        // No thread and no blocking flock: the wait ends at the deadline whatever the holder does.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(busyMs_);
        auto pause = std::chrono::duration_cast<std::chrono::microseconds>(kFirstPause);
        for (;;) {
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return QEL_RC_BUSY;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, left));
            if (sys::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) break;
            if (errno != EWOULDBLOCK) return 0;  // not a lock that can be waited for: the busy handler alone
            pause = std::min<std::chrono::microseconds>(pause + pause / 2, kLongestPause);
        }
    }
    locked_ = true;
    return 0;
}

void Db::unlockWrites() {
    if (!locked_) return;
    sys::flock(lockFd_, LOCK_UN);
    locked_ = false;
}

// Takes the file lock first and then SQLite's write lock. BEGIN IMMEDIATE claims that at once, so
// a busy catalog shows here and not at the first write inside the transaction.
int Db::beginWrite() {
    full_ = false;
    int rc = lockWrites();
    if (rc == 0 && (rc = exec("BEGIN IMMEDIATE")) != 0) unlockWrites();
    return rc;
}

int Db::commit() {
    int rc = exec("COMMIT");
    // A COMMIT that failed can leave the transaction open. The lock is then kept, and the caller
    // has to end both with rollback().
    if (h_ && sqlite3_get_autocommit(h_)) unlockWrites();
    return rc;
}

// Brings the commits made at the relaxed level to the disk with one sync of the write-ahead log,
// reached through SQLite's own file object.
int Db::syncLog() {
    if (!relaxed_) return 0;  // every commit waited for the disk
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(h_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods)
        return QEL_RC_REPOSITORY_IO;
    return log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) == SQLITE_OK ? 0 : QEL_RC_REPOSITORY_IO;
}

int Db::exec(const char* sql) {
    int rc = sqlite3_exec(h_, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return 0;
    // mapSqlite turns a full disk into a plain I/O error, so it is noted here for reclaimLog.
    if ((rc & 0xFF) == SQLITE_FULL) full_ = true;
    return mapSqlite(rc);
}

bool Db::reclaimLog(bool freesSpace) {
    if (!h_ || !full_) return false;
    full_ = false;
    rollback();
    if (freesSpace) {  // the copy of the log may have to grow the catalog: the reserve makes room
        int fd = sys::open(reservePath(repo_).c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            sys::ftruncate(fd, 0);
            sys::close(fd);
        }
    }
    // A log kept from an earlier life of the catalog counts as not yet copied; once it is,
    // the next writer starts it again from the beginning.
    return sqlite3_wal_checkpoint_v2(h_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK;
}

// May be called at any time. SQLite can have ended the transaction by itself after an error;
// autocommit tells, and then the file lock alone is released.
void Db::rollback() {
    if (h_ && !sqlite3_get_autocommit(h_)) sqlite3_exec(h_, "ROLLBACK", nullptr, nullptr, nullptr);
    unlockWrites();
}

// Lets commits return before the log is on the disk; syncLog makes up for it. SQLite refuses to
// change this level inside a transaction, and relaxed_ then stays false, which still fits the
// level in force.
void Db::relax() {
    if (h_ && !relaxed_) relaxed_ = exec("PRAGMA synchronous=NORMAL") == 0;
}

// Raises a relaxed connection to full syncing for the life of the scope. Inside an open
// transaction the level cannot change, so nothing is raised.
DurableScope::DurableScope(Db& db) : db_(db) {
    if (db_.relaxed() && sqlite3_get_autocommit(db_.handle())) raised_ = db_.exec("PRAGMA synchronous=FULL") == 0;
}

// The rollback runs whether or not the level was raised, so work to be kept must be committed
// before the scope ends.
DurableScope::~DurableScope() {
    db_.rollback();  // a transaction left open by an early return ends here, before the level drops
    if (raised_) db_.exec("PRAGMA synchronous=NORMAL");
}

namespace {
constexpr size_t kKeptStmts = 64;  // more distinct statements than the library has
}

// Hands out a kept statement for the text or prepares a new one. It leaves the map while in use,
// so two living Stmt objects with the same text do not share one cursor. On failure the result is
// null and rc holds the reason.
sqlite3_stmt* Db::takeStmt(const char* sql, int& rc) {
    auto kept = stmts_.find(sql);
    if (kept != stmts_.end()) {
        sqlite3_stmt* s = kept->second;
        stmts_.erase(kept);
        rc = SQLITE_OK;
        return s;
    }
    sqlite3_stmt* s = nullptr;
    rc = sqlite3_prepare_v3(h_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    return s;
}

void Db::giveStmt(sqlite3_stmt* s) {
    if (!s) return;
    // One of a connection closed since, or one too many: gone.
    if (!h_ || sqlite3_db_handle(s) != h_ || stmts_.size() >= kKeptStmts) {
        sqlite3_finalize(s);
        return;
    }
    // The reset ends the statement's read, which would otherwise hold on to its view of the
    // catalog while it lies in the map. Clearing the bindings keeps old values from reaching the
    // next user.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    stmts_.emplace(sqlite3_sql(s), s);
}

// A failed prepare is not reported here: the code stays in prc_, the binds do nothing, and step()
// returns it.
Stmt::Stmt(Db& db, const char* sql) : db_(db) { s_ = db.takeStmt(sql, prc_); }
Stmt::~Stmt() { db_.giveStmt(s_); }

Stmt& Stmt::bind(int i, int64_t v) {
    if (s_) sqlite3_bind_int64(s_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as upper(n) may be bound.
    if (s_) sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bindBlob(int i, const void* p, size_t n) {
    // SQLite would store NULL for a null pointer; the substitute makes it an empty blob. n must be
    // 0 in that case.
    if (s_) sqlite3_bind_blob(s_, i, p ? p : "", static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
}
int Stmt::step() {
    if (!s_) return prc_;
    // A writing statement outside a transaction is a transaction of its own and needs the file
    // lock for this step. Reads go without it, and inside beginWrite the lock is held already.
    bool lockHere = !db_.writeLocked() && !sqlite3_stmt_readonly(s_) && sqlite3_get_autocommit(db_.handle());
    if (lockHere && db_.lockWrites() != 0) return SQLITE_BUSY;
    int rc = sqlite3_step(s_);
    if (lockHere && sqlite3_get_autocommit(db_.handle())) db_.unlockWrites();
    return rc;
}
// For statements whose rows are of no interest: a returned row counts as success too.
int Stmt::run() {
    int rc = step();
    return (rc == SQLITE_DONE || rc == SQLITE_ROW) ? 0 : mapSqlite(rc);
}
// Needed before a statement in a loop is bound and run again.
void Stmt::reset() {
    if (s_) {
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
}
// The column readers are valid only after a step() that gave SQLITE_ROW.
int64_t Stmt::i64(int col) const { return sqlite3_column_int64(s_, col); }
// Copies the text, because SQLite's pointer ends with the next step. The length comes from SQLite,
// so embedded zero bytes survive; NULL becomes an empty string.
std::string Stmt::text(int col) const {
    const unsigned char* t = sqlite3_column_text(s_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s_, col)))
             : std::string();
}
std::string Stmt::blob(int col) const {
    const void* b = sqlite3_column_blob(s_, col);
    // SQLite gives a null pointer for NULL and for a blob of length zero, so both arrive here as
    // an empty string.
    return b ? std::string(static_cast<const char*>(b), static_cast<size_t>(sqlite3_column_bytes(s_, col)))
             : std::string();
}

std::string reservePath(const std::string& repo) { return repo + "/reserve"; }

bool holdReserve(const std::string& repo) {
    int fd = openRegular(reservePath(repo), O_WRONLY | O_CREAT | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool whole = sys::fstat(fd, &st) == 0 && st.st_blocks * 512 >= kReserveBytes;
    if (!whole) whole = sys::fallocate(fd, 0, kReserveBytes) == 0;
    sys::close(fd);
    return whole;
}

std::string catalogPath(const std::string& repo) { return repo + "/catalog.db"; }
std::string stagingDir(const std::string& repo) { return repo + "/staging"; }
std::string tokenLockPath(const std::string& repo, const std::string& token) {
    return stagingDir(repo) + "/" + token + ".lock";
}
std::string idHex(uint64_t objId) {
    char b[17];
    std::snprintf(b, sizeof b, "%016" PRIx64, objId);
    return b;
}
std::string dataDir(const std::string& repo, uint64_t objId) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(objId & 0xFF));
    return repo + "/data/" + b;
}
std::string dataPath(const std::string& repo, uint64_t objId) { return dataDir(repo, objId) + "/" + idHex(objId); }

int mkdirs(const std::string& path, unsigned mode) {
    if (path.empty()) return -1;
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty()) continue;
        if (sys::mkdir(cur.c_str(), mode) == 0) {
            sys::chmod(cur.c_str(), mode);  // whatever the umask
            // The new entry reaches the disk with its parent, before anything is put in it.
            if (!fsyncParent(cur)) return -1;
        } else if (errno != EEXIST) {
            return -1;
        }
    }
    struct stat st;
    return (sys::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : -1;
}

bool fsyncDir(const std::string& path) {
    int fd = sys::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = sys::fsync(fd) == 0;
    sys::close(fd);
    return ok;
}

bool fsyncParent(const std::string& path) {
    size_t slash = path.rfind('/');
    return fsyncDir(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
}

int openRegular(const std::string& path, int flags, unsigned mode) {
    int fd = sys::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    struct stat st;
    if (sys::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        sys::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

static const char* const kSchema[] = {
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value NOT NULL)",
    "CREATE TABLE nodes(name TEXT PRIMARY KEY, pwhash TEXT NOT NULL DEFAULT '', pwset INTEGER NOT NULL DEFAULT 0,"
    " pwexpire_days INTEGER NOT NULL DEFAULT 0, pw_expired INTEGER NOT NULL DEFAULT 0,"
    " default_mc TEXT NOT NULL DEFAULT 'DEFAULT', created INTEGER NOT NULL)",
    "CREATE TABLE proxies(agent TEXT NOT NULL, target TEXT NOT NULL, PRIMARY KEY(agent, target))",
    "CREATE TABLE mgmtclasses(name TEXT PRIMARY KEY, descr TEXT NOT NULL DEFAULT '',"
    " dest TEXT NOT NULL DEFAULT 'DISKPOOL', ver_exists INTEGER NOT NULL DEFAULT 2,"
    " ver_deleted INTEGER NOT NULL DEFAULT 1, ret_extra INTEGER NOT NULL DEFAULT 30,"
    " ret_only INTEGER NOT NULL DEFAULT 60)",
    "CREATE TABLE filespaces(fsid INTEGER PRIMARY KEY AUTOINCREMENT, node TEXT NOT NULL, name TEXT NOT NULL,"
    " type TEXT NOT NULL DEFAULT '', info BLOB, occupancy INTEGER NOT NULL DEFAULT 0,"
    " capacity INTEGER NOT NULL DEFAULT 0, dbsize INTEGER NOT NULL DEFAULT 0, reg_date INTEGER NOT NULL,"
    " back_start INTEGER NOT NULL DEFAULT 0, back_complete INTEGER NOT NULL DEFAULT 0, UNIQUE(node, name))",
    "CREATE TABLE objects(objid INTEGER PRIMARY KEY, fsid INTEGER NOT NULL, hl TEXT NOT NULL, ll TEXT NOT NULL,"
    " objtype INTEGER NOT NULL, owner TEXT NOT NULL, mc TEXT NOT NULL, state INTEGER NOT NULL,"
    " ins_date INTEGER NOT NULL, deact_date INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL,"
    " size_est INTEGER NOT NULL, objinfo BLOB, crc INTEGER NOT NULL,"
    " group_leader INTEGER NOT NULL DEFAULT 0, group_open INTEGER NOT NULL DEFAULT 0,"
    " leader_id INTEGER NOT NULL DEFAULT 0, sums BLOB)",
    "CREATE INDEX objects_by_name ON objects(fsid, hl, ll, state)",
    "CREATE INDEX objects_by_leader ON objects(leader_id)",
    "CREATE TABLE pending(objid INTEGER PRIMARY KEY AUTOINCREMENT, token TEXT NOT NULL, created INTEGER NOT NULL)",
    "CREATE INDEX pending_by_token ON pending(token)",
    "CREATE TABLE trash(objid INTEGER PRIMARY KEY)",
    "CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, node TEXT NOT NULL,"
    " severity INTEGER NOT NULL, msgid TEXT NOT NULL, appname TEXT NOT NULL, platform TEXT NOT NULL,"
    " version TEXT NOT NULL, message TEXT NOT NULL)",
    "CREATE TABLE access(rule INTEGER PRIMARY KEY AUTOINCREMENT, node TEXT NOT NULL, type INTEGER NOT NULL,"
    " fs TEXT NOT NULL, hl TEXT NOT NULL, ll TEXT NOT NULL, to_node TEXT NOT NULL, to_owner TEXT NOT NULL)",
    "INSERT INTO mgmtclasses(name, descr) VALUES('DEFAULT', 'Default management class')",
};

int createRepository(const std::string& dir, std::string* err, std::vector<std::string>* tightened) {
    std::string path = catalogPath(dir);
    struct stat st;
    if (sys::stat(path.c_str(), &st) == 0) {
        if (err) *err = "a repository exists already in " + dir;
        return QEL_RC_OBJ_EXISTS;
    }
    for (const std::string& d : {dir, dir + "/data", stagingDir(dir)}) {
        if (mkdirs(d, 0700) != 0 || sys::lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            if (err) *err = "cannot create directory " + d + ": " + std::strerror(errno);
            return QEL_RC_REPOSITORY_IO;
        }
        // Only the owner may reach the catalog and the data, also in a directory made beforehand.
        if ((st.st_mode & 077) != 0) {
            if (sys::chmod(d.c_str(), 0700) != 0) {
                if (err) *err = "cannot make " + d + " private: " + std::strerror(errno);
                return QEL_RC_REPOSITORY_IO;
            }
            if (tightened) tightened->push_back(d);
        }
    }
    std::string tmp = path + ".new";
    sys::unlink(tmp.c_str());
    // The catalog is made 0600 whatever the umask; its log and index take its mode.
    int fd = sys::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || sys::fchmod(fd, 0600) != 0) {
        if (err) *err = "cannot create " + tmp + ": " + std::strerror(errno);
        if (fd >= 0) sys::close(fd);
        return QEL_RC_REPOSITORY_IO;
    }
    sys::close(fd);
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(tmp.c_str(), &h, SQLITE_OPEN_READWRITE, sys::catalogVfs());
    bool ok = rc == SQLITE_OK;
    auto ex = [&](const char* sql) {
        if (ok && sqlite3_exec(h, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            ok = false;
            if (err) *err = sqlite3_errmsg(h);
        }
    };
    ex("PRAGMA journal_mode=DELETE");
    ex("BEGIN");
    for (const char* s : kSchema) ex(s);
    if (ok) {
        sqlite3_stmt* st2 = nullptr;
        ok = sqlite3_prepare_v2(h, "INSERT INTO meta(key, value) VALUES('schema', ?), ('created', ?)", -1, &st2,
                                nullptr) == SQLITE_OK;
        if (ok) {
            sqlite3_bind_int(st2, 1, kSchemaVersion);
            sqlite3_bind_int64(st2, 2, static_cast<sqlite3_int64>(std::time(nullptr)));
            ok = sqlite3_step(st2) == SQLITE_DONE;
        }
        sqlite3_finalize(st2);
    }
    ex("COMMIT");
    ex("PRAGMA journal_mode=WAL");
    if (h) sqlite3_close(h);
    if (!ok) {
        sys::unlink(tmp.c_str());
        if (err && err->empty()) *err = "cannot create the catalog";
        return QEL_RC_REPOSITORY_IO;
    }
    // WAL side files belong to the final name; none remain after a clean close.
    if (sys::link(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        sys::unlink(tmp.c_str());
        if (err) *err = e == EEXIST ? "a repository exists already in " + dir : std::string(std::strerror(e));
        return e == EEXIST ? QEL_RC_OBJ_EXISTS : QEL_RC_REPOSITORY_IO;
    }
    sys::unlink(tmp.c_str());
    holdReserve(dir);
    fsyncDir(dir);
    return 0;
}

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = sys::opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent* e = sys::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    sys::closedir(d);
    return names;
}

int takeDeadLock(const std::string& lockPath) {
    int fd = sys::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (sys::flock(fd, LOCK_EX | LOCK_NB) != 0) {  // owner alive
        int e = errno;
        sys::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

static bool endsWith(const std::string& s, const std::string& suf) {
    // The size test comes first because the subtraction would wrap for a string shorter than the
    // suffix.
    return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

bool removeDataFiles(const std::string& repo, const std::vector<int64_t>& ids, unsigned* removed) {
    std::set<std::string> dirs;
    for (int64_t id : ids) {
        if (sys::unlink(dataPath(repo, static_cast<uint64_t>(id)).c_str()) != 0) continue;
        dirs.insert(dataDir(repo, static_cast<uint64_t>(id)));
        if (removed) ++*removed;
    }
    bool synced = true;
    for (const std::string& d : dirs) synced = fsyncDir(d) && synced;
    return synced;
}

bool isDataName(const std::string& dir, const std::string& f, uint64_t& id) {
    if (dir.size() != 2 || f.size() != 16 || f.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    id = std::strtoull(f.c_str(), nullptr, 16);
    return f.compare(14, 2, dir) == 0;
}

const char kDataNamedSql[] =
    "SELECT EXISTS(SELECT 1 FROM objects WHERE objid=?1) OR EXISTS(SELECT 1 FROM pending WHERE objid=?1)"
    " OR EXISTS(SELECT 1 FROM trash WHERE objid=?1)";

namespace {

// No lock file names `token` any more: its process is gone, and so is anything it staged.
bool lockFileGone(const std::string& repo, const std::string& token) {
    struct stat sb;
    return sys::stat(tokenLockPath(repo, token).c_str(), &sb) != 0 && errno == ENOENT;
}

// Forgets the pending ids of a dead process's token: their data files go first (on the
// disk before the rows), then the rows, then its staging files and its lock file.
bool sweepToken(Db& db, const std::string& repo, const std::string& token, const std::vector<std::string>& staged,
                SweepStats& st) {
    const std::string sdir = stagingDir(repo);
    std::vector<int64_t> ids;
    if (db.beginWrite() != 0) return false;
    {
        Stmt q(db, "SELECT objid FROM pending WHERE token=?");
        q.bind(1, token);
        int s;
        while ((s = q.step()) == SQLITE_ROW) ids.push_back(q.i64(0));
        if (s != SQLITE_DONE) {
            db.rollback();
            return false;
        }
    }
    bool ok = removeDataFiles(repo, ids, &st.dataFiles);
    if (ok && !ids.empty()) {
        Stmt d(db, "DELETE FROM pending WHERE token=?");
        d.bind(1, token);
        ok = d.run() == 0;
    }
    ok = ok && db.commit() == 0;
    if (!ok) {  // busy: left for a later sweep
        db.rollback();
        return false;
    }
    for (const std::string& f : staged) {
        if (f.size() > token.size() + 1 && f.compare(0, token.size() + 1, token + ".") == 0 &&
            f != token + ".lock" && sys::unlink((sdir + "/" + f).c_str()) == 0)
            ++st.stagingFiles;
    }
    sys::unlink(tokenLockPath(repo, token).c_str());
    ++st.tokens;
    return true;
}

}  // namespace

int sweepRepository(const std::string& repo, uint32_t busyTimeoutMs, SweepStats* stats) {
    SweepStats local;
    SweepStats& st = stats ? *stats : local;
    Db db;
    int rc = db.open(repo, busyTimeoutMs);
    if (rc != 0) return rc;
    const std::string sdir = stagingDir(repo);
    std::vector<std::string> names = listDir(sdir);
    for (const std::string& n : names) {
        if (n.compare(0, 5, ".tmp-") == 0) {
            // A lock file still under its first name: its process died before the rename.
            int fd = takeDeadLock(sdir + "/" + n);
            if (fd < 0) continue;
            if (sys::unlink((sdir + "/" + n).c_str()) == 0) ++st.tokens;
            sys::close(fd);
            continue;
        }
        if (n[0] == '.' || !endsWith(n, ".lock")) continue;
        int fd = takeDeadLock(sdir + "/" + n);
        if (fd < 0) continue;
        // The owner is gone: forget its pending ids and remove its files.
        sweepToken(db, repo, n.substr(0, n.size() - 5), names, st);
        sys::close(fd);
    }
    // Pending ids whose token has no lock file: a lock file is named before its process
    // takes an id, so the process ended (or a crash took the name of its lock file).
    {
        std::vector<std::string> orphaned;
        Stmt q(db, "SELECT DISTINCT token FROM pending");
        while (q.step() == SQLITE_ROW) orphaned.push_back(q.text(0));
        q.reset();
        names = listDir(sdir);
        for (const std::string& token : orphaned)
            if (lockFileGone(repo, token)) sweepToken(db, repo, token, names, st);
    }
    // Staging files whose token has no lock file left: a sweep was cut short.
    names = listDir(sdir);
    for (const std::string& f : names) {
        if (f[0] == '.' || endsWith(f, ".lock")) continue;
        size_t dot = f.find('.');
        if (dot == std::string::npos) continue;
        if (lockFileGone(repo, f.substr(0, dot)) && sys::unlink((sdir + "/" + f).c_str()) == 0) ++st.stagingFiles;
    }
    // Data of deleted objects whose removal was cut short: gone from the disk before the
    // catalog forgets them.
    std::vector<int64_t> trash;
    {
        Stmt q(db, "SELECT objid FROM trash");
        while (q.step() == SQLITE_ROW) trash.push_back(q.i64(0));
    }
    if (!trash.empty() && removeDataFiles(repo, trash, &st.dataFiles) && db.beginWrite() == 0) {
        Stmt d(db, "DELETE FROM trash WHERE objid=?");
        bool ok = true;
        for (int64_t id : trash) {
            d.bind(1, id);
            ok = d.run() == 0 && ok;
            d.reset();
        }
        if (!ok || db.commit() != 0) db.rollback();
    }
    // Data files that nothing names (their pending id lost in a crash, or a removal's
    // unlink undone by one): the directories are listed before the catalog is read, so
    // that a file renamed into place meanwhile has its row; each is checked once more
    // under the write lock, where no id can be handed out, before it goes.
    const std::string data = repo + "/data";
    std::vector<std::pair<int64_t, std::string>> files;
    for (const std::string& d : listDir(data)) {
        for (const std::string& f : listDir(data + "/" + d)) {
            uint64_t id = 0;
            if (isDataName(d, f, id)) files.emplace_back(static_cast<int64_t>(id), data + "/" + d + "/" + f);
        }
    }
    holdReserve(repo);
    if (files.empty()) return 0;
    std::vector<std::pair<int64_t, std::string>> unnamed;
    {
        Stmt q(db, kDataNamedSql);
        for (const auto& f : files) {
            q.bind(1, f.first);
            if (q.step() == SQLITE_ROW && q.i64(0) == 0) unnamed.push_back(f);
            q.reset();
        }
    }
    if (unnamed.empty() || db.beginWrite() != 0) return 0;
    {
        Stmt q(db, kDataNamedSql);
        for (const auto& f : unnamed) {
            q.bind(1, f.first);
            if (q.step() == SQLITE_ROW && q.i64(0) == 0 && sys::unlink(f.second.c_str()) == 0) ++st.dataFiles;
            q.reset();
        }
    }
    db.rollback();
    return 0;
}

}  // namespace qel
