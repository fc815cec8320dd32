// The database stand-in driver against the in-memory SBT library of tests/fakesbt.cpp.
#include "testbed/spawn.h"
#include "testbed/testbed_config.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>


namespace {

// A file that cannot be opened reads as an empty string, so a missing log or output fails the
// comparison in the test instead of stopping the run.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

// The same length and seed give the same bytes on each run, so a failing round trip can be
// repeated.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// Compares whole lines: "sbtwrite2" matches the bare log line, while "sbtclose2" alone would not
// match "sbtclose2 flags=0".
size_t countLines(const std::string& text, const std::string& line) {
  size_t n = 0;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l))
    if (l == line) ++n;
  return n;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct DriverRun {
  int code = -1;  // exit code, or -1 when killed
  std::string out, err;
};

// Each test gets its own directory for the log, the input and the output, and an env map that
// spawn hands to the driver. A test picks the library's faults by setting FAKESBT_FAULT in that
// map before a run.
class SbtDriver : public ::testing::Test {
 protected:
  std::string dir;
  std::map<std::string, std::string> env;

  void SetUp() override {
    char tmpl[] = "/tmp/kyx_sbtdriver_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The library appends to this log, so it collects the calls of all runs in a test. Tests that
    // count the calls of one run delete it first.
    env["FAKESBT_LOG"] = dir + "/calls.log";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }
  std::string calls() const { return readFile(dir + "/calls.log"); }

  pid_t spawn(const std::vector<std::string>& args, const std::string& input, const std::string& outFile,
              const std::string& errFile) {
    testbed::Launch how;
    how.dropPrefixes = {"FAKESBT_", "KYX_ORACLE="};
    how.env = env;
    how.keepEmpty = true;
    // An empty input name means /dev/null, so a driver that reads standard input gets end of file
    // instead of waiting on the terminal.
    how.stdinFd = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY | O_CLOEXEC);
    how.stdoutFd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    how.stderrFd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The library option comes before the test's own arguments, which lets StartUpChecks name
    // another library with a second -l.
    std::vector<std::string> argv = {KYX_TEST_SBTDRIVER, "-l", FAKESBT_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = testbed::start(argv, how, nullptr);
    // The parent closes its copies once the child has started. A descriptor whose open failed is
    // -1 and is skipped.
    for (int fd : {how.stdinFd, how.stdoutFd, how.stderrFd})
      if (fd >= 0) close(fd);
    return pid;
  }

  // Runs the driver to its end. The output files have the same names for each run and are
  // truncated by spawn, so the result holds the text of this run alone.
  DriverRun run(const std::vector<std::string>& args, const std::string& input = "") {
    DriverRun r;
    pid_t pid = spawn(args, input, path("stdout"), path("stderr"));
    int st = 0;
    waitpid(pid, &st, 0);
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = readFile(path("stdout"));
    r.err = readFile(path("stderr"));
    return r;
  }
};

TEST_F(SbtDriver, RoundTripsAtSeveralBlockAndPieceSizes) {
  unsigned seed = 1;
  for (size_t bs : {512, 4096, 65536}) {
    // An empty piece, a single byte, one byte less than a block, exactly one block, and several
    // blocks with a rest: the places where block counting or padding can go wrong by one.
    for (size_t size : {size_t(0), size_t(1), bs - 1, bs, 3 * bs + 7}) {
      std::string data = randomBytes(size, seed++);
      writeFile(path("in"), data);
      // The counts below are for this run alone, so the log of the previous size has to go. The
      // piece name can stay the same, because each driver process starts with an empty library.
      unlink(env["FAKESBT_LOG"].c_str());
      DriverRun r = run({"-b", std::to_string(bs), "--length", std::to_string(size), "backup", "p", path("in"),
                         "+", "restore", "p", path("out")});
      std::string what = "bs " + std::to_string(bs) + " size " + std::to_string(size);
      // Rounded up: 1543 bytes at block size 512 give (1543 + 511) / 512 = 4 blocks, and size 0
      // gives none.
      size_t blocks = (size + bs - 1) / bs;
      ASSERT_EQ(r.code, 0) << what << "\n" << r.out << r.err;
      EXPECT_TRUE(readFile(path("out")) == data) << what;
      EXPECT_TRUE(has(r.out, "backup p: " + std::to_string(size) + " bytes in " + std::to_string(blocks) +
                                 " blocks of " + std::to_string(bs)))
          << what << "\n" << r.out;
      std::string log = calls();
      EXPECT_EQ(countLines(log, "sbtwrite2"), blocks) << what;
      EXPECT_EQ(countLines(log, "sbtread2"), blocks + 1) << what;  // the last answers 7504
    }
  }
}

