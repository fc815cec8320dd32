/* kyxoconf end to end: the staged program against the real storage-server
   library and a private repository per test. */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agents/common/tests/repo_support.h"
#include "kyx_config.h"
#include "qelapi/qelapi.h"
#include "testbed/spawn.h"

namespace {

const std::string kProgram = std::string(KYX_AGENT_DIR) + "/kyxoconf";
const std::string kBanner =
    "\nKYX for Oracle Utilities\nVersion " + std::to_string(KYX_VERSION) + ", Release " + std::to_string(KYX_RELEASE) + ", Level " + std::to_string(KYX_LEVEL) +
    ".1.0\n"
    "(c) Copyright 1997, 2024 Wexlar. All rights reserved.\n";
const std::string kHelp =
    "\n" + kBanner +
    "Usage: kyxoconf command [-KYXO_OPTfile=path] [-OUTfile=path]\n"
    "       kyxoconf PASSWord [current-password new-password] [-KYXO_OPTfile=path]\n"
    "Commands:\n"
    "   PASSWord          sets or changes the agent's password on the storage server\n"
    "   SHOWENVironment   shows the environment of the agent\n"
    "   SHOWCLIOPtions    shows the client options of the storage-server API\n"
    "   SHOWSESSOPtions   shows the options of a storage-server session\n"
    "   SHOWSESSINFO      shows what the storage server reports of a session\n"
    "   SHOWVERsions      shows the versions of the library, the API and the server\n"
    "   HELP              shows this help\n"
    "Options:\n"
    "   -KYXO_OPTfile=path   the agent option file to use\n"
    "   -OUTfile=path        SHOWENVironment also appends its report to this file\n"
    "Upper-case letters show the shortest abbreviation of each keyword.\n";

using repotest::readFile;

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// A status of -1 means that the program was not started; otherwise it is an exit code, or 128 plus
// a signal number.
struct Result {
  int status = -1;
  std::string out;
};

/* Runs argv with stdout and stderr into one pipe and stdin from input. */
Result runProgram(std::vector<std::string> args, const std::string& input = "") {
  testbed::Launch how;
  how.input = input;
  testbed::Ran ran = testbed::run(args, how);
  Result r;
  r.status = ran.status;
  r.out = ran.out;
  return r;
}

/* Runs argv on a new pseudo-terminal and types each answer once the program
   has switched echo off to read it. */
Result runOnTerminal(std::vector<std::string> args, const std::vector<std::string>& answers) {
  Result r;
  int master = -1;
  struct winsize ws = {24, 80, 0, 0};
  // The child gets the terminal as its standard input, output and error and as its controlling
  // terminal, so a prompt that opens the terminal directly is caught as well.
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return r;
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  size_t next = 0;
  // Echo may stay off for a moment after an answer. Without this flag the next answer would be
  // typed into the same prompt.
  bool answered = false; /* an answer typed, no output since */
  // idle counts polls of 10 ms that brought nothing, and 1000 of them make the 10 s. Output and a
  // typed answer both set it back to 0.
  for (int idle = 0; idle < 1000;) { /* at most 10 s without output or progress */
    struct pollfd p = {master, POLLIN, 0};
    int n = poll(&p, 1, 10);
    if (n > 0) {
      char buf[4096];
      ssize_t got = read(master, buf, sizeof buf);
      // On Linux, reading the master fails once the other side is closed, so an error counts as
      // the end just like a result of 0.
      if (got <= 0) break; /* the program has ended */
      r.out.append(buf, static_cast<size_t>(got));
      idle = 0;
      // New output shows that the program has moved on from the last answer, so the next one may
      // be typed.
      answered = false;
      continue;
    }
    idle++;
    struct termios t;
    // Asked of the master, this returns the settings that the program made on its side of the
    // terminal.
    if (tcgetattr(master, &t) != 0) break;
    if ((t.c_lflag & ECHO) == 0 && !answered && next < answers.size()) {
      std::string line = answers[next++] + "\n";
      (void)!write(master, line.data(), line.size());
      answered = true;
      idle = 0;
    }
  }
  // Closing the master hangs up the terminal, which normally ends a program still running after
  // the time limit, so that the wait below can return.
  close(master);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

class Conf : public ::testing::Test {
 protected:
  // Paths below root, the private directory of one test: the API's option directory, the
  // repository, the error log directory, the password directory and the agent's option file.
  std::string root, api, repo, log, pw, optFile;

  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs an array and not a
    // literal.
    char tmpl[] = "/tmp/kyx_conf_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    api = root + "/api";
    repo = root + "/repo";
    log = root + "/log";
    pw = root + "/pw";
    optFile = root + "/kyxo.opt";
    // The repository directory is left out here; the create command below is given its path.
    for (const std::string& d : {api, log, pw}) mkdir(d.c_str(), 0700);
    // The temporary stream is destroyed at the end of the statement, which writes the file out
    // before any program reads it.
    std::ofstream(api + "/qelclient.opt")
        << "REPOSITORY " << repo << "\nNODENAME NODE1\nPASSWORDACCESS GENERATE\n";
    writeOptions("");
    // Set in the test process itself; the programs it starts inherit these values, and so do the
    // library calls made directly from the tests.
    setenv("KYXO_OPTFILE", optFile.c_str(), 1);
    setenv("TERM", "dumb", 1);
    setenv("LANG", "C", 1);
    unsetenv("QELAPI_FAULTPLAN");
    // The repository has to exist before a node can be registered in it. The node's first
    // password, secret1, is the one that the password tests start from.
    ASSERT_EQ(admin({"create"}), 0);
    ASSERT_EQ(admin({"register-node", "NODE1", "--password-stdin"}, "secret1\n"), 0);
  }

  void TearDown() override {
    // The environment outlives the test object, so the variables are removed to keep them out of
    // the next test.
    unsetenv("KYXO_OPTFILE");
    unsetenv("QELAPI_FAULTPLAN");
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root;
  }

  // Rewrites the option file from the start, so writeOptions("") takes away lines that an earlier
  // call added.
  void writeOptions(const std::string& extra) {
    std::ofstream(optFile) << "QELI_DIR " << api << "\nQELI_LOG " << log << "\nQELI_ORC_DIR "
                           << KYX_AGENT_DIR << "\nKYXO_NODE NODE1\nKYXO_PSWDPATH " << pw << "\n"
                           << extra;
  }

  // Runs the administration program on this test's repository. Only the exit status comes back;
  // its output is dropped.
  int admin(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {std::string(KYX_API_DIR) + "/qeladmin", "-r", repo});
    return runProgram(args, input).status;
  }

