// The sqlplus stand-in: arguments, script, logon, answer modes and what it records.
#include "testbed/sqlplus_standin.h"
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
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The first line is the logon, which the tool takes from the script. The text ends without a
// newline after exit, so the last line must be understood without one.
const char kProbeScript[] =
    "/ as sysdba\nset pagesize 0\nselect trim(sum(bytes)) from dba_data_files;\nexit";

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The mode applies when the file is created and is narrowed by the umask; an existing file keeps
// its own. A failed ASSERT leaves this helper but not the calling test, which then runs on with
// the failure recorded.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

struct ToolRun {
  std::string out;
  int status = -1;  // exit status, or -1 when killed
};

class SqlplusStandin : public ::testing::Test {
 protected:
  std::string dir;
  std::string rec;
  std::map<std::string, std::string> env;

  void SetUp() override {
    char tmpl[] = "/tmp/kyx_sqlplus_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    rec = dir + "/rec";
    ASSERT_EQ(mkdir(rec.c_str(), 0700), 0);
    env[SQLPLUS_ENV_RECORD] = rec;
    // No waiting by default, so the modes that stop at a prompt end at once with status 1. The
    // test of the waiting itself raises this value.
    env[SQLPLUS_ENV_WAIT_S] = "0";
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }

  // Starts the stand-in with stdin from /dev/null and stdout on a pipe; returns its pid.
  pid_t start(const std::vector<std::string>& args, int* readFd, int extraFd = -1) {
    testbed::Launch how;
    // The program to start is given apart from the arguments, so the first argument can be plain
    // "sqlplus" and is recorded that way.
    how.program = KYX_TEST_SQLPLUS;
    how.dropPrefixes = {"KYX_SQLPLUS_"};
    how.env = env;
    how.keepEmpty = true;
    // The working directory holds the login profile a test writes.
    how.cwd = dir;
    how.stderrToPipe = false;
    // Only the descriptor a test hands over is inherited (the test runner leaves others open).
    how.closeOthers = true;
    // The default of -1 names no descriptor, so an ordinary run must record an empty fds list.
    how.keepFd = extraFd;
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    how.stdinFd = null;
    pid_t pid = testbed::start(args, how, readFd);
    if (null >= 0) close(null);
    return pid;
  }

