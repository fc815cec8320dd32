// Queries, restores and access rules.
//
// A query reads its rows at qelBeginQuery and hands them out one per
// qelGetNextQObj, so that no catalog transaction stays open between calls.
#include "qelapi/qelquery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "qelapi/qelcore.h"
#include "qelapi/qelopts.h"
#include "qelapi/qelsys.h"
#include "qelapi/qelutil.h"
#include "qelapi/qelread.h"

namespace qel {

namespace {

// Without wildcards the pattern has to equal the value; globMatch is not asked.
bool nameMatches(const std::string& pattern, const std::string& value) {
    return hasWildcard(pattern) ? globMatch(pattern.c_str(), value.c_str()) : pattern == value;
}

// Fills s.query.objs with the objects of one file space that fit name, owner, state and point in
// time. Exact name parts and the state go into the SQL, the other tests run on the rows as they
// come. Rows read before an error stay in the query, so the caller has to drop it, as doBeginQuery
// does.
int loadObjects(Session& s, int type, const S_qelObjName* name, const char* ownerP, int state, int64_t pit) {
    Query& q = s.query;
    std::string fs, hl, ll;
    if (!validText(name->fs, sizeof name->fs, fs) || !validText(name->hl, sizeof name->hl, hl) ||
        !validText(name->ll, sizeof name->ll, ll))
        return QEL_RC_INVALID_NAME;
    int64_t fsid = 0;
    // The name is settled to a single file space id here. The rows therefore carry no file space
    // name, and the fill functions take it from q.fs.
    int rc = lookupFs(s, fs, fsid);
    if (rc) return rc;
    // A null ownerP leaves owner empty, and an empty owner switches the owner test in the loop
    // off.
    std::string owner = ownerP ? fixedText(ownerP, QEL_MAX_ID_LENGTH + 1) : std::string();
    std::string sql =
        "SELECT o.objid, o.hl, o.ll, o.objtype, o.owner, o.mc, o.state, o.ins_date, o.deact_date, o.size,"
        " o.objinfo, COALESCE(m.ret_extra, 0) FROM objects o LEFT JOIN mgmtclasses m ON m.name=o.mc"
        " WHERE o.fsid=?1";
    // An exact part becomes a condition that the index objects_by_name can serve; a part with
    // wildcards fetches more rows and is matched in the loop. With hl "/home" and ll "*" the text
    // gets ?2 but no ?3, and only ll goes through globMatch.
    bool exactHl = !hasWildcard(hl), exactLl = !hasWildcard(ll);
    if (exactHl) sql += " AND o.hl=?2";
    if (exactLl) sql += " AND o.ll=?3";
    // Other values, such as QEL_ANY_MATCH, add no condition. The parameters are numbered, so each
    // keeps its place when another is left out; the binds below must repeat exactly the tests made
    // here.
    if (state == QEL_ACTIVE || state == QEL_INACTIVE) sql += " AND o.state=?4";
    // A group query sees only the active leaders of groups whose group_open is set.
    if (type == qtBackupGroups) sql += " AND o.group_leader=1 AND o.group_open=1 AND o.state=1";
    sql += " ORDER BY o.objid";
    Stmt st(*s.db, sql.c_str());
    st.bind(1, fsid);
    if (exactHl) st.bind(2, hl);
    if (exactLl) st.bind(3, ll);
    if (state == QEL_ACTIVE || state == QEL_INACTIVE) st.bind(4, state);
    int r;
    // Both 0 and QEL_OBJ_ANY_TYPE in the name stand for every object type.
    int wantType = name->objType;
    while ((r = st.step()) == SQLITE_ROW) {
        ObjRow o;
        o.id = st.i64(0);
        o.hl = st.text(1);
        o.ll = st.text(2);
        o.objtype = static_cast<int>(st.i64(3));
        o.owner = st.text(4);
        o.mc = st.text(5);
        o.state = static_cast<int>(st.i64(6));
        o.ins = st.i64(7);
        o.deact = st.i64(8);
        o.size = st.i64(9);
        o.objinfo = st.blob(10);
        // An active object has no expiry date. An inactive one expires ret_extra days after it was
        // deactivated: with deact 1000000 and 30 days that is 1000000 + 30 * 86400 = 3592000. If
        // its class is gone from mgmtclasses, the COALESCE gives 0 days and the expiry equals the
        // deactivation date.
        o.exp = o.state == QEL_ACTIVE ? 0 : o.deact + st.i64(11) * 86400;
        if (!exactHl && !globMatch(hl.c_str(), o.hl.c_str())) continue;
        if (!exactLl && !globMatch(ll.c_str(), o.ll.c_str())) continue;
        if (!owner.empty() && owner != o.owner) continue;
        if (wantType != 0 && wantType != QEL_OBJ_ANY_TYPE && wantType != o.objtype) continue;
        // Keeps what was current at pit: stored at or before it and not yet deactivated. An object
        // stored at 100 and deactivated at 200 is found for 100 to 199, but not for 99 or 200. A
        // pit of 0 switches the test off.
        if (pit > 0 && (o.ins > pit || (o.deact != 0 && o.deact <= pit))) continue;
        q.objs.push_back(std::move(o));
    }
    // The loop ends at the first result that is not a row; anything but SQLITE_DONE means that the
    // list is incomplete.
    if (r != SQLITE_DONE) return mapSqlite(r);
    q.fs = fs;
    return 0;
}

// Fills s.query.fss with the file spaces of the session's own node. The SQL picks the node and the
// pattern is tested on the rows, so one fixed statement serves exact names and wildcards alike.
int loadFilespaces(Session& s, const char* pattern) {
    std::string pat;
    if (!validText(pattern, QEL_MAX_FSNAME_LENGTH + 1, pat)) return QEL_RC_INVALID_NAME;
    Stmt st(*s.db,
            "SELECT fsid, name, type, info, occupancy, capacity, dbsize, reg_date, back_start, back_complete"
            " FROM filespaces WHERE node=? ORDER BY fsid");
    st.bind(1, s.node);
    int r;
    while ((r = st.step()) == SQLITE_ROW) {
        FsRow f;
        f.fsid = st.i64(0);
        f.name = st.text(1);
        // Tested before the other columns are read, so a row that does not fit costs no further
        // copies.
        if (!nameMatches(pat, f.name)) continue;
        f.type = st.text(2);
        f.info = st.blob(3);
        f.occupancy = st.i64(4);
        f.capacity = st.i64(5);
        f.dbsize = st.i64(6);
        f.regDate = st.i64(7);
        f.backStart = st.i64(8);
        f.backComplete = st.i64(9);
        s.query.fss.push_back(std::move(f));
    }
    return r == SQLITE_DONE ? 0 : mapSqlite(r);
}

// Fills s.query.mcs. Classes belong to no node, so there is no node condition; a null or empty
// pattern lists them all.
int loadClasses(Session& s, const char* pattern) {
    std::string pat;
    if (pattern && !validText(pattern, QEL_MAX_MC_NAME_LENGTH + 1, pat)) return QEL_RC_MC_NOT_FOUND;
    // The pattern is raised to upper case but the stored name is not, so a match counts on names
    // stored in upper case, as the schema's DEFAULT is.
    pat = upper(pat);
    Stmt st(*s.db,
            "SELECT name, descr, dest, ver_exists, ver_deleted, ret_extra, ret_only FROM mgmtclasses ORDER BY name");
    int r;
    while ((r = st.step()) == SQLITE_ROW) {
        McRow m;
        m.name = st.text(0);
        if (!pat.empty() && !nameMatches(pat, m.name)) continue;
        m.descr = st.text(1);
        m.dest = st.text(2);
        m.verExists = static_cast<int>(st.i64(3));
        m.verDeleted = static_cast<int>(st.i64(4));
        m.retExtra = static_cast<int>(st.i64(5));
        m.retOnly = static_cast<int>(st.i64(6));
        s.query.mcs.push_back(std::move(m));
    }
    return r == SQLITE_DONE ? 0 : mapSqlite(r);
}

// Limits a catalog number to what the 16-bit reply field holds: -1 becomes 0 and 70000 becomes
// 65535, where a bare cast would turn 70000 into 4464.
dsUint16_t clamp16(int v) { return static_cast<dsUint16_t>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); }

// Builds the reply for backup and group queries. The struct is cleared first, so fields not set
// here read as zero and old contents of the caller's buffer do not show through.
void fillBackup(const Query& q, const ObjRow& o, S_qryRespBackupData* r) {
    std::memset(r, 0, sizeof *r);
    r->stVersion = qryRespBackupDataVersion;
    copyText(r->objName.fs, sizeof r->objName.fs, q.fs);
    copyText(r->objName.hl, sizeof r->objName.hl, o.hl);
    copyText(r->objName.ll, sizeof r->objName.ll, o.ll);
    r->objName.objType = static_cast<dsUint8_t>(o.objtype);
    r->copyGroup = 1;
    copyText(r->mcName, sizeof r->mcName, o.mc);
    copyText(r->owner, sizeof r->owner, o.owner);
    r->objId = to64(static_cast<uint64_t>(o.id));
    r->mediaClass = QEL_MEDIA_FIXED;
    r->objState = static_cast<dsUint8_t>(o.state);
    r->insDate = toDate(o.ins);
    r->expDate = toDate(o.exp);
    r->deactDate = toDate(o.deact);
    r->sizeEstimate = to64(static_cast<uint64_t>(o.size));
    // The restore order is the object id, high half before low half, which agrees with the ORDER
    // BY of loadObjects.
    r->restoreOrderExt[3] = r->objId.hi;
    r->restoreOrderExt[4] = r->objId.lo;
    // Longer object info is cut to the field, and objInfolen tells the length after the cut.
    size_t n = std::min(o.objinfo.size(), sizeof r->objInfo);
    std::memcpy(r->objInfo, o.objinfo.data(), n);
    r->objInfolen = static_cast<dsUint16_t>(n);
}

// The short reply for active objects. It leaves out owner, state, object info and the expiry and
// deactivation dates; the query loads active rows alone, for which the state is known beforehand.
void fillActive(const Query& q, const ObjRow& o, S_qryARespBackupData* r) {
    std::memset(r, 0, sizeof *r);
    r->stVersion = qryARespBackupDataVersion;
    copyText(r->objName.fs, sizeof r->objName.fs, q.fs);
    copyText(r->objName.hl, sizeof r->objName.hl, o.hl);
    copyText(r->objName.ll, sizeof r->objName.ll, o.ll);
    r->objName.objType = static_cast<dsUint8_t>(o.objtype);
    r->copyGroup = 1;
    copyText(r->mcName, sizeof r->mcName, o.mc);
    r->objId = to64(static_cast<uint64_t>(o.id));
    r->insDate = toDate(o.ins);
    r->sizeEstimate = to64(static_cast<uint64_t>(o.size));
}

void fillFs(const FsRow& f, S_qryRespFSData* r) {
    std::memset(r, 0, sizeof *r);
    r->stVersion = qryRespFSDataVersion;
    copyText(r->fsName, sizeof r->fsName, f.name);
    copyText(r->fsType, sizeof r->fsType, f.type);
    r->occupancy = to64(static_cast<uint64_t>(f.occupancy));
    r->capacity = to64(static_cast<uint64_t>(f.capacity));
    // The info is binary and may hold zero bytes, so it goes out with a length and is cut if it is
    // longer than the field.
    size_t n = std::min(f.info.size(), sizeof r->fsAttr.unixFSAttr.fsInfo);
    std::memcpy(r->fsAttr.unixFSAttr.fsInfo, f.info.data(), n);
    r->fsAttr.unixFSAttr.fsInfoLength = static_cast<dsUint16_t>(n);
    r->backStartDate = toDate(f.backStart);
    r->backCompleteDate = toDate(f.backComplete);
    r->regDate = toDate(f.regDate);
    r->dbSize = to64(static_cast<uint64_t>(f.dbsize));
    r->fsId = static_cast<dsUint32_t>(f.fsid);
}

void fillMc(const McRow& m, S_qryRespMCDetailData* r) {
    std::memset(r, 0, sizeof *r);
    r->stVersion = qryRespMCDetailDataVersion;
    copyText(r->mcName, sizeof r->mcName, m.name);
    copyText(r->mcDesc, sizeof r->mcDesc, m.descr);
    // The catalog has no column for a copy group name; every class reports this one.
    copyText(r->bcgName, sizeof r->bcgName, "STANDARD");
    r->bcgVerDataExst = clamp16(m.verExists);
    r->bcgVerDataDltd = clamp16(m.verDeleted);
    r->bcgRetXtraVers = clamp16(m.retExtra);
    r->bcgRetOnlyVers = clamp16(m.retOnly);
    copyText(r->bcgDestName, sizeof r->bcgDestName, m.dest);
}

}  // namespace

