// Stand-in for the database's command-line tool, for tests.
//
//   sqlplus [-S] [-L] @script [argument...]
//
// Reads the script named after '@', checks its logon line, runs the login profile "login.sql"
// of the working directory, then the few statements that this system's scripts contain, and
// answers as the environment asks (testbed/sqlplus_standin.h). Like the tool it honours "set
// linesize", "set wrap", "set trimspool", "set feedback", "set heading" with "set pagesize",
// "set echo" and "column NAME format aN" ("clear columns"); a value wider than its column wraps
// onto following lines with wrap on and is cut with wrap off, and so is a line longer than the
// line size. Output is in the client's character set: a non-ASCII character becomes '?' unless
// NLS_LANG names a UTF-8 client set. A failing statement is answered with "ERROR at line 1:" and
// the error text and the tool goes on; it ends at such an error with status 1 only under
// "whenever sqlerror exit failure" (a spool file that cannot be created: "whenever oserror exit
// failure"). A spool file on a full device keeps what fitted, and the tool still ends with 0.
// Every run records its arguments, the script and how it was started.

#include "testbed/sqlplus_standin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

std::string envOr(const char* name, const char* dflt) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string(dflt);
}

long envNum(const char* name, long dflt) {
  const char* v = getenv(name);
  if (!v || !*v) return dflt;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  return (end && *end == '\0') ? n : dflt;
}

// "\n" in a text taken from the environment stands for a newline.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

void writeAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void sleepMs(long ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

[[noreturn]] void waitAndExit() {
  sleepMs(envNum(SQLPLUS_ENV_WAIT_S, 300) * 1000);
  _exit(1);
}

// ---- recording --------------------------------------------------------------------------

struct Recorder {
  std::string dir;
  std::string base;  // dir + "/" + pid

  void file(const char* suffix, const std::string& text, bool append = false) const {
    if (dir.empty()) return;
    std::string path = base + suffix;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return;
    writeAll(fd, text);
    close(fd);
  }
};

std::string describeFd0() {
  char buf[512];
  ssize_t n = readlink("/proc/self/fd/0", buf, sizeof buf - 1);
  if (n < 0) return "closed";
  buf[n] = '\0';
  return buf;
}

// Descriptors open besides 0, 1 and 2, taken before the stand-in opens anything itself.
std::string openFds() {
  std::string list;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return "unknown";
  int own = dirfd(d);
  while (dirent* e = readdir(d)) {
    if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    int fd = atoi(e->d_name);
    if (fd <= 2 || fd == own) continue;
    if (!list.empty()) list += ',';
    list += e->d_name;
  }
  closedir(d);
  return list;
}

// ---- output -----------------------------------------------------------------------------

// The client's character set: ASCII unless NLS_LANG ("language_territory.charset") names UTF-8.
bool utf8Client() {
  std::string v = envOr("NLS_LANG", "");
  std::string cs = v.substr(v.rfind('.') == std::string::npos ? v.size() : v.rfind('.') + 1);
  for (char& c : cs) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return cs == "AL32UTF8" || cs == "UTF8";
}

// A text converted to an ASCII client: each character outside ASCII (a UTF-8 sequence) is '?'.
std::string toAscii(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    out += '?';
    while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

// Lines longer than the line size go on following lines (wrap on) or are cut (wrap off);
// spooled lines are padded with blanks to the line size unless trimspool is on, which removes
// their trailing blanks instead. Lines on the terminal lose their trailing blanks (the tool's
// trimout). The spool keeps at most spoolRoom bytes (a full device); the rest is lost.
struct Output {
  bool term = true;
  FILE* spool = nullptr;
  size_t lineSize = 80;
  bool trimSpool = false;
  bool wrap = true;
  bool utf8 = utf8Client();
  long spoolRoom = -1;  // unlimited

  void line(const std::string& text) {
    std::string s = utf8 ? text : toAscii(text);
    size_t at = 0;
    do {
      std::string part = s.substr(at, lineSize);
      at = wrap ? at + lineSize : s.size();
      std::string trimmed = part.substr(0, part.find_last_not_of(' ') + 1);
      if (term) writeAll(1, trimmed + "\n");
      if (!spool) continue;
      if (trimSpool)
        part = trimmed;
      else
        part.resize(lineSize, ' ');
      spoolText(part + "\n");
    } while (at < s.size());
  }
  void spoolText(const std::string& t) {
    size_t n = t.size();
    if (spoolRoom >= 0 && static_cast<size_t>(spoolRoom) < n) n = static_cast<size_t>(spoolRoom);
    if (n) fwrite(t.data(), 1, n, spool);
    if (spoolRoom >= 0) spoolRoom -= static_cast<long>(n);
  }
  void closeSpool() {
    if (spool) fclose(spool);
    spool = nullptr;
  }
};

// ---- statements -------------------------------------------------------------------------

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Lower case with every run of blanks made one blank: the form statements are matched in.
std::string normal(const std::string& s) {
  std::string out;
  bool blank = false;
  for (char c : trim(s)) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, strlen(prefix), prefix) == 0;
}

using Stamp = std::tuple<int, int, int, int, int, int>;  // year, month, day, hour, minute, second

// "M/D/YYYY" optionally followed by ":hh:mi:ss".
bool parseStamp(const std::string& s, Stamp* out) {
  int mo = 0, d = 0, y = 0, h = 0, mi = 0, se = 0;
  int n = sscanf(s.c_str(), "%d/%d/%d:%d:%d:%d", &mo, &d, &y, &h, &mi, &se);
  if (n != 3 && n != 6) return false;
  *out = Stamp(y, mo, d, h, mi, se);
  return true;
}

// The quoted text that follows `marker` in `stmt`.
bool quotedAfter(const std::string& stmt, const char* marker, std::string* out) {
  size_t p = stmt.find(marker);
  if (p == std::string::npos) return false;
  p += strlen(marker);
  size_t q = stmt.find('\'', p);
  if (q == std::string::npos) return false;
  *out = stmt.substr(p, q - p);
  return true;
}

// A row of the rows file: the handle exactly as written, then optionally a blank or tab and the
// completion time, which must be the row's last word.
bool splitRow(const std::string& row, std::string* handle, Stamp* when) {
  size_t sp = row.find_last_of(" \t");
  *handle = row;
  if (sp == std::string::npos || !parseStamp(row.substr(sp + 1), when)) return false;
  *handle = row.substr(0, sp);
  return true;
}

std::string hexOf(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

struct Tool {
  Output out;
  Recorder rec;
  bool logonOnce = false;    // -L
  std::string user;          // of the logon line
  std::string pending;       // SQL statement text up to its ';'
  bool exitOnSqlError = false;  // WHENEVER SQLERROR EXIT FAILURE
  bool exitOnOsError = false;   // WHENEVER OSERROR EXIT FAILURE
  bool echo = false;
  bool heading = true;
  long pageSize = 14;
  long feedback = 6;  // the least number of rows that is counted; 0 is off
  std::map<std::string, size_t> columnWidth;  // "column NAME format aN", by lower-case name
  long spoolBytes = -1;                       // room on the spool's device, -1 unlimited

  // The error answer of a statement; false when the tool is to end with status 1.
  bool sqlError(const std::string& text) {
    out.line("ERROR at line 1:");
    out.line(text);
    out.line("");
    return !exitOnSqlError;
  }

  // One value in its column: a value wider than the column's format goes on following lines
  // with wrap on, and is cut with wrap off.
  void value(const std::string& column, const std::string& v) {
    auto w = columnWidth.find(column);
    if (w == columnWidth.end() || w->second == 0) {
      out.line(v);
      return;
    }
    size_t at = 0;
    do {
      out.line(v.substr(at, w->second));
      at += w->second;
    } while (out.wrap && at < v.size());
  }

  // The rows of a query: the heading when there are pages, the values, then the feedback.
  void rows(const std::string& column, const std::vector<std::string>& values) {
    if (heading && pageSize > 0 && !values.empty()) {
      std::string name = column;
      for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      auto w = columnWidth.find(column);
      if (w != columnWidth.end() && w->second) name.resize(w->second, ' ');
      out.line("");
      out.line(name);
      out.line(std::string(name.size(), '-'));
    }
    for (const std::string& v : values) value(column, v);
    long n = static_cast<long>(values.size());
    if (feedback > 0 && n == 0) {
      out.line("no rows selected");
      out.line("");
    } else if (feedback > 0 && n >= feedback) {
      out.line("");
      out.line(n == 1 ? "1 row selected." : std::to_string(n) + " rows selected.");
      out.line("");
    }
  }

  // A query of a backup-piece view; stmt is in the normal form, raw as written. The select
  // list is handle, rawtohex(utl_raw.cast_to_raw(handle)), count(*) or 'text' || count(*);
  // the where clause may hold "handle is not null" and a completion_time range.
  bool selectHandles(const std::string& stmt, const std::string& raw, bool noCatalog) {
    const char* failing = getenv(SQLPLUS_ENV_SQLERROR_USER);
    if (getenv(SQLPLUS_ENV_SQLERROR) && (!failing || user == failing))
      return sqlError(envOr(SQLPLUS_ENV_SQLERROR, ""));
    std::string column = stmt.substr(7, stmt.find(" from ") - 7);
    std::string literal;
    bool counted = false, hex = false;
    if (column == "count(*)") {
      counted = true;
    } else if (column == "rawtohex(utl_raw.cast_to_raw(handle))") {
      hex = true;
    } else if (column[0] == '\'' && column.size() > 14 &&
               column.compare(column.size() - 13, 13, "' || count(*)") == 0) {
      size_t q = raw.find('\'');
      literal = raw.substr(q + 1, raw.find('\'', q + 1) - q - 1);
      counted = true;
    } else if (column != "handle") {
      return sqlError("ORA-00904: \"" + column + "\": invalid identifier");
    }
    std::string from, to;
    Stamp lo{}, hi{};
    bool ranged = quotedAfter(stmt, "completion_time >='", &from) &&
                  quotedAfter(stmt, "completion_time <='", &to) && parseStamp(from, &lo) &&
                  parseStamp(to, &hi);
    std::vector<std::string> found;
    std::string file = envOr(SQLPLUS_ENV_ROWS, "");
    if (noCatalog && getenv(SQLPLUS_ENV_ROWS_NOCATALOG)) file = envOr(SQLPLUS_ENV_ROWS_NOCATALOG, "");
    FILE* f = file.empty() ? nullptr : fopen(file.c_str(), "re");
    std::string row;
    for (int c; f && ((c = fgetc(f)) != EOF || !row.empty());) {
      if (c != '\n' && c != EOF) {
        row += static_cast<char>(c);
        continue;
      }
      std::string handle;
      Stamp when{};
      bool dated = splitRow(row, &handle, &when);
      row.clear();
      if (trim(handle).empty()) continue;
      if (dated && ranged && (when < lo || when > hi)) continue;
      found.push_back(hex ? hexOf(handle) : handle);
    }
    if (f) fclose(f);
    if (counted) found = {literal + std::to_string(found.size())};
    rows(column, found);
    return true;
  }

  // One SQL statement; false when the tool is to end with status 1.
  bool sql(const std::string& text) {
    std::string stmt = normal(text);
    if (!stmt.empty() && stmt.back() == ';') stmt.pop_back();
    stmt = trim(stmt);
    size_t fromAt = stmt.find(" from ");
    std::string view;
    if (startsWith(stmt, "select ") && fromAt != std::string::npos) {
      view = stmt.substr(fromAt + 6);
      view = view.substr(0, view.find(' '));
    }
    if (stmt == "select trim(sum(bytes)) from dba_data_files") {
      out.line(envOr(SQLPLUS_ENV_SIZE, "104857600"));
    } else if (view == "rc_backup_piece" || view == "v$backup_piece") {
      return selectHandles(stmt, text, view == "v$backup_piece");
    } else if (startsWith(stmt, "alter session set")) {
      if (feedback > 0) {
        out.line("");
        out.line("Session altered.");
        out.line("");
      }
    } else {
      return sqlError("ORA-00942: table or view does not exist");
    }
    return true;
  }

  // "set NAME VALUE" for the settings that shape the output.
  void set(const std::string& n) {
    size_t sp = n.find(' ', 4);
    std::string name = n.substr(4, sp == std::string::npos ? std::string::npos : sp - 4);
    std::string v = sp == std::string::npos ? "" : n.substr(sp + 1);
    auto is = [&](std::initializer_list<const char*> names) {
      for (const char* x : names)
        if (name == x) return true;
      return false;
    };
    long num = atol(v.c_str());
    if (is({"term", "termout"})) out.term = v == "on";
    if (is({"trimspool", "trims"})) out.trimSpool = v == "on";
    if (is({"wrap", "wra"})) out.wrap = v == "on";
    if (is({"echo"})) echo = v == "on";
    if (is({"heading", "hea"})) heading = v == "on";
    if (is({"pagesize", "pages"}) && (num > 0 || v == "0")) pageSize = num;
    if (is({"feedback", "feed"})) feedback = v == "off" ? 0 : v == "on" ? 1 : num;
    if (is({"linesize", "lines"}) && num >= 1 && num <= 32767) out.lineSize = static_cast<size_t>(num);
  }

  // "column NAME format aN", "column NAME clear" and "clear columns".
  void column(const std::string& n) {
    if (n == "clear columns" || n == "clear col") {
      columnWidth.clear();
      return;
    }
    std::string rest = n.substr(n.find(' ') + 1);
    std::string name = rest.substr(0, rest.find(' '));
    size_t f = rest.find(" format a");
    if (f == std::string::npos) f = rest.find(" for a");
    if (rest.find(" clear") != std::string::npos) columnWidth.erase(name);
    if (f != std::string::npos)
      columnWidth[name] = static_cast<size_t>(atol(rest.c_str() + rest.find(" a", f) + 2));
  }

  // One line of the script; false once the tool is to end.
  bool command(const std::string& raw, int* status) {
    if (echo) out.line("SQL> " + raw);
    if (!pending.empty()) {
      pending += ' ';
      pending += raw;
      if (trim(raw).size() && trim(raw).back() == ';') {
        std::string stmt = pending;
        pending.clear();
        if (!sql(stmt)) return failed(status);
      }
      return true;
    }
    std::string line = trim(raw);
    std::string n = normal(line);
    if (n.empty()) return true;
    if (n == "exit" || n == "quit" || n == "exit;" || n == "quit;") {
      *status = static_cast<int>(envNum(SQLPLUS_ENV_STATUS, 0));
      return false;
    }
    if (startsWith(n, "whenever sqlerror ") || startsWith(n, "whenever oserror ")) {
      bool& flag = startsWith(n, "whenever sqlerror ") ? exitOnSqlError : exitOnOsError;
      std::string action = n.substr(n.find(' ', 9) + 1);
      if (action == "exit failure") {
        flag = true;
      } else if (action == "continue") {
        flag = false;
      } else {
        out.line("STANDIN: unknown WHENEVER action \"" + line + "\"");
      }
      return true;
    }
    if (startsWith(n, "set ")) {
      set(n);
      return true;
    }
    if (startsWith(n, "column ") || startsWith(n, "col ") || startsWith(n, "clear col")) {
      column(n);
      return true;
    }
    if (n == "spool off") {
      out.closeSpool();
      return true;
    }
    if (startsWith(n, "spool ")) {
      out.closeSpool();
      std::string name = trim(line.substr(5));
      size_t slash = name.rfind('/');
      if (name.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos) name += ".lst";
      out.spool = fopen(name.c_str(), "we");
      out.spoolRoom = spoolBytes;
      if (!out.spool) {
        out.line("SP2-0606: Cannot create SPOOL file \"" + name + "\"");
        if (exitOnOsError) return failed(status);
      }
      return true;
    }
    if (startsWith(n, "select ") || startsWith(n, "alter ")) {
      if (n.back() != ';') {
        pending = line;
      } else if (!sql(line)) {
        return failed(status);
      }
      return true;
    }
    out.line("STANDIN: unknown command \"" + line + "\" - rest of line ignored.");
    return true;
  }

  // The login profile of the working directory, run after the logon; false when it ends the
  // tool (*status then set).
  bool profile(int* status) {
    FILE* f = fopen("login.sql", "re");
    if (!f) return true;
    bool going = true;
    char buf[4096];
    while (going && fgets(buf, sizeof buf, f)) {
      std::string l = buf;
      if (!l.empty() && l.back() == '\n') l.pop_back();
      going = command(l, status);
    }
    fclose(f);
    return going;
  }

  bool failed(int* status) {
    *status = 1;
    return false;
  }
};

bool logonAccepted(const std::string& line) {
  const char* want = getenv(SQLPLUS_ENV_LOGON);
  if (want) return line == want;
  if (normal(line) == "/ as sysdba") return true;
  size_t slash = line.find('/');
  size_t at = line.find('@');
  return slash != std::string::npos && slash > 0 && at != std::string::npos && at > slash + 1 &&
         line.find_first_of(" \t") == std::string::npos;
}

int usage(const std::string& why) {
  writeAll(1, "STANDIN: " + why + "\nusage: sqlplus [-S] [-L] @script [argument...]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Tool tool;
  std::string fds = openFds();
  std::string stdinIs = describeFd0();
  std::string recDir = envOr(SQLPLUS_ENV_RECORD, "");
  if (!recDir.empty()) {
    tool.rec.dir = recDir;
    tool.rec.base = recDir + "/" + std::to_string(getpid());
    std::string args;
    for (int i = 0; i < argc; ++i) args += std::string(argv[i]) + "\n";
    tool.rec.file(".args", args);
    int fd = open((recDir + "/calls").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      writeAll(fd, std::to_string(getpid()) + "\n");
      close(fd);
    }
  }

  std::string scriptArg;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-S" || a == "-s" || a == "-silent") continue;
    if (a == "-L" || a == "-l") {
      tool.logonOnce = true;
      continue;
    }
    if (a[0] == '@') {
      if (scriptArg.empty()) scriptArg = a.substr(1);
      continue;  // later arguments are the script's own (such as "2>&1")
    }
    if (scriptArg.empty()) return usage("invalid option " + a);
  }
  if (scriptArg.empty()) return usage("no script given");

  // Open the script as given, or with ".sql" added when its last component has no extension.
  std::string path = scriptArg;
  int sfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (sfd < 0) {
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last.find('.') == std::string::npos) {
      path += ".sql";
      sfd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
  }
  std::string mode = "none";
  std::string script;
  if (sfd >= 0) {
    struct stat st{};
    if (fstat(sfd, &st) == 0 && S_ISREG(st.st_mode)) {
      char m[16];
      snprintf(m, sizeof m, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      mode = m;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(sfd, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      script.append(buf, static_cast<size_t>(n));
    }
    close(sfd);
  }
  char cwd[4096] = "";
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  tool.rec.file(".info", "script=" + path + "\nscript_mode=" + mode + "\nstdin=" + stdinIs +
                             "\nfds=" + fds + "\ncwd=" + cwd + "\n");
  if (sfd >= 0) tool.rec.file(".sql", script);

  auto result = [&](const std::string& r) { tool.rec.file(".info", "result=" + r + "\n", true); };

  sleepMs(envNum(SQLPLUS_ENV_DELAY_MS, 0));

  // The faults may be limited to the runs of one user.
  std::string logonUser = script.substr(0, script.find('\n'));
  logonUser = logonUser.substr(0, logonUser.find('/'));
  const char* faultUser = getenv(SQLPLUS_ENV_FAULT_USER);
  bool faulty = !faultUser || logonUser == faultUser;
  tool.spoolBytes = faulty ? envNum(SQLPLUS_ENV_SPOOL_BYTES, -1) : -1;

  std::string answer = faulty ? envOr(SQLPLUS_ENV_MODE, "run") : "run";
  if (answer == "empty") {
    result("empty");
    return 0;
  }
  if (answer == "text") {
    std::string t = unescape(envOr(SQLPLUS_ENV_TEXT, "no rows selected"));
    if (t.empty() || t.back() != '\n') t += '\n';
    writeAll(1, t);
    result("text");
    return 0;
  }
  if (answer == "prompt") {
    writeAll(1, "Enter password: ");
    result("prompt");
    waitAndExit();
  }
  if (answer == "autherr") {
    long at = envNum(SQLPLUS_ENV_LINE, 1);
    std::string lines;
    for (long i = 1; i < at; ++i) lines += (i == 1 ? envOr(SQLPLUS_ENV_SIZE, "104857600") : "") + "\n";
    lines += unescape(envOr(SQLPLUS_ENV_TEXT, "ORA-01017: invalid username/password; logon denied")) +
             "\n\nEnter user-name: ";
    writeAll(1, lines);
    result("autherr");
    waitAndExit();
  }
  if (answer != "run") return usage("unknown " SQLPLUS_ENV_MODE " " + answer);

  if (sfd < 0) {
    writeAll(1, "STANDIN: unable to open file \"" + scriptArg + "\"\n");
    result("no-script");
    return 0;
  }

  // The first line logs on.
  size_t nl = script.find('\n');
  std::string logon = script.substr(0, nl);
  tool.user = logon.substr(0, logon.find('/'));
  if (!logonAccepted(logon)) {
    writeAll(1, "ERROR:\nORA-01017: invalid username/password; logon denied\n\n");
    result("logon-refused");
    if (tool.logonOnce) return 1;
    writeAll(1, "Enter user-name: ");
    char c;
    while (read(0, &c, 1) > 0) {
    }
    return 1;
  }

  int status = 0;
  bool ended = !tool.profile(&status);
  size_t pos = ended || nl == std::string::npos ? script.size() : nl + 1;
  while (pos < script.size()) {
    size_t e = script.find('\n', pos);
    std::string line = script.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    pos = e == std::string::npos ? script.size() : e + 1;
    if (!tool.command(line, &status)) {
      ended = true;
      break;
    }
  }
  // A script that does not end the tool leaves it reading commands from standard input.
  if (!ended) {
    std::string line;
    char c;
    while (!ended && read(0, &c, 1) > 0) {
      if (c != '\n') {
        line += c;
        continue;
      }
      ended = !tool.command(line, &status);
      line.clear();
    }
  }
  tool.out.closeSpool();
  result("exit " + std::to_string(status));
  return status;
}