  // Collects the output up to its end and then the exit status. The EXPECT and early return
  // replace an ASSERT, which gtest allows only in functions that return void.
  ToolRun run(const std::vector<std::string>& args, int extraFd = -1) {
    ToolRun r;
    int fd = -1;
    pid_t pid = start(args, &fd, extraFd);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return r;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    // The pipe is read to its end before waitpid; the other way round, a tool with more output
    // than the pipe holds would block and the wait would not end.
    close(fd);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  std::string script(const std::string& text, const std::string& name = "probe.sql") {
    std::string path = dir + "/" + name;
    writeFile(path, text);
    return path;
  }

  // The record files of the only run so far.
  std::string recorded(const char* suffix) {
    // The first line of calls is the process id of the first run, and it names that run's files,
    // such as rec/PID.args. After a second run in the same test this still finds the first one.
    std::string calls = readFile(rec + "/calls");
    std::string pid = calls.substr(0, calls.find('\n'));
    return readFile(rec + "/" + pid + suffix);
  }
  // Returns the value of the first KEY= line. The "<missing>" answer keeps an absent key apart
  // from an empty value, which matters for fds, where empty means that nothing was inherited.
  std::string info(const std::string& key) {
    std::istringstream in(recorded(".info"));
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "<missing>";
  }
};

TEST_F(SqlplusStandin, ProbeScriptAnswersTheSizeAndRecordsTheRun) {
  std::string path = script(kProbeScript);
  env[SQLPLUS_ENV_SIZE] = "123456789012";
  // No shell is involved, so "2>&1" reaches the tool as an ordinary argument. The run must accept
  // it and record it as its own line.
  ToolRun r = run({"sqlplus", "-S", "@" + path, "2>&1"});
  EXPECT_EQ(r.out, "123456789012\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(recorded(".args"), "sqlplus\n-S\n@" + path + "\n2>&1\n");
  EXPECT_EQ(recorded(".sql"), kProbeScript);
  EXPECT_EQ(info("script"), path);
  // 0600 is the mode writeFile gives a new script by default.
  EXPECT_EQ(info("script_mode"), "0600");
  EXPECT_EQ(info("stdin"), "/dev/null");
  EXPECT_EQ(info("fds"), "");
  EXPECT_EQ(info("result"), "exit 0");
}

TEST_F(SqlplusStandin, RecordsAnInheritedDescriptorAndTheScriptMode) {
  std::string path = script(kProbeScript);
  // Set with chmod because a mode passed to open would be narrowed by the umask.
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // Opened close-on-exec, so the tool sees this descriptor only because it is handed over through
  // extraFd. It must be 3 or higher to be told apart from the standard streams.
  int leaked = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(leaked, 3);
  ToolRun r = run({"sqlplus", "-S", "@" + path, "2>&1"}, leaked);
  close(leaked);
  EXPECT_EQ(r.out, "104857600\n");
  EXPECT_EQ(info("fds"), std::to_string(leaked));
  EXPECT_EQ(info("script_mode"), "0644");
}

TEST_F(SqlplusStandin, ScriptThroughAPipeIsReadAndRecorded) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  // The script is far smaller than a pipe's buffer, so this write finishes with no reader yet.
  // Closing the write end afterwards gives the tool an end of file to stop at.
  ASSERT_EQ(write(p[1], kProbeScript, strlen(kProbeScript)), static_cast<ssize_t>(strlen(kProbeScript)));
  close(p[1]);
  // The path names the descriptor by number, so the tool has to inherit it under the same number
  // as here.
  std::string path = "/dev/fd/" + std::to_string(p[0]);
  ToolRun r = run({"sqlplus", "-S", "@" + path, "2>&1"}, p[0]);
  close(p[0]);
  EXPECT_EQ(r.out, "104857600\n");
  // A pipe can be read just once, so the recorded copy must come from the same read that the tool
  // runs its script from.
  EXPECT_EQ(recorded(".sql"), kProbeScript);
  EXPECT_EQ(info("script_mode"), "none");
}

TEST_F(SqlplusStandin, AnswerModes) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string out;
    int status;
  } cases[] = {
      {{{SQLPLUS_ENV_MODE, "empty"}}, "", 0},
      {{{SQLPLUS_ENV_MODE, "text"}}, "no rows selected\n", 0},
      {{{SQLPLUS_ENV_MODE, "text"}, {SQLPLUS_ENV_TEXT, "abc\\ndef"}}, "abc\ndef\n", 0},
      {{{SQLPLUS_ENV_MODE, "autherr"}},
       "ORA-01017: invalid username/password; logon denied\n\nEnter user-name: ", 1},
      {{{SQLPLUS_ENV_MODE, "autherr"}, {SQLPLUS_ENV_LINE, "3"}, {SQLPLUS_ENV_SIZE, "42"},
        {SQLPLUS_ENV_TEXT, "ORA-01031: insufficient privileges"}},
       "42\n\nORA-01031: insufficient privileges\n\nEnter user-name: ", 1},
      {{{SQLPLUS_ENV_MODE, "prompt"}}, "Enter password: ", 1},
      {{{SQLPLUS_ENV_DELAY_MS, "150"}, {SQLPLUS_ENV_SIZE, "7"}}, "7\n", 0},
      {{{SQLPLUS_ENV_STATUS, "3"}}, "104857600\n", 3},
      {{{SQLPLUS_ENV_LOGON, "sys/secret@db"}}, "ERROR:\nORA-01017: invalid username/password; logon denied\n\nEnter user-name: ", 1},
  };
  std::string path = script(kProbeScript);
  for (auto& c : cases) {
    // The variables of one case must not reach the next, so env is put back at the end of the
    // round.
    std::map<std::string, std::string> saved = env;
    for (auto& kv : c.vars) env[kv.first] = kv.second;
    ToolRun r = run({"sqlplus", "-S", "@" + path, "2>&1"});
    EXPECT_EQ(r.out, c.out) << c.vars.begin()->first << "=" << c.vars.begin()->second;
    EXPECT_EQ(r.status, c.status) << c.vars.begin()->first << "=" << c.vars.begin()->second;
    env = saved;
  }
}

