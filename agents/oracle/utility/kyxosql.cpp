/* Catalog query through sqlplus and the load of the spooled names. */
#include "agents/oracle/utility/kyxosql.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/common/agtmem.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxomsg.h"
#include "common/nls/nlsinsert.h"
#include "common/string/strfn.h"
#include "common/ut/numfmt.h"

namespace {


/* The private temporary directory of the process; empty until first use. */
char gTempDir[1025];

/* A file name that can stand on a script line and as one argument: no
   control character and no blank. */
bool plainText(const char* s, const char* alsoRefused) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; p++) {
    if (*p < 0x20 || *p == 0x7f || *p == ' ') return false;
    if (alsoRefused && strchr(alsoRefused, *p)) return false;
  }
  return true;
}

/* The logon line "user/password@connect" must stay one logon: no value may
   end the line, add a word (a blank starts "as sysdba" and the like), or move
   the separators. */
bool logonDataOk(const objCatInfo_s* cat) {
  return plainText(cat->userName, "/@\"") && plainText(cat->password, "@\"") &&
         plainText(cat->connString, "\"");
}

void writeDate(char* out, size_t room, const nfDate* d) {
  snprintf(out, room, "%d/%d/%d", d->month, d->day, GetTwo(d->year));
}

bool writeAll(int fd, const char* text, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = write(fd, text + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

/* A new file only the owner may read and write; -1 when it exists already
   (also as a symbolic link) or cannot be made. */
int createPrivate(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 && fchmod(fd, 0600) != 0) {
    close(fd);
    unlink(path);
    return -1;
  }
  return fd;
}

void cannotCreate(const char* path) {
  nlprintf(131);
  nlprintf(2575, path);
  nlprintf(131);
}

/* The signals that end the program (interrupt, termination, hang-up) are
   held back while the script exists, so that it is removed first; one that
   the program ignores stays ignored. */
class HeldSignals {
 public:
  HeldSignals() {
    sigemptyset(&held_);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old;
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaddset(&held_, sig);
    }
    sigset_t block = held_;
    sigaddset(&block, SIGCHLD); /* wakes the wait for the tool */
    sigprocmask(SIG_BLOCK, &block, &saved_);
  }
  ~HeldSignals() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  /* The mask the program had, for the tool. */
  const sigset_t& saved() const { return saved_; }

  /* Waits at most ms milliseconds for a held signal or the end of a child;
     the first held signal that came, 0 while none did. */
  int wait(long ms) {
    sigset_t any = held_;
    sigaddset(&any, SIGCHLD);
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    int sig = sigtimedwait(&any, nullptr, &ts);
    if (sig > 0 && sig != SIGCHLD && caught_ == 0) caught_ = sig;
    return caught_;
  }
  int caught() { return wait(0); }

  /* Delivers the signal that came once the mask is restored: its default
     action ends the process. Returns only when the program handles it. */
  void deliver() {
    utTempNamesDone();
    fflush(stdout);
    fflush(stderr);
    raise(caught_);
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
  }

 private:
  sigset_t held_, saved_;
  int caught_ = 0;
};

/* Ends the tool: a termination request, then after two seconds a kill. */
void endTool(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 40; i++) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    struct timespec ts = {0, 50 * 1000000L};
    nanosleep(&ts, nullptr);
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

enum { TOOL_NOT_STARTED = -1, TOOL_INTERRUPTED = -2, TOOL_KILLED = -3 };

/* Runs "sqlplus -L @script" through the search path, no shell, standard
   input from /dev/null; the exit status, or TOOL_NOT_STARTED when it cannot
   be started (missing, not executable), TOOL_INTERRUPTED when a held signal
   came (the tool is then ended), TOOL_KILLED when a signal ended it. */
