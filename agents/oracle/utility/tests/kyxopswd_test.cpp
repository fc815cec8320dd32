/* Password entry on a pseudo-terminal, and the PASSWord command against the
   real storage library. */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "agent_repo.h"
#include "agents/oracle/unx/pspswd.h"
#include "agents/oracle/utility/kyxopswd.h"
#include "kyx_config.h"
#include "util_io.h"

using utiltest::captureStdout;

namespace {

/* A child on a new pseudo-terminal; it reports through a pipe. */
struct Pty {
  pid_t pid = -1;
  int master = -1;
  // Read end of the report pipe. Results travel apart from the terminal, so they do not mix with
  // the prompts collected in screen.
  int result = -1;
  std::string screen;

  // Reads until the terminal has been silent for ms milliseconds or the child's side is closed.
  void drain(int ms) {
    struct pollfd pf = {master, POLLIN, 0};
    while (poll(&pf, 1, ms) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      screen.append(buf, static_cast<size_t>(n));
    }
  }
  bool readUntil(const std::string& text) {
    for (int i = 0; i < 100 && screen.find(text) == std::string::npos; i++) drain(100);
    return screen.find(text) != std::string::npos;
  }
  // Polls for up to ten seconds until the child has switched echo off. Keys typed before that
  // would be echoed and spoil the checks on screen.
  bool echoOff() {
    for (int i = 0; i < 1000; i++) {
      struct termios t;
      if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ECHO)) return true;
      usleep(10000);
    }
    return false;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // The report ends when the child closes its end of the pipe. Ten seconds of silence get the
  // child killed, so that waitpid below cannot hang on it.
  std::string finish() {
    std::string report;
    char buf[512];
    for (;;) {
      struct pollfd pf = {result, POLLIN, 0};
      if (poll(&pf, 1, 10000) <= 0) {
        kill(pid, SIGKILL);
        break;
      }
      ssize_t n = read(result, buf, sizeof buf);
      if (n <= 0) break;
      report.append(buf, static_cast<size_t>(n));
    }
    close(result);
    // Collects the last screen output before the master is closed; tests search screen after
    // finish.
    drain(50);
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    return report;
  }
};

void report(int fd, const std::string& s) {
  if (write(fd, s.data(), s.size()) < 0) _exit(3);
}

// Runs body in a child whose standard streams are a new 24 by 80 terminal and hands it the write
// end of the pipe. If the pipe cannot be made, pid stays -1.
Pty onPty(const std::function<void(int)>& body) {
  Pty c;
  int p[2];
  if (pipe(p) != 0) return c;
  struct winsize ws;
  memset(&ws, 0, sizeof ws);
  ws.ws_row = 24;
  ws.ws_col = 80;
  fflush(stdout);
  c.pid = forkpty(&c.master, nullptr, nullptr, &ws);
  if (c.pid == 0) {
    close(p[0]);
    body(p[1]);
    fflush(stdout);
    close(p[1]);
    _exit(0);
  }
  // While the parent held this end open, finish would never see the end of the report.
  close(p[1]);
  c.result = p[0];
  return c;
}

// This type may be written from a signal handler. The handler runs in the child, so the count has
// to come back through the report.
volatile sig_atomic_t interrupts = 0;
void countInterrupt(int) { interrupts = interrupts + 1; }

bool echoIsOn() {
  struct termios t;
  return tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ECHO);
}

class PasswordEntry : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(utiltest::startCatalog(), 0); }
  void TearDown() override { utiltest::stopCatalog(); }
};

// The report lists the count, the string length, the state of the bytes behind the buffer, the
// echo, and the first and last character kept. Of 1100 typed characters, 1024 fit in the size of
// 1025 with the terminator, and the 16 bytes of 'z' behind it must be unchanged.
TEST_F(PasswordEntry, LongLineIsCutAndNothingIsEchoed) {
  Pty c = onPty([](int fd) {
    char buf[1025 + 16];
    memset(buf, 'z', sizeof buf);
    int n = readPass(buf, 1025);
    bool guard = true;
    for (size_t i = 1025; i < sizeof buf; i++) guard = guard && buf[i] == 'z';
    report(fd, std::to_string(n) + " " + std::to_string(strlen(buf)) + (guard ? " guard" : " over") +
                   (echoIsOn() ? " echo" : " quiet") + " " + buf[0] + buf[1023]);
  });
  ASSERT_GT(c.pid, 0);
  ASSERT_TRUE(c.echoOff());
  c.type(std::string(1100, 'q') + "\n");
  EXPECT_EQ(c.finish(), "1024 1024 guard echo qq");
  EXPECT_EQ(c.screen.find("qqq"), std::string::npos) << "typed characters are not echoed";

  // An empty line is a valid read of length 0 that overwrites the old content, not an error.
  Pty e = onPty([](int fd) {
    char buf[8] = "xxxxxxx";
    int n = readPass(buf, sizeof buf);
    report(fd, std::to_string(n) + "[" + buf + "]");
  });
  ASSERT_TRUE(e.echoOff());
  e.type("\n");
  EXPECT_EQ(e.finish(), "0[]");
}