TEST_F(SqlplusStandin, WaitingModesKeepWaitingAfterTheirPrompt) {
  std::string path = script(kProbeScript);
  // Long enough that a tool which really waits is still running when it is checked; the kill below
  // keeps the test short.
  env[SQLPLUS_ENV_WAIT_S] = "300";
  for (const char* mode : {"prompt", "autherr"}) {
    env[SQLPLUS_ENV_MODE] = mode;
    int fd = -1;
    pid_t pid = start({"sqlplus", "-S", "@" + path, "2>&1"}, &fd);
    ASSERT_GT(pid, 0);
    std::string out;
    char buf[256];
    // Only the last two characters are searched, because the text "ORA-01017: " already has a
    // colon and a blank long before the prompt. While there are two characters or fewer the search
    // starts at 0, which keeps the subtraction from wrapping.
    while (out.find(": ", out.size() > 2 ? out.size() - 2 : 0) == std::string::npos) {
      ssize_t n = read(fd, buf, sizeof buf);
      // A read of 0 means the tool closed its output before the prompt was complete, and without
      // this check the loop would not end.
      ASSERT_GT(n, 0) << mode;
      out.append(buf, static_cast<size_t>(n));
    }
    int st = 0;
    // With WNOHANG a result of 0 means that the child is still running.
    EXPECT_EQ(waitpid(pid, &st, WNOHANG), 0) << mode << ": the tool did not wait";
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    close(fd);
  }
}

// Case and extra blanks do not matter in the sysdba form. The other form needs a user, a slash and
// a password, while the name after the @ may be empty.
TEST_F(SqlplusStandin, LogonLines) {
  struct Case {
    const char* logon;
    bool accepted;
  } cases[] = {
      {"/ as sysdba", true}, {"/  AS  SYSDBA", true}, {"rman/pw@cat", true}, {"rman/pw@", true},
      {"rman", false},       {"/pw@cat", false},       {"rman/@cat", false},  {"", false},
  };
  for (auto& c : cases) {
    std::string path = script(std::string(c.logon) + "\nselect trim(sum(bytes)) from dba_data_files;\nexit");
    ToolRun r = run({"sqlplus", "-S", "-L", "@" + path});
    EXPECT_EQ(r.status, c.accepted ? 0 : 1) << c.logon;
    // Both sides are true or false together: an accepted logon shows no ORA-01017, and a refused
    // one must show it.
    EXPECT_EQ(r.out.find("ORA-01017") == std::string::npos, c.accepted) << c.logon;
  }
}

TEST_F(SqlplusStandin, MissingScriptAndTheSqlExtension) {
  // A script that cannot be opened is reported under its full name, and its mode is recorded as
  // none. That check comes before the next run, as info reads the record of the first one.
  ToolRun r = run({"sqlplus", "-S", "@" + dir + "/nothere.sql"});
  EXPECT_EQ(r.out, "STANDIN: unable to open file \"" + dir + "/nothere.sql\"\n");
  EXPECT_EQ(info("script_mode"), "none");
  script(kProbeScript, "noext.sql");
  // The file is called noext.sql, so this works only if the tool adds the extension itself. The
  // run after it uses the same script with an unknown option and must fail.
  r = run({"sqlplus", "-S", "@" + dir + "/noext"});
  EXPECT_EQ(r.out, "104857600\n");
  r = run({"sqlplus", "-X", "@" + dir + "/noext"});
  EXPECT_EQ(r.status, 1);
}

