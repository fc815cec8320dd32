#include "qelapi/qelpswd.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "qelapi/qelapi.h"
#include "qelapi/qelcrypto.h"
#include "qelapi/qelopts.h"
#include "qelapi/qelsys.h"
#include "qelapi/qelutil.h"

namespace qel {

namespace {

const char kMagic[] = "QELPWD1 ";

std::string prevPath(const std::string& dir, const std::string& node) { return pwFilePath(dir, node) + ".prev"; }

int readSealed(const std::string& path, const std::string& node, std::string& pw) {
    int fd = openRegular(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? QEL_RC_NO_PASSWORD : QEL_RC_PWFILE_UNREADABLE;
    char buf[512];
    ssize_t n = sys::read(fd, buf, sizeof buf - 1);
    sys::close(fd);
    if (n <= 0) return QEL_RC_PWFILE_UNREADABLE;
    buf[n] = '\0';
    std::string s = trim(buf);
    if (s.compare(0, sizeof kMagic - 1, kMagic) != 0) return QEL_RC_PWFILE_UNREADABLE;
    unsigned char key[8];
    deriveNodeKey(node.c_str(), key);
    return unsealText(key, s.substr(sizeof kMagic - 1), pw) ? 0 : QEL_RC_PWFILE_UNREADABLE;
}

// Puts `pw` under `path` (in `dir`) by a new file renamed over it: on the disk once the
// directory is synced.
int placeSealed(const std::string& dir, const std::string& node, const std::string& path, const std::string& pw) {
    struct stat dst;
    if (sys::stat(dir.c_str(), &dst) != 0) {
        if (mkdirs(dir, 0700) != 0 || sys::stat(dir.c_str(), &dst) != 0) return QEL_RC_PWFILE_UNREADABLE;
    }
    unsigned char key[8];
    deriveNodeKey(node.c_str(), key);
    std::string sealed = sealText(key, pw);
    if (sealed.empty()) return QEL_RC_NO_MEMORY;
    std::string content = kMagic + sealed + "\n";
    std::string tmp = dir + "/." + node + ".qelpwd." + randomHex(6);
    int fd = sys::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return QEL_RC_PWFILE_UNREADABLE;
    bool ok = writeAll(fd, content.data(), content.size()) == 0 && sys::fchmod(fd, 0600) == 0;
    // Written by root into a directory of another user: hand the file to the
    // directory's owner, so that the database's user can read it.
    if (ok && ::geteuid() == 0 && dst.st_uid != 0) ok = sys::fchown(fd, dst.st_uid, dst.st_gid) == 0;
    ok = ok && sys::fsync(fd) == 0;
    ok = (sys::close(fd) == 0) && ok;
    if (!ok || sys::rename(tmp.c_str(), path.c_str()) != 0) {
        sys::unlink(tmp.c_str());
        return QEL_RC_PWFILE_UNREADABLE;
    }
    return 0;
}

// The catalog's side of a change: the node's new hash, set now.
int storeHash(Db& db, const std::string& node, const std::string& hash) {
    Stmt u(db, "UPDATE nodes SET pwhash=?, pwset=?, pw_expired=0 WHERE name=?");
    u.bind(1, hash).bind(2, now()).bind(3, node);
    return u.run();
}

// Under the write lock no one else writes the node's files: a new file of the node not yet
// renamed into place was left by a crash.
void dropLeftovers(const std::string& dir, const std::string& node) {
    const std::string prefix = "." + node + ".qelpwd.";
    for (const std::string& n : listDir(dir))
        if (n.compare(0, prefix.size(), prefix) == 0) sys::unlink((dir + "/" + n).c_str());
}

// Inside a write transaction under a DurableScope: the file's password `cur` (the one the
// catalog holds) becomes `next`, whose hash is `hash`, in the order the header gives.
int replace(Db& db, const std::string& dir, const std::string& node, const std::string& cur,
            const std::string& next, const std::string& hash) {
    const std::string file = pwFilePath(dir, node), prev = prevPath(dir, node);
    dropLeftovers(dir, node);
    // The .prev name is on the disk before the new file takes the old one's name: a
    // filesystem may keep the second rename of a directory without the first.
    int rc = placeSealed(dir, node, prev, cur);
    if (rc == 0 && !fsyncDir(dir)) rc = QEL_RC_PWFILE_UNREADABLE;
    if (rc == 0 && (rc = placeSealed(dir, node, file, next)) == 0 && !fsyncDir(dir)) rc = QEL_RC_PWFILE_UNREADABLE;
    if (rc == 0 && (rc = storeHash(db, node, hash)) == 0) rc = db.commitHolding();
    if (rc) {
        // The catalog keeps the old password: so does the file.
        if (sys::rename(prev.c_str(), file.c_str()) == 0) fsyncDir(dir);
        db.rollback();
        return rc;
    }
    sys::unlink(prev.c_str());
    db.unlockWrites();
    return 0;
}

// The node's row and file settled under the write lock: a renewal of another sign-on is
// complete, and a change cut short by a crash is undone (the previous file matches).
int settle(Db& db, const std::string& dir, const std::string& node, NodeRow& row, std::string& pw) {
    int rc = db.beginWrite();
    if (rc) return rc;
    if ((rc = readNode(db, node, row)) != 0) {
        db.rollback();
        return rc;
    }
    int fileRc = readPwFile(dir, node, pw);
    if (fileRc == 0 && verifyPasswordCached(pw, row.pwhash)) {
        db.rollback();
        return 0;
    }
    std::string kept;
    const std::string prev = prevPath(dir, node);
    if (readSealed(prev, node, kept) == 0 && verifyPasswordCached(kept, row.pwhash)) {
        bool ok = sys::rename(prev.c_str(), pwFilePath(dir, node).c_str()) == 0 && fsyncDir(dir);
        db.rollback();
        if (!ok) return QEL_RC_PWFILE_UNREADABLE;
        pw = kept;
        return 0;
    }
    db.rollback();
    return fileRc ? fileRc : QEL_RC_AUTH_FAILURE;
}

// A password given at sign-on (it matched `row`) goes into the file, unless the file has it.
int keepGiven(Db& db, const std::string& dir, const std::string& node, const std::string& given, NodeRow& row) {
    const std::string seen = row.pwhash;
    int rc = db.beginWrite();
    if (rc) return rc;
    if ((rc = readNode(db, node, row)) == 0 && row.pwhash != seen && !verifyPassword(given, row.pwhash))
        rc = QEL_RC_AUTH_FAILURE;  // renewed or changed meanwhile
    std::string inFile;
    if (rc == 0 && !(readPwFile(dir, node, inFile) == 0 && inFile == given)) {
        dropLeftovers(dir, node);
        rc = placeSealed(dir, node, pwFilePath(dir, node), given);
        if (rc == 0 && !fsyncDir(dir)) rc = QEL_RC_PWFILE_UNREADABLE;
    }
    db.rollback();
    return rc;
}

// Renews the expired password `pw` (whose hash the row held): of sign-ons renewing at once
// the first writes the file and the hash, the others find the hash changed and check the
// file it wrote.
int renew(Db& db, const std::string& dir, const std::string& node, const std::string& pw,
          const std::string& oldHash) {
    std::string fresh = generatePassword();
    std::string hash = fresh.empty() ? std::string() : hashPassword(fresh);
    if (hash.empty()) return QEL_RC_NO_MEMORY;
    DurableScope durable(db);
    int rc = db.beginWrite();
    if (rc) return rc;
    NodeRow cur;
    if ((rc = readNode(db, node, cur)) != 0) return rc;
    if (cur.pwhash != oldHash || !pwExpired(cur)) {
        std::string theirs;
        rc = readPwFile(dir, node, theirs);
        db.rollback();
        if (rc) return rc;
        return verifyPassword(theirs, cur.pwhash) ? 0 : QEL_RC_AUTH_FAILURE;
    }
    return replace(db, dir, node, pw, fresh, hash);
}

}  // namespace

int readNode(Db& db, const std::string& node, NodeRow& row) {
    Stmt q(db, "SELECT pwhash, pwset, pwexpire_days, pw_expired FROM nodes WHERE name=?");
    q.bind(1, node);
    int r = q.step();
    if (r == SQLITE_DONE) return QEL_RC_AUTH_FAILURE;
    if (r != SQLITE_ROW) return mapSqlite(r);
    row.pwhash = q.text(0);
    row.pwset = q.i64(1);
    row.expireDays = q.i64(2);
    row.expired = q.i64(3);
    return 0;
}

bool pwExpired(const NodeRow& n) {
    return n.expired != 0 || (n.expireDays > 0 && now() >= n.pwset + n.expireDays * 86400);
}

std::string pwFilePath(const std::string& dir, const std::string& node) { return dir + "/" + node + ".qelpwd"; }

int readPwFile(const std::string& dir, const std::string& node, std::string& pw) {
    return readSealed(pwFilePath(dir, node), node, pw);
}

std::string sealText(const unsigned char key[8], const std::string& text) {
    std::string in((text.size() / 8 + 1) * 8, '\0');  // always at least one NUL of padding
    std::copy(text.begin(), text.end(), in.begin());
    std::string out(in.size(), '\0');
    bool ok = cipherBlocks(key, reinterpret_cast<const unsigned char*>(in.data()),
                           reinterpret_cast<unsigned char*>(&out[0]), in.size(), true);
    OPENSSL_cleanse(&in[0], in.size());
    return ok ? toHex(reinterpret_cast<const unsigned char*>(out.data()), out.size()) : std::string();
}

bool unsealText(const unsigned char key[8], const std::string& hex, std::string& text) {
    std::string raw;
    if (!fromHex(hex, raw) || raw.empty() || raw.size() % 8) return false;
    text.assign(raw.size(), '\0');
    if (!cipherBlocks(key, reinterpret_cast<const unsigned char*>(raw.data()),
                      reinterpret_cast<unsigned char*>(&text[0]), raw.size(), false))
        return false;
    size_t nul = text.find('\0');
    if (nul == std::string::npos) return false;
    text.resize(nul);
    return true;
}

int signOnGenerated(Db& db, const std::string& dir, const std::string& node, const std::string& given,
                    const NodeRow& first) {
    NodeRow row = first;
    std::string pw = given;
    int rc;
    if (!given.empty()) {
        if (!verifyPasswordCached(given, row.pwhash)) return QEL_RC_AUTH_FAILURE;
        if ((rc = keepGiven(db, dir, node, given, row)) != 0) return rc;
    } else {
        rc = readPwFile(dir, node, pw);
        struct stat st;
        if (rc == QEL_RC_NO_PASSWORD && sys::stat(prevPath(dir, node).c_str(), &st) != 0) return rc;
        // Otherwise a sign-on may have renewed it between the two reads, or a crash cut a
        // change short: settled under the lock.
        if (!(rc == 0 && verifyPasswordCached(pw, row.pwhash)) && (rc = settle(db, dir, node, row, pw)) != 0)
            return rc;
    }
    return pwExpired(row) ? renew(db, dir, node, pw, row.pwhash) : 0;
}

int changePassword(Db& db, const std::string& dir, const std::string& node, const std::string& oldPw,
                   const std::string& newPw) {
    NodeRow row;
    int rc = readNode(db, node, row);
    if (rc) return rc;
    if (!verifyPassword(oldPw, row.pwhash)) return QEL_RC_AUTH_FAILURE;
    std::string hash = hashPassword(newPw);
    if (hash.empty()) return QEL_RC_NO_MEMORY;
    const std::string seen = row.pwhash;
    DurableScope durable(db);
    if ((rc = db.beginWrite()) != 0) return rc;
    if ((rc = readNode(db, node, row)) != 0) return rc;
    if (row.pwhash != seen && !verifyPassword(oldPw, row.pwhash)) return QEL_RC_AUTH_FAILURE;
    if (!dir.empty()) return replace(db, dir, node, oldPw, newPw, hash);
    if ((rc = storeHash(db, node, hash)) == 0) rc = db.commit();
    return rc;
}

}  // namespace qel
