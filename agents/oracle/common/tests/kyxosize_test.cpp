/* The database size probe against the sqlplus stand-in in each of its answer
   modes. */
#include "agents/oracle/common/kyxosize.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/nls/nlsinsert.h"
#include "common/nls/nlsobj.h"
#include "kyx_config.h"
#include "testbed/sqlplus_standin.h"
#include "testbed/testbed_config.h"

namespace {

// A file that cannot be opened yields an empty string, so comparing a log with "" covers both a
// missing and an empty log.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compared byte for byte with the recorded script, so even the absence of a newline after exit
// counts.
const char kScript[] =
    "/ as sysdba\nset pagesize 0\nselect trim(sum(bytes)) from dba_data_files;\nexit";

// Each test works in its own directory and steers both the probe and the tool through environment
// variables. The tool's runs leave their process ids in rec/calls, and those ids name the per-run
// .args, .sql and .info files that the tests read afterwards.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kyx_probe_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    rec = root + "/rec";
    mkdir(rec.c_str(), 0700);
    mkdir((root + "/tmp").c_str(), 0700);
    // The temporary stream is closed at the end of this statement, so the option line is on disk
    // before the probe can read it. It sends the error log to root, where errorLog() looks.
    std::ofstream(root + "/kyxo.opt") << "QELI_LOG " << root << "\n";
    setenv("KYXO_OPTFILE", (root + "/kyxo.opt").c_str(), 1);
    setenv("TMPDIR", (root + "/tmp").c_str(), 1);
    setenv("ORACLE_HOME", KYX_TEST_ORACLE_HOME, 1);
    setenv(SQLPLUS_ENV_RECORD, rec.c_str(), 1);
    // The answer cases set these variables and TearDown leaves them alone, so without this step
    // one case's mode would carry over into the next test.
    for (const char* v : {SQLPLUS_ENV_MODE, SQLPLUS_ENV_TEXT, SQLPLUS_ENV_LINE, SQLPLUS_ENV_SIZE,
                          SQLPLUS_ENV_DELAY_MS, SQLPLUS_ENV_WAIT_S, SQLPLUS_ENV_LOGON})
      unsetenv(v);
    setenv("LANG", "C", 1);
    // The message catalogue has to be open before message2630() can fetch its text; TearDown
    // closes it in the reverse order.
    newNlsGlobalObject(nullptr, 0);
    nlsReturnInfo_t info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(nlinit(const_cast<char*>("kyxo.cat"), 10, const_cast<char*>(KYX_AGENT_DIR),
                     CLI_TYPE_LIBRARY, 1, 1, 1, &info, const_cast<char*>("kyxo.cat")),
              0);
    protectSizeSetDeadline(0);
  }
  // The deadline belongs to the process and not to the fixture, so a short one set by a test must
  // be put back here.
  void TearDown() override {
    protectSizeSetDeadline(0);
    nlterm();
    destroyNlsGlobalObject();
    for (const char* v : {"KYXO_OPTFILE", "TMPDIR", "ORACLE_HOME", SQLPLUS_ENV_RECORD}) unsetenv(v);
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root;
  }

  /* Process ids of the tool's runs. */
  std::vector<std::string> calls() {
    // With no record file the list is empty, which is how a test shows that the tool never
    // started.
    std::vector<std::string> out;
    std::stringstream ss(readFile(rec + "/calls"));
    std::string l;
    while (std::getline(ss, l)) out.push_back(l);
    return out;
  }
  /* key=value lines of a run's record. */
  std::map<std::string, std::string> info(const std::string& pid) {
    std::map<std::string, std::string> m;
    std::stringstream ss(readFile(rec + "/" + pid + ".info"));
    std::string l;
    while (std::getline(ss, l)) {
      // Only the first '=' separates, so a value may itself contain one; lines without any are
      // skipped.
      size_t eq = l.find('=');
      if (eq != std::string::npos) m[l.substr(0, eq)] = l.substr(eq + 1);
    }
    return m;
  }
  std::string errorLog() { return readFile(root + "/kyxoerror.log"); }
  // The text is handed over through the pointer and freed here after copying. A null result
  // becomes an empty string, which the caller checks for before searching the log.
  std::string message2630() {
    char* text = nullptr;
    nlsprintf(text, 2630);
    std::string s = text ? text : "";
    free(text);
    return s;
  }
  bool tmpIsEmpty() {
    // The -A option also lists names that begin with a dot, so a leftover .sql would be noticed.
    std::string cmd = "test -z \"$(ls -A '" + root + "/tmp')\"";
    return system(cmd.c_str()) == 0;
  }

  std::string root, rec;
};

}  // namespace

