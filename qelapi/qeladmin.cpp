// qeladmin: administration of a repository of libQelApi64.
#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "kyx_config.h"
#include "qelapi/qelapi.h"
#include "qelapi/qelcrc.h"
#include "qelapi/qelcrypto.h"
#include "qelapi/qelmsg.h"
#include "qelapi/qelopts.h"
#include "qelapi/qelrepo.h"

using namespace qel;

namespace {

// Parses one command with its options, finds the repository, opens its catalog and carries the
// command out. Commands that change the catalog go through inWrite, which wraps their SQL in a
// transaction and rolls it back when the callback returns anything but kOk; listings and verify
// read outside it. Node, class and pool names are converted with upper before they reach the SQL,
// so lookups depend on names being stored in that form. Each command's result is one of these
// codes and becomes the exit status of the process, so scripts rely on the numbers.
enum Exit { kOk = 0, kUsage = 1, kNoRepo = 2, kNotFound = 3, kExists = 4, kBusy = 5, kFailed = 6 };

// The commands: their arguments as the help shows them, how many words they take and the
// options they accept.
struct Command {
    const char* name;
    const char* synopsis;
    unsigned minArgs, maxArgs;
    std::vector<std::string> options;
};

const Command kCommands[] = {
    {"create", "", 0, 0, {}},
    {"register-node", "NODE [--password-stdin | --password-file FILE] [--expire DAYS] [--class MC]", 1, 1,
     {"--password-stdin", "--password-file", "--expire", "--class"}},
    {"set-password", "NODE (--password-stdin | --password-file FILE) [--expire DAYS]", 1, 1,
     {"--password-stdin", "--password-file", "--expire"}},
    {"set-expiry", "NODE DAYS", 2, 2, {}},
    {"expire-password", "NODE", 1, 1, {}},
    {"remove-node", "NODE", 1, 1, {}},
    {"grant-proxy", "AGENT TARGET", 2, 2, {}},
    {"revoke-proxy", "AGENT TARGET", 2, 2, {}},
    {"define-class",
     "MC [--dest POOL] [--description TEXT] [--ver-exists N] [--ver-deleted N]\n"
     "                  [--ret-extra DAYS] [--ret-only DAYS]",
     1, 1, {"--dest", "--description", "--ver-exists", "--ver-deleted", "--ret-extra", "--ret-only"}},
    {"set-default-class", "NODE MC", 2, 2, {}},
    {"list-nodes", "", 0, 0, {}},
    {"list-classes", "", 0, 0, {}},
    {"list-filespaces", "[NODE]", 0, 1, {}},
    {"list-objects", "[NODE] [--fs FILESPACE] [--active | --inactive | --all]", 0, 1,
     {"--fs", "--active", "--inactive", "--all"}},
    {"list-events", "[NODE] [--last N]", 0, 1, {"--last"}},
    {"sweep", "", 0, 0, {}},
    {"verify", "", 0, 0, {}},
    {"help", "", 0, 0, {}},
};

// Options of which a command takes one at most.
const std::vector<std::vector<std::string>> kExclusive = {{"--password-stdin", "--password-file"},
                                                          {"--active", "--inactive", "--all"}};

const Command* findCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

std::string usageText() {
    std::string t =
        "usage: qeladmin [-r DIR] COMMAND [ARGUMENTS]\n"
        "       qeladmin help | --help | --version\n"
        "\n"
        "The repository is DIR, else $QEL_REPOSITORY, else REPOSITORY of the client\n"
        "options file qelclient.opt in $QELI_DIR (default " KYX_API_DIR ").\n"
        "Options may come anywhere after the program's name.\n"
        "\n";
    for (const Command& c : kCommands) {
        if (std::strcmp(c.name, "help") == 0) continue;
        t += std::string("  ") + c.name + (*c.synopsis ? " " : "") + c.synopsis + "\n";
    }
    t += "\n"
         "Exit codes: 0 done, 1 usage, 2 repository missing or not usable, 3 not found,\n"
         "4 exists already, 5 repository busy, 6 failed.\n";
    return t;
}

int usage(const std::string& why = std::string()) {
    if (!why.empty()) std::fprintf(stderr, "qeladmin: %s\n", why.c_str());
    std::fputs(usageText().c_str(), stderr);
    return kUsage;
}

int fail(int code, const std::string& text) {
    std::fprintf(stderr, "qeladmin: %s\n", text.c_str());
    return code;
}

// The repository of this run, named in the texts of its failures.
std::string gRepo;

int dbFail(int rc, const char* what) {
    if (rc == QEL_RC_BUSY) return fail(kBusy, std::string(what) + ": the repository is busy, try again");
    if (rc == QEL_RC_NO_REPOSITORY) return fail(kNoRepo, repositoryFailure(rc, gRepo, ""));
    return fail(kFailed, std::string(what) + ": " + repositoryFailure(QEL_RC_REPOSITORY_IO, gRepo, ""));
}

std::string stamp(int64_t t) {
    // Zero and negative times stand for "not set" and print as a dash, and so does a time that
    // localtime_r cannot convert. Other times are shown in the local time zone.
    if (t <= 0) return "-";
    time_t tt = static_cast<time_t>(t);
    struct tm tmv;
    char b[32] = "-";
    if (localtime_r(&tt, &tmv)) std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tmv);
    return b;
}

