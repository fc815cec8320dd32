// Helpers of the storage library: texts of fixed fields, 64-bit ids, dates, writes.
#include "qelapi/qelutil.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "qelapi/qelsys.h"

namespace qel {

std::string fixedText(const char* p, size_t cap) {
    if (!p) return std::string();
    const void* nul = std::memchr(p, '\0', cap);
    return std::string(p, nul ? static_cast<const char*>(nul) - p : cap);
}

bool validText(const char* p, size_t cap, std::string& out) {
    if (!p) return false;
    const void* nul = std::memchr(p, '\0', cap);
    if (!nul) return false;
    out.assign(p, static_cast<const char*>(nul) - p);
    return true;
}

void copyText(char* dst, size_t cap, const std::string& s) {
    size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

dsStruct64_t to64(uint64_t v) {
    dsStruct64_t r;
    r.hi = static_cast<dsUint32_t>(v >> 32);
    r.lo = static_cast<dsUint32_t>(v & 0xFFFFFFFFu);
    return r;
}

uint64_t from64(const dsStruct64_t& v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }

qelDate toDate(int64_t t) {
    qelDate d{};
    if (t <= 0) return d;
    time_t tt = static_cast<time_t>(t);
    struct tm tmv;
    if (!localtime_r(&tt, &tmv)) return d;
    d.year = static_cast<dsUint16_t>(tmv.tm_year + 1900);
    d.month = static_cast<dsUint8_t>(tmv.tm_mon + 1);
    d.day = static_cast<dsUint8_t>(tmv.tm_mday);
    d.hour = static_cast<dsUint8_t>(tmv.tm_hour);
    d.minute = static_cast<dsUint8_t>(tmv.tm_min);
    d.second = static_cast<dsUint8_t>(tmv.tm_sec);
    return d;
}

int64_t fromDate(const qelDate& d) {
    if (d.year == 0) return 0;
    struct tm tmv;
    std::memset(&tmv, 0, sizeof tmv);
    tmv.tm_year = d.year - 1900;
    tmv.tm_mon = d.month - 1;
    tmv.tm_mday = d.day;
    tmv.tm_hour = d.hour;
    tmv.tm_min = d.minute;
    tmv.tm_sec = d.second;
    tmv.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tmv));
}

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

int writeAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = sys::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

}  // namespace qel