int runTool(const char* scriptName, HeldSignals& held) {
  static const char fn[] = "utQueryCatalog()";
  size_t n = strlen(scriptName) + 2;
  char* at = static_cast<char*>(agtMalloc(TR_FILE, __LINE__, n));
  if (!at) return TOOL_NOT_STARTED;
  snprintf(at, n, "@%s", scriptName);
  char arg0[] = "sqlplus", arg1[] = "-L";
  char* argv[] = {arg0, arg1, at, nullptr};
  KYXTRACE(TR_ORCLEVEL2, " %s: command = 'sqlplus -L %s'\n", fn, at);

  /* The child reports a failed exec through a pipe that the exec closes. */
  int report[2] = {-1, -1};
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  bool ready = devNull >= 0 && pipe2(report, O_CLOEXEC) == 0;
  fflush(stdout);
  fflush(stderr);
  pid_t pid = ready ? fork() : -1;
  if (pid == 0) {
    sigprocmask(SIG_SETMASK, &held.saved(), nullptr);
    int err = 0;
    if (dup2(devNull, STDIN_FILENO) < 0) err = errno;
    if (err == 0 && close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
      long max = sysconf(_SC_OPEN_MAX);
      if (max < 0 || max > 65536) max = 65536;
      for (int fd = 3; fd < max; fd++)
        if (fd != report[1]) close(fd);
    }
    if (err == 0) {
      execvp(argv[0], argv);
      err = errno;
    }
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  int err = errno;
  if (devNull >= 0) close(devNull);
  if (report[1] >= 0) close(report[1]);
  agtFree(&at, TR_FILE, __LINE__);
  if (pid < 0) {
    if (report[0] >= 0) close(report[0]);
    KYXTRACE(TR_ORCLEVEL0, " %s: the tool cannot be started, errno = %d\n", fn, err);
    return TOOL_NOT_STARTED;
  }
  int execErr = 0;
  ssize_t got;
  while ((got = read(report[0], &execErr, sizeof execErr)) < 0 && errno == EINTR) {
  }
  close(report[0]);

  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return TOOL_KILLED;
    if (held.wait(200) != 0) {
      KYXTRACE(TR_ORCLEVEL0, " %s: signal %d, the tool is ended\n", fn, held.caught());
      endTool(pid);
      return TOOL_INTERRUPTED;
    }
  }
  if (got == static_cast<ssize_t>(sizeof execErr)) {
    KYXTRACE(TR_ORCLEVEL0, " %s: sqlplus cannot be started, errno = %d\n", fn, execErr);
    return TOOL_NOT_STARTED;
  }
  KYXTRACE(TR_ORCLEVEL2, " %s: tool status = %#x\n", fn, static_cast<unsigned>(status));
  return WIFEXITED(status) ? WEXITSTATUS(status) : TOOL_KILLED;
}

/* The marker line that ends a complete answer: the marker, one blank and
   the number of handles. */
const char kMarker[] = "KYXO_HANDLES";

