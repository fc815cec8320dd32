/*
 * Runs the library under test through its C interface and the qeladmin tool as a separate program,
 * against a throwaway directory tree. The Env constructor lays out the tree and has the tool
 * create the repository and its node; setUp then points the library at the options and log
 * directories, and signOn or session yields the handle that backup, query and restore work on. The
 * options file names the repository and the password directory, so a change to either has to be
 * written with writeOptions before the next setUp. Library codes mostly go back to the caller,
 * since several tests expect a failure.
 */
#include "qelapi/tests/testenv.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testbed/spawn.h"

namespace qeltest {

// A failed mount shows only in mounted, which a test checks to skip itself. With mb 8 the mount
// options read "size=8m,mode=0700".
Tmpfs::Tmpfs(const std::string& d, int mb) : dir(d) {
    mkdir(d.c_str(), 0700);
    mounted = mount("tmpfs", d.c_str(), "tmpfs", 0, ("size=" + std::to_string(mb) + "m,mode=0700").c_str()) == 0;
}

Tmpfs::~Tmpfs() {
    // The lazy detach takes the mount out of the tree even while a file on it is still open, where
    // a plain unmount would fail as busy.
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
}

void Tmpfs::fill() {
    int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string page(4096, 'f');
    // Whole pages take up the bulk quickly; the single bytes after them use what is too small for
    // a page. Each loop ends at the first write that stores nothing.
    while (write(fd, page.data(), page.size()) > 0) {
    }
    while (write(fd, "f", 1) > 0) {
    }
    close(fd);
}

void repositoryOn(Env& env, const Tmpfs& fs) {
    env.repo = fs.dir + "/repo";
    // The options file still names the first repository, so it is rewritten before setUp. The
    // empty argument also drops the extra options given to the constructor.
    env.writeOptions("");
    ASSERT_EQ(env.admin({"create"}), 0);
    ASSERT_EQ(env.admin({"register-node", "NODE1", "--password-stdin"}, "secret1\n"), 0);
    ASSERT_EQ(env.setUp(), 0);
}

unsigned long long Tmpfs::freeBytes() const {
    struct statvfs v;
    // Blocks are counted in units of f_frsize: 3 blocks of 4096 give 12288. An error gives the
    // largest value, so it cannot pass for a full disk.
    return statvfs(dir.c_str(), &v) == 0 ? static_cast<unsigned long long>(v.f_bavail) * v.f_frsize : ~0ull;
}

RunResult run(const std::vector<std::string>& argv, const std::string& input) {
    testbed::Launch how;
    how.input = input;
    how.stderrToPipe = false;
    testbed::Ran ran = testbed::run(argv, how);
    RunResult r;
    r.exitCode = ran.status;
    r.out = ran.out;
    return r;
}

Env::Env(const std::string& extraOptions) {
    char tmpl[] = "/tmp/qelapi-test-XXXXXX";
    char* d = mkdtemp(tmpl);
    // Every path below hangs on this directory, so there is nothing to go on with.
    if (!d) std::abort();
    root = d;
    api = root + "/api";
    repo = root + "/repo";
    pw = root + "/pw";
    log = root + "/log";
    mkdir(api.c_str(), 0700);
    mkdir(pw.c_str(), 0700);
    mkdir(log.c_str(), 0700);
    writeOptions(extraOptions);
    // A plan left in the environment would otherwise act on the set-up itself.
    unsetenv("QELAPI_FAULTPLAN");
    // A constructor cannot use ASSERT_EQ, which returns from the function, so a failure here is
    // recorded and construction goes on.
    EXPECT_EQ(admin({"create"}), 0);
    EXPECT_EQ(admin({"register-node", "NODE1", "--password-stdin"}, "secret1\n"), 0);
}

Env::~Env() {
    // The library is shut down before its files are removed from under it.
    qelCleanUp(1);
    unsetenv("QELAPI_FAULTPLAN");
    std::string cmd = "rm -rf '" + root + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", root.c_str());
}

int Env::admin(const std::vector<std::string>& args, const std::string& input, std::string* out) {
    std::vector<std::string> argv = {QELADMIN_PATH, "-r", repo};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run(argv, input);
    // The output is handed over whatever the exit code, so a test can print it when the command
    // failed.
    if (out) *out = r.out;
    return r.exitCode;
}

void Env::writeOptions(const std::string& extra) {
    // Opening truncates the file: each call replaces the extra lines of the one before. The stream
    // closes on return, so the file is complete when setUp follows.
    std::ofstream f(api + "/qelclient.opt");
    f << "* client options of the test\n"
      << "REPOSITORY " << repo << "\n"
      << "NODENAME NODE1\n"
      << "PASSWORDACCESS PROMPT\n"
      << "PASSWORDDIR " << pw << "\n"
      << extra;
}

void Env::writeFaultPlan(const std::string& text) {
    faultFile = root + "/faults." + std::to_string(rand());
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // variable names it. An empty text still leaves the variable set, naming an empty plan.
    std::ofstream(faultFile) << text;
    setenv("QELAPI_FAULTPLAN", faultFile.c_str(), 1);
}

dsInt16_t Env::setUp() {
    S_envSetUp e;
    std::memset(&e, 0, sizeof e);
    e.stVersion = envSetUpVersion;
    std::snprintf(e.qeliDir, sizeof e.qeliDir, "%s", api.c_str());
    std::snprintf(e.qeliLog, sizeof e.qeliLog, "%s", log.c_str());
    std::snprintf(e.logName, sizeof e.logName, "%s", "qelerror.log");
    return qelSetUp(1, &e);
}

dsInt16_t Env::signOn(dsUint32_t& h, const char* node, const char* password, const char* options) {
    qelApiVersionEx v{qelApiVersionExVersion, QEL_API_VERSION, QEL_API_RELEASE, QEL_API_LEVEL, QEL_API_SUBLEVEL};
    qelInitExIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelInitExInVersion;
    in.apiVersionExP = &v;
    in.clientNodeNameP = const_cast<char*>(node);
    in.clientPasswordP = const_cast<char*>(password);
    in.applicationTypeP = const_cast<char*>("test");
    in.options = const_cast<char*>(options);
    qelInitExOut_t out;
    std::memset(&out, 0, sizeof out);
    out.stVersion = qelInitExOutVersion;
    return qelInitEx(&h, &in, &out);
}

dsUint32_t Env::session(const char* node, const char* password) {
    dsUint32_t h = 0;
    // The function returns a value, so it cannot use ASSERT_EQ. After a failed sign-on the test
    // goes on with whatever handle signOn left.
    EXPECT_EQ(signOn(h, node, password), 0);
    EXPECT_NE(h, 0u);
    return h;
}

std::string Env::dataFile(const dsStruct64_t& id) const {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id64(id)));
    // The directory is the last two of the 16 digits: id 0x1234 lies in data/34/0000000000001234.
    return repo + "/data/" + std::string(hex + 14) + "/" + hex;
}