// Loads the whole result into the session and marks the query active as the last step. After a
// failure the session has no active query, so the caller can begin again without doEndQuery.
int doBeginQuery(dsUint32_t h, qelQueryType type, void* rec) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Session& s = *l.s;
    if (!rec) return QEL_RC_NULL_ARG;
    // A session does one thing at a time: a query cannot start while another query or a restore is
    // open, or while s.txn.cur is 0 or more.
    if (s.query.active || s.get.active || s.txn.cur >= 0) return QEL_RC_OUT_OF_SEQUENCE;
    s.query = Query();
    s.query.type = type;
    switch (type) {
    case qtBackup: {
        auto* r = static_cast<qryBackupData*>(rec);
        // A lower structure version is accepted, a higher one refused, since its layout is not
        // known here.
        if (r->stVersion > qryBackupDataVersion) return QEL_RC_BAD_VERSION;
        if (!r->objName) return QEL_RC_NULL_ARG;
        // The caller's 0xFF means any state and 0 means active; other values pass through and must
        // lie in the range tested next.
        int state = r->objState == 0xFF ? QEL_ANY_MATCH : r->objState == 0 ? QEL_ACTIVE : r->objState;
        if (state < QEL_ACTIVE || state > QEL_ANY_MATCH) return QEL_RC_INVALID_TYPE;
        // These rows are read within this call, so the caller's record is not needed by
        // doGetNextQObj.
        rc = loadObjects(s, type, r->objName, r->owner, state, fromDate(r->pitDate));
        break;
    }
    case qtBackupActive: {
        auto* r = static_cast<qryABackupData*>(rec);
        if (r->stVersion > qryABackupDataVersion) return QEL_RC_BAD_VERSION;
        if (!r->objName) return QEL_RC_NULL_ARG;
        // The active query has neither an owner nor a point in time: null and 0 switch those tests
        // off.
        rc = loadObjects(s, type, r->objName, nullptr, QEL_ACTIVE, 0);
        break;
    }
    case qtBackupGroups: {
        auto* r = static_cast<qryGroupData*>(rec);
        if (r->stVersion > qryGroupDataVersion) return QEL_RC_BAD_VERSION;
        if (!r->objName) return QEL_RC_NULL_ARG;
        rc = loadObjects(s, type, r->objName, r->owner, QEL_ACTIVE, 0);
        break;
    }
    case qtFilespace: {
        auto* r = static_cast<qryFSData*>(rec);
        if (r->stVersion > qryFSDataVersion) return QEL_RC_BAD_VERSION;
        if (!r->fsName) return QEL_RC_NULL_ARG;
        rc = loadFilespaces(s, r->fsName);
        break;
    }
    case qtMC: {
        auto* r = static_cast<qryMCData*>(rec);
        if (r->stVersion > qryMCDataVersion) return QEL_RC_BAD_VERSION;
        // mcName is the one name that may be null here; loadClasses then lists all classes.
        rc = loadClasses(s, r->mcName);
        break;
    }
    default:
        return QEL_RC_INVALID_TYPE;
    }
    // A load that failed halfway may have left rows behind; they go with the query.
    if (rc) {
        s.query = Query();
        return rc;
    }
    s.query.active = true;
    return 0;
}

