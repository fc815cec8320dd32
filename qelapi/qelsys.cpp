// The process generation kept by a fork handler, and the interposers of a test build.
#include "qelapi/qelsys.h"

#include <pthread.h>

#include <atomic>

namespace qel {
namespace sys {

namespace {

// Plain globals only: constant-initialised, nothing runs at load time.
std::atomic<unsigned> gGeneration{0};
pthread_once_t gForkOnce = PTHREAD_ONCE_INIT;

void forkedChild() { gGeneration.fetch_add(1, std::memory_order_relaxed); }
void countForks() { pthread_atfork(nullptr, nullptr, forkedChild); }

}  // namespace

// The handler is in place before the first object is stamped: whatever carries a
// generation was opened after it, so a fork is never missed.
unsigned generation() {
    pthread_once(&gForkOnce, countForks);
    return gGeneration.load(std::memory_order_relaxed);
}

bool inherited(unsigned gen) { return gen != generation(); }

#ifdef KYX_FAULT_INJECTION
namespace {
std::atomic<Gate> gGate{nullptr};
std::atomic<Observer> gObserver{nullptr};
}  // namespace

void setGate(Gate g) { gGate.store(g); }
void setObserver(Observer o) { gObserver.store(o); }

namespace detail {

int before(Call& c) {
    Gate g = gGate.load();
    Observer o = gObserver.load();
    if (!g && !o) return 0;
    if (c.op == Op::write && c.off == kAtPosition) {
        off_t at = ::lseek(c.fd, 0, SEEK_CUR);
        if (at >= 0) c.off = static_cast<uint64_t>(at);
    }
    return g ? g(c) : 0;
}

void after(const Call& c, long result) {
    if (Observer o = gObserver.load()) o(c, result);
}

}  // namespace detail
#endif

}  // namespace sys
}  // namespace qel
