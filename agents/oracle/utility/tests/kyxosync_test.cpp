/* kyxosync end to end: the program run as a child process against the
   storage library with a private repository, and the sqlplus stand-in as
   the database tool. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "agents/common/tests/repo_support.h"
#include "kyx_config.h"
#include "qelapi/qelapi.h"
#include "testbed/spawn.h"
#include "testbed/testbed_config.h"

namespace {

const std::string kSync = std::string(KYX_AGENT_DIR) + "/kyxosync";
const std::string kAdmin = std::string(KYX_API_DIR) + "/qeladmin";

using repotest::readFile;

// Counts without overlap: "aa" occurs twice in "aaaa". The searched text must not be empty,
// because the position would then not advance.
size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
    n++;
  return n;
}

/* Positions of the texts in order; a missing text or one out of order fails. */
void expectInOrder(const std::string& out, const std::vector<std::string>& texts) {
  // Moves past each match, so a text listed twice has to occur twice. A failed ASSERT leaves this
  // function only and the calling test goes on.
  size_t at = 0;
  for (const std::string& t : texts) {
    size_t p = out.find(t, at);
    ASSERT_NE(p, std::string::npos) << "'" << t << "' missing after position " << at << " in:\n"
                                    << out;
    at = p + t.size();
  }
}

// An exit status keeps only its low eight bits, so the tests compare with 300 & 0xff, which is 44,
// or 2534 & 0xff, which is 230. A program that ends with -1 shows 255. The initial -1 stays when
// no child could be started.
struct Result {
  int status = -1; /* the exit status, or 128 + signal */
  std::string out; /* standard output and standard error together */
};

/* Output beyond this is a run that does not stop. */
const size_t kOutputCap = 4u << 20;

/* Reads fd until end of input or the deadline; kills pid at the deadline or
   once its output passes kOutputCap. */
std::string drain(int fd, pid_t pid) {
  std::string text;
  // One limit for the whole run and not for each read, so a child that keeps printing slowly is
  // stopped as well.
  time_t deadline = time(nullptr) + 90;
  char buf[4096];
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int left = (int)(deadline - time(nullptr));
    if (left <= 0) {
      kill(pid, SIGKILL);
      text += "\n<<killed at the deadline>>\n";
      break;
    }
    int r = poll(&p, 1, left * 1000);
    if (r < 0 && errno == EINTR) continue;
    // A poll that timed out comes round again and is then caught by the check of the remaining
    // time.
    if (r <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero is the end of input, which comes once the last holder of the write end has closed it or
    // ended.
    if (n <= 0) break;
    text.append(buf, (size_t)n);
    // Checked after the append, so the text passes the cap by at most one buffer of 4096 bytes.
    // The caller still has to wait for the killed child.
    if (text.size() > kOutputCap) {
      kill(pid, SIGKILL);
      text += "\n<<killed after " + std::to_string(kOutputCap) + " bytes of output>>\n";
      break;
    }
  }
  return text;
}

// Marks an answer inside the dialogue table and is cut off before the answer is typed. In a
// literal such as "\x01hidden-pw" the next character must not be a hexadecimal digit, or the
// compiler takes it into the escape.
const char kSecret = '\x01';

/* The local date days from today in the strftime format. */
std::string dayText(int days, const char* format) {
  time_t t = time(nullptr) + days * 86400;
  struct tm tm;
  localtime_r(&t, &tm);
  char text[32];
  strftime(text, sizeof text, format, &tm);
  return text;
}

class SyncTest : public ::testing::Test {
 protected:
  std::string root, api, repo, pw, log, optFile, rows, record;
  // For kyxosync this map replaces the inherited environment. Other programs started by run() keep
  // the environment of the test process.
  std::map<std::string, std::string> env;

  void SetUp() override {
    char tmpl[] = "/tmp/kyxosync-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    api = root + "/api";
    repo = root + "/repo";
    pw = root + "/pw";
    log = root + "/log";
    optFile = root + "/kyxo.opt";
    rows = root + "/rows.txt";
    record = root + "/record";
    // The repository directory is not made here but left to the create command.
    for (const std::string& d : {api, pw, log, record}) mkdir(d.c_str(), 0700);
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before a child can read it.
    std::ofstream(api + "/qelclient.opt") << "REPOSITORY " << repo << "\nNODENAME NODE1\n"
                                          << "PASSWORDACCESS GENERATE\nPASSWORDDIR " << pw
                                          << "\n";
    writeOptions("");
    ASSERT_EQ(run({kAdmin, "-r", repo, "create"}, "").status, 0);
    ASSERT_EQ(run({kAdmin, "-r", repo, "register-node", "NODE1", "--password-stdin"},
                  "secret1\n")
                  .status,
              0);
    /* The first sign-on with the password stores the generated password. */
    ASSERT_TRUE(seed({}));

    const char* path = getenv("PATH");
    env["PATH"] = std::string(KYX_TEST_ORACLE_HOME) + "/bin:" + (path ? path : "/usr/bin:/bin");
    env["KYXO_OPTFILE"] = optFile;
    env["LANG"] = "C";
    env["TERM"] = "dumb";
    // Temporary files of the run land under root, where a test can look for leftovers.
    env["TMPDIR"] = root;
    env["KYX_SQLPLUS_RECORD"] = record;
    env["KYX_SQLPLUS_ROWS"] = rows;
    // An empty rows file stands for catalogs that know no piece, so by default each seeded object
    // is an orphan.
    std::ofstream(rows) << "";
  }

