// Test fixture: a private API directory and repository, driven through the
// library's C interface and the qeladmin tool.
#ifndef QELAPI_TESTS_TESTENV_H
#define QELAPI_TESTS_TESTENV_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/qelapi.h"
#include "qelapi/tests/pattern.h"

namespace qeltest {

struct RunResult {
    int exitCode = -1;
    std::string out;
};

// Runs a program with arguments (no shell), feeding `input` on stdin.
RunResult run(const std::vector<std::string>& argv, const std::string& input = "");

// A tmpfs of `mb` MiB mounted at `dir` while the object lives (needs root).
struct Tmpfs {
    std::string dir;
    bool mounted = false;
    Tmpfs(const std::string& d, int mb);
    ~Tmpfs();
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;
    // Fills the filesystem until not one byte is free.
    void fill();
    unsigned long long freeBytes() const;
};

class Env {
public:
    // Creates <tmp>/api (client options), <tmp>/repo (a new repository),
    // <tmp>/pw and <tmp>/log; registers node NODE1 with password "secret1".
    explicit Env(const std::string& extraOptions = "");
    ~Env();
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    std::string root, api, repo, pw, log;

    int admin(const std::vector<std::string>& args, const std::string& input = "", std::string* out = nullptr);
    void writeOptions(const std::string& extra);
    void writeFaultPlan(const std::string& text);  // and names it in QELAPI_FAULTPLAN
    dsInt16_t setUp();
    dsInt16_t signOn(dsUint32_t& h, const char* node = "NODE1", const char* password = "secret1",
                     const char* options = nullptr);
    dsUint32_t session(const char* node = "NODE1", const char* password = "secret1");  // asserts success
    std::string dataFile(const dsStruct64_t& id) const;  // <repo>/data/XX/<id in 16 hex digits>
    // Sets up, signs on as NODE1 and backs `data` up as /fs / `ll`: the object's id
    // (0 after a failure, which it reports). The session stays open.
    dsStruct64_t storeOne(const std::string& ll, const std::string& data);
    std::string faultFile;
};

// Points `env` at a new repository on `fs` with NODE1 registered and the set-up done
// (use with ASSERT_NO_FATAL_FAILURE).
void repositoryOn(Env& env, const Tmpfs& fs);

// Object name helper.
S_qelObjName objName(const std::string& fs, const std::string& hl, const std::string& ll);
dsInt16_t registerFs(dsUint32_t h, const std::string& fs);

struct SendResult {
    dsInt16_t rc = 0;        // first failing code (0: all calls succeeded)
    const char* step = "";   // the failing call
    dsUint16_t reason = 0;   // of qelEndTxn
};

// One transaction: bind, send the object in buffers of `buf` bytes, commit.
SendResult backup(dsUint32_t h, const S_qelObjName& name, const std::string& data, size_t buf = 65536,
                  dsUint8_t vote = QEL_VOTE_COMMIT);

// A backup query; `first` receives the code of the first qelGetNextQObj.
std::vector<S_qryRespBackupData> query(dsUint32_t h, const S_qelObjName& name, dsUint8_t state = QEL_ACTIVE,
                                       dsInt16_t* beginRc = nullptr, dsInt16_t* first = nullptr);

// Restores an object; `codes` receives the code of every qelGetData.
dsInt16_t restore(dsUint32_t h, const dsStruct64_t& id, std::string& data, size_t buf = 65536,
                  std::vector<dsInt16_t>* codes = nullptr);

uint64_t id64(const dsStruct64_t& v);
std::vector<std::string> listDir(const std::string& dir);
// The files in the repository's staging directory that are not lock files.
size_t stagedFiles(const std::string& repo);
std::string readFile(const std::string& path);

// A test with a set-up environment of its own.
struct Api : ::testing::Test {
    Env env;
    void SetUp() override { ASSERT_EQ(env.setUp(), 0); }
};

}  // namespace qeltest

#endif
