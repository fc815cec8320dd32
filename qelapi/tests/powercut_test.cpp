// Power cuts at every point of a password renewal, a password change, a
// removal and two channels backing up at once: the tree each cut leaves (only
// what was synced) must work without an administrator. After a sweep verify
// finds nothing, no pending id or removal is left, every stored piece restores
// exactly, every acknowledged one is there, the node signs on and backs up.
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "qelapi/tests/powercut.h"
#include "qelapi/tests/testenv.h"

namespace qeltest {
namespace {

const char* const kNode = "NODE1";

struct Piece {
    std::string ll;
    size_t size;
    unsigned seed;
};

class PowerCut : public ::testing::Test {
protected:
    void SetUp() override { rec = std::make_unique<Recorder>(env.root); }

    void options(const std::string& root, bool generate) {
        std::ofstream f(root + "/api/qelclient.opt", std::ios::trunc);
        f << "REPOSITORY " << root << "/repo\nNODENAME " << kNode << "\nPASSWORDACCESS "
          << (generate ? "GENERATE" : "PROMPT") << "\nPASSWORDDIR " << root << "/pw\n";
    }

    // Runs the scenario helper unrecorded (set-up of the tree) or recorded.
    int scenario(const std::vector<std::string>& args, bool recorded, std::string* out = nullptr) {
        std::vector<std::string> argv = {SCENARIO_PATH, env.api};
        argv.insert(argv.end(), args.begin(), args.end());
        Proc p = start(argv, recorded ? rec->env() : std::map<std::string, std::string>{});
        return finish(p, out);
    }

    dsInt16_t setUpAt(const std::string& root) {
        S_envSetUp e;
        std::memset(&e, 0, sizeof e);
        e.stVersion = envSetUpVersion;
        std::snprintf(e.qeliDir, sizeof e.qeliDir, "%s/api", root.c_str());
        std::snprintf(e.qeliLog, sizeof e.qeliLog, "%s/log", root.c_str());
        return qelSetUp(1, &e);
    }

    int count(const std::string& db, const char* sql) {
        sqlite3* h = nullptr;
        int n = -1;
        if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
                n = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
        }
        sqlite3_close(h);
        return n;
    }

    // Checks the tree of every power cut; `password` signs on (empty: the file).
    void everyCut(const std::vector<Piece>& pieces, bool generate, const std::string& password,
                  const std::function<void(size_t, const std::string&)>& more = nullptr) {
        size_t n = rec->events();
        ASSERT_GT(n, 0u) << "nothing recorded";
        const std::string cut = env.root + ".cut";
        for (size_t k = 0; k <= n; ++k) {
            SCOPED_TRACE("power cut after event " + std::to_string(k) + " of " + std::to_string(n) + ": " +
                         (k ? rec->event(k - 1) : std::string("(none)")));
            rec->rebuild(k, cut);
            options(cut, generate);
            const std::string repo = cut + "/repo";
            std::string out;
            RunResult r = run({QELADMIN_PATH, "-r", repo, "sweep"});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            r = run({QELADMIN_PATH, "-r", repo, "verify"});
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(r.out.find("left behind"), std::string::npos) << r.out;
            EXPECT_EQ(count(repo + "/catalog.db", "SELECT count(*) FROM pending"), 0);
            EXPECT_EQ(count(repo + "/catalog.db", "SELECT count(*) FROM trash"), 0);

            ASSERT_EQ(setUpAt(cut), 0);
            dsUint32_t h = 0;
            dsInt16_t rc = env.signOn(h, kNode, password.empty() ? nullptr : password.c_str());
            EXPECT_EQ(rc, 0) << "the node cannot sign on";
            if (rc != 0) {
                qelCleanUp(1);
                if (HasFailure()) break;
                continue;
            }
            auto stored = query(h, objName("/fs", "/", "*"));
            for (const Piece& p : pieces) {
                bool found = false;
                for (const auto& row : stored) {
                    if (std::string(row.objName.ll) != p.ll) continue;
                    found = true;
                    std::string data;
                    EXPECT_EQ(restore(h, row.objId, data), 0) << p.ll;
                    EXPECT_TRUE(data == pattern(p.size, p.seed)) << p.ll << " restores other bytes";
                }
                if (rec->marked(k, "acked " + p.ll)) {
                    EXPECT_TRUE(found) << p.ll << " acknowledged, lost";
                }
            }
            for (const auto& row : stored) {
                bool known = false;
                for (const Piece& p : pieces) known = known || std::string(row.objName.ll) == p.ll;
                EXPECT_TRUE(known) << row.objName.ll << " was never sent";
            }
            dsInt16_t reg = registerFs(h, "/fs");
            EXPECT_TRUE(reg == 0 || reg == QEL_RC_FS_EXISTS) << reg;
            EXPECT_EQ(backup(h, objName("/fs", "/", "/later"), pattern(5000, 3)).rc, 0);
            if (more) more(k, cut);
            qelCleanUp(1);
            if (HasFailure()) break;  // the first cut that fails tells enough
        }
    }

