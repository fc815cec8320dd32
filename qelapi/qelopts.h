// Client options file, configuration file and session options.
#ifndef QELAPI_QELOPTS_H
#define QELAPI_QELOPTS_H

#include <cstdint>
#include <string>

namespace qel {

// Name of the client options file in the API directory.
constexpr const char* kClientOptionsFile = "qelclient.opt";

struct ClientOptions {
    std::string repository;          // REPOSITORY
    std::string nodeName;            // NODENAME
    std::string serverName = "QELREPO";  // SERVERNAME
    std::string passwordDir;         // PASSWORDDIR
    int passwordAccess = 0;          // PASSWORDACCESS PROMPT (0) | GENERATE (1)
    uint32_t busyTimeoutMs = 10000;  // BUSYTIMEOUT (milliseconds)
};

// Reads "KEYWORD value" lines ('#' or '*' starts a comment) into `opts`,
// overriding what is there. A missing file is no error when !mustExist.
// Returns 0, QEL_RC_INVALID_OPTION (an unknown keyword or a bad value, or not
// a regular file) or QEL_RC_REPOSITORY_IO (the file exists but cannot be
// read); `why` receives a sentence naming the file, the line and the keyword.
int readOptionsFile(const std::string& path, ClientOptions& opts, bool mustExist, std::string* why = nullptr);

struct SessionOptions {
    int passwordAccess = -1;  // -1: not given
    std::string passwordDir;
    std::string asNode;
};

// Parses "-KEY=VALUE" words (values may be quoted). Known keys:
// PASSWORDACCESS, PASSWORDDIR, ASNODE. Returns 0 or QEL_RC_INVALID_OPTION
// (`why` receives a sentence naming the word).
int parseSessionOptions(const char* text, SessionOptions& opts, std::string* why = nullptr);

std::string upper(const std::string& s);
std::string trim(const std::string& s);
// '*' any sequence, '?' one character; case-sensitive unless `nocase`.
bool globMatch(const char* pattern, const char* text, bool nocase = false);
bool hasWildcard(const std::string& s);

}  // namespace qel

#endif