bool toInt(const std::string& s, long& v) {
    char* end = nullptr;
    errno = 0;
    v = std::strtol(s.c_str(), &end, 10);
    // The whole word must be a number: "12x", an empty word, a negative number and a value that
    // overflows long are refused. errno is cleared first because strtol sets it only on error. v
    // is overwritten even on failure, so callers must not use it then.
    return !s.empty() && errno == 0 && end && *end == '\0' && v >= 0;
}

bool readSecret(const std::string& source, const std::string& file, std::string& pw) {
    // Mode "e" opens the file close-on-exec. Standard input is not opened here, so it is not
    // closed below either.
    FILE* f = source == "stdin" ? stdin : std::fopen(file.c_str(), "re");
    if (!f) return false;
    char buf[256];
    // Only the first line counts, and at most 255 characters of it. An empty line is a successful
    // read that gives an empty password, which getPassword then judges; false means that nothing
    // could be read.
    bool ok = std::fgets(buf, sizeof buf, f) != nullptr;
    if (f != stdin) std::fclose(f);
    if (!ok) return false;
    pw = buf;
    while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r')) pw.pop_back();
    // Wipes the stack copy of the password; the copy in pw lives on with the caller.
    OPENSSL_cleanse(buf, sizeof buf);
    return true;
}

// The words after the command, split into positional arguments and options, both in the order
// given. When an option is repeated the first one wins, because has and get search from the front.
// get returns an empty string for a missing option as well as for an empty value, so callers that
// must tell them apart ask has first.
struct Args {
    std::vector<std::string> pos;
    std::vector<std::pair<std::string, std::string>> opts;  // --name [value]
    bool has(const std::string& n) const {
        for (auto& o : opts)
            if (o.first == n) return true;
        return false;
    }
    std::string get(const std::string& n) const {
        for (auto& o : opts)
            if (o.first == n) return o.second;
        return std::string();
    }
};

// Options that take a value.
bool takesValue(const std::string& n) {
    // For these names main takes the next word as the value, even if it begins with "--". A new
    // option with a value must be listed here, or main refuses it as unknown.
    return n == "--password-file" || n == "--expire" || n == "--class" || n == "--dest" || n == "--description" ||
           n == "--ver-exists" || n == "--ver-deleted" || n == "--ret-extra" || n == "--ret-only" || n == "--fs" ||
           n == "--last";
}

std::string repoFromOptions() {
    // An environment variable that is set but empty counts as not set, here and for QELI_DIR. The
    // -r option has been tried before this is called. The result of reading the options file is
    // not checked; main only looks at whether a repository name came out.
    const char* e = std::getenv("QEL_REPOSITORY");
    if (e && *e) return e;
    const char* d = std::getenv("QELI_DIR");
    std::string dir = d && *d ? d : KYX_API_DIR;
    ClientOptions o;
    readOptionsFile(dir + "/" + kClientOptionsFile, o, false);
    return o.repository;
}

bool validNode(const std::string& n) {
    if (n.empty() || n.size() > QEL_MAX_ID_LENGTH) return false;
    for (char c : n)
        if (c <= ' ' || c == '/' || c == '*' || c == '?' || static_cast<unsigned char>(c) > 126) return false;
    return true;
}

// Returns 1 if the node is there, 0 if not and -1 if the catalog could not be read. The name is
// compared as given, so it must have gone through upper already.
int nodeExists(Db& db, const std::string& node) {
    Stmt q(db, "SELECT 1 FROM nodes WHERE name=?");
    q.bind(1, node);
    int r = q.step();
    return r == SQLITE_ROW ? 1 : r == SQLITE_DONE ? 0 : -1;
}