// The size needs more than 32 bits: cut to 32 bits, 123456789012 would come back as 3197704724.
TEST_F(ProbeTest, RunsTheToolOnAPrivateScriptAndReadsASizeAbove32Bits) {
  setenv(SQLPLUS_ENV_SIZE, "123456789012", 1);
  EXPECT_EQ(protectSize(), 123456789012ull);
  auto runs = calls();
  ASSERT_EQ(runs.size(), 1u);
  const std::string& pid = runs[0];
  // The redirection text arrives as an ordinary argument; a shell in between would have consumed
  // it.
  EXPECT_EQ(readFile(rec + "/" + pid + ".args"), "sqlplus\n-S\n@.sql\n2>&1\n");
  EXPECT_EQ(readFile(rec + "/" + pid + ".sql"), kScript);
  auto i = info(pid);
  EXPECT_EQ(i["script"], ".sql");
  EXPECT_EQ(i["script_mode"], "0600");
  EXPECT_EQ(i["stdin"], "/dev/null");
  EXPECT_EQ(i["fds"], "") << "no descriptor but the pipe is inherited";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_NE(i["cwd"], cwd) << "the script never lies in the process's directory";
  // A result of 0 from rfind with start 0 means "begins with". The closing slash demands a
  // directory below tmp, not tmp itself.
  EXPECT_EQ(i["cwd"].rfind(root + "/tmp/", 0), 0u) << i["cwd"];
  EXPECT_TRUE(tmpIsEmpty()) << "script and its directory are removed";
  EXPECT_EQ(access(".sql", F_OK), -1);
  EXPECT_EQ(errorLog(), "");
}

TEST_F(ProbeTest, DescriptorsOfTheCallerAreNotInherited) {
  int fd = open("/dev/null", O_RDONLY); /* deliberately without close-on-exec */
  ASSERT_GE(fd, 0);
  EXPECT_EQ(protectSize(), 104857600u);
  close(fd);
  auto runs = calls();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(info(runs[0])["fds"], "");
}

namespace {

// One row of the answer table: the variables to set for the tool, the size protectSize() must
// return, and the deadline to set before the run.
struct Answer {
  const char* name;
  std::map<std::string, std::string> env;
  uint64_t size;
  bool auth; /* message 2630 expected */
  unsigned deadlineMs;
};

// Found by googletest through the argument's namespace, so a failure shows the case name instead
// of the raw bytes of the struct.
void PrintTo(const Answer& a, std::ostream* os) { *os << a.name; }

class ProbeAnswerTest : public ProbeTest, public ::testing::WithParamInterface<Answer> {};

}  // namespace