dsStruct64_t Env::storeOne(const std::string& ll, const std::string& data) {
    dsStruct64_t none{0, 0};
    EXPECT_EQ(setUp(), 0);
    dsUint32_t h = session();
    dsInt16_t rc = registerFs(h, "/fs");
    // A file space that is already registered is fine, so a test can store several objects in one
    // repository.
    EXPECT_TRUE(rc == 0 || rc == QEL_RC_FS_EXISTS) << rc;
    S_qelObjName n = objName("/fs", "/", ll);
    EXPECT_EQ(backup(h, n, data).rc, 0);
    auto rows = query(h, n);
    EXPECT_EQ(rows.size(), 1u);
    return rows.size() == 1 ? rows[0].objId : none;
}

S_qelObjName objName(const std::string& fs, const std::string& hl, const std::string& ll) {
    S_qelObjName n;
    std::memset(&n, 0, sizeof n);
    std::snprintf(n.fs, sizeof n.fs, "%s", fs.c_str());
    std::snprintf(n.hl, sizeof n.hl, "%s", hl.c_str());
    std::snprintf(n.ll, sizeof n.ll, "%s", ll.c_str());
    n.objType = QEL_OBJ_FILE;
    return n;
}

dsInt16_t registerFs(dsUint32_t h, const std::string& fs) {
    S_regFSData r;
    std::memset(&r, 0, sizeof r);
    r.stVersion = regFSDataVersion;
    r.fsName = const_cast<char*>(fs.c_str());
    r.fsType = const_cast<char*>("ORACLE");
    // The length of the text below without its terminating null, which is not copied.
    r.fsAttr.unixFSAttr.fsInfoLength = 14;
    std::memcpy(r.fsAttr.unixFSAttr.fsInfo, "KYX for Oracle", 14);
    return qelRegisterFS(h, &r);
}