int classExists(Db& db, const std::string& mc) {
    Stmt q(db, "SELECT 1 FROM mgmtclasses WHERE name=?");
    q.bind(1, mc);
    int r = q.step();
    return r == SQLITE_ROW ? 1 : r == SQLITE_DONE ? 0 : -1;
}

// Runs `fn` inside a write transaction; `fn` returns an exit code. One that frees space may
// use the repository's reserve on a full filesystem.
template <class F>
int inWrite(Db& db, const char* what, F fn, bool freesSpace = false) {
    for (int attempt = 0;; ++attempt) {
        int rc = db.beginWrite();
        if (rc) return dbFail(rc, what);
        int ex = fn();
        if (ex != kOk) {
            db.rollback();
            return ex;
        }
        if ((rc = db.commit()) == 0) return kOk;
        db.rollback();
        if (attempt > 0 || !db.reclaimLog(freesSpace)) return dbFail(rc, what);  // once more after a full filesystem
    }
}

int getPassword(const Args& a, std::string& pw, bool required) {
    // Standard input wins if both password options are given.
    if (a.has("--password-stdin")) {
        if (!readSecret("stdin", "", pw)) return fail(kUsage, "no password on standard input");
    } else if (a.has("--password-file")) {
        if (!readSecret("file", a.get("--password-file"), pw))
            return fail(kUsage, "cannot read the password file " + a.get("--password-file"));
    } else if (required) {
        return usage("give the password with --password-stdin or --password-file");
    }
    // An empty password passes only where it is optional: register-node without a password goes
    // through, set-password with an empty line is refused. A password over the limit is refused in
    // both cases.
    if ((required || !pw.empty()) && (pw.empty() || pw.size() > QEL_MAX_PSWD_LENGTH))
        return fail(kUsage, "a password has 1 to 64 characters");
    return kOk;
}

int cmdRegister(Db& db, const Args& a) {
    std::string node = upper(a.pos[0]);
    if (!validNode(node)) return fail(kUsage, "not a valid node name: " + a.pos[0]);
    std::string pw;
    if (int ex = getPassword(a, pw, false)) return ex;
    long days = 0;
    if (a.has("--expire") && !toInt(a.get("--expire"), days)) return usage("--expire takes a number of days");
    std::string mc = a.has("--class") ? upper(a.get("--class")) : "DEFAULT";
    std::string hash = pw.empty() ? std::string() : hashPassword(pw);
    if (!pw.empty() && hash.empty()) return fail(kFailed, "cannot hash the password");
    return inWrite(db, "register-node", [&]() -> int {
        int e = nodeExists(db, node);
        if (e < 0) return dbFail(QEL_RC_REPOSITORY_IO, "register-node");
        if (e) return fail(kExists, "node " + node + " is registered already");
        int c = classExists(db, mc);
        if (c <= 0) return c < 0 ? dbFail(QEL_RC_REPOSITORY_IO, "register-node") : fail(kNotFound, "no class " + mc);
        Stmt q(db, "INSERT INTO nodes(name, pwhash, pwset, pwexpire_days, default_mc, created) VALUES(?,?,?,?,?,?)");
        int64_t now = static_cast<int64_t>(std::time(nullptr));
        q.bind(1, node).bind(2, hash).bind(3, now).bind(4, days).bind(5, mc).bind(6, now);
        int rc = q.run();
        return rc ? dbFail(rc, "register-node") : kOk;
    });
}

int cmdSetPassword(Db& db, const Args& a) {
    std::string node = upper(a.pos[0]);
    std::string pw;
    if (int ex = getPassword(a, pw, true)) return ex;
    long days = -1;
    if (a.has("--expire") && !toInt(a.get("--expire"), days)) return usage("--expire takes a number of days");
    std::string hash = hashPassword(pw);
    if (hash.empty()) return fail(kFailed, "cannot hash the password");
    return inWrite(db, "set-password", [&]() -> int {
        Stmt q(db, "UPDATE nodes SET pwhash=?, pwset=?, pw_expired=0,"
                   " pwexpire_days=CASE WHEN ?3 >= 0 THEN ?3 ELSE pwexpire_days END WHERE name=?4");
        q.bind(1, hash).bind(2, static_cast<int64_t>(std::time(nullptr))).bind(3, days).bind(4, node);
        int rc = q.run();
        if (rc) return dbFail(rc, "set-password");
        return sqlite3_changes(db.handle()) ? kOk : fail(kNotFound, "no node " + node);
    });
}