TEST_P(ProbeAnswerTest, AnswerGivesTheSizeOrZero) {
  const Answer& a = GetParam();
  for (const auto& kv : a.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
  protectSizeSetDeadline(a.deadlineMs);
  EXPECT_EQ(protectSize(), a.size);
  auto runs = calls();
  ASSERT_EQ(runs.size(), 1u);
  // Signal 0 only asks whether the process exists. A child that ended but was not waited for would
  // still be found, so -1 proves both.
  EXPECT_EQ(kill(std::stoi(runs[0]), 0), -1) << "the tool has ended and was reaped";
  std::string log = errorLog();
  if (a.auth) {
    std::string text = message2630();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(log.find(" " + text + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("TID<"), std::string::npos) << "the form without process id";
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  } else {
    EXPECT_EQ(log, "");
  }
  EXPECT_TRUE(tmpIsEmpty());
}

// The number 4294967296 is 2^32, which would become 0 in 32 bits. "42 bytes" gives 42 because
// leading digits count, while twenty nines exceed the 64-bit maximum 18446744073709551615 and give
// 0 rather than a clamped value. A deadline of 0 does not expire at once: the 300 ms answer still
// arrives. Two cases run into a short deadline, but only the prompting one expects message 2630.
const Answer kAnswers[] = {
    Answer{"Number", {{SQLPLUS_ENV_SIZE, "4294967296"}}, 4294967296ull, false, 0},
    Answer{"Nothing", {{SQLPLUS_ENV_MODE, "empty"}}, 0, false, 0},
    Answer{"OtherText", {{SQLPLUS_ENV_MODE, "text"}}, 0, false, 0},
    Answer{"NumberFirst",
           {{SQLPLUS_ENV_MODE, "text"}, {SQLPLUS_ENV_TEXT, "42 bytes\\nmore"}},
           42,
           false,
           0},
    Answer{"TooBig",
           {{SQLPLUS_ENV_MODE, "text"}, {SQLPLUS_ENV_TEXT, "99999999999999999999"}},
           0,
           false,
           0},
    Answer{"AuthFirstLine", {{SQLPLUS_ENV_MODE, "autherr"}}, 0, true, 0},
    Answer{"AuthLaterLine",
           {{SQLPLUS_ENV_MODE, "autherr"},
            {SQLPLUS_ENV_LINE, "3"},
            {SQLPLUS_ENV_TEXT, "ORA-01031: insufficient privileges"}},
           0,
           true,
           0},
    Answer{"LogonRefused", {{SQLPLUS_ENV_LOGON, "sys/other as sysdba"}}, 0, true, 0},
    Answer{
        "PromptAndWait", {{SQLPLUS_ENV_MODE, "prompt"}, {SQLPLUS_ENV_WAIT_S, "120"}}, 0, true, 500},
    Answer{"SlowAnswer", {{SQLPLUS_ENV_DELAY_MS, "300"}}, 104857600u, false, 0},
    Answer{"HangsPastTheDeadline", {{SQLPLUS_ENV_DELAY_MS, "120000"}}, 0, false, 300}};

// The suffix becomes part of the test name, so each case name must be unique and free of blanks
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Modes, ProbeAnswerTest, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<Answer>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(ProbeTest, NoToolStartsWithoutAnAbsoluteOracleHome) {
  unsetenv("ORACLE_HOME");
  EXPECT_EQ(protectSize(), 0u);
  setenv("ORACLE_HOME", "relative/home", 1);
  EXPECT_EQ(protectSize(), 0u);
  setenv("ORACLE_HOME", "", 1);
  EXPECT_EQ(protectSize(), 0u);
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(tmpIsEmpty());
}

// This home is absolute and so passes the rule of the previous test, but it does not exist; the
// failed start is not logged.
TEST_F(ProbeTest, MissingToolGivesZero) {
  setenv("ORACLE_HOME", (root + "/nohome").c_str(), 1);
  EXPECT_EQ(protectSize(), 0u);
  EXPECT_EQ(errorLog(), "");
  EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(ProbeTest, CommandIsTheHomeFollowedByBinSqlplus) {
  std::string home = root + "/h";
  // Pads the home to exactly 40 characters: root has 21, "/h" makes 23, and 17 more are added. A
  // root longer than 38 would make the unsigned count wrap, so keep the template in SetUp short.
  home += std::string(40 - home.size(), 'h');
  ASSERT_EQ(home.size(), 40u);
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home + "/bin").c_str(), 0700), 0);
  ASSERT_EQ(symlink(KYX_TEST_SQLPLUS, (home + "/bin/sqlplus").c_str()), 0);
  setenv("ORACLE_HOME", home.c_str(), 1);
  EXPECT_EQ(protectSize(), 104857600u);
  EXPECT_EQ(calls().size(), 1u);
}
