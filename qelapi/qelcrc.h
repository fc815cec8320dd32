// CRC32C (Castagnoli) of object data, hardware-assisted where the CPU has it.
#ifndef QELAPI_QELCRC_H
#define QELAPI_QELCRC_H

#include <cstddef>
#include <cstdint>

namespace qel {

// Continues a CRC32C over `len` bytes; start with 0.
uint32_t crc32c(uint32_t crc, const void* data, size_t len);

// The same without the CPU's crc32 instructions (what crc32c falls back to).
uint32_t crc32cPortable(uint32_t crc, const void* data, size_t len);

}  // namespace qel

#endif
