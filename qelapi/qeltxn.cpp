// Transactions: sending objects, deleting, renaming; filespaces and classes.
//
// Object data streams into a staging file with one write per buffer and no
// catalog lock held. At a commit vote each staging file is flushed to disk,
// renamed into place, and the whole transaction is recorded in one short
// catalog transaction. Until then only a pending id row marks the object,
// which the sweep of a later set-up removes if the process dies.
#include "qelapi/qeltxn.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "qelapi/qelcore.h"
#include "qelapi/qelopts.h"
#include "qelapi/qelsys.h"
#include "qelapi/qelutil.h"

namespace qel {

namespace {

// Can run twice on one object, as when a failed write is followed by the abort: fd becomes -1
// after the close, so a second call can't close a descriptor number that was meanwhile given to
// something else. An empty stage means the file was renamed into place, and there is no staging
// name left to remove.
void discardObj(StagedObj& o) {
    if (o.fd >= 0) sys::close(o.fd);
    o.fd = -1;
    if (!o.stage.empty()) sys::unlink(o.stage.c_str());
}

// Takes back ids handed out by doSendObj whose objects will not be committed. Needs its own
// catalog write transaction, so a caller that still has one open must roll it back first.
void forgetPending(Session& s, const std::vector<uint64_t>& ids) {
    if (ids.empty() || !s.db) return;
    // Never committed under these ids: a data file there is what a crash left, gone from
    // the disk before the ids are. Best effort: what is left is removed by a later sweep.
    if (!removeDataFiles(s.repo, std::vector<int64_t>(ids.begin(), ids.end()))) return;
    // Without the write lock the pending rows stay, and they still name ids whose files are
    // already gone, which does no harm to a later removal.
    if (s.db->beginWrite() != 0) return;
    Stmt d(*s.db, "DELETE FROM pending WHERE objid=?");
    for (uint64_t id : ids) {
        d.bind(1, static_cast<int64_t>(id));
        d.run();
        d.reset();
    }
    // A failed commit can leave the SQLite transaction open; the rollback ends it so that the next
    // beginWrite on this connection can start.
    if (s.db->commit() != 0) s.db->rollback();
}

// The output strings are meant for use only when this returns true. All three parts must be
// non-empty, and hl and ll must each start with a slash: hl "/home" with ll "/a.txt" passes, hl
// "home" does not.
bool validName(const S_qelObjName* n, std::string& fs, std::string& hl, std::string& ll) {
    return validText(n->fs, sizeof n->fs, fs) && validText(n->hl, sizeof n->hl, hl) &&
           validText(n->ll, sizeof n->ll, ll) && !fs.empty() && !hl.empty() && !ll.empty() && hl[0] == '/' &&
           ll[0] == '/';
}

bool backupSendType(qelSendType st) { return st == stBackup || st == stBackupMountWait; }

// Looks a class up by its exact name; callers bring a name they were given to upper case first.
// `dest` may be null when only existence matters. The end of the rows means not found, while any
// other result is a catalog failure and is mapped as such.
int mcExists(Db& db, const std::string& mc, std::string* dest) {
    Stmt q(db, "SELECT dest FROM mgmtclasses WHERE name=?");
    q.bind(1, mc);
    int r = q.step();
    if (r == SQLITE_ROW) {
        if (dest) *dest = q.text(0);
        return 0;
    }
    return r == SQLITE_DONE ? QEL_RC_MC_NOT_FOUND : mapSqlite(r);
}

// Reads the class set for the session's node. It does not check that this class exists, so callers
// follow it with mcExists.
int defaultMc(Session& s, std::string& mc) {
    Stmt q(*s.db, "SELECT default_mc FROM nodes WHERE name=?");
    q.bind(1, s.node);
    int r = q.step();
    if (r != SQLITE_ROW) return r == SQLITE_DONE ? QEL_RC_MC_NOT_FOUND : mapSqlite(r);
    mc = q.text(0);
    return 0;
}

// Appends to `ids` without clearing it, in ascending order, so that ids.back() is the highest id;
// doRenameObj relies on that. An empty result is still 0, and each caller decides what no match
// means. After a failure `ids` may hold part of the answer.
int activeIds(Session& s, int64_t fsid, const std::string& hl, const std::string& ll, std::vector<int64_t>& ids) {
    Stmt q(*s.db, "SELECT objid FROM objects WHERE fsid=? AND hl=? AND ll=? AND state=1 ORDER BY objid");
    q.bind(1, fsid).bind(2, hl).bind(3, ll);
    int r;
    while ((r = q.step()) == SQLITE_ROW) ids.push_back(q.i64(0));
    return r == SQLITE_DONE ? 0 : mapSqlite(r);
}

// 0 while the name has no active version, else QEL_RC_OBJ_EXISTS (or the query's failure).
int nameIsFree(Session& s, int64_t fsid, const std::string& hl, const std::string& ll) {
    std::vector<int64_t> ids;
    int rc = activeIds(s, fsid, hl, ll, ids);
    return rc ? rc : ids.empty() ? 0 : QEL_RC_OBJ_EXISTS;
}

// The join on the filespace's node keeps a session to its own objects: another node's id gives
// QEL_RC_NO_MATCH, just like an id that does not exist. The state is not tested, so inactive
// versions are found too. `fsid` may be null.
int nodeOwnsObject(Session& s, int64_t id, int64_t* fsid) {
    Stmt q(*s.db, "SELECT o.fsid FROM objects o JOIN filespaces f ON f.fsid=o.fsid WHERE o.objid=? AND f.node=?");
    q.bind(1, id).bind(2, s.node);
    int r = q.step();
    if (r == SQLITE_ROW) {
        if (fsid) *fsid = q.i64(0);
        return 0;
    }
    return r == SQLITE_DONE ? QEL_RC_NO_MATCH : mapSqlite(r);
}

// 8 MiB of new data per write-back request. doEndTxn uses the same limit to decide whether a file
// is large enough to be worth dropping from the cache.
constexpr uint64_t kWriteBehind = 8u << 20;
constexpr uint64_t kDropLag = 16u << 20;  // left in write-back behind the range handed over last

// Requires t.cur to name an open object; both callers make sure of it. A failed write dooms the
// whole transaction: the staging file goes at once, but the object stays in t.objs so that
// abortTxn can still give back its pending id.
int writeData(Session& s, const char* p, size_t n) {
    StagedObj& o = s.txn.objs[static_cast<size_t>(s.txn.cur)];
    int e = writeAll(o.fd, p, n);
    if (e) {
        discardObj(o);
        s.txn.cur = -1;
        doom(s, (e == ENOSPC || e == EDQUOT) ? QEL_REASON_NO_SPACE : QEL_REASON_WRITE_FAILED);
        return QEL_RC_WILL_NOT_TAKE;
    }
    // Checksums and size advance only after the whole buffer is written, so they describe exactly
    // what is in the file.
    o.sums.add(p, n);
    o.size += n;
    // Start write-back of what has gathered, so that the fsync at the commit finds
    // little left to do; errors surface there. What was handed over kDropLag before is
    // mostly written by now: drop it from the page cache, where no one will read it soon
    // (pages still being written stay, and go after the fsync at the commit), so that a
    // backup leaves the cache as it found it. Waiting for them here was slower.
    if (o.size - o.queued >= kWriteBehind) {
        // Covers the bytes from the end of the last request up to the current size, so successive
        // ranges join without gap or overlap.
        sys::syncRange(o.fd, static_cast<off64_t>(o.queued), static_cast<off64_t>(o.size - o.queued),
                          SYNC_FILE_RANGE_WRITE);
        // Also keeps the unsigned subtraction below from wrapping: queued is at least kDropLag
        // here, and upTo can't fall behind dropped.
        if (o.queued >= o.dropped + kDropLag) {
            // With 8 MiB buffers, when size reaches 32 MiB queued is still 24 MiB, so upTo is 8
            // MiB and the first 8 MiB are dropped.
            uint64_t upTo = o.queued - kDropLag;
            sys::fadvise(o.fd, static_cast<off_t>(o.dropped), static_cast<off_t>(upTo - o.dropped),
                            POSIX_FADV_DONTNEED);
            o.dropped = upTo;
        }
        // Moved forward last, because the drop above has to measure from what earlier rounds
        // queued, not from the range just started.
        o.queued = o.size;
    }
    return 0;
}

// Undoes the renames of a commit that could not be recorded.
void unlinkCommitted(Session& s, const std::vector<StagedObj>& objs, size_t n) {
    // `n` counts the leading objects whose rename succeeded. Their stage is empty by then, so
    // discardObj would not find these files.
    for (size_t i = 0; i < n; ++i) sys::unlink(dataPath(s.repo, objs[i].id).c_str());
}

// Writes the whole staged transaction to the catalog in one go. On a failure after beginWrite it
// returns with the catalog transaction still open, and the caller has to end it. It leaves the
// staged lists unchanged, so doEndTxn can run it a second time from the start.
int recordCommit(Session& s) {
    Txn& t = s.txn;
    Db& db = *s.db;
    // One time stamp for the whole commit: a replaced version's deact_date equals the ins_date of
    // the version that took its place.
    int64_t ts = now();
    // Prepared before the write lock is taken, so that it is held for the writes alone.
    Stmt deact(db, "UPDATE objects SET state=2, deact_date=? WHERE fsid=? AND hl=? AND ll=? AND state=1");
    Stmt ins(db,
             "INSERT INTO objects(objid, fsid, hl, ll, objtype, owner, mc, state, ins_date, size, size_est,"
             " objinfo, crc, group_leader, group_open, leader_id, sums) VALUES(?,?,?,?,?,?,?,1,?,?,?,?,?,?,?,?,?)");
    Stmt unpend(db, "DELETE FROM pending WHERE objid=?");
    Stmt byId(db, "UPDATE objects SET state=2, deact_date=? WHERE objid=? AND state=1");
    int rc = db.beginWrite();
    if (rc) return rc;
    for (const StagedObj& o : t.objs) {
        // Decided under the catalog's write lock: of several transactions
        // sending one name, the first to commit keeps it.
        if (o.noReplace && (rc = nameIsFree(s, o.fsid, o.hl, o.ll)) != 0) return rc;
        // Has to run before the insert, since afterwards it would deactivate the new row as well.
        // If one transaction sends a name twice, the second object deactivates the first, and the
        // name still ends with a single active version.
        deact.bind(1, ts).bind(2, o.fsid).bind(3, o.hl).bind(4, o.ll);
        if ((rc = deact.run()) != 0) return rc;
        deact.reset();
        ins.bind(1, static_cast<int64_t>(o.id)).bind(2, o.fsid).bind(3, o.hl).bind(4, o.ll).bind(5, o.objtype);
        ins.bind(6, o.owner).bind(7, o.mc).bind(8, ts).bind(9, static_cast<int64_t>(o.size));
        ins.bind(10, static_cast<int64_t>(o.sizeEst)).bindBlob(11, o.objinfo.data(), o.objinfo.size());
        // A leader enters the catalog with its group open; a later QEL_GROUP_ACTION_CLOSE clears
        // group_open.
        ins.bind(12, static_cast<int64_t>(o.sums.whole())).bind(13, o.groupLeader ? 1 : 0).bind(14, o.groupLeader ? 1 : 0);
        // Kept in a named string so that the bound bytes stay valid until the insert has run.
        const std::string sums = o.sums.blob();
        ins.bind(15, static_cast<int64_t>(o.leaderId)).bindBlob(16, sums.data(), sums.size());
        if ((rc = ins.run()) != 0) return rc;
        ins.reset();
        // The id leaves pending in the same catalog transaction that adds it to objects. Were the
        // row to stay, a sweep would take a committed object for an abandoned one.
        unpend.bind(1, static_cast<int64_t>(o.id));
        if ((rc = unpend.run()) != 0) return rc;
        unpend.reset();
    }
    // These deletions go by the ids found when they were staged, not by name. If a transaction
    // deletes version 5 and then sends the name again as 9, the loop above has already made 5
    // inactive, this update changes nothing, and 9 stays active. The state test also keeps the
    // earlier deact_date of a version that is already inactive.
    for (int64_t id : t.deact) {
        byId.bind(1, ts).bind(2, id);
        if ((rc = byId.run()) != 0) return rc;
        byId.reset();
    }
    // Runs after the inserts, so a merge also deactivates an object this same transaction sent
    // under the target name.
    for (const StagedRename& r : t.renames) {
        if (r.merge) {
            Stmt m(db, "UPDATE objects SET state=2, deact_date=? WHERE fsid=? AND hl=? AND ll=? AND state=1"
                       " AND objid<>?");
            // Leaving out the object's own id keeps a merge onto its present name from
            // deactivating the object itself.
            m.bind(1, ts).bind(2, r.fsid).bind(3, r.hl).bind(4, r.ll).bind(5, r.id);
            if ((rc = m.run()) != 0) return rc;
        }
        // Only the catalog row changes. Data files are named by id, so a rename moves nothing on
        // the disk.
        Stmt u(db, "UPDATE objects SET hl=?, ll=? WHERE objid=?");
        u.bind(1, r.hl).bind(2, r.ll).bind(3, r.id);
        if ((rc = u.run()) != 0) return rc;
    }
    for (const StagedGroupOp& g : t.groupOps) {
        if (g.action == QEL_GROUP_ACTION_CLOSE) {
            Stmt u(db, "UPDATE objects SET group_open=0 WHERE objid=?");
            u.bind(1, g.leader);
            if ((rc = u.run()) != 0) return rc;
        } else {
            // A remove detaches a member only from the group it names.
            Stmt u(db, g.action == QEL_GROUP_ACTION_ASSIGN ? "UPDATE objects SET leader_id=?1 WHERE objid=?2"
                                                           : "UPDATE objects SET leader_id=0 WHERE objid=?2 AND leader_id=?1");
            // Both statements number their parameters, leader as ?1 and member as ?2, so one bind
            // order serves assign and remove.
            for (int64_t m : g.members) {
                u.bind(1, g.leader).bind(2, m);
                if ((rc = u.run()) != 0) return rc;
                u.reset();
            }
        }
    }
    // Removing a group leader takes its members along through leader_id. OR IGNORE covers an id
    // already in trash. An id of 0 would match the objects detached from their group, as leader_id
    // 0 stands for no group; doDeleteObj stages only ids that nodeOwnsObject has found.
    Stmt trash(db, "INSERT OR IGNORE INTO trash(objid) SELECT objid FROM objects WHERE objid=? OR leader_id=?");
    Stmt del(db, "DELETE FROM objects WHERE objid=? OR leader_id=?");
    for (int64_t id : t.removes) {
        trash.bind(1, id).bind(2, id);
        del.bind(1, id).bind(2, id);
        // Trash is filled first because its SELECT reads the very rows the delete then takes away.
        if ((rc = trash.run()) != 0 || (rc = del.run()) != 0) return rc;
        trash.reset();
        del.reset();
    }
    return db.commit();
}

// Removes the data of deleted objects once the catalog forgot them.
void emptyTrash(Session& s) {
    // Works through the whole trash table, so it also finishes what an earlier run could not
    // remove. On failure the rows stay and the next call tries again, which is why it reports
    // nothing to its caller.
    std::vector<int64_t> ids;
    {
        // The block ends the read statement before files are removed and the write lock is asked
        // for, so no read is left open on this connection meanwhile.
        Stmt q(*s.db, "SELECT objid FROM trash");
        while (q.step() == SQLITE_ROW) ids.push_back(q.i64(0));
    }
    // Gone from the disk before the catalog forgets them, else a power cut could bring
    // back files that nothing names.
    if (ids.empty() || !removeDataFiles(s.repo, ids)) return;
    if (s.db->beginWrite() != 0) return;
    Stmt d(*s.db, "DELETE FROM trash WHERE objid=?");
    for (int64_t id : ids) {
        d.bind(1, id);
        d.run();
        d.reset();
    }
    if (s.db->commit() != 0) s.db->rollback();
}

}  // namespace

// The first reason is kept, since later failures are mostly consequences of it. From here on the
// commit vote can end only in an abort, and doEndTxn hands the reason to the caller.
void doom(Session& s, dsUint16_t reason) {
    if (!s.txn.doomed) {
        s.txn.doomed = true;
        s.txn.reason = reason ? reason : QEL_REASON_REFUSED;
    }
}

// Drops everything the transaction staged. Deletions, renames and group operations exist only in
// memory until the commit, so resetting Txn is enough for them; sent objects also have a staging
// file and a pending row to remove. Does nothing when no transaction is active.
void abortTxn(Session& s) {
    Txn& t = s.txn;
    if (!t.active) return;
    std::vector<uint64_t> ids;
    // Doomed objects are included, although their staging file may be gone already: their ids
    // still have to be given back.
    for (StagedObj& o : t.objs) {
        discardObj(o);
        ids.push_back(o.id);
    }
    forgetPending(s, ids);
    t = Txn();
}

// Starts from a fresh Txn so that no group role, doom or staged work can carry over. Nothing is
// written to the catalog yet; the write lock is not taken here.
int doBeginTxn(dsUint32_t h) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    if (l.s->txn.active) return QEL_RC_OUT_OF_SEQUENCE;
    l.s->txn = Txn();
    l.s->txn.active = true;
    return 0;
}

