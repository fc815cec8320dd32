// The power-cut recorder of a test build. With QELAPI_POWERCUT_LOG (a log file) and
// QELAPI_POWERCUT_TREE (an absolute directory without symbolic links) set, every process
// that uses the library records, at the system-call seam, what a power cut would keep of
// the tree: only what was synced. A file's content survives as it was at its last sync
// (copied then), a directory's entries as they were at its last sync (listed then). Every
// call that changes the tree is a point where the power may go. All processes append to the
// one log under a lock on <log>.lock, so the lines are in the order the calls happened:
//   F <ino> <blob>                 a file's content as synced (blob: a copy beside the log)
//   L <ino> [<name> <ino> d|f]...  a directory's entries as synced
//   D <ino>                        an inode lost its last name
//   P <call> <path>                a change not yet durable
//   M <text>                       a mark of the program (mark())
// Fields are separated by tabs.
#ifndef QELAPI_QELRECORD_H
#define QELAPI_QELRECORD_H

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace qel {
namespace rec {

inline const char* logPath() {
    const char* p = std::getenv("QELAPI_POWERCUT_LOG");
    return p && *p ? p : nullptr;
}

// Holds the log's lock until unlockLog (-1: none).
inline int lockLog(const char* log) {
    int fd = ::open((std::string(log) + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0600);
    if (fd >= 0) ::flock(fd, LOCK_EX);
    return fd;
}
inline void unlockLog(int fd) {
    if (fd >= 0) ::close(fd);
}

// Appends one line (with its newline), under the lock.
inline void appendLine(const char* log, const std::string& line) {
    int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        // the reader finds the log short
    }
    ::close(fd);
}

// A mark of the program, in order with the recorded calls; nothing when not recording.
inline void mark(const std::string& text) {
    const char* log = logPath();
    if (!log) return;
    int lk = lockLog(log);
    appendLine(log, "M\t" + text + "\n");
    unlockLog(lk);
}

#ifdef KYX_FAULT_INJECTION
// Starts or stops recording as the environment now says. Cheap when it says nothing new.
void refresh();
#endif

}  // namespace rec
}  // namespace qel

#endif