// Hands out the row at q.pos and moves on. The last row also comes with QEL_RC_MORE_DATA; the end
// shows at the call after it. A refused call leaves the position alone.
int doGetNextQObj(dsUint32_t h, DataBlk* blk) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Query& q = l.s->query;
    if (!q.active) return QEL_RC_OUT_OF_SEQUENCE;
    if (!blk) return QEL_RC_NULL_ARG;
    blk->numBytes = 0;
    if (!blk->bufferPtr) return QEL_RC_NULL_BUFFER;
    // An empty result gives QEL_RC_NO_MATCH at the first call and QEL_RC_FINISHED at later ones.
    // After at least one row the first flag is already down, so the end is QEL_RC_FINISHED at
    // once.
    if (q.pos >= q.size()) {
        bool first = q.first;
        q.first = false;
        return first ? QEL_RC_NO_MATCH : QEL_RC_FINISHED;
    }
    // The reply struct depends on the query type, and this choice must agree with the switch
    // below, which writes into the buffer after the check of its length. Group queries share the
    // struct of qtBackup.
    size_t need = q.type == qtFilespace      ? sizeof(S_qryRespFSData)
                  : q.type == qtMC           ? sizeof(S_qryRespMCDetailData)
                  : q.type == qtBackupActive ? sizeof(S_qryARespBackupData)
                                             : sizeof(S_qryRespBackupData);
    // The row is not used up: a call with a larger buffer gets the same one.
    if (blk->bufferLen < need) return QEL_RC_BUFFER_TOO_SMALL;
    void* p = blk->bufferPtr;
    switch (q.type) {
    case qtFilespace: fillFs(q.fss[q.pos], static_cast<S_qryRespFSData*>(p)); break;
    case qtMC: fillMc(q.mcs[q.pos], static_cast<S_qryRespMCDetailData*>(p)); break;
    case qtBackupActive: fillActive(q, q.objs[q.pos], static_cast<S_qryARespBackupData*>(p)); break;
    default: fillBackup(q, q.objs[q.pos], static_cast<S_qryRespBackupData*>(p)); break;
    }
    ++q.pos;
    q.first = false;
    blk->numBytes = static_cast<dsUint32_t>(need);
    return QEL_RC_MORE_DATA;
}

