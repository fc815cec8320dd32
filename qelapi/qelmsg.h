// Texts of the API's return codes.
#ifndef QELAPI_QELMSG_H
#define QELAPI_QELMSG_H

#include <cstddef>
#include <string>

namespace qel {

// Writes "QELnnnnS text" for `rc` into `buf` (at most size - 1 characters): the text of the
// failure this thread's last call noted for `rc`, else the code's own text.
void formatRcMsg(int rc, char* buf, size_t size);

// What the failure of the thread's present call with `rc` was (the text after "QELnnnnS ");
// it stays until the thread's next call into the library (clearFailure).
void noteFailure(int rc, const std::string& text);
void clearFailure();
bool hasFailure(int rc);

// The text of a repository that cannot be opened (2030) or written (2031), naming it and,
// where the filesystem shows it, why; `optionsFile` is named when no repository is set.
std::string repositoryFailure(int rc, const std::string& repo, const std::string& optionsFile);

}  // namespace qel

#endif