// The steps of a commit depend on their order: place and flush the data files, flush their
// directories, record the catalog transaction, flush the log, and then delete what was removed. A
// wrong sequence or an unknown vote leaves the transaction open; once the vote is accepted, the
// transaction is over whatever the result.
int doEndTxn(dsUint32_t h, dsUint8_t vote, dsUint16_t* reason, uint64_t* leaderOut, const Fault& f) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Session& s = *l.s;
    Txn& t = s.txn;
    if (reason) *reason = 0;
    if (leaderOut) *leaderOut = 0;
    if (!t.active) return QEL_RC_OUT_OF_SEQUENCE;
    if (vote != QEL_VOTE_COMMIT && vote != QEL_VOTE_ABORT) return QEL_RC_INVALID_TYPE;
    // A planned fault takes the same path as a real doom, and has no effect on an abort vote,
    // which still returns 0.
    if (f.hit && f.rc == QEL_RC_CHECK_REASON) doom(s, f.reason);
    if (vote == QEL_VOTE_ABORT) {
        abortTxn(s);
        return 0;
    }
    if (t.doomed) {
        // Copied first, because abortTxn resets the Txn that `t` refers to.
        dsUint16_t why = t.reason;
        abortTxn(s);
        if (reason) *reason = why;
        return QEL_RC_CHECK_REASON;
    }
    t.cur = -1;  // an object not ended explicitly ends here
    // Rename into place, then flush; nothing of this is visible before the catalog records
    // it. The flush follows the rename so that it writes the new name's directory, the one
    // synced next, and not the staging directory all processes share (some filesystems
    // write the directory of a new file with it). A data file cut short by a crash is in
    // no commit and is removed or replaced like any other one renamed but not recorded.
    std::set<std::string> dirs;
    // Each object gets its rename, fsync and close here while the catalog still knows nothing of
    // it, so any failure can be undone by removing files.
    for (size_t i = 0; i < t.objs.size(); ++i) {
        StagedObj& o = t.objs[i];
        std::string dir = dataDir(s.repo, o.id);
        // The data directory exists but for the first objects of a repository: made (and
        // flushed into its parent) only when it is missing, without a mkdir of each directory
        // above it at every commit.
        struct stat st;
        bool there = sys::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        // mkdirs runs only when the directory is missing. `placed` is kept apart from `ok` because
        // a file that was renamed but not flushed has to be cleaned up under its new name.
        bool placed = (there || mkdirs(dir, 0700) == 0) && sys::rename(o.stage.c_str(), dataPath(s.repo, o.id).c_str()) == 0;
        // The descriptor stays with the file through the rename, so this flushes the data now
        // found under the final name.
        bool ok = placed && sys::fsync(o.fd) == 0;
        if (ok && o.size >= kWriteBehind) sys::fadvise(o.fd, 0, 0, POSIX_FADV_DONTNEED);  // the rest, clean now
        // The close stands first in the expression so that it runs even when an earlier step
        // failed; its own error counts as a failed write.
        ok = (sys::close(o.fd) == 0) && ok;
        o.fd = -1;
        // The staging name no longer exists after the rename. If the rename failed, the name is
        // kept and abortTxn removes the file.
        if (placed) o.stage.clear();
        if (!ok) {
            // If the third object (i = 2) fails in its fsync, three files are in place and n is 3.
            // If its rename failed, n is 2 and the third file is still in staging, where abortTxn
            // finds it along with the objects not reached yet.
            unlinkCommitted(s, t.objs, placed ? i + 1 : i);
            abortTxn(s);
            if (reason) *reason = QEL_REASON_WRITE_FAILED;
            return QEL_RC_CHECK_REASON;
        }
        dirs.insert(dir);
    }
    // The renames reach the disk before the catalog names the objects.
    bool named = true;
    // fsyncDir stands before the && so that each directory is flushed even after one has failed.
    // The set makes objects that share a directory cost one flush.
    for (const std::string& d : dirs) named = fsyncDir(d) && named;
    if (!named) {
        unlinkCommitted(s, t.objs, t.objs.size());
        abortTxn(s);
        if (reason) *reason = QEL_REASON_WRITE_FAILED;
        return QEL_RC_CHECK_REASON;
    }
    rc = recordCommit(s);
    // A removal may give up the space held back for it, a backup may not.
    if (rc && s.db->reclaimLog(t.objs.empty() && !t.removes.empty())) rc = recordCommit(s);
    if (rc) {
        // Comes before abortTxn, which takes the write lock again to delete the pending rows; the
        // rollback has also brought back those that recordCommit deleted.
        s.db->rollback();
        unlinkCommitted(s, t.objs, t.objs.size());
        abortTxn(s);
        // Busy is returned as it is, with reason 0, but the transaction has been aborted: the
        // caller has to begin again and resend, not repeat the vote.
        if (rc == QEL_RC_BUSY) return rc;
        if (reason) *reason = rc == QEL_RC_OBJ_EXISTS ? QEL_RC_OBJ_EXISTS : QEL_REASON_COMMIT_FAILED;
        return QEL_RC_CHECK_REASON;
    }
    // A 0 from qelEndTxn means the objects are on the disk. Should the sync fail, the commit
    // stands (its data files in place) but is not reported as stored.
    bool durable = s.db->syncLog() == 0;
    // Read before Txn is reset below, as is the leader's id. With several leaders in one
    // transaction the last one is reported.
    bool removed = !t.removes.empty();
    if (leaderOut)
        for (const StagedObj& o : t.objs)
            if (o.groupLeader) *leaderOut = o.id;
    t = Txn();
    // Returns before the trash is emptied: if the commit were lost in a crash, the catalog would
    // again name the removed objects, and their data files must still be there. The trash rows
    // wait for a later emptyTrash.
    if (!durable) {
        if (reason) *reason = QEL_REASON_COMMIT_FAILED;
        return QEL_RC_CHECK_REASON;
    }
    if (removed) {
        emptyTrash(s);
        holdReserve(s.repo);
    }
    return 0;
}

