/*
 * Tests prompts, paging, size texts and key waits with files and pseudo-terminals in place of a
 * user. Console installs a small message catalog and can put a file on standard input; messages
 * are then compared in captured. Cases that need a terminal run in a forked child: the parent
 * reads its screen and types keys, and the child sends its results through a separate pipe, since
 * only the parent can judge them for the test run. Keys are typed only after the child has
 * switched echo off, and finish must be called to collect the report and the child.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "agents/common/unx/psagent.h"
#include "agents/common/unx/psconsole.h"
#include "common/nls/nlscat.h"
#include "common/nls/nlsinsert.h"
#include "common/nls/nlslocale.h"
#include "nls_fixture.h"

using nlstest::captured;
using nlstest::P;
using nlstest::R;

namespace {

/* Prompts of the tests: the response letters behind R. */
nlstest::Messages testCatalog() {
  // What follows R decides how CheckResp takes an answer: letters to match in either case, \n for
  // Enter alone, # for a number, * for any key. Message 904 has no such part, so no answer to it
  // is valid.
  return {
    {1, "KQU0001T " + P + "%s"},
    {2, "KQU0002T " + P + "%s\\n"},
    {7, "KQS0007T " + P + "%8.2f"},
    {131, "KQU0131T " + P + "\\n"},
    {371, "KQS0371T " + P + "Continue? (Y/N)            " + R + "YN"},
    {372, "KQS0372E " + P + "Valid: %s\\n"},
    {373, "KQS0373T " + P + "Enter"},
    {485, "KQS0485T " + P + "Press 'Enter' to continue ..."},
    {486, "KQS0486T " + P + "\\r%*s\\r"},
    {901, "KQS0901T " + P + "Which one?                 " + R + "yn\\n"},
    {902, "KQS0902T " + P + "How many?                  " + R + "#"},
    {903, "KQS0903T " + P + "Anything?                  " + R + "*"},
    {904, "KQS0904T " + P + "No letters"},
  };
}

class Console : public nlstest::NlsFixture {
 protected:
  void SetUp() override {
    NlsFixture::SetUp();
    ASSERT_TRUE(writeCatalog("EN_US", "kyxo.cat", testCatalog()));
    ASSERT_EQ(start(CLI_TYPE_UTILITY), 0);
    // Tests replace descriptor 0; this duplicate lets TearDown put the original back.
    savedStdin = dup(STDIN_FILENO);
  }
  void TearDown() override {
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    clearerr(stdin);
    NlsFixture::TearDown();
  }
  /* Standard input reads text, then ends. */
  void input(const std::string& text) {
    std::string path = dir + "/stdin";
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, STDIN_FILENO);
    close(fd);
    // Reading an earlier input to its end leaves the end mark set on stdin, and reads could then
    // fail at once although new text is there.
    clearerr(stdin);
  }
  int savedStdin = -1;
};

// Lets a test search all messages at once, however the output was divided into calls.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& t : v) s += t;
  return s;
}

// A letter gives its position counted from 1, so "n" against YN gives 2 and Enter against yn\n
// gives 3. A number comes back negated (42 gives -42), and under * the key comes back plus 256,
// with 256 alone for Enter. An answer that does not fit costs one message 372 and a new read: "4a"
// then "7" gives one complaint and -7. End of input gives 0.
TEST_F(Console, CheckRespDecidesByTheResponseLetters) {
  const struct {
    unsigned msg;
    const char* in;
    int result;
    int complaints; /* messages 372 */
  } cases[] = {
      {371, "yes\n", 1, 0},
      {371, "n\n", 2, 0},
      {371, "   N\n", 2, 0},
      {371, "x\nY\n", 1, 1},
      {371, "\ny\n", 1, 1},
      {901, "\n", 3, 0},
      {902, "42\n", -42, 0},
      {902, "4a\n7\n", -7, 1},
      {902, "x\n0\n", 0, 1},
      {902, "12345678901\n", -1234567890, 0}, /* ten characters count */
      {903, "q\n", 'q' + 256, 0},
      {903, "\n", 256, 0},
      /* End of input ends the prompt without an answer. */
      {371, "", 0, 0},
      {371, "x\n", 0, 1},
      {904, "y\n", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("message ") + std::to_string(c.msg) + " input '" + c.in + "'");
    nlstest::clearCaptured();
    input(c.in);
    EXPECT_EQ(CheckResp(c.msg), c.result);
    EXPECT_EQ(captured[NLS_SEV_E].size(), static_cast<size_t>(c.complaints));
  }
}