  /* Stores the node's generated password, as a first sign-on with it does. */
  void storeGeneratedPassword() {
    S_envSetUp env = repotest::setUpRecord(api, log);
    // A failed ASSERT here leaves only this helper; the calling test carries on and then sees a
    // node without a stored password.
    ASSERT_EQ(qelSetUp(1, &env), 0);
    // The string must be writable and must outlive args, which is given a pointer to its first
    // character.
    std::string options = " -PASSWORDACCESS=GENERATE -PASSWORDDIR=" + pw;
    repotest::SignOnArgs args(&options[0]);
    uint32_t h = 0;
    ASSERT_EQ(qelInitEx(&h, &args.in, &args.out), 0);
    // The session is ended before the library is cleaned up, the reverse of the order in which
    // they were set up.
    qelTerminate(h);
    qelCleanUp(1);
  }

  // Each line of a plan names a function, the call that fails and the code it returns:
  // "qelQuerySessInfo 2 106" makes the second call return 106. The variable stays set until
  // TearDown, also for library calls in the test process.
  void writeFaultPlan(const std::string& plan) {
    std::string path = root + "/faults";
    std::ofstream(path) << plan;
    setenv("QELAPI_FAULTPLAN", path.c_str(), 1);
  }

  Result conf(std::vector<std::string> args) {
    args.insert(args.begin(), kProgram);
    return runProgram(args);
  }

  std::string errorLog() { return readFile(log + "/kyxoerror.log"); }