// Opens a new staged object and makes it current. Arguments and catalog lookups come first, so
// that most refusals leave nothing behind; then come the pending row, which supplies the object's
// id, and the staging file. The object stays current, taking data from doSendData, until
// doEndSendObj or the commit.
int doSendObj(dsUint32_t h, qelSendType st, S_qelObjName* name, ObjAttr* attr, DataBlk* blk, const Fault& f) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Session& s = *l.s;
    Txn& t = s.txn;
    // One object at a time: the previous one has to be ended before the next is sent, and no query
    // may be open on the session.
    if (!t.active || t.cur >= 0 || s.query.active) return QEL_RC_OUT_OF_SEQUENCE;
    if (f.hit) {  // the plan's refusal: 157 dooms the transaction, nothing else changes
        if (f.rc == QEL_RC_WILL_NOT_TAKE) doom(s, f.reason);
        return f.rc;
    }
    if (!backupSendType(st)) return QEL_RC_INVALID_TYPE;
    if (!name || !attr) return QEL_RC_NULL_ARG;
    if (attr->stVersion > ObjAttrVersion) return QEL_RC_BAD_VERSION;
    if (t.doomed) return QEL_RC_WILL_NOT_TAKE;
    std::string fs, hl, ll, owner;
    if (!validName(name, fs, hl, ll)) return QEL_RC_INVALID_NAME;
    if (!validText(attr->owner, sizeof attr->owner, owner)) return QEL_RC_NAME_TOO_LONG;
    if (attr->objInfoLength > QEL_MAX_OBJINFO_LENGTH) return QEL_RC_INVALID_PARM;
    if (attr->objInfoLength > 0 && !attr->objInfo) return QEL_RC_NULL_ARG;
    if (blk && blk->bufferLen > 0 && !blk->bufferPtr) return QEL_RC_NULL_BUFFER;
    if (t.count() >= QEL_MAX_OBJ_PER_TXN) return QEL_RC_TOO_MANY_OBJS;
    int64_t fsid = 0;
    if ((rc = lookupFs(s, fs, fsid)) != 0) return rc;
    // An early refusal that spares the caller sending data for nothing. It is not final, as
    // another session may commit the name meanwhile; recordCommit asks again.
    if (attr->noReplace && (rc = nameIsFree(s, fsid, hl, ll)) != 0) return rc;
    std::string mc;
    // A class given by the caller is brought to upper case, so "daily" is looked up as "DAILY". A
    // null or empty name takes the node's default.
    if (attr->mcNameP && *attr->mcNameP) {
        std::string m;
        if (!validText(attr->mcNameP, QEL_MAX_MC_NAME_LENGTH + 1, m)) return QEL_RC_MC_NOT_FOUND;
        mc = upper(m);
    } else if ((rc = defaultMc(s, mc)) != 0) {
        return rc;
    }
    if ((rc = mcExists(*s.db, mc, nullptr)) != 0) return rc;
    uint64_t est = from64(attr->sizeEstimate);
    struct statvfs vfs;
    // Compared in 128 bits because blocks times block size can exceed 64. With 1000 free blocks of
    // 4096 bytes, 4,096,000 are available and an estimate of 5,000,000 dooms the transaction. Each
    // object's estimate is tested alone, and a failed statvfs skips the test, leaving a full disk
    // to show up in writeData.
    if (sys::statvfs(s.repo.c_str(), &vfs) == 0 &&
        static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize < est) {
        doom(s, QEL_REASON_NO_SPACE);
        return QEL_RC_WILL_NOT_TAKE;
    }
    std::string token;
    if ((rc = processToken(s.repo, token)) != 0) return rc;
    uint64_t pendingId = 0;
    {
        // Not waiting for the disk: the commit that records the object carries it there.
        // Should a crash of the system lose it, the id is handed out again next and its
        // holder replaces (commit) or removes (abort, sweep) a data file left under it.
        Stmt p(*s.db, "INSERT INTO pending(token, created) VALUES(?, ?)");
        p.bind(1, token).bind(2, now());
        if ((rc = p.run()) != 0) return rc;
        // SQLite keeps this value per connection, so inserts by other connections do not disturb
        // it, but another insert on this one would. The row's id becomes the object's id and names
        // both its staging and its data file.
        pendingId = static_cast<uint64_t>(sqlite3_last_insert_rowid(s.db->handle()));
    }
    StagedObj o;
    o.id = pendingId;
    o.stage = stagingDir(s.repo) + "/" + token + "." + idHex(o.id);
    // O_EXCL makes a leftover file of the same name an error instead of writing over it, and
    // O_CLOEXEC keeps the descriptor out of programs the process executes.
    o.fd = sys::open(o.stage.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (o.fd < 0) {
        // The object is not in t.objs yet, so abortTxn would not know of this id.
        forgetPending(s, {o.id});
        return QEL_RC_REPOSITORY_IO;
    }
    o.sizeEst = est;
    o.fsid = fsid;
    o.hl = hl;
    o.ll = ll;
    // An empty owner in the attributes means the session's owner.
    o.owner = owner.empty() ? s.owner : owner;
    o.mc = mc;
    o.objtype = name->objType ? name->objType : QEL_OBJ_FILE;
    o.noReplace = attr->noReplace != 0;
    if (attr->objInfoLength > 0) o.objinfo.assign(attr->objInfo, attr->objInfoLength);
    // The role was left by doGroupHandler: 1 makes this object a group leader, 2 a member of
    // nextLeader. It is cleared below, so it applies to one object and the next is plain unless
    // the handler is called again.
    if (t.nextGroupRole == 1) {
        o.groupLeader = true;
    } else if (t.nextGroupRole == 2) {
        o.leaderId = t.nextLeader;
    }
    t.nextGroupRole = 0;
    // From here the transaction owns the descriptor and the staging file, and abortTxn cleans them
    // up. The current object is kept as an index, since a pointer would dangle when the vector
    // grows.
    t.objs.push_back(std::move(o));
    t.cur = static_cast<int>(t.objs.size() - 1);
    if (blk && blk->bufferLen > 0) {
        // Stays 0 unless the whole buffer is written; a partial write is not reported.
        blk->numBytes = 0;
        if ((rc = writeData(s, blk->bufferPtr, blk->bufferLen)) != 0) return rc;
        blk->numBytes = blk->bufferLen;
    }
    return 0;
}

