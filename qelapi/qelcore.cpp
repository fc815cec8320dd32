// Set-up, sign-on, sessions, events and messages.
#include "qelapi/qelcore.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "kyx_config.h"
#include "qelapi/qelcrypto.h"
#include "qelapi/qelfault.h"
#include "qelapi/qelmsg.h"
#include "qelapi/qelpswd.h"
#include "qelapi/qelsys.h"
#include "qelapi/qeltxn.h"
#include "qelapi/qelutil.h"

namespace qel {

namespace {
// Runs makeGlobal once even when several threads make the first call together. The Global it
// creates is not deleted in this code, so references from global() stay good until the process
// ends.
pthread_once_t gOnce = PTHREAD_ONCE_INIT;
Global* gGlobal = nullptr;
// Held across a fork, so that the child's copy of the tables is whole and its lock free.
void lockForFork() { gGlobal->mu.lock(); }
void unlockAfterFork() { gGlobal->mu.unlock(); }
// The fork handlers are registered after gGlobal is set because they use it without a null check.
// The same unlock function serves parent and child, as each comes out of the fork holding its own
// copy of the locked mutex.
void makeGlobal() {
    gGlobal = new Global;
    gGlobal->gen = sys::generation();
    pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);
}
}  // namespace

Global& global() {
    pthread_once(&gOnce, makeGlobal);
    return *gGlobal;
}

// Takes the global mutex and, on the first such lock in a forked child, sets the parent's entries
// aside before the caller sees the tables. The caller keeps the returned lock for as long as it
// uses the tables. A thread that also needs a session's mutex takes that one first, as
// doQuerySessOptions and keepDb under endSession do; the reverse order could deadlock with them.
std::unique_lock<std::mutex> lockGlobal(Global& g) {
    std::unique_lock<std::mutex> lk(g.mu);
    if (sys::inherited(g.gen)) {
        // Kept for good: destroying a session would use the parent's SQLite connection,
        // remove its staging files or wait for its threads.
        for (auto& kv : g.sessions) g.inheritedSessions.push_back(std::move(kv.second));
        g.sessions.clear();
        for (IdleDb& d : g.idle) g.inheritedDbs.push_back(std::move(d.db));
        g.idle.clear();
        // The child closes its copies of the lock descriptors but does not unlink the files, which
        // are still the parent's. An flock lasts until the last copy of its descriptor is closed,
        // so a copy left open here would keep a file locked after the parent died.
        for (auto& kv : g.tokens)
            if (kv.second.fd >= 0) sys::close(kv.second.fd);
        g.tokens.clear();
        // Recording the child's own generation makes the move happen once per fork; a child of
        // this child finds a difference again and repeats it.
        g.gen = sys::generation();
    }
    return lk;
}

// ------------------------------------------------------------------ sessions

int Lease::acquire(dsUint32_t h, bool allowRestricted) {
    Global& g = global();
    {
        auto lk = lockGlobal(g);
        auto it = g.sessions.find(h);
        if (h == 0 || it == g.sessions.end()) return QEL_RC_INVALID_HANDLE;
        s = it->second;
    }
    lk = std::unique_lock<std::mutex>(s->mu);
    // endSession zeroes the handle under this same mutex, so a call that found the session just
    // before it was ended stops here instead of using a connection that has been given away.
    if (s->handle == 0) return QEL_RC_INVALID_HANDLE;  // terminated meanwhile
    // A session signed on with an expired password passes only where the caller allows it:
    // doChangePW and doQuerySessInfo do.
    if (s->restricted && !allowRestricted) return QEL_RC_PWD_EXPIRED;
    return 0;
}

