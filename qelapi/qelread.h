// Object data and its checksums: each chunk of an object's data has a CRC32C of its own,
// kept in the catalog, and a restore hands out no byte of a chunk before the chunk's
// checksum matched. Everything runs on the caller's thread.
#ifndef QELAPI_QELREAD_H
#define QELAPI_QELREAD_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qel {

// The chunk of the checksums the library writes; a stored object names its own.
constexpr uint32_t kSumChunk = 64 << 10;

// The checksums of an object as the catalog keeps them (column objects.sums): the chunk
// size, then the CRC32C of each chunk in order (the last one may be short), each as four
// bytes, the lowest first. An object without them (NULL) was stored before the library
// kept them: its data is checked as a whole.
class SumWriter {
public:
    // The data of the object, in pieces of any size.
    void add(const void* data, size_t len);
    // The checksums of what was added, as stored.
    std::string blob() const;
    // The CRC32C of all the data added (the object's checksum), joined from the chunks'.
    uint32_t whole() const;

private:
    uint64_t size_ = 0;
    uint32_t cur_ = 0;    // of the chunk being added to
    uint32_t done_ = 0;   // of the whole chunks before it
    std::string sums_;    // of the whole chunks, as stored
};

// Reads of one object's data from its data file, in buffers of any length, in order.
class ObjectReader {
public:
    enum Result {
        kMore,     // the buffer is filled, data follows
        kLast,     // the buffer holds the last bytes (or none)
        kDamaged,  // data does not match its checksum
        kMissing,  // the data file ended before the object
        kFailed,   // a read failed (errno of the read in err())
    };

    // The object of `size` bytes in `fd` (not taken over), its checksum `whole` and its
    // stored checksums `sums` (empty: none). False when `sums` cannot be those of `size`
    // bytes.
    bool open(int fd, uint64_t size, uint32_t whole, const std::string& sums);

    // Fills `buf` with the next min(len, left()) bytes, each checked before it is handed
    // out; `got` is the number of bytes handed out. A chunk that the buffer ends inside is
    // read whole and checked, its rest kept for the next call. Data stored without chunk
    // checksums is checked when it ends, and its last bytes are handed out only when the
    // object's checksum matched. After a failure every later call fails the same way.
    Result read(unsigned char* buf, size_t len, size_t& got);

    uint64_t left() const { return size_ - pos_; }
    int err() const { return err_; }

    // The largest piece read from the file at once: the checksum then finds it in the
    // cache the read left it in.
    static constexpr size_t kWindow = 1 << 20;

private:
    Result fail(Result r);
    // Reads [off, off + len) of the file into p: 0, or the failure.
    Result fill(uint64_t off, unsigned char* p, size_t len);
    size_t chunkLen(uint64_t off) const;
    bool chunkMatches(uint64_t off, const unsigned char* p, size_t len) const;

    int fd_ = -1;
    uint64_t size_ = 0, pos_ = 0;
    uint32_t whole_ = 0;
    uint32_t running_ = 0;  // without chunk checksums: of the data so far
    uint32_t chunk_ = 0;    // 0: no chunk checksums
    std::string sums_;
    std::vector<unsigned char> carry_;  // a chunk the last buffer ended inside, checked
    size_t carryPos_ = 0, carryLen_ = 0;
    Result failed_ = kMore;  // kMore: no failure
    int err_ = 0;
};

}  // namespace qel

#endif