// Appends one buffer to the current object. After a failed write no object is current any more,
// yet further calls get the refusal until the caller votes.
int doSendData(dsUint32_t h, DataBlk* blk, const Fault& f) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Session& s = *l.s;
    Txn& t = s.txn;
    if (f.hit) {
        if (f.rc == QEL_RC_WILL_NOT_TAKE && t.active) {
            // Treats a planned refusal like a failed write: the staging file goes and the object
            // stops being current.
            if (t.cur >= 0) discardObj(t.objs[static_cast<size_t>(t.cur)]);
            t.cur = -1;
            doom(s, f.reason);
        }
        return f.rc;
    }
    if (!blk) return QEL_RC_NULL_ARG;
    blk->numBytes = 0;
    if (blk->bufferLen > 0 && !blk->bufferPtr) return QEL_RC_NULL_BUFFER;
    // Tested before the sequence check because a failed write also clears t.cur; in the other
    // order the caller would be told of a sequence error instead of the refusal.
    if (t.active && t.doomed) return QEL_RC_WILL_NOT_TAKE;
    if (!t.active || t.cur < 0) return QEL_RC_OUT_OF_SEQUENCE;
    if (blk->bufferLen == 0) return 0;
    if ((rc = writeData(s, blk->bufferPtr, blk->bufferLen)) != 0) return rc;
    blk->numBytes = blk->bufferLen;
    return 0;
}