TEST_F(SbtDriver, RestoreWithoutLengthKeepsThePaddedLastBlock) {
  writeFile(path("in"), "abc");
  DriverRun r = run({"-b", "512", "backup", "p", path("in"), "+", "restore", "p", path("out")});
  ASSERT_EQ(r.code, 0) << r.out;
  // The library stores the whole 512-byte block it is handed, so the 509 zero bytes after "abc"
  // come from the driver's padding.
  EXPECT_EQ(readFile(path("out")), std::string("abc") + std::string(509, '\0'));
}

TEST_F(SbtDriver, StandardInputAndOutputCarryTheData) {
  std::string data = randomBytes(10000, 7);
  writeFile(path("in"), data);
  // With "-" as the restore target the data takes standard output, so the report lines are
  // expected on standard error. 10000 bytes need 3 blocks of 4096, and --length cuts the padding
  // off again.
  DriverRun r = run({"-b", "4096", "--length", "10000", "backup", "p", "+", "restore", "p", "-"}, path("in"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out == data);
  EXPECT_TRUE(has(r.err, "restore p: 10000 bytes in 3 blocks of 4096")) << r.err;
}

TEST_F(SbtDriver, StartsAndEndsAsTheDatabaseDoes) {
  writeFile(path("in"), "x");
  DriverRun r = run({"-T", "/tmp/db.trc", "-t", "2", "--client-version", "11.2", "-b", "1K", "--copy", "2",
                     "--pool", "3", "--max-size", "4096", "--db-name", "ORCL", "backup", "p", path("in"), "+",
                     "command", "KYXO_X=1"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "sbtinit: SBT 2.0, 'Fake SBT: version 1.0'")) << r.out;
  // The whole log is compared, so an extra, missing or reordered call fails the test. Version 11.2
  // is passed as 0xb02, with 11 in the high byte and 2 in the low byte, and 1K is 1024.
  EXPECT_EQ(calls(),
            "sbtinit trace=/tmp/db.trc\n"
            "sbtinit2 level=2 client=0xb02\n"
            "sbtbackup name=p bs=1024 max=4096 copy=2 pool=3 db=ORCL\n"
            "sbtwrite2\n"
            "sbtclose2 flags=0\n"
            "sbtcommand 'KYXO_X=1'\n"
            "sbtend\n");
}

TEST_F(SbtDriver, FailedCallsPrintSbterrorAndStillEnd) {
  // 3000 bytes make three blocks at 1K, so the second write and the second read that the faults
  // name do take place.
  writeFile(path("in"), std::string(3000, 'x'));
  struct Case {
    const char* fault;
    std::vector<std::string> args;
    std::string printed;
    std::string calledAfter;  // a call the driver must make after the failure
  } cases[] = {
      {"", {"backup", "p", path("in"), "+", "backup", "p", path("in")},
       "sbtbackup: -1, error 7503: fake: piece exists", "sbtend"},
      {"", {"restore", "nothere", path("out")}, "sbtrestore: -1, error 7502: fake: no such piece", "sbtend"},
      {"write-fail:2", {"-b", "1K", "backup", "p", path("in")}, "sbtwrite2: -1, error 7501: fake: send failed",
       "sbtclose2 flags=1"},
      {"read-fail:2", {"-b", "1K", "backup", "p", path("in"), "+", "restore", "p", path("out")},
       "sbtread2: -1, error 7501: fake: get failed", "sbtclose2 flags=0"},
      {"fail-piece:q", {"backup", "q", path("in")}, "sbtbackup: -1, error 7501: fake: backup refused", "sbtend"},
  };
  for (auto& c : cases) {
    // An empty value sets no fault. It also replaces the fault of the case before.
    env["FAKESBT_FAULT"] = c.fault;
    unlink(env["FAKESBT_LOG"].c_str());
    DriverRun r = run(c.args);
    EXPECT_EQ(r.code, 5) << c.printed << "\n" << r.out;
    EXPECT_TRUE(has(r.out, c.printed)) << r.out;
    std::string log = calls();
    // Starts at the last sbterror, so that calls made before the failure cannot satisfy the check.
    // After a failed write the driver must close with flag 1, which discards the piece, while a
    // failed read closes with flag 0.
    size_t err = log.rfind("sbterror\n");
    ASSERT_NE(err, std::string::npos) << c.printed;
    EXPECT_NE(log.find(c.calledAfter + "\n", err), std::string::npos) << c.printed << "\n" << log;
    // The log must end in "sbtend\n", which is 7 characters long; the size test keeps the
    // subtraction from wrapping on a short log.
    EXPECT_TRUE(log.size() >= 7 && log.compare(log.size() - 7, 7, "sbtend\n") == 0) << log;
  }
}

TEST_F(SbtDriver, KeepGoingRunsTheNextOperationAfterAFailure) {
  writeFile(path("in"), std::string(3000, 'x'));
  // The first write fails, so the piece is not stored and info answers NOTFOUND. The exit code
  // still reports the earlier failure.
  env["FAKESBT_FAULT"] = "write-fail:1";
  DriverRun r = run({"-k", "-b", "1K", "backup", "p", path("in"), "+", "info", "p"});
  EXPECT_EQ(r.code, 5);
  EXPECT_TRUE(has(r.out, "info[1] NOTFOUND")) << r.out;
}

// The library damages the byte at ctx[-1] or at ctx[sizeof(orcObj_t)], hence "1 bytes before" and
// "0 bytes after its end". The sbterror case needs a second fault, because the driver calls
// sbterror after a failed call.
TEST_F(SbtDriver, OverwrittenGuardBytesStopTheDriver) {
  writeFile(path("in"), "x");
  struct Case {
    const char* fault;
    std::string printed;
  } cases[] = {
      {"guard-before:sbtwrite2", "sbtwrite2: guard bytes before the context overwritten (1 bytes before it)"},
      {"guard-after:sbtinit2", "sbtinit2: guard bytes after the context overwritten (0 bytes after its end)"},
      {"guard-after:sbtend", "sbtend: guard bytes after the context overwritten"},
      {"guard-before:sbterror,fail-piece:p", "sbterror: guard bytes before the context overwritten"},
  };
  for (auto& c : cases) {
    env["FAKESBT_FAULT"] = c.fault;
    DriverRun r = run({"backup", "p", path("in")});
    EXPECT_EQ(r.code, 4) << c.fault << "\n" << r.out;
    EXPECT_TRUE(has(r.out, c.printed)) << c.fault << "\n" << r.out;
  }
}

// Exit code 2 stands for a library that cannot be loaded, 3 for a failed or refused start, and 4
// for a call that breaks the interface's rules. The 1.1 case fails because the library announces
// 2.0 when KYX_ORACLE is not set.
TEST_F(SbtDriver, StartUpChecks) {
  struct Case {
    std::string fault;
    std::vector<std::string> args;
    int code;
    std::string printed;
  } cases[] = {
      {"init-fail", {}, 3, "sbtinit: -1, bserc {7011, 42}"},
      {"bad-version", {}, 3, "sbtinit: unknown SBT version 0x300"},
      {"short-list", {}, 3, "sbtinit: output list ends after 5 items, expected 6 or 8"},
      {"empty-slot", {}, 3, "sbtinit: function table slot 7 (sbtread2) is empty"},
      {"", {"--sbt", "1.1"}, 3, "sbtinit: the library announces SBT 2.0, not the 1.1 asked for"},
      {"", {"-l", "/nonexistent/libkyxsbt.so"}, 2, "cannot load /nonexistent/libkyxsbt.so"},
      {"close-rc", {"close"}, 4, "sbtclose2: returned 2, neither 0 nor -1"},
  };
  for (auto& c : cases) {
    env["FAKESBT_FAULT"] = c.fault;
    std::vector<std::string> args = c.args;
    // The driver needs an operation on its command line, so cases that are about the start alone
    // get a plain info.
    if (args.empty() || args.back() != "close") args.push_back("info");
    DriverRun r = run(args);
    EXPECT_EQ(r.code, c.code) << c.printed << "\n" << r.out;
    EXPECT_TRUE(has(r.out, c.printed)) << r.out;
  }
}

TEST_F(SbtDriver, InfoPrintsEveryItemAndNeedsTheEndItem) {
  writeFile(path("in"), "x");
  DriverRun r = run({"backup", "a", path("in"), "+", "info", "a", "b", "+", "info"});
  // Piece a takes items 0 to 7, the unknown b takes 8 and 9, and the end item is 10. An info
  // without names answers with the end item alone.
  ASSERT_EQ(r.code, 0) << r.out;
  for (const char* line :
       {"info[0] NAME 'a'", "info[1] METHOD 1", "info[2] SHARE 1", "info[3] ORDER 1", "info[4] CREATED 1700000000 (",
        "info[5] EXPIRES 1800000000 (", "info[6] LABEL '0'", "info[7] MGMTCLASS 'DEFAULT'", "info[8] NAME 'b'",
        "info[9] NOTFOUND", "info[10] END", "info[0] END"})
    EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;

  // The new process does not know piece a, but that does not matter: with this fault the library
  // fills all 1 * 10 + 1 slots without looking the piece up.
  env["FAKESBT_FAULT"] = "info-noterm";
  r = run({"info", "a"});
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(has(r.out, "sbtinfo2: no end item within 11 items")) << r.out;
}

TEST_F(SbtDriver, AbortAndRemoveLeaveNothing) {
  writeFile(path("in"), "x");
  DriverRun r = run({"backup", "a", path("in"), "+", "abort", "b", path("in"), "+", "remove", "a", "b", "+",
                     "info", "a", "b"});
  // Removing b, which the abort never stored, must not count as a failure. Both names are then
  // unknown and take two items each, so NOTFOUND stands at 1 and 3.
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_TRUE(has(r.out, "abort b: 1 bytes in 1 blocks")) << r.out;
  EXPECT_TRUE(has(r.out, "info[1] NOTFOUND") && has(r.out, "info[3] NOTFOUND")) << r.out;
  EXPECT_EQ(countLines(calls(), "sbtclose2 flags=1"), 1u);
}

TEST_F(SbtDriver, EndOfFileMustRepeat) {
  writeFile(path("in"), "x");
  DriverRun r = run({"--read-after-eof", "2", "backup", "p", path("in"), "+", "restore", "p", path("out")});
  ASSERT_EQ(r.code, 0) << r.out;
  // One read for the single data block, one that meets the end of file, and the two extra ones
  // asked for.
  EXPECT_EQ(countLines(calls(), "sbtread2"), 4u);
  env["FAKESBT_FAULT"] = "eof-not-repeated";
  r = run({"--read-after-eof", "2", "backup", "p", path("in"), "+", "restore", "p", path("out")});
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(has(r.out, "sbtread2 after the end of file: 0, error 0 instead of -1 and 7504")) << r.out;
}

// The driver puts the channel number in place of %c, so each channel has its own piece and files.
// This also lets a fault that names one piece hit a single channel.
TEST_F(SbtDriver, ChannelsRunAtOnceAndReportEach) {
  // The sizes 5001 to 5004 differ, so a report line with the wrong channel's byte count is
  // noticed.
  for (int c = 1; c <= 4; ++c) writeFile(path("in" + std::to_string(c)), randomBytes(5000 + c, c));
  std::vector<std::string> args = {"-c", "4", "-b", "1K", "backup", "p%c", dir + "/in%c", "+",
                                   "restore", "p%c", dir + "/out%c"};
  DriverRun r = run(args);
  ASSERT_EQ(r.code, 0) << r.out;
  for (int c = 1; c <= 4; ++c) {
    std::string n = std::to_string(c);
    std::string in = readFile(path("in" + n));
    // Without --length the restored file keeps the zero padding up to a full block, 5120 bytes for
    // 5001, so only the leading part is compared.
    EXPECT_TRUE(readFile(path("out" + n)).compare(0, in.size(), in) == 0) << n;
    EXPECT_TRUE(has(r.out, "[ch " + n + "] backup p" + n + ": " + std::to_string(5000 + c) + " bytes")) << r.out;
    EXPECT_TRUE(has(r.out, "channel " + n + ": exit code 0")) << r.out;
  }

  struct Case {
    const char* fault;
    int code;
    std::string printed;
  } cases[] = {
      {"fail-piece:p3", 5, "channel 3: exit code 5"},
      {"kill-piece:p2", 7, "channel 2: killed by signal 9"},
  };
  // A failed or killed channel sets the driver's exit code, but channels 1 and 4 must still finish
  // with 0.
  for (auto& c : cases) {
    env["FAKESBT_FAULT"] = c.fault;
    r = run(args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_TRUE(has(r.out, c.printed)) << r.out;
    EXPECT_TRUE(has(r.out, "channel 1: exit code 0") && has(r.out, "channel 4: exit code 0")) << r.out;
  }
}

TEST_F(SbtDriver, StallsMidBackupUntilKilled) {
  writeFile(path("in"), std::string(10000, 'x'));
  pid_t pid = spawn({"-b", "1K", "--stall-after", "3", "backup", "p", path("in")}, "", path("stdout"),
                    path("stderr"));
  std::string out;
  // Polls every 10 ms for at most 30 seconds, so a driver that does not stall fails the test
  // instead of hanging it.
  for (int i = 0; i < 3000 && !has(out, "stalled"); ++i) {
    usleep(10000);
    out = readFile(path("stdout"));
  }
  EXPECT_TRUE(has(out, "backup p: stalled after 3 blocks")) << out;
  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  // Three blocks were sent and the piece was never closed, which is the state a backup killed
  // halfway leaves behind.
  EXPECT_EQ(countLines(calls(), "sbtwrite2"), 3u);
  EXPECT_EQ(countLines(calls(), "sbtclose2 flags=0"), 0u);
}

TEST_F(SbtDriver, Sbt11DrivesTheFirstGenerationCalls) {
  // This value makes the library announce version 0x101, and the driver then uses the 1.1 calls.
  env["KYX_ORACLE"] = "2.1.10";
  std::string data = randomBytes(2500, 11);
  writeFile(path("in"), data);
  DriverRun r = run({"-k", "-b", "1K", "--length", "2500", "backup", "a", path("in"), "+", "restore", "a",
                     path("out"), "+", "info", "a", "b", "+", "remove", "a", "+", "info", "a"});
  // The queries for the unknown b and for the removed a fail, which gives code 5, while -k lets
  // the operations after them run.
  EXPECT_EQ(r.code, 5) << r.out;
  EXPECT_TRUE(readFile(path("out")) == data);
  for (const char* line : {"sbtinit: SBT 1.1", "backup a: 2500 bytes in 3 blocks of 1024", "restore a: 2500 bytes",
                           "info a: 'FAKEPOOL'", "sbtinfo: -1, bserc {7090, 2}", "remove a"})
    EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
  std::string log = calls();
  // A new sbtinit after the restore's close, each info and the removal.
  EXPECT_EQ(countLines(log, "sbtinit trace="), 5u) << log;
  // One close for the backup and one for the restore. The 1.1 calls have no counterpart to sbtend,
  // so none may be logged.
  EXPECT_EQ(countLines(log, "sbtclose flags=1"), 2u) << log;
  EXPECT_EQ(countLines(log, "sbtend"), 0u);

  // The close of the restore ended the library's use, and without a new sbtinit the info call is
  // refused with {7111, 2014}.
  r = run({"--no-reinit", "-b", "1K", "backup", "a", path("in"), "+", "restore", "a", path("out"), "+", "info",
           "a"});
  EXPECT_EQ(r.code, 5);
  EXPECT_TRUE(has(r.out, "sbtinfo: -1, bserc {7111, 2014}")) << r.out;

  env["FAKESBT_FAULT"] = "bserc-unset";
  // A failure that leaves bserc at {0, 0} breaks the interface's rules, so the driver exits with 4
  // instead of 5.
  r = run({"restore", "nothere", path("out")});
  EXPECT_EQ(r.code, 4);
  EXPECT_TRUE(has(r.out, "sbtopen: failure with bserc {0, 0}")) << r.out;
}

TEST_F(SbtDriver, UsageErrors) {
  std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"--bogus", "info"},
      {"-b", "0", "info"},
      {"-b", "12Q", "info"},
      {"backup"},
      {"command"},
      {"--sbt", "1.1", "abort", "p", "f"},
      {"-c", "2", "backup", "p"},
      {"-c", "2", "restore", "p", "-"},
      {"--client-version", "11", "info"},
  };
  // Each wrong command line must exit with 1 and say something on standard error. Among them are
  // several channels without file names, as they cannot share one standard input or output.
  for (auto& args : cases) {
    DriverRun r = run(args);
    EXPECT_EQ(r.code, 1) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(r.err.empty());
  }
  // Help that was asked for is no error: it goes to standard output and exits with 0.
  DriverRun r = run({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(has(r.out, "exit codes")) << r.out;
}

}  // namespace
