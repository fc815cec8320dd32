// The power-cut recorder: an observer at the system-call seam (qelrecord.h). Empty in a
// production build.
#include "qelapi/qelrecord.h"

#ifdef KYX_FAULT_INJECTION
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "qelapi/qelsys.h"

namespace qel {
namespace rec {

namespace {

using sys::Call;
using sys::Op;

struct Config {
    std::string log, tree, key;
};

// Plain globals only: constant-initialised, nothing runs at load time. A configuration once
// published stays allocated: a call on another thread may still read it.
std::mutex gMu;
std::atomic<const Config*> gConfig{nullptr};
std::atomic<unsigned long> gBlobs{0};

// What the prologue found before the call, for the observer after it on the same thread.
struct Pending {
    bool active;
    int lock;
    bool had[2];  // unlink and rmdir: the name; rename: both names
    struct stat st[2];
};
thread_local Pending tPending = {false, -1, {false, false}, {}};

bool recorded(Op op) {
    return op == Op::sync || op == Op::unlink || op == Op::rmdir || op == Op::rename || op == Op::link ||
           op == Op::mkdir;
}

const char* opName(Op op) {
    switch (op) {
        case Op::unlink: return "unlink";
        case Op::rmdir: return "rmdir";
        case Op::rename: return "rename";
        case Op::link: return "link";
        case Op::mkdir: return "mkdir";
        default: return "?";
    }
}

// The absolute form of a path given to a call (its last part not resolved).
std::string absolute(const char* p) {
    if (!p) return std::string();
    if (p[0] == '/') return p;
    char cwd[PATH_MAX];
    return std::string(::getcwd(cwd, sizeof cwd) ? cwd : "") + "/" + p;
}

std::string fdPath(int fd) {
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The path a call changes: the synced file or directory, the new name of a rename or link.
std::string target(const Call& c) {
    if (c.op == Op::sync) return c.path ? absolute(c.path) : fdPath(c.fd);
    if (c.op == Op::rename || c.op == Op::link) return absolute(c.path2);
    return absolute(c.path);
}

bool inTree(const Config& cfg, const std::string& abs) {
    return abs.compare(0, cfg.tree.size(), cfg.tree) == 0 &&
           (abs.size() == cfg.tree.size() || abs[cfg.tree.size()] == '/');
}

void logDeath(const Config& cfg, const struct stat& st) {
    appendLine(cfg.log.c_str(), "D\t" + std::to_string(st.st_ino) + "\n");
}

// The file's content now, as a blob beside the log.
void snapFile(const Config& cfg, const std::string& src, const struct stat& st) {
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    std::string blob;
    int out = -1;
    for (int i = 0; out < 0 && i < 100; ++i) {
        blob = cfg.log + "." + std::to_string(::getpid()) + "." + std::to_string(++gBlobs);
        out = ::open(blob.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    char buf[65536];
    ssize_t n;
    while (out >= 0 && (n = ::read(in, buf, sizeof buf)) > 0)
        if (::write(out, buf, static_cast<size_t>(n)) != n) break;
    ::close(in);
    if (out < 0) return;
    ::close(out);
    appendLine(cfg.log.c_str(), "F\t" + std::to_string(st.st_ino) + "\t" + blob + "\n");
}

// The directory's entries now (directories and regular files).
void snapDir(const Config& cfg, const std::string& path, const struct stat& st) {
    DIR* d = ::opendir(path.c_str());
    if (!d) return;
    std::string line = "L\t" + std::to_string(st.st_ino);
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat es;
        if (::fstatat(::dirfd(d), e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(es.st_mode) && !S_ISREG(es.st_mode)) continue;
        line += std::string("\t") + e->d_name + "\t" + std::to_string(es.st_ino) + (S_ISDIR(es.st_mode) ? "\td" : "\tf");
    }
    ::closedir(d);
    appendLine(cfg.log.c_str(), line + "\n");
}

// Before a call that changes the tree: the log's lock (so that no other process's change
// comes between the call and its line) and the names it may take away.
void before(const Call& c) {
    Pending& p = tPending;
    p.active = false;
    const Config* cfg = gConfig.load();
    if (!cfg || !recorded(c.op)) return;
    std::string to = target(c);
    std::string from = c.op == Op::rename ? absolute(c.path) : std::string();
    if (!inTree(*cfg, to) && !(c.op == Op::rename && inTree(*cfg, from))) return;
    p.lock = lockLog(cfg->log.c_str());
    p.active = true;
    p.had[0] = p.had[1] = false;
    if (c.op == Op::unlink || c.op == Op::rmdir) {
        p.had[0] = ::lstat(c.path, &p.st[0]) == 0;
    } else if (c.op == Op::rename) {
        p.had[0] = ::lstat(c.path, &p.st[0]) == 0;
        p.had[1] = ::lstat(c.path2, &p.st[1]) == 0;
    }
}

void record(const Config& cfg, const Call& c, const Pending& p) {
    std::string to = target(c);
    switch (c.op) {
        case Op::sync: {
            struct stat st;
            if ((c.path ? ::stat(c.path, &st) : ::fstat(c.fd, &st)) != 0) return;
            if (S_ISDIR(st.st_mode))
                snapDir(cfg, to, st);
            else if (S_ISREG(st.st_mode) && st.st_nlink > 0)
                snapFile(cfg, c.path ? to : "/proc/self/fd/" + std::to_string(c.fd), st);
            return;
        }
        case Op::unlink:
        case Op::rmdir:
            appendLine(cfg.log.c_str(), std::string("P\t") + opName(c.op) + "\t" + to + "\n");
            if (p.had[0] && (S_ISDIR(p.st[0].st_mode) || p.st[0].st_nlink <= 1)) logDeath(cfg, p.st[0]);
            return;
        case Op::rename: {
            appendLine(cfg.log.c_str(), "P\trename\t" + to + "\n");
            // The new name's inode dies unless it is the old name's.
            bool same = p.had[0] && p.st[0].st_ino == p.st[1].st_ino && p.st[0].st_dev == p.st[1].st_dev;
            if (p.had[1] && !same && p.st[1].st_nlink <= 1) logDeath(cfg, p.st[1]);
            return;
        }
        default:
            appendLine(cfg.log.c_str(), std::string("P\t") + opName(c.op) + "\t" + to + "\n");
    }
}

void after(const Call& c, long result) {
    Pending& p = tPending;
    if (!p.active) return;
    int e = errno;
    p.active = false;
    const Config* cfg = gConfig.load();
    if (cfg && result == 0) record(*cfg, c, p);
    unlockLog(p.lock);
    p.lock = -1;
    errno = e;
}

}  // namespace

void refresh() {
    const char* log = logPath();
    const char* tree = std::getenv("QELAPI_POWERCUT_TREE");
    if (!gConfig.load() && (!log || !tree || !*tree)) return;
    std::string key = log && tree && *tree ? std::string(log) + "\n" + tree : std::string();
    std::lock_guard<std::mutex> lk(gMu);
    const Config* cur = gConfig.load();
    if ((cur ? cur->key : std::string()) == key) return;
    if (key.empty()) {
        sys::setObserver(nullptr);
        gConfig.store(nullptr);
        return;
    }
    gConfig.store(new Config{log, tree, key});
    sys::setObserver(after, before);
}

}  // namespace rec
}  // namespace qel
#endif
