/* Console routines of the utilities. */
#include "agents/common/unx/psconsole.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <cwchar>
#include <string>

#include "agents/common/agtmem.h"
#include "agents/common/kyxtrace.h"
#include "common/nls/nlscat.h"
#include "common/nls/nlsinsert.h"
#include "common/nls/nlslocale.h"
#include "common/unx/psfile.h"

// Carries on the dialogue with the user at a terminal and formats what is shown there. Typed
// answers come from standard input through readAnswerLine, and CheckResp matches them against the
// response letters of a catalog message. Waits for keys read /dev/tty instead, so they work even
// when standard input is redirected. Paged output joins the screen size, the redirection test and
// the wait for Enter. The signal handler and the wait loop share one process-wide flag.
extern char** environ;

volatile sig_atomic_t intrupt = 0;

// Does no more than set the flag; the interrupt takes effect when the wait raises it again, after
// the terminal is restored.
void Catch(int) { intrupt = 1; }

namespace {

/* One answer line: the final newline removed, leading blanks skipped, at
   most len - 1 characters into dst (terminated when len > 0). Only the first
   1023 characters of a line are read, the rest is left for the next answer;
   with whole the line is read to its end and *cut tells whether characters
   did not fit. False at the end of input (dst then empty). */
bool readAnswerLine(char* dst, int len, bool whole = false, bool* cut = nullptr) {
  size_t room = dst && len > 0 ? static_cast<size_t>(len) - 1 : 0, kept = 0;
  bool got = false, leading = true, over = false;
  char part[1024];
  do {
    if (pkFgets(part, sizeof part, stdin) == nullptr) break;
    got = true;
    size_t n = strlen(part);
    bool end = n > 0 && part[n - 1] == '\n';
    if (end) n--;
    for (size_t i = 0; i < n; i++) {
      if (leading && part[i] == ' ') continue;
      leading = false;
      if (kept < room)
        dst[kept++] = part[i];
      else
        over = true;
    }
    if (end) break;
  } while (whole);
  if (dst && len > 0) dst[kept] = '\0';
  if (cut) *cut = over;
  return got;
}

/* A message as allocated text; empty when it cannot be made. */
std::string messageText(int msgNum) {
  char* t = nullptr;
  nlsprintf(t, msgNum);
  std::string s = t ? t : "";
  if (t) agtFree(&t, TR_FILE, __LINE__);
  return s;
}

}  // namespace

void ReadAnswer(char* dst, int len) { readAnswerLine(dst, len); }

int ReadWholeAnswer(char* dst, int len) {
  if (!dst || len < 1) return 0;
  bool cut = false;
  readAnswerLine(dst, len, true, &cut);
  if (cut) dst[0] = '\0';
  return cut ? 0 : 1;
}

int Num2Int(char* str, uint64_t* value) {
  if (!str || !value) return 1;
  const char* p = str;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  // strtoull would accept a minus sign and wrap the value round to a large number, so it is
  // refused beforehand.
  if (*p == '\0' || *p == '-') return 1;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(p, &end, 10);
  // Catches no digits, trailing characters such as the blank in "5 ", and overflow; *value is then
  // left untouched.
  if (end == p || *end != '\0' || errno == ERANGE) return 1;
  *value = v;
  return 0;
}

int CheckResp(unsigned msgNum) {
  fflush(stdout);
  char letters[16];
  memset(letters, 0, sizeof letters);
  if (nlresponse(static_cast<int>(msgNum), letters) != 0) letters[0] = '\0';
  letters[sizeof letters - 1] = '\0';
  for (char* c = letters; *c; c++) *c = static_cast<char>(toupper(static_cast<unsigned char>(*c)));

  std::string list;
  for (const char* c = letters; *c; c++) {
    if (c != letters) list += ", ";
    if (*c == '\n')
      list += messageText(373);
    else
      list += *c;
  }

  for (;;) {
    char answer[11];
    bool more = readAnswerLine(answer, sizeof answer);
    if (letters[0] == '\0') {
      /* Nothing can be accepted: say so once and give no answer. */
      nlprintf(372, list.c_str());
      return 0;
    }
    if (answer[0] != '\0') {
      char first = static_cast<char>(toupper(static_cast<unsigned char>(answer[0])));
      for (int i = 0; letters[i]; i++) {
        char l = letters[i];
        if (l == first) return i + 1;
        if (l == '*') return static_cast<unsigned char>(answer[0]) + 256;
        if (l == '#' && isdigit(static_cast<unsigned char>(answer[0]))) {
          /* Accepted only when its negation is an int. */
          uint64_t v = 0;
          if (Num2Int(answer, &v) == 0 && v <= static_cast<uint64_t>(INT_MAX) + 1)
            return static_cast<int>(-static_cast<int64_t>(v));
          break;
        }
      }
    } else {
      if (!more) return 0; /* end of input: no answer */
      for (int i = 0; letters[i]; i++) {
        if (letters[i] == '\n') return i + 1;
        if (letters[i] == '*') return 256;
      }
    }
    nlprintf(372, list.c_str());
    if (!more) return 0;
  }
}

