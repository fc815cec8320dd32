/* The error log: its directory, fallbacks, line formats and file safety. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "agent_fixture.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/oracle/unx/pskyxo.h"
#include "kyx_config.h"

using agenttest::AgentFixture;
using agenttest::readFile;
using agenttest::splitLines;

namespace {

class ErrorLogTest : public AgentFixture {
 protected:
  // The result of mkdir is ignored, so a second call in the same test simply returns the existing
  // directory.
  std::string logDir() {
    std::string d = dir + "/logs";
    mkdir(d.c_str(), 0700);
    return d;
  }
  // Rewrites the same option file on every call, so one test can try several settings in turn. The
  // node line keeps the file from being empty when no log option is given.
  std::string pathFor(const std::string& optLine) {
    optionFile("KYXO_NODE n\n" + optLine);
    char path[1025] = "";
    EXPECT_EQ(getErrorLog(path), 0);
    return path;
  }
  std::string pidTag() const { return " TID<" + std::to_string(getpid()) + ">"; }
};

// Three outcomes are told apart: a usable directory gets the log, a named but unusable one gives
// the bare file name, relative to the current directory, and no option at all gives the agent
// directory. A trailing slash, quotes and trailing blanks must not show in the path.
TEST_F(ErrorLogTest, DirectoryChoice) {
  std::string d = logDir();
  EXPECT_EQ(pathFor("QELI_LOG " + d + "\n"), d + "/kyxoerror.log");
  EXPECT_EQ(pathFor("QELI_LOG " + d + "/\n"), d + "/kyxoerror.log");
  EXPECT_EQ(pathFor("QELI_LOG \"" + d + "\"  \n"), d + "/kyxoerror.log");
  EXPECT_EQ(pathFor("QELI_LOG " + dir + "/missing\n"), "kyxoerror.log");
  EXPECT_EQ(pathFor("QELI_LOG \"\"\n"), "kyxoerror.log");
  EXPECT_EQ(pathFor(""), std::string(KYX_AGENT_DIR) + "/kyxoerror.log");
  // Root passes the permission check on a 0500 directory, so this case only means something for
  // other users.
  if (geteuid() != 0) {
    std::string ro = dir + "/readonly";
    mkdir(ro.c_str(), 0500);
    EXPECT_EQ(pathFor("QELI_LOG " + ro + "\n"), "kyxoerror.log");
  }
}

TEST_F(ErrorLogTest, MissingOptionFileUsesTheAgentDirectory) {
  // Set directly, because optionFile would create the file that has to be missing.
  setenv("KYXO_OPTFILE", (dir + "/absent.opt").c_str(), 1);
  char path[1025] = "";
  EXPECT_EQ(getErrorLog(path), 0);
  EXPECT_EQ(std::string(path), std::string(KYX_AGENT_DIR) + "/kyxoerror.log");
  EXPECT_EQ(fallbackLines().size(), 1u); /* 2615 */
}

TEST_F(ErrorLogTest, LineFormatsAndPercentSigns) {
  std::string d = logDir();
  optionFile("QELI_LOG " + d + "\n");
  char before[1025], after[1025];
  // The time is taken before and after the messages, and each stamp must equal one of the two.
  // This tolerates the clock moving on once in between.
  kyxoGetCurTime(before);
  kyxoErrorMsg(const_cast<char*>("piece %s%n%d 100%"), 0);
  kyxoErrorMsg(const_cast<char*>("second %x"), 1);
  kyxoGetCurTime(after);
  auto lines = splitLines(readFile(d + "/kyxoerror.log"));
  ASSERT_EQ(lines.size(), 2u);
  std::string tail0 = pidTag() + " ==> piece %s%n%d 100%\n";
  std::string tail1 = " second %x\n";
  // Lines are compared from their end, so the test needs no knowledge of the stamp's length. Flag
  // 0 puts the process tag and an arrow before the text, flag 1 only a blank; the percent signs
  // must arrive unexpanded in both.
  for (int i = 0; i < 2; i++) {
    const std::string& tail = i == 0 ? tail0 : tail1;
    ASSERT_GT(lines[i].size(), tail.size());
    EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail) << lines[i];
    std::string stamp = lines[i].substr(0, lines[i].size() - tail.size());
    EXPECT_TRUE(stamp == before || stamp == after) << stamp << " / " << before;
  }
  struct stat st;
  ASSERT_EQ(stat((d + "/kyxoerror.log").c_str(), &st), 0);
}