// Runs an UPDATE on one node for set-expiry and expire-password. The caller must have checked that
// a.pos has a first element.
int cmdNodeUpdate(Db& db, const Args& a, const char* what, const char* sql, int64_t value, bool withValue) {
    std::string node = upper(a.pos[0]);
    return inWrite(db, what, [&]() -> int {
        Stmt q(db, sql);
        // The order of markers in sql has to fit withValue: value first and node second, or the
        // node alone.
        if (withValue) q.bind(1, value).bind(2, node);
        else q.bind(1, node);
        int rc = q.run();
        if (rc) return dbFail(rc, what);
        return sqlite3_changes(db.handle()) ? kOk : fail(kNotFound, "no node " + node);
    });
}

int cmdProxy(Db& db, const Args& a, bool grant) {
    std::string agent = upper(a.pos[0]), target = upper(a.pos[1]);
    const char* what = grant ? "grant-proxy" : "revoke-proxy";
    return inWrite(db, what, [&]() -> int {
        if (grant) {
            if (nodeExists(db, agent) != 1) return fail(kNotFound, "no node " + agent);
            if (nodeExists(db, target) != 1) return fail(kNotFound, "no node " + target);
            Stmt q(db, "INSERT OR IGNORE INTO proxies(agent, target) VALUES(?,?)");
            q.bind(1, agent).bind(2, target);
            int rc = q.run();
            return rc ? dbFail(rc, what) : kOk;
        }
        Stmt q(db, "DELETE FROM proxies WHERE agent=? AND target=?");
        q.bind(1, agent).bind(2, target);
        int rc = q.run();
        if (rc) return dbFail(rc, what);
        return sqlite3_changes(db.handle()) ? kOk : fail(kNotFound, "no such grant");
    });
}

int cmdDefineClass(Db& db, const Args& a) {
    std::string mc = upper(a.pos[0]);
    if (mc.empty() || mc.size() > QEL_MAX_MC_NAME_LENGTH || hasWildcard(mc))
        return fail(kUsage, "a class name has 1 to 30 characters and no wildcard");
    std::string dest = a.has("--dest") ? upper(a.get("--dest")) : "DISKPOOL";
    if (dest.empty() || dest.size() > QEL_MAX_MC_NAME_LENGTH) return fail(kUsage, "a pool name has 1 to 30 characters");
    long v[4] = {2, 1, 30, 60};
    const char* names[4] = {"--ver-exists", "--ver-deleted", "--ret-extra", "--ret-only"};
    for (int i = 0; i < 4; ++i)
        if (a.has(names[i]) && (!toInt(a.get(names[i]), v[i]) || v[i] > 65535))
            return usage(std::string(names[i]) + " takes a number up to 65535");
    std::string descr = a.get("--description");
    if (descr.size() > 255) return fail(kUsage, "a description has at most 255 characters");
    return inWrite(db, "define-class", [&]() -> int {
        Stmt q(db, "INSERT INTO mgmtclasses(name, descr, dest, ver_exists, ver_deleted, ret_extra, ret_only)"
                   " VALUES(?1,?2,?3,?4,?5,?6,?7) ON CONFLICT(name) DO UPDATE SET descr=?2, dest=?3,"
                   " ver_exists=?4, ver_deleted=?5, ret_extra=?6, ret_only=?7");
        q.bind(1, mc).bind(2, descr).bind(3, dest).bind(4, v[0]).bind(5, v[1]).bind(6, v[2]).bind(7, v[3]);
        int rc = q.run();
        return rc ? dbFail(rc, "define-class") : kOk;
    });
}

int cmdDefaultClass(Db& db, const Args& a) {
    std::string node = upper(a.pos[0]), mc = upper(a.pos[1]);
    return inWrite(db, "set-default-class", [&]() -> int {
        if (classExists(db, mc) != 1) return fail(kNotFound, "no class " + mc);
        Stmt q(db, "UPDATE nodes SET default_mc=? WHERE name=?");
        q.bind(1, mc).bind(2, node);
        int rc = q.run();
        if (rc) return dbFail(rc, "set-default-class");
        return sqlite3_changes(db.handle()) ? kOk : fail(kNotFound, "no node " + node);
    });
}

