// The test data: `n` pseudo-random bytes that `seed` determines, the same in the
// tests and in the helper processes that store objects for them.
#ifndef QELAPI_TESTS_PATTERN_H
#define QELAPI_TESTS_PATTERN_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qeltest {

inline std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace qeltest

#endif