/* The tool's own feedback lines, which name nothing. */
bool feedbackLine(const char* s) {
  if (strcmp(s, "no rows selected") == 0 || strcmp(s, "Session altered.") == 0 ||
      strcmp(s, "1 row selected.") == 0)
    return true;
  const char* p = s;
  while (*p >= '0' && *p <= '9') p++;
  return p != s && strcmp(p, " rows selected.") == 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/* A handle's bytes in hexadecimal into *name; false when the line is not an
   even number of hexadecimal digits or names a zero byte. */
bool decodeHex(const char* s, size_t len, std::string* name) {
  if (len == 0 || len % 2 != 0) return false;
  name->clear();
  for (size_t i = 0; i < len; i += 2) {
    int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
    name->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

/* The count of a marker line; false when the line is no marker. */
bool markerCount(const char* s, unsigned long long* count) {
  size_t m = strlen(kMarker);
  if (strncmp(s, kMarker, m) != 0 || s[m] != ' ') return false;
  const char* digits = s + m + 1;
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  *count = strtoull(digits, &end, 10);
  return errno == 0 && end && *end == '\0';
}

void queryFailed() {
  nlprintf(131);
  nlprintf(2533);
  nlprintf(131);
}

}  // namespace

char* utTempName(const char* prefix) {
  if (!prefix) prefix = "";
  if (!gTempDir[0]) {
    const char* env = getenv("TMPDIR");
    char templ[1025];
    bool made = false;
    if (env && env[0] == '/' && strlen(env) < 900 && plainText(env, nullptr)) {
      snprintf(templ, sizeof templ, "%s/kyxoXXXXXX", env);
      made = mkdtemp(templ) != nullptr;
    }
    if (!made) {
      snprintf(templ, sizeof templ, "%s", "/tmp/kyxoXXXXXX");
      made = mkdtemp(templ) != nullptr;
    }
    if (!made) return nullptr;
    snprintf(gTempDir, sizeof gTempDir, "%s", templ);
  }
  static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  size_t room = strlen(gTempDir) + 1 + strlen(prefix) + 7;
  for (int attempt = 0; attempt < 100; attempt++) {
    unsigned char rnd[6];
    if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) return nullptr;
    char* name = static_cast<char*>(malloc(room));
    if (!name) return nullptr;
    int k = snprintf(name, room, "%s/%s", gTempDir, prefix);
    for (int i = 0; i < 6; i++) name[k + i] = chars[rnd[i] % (sizeof chars - 1)];
    name[k + 6] = '\0';
    struct stat sb;
    if (lstat(name, &sb) != 0 && errno == ENOENT) return name;
    free(name);
  }
  return nullptr;
}

void utTempNamesDone() {
  if (gTempDir[0] && rmdir(gTempDir) == 0) gTempDir[0] = '\0';
}

int16_t utQueryCatalog(objCatInfo_s* catInfo, char* scriptName, char* spoolName, nfDate* from,
                       nfDate* to) {
  static const char fn[] = "utQueryCatalog()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", fn);
  if (!catInfo || !scriptName || !spoolName || !from || !to) {
    queryFailed();
    return 2533;
  }

  char fromText[24], toText[24];
  writeDate(fromText, sizeof fromText, from);
  writeDate(toText, sizeof toText, to);
  KYXTRACE(TR_ORCLEVEL2, " %s: spool file = '%s'\n", fn, spoolName);
  KYXTRACE(TR_ORCLEVEL2, " %s: fromDate = '%s', toDate = '%s'\n", fn, fromText, toText);

  if (!logonDataOk(catInfo) || !plainText(scriptName, nullptr) || !plainText(spoolName, nullptr)) {
    KYXTRACE(TR_ORCLEVEL0,
             " %s: Exit - the logon data or a file name holds a character that cannot stand in "
             "the script\n",
             fn);
    queryFailed();
    return 2533;
  }

  /* The script is built at the size it needs; it holds the password and is
     wiped before it is released. Every handle the database knows is
     spooled, whatever its date: the dates choose only the server's
     candidates. Each handle comes as its bytes in hexadecimal, which no
     character set, column format, wrapping or trimming of the tool can
     change, one a line (the line holds the longest, 1024 bytes), and the
     answer ends with the marker and the number of handles. The settings
     undo what a login profile may have set. An SQL or OS error ends the
     tool with a failure status. */
  const char* view = catInfo->bNoCatalog ? "v$backup_piece" : "rc_backup_piece";
  static const char kFormat[] =
      "%s/%s@%s\n"
      "WHENEVER SQLERROR EXIT FAILURE\n"
      "WHENEVER OSERROR EXIT FAILURE\n"
      "set term off \n"
      "set echo off\n"
      "set feedback off\n"
      "set heading off\n"
      "set pagesize 0\n"
      "set linesize 2048\n"
      "set wrap on\n"
      "set trimspool on\n"
      "set recsep off\n"
      "set tab off\n"
      "set timing off\n"
      "set autotrace off\n"
      "set serveroutput off\n"
      "set markup html off\n"
      "set sqlterminator on\n"
      "clear columns\n"
      "spool %s\n"
      "select rawtohex(utl_raw.cast_to_raw(handle)) from %s where handle is not null;\n"
      "select '%s ' || count(*) from %s where handle is not null;\n"
      "spool off\n"
      "quit";
  int len = snprintf(nullptr, 0, kFormat, catInfo->userName, catInfo->password,
                     catInfo->connString, spoolName, view, kMarker, view);
  char* script = len < 0 ? nullptr
                         : static_cast<char*>(agtMalloc(TR_FILE, __LINE__,
                                                        static_cast<unsigned long>(len) + 1));
  if (!script) {
    nlprintf(131);
    nlprintf(2522);
    nlprintf(131);
    return 2522;
  }
  snprintf(script, static_cast<size_t>(len) + 1, kFormat, catInfo->userName, catInfo->password,
           catInfo->connString, spoolName, view, kMarker, view);

  /* From here until the script is gone an interrupt, termination or
     hang-up waits; it then ends the program without a script or spool. */
  HeldSignals held;
  int fd = createPrivate(scriptName);
  bool written = fd >= 0 && writeAll(fd, script, static_cast<size_t>(len));
  if (fd >= 0 && close(fd) != 0) written = false;
  kyxoWipe(script, static_cast<size_t>(len));
  agtFree(&script, TR_FILE, __LINE__);
  if (!written) {
    if (fd >= 0) unlink(scriptName);
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - the script cannot be created, errno = %d\n", fn, errno);
    if (held.caught() != 0) held.deliver();
    cannotCreate(scriptName);
    return 2575;
  }

  /* The tool writes into the spool file made here, so it never creates one
     itself: the file is new and owner-only whatever the tool's umask. */
  int spool = createPrivate(spoolName);
  if (spool < 0) {
    unlink(scriptName);
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - the spool file cannot be created, errno = %d\n", fn, errno);
    if (held.caught() != 0) held.deliver();
    cannotCreate(spoolName);
    return 2575;
  }
  /* Without a query the spool states an empty catalog. */
  const bool noQuery = TEST_SYNCDBNORMAN.isSet != 0;
  char empty[sizeof kMarker + 4];
  int emptyLen = snprintf(empty, sizeof empty, "%s 0\n", kMarker);
  bool stated = !noQuery || writeAll(spool, empty, static_cast<size_t>(emptyLen));
  close(spool);

  int status = !stated ? TOOL_NOT_STARTED : noQuery ? 0 : runTool(scriptName, held);
  if (noQuery) KYXTRACE(TR_ORCLEVEL1, " %s: SYNCDBNORMAN, no query\n", fn);
  unlink(scriptName);
  if (held.caught() != 0) {
    unlink(spoolName);
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - interrupted by signal %d\n", fn, held.caught());
    held.deliver();
    status = TOOL_INTERRUPTED;
  }
  if (status != 0) {
    if (!TR_ORCLEVEL2) unlink(spoolName);
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - sqlplus failed, status = %d\n", fn, status);
    queryFailed();
    return 2533;
  }
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - OK\n", fn);
  return 0;
}