// May be called before all rows were fetched; the rest is dropped with the query.
int doEndQuery(dsUint32_t h) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    if (!l.s->query.active) return QEL_RC_OUT_OF_SEQUENCE;
    l.s->query = Query();
    return 0;
}

// Opens a restore for a list of object ids. Nothing is looked up in the catalog yet; an id that
// does not exist shows at its doGetObj.
int doBeginGetData(dsUint32_t h, qelGetType type, qelGetList* list) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Session& s = *l.s;
    if (s.get.active || s.query.active || s.txn.cur >= 0) return QEL_RC_OUT_OF_SEQUENCE;
    if (type != gtBackup) return QEL_RC_INVALID_TYPE;
    if (!list) return QEL_RC_NULL_ARG;
    if (list->stVersion > qelGetListVersion) return QEL_RC_BAD_VERSION;
    if (list->numObjId == 0) return QEL_RC_INVALID_PARM;
    if (!list->objId) return QEL_RC_NULL_ARG;
    s.get = Get();
    // The ids are copied, so the caller's list need not outlive the call.
    for (dsUint32_t i = 0; i < list->numObjId; ++i) s.get.ids.push_back(from64(list->objId[i]));
    s.get.active = true;
    return 0;
}

namespace {

// Fills the buffer with the object's next bytes, every one checked before it is handed out.
int readInto(Get& g, DataBlk* blk) {
    size_t got = 0;
    ObjectReader::Result r = g.reader.read(reinterpret_cast<unsigned char*>(blk->bufferPtr), blk->bufferLen, got);
    blk->numBytes = static_cast<dsUint32_t>(got);
    switch (r) {
    case ObjectReader::kMore: return QEL_RC_MORE_DATA;
    case ObjectReader::kLast: return QEL_RC_FINISHED;
    case ObjectReader::kDamaged: return QEL_RC_CHECKSUM;
    case ObjectReader::kMissing: return QEL_RC_DATA_MISSING;
    default: return QEL_RC_REPOSITORY_IO;
    }
}

}  // namespace