TEST_F(Console, InvalidAnswerListsTheValidOnes) {
  const struct {
    unsigned msg;
    const char* list;
  } cases[] = {{371, "Y, N"}, {901, "Y, N, Enter"}, {902, "#"}, {904, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    nlstest::clearCaptured();
    // One wrong answer and then the end of input: the complaint is issued and CheckResp still
    // returns.
    input("?\n");
    CheckResp(c.msg);
    ASSERT_FALSE(captured[NLS_SEV_E].empty());
    EXPECT_EQ(captured[NLS_SEV_E][0], std::string("KQS0372E Valid: ") + c.list + "\n");
  }
}

TEST_F(Console, PromptYNAsksAndAnswers) {
  input("y\n");
  EXPECT_EQ(PromptYN(), 1);
  EXPECT_NE(joined(captured[NLS_SEV_T]).find("Continue? (Y/N)"), std::string::npos);
  input("n\n");
  EXPECT_EQ(PromptYN(), 0);
  // End of input counts as no, so a run without a user does not go ahead.
  input("");
  EXPECT_EQ(PromptYN(), 0);
}

TEST_F(Console, ReadAnswerSkipsBlanksAndCuts) {
  // In 5 bytes "abcd" and the end mark fit. The rest of that line is dropped, so the second call
  // gets the empty line and not "ef"; the third meets the end of input and also gives an empty
  // text.
  input("   abcdef\n\n");
  char a[5];
  ReadAnswer(a, sizeof a);
  EXPECT_STREQ(a, "abcd");
  ReadAnswer(a, sizeof a);
  EXPECT_STREQ(a, "");
  ReadAnswer(a, sizeof a);
  EXPECT_STREQ(a, "");
}

TEST(Num2Int, WholeNonNegativeNumbersOnly) {
  const struct {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {{"", false, 0},   {"12x", false, 0}, {"-5", false, 0},
               {"0", true, 0},   {"12", true, 12},  {"18446744073709551615", true, UINT64_MAX},
               {"18446744073709551616", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string t = c.text;
    uint64_t v = 99;
    // Failure is any nonzero result. The last row is one above the largest 64-bit value and must
    // be refused, not wrapped to 0.
    EXPECT_EQ(Num2Int(&t[0], &v) == 0, c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// Eight columns hold the number and two the unit. A value moves to the next unit at 9999: 9998
// stays in bytes, 9999 / 1024 is 9.76KB. Likewise 10238976 is 9999 * 1024 and becomes 9.76MB,
// while one byte less still rounds to 9,999.00KB.
TEST_F(Console, SizeTextHasTenColumnsWithBinaryUnit) {
  const struct {
    uint64_t size;
    const char* text;
  } cases[] = {
      {0, "    0.00 B"},          {9998, "9,998.00 B"},       {9999, "    9.76KB"},
      {10000, "    9.77KB"},      {1048576, "1,024.00KB"},    {10238975, "9,999.00KB"},
      {10238976, "    9.76MB"},   {UINT64_MAX, "   16.00EB"},
  };
  // The formatter reads both separators from globals shared by the process, so they are saved here
  // and put back at the end.
  wchar_t savedT = thousand_sep;
  char savedD = decimal_sep;
  thousand_sep = L',';
  decimal_sep = '.';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    char out[32];
    formatSizeInBytesToString(c.size, out, sizeof out);
    EXPECT_STREQ(out, c.text);
  }
  /* The separators of the number format. */
  thousand_sep = L'.';
  decimal_sep = ',';
  char out[32];
  formatSizeInBytesToString(1048576, out, sizeof out);
  EXPECT_STREQ(out, "1.024,00KB");
  /* A short buffer is cut and terminated. */
  char small[5];
  formatSizeInBytesToString(9999, small, sizeof small);
  EXPECT_STREQ(small, "    ");
  thousand_sep = savedT;
  decimal_sep = savedD;
}

/* Runs body with standard output on a file. */
void withStdoutToFile(const std::string& path, const std::function<void()>& body) {
  // Text still buffered from before would otherwise land in the file.
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  body();
  // The body's text has to leave the buffer while descriptor 1 is still the file.
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
}

TEST_F(Console, RedirectedOutputPagesWithoutWaiting) {
  unsigned rows = 0, cols = 0, lines = 0;
  withStdoutToFile(dir + "/out", [&] {
    psGetScreenSize(&rows, &cols);
    EXPECT_EQ(psIsStdoutRedirected(), 1);
    for (int i = 0; i < 22; i++) printMsgToScreen(&lines, 1, "text");
    EXPECT_EQ(lines, 22u);
    printMsgToScreen(&lines, 1, "page two");
    printMsgToScreen(&lines, 1, "\n");
  });
  EXPECT_EQ(rows, 23u);
  EXPECT_EQ(cols, 1024u);
  EXPECT_EQ(lines, 2u);
  ASSERT_EQ(captured[NLS_SEV_T].size(), 24u);
  EXPECT_EQ(captured[NLS_SEV_T][22], "page two\n");
  EXPECT_EQ(captured[NLS_SEV_T][23], "\n"); /* message 131 */
  /* No prompt was shown. */
  EXPECT_EQ(joined(captured[NLS_SEV_T]).find("Press"), std::string::npos);
  /* A pipe counts as redirected as well. */
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(p[1], STDOUT_FILENO);
  // Kept in a variable and checked after the restore, so that a failure is reported on the real
  // output and not into the pipe.
  int redirected = psIsStdoutRedirected();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(p[0]);
  close(p[1]);
  EXPECT_EQ(redirected, 1);
}

TEST_F(Console, UnknownMessagePrintsNothingAndKeepsTheCount) {
  // 999 is not in the catalog; a count other than 0 shows that the call neither raises nor resets
  // it.
  unsigned lines = 5;
  printMsgToScreen(&lines, 999);
  EXPECT_EQ(lines, 5u);
  EXPECT_TRUE(captured[NLS_SEV_T].empty());
}

/* ---- Terminal cases: a child on a pseudo-terminal ---- */

struct PtyChild {
  pid_t pid = -1;
  // The parent's side of the terminal: reading it gives what the child prints, writing to it acts
  // as typing.
  int master = -1;
  int result = -1; /* read end of the child's report pipe */
  // Grows with each read and is kept after finish, so tests can still search it when the child is
  // gone.
  std::string screen;

  /* Reads the terminal until text appears; false after 10 s without it. */
  bool readUntil(const std::string& text) {
    for (int i = 0; i < 100 && screen.find(text) == std::string::npos; i++) {
      struct pollfd pf = {master, POLLIN, 0};
      if (poll(&pf, 1, 100) > 0) {
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        // Once the child's side is closed, read fails at once and the remaining rounds pass
        // quickly.
        if (n > 0) screen.append(buf, static_cast<size_t>(n));
      }
    }
    return screen.find(text) != std::string::npos;
  }
  /* Waits until the child has switched echo off. */
  bool echoOff() {
    // 1000 rounds of 10 ms give the child 10 s. Keys typed earlier would be echoed and spoil the
    // checks of the screen.
    for (int i = 0; i < 1000; i++) {
      struct termios t;
      if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO)) return true;
      usleep(10000);
    }
    return false;
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), (ssize_t)keys.size()); }
  /* The child's report and its exit status. */
  std::string finish(int* status) {
    std::string report;
    char buf[512];
    ssize_t n;
    for (;;) {
      /* A child that does not report within 10 s is stopped. */
      struct pollfd pf = {result, POLLIN, 0};
      if (poll(&pf, 1, 10000) <= 0) {
        // Without the kill, waitpid below could wait forever for a child stuck in a prompt.
        kill(pid, SIGKILL);
        report += "<no report>";
        break;
      }
      // 0 means that the child has closed its end, so the report is complete.
      if ((n = read(result, buf, sizeof buf)) <= 0) break;
      report.append(buf, static_cast<size_t>(n));
    }
    close(result);
    waitpid(pid, status, 0);
    // This text never appears; the call is made to gather what the child printed last, before the
    // terminal is closed.
    readUntil("\x01never");
    close(master);
    return report;
  }
};

/* Starts body in a child whose controlling terminal is a new pseudo-terminal
   of rows x cols; the child writes its report to fd and exits. */
PtyChild startOnPty(unsigned short rows, unsigned short cols,
                    const std::function<void(int fd)>& body) {
  PtyChild c;
  int p[2];
  // pid stays -1 here, which the callers catch with their check for a pid above 0.
  if (pipe(p) != 0) return c;
  struct winsize ws;
  memset(&ws, 0, sizeof ws);
  ws.ws_row = rows;
  ws.ws_col = cols;
  // A forked child inherits unwritten buffer contents and would print them a second time, on its
  // own terminal.
  fflush(stdout);
  fflush(stderr);
  c.pid = forkpty(&c.master, nullptr, nullptr, &ws);
  if (c.pid == 0) {
    close(p[0]);
    body(p[1]);
    close(p[1]);
    // _exit keeps the child from running the rest of the tests. It does not flush stdio either, so
    // a body has to flush what it prints.
    _exit(0);
  }
  // While the parent holds this end open, finish would never see the end of the report.
  close(p[1]);
  c.result = p[0];
  return c;
}

void report(int fd, const std::string& s) {
  if (write(fd, s.data(), s.size()) < 0) _exit(3);
}

/* The child's messages go to its terminal. */
void toStdout(char* text) {
  fputs(text, stdout);
  // A prompt has no newline and must be visible while the child waits for the key.
  fflush(stdout);
}

TEST_F(Console, ScreenSizeOfTheTerminal) {
  // One row and one column less than the terminal has are reported. A terminal that gives 0 x 0 is
  // taken as 24 x 80.
  const struct {
    unsigned short rows, cols;
    const char* expect;
  } cases[] = {{24, 80, "23x79"}, {50, 132, "49x131"}, {0, 0, "23x79"}};
  for (const auto& t : cases) {
    SCOPED_TRACE(t.expect);
    PtyChild c = startOnPty(t.rows, t.cols, [](int fd) {
      unsigned r = 0, k = 0;
      psGetScreenSize(&r, &k);
      report(fd, std::to_string(r) + "x" + std::to_string(k) + " " +
                     std::to_string(psIsStdoutRedirected()));
    });
    ASSERT_GT(c.pid, 0);
    int st = 0;
    EXPECT_EQ(c.finish(&st), std::string(t.expect) + " 0");
  }
}

TEST_F(Console, FullPageOnTerminalPromptsAndWaitsForEnter) {
  PtyChild c = startOnPty(24, 80, [](int fd) {
    nlsObject_t* o = getNlsGlobalObjectHandle();
    // Captured messages would stay in the child's memory, where the parent cannot see them, so
    // they go to the terminal instead.
    for (auto& r : o->outputRoutines) r = toStdout;
    // 22 lines fill the page of a 24-row terminal, so the next one has to prompt first; the
    // reported count of 1 is that line on the new page.
    unsigned lines = 22;
    printMsgToScreen(&lines, 1, "next page");
    report(fd, std::to_string(lines));
  });
  ASSERT_GT(c.pid, 0);
  const std::string prompt = "Press 'Enter' to continue ...";
  ASSERT_TRUE(c.readUntil(prompt));
  ASSERT_TRUE(c.echoOff());
  /* The line waits for the key. */
  EXPECT_EQ(c.screen.find("next page"), std::string::npos);
  c.type("\n");
  ASSERT_TRUE(c.readUntil("next page"));
  int st = 0;
  EXPECT_EQ(c.finish(&st), "1");
  EXPECT_TRUE(WIFEXITED(st));
  /* The prompt is erased before the text (the terminal shows \n as \r\n). */
  std::string erase = "\r" + std::string(prompt.size(), ' ') + "\r";
  size_t at = c.screen.find(prompt);
  size_t er = c.screen.find(erase, at);
  size_t tx = c.screen.find("next page");
  EXPECT_NE(er, std::string::npos);
  EXPECT_LT(er, tx);
}

// This type may be written in a signal handler and read outside it. The child counts in its own
// copy, starting from 0.
volatile sig_atomic_t childInterrupts = 0;
void countInterrupt(int) { childInterrupts = childInterrupts + 1; }

TEST_F(Console, InterruptDuringWaitIsPassedOnAfterTheTerminalIsRestored) {
  PtyChild c = startOnPty(24, 80, [](int fd) {
    signal(SIGINT, countInterrupt);
    int rc = psWaitForEnterKey();
    struct termios t;
    // Opened anew to read the terminal's settings as they are after the wait. The report then
    // gives the result, the calls of the own handler, echo on again and the handler still
    // installed.
    int tty = open("/dev/tty", O_RDONLY);
    tcgetattr(tty, &t);
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    report(fd, std::to_string(rc) + " " + std::to_string(childInterrupts) + " " +
                   ((t.c_lflag & ECHO) ? "echo" : "noecho") + " " +
                   (now.sa_handler == countInterrupt ? "own" : "other"));
  });
  ASSERT_GT(c.pid, 0);
  ASSERT_TRUE(c.echoOff());
  c.type("\x03"); /* the interrupt key */
  int st = 0;
  EXPECT_EQ(c.finish(&st), "0 1 echo own");
}

TEST_F(Console, EnterEndsTheWait) {
  PtyChild c = startOnPty(24, 80, [](int fd) {
    int rc = psWaitForEnterKey();
    report(fd, std::to_string(rc));
  });
  ASSERT_GT(c.pid, 0);
  ASSERT_TRUE(c.echoOff());
  // Other keys are read and dropped; only Enter ends the wait.
  c.type("abc\n");
  int st = 0;
  EXPECT_EQ(c.finish(&st), "0");
  EXPECT_EQ(c.screen.find("abc"), std::string::npos); /* not echoed */
}

TEST_F(Console, WithoutTerminalTheWaitsFail) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves the session and with it the terminal the tests may have been started from,
    // so the three waits have none to open. They report this as 419, -1 and 0.
    setsid(); /* no controlling terminal */
    char pw[16];
    std::string r = std::to_string(psWaitForEnterKey()) + " " +
                    std::to_string(readPassword(pw, 8, 0)) + " " +
                    std::to_string(static_cast<int>(psWaitForSpecifedKeys("yn")));
    report(p[1], r);
    _exit(0);
  }
  close(p[1]);
  char buf[64] = {0};
  ssize_t n = read(p[0], buf, sizeof buf - 1);
  close(p[0]);
  waitpid(pid, nullptr, 0);
  ASSERT_GT(n, 0);
  EXPECT_STREQ(buf, "419 -1 0");
}