  void TearDown() override {
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root;
  }

  // Rewrites the whole file with the fixed lines first, so options from an earlier call are gone.
  void writeOptions(const std::string& extra) {
    std::ofstream(optFile) << "QELI_DIR " << api << "\nQELI_LOG " << log << "\nQELI_ORC_DIR "
                           << KYX_AGENT_DIR << "\nKYXO_NODE NODE1\n"
                           << extra;
  }

  std::string errorLog() { return readFile(log + "/kyxoerror.log"); }

  /* Backs up small objects /aqelorc / /NAME through a session of the test;
     true when all are committed. */
  bool seed(const std::vector<std::string>& pieces) {
    // This session runs inside the test process. It is ended and cleaned up before the function
    // returns, so the child later works with its own.
    S_envSetUp setup = repotest::setUpRecord(api, log);
    if (qelSetUp(1, &setup) != 0) return false;
    repotest::SignOnArgs args;
    uint32_t h = 0;
    bool ok = qelInitEx(&h, &args.in, &args.out) == 0;
    for (const std::string& piece : pieces) {
      if (!ok) break;
      S_qelObjName name;
      memset(&name, 0, sizeof name);
      snprintf(name.fs, sizeof name.fs, "/aqelorc");
      snprintf(name.hl, sizeof name.hl, "/");
      // The low-level name carries its own slash after the high-level "/", which is why the
      // program shows such an object as /aqelorc//NAME.
      snprintf(name.ll, sizeof name.ll, "/%s", piece.c_str());
      name.objType = QEL_OBJ_FILE;
      S_regFSData reg;
      memset(&reg, 0, sizeof reg);
      reg.stVersion = regFSDataVersion;
      reg.fsName = name.fs;
      reg.fsType = const_cast<char*>("ORACLE");
      qelRegisterFS(h, &reg);
      mcBindKey key;
      memset(&key, 0, sizeof key);
      key.stVersion = mcBindKeyVersion;
      char data[] = "piece data";
      ObjAttr attr;
      memset(&attr, 0, sizeof attr);
      attr.stVersion = ObjAttrVersion;
      // sizeof counts the closing zero, so "piece data" is sent as 11 bytes, and the estimate and
      // the block length agree.
      attr.sizeEstimate.lo = sizeof data;
      DataBlk blk;
      memset(&blk, 0, sizeof blk);
      blk.stVersion = DataBlkVersion;
      blk.bufferLen = sizeof data;
      blk.bufferPtr = data;
      dsUint16_t reason = 0;
      // The chain stops at the first call that fails. Each piece has its own transaction, so
      // pieces before a failed one stay stored. A commit call that returns 0 still counts as
      // failed when it gives a reason.
      ok = qelBeginTxn(h) == 0 && qelBindMC(h, &name, stBackup, &key) == 0 &&
           qelSendObj(h, stBackupMountWait, nullptr, &name, &attr, nullptr) == 0 &&
           qelSendData(h, &blk) == 0 && qelEndSendObj(h) == 0 &&
           qelEndTxn(h, QEL_VOTE_COMMIT, &reason) == 0 && reason == 0;
    }
    // A handle of zero means that there is no session to end.
    if (h != 0) qelTerminate(h);
    qelCleanUp(1);
    return ok;
  }

  /* Active objects of the node, by low-level name. */
  std::string listed() {
    Result r = run({kAdmin, "-r", repo, "list-objects", "NODE1", "--active"}, "");
    return r.out;
  }

  // The pointers refer to the strings in store, so store must outlive their use and must not
  // change after the call.
  std::vector<char*> envp(std::vector<std::string>& store) {
    store.clear();
    for (auto& kv : env) store.push_back(kv.first + "=" + kv.second);
    const char* ld = getenv("LD_LIBRARY_PATH");
    // The inherited library path is passed on unless the test has set its own, which is how a test
    // makes the library impossible to find.
    if (ld && env.find("LD_LIBRARY_PATH") == env.end())
      store.push_back(std::string("LD_LIBRARY_PATH=") + ld);
    const char* asan = getenv("ASAN_OPTIONS");
    if (asan) store.push_back(std::string("ASAN_OPTIONS=") + asan);
    std::vector<char*> v;
    // The pointers are taken only after the last push_back, because a growing vector moves its
    // strings.
    for (auto& s : store) v.push_back(&s[0]);
    v.push_back(nullptr);
    return v;
  }

  /* Runs argv with input on a pipe, or with standard input stdinFd when it
     is not -1; newSession detaches it from any controlling terminal. */
  Result run(std::vector<std::string> argv, const std::string& input, bool newSession = false,
             int stdinFd = -1) {
    Result r;
    testbed::Launch how;
    how.input = input;
    how.stdinFd = stdinFd;
    how.newSession = newSession;
    if (argv[0] == kSync) {
      std::vector<std::string> store;
      envp(store);
      how.clearEnv = true;
      for (const std::string& kv : store) how.env.emplace(kv.substr(0, kv.find('=')), kv.substr(kv.find('=') + 1));
    }
    int fd = -1;
    pid_t pid = testbed::start(argv, how, &fd);
    if (pid < 0) return r;
    r.out = drain(fd, pid);
    close(fd);
    r.status = testbed::waitExit(pid);
    return r;
  }

