// A node's password on its way between the catalog, the password file of
// generate mode and the sign-on: checked, kept in the file, renewed when it has
// expired, changed.
//
// The file is <dir>/<NODE>.qelpwd (0600, the password enciphered with the node's
// key). Every write of it happens under the catalog's write lock, in this order,
// so that a crash at any point leaves a file whose password the catalog accepts:
//   1. the password the catalog holds now goes into <dir>/<NODE>.qelpwd.prev, and the
//      directory is synced,
//   2. the new one into <dir>/<NODE>.qelpwd, and the directory is synced,
//   3. the catalog takes the new hash (a commit that waits for the disk),
//   4. the .prev file goes.
// A sign-on whose file does not match the catalog looks, under the lock, at the
// .prev file: when that one matches, a change was cut short between 2 and 3, and
// .prev becomes the file again.
#ifndef QELAPI_QELPSWD_H
#define QELAPI_QELPSWD_H

#include <cstdint>
#include <string>

#include "qelapi/qelrepo.h"

namespace qel {

// A node's password as the catalog has it.
struct NodeRow {
    std::string pwhash;
    int64_t pwset = 0, expireDays = 0, expired = 0;
};

// 0, QEL_RC_AUTH_FAILURE for an unknown node, or the catalog's failure.
int readNode(Db& db, const std::string& node, NodeRow& row);
bool pwExpired(const NodeRow& row);

// The password file's path; its content read (0, QEL_RC_NO_PASSWORD when missing,
// QEL_RC_PWFILE_UNREADABLE when damaged or not a regular file).
std::string pwFilePath(const std::string& dir, const std::string& node);
int readPwFile(const std::string& dir, const std::string& node, std::string& pw);

// The file's encoding: a text of at most 64 bytes enciphered into hex (blocks padded with
// NUL), and back.
std::string sealText(const unsigned char key[8], const std::string& text);
bool unsealText(const unsigned char key[8], const std::string& hex, std::string& text);

// Sign-on in generate mode: checks `given` (when not empty, else the file's password)
// against the node's hash in `row`, keeps a given password in the file, and renews an
// expired one (the first of sign-ons renewing at once renews, the others take its file).
// 0, QEL_RC_AUTH_FAILURE, QEL_RC_NO_PASSWORD, QEL_RC_PWFILE_UNREADABLE, QEL_RC_BUSY or
// the catalog's failure.
int signOnGenerated(Db& db, const std::string& dir, const std::string& node, const std::string& given,
                    const NodeRow& row);

// Changes the node's password from `oldPw` (which must match) to `newPw`; in generate mode
// (`dir` not empty) the file too. 0, QEL_RC_AUTH_FAILURE, QEL_RC_PWFILE_UNREADABLE,
// QEL_RC_NO_MEMORY, QEL_RC_BUSY or the catalog's failure.
int changePassword(Db& db, const std::string& dir, const std::string& node, const std::string& oldPw,
                   const std::string& newPw);

}  // namespace qel

#endif
