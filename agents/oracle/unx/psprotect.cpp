/* Database size probe: runs $ORACLE_HOME/bin/sqlplus on a private script in a
   child process and reads the sum of the data files' bytes from its output. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "agents/oracle/common/kyxosize.h"
#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/linklist.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/orcobj.h"
#include "agents/oracle/unx/pskyxo.h"
#include "qelapi/qelapi.h"
#include "common/nls/nlsinsert.h"

namespace {

const char kFn[] = "protectSize()";
// The command line carries no logon, so sqlplus takes it from the script's first line. Page size 0
// suppresses headings, and trim turns the sum into text without leading blanks. The number
// therefore starts the first output line, where readOutput and leadingNumber expect it.
const char kScript[] =
    "/ as sysdba\n"
    "set pagesize 0\n"
    "select trim(sum(bytes)) from dba_data_files;\n"
    "exit";
// Must match the "@.sql" argument in protectSize, which the child resolves after changing into the
// private directory.
const char kScriptName[] = ".sql";
// Must stay a part of the message runChild prints, because readOutput recognises a failed start by
// it.
const char kChildError[] = "Error calling SQLPLUS.";
const char* const kAuthPatterns[] = {"password", "ORA-01031", "ORA-01017"};
const size_t kMaxLine = 511;

unsigned deadlineMs = KYXO_PROBE_DEADLINE_MS;

// The monotonic clock is used so that setting the system time cannot shorten or stretch the
// deadline.
int64_t nowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool isAuthFailure(const std::string& line) {
  for (const char* p : kAuthPatterns)
    if (line.find(p) != std::string::npos) return true;
  return false;
}

/* The private script: a fresh directory only the user can enter, and in it
   the script file, created exclusively with mode 0600. */
