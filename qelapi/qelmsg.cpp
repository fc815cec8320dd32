#include "qelapi/qelmsg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qelapi/qelapi.h"

namespace qel {
namespace {

// Rows need no particular order, because the search compares them one by one; if a code were
// listed twice, the first row would be the one shown.
struct Msg {
    // Signed, since the table holds -50 beside the positive codes.
    int rc;
    // Severity letter printed straight after the digits: I, W or E in this table.
    char sev;
    const char* text;
};

// Every code this library returns, and the codes its callers ask about.
const Msg kMsgs[] = {
    {0, 'I', "The operation completed successfully."},
    {-50, 'E', "The repository is busy: its catalog stayed locked by other sessions for longer than the busy timeout. Try again."},
    {2, 'I', "No object or filespace matches the given name."},
    {23, 'E', "A name is longer than the repository allows (node and owner names have at most 64 characters)."},
    {52, 'E', "The node's password has expired. Only a password change is allowed in this session."},
    {69, 'W', "The session was cancelled."},
    {101, 'W', "The password callback was cancelled by the user."},
    {102, 'E', "Not enough memory to complete the operation."},
    {104, 'E', "A file, directory or function that the operation needs was not found."},
    {109, 'E', "A parameter of the call is not valid."},
    {110, 'E', "An internal entry that the caller looked up does not exist."},
    {121, 'I', "The query or the object's data has no more entries."},
    {122, 'W', "The answer has a format that this library does not know; it is skipped."},
    {124, 'E', "The filespace is not registered for this node."},
    {137, 'E', "Authentication failed: the node is unknown or the password is wrong."},
    {157, 'E', "The repository will not take the object; ending the transaction with a commit vote answers 2302 with the reason and stores nothing."},
    {168, 'E', "No password is available: none was given and no generated password is stored for the node."},
    {169, 'E', "The node's generated password file cannot be read or is damaged."},
    {400, 'E', "An option is not valid or not known, or an options file is not a regular file."},
    {2000, 'E', "A required argument is NULL."},
    {2001, 'E', "A data buffer is missing (NULL pointer)."},
    {2008, 'E', "The caller's buffer is too small for the record."},
    {2014, 'E', "There is no session for this handle or caller."},
    {2016, 'E', "The call is out of sequence for the state of the session."},
    {2019, 'E', "The object name is not valid (empty or too long, or not starting with the delimiter '/')."},
    {2020, 'E', "A type, vote or action argument has a value that is not supported."},
    {2025, 'E', "The management class is not defined in the repository, or none was given."},
    {2030, 'E', "The repository cannot be opened: it does not exist or no REPOSITORY is set in the client options."},
    {2031, 'E', "The repository's catalog or data could not be read or written."},
    {2032, 'E', "The API is not set up: call qelSetUp first."},
    {2033, 'E', "The node is not authorized to act for the other node."},
    {2034, 'E', "An active object of that name exists already."},
    {2035, 'E', "The transaction holds the most objects allowed."},
    {2036, 'E', "The restored data does not match the checksum stored with the object; the data is damaged."},
    {2037, 'E', "The object's data file is missing, not a regular file, or shorter than recorded."},
    {2041, 'W', "The event log does not take messages now."},
    {2062, 'I', "The filespace is registered already."},
    {2065, 'E', "The record version is not supported."},
    {2066, 'E', "The new password is not valid (1 to 64 characters)."},
    {2200, 'I', "More data or another record follows."},
    {2302, 'E', "The transaction was not committed; the reason code tells why."},
    {2303, 'E', "The repository has no room for the object."},
    {2304, 'E', "The object's data could not be written to the repository."},
    {2306, 'E', "The repository refused the object."},
    {2307, 'E', "The catalog could not record the transaction; nothing was committed."},
};

// The failure of the thread's last call: a caller asks for the text of the code the call
// returned right after it, on the same thread.
struct Failure {
    int rc = 0;
    std::string text;
};
thread_local Failure tFailure;

}  // namespace

void noteFailure(int rc, const std::string& text) {
    tFailure.rc = rc;
    tFailure.text = text;
}

void clearFailure() {
    if (tFailure.rc == 0) return;
    tFailure.rc = 0;
    tFailure.text.clear();
}

bool hasFailure(int rc) { return rc != 0 && tFailure.rc == rc; }

void formatRcMsg(int rc, char* buf, size_t size) {
    if (!buf || size == 0) return;
    for (const Msg& m : kMsgs) {
        if (m.rc == rc) {
            std::snprintf(buf, size, "QEL%04d%c %s", std::abs(rc), m.sev, hasFailure(rc) ? tFailure.text.c_str() : m.text);
            return;
        }
    }
    std::snprintf(buf, size, "QEL%04dE Unknown return code %d.", std::abs(rc) % 10000, rc);
}

std::string repositoryFailure(int rc, const std::string& repo, const std::string& optionsFile) {
    if (repo.empty())
        return "No repository is set: REPOSITORY is missing from the client options file" +
               (optionsFile.empty() ? std::string(".") : " " + optionsFile + ".");
    struct stat st;
    const std::string catalog = repo + "/catalog.db";
    if (rc == QEL_RC_NO_REPOSITORY) {
        if (::stat(repo.c_str(), &st) != 0)
            return "The repository " + repo + " cannot be opened: " + std::strerror(errno) + ".";
        if (!S_ISDIR(st.st_mode)) return "The repository " + repo + " cannot be opened: it is not a directory.";
        if (::stat(catalog.c_str(), &st) != 0)
            return "The repository " + repo + " cannot be opened: it has no catalog (" + catalog + ": " +
                   std::strerror(errno) + "); qeladmin create makes a repository.";
        return "The repository " + repo + " cannot be opened.";
    }
    for (const std::string& p : {repo, catalog})
        if (::faccessat(AT_FDCWD, p.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
            return "The repository " + repo + " cannot be written: " + p + ": " + std::strerror(errno) + ".";
    return "The catalog or the data of the repository " + repo + " could not be read or written.";
}

}  // namespace qel
