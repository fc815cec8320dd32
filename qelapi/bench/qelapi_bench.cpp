// Data-path throughput: backs up one object of MB megabytes in buffers of
// 256 KiB and restores it, printing MB/s for both directions.
//
//   qelapi_bench APIDIR NODE PASSWORD [MB]
//
// The API directory's client options must name a repository in which NODE
// is registered with PASSWORD (qeladmin create / register-node).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qelapi/qelapi.h"

// Signs a node on, sends one generated object in a single transaction, then looks the object up
// again and reads it back through the get calls. The handle from sign-on carries the session
// through all the steps, and the object id from the query is the link between the two halves. Two
// pairs of clock readings enclose the halves, so sign-on, filespace registration and the query
// stay out of both times. The process exits with 0 only if the last read reports QEL_RC_FINISHED.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: qelapi_bench APIDIR NODE PASSWORD [MB]\n");
        return 1;
    }
    size_t mb = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 256;
    const size_t buf = 256 * 1024;
    S_envSetUp env;
    std::memset(&env, 0, sizeof env);
    env.stVersion = envSetUpVersion;
    std::snprintf(env.qeliDir, sizeof env.qeliDir, "%s", argv[1]);
    int rc = qelSetUp(1, &env);
    qelInitExIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelInitExInVersion;
    in.clientNodeNameP = argv[2];
    in.clientPasswordP = argv[3];
    qelInitExOut_t out;
    dsUint32_t h = 0;
    if (rc || (rc = qelInitEx(&h, &in, &out)) != 0) {
        std::fprintf(stderr, "set-up or sign-on failed: %d\n", rc);
        return 1;
    }
    S_regFSData reg;
    std::memset(&reg, 0, sizeof reg);
    reg.stVersion = regFSDataVersion;
    reg.fsName = const_cast<char*>("/bench");
    // The result is not looked at, so the run goes on whatever registration returns.
    qelRegisterFS(h, &reg);
    std::vector<char> data(buf);
    for (size_t i = 0; i < buf; ++i) data[i] = static_cast<char>(i * 31 + 7);
    S_qelObjName name;
    std::memset(&name, 0, sizeof name);
    std::snprintf(name.fs, sizeof name.fs, "/bench");
    std::snprintf(name.hl, sizeof name.hl, "/");
    std::snprintf(name.ll, sizeof name.ll, "/object");
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.stVersion = ObjAttrVersion;
    auto t0 = std::chrono::steady_clock::now();
    qelBeginTxn(h);
    qelSendObj(h, stBackupMountWait, nullptr, &name, &attr, nullptr);
    // Four buffers of 256 KiB make one megabyte, so the default of 256 sends 1024 identical
    // buffers.
    for (size_t i = 0; i < mb * 4; ++i) {
        DataBlk b{DataBlkVersion, static_cast<dsUint32_t>(buf), 0, data.data()};
        if ((rc = qelSendData(h, &b)) != 0) return std::fprintf(stderr, "send: %d\n", rc), 1;
    }
    qelEndSendObj(h);
    dsUint16_t reason = 0;
    if ((rc = qelEndTxn(h, QEL_VOTE_COMMIT, &reason)) != 0) return std::fprintf(stderr, "commit: %d\n", rc), 1;
    // Taken after the commit, so the backup time includes making the object permanent.
    auto t1 = std::chrono::steady_clock::now();

    qryBackupData q;
    std::memset(&q, 0, sizeof q);
    q.stVersion = qryBackupDataVersion;
    q.objName = &name;
    q.objState = QEL_ACTIVE;
    S_qryRespBackupData r;
    DataBlk qb{DataBlkVersion, sizeof r, 0, reinterpret_cast<char*>(&r)};
    qelBeginQuery(h, qtBackup, &q);
    if (qelGetNextQObj(h, &qb) != QEL_RC_MORE_DATA) return std::fprintf(stderr, "query failed\n"), 1;
    qelEndQuery(h);
    // The list points into r, so r must stay alive and unchanged until the restore has ended.
    qelGetList list{qelGetListVersion, 1, &r.objId, nullptr};
    auto t2 = std::chrono::steady_clock::now();
    qelBeginGetData(h, 1, gtBackup, &list);
    qelGetObj(h, &r.objId, nullptr);
    size_t total = 0;
    do {
        DataBlk b{DataBlkVersion, static_cast<dsUint32_t>(buf), 0, data.data()};
        rc = qelGetData(h, &b);
        // Bytes are added before the return code is tested, so data that arrives with the final
        // call is counted too.
        total += b.numBytes;
    } while (rc == QEL_RC_MORE_DATA);
    qelEndGetObj(h);
    qelEndGetData(h);
    auto t3 = std::chrono::steady_clock::now();
    double s1 = std::chrono::duration<double>(t1 - t0).count(), s2 = std::chrono::duration<double>(t3 - t2).count();
    std::printf("backup  %zu MB in %.2f s: %.0f MB/s (with fsync)\n", mb, s1, mb / s1);
    std::printf("restore %zu MB in %.2f s: %.0f MB/s (rc %d)\n", total >> 20, s2, (total >> 20) / s2, rc);
    qelTerminate(h);
    qelCleanUp(1);
    return rc == QEL_RC_FINISHED ? 0 : 1;
}