  /* kyxosync with the test's environment in the working directory cwd. */
  Result syncIn(const std::string& cwd, const std::vector<std::string>& args,
                const std::string& input) {
    std::vector<std::string> argv = {kSync};
    argv.insert(argv.end(), args.begin(), args.end());
    Result r;
    int fd = -1;
    pid_t pid = testbed::spawn(argv, env, cwd, input, &fd);
    if (pid < 0) return r;
    r.out = drain(fd, pid);
    close(fd);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
  }

  Result sync(const std::vector<std::string>& args, const std::string& input = "",
              bool newSession = false) {
    std::vector<std::string> argv = {kSync};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, input, newSession);
  }

  /* Runs kyxosync on a pseudo-terminal of 24 x 80; each answer is typed
     once the text before it has appeared; an answer that starts with
     kSecret once the echo is off. */
  Result syncOnTerminal(const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& dialogue) {
    Result r;
    std::vector<std::string> argv = {kSync};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> store;
    std::vector<char*> e = envp(store);
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(&s[0]);
    a.push_back(nullptr);
    struct winsize ws;
    memset(&ws, 0, sizeof ws);
    ws.ws_row = 24;
    ws.ws_col = 80;
    int master = -1;
    // The child gets the new terminal as its three standard streams and as its controlling
    // terminal, so a prompt that opens the terminal directly reaches this dialogue too.
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return r;
    if (pid == 0) {
      execve(a[0], a.data(), e.data());
      _exit(127);
    }
    std::string text;
    // step is the next answer to give and seen the place after the last matched prompt. The search
    // starts there, so a prompt that was already answered cannot trigger the next answer.
    size_t step = 0, seen = 0;
    time_t deadline = time(nullptr) + 90;
    char buf[4096];
    for (;;) {
      if (step < dialogue.size()) {
        size_t p = text.find(dialogue[step].first, seen);
        if (p != std::string::npos) {
          seen = p + dialogue[step].first.size();
          // A carriage return is what the Enter key sends. The terminal turns it into a line end
          // for the program.
          std::string answer = dialogue[step].second + "\r";
          if (answer[0] == kSecret) {
            /* A secret is typed only once the program has switched the echo
               off, as a user would see the prompt and type. */
            answer.erase(0, 1);
            struct termios t;
            // Waits in steps of a millisecond, up to about five seconds, and then types in any
            // case. If the echo is still on by then, the secret shows up in the output and the
            // test fails.
            for (int i = 0; i < 5000 && tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO); i++)
              usleep(1000);
          }
          (void)!write(master, answer.data(), answer.size());
          step++;
          // The next prompt may already be in the text, so it is looked for before poll() waits
          // for new output.
          continue;
        }
      }
      int left = (int)(deadline - time(nullptr));
      if (left <= 0) {
        kill(pid, SIGKILL);
        text += "\n<<killed at the deadline>>\n";
        break;
      }
      struct pollfd pf = {master, POLLIN, 0};
      int n = poll(&pf, 1, left * 1000);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) continue;
      ssize_t got = read(master, buf, sizeof buf);
      if (got <= 0) break; /* EIO once the child has gone */
      text.append(buf, (size_t)got);
    }
    // Closing the master hangs up the terminal, so a child still waiting for input does not hold
    // up the wait below.
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = text;
    return r;
  }

  /* The runs of the sqlplus stand-in: their scripts, in no set order. */
  std::vector<std::string> toolScripts() {
    std::vector<std::string> out;
    std::string calls = readFile(record + "/calls");
    std::istringstream s(calls);
    // A missing calls file gives no lines and so an empty list, which is how tests see that the
    // tool never ran.
    for (std::string pid; std::getline(s, pid);) out.push_back(readFile(record + "/" + pid + ".sql"));
    return out;
  }
};

const char kUsage[] = "Usage: kyxosync";
const char kBanner[] = "KYX for Oracle Utilities";

/* ---- start-up, help and the command line ---- */