TEST_F(Console, ClearScreenWritesWhatTputClearWrites) {
  setenv("TERM", "xterm", 1);
  // The expected bytes come from the installed terminal description, so the test does not depend
  // on one fixed sequence.
  FILE* t = popen("tput clear", "r");
  ASSERT_NE(t, nullptr);
  std::string expect;
  int ch;
  while ((ch = fgetc(t)) != EOF) expect += static_cast<char>(ch);
  pclose(t);
  ASSERT_FALSE(expect.empty());
  PtyChild c = startOnPty(24, 80, [](int fd) {
    // Not flushed here: the comparison holds only if this mark reaches the terminal before the
    // clear sequence.
    fputs("<<", stdout);
    psClearScrn();
    fputs(">>", stdout);
    fflush(stdout);
    report(fd, "done");
  });
  ASSERT_GT(c.pid, 0);
  ASSERT_TRUE(c.readUntil(">>"));
  int st = 0;
  EXPECT_EQ(c.finish(&st), "done");
  size_t a = c.screen.find("<<"), b = c.screen.find(">>");
  ASSERT_NE(a, std::string::npos);
  EXPECT_EQ(c.screen.substr(a + 2, b - a - 2), expect);
}

/* Only a terminal, with TERM naming its type, has its screen cleared: a file
   gets neither the terminal's sequence nor an error of tput. */