int cmdRemoveNode(Db& db, const std::string& repo, const Args& a) {
    std::string node = upper(a.pos[0]);
    int ex = inWrite(db, "remove-node", [&]() -> int {
        if (nodeExists(db, node) != 1) return fail(kNotFound, "no node " + node);
        const char* const sql[] = {
            "INSERT OR IGNORE INTO trash(objid) SELECT o.objid FROM objects o JOIN filespaces f ON f.fsid=o.fsid"
            " WHERE f.node=?1",
            "DELETE FROM objects WHERE fsid IN (SELECT fsid FROM filespaces WHERE node=?1)",
            "DELETE FROM filespaces WHERE node=?1", "DELETE FROM proxies WHERE agent=?1 OR target=?1",
            "DELETE FROM nodes WHERE name=?1"};
        for (const char* s : sql) {
            Stmt q(db, s);
            q.bind(1, node);
            if (int rc = q.run()) return dbFail(rc, "remove-node");
        }
        return kOk;
    }, true);
    if (ex == kOk) sweepRepository(repo, 10000, nullptr);  // removes the trashed data
    return ex;
}

int cmdList(Db& db, const Args& a, const std::string& what) {
    std::string node = a.pos.empty() ? std::string() : upper(a.pos[0]);
    if (!node.empty()) {
        int e = nodeExists(db, node);
        if (e < 0) return dbFail(QEL_RC_REPOSITORY_IO, what.c_str());
        if (e == 0) return fail(kNotFound, "no node " + node);
    }
    int r;
    if (what == "list-nodes") {
        std::printf("# node\tdefault_class\tpassword_set\texpire_days\texpired\n");
        Stmt q(db, "SELECT name, default_mc, pwset, pwexpire_days, pw_expired, pwhash<>'' FROM nodes ORDER BY name");
        while ((r = q.step()) == SQLITE_ROW) {
            bool expired = q.i64(4) || (q.i64(3) > 0 && std::time(nullptr) >= q.i64(2) + q.i64(3) * 86400);
            std::printf("%s\t%s\t%s\t%lld\t%s\n", q.text(0).c_str(), q.text(1).c_str(),
                        q.i64(5) ? stamp(q.i64(2)).c_str() : "-", static_cast<long long>(q.i64(3)),
                        expired ? "yes" : "no");
        }
    } else if (what == "list-classes") {
        std::printf("# class\tdestination\tver_exists\tver_deleted\tret_extra\tret_only\tdescription\n");
        Stmt q(db, "SELECT name, dest, ver_exists, ver_deleted, ret_extra, ret_only, descr FROM mgmtclasses"
                   " ORDER BY name");
        while ((r = q.step()) == SQLITE_ROW)
            std::printf("%s\t%s\t%lld\t%lld\t%lld\t%lld\t%s\n", q.text(0).c_str(), q.text(1).c_str(),
                        static_cast<long long>(q.i64(2)), static_cast<long long>(q.i64(3)),
                        static_cast<long long>(q.i64(4)), static_cast<long long>(q.i64(5)), q.text(6).c_str());
    } else if (what == "list-filespaces") {
        std::printf("# node\tfilespace\ttype\toccupancy\tcapacity\tdb_size\tregistered\tlast_backup\n");
        Stmt q(db, "SELECT node, name, type, occupancy, capacity, dbsize, reg_date, back_complete FROM filespaces"
                   " WHERE ?1='' OR node=?1 ORDER BY node, name");
        q.bind(1, node);
        while ((r = q.step()) == SQLITE_ROW)
            std::printf("%s\t%s\t%s\t%lld\t%lld\t%lld\t%s\t%s\n", q.text(0).c_str(), q.text(1).c_str(),
                        q.text(2).c_str(), static_cast<long long>(q.i64(3)), static_cast<long long>(q.i64(4)),
                        static_cast<long long>(q.i64(5)), stamp(q.i64(6)).c_str(), stamp(q.i64(7)).c_str());
    } else if (what == "list-objects") {
        int state = a.has("--active") ? 1 : a.has("--inactive") ? 2 : 0;
        std::printf("# objid\tnode\tfilespace\thigh_level\tlow_level\tstate\tsize\tinserted\tclass\towner\n");
        Stmt q(db, "SELECT o.objid, f.node, f.name, o.hl, o.ll, o.state, o.size, o.ins_date, o.mc, o.owner"
                   " FROM objects o JOIN filespaces f ON f.fsid=o.fsid WHERE (?1='' OR f.node=?1)"
                   " AND (?2='' OR f.name=?2) AND (?3=0 OR o.state=?3) ORDER BY o.objid");
        q.bind(1, node).bind(2, a.get("--fs")).bind(3, state);
        while ((r = q.step()) == SQLITE_ROW)
            std::printf("%lld\t%s\t%s\t%s\t%s\t%s\t%lld\t%s\t%s\t%s\n", static_cast<long long>(q.i64(0)),
                        q.text(1).c_str(), q.text(2).c_str(), q.text(3).c_str(), q.text(4).c_str(),
                        q.i64(5) == 1 ? "active" : "inactive", static_cast<long long>(q.i64(6)),
                        stamp(q.i64(7)).c_str(), q.text(8).c_str(), q.text(9).c_str());
    } else {  // list-events
        long last = 100;
        if (a.has("--last") && !toInt(a.get("--last"), last)) return usage("--last takes a number");
        std::printf("# id\ttime\tnode\tseverity\tmessage_id\tmessage\n");
        Stmt q(db, "SELECT id, time, node, severity, msgid, message FROM (SELECT * FROM events"
                   " WHERE ?1='' OR node=?1 ORDER BY id DESC LIMIT ?2) ORDER BY id");
        q.bind(1, node).bind(2, last);
        while ((r = q.step()) == SQLITE_ROW) {
            std::string msg = q.text(5);
            for (char& c : msg)
                if (c == '\n' || c == '\t') c = ' ';
            std::printf("%lld\t%s\t%s\t%lld\t%s\t%s\n", static_cast<long long>(q.i64(0)), stamp(q.i64(1)).c_str(),
                        q.text(2).c_str(), static_cast<long long>(q.i64(3)), q.text(4).c_str(), msg.c_str());
        }
    }
    return r == SQLITE_DONE ? kOk : dbFail(mapSqlite(r), what.c_str());
}

