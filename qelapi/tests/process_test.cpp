// Fault plan, several processes backing up at once, and a process killed
// mid-send.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"
#include "testbed/spawn.h"

using namespace qeltest;

namespace {

// Each test sets the library up itself, through plan() or env.setUp(), because the plan has to be
// in place before the set-up. Skipping in SetUp keeps the test bodies from running at all.
struct Faults : ::testing::Test {
    Env env;
    void SetUp() override {
#ifndef KYX_FAULT_INJECTION
        GTEST_SKIP() << "the library is built without the fault plan: configure with -DKYX_TEST_LAYOUT=ON";
#endif
    }
    // Calls are counted anew after each set-up, so a test may call this several times and number
    // its calls from 1 each time. A failed assertion here leaves only this helper, not the test
    // that called it.
    void plan(const std::string& text) {
        env.writeFaultPlan(text);
        ASSERT_EQ(env.setUp(), 0);
    }
};

// Two ways of having no plan: the variable is unset, or it names a file that does not exist.
// Sign-ons must succeed in both.
TEST_F(Faults, AbsentPlanChangesNothing) {
    unsetenv("QELAPI_FAULTPLAN");
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = 0;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(env.signOn(h, "NODE1", "secret1"), 0);
        qelTerminate(h);
    }
    setenv("QELAPI_FAULTPLAN", (env.root + "/no-such-plan").c_str(), 1);
    ASSERT_EQ(env.setUp(), 0);
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1"), 0);
}

// A plan line gives a function, the calls it applies to and the code they return. Calls 1 to 4 of
// qelInitEx give -50, and the fifth is past the range and signs on for real.
TEST_F(Faults, BusyFourTimesThenASession) {
    plan("# the first four sign-ons find the repository busy\nqelInitEx 1-4 -50\n");
    dsUint32_t h = 0;
    std::vector<dsInt16_t> codes;
    for (int i = 0; i < 5; ++i) codes.push_back(env.signOn(h, "NODE1", "secret1"));
    EXPECT_EQ(codes, (std::vector<dsInt16_t>{-50, -50, -50, -50, 0}));
    EXPECT_NE(h, 0u);
}

TEST_F(Faults, RefusedObjectCommitsNothingAndTellsTheReason) {
    // The second field picks the calls: 2 is the second one, 1+ every one from the first. The last
    // number is the reason; the row without one must report QEL_REASON_REFUSED. Whichever call
    // refuses, backup ends with QEL_RC_CHECK_REASON.
    struct Case {
        const char* plan;
        const char* step;
        dsUint16_t reason;
    } cases[] = {
        {"qelSendData 2 157 2303\n", "qelSendData", 2303},
        {"qelSendData 1+ 157\n", "qelSendData", QEL_REASON_REFUSED},
        {"qelSendObj 1 157 2304\n", "qelSendObj", 2304},
        {"qelEndTxn 1 2302 2307\n", "qelEndTxn", 2307},
    };
    int n = 0;
    for (const Case& c : cases) {
        plan(c.plan);
        dsUint32_t h = env.session();
        registerFs(h, "/fs");
        // Each case has a name of its own, so the query below can find only what this case stored.
        S_qelObjName name = objName("/fs", "/", "/refused" + std::to_string(n++));
        // The object must be large enough for at least two qelSendData calls, or the plan of the
        // first row would never strike.
        SendResult s = backup(h, name, pattern(300000, 5));
        EXPECT_EQ(s.rc, QEL_RC_CHECK_REASON) << c.plan;
        EXPECT_EQ(s.reason, c.reason) << c.plan;
        EXPECT_TRUE(query(h, name, QEL_ANY_MATCH).empty()) << c.plan;
        qelTerminate(h);
    }
    // The refusal has no effect of its own: a later transaction commits.
    plan("");
    dsUint32_t h = env.session();
    EXPECT_EQ(backup(h, objName("/fs", "/", "/fine"), "ok").rc, 0);
    // All cases share one repository, so this also shows that none of the refused transactions
    // left a staged file.
    EXPECT_EQ(stagedFiles(env.repo), 0u);
}

