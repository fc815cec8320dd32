// CRC32C (Castagnoli) of object data, hardware-assisted where the CPU has it.
#ifndef QELAPI_QELCRC_H
#define QELAPI_QELCRC_H

#include <cstddef>
#include <cstdint>

namespace qel {

// Continues a CRC32C over `len` bytes; start with 0.
uint32_t crc32c(uint32_t crc, const void* data, size_t len);

// The same by one path and the slower ones it falls back to, so that each can be checked:
// 0 tables, 1 the crc32 instruction, 2 carry-less folding for long stretches (what crc32c
// uses). A path the CPU lacks falls back to the next lower one.
uint32_t crc32cBy(int path, uint32_t crc, const void* data, size_t len);

// Joining two stretches checksummed apart: crc32c(crc32c(c, A), B) equals
// crc32cCombine(crc32c(c, A), crc32c(0, B), crc32cShiftOp(|B|)).
uint32_t crc32cShiftOp(uint64_t len);
uint32_t crc32cCombine(uint32_t crcA, uint32_t crcB, uint32_t shiftOp);

}  // namespace qel

#endif
