// Texts of the API's return codes.
#ifndef QELAPI_QELMSG_H
#define QELAPI_QELMSG_H

#include <cstddef>

namespace qel {

// Writes "QELnnnnS text" for `rc` into `buf` (at most size - 1 characters).
void formatRcMsg(int rc, char* buf, size_t size);

}  // namespace qel

#endif
