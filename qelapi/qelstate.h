// Process state of the API library: set-up, sessions and their transactions.
#ifndef QELAPI_QELSTATE_H
#define QELAPI_QELSTATE_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qelapi/qelapi.h"
#include "qelapi/qelopts.h"
#include "qelapi/qelread.h"
#include "qelapi/qelrepo.h"

namespace qel {

struct StagedObj {
    uint64_t id = 0;
    std::string stage;  // staging file
    int fd = -1;
    SumWriter sums;  // the checksums of the data sent
    uint64_t size = 0;
    uint64_t queued = 0;   // bytes from the start already handed to write-back
    uint64_t dropped = 0;  // bytes from the start written back and dropped from the page cache
    uint64_t sizeEst = 0;
    int64_t fsid = 0;
    std::string hl, ll, owner, mc, objinfo;
    int objtype = QEL_OBJ_FILE;
    bool groupLeader = false;
    uint64_t leaderId = 0;
    bool noReplace = false;  // the commit fails when the name has an active version
};

struct StagedRename {
    int64_t id;
    int64_t fsid;
    std::string hl, ll;
    bool merge;
};

struct StagedGroupOp {
    int action;          // QEL_GROUP_ACTION_CLOSE, _ASSIGN, _REMOVE
    int64_t leader;      // leader object id
    std::vector<int64_t> members;
};

struct Txn {
    bool active = false;
    bool doomed = false;
    dsUint16_t reason = 0;
    std::vector<StagedObj> objs;
    int cur = -1;                      // index of the object being sent
    std::vector<int64_t> deact;        // delete by name: versions to make inactive
    std::vector<int64_t> removes;      // delete by id
    std::vector<StagedRename> renames;
    std::vector<StagedGroupOp> groupOps;
    int nextGroupRole = 0;             // 1: next object opens a group; 2: joins `nextLeader`
    uint64_t nextLeader = 0;
    size_t count() const { return objs.size() + deact.size() + removes.size() + renames.size(); }
};

struct ObjRow {
    int64_t id = 0;
    std::string hl, ll, owner, mc, objinfo;
    int objtype = 0, state = 0;
    int64_t ins = 0, deact = 0, size = 0, exp = 0;
};

struct FsRow {
    int64_t fsid = 0;
    std::string name, type, info;
    int64_t occupancy = 0, capacity = 0, dbsize = 0, regDate = 0, backStart = 0, backComplete = 0;
};

struct McRow {
    std::string name, descr, dest;
    int verExists = 0, verDeleted = 0, retExtra = 0, retOnly = 0;
};

struct Query {
    bool active = false;
    int type = 0;
    std::string fs;
    std::vector<ObjRow> objs;
    std::vector<FsRow> fss;
    std::vector<McRow> mcs;
    size_t pos = 0;
    bool first = true;
    size_t size() const { return type == qtFilespace ? fss.size() : type == qtMC ? mcs.size() : objs.size(); }
};

struct Get {
    bool active = false;
    std::vector<uint64_t> ids;
    bool objOpen = false;
    int fd = -1;
    ObjectReader reader;  // of the open object
};

struct Session {
    std::mutex mu;
    dsUint32_t handle = 0;
    std::unique_ptr<Db> db;
    std::string repo;
    ClientOptions opts;
    std::string node;      // node the session works for (-ASNODE target)
    std::string signNode;  // node that signed on
    std::string owner;
    std::string pwDir;
    std::string configFile;
    std::string appType;
    bool generate = false;
    bool restricted = false;
    Txn txn;
    Query query;
    Get get;
    std::vector<qryRespAccessData> access;
};

struct ProcToken {
    std::string token;
    int fd = -1;
};

// The catalog connection of an ended session, kept for the next sign-on of the same
// process to the same repository.
struct IdleDb {
    std::string repo;
    uint32_t busyMs = 0;
    std::unique_ptr<Db> db;
};

// The process's sessions, connections and lock files. All of them were opened in the
// process generation `gen` (qelsys.h): a forked child finds them inherited and drops them
// (lockGlobal) before it looks at any.
struct Global {
    std::mutex mu;
    unsigned gen = 0;
    bool setUp = false;
    std::string qeliDir, qeliConfig, logDir, logName;
    ClientOptions cli;
    dsUint32_t nextHandle = 0;
    std::unordered_map<dsUint32_t, std::shared_ptr<Session>> sessions;
    std::map<std::string, ProcToken> tokens;  // by repository
    std::vector<IdleDb> idle;
    // What a forked child dropped: kept as it was, never used or destroyed.
    std::vector<std::shared_ptr<Session>> inheritedSessions;
    std::vector<std::unique_ptr<Db>> inheritedDbs;
};

Global& global();

// Locks g.mu; what the tables hold from the process this one was forked from is dropped
// first, without a call on it: its sessions (their connections, staging files, restores)
// and idle connections stay allocated and untouched, the descriptors of its lock files are
// closed (a close never lets the parent's lock go).
std::unique_lock<std::mutex> lockGlobal(Global& g);

}  // namespace qel

#endif