int doGetObj(dsUint32_t h, dsStruct64_t* idP, DataBlk* blk) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Session& s = *l.s;
    Get& g = s.get;
    if (!g.active || g.objOpen) return QEL_RC_OUT_OF_SEQUENCE;
    if (!idP) return QEL_RC_NULL_ARG;
    if (blk && !blk->bufferPtr && blk->bufferLen) return QEL_RC_NULL_BUFFER;
    uint64_t id = from64(*idP);
    if (std::find(g.ids.begin(), g.ids.end(), id) == g.ids.end()) return QEL_RC_INVALID_PARM;
    int64_t size = 0, crc = 0;
    std::string sums;
    {
        Stmt q(*s.db,
               "SELECT o.size, o.crc, o.sums FROM objects o JOIN filespaces f ON f.fsid=o.fsid WHERE o.objid=? AND"
               " f.node=?");
        q.bind(1, static_cast<int64_t>(id)).bind(2, s.node);
        int r = q.step();
        if (r == SQLITE_DONE) return QEL_RC_NO_MATCH;
        if (r != SQLITE_ROW) return mapSqlite(r);
        size = q.i64(0);
        crc = q.i64(1);
        sums = q.blob(2);
    }
    int fd = openRegular(dataPath(s.repo, id), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT || errno == EINVAL || errno == ELOOP ? QEL_RC_DATA_MISSING : QEL_RC_REPOSITORY_IO;
    struct stat st;
    if (sys::fstat(fd, &st) != 0 || st.st_size != size) {
        sys::close(fd);
        return QEL_RC_DATA_MISSING;
    }
    if (!g.reader.open(fd, static_cast<uint64_t>(size), static_cast<uint32_t>(crc), sums)) {
        sys::close(fd);
        return QEL_RC_CHECKSUM;  // the catalog's checksums cannot be this object's
    }
    sys::fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    g.fd = fd;
    g.objOpen = true;
    if (blk && blk->bufferLen > 0) {
        rc = readInto(g, blk);
        if (rc != QEL_RC_MORE_DATA && rc != QEL_RC_FINISHED) return rc;
    } else if (blk) {
        blk->numBytes = 0;
    }
    return QEL_RC_MORE_DATA;  // the object is open, its data follows (also when it is empty)
}