TEST_F(PasswordEntry, InterruptRestoresEchoThenArrives) {
  Pty c = onPty([](int fd) {
    // The default action would end the child before it could report.
    signal(SIGINT, countInterrupt);
    char buf[64];
    int n = readPass(buf, sizeof buf);
    report(fd, std::to_string(n) + (echoIsOn() ? " echo " : " quiet ") +
                   std::to_string(static_cast<int>(interrupts)));
  });
  ASSERT_GT(c.pid, 0);
  ASSERT_TRUE(c.echoOff());
  /* The interrupt key also drops the line typed so far. */
  c.type("abc\x03");
  EXPECT_EQ(c.finish(), "0 echo 1");
}

TEST_F(PasswordEntry, WithoutTerminalNothingIsRead) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, so there is nowhere to ask for a password, and
    // both calls give -1.
    setsid();
    char buf[16];
    int16_t a = readPass(buf, sizeof buf);
    char o[65], n[65], k[65];
    int16_t b = getPwInput(o, n, k);
    report(p[1], std::to_string(a) + " " + std::to_string(b));
    _exit(0);
  }
  // Closed before the read, so that a child that dies without reporting ends the read instead of
  // blocking it.
  close(p[1]);
  char buf[64] = "";
  ssize_t n = read(p[0], buf, sizeof buf - 1);
  close(p[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "-1 -1");
}

// The typed lines are the old password, then pairs of new password and confirmation. The first row
// succeeds on its third pair; the second has three pairs that differ and gives up. An empty line
// ends the dialogue at once, even as a confirmation.
TEST_F(PasswordEntry, Dialogue) {
  const struct {
    const char* typed;
    const char* expect;
    const char* message;
  } cases[] = {
      {"old\nnew1\nbad\nnew1\nbad2\nnew1\nnew1\n", "0 old new1 new1", "KQU0162W"},
      {"old\nnew1\nx\nnew1\ny\nnew1\nz\n", "-1", "KQU0161E"},
      {"\n", "-1", "KQU0258E"},
      {"old\nnew1\n\n", "-1", "KQU0258E"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.typed);
    Pty c = onPty([](int fd) {
      char o[65] = "", n[65] = "", f[65] = "";
      int rc = getPwInput(o, n, f);
      report(fd, rc == 0 ? std::string("0 ") + o + " " + n + " " + f : std::to_string(rc));
    });
    ASSERT_GT(c.pid, 0);
    /* Typed ahead while the first read has echo off: the terminal echoes
       none of it, and each read takes the next line. */
    ASSERT_TRUE(c.echoOff());
    c.type(k.typed);
    EXPECT_EQ(c.finish(), k.expect);
    EXPECT_NE(c.screen.find(k.message), std::string::npos) << c.screen;
    EXPECT_EQ(c.screen.find("new1"), std::string::npos);
  }
  Pty c = onPty([](int fd) {
    char o[65], n[65], f[65];
    report(fd, std::to_string(getPwInput(o, n, f)));
  });
  ASSERT_TRUE(c.echoOff());
  // 65 characters do not fit a 65-byte buffer with its terminator. The overlong old password fails
  // right away with the same message as three failed confirmations.
  c.type(std::string(65, 'p') + "\n");
  EXPECT_EQ(c.finish(), "-1");
  EXPECT_NE(c.screen.find("KQU0161E"), std::string::npos);
}

/* ---- The PASSWord command ---- */

class PasswordCommand : public agttest::AgentRepo {
 protected:
  void SetUp() override {
    AgentRepo::SetUp();
    nlterm();
    destroyNlsGlobalObject();
    ASSERT_EQ(utiltest::startCatalog(), 0);
    initContext(ctx);
    snprintf(ctx.optValues[KYXO_OPT_PSWDPATH], KYXO_OPT_SIZE, "%s/pw", root.c_str());
    memset(&opts, 0, sizeof opts);
  }
  void TearDown() override {
    TEST_LEGACYPWD.isSet = 0;
    AgentRepo::TearDown();
  }
  int16_t run(const char* oldPw, const char* newPw, std::string* out = nullptr) {
    snprintf(opts.oldPassword, sizeof opts.oldPassword, "%s", oldPw);
    snprintf(opts.newPassword, sizeof opts.newPassword, "%s", newPw);
    int16_t rc = -99;
    std::string o = captureStdout([&] { rc = pskyxoPassWord(&ctx, opts); });
    if (out) *out = o;
    return rc;
  }
  /* Signs NODE1 on with a password: the sign-on code. */
  int signOnWith(const char* pw) {
    qelApiVersionEx v{qelApiVersionExVersion, QEL_API_VERSION, QEL_API_RELEASE, QEL_API_LEVEL, QEL_API_SUBLEVEL};
    qelInitExIn_t in;
    memset(&in, 0, sizeof in);
    in.stVersion = qelInitExInVersion;
    in.apiVersionExP = &v;
    in.clientNodeNameP = const_cast<char*>("NODE1");
    in.clientPasswordP = const_cast<char*>(pw);
    in.applicationTypeP = const_cast<char*>("test");
    qelInitExOut_t out;
    memset(&out, 0, sizeof out);
    out.stVersion = qelInitExOutVersion;
    uint32_t h = 0;
    int rc = gQelApiObjP->dqelInitEx(QelApiStatusObjP, &h, &in, &out);
    if (h) gQelApiObjP->dqelTerminate(QelApiStatusObjP, h);
    return rc;
  }
  orcObj_t ctx;
  kyxoOptionsInfo_t opts;
};

