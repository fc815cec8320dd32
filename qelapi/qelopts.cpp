#include "qelapi/qelopts.h"

#include "qelapi/qelrepo.h"

#include "qelapi/qelapi.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qel {

std::string upper(const std::string& s) {
    std::string r(s);
    // The cast matters: toupper is undefined for a negative char, which bytes above 127 can be.
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// Removes one pair of matching outer quotes. The length test keeps a lone quote, which is both
// front and back, from counting as a pair.
static std::string unquote(const std::string& v) {
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        return v.substr(1, v.size() - 2);
    return v;
}

bool hasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Matches without recursion by remembering the latest '*' and the text position it has been
// stretched to. For "*ab" against "aab", the first try fails at the second 'a', so the star takes
// one character and "ab" then matches the rest.
bool globMatch(const char* p, const char* t, bool nocase) {
    auto eq = [nocase](char a, char b) {
        return nocase ? std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b))
                      : a == b;
    };
    const char* star = nullptr;
    const char* mark = nullptr;
    while (*t) {
        if (*p == '*') {
            star = p++;
            mark = t;
        } else if (*p == '?' || (*p && eq(*p, *t))) {
            ++p;
            ++t;
        } else if (star) {
            // Only the latest star is retried, which suffices because stretching an earlier one
            // could not open a match that this one misses.
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (*p == '*') ++p;
    // The text is used up here, so the pattern matches only if nothing but stars was left.
    return *p == '\0';
}

// Leaves `out` unchanged when the word is not recognised.
static bool parseAccess(const std::string& v, int& out) {
    std::string u = upper(v);
    if (u == "GENERATE") out = QEL_PASSWD_GENERATE;
    else if (u == "PROMPT") out = QEL_PASSWD_PROMPT;
    else return false;
    return true;
}

int readOptionsFile(const std::string& path, ClientOptions& opts, bool mustExist, std::string* why) {
    int fd = openRegular(path, O_RDONLY);  // a FIFO or a device is refused, never read
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT && !mustExist) return QEL_RC_OK;
        if (e == EINVAL) {
            if (why) *why = "The options file " + path + " is not a regular file.";
            return QEL_RC_INVALID_OPTION;
        }
        if (why) *why = "The options file " + path + " cannot be read: " + std::strerror(e) + ".";
        return e == ENOENT ? QEL_RC_NO_REPOSITORY : QEL_RC_REPOSITORY_IO;
    }
    FILE* f = ::fdopen(fd, "r");
    if (!f) {
        ::close(fd);
        if (why) *why = "The options file " + path + " cannot be read: " + std::strerror(errno) + ".";
        return QEL_RC_REPOSITORY_IO;
    }
    char line[4096];
    int rc = QEL_RC_OK;
    for (unsigned lineNo = 1; rc == QEL_RC_OK && std::fgets(line, sizeof line, f); ++lineNo) {
        std::string s = trim(line);
        if (s.empty() || s[0] == '#' || s[0] == '*') continue;
        size_t sp = s.find_first_of(" \t");
        std::string word = s.substr(0, sp);
        std::string key = upper(word);
        std::string val = sp == std::string::npos ? std::string() : unquote(trim(s.substr(sp)));
        bool ok = true, known = true;
        if (key == "REPOSITORY") ok = !val.empty() && val.size() <= QEL_MAX_PATH_LENGTH, opts.repository = val;
        else if (key == "NODENAME") ok = !val.empty() && val.size() <= QEL_MAX_ID_LENGTH, opts.nodeName = upper(val);
        else if (key == "SERVERNAME") ok = !val.empty() && val.size() <= QEL_MAX_ID_LENGTH, opts.serverName = val;
        else if (key == "PASSWORDDIR") ok = !val.empty() && val.size() <= QEL_MAX_PATH_LENGTH, opts.passwordDir = val;
        else if (key == "PASSWORDACCESS") ok = parseAccess(val, opts.passwordAccess);
        else if (key == "BUSYTIMEOUT") {
            char* end = nullptr;
            unsigned long v = std::strtoul(val.c_str(), &end, 10);
            ok = !val.empty() && end && *end == '\0' && v <= 3600000;
            if (ok) opts.busyTimeoutMs = static_cast<uint32_t>(v);
        } else ok = known = false;
        if (!ok) {
            if (why) {
                std::string where = "The options file " + path + ", line " + std::to_string(lineNo) + ": ";
                if (!known) *why = where + "the option " + word + " is not known.";
                else if (val.empty()) *why = where + "the option " + word + " has no value.";
                else *why = where + "the value of the option " + word + " is not valid: '" + val.substr(0, 200) + "'.";
            }
            rc = QEL_RC_INVALID_OPTION;
        }
    }
    std::fclose(f);
    return rc;
}

int parseSessionOptions(const char* text, SessionOptions& opts, std::string* why) {
    if (!text) return QEL_RC_OK;
    const char* p = text;
    while (*p) {
        while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (!*p) break;
        std::string word;
        char quote = 0;
        while (*p && (quote || !std::isspace(static_cast<unsigned char>(*p)))) {
            if (quote) {
                if (*p == quote) quote = 0;
                else word.push_back(*p);
            } else if (*p == '"' || *p == '\'') {
                quote = *p;
            } else {
                word.push_back(*p);
            }
            ++p;
        }
        // The texts name the key only: a value, or a word that is no option, is never shown.
        size_t eq = word.find('=');
        if (word.size() < 2 || word[0] != '-' || eq == std::string::npos) {
            if (why) *why = "A word of the session options is not of the form -KEY=VALUE.";
            return QEL_RC_INVALID_OPTION;
        }
        if (quote) {
            if (why) *why = "The value of the session option " + word.substr(0, eq) + " has no closing quote.";
            return QEL_RC_INVALID_OPTION;
        }
        std::string key = upper(word.substr(1, eq - 1));
        std::string val = word.substr(eq + 1);
        bool ok = true, known = true;
        if (key == "PASSWORDACCESS") ok = parseAccess(val, opts.passwordAccess);
        else if (key == "PASSWORDDIR") ok = !val.empty() && val.size() <= QEL_MAX_PATH_LENGTH, opts.passwordDir = val;
        else if (key == "ASNODE") ok = !val.empty() && val.size() <= QEL_MAX_ID_LENGTH, opts.asNode = upper(val);
        else known = ok = false;
        if (!ok) {
            if (why)
                *why = known ? "The value of the session option " + word.substr(0, eq) + " is not valid."
                             : "The session option " + word.substr(0, eq) +
                                   " is not known (-PASSWORDACCESS, -PASSWORDDIR, -ASNODE).";
            return QEL_RC_INVALID_OPTION;
        }
    }
    return QEL_RC_OK;
}

}  // namespace qel