TEST_F(Faults, VersionEventLogExpiryAndCallK) {
    // Every function has its own call counter. The 2 for qelInitEx means the second sign-on,
    // however many other calls come between.
    plan("version 8.1.22.0\nqelLogEventEx 2 2041\nqelInitEx 2 52\nqelRegisterFS 1 -50\n");
    qelApiVersionEx v;
    std::memset(&v, 0, sizeof v);
    qelQueryApiVersionEx(&v);
    EXPECT_EQ(v.version, 8);
    EXPECT_EQ(v.release, 1);
    EXPECT_EQ(v.level, 22);
    // This is the first qelInitEx, which the plan leaves alone; the sign-on further down is the
    // second and gets the expired password.
    dsUint32_t h = env.session();
    EXPECT_EQ(registerFs(h, "/fs"), -50);
    EXPECT_EQ(registerFs(h, "/fs"), 0);
    qelLogExIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelLogExInVersion;
    in.logType = logServer;
    in.message = const_cast<char*>("event");
    qelLogExOut_t out{};
    // Only the second of these three calls is refused, so the refusal must not stick to the
    // session.
    EXPECT_EQ(qelLogEventEx(h, &in, &out), 0);
    EXPECT_EQ(qelLogEventEx(h, &in, &out), QEL_RC_EVENTLOG_REFUSED);
    EXPECT_EQ(qelLogEventEx(h, &in, &out), 0);
    dsUint32_t r = 0;
    // An expired password still yields a handle, but one that can only change the password:
    // qelBeginTxn is refused until qelChangePW has succeeded. The change accepts the old password
    // as the new one here.
    EXPECT_EQ(env.signOn(r, "NODE1", "secret1"), QEL_RC_PWD_EXPIRED);
    EXPECT_EQ(qelBeginTxn(r), QEL_RC_PWD_EXPIRED);
    EXPECT_EQ(qelChangePW(r, const_cast<char*>("secret1"), const_cast<char*>("secret1")), 0);
    EXPECT_EQ(qelBeginTxn(r), 0);
}

// Starts a worker that backs up `count` objects named ll.0, ll.1 and so on. A stopAfter of 0 or
// more makes it report READY after that many buffers and stay there; a negative one leaves the
// argument out, and the worker runs to its end.
pid_t spawnWorker(const Env& env, const std::string& ll, size_t size, int count, long stopAfter, int* outFd,
                  const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> args = {QELWORKER_PATH, env.api, "NODE1", "secret1", "/fs", ll,
                                     std::to_string(size), std::to_string(count)};
    if (stopAfter >= 0) args.push_back(std::to_string(stopAfter));
    testbed::Launch how;
    // Callers compare the pipe's text with READY exactly, so error output must not get into it.
    how.stderrToPipe = false;
    // Split at the first equals sign, so the value may hold more of them: A=b=c sets A to b=c.
    for (const std::string& kv : extraEnv) how.env.emplace(kv.substr(0, kv.find('=')), kv.substr(kv.find('=') + 1));
    return testbed::start(args, how, outFd);
}

using testbed::waitExit;