    Env env;
    std::unique_ptr<Recorder> rec;
};

// A sign-on renewing an expired generated password, cut anywhere.
TEST_F(PowerCut, RenewalOfAGeneratedPassword) {
    options(env.root, true);
    ASSERT_EQ(scenario({"signon", kNode, "secret1"}, false), 0);  // the file now holds secret1
    ASSERT_EQ(env.admin({"expire-password", kNode}), 0);
    rec->baseline();
    std::string out;
    ASSERT_EQ(scenario({"signon", kNode, ""}, true, &out), 0) << out;
    ASSERT_EQ(env.admin({"list-nodes"}, "", &out), 0);
    ASSERT_NE(out.find("\tno\n"), std::string::npos) << "not renewed: " << out;
    everyCut({}, true, "");
}

// A password change in generate mode (what kyxoconf PASSWord does), cut anywhere.
TEST_F(PowerCut, ChangeOfAGeneratedPassword) {
    options(env.root, true);
    ASSERT_EQ(scenario({"signon", kNode, "secret1"}, false), 0);
    rec->baseline();
    std::string out;
    ASSERT_EQ(scenario({"change", kNode, "secret1", "secret2"}, true, &out), 0) << out;
    everyCut({}, true, "");
}

// A removal followed by a backup (whose commit carries the removal to the disk).
TEST_F(PowerCut, RemovalThenBackup) {
    options(env.root, false);
    ASSERT_EQ(scenario({"backup", kNode, "secret1", "/fs", "/keep", "20000", "1"}, false), 0);
    ASSERT_EQ(scenario({"backup", kNode, "secret1", "/fs", "/gone", "30000", "1"}, false), 0);
    rec->baseline();
    std::string out;
    ASSERT_EQ(scenario({"remove", kNode, "secret1", "/fs", "/gone.0"}, true, &out), 0) << out;
    ASSERT_EQ(scenario({"backup", kNode, "secret1", "/fs", "/next", "10000", "1"}, true, &out), 0) << out;
    everyCut({{"/keep.0", 20000, 1}, {"/gone.0", 30000, 1}, {"/next.0", 10000, 1}, {"/later", 5000, 3}}, false,
             "secret1", [&](size_t k, const std::string&) {
                 if (!rec->marked(k, "removed /gone.0")) return;
                 dsUint32_t h = 0;
                 ASSERT_EQ(env.signOn(h, kNode, "secret1"), 0);
                 EXPECT_TRUE(query(h, objName("/fs", "/", "/gone.0"), QEL_ANY_MATCH).empty()) << "removal lost";
             });
}

// Two channels backing up three pieces each at once.
TEST_F(PowerCut, TwoChannels) {
    options(env.root, false);
    ASSERT_EQ(scenario({"signon", kNode, "secret1"}, false), 0);
    rec->baseline();
    std::vector<std::string> a = {SCENARIO_PATH, env.api, "backup", kNode, "secret1", "/fs", "/a", "40000", "3"};
    std::vector<std::string> b = {SCENARIO_PATH, env.api, "backup", kNode, "secret1", "/fs", "/b", "30000", "3"};
    Proc pa = start(a, rec->env()), pb = start(b, rec->env());
    std::string oa, ob;
    ASSERT_EQ(finish(pa, &oa), 0) << oa;
    ASSERT_EQ(finish(pb, &ob), 0) << ob;
    std::vector<Piece> pieces = {{"/later", 5000, 3}};
    for (unsigned k = 0; k < 3; ++k) {
        pieces.push_back({"/a." + std::to_string(k), 40000, k + 1});
        pieces.push_back({"/b." + std::to_string(k), 30000, k + 1});
    }
    everyCut(pieces, false, "secret1");
}

}  // namespace
}  // namespace qeltest