// The change has to reach two places: the server must accept the new password and refuse the old,
// and the agent's file must give back the new one. The session options are then switched to
// generated passwords with the same directory.
TEST_F(PasswordCommand, ChangesTheServerPasswordAndTheAgentFile) {
  std::string out;
  ASSERT_EQ(run("secret1", "secret2", &out), 0) << out;
  EXPECT_NE(out.find("KQU0260I"), std::string::npos) << out;
  EXPECT_EQ(signOnWith("secret2"), 0);
  EXPECT_EQ(signOnWith("secret1"), QEL_RC_AUTH_FAILURE);
  char stored[65] = "";
  ASSERT_EQ(pskyxoReadPswd(stored, &ctx, 0), 0);
  EXPECT_STREQ(stored, "secret2");
  EXPECT_NE(std::string(ctx.sessOptions).find(" -PASSWORDACCESS=GENERATE"), std::string::npos);
  EXPECT_NE(std::string(ctx.sessOptions).find(" -PASSWORDDIR=\"" + root + "/pw\""),
            std::string::npos);
  std::string log = errorLog();
  EXPECT_NE(log.find(" KQU0260I"), std::string::npos);
  EXPECT_EQ(log.find("TID<"), std::string::npos) << "260 goes to the log without the process id";
  // Both passwords begin with "secret", so one search covers them in the output and one in the
  // log.
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(opts.newPassword[0], '\0') << "the command line's copies are wiped";
}

TEST_F(PasswordCommand, WrongPasswordAndExpiredPassword) {
  std::string out;
  // The sign-on's own code is returned and its text printed; the old password still working shows
  // that the server was not touched.
  EXPECT_EQ(run("wrong", "secret2", &out), QEL_RC_AUTH_FAILURE);
  EXPECT_NE(out.find(agttest::apiText(QEL_RC_AUTH_FAILURE)), std::string::npos);
  EXPECT_EQ(signOnWith("secret1"), 0);

  /* The command's sign-on answers 52: an expired password, which the change
     cures. */
  faultPlan("qelInitEx 2 52\n");
  // The 52 is no failure for this command: the result is 0 and the new password is in force.
  EXPECT_EQ(run("secret1", "fresh3", &out), 0) << out;
  EXPECT_EQ(signOnWith("fresh3"), 0);
}

TEST_F(PasswordCommand, RefusalsBeforeAnySignOn) {
  std::string out;
  snprintf(ctx.optValues[KYXO_OPT_PSWDPATH], KYXO_OPT_SIZE, "%s/missing", root.c_str());
  // The directory does not exist, which is found before the server is asked.
  EXPECT_EQ(run("secret1", "secret2", &out), 2521);
  EXPECT_NE(out.find("KQU2521E"), std::string::npos);
  snprintf(ctx.optValues[KYXO_OPT_PSWDPATH], KYXO_OPT_SIZE, "%s/pw", root.c_str());

  /* Session options that cannot take the generate options: an option too
     long, not a directory that cannot be opened. */
  for (size_t used : {sizeof ctx.sessOptions - 10, sizeof ctx.sessOptions - 30}) {
    SCOPED_TRACE(used);
    memset(ctx.sessOptions, 0, sizeof ctx.sessOptions);
    // Leaves 10 or 30 bytes free. " -PASSWORDACCESS=GENERATE" alone has 25 characters, so it does
    // not fit the first time; the second time it would, but not together with the directory
    // option. Both cases must end with 103.
    memset(ctx.sessOptions, 'x', used);
    EXPECT_EQ(run("secret1", "secret2", &out), 103);
    EXPECT_NE(out.find("KQU0103E"), std::string::npos) << out;
    EXPECT_EQ(out.find("KQU2521E"), std::string::npos) << out;
  }
  memset(ctx.sessOptions, 0, sizeof ctx.sessOptions);

  TEST_LEGACYPWD.isSet = 1;
  // Which refusal can be tested depends on the user running the tests: root with generated
  // passwords gets 2621, another user without them gets 2620.
  if (getuid() == 0) {
    ctx.bUsePwGenerate = 1;
    EXPECT_EQ(run("secret1", "secret2", &out), 2621);
    EXPECT_NE(out.find("KQU2621E"), std::string::npos);
  } else {
    ctx.bUsePwGenerate = 0;
    EXPECT_EQ(run("secret1", "secret2", &out), 2620);
    EXPECT_NE(out.find("KQU2620E"), std::string::npos);
  }
  // Covers all the refusals above at once: the server still has the first password.
  EXPECT_EQ(signOnWith("secret1"), 0) << "nothing was changed";
}

}  // namespace