// An object's data file against its size and checksum: nullptr when it holds them, else
// what is wrong with it.
const char* checkData(const std::string& repo, uint64_t id, int64_t size, uint32_t want, std::vector<char>& buf) {
    int fd = openRegular(dataPath(repo, id), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? "missing" : errno == EINVAL || errno == ELOOP ? "not a regular file" : "unreadable";
    uint32_t crc = 0;
    int64_t total = 0;
    ssize_t got;
    while ((got = ::read(fd, buf.data(), buf.size())) > 0) {
        crc = crc32c(crc, buf.data(), static_cast<size_t>(got));
        total += got;
    }
    ::close(fd);
    if (got < 0) return "unreadable";
    if (total != size) return total < size ? "short" : "long";
    return crc == want ? nullptr : "damaged";
}

// Checks the catalog itself, every object's data file against its size and checksum,
// data files that no catalog row names, and staging files whose process is gone. It judges
// one view: the data files are listed before the catalog is read (in one transaction), so a
// file renamed into place meanwhile has its row or pending id; and each suspect is judged
// again under the catalog's write lock, where no commit or removal is half done in the
// catalog, so that a backup or removal at work is not taken for damage.
int cmdVerify(Db& db, const std::string& repo) {
    int catalogBad = 0, bad = 0, n = 0, unknown = 0, left = 0, inFlight = 0;
    const std::string data = repo + "/data";
    std::vector<std::pair<std::string, std::string>> files;  // directory, name
    for (const std::string& d : listDir(data))
        for (const std::string& f : listDir(data + "/" + d)) files.emplace_back(d, f);

    struct Row {
        uint64_t id;
        int64_t size;
        uint32_t crc;
    };
    std::vector<Row> rows;
    std::set<uint64_t> known;  // objects, ids handed out but not committed, data to remove
    auto catalogFailed = [&] {
        std::printf("catalog\t%s\n", sqlite3_errmsg(db.handle()));
        ++catalogBad;
    };
    int rc = db.beginRead();
    if (rc) return dbFail(rc, "verify");
    {
        Stmt q(db, "PRAGMA integrity_check");
        int r;
        while ((r = q.step()) == SQLITE_ROW) {
            if (q.text(0) == "ok") continue;
            std::printf("catalog\t%s\n", q.text(0).c_str());
            ++catalogBad;
        }
        if (r != SQLITE_DONE) catalogFailed();
    }
    {
        Stmt q(db, "SELECT objid FROM pending UNION SELECT objid FROM trash");
        int r;
        while ((r = q.step()) == SQLITE_ROW) known.insert(static_cast<uint64_t>(q.i64(0)));
        if (r != SQLITE_DONE) catalogFailed();
    }
    {
        Stmt q(db, "SELECT objid, size, crc FROM objects ORDER BY objid");
        int r;
        while ((r = q.step()) == SQLITE_ROW) {
            rows.push_back(Row{static_cast<uint64_t>(q.i64(0)), q.i64(1), static_cast<uint32_t>(q.i64(2))});
            known.insert(rows.back().id);
        }
        if (r != SQLITE_DONE) catalogFailed();
    }
    db.rollback();  // the end of the read

    std::vector<char> buf(1 << 20);
    std::vector<Row> suspects;
    for (const Row& row : rows) {
        ++n;
        if (checkData(repo, row.id, row.size, row.crc, buf)) suspects.push_back(row);
    }
    std::vector<std::pair<std::string, std::string>> strays;
    for (const auto& f : files) {
        uint64_t id = 0;
        if (!isDataName(f.first, f.second, id) || !known.count(id)) strays.push_back(f);
    }
    if (!suspects.empty() || !strays.empty()) {
        if ((rc = db.beginWrite()) != 0) return dbFail(rc, "verify");
        for (const Row& row : suspects) {
            Stmt q(db, "SELECT size, crc FROM objects WHERE objid=?");
            q.bind(1, static_cast<int64_t>(row.id));
            int r = q.step();
            if (r == SQLITE_DONE) {  // removed meanwhile
                ++inFlight;
                continue;
            }
            if (r != SQLITE_ROW) {
                catalogFailed();
                continue;
            }
            if (const char* what = checkData(repo, row.id, q.i64(0), static_cast<uint32_t>(q.i64(1)), buf)) {
                std::printf("%llu\t%s\n", static_cast<unsigned long long>(row.id), what);
                ++bad;
            }
        }
        for (const auto& f : strays) {
            uint64_t id = 0;
            struct stat st;
            bool named = false;
            if (isDataName(f.first, f.second, id)) {
                Stmt q(db, kDataNamedSql);
                q.bind(1, static_cast<int64_t>(id));
                named = q.step() == SQLITE_ROW && q.i64(0) != 0;
            }
            if (named || ::lstat((data + "/" + f.first + "/" + f.second).c_str(), &st) != 0) {
                ++inFlight;  // stored or removed meanwhile
                continue;
            }
            std::printf("data/%s/%s\tnot in the catalog\n", f.first.c_str(), f.second.c_str());
            ++unknown;
        }
        db.rollback();
    }
    const std::string sdir = stagingDir(repo);
    for (const std::string& f : listDir(sdir)) {
        size_t dot = f.find('.', f.compare(0, 5, ".tmp-") == 0 ? 1 : 0);
        bool lock = f[0] == '.' || (dot != std::string::npos && f.compare(dot, std::string::npos, ".lock") == 0);
        std::string owner = lock || dot == std::string::npos ? f : f.substr(0, dot) + ".lock";
        int fd = takeDeadLock(sdir + "/" + owner);
        if (fd < 0 && errno != ENOENT) continue;  // its process is alive
        if (fd >= 0) ::close(fd);
        std::printf("staging/%s\tleft behind by a process that is gone\n", f.c_str());
        ++left;
    }
    std::printf("%d objects checked, %d bad\n", n, bad);
    if (catalogBad) std::printf("the catalog is damaged\n");
    if (unknown) std::printf("%d data files not in the catalog\n", unknown);
    if (inFlight) std::printf("%d data files changed by backups or removals at work while checked (not damage)\n", inFlight);
    if (left) std::printf("%d staging files left behind (qeladmin sweep removes them)\n", left);
    return bad || catalogBad || unknown ? kFailed : kOk;
}

// Reads the command line: -r DIR and the options anywhere, the command and its arguments
// in order. 0, or the exit code of a usage error (reported).
int parseArgs(int argc, char** argv, std::string& repo, std::string& cmd, Args& a, bool& help, bool& version) {
    std::vector<std::string> words;
    bool repoGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string w = argv[i];
        if (w == "-h" || w == "--help") {
            help = true;
        } else if (w == "--version") {
            version = true;
        } else if (w == "-r") {
            if (i + 1 >= argc) return usage("-r needs a directory");
            if (repoGiven) return usage("-r given twice");
            repo = argv[++i];
            repoGiven = true;
            if (repo.empty()) return usage("-r needs a directory");
        } else if (w.size() > 1 && w[0] == '-') {
            if (takesValue(w)) {
                if (i + 1 >= argc) return usage(w + " needs a value");
                a.opts.emplace_back(w, argv[++i]);
            } else if (w == "--password-stdin" || w == "--active" || w == "--inactive" || w == "--all") {
                a.opts.emplace_back(w, "");
            } else {
                return usage("unknown option " + w);
            }
        } else {
            words.push_back(w);
        }
    }
    if (help || version) return kOk;
    if (words.empty()) return usage("no command given");
    cmd = words[0];
    a.pos.assign(words.begin() + 1, words.end());
    const Command* c = findCommand(cmd);
    if (!c) return usage("unknown command " + cmd);
    std::string form = std::string(c->name) + (*c->synopsis ? " " : "") + c->synopsis;
    if (a.pos.size() < c->minArgs) return usage("missing arguments: " + form);
    if (a.pos.size() > c->maxArgs) {
        std::string extra;
        for (size_t k = c->maxArgs; k < a.pos.size(); ++k) extra += " " + a.pos[k];
        return usage("unexpected arguments of " + cmd + ":" + extra);
    }
    for (size_t k = 0; k < a.opts.size(); ++k) {
        const std::string& o = a.opts[k].first;
        if (std::find(c->options.begin(), c->options.end(), o) == c->options.end())
            return usage(cmd + " takes no option " + o);
        for (size_t m = 0; m < k; ++m)
            if (a.opts[m].first == o) return usage(o + " given twice");
    }
    for (const auto& group : kExclusive) {
        int n = 0;
        for (const std::string& o : group) n += a.has(o) ? 1 : 0;
        if (n > 1) return usage("only one of " + group[0] + (group.size() > 2 ? ", " + group[1] + " and " : " and ") +
                                group.back());
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::string repo, cmd;
    Args a;
    bool help = false, version = false;
    if (int ex = parseArgs(argc, argv, repo, cmd, a, help, version)) return ex;
    if (version) {
        std::printf("qeladmin %d.%d.%d.%d\n", QEL_API_VERSION, QEL_API_RELEASE, QEL_API_LEVEL, QEL_API_SUBLEVEL);
        return kOk;
    }
    if (help || cmd == "help") {
        std::fputs(usageText().c_str(), stdout);
        return kOk;
    }
    if (repo.empty()) repo = repoFromOptions();
    if (repo.empty()) return fail(kNoRepo, "no repository named (use -r DIR, QEL_REPOSITORY or the client options)");
    while (repo.size() > 1 && repo.back() == '/') repo.pop_back();
    gRepo = repo;

    if (cmd == "create") {
        std::string err;
        std::vector<std::string> tightened;
        int rc = createRepository(repo, &err, &tightened);
        for (const std::string& d : tightened)
            std::printf("%s was open to other users: its mode is now 0700\n", d.c_str());
        if (rc == QEL_RC_OBJ_EXISTS) return fail(kExists, err);
        if (rc) return fail(kNoRepo, err);
        std::printf("repository created in %s\n", repo.c_str());
        return kOk;
    }
    Db db;
    int rc = db.open(repo, 10000);
    if (rc == QEL_RC_NO_REPOSITORY) return fail(kNoRepo, repositoryFailure(rc, repo, ""));
    if (rc) return dbFail(rc, "open");
    if (cmd == "register-node") return cmdRegister(db, a);
    if (cmd == "set-password") return cmdSetPassword(db, a);
    if (cmd == "set-expiry" || cmd == "expire-password") {
        bool expiry = cmd == "set-expiry";
        long days = 0;
        if (expiry && !toInt(a.pos[1], days)) return usage("DAYS is a number");
        return expiry ? cmdNodeUpdate(db, a, "set-expiry", "UPDATE nodes SET pwexpire_days=? WHERE name=?", days, true)
                      : cmdNodeUpdate(db, a, "expire-password", "UPDATE nodes SET pw_expired=1 WHERE name=?", 0, false);
    }
    if (cmd == "remove-node") return cmdRemoveNode(db, repo, a);
    if (cmd == "grant-proxy") return cmdProxy(db, a, true);
    if (cmd == "revoke-proxy") return cmdProxy(db, a, false);
    if (cmd == "define-class") return cmdDefineClass(db, a);
    if (cmd == "set-default-class") return cmdDefaultClass(db, a);
    if (cmd == "list-nodes" || cmd == "list-classes" || cmd == "list-filespaces" || cmd == "list-objects" ||
        cmd == "list-events")
        return cmdList(db, a, cmd);
    if (cmd == "sweep") {
        db.close();
        SweepStats st;
        rc = sweepRepository(repo, 10000, &st);
        if (rc) return dbFail(rc, "sweep");
        std::printf("%u dead processes, %u staging files, %u data files removed\n", st.tokens, st.stagingFiles,
                    st.dataFiles);
        return kOk;
    }
    if (cmd == "verify") return cmdVerify(db, repo);
    return usage("unknown command " + cmd);
}