// Ends the current object without touching the disk. Its descriptor stays open, as doEndTxn
// flushes the file through it.
int doEndSendObj(dsUint32_t h, qelEndSendObjExOut_t* out) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Txn& t = l.s->txn;
    if (out) {
        // The caller's structure version survives the clearing; 0 is replaced by the current
        // version.
        dsUint16_t v = out->stVersion;
        std::memset(out, 0, sizeof *out);
        out->stVersion = v ? v : qelEndSendObjExOutVersion;
    }
    if (!t.active) return QEL_RC_OUT_OF_SEQUENCE;
    // Success in a doomed transaction, so that a caller whose write failed can still end its
    // object and go on to the vote, where it gets the reason. The totals in `out` are then 0.
    if (t.cur < 0) return t.doomed ? 0 : QEL_RC_OUT_OF_SEQUENCE;
    const StagedObj& o = t.objs[static_cast<size_t>(t.cur)];
    if (out) {
        // Data is stored as it was sent, so all three totals are the same number.
        out->totalBytesSent = to64(o.size);
        out->totalCompressSize = to64(o.size);
        out->totalDedupSize = to64(o.size);
    }
    t.cur = -1;
    return 0;
}

// Stages one of two kinds of deletion for the commit. By name, the active version becomes inactive
// and its data is kept; by id, the object leaves the catalog, with its members if it leads a
// group, and its data file is deleted afterwards. Both look in the catalog now, so an object sent
// earlier in this same transaction is not found.
int doDeleteObj(dsUint32_t h, qelDelType type, const qelDelInfo& info) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Session& s = *l.s;
    Txn& t = s.txn;
    if (!t.active || t.cur >= 0) return QEL_RC_OUT_OF_SEQUENCE;
    if (type != dtBackup && type != dtBackupID) return QEL_RC_INVALID_TYPE;
    if (t.doomed) return QEL_RC_WILL_NOT_TAKE;
    if (t.count() >= QEL_MAX_OBJ_PER_TXN) return QEL_RC_TOO_MANY_OBJS;
    if (type == dtBackup) {
        if (!info.backInfo.objNameP) return QEL_RC_NULL_ARG;
        std::string fs, hl, ll;
        if (!validName(info.backInfo.objNameP, fs, hl, ll)) return QEL_RC_INVALID_NAME;
        int64_t fsid = 0;
        rc = lookupFs(s, fs, fsid);
        // For a deletion, a filespace that does not exist simply holds no matching object.
        if (rc == QEL_RC_FS_NOT_FOUND) return QEL_RC_NO_MATCH;
        if (rc) return rc;
        std::vector<int64_t> ids;
        if ((rc = activeIds(s, fsid, hl, ll, ids)) != 0) return rc;
        if (ids.empty()) return QEL_RC_NO_MATCH;
        t.deact.insert(t.deact.end(), ids.begin(), ids.end());
        return 0;
    }
    int64_t id = static_cast<int64_t>(from64(info.backIDInfo.objId));
    if ((rc = nodeOwnsObject(s, id, nullptr)) != 0) return rc;
    t.removes.push_back(id);
    return 0;
}

