#include "qelapi/qelread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "qelapi/qelcrc.h"

namespace qel {

namespace {

inline void relax() {
#if defined(__x86_64__)
    _mm_pause();
#endif
}

// A helper spins this long for the next block: between the blocks of a running restore it
// stays awake; when its caller went away to work on the data it goes to sleep.
constexpr auto kSpin = std::chrono::microseconds(50);

}  // namespace

int readChecked(int fd, uint64_t off, unsigned char* buf, size_t len, uint32_t& crc) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(off + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = 0;
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    crc = crc32c(crc, buf, len);
    return 0;
}

PairReader::PairReader() {
    // The helper takes no signal: the client's handlers run on the client's own threads.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        helper_ = std::thread([this] { loop(); });
        owner_ = static_cast<long>(::getpid());
    } catch (const std::system_error&) {
        // No helper: every block is read whole by the caller.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

PairReader::~PairReader() {
    if (!helper_.joinable()) return;
    if (static_cast<long>(::getpid()) != owner_) {
        helper_.detach();  // a forked child: the helper stayed in the parent
        return;
    }
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_.store(true);
    }
    cv_.notify_one();
    helper_.join();
}

void PairReader::run(Job& j) {
    j.crc = 0;
    j.rc = readChecked(j.fd, j.off, j.buf, j.len, j.crc);
    j.err = j.rc ? errno : 0;
}

void PairReader::loop() {
    for (;;) {
        auto until = std::chrono::steady_clock::now() + kSpin;
        for (unsigned spins = 1; state_.load() != kPosted && !stop_.load(); ++spins) {
            relax();
            if (spins % 64 == 0 && std::chrono::steady_clock::now() > until) break;
        }
        if (state_.load() != kPosted && !stop_.load()) {
            std::unique_lock<std::mutex> lk(mu_);
            sleeping_.store(true);
            cv_.wait(lk, [this] { return state_.load() == kPosted || stop_.load(); });
            sleeping_.store(false);
        }
        if (stop_.load()) return;
        int posted = kPosted;
        if (state_.compare_exchange_strong(posted, kClaimed)) {
            run(job_);
            state_.store(kDone);
        }
    }
}

int PairReader::read(int fd, uint64_t off, unsigned char* buf, size_t len, uint32_t& crc) {
    // In a forked child the helper stayed behind, and its lock may have been copied held.
    if (len < kMinSplit || !helper_.joinable() || static_cast<long>(::getpid()) != owner_)
        return readChecked(fd, off, buf, len, crc);
    size_t half = (len / 2) & ~static_cast<size_t>(4095);
    job_.fd = fd;
    job_.off = off + half;
    job_.buf = buf + half;
    job_.len = len - half;
    state_.store(kPosted);
    if (sleeping_.load()) {
        std::lock_guard<std::mutex> lk(mu_);
        cv_.notify_one();
    }
    int rc = readChecked(fd, off, buf, half, crc);
    int err = errno;
    int posted = kPosted;
    if (state_.compare_exchange_strong(posted, kClaimed)) {
        run(job_);  // the helper was not there: the second half is read here
    } else {
        auto until = std::chrono::steady_clock::now() + kSpin;
        for (unsigned spins = 1; state_.load() != kDone; ++spins) {
            if (spins % 64 != 0 || std::chrono::steady_clock::now() < until) relax();
            else sched_yield();  // the helper was preempted: let it run
        }
    }
    state_.store(kIdle);
    if (rc) {
        errno = err;
        return rc;
    }
    if (job_.rc) {
        errno = job_.err;
        return job_.rc;
    }
    if (opLen_ != job_.len) {
        op_ = crc32cShiftOp(job_.len);
        opLen_ = job_.len;
    }
    crc = crc32cCombine(crc, job_.crc, op_);
    return 0;
}

}  // namespace qel