int PromptYN() {
  nlprintf(371);
  fflush(stdout);
  // Relies on the letter for yes standing first in message 371; an ended input counts as no.
  return CheckResp(371) == 1 ? 1 : 0;
}

void printMsgToScreen(unsigned* lineCounter, short msgNum, ...) {
  static const char fn[] = "printMsgToScreen()";
  KYXTRACE(TR_CMD, "Enter %s\n  msgNum: %d\n", fn, msgNum);
  unsigned rows = 0, cols = 0;
  psGetScreenSize(&rows, &cols);
  char* prompt = nullptr;
  nlsprintf(prompt, 485);
  if (!prompt) return;
  char* text = nullptr;
  va_list ap;
  va_start(ap, msgNum);
  nlvsprintf(text, msgNum, ap);
  va_end(ap);
  if (text && lineCounter) {
    if (*lineCounter < rows - 1) {
      if (strcmp(text, "\n") == 0)
        nlprintf(131);
      else
        nlprintf(2, text);
    } else {
      if (!psIsStdoutRedirected()) {
        nlprintf(1, prompt);
        psWaitForEnterKey();
        nlprintf(486, static_cast<int>(strlen(prompt)), "  ");
      }
      *lineCounter = 0;
      nlprintf(2, text);
    }
    (*lineCounter)++;
  }
  if (text) agtFree(&text, TR_FILE, __LINE__);
  agtFree(&prompt, TR_FILE, __LINE__);
  KYXTRACE(TR_CMD, "Exit %s\n", fn);
}

void formatSizeInBytesToString(uint64_t size, char* out, uint64_t outLen) {
  static const char* const units[] = {" B", "KB", "MB", "GB", "TB", "PB", "EB"};
  if (!out || outLen == 0) return;
  out[0] = '\0';
  double value;
  unsigned unit;
  if (size < 9999) {
    value = static_cast<double>(size);
    unit = 0;
  } else {
    unit = 1;
    uint64_t q = size / 1024;
    while (q >= 9999) {
      size = q;
      unit++;
      q = size / 1024;
    }
    value = static_cast<double>(size) / 1024.0;
  }
  if (unit > 6) unit = 1;

  char* num = nullptr;
  nlsprintf(num, 7, value);
  if (!num) return;
  /* The number part: at most 11 characters of the catalog's text. */
  wchar_t w[12];
  size_t n = 0;
  for (const char* c = num; *c && n < 11; c++) w[n++] = static_cast<unsigned char>(*c);
  w[n] = L'\0';
  agtFree(&num, TR_FILE, __LINE__);
  /* Separators not yet set by the number format read as '.' and ','. */
  if (n >= 3) w[n - 3] = decimal_sep ? static_cast<unsigned char>(decimal_sep) : L'.';
  if (n >= 2 && w[1] != L' ') {
    w[0] = w[1];
    w[1] = thousand_sep ? thousand_sep : L',';
  }
  /* Narrow form: the number, then the unit. */
  char narrow[64];
  size_t k = 0;
  mbstate_t st;
  memset(&st, 0, sizeof st);
  for (size_t i = 0; i < n; i++) {
    char mb[MB_LEN_MAX];
    size_t m = wcrtomb(mb, w[i], &st);
    if (m == static_cast<size_t>(-1)) {
      mb[0] = '?';
      m = 1;
      memset(&st, 0, sizeof st);
    }
    if (k + m >= sizeof narrow - 3) break;
    memcpy(narrow + k, mb, m);
    k += m;
  }
  memcpy(narrow + k, units[unit], 3);
  snprintf(out, outLen, "%s", narrow);
}