TEST_F(Console, ClearScreenOnlyOnATerminalWithTerm) {
  const struct {
    const char* name;
    bool terminal;
    const char* term; /* nullptr: unset */
  } cases[] = {
      {"file, TERM=xterm", false, "xterm"},
      {"file, TERM unset", false, nullptr},
      {"terminal, TERM unset", true, nullptr},
      {"terminal, TERM empty", true, ""},
  };
  const char* saved = getenv("TERM");
  // Copied, because the pointer from getenv may no longer be valid once TERM is changed.
  const std::string savedTerm = saved ? saved : "";
  auto readAll = [](const std::string& path) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    if (t.term)
      setenv("TERM", t.term, 1);
    else
      unsetenv("TERM");
    auto body = [] {
      fputs("<<", stdout);
      psClearScrn();
      fputs(">>", stdout);
      fflush(stdout);
    };
    if (t.terminal) {
      PtyChild c = startOnPty(24, 80, [&](int fd) {
        body();
        report(fd, "done");
      });
      ASSERT_GT(c.pid, 0);
      ASSERT_TRUE(c.readUntil(">>"));
      int st = 0;
      EXPECT_EQ(c.finish(&st), "done");
      EXPECT_NE(c.screen.find("<<>>"), std::string::npos) << c.screen;
    } else {
      const std::string out = dir + "/clear.out", err = dir + "/clear.err";
      fflush(stdout);
      fflush(stderr);
      pid_t pid = fork();
      if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Status 3 makes the check of st fail, so a failed redirection is not taken for empty
        // output.
        if (o < 0 || e < 0 || dup2(o, STDOUT_FILENO) < 0 || dup2(e, STDERR_FILENO) < 0) _exit(3);
        body();
        _exit(0);
      }
      int st = -1;
      ASSERT_EQ(waitpid(pid, &st, 0), pid);
      EXPECT_EQ(st, 0);
      EXPECT_EQ(readAll(out), "<<>>");
      EXPECT_EQ(readAll(err), "");
    }
  }
  if (saved)
    setenv("TERM", savedTerm.c_str(), 1);
  else
    unsetenv("TERM");
}