SendResult backup(dsUint32_t h, const S_qelObjName& nameIn, const std::string& data, size_t buf, dsUint8_t vote) {
    SendResult res;
    S_qelObjName name = nameIn;
    // Keeps the first failing code and its step, but returns whether this one call failed. After a
    // failure the later steps still run as far as the transaction needs to be ended.
    auto failed = [&](dsInt16_t rc, const char* step) {
        if (rc != 0 && res.rc == 0) {
            res.rc = rc;
            res.step = step;
        }
        return rc != 0;
    };
    if (failed(qelBeginTxn(h), "qelBeginTxn")) return res;
    mcBindKey mc;
    std::memset(&mc, 0, sizeof mc);
    mc.stVersion = mcBindKeyVersion;
    failed(qelBindMC(h, &name, stBackup, &mc), "qelBindMC");
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.stVersion = ObjAttrVersion;
    std::snprintf(attr.owner, sizeof attr.owner, "%s", "oracle");
    attr.sizeEstimate.lo = static_cast<dsUint32_t>(data.size());
    char info[255] = "stStream";
    attr.objInfoLength = sizeof info;
    attr.objInfo = info;
    attr.mcNameP = mc.mcName;
    bool sending = res.rc == 0 && !failed(qelSendObj(h, stBackupMountWait, nullptr, &name, &attr, nullptr), "qelSendObj");
    // 300000 bytes in buffers of 65536 go out as four full blocks and one of 37856. Empty data
    // sends no block at all.
    for (size_t off = 0; sending && off < data.size(); off += buf) {
        DataBlk b;
        std::memset(&b, 0, sizeof b);
        b.stVersion = DataBlkVersion;
        b.bufferLen = static_cast<dsUint32_t>(std::min(buf, data.size() - off));
        b.bufferPtr = const_cast<char*>(data.data() + off);
        if (failed(qelSendData(h, &b), "qelSendData")) break;
        // A block taken only in part counts as a failure, though the call itself returned 0.
        if (b.numBytes != b.bufferLen) failed(-1, "numBytes");
    }
    // Called even after a failed send; its own code counts only if nothing failed before.
    dsInt16_t e = qelEndSendObj(h);
    if (res.rc == 0) failed(e, "qelEndSendObj");
    dsUint16_t reason = 0;
    dsInt16_t rc = qelEndTxn(h, res.rc == 0 ? vote : vote, &reason);
    res.reason = reason;
    // QEL_RC_CHECK_REASON replaces an earlier code, since it is the one that gives reason a
    // meaning: a write that failed in qelSendData is then reported as qelEndTxn.
    if (res.rc == 0 || rc == QEL_RC_CHECK_REASON) {
        res.rc = rc;
        res.step = rc ? "qelEndTxn" : "";
    }
    return res;
}

std::vector<S_qryRespBackupData> query(dsUint32_t h, const S_qelObjName& nameIn, dsUint8_t state, dsInt16_t* beginRc,
                                       dsInt16_t* first) {
    std::vector<S_qryRespBackupData> rows;
    S_qelObjName name = nameIn;
    qryBackupData q;
    std::memset(&q, 0, sizeof q);
    q.stVersion = qryBackupDataVersion;
    q.objName = &name;
    q.owner = const_cast<char*>("");
    q.objState = state;
    dsInt16_t rc = qelBeginQuery(h, qtBackup, &q);
    if (beginRc) *beginRc = rc;
    if (rc) return rows;
    bool firstCall = true;
    for (;;) {
        S_qryRespBackupData r;
        std::memset(&r, 0, sizeof r);
        r.stVersion = qryRespBackupDataVersion;
        DataBlk b;
        std::memset(&b, 0, sizeof b);
        b.stVersion = DataBlkVersion;
        b.bufferLen = sizeof r;
        b.bufferPtr = reinterpret_cast<char*>(&r);
        rc = qelGetNextQObj(h, &b);
        if (firstCall && first) *first = rc;
        firstCall = false;
        // Only QEL_RC_MORE_DATA comes with a row; the code that ends the list brings none.
        if (rc != QEL_RC_MORE_DATA) break;
        rows.push_back(r);
    }
    EXPECT_EQ(qelEndQuery(h), 0);
    return rows;
}

dsInt16_t restore(dsUint32_t h, const dsStruct64_t& idIn, std::string& data, size_t buf,
                  std::vector<dsInt16_t>* codes) {
    data.clear();
    dsStruct64_t id = idIn;
    qelGetList list;
    std::memset(&list, 0, sizeof list);
    list.stVersion = qelGetListVersion;
    list.numObjId = 1;
    list.objId = &id;
    dsInt16_t rc = qelBeginGetData(h, 1, gtBackup, &list);
    if (rc) return rc;
    rc = qelGetObj(h, &id, nullptr);
    // With no block passed, the call only opens the object, and QEL_RC_MORE_DATA is its success.
    // Any other code ends the restore here, with the list closed again.
    if (rc != QEL_RC_MORE_DATA) {
        qelEndGetData(h);
        return rc;
    }
    std::vector<char> b(buf);
    for (;;) {
        DataBlk d;
        std::memset(&d, 0, sizeof d);
        d.stVersion = DataBlkVersion;
        d.bufferLen = static_cast<dsUint32_t>(buf);
        d.bufferPtr = b.data();
        rc = qelGetData(h, &d);
        if (codes) codes->push_back(rc);
        // The last bytes arrive together with QEL_RC_FINISHED, so that block is appended too.
        if (rc == QEL_RC_MORE_DATA || rc == QEL_RC_FINISHED) data.append(b.data(), d.numBytes);
        if (rc != QEL_RC_MORE_DATA) break;
    }
    dsInt16_t e1 = qelEndGetObj(h), e2 = qelEndGetData(h);
    // A complete read becomes 0 unless one of the end calls failed; an error from the read itself
    // is kept.
    if (rc == QEL_RC_FINISHED) rc = e1 ? e1 : e2;
    return rc;
}

// The cast comes before the shift, which would overflow 32 bits: hi 1 and lo 2 give 4294967298.
uint64_t id64(const dsStruct64_t& v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }

std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    // A missing directory looks the same as an empty one.
    if (!d) return names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

size_t stagedFiles(const std::string& repo) {
    size_t n = 0;
    for (const std::string& f : listDir(repo + "/staging"))
        if (f.find(".lock") == std::string::npos) ++n;
    return n;
}

std::string readFile(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace qeltest
