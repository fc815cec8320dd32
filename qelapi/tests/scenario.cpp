// Test helper process: one piece of work against a repository, with a mark
// after each step that the caller was told is done (the power-cut recorder
// keeps the marks in order with the calls; without it they go nowhere).
//
//   qelapi_scenario APIDIR signon NODE PASSWORD
//   qelapi_scenario APIDIR change NODE OLD NEW
//   qelapi_scenario APIDIR backup NODE PASSWORD FS LL SIZE COUNT
//   qelapi_scenario APIDIR remove NODE PASSWORD FS LL
//
// An empty PASSWORD signs on with the password file (generate mode). A backup
// stores LL.0 ... LL.<COUNT-1>, each in its own transaction, LL.k holding
// pattern(SIZE, k + 1) of the tests; a removal removes every version of LL.
// Exit status: 0, or 10 + the step that failed (code on stderr).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qelapi/qelapi.h"
#include "qelapi/qelrecord.h"
#include "qelapi/tests/pattern.h"

namespace {

void mark(const std::string& text) { qel::rec::mark(text); }

int failAt(int step, const char* what, int rc) {
    std::fprintf(stderr, "scenario: %s failed with %d\n", what, rc);
    return 10 + step;
}

S_qelObjName nameOf(const std::string& fs, const std::string& ll) {
    S_qelObjName n;
    std::memset(&n, 0, sizeof n);
    std::snprintf(n.fs, sizeof n.fs, "%s", fs.c_str());
    std::snprintf(n.hl, sizeof n.hl, "/");
    std::snprintf(n.ll, sizeof n.ll, "%s", ll.c_str());
    n.objType = QEL_OBJ_FILE;
    return n;
}

int backup(dsUint32_t h, const std::string& fs, const std::string& ll, size_t size, int count) {
    S_regFSData reg;
    std::memset(&reg, 0, sizeof reg);
    reg.stVersion = regFSDataVersion;
    std::string f = fs;
    reg.fsName = &f[0];
    reg.fsType = const_cast<char*>("ORACLE");
    int rc = qelRegisterFS(h, &reg);
    if (rc && rc != QEL_RC_FS_EXISTS) return failAt(2, "qelRegisterFS", rc);
    for (int k = 0; k < count; ++k) {
        std::string name = ll + "." + std::to_string(k);
        S_qelObjName n = nameOf(fs, name);
        std::string data = qeltest::pattern(size, static_cast<unsigned>(k + 1));
        if ((rc = qelBeginTxn(h)) != 0) return failAt(3, "qelBeginTxn", rc);
        ObjAttr attr;
        std::memset(&attr, 0, sizeof attr);
        attr.stVersion = ObjAttrVersion;
        attr.sizeEstimate.lo = static_cast<dsUint32_t>(size);
        if ((rc = qelSendObj(h, stBackupMountWait, nullptr, &n, &attr, nullptr)) != 0)
            return failAt(4, "qelSendObj", rc);
        for (size_t off = 0; off < data.size(); off += 65536) {
            DataBlk b;
            std::memset(&b, 0, sizeof b);
            b.stVersion = DataBlkVersion;
            b.bufferLen = static_cast<dsUint32_t>(std::min<size_t>(65536, data.size() - off));
            b.bufferPtr = &data[off];
            if ((rc = qelSendData(h, &b)) != 0) return failAt(5, "qelSendData", rc);
        }
        if ((rc = qelEndSendObj(h)) != 0) return failAt(6, "qelEndSendObj", rc);
        dsUint16_t reason = 0;
        if ((rc = qelEndTxn(h, QEL_VOTE_COMMIT, &reason)) != 0) return failAt(7, "qelEndTxn", rc);
        mark("acked " + name);
    }
    return 0;
}

int removeAll(dsUint32_t h, const std::string& fs, const std::string& ll) {
    S_qelObjName n = nameOf(fs, ll);
    qryBackupData q;
    std::memset(&q, 0, sizeof q);
    q.stVersion = qryBackupDataVersion;
    q.objName = &n;
    q.owner = const_cast<char*>("");
    q.objState = QEL_ANY_MATCH;
    int rc = qelBeginQuery(h, qtBackup, &q);
    if (rc) return failAt(3, "qelBeginQuery", rc);
    std::vector<dsStruct64_t> ids;
    for (;;) {
        S_qryRespBackupData r;
        std::memset(&r, 0, sizeof r);
        r.stVersion = qryRespBackupDataVersion;
        DataBlk b;
        std::memset(&b, 0, sizeof b);
        b.stVersion = DataBlkVersion;
        b.bufferLen = sizeof r;
        b.bufferPtr = reinterpret_cast<char*>(&r);
        if (qelGetNextQObj(h, &b) != QEL_RC_MORE_DATA) break;
        ids.push_back(r.objId);
    }
    qelEndQuery(h);
    if ((rc = qelBeginTxn(h)) != 0) return failAt(4, "qelBeginTxn", rc);
    for (const dsStruct64_t& id : ids) {
        qelDelInfo del;
        std::memset(&del, 0, sizeof del);
        del.backIDInfo.stVersion = delInfoVersion;
        del.backIDInfo.objId = id;
        if ((rc = qelDeleteObj(h, dtBackupID, del)) != 0) return failAt(5, "qelDeleteObj", rc);
    }
    dsUint16_t reason = 0;
    if ((rc = qelEndTxn(h, QEL_VOTE_COMMIT, &reason)) != 0) return failAt(6, "qelEndTxn", rc);
    mark("removed " + ll);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    std::string mode = argv[2];
    S_envSetUp env;
    std::memset(&env, 0, sizeof env);
    env.stVersion = envSetUpVersion;
    std::snprintf(env.qeliDir, sizeof env.qeliDir, "%s", argv[1]);
    int rc = qelSetUp(1, &env);
    if (rc) return failAt(0, "qelSetUp", rc);
    qelInitExIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelInitExInVersion;
    in.clientNodeNameP = argv[3];
    in.clientPasswordP = argv[4];
    qelInitExOut_t out;
    std::memset(&out, 0, sizeof out);
    dsUint32_t h = 0;
    for (int i = 0; i < 5; ++i)
        if ((rc = qelInitEx(&h, &in, &out)) != QEL_RC_BUSY) break;
    if (rc) return failAt(1, "qelInitEx", rc);
    mark("signed on");
    if (mode == "change" && argc >= 6) {
        if ((rc = qelChangePW(h, argv[4], argv[5])) != 0) return failAt(2, "qelChangePW", rc);
        mark("changed");
    } else if (mode == "backup" && argc >= 9) {
        if ((rc = backup(h, argv[5], argv[6], std::strtoul(argv[7], nullptr, 10), std::atoi(argv[8]))) != 0) return rc;
    } else if (mode == "remove" && argc >= 7) {
        if ((rc = removeAll(h, argv[5], argv[6])) != 0) return rc;
    } else if (mode != "signon") {
        return 2;
    }
    qelTerminate(h);
    qelCleanUp(1);
    return 0;
}