// Stages a rename, choosing the object by id, or by its old name when the id is 0. The filespace
// stays the same; hl and ll are replaced.
int doRenameObj(qelRenameIn_t* in, qelRenameOut_t* out) {
    if (!in) return QEL_RC_NULL_ARG;
    Lease l;
    int rc = l.acquire(in->qelHandle, false);
    if (rc) return rc;
    Session& s = *l.s;
    Txn& t = s.txn;
    if (out) out->stVersion = qelRenameOutVersion;
    if (!t.active || t.cur >= 0) return QEL_RC_OUT_OF_SEQUENCE;
    if (in->repository != QEL_REPOS_BACKUP && in->repository != 0) return QEL_RC_INVALID_TYPE;
    if (t.doomed) return QEL_RC_WILL_NOT_TAKE;
    if (t.count() >= QEL_MAX_OBJ_PER_TXN) return QEL_RC_TOO_MANY_OBJS;
    std::string nhl, nll;
    if (!validText(in->newHl, sizeof in->newHl, nhl) || !validText(in->newLl, sizeof in->newLl, nll) ||
        nhl.empty() || nll.empty() || nhl[0] != '/' || nll[0] != '/')
        return QEL_RC_INVALID_NAME;
    int64_t id = static_cast<int64_t>(from64(in->objId));
    int64_t fsid = 0;
    if (id != 0) {
        if ((rc = nodeOwnsObject(s, id, &fsid)) != 0) return rc;
    } else {
        if (!in->objNameP) return QEL_RC_NULL_ARG;
        std::string fs, hl, ll;
        if (!validName(in->objNameP, fs, hl, ll)) return QEL_RC_INVALID_NAME;
        rc = lookupFs(s, fs, fsid);
        if (rc == QEL_RC_FS_NOT_FOUND) return QEL_RC_NO_MATCH;
        if (rc) return rc;
        std::vector<int64_t> ids;
        if ((rc = activeIds(s, fsid, hl, ll, ids)) != 0) return rc;
        if (ids.empty()) return QEL_RC_NO_MATCH;
        // The ids are in ascending order, so this is the newest active version.
        id = ids.back();
    }
    // Without merge an active object under the new name refuses the rename, except when it is the
    // object itself: renaming something to its present name is allowed. With merge, recordCommit
    // deactivates whatever is there.
    if (!in->merge) {
        std::vector<int64_t> there;
        if ((rc = activeIds(s, fsid, nhl, nll, there)) != 0) return rc;
        for (int64_t x : there)
            if (x != id) return QEL_RC_OBJ_EXISTS;
    }
    t.renames.push_back(StagedRename{id, fsid, nhl, nll, in->merge != 0});
    return 0;
}

// Unlike send, delete and rename, this is not staged: it writes to the catalog in a transaction of
// its own, needs no qel transaction, and an abort vote does not undo it. All arguments are checked
// before the write lock is taken.
int doUpdateObj(dsUint32_t h, qelSendType st, S_qelObjName* name, ObjAttr* attr, dsUint32_t action) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Session& s = *l.s;
    const dsUint32_t known = QEL_UPDOBJ_OWNER | QEL_UPDOBJ_SIZEESTIMATE | QEL_UPDOBJ_MCNAME | QEL_UPDOBJ_OBJINFO;
    if (!name || !attr) return QEL_RC_NULL_ARG;
    // Any bit outside the four known ones refuses the whole call, so a caller is not told that a
    // field was updated when it was ignored.
    if (!backupSendType(st) || (action & ~known) != 0 || action == 0) return QEL_RC_INVALID_TYPE;
    std::string fs, hl, ll;
    if (!validName(name, fs, hl, ll)) return QEL_RC_INVALID_NAME;
    int64_t fsid = 0;
    if ((rc = lookupFs(s, fs, fsid)) != 0) return rc;
    std::vector<int64_t> ids;
    if ((rc = activeIds(s, fsid, hl, ll, ids)) != 0) return rc;
    if (ids.empty()) return QEL_RC_NO_MATCH;
    std::string owner, mc;
    if ((action & QEL_UPDOBJ_OWNER) && !validText(attr->owner, sizeof attr->owner, owner))
        return QEL_RC_NAME_TOO_LONG;
    if (action & QEL_UPDOBJ_MCNAME) {
        if (!attr->mcNameP || !validText(attr->mcNameP, QEL_MAX_MC_NAME_LENGTH + 1, mc) || mc.empty())
            return QEL_RC_MC_NOT_FOUND;
        mc = upper(mc);
        if ((rc = mcExists(*s.db, mc, nullptr)) != 0) return rc;
    }
    if ((action & QEL_UPDOBJ_OBJINFO) &&
        (attr->objInfoLength > QEL_MAX_OBJINFO_LENGTH || (attr->objInfoLength && !attr->objInfo)))
        return QEL_RC_INVALID_PARM;
    if ((rc = s.db->beginWrite()) != 0) return rc;
    // A failing statement leaves the loop with rc set, which skips the commit and rolls back every
    // column and object changed so far.
    for (int64_t id : ids) {
        if (action & QEL_UPDOBJ_OWNER) {
            Stmt u(*s.db, "UPDATE objects SET owner=? WHERE objid=?");
            u.bind(1, owner).bind(2, id);
            if ((rc = u.run()) != 0) break;
        }
        if (action & QEL_UPDOBJ_SIZEESTIMATE) {
            Stmt u(*s.db, "UPDATE objects SET size_est=? WHERE objid=?");
            u.bind(1, static_cast<int64_t>(from64(attr->sizeEstimate))).bind(2, id);
            if ((rc = u.run()) != 0) break;
        }
        if (action & QEL_UPDOBJ_MCNAME) {
            Stmt u(*s.db, "UPDATE objects SET mc=? WHERE objid=?");
            u.bind(1, mc).bind(2, id);
            if ((rc = u.run()) != 0) break;
        }
        if (action & QEL_UPDOBJ_OBJINFO) {
            Stmt u(*s.db, "UPDATE objects SET objinfo=? WHERE objid=?");
            u.bindBlob(1, attr->objInfo, attr->objInfoLength).bind(2, id);
            if ((rc = u.run()) != 0) break;
        }
    }
    if (rc == 0) rc = s.db->commit();
    if (rc) s.db->rollback();
    return rc;
}

