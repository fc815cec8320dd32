// The catalog's VFS in a test build: SQLite's "unix" VFS, with its changes to the catalog's
// files shown to the system-call seam. Empty in a production build.
#include "qelapi/qelvfs.h"

#ifdef KYX_FAULT_INJECTION
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "qelapi/qelrepo.h"
#include "qelapi/qelsys.h"

namespace qel {
namespace sys {

namespace {

const char* const kName = "qelseam";

// Plain globals only: constant-initialised, nothing runs at load time.
sqlite3_vfs* gRoot = nullptr;  // the wrapped VFS
sqlite3_vfs gVfs;
pthread_once_t gOnce = PTHREAD_ONCE_INIT;

// A file of the wrapper; the wrapped VFS's own file follows it in the same allocation.
struct File {
    sqlite3_file base;
    const char* path;  // SQLite keeps the name until xClose; nullptr: a temporary file, not shown
    bool dirSync;      // a new journal or log: its first sync also syncs its directory
};
static_assert(sizeof(File) % alignof(sqlite3_int64) == 0, "the wrapped file follows aligned");

File* self(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<sqlite3_file*>(self(f) + 1); }
const sqlite3_io_methods& m(sqlite3_file* f) { return *inner(f)->pMethods; }

// Runs `f` (a method of the wrapped VFS, answering an SQLite code) as the seam's call `c`. A
// call the gate fails does not run (*ran false): SQLITE_FULL for a full disk, else `failed`.
template <class F>
int shown(const Call& c, int failed, F f, bool* ran = nullptr) {
    int rc = SQLITE_OK;
    bool done = false;
    gated(c, [&]() -> long {
        done = true;
        rc = f();
        return rc == SQLITE_OK ? 0 : -1;
    });
    if (ran) *ran = done;
    if (done) return rc;
    return errno == ENOSPC || errno == EDQUOT ? SQLITE_FULL : failed;
}

Call byPath(Op op, const char* path) { return Call{op, -1, path, nullptr, 0, 0, 0, nullptr}; }

int xClose(sqlite3_file* f) {
    File* p = self(f);
    sqlite3_file* in = inner(f);
    if (!p->path) return in->pMethods->xClose(in);
    bool ran = false;
    int rc = shown(byPath(Op::close, p->path), SQLITE_IOERR_CLOSE, [&] { return in->pMethods->xClose(in); }, &ran);
    // SQLite frees the file whatever the answer: one the gate failed is let go all the same.
    if (!ran) in->pMethods->xClose(in);
    return rc;
}

int xRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) { return m(f).xRead(inner(f), buf, n, off); }

int xWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
    File* p = self(f);
    if (!p->path) return m(f).xWrite(inner(f), buf, n, off);
    Call c{Op::write, -1, p->path, nullptr, 0, static_cast<uint64_t>(off), static_cast<uint64_t>(n), buf};
    return shown(c, SQLITE_IOERR_WRITE, [&] { return m(f).xWrite(inner(f), buf, n, off); });
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    File* p = self(f);
    if (!p->path) return m(f).xTruncate(inner(f), size);
    Call c{Op::truncate, -1, p->path, nullptr, 0, 0, static_cast<uint64_t>(size), nullptr};
    return shown(c, SQLITE_IOERR_TRUNCATE, [&] { return m(f).xTruncate(inner(f), size); });
}

int xSync(sqlite3_file* f, int flags) {
    File* p = self(f);
    if (!p->path) return m(f).xSync(inner(f), flags);
    Call c{Op::sync, -1, p->path, nullptr, (flags & SQLITE_SYNC_DATAONLY) ? 1 : 0, 0, 0, nullptr};
    int rc = shown(c, SQLITE_IOERR_FSYNC, [&] { return m(f).xSync(inner(f), flags); });
    // The wrapped VFS syncs a new file's directory after its first sync, out of the seam's
    // sight; the same sync again through the seam shows it. Its failure is ignored there too.
    if (rc == SQLITE_OK && p->dirSync) {
        p->dirSync = false;
        fsyncParent(p->path);
    }
    return rc;
}

int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return m(f).xFileSize(inner(f), size); }
int xLock(sqlite3_file* f, int level) { return m(f).xLock(inner(f), level); }
int xUnlock(sqlite3_file* f, int level) { return m(f).xUnlock(inner(f), level); }
int xCheckReservedLock(sqlite3_file* f, int* out) { return m(f).xCheckReservedLock(inner(f), out); }
int xFileControl(sqlite3_file* f, int op, void* arg) { return m(f).xFileControl(inner(f), op, arg); }
int xSectorSize(sqlite3_file* f) { return m(f).xSectorSize(inner(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return m(f).xDeviceCharacteristics(inner(f)); }
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** pp) {
    return m(f).xShmMap(inner(f), region, size, extend, pp);
}
int xShmLock(sqlite3_file* f, int off, int n, int flags) { return m(f).xShmLock(inner(f), off, n, flags); }
void xShmBarrier(sqlite3_file* f) { m(f).xShmBarrier(inner(f)); }

// The index (<catalog>-shm) is mapped and never synced; only its removal is shown, an unlink
// that happened when the name is gone afterwards.
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    File* p = self(f);
    if (!deleteFlag || !p->path) return m(f).xShmUnmap(inner(f), deleteFlag);
    std::string shm = std::string(p->path) + "-shm";
    int rc = SQLITE_OK;
    bool ran = false;
    gated(byPath(Op::unlink, shm.c_str()), [&]() -> long {
        ran = true;
        rc = m(f).xShmUnmap(inner(f), 1);
        struct stat st;
        if (::lstat(shm.c_str(), &st) != 0) return 0;
        errno = EBUSY;  // still named: another connection of this process maps it
        return -1;
    });
    return ran ? rc : m(f).xShmUnmap(inner(f), 0);  // an unlink the gate failed still unmaps
}

int xFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** pp) { return m(f).xFetch(inner(f), off, n, pp); }
int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return m(f).xUnfetch(inner(f), off, p); }

#define QEL_METHODS(v)                                                                                       \
    {                                                                                                        \
        v, xClose, xRead, xWrite, xTruncate, xSync, xFileSize, xLock, xUnlock, xCheckReservedLock,           \
            xFileControl, xSectorSize, xDeviceCharacteristics, xShmMap, xShmLock, xShmBarrier, xShmUnmap,     \
            xFetch, xUnfetch                                                                                 \
    }
// One table per version of the wrapped file's methods: what it lacks, the wrapper lacks.
const sqlite3_io_methods kMethods[3] = {QEL_METHODS(1), QEL_METHODS(2), QEL_METHODS(3)};
#undef QEL_METHODS

int vOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* p = self(f);
    p->base.pMethods = nullptr;
    int type = flags & 0x0FFF00;
    bool named = name && !(flags & SQLITE_OPEN_DELETEONCLOSE);
    bool journal = type == SQLITE_OPEN_MAIN_JOURNAL || type == SQLITE_OPEN_SUPER_JOURNAL || type == SQLITE_OPEN_WAL;
    p->path = named && (journal || type == SQLITE_OPEN_MAIN_DB) ? name : nullptr;
    p->dirSync = p->path && journal && (flags & SQLITE_OPEN_CREATE);
    sqlite3_file* in = inner(f);
    int rc = gRoot->xOpen(gRoot, name, in, flags, outFlags);
    if (in->pMethods) p->base.pMethods = &kMethods[std::min(std::max(in->pMethods->iVersion, 1), 3) - 1];
    return rc;
}

int vDelete(sqlite3_vfs*, const char* path, int dirSync) {
    int rc = shown(byPath(Op::unlink, path), SQLITE_IOERR_DELETE, [&] { return gRoot->xDelete(gRoot, path, 0); });
    if (rc == SQLITE_OK && (dirSync & 1) && !fsyncParent(path)) rc = SQLITE_IOERR_DIR_FSYNC;
    return rc;
}

int vAccess(sqlite3_vfs*, const char* path, int flags, int* out) { return gRoot->xAccess(gRoot, path, flags, out); }
int vFullPathname(sqlite3_vfs*, const char* path, int n, char* out) {
    return gRoot->xFullPathname(gRoot, path, n, out);
}
void* vDlOpen(sqlite3_vfs*, const char* path) { return gRoot->xDlOpen(gRoot, path); }
void vDlError(sqlite3_vfs*, int n, char* msg) { gRoot->xDlError(gRoot, n, msg); }
void (*vDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return gRoot->xDlSym(gRoot, h, sym); }
void vDlClose(sqlite3_vfs*, void* h) { gRoot->xDlClose(gRoot, h); }
int vRandomness(sqlite3_vfs*, int n, char* out) { return gRoot->xRandomness(gRoot, n, out); }
int vSleep(sqlite3_vfs*, int us) { return gRoot->xSleep(gRoot, us); }
int vCurrentTime(sqlite3_vfs*, double* t) { return gRoot->xCurrentTime(gRoot, t); }
int vGetLastError(sqlite3_vfs*, int n, char* msg) { return gRoot->xGetLastError(gRoot, n, msg); }
int vCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) { return gRoot->xCurrentTimeInt64(gRoot, t); }

void registerVfs() {
    sqlite3_vfs* root = sqlite3_vfs_find("unix");
    if (!root) root = sqlite3_vfs_find(nullptr);
    if (!root || root->iVersion < 2) return;
    gRoot = root;
    gVfs.iVersion = 2;
    gVfs.szOsFile = static_cast<int>(sizeof(File)) + root->szOsFile;
    gVfs.mxPathname = root->mxPathname;
    gVfs.zName = kName;
    gVfs.xOpen = vOpen;
    gVfs.xDelete = vDelete;
    gVfs.xAccess = vAccess;
    gVfs.xFullPathname = vFullPathname;
    gVfs.xDlOpen = vDlOpen;
    gVfs.xDlError = vDlError;
    gVfs.xDlSym = vDlSym;
    gVfs.xDlClose = vDlClose;
    gVfs.xRandomness = vRandomness;
    gVfs.xSleep = vSleep;
    gVfs.xCurrentTime = vCurrentTime;
    gVfs.xGetLastError = vGetLastError;
    gVfs.xCurrentTimeInt64 = vCurrentTimeInt64;
    if (sqlite3_vfs_register(&gVfs, 0) != SQLITE_OK) gRoot = nullptr;
}

}  // namespace

const char* catalogVfs() {
    pthread_once(&gOnce, registerVfs);
    return gRoot ? kName : nullptr;
}

}  // namespace sys
}  // namespace qel
#endif