TEST_F(SyncTest, CommandLineErrorsShowTheHelpAndExitWithTheParseCode) {
  // The table pairs wrong command lines with their exit codes. "syn" is reported as SYN, so the
  // message carries the word in capitals.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> after; /* after the help screen, in order */
  } cases[] = {
      {{}, 12, {"KQU0100E"}},
      {{"syn"}, 1, {"KQU0102E", "SYN"}},
      {{"Query", "-NOCATalog"}, 4, {"KQU0103E", "QUERY"}},
      {{"HELP", "-NOCAT"}, 4, {"KQU0103E"}},
      {{"SYNC", "-NUMCAT="}, 13, {"KQU0105E"}},
      {{"SYNC", "-NUMCAT=10"}, 14, {"KQU2622E"}},
      {{"SYNC", "-NOCAT", "-NUMCAT=2"}, 4, {"KQU0103E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
    Result r = sync(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    /* No banner before the help screen: the screen's own banner only. */
    EXPECT_EQ(countOf(r.out, kBanner), 1u) << r.out;
    // The help screen has to come before the message, so it heads the list of texts expected in
    // order.
    std::vector<std::string> order = {kUsage};
    order.insert(order.end(), c.after.begin(), c.after.end());
    expectInOrder(r.out, order);
  }
}

TEST_F(SyncTest, HelpAndConfigurationCommandsEndWithZero) {
  Result help = sync({"help"});
  EXPECT_EQ(help.status, 0) << help.out;
  EXPECT_EQ(countOf(help.out, kBanner), 1u) << help.out;
  EXPECT_EQ(countOf(help.out, kUsage), 1u) << help.out;

  /* A command of the configuration utility: banner, set-up, 102, help. */
  Result conf = sync({"SHOWENVironment"});
  EXPECT_EQ(conf.status, 0) << conf.out;
  expectInOrder(conf.out, {kBanner, "KQU0102E", kBanner, kUsage});
}

TEST_F(SyncTest, OptionFileFailureWinsOverAParseError) {
  env["KYXO_OPTFILE"] = root + "/missing.opt";
  Result r = sync({"syn"});
  // 2534 arrives as 230. The same run would end with 1 if the parse error won.
  EXPECT_EQ(r.status, 2534 & 0xff) << r.out;
  expectInOrder(r.out, {kUsage, "KQU2534E"});
  EXPECT_EQ(r.out.find("KQU0102E"), std::string::npos) << r.out;

  /* Without a parse error the help screen is not shown. */
  r = sync({"Query"});
  EXPECT_EQ(r.status, 2534 & 0xff) << r.out;
  EXPECT_EQ(r.out.find(kUsage), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("KQU2534E"), std::string::npos) << r.out;
}

TEST_F(SyncTest, OptionFileOptionIsExportedBeforeTheOptionsAreRead) {
  ASSERT_TRUE(seed({"piece1"}));
  env.erase("KYXO_OPTFILE");
  /* The option file of the command line is found only through KYXO_OPTFILE. */
  Result r = sync({"Query", "-KYXO_OPTfile=" + optFile}, "\n\n");
  // The two empty answers accept the default dates. With the variable erased, success and the
  // listed piece show that the option took effect in time.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("KQU2534E"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("piece1"), std::string::npos) << r.out;

  // Now the variable is set but wrong, so success means that the command line overrides it. The
  // option is also given in a shorter spelling.
  env["KYXO_OPTFILE"] = root + "/missing.opt";
  r = sync({"Query", "-KYXO_OPT=" + optFile}, "\n\n");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(SyncTest, FailedBindingSetUpAndSignOnEndWithTheirCodes) {
  /* The API library cannot be loaded. */
  env["LD_LIBRARY_PATH"] = root;
  Result r = sync({"Query"}, "\n\n");
  EXPECT_EQ(r.status, 104) << r.out;
  EXPECT_NE(r.out.find("KQU0156E"), std::string::npos) << r.out;
  // Without the erase, the following runs would fail on the library again and never reach the
  // faults planned for them.
  env.erase("LD_LIBRARY_PATH");

  /* The server set-up fails: its text, then the exit. */
  std::string plan = root + "/faults";
  env["QELAPI_FAULTPLAN"] = plan;
  std::ofstream(plan) << "qelSetUp 1 2030\n";
  r = sync({"Query"}, "\n\n");
  EXPECT_EQ(r.status, 2030 & 0xff) << r.out;
  EXPECT_NE(r.out.find("QEL2030"), std::string::npos) << r.out;

  /* The sign-on is refused: the API text, no date dialogue. */
  std::ofstream(plan) << "qelInitEx * 137\n";
  // Opening the stream empties the plan, so the set-up fault of the run before does not return.
  // The code 137 fits into eight bits and arrives unchanged.
  r = sync({"Query"}, "\n\n");
  EXPECT_EQ(r.status, 137) << r.out;
  EXPECT_NE(r.out.find("QEL0137"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("start date"), std::string::npos) << r.out;
}

/* ---- the date dialogue ---- */

TEST_F(SyncTest, DateDialogueRefusesBadDatesAndAnEndBeforeTheStart) {
  ASSERT_TRUE(seed({"piece1"}));
  /* A text that is no date, then an end before the start: both dates are
     asked again; then the defaults. */
  Result r = sync({"Query"}, "13/45/2020\n12/31/2025\n01/01/2025\n\n\n");
  EXPECT_EQ(r.status, 0) << r.out;
  // The answers in turn: 13/45/2020 is no date and gives KQU2525E, then 12/31/2025 with 01/01/2025
  // is a reversed range and gives KQU2529E, then two empty answers take the defaults. The start
  // date is thus asked three times.
  EXPECT_EQ(countOf(r.out, "KQU2525E"), 1u) << r.out;
  EXPECT_EQ(countOf(r.out, "KQU2529E"), 1u) << r.out;
  EXPECT_EQ(countOf(r.out, "start date of the range (default 01/01/1990)"), 3u) << r.out;
  expectInOrder(r.out, {"KQU2525E", "KQU2529E", "start date", "end date", "piece1"});

  /* A range that ends before today lists nothing. */
  r = sync({"Query"}, "01/01/1995\n01/01/1996\n");
  // The piece was stored just now, so a range of 1995 to 1996 cannot hold it although the query
  // itself succeeds.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("piece1"), std::string::npos) << r.out;
}

TEST_F(SyncTest, DefaultDatesFollowTheConfiguredDateFormat) {
  struct Case {
    const char* format;
    const char* pattern;
    const char* from;
  } cases[] = {
      {"1", "%m/%d/%Y", "01/01/1990"}, {"2", "%d-%m-%Y", "01-01-1990"},
      {"3", "%Y-%m-%d", "1990-01-01"}, {"4", "%d.%m.%Y", "01.01.1990"},
      {"5", "%Y.%m.%d", "1990.01.01"},
  };
  ASSERT_TRUE(seed({"piece1"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    writeOptions(std::string("KYXO_DATE_FMT ") + c.format + "\n");
    // The expected end date is today's local date in the configured form. The empty answers then
    // check that the program accepts its own defaults in that form.
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    char today[32];
    strftime(today, sizeof today, c.pattern, &t);
    Result r = sync({"Query"}, "\n\n");
    EXPECT_EQ(r.status, 0) << r.out;
    expectInOrder(r.out, {std::string("start date of the range (default ") + c.from + ")",
                          std::string("end date of the range (default ") + today + ")"});
    EXPECT_EQ(r.out.find("KQU2525E"), std::string::npos) << r.out;
  }
}

/* ---- SYNCdb ---- */

TEST_F(SyncTest, SyncWithTheDefaultEndDateStopsInScriptInputMode) {
  // The option value is the shortened "ye", which must count as yes.
  writeOptions("KYXO_ENABLESCRIPTINPUT ye\n");
  Result r = sync({"SYNCdb"}, "\n\n");
  // The stop has to come before the first logon question and before any run of the tool.
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("KQU2613E"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("user name"), std::string::npos) << r.out;
  std::string log = errorLog();
  EXPECT_NE(log.find("KQU2613E"), std::string::npos) << log;
  EXPECT_EQ(log.find("TID<"), std::string::npos) << log;
  EXPECT_TRUE(toolScripts().empty());
}

TEST_F(SyncTest, SyncEndsAfterThreeEmptyAnswers) {
  /* Outside script-input mode the default end date is only a warning, on
     the screen and in the error log; then three empty user names. */
  Result r = sync({"SYNCdb"}, "\n\n\n\n\n");
  // Five empty answers: two take the default dates and three are empty user names, after which the
  // program gives up without asking for a password.
  EXPECT_EQ(r.status, 255) << r.out;
  expectInOrder(r.out, {"KQU2612W", "user name of recovery catalog 1", "KQU2623E",
                        "user name of recovery catalog 1", "KQU2623E",
                        "user name of recovery catalog 1", "KQU2623E"});
  EXPECT_EQ(countOf(r.out, "KQU2623E"), 3u) << r.out;
  EXPECT_EQ(r.out.find("password of"), std::string::npos) << r.out;
  EXPECT_NE(errorLog().find("KQU2612W"), std::string::npos) << errorLog();

  // In this mode the default end date would end the run at once, so the next input names an end
  // date itself.
  writeOptions("KYXO_ENABLESCRIPTINPUT YES\n");

  /* Three empty passwords after a user name. */
  r = sync({"SYNCdb"}, "\n12/31/2099\nscott\n\n\n\n");
  // The answers are an empty start date, the end date, the user scott and three empty passwords.
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_EQ(countOf(r.out, "KQU2623E"), 3u) << r.out;
  EXPECT_EQ(countOf(r.out, "password of recovery catalog 1"), 3u) << r.out;
  EXPECT_TRUE(toolScripts().empty());
}

TEST_F(SyncTest, SyncWithoutATerminalForThePasswordEndsWithMinusOne) {
  /* Script-input mode off: the password needs the terminal. */
  writeOptions("KYXO_ENABLESCRIPTINPUT NO\n");
  // The last argument detaches the child from the terminal. The dates and the user name still come
  // from the pipe.
  Result r = sync({"SYNCdb"}, "\n12/31/2099\nscott\n", true);
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("KQU0003E"), std::string::npos) << r.out;
  EXPECT_TRUE(toolScripts().empty());
}

TEST_F(SyncTest, SyncOffersOnlyTheObjectsNoCatalogKnowsAndDeletesThem) {
  ASSERT_TRUE(seed({"known1", "orphan1", "known2", "orphan2"}));
  std::ofstream(rows) << "known1\nknown2\n";
  writeOptions("KYXO_ENABLESCRIPTINPUT YES\n");
  /* Dates, two catalogs, then the pick list: mark all, confirm, yes. */
  std::string input =
      "\n12/31/2099\n"
      "rman1\npw-one\ncat1\n"
      "rman2\npw-two\n\n"
      "+\nO\nY\n";
  Result r = sync({"SYNCdb", "-NUMCATalogs=2"}, input);
  /* The list is empty after the deletion: the pick list ends with 300. */
  EXPECT_EQ(r.status, 300 & 0xff) << r.out;
  EXPECT_EQ(r.out.find("KQU2612W"), std::string::npos) << r.out;
  expectInOrder(r.out, {"user name of recovery catalog 1", "password of recovery catalog 1",
                        "connect string of recovery catalog 1", "user name of recovery catalog 2",
                        "KQU2581I"});
  std::string objects = listed();
  EXPECT_NE(objects.find("/known1"), std::string::npos) << objects;
  EXPECT_NE(objects.find("/known2"), std::string::npos) << objects;
  EXPECT_EQ(objects.find("/orphan1"), std::string::npos) << objects;
  EXPECT_EQ(objects.find("/orphan2"), std::string::npos) << objects;

  /* One tool run per catalog with its logon, on rc_backup_piece; the
     passwords appear nowhere else. */
  std::vector<std::string> scripts = toolScripts();
  ASSERT_EQ(scripts.size(), 2u);
  std::string both = scripts[0] + scripts[1];
  EXPECT_NE(both.find("rman1/pw-one@cat1\n"), std::string::npos) << both;
  EXPECT_NE(both.find("rman2/pw-two@\n"), std::string::npos) << both;
  /* The handles and their count: two queries a catalog. */
  EXPECT_EQ(countOf(both, "from rc_backup_piece"), 4u) << both;
  EXPECT_EQ(r.out.find("pw-one"), std::string::npos) << r.out;
  EXPECT_EQ(errorLog().find("pw-one"), std::string::npos);

  /* Nothing of the run is left in the temporary directory. */
  std::string left = run({"/bin/sh", "-c", "ls -A '" + root + "' | grep -v -e '^api$' -e '^repo$' "
                          "-e '^pw$' -e '^log$' -e '^record$' -e '^rows.txt$' -e '^kyxo.opt$'"},
                         "")
                         .out;
  EXPECT_EQ(left, "");
}

TEST_F(SyncTest, SyncWithoutCatalogAsksEachInstanceAndReadsTheControlFile) {
  ASSERT_TRUE(seed({"known1"}));
  std::ofstream(rows) << "known1\n";
  writeOptions("KYXO_ENABLESCRIPTINPUT y\n");
  std::string input = "01/01/2000\n12/31/2099\nsys1\np1\n\nsys2\np2\n\n";
  Result r = sync({"SYNCdb", "-NOCATalog", "-NUMORCINSTances=2"}, input);
  /* Every server object is known: nothing to offer. */
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_EQ(r.out.find("KQU2612W"), std::string::npos) << r.out;
  expectInOrder(r.out, {"user name of database instance 1", "password of database instance 1",
                        "connect string of database instance 1", "user name of database instance 2",
                        "connect string of database instance 2"});
  std::vector<std::string> scripts = toolScripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(countOf(scripts[0] + scripts[1], "from v$backup_piece"), 4u);
  EXPECT_NE(listed().find("/known1"), std::string::npos);
}

// The input goes on with the answers that would mark and delete. A sync that ignored the failed
// query would take orphan1 for unknown to the catalogs and delete it.
TEST_F(SyncTest, FailingCatalogQueryEndsTheSyncWithMinusOne) {
  ASSERT_TRUE(seed({"orphan1"}));
  writeOptions("KYXO_ENABLESCRIPTINPUT YES\n");
  env["KYX_SQLPLUS_STATUS"] = "3";
  Result r = sync({"SYNCdb"}, "\n12/31/2099\nu\np\n\n+\nO\nY\n");
  EXPECT_EQ(r.status, 255) << r.out;
  EXPECT_NE(r.out.find("KQU2533E"), std::string::npos) << r.out;
  EXPECT_NE(listed().find("/orphan1"), std::string::npos);
}

/* A catalog-known piece is never offered, whatever its name and whatever a
   catalog query answers: each case seeds the pieces, lets the catalogs know
   some of them, marks every offered object, confirms and says yes. A query
   whose answer does not prove itself whole ends the run with 2533 and
   deletes nothing. */
TEST_F(SyncTest, SyncNeverOffersAPieceACatalogKnows) {
  const std::string name60 = "profile_" + std::string(52, 'p');
  const std::string name200 = "long_" + std::string(195, 'x');
  const std::string name255 = "longest_" + std::string(247, 'y');
  const std::string failing = "ORA-00942: table or view does not exist";
  std::vector<std::string> many;
  for (int i = 0; i < 24; i++) many.push_back("piece_" + std::to_string(100 + i) + std::string(34, 'm'));
  const std::string today = dayText(0, "%m/%d/%Y");
  const int refused = 2533 & 0xff, toolFailed = 255, done = 300 & 0xff;
  struct Case {
    const char* name;
    std::vector<std::string> known; /* in the catalogs' rows */
    int catalogs;
    std::map<std::string, std::string> vars;
    int status;
    bool orphanDeleted;
    std::string rows = "";    /* the rows file, when not the known names */
    std::string dates = "";   /* the date answers, when not up to 12/31/2099 */
    std::string profile = ""; /* login.sql in the working directory */
  } cases[] = {
      {"SQL error", {"known_1"}, 1, {{"KYX_SQLPLUS_SQLERROR", failing}}, toolFailed, false},
      {"200-character handle", {name200}, 1, {}, done, true},
      {"255-character handle, the longest stored", {name255}, 1, {}, done, true},
      {"handle with a blank", {"arch 1"}, 1, {}, done, true},
      {"handle with a comma", {"arch_1,2"}, 1, {}, done, true},
      {"second of two catalogs fails",
       {"known_1"},
       2,
       {{"KYX_SQLPLUS_SQLERROR", failing}, {"KYX_SQLPLUS_SQLERROR_USER", "rman2"}},
       toolFailed,
       false},
      {"the tool ends with 0 and writes nothing", {"known_1"}, 1, {{"KYX_SQLPLUS_MODE", "empty"}},
       refused, false},
      {"the login profile ends the tool before the spool", {"known_1"}, 1, {}, refused, false, "",
       "", "exit\n"},
      {"the disk fills while the spool is written", many, 1, {{"KYX_SQLPLUS_SPOOL_BYTES", "1000"}},
       refused, false},
      {"completed 5 seconds after the end date", {"late_1"}, 1, {}, done, true,
       "late_1 " + dayText(1, "%m/%d/%Y") + ":00:00:05\n", today + "\n" + today + "\n"},
      {"completed 5 seconds before the start date", {"early_1"}, 1, {}, done, true,
       "early_1 " + dayText(-1, "%m/%d/%Y") + ":23:59:55\n", today + "\n" + today + "\n"},
      {"an ASCII client", {"caf\xc3\xa9"}, 1, {{"NLS_LANG", ""}}, done, true},
      {"a profile's column format", {name60}, 1, {}, done, true, "", "",
       "column handle format a40\n"},
      {"a profile's column format without wrapping", {name60}, 1, {}, done, true, "", "",
       "column handle format a40\nset wrap off\n"},
      {"a profile that changes the output", {name60, "p_2"}, 1, {}, done, true, "", "",
       "set echo on\nset feedback 1\nset heading on\nset pagesize 14\nset linesize 40\n"
       "set trimspool off\ncolumn rawtohex(utl_raw.cast_to_raw(handle)) format a20\n"},
      {"a handle with a trailing blank", {"trail_1 "}, 1, {}, done, true},
      {"a handle that reads as the session's feedback", {"Session altered."}, 1, {}, done, true},
      {"a handle that reads as an error", {"ERROR_piece_1", "ORA-1"}, 1, {}, done, true},
      {"an empty catalog", {}, 1, {}, done, true},
      {"the second of two catalogs answers without its marker",
       {"known_1"},
       2,
       {{"KYX_SQLPLUS_SPOOL_BYTES", "15"}, {"KYX_SQLPLUS_FAULT_USER", "rman2"}},
       refused,
       false},
  };
  writeOptions("KYXO_ENABLESCRIPTINPUT YES\n");
  const std::string work = root + "/work";
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces = c.known;
    pieces.push_back("orphan_1");
    ASSERT_TRUE(seed(pieces));
    std::ofstream rowFile(rows);
    if (c.rows.empty())
      for (const std::string& k : c.known) rowFile << k << "\n";
    rowFile << c.rows;
    rowFile.close();
    unlink((work + "/login.sql").c_str());
    if (!c.profile.empty()) std::ofstream(work + "/login.sql") << c.profile;
    std::map<std::string, std::string> saved = env;
    env["NLS_LANG"] = "AMERICAN_AMERICA.AL32UTF8";
    for (const auto& kv : c.vars) env[kv.first] = kv.second;
    std::string input = c.dates.empty() ? "\n12/31/2099\n" : c.dates;
    for (int n = 1; n <= c.catalogs; n++) input += "rman" + std::to_string(n) + "\npw\n\n";
    input += "+\nO\nY\n";
    Result r = syncIn(work, {"SYNCdb", "-NUMCATalogs=" + std::to_string(c.catalogs)}, input);
    env = saved;

    EXPECT_EQ(r.status, c.status) << r.out.substr(0, 4000);
    for (const std::string& k : c.known) {
      EXPECT_EQ(r.out.find("/aqelorc//" + k + "\n"), std::string::npos) << k << " offered";
    }
    std::string objects = listed();
    for (const std::string& k : c.known) {
      EXPECT_NE(objects.find("\t/" + k + "\t"), std::string::npos) << k << " gone:\n" << objects;
    }
    EXPECT_EQ(objects.find("\t/orphan_1\t") == std::string::npos, c.orphanDeleted) << objects;
    if (!c.orphanDeleted) {
      EXPECT_NE(r.out.find("KQU2533E"), std::string::npos) << r.out.substr(0, 4000);
      EXPECT_EQ(r.out.find("/aqelorc//orphan_1"), std::string::npos) << "offered after a refusal";
    }

    /* The next case starts from an empty repository. */
    ASSERT_EQ(sync({"DELETE"}, "01/01/1990\n12/31/2099\n+\nO\nY\n").status, 300 & 0xff);
  }
}

/* An interrupt, termination or hang-up while the tool runs ends the tool,
   leaves neither the script (it holds the password) nor the spool, and
   ends kyxosync by that signal. */
TEST_F(SyncTest, SignalWhileTheToolRunsLeavesNoScriptAndEndsTheRun) {
  ASSERT_TRUE(seed({"orphan_1"}));
  writeOptions("KYXO_ENABLESCRIPTINPUT YES\n");
  env["KYX_SQLPLUS_MODE"] = "prompt";
  env["KYX_SQLPLUS_WAIT_S"] = "300";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    std::string calls = record + "/calls";
    unlink(calls.c_str());
    /* The program gets the signal's default action, whatever this one has. */
    struct sigaction dfl, old;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, &old);
    int fd = -1;
    pid_t pid = testbed::spawn({kSync, "SYNCdb"}, env, "", "\n12/31/2099\nrman\npw-secret\n\n", &fd);
    sigaction(sig, &old, nullptr);
    ASSERT_GT(pid, 0);
    /* Once the tool waits at its prompt. */
    std::string toolPid;
    for (int i = 0; i < 3000 && toolPid.empty(); i++) {
      std::string c = readFile(calls);
      if (!c.empty() && readFile(record + "/" + c.substr(0, c.find('\n')) + ".info").find("result=prompt") !=
                            std::string::npos)
        toolPid = c.substr(0, c.find('\n'));
      else
        usleep(10000);
    }
    ASSERT_FALSE(toolPid.empty()) << "the tool did not start";
    kill(pid, sig);
    std::string out = drain(fd, pid);
    close(fd);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << "status " << st << "\n" << out;
    EXPECT_NE(kill(std::stoi(toolPid), 0), 0) << "the tool still runs";
    std::string left = run({"/bin/sh", "-c", "find '" + root + "' -mindepth 1 -name 'SQL*' -o -mindepth 1 -type d -name 'kyxo*'"}, "").out;
    EXPECT_EQ(left, "") << "left behind";
    EXPECT_NE(listed().find("/orphan_1"), std::string::npos);
  }
}

/* ---- DELETE and Query ---- */

TEST_F(SyncTest, PickListLeavesAtAReadErrorOfStandardInput) {
  // Both descriptors open without trouble but fail on read, which differs from the plain end of
  // input that an empty pipe gives.
  ASSERT_TRUE(seed({"p1"}));
  const struct {
    const char* what;
    std::string path;
    int flags;
  } inputs[] = {
      {"a directory", root, O_RDONLY | O_DIRECTORY},
      {"open for writing only, as nohup leaves it", "/dev/null", O_WRONLY},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.what);
    int fd = open(in.path.c_str(), in.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Result r = run({kSync, "DELETE"}, "", false, fd);
    close(fd);
    EXPECT_EQ(r.status, 300 & 0xff) << r.out.substr(0, 4000);
    // One question and a small output show that the pick list leaves at the first failed read. A
    // loop that asked again would fill the output until drain() killed the child.
    EXPECT_EQ(countOf(r.out, "Answer: "), 1u) << r.out.substr(0, 4000);
    EXPECT_LT(r.out.size(), 16384u);
  }
  EXPECT_NE(listed().find("/p1"), std::string::npos);
}


TEST_F(SyncTest, DeleteOffersEveryObjectAndQueryListsThem) {
  ASSERT_TRUE(seed({"p1", "p2"}));
  Result q = sync({"q"}, "\n\n");
  EXPECT_EQ(q.status, 0) << q.out;
  EXPECT_NE(q.out.find("/aqelorc//p1"), std::string::npos) << q.out;
  EXPECT_NE(q.out.find("/aqelorc//p2"), std::string::npos) << q.out;

  /* Leaving the pick list deletes nothing. */
  Result d = sync({"DELETE"}, "\n\nQ\n");
  // The two empty answers take the default dates and Q leaves the list, so the exit code is the
  // same as after a deletion. The stored objects have to tell the two apart.
  EXPECT_EQ(d.status, 300 & 0xff) << d.out;
  EXPECT_NE(listed().find("/p1"), std::string::npos);

  /* Entry 1 marked, confirmed, yes. */
  d = sync({"DELETE"}, "\n\n1\nO\nY\nC\n");
  EXPECT_EQ(d.status, 300 & 0xff) << d.out;
  std::string objects = listed();
  // Counts the common beginning of p1 and p2, so the test does not depend on which of them is
  // listed as entry 1.
  EXPECT_EQ(countOf(objects, "/p"), 1u) << objects;
}

/* ---- the terminal ---- */

TEST_F(SyncTest, OnATerminalThePasswordIsReadWithoutEcho) {
  ASSERT_TRUE(seed({"orphan1"}));
  // Each pair is a prompt and the answer typed after it. The empty connect string is a bare Enter,
  // and q leaves the pick list without deleting.
  Result r = syncOnTerminal({"SYNCdb"}, {{"start date", "01/01/2000"},
                                         {"end date", "12/31/2099"},
                                         {"user name", "rman"},
                                         {"password", "\x01hidden-pw"},
                                         {"connect string", ""},
                                         {"Answer: ", "q"}});
  EXPECT_EQ(r.status, 300 & 0xff) << r.out;
  EXPECT_EQ(r.out.find("hidden-pw"), std::string::npos) << r.out;
  // The user name must appear, which proves that the terminal does echo. The missing password then
  // means that the echo was off for it and not that nothing is echoed at all.
  EXPECT_NE(r.out.find("rman"), std::string::npos) << r.out;
  std::vector<std::string> scripts = toolScripts();
  ASSERT_EQ(scripts.size(), 1u);
  // The hidden password still has to reach the tool complete and without the marker character.
  EXPECT_NE(scripts[0].find("rman/hidden-pw@\n"), std::string::npos) << scripts[0];
  EXPECT_NE(listed().find("/orphan1"), std::string::npos);
}

}  // namespace
