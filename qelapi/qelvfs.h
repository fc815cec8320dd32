// The SQLite VFS the catalog is opened with. Production build: none (SQLite's default,
// untouched). Test build (KYX_FAULT_INJECTION): a wrapper of the default "unix" VFS whose
// changes to the catalog's files (writes, truncations, syncs, closes, deletions and the
// directory syncs that go with them) are shown to the interposers of the system-call seam
// (qelsys.h) as the library's own calls are; opens, locks and the shared-memory index stay
// the default VFS's.
#ifndef QELAPI_QELVFS_H
#define QELAPI_QELVFS_H

namespace qel {
namespace sys {

#ifdef KYX_FAULT_INJECTION
// The wrapper's name, registered on first use (not as the default).
const char* catalogVfs();
#else
inline const char* catalogVfs() { return nullptr; }
#endif

}  // namespace sys
}  // namespace qel

#endif