int16_t utLoadBTree(char* spoolName, dsBPlusTree** tree) {
  static const char fn[] = "utLoadBTree()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", fn);
  FILE* f = spoolName ? fopen(spoolName, "re") : nullptr;
  if (!f) {
    const char* name = spoolName ? spoolName : "";
    nlprintf(131);
    nlprintf(2576, name);
    nlprintf(131);
    char* text = nullptr;
    nlsprintf(text, 2576, name);
    if (text) {
      kyxoErrorMsg(text, 0);
      free(text);
    }
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - the spool file cannot be opened, rc = %d\n", fn, 2576);
    return 2576;
  }
  /* The answer counts only when it is whole: one handle in hexadecimal a
     line, the tool's feedback and empty lines between, and at the end the
     marker with the number of handles. Anything else, or a count that
     differs, refuses the whole answer: a catalog that seems to know fewer
     pieces would offer known pieces for deletion. */
  std::vector<std::string> names;
  const char* refused = nullptr;
  bool marked = false;
  unsigned long long count = 0;
  char* line = nullptr;
  size_t room = 0;
  ssize_t got;
  while (!refused && (got = getline(&line, &room, f)) >= 0) {
    size_t len = static_cast<size_t>(got);
    if (len > 0 && line[len - 1] == '\n') len--;
    while (len > 0 && line[len - 1] == ' ') len--; /* the tool's padding */
    line[len] = '\0';
    std::string name;
    if (len == 0 || feedbackLine(line)) continue;
    if (markerCount(line, &count)) {
      if (marked) refused = "a second marker";
      marked = true;
    } else if (!decodeHex(line, len, &name)) {
      refused = "a line that is no handle";
    } else if (marked) {
      refused = "a handle after the marker";
    } else {
      names.push_back(name);
    }
    if (refused) KYXTRACE(TR_ORCLEVEL0, " %s: '%.80s'\n", fn, line);
  }
  free(line);
  if (!refused && ferror(f)) refused = "a read error";
  if (!refused && !marked) refused = "no marker, the answer is incomplete";
  if (!refused && count != names.size()) refused = "a count that differs from the handles";
  fclose(f);

  int16_t rc = 0;
  if (refused) {
    KYXTRACE(TR_ORCLEVEL0, " %s: the spool file is refused: %s (%zu handles, count %llu)\n", fn,
             refused, names.size(), count);
    queryFailed();
    rc = 2533;
  } else if (!tree || !*tree) {
    rc = BTREE_NO_MEMORY;
  }
  for (size_t i = 0; rc == 0 && i < names.size(); i++) {
    std::string& n = names[i];
    int16_t irc = (*tree)->IsertItem(&n[0], static_cast<int>(n.size() + 1), utInsertFilename,
                                     utFindFilename);
    if (irc == BTREE_DUPLICATE) {
      KYXTRACE(TR_ORCLEVEL2, " %s: - duplicate value in bTree\n", fn);
    } else if (irc != 0) {
      rc = irc;
    }
  }
  if (!TR_ORCLEVEL2) unlink(spoolName);
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - rc = %d\n", fn, rc);
  return rc;
}

int16_t utInsertFilename(void* source, void* destination) {
  strcpy(static_cast<char*>(destination), static_cast<const char*>(source));
  return 0;
}

compare_t utFindFilename(void* a, void* b) {
  int c = StrCmp(static_cast<const char*>(a), static_cast<const char*>(b));
  return c == 0 ? bEqualTo : c > 0 ? bGreaterThan : bLessThan;
}

void utFreeTree(void* block) {
  if (block) agtFree(&block, TR_FILE, __LINE__);
}
