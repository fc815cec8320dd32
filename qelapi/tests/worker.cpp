// Test helper process: signs on and backs up COUNT objects of SIZE bytes, each
// in its own transaction (names LL.0 ... LL.<COUNT-1>), or stops after N
// buffers of the first object, prints READY and waits to be killed.
//
//   qelapi_worker APIDIR NODE PASSWORD FS LL SIZE COUNT [STOP_AFTER]
//
// Exit status: 0, or 10 + the step that failed (code on stderr).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qelapi/qelapi.h"
#include "qelapi/tests/pattern.h"

// Backs up a run of pattern-filled objects through the QEL client API and turns the first failure
// into an exit status. main sets up the library, signs on and registers the file space, then puts
// each object in its own transaction: begin, announce the object, send 64 KB buffers, end the
// object, commit. The handle from sign-on links the later calls, so their order is fixed. A
// failing step returns at once through failAt, which prints the API code and gives 10 plus the
// step number; an open transaction is left to end with the process.
static int failAt(int step, const char* what, int rc) {
    std::fprintf(stderr, "worker %d: %s failed with %d\n", static_cast<int>(getpid()), what, rc);
    return 10 + step;
}

int main(int argc, char** argv) {
    if (argc < 8) return 2;
    const char* apiDir = argv[1];
    char* node = argv[2];
    char* password = argv[3];
    std::string fs = argv[4], ll = argv[5];
    size_t size = std::strtoul(argv[6], nullptr, 10);
    int count = std::atoi(argv[7]);
    // Without STOP_AFTER the value is -1, which the send loop takes as no stop; 0 stops before the
    // first buffer.
    long stopAfter = argc > 8 ? std::atol(argv[8]) : -1;

    S_envSetUp env;
    std::memset(&env, 0, sizeof env);
    env.stVersion = envSetUpVersion;
    std::snprintf(env.qeliDir, sizeof env.qeliDir, "%s", apiDir);
    int rc = qelSetUp(1, &env);
    if (rc) return failAt(0, "qelSetUp", rc);
    qelInitExIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelInitExInVersion;
    in.clientNodeNameP = node;
    in.clientPasswordP = password;
    qelInitExOut_t out;
    std::memset(&out, 0, sizeof out);
    dsUint32_t h = 0;
    // Tries sign-on up to five times, without a pause, while the answer is busy. After a fifth
    // busy answer rc is still non-zero and step 1 fails.
    for (int i = 0; i < 5; ++i)
        if ((rc = qelInitEx(&h, &in, &out)) != QEL_RC_BUSY) break;
    if (rc) return failAt(1, "qelInitEx", rc);
    S_regFSData reg;
    std::memset(&reg, 0, sizeof reg);
    reg.stVersion = regFSDataVersion;
    reg.fsName = &fs[0];
    reg.fsType = const_cast<char*>("ORACLE");
    rc = qelRegisterFS(h, &reg);
    // A file space left by an earlier run is accepted, so the worker can be repeated on the same
    // node.
    if (rc && rc != QEL_RC_FS_EXISTS) return failAt(2, "qelRegisterFS", rc);

    const size_t buf = 65536;
    for (int k = 0; k < count; ++k) {
        S_qelObjName name;
        std::memset(&name, 0, sizeof name);
        std::snprintf(name.fs, sizeof name.fs, "%s", fs.c_str());
        std::snprintf(name.hl, sizeof name.hl, "/");
        std::snprintf(name.ll, sizeof name.ll, "%s.%d", ll.c_str(), k);
        name.objType = QEL_OBJ_FILE;
        std::string data = qeltest::pattern(size, static_cast<unsigned>(k + 1));
        if ((rc = qelBeginTxn(h)) != 0) return failAt(3, "qelBeginTxn", rc);
        ObjAttr attr;
        std::memset(&attr, 0, sizeof attr);
        attr.stVersion = ObjAttrVersion;
        attr.sizeEstimate.lo = static_cast<dsUint32_t>(size);
        if ((rc = qelSendObj(h, stBackupMountWait, nullptr, &name, &attr, nullptr)) != 0)
            return failAt(4, "qelSendObj", rc);
        long sent = 0;
        for (size_t off = 0; off < data.size(); off += buf) {
            // The test comes before the send, so N buffers have gone out and the transaction is
            // open when READY appears. An object of 131072 bytes has two buffers: STOP_AFTER 1
            // stops before the second, while 2 is not reached.
            if (stopAfter >= 0 && sent == stopAfter) {
                std::printf("READY\n");
                std::fflush(stdout);
                for (;;) pause();
            }
            DataBlk b;
            std::memset(&b, 0, sizeof b);
            b.stVersion = DataBlkVersion;
            // The last buffer carries the rest: 100000 bytes go out as 65536 and 34464.
            b.bufferLen = static_cast<dsUint32_t>(std::min(buf, data.size() - off));
            b.bufferPtr = &data[off];
            if ((rc = qelSendData(h, &b)) != 0) return failAt(5, "qelSendData", rc);
            ++sent;
        }
        if ((rc = qelEndSendObj(h)) != 0) return failAt(6, "qelEndSendObj", rc);
        dsUint16_t reason = 0;
        if ((rc = qelEndTxn(h, QEL_VOTE_COMMIT, &reason)) != 0) return failAt(7, "qelEndTxn", rc);
    }
    qelTerminate(h);
    qelCleanUp(1);
    return 0;
}
