// qeladmin verify beside work in flight: a backup or a removal that happens
// while verify reads, or that is held half done, is no damage; a file no one
// names and a missing data file still are.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "qelapi/tests/powercut.h"
#include "qelapi/tests/testenv.h"

namespace qeltest {
namespace {

class InFlight : public ::testing::Test {
protected:
    int scenario(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {},
                 Proc* running = nullptr) {
        std::vector<std::string> argv = {SCENARIO_PATH, env.api};
        argv.insert(argv.end(), args.begin(), args.end());
        Proc p = start(argv, extra);
        if (running) {
            *running = p;
            return 0;
        }
        std::string out;
        int rc = finish(p, &out);
        EXPECT_EQ(rc, 0) << out;
        return rc;
    }

    // The environment that holds a process at `call` on a path holding `path`.
    std::map<std::string, std::string> holdAt(const std::string& call, const std::string& path) {
        flag = env.root + "/hold" + std::to_string(++holds);
        return preload(HOLD_PATH, {{"QELTEST_HOLD_CALL", call}, {"QELTEST_HOLD_PATH", path}, {"QELTEST_HOLD_FLAG", flag}});
    }
    bool waitHeld() {
        struct stat st;
        for (int i = 0; i < 20000; ++i) {
            if (stat((flag + ".held").c_str(), &st) == 0) return true;
            usleep(1000);
        }
        return false;
    }
    void release() { std::ofstream(flag + ".go") << "go"; }

    Proc verify(const std::map<std::string, std::string>& extra) {
        return start({QELADMIN_PATH, "-r", env.repo, "verify"}, extra);
    }

    std::string idFile(const std::string& ll) {
        EXPECT_EQ(env.setUp(), 0);
        dsUint32_t h = env.session();
        auto rows = query(h, objName("/fs", "/", ll));
        qelCleanUp(1);
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? std::string("none") : env.dataFile(rows[0].objId).substr(env.repo.size());
    }

    Env env;
    std::string flag;
    int holds = 0;
};

// Work done while verify is between its reads.
TEST_F(InFlight, WorkBetweenTheReadsOfVerifyIsNoDamage) {
    scenario({"backup", "NODE1", "secret1", "/fs", "/old", "50000", "2"});
    struct Case {
        const char* what;
        std::string call, path;
        std::vector<std::string> work;
    } cases[] = {
        {"a backup stored while verify lists the data", "opendir", env.repo + "/data",
         {"backup", "NODE1", "secret1", "/fs", "/new", "40000", "1"}},
        {"a removal while verify reads its data file", "open", idFile("/old.0"),
         {"remove", "NODE1", "secret1", "/fs", "/old.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Proc v = verify(holdAt(c.call, c.path));
        ASSERT_TRUE(waitHeld()) << "verify never reached " << c.call << " " << c.path;
        scenario(c.work);
        release();
        std::string out;
        EXPECT_EQ(finish(v, &out), 0) << out;
        EXPECT_EQ(out.find("not in the catalog"), std::string::npos) << out;
        EXPECT_EQ(out.find("missing"), std::string::npos) << out;
    }
}

// A backup held after its data file is in place, a removal held after its
// commit: verify tells them from damage, and they end well.
TEST_F(InFlight, WorkHeldHalfDoneIsNoDamage) {
    scenario({"backup", "NODE1", "secret1", "/fs", "/old", "50000", "1"});
    std::string oldFile = idFile("/old.0");
    struct Case {
        const char* what;
        std::string call, path;
        std::vector<std::string> work;
    } cases[] = {
        {"a backup renamed into place, not committed", "rename", env.repo + "/data/",
         {"backup", "NODE1", "secret1", "/fs", "/new", "40000", "1"}},
        {"a removal committed, its data file not yet removed", "unlink", oldFile,
         {"remove", "NODE1", "secret1", "/fs", "/old.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Proc w;
        scenario(c.work, holdAt(c.call, c.path), &w);
        ASSERT_TRUE(waitHeld()) << "the work never reached " << c.call << " " << c.path;
        RunResult r = run({QELADMIN_PATH, "-r", env.repo, "verify"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        EXPECT_EQ(r.out.find("not in the catalog"), std::string::npos) << r.out;
        release();
        std::string out;
        EXPECT_EQ(finish(w, &out), 0) << out;
        r = run({QELADMIN_PATH, "-r", env.repo, "verify"});
        EXPECT_EQ(r.exitCode, 0) << r.out;
    }
}

// What is damage stays damage.
TEST_F(InFlight, OrphansAndMissingFilesAreStillReported) {
    scenario({"backup", "NODE1", "secret1", "/fs", "/p", "30000", "2"});
    std::string gone = idFile("/p.1");
    ASSERT_EQ(unlink((env.repo + gone).c_str()), 0);
    std::string orphan = env.repo + "/data/ff/00000000000fffff";
    mkdir((env.repo + "/data/ff").c_str(), 0700);
    std::ofstream(orphan) << "nobody's";
    RunResult r = run({QELADMIN_PATH, "-r", env.repo, "verify"});
    EXPECT_EQ(r.exitCode, 6) << r.out;
    EXPECT_NE(r.out.find("missing"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("data/ff/00000000000fffff\tnot in the catalog"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qeltest
