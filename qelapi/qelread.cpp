#include "qelapi/qelread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "qelapi/qelcrc.h"
#include "qelapi/qelsys.h"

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

// Spins until `done` holds or kSpin has passed; whether it holds.
template <class Done>
bool spinFor(Done done) {
    auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned spins = 1; !done(); ++spins) {
        relax();
        if (spins % 64 == 0 && std::chrono::steady_clock::now() > until) return done();
    }
    return true;
}

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int readChecked(int fd, uint64_t off, unsigned char* buf, size_t len, uint32_t& crc) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = sys::pread(fd, buf + got, len - got, static_cast<off_t>(off + got));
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
    } catch (const std::system_error&) {
        // No helper: every block is read whole by the caller.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

PairReader::~PairReader() {
    if (!helper_.joinable()) return;
    {
        std::lock_guard<std::mutex> lk(mu_);
        stop_.store(true);
    }
    cv_.notify_one();
    helper_.join();
}

void PairReader::run(Job& j) {
    double t0 = seconds();
    j.crc = 0;
    j.rc = readChecked(j.fd, j.off, j.buf, j.len, j.crc);
    j.err = j.rc ? errno : 0;
    j.secs = seconds() - t0;
}

uint32_t PairReader::shiftOp(size_t len) {
    Op& o = ops_[(len >> 12) % (sizeof ops_ / sizeof ops_[0])];
    if (o.len != len) {
        o.op = crc32cShiftOp(len);
        o.len = len;
    }
    return o.op;
}

void PairReader::loop() {
    for (;;) {
        auto work = [this] { return state_.load() == kPosted || stop_.load(); };
        if (!spinFor(work)) {
            std::unique_lock<std::mutex> lk(mu_);
            sleeping_.store(true);
            cv_.wait(lk, work);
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
    if (len < kMinSplit || !helper_.joinable()) return readChecked(fd, off, buf, len, crc);
    size_t half = static_cast<size_t>(static_cast<double>(len) * share_) & ~static_cast<size_t>(4095);
    job_.fd = fd;
    job_.off = off + half;
    job_.buf = buf + half;
    job_.len = len - half;
    state_.store(kPosted);
    if (sleeping_.load()) {
        std::lock_guard<std::mutex> lk(mu_);
        cv_.notify_one();
    }
    double t0 = seconds();
    int rc = readChecked(fd, off, buf, half, crc);
    int err = errno;
    double mine = seconds() - t0;
    int posted = kPosted;
    if (state_.compare_exchange_strong(posted, kClaimed)) {
        run(job_);  // the helper was not there: its part is read here
    } else {
        auto done = [this] { return state_.load() == kDone; };
        if (!spinFor(done))
            while (!done()) sched_yield();  // the helper was preempted: let it run
        // The next cut from both speeds, a little more to the caller: a helper that ends
        // first waits at no cost, a caller that does holds up the block.
        if (mine > 0 && job_.secs > 0) {
            double rateMine = static_cast<double>(half) / mine, rateHelper = static_cast<double>(job_.len) / job_.secs;
            double want = rateMine / (rateMine + rateHelper) + 0.03;
            share_ = std::min(0.75, std::max(0.25, 0.9 * share_ + 0.1 * want));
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
    crc = crc32cCombine(crc, job_.crc, shiftOp(job_.len));
    return 0;
}

}  // namespace qel
