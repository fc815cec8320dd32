// Reads of object data with their checksum, a long block in two parts at once.
#ifndef QELAPI_QELREAD_H
#define QELAPI_QELREAD_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qel {

// Reads exactly `len` bytes at `off` of `fd` into `buf`, continuing `crc` over them.
// 0, or -1 with errno set (0 when the file ended first).
int readChecked(int fd, uint64_t off, unsigned char* buf, size_t len, uint32_t& crc);

// The same with a helper thread that reads and checksums the second part of each long
// block while the caller does the first: copying out of the page cache and checksumming
// take two cores instead of one. The cut follows the two threads' speeds, so that the
// caller, which waits for the helper, finishes just after it. The caller takes the part
// back itself when the helper is not there in time, so a late helper only costs the
// overlap; without one (a failed start) every block is read whole. The helper lives as
// long as the reader; a forked child never uses or destroys its parent's reader (its
// session is dropped whole, qelstate.h).
class PairReader {
public:
    PairReader();
    ~PairReader();
    PairReader(const PairReader&) = delete;
    PairReader& operator=(const PairReader&) = delete;

    int read(int fd, uint64_t off, unsigned char* buf, size_t len, uint32_t& crc);

    static constexpr size_t kMinSplit = 64 << 10;  // shorter blocks are read in one piece

private:
    enum : int { kIdle, kPosted, kClaimed, kDone };
    struct Job {
        int fd = -1;
        uint64_t off = 0;
        unsigned char* buf = nullptr;
        size_t len = 0;
        uint32_t crc = 0;
        int rc = 0, err = 0;
        double secs = 0;  // how long the helper took
    };
    void loop();
    static void run(Job& j);
    uint32_t shiftOp(size_t len);

    Job job_;
    std::atomic<int> state_{kIdle};
    std::atomic<bool> sleeping_{false}, stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::thread helper_;
    double share_ = 0.5;         // the caller's part of a block
    struct Op {
        size_t len = 0;
        uint32_t op = 0;
    } ops_[16];  // joining operators by the length of the helper's part
};

}  // namespace qel

#endif