// Searches under s.node, which is the proxy target when the sign-on named one. No row gives
// QEL_RC_FS_NOT_FOUND, other results are mapped from SQLite, and fsid is written only on success.
int lookupFs(Session& s, const std::string& fs, int64_t& fsid) {
    Stmt q(*s.db, "SELECT fsid FROM filespaces WHERE node=? AND name=?");
    q.bind(1, s.node).bind(2, fs);
    int r = q.step();
    if (r == SQLITE_ROW) {
        fsid = q.i64(0);
        return 0;
    }
    return r == SQLITE_DONE ? QEL_RC_FS_NOT_FOUND : mapSqlite(r);
}

// Returns the process's token for a repository, making it on first use. The global mutex is held
// throughout, so two threads cannot each make a token for the same repository. A failed attempt
// leaves an entry with an empty token: the next call tries again, and doCleanUp skips it.
int processToken(const std::string& repo, std::string& token) {
    Global& g = global();
    auto lk = lockGlobal(g);
    ProcToken& t = g.tokens[repo];  // this process's own (a forked child makes its own)
    if (!t.token.empty()) {
        token = t.token;
        return 0;
    }
    pid_t me = ::getpid();
    std::string dir = stagingDir(repo);
    if (mkdirs(dir, 0700) != 0) return QEL_RC_REPOSITORY_IO;
    // Lock the file before it appears under its final name, so that a
    // sweeper never sees the lock file of a live process unlocked. A sweeper
    // may take the new file in the instant before it is locked (it removes
    // unlocked ones, left by processes that died there): then a new token.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string tok = randomHex(12) + std::to_string(me);
        // A process id has at most ten digits, so a token whose random part came back empty is too
        // short to pass this test.
        if (tok.size() <= 16) return QEL_RC_NO_MEMORY;
        std::string tmp = dir + "/.tmp-" + tok;
        int fd = sys::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return QEL_RC_REPOSITORY_IO;
        // The name is on the disk before any id is handed out under the token, so that a
        // sweep after a power cut finds the token's ids through it.
        std::string name = tokenLockPath(repo, tok);
        bool named = sys::flock(fd, LOCK_EX | LOCK_NB) == 0 && sys::rename(tmp.c_str(), name.c_str()) == 0;
        if (named && fsyncDir(dir)) {
            t.token = tok;
            t.fd = fd;
            token = tok;
            return 0;
        }
        // errno is read before unlink and close can change it. EWOULDBLOCK means that a sweeper
        // holds the lock, ENOENT that it has already removed the temporary file; both are worth
        // another token. Other errors, and a directory sync that failed after the rename, end the
        // loop.
        bool swept = !named && (errno == EWOULDBLOCK || errno == ENOENT);
        sys::unlink(named ? name.c_str() : tmp.c_str());
        sys::close(fd);
        if (!swept) break;
    }
    return QEL_RC_REPOSITORY_IO;
}

// ------------------------------------------------------------------ local log