  /* The environment report; the lines of a session only with one. */
  std::string envReport(bool session, const std::string& optionFile) {
    std::string r =
        "\n"
        "KYX for Oracle Library Information:\n"
        "   Version:                     8\n"
        "   Release:                     1\n"
        "   Level:                       23\n"
        "   Sub-level:                   0\n"
        "   Description:                 64bit KYX Oracle SUN\n"
        "\n"
        "Server Information:\n"
        "   Server Name:                 QELREPO\n"
        "   Server Address:              " + repo + "\n";
    // Server type and port are known only from a session, as is the node type below. The other
    // lines come out the same without a sign-on.
    if (session)
      r += "   Server Type:                 " + serverType() + "\n"
           "   Server Port:                 0\n";
    r += "   Communication Method:        \n"
         "\n"
         "KYX for Oracle Agent Information:\n"
         "Owner: \n"
         "Node:  NODE1\n";
    if (session) r += "   Node Type:                   " + nodeType() + "\n";
    r += "   API Directory:               " + api + "\n"
         "   API Configuration File:      \n"
         "   Agent Option File:           " + optionFile + "\n"
         "   Compression:                 FALSE\n";
    return r;
  }

  /* What the repository reports as server and node type. */
  std::string serverType() { return sessInfo().serverType; }
  std::string nodeType() { return sessInfo().nodeType; }
  ApiSessInfo sessInfo() {
    ApiSessInfo info;
    // Zeroed first, so a failed set-up or sign-on gives empty strings and zero numbers rather than
    // random bytes.
    memset(&info, 0, sizeof info);
    S_envSetUp env = repotest::setUpRecord(api, log);
    if (qelSetUp(1, &env) != 0) return info;
    repotest::SignOnArgs args;
    uint32_t h = 0;
    if (qelInitEx(&h, &args.in, &args.out) == 0) {
      // The structure's version is filled in before the query, so that the library knows the
      // layout it was handed.
      info.stVersion = ApiSessInfoVersion;
      qelQuerySessInfo(h, &info);
      qelTerminate(h);
    }
    // Runs whether or not the sign-on worked, because the set-up succeeded in both cases.
    qelCleanUp(1);
    return info;
  }
};

const char kNoPassword[] =
    "QEL0168E No password is available: none was given and no generated password is stored "
    "for the node.\n";