// The filespace belongs to the session's node, so two nodes can each register the same name.
int doRegisterFS(dsUint32_t h, S_regFSData* reg) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    if (!reg) return QEL_RC_NULL_ARG;
    if (reg->stVersion > regFSDataVersion) return QEL_RC_BAD_VERSION;
    std::string fs, type;
    if (!reg->fsName || !validText(reg->fsName, QEL_MAX_FSNAME_LENGTH + 1, fs) || fs.empty())
        return QEL_RC_INVALID_NAME;
    if (reg->fsType && !validText(reg->fsType, QEL_MAX_FSTYPE_LENGTH + 1, type)) return QEL_RC_INVALID_NAME;
    size_t infoLen = reg->fsAttr.unixFSAttr.fsInfoLength;
    // The length comes from the caller; cutting it to the size of the array keeps the bind from
    // reading beyond it.
    if (infoLen > sizeof reg->fsAttr.unixFSAttr.fsInfo) infoLen = sizeof reg->fsAttr.unixFSAttr.fsInfo;
    int64_t fsid = 0;  // registered already (the common case): answered without a write
    if ((rc = lookupFs(*l.s, fs, fsid)) != QEL_RC_FS_NOT_FOUND) return rc ? rc : QEL_RC_FS_EXISTS;
    // Another session may register the same name after the lookup above. The insert then does
    // nothing, and the change count of 0 below tells the caller that the filespace exists.
    Stmt q(*l.s->db,
           "INSERT INTO filespaces(node, name, type, info, occupancy, capacity, reg_date) VALUES(?,?,?,?,?,?,?)"
           " ON CONFLICT(node, name) DO NOTHING");
    q.bind(1, l.s->node).bind(2, fs).bind(3, type).bindBlob(4, reg->fsAttr.unixFSAttr.fsInfo, infoLen);
    q.bind(5, static_cast<int64_t>(from64(reg->occupancy))).bind(6, static_cast<int64_t>(from64(reg->capacity)));
    q.bind(7, now());
    if ((rc = q.run()) != 0) return rc;
    return sqlite3_changes(l.s->db->handle()) == 0 ? QEL_RC_FS_EXISTS : 0;
}

// Sets the columns chosen by `action` in one catalog transaction, all or none. An action of 0 on a
// filespace that exists returns 0 without a write.
int doUpdateFS(dsUint32_t h, const char* fsName, S_qelFSUpd* upd, dsUint32_t action) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    if (!fsName || !upd) return QEL_RC_NULL_ARG;
    const dsUint32_t known = QEL_FSUPD_FSTYPE | QEL_FSUPD_FSINFO | QEL_FSUPD_BACKSTARTDATE |
                             QEL_FSUPD_BACKCOMPLETEDATE | QEL_FSUPD_OCCUPANCY | QEL_FSUPD_CAPACITY | QEL_FSUPD_DBSIZE;
    if ((action & ~known) != 0) return QEL_RC_INVALID_TYPE;
    std::string fs, type;
    if (!validText(fsName, QEL_MAX_FSNAME_LENGTH + 1, fs)) return QEL_RC_INVALID_NAME;
    if ((action & QEL_FSUPD_FSTYPE) && (!upd->fsType || !validText(upd->fsType, QEL_MAX_FSTYPE_LENGTH + 1, type)))
        return QEL_RC_INVALID_NAME;
    Session& s = *l.s;
    // Taken once, so a call that sets both dates gives them the same value, and the comparison
    // below tests the very value that would be written.
    int64_t ts = now();
    size_t infoLen = upd->fsAttr.unixFSAttr.fsInfoLength;
    if (infoLen > sizeof upd->fsAttr.unixFSAttr.fsInfo) infoLen = sizeof upd->fsAttr.unixFSAttr.fsInfo;
    {
        // An update that would leave every column it sets as it is answers at once, without
        // the write lock: it is the same as writing those values at the instant of this read.
        Stmt q(*s.db,
               "SELECT type IS ?3, info IS ?4, back_start IS ?5, back_complete IS ?5, occupancy IS ?6,"
               " capacity IS ?7, dbsize IS ?8 FROM filespaces WHERE node=?1 AND name=?2");
        // IS compares NULL as a value, so each column reads as 0 or 1 even where the filespace has
        // no value yet. Parameter 5 serves both dates.
        q.bind(1, s.node).bind(2, fs).bind(3, type).bindBlob(4, upd->fsAttr.unixFSAttr.fsInfo, infoLen).bind(5, ts);
        q.bind(6, static_cast<int64_t>(from64(upd->occupancy))).bind(7, static_cast<int64_t>(from64(upd->capacity)));
        q.bind(8, static_cast<int64_t>(from64(upd->dbSize)));
        const dsUint32_t column[] = {QEL_FSUPD_FSTYPE,    QEL_FSUPD_FSINFO,   QEL_FSUPD_BACKSTARTDATE,
                                     QEL_FSUPD_BACKCOMPLETEDATE,
                                     QEL_FSUPD_OCCUPANCY, QEL_FSUPD_CAPACITY, QEL_FSUPD_DBSIZE};  // as read
        bool same = q.step() == SQLITE_ROW;
        // Columns not asked for count as equal. With QEL_FSUPD_OCCUPANCY alone only index 4 is
        // read, and an unchanged occupancy ends the call here. A missing row makes `same` false
        // and leaves the error to the lookup below.
        for (int i = 0; same && i < 7; ++i) same = !(action & column[i]) || q.i64(i) != 0;
        if (same) return 0;
    }
    if ((rc = s.db->beginWrite()) != 0) return rc;
    // Looked up under the write lock, so the filespace can't be deleted between this and the
    // updates.
    int64_t fsid = 0;
    rc = lookupFs(s, fs, fsid);
    // Does nothing once rc is set, so a failed lookup or update skips all that follow. Each
    // statement takes its value as parameter 1, bound by the caller's lambda, and the fsid as
    // parameter 2.
    auto set = [&](const char* sql, auto bindValue) {
        if (rc) return;
        Stmt u(*s.db, sql);
        bindValue(u);
        u.bind(2, fsid);
        rc = u.run();
    };
    if (action & QEL_FSUPD_FSTYPE) set("UPDATE filespaces SET type=? WHERE fsid=?", [&](Stmt& u) { u.bind(1, type); });
    if (action & QEL_FSUPD_FSINFO)
        set("UPDATE filespaces SET info=? WHERE fsid=?",
            [&](Stmt& u) { u.bindBlob(1, upd->fsAttr.unixFSAttr.fsInfo, infoLen); });
    if (action & QEL_FSUPD_BACKSTARTDATE)
        set("UPDATE filespaces SET back_start=? WHERE fsid=?", [&](Stmt& u) { u.bind(1, ts); });
    if (action & QEL_FSUPD_BACKCOMPLETEDATE)
        set("UPDATE filespaces SET back_complete=? WHERE fsid=?", [&](Stmt& u) { u.bind(1, ts); });
    if (action & QEL_FSUPD_OCCUPANCY)
        set("UPDATE filespaces SET occupancy=? WHERE fsid=?",
            [&](Stmt& u) { u.bind(1, static_cast<int64_t>(from64(upd->occupancy))); });
    if (action & QEL_FSUPD_CAPACITY)
        set("UPDATE filespaces SET capacity=? WHERE fsid=?",
            [&](Stmt& u) { u.bind(1, static_cast<int64_t>(from64(upd->capacity))); });
    if (action & QEL_FSUPD_DBSIZE)
        set("UPDATE filespaces SET dbsize=? WHERE fsid=?",
            [&](Stmt& u) { u.bind(1, static_cast<int64_t>(from64(upd->dbSize))); });
    if (rc == 0) rc = s.db->commit();
    if (rc) s.db->rollback();
    return rc;
}