void localLog(const std::string& node, const char* msgId, const std::string& text) {
    Global& g = global();
    std::string path;
    {
        auto lk = lockGlobal(g);
        if (g.logDir.empty() || g.logName.empty()) return;
        // A log name containing a slash is taken as the whole path; otherwise it is a name inside
        // logDir.
        path = g.logName.find('/') != std::string::npos ? g.logName : g.logDir + "/" + g.logName;
    }
    // Never through a symbolic link, and only into a regular file.
    int fd = openRegular(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW);
    if (fd < 0) return;
    struct flock fl;
    // With start and length left at zero the lock covers the whole file, including what is
    // appended later. The wait is restarted when a signal interrupts it.
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (::fcntl(fd, F_SETLKW, &fl) != 0 && errno == EINTR) {
    }
    time_t t = std::time(nullptr);
    struct tm tmv;
    char stamp[32] = "";
    if (localtime_r(&t, &tmv)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
    std::string line = std::string(stamp) + " " + (msgId && *msgId ? msgId : "QEL") + " (" + node + ") " + text;
    // Text that already ends in a newline does not get a second one, so no blank lines appear
    // between entries.
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    writeAll(fd, line.data(), line.size());
    fl.l_type = F_UNLCK;
    ::fcntl(fd, F_SETLK, &fl);
    sys::close(fd);
}

// ------------------------------------------------------------------ sign-on

namespace {

// Makes a node name from the host name: the part before the first dot, cut to the longest id and
// in upper case, so "alpha.beta" gives "ALPHA". A name that cannot be read, or that is empty
// before the dot, becomes LOCALHOST.
std::string hostNode() {
    char h[256] = "";
    if (::gethostname(h, sizeof h - 1) != 0) return "LOCALHOST";
    h[sizeof h - 1] = '\0';
    std::string s(h);
    size_t dot = s.find('.');
    if (dot != std::string::npos) s.resize(dot);
    if (s.empty()) s = "LOCALHOST";
    if (s.size() > QEL_MAX_ID_LENGTH) s.resize(QEL_MAX_ID_LENGTH);
    return upper(s);
}

// A connection to the catalog: an idle one of this process when there is one (a new one
// costs opening the catalog and its log, and its first commit a sync of the directory).
int takeDb(const std::string& repo, uint32_t busyMs, std::unique_ptr<Db>& db) {
    Global& g = global();
    {
        auto lk = lockGlobal(g);
        for (auto it = g.idle.begin(); it != g.idle.end(); ++it) {
            // The busy timeout must match too, because the connection was opened with it. Moving
            // the connection out and erasing its entry under the lock ensures that no two sessions
            // get the same one.
            if (it->repo == repo && it->busyMs == busyMs) {
                db = std::move(it->db);
                g.idle.erase(it);
                break;
            }
        }
    }
    if (db && db->sameCatalog(repo)) return 0;  // not a repository made anew at the same place
    db = std::make_unique<Db>();
    return db->open(repo, busyMs);
}

// Keeps an ended session's connection for the next sign-on (a few per process).
void keepDb(const std::string& repo, uint32_t busyMs, std::unique_ptr<Db> db) {
    // Only a connection outside a transaction and without the write lock may be reused, or the
    // next session would inherit unfinished work. One that is refused here, or finds the table
    // full at four, is closed when the parameter goes out of scope.
    if (!db || !db->handle() || !sqlite3_get_autocommit(db->handle()) || db->writeLocked()) return;
    Global& g = global();
    auto lk = lockGlobal(g);
    if (!g.setUp || g.idle.size() >= 4) return;
    g.idle.push_back(IdleDb{repo, busyMs, std::move(db)});
}

// Closes the idle connections (a forked child's table holds its own only).
void closeIdleDbs(Global& g) {
    // The entries are swapped into a local vector so that the connections are closed after the
    // mutex is released.
    std::vector<IdleDb> idle;
    {
        auto lk = lockGlobal(g);
        idle.swap(g.idle);
    }
}

// The caller must hold the global mutex, and keep it until the handle is in the table, or two
// sessions could get the same one.
dsUint32_t newHandle(Global& g) {
    if (g.nextHandle == 0) {
        dsUint32_t r = 0;
        randomBytes(&r, sizeof r);
        // The start value is random, below 2^31 and not zero. For example, 0x80000004 becomes 4
        // after the mask and 5 after the OR, so the handles run 5, 6, 7 and so on. Zero is kept to
        // mean "no session", and handles still in use are skipped after a wrap.
        g.nextHandle = (r & 0x7FFFFFFFu) | 1u;
    }
    for (;;) {
        dsUint32_t h = g.nextHandle++;
        if (h != 0 && g.sessions.find(h) == g.sessions.end()) return h;
    }
}

}  // namespace

// Gathers the options, authenticates the node, checks any proxy right, and only then publishes a
// session. Failures before that point leave the caller's handle at zero, and the local unique_ptr
// closes the connection. An expired password is the exception: the session exists, the handle is
// valid, and QEL_RC_PWD_EXPIRED is returned with it.
int signOn(dsUint32_t* handleOut, const SignOnArgs& a, qelInitExOut_t* out, const Fault& fault) {
    if (!handleOut) return QEL_RC_NULL_ARG;
    *handleOut = 0;
    Global& g = global();
    ClientOptions opts;
    std::string qeliDir;
    std::string setupConfig;
    {
        // The settings are copied so that reading files and opening the catalog run without the
        // global mutex, and a later set-up does not change a sign-on under way.
        auto lk = lockGlobal(g);
        if (!g.setUp) return QEL_RC_NOT_SET_UP;
        opts = g.cli;
        qeliDir = g.qeliDir;
        setupConfig = g.qeliConfig;
    }
    SessionOptions so;
    std::string why;
    int rc = parseSessionOptions(a.options, so, &why);
    if (rc) {
        noteFailure(rc, why);
        return rc;
    }
    std::string config = a.configfile && *a.configfile ? a.configfile : setupConfig;
    // The set-up's own configuration file is already merged into opts, so only a different one
    // named by the caller is read, on top of those values.
    if (!config.empty() && config != setupConfig && (rc = readOptionsFile(config, opts, false, &why)) != 0) {
        noteFailure(rc, why);
        return rc;
    }

    // The node comes from the argument, then the options, then the host name.
    std::string node = a.node && *a.node ? upper(a.node) : (opts.nodeName.empty() ? hostNode() : opts.nodeName);
    if (node.size() > QEL_MAX_ID_LENGTH) return QEL_RC_NAME_TOO_LONG;
    std::string owner = a.owner ? a.owner : "";
    if (owner.size() > QEL_MAX_ID_LENGTH) return QEL_RC_NAME_TOO_LONG;
    std::string given = a.password ? a.password : "";
    if (given.size() > QEL_MAX_PSWD_LENGTH) return QEL_RC_AUTH_FAILURE;
    // A negative session value means that the option was not given, and the client options decide.
    // The password directory below falls back in the same way, ending at the API directory.
    bool generate = (so.passwordAccess >= 0 ? so.passwordAccess : opts.passwordAccess) == QEL_PASSWD_GENERATE;
    std::string pwDir = !so.passwordDir.empty() ? so.passwordDir : !opts.passwordDir.empty() ? opts.passwordDir : qeliDir;

    std::unique_ptr<Db> db;
    if ((rc = takeDb(opts.repository, opts.busyTimeoutMs, db)) != 0) {
        if (rc == QEL_RC_NO_REPOSITORY || rc == QEL_RC_REPOSITORY_IO)
            noteFailure(rc, repositoryFailure(rc, opts.repository,
                                              config.empty() ? qeliDir + "/" + kClientOptionsFile : config));
        return rc;
    }
    db->relax();
    NodeRow row;
    if ((rc = readNode(*db, node, row)) != 0) return rc;
    bool restricted = false;
    if (generate) {
        if ((rc = signOnGenerated(*db, pwDir, node, given, row)) != 0) return rc;
    } else {
        if (given.empty()) return QEL_RC_NO_PASSWORD;
        if (!verifyPasswordCached(given, row.pwhash)) return QEL_RC_AUTH_FAILURE;
        restricted = pwExpired(row);
    }
    std::string target = node;
    if (!so.asNode.empty() && so.asNode != node) {
        // The agent needs a proxy row for the target, and the join also demands that the target
        // still exists as a node. No row means not authorized, while a database error is reported
        // as such.
        Stmt q(*db, "SELECT 1 FROM proxies p JOIN nodes n ON n.name=p.target WHERE p.agent=? AND p.target=?");
        q.bind(1, node).bind(2, so.asNode);
        int r = q.step();
        if (r != SQLITE_ROW) return r == SQLITE_DONE ? QEL_RC_NOT_AUTHORIZED : mapSqlite(r);
        target = so.asNode;
    }
    // A fault carrying this code takes the same path as a password that has really expired.
    if (fault.hit && fault.rc == QEL_RC_PWD_EXPIRED) restricted = true;

    auto s = std::make_shared<Session>();
    s->db = std::move(db);
    s->repo = opts.repository;
    s->opts = opts;
    s->node = target;
    // The two names differ after a proxy sign-on: node is whose data the session works on,
    // signNode is who proved the password. doChangePW must use signNode.
    s->signNode = node;
    s->owner = owner;
    s->pwDir = pwDir;
    s->configFile = config;
    s->appType = a.appType ? a.appType : "";
    s->generate = generate;
    s->restricted = restricted;
    {
        auto lk = lockGlobal(g);
        // Checked again because doCleanUp may have run since the first check. A session added
        // after it had collected the table would not be ended by it.
        if (!g.setUp) return QEL_RC_NOT_SET_UP;
        s->handle = newHandle(g);
        g.sessions[s->handle] = s;
    }
    *handleOut = s->handle;
    if (out) {
        std::memset(out, 0, sizeof *out);
        out->stVersion = qelInitExOutVersion;
        copyText(out->aqelServerName, sizeof out->aqelServerName, opts.serverName);
        out->serverVer = QEL_API_VERSION;
        out->serverRel = QEL_API_RELEASE;
        out->serverLev = QEL_API_LEVEL;
        out->serverSubLev = QEL_API_SUBLEVEL;
    }
    return restricted ? QEL_RC_PWD_EXPIRED : 0;
}

// The caller holds s.mu. The transaction is aborted first, while the session still has its
// connection; after keepDb s.db is empty. The zero handle then turns away calls still waiting in
// Lease::acquire.
void endSession(Session& s) {
    abortTxn(s);
    s.query = Query();
    if (s.get.fd >= 0) sys::close(s.get.fd);
    s.get = Get();
    keepDb(s.repo, s.opts.busyTimeoutMs, std::move(s.db));
    s.handle = 0;
}

int doSetUp(S_envSetUp* env) {
    Global& g = global();
    // Takes a setting from the caller's record, or from the environment when the record is null or
    // the field empty. Trailing slashes are dropped but a lone one stays: "/opt/qel//" becomes
    // "/opt/qel", and "/" remains "/".
    auto pick = [](const char* rec, size_t cap, const char* envName) {
        std::string v = rec ? fixedText(rec, cap) : std::string();
        if (v.empty() && envName) {
            const char* e = std::getenv(envName);
            if (e) v = e;
        }
        while (v.size() > 1 && v.back() == '/') v.pop_back();
        return v;
    };
    // A null env is fine here, since sizeof does not evaluate its operand.
    std::string dir = pick(env ? env->qeliDir : nullptr, sizeof env->qeliDir, "QELI_DIR");
    if (dir.empty()) dir = KYX_API_DIR;
    std::string config = pick(env ? env->qeliConfig : nullptr, sizeof env->qeliConfig, "QELI_CONFIG");
    std::string logDir = pick(env ? env->qeliLog : nullptr, sizeof env->qeliLog, "QELI_LOG");
    if (logDir.empty()) logDir = dir;
    std::string logName = env ? fixedText(env->logName, sizeof env->logName) : std::string();
    if (logName.empty()) logName = "qelapi.log";

    ClientOptions cli;
    std::string why;
    int rc = readOptionsFile(dir + "/" + kClientOptionsFile, cli, false, &why);
    // The optional configuration file is read after the standard one, into the same options. The
    // global settings are replaced only when both have been read, so a failed set-up leaves the
    // earlier settings in force.
    if (rc == 0 && !config.empty()) rc = readOptionsFile(config, cli, false, &why);
    if (rc) {
        noteFailure(rc, why);
        return rc;
    }
    {
        auto lk = lockGlobal(g);
        g.qeliDir = dir;
        g.qeliConfig = config;
        g.logDir = logDir;
        g.logName = logName;
        g.cli = cli;
        g.setUp = true;
    }
    // What dead processes left behind goes now; a missing or busy repository
    // is no failure of the set-up (the sign-on reports it).
    if (!cli.repository.empty()) sweepRepository(cli.repository, cli.busyTimeoutMs, nullptr);
    return 0;
}

int doCleanUp() {
    Global& g = global();
    std::vector<std::shared_ptr<Session>> all;
    {
        auto lk = lockGlobal(g);
        for (auto& kv : g.sessions) all.push_back(kv.second);
        g.sessions.clear();
        // Cleared in the same locked step that empties the table: signOn can then add no more
        // sessions, and keepDb closes the connections of those ended below instead of keeping
        // them.
        g.setUp = false;
    }
    for (auto& s : all) {
        // This waits for a call in progress on the session. The global mutex must not be held
        // here, because that call may need it to finish, and so does endSession through keepDb.
        std::lock_guard<std::mutex> lk(s->mu);
        endSession(*s);
    }
    closeIdleDbs(g);
    // Nothing is staged any more: give up this process's lock files.
    auto lk = lockGlobal(g);
    for (auto& kv : g.tokens) {
        if (kv.second.token.empty()) continue;  // one that could not be made
        // The name is removed while the lock is still held, so a sweeper does not meet this file
        // unlocked.
        sys::unlink(tokenLockPath(kv.first, kv.second.token).c_str());
        sys::close(kv.second.fd);
    }
    g.tokens.clear();
    return 0;
}

int doTerminate(dsUint32_t h) {
    Global& g = global();
    std::shared_ptr<Session> s;
    {
        auto lk = lockGlobal(g);
        auto it = g.sessions.find(h);
        if (h == 0 || it == g.sessions.end()) return QEL_RC_INVALID_HANDLE;
        s = it->second;
        // Taking the entry out first means that a second terminate for the handle gets
        // QEL_RC_INVALID_HANDLE instead of ending the session twice.
        g.sessions.erase(it);
    }
    // Declared after s, so it is destroyed first: the mutex is unlocked before the last reference
    // can destroy the session that contains it.
    std::lock_guard<std::mutex> lk(s->mu);
    endSession(*s);
    return 0;
}

int doChangePW(dsUint32_t h, const char* oldPw, const char* newPw) {
    Lease l;
    // Restricted sessions are let in, since changing the password is what lifts the restriction;
    // this handle can then be used fully without a new sign-on.
    int rc = l.acquire(h, true);
    if (rc) return rc;
    if (!oldPw || !newPw) return QEL_RC_NULL_ARG;
    std::string np(newPw);
    if (np.empty() || np.size() > QEL_MAX_PSWD_LENGTH) return QEL_RC_PWD_INVALID;
    Session& s = *l.s;
    // The password directory is passed only for a session that signed on with a generated
    // password; otherwise it is empty.
    if ((rc = changePassword(*s.db, s.generate ? s.pwDir : std::string(), s.signNode, oldPw, np)) != 0) return rc;
    s.restricted = false;
    return 0;
}

void fillOptions(const ClientOptions& o, const std::string& qeliDir, const std::string& config,
                 const std::string& node, bool generate, const std::string& pwDir, optStruct* out) {
    std::memset(out, 0, sizeof *out);
    copyText(out->qeliDir, sizeof out->qeliDir, qeliDir);
    copyText(out->qeliConfig, sizeof out->qeliConfig, config);
    copyText(out->serverName, sizeof out->serverName, o.serverName);
    out->commMethod = QEL_COMM_LOCAL;
    // Communication is local, so the server address reported is the repository path.
    copyText(out->serverAddress, sizeof out->serverAddress, o.repository);
    copyText(out->nodeName, sizeof out->nodeName, node);
    out->passwordAccess = generate ? QEL_PASSWD_GENERATE : QEL_PASSWD_PROMPT;
    copyText(out->passwordDir, sizeof out->passwordDir, pwDir);
    out->busyTimeoutMs = o.busyTimeoutMs;
}

void noteRepositoryFailure(dsUint32_t h, int rc) {
    // Does nothing when a failure is already noted for this code, so details recorded closer to
    // the cause are kept, nor for codes other than these two.
    if (hasFailure(rc) || (rc != QEL_RC_NO_REPOSITORY && rc != QEL_RC_REPOSITORY_IO)) return;
    Global& g = global();
    std::string repo, options;
    {
        std::lock_guard<std::mutex> lk(g.mu);
        if (!g.setUp) return;
        // With handle zero or one not in the table, the repository and options file of the set-up
        // are named instead of the session's.
        auto it = h == 0 ? g.sessions.end() : g.sessions.find(h);
        repo = it != g.sessions.end() ? it->second->repo : g.cli.repository;  // set at sign-on, never changed
        options = it != g.sessions.end() && !it->second->configFile.empty() ? it->second->configFile
                                                                            : g.qeliDir + "/" + kClientOptionsFile;
    }
    noteFailure(rc, repositoryFailure(rc, repo, options));
}

int doQueryCliOptions(optStruct* out) {
    if (!out) return QEL_RC_NULL_ARG;
    Global& g = global();
    auto lk = lockGlobal(g);
    if (!g.setUp) return QEL_RC_NOT_SET_UP;
    // The same fallback as in signOn, so the directory shown is the one a sign-on without its own
    // setting would use.
    std::string pwDir = g.cli.passwordDir.empty() ? g.qeliDir : g.cli.passwordDir;
    fillOptions(g.cli, g.qeliDir, g.qeliConfig, g.cli.nodeName, g.cli.passwordAccess == QEL_PASSWD_GENERATE, pwDir,
                out);
    return 0;
}

int doQuerySessOptions(dsUint32_t h, optStruct* out) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    if (!out) return QEL_RC_NULL_ARG;
    std::string qeliDir;
    {
        Global& g = global();
        // The session's mutex is already held through the lease; this is the permitted order,
        // session before global.
        auto lk = lockGlobal(g);
        qeliDir = g.qeliDir;
    }
    fillOptions(l.s->opts, qeliDir, l.s->configFile, l.s->node, l.s->generate, l.s->pwDir, out);
    return 0;
}