TEST_F(Conf, ShowEnvWithSessionOnScreenAndAppendedToTheReportFile) {
  storeGeneratedPassword();
  std::string report = envReport(true, optFile);
  std::string file = root + "/env.txt";
  // SHOWENV and -OUT are the shortest forms allowed by the help text; the second run uses the full
  // words in lower case and must act the same.
  Result r = conf({"SHOWENV", "-OUT=" + file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + report + "\n\n") << r.out;
  // The file gets the report without the banner, which goes to the screen only.
  EXPECT_EQ(readFile(file), report + "\n\n");
  struct stat sb;
  ASSERT_EQ(stat(file.c_str(), &sb), 0);
  // The report file is readable and writable by its owner alone.
  EXPECT_EQ(sb.st_mode & 0777, 0600u);

  /* A second run appends. */
  r = conf({"showenvironment", "-outfile=" + file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readFile(file), report + "\n\n" + report + "\n\n");
  EXPECT_EQ(errorLog().find("QEL"), std::string::npos) << errorLog();
}

TEST_F(Conf, ShowEnvWithoutSignOnEndsWithTheSignOnError) {
  Result r = conf({"SHOWENVironment"});
  // The report itself succeeds, so a missing password does not change the exit status here, while
  // SHOWSESSOP and SHOWSESSINFO end with 168 in the same state.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + envReport(false, optFile) + "\n\n" + kNoPassword + "\n") << r.out;
  EXPECT_NE(errorLog().find(std::string(" ==> ") + kNoPassword), std::string::npos);
}

/* With standard output on a file the screen is not cleared: the report has no
   terminal sequence, and tput says nothing when TERM is unset. */
TEST_F(Conf, ShowEnvIntoAFileHasNoEscapeSequence) {
  // The cast gives both list elements one type; a bare nullptr beside a string literal would leave
  // the type of the list undeducible.
  for (const char* term : {"xterm", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(term ? term : "TERM unset");
    if (term)
      setenv("TERM", term, 1);
    else
      unsetenv("TERM");
    const std::string file = root + "/showenv.txt";
    // The shell receives the program as $0 and the file as $1, which avoids quoting the paths
    // inside the command. exec replaces the shell, so the status is the program's own.
    Result r = runProgram({"/bin/sh", "-c", "exec \"$0\" SHOWENV >\"$1\"", kProgram, file});
    EXPECT_EQ(r.status, 0);
    const std::string out = readFile(file);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out, kBanner + envReport(false, optFile) + "\n\n" + kNoPassword + "\n");
    // Standard output went to the file, so anything found here would have been written to standard
    // error.
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Conf, ShowEnvOptionFileTextWithoutItsQuotes) {
  // Double and single quotes round the path are both tried; the report must show the bare path.
  for (const std::string& quoted : {"\"" + optFile + "\"", "'" + optFile + "'"}) {
    setenv("KYXO_OPTFILE", quoted.c_str(), 1);
    Result r = conf({"SHOWENV"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("   Agent Option File:           " + optFile + "\n"), std::string::npos)
        << quoted << "\n" << r.out;
  }
  /* The option given on the command line reaches the report through the
     environment. */
  unsetenv("KYXO_OPTFILE");
  Result r = conf({"SHOWENV", "-KYXO_OPTFILE=" + optFile});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("   Agent Option File:           " + optFile + "\n"), std::string::npos)
      << r.out;
}

TEST_F(Conf, ShowEnvPasswordDirectoryOnlyWithTheAgentPasswordFile) {
  /* The legacy mode with the server asking for the password keeps the
     password in the agent's own file, and the report names its directory. */
  std::ofstream(api + "/qelclient.opt")
      << "REPOSITORY " << repo << "\nNODENAME NODE1\nPASSWORDACCESS PROMPT\n";
  writeOptions("KYXO_TEST_FLAGS LEGACYPWD\n");
  Result r = conf({"SHOWENV"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("   Agent Option File:           " + optFile +
                       "\n   Password Directory:          " + pw + "\n   Compression:"),
            std::string::npos)
      << r.out;
  // The client options still say PROMPT, so this run shows that the line depends on the agent's
  // LEGACYPWD flag too.
  writeOptions("");
  r = conf({"SHOWENV"});
  EXPECT_EQ(r.out.find("Password Directory"), std::string::npos) << r.out;
}

TEST_F(Conf, ReportFileRefusedUnlessARegularFileOfItsOwn) {
  std::string target = root + "/target";
  std::ofstream(target) << "keep\n";
  std::string link = root + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string fifo = root + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A symbolic link, a directory, a FIFO and a path whose parent does not exist. Opening a FIFO
  // for writing normally waits for a reader, so the program has to refuse it without hanging.
  for (const std::string& path : {link, root, fifo, root + "/missing/dir/env.txt"}) {
    Result r = conf({"SHOWENV", "-OUTFILE=" + path});
    EXPECT_EQ(r.status, 6) << path;
    std::string msg = "KQU0201E The report file " + path + " cannot be opened.\n";
    EXPECT_EQ(r.out, kBanner + "\n" + msg + "\n") << r.out;
    EXPECT_NE(errorLog().find(" ==> " + msg), std::string::npos);
  }
  // The text behind the link is untouched: the link was neither followed for appending nor
  // truncated.
  EXPECT_EQ(readFile(target), "keep\n");
}

TEST_F(Conf, ShowCliOptionsWithoutServerAndIgnoringTheReportFile) {
  std::string file = root + "/cli.txt";
  Result r = conf({"SHOWCLIOP", "-OUT=" + file});
  // No generated password is stored in this test, yet the status is 0, since this command needs no
  // sign-on.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner +
                       "VYR CLIENT OPTIONS:\n"
                       "   qeliDir        = " + api + "\n"
                       "   qeliConfig     = \n"
                       "   serverName     = QELREPO\n"
                       "   commMethod     = 5\n"
                       "   serverAddress  = " + repo + "\n"
                       "   nodeName       = NODE1\n"
                       "   compression    = 0\n"
                       "   compressalways = 0\n"
                       "   passwordAccess = 1\n")
      << r.out;
  // The option is accepted but creates no file.
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}

TEST_F(Conf, ShowSessionOptions) {
  Result r = conf({"SHOWSESSOP"});
  // The exit status is the number in the message, 168 from QEL0168E.
  EXPECT_EQ(r.status, 168);
  EXPECT_EQ(r.out, kBanner + kNoPassword + "\n") << r.out;

  storeGeneratedPassword();
  r = conf({"SHOWSESSOPTIONS"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner +
                       "VYR SESSION OPTIONS:\n"
                       "   qeliDir        = " + api + "\n"
                       "   qeliConfig     = \n"
                       "   serverName     = QELREPO\n"
                       "   commMethod     = 5\n"
                       "   serverAddress  = " + repo + "\n"
                       "   nodeName       = NODE1\n"
                       "   compression    = 0\n"
                       "   compressalways = 0\n"
                       "   passwordAccess = 1\n")
      << r.out;
}

TEST_F(Conf, ShowSessionInformation) {
  Result r = conf({"SHOWSESSINFO"});
  EXPECT_EQ(r.status, 168);
  EXPECT_EQ(r.out, kBanner + "\n" + kNoPassword) << r.out;

  storeGeneratedPassword();
  // The expected values are read straight from the library, because the server's version and names
  // are not fixed in the test.
  ApiSessInfo s = sessInfo();
  r = conf({"showsessinfo"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.out.compare(0, kBanner.size() + 1, kBanner + "\n"), 0) << r.out;
  std::string body = r.out.substr(kBanner.size() + 1);
  /* Every label in order, one line each; the values that do not move. */
  const char* labels[] = {
      "Network Server Host Name:", "Server Port:", "Server Date:", "Server OS Type:",
      "Server Version:", "Client Node Type:", "File Space Delimeter:", "High Level Delimeter:",
      "Compression:", "Archive Delete Permissions:", "Backup Delete Permissions:",
      "Max Bytes Per Txn:", "Max Objects Per Txn:", "Sign-in Node Name:", "Sign-in Owner Name:",
      "Config File Name:", "Option: No Trace:", "Domain Name:", "Policy Set Name:",
      "Policy Set Activation Date:", "Default Managment Class:",
      "Grace Period Backup Retention:", "Grace Period Archive Retention:", "VYR Server Name:",
      "Archive Retention Protection:"};
  std::istringstream lines(body);
  std::string line;
  for (const char* label : labels) {
    ASSERT_TRUE(std::getline(lines, line)) << label;
    // Each line starts with three blanks and then its label, so 3 plus the label's length is the
    // part compared.
    EXPECT_EQ(line.compare(0, 3 + strlen(label), std::string("   ") + label), 0) << line;
    // Values start at column 36, counted from 0, so column 35 is a blank: "Max Objects Per Txn:"
    // takes 3 + 20 characters and 13 blanks fill the rest. A shorter line yields '?' and fails
    // instead of being read past its end.
    EXPECT_EQ(line.size() >= 36 ? line[35] : '?', ' ') << line;
  }
  // No line may follow the last label.
  EXPECT_FALSE(std::getline(lines, line)) << line;
  char version[64];
  snprintf(version, sizeof version, "%d.%d.%d.%d", s.serverVer, s.serverRel, s.serverLev,
           s.serverSubLev);
  for (const std::string& want : std::vector<std::string>{
           "   Server Version:                  " + std::string(version) + "\n",
        "   Max Objects Per Txn:             256\n",
        "   Sign-in Node Name:               NODE1\n",
        "   File Space Delimeter:            " + std::string(1, s.fsdelim) + "\n",
        "   Default Managment Class:         " + std::string(s.dfltMCName) + "\n",
        "   VYR Server Name:                 QELREPO\n"})
    EXPECT_NE(body.find(want), std::string::npos) << want << body;
}

TEST_F(Conf, ShowVersions) {
  const std::string library =
      "\nKYX for Oracle Library Information:\n"
      "   Version:                     8\n   Release:                     1\n"
      "   Level:                       23\n   Sub-level:                   0\n";
  auto versionLines = [](const std::string& heading, int v, int r, int l, int s) {
    return "\n" + heading + "\n   Version:                     " + std::to_string(v) +
           "\n   Release:                     " + std::to_string(r) +
           "\n   Level:                       " + std::to_string(l) +
           "\n   Sub-level:                   " + std::to_string(s) + "\n";
  };
  Result r = conf({"SHOWVER"});
  EXPECT_EQ(r.status, 168);
  EXPECT_EQ(r.out, kBanner + library + "\n" + kNoPassword) << r.out;

  storeGeneratedPassword();
  ApiSessInfo s = sessInfo();
  const std::string api = versionLines("Storage-Server API Information:", QEL_API_VERSION, QEL_API_RELEASE,
                                       QEL_API_LEVEL, QEL_API_SUBLEVEL);
  r = conf({"SHOWVERSIONS"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kBanner + library + api +
                       versionLines("Server Information:", s.serverVer, s.serverRel,
                                    s.serverLev, s.serverSubLev))
      << r.out;

  /* The sign-on reads the session information once; the report's own read
     fails: the server's lines show zeros and its code is the exit status. */
  writeFaultPlan("qelQuerySessInfo 2 106\n");
  r = conf({"SHOWVER"});
  EXPECT_EQ(r.status, 106);
  const std::string head = kBanner + library + api + "\n";
  const std::string tail = versionLines("Server Information:", 0, 0, 0, 0);
  ASSERT_GE(r.out.size(), head.size() + tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  std::string text = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
  EXPECT_EQ(text.compare(0, 7, "QEL0106"), 0) << text;
  EXPECT_EQ(countOf(text, "\n"), 1u) << text;
  EXPECT_NE(errorLog().find(" ==> " + text), std::string::npos) << errorLog();
}

TEST_F(Conf, CommandLineErrorsAndHelp) {
  const std::string notValid = "KQU0102E The command is not valid for this program.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{}, 12,
       kHelp + "\nKQU0100E No command was given. Enter a command; HELP shows the commands and "
               "their options.\n\n"},
      {{"FOO"}, 1, kHelp + "\n" + notValid + "FOO\n\n"},
      {{"SHOWENV", "-NOCAT"}, 4,
       kHelp + "\nKQU0103E An option is not known, not allowed with the command, too long, or "
               "in conflict with another option.\nSHOWENV\n\n"},
      {{"SHOWENV", "-OUT"}, 13,
       kHelp + "\nKQU0105E An option that needs a value was given without one. Write the "
               "option as keyword=value.\n\n"},
      {{"HELP"}, 0, kHelp},
      {{"SYNCdb"}, 0, kBanner + "\n" + notValid + "\n" + kHelp},
      {{"Query"}, 0, kBanner + "\n" + notValid + "\n" + kHelp},
  };
  // The rejected commands fall into two groups: FOO shows the help first and ends with 1, while
  // SYNCdb and Query show the message before the help and end with 0.
  for (const Case& c : cases) {
    Result r = conf(c.args);
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.out, c.out) << what;
  }
}

/* Signs on in prompt mode with password: the API's code. */
int signOnWith(const std::string& api, const std::string& log, const std::string& password) {
  S_envSetUp env = repotest::setUpRecord(api, log);
  // -1 marks a failed set-up and keeps it apart from the sign-on's own codes.
  if (qelSetUp(1, &env) != 0) return -1;
  std::string options = " -PASSWORDACCESS=PROMPT";
  // The API takes a writable pointer, so the password is copied into a local string that lives
  // through the call.
  std::string pw = password;
  repotest::SignOnArgs args(&options[0]);
  args.in.clientPasswordP = &pw[0];
  uint32_t h = 0;
  int rc = qelInitEx(&h, &args.in, &args.out);
  if (rc == 0) qelTerminate(h);
  qelCleanUp(1);
  return rc;
}

TEST_F(Conf, PasswordDialogueOnTheTerminal) {
  // Answers to the three prompts in turn: the current password, the new one and the new one again.
  Result r = runOnTerminal({kProgram, "PASSWord"}, {"secret1", "Secret-22", "Secret-22"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Enter the current password: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Enter the new password again: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The password has been changed."), std::string::npos) << r.out;
  // An answer typed while echo was still on would appear in the terminal's output, so this also
  // checks that the program switches echo off.
  EXPECT_EQ(r.out.find("secret1"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Secret-22"), std::string::npos) << r.out;
  std::string errLog = errorLog();
  EXPECT_NE(errLog.find("The password has been changed."), std::string::npos) << errLog;
  // "ecret" is common to secret1 and Secret-22, so one search covers both passwords despite their
  // different first letters.
  EXPECT_EQ(errLog.find("ecret"), std::string::npos) << errLog;
  /* The server took the new password, and the generated one now signs on. */
  EXPECT_EQ(signOnWith(api, log, "Secret-22"), 0);
  EXPECT_EQ(conf({"SHOWSESSINFO"}).status, 0);
}

TEST_F(Conf, PasswordFromTheCommandLine) {
  Result r = conf({"PASSWORD", "secret1", "Secret-33"});
  EXPECT_EQ(r.status, 0) << r.out;
  // With both passwords given as arguments the program must not prompt.
  EXPECT_EQ(r.out.find("Enter the"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ecret"), std::string::npos) << r.out;
  EXPECT_EQ(signOnWith(api, log, "Secret-33"), 0);

  /* A wrong current password: the server's code is the exit status. */
  r = conf({"PASSWORD", "wrong-one", "Secret-44"});
  EXPECT_EQ(r.status, 137) << r.out;
  // runProgram would also report 137 for a program killed by signal 9 (128 + 9), so the message is
  // needed to show that the code came from the server.
  EXPECT_NE(r.out.find("QEL0137E"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("wrong-one"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Secret-44"), std::string::npos) << r.out;
  EXPECT_EQ(errorLog().find("ecret"), std::string::npos) << errorLog();
  // The refused change left the earlier password in force.
  EXPECT_EQ(signOnWith(api, log, "Secret-33"), 0);
}

/* Passwords leave the process list before the start-up runs. The start-up
   is held where it writes the error log (the set-up fails by the fault
   plan), by a lock on the log that this test holds; while the program
   waits there, its argument list must not show them. */
TEST_F(Conf, CommandLinePasswordsLeaveTheProcessListBeforeTheStartUp) {
  writeFaultPlan("qelSetUp * 2041\n");
  std::string logFile = log + "/kyxoerror.log";
  int fd = open(logFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lockf(fd, F_LOCK, 0), 0);
  testbed::Launch how;
  how.stdinFd = how.stdoutFd = how.stderrFd = open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = testbed::start({kProgram, "PASSWord", "Old-pw-77", "New-pw-88"}, how, nullptr);
  if (how.stdinFd >= 0) close(how.stdinFd);
  ASSERT_NE(pid, -1);
  /* A waiter on the log's lock is listed with "->" and its process id. */
  bool waiting = false;
  for (int i = 0; i < 6000 && !waiting; i++) {
    std::istringstream locks(readFile("/proc/locks"));
    std::string line;
    while (std::getline(locks, line)) {
      std::istringstream words(line);
      std::vector<std::string> w;
      for (std::string x; words >> x;) w.push_back(x);
      if (w.size() > 5 && w[1] == "->" && w[5] == std::to_string(pid)) waiting = true;
    }
    if (!waiting) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) break;
      usleep(5000);
    }
  }
  std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  lockf(fd, F_ULOCK, 0);
  close(fd);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(waiting) << "the program did not reach the error log";
  EXPECT_NE(cmdline.find("kyxoconf"), std::string::npos);
  EXPECT_EQ(cmdline.find("Old-pw-77"), std::string::npos);
  EXPECT_EQ(cmdline.find("New-pw-88"), std::string::npos);
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 2041 & 0xff);
}

}  // namespace
