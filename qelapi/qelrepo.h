// The repository: an SQLite catalog and one data file per object.
//
//   <repo>/catalog.db          catalog (WAL mode)
//   <repo>/catalog.lock        write lock of the catalog (flock)
//   <repo>/data/XX/<id>        committed object data; <id> is the object id
//                              in 16 hex digits, XX its last two
//   <repo>/staging/<t>.lock    held (flock) by the live process with token <t>
//   <repo>/staging/<t>.<id>    data of an object still being sent
#ifndef QELAPI_QELREPO_H
#define QELAPI_QELREPO_H

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace qel {

constexpr int kSchemaVersion = 1;

// SQLite result to API code: busy or locked -> QEL_RC_BUSY, else QEL_RC_REPOSITORY_IO.
int mapSqlite(int rc);

class Db {
public:
    Db() = default;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db() { close(); }

    // A connection is used only by the process that opened it: in a forked child, close()
    // forgets the parent's connection and lock without a call on them.

    // Opens the catalog of an existing repository: 0, QEL_RC_NO_REPOSITORY,
    // QEL_RC_BUSY or QEL_RC_REPOSITORY_IO.
    int open(const std::string& repoDir, uint32_t busyTimeoutMs);
    void close();
    sqlite3* handle() const { return h_; }
    // True while <repoDir>/catalog.db is still the file this connection opened.
    bool sameCatalog(const std::string& repoDir) const;

    int exec(const char* sql);   // statements without parameters only
    int beginWrite();
    int beginRead() { return exec("BEGIN"); }
    int commit();
    // Commits and keeps the write lock, for work that must follow the commit before another
    // writer comes; the caller lets it go with unlockWrites.
    int commitHolding() { return exec("COMMIT"); }
    void rollback();
    // Waits until the commits made so far are on the disk (a sync of the write-ahead log).
    // A relaxed commit followed by this, after the write lock is let go, lets the syncs of
    // concurrent commits overlap: one sync carries every commit written before it.
    // 0 or QEL_RC_REPOSITORY_IO.
    int syncLog();

    // The repository's write lock (an flock on <repo>/catalog.lock), held around every
    // write transaction of the library, so that a writer waits until the lock is free
    // instead of sleeping in SQLite's busy handler (which stays as the backstop for other
    // writers). 0, or QEL_RC_BUSY when it stays taken for the busy timeout.
    int lockWrites();
    void unlockWrites();
    bool writeLocked() const { return locked_; }

    // Lets ordinary commits return before the write-ahead log reaches the disk: they
    // survive a crash of the process, and the next durable commit carries them to the
    // disk with its own. Commits inside a DurableScope wait for the disk.
    void relax();
    bool relaxed() const { return relaxed_; }

    // Prepared statements are kept for reuse by their text: a Stmt takes one (or prepares
    // it) and gives it back reset, so that a statement run again is not parsed again.
    sqlite3_stmt* takeStmt(const char* sql, int& rc);
    void giveStmt(sqlite3_stmt* s);

    // After a commit that failed for a full filesystem: ends the transaction and copies the
    // write-ahead log into the catalog, so that the next commit writes the log again from its
    // start, in the space the file already has. True when the commit is worth trying again.
    // A transaction that frees space (a removal) may first use the space the repository
    // holds back for it (the reserve, below).
    bool reclaimLog(bool freesSpace = false);

private:
    int addChunkSums();

    sqlite3* h_ = nullptr;
    bool relaxed_ = false;
    bool full_ = false;  // the last failed statement found the filesystem full
    dev_t dev_ = 0;      // the catalog file opened
    ino_t ino_ = 0;
    std::string lockPath_;
    std::string repo_;
    int lockFd_ = -1;
    bool locked_ = false;
    unsigned gen_ = 0;  // the process generation that opened it (qelsys.h)
    uint32_t busyMs_ = 0;
    std::unordered_multimap<std::string, sqlite3_stmt*> stmts_;
};

// Makes the commits of its lifetime durable before they return; open it outside any
// transaction.
class DurableScope {
public:
    explicit DurableScope(Db& db);
    DurableScope(const DurableScope&) = delete;
    DurableScope& operator=(const DurableScope&) = delete;
    ~DurableScope();

private:
    Db& db_;
    bool raised_ = false;
};

class Stmt {
public:
    // A statement that writes outside a transaction takes the repository's write lock
    // for its step.
    Stmt(Db& db, const char* sql);
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt();

    int prepareRc() const { return prc_; }
    Stmt& bind(int i, int64_t v);
    Stmt& bind(int i, const std::string& v);
    Stmt& bindBlob(int i, const void* p, size_t n);
    // SQLITE_ROW, SQLITE_DONE, or an SQLite error code.
    int step();
    // Runs a statement that returns no rows: 0 or an API code.
    int run();
    void reset();

    int64_t i64(int col) const;
    std::string text(int col) const;
    std::string blob(int col) const;

private:
    Db& db_;
    sqlite3_stmt* s_ = nullptr;
    int prc_ = SQLITE_OK;
};

// Space held back on the repository's filesystem for the removals that make room on a
// full one: <repo>/reserve, kReserveBytes long, given up only by a transaction that frees
// space (Db::reclaimLog) when the filesystem is full. holdReserve makes it whole again where
// there is room (at the sweep and after removals): true when it is.
constexpr long kReserveBytes = 4L << 20;  // more than the catalog grows between two checkpoints
bool holdReserve(const std::string& repo);
std::string reservePath(const std::string& repo);

std::string catalogPath(const std::string& repo);
std::string stagingDir(const std::string& repo);
std::string tokenLockPath(const std::string& repo, const std::string& token);  // a process's lock file
std::string dataDir(const std::string& repo, uint64_t objId);
std::string dataPath(const std::string& repo, uint64_t objId);
std::string idHex(uint64_t objId);

// Creates a new repository in `dir` (created when missing, must not hold a
// catalog yet): directories 0700, files 0600 whatever the umask; directories
// that were open to others are made 0700 and named in `tightened`.
// 0, QEL_RC_OBJ_EXISTS or QEL_RC_REPOSITORY_IO.
int createRepository(const std::string& dir, std::string* err, std::vector<std::string>* tightened = nullptr);

struct SweepStats {
    unsigned tokens = 0;        // dead processes cleaned up
    unsigned stagingFiles = 0;  // staging files removed
    unsigned dataFiles = 0;     // uncommitted or deleted data files removed
};

// Removes what dead processes left: their staging files, the data files of
// objects they renamed into place but never committed, their pending ids (also
// those whose lock file a crash took), the data of deleted objects, and data
// files that no object, pending id or removal names. Live processes are never
// touched.
int sweepRepository(const std::string& repo, uint32_t busyTimeoutMs, SweepStats* stats);

// Removes the data files of `ids` and syncs each directory a file went from, so that the
// removals are on the disk before the catalog forgets the ids: true when they are (also
// when no file was there). `removed` counts the files removed.
bool removeDataFiles(const std::string& repo, const std::vector<int64_t>& ids, unsigned* removed = nullptr);

// The lock file of a process token, locked for the caller when its process is gone:
// the descriptor, else -1 (errno EWOULDBLOCK: the process lives; ENOENT: no such file).
int takeDeadLock(const std::string& lockPath);

// Whether `f` in the directory `dir` of data/ is the name of an object's data file; `id`
// its object's id.
bool isDataName(const std::string& dir, const std::string& f, uint64_t& id);
// Whether a catalog row names the object id bound as ?1: an object, a pending id or data
// to remove. One row, one column, 0 or 1.
extern const char kDataNamedSql[];

// Names in a directory, hidden ones too ("." and ".." left out).
std::vector<std::string> listDir(const std::string& dir);

// Directory helpers. mkdirs makes the missing directories of `path` with `mode` (exactly)
// and flushes each new one's parent to disk (-1 when that fails).
int mkdirs(const std::string& path, unsigned mode);
bool fsyncDir(const std::string& path);
bool fsyncParent(const std::string& path);  // fsyncDir of the directory that holds `path`

// Opens `path` with `flags` plus O_NONBLOCK and O_CLOEXEC (a FIFO or a device never
// blocks the caller), keeping the descriptor only for a regular file: the descriptor,
// else -1 with errno set (EINVAL for a file of another kind). New files get `mode`.
int openRegular(const std::string& path, int flags, unsigned mode = 0600);

}  // namespace qel

#endif
