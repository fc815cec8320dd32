/* Catalog query through sqlplus and the load of the spooled names. */
#include "agents/oracle/utility/kyxosql.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/common/agtmem.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxomsg.h"
#include "common/nls/nlsinsert.h"
#include "common/string/strfn.h"
#include "common/ut/numfmt.h"

namespace {

const char FILENAME[] = "kyxosql.cpp";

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

/* Runs "sqlplus -L @script" through the search path, no shell, standard
   input from /dev/null; the exit status, or -1 when it did not end normally
   or cannot be started. */
int runTool(const char* scriptName) {
  static const char fn[] = "utQueryCatalog()";
  size_t n = strlen(scriptName) + 2;
  char* at = static_cast<char*>(agtMalloc(FILENAME, __LINE__, n));
  if (!at) return -1;
  snprintf(at, n, "@%s", scriptName);
  char arg0[] = "sqlplus", arg1[] = "-L";
  char* argv[] = {arg0, arg1, at, nullptr};
  KTRACE(TR_ORCLEVEL2, " %s: command = 'sqlplus -L %s'\n", fn, at);

  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  fflush(stdout);
  fflush(stderr);
  pid_t pid = devNull < 0 ? -1 : fork();
  if (pid == 0) {
    if (dup2(devNull, STDIN_FILENO) < 0) _exit(127);
    if (close_range(3, ~0u, 0) != 0) {
      long max = sysconf(_SC_OPEN_MAX);
      if (max < 0 || max > 65536) max = 65536;
      for (int fd = 3; fd < max; fd++) close(fd);
    }
    execvp(argv[0], argv);
    _exit(127);
  }
  int err = errno;
  if (devNull >= 0) close(devNull);
  agtFree(&at, FILENAME, __LINE__);
  if (pid < 0) {
    KTRACE(TR_ORCLEVEL0, " %s: the tool cannot be started, errno = %d\n", fn, err);
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  KTRACE(TR_ORCLEVEL2, " %s: tool status = %#x\n", fn, static_cast<unsigned>(status));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* A line of the tool's own error report ("ORA-00942: ...", "ERROR at line
   1:", "SP2-0606: ...", "PLS-00201: ..."), judged by its first word. */
bool toolErrorLine(const char* line) {
  static const char* const kPrefixes[] = {"ORA-", "SP2-", "ERROR", "PLS-"};
  while (*line == ' ' || *line == '\t') line++;
  for (const char* p : kPrefixes)
    if (strncmp(line, p, strlen(p)) == 0) return true;
  return false;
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
  KTRACE(TR_ORCLEVEL1, " %s: Enter\n", fn);
  if (!catInfo || !scriptName || !spoolName || !from || !to) {
    nlprintf(131);
    nlprintf(2533);
    nlprintf(131);
    return 2533;
  }

  char fromText[24], toText[24];
  writeDate(fromText, sizeof fromText, from);
  writeDate(toText, sizeof toText, to);
  KTRACE(TR_ORCLEVEL2, " %s: spool file = '%s'\n", fn, spoolName);
  KTRACE(TR_ORCLEVEL2, " %s: fromDate = '%s', toDate = '%s'\n", fn, fromText, toText);

  if (!logonDataOk(catInfo) || !plainText(scriptName, nullptr) || !plainText(spoolName, nullptr)) {
    KTRACE(TR_ORCLEVEL0,
           " %s: Exit - the logon data or a file name holds a character that cannot stand in "
           "the script\n",
           fn);
    nlprintf(131);
    nlprintf(2533);
    nlprintf(131);
    return 2533;
  }

  /* The script is built at the size it needs; it holds the password and is
     wiped before it is released. An SQL or OS error ends the tool with a
     failure status rather than leaving an empty or partial spool. The line
     holds the longest piece name the agent stores (the low-level name less
     its '/'), without the padding, so that one handle is one line. */
  const char* view = catInfo->bNoCatalog ? "v$backup_piece" : "rc_backup_piece";
  static const char kFormat[] =
      "%s/%s@%s\n"
      "WHENEVER SQLERROR EXIT FAILURE\n"
      "WHENEVER OSERROR EXIT FAILURE\n"
      "spool %s\n"
      "set term off \n"
      "set heading on\n"
      "set pagesize 0\n"
      "set linesize 255\n"
      "set trimspool on\n"
      "set recsep off\n"
      "set sqlterminator on\n"
      "alter session set NLS_DATE_FORMAT='MM/DD/YYYY:hh24:mi:ss';\n"
      "select handle from %s where completion_time >='%s:00:00:00' and completion_time "
      "<='%s:23:59:59';\n"
      "quit\n"
      "spool off";
  int len = snprintf(nullptr, 0, kFormat, catInfo->userName, catInfo->password,
                     catInfo->connString, spoolName, view, fromText, toText);
  char* script = len < 0 ? nullptr
                         : static_cast<char*>(agtMalloc(FILENAME, __LINE__,
                                                        static_cast<unsigned long>(len) + 1));
  if (!script) {
    nlprintf(131);
    nlprintf(2522);
    nlprintf(131);
    return 2522;
  }
  snprintf(script, static_cast<size_t>(len) + 1, kFormat, catInfo->userName, catInfo->password,
           catInfo->connString, spoolName, view, fromText, toText);

  int fd = createPrivate(scriptName);
  bool written = fd >= 0 && writeAll(fd, script, static_cast<size_t>(len));
  if (fd >= 0 && close(fd) != 0) written = false;
  kyxoWipe(script, static_cast<size_t>(len));
  agtFree(&script, FILENAME, __LINE__);
  if (!written) {
    if (fd >= 0) unlink(scriptName);
    KTRACE(TR_ORCLEVEL0, " %s: Exit - the script cannot be created, errno = %d\n", fn, errno);
    cannotCreate(scriptName);
    return 2575;
  }

  /* The tool writes into the spool file made here, so it never creates one
     itself: the file is new and owner-only whatever the tool's umask. */
  int spool = createPrivate(spoolName);
  if (spool < 0) {
    unlink(scriptName);
    KTRACE(TR_ORCLEVEL0, " %s: Exit - the spool file cannot be created, errno = %d\n", fn, errno);
    cannotCreate(spoolName);
    return 2575;
  }
  close(spool);

  if (TEST_SYNCDBNORMAN.isSet) {
    unlink(scriptName);
    KTRACE(TR_ORCLEVEL1, " %s: Exit - SYNCDBNORMAN, no query\n", fn);
    return 0;
  }

  int status = runTool(scriptName);
  unlink(scriptName);
  if (status != 0) {
    if (!TR_ORCLEVEL2) unlink(spoolName);
    KTRACE(TR_ORCLEVEL0, " %s: Exit - sqlplus failed, status = %d\n", fn, status);
    nlprintf(131);
    nlprintf(2533);
    nlprintf(131);
    return 2533;
  }
  KTRACE(TR_ORCLEVEL1, " %s: Exit - OK\n", fn);
  return 0;
}

int16_t utLoadBTree(char* spoolName, dsBPlusTree** tree) {
  static const char fn[] = "utLoadBTree()";
  KTRACE(TR_ORCLEVEL1, " %s: Enter\n", fn);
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
    KTRACE(TR_ORCLEVEL0, " %s: Exit - the spool file cannot be opened, rc = %d\n", fn, 2576);
    return 2576;
  }
  int16_t rc = 0;
  if (!tree || !*tree) rc = BTREE_NO_MEMORY;
  /* One handle is one line, blanks and commas included: the line without
     its end and trailing blanks; empty lines and the feedback of the alter
     statement name nothing. */
  char* line = nullptr;
  size_t room = 0;
  ssize_t got;
  while (rc == 0 && (got = getline(&line, &room, f)) >= 0) {
    size_t len = strnlen(line, static_cast<size_t>(got));
    if (len > 0 && line[len - 1] == '\n') len--;
    while (len > 0 && line[len - 1] == ' ') len--;
    line[len] = '\0';
    /* A spool with the tool's error report lists the catalog's names only
       in part, or not at all. */
    if (toolErrorLine(line)) {
      KTRACE(TR_ORCLEVEL0, " %s: the spool file holds an error of the tool: '%.80s'\n", fn, line);
      nlprintf(131);
      nlprintf(2533);
      nlprintf(131);
      rc = 2533;
      break;
    }
    if (len == 0 || StrCmp(line, "Session altered.") == 0) continue;
    int16_t irc = (*tree)->IsertItem(line, static_cast<int>(len + 1), utInsertFilename,
                                     utFindFilename);
    if (irc == BTREE_DUPLICATE) {
      KTRACE(TR_ORCLEVEL2, " %s: - duplicate value in bTree\n", fn);
    } else if (irc != 0) {
      rc = irc;
    }
  }
  free(line);
  fclose(f);
  if (!TR_ORCLEVEL2) unlink(spoolName);
  KTRACE(TR_ORCLEVEL1, " %s: Exit - rc = %d\n", fn, rc);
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
  if (block) agtFree(&block, FILENAME, __LINE__);
}