TEST_F(ErrorLogTest, NewLogIsPrivateAndLongLinesAreCut) {
  std::string d = logDir();
  optionFile("QELI_LOG " + d + "\n");
  // With an empty umask the mode 0600 can only come from the code that creates the log.
  mode_t old = umask(0);
  std::string big(3000, 'x');
  kyxoErrorMsg(const_cast<char*>(big.c_str()), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat((d + "/kyxoerror.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The limit of 1024 covers the whole line, so stamp, tag and newline take their share of it and
  // fewer than 1024 of the 3000 letters remain.
  EXPECT_EQ(readFile(d + "/kyxoerror.log").size(), 1024u);

  /* A cut line still ends with its newline, in both formats, at every
     length around the cut; the next message is a line of its own. */
  for (int flag : {0, 1}) {
    // A text of 1000 is below the limit before the prefix is added; the other three exceed it with
    // any prefix.
    for (size_t len : {size_t{1000}, size_t{1024}, size_t{1100}, size_t{3000}}) {
      SCOPED_TRACE(testing::Message() << "flag " << flag << " length " << len);
      unlink((d + "/kyxoerror.log").c_str());
      std::string text(len, 'y');
      kyxoErrorMsg(const_cast<char*>(text.c_str()), flag);
      kyxoErrorMsg(const_cast<char*>("next"), flag);
      auto lines = splitLines(readFile(d + "/kyxoerror.log"));
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_LE(lines[0].size(), 1024u);
      EXPECT_EQ(lines[0].back(), '\n');
      // The last five characters are compared because the prefix differs between the two flags.
      EXPECT_EQ(lines[1].substr(lines[1].size() - 5), "next\n");
    }
  }
}

// The log's place must be worked out again for each message: a path kept from the first one would
// send "two" to the old directory.
TEST_F(ErrorLogTest, MovesWithTheOptionFile) {
  std::string a = dir + "/a", b = dir + "/b";
  mkdir(a.c_str(), 0700);
  mkdir(b.c_str(), 0700);
  std::string opt = optionFile("QELI_LOG " + a + "\n");
  kyxoErrorMsg(const_cast<char*>("one"), 0);
  agenttest::writeFile(opt, "QELI_LOG " + b + "\n");
  kyxoErrorMsg(const_cast<char*>("two"), 0);
  EXPECT_EQ(splitLines(readFile(a + "/kyxoerror.log")).size(), 1u);
  auto lb = splitLines(readFile(b + "/kyxoerror.log"));
  ASSERT_EQ(lb.size(), 1u);
  EXPECT_NE(lb[0].find("==> two"), std::string::npos);
}

TEST_F(ErrorLogTest, RefusesLinksAndOtherFiles) {
  std::string d = logDir();
  optionFile("QELI_LOG " + d + "\n");
  std::string target = dir + "/target";
  agenttest::writeFile(target, "keep\n");
  // The link carries the log's own name, so a writer that followed it would append to the target.
  ASSERT_EQ(symlink(target.c_str(), (d + "/kyxoerror.log").c_str()), 0);
  kyxoErrorMsg(const_cast<char*>("through a link"), 0);
  EXPECT_EQ(readFile(target), "keep\n");

  // Opening a fifo for writing normally blocks until a reader comes, so a writer that did not
  // guard against it would hang the test here.
  unlink((d + "/kyxoerror.log").c_str());
  ASSERT_EQ(mkfifo((d + "/kyxoerror.log").c_str(), 0600), 0);
  kyxoErrorMsg(const_cast<char*>("into a fifo"), 0); /* returns, writes nothing */
  std::string p = d + "/kyxoerror.log";
  // The lower-level writer is also called directly with the path, so it has to refuse the fifo
  // without help from its caller.
  psWriteError(const_cast<char*>(p.c_str()), const_cast<char*>("x\n"));
  struct stat st;
  // lstat looks at the entry itself and shows that the fifo was not replaced by a regular file.
  ASSERT_EQ(lstat(p.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ErrorLogTest, ConcurrentAppendsStayWhole) {
  std::string d = logDir();
  optionFile("QELI_LOG " + d + "\n");
  const int kProcs = 4, kLines = 150;
  pid_t kids[kProcs];
  for (int k = 0; k < kProcs; k++) {
    kids[k] = fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] == 0) {
      // Each child writes a single letter of its own, so a line mixed from two processes shows up
      // as a body with different letters.
      std::string text(300, static_cast<char>('a' + k));
      for (int i = 0; i < kLines; i++) kyxoErrorMsg(const_cast<char*>(text.c_str()), 1);
      // _exit keeps the child from running the test program's exit handlers and from flushing
      // output buffers inherited from the parent.
      _exit(0);
    }
  }
  for (pid_t kid : kids) {
    int st = 0;
    // The log is read only after all children have ended; 4 times 150 lines must then be there,
    // none lost or joined.
    ASSERT_EQ(waitpid(kid, &st, 0), kid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  auto lines = splitLines(readFile(d + "/kyxoerror.log"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kProcs * kLines));
  for (const auto& l : lines) {
    // Counted from the end, a line holds a blank, 300 letters and the newline, 302 characters in
    // all. The body therefore starts at size minus 301 and the blank is at size minus 302.
    ASSERT_GE(l.size(), 302u);
    std::string body = l.substr(l.size() - 301, 300);
    EXPECT_EQ(body, std::string(300, body[0])) << l;
    EXPECT_EQ(l[l.size() - 302], ' ');
  }
}

TEST_F(ErrorLogTest, FallbackLineFormat) {
  std::string marker = "fallback %s%d marker " + std::to_string(getpid());
  char before[1025], after[1025];
  kyxoGetCurTime(before);
  psNonNlsErrorMsg(const_cast<char*>(marker.c_str()));
  kyxoGetCurTime(after);
  auto lines = fallbackLines();
  ASSERT_EQ(lines.size(), 1u);
  // The fallback log has two blanks on each side of the arrow where the error log has one, and
  // fallbackLines filters on exactly this form.
  std::string tail = pidTag() + "  ==>  " + marker + "\n";
  ASSERT_GT(lines[0].size(), tail.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
  std::string stamp = lines[0].substr(0, lines[0].size() - tail.size());
  EXPECT_TRUE(stamp == before || stamp == after) << stamp;
}

// The unbound half must come first, since bindApi sets the global binding for the rest of the
// test. Without it the text is just "code" and the number, negative ones included, and a null
// buffer is accepted.
TEST_F(ErrorLogTest, ApiTextWithAndWithoutTheBinding) {
  char buf[1025];
  kyxoGetApiMsg(0, 0, 2014, buf);
  EXPECT_STREQ(buf, "code 2014");
  kyxoGetApiMsg(0, 0, -50, buf);
  EXPECT_STREQ(buf, "code -50");
  kyxoGetApiMsg(0, 0, 1, nullptr);

  ASSERT_TRUE(bindApi());
  kyxoGetApiMsg(0, 0, 2014, buf);
  EXPECT_NE(buf[0], '\0');
  EXPECT_STRNE(buf, "code 2014");
  EXPECT_LT(strlen(buf), sizeof buf);
}

TEST_F(ErrorLogTest, SmallTexts) {
  char name[16];
  psgetMsgFileName(nullptr, name);
  EXPECT_STREQ(name, "kyxo.cat");
  EXPECT_EQ(pskyxoGetID(), static_cast<uint32_t>(getpid()));
  char buf[1025];
  EXPECT_EQ(pskyxoGetDefaultOptfile(buf), 0);
  EXPECT_EQ(std::string(buf), std::string(KYX_AGENT_DIR) + "/kyxo.opt");
  // The call reports success but must leave the buffer alone, which only a known earlier content
  // can show.
  strcpy(buf, "untouched");
  EXPECT_EQ(pskyxoGetQeliConfig(buf), 0);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(pskyxoGetNodeName(buf), 0);
  EXPECT_LE(strlen(buf), 64u);
}

}  // namespace
