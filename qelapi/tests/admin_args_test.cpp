// qeladmin's command line: the command is checked before the repository is looked up, options
// and -r come anywhere, extra words and options a command does not take are refused, and every
// command answers with the exit codes its help prints.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

// qeladmin where no repository can be found: no -r, no QEL_REPOSITORY, client options of an
// empty directory.
RunResult nowhere(const Env& env, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/env", "-u", "QEL_REPOSITORY", "QELI_DIR=" + env.pw, QELADMIN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

std::string joined(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += a + " ";
    return s;
}

TEST(AdminArgs, CommandIsCheckedBeforeTheRepository) {
    Env env;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* out;  // expected in standard output
    } cases[] = {
        {{"help"}, 0, "usage: qeladmin"},
        {{"--help"}, 0, "usage: qeladmin"},
        {{"list-nodes", "-h"}, 0, "list-objects [NODE]"},
        {{"--version"}, 0, "qeladmin 8."},
        {{"lst-nodes"}, 1, ""},
        {{"list-nodes", "extra"}, 1, ""},
        {{"help", "me"}, 1, ""},
        {{}, 1, ""},
        {{"-r"}, 1, ""},
        {{"list-nodes"}, 2, ""},
    };
    for (const Case& c : cases) {
        RunResult r = nowhere(env, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << joined(c.args);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << joined(c.args) << "\n" << r.out;
    }
}

TEST(AdminArgs, EveryCommandFollowsItsExitCodes) {
    Env env;
    ASSERT_EQ(env.admin({"register-node", "NODE2", "--password-stdin"}, "pw2\n"), 0);
    struct Case {
        std::vector<std::string> args;  // after -r DIR
        int exitCode;
    } cases[] = {
        // Words a command does not take.
        {{"list-nodes", "extra", "junk"}, 1},
        {{"list-classes", "NODE1"}, 1},
        {{"remove-node", "NODE2", "NODE1"}, 1},
        {{"expire-password", "NODE1", "NODE2"}, 1},
        {{"sweep", "now"}, 1},
        {{"verify", "all"}, 1},
        {{"create", "again"}, 1},
        {{"set-expiry", "NODE1"}, 1},
        {{"grant-proxy", "NODE1"}, 1},
        {{"register-node"}, 1},
        // Options a command does not take, given twice, or excluding each other.
        {{"list-nodes", "--fs", "/aqelorc"}, 1},
        {{"remove-node", "NODE2", "--all"}, 1},
        {{"list-objects", "--active", "--inactive"}, 1},
        {{"list-events", "--last", "5", "--last", "6"}, 1},
        {{"list-objects", "-a"}, 1},
        // An unknown node is not found, as for the other commands.
        {{"list-objects", "NOSUCH"}, 3},
        {{"list-objects", "NOSUCH", "--all"}, 3},
        {{"list-filespaces", "NOSUCH"}, 3},
        {{"list-events", "NOSUCH", "--last", "5"}, 3},
        {{"expire-password", "NOSUCH"}, 3},
        {{"set-expiry", "NOSUCH", "5"}, 3},
        {{"remove-node", "NOSUCH"}, 3},
        // Known nodes, options before or after the words.
        {{"list-objects", "NODE1"}, 0},
        {{"list-objects", "--all", "node1"}, 0},
        {{"list-objects", "--fs", "/aqelorc", "NODE1", "--inactive"}, 0},
        {{"list-filespaces", "NODE1"}, 0},
        {{"list-events", "--last", "5", "NODE1"}, 0},
        {{"set-expiry", "NODE2", "30"}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(env.admin(c.args), c.exitCode) << joined(c.args);
    // A refused command changed nothing.
    std::string out;
    ASSERT_EQ(env.admin({"list-nodes"}, "", &out), 0);
    EXPECT_NE(out.find("\nNODE2\t"), std::string::npos) << out;
}

TEST(AdminArgs, RepositoryOptionAnywhere) {
    Env env;
    struct Case {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"list-nodes", "-r", env.repo}, "\nNODE1\t"},
        {{"list-objects", "NODE1", "-r", env.repo, "--all"}, "# objid\t"},
        {{"-r", env.repo, "list-nodes"}, "\nNODE1\t"},
    };
    for (const Case& c : cases) {
        RunResult r = nowhere(env, c.args);
        EXPECT_EQ(r.exitCode, 0) << joined(c.args);
        EXPECT_NE(r.out.find(c.out), std::string::npos) << joined(c.args) << "\n" << r.out;
    }
    EXPECT_EQ(nowhere(env, {"-r", env.repo, "list-nodes", "-r", env.repo}).exitCode, 1);
}

}  // namespace