TEST_F(Console, PasswordAndKeysFromTheTerminal) {
  // len counts characters without the end mark: 8 of "secretpassword" are kept and raised to
  // "SECRETPA", and the result is the number kept. Enter alone gives 0 and an empty text.
  const struct {
    unsigned len;
    int upper;
    const char* typed;
    const char* expect;
  } cases[] = {{8, 1, "secretpassword\n", "8 SECRETPA"},
               {64, 0, "Mixed Case\n", "10 Mixed Case"},
               {8, 0, "\n", "0 "}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.typed);
    unsigned len = k.len;
    int upper = k.upper;
    PtyChild c = startOnPty(24, 80, [len, upper](int fd) {
      char pw[80];
      // No zero bytes remain, so a missing end mark would show up as extra z in the report.
      memset(pw, 'z', sizeof pw);
      int n = readPassword(pw, len, upper);
      report(fd, std::to_string(n) + " " + pw);
    });
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(c.echoOff());
    c.type(k.typed);
    int st = 0;
    EXPECT_EQ(c.finish(&st), k.expect);
    EXPECT_EQ(c.screen.find("ecret"), std::string::npos);
  }
  PtyChild c = startOnPty(24, 80, [](int fd) {
    // x, y and the first Enter are not among the keys asked for and are passed over; b ends the
    // wait.
    char key = psWaitForSpecifedKeys("abc");
    report(fd, std::string(1, key));
  });
  ASSERT_GT(c.pid, 0);
  ASSERT_TRUE(c.echoOff());
  c.type("xy\nb\n"); /* line input: the keys arrive with Enter */
  int st = 0;
  EXPECT_EQ(c.finish(&st), "b");
}

}  // namespace