// Runs `fn` in `n` forked processes that start it together; their results in order
// (-1: the process died, or took longer than a minute).
std::vector<int> together(int n, const std::function<int()>& fn) {
    // This pipe is the starting signal. Nothing is ever written to it: the children block in read
    // until the last write end is closed, which the parent does after the final fork.
    int go[2];
    if (pipe(go) != 0) return {};
    std::vector<pid_t> pids;
    std::vector<int> outs;
    for (int i = 0; i < n; ++i) {
        int res[2];
        // A pipe that cannot be made leaves fewer than n results, which the callers notice because
        // they compare with a vector of n entries.
        if (pipe(res) != 0) break;
        pid_t pid = fork();
        if (pid == 0) {
            // A child that kept its own copy of the write end would wait for itself forever.
            close(go[1]);
            close(res[0]);
            // The default action of SIGALRM ends a hanging child. Its result pipe then closes
            // empty and the parent records -1.
            alarm(60);
            char c;
            (void)!read(go[0], &c, 1);  // returns when the parent closes its end
            int r = fn();
            (void)!write(res[1], &r, sizeof r);
            // Leaves without running destructors or exit handlers, so the child does not tear down
            // the Env or the test run that it shares with the parent.
            _exit(0);
        }
        // With the parent's copy closed, the child holds the only write end, so its death ends the
        // read below instead of hanging it. Later children do not inherit it either.
        close(res[1]);
        pids.push_back(pid);
        outs.push_back(res[0]);
    }
    close(go[0]);
    close(go[1]);
    std::vector<int> results;
    for (size_t i = 0; i < pids.size(); ++i) {
        int r = -1;
        if (read(outs[i], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = -1;
        close(outs[i]);
        waitExit(pids[i]);
        results.push_back(r);
    }
    return results;
}

// Sign-ons that find the generated password expired renew it at once; whatever their
// order, every one of them and every later one signs on.
TEST(Processes, ParallelRenewalsOfAnExpiredPasswordLeaveAWorkingOne) {
    Env env;
    const char* generate = "-PASSWORDACCESS=GENERATE";
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = 0;
    ASSERT_EQ(env.signOn(h, "NODE1", "secret1", generate), 0);  // writes the password file
    qelTerminate(h);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Each round expires the password that the round before put in place, so later rounds also
        // test that the renewed file can be renewed again.
        ASSERT_EQ(env.admin({"expire-password", "NODE1"}), 0);
        std::vector<int> codes = together(8, [&] {
            dsUint32_t c = 0;
            // A set-up that fails in the child is told apart from a sign-on that fails by this -2.
            if (env.setUp() != 0) return -2;
            return static_cast<int>(env.signOn(c, "NODE1", nullptr, generate));
        });
        EXPECT_EQ(codes, std::vector<int>(8, 0));
        // With no password given, the one in the file is used. Success shows that file and
        // repository still agree after eight renewals at once.
        ASSERT_EQ(env.signOn(h, "NODE1", nullptr, generate), 0);
        qelTerminate(h);
    }
}

// A FIFO or a device where the library expects a regular file gives an error
// at once (each call runs in a process of its own, so that a hang fails it).
TEST(Processes, SpecialFilesAreRefusedNotRead) {
    Env env;
    std::string opt = env.api + "/qelclient.opt", fifo = env.root + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The real options file is moved aside, not deleted: the third case links to it, and the
    // second half of the test needs it back.
    ASSERT_EQ(rename(opt.c_str(), (env.root + "/saved.opt").c_str()), 0);
    struct Case {
        const char* what;
        std::string optionsLink;  // what qelclient.opt is a link to
        std::string config;       // QELI_CONFIG
    } cases[] = {
        {"options file a FIFO", fifo, ""},
        {"options file /dev/zero", "/dev/zero", ""},
        {"configuration file a FIFO", env.root + "/saved.opt", fifo},
    };
    for (const Case& c : cases) {
        // In the first round there is nothing to remove, since the rename took the name; later
        // rounds remove the link of the case before.
        unlink(opt.c_str());
        ASSERT_EQ(symlink(c.optionsLink.c_str(), opt.c_str()), 0);
        // Opening a FIFO for reading without a writer blocks, and /dev/zero never ends. Either
        // would run into the child's alarm and show as -1 instead of the expected code.
        std::vector<int> rc = together(1, [&] {
            // Set in the child only, so the variable does not reach later cases or the rest of the
            // test.
            if (!c.config.empty()) setenv("QELI_CONFIG", c.config.c_str(), 1);
            return static_cast<int>(env.setUp());
        });
        EXPECT_EQ(rc, std::vector<int>{QEL_RC_INVALID_OPTION}) << c.what;
    }
    unlink(opt.c_str());
    ASSERT_EQ(rename((env.root + "/saved.opt").c_str(), opt.c_str()), 0);

    // A data file replaced by a FIFO: the restore and verify report it.
    dsStruct64_t id = env.storeOne("/fifo", "data");
    ASSERT_NE(id64(id), 0u);
    qelCleanUp(1);
    std::string data = env.dataFile(id);
    // The catalog still lists the object; only the file behind it is replaced by a FIFO of the
    // same name.
    ASSERT_EQ(unlink(data.c_str()), 0);
    ASSERT_EQ(mkfifo(data.c_str(), 0600), 0);
    std::vector<int> rc = together(1, [&] {
        dsUint32_t r = 0;
        if (env.setUp() != 0 || env.signOn(r, "NODE1", "secret1") != 0) return -2;
        std::string got;
        return static_cast<int>(restore(r, id, got));
    });
    EXPECT_EQ(rc, std::vector<int>{QEL_RC_DATA_MISSING});
    // If verify hung, timeout would end it after 20 seconds with exit code 124, not the 6 expected
    // here.
    RunResult v = run({"/usr/bin/timeout", "20", QELADMIN_PATH, "-r", env.repo, "verify"});
    EXPECT_EQ(v.exitCode, 6) << v.out;
    EXPECT_NE(v.out.find(std::to_string(id64(id)) + "\tnot a regular file"), std::string::npos) << v.out;
}

// A process killed between making its lock file and giving it its name left
// it behind: the sweep removes it once no process holds it.
TEST(Processes, LeakedFirstLockFileIsSwept) {
    Env env;
    std::string dead = env.repo + "/staging/.tmp-0123456789abcdef1", live = env.repo + "/staging/.tmp-0123456789abcdef2";
    // Both files look alike to the sweep; only the lock taken on the second tells them apart.
    int d = open(dead.c_str(), O_RDWR | O_CREAT, 0600), l = open(live.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(d, 0);
    ASSERT_GE(l, 0);
    close(d);
    ASSERT_EQ(flock(l, LOCK_EX), 0);  // a process still making its token
    std::string out;
    EXPECT_EQ(env.admin({"sweep"}, "", &out), 0) << out;
    EXPECT_NE(out.find("1 dead processes"), std::string::npos) << out;
    EXPECT_NE(access(dead.c_str(), F_OK), 0);
    EXPECT_EQ(access(live.c_str(), F_OK), 0);
    // Closing the descriptor gives up the lock, so the second file now counts as left behind too.
    close(l);
    ASSERT_EQ(env.setUp(), 0);  // the set-up's sweep does the same
    EXPECT_NE(access(live.c_str(), F_OK), 0);

    // Processes making their lock files while others sweep all get one.
    qelCleanUp(1);
    // Each round goes from set-up to clean-up, so the eight processes make and sweep lock files 40
    // times in all while the others do the same. A sweep that took a file not yet locked or named
    // would show as a failed round.
    std::vector<int> codes = together(8, [&] {
        for (int round = 0; round < 5; ++round) {
            dsUint32_t h = 0;
            if (env.setUp() != 0 || env.signOn(h, "NODE1", "secret1") != 0) return -2;
            registerFs(h, "/fs");
            // Process id and round make the name unique, so no two backups touch the same object.
            SendResult r = backup(h, objName("/fs", "/", "/p" + std::to_string(getpid()) + "." + std::to_string(round)), "x");
            qelCleanUp(1);
            if (r.rc != 0) return static_cast<int>(r.rc);
        }
        return 0;
    });
    EXPECT_EQ(codes, std::vector<int>(8, 0));
}

TEST(Processes, SeveralBackUpAtOnceAndAllCommit) {
    Env env;
    const int kProcs = 6, kObjects = 4;
    const size_t kSize = 1 << 20;
    std::vector<pid_t> pids;
    // All workers are started before the first wait, so that their transactions overlap.
    for (int p = 0; p < kProcs; ++p) pids.push_back(spawnWorker(env, "/p" + std::to_string(p), kSize, kObjects, -1, nullptr));
    for (pid_t pid : pids) {
        ASSERT_GT(pid, 0);
        EXPECT_EQ(waitExit(pid), 0);
    }
    ASSERT_EQ(env.setUp(), 0);
    dsUint32_t h = env.session();
    auto rows = query(h, objName("/fs", "/", "/p*"));
    // Six workers with four objects each make 24 rows; a lost commit would show as fewer.
    ASSERT_EQ(rows.size(), static_cast<size_t>(kProcs * kObjects));
    // Ids are handed out to separate processes, so a set as large as the row list proves that no
    // two got the same one.
    std::set<uint64_t> ids;
    for (auto& r : rows) ids.insert(id64(r.objId));
    EXPECT_EQ(ids.size(), rows.size());
    for (int p = 0; p < kProcs; ++p) {
        // Objects are numbered from 0 and their pattern seeds from 1, so the fourth object, .3,
        // must match seed 4.
        std::string ll = "/p" + std::to_string(p) + ".3";
        auto one = query(h, objName("/fs", "/", ll));
        ASSERT_EQ(one.size(), 1u);
        std::string data;
        ASSERT_EQ(restore(h, one[0].objId, data), 0);
        EXPECT_TRUE(data == pattern(kSize, 4)) << ll;
    }
}

// Counts what a repository holds beside its committed objects.
struct Leftovers {
    size_t stagingFiles = 0, lockFiles = 0, pendingRows = 0;
};

// A staging name with .lock in it counts as a lock file, any other as staged data. The catalog is
// opened read-only, so that counting changes nothing in it.
Leftovers leftovers(const Env& env) {
    Leftovers l;
    for (const std::string& f : listDir(env.repo + "/staging")) {
        if (f.find(".lock") != std::string::npos) ++l.lockFiles;
        else ++l.stagingFiles;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((env.repo + "/catalog.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM pending", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            l.pendingRows = static_cast<size_t>(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
    }
    // SQLite needs the handle closed even when the open failed; a null one is ignored.
    sqlite3_close(db);
    return l;
}

// Leaves behind what a crash in the middle of a transaction leaves. The read blocks until the
// worker has sent three buffers of its 4 MiB object, so the kill always meets an unfinished send.
// SIGKILL cannot be caught, so the worker gets no chance to tidy up; its exit shows as 128 + 9 =
// 137.
pid_t killMidSend(const Env& env, const std::string& ll) {
    int out = -1;
    pid_t pid = spawnWorker(env, ll, 4 << 20, 1, 3, &out);
    if (pid <= 0) return pid;
    char buf[16] = {0};
    ssize_t n = read(out, buf, sizeof buf - 1);  // READY after three buffers
    close(out);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "READY\n");
    kill(pid, SIGKILL);
    EXPECT_EQ(waitExit(pid), 128 + SIGKILL);
    return pid;
}

TEST(Processes, KilledMidSendLeavesNothingAfterTheNextSetUp) {
    Env env;
    killMidSend(env, "/killed");
    // These counts show that the kill really left something; without them the zeros at the end
    // would prove nothing.
    Leftovers before = leftovers(env);
    EXPECT_EQ(before.stagingFiles, 1u);
    EXPECT_EQ(before.lockFiles, 1u);
    EXPECT_EQ(before.pendingRows, 1u);

    // A live process keeps its files through another process's set-up.
    int out = -1;
    // This worker stops after two buffers and stays alive, its transaction open, while the test
    // sets up the library beside it.
    pid_t live = spawnWorker(env, "/alive", 4 << 20, 1, 2, &out);
    char buf[16];
    ASSERT_GT(read(out, buf, sizeof buf), 0);
    close(out);

    ASSERT_EQ(env.setUp(), 0);
    // There were two of each before the set-up, one from the dead worker and one from the live
    // one, so a count of 1 means that exactly one set was swept.
    Leftovers after = leftovers(env);
    EXPECT_EQ(after.stagingFiles, 1u);  // the live one's
    EXPECT_EQ(after.lockFiles, 1u);
    EXPECT_EQ(after.pendingRows, 1u);
    dsUint32_t h = env.session();
    dsInt16_t first = 0;
    // Neither the killed worker's object nor the live one's was committed, so the query must find
    // no row at all.
    EXPECT_TRUE(query(h, objName("/fs", "/", "/*"), QEL_ANY_MATCH, nullptr, &first).empty());
    EXPECT_EQ(first, QEL_RC_NO_MATCH);

    kill(live, SIGKILL);
    // Waiting makes sure that the process is gone, and its lock with it, before the next set-up
    // looks.
    waitExit(live);
    ASSERT_EQ(env.setUp(), 0);
    after = leftovers(env);
    EXPECT_EQ(after.stagingFiles, 0u);
    EXPECT_EQ(after.lockFiles, 0u);
    EXPECT_EQ(after.pendingRows, 0u);
}

// A process that died after moving its data into place but before the
// catalog recorded it: the data file goes at the next set-up.
TEST(Processes, DataMovedButNeverCommittedIsRemoved) {
    Env env;
    killMidSend(env, "/halfway");
    std::string stage;
    for (const std::string& f : listDir(env.repo + "/staging"))
        if (f.find(".lock") == std::string::npos) stage = f;
    ASSERT_FALSE(stage.empty());
    // The staged file's name carries the object id in hex after its first dot, and the last two
    // digits choose the data directory: an id ending in a7 goes to data/a7.
    std::string idHex = stage.substr(stage.find('.') + 1);
    std::string dir = env.repo + "/data/" + idHex.substr(idHex.size() - 2);
    // The directory may exist already, so the result is not checked; if it were missing, the
    // rename below would fail the test.
    mkdir(dir.c_str(), 0700);
    // Does by hand what a commit does before it records the object. The pending row is still there
    // and the worker is dead, so the next set-up must remove the moved file.
    ASSERT_EQ(rename((env.repo + "/staging/" + stage).c_str(), (dir + "/" + idHex).c_str()), 0);
    ASSERT_EQ(env.setUp(), 0);
    EXPECT_TRUE(listDir(dir).empty());
    Leftovers l = leftovers(env);
    EXPECT_EQ(l.pendingRows + l.stagingFiles + l.lockFiles, 0u);
    std::string out;
    // Verify agrees that the repository is whole, with neither a stray file nor a missing one.
    EXPECT_EQ(env.admin({"verify"}, "", &out), 0) << out;
}

// A directory that cannot be flushed (the new data directory's parent, or the data
// directory the object is renamed into) fails the commit: nothing is stored and the name
// backs up afterwards.
TEST(Processes, ADirectoryThatCannotBeFlushedFailsTheCommit) {
#ifndef KYX_FAULT_INJECTION
    GTEST_SKIP() << "the library is built without the fault plan: configure with -DKYX_TEST_LAYOUT=ON";
#endif
    struct Case {
        const char* what;
        bool dirsExist;  // the data directories are there before: only the rename's is flushed
        std::string failing;
    };
    // The ending slash decides what fails: /data is the parent that a new data directory is
    // entered in, /data/ covers the directories below it that objects are renamed into.
    for (const Case& c : {Case{"new data directory", false, "/data"}, Case{"rename", true, "/data/"}}) {
        Env env;
        if (c.dirsExist) {
            // The object's id is not known in advance, so all 256 directories from 00 to ff are
            // made. No new one is then needed, and the rename's own flush is the one that fails.
            for (int i = 0; i < 256; ++i) {
                char d[8];
                snprintf(d, sizeof d, "/%02x", i);
                ASSERT_EQ(mkdir((env.repo + "/data" + d).c_str(), 0700), 0);
            }
        }
        // The worker's plan: every sync of that directory (or of those below it) fails.
        std::string planFile = env.root + "/unsynced.plan";
        FILE* pf = fopen(planFile.c_str(), "w");
        ASSERT_NE(pf, nullptr);
        fprintf(pf, "sync * EIO %s\n", (env.repo + c.failing).c_str());
        fclose(pf);
        // The plan goes into the worker's environment alone, so the set-up and queries of this
        // process run without faults.
        std::vector<std::string> extra = {"QELAPI_FAULTPLAN=" + planFile};
        pid_t pid = spawnWorker(env, "/unsynced", 100000, 1, -1, nullptr, extra);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(waitExit(pid), 17) << c.what;  // qelEndTxn failed
        // This set-up clears what the failed worker left, so the counts below look at the state
        // after recovery.
        ASSERT_EQ(env.setUp(), 0);
        dsUint32_t h = env.session();
        EXPECT_TRUE(query(h, objName("/fs", "/", "/unsynced.0"), QEL_ANY_MATCH).empty()) << c.what;
        size_t dataFiles = 0;
        for (const std::string& d : listDir(env.repo + "/data")) dataFiles += listDir(env.repo + "/data/" + d).size();
        EXPECT_EQ(dataFiles, 0u) << c.what;
        Leftovers l = leftovers(env);
        EXPECT_EQ(l.stagingFiles + l.pendingRows, 0u) << c.what;
        qelTerminate(h);
        // The same name again, this time without the plan: the failed commit must not stand in its
        // way.
        pid = spawnWorker(env, "/unsynced", 100000, 1, -1, nullptr);
        EXPECT_EQ(waitExit(pid), 0) << c.what;
    }
}

}  // namespace