class ScriptFile {
 public:
  // The file goes first, since rmdir removes only an empty directory. Both names are set only
  // after the object was made, so a create() that fails halfway removes just what it made.
  ~ScriptFile() {
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  bool create() {
    const char* tmp = getenv("TMPDIR");
    // TMPDIR is taken only when it is an absolute path shorter than 3900 characters; otherwise
    // /tmp is used.
    std::string base = (tmp && tmp[0] == '/' && strlen(tmp) < 3900) ? tmp : "/tmp";
    std::string templ = base + "/kyxoXXXXXX";
    // mkdtemp replaces the six X characters in place, so templ holds the real directory name
    // afterwards.
    if (!mkdtemp(&templ[0])) return false;
    dir_ = templ;
    std::string path = dir_ + "/" + kScriptName;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    path_ = path;
    size_t done = 0, len = sizeof kScript - 1;
    while (done < len) {
      ssize_t n = write(fd, kScript + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // A short script or a failed close counts as failure, so sqlplus is never started on a partial
    // script.
    return close(fd) == 0 && done == len;
  }
  const std::string& dir() const { return dir_; }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
};

/* Child side, between fork and exec: only async-signal-safe calls. */
[[noreturn]] void runChild(int devNull, int out, const char* dir, const char* cmd,
                           char* const argv[]) {
  // dup2 leaves the new descriptors without the close-on-exec flag, so 0, 1 and 2 survive execv
  // although devNull and the pipe were opened with it.
  if (dup2(devNull, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
      dup2(out, STDERR_FILENO) < 0)
    _exit(0);
  // Descriptors inherited from the host process must not reach sqlplus. Where close_range fails,
  // they are closed one by one, up to 65536 at most.
  if (close_range(3, ~0u, 0) != 0) {
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; fd++) close(fd);
  }
  // execv returns only on failure. From here on, errno of either chdir or execv is sent through
  // the pipe as the only output.
  if (chdir(dir) == 0) execv(cmd, argv);
  int err = errno;
  char msg[64];
  static const char head[] = "Error calling SQLPLUS. rc = ";
  size_t n = sizeof head - 1;
  memcpy(msg, head, n);
  char digits[16];
  int d = 0;
  unsigned v = static_cast<unsigned>(err < 0 ? -err : err);
  // The digits come out lowest first and are copied back in reverse: 13 is stored as '3', '1' and
  // printed as "rc = 13".
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  if (err < 0) msg[n++] = '-';
  while (d) msg[n++] = digits[--d];
  msg[n++] = '\n';
  ssize_t w = write(STDOUT_FILENO, msg, n);
  (void)w;
  close(STDOUT_FILENO);
  // _exit skips exit handlers and destructors. A normal exit in the child would run the host
  // process's handlers there.
  _exit(0);
}

/* Reads the tool's output line by line until the end, an authorisation
   failure or the deadline; returns the result text. */
std::string readOutput(int in, pid_t pid, int64_t deadline, bool& killed) {
  std::string result, pending;
  bool first = true;
  char buf[4096];
  // Returns false when reading should stop. Only the first line can become the result, but each
  // line is checked for an authorisation failure, which discards a result already taken.
  auto handleLine = [&](const std::string& line) -> bool {
    if (first) {
      first = false;
      if (line.find(kChildError) != std::string::npos) return false;
      result = line.substr(0, line.find('\n'));
    }
    if (isAuthFailure(line)) {
      kill(pid, SIGKILL);
      // Tells reap that the child is already being stopped, so that it can wait without polling.
      killed = true;
      result.clear();
      char* text = nullptr;
      nlsprintf(text, 2630);
      if (text) kyxoErrorMsg(text, 1);
      agtFree(reinterpret_cast<void**>(&text), TR_FILE, __LINE__);
      KYXTRACE(TR_ORCLEVEL0,
               " %s: The database size for Front End Capacity was not calculated due to "
               "wrong sqlplus authorization configuration.\n   SQLPLUS output: '%s'\n",
               kFn, line.c_str());
      return false;
    }
    return true;
  };
  for (;;) {
    /* Whole lines (or pieces of kMaxLine characters) first. */
    for (;;) {
      size_t nl = pending.find('\n');
      // Takes up to and including a newline, or 511 characters when none comes in time, or 0 to
      // wait for more. "123\n" gives 4; 600 characters without a newline give a piece of 511 and
      // leave 89 pending.
      size_t take = nl != std::string::npos && nl < kMaxLine ? nl + 1
                    : pending.size() >= kMaxLine             ? kMaxLine
                                                             : 0;
      if (!take) break;
      std::string line = pending.substr(0, take);
      pending.erase(0, take);
      if (!handleLine(line)) return result;
    }
    int64_t left = deadline - nowMs();
    if (left <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      KYXTRACE(TR_ORCLEVEL0, " %s: ERROR: SQLPLUS did not finish in time and was stopped\n",
               kFn);
      // The remaining text is still checked, so that an authorisation failure gets reported, but
      // after a timeout the size is dropped in any case.
      if (!pending.empty()) handleLine(pending);
      return std::string();
    }
    struct pollfd p = {in, POLLIN, 0};
    // Waiting a second at most brings the loop back to the deadline check and keeps the value
    // within int.
    int r = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break; /* end of file or read error */
    pending.append(buf, static_cast<size_t>(n));
  }
  // The last line may lack a newline. handleLine works on result by reference, so an authorisation
  // failure here still clears it.
  if (!pending.empty()) handleLine(pending);
  return result;
}

/* Waits for the child; one that outlives the deadline is killed. */
void reap(pid_t pid, int64_t deadline, bool killed) {
  for (;;) {
    int status;
    // Until the child has been killed the call must not block, or the deadline would go unnoticed.
    // After SIGKILL a blocking wait collects it.
    pid_t r = waitpid(pid, &status, killed ? 0 : WNOHANG);
    if (r == pid) return;
    if (r < 0 && errno != EINTR) return;
    if (r == 0) {
      if (nowMs() >= deadline) {
        kill(pid, SIGKILL);
        killed = true;
      } else {
        struct timespec ts = {0, 5 * 1000000};
        nanosleep(&ts, nullptr);
      }
    }
  }
}

/* The unsigned decimal number at the start of text; 0 when there is none or
   it does not fit 64 bits. */
uint64_t leadingNumber(const std::string& text) {
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    unsigned d = static_cast<unsigned>(c - '0');
    // Checks before multiplying, so v cannot wrap. With v = 1844674407370955161, a digit 5 gives
    // exactly UINT64_MAX, while a digit 6 returns 0.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

void protectSizeSetDeadline(unsigned ms) { deadlineMs = ms ? ms : KYXO_PROBE_DEADLINE_MS; }

// A result of 0 means the size is unknown: each failure on the way ends there and is only traced.
// script must live until reap has returned, because its destructor removes the file sqlplus reads.
uint64_t protectSize() {
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", kFn);
  KYXTRACE(TR_ORCLEVEL2, " %s: SQLPLUS script, sqlCommand is:\n%s\n", kFn, kScript);

  ScriptFile script;
  if (!script.create()) {
    KYXTRACE(TR_ORCLEVEL1, " %s: cannot open file '%s' for writing\n", kFn,
             script.path().empty() ? kScriptName : script.path().c_str());
    return 0;
  }

  const char* home = getenv("ORACLE_HOME");
  KYXTRACE(TR_ORCLEVEL1, " %s: ORACLE_HOME=%s \n", kFn,
           home ? home : getNullString(static_cast<const char*>(nullptr)));
  if (!home) {
    KYXTRACE(TR_ORCLEVEL1, " %s: ORACLE_HOME is not defined\n", kFn);
    return 0;
  }
  if (home[0] != '/') {
    KYXTRACE(TR_ORCLEVEL1, " %s: ORACLE_HOME is not an absolute path\n", kFn);
    return 0;
  }
  std::string cmd = std::string(home) + "/bin/sqlplus";
  char arg0[] = "sqlplus", arg1[] = "-S", arg2[] = "@.sql", arg3[] = "2>&1";
  char* const argv[] = {arg0, arg1, arg2, arg3, nullptr};

  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int fds[2];
  if (devNull < 0 || pipe2(fds, O_CLOEXEC) != 0) {
    if (devNull >= 0) close(devNull);
    KYXTRACE(TR_ORCLEVEL1, " %s: ERROR: cannot create a child process \n", kFn);
    return 0;
  }
  // One deadline covers both reading and reaping, so the two together share the allowed time.
  int64_t deadline = nowMs() + deadlineMs;
  pid_t pid = fork();
  if (pid == 0) runChild(devNull, fds[1], script.dir().c_str(), cmd.c_str(), argv);
  close(devNull);
  // The parent must give up its write end, or the read would never see the end of the output.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    KYXTRACE(TR_ORCLEVEL1, " %s: ERROR: cannot create a child process \n", kFn);
    return 0;
  }
  KYXTRACE(TR_ORCLEVEL1, " %s: SQLPLUS pid = %d\n", kFn, static_cast<int>(pid));

  bool killed = false;
  std::string result = readOutput(fds[0], pid, deadline, killed);
  close(fds[0]);
  reap(pid, deadline, killed);

  uint64_t size = leadingNumber(result);
  KYXTRACE(TR_ORCLEVEL1, " %s: The database size is = %llu\n", kFn,
           static_cast<unsigned long long>(size));
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - OK\n\n", kFn);
  return size;
}
