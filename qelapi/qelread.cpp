/*
 * Builds an object's list of chunk checksums as data is added, and checks data against such a list
 * as it is read back. SumWriter also folds each finished chunk into a running sum, so the whole
 * object's checksum needs no second pass. ObjectReader needs a successful open() first; read()
 * then moves pos_ forward, on a path chosen by whether chunk_ is 0, and its failures go through
 * fail(), which makes them stick.
 */
#include "qelapi/qelread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "qelapi/qelcrc.h"
#include "qelapi/qelsys.h"

namespace qel {

namespace {

void putLe32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t getLe32(const std::string& s, size_t at) {
    uint32_t v = 0;
    // Through unsigned char first: where char is signed, a byte above 0x7F would spread its sign
    // into the higher bytes.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

// The operator that joins a whole chunk's checksum onto the data before it.
uint32_t chunkOp() {
    static const uint32_t op = crc32cShiftOp(kSumChunk);
    return op;
}

}  // namespace

void SumWriter::add(const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (len > 0) {
        size_t in = static_cast<size_t>(size_ % kSumChunk);
        // Stops at the chunk's end: with size_ 65000 and len 1000, take is 536, which finishes the
        // chunk, and the other 464 bytes start the next.
        size_t take = std::min(len, kSumChunk - in);
        cur_ = crc32c(cur_, p, take);
        size_ += take;
        p += take;
        len -= take;
        if (size_ % kSumChunk == 0) {
            if (sums_.empty()) putLe32(sums_, kSumChunk);
            putLe32(sums_, cur_);
            done_ = crc32cCombine(done_, cur_, chunkOp());
            cur_ = 0;
        }
    }
}

std::string SumWriter::blob() const {
    std::string b = sums_;
    if (b.empty()) putLe32(b, kSumChunk);
    // The unfinished tail gets its sum in the copy only, so adding can go on afterwards; an empty
    // object yields just the four-byte chunk size.
    if (size_ % kSumChunk != 0) putLe32(b, cur_);
    return b;
}

uint32_t SumWriter::whole() const {
    size_t tail = static_cast<size_t>(size_ % kSumChunk);
    return tail ? crc32cCombine(done_, cur_, crc32cShiftOp(tail)) : done_;
}

bool ObjectReader::open(int fd, uint64_t size, uint32_t whole, const std::string& sums) {
    *this = ObjectReader();
    fd_ = fd;
    size_ = size;
    whole_ = whole;
    if (sums.empty()) return true;
    if (sums.size() < 4) return false;
    uint32_t chunk = getLe32(sums, 0);
    // A power of two from 4 KiB to 64 MiB, and one checksum a chunk.
    if (chunk < 4096 || chunk > (64u << 20) || (chunk & (chunk - 1)) != 0) return false;
    // Rounded up: 100000 bytes in chunks of 65536 need 2 sums, a 12-byte blob. The remainder test
    // catches stray bytes that the division drops.
    if ((sums.size() - 4) / 4 != (size + chunk - 1) / chunk || sums.size() % 4 != 0) return false;
    chunk_ = chunk;
    sums_ = sums;
    return true;
}

ObjectReader::Result ObjectReader::fail(Result r) {
    failed_ = r;
    return r;
}

ObjectReader::Result ObjectReader::fill(uint64_t off, unsigned char* p, size_t len) {
    size_t got = 0;
    while (got < len) {
        ssize_t n = sys::pread(fd_, p + got, len - got, static_cast<off_t>(off + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err_ = errno;
            return kFailed;
        }
        if (n == 0) return kMissing;
        got += static_cast<size_t>(n);
    }
    return kMore;
}

size_t ObjectReader::chunkLen(uint64_t off) const {
    return static_cast<size_t>(std::min<uint64_t>(chunk_, size_ - off));
}

bool ObjectReader::chunkMatches(uint64_t off, const unsigned char* p, size_t len) const {
    return crc32c(0, p, len) == getLe32(sums_, 4 + 4 * static_cast<size_t>(off / chunk_));
}

ObjectReader::Result ObjectReader::read(unsigned char* buf, size_t len, size_t& got) {
    got = 0;
    if (failed_ != kMore) return failed_;
    size_t n = static_cast<size_t>(std::min<uint64_t>(len, left()));
    size_t out = 0;
    Result r = kMore;
    if (chunk_ == 0) {
        // Stored without chunk checksums: the object's checksum, once it ends.
        for (size_t w; out < n; out += w) {
            w = std::min(kWindow, n - out);
            if ((r = fill(pos_ + out, buf + out, w)) != kMore) return fail(r);
            running_ = crc32c(running_, buf + out, w);
        }
        // An empty object gets here with running_ still 0, so it passes only if whole_ is 0.
        if (pos_ + n == size_ && running_ != whole_) return fail(kDamaged);
    } else {
        // The checked rest of a chunk that the last buffer ended inside.
        if (carryPos_ < carryLen_) {
            out = std::min(n, carryLen_ - carryPos_);
            std::memcpy(buf, carry_.data() + carryPos_, out);
            carryPos_ += out;
        }
        while (out < n) {  // here pos_ + out starts a chunk
            uint64_t at = pos_ + out;
            size_t span = 0;
            // Without the size_ test, chunkLen would give 0 at the object's end and the loop could
            // run forever. A chunk larger than kWindow is still taken whole.
            while (span < kWindow && at + span < size_ && out + span + chunkLen(at + span) <= n)
                span += chunkLen(at + span);
            if (span > 0) {  // whole chunks, read straight into the buffer
                if ((r = fill(at, buf + out, span)) != kMore) return fail(r);
                for (size_t c = 0; c < span; c += chunk_)
                    if (!chunkMatches(at + c, buf + out + c, std::min<size_t>(chunk_, span - c))) return fail(kDamaged);
                out += span;
                continue;
            }
            size_t cl = chunkLen(at);  // the buffer ends inside this chunk
            carry_.resize(chunk_);
            if ((r = fill(at, carry_.data(), cl)) != kMore) return fail(r);
            if (!chunkMatches(at, carry_.data(), cl)) return fail(kDamaged);
            // A first read of 100000 bytes from a 200000-byte object in 65536-byte chunks takes
            // one chunk directly and 34464 bytes from here, leaving 31072 for the next call.
            carryPos_ = n - out;
            carryLen_ = cl;
            std::memcpy(buf + out, carry_.data(), carryPos_);
            out = n;
        }
    }
    // Reached only on success: after a failure got stays 0, although buf may already hold bytes
    // that did not match.
    pos_ += n;
    got = n;
    return pos_ == size_ ? kLast : kMore;
}

}  // namespace qel