void psGetScreenSize(unsigned* rows, unsigned* cols) {
  if (!rows || !cols) return;
  struct stat sb;
  if (fstat(STDOUT_FILENO, &sb) == 0 && (S_ISREG(sb.st_mode) || S_ISFIFO(sb.st_mode))) {
    *rows = 23;
    *cols = 1024;
    return;
  }
  *rows = 23;
  *cols = 79;
  struct winsize ws;
  // Some terminals report a size of zero; the defaults then stand. A terminal of 24 x 80 gives 23
  // x 79.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row != 0 && ws.ws_col != 0) {
    *rows = ws.ws_row - 1u;
    *cols = ws.ws_col - 1u;
  }
}

void psClearScrn() {
  /* Only a terminal whose type is known: a file or pipe must not receive the
     terminal's sequence, and tput fails without TERM. */
  const char* term = getenv("TERM");
  if (!isatty(STDOUT_FILENO) || !term || !*term) return;
  // Sends buffered output ahead of the clearing sequence, which another process writes.
  fflush(stdout);
  char prog[] = "tput";
  char arg[] = "clear";
  char* argv[] = {prog, arg, nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  // Reaps the child and holds back later output until the screen is cleared; a wait broken by a
  // signal is repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

int psIsStdoutRedirected() {
  int redirected = 0;
  struct stat sb;
  if (fstat(STDOUT_FILENO, &sb) != 0)
    KYXTRACE(TR_FILEOPS, "Unable to obtain stdout's file statistics.\n");
  else if (S_ISREG(sb.st_mode) || S_ISFIFO(sb.st_mode))
    redirected = 1;
  KYXTRACE(TR_FILEOPS, "Exit %s, bRc = %s\n", "psIsStdoutRedirected()",
           redirected ? "True" : "False");
  return redirected;
}

int psReadTty(const std::function<bool(char)>& take, bool traced) {
  fflush(stdout);
  int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (traced) KYXTRACE(TR_FILEOPS, "Unable to open the console for input.\n");
    return PS_TTY_NO_TERMINAL;
  }
  intrupt = 0;
  struct sigaction act, old;
  memset(&act, 0, sizeof act);
  act.sa_handler = Catch;
  sigemptyset(&act.sa_mask);
  act.sa_flags = 0;
  sigaction(SIGINT, &act, &old);

  int rc = PS_TTY_OK;
  struct termios saved;
  if (tcgetattr(fd, &saved) != 0) {
    if (traced) KYXTRACE(TR_FILEOPS, "Unable to obtain the current state of the console.\n");
    rc = PS_TTY_NO_STATE;
  } else {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(fd, TCSANOW, &quiet) != 0) {
      if (traced) KYXTRACE(TR_FILEOPS, "Unable to disable console input echoing.\n");
      rc = PS_TTY_NO_QUIET;
    } else {
      for (;;) {
        char c = 0;
        ssize_t r = read(fd, &c, 1);
        if (intrupt) break;
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        bool more = take(c);
        kyxoWipe(&c, sizeof c);
        if (!more) break;
      }
      if (tcsetattr(fd, TCSANOW, &saved) != 0) {
        if (traced)
          KYXTRACE(TR_FILEOPS, "Unable to restore the original state of the console.\n");
        rc = PS_TTY_NOT_RESTORED;
      }
    }
  }
  sigaction(SIGINT, &old, nullptr);
  close(fd);
  if (intrupt) {
    if (traced)
      KYXTRACE(TR_FILEOPS, "'BREAK' interrupt intercepted, re-raising 'BREAK' interrupt.\n");
    raise(SIGINT);
  }
  return rc;
}

int psWaitForKeysOnTty(const char* fn, const char* keys, char* hit) {
  if (hit) *hit = 0;
  int rc = psReadTty(
      [&](char c) {
        if (keys ? (c != '\0' && strchr(keys, c) != nullptr) : c == '\n') {
          if (hit) *hit = c;
          return false;
        }
        return true;
      },
      true);
  /* A terminal that could not be restored is only traced. */
  rc = (rc == PS_TTY_OK || rc == PS_TTY_NOT_RESTORED) ? 0 : 419;
  KYXTRACE(TR_FILEOPS, "Exit %s, rc = %d\n", fn, rc);
  return rc;
}

int psWaitForEnterKey() { return psWaitForKeysOnTty("psWaitForEnterKey()", nullptr, nullptr); }