// The catalog query: spool, term off, date range, both views.
TEST_F(SqlplusStandin, CatalogQuerySpoolsTheHandlesInRange) {
  // Each row is a handle and an optional date. piece_b lies exactly on the upper limit and stays
  // in, piece_c is after it, and piece_e is one second before the lower limit. piece_d has no date
  // and is still listed, and the blank line gives no row.
  writeFile(dir + "/rows", "piece_a 5/1/2024:10:00:00\npiece_b 12/31/2024:23:59:59\npiece_c 1/1/2025\n"
                           "piece_d\n  \npiece_e 12/31/1989:23:59:59\n");
  writeFile(dir + "/rows_nc", "own_1 6/6/2000\n");
  env[SQLPLUS_ENV_ROWS] = dir + "/rows";
  struct Case {
    const char* view;
    bool noCatalog;
    std::string spooled;
  } cases[] = {
      {"rc_backup_piece", false, "\nSession altered.\n\npiece_a\npiece_b\npiece_d\n"},
      {"v$backup_piece", true, "\nSession altered.\n\nown_1\n"},
  };
  // Without trimspool every spooled line is padded to the line size.
  auto padded = [](const std::string& lines) {
    // Pads each line to 80 with blanks, so an empty line becomes 80 of them. The lines must not be
    // longer than 80, or the subtraction would wrap.
    std::string out;
    std::istringstream in(lines);
    for (std::string l; std::getline(in, l);) out += l + std::string(80 - l.size(), ' ') + "\n";
    return out;
  };
  for (auto& c : cases) {
    // The rows for v$backup_piece come from a file of their own, so the answer shows which view
    // was read.
    if (c.noCatalog) env[SQLPLUS_ENV_ROWS_NOCATALOG] = dir + "/rows_nc";
    std::string spool = dir + "/SQLO_1.out";
    // In this script quit stands before spool off, so the spool file has to be complete although
    // its closing line is never reached.
    std::string text = "rman/pw@cat\nspool " + spool +
                       "\nset term off \nset heading on\nset pagesize 0\nset linesize 80\n"
                       "set recsep off\nset sqlterminator on\n"
                       "alter session set NLS_DATE_FORMAT='MM/DD/YYYY:hh24:mi:ss';\n"
                       "select handle from " + c.view +
                       " where completion_time >='1/1/1990:00:00:00' and completion_time "
                       "<='12/31/2024:23:59:59';\nquit\nspool off";
    std::string path = script(text, "SQLI.sql");
    ToolRun r = run({"sqlplus", "-L", "@" + path});
    EXPECT_EQ(r.status, 0) << c.view;
    // With term off the answer goes to the spool file alone, and standard output stays empty.
    EXPECT_EQ(r.out, "") << c.view;
    EXPECT_EQ(readFile(spool), padded(c.spooled)) << c.view;
  }
}

