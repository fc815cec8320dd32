// Helpers of the storage library (qelutil.cpp): texts of fixed fields, 64-bit ids, dates, writes.
#ifndef QELAPI_QELUTIL_H
#define QELAPI_QELUTIL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "qelapi/qelapi.h"

namespace qel {

std::string fixedText(const char* p, size_t cap);                     // up to the NUL or cap
bool validText(const char* p, size_t cap, std::string& out);          // false: NULL or no NUL within cap
void copyText(char* dst, size_t cap, const std::string& s);
dsStruct64_t to64(uint64_t v);
uint64_t from64(const dsStruct64_t& v);
qelDate toDate(int64_t t);
int64_t fromDate(const qelDate& d);
int64_t now();
int writeAll(int fd, const char* p, size_t n);  // 0 or errno

}  // namespace qel

#endif
