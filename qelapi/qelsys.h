// The storage library's way to the operating system: every call on the repository or a
// password directory goes through here, and what the library inherited across a fork is
// told apart here.
//
// Production build: each function is an inline pass-through to the system call of the same
// name (no cost on the data path). Test build (KYX_FAULT_INJECTION): the calls that make,
// change or remove files, and open and close, are shown to an interposer first:
//   - a gate (the fault plan) may fail the call without running it;
//   - an observer (e.g. a recorder of what reached the disk) sees each call with its result.
#ifndef QELAPI_QELSYS_H
#define QELAPI_QELSYS_H

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace qel {
namespace sys {

// ------------------------------------------------------------------ fork

// The process generation: 0 in the process that loaded the library, one more in each
// forked child (a fork handler counts it; no thread). Every object the library opens
// (session, connection, lock file, restore) carries the generation it was opened in.
unsigned generation();

// True for an object stamped `gen` in another process: this process inherited it by a fork.
// Such an object is dropped, never used: no SQLite call on its connection, no flock on its
// lock, no unlink of its files, no destructor that would wait for the parent's threads.
bool inherited(unsigned gen);

// ------------------------------------------------------------------ interposition

enum class Op : int { open, close, write, sync, rename, link, unlink, mkdir, rmdir, allocate, truncate };

// One call as an interposer sees it.
struct Call {
    Op op;
    int fd;             // write, sync, allocate, truncate, close; -1 for the calls by path
    const char* path;   // open, rename and link (from), unlink, mkdir, rmdir; else nullptr
    const char* path2;  // rename and link: the new name; else nullptr
    int flags;          // open: its flags; sync: 1 for data only (fdatasync), else 0
    uint64_t off;       // write (its file offset, also for a write at the file position), allocate
    uint64_t len;       // write, allocate, truncate (the new length)
    const void* data;   // write: the bytes
};

#ifdef KYX_FAULT_INJECTION
// Runs before the call: 0 lets it run, an errno value fails it (the call does not run; the
// function answers -1 with that errno). At most one gate: the fault plan.
using Gate = int (*)(const Call&);
// Runs after the call with its result (-1 with errno set on failure; open: the descriptor,
// also in call.fd). A call the gate failed did not run and is not shown. At most one
// observer; it must not call through this seam itself.
using Observer = void (*)(const Call&, long result);
void setGate(Gate g);
void setObserver(Observer o);

namespace detail {
int before(Call& c);
void after(const Call& c, long result);
}  // namespace detail
#endif

// Runs `f` (the system call) with the interposers of a test build around it.
template <class F>
inline long gated(Call c, F f) {
#ifdef KYX_FAULT_INJECTION
    if (int e = detail::before(c)) {
        errno = e;
        return -1;
    }
    long r = f();
    int e = errno;
    if (c.op == Op::open) c.fd = static_cast<int>(r);
    detail::after(c, r);
    errno = e;
    return r;
#else
    (void)c;
    return f();
#endif
}

constexpr uint64_t kAtPosition = UINT64_MAX;  // Call::off of a write at the file position

// ------------------------------------------------------------------ calls

inline int open(const char* path, int flags, mode_t mode = 0) {
    return static_cast<int>(
        gated({Op::open, -1, path, nullptr, flags, 0, 0, nullptr}, [&] { return ::open(path, flags, mode); }));
}
inline int close(int fd) {
    return static_cast<int>(gated({Op::close, fd, nullptr, nullptr, 0, 0, 0, nullptr}, [&] { return ::close(fd); }));
}
inline ssize_t read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
inline ssize_t pread(int fd, void* buf, size_t n, off_t off) { return ::pread(fd, buf, n, off); }
inline ssize_t write(int fd, const void* p, size_t n) {
    return gated({Op::write, fd, nullptr, nullptr, 0, kAtPosition, n, p}, [&] { return ::write(fd, p, n); });
}
inline ssize_t pwrite(int fd, const void* p, size_t n, off_t off) {
    return gated({Op::write, fd, nullptr, nullptr, 0, static_cast<uint64_t>(off), n, p},
                 [&] { return ::pwrite(fd, p, n, off); });
}
inline int fsync(int fd) {
    return static_cast<int>(gated({Op::sync, fd, nullptr, nullptr, 0, 0, 0, nullptr}, [&] { return ::fsync(fd); }));
}
inline int fdatasync(int fd) {
    return static_cast<int>(
        gated({Op::sync, fd, nullptr, nullptr, 1, 0, 0, nullptr}, [&] { return ::fdatasync(fd); }));
}
inline int rename(const char* from, const char* to) {
    return static_cast<int>(
        gated({Op::rename, -1, from, to, 0, 0, 0, nullptr}, [&] { return ::rename(from, to); }));
}
inline int link(const char* from, const char* to) {
    return static_cast<int>(gated({Op::link, -1, from, to, 0, 0, 0, nullptr}, [&] { return ::link(from, to); }));
}
inline int unlink(const char* path) {
    return static_cast<int>(
        gated({Op::unlink, -1, path, nullptr, 0, 0, 0, nullptr}, [&] { return ::unlink(path); }));
}
inline int mkdir(const char* path, mode_t mode) {
    return static_cast<int>(
        gated({Op::mkdir, -1, path, nullptr, 0, 0, 0, nullptr}, [&] { return ::mkdir(path, mode); }));
}
inline int rmdir(const char* path) {
    return static_cast<int>(gated({Op::rmdir, -1, path, nullptr, 0, 0, 0, nullptr}, [&] { return ::rmdir(path); }));
}
// posix_fallocate: 0 or an errno value (not -1).
inline int fallocate(int fd, off_t off, off_t len) {
    long r = gated({Op::allocate, fd, nullptr, nullptr, 0, static_cast<uint64_t>(off), static_cast<uint64_t>(len),
                    nullptr},
                   [&]() -> long {
                       int e = ::posix_fallocate(fd, off, len);
                       if (e == 0) return 0;
                       errno = e;
                       return -1;
                   });
    return r == 0 ? 0 : errno;
}
inline int ftruncate(int fd, off_t len) {
    return static_cast<int>(gated({Op::truncate, fd, nullptr, nullptr, 0, 0, static_cast<uint64_t>(len), nullptr},
                                  [&] { return ::ftruncate(fd, len); }));
}

// Not shown to the interposers: they change no file's content or name.
inline int flock(int fd, int op) { return ::flock(fd, op); }
inline int fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
inline int stat(const char* path, struct stat* st) { return ::stat(path, st); }
inline int lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
inline int statvfs(const char* path, struct statvfs* st) { return ::statvfs(path, st); }
inline int chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }
inline int fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
inline int fchown(int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); }
inline int fadvise(int fd, off_t off, off_t len, int advice) { return ::posix_fadvise(fd, off, len, advice); }
inline int syncRange(int fd, off64_t off, off64_t len, unsigned flags) { return ::sync_file_range(fd, off, len, flags); }
inline DIR* opendir(const char* path) { return ::opendir(path); }
inline struct dirent* readdir(DIR* d) { return ::readdir(d); }
inline int closedir(DIR* d) { return ::closedir(d); }

}  // namespace sys
}  // namespace qel

#endif