int doQuerySessInfo(dsUint32_t h, ApiSessInfo* info) {
    Lease l;
    int rc = l.acquire(h, true);
    if (rc) return rc;
    if (!info) return QEL_RC_NULL_ARG;
    Session& s = *l.s;
    // Stays in force when the node has no row. The query runs before info is cleared, so a
    // database error leaves the caller's structure as it was.
    std::string mc = "DEFAULT";
    {
        Stmt q(*s.db, "SELECT default_mc FROM nodes WHERE name=?");
        q.bind(1, s.node);
        int r = q.step();
        if (r == SQLITE_ROW) mc = q.text(0);
        else if (r != SQLITE_DONE) return mapSqlite(r);
    }
    std::memset(info, 0, sizeof *info);
    info->stVersion = ApiSessInfoVersion;
    copyText(info->serverHost, sizeof info->serverHost, hostNode());
    info->serverDate = toDate(now());
    copyText(info->serverType, sizeof info->serverType, "Linux");
    info->serverVer = QEL_API_VERSION;
    info->serverRel = QEL_API_RELEASE;
    info->serverLev = QEL_API_LEVEL;
    info->serverSubLev = QEL_API_SUBLEVEL;
    copyText(info->nodeType, sizeof info->nodeType, "Unix");
    info->fsdelim = '/';
    info->hldelim = '/';
    info->backDel = 1;
    info->maxObjPerTxn = QEL_MAX_OBJ_PER_TXN;
    copyText(info->id, sizeof info->id, s.node);
    copyText(info->owner, sizeof info->owner, s.owner);
    copyText(info->confFile, sizeof info->confFile, s.configFile);
    // The domain, policy set and retention values are constants here; of the policy fields only
    // the default class comes from the catalog.
    copyText(info->domainName, sizeof info->domainName, "STANDARD");
    copyText(info->policySetName, sizeof info->policySetName, "ACTIVE");
    copyText(info->dfltMCName, sizeof info->dfltMCName, mc);
    info->gpBackRetn = 30;
    info->gpArchRetn = 365;
    copyText(info->aqelServerName, sizeof info->aqelServerName, s.opts.serverName);
    return 0;
}