// Continues the open object where the last block ended; the position lives in the session's Get,
// not in the file descriptor.
int doGetData(dsUint32_t h, DataBlk* blk) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Get& g = l.s->get;
    if (!g.active || !g.objOpen) return QEL_RC_OUT_OF_SEQUENCE;
    if (!blk) return QEL_RC_NULL_ARG;
    blk->numBytes = 0;
    if (!blk->bufferPtr) return QEL_RC_NULL_BUFFER;
    return readInto(g, blk);
}

int doEndGetObj(dsUint32_t h) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Get& g = l.s->get;
    if (!g.active || !g.objOpen) return QEL_RC_OUT_OF_SEQUENCE;
    sys::close(g.fd);
    g.fd = -1;
    g.objOpen = false;
    return 0;
}

int doEndGetData(dsUint32_t h) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    Get& g = l.s->get;
    if (!g.active) return QEL_RC_OUT_OF_SEQUENCE;
    if (g.fd >= 0) sys::close(g.fd);
    g = Get();
    return 0;
}

// Stores a rule for the session's node. The table has no unique key over the names, so the same
// grant made twice gives two rules, each to be deleted by its own number.
int doSetAccess(dsUint32_t h, qelAccessType type, S_qelObjName* name, const char* node, const char* owner) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    if (!name || !node) return QEL_RC_NULL_ARG;
    if (type != atBackup) return QEL_RC_INVALID_TYPE;
    std::string fs, hl, ll, n, o;
    if (!validText(name->fs, sizeof name->fs, fs) || !validText(name->hl, sizeof name->hl, hl) ||
        !validText(name->ll, sizeof name->ll, ll))
        return QEL_RC_INVALID_NAME;
    if (!validText(node, QEL_MAX_ID_LENGTH + 1, n) || (owner && !validText(owner, QEL_MAX_ID_LENGTH + 1, o)))
        return QEL_RC_NAME_TOO_LONG;
    Stmt q(*l.s->db, "INSERT INTO access(node, type, fs, hl, ll, to_node, to_owner) VALUES(?,?,?,?,?,?,?)");
    q.bind(1, l.s->node).bind(2, static_cast<int64_t>(type)).bind(3, fs).bind(4, hl).bind(5, ll);
    // The receiving node is stored in upper case, the owner as given; without an owner the column
    // holds empty text.
    q.bind(6, upper(n)).bind(7, o);
    return q.run();
}