// How the catalog query's output looks with the settings of its script: line size, trimspool,
// the SQL and OS error settings, and handles with blanks and commas.
TEST_F(SqlplusStandin, CatalogQueryOutputFollowsTheSettings) {
  // Longer than two lines of 80, so it wraps into 80, 80 and 40 characters.
  const std::string longName(200, 'h');
  // "arch 1 5/1/2024" checks that only the last word is taken as the date and the blank inside the
  // handle is kept.
  writeFile(dir + "/rows", "arch_1,2\narch 1 5/1/2024\n" + longName + "\n");
  env[SQLPLUS_ENV_ROWS] = dir + "/rows";
  const std::string spool = dir + "/SQLO_1.out";
  const std::string error = "ERROR at line 1:\nORA-00942: table or view does not exist\n\n";
  // At line size 10 without trimspool, an empty line is spooled as ten blanks.
  const std::string blank10 = std::string(10, ' ') + "\n";
  std::string tens;
  // The 200 characters of the long name fill exactly 20 lines of 10.
  for (int i = 0; i < 20; i++) tens += std::string(10, 'h') + "\n";
  const std::string rows = "arch_1,2\narch 1\n" + longName.substr(0, 80) + "\n" +
                           longName.substr(80, 80) + "\n" + longName.substr(160) + "\n";
  // An SQL error lands in the spool either way; the status is 0 unless the script asks to exit on
  // errors. "other user" sets an error for a user who is not the one logging on, so the rows
  // appear as usual. In "unknown statement" the bad query runs before the session is altered, so
  // the error is all that is spooled.
  struct Case {
    const char* name;
    std::string settings;  // script lines after the spool line
    std::map<std::string, std::string> vars;
    std::string spooled;
    int status;
  } cases[] = {
      {"wrapped at 80", "set trimspool on\n", {}, "\nSession altered.\n\n" + rows, 0},
      {"one line each", "set linesize 255\nset trimspool on\n", {},
       "\nSession altered.\n\narch_1,2\narch 1\n" + longName + "\n", 0},
      {"padded", "set linesize 10\n", {}, blank10 + "Session al\ntered.    \n" + blank10 +
       "arch_1,2  \narch 1    \n" + tens, 0},
      {"error goes on", "set trimspool on\n", {{SQLPLUS_ENV_SQLERROR, "ORA-00942: table or view does not exist"}},
       "\nSession altered.\n\n" + error, 0},
      {"error exits", "set trimspool on\nwhenever sqlerror exit failure\n",
       {{SQLPLUS_ENV_SQLERROR, "ORA-00942: table or view does not exist"}},
       "\nSession altered.\n\n" + error, 1},
      {"other user", "set trimspool on\nwhenever sqlerror exit failure\n",
       {{SQLPLUS_ENV_SQLERROR, "ORA-00942: table or view does not exist"},
        {SQLPLUS_ENV_SQLERROR_USER, "other"}},
       "\nSession altered.\n\n" + rows, 0},
      {"unknown statement", "set trimspool on\nwhenever sqlerror exit failure\nselect x from y;\n", {},
       error, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> saved = env;
    for (auto& kv : c.vars) env[kv.first] = kv.second;
    // Removes the spool of the case before, so that old text cannot pass for this run's answer.
    unlink(spool.c_str());
    std::string text = "rman/pw@cat\nspool " + spool + "\n" + c.settings +
                       "set term off \nset pagesize 0\n"
                       "alter session set NLS_DATE_FORMAT='MM/DD/YYYY:hh24:mi:ss';\n"
                       "select handle from rc_backup_piece where completion_time >='1/1/1990:00:00:00'"
                       " and completion_time <='12/31/2024:23:59:59';\nquit\nspool off";
    ToolRun r = run({"sqlplus", "-L", "@" + script(text, "SQLI.sql")});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(readFile(spool), c.spooled);
    env = saved;
  }

  // A spool file that cannot be made: the tool goes on, or ends under the OS error setting.
  for (bool exits : {false, true}) {
    // The directory "none" does not exist, so the spool file cannot be made. Without the setting
    // the tool prints the message, still answers the size and exits with 0; with it, the message
    // is the last output and the status is 1.
    std::string text = std::string("/ as sysdba\n") + (exits ? "whenever oserror exit failure\n" : "") +
                       "spool " + dir + "/none/x.out\nselect trim(sum(bytes)) from dba_data_files;\nexit";
    ToolRun r = run({"sqlplus", "-S", "@" + script(text)});
    EXPECT_EQ(r.status, exits ? 1 : 0);
    EXPECT_EQ(r.out, "SP2-0606: Cannot create SPOOL file \"" + dir + "/none/x.out\"\n" +
                         (exits ? "" : "104857600\n"));
  }
}

// What the catalog query of this system's scripts gets from the tool as the real tool gives it:
// the client's character set, a login profile's column format, wrapping, feedback, echo and
// headings, the hexadecimal form and the count, a spool on a full device, a profile that ends
// the tool, and faults limited to one user.
TEST_F(SqlplusStandin, CatalogAnswerAsTheToolGivesIt) {
  // The letter changes after 40 characters, so a column format of a40 splits the name exactly
  // between the a's and the b's.
  const std::string name60 = std::string(40, 'a') + std::string(20, 'b');
  // The first handle ends in a two-byte UTF-8 character, which an ASCII client gets as a single
  // question mark. The two blanks before the date leave one at the end of "trail_1 ": trimspool
  // removes it from the plain output, but the hexadecimal form keeps it as a final 20.
  writeFile(dir + "/rows", "caf\xc3\xa9\n" + name60 + "\ntrail_1  5/1/2024\n");
  writeFile(dir + "/none", "");
  env[SQLPLUS_ENV_ROWS] = dir + "/rows";
  const std::string spool = dir + "/SQLO_1.out";
  const std::string handles = "select handle from rc_backup_piece;\n";
  const std::string hex =
      "select rawtohex(utl_raw.cast_to_raw(handle)) from rc_backup_piece where handle is not null;\n";
  const std::string count = "select 'KYXO_HANDLES ' || count(*) from rc_backup_piece where handle is not null;\n";
  // A line size of 200 holds the 60-character name and also its 120 hexadecimal digits, so
  // wrapping in these cases comes from the settings under test.
  const std::string quiet = "set term off\nset pagesize 0\nset linesize 200\nset trimspool on\n";
  const std::string utf8 = "AMERICAN_AMERICA.AL32UTF8";
  std::string hex60;
  for (char c : name60) hex60 += c == 'a' ? "61" : "62";
  // The count in the last line equals the number of rows, which lets a reader of the spool notice
  // a list that was cut short.
  const std::string hexAll = "636166C3A9\n" + hex60 + "\n747261696C5F3120\nKYXO_HANDLES 3\n";
  // With a limit of 13 bytes the spool stops after 10 digits, a newline and 2 more digits, and the
  // tool still exits with 0. Faults given for the user "other" must leave this logon's answer
  // whole, while the same kind of fault for "rman" empties it.
  struct Case {
    const char* name;
    std::string script;   // after the logon line; the spool starts first
    std::map<std::string, std::string> vars;
    std::string profile;  // login.sql
    std::string spooled;
    int status = 0;
  } cases[] = {
      {"an ASCII client", quiet + handles, {}, "", "caf?\n" + name60 + "\ntrail_1\n"},
      {"a UTF-8 client", quiet + handles, {{"NLS_LANG", utf8}}, "",
       "caf\xc3\xa9\n" + name60 + "\ntrail_1\n"},
      {"the hexadecimal form and the count", quiet + hex + count, {}, "", hexAll},
      {"a profile's column format wraps", quiet + handles, {{"NLS_LANG", utf8}},
       "column handle format a40\n",
       "caf\xc3\xa9\n" + std::string(40, 'a') + "\n" + std::string(20, 'b') + "\ntrail_1\n"},
      {"a profile's column format cuts without wrapping", quiet + handles, {{"NLS_LANG", utf8}},
       "column handle format a40\nset wrap off\n",
       "caf\xc3\xa9\n" + std::string(40, 'a') + "\ntrail_1\n"},
      {"cleared columns", quiet + "clear columns\n" + handles, {{"NLS_LANG", utf8}},
       "column handle format a40\n", "caf\xc3\xa9\n" + name60 + "\ntrail_1\n"},
      {"a line longer than the line size is cut without wrapping",
       quiet + "set linesize 30\nset wrap off\n" + handles, {}, "",
       "caf?\n" + std::string(30, 'a') + "\ntrail_1\n"},
      {"feedback, echo and headings of a profile",
       "set term off\nselect count(*) from rc_backup_piece;\n", {},
       "set echo on\nset feedback 1\nset trimspool on\n",
       "SQL> set term off\nSQL> select count(*) from rc_backup_piece;\n\nCOUNT(*)\n--------\n3\n\n"
       "1 row selected.\n\nSQL> spool off\n"},
      {"no rows selected", quiet + handles, {{SQLPLUS_ENV_ROWS, dir + "/none"}}, "",
       "no rows selected\n\n"},
      {"feedback off", quiet + "set feedback off\n" + handles, {{SQLPLUS_ENV_ROWS, dir + "/none"}},
       "", ""},
      {"a full device", quiet + hex + count, {{SQLPLUS_ENV_SPOOL_BYTES, "13"}}, "", "636166C3A9\n61"},
      {"a fault of another user", quiet + hex + count,
       {{SQLPLUS_ENV_SPOOL_BYTES, "13"}, {SQLPLUS_ENV_MODE, "empty"}, {SQLPLUS_ENV_FAULT_USER, "other"}},
       "", hexAll},
      {"a fault of this user", quiet + hex + count,
       {{SQLPLUS_ENV_MODE, "empty"}, {SQLPLUS_ENV_FAULT_USER, "rman"}}, "", ""},
      {"a profile that ends the tool", quiet + handles, {}, "exit\n", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> saved = env;
    for (auto& kv : c.vars) env[kv.first] = kv.second;
    unlink(spool.c_str());
    // The tool runs in this directory and reads login.sql there, so the profile of an earlier case
    // would change the output of this one.
    unlink((dir + "/login.sql").c_str());
    if (!c.profile.empty()) writeFile(dir + "/login.sql", c.profile);
    // The spool file already exists and is empty when the tool starts, so the tool has to write
    // into an existing file.
    writeFile(spool, "");
    // Here spool off comes before quit, which is why the case with echo on expects "SQL> spool
    // off" as the last spooled line.
    std::string text = "rman/pw@cat\nspool " + spool + "\n" + c.script + "spool off\nquit";
    ToolRun r = run({"sqlplus", "-L", "@" + script(text, "SQLI.sql")});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(readFile(spool), c.spooled);
    env = saved;
  }
}

}  // namespace