int doLogEvent(dsUint32_t h, qelLogExIn_t* in) {
    if (!in || !in->message) return QEL_RC_NULL_ARG;
    if (in->logType > logBoth) return QEL_RC_INVALID_TYPE;
    if (in->stVersion > qelLogExInVersion) return QEL_RC_BAD_VERSION;
    std::string msgId = fixedText(in->szMessageID, sizeof in->szMessageID);
    // Reads at most 8192 bytes of the message, so longer text is cut there.
    std::string text(in->message, ::strnlen(in->message, 8192));
    if (h == 0) {
        // Without a session there is no catalog connection to write to, so only the local log is
        // possible, and its location is known only after set-up.
        if (in->logType != logLocal) return QEL_RC_INVALID_HANDLE;
        Global& g = global();
        {
            auto lk = lockGlobal(g);
            if (!g.setUp) return QEL_RC_NOT_SET_UP;
        }
        localLog("", msgId.c_str(), text);
        return 0;
    }
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    if (in->logType == logServer || in->logType == logBoth) {
        Stmt q(*l.s->db,
               "INSERT INTO events(time, node, severity, msgid, appname, platform, version, message)"
               " VALUES(?,?,?,?,?,?,?,?)");
        q.bind(1, now()).bind(2, l.s->node).bind(3, static_cast<int64_t>(in->severity)).bind(4, msgId);
        q.bind(5, fixedText(in->appName, sizeof in->appName)).bind(6, fixedText(in->osPlatform, sizeof in->osPlatform));
        q.bind(7, fixedText(in->appVersion, sizeof in->appVersion)).bind(8, text);
        // For logBoth the catalog is written first; if that fails, the call returns without a
        // local line.
        if ((rc = q.run()) != 0) return rc;
    }
    if (in->logType == logLocal || in->logType == logBoth) localLog(l.s->node, msgId.c_str(), text);
    return 0;
}