// Removes the filespace with all its objects at once, outside any qel transaction. The catalog
// part is a single transaction that moves the ids to trash; the data files follow after it is
// committed.
int doDeleteFS(dsUint32_t h, const char* fsName) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    if (!fsName) return QEL_RC_NULL_ARG;
    Session& s = *l.s;
    // Open work on the session may refer to the objects that are about to go.
    if (s.txn.active || s.query.active || s.get.active) return QEL_RC_OUT_OF_SEQUENCE;
    std::string fs;
    if (!validText(fsName, QEL_MAX_FSNAME_LENGTH + 1, fs)) return QEL_RC_INVALID_NAME;
    DurableScope durable(*s.db);  // on the disk before the data files go
    // Run in this order with the fsid as sole parameter: the ids are copied to trash while the
    // objects rows still exist to be read.
    const char* const sql[] = {"INSERT OR IGNORE INTO trash(objid) SELECT objid FROM objects WHERE fsid=?",
                               "DELETE FROM objects WHERE fsid=?", "DELETE FROM filespaces WHERE fsid=?"};
    for (int attempt = 0;; ++attempt) {  // once more on a full filesystem, in the reserve
        // Each attempt starts the transaction anew and looks the fsid up again, because nothing of
        // a failed attempt is kept.
        if ((rc = s.db->beginWrite()) != 0) return rc;
        int64_t fsid = 0;
        rc = lookupFs(s, fs, fsid);
        for (const char* q : sql) {
            if (rc) break;
            Stmt st(*s.db, q);
            st.bind(1, fsid);
            rc = st.run();
        }
        if (rc == 0 && (rc = s.db->commit()) == 0) break;
        if (attempt > 0 || !s.db->reclaimLog(true)) {
            s.db->rollback();
            return rc;
        }
    }
    emptyTrash(s);
    holdReserve(s.repo);
    return 0;
}

// Answers with the node's default class whatever object is named: the name is checked for its form
// but not looked up, and nothing is stored.
int doBindMC(dsUint32_t h, S_qelObjName* name, qelSendType st, mcBindKey* key) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    if (!name || !key) return QEL_RC_NULL_ARG;
    if (!backupSendType(st)) return QEL_RC_INVALID_TYPE;
    std::string fs, hl, ll;
    if (!validName(name, fs, hl, ll)) return QEL_RC_INVALID_NAME;
    std::string mc, dest;
    if ((rc = defaultMc(*l.s, mc)) != 0 || (rc = mcExists(*l.s->db, mc, &dest)) != 0) return rc;
    dsUint16_t v = key->stVersion;
    // The key is cleared only once both lookups have succeeded, so after an error the caller's
    // structure is as it was.
    std::memset(key, 0, sizeof *key);
    key->stVersion = v ? v : mcBindKeyVersion;
    copyText(key->mcName, sizeof key->mcName, mc);
    key->backup_cg_exists = 1;
    copyText(key->backup_copy_dest, sizeof key->backup_copy_dest, dest);
    key->backupCopyGroup = 1;
    return 0;
}

// Open and add only set a role for the next doSendObj, while close, assign and remove are staged
// for recordCommit. Leaders and members are looked up in the catalog, so they must come from an
// earlier commit; an object sent in this transaction is not found.
int doGroupHandler(qelGroupHandlerIn_t* in, qelGroupHandlerOut_t* out) {
    if (!in) return QEL_RC_NULL_ARG;
    Lease l;
    int rc = l.acquire(in->qelHandle, false);
    if (rc) return rc;
    Session& s = *l.s;
    Txn& t = s.txn;
    if (out) out->stVersion = qelGroupHandlerOutVersion;
    if (!t.active || t.cur >= 0) return QEL_RC_OUT_OF_SEQUENCE;
    if (in->groupType != QEL_GROUPTYPE_OPEN) return QEL_RC_INVALID_TYPE;
    int64_t leader = static_cast<int64_t>(from64(in->leaderObjId));
    switch (in->actionType) {
    case QEL_GROUP_ACTION_OPEN:
        t.nextGroupRole = 1;
        return 0;
    case QEL_GROUP_ACTION_ADD:
        if ((rc = nodeOwnsObject(s, leader, nullptr)) != 0) return rc;
        // The role waits for the next doSendObj; another open or add before it replaces the role.
        t.nextGroupRole = 2;
        t.nextLeader = static_cast<uint64_t>(leader);
        return 0;
    case QEL_GROUP_ACTION_CLOSE: {
        if (!in->objNameP) return QEL_RC_NULL_ARG;
        std::string fs, hl, ll;
        if (!validName(in->objNameP, fs, hl, ll)) return QEL_RC_INVALID_NAME;
        int64_t fsid = 0;
        if ((rc = lookupFs(s, fs, fsid)) != 0) return rc;
        // Matches only an active leader whose group is still open, so closing a group a second
        // time gives QEL_RC_NO_MATCH.
        Stmt q(*s.db, "SELECT objid FROM objects WHERE fsid=? AND hl=? AND ll=? AND state=1 AND group_leader=1"
                      " AND group_open=1");
        q.bind(1, fsid).bind(2, hl).bind(3, ll);
        int r;
        StagedGroupOp op{QEL_GROUP_ACTION_CLOSE, 0, {}};
        bool any = false;
        while ((r = q.step()) == SQLITE_ROW) {
            op.leader = q.i64(0);
            // Pushed as a copy, so `op` can be filled again for the next row.
            t.groupOps.push_back(op);
            any = true;
        }
        if (r != SQLITE_DONE) return mapSqlite(r);
        return any ? 0 : QEL_RC_NO_MATCH;
    }
    case QEL_GROUP_ACTION_ASSIGN:
    case QEL_GROUP_ACTION_REMOVE: {
        if ((rc = nodeOwnsObject(s, leader, nullptr)) != 0) return rc;
        const qelGetList& ml = in->memberObjList;
        if (ml.numObjId > 0 && !ml.objId) return QEL_RC_NULL_ARG;
        // Built aside and staged after the last member has passed its check: one foreign or
        // unknown id refuses the call with nothing staged.
        StagedGroupOp op{in->actionType, leader, {}};
        for (dsUint32_t i = 0; i < ml.numObjId; ++i) {
            int64_t m = static_cast<int64_t>(from64(ml.objId[i]));
            if ((rc = nodeOwnsObject(s, m, nullptr)) != 0) return rc;
            op.members.push_back(m);
        }
        t.groupOps.push_back(std::move(op));
        return 0;
    }
    default:
        return QEL_RC_INVALID_TYPE;
    }
}

}  // namespace qel