// Deletes a rule of the session's own node. The scope is declared before the statement, so the
// statement is given back first and the sync level drops last.
int doDeleteAccess(dsUint32_t h, dsUint32_t rule) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    DurableScope durable(*l.s->db);  // a withdrawn grant stays withdrawn
    Stmt q(*l.s->db, "DELETE FROM access WHERE rule=? AND node=?");
    q.bind(1, static_cast<int64_t>(rule)).bind(2, l.s->node);
    if ((rc = q.run()) != 0) return rc;
    // A number that does not exist and one that belongs to another node look the same to the
    // caller.
    return sqlite3_changes(l.s->db->handle()) ? 0 : QEL_RC_NO_MATCH;
}

// Returns a pointer into the session, not a copy for the caller to free. The new list is built
// aside and replaces the old one once complete, so a failed call leaves the earlier list in place.
int doQueryAccess(dsUint32_t h, qryRespAccessData** list, dsUint16_t* count) {
    Lease l;
    int rc = l.acquire(h, false);
    if (rc) return rc;
    if (!list || !count) return QEL_RC_NULL_ARG;
    Session& s = *l.s;
    std::vector<qryRespAccessData> rows;
    Stmt q(*s.db, "SELECT rule, type, fs, hl, ll, to_node, to_owner FROM access WHERE node=? ORDER BY rule");
    q.bind(1, s.node);
    int r;
    // Stops at 65535 rows, the most that the 16-bit count can tell. r is then still SQLITE_ROW,
    // which the check after the loop lets pass.
    while ((r = q.step()) == SQLITE_ROW && rows.size() < 0xFFFF) {
        qryRespAccessData a;
        std::memset(&a, 0, sizeof a);
        a.stVersion = qryRespAccessDataVersion;
        a.ruleNumber = static_cast<dsUint32_t>(q.i64(0));
        a.accessType = static_cast<qelAccessType>(q.i64(1));
        copyText(a.objName.fs, sizeof a.objName.fs, q.text(2));
        copyText(a.objName.hl, sizeof a.objName.hl, q.text(3));
        copyText(a.objName.ll, sizeof a.objName.ll, q.text(4));
        copyText(a.node, sizeof a.node, q.text(5));
        copyText(a.owner, sizeof a.owner, q.text(6));
        rows.push_back(a);
    }
    if (r != SQLITE_DONE && r != SQLITE_ROW) return mapSqlite(r);
    s.access = std::move(rows);  // kept until the next query or the end of the session
    *list = s.access.empty() ? nullptr : s.access.data();
    *count = static_cast<dsUint16_t>(s.access.size());
    return 0;
}

}  // namespace qel