// Turns a numbered message into an event and passes it to doLogEvent, which checks the handle and
// log type. Number 12345 with inserts "a" and "b" gives the text "Message 12345: a, b" and the id
// "QEL2345".
int doLogMessage(qelLogMessageIn_t* in) {
    if (!in) return QEL_RC_NULL_ARG;
    std::string text = "Message " + std::to_string(in->msgNum);
    // At most nine inserts are used. A null one adds empty text but keeps its separator, so the
    // later ones stay in their places.
    unsigned n = in->numInserts > 9 ? 9 : in->numInserts;
    for (unsigned i = 0; i < n; ++i) {
        text += i == 0 ? ": " : ", ";
        text += in->insertArray[i] ? in->insertArray[i] : "";
    }
    char id[8];
    // The remainder keeps the number to four digits, so the id is seven characters and its
    // terminator fills the buffer exactly.
    std::snprintf(id, sizeof id, "QEL%04u", in->msgNum % 10000);
    qelLogExIn_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.stVersion = qelLogExInVersion;
    ev.logType = in->logType;
    std::memcpy(ev.szMessageID, id, sizeof ev.szMessageID);
    // Points into text, which must stay alive and unchanged until doLogEvent returns.
    ev.message = &text[0];
    return doLogEvent(in->qelHandle, &ev);
}

}  // namespace qel
