// sbtdriver: plays the database's backup tool against an SBT media-management library.
//
// It loads the library, starts it as the database does (sbtinit, context memory with guard
// bytes, sbtinit2) and runs a sequence of operations on backup pieces through the SBT 2.0
// function table or the SBT 1.1 entry points, in one or several channels (one process each).
// See usage() for the command line and the exit codes.

#include "agents/oracle/common/orcobj.h"
#include "kyx_config.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Exit codes.
enum {
  // The numeric order matters: Driver::run, each11 and main keep the highest code they meet. With
  // --keep-going, a contract breach (4) followed by a failed SBT call (5) ends as 5. Renumbering
  // would change which failure a caller sees.
  EXIT_OK = 0,
  EXIT_USAGE = 1,
  EXIT_LOAD = 2,      // library or entry point not found
  EXIT_INIT = 3,      // sbtinit failed or its output items are wrong
  EXIT_CONTRACT = 4,  // the library broke the calling contract
  EXIT_SBT = 5,       // an SBT call failed (its error has been printed)
  EXIT_FILE = 6,      // a local input or output file failed
  EXIT_SIGNAL = 7     // a channel died by a signal
};

// Item types of the SBT boundary.
enum : uint64_t {
  // The type numbers mean something only within their own list, so values repeat. 1 ends the
  // sbtinit lists, is the trace level for sbtinit2 and the name item in an sbtinfo2 answer.
  INIT_IN_END = 1,
  INIT_IN_TRACE_NAME = 2,
  INIT_OUT_END = 1,
  INIT2_LEVEL = 1,
  INIT2_CLIENT_VSN = 2,
  INIT2_END = 9999,
  OBJ_DB_NAME = 2,
  OBJ_DB_ID = 3,
  OBJ_FILE_TYPE = 5,
  OBJ_END = 32,
  INFO_NAME = 1,
  INFO_NOT_FOUND = 8,
  INFO_END = 9999
};
const uint64_t SBTCLOSE2_ABORT = 1;
const int32_t BSERC_UNSET = -7777;  // what bserc holds before each call; the library must clear it
// restore11 takes this bsercoer value from sbtread as the normal end of the piece, not as a
// failure.
const int OER_END_OF_DATA = 7061;

// The text is a printf format, so a literal percent sign has to be doubled in it, and its single
// argument is the context size for the one %zu. --help sends it to standard output.
void usage(FILE* f) {
  fprintf(f,
          "usage: sbtdriver [options] OPERATION [ARG...] [+ OPERATION [ARG...]]...\n"
          "\n"
          "Plays the database's backup tool: loads the SBT library, calls sbtinit and checks its\n"
          "output items, gives sbtinit2 context memory framed by guard bytes (checked after every\n"
          "call), runs the operations in order and ends with sbtend. Operations are separated by a\n"
          "lone '+'. In every argument \"%%c\" stands for the channel number (1 to N), \"%%%%\" for '%%'.\n"
          "\n"
          "operations:\n"
          "  backup NAME [FILE]   back up FILE (default '-', standard input) as piece NAME:\n"
          "                       sbtbackup, sbtwrite2 per block (the last block padded with\n"
          "                       zeros), sbtclose2; a failed sbtwrite2 is followed by an abort\n"
          "  abort NAME [FILE]    as backup, but sbtclose2 with SBTCLOSE2_ABORT\n"
          "  restore NAME [FILE]  restore piece NAME into FILE (default '-', standard output):\n"
          "                       sbtrestore, sbtread2 until error 7504, sbtclose2\n"
          "  info [NAME...]       sbtinfo2 for the names, printing every item of the answer\n"
          "  remove [NAME...]     sbtremove2 for the names\n"
          "  command TEXT         sbtcommand with TEXT (2.0 only)\n"
          "  close [FLAGS]        sbtclose2 with FLAGS (default 0) (2.0 only)\n"
          "  error                print what sbterror returns (2.0 only)\n"
          "In SBT 1.1 mode backup, restore, info and remove use sbtopen, sbtwrite, sbtread,\n"
          "sbtclose, sbtinfo and sbtremove (one call per name), checking bserc after each; sbtinit\n"
          "is called again before a call whenever the previous one ended the library's session\n"
          "(after a restore, info, remove or any failure), unless --no-reinit.\n"
          "\n"
          "options:\n"
          "  -l, --library PATH     the library (default " KYX_AGENT_DIR "/libkyxsbt.so)\n"
          "  -b, --block-size N     block size in bytes, K/M/G suffixes allowed (default 256K)\n"
          "  -t, --trace-level N    trace level for sbtinit2 (default 0)\n"
          "  -T, --trace-file PATH  the database trace file named in the sbtinit input (default none)\n"
          "      --client-version V.R  client API version for sbtinit2 (default 10.2)\n"
          "  -s, --sbt 2|1.1|auto   the SBT generation to drive; auto follows the version that\n"
          "                         sbtinit announces (default auto)\n"
          "  -c, --channels N       run N channels at once, one process each (default 1)\n"
          "      --ctx-size N       context memory size (default %zu, the agent context)\n"
          "      --guard N          guard bytes on each side of the context memory (default 64)\n"
          "      --db-name TEXT     database name item of sbtbackup (default KYXDB)\n"
          "      --copy N           copy number of sbtbackup (default 1)\n"
          "      --pool N           media pool of sbtbackup (default 0)\n"
          "      --max-size N       maximum piece size of sbtbackup (default 0)\n"
          "      --length N         restore: keep only the first N bytes (the backup padded the\n"
          "                         last block)\n"
          "      --read-after-eof N restore: call sbtread2 N more times after 7504; each must\n"
          "                         answer 7504 again\n"
          "      --stall-after N    backup: after N blocks print \"stalled\" and wait to be killed\n"
          "      --open-mode N      SBT 1.1 backup: sbtopen mode (default 2)\n"
          "      --close-flags N    SBT 1.1: sbtclose flags (default 1)\n"
          "      --no-reinit        SBT 1.1: never call sbtinit again\n"
          "      --no-scribble      leave the block alone between calls (by default it is\n"
          "                         overwritten, as the database reuses it; for timing)\n"
          "      --time             backup, restore: add the seconds from the piece's first call\n"
          "                         (sbtbackup, sbtrestore, sbtopen) to its close\n"
          "      --cpu              with --time: also the CPU seconds (user and system) of the\n"
          "                         process over the same span\n"
          "  -k, --keep-going       go on with the next operation after one fails\n"
          "  -v, --verbose          print the sbtinit items and every call but the per-block ones\n"
          "  -h, --help             this text\n"
          "\n"
          "Reports go to standard output, or to standard error when an operation writes piece\n"
          "data to standard output. After every call that returns -1 the driver prints the call,\n"
          "and sbterror's code and text (2.0) or the bserc pair (1.1).\n"
          "\n"
          "exit codes (with several channels, the highest of them):\n"
          "  0  every call answered as expected\n"
          "  1  usage error\n"
          "  2  the library or one of its entry points cannot be loaded\n"
          "  3  sbtinit failed or its output items are wrong\n"
          "  4  the library broke the calling contract: guard bytes overwritten, a result other\n"
          "     than 0 and -1, bserc not cleared on success or left {0, 0} on failure, an answer\n"
          "     without its terminator, 7504 not repeated after the end of file\n"
          "  5  an SBT call failed (printed)\n"
          "  6  a local input or output file failed\n"
          "  7  a channel died by a signal\n",
          sizeof(orcObj_t));
}

// The settings of a run, filled by parseArgs before a Driver exists and only read afterwards. With
// several channels, each forked process has its own copy.
struct Options {
  std::string library = KYX_AGENT_DIR "/libkyxsbt.so";
  uint64_t blockSize = 256 * 1024;
  uint64_t traceLevel = 0;
  uint64_t clientVersion = 0x0a02;
  std::string traceFile;
  int sbt = 0;  // 0 auto, 2 for 2.0, 1 for 1.1
  int channels = 1;
  size_t ctxSize = sizeof(orcObj_t);
  size_t guard = 64;
  std::string dbName = "KYXDB";
  uint32_t copy = 1;
  uint32_t pool = 0;
  uint64_t maxSize = 0;
  // The default keeps the whole piece, because blockRead takes the smaller of this count and the
  // block size.
  uint64_t length = UINT64_MAX;
  uint64_t readAfterEof = 0;
  // 0 turns the stall off; blockSent tests for it before it compares counts.
  uint64_t stallAfter = 0;
  uint64_t openMode = 2;
  uint64_t closeFlags = 1;
  bool noReinit = false;
  bool scribble = true;
  bool time = false;
  bool cpu = false;
  bool keepGoing = false;
  bool verbose = false;
};

// One operation of the command line. The arguments are kept as typed; Driver::run expands the
// channel number in a copy, so the same list serves all channels.
struct Op {
  std::string verb;
  std::vector<std::string> args;
};

// ---- reporting --------------------------------------------------------------------------

double seconds() {
  struct timespec ts;
  // The monotonic clock keeps a measured span right when the system time is set during the run.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The process's CPU time, user and system.
double cpuSeconds() {
  struct rusage ru {};
  // RUSAGE_SELF covers all threads of the process, so CPU time used by threads the library may
  // start is counted as well.
  getrusage(RUSAGE_SELF, &ru);
  auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return tv(ru.ru_utime) + tv(ru.ru_stime);
}

// Where say() writes. parseArgs changes it to 2 when a restore sends its data to standard output,
// so that report lines cannot end up in the piece data. This must be settled before main forks, so
// that the channels inherit it.
int gReportFd = 1;
// Put before each report line; empty with a single channel, and set to "[ch N] " in a forked one.
std::string gPrefix;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  char buf[4096];
  int n = snprintf(buf, sizeof buf, "%s", gPrefix.c_str());
  va_list ap;
  va_start(ap, fmt);
  // The size passed here holds one byte back for the newline. vsnprintf returns the length the
  // full text would have had, which may be more than was stored, so the sum below is cut to 4094,
  // the most that prefix and text can fill in the 4096-byte buffer.
  int m = vsnprintf(buf + n, sizeof buf - static_cast<size_t>(n) - 1, fmt, ap);
  va_end(ap);
  size_t len = static_cast<size_t>(n) + (m < 0 ? 0 : static_cast<size_t>(m));
  if (len > sizeof buf - 2) len = sizeof buf - 2;
  buf[len++] = '\n';
  // One write per line, so that the lines of several channels do not mix.
  if (write(gReportFd, buf, len) < 0) {
  }
}

// Parses an unsigned number with an optional K, M or G suffix in powers of 1024. Base 0 makes
// strtoull accept hexadecimal and octal too: "256K" gives 262144, "0x10" gives 16 and "010" gives
// 8. Empty text, a leading minus, trailing characters and overflow return false and leave *out
// untouched.
bool parseNumber(const std::string& s, uint64_t* out) {
  if (s.empty() || s[0] == '-') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str()) return false;
  uint64_t mult = 1;
  if (*end == 'K' || *end == 'k') mult = 1024, ++end;
  else if (*end == 'M' || *end == 'm') mult = 1024 * 1024, ++end;
  else if (*end == 'G' || *end == 'g') mult = 1024ull * 1024 * 1024, ++end;
  if (*end != '\0') return false;
  // Tested before multiplying, since an unsigned product would wrap silently. With G the largest
  // number accepted is 17179869183.
  if (mult > 1 && v > UINT64_MAX / mult) return false;
  *out = v * mult;
  return true;
}

// Expands %c to the channel number and %% to one percent sign in a single pass, so its own output
// is not expanded again. For channel 3, "p%c" becomes "p3" and "%%c" becomes "%c". A percent sign
// before another character, or at the end, stays as it is.
std::string forChannel(const std::string& s, int channel) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 1 < s.size() && (s[i + 1] == 'c' || s[i + 1] == '%')) {
      out += s[i + 1] == 'c' ? std::to_string(channel) : "%";
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---- the library --------------------------------------------------------------------------

typedef int (*sbtinit_fp)(bserc* err, sbtItem_t* items, sbtItem_t** out);
typedef int (*sbtopen_fp)(bserc* err, char* name, uint64_t mode, uint64_t blockSize);
typedef int (*sbtwrite_fp)(bserc* err, int handle, char* buf);
typedef int (*sbtread_fp)(bserc* err, int handle, char* buf);
typedef int (*sbtclose_fp)(bserc* err, int handle, uint64_t flags);
typedef char** (*sbtinfo_fp)(bserc* err, char* name);
typedef int (*sbtremove_fp)(bserc* err, char* name);

// A writable NUL-terminated copy of s, for the library's char* parameters.
std::vector<char> cText(const std::string& s) {
  std::vector<char> v(s.begin(), s.end());
  v.push_back('\0');
  return v;
}

// Drives one channel against the library. run() loads it, checks the sbtinit answer, which also
// decides the generation in sbt_, then either resolves the 1.1 entry points or calls sbtinit2, and
// passes the operations to runOp one by one. The 2.0 calls go through fn_ with ctx_ and are judged
// by result2; the 1.1 calls go through the resolved pointers and are judged by checkBserc. Most
// methods return an exit code, with EXIT_OK for success. The single block buffer buf_ serves all
// pieces in turn.
class Driver {
 public:
  // Keeps a reference to the options, not a copy, so they must outlive the driver.
  Driver(const Options& o, int channel) : opt_(o), channel_(channel) {}
  int run(const std::vector<Op>& ops);

 private:
  const Options& opt_;
  int channel_;
  void* lib_ = nullptr;
  sbtinit_fp sbtinit_ = nullptr;
  sbtopen_fp sbtopen_ = nullptr;
  sbtwrite_fp sbtwrite_ = nullptr;
  sbtread_fp sbtread_ = nullptr;
  sbtclose_fp sbtclose_ = nullptr;
  sbtinfo_fp sbtinfo_ = nullptr;
  sbtremove_fp sbtremove_ = nullptr;
  // The function table as the library handed it over in output item 6 of sbtinit. It is neither
  // copied nor freed here, and is replaced whenever init() runs again.
  sbt_mms_fptr* fn_ = nullptr;
  int sbt_ = 0;  // the generation driven: 2 or 1
  // Start of one allocation laid out as guard, context, guard. This is the pointer to free; ctx_
  // points inside the block. Both stay null in 1.1 mode.
  unsigned char* mem_ = nullptr;
  void* ctx_ = nullptr;
  bool needInit_ = false;  // 1.1: the library has ended its session
  char* buf_ = nullptr;
  // These two hold the values that the sbtinit2 items point to. As members they keep valid
  // addresses after init2() has returned.
  uint64_t trace_level_ = 0;
  uint64_t client_vsn_ = 0;
  // Borrowed from a buffer local to run(), which lives through every init() call, including those
  // made by reinit11().
  char* traceName_ = nullptr;

  // Looks up an entry point by name and stores it with the type of the pointer passed in. dlsym
  // does not check signatures, so the typedef behind fp has to match the library's function. On
  // failure the reason is printed and *fp keeps its value.
  template <class F>
  bool resolve(const char* name, F* fp) {
    void* sym = dlsym(lib_, name);
    if (!sym) {
      say("cannot resolve %s in %s: %s", name, opt_.library.c_str(), dlerror());
      return false;
    }
    *fp = reinterpret_cast<F>(sym);
    return true;
  }

  int load();
  int init();
  int init2();
  void fillGuards();
  void checkGuards(const char* call);
  int result2(const char* call, int rc);
  void printError(const char* call);
  uint64_t lastError();
  int checkBserc(const char* call, bool failed, const bserc& e);
  int runOp(const Op& op);
  int openInput(const std::string& file, bool* isStdin);
  int openOutput(const std::string& file);
  size_t fillBlock(int fd, bool* readError);
  bool writeOut(int fd, const char* p, size_t n);
  void blockSent(const std::string& name, size_t got, uint64_t* bytes, uint64_t* blocks);
  bool blockRead(int fd, const std::string& file, uint64_t* left, uint64_t* bytes, uint64_t* blocks);
  void pieceDone(const char* verb, const std::string& name, uint64_t bytes, uint64_t blocks, double t0);
  double cpu0_ = 0;  // the process's CPU seconds at the piece's first call
  int backup2(const std::string& name, const std::string& file, bool abort);
  int restore2(const std::string& name, const std::string& file);
  int info2(const std::vector<std::string>& names);
  int remove2(const std::vector<std::string>& names);
  int reinit11();
  int backup11(const std::string& name, const std::string& file);
  int restore11(const std::string& name, const std::string& file);
  int each11(const std::vector<std::string>& names, int (Driver::*call)(const std::string&, char*));
  int infoOne11(const std::string& name, char* piece);
  int removeOne11(const std::string& name, char* piece);
  int info11(const std::vector<std::string>& names);
  int remove11(const std::vector<std::string>& names);
};

int Driver::load() {
  // Clears an older loader message, so that the text printed below belongs to this dlopen.
  dlerror();
  // RTLD_NOW binds the functions at load time, so an unresolved one shows up here as EXIT_LOAD and
  // not in the middle of a piece. RTLD_LOCAL keeps the library's symbols out of later lookups by
  // other libraries.
  lib_ = dlopen(opt_.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib_) {
    say("cannot load %s: %s", opt_.library.c_str(), dlerror());
    return EXIT_LOAD;
  }
  if (!resolve("sbtinit", &sbtinit_)) return EXIT_LOAD;
  return EXIT_OK;
}

// sbtinit and the check of its output list.
int Driver::init() {
  // Room for the optional trace file item and the end item. Without a trace file the end item
  // comes first.
  sbtItem_t in[2] = {};
  int n = 0;
  if (!opt_.traceFile.empty()) in[n++] = {INIT_IN_TRACE_NAME, traceName_};
  in[n] = {INIT_IN_END, nullptr};
  bserc e{BSERC_UNSET, BSERC_UNSET};
  sbtItem_t* out = nullptr;
  // A library that reports success must also have overwritten both bserc fields with 0; the preset
  // value makes an untouched field visible. A result of -1 counts as a failed start, any other
  // non-zero result as a broken contract.
  int rc = sbtinit_(&e, in, &out);
  if (rc == -1) {
    say("sbtinit: -1, bserc {%d, %d}", e.bsercoer, e.bsercerrno);
    return EXIT_INIT;
  }
  if (rc != 0) {
    say("sbtinit: returned %d, neither 0 nor -1", rc);
    return EXIT_CONTRACT;
  }
  if (e.bsercoer != 0 || e.bsercerrno != 0) {
    say("sbtinit: 0 but bserc {%d, %d}", e.bsercoer, e.bsercerrno);
    return EXIT_CONTRACT;
  }
  if (!out) {
    say("sbtinit: no output list");
    return EXIT_INIT;
  }
  // Types 3 to 8 in this order, then 9 and 10 with the proxy-copy library, then the end.
  static const uint64_t order[] = {3, 4, 5, 6, 7, 8, 9, 10};
  size_t i = 0;
  uint64_t version = 0;
  const char* desc = nullptr;
  // Walks the answer and insists on the exact order, so position i must hold type i + 3. At
  // position 8 nothing but the end item passes, which also keeps the walk from running on through
  // a list that lacks its end.
  for (; i < 12 && out[i].type != INIT_OUT_END; ++i) {
    uint64_t t = out[i].type;
    void* v = out[i].value;
    if (i >= 8 || t != order[i]) {
      say("sbtinit: output item %zu has type %" PRIu64 ", expected %s", i, t,
          i < 8 ? std::to_string(order[i]).c_str() : "the end (1)");
      return EXIT_INIT;
    }
    // Item 9 may come without a value; the others are dereferenced or stored below and need one.
    if (t != 9 && !v) {
      say("sbtinit: output item %zu (type %" PRIu64 ") has no value", i, t);
      return EXIT_INIT;
    }
    switch (t) {
      case 3:
      case 7:
      case 10:
        if (opt_.verbose) say("sbtinit: item %" PRIu64 " = %" PRIu64, t, *static_cast<uint64_t*>(v));
        break;
      case 4:
        version = *static_cast<uint64_t*>(v);
        break;
      case 5:
        desc = static_cast<const char*>(v);
        // memchr looks for the terminator within the permitted size first, so the text is not used
        // as a string until it is known to end.
        if (!memchr(desc, '\0', KYXO_DESC_SIZE) || !*desc) {
          say("sbtinit: the description is empty or not terminated within %d bytes", KYXO_DESC_SIZE);
          return EXIT_INIT;
        }
        break;
      case 6:
        fn_ = static_cast<sbt_mms_fptr*>(v);
        break;
      case 8: {
        // Four version parts, one byte each from the top: 0x05020100 prints as 5.2.1.0.
        uint64_t m = *static_cast<uint64_t*>(v);
        if (opt_.verbose)
          say("sbtinit: media manager version %u.%u.%u.%u", unsigned((m >> 24) & 0xff),
              unsigned((m >> 16) & 0xff), unsigned((m >> 8) & 0xff), unsigned(m & 0xff));
        break;
      }
      case 9:
        if (opt_.verbose) say("sbtinit: item 9 (proxy copy) present");
        break;
    }
  }
  if (out[i].type != INIT_OUT_END) {
    say("sbtinit: output list without its end item");
    return EXIT_INIT;
  }
  // The proxy-copy items 9 and 10 come as a pair. A list that stops after seven items has half of
  // it, and one with fewer than six lacks a basic item.
  if (i != 6 && i != 8) {
    say("sbtinit: output list ends after %zu items, expected 6 or 8", i);
    return EXIT_INIT;
  }
  // The version holds the major number in the high byte and the minor in the low one: 0x200 is 2.0
  // and 0x101 is 1.1. Others give 0 and are refused.
  int announced = version == 0x200 ? 2 : version == 0x101 ? 1 : 0;
  if (!announced) {
    say("sbtinit: unknown SBT version 0x%" PRIx64, version);
    return EXIT_INIT;
  }
  if (opt_.sbt && opt_.sbt != announced) {
    say("sbtinit: the library announces SBT %s, not the %s asked for", announced == 2 ? "2.0" : "1.1",
        opt_.sbt == 2 ? "2.0" : "1.1");
    return EXIT_INIT;
  }
  // The first sbtinit fixes the generation. Later ones, made by reinit11(), must announce the
  // same, because run() resolved the entry points for that generation only once.
  if (sbt_ == 0) {
    sbt_ = announced;
    say("sbtinit: SBT %s, '%s'", sbt_ == 2 ? "2.0" : "1.1", desc);
  } else if (sbt_ != announced) {
    say("sbtinit: the library changed its SBT version");
    return EXIT_INIT;
  }
  if (sbt_ == 2) {
    // Reads the table as an array of pointers to test its slots by number. The names must
    // therefore stay in table order, and there must be at least as many of them as slots checked.
    void* const* slot = reinterpret_cast<void* const*>(fn_);
    static const char* names[] = {"sbtbackup", "sbtclose2", "sbtcommand", "sbtend",
                                  "sbterror",  "sbtinfo2",  "sbtinit2",   "sbtread2",
                                  "sbtremove2", "sbtrestore", "sbtwrite2"};
    // The proxy-copy slots, from sbtpcbackup on, are not checked and may be empty.
    for (int s = 0; s < SBT_MMS_FIRST_PROXY_SLOT; ++s) {
      if (!slot[s]) {
        say("sbtinit: function table slot %d (%s) is empty", s, names[s]);
        return EXIT_INIT;
      }
    }
  }
  return EXIT_OK;
}

// Gives each guard byte a value that depends on its position, with a different start on each side:
// the front begins a5, a4, a7 and the back 5a, 5b, 58. A stray fill with one constant therefore
// cannot match the whole pattern. checkGuards() computes the same formulas, so the two must change
// together.
void Driver::fillGuards() {
  for (size_t i = 0; i < opt_.guard; ++i) {
    mem_[i] = static_cast<unsigned char>(0xa5 ^ i);
    mem_[opt_.guard + opt_.ctxSize + i] = static_cast<unsigned char>(0x5a ^ i);
  }
}

// Compares both guards with the pattern from fillGuards() and ends the process at the first
// difference, even with --keep-going, since memory can no longer be relied on. Does nothing before
// init2() has allocated the context.
void Driver::checkGuards(const char* call) {
  if (!mem_) return;
  for (size_t i = 0; i < opt_.guard; ++i) {
    // Scan outwards from the context so that the offset shown is the nearest damage.
    size_t b = opt_.guard - 1 - i;
    if (mem_[b] != static_cast<unsigned char>(0xa5 ^ b)) {
      say("%s: guard bytes before the context overwritten (%zu bytes before it)", call, i + 1);
      exit(EXIT_CONTRACT);
    }
    if (mem_[opt_.guard + opt_.ctxSize + i] != static_cast<unsigned char>(0x5a ^ i)) {
      say("%s: guard bytes after the context overwritten (%zu bytes after its end)", call, i);
      exit(EXIT_CONTRACT);
    }
  }
}

// The code of the last error, without printing it. 0 stands for a failed sbterror call; restore2
// compares the result with the end-of-file code, so that case is treated as a real error there.
uint64_t Driver::lastError() {
  uint64_t code = 0;
  char* native = nullptr;
  char* utf8 = nullptr;
  if (fn_->sbterror(ctx_, 0, &code, &native, &utf8) != 0) return 0;
  checkGuards("sbterror");
  return code;
}

// Asks sbterror for the current error and prints it under the name of the call that failed. It has
// to run before another library call can replace that error. Either text may be null.
void Driver::printError(const char* call) {
  uint64_t code = 0;
  char* native = nullptr;
  char* utf8 = nullptr;
  int rc = fn_->sbterror(ctx_, 0, &code, &native, &utf8);
  checkGuards("sbterror");
  if (rc != 0) {
    say("%s: -1; sbterror: %d", call, rc);
    return;
  }
  say("%s: -1, error %" PRIu64 ": %s%s%s", call, code, native ? native : "(no text)",
      utf8 ? " / " : "", utf8 ? utf8 : "");
}

// The result of a 2.0 call: checks the guards, prints the error of a -1.
int Driver::result2(const char* call, int rc) {
  // The guards come first, because printError() calls the library again and damage would then be
  // blamed on sbterror.
  checkGuards(call);
  if (rc == 0) return EXIT_OK;
  if (rc != -1) {
    say("%s: returned %d, neither 0 nor -1", call, rc);
    return EXIT_CONTRACT;
  }
  printError(call);
  return EXIT_SBT;
}

int Driver::init2() {
  // One allocation with the guards directly against the context, so that an overrun of a single
  // byte already hits the pattern. With a zero guard size nothing is checked.
  mem_ = static_cast<unsigned char*>(malloc(opt_.ctxSize + 2 * opt_.guard));
  if (!mem_) {
    say("no memory for the context");
    return EXIT_FILE;
  }
  ctx_ = mem_ + opt_.guard;
  memset(ctx_, 0xcd, opt_.ctxSize);  // the database's memory is not cleared for the library
  fillGuards();
  trace_level_ = opt_.traceLevel;
  client_vsn_ = opt_.clientVersion;
  // The item array itself lives only for this call, while the values it points to are members.
  sbtItem_t in[3] = {{INIT2_LEVEL, &trace_level_}, {INIT2_CLIENT_VSN, &client_vsn_}, {INIT2_END, nullptr}};
  int rc = fn_->sbtinit2(ctx_, 0, in);
  if (opt_.verbose) say("sbtinit2 -> %d", rc);
  return result2("sbtinit2", rc);
}

// Returns a descriptor, or a negative value after printing the reason. "-" gives descriptor 0 and
// sets isStdin, which tells the caller not to close it.
int Driver::openInput(const std::string& file, bool* isStdin) {
  *isStdin = file == "-";
  if (*isStdin) return 0;
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) say("cannot open %s: %s", file.c_str(), strerror(errno));
  return fd;
}

// "-" gives descriptor 1, which restore2 and restore11 recognise and leave open. A named file is
// emptied at once, before the library has been asked for the piece, so a restore that fails to
// start leaves an empty file.
int Driver::openOutput(const std::string& file) {
  if (file == "-") return 1;
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) say("cannot create %s: %s", file.c_str(), strerror(errno));
  return fd;
}

// Reads up to one block; a short last block is padded with zeros.
size_t Driver::fillBlock(int fd, bool* readError) {
  size_t got = 0;
  *readError = false;
  // Loops because a read from a pipe may return less than asked for. With 4096-byte blocks, 5000
  // bytes of input give 4096, then 904 followed by 3192 zeros, then 0 for the end. The result
  // counts real bytes, without the padding.
  while (got < opt_.blockSize) {
    ssize_t n = read(fd, buf_ + got, opt_.blockSize - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      *readError = true;
      // A block that was partly read is returned unpadded here; callers test readError before they
      // look at the count.
      return got;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > 0 && got < opt_.blockSize) memset(buf_ + got, 0, opt_.blockSize - got);
  return got;
}

// Repeats write() until everything is out, since one call may take only part of the data. When it
// returns false errno is still that of the failed write, and callers print it.
bool Driver::writeOut(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// After a block of a backup has gone to the library: the counts, and the stall asked for.
void Driver::blockSent(const std::string& name, size_t got, uint64_t* bytes, uint64_t* blocks) {
  // The library must not keep the block: the database reuses its buffer at once.
  if (opt_.scribble) memset(buf_, 0xee, opt_.blockSize);
  *bytes += got;
  // Counted before the test, so --stall-after 3 stops once the third block has been accepted. The
  // piece then stays open until the process is killed.
  ++*blocks;
  if (opt_.stallAfter && *blocks == opt_.stallAfter) {
    say("backup %s: stalled after %" PRIu64 " blocks", name.c_str(), *blocks);
    for (;;) pause();
  }
}

// After a block of a restore has come: its kept part (--length) to the output, the counts;
// false when the output fails.
bool Driver::blockRead(int fd, const std::string& file, uint64_t* left, uint64_t* bytes, uint64_t* blocks) {
  // Cuts the block to what --length still allows. With a length of 300000 and blocks of 262144,
  // the first keeps 262144 bytes, the second 37856 and later ones none. Those later blocks are
  // still read and counted, so the piece is followed to its end.
  size_t n = static_cast<size_t>(*left < opt_.blockSize ? *left : opt_.blockSize);
  if (!writeOut(fd, buf_, n)) {
    say("cannot write %s: %s", file.c_str(), strerror(errno));
    return false;
  }
  *left -= n;
  *bytes += n;
  ++*blocks;
  return true;
}

// The summary line of a piece, with its time from the first call when asked for.
void Driver::pieceDone(const char* verb, const std::string& name, uint64_t bytes, uint64_t blocks, double t0) {
  char took[64] = "";
  // The CPU figure appears only together with the elapsed time; --cpu alone adds nothing to the
  // line.
  if (opt_.time && opt_.cpu)
    snprintf(took, sizeof took, " in %.6f s, cpu %.6f s", seconds() - t0, cpuSeconds() - cpu0_);
  else if (opt_.time)
    snprintf(took, sizeof took, " in %.6f s", seconds() - t0);
  say("%s %s: %" PRIu64 " bytes in %" PRIu64 " blocks of %" PRIu64 "%s", verb, name.c_str(), bytes, blocks,
      opt_.blockSize, took);
}

// Backs up one piece through the 2.0 table: sbtbackup, sbtwrite2 per block, sbtclose2. With abort
// set, the same blocks are sent and only the flag of the final close differs. Once sbtbackup has
// succeeded, each return path closes the piece, so that the next operation does not find it open.
int Driver::backup2(const std::string& name, const std::string& file, bool abort) {
  bool isStdin = false;
  int fd = openInput(file, &isStdin);
  if (fd < 0) return EXIT_FILE;
  // These locals back the pointers in the item list and live until the function returns, thus
  // through the close of the piece.
  uint64_t dbId = 1, fileType = 1;
  std::vector<char> dbName = cText(opt_.dbName);
  sbtItem_t object[4] = {{OBJ_DB_NAME, dbName.data()}, {OBJ_DB_ID, &dbId}, {OBJ_FILE_TYPE, &fileType},
                         {OBJ_END, nullptr}};
  std::vector<char> piece = cText(name);
  // Taken after the input is open and before the first library call, so that opening the file is
  // not part of the measured span.
  double t0 = seconds();
  cpu0_ = cpuSeconds();
  int rc = result2("sbtbackup", fn_->sbtbackup(ctx_, 0, piece.data(), object, opt_.blockSize,
                                               opt_.maxSize, opt_.copy, opt_.pool));
  if (rc != EXIT_OK) {
    if (!isStdin) close(fd);
    return rc;
  }
  uint64_t bytes = 0, blocks = 0;
  for (;;) {
    bool readError = false;
    size_t got = fillBlock(fd, &readError);
    if (readError) {
      say("cannot read %s: %s", file.c_str(), strerror(errno));
      // The piece is incomplete, so it is aborted and not closed as good. The outcome of the abort
      // is printed if it fails, but the code returned stays that of the read error.
      result2("sbtclose2", fn_->sbtclose2(ctx_, SBTCLOSE2_ABORT));
      if (!isStdin) close(fd);
      return EXIT_FILE;
    }
    // Input that ends on a block boundary adds no padding block. Empty input writes no block at
    // all, and the piece is closed straight after sbtbackup.
    if (got == 0) break;
    rc = result2("sbtwrite2", fn_->sbtwrite2(ctx_, 0, buf_));
    if (rc != EXIT_OK) {
      // Returns the error of the write; a failing abort is printed but does not replace it.
      result2("sbtclose2", fn_->sbtclose2(ctx_, SBTCLOSE2_ABORT));
      if (!isStdin) close(fd);
      return rc;
    }
    blockSent(name, got, &bytes, &blocks);
  }
  if (!isStdin) close(fd);
  rc = result2("sbtclose2", fn_->sbtclose2(ctx_, abort ? SBTCLOSE2_ABORT : 0));
  if (rc != EXIT_OK) return rc;
  pieceDone(abort ? "abort" : "backup", name, bytes, blocks, t0);
  return EXIT_OK;
}

// Restores one piece through the 2.0 table. The reads go on until the library reports the end of
// file, and the piece is closed after whatever ended them. The first problem found decides the
// exit code: one from reading or writing comes before one from sbtclose2.
int Driver::restore2(const std::string& name, const std::string& file) {
  int fd = openOutput(file);
  if (fd < 0) return EXIT_FILE;
  std::vector<char> piece = cText(name);
  double t0 = seconds();
  cpu0_ = cpuSeconds();
  int rc = result2("sbtrestore", fn_->sbtrestore(ctx_, 0, piece.data(), opt_.blockSize));
  if (rc != EXIT_OK) {
    if (fd != 1) close(fd);
    return rc;
  }
  uint64_t bytes = 0, blocks = 0, left = opt_.length;
  int result = EXIT_OK;
  for (;;) {
    // Filling the block beforehand makes data the library fails to deliver show up as 0xee, not as
    // leftovers of the previous block.
    if (opt_.scribble) memset(buf_, 0xee, opt_.blockSize);
    // Not passed through result2(), because -1 is also the normal end of a piece and must not be
    // reported as a failure before the error code is known.
    int r = fn_->sbtread2(ctx_, 0, buf_);
    checkGuards("sbtread2");
    if (r == 0) {
      if (!blockRead(fd, file, &left, &bytes, &blocks)) {
        result = EXIT_FILE;
        break;
      }
      continue;
    }
    if (r != -1) {
      say("sbtread2: returned %d, neither 0 nor -1", r);
      result = EXIT_CONTRACT;
      break;
    }
    // Has to come directly after the failed read, as sbterror describes the latest error. When it
    // is not the end of file, printError() asks sbterror a second time for the text.
    uint64_t code = lastError();
    if (code != SBT_ERROR_EOF) {
      printError("sbtread2");
      result = EXIT_SBT;
      break;
    }
    if (opt_.verbose) printError("sbtread2");
    // The end of file must be repeatable: each extra read has to give -1 with the same code again.
    // The code is fetched only after a -1 and is shown as 0 otherwise.
    for (uint64_t k = 0; k < opt_.readAfterEof; ++k) {
      r = fn_->sbtread2(ctx_, 0, buf_);
      checkGuards("sbtread2");
      code = r == -1 ? lastError() : 0;
      if (r != -1 || code != SBT_ERROR_EOF) {
        say("sbtread2 after the end of file: %d, error %" PRIu64 " instead of -1 and 7504", r, code);
        result = EXIT_CONTRACT;
        break;
      }
    }
    break;
  }
  // close() stands before the test of result, so the file is closed after an earlier failure as
  // well. Its own error is reported only if nothing went wrong before; some write errors first
  // show up here.
  if (fd != 1 && close(fd) != 0 && result == EXIT_OK) {
    say("cannot write %s: %s", file.c_str(), strerror(errno));
    result = EXIT_FILE;
  }
  rc = result2("sbtclose2", fn_->sbtclose2(ctx_, 0));
  if (result != EXIT_OK) return result;
  if (rc != EXIT_OK) return rc;
  pieceDone("restore", name, bytes, blocks, t0);
  return EXIT_OK;
}

// The names as the NULL-terminated list the library takes; the texts live in `store`.
std::vector<char*> nameList(const std::vector<std::string>& names, std::vector<std::vector<char>>* store) {
  // Copies all names first and takes the pointers once the store is complete. The store must
  // outlive the list and stay unchanged while the list is in use. Without names the list is just
  // the final null.
  store->clear();
  for (auto& n : names) {
    store->push_back(cText(n));
  }
  std::vector<char*> list;
  for (auto& s : *store) list.push_back(s.data());
  list.push_back(nullptr);
  return list;
}

std::string timeText(uint64_t secs) {
  time_t t = static_cast<time_t>(secs);
  struct tm tm{};
  char buf[64] = "?";
  // Local time. If the value cannot be converted, the text stays "?".
  if (localtime_r(&t, &tm)) strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Asks about all names in one call and checks the answer while printing it. The answer is a flat
// list in which a NAME item opens the group for one name, in the order asked, with an END item
// closing the whole. Any departure from that is a contract error.
int Driver::info2(const std::vector<std::string>& names) {
  std::vector<std::vector<char>> store;
  std::vector<char*> list = nameList(names, &store);
  sbtItem_t* out = nullptr;
  int rc = result2("sbtinfo2", fn_->sbtinfo2(ctx_, 0, list.data(), &out));
  if (rc != EXIT_OK) return rc;
  if (!out) {
    say("sbtinfo2: 0 without an answer");
    return EXIT_CONTRACT;
  }
  static const char* typeName[] = {"?",       "NAME",  "METHOD", "CREATED",  "EXPIRES",
                                   "LABEL",   "SHARE", "ORDER",  "NOTFOUND", "MGMTCLASS"};
  // Caps the walk at ten items a name plus the end item, 21 for two names, so that a missing END
  // cannot send it through memory without limit. Without names nothing but END is accepted.
  size_t limit = names.size() * 10 + 1;
  size_t nameNo = 0;
  for (size_t i = 0; i < limit; ++i) {
    uint64_t t = out[i].type;
    void* v = out[i].value;
    if (t == INFO_END) {
      // An END that comes early means that some names got no group.
      if (nameNo != names.size()) {
        say("sbtinfo2: answer for %zu of %zu names", nameNo, names.size());
        return EXIT_CONTRACT;
      }
      say("info[%zu] END", i);
      return EXIT_OK;
    }
    if (t < 1 || t > 9) {
      say("sbtinfo2: item %zu has unknown type %" PRIu64, i, t);
      return EXIT_CONTRACT;
    }
    if (t == INFO_NAME) {
      // The name must equal the next one asked for, which catches swapped, repeated and surplus
      // names. The null test comes before the comparison, which reads the text.
      if (nameNo >= names.size() || !v || names[nameNo] != static_cast<const char*>(v)) {
        say("sbtinfo2: item %zu names '%s', expected '%s'", i, v ? static_cast<const char*>(v) : "(null)",
            nameNo < names.size() ? names[nameNo].c_str() : "(the end)");
        return EXIT_CONTRACT;
      }
      ++nameNo;
    } else if (nameNo == 0) {
      say("sbtinfo2: item %zu of type %" PRIu64 " before the first name", i, t);
      return EXIT_CONTRACT;
    }
    // NOTFOUND carries its meaning in the type alone, so it is handled before the check for a
    // value.
    if (t == INFO_NOT_FOUND) {
      say("info[%zu] %s", i, typeName[t]);
      continue;
    }
    if (!v) {
      say("sbtinfo2: item %zu of type %" PRIu64 " has no value", i, t);
      return EXIT_CONTRACT;
    }
    // The type decides how the value pointer is read: 1, 5 and 9 are text, 3 and 4 are times in
    // seconds since 1970, and the remaining 2, 6, 7 are plain numbers.
    switch (t) {
      case 1:
      case 5:
      case 9:
        say("info[%zu] %s '%s'", i, typeName[t], static_cast<const char*>(v));
        break;
      case 3:
      case 4: {
        uint64_t s = *static_cast<uint64_t*>(v);
        say("info[%zu] %s %" PRIu64 " (%s)", i, typeName[t], s, timeText(s).c_str());
        break;
      }
      default:
        say("info[%zu] %s %" PRIu64, i, typeName[t], *static_cast<uint64_t*>(v));
    }
  }
  say("sbtinfo2: no end item within %zu items", limit);
  return EXIT_CONTRACT;
}

// Hands over all names in one call, so there is one result for the whole list; in 1.1 mode each
// name has its own call.
int Driver::remove2(const std::vector<std::string>& names) {
  std::vector<std::vector<char>> store;
  std::vector<char*> list = nameList(names, &store);
  int rc = result2("sbtremove2", fn_->sbtremove2(ctx_, 0, list.data()));
  if (rc == EXIT_OK) say("remove: %zu names", names.size());
  return rc;
}

// ---- SBT 1.1 ------------------------------------------------------------------------------

// bserc after a 1.1 call: cleared on success, set on failure.
int Driver::checkBserc(const char* call, bool failed, const bserc& e) {
  // One field still at the preset value is enough to fail, whatever the call returned. The caller
  // must therefore reset both fields before each call, or an old result would pass as a new one.
  if (e.bsercoer == BSERC_UNSET || e.bsercerrno == BSERC_UNSET) {
    say("%s: bserc not cleared {%d, %d}", call, e.bsercoer, e.bsercerrno);
    return EXIT_CONTRACT;
  }
  if (!failed) {
    if (e.bsercoer != 0 || e.bsercerrno != 0) {
      say("%s: success with bserc {%d, %d}", call, e.bsercoer, e.bsercerrno);
      return EXIT_CONTRACT;
    }
    return EXIT_OK;
  }
  say("%s: -1, bserc {%d, %d}", call, e.bsercoer, e.bsercerrno);
  // A failure needs a reason in at least one field; {0, 0} reads as success and turns the failed
  // call into a contract error.
  if (e.bsercoer == 0 && e.bsercerrno == 0) {
    say("%s: failure with bserc {0, 0}", call);
    return EXIT_CONTRACT;
  }
  return EXIT_SBT;
}

int Driver::reinit11() {
  if (!needInit_ || opt_.noReinit) return EXIT_OK;
  needInit_ = false;
  return init();
}

int Driver::backup11(const std::string& name, const std::string& file) {
  int rc = reinit11();
  if (rc != EXIT_OK) return rc;
  bool isStdin = false;
  int fd = openInput(file, &isStdin);
  if (fd < 0) return EXIT_FILE;
  std::vector<char> piece = cText(name);
  bserc e{BSERC_UNSET, BSERC_UNSET};
  double t0 = seconds();
  cpu0_ = cpuSeconds();
  // -1 marks a failed open; other values are taken as the handle for the writes and the close.
  int h = sbtopen_(&e, piece.data(), opt_.openMode, opt_.blockSize);
  rc = checkBserc("sbtopen", h == -1, e);
  if (h == -1) needInit_ = true;
  uint64_t bytes = 0, blocks = 0;
  while (rc == EXIT_OK) {
    bool readError = false;
    size_t got = fillBlock(fd, &readError);
    if (readError) {
      say("cannot read %s: %s", file.c_str(), strerror(errno));
      rc = EXIT_FILE;
      break;
    }
    if (got == 0) break;
    // Reset for each write, because the zeros of the previous call would hide one that leaves
    // bserc alone.
    e = {BSERC_UNSET, BSERC_UNSET};
    int r = sbtwrite_(&e, h, buf_);
    rc = r == 0 || r == -1 ? checkBserc("sbtwrite", r == -1, e) : EXIT_CONTRACT;
    if (rc != EXIT_OK) break;
    blockSent(name, got, &bytes, &blocks);
  }
  if (!isStdin) close(fd);
  if (rc != EXIT_OK) return rc;
  e = {BSERC_UNSET, BSERC_UNSET};
  int r = sbtclose_(&e, h, opt_.closeFlags);
  // For sbtclose any non-zero result counts as failure, not just -1.
  rc = checkBserc("sbtclose", r != 0, e);
  if (r != 0) needInit_ = true;
  if (rc != EXIT_OK) return rc;
  pieceDone("backup", name, bytes, blocks, t0);
  return EXIT_OK;
}

// The 1.1 counterpart of restore2. The end of data arrives in bserc, so no second call is needed
// to tell it from an error. After the piece the session counts as ended, even when sbtclose
// succeeded, and the next operation starts with sbtinit.
int Driver::restore11(const std::string& name, const std::string& file) {
  int rc = reinit11();
  if (rc != EXIT_OK) return rc;
  int fd = openOutput(file);
  if (fd < 0) return EXIT_FILE;
  std::vector<char> piece = cText(name);
  bserc e{BSERC_UNSET, BSERC_UNSET};
  double t0 = seconds();
  cpu0_ = cpuSeconds();
  // The mode is fixed at 1 here; --open-mode applies to backups only.
  int h = sbtopen_(&e, piece.data(), 1, opt_.blockSize);
  rc = checkBserc("sbtopen", h == -1, e);
  uint64_t bytes = 0, blocks = 0, left = opt_.length;
  bool eod = false;
  while (rc == EXIT_OK) {
    if (opt_.scribble) memset(buf_, 0xee, opt_.blockSize);
    e = {BSERC_UNSET, BSERC_UNSET};
    int r = sbtread_(&e, h, buf_);
    if (r == 0) {
      rc = checkBserc("sbtread", false, e);
      if (rc != EXIT_OK) break;
      if (!blockRead(fd, file, &left, &bytes, &blocks)) {
        rc = EXIT_FILE;
        break;
      }
      continue;
    }
    // Recognised before checkBserc(), which would print the normal end of data as a failure.
    if (r == -1 && e.bsercoer == OER_END_OF_DATA) {
      if (opt_.verbose) say("sbtread: -1, bserc {%d, %d} (end of data)", e.bsercoer, e.bsercerrno);
      eod = true;
      break;
    }
    rc = r == -1 ? checkBserc("sbtread", true, e) : EXIT_CONTRACT;
  }
  // As in restore2, close() is evaluated before rc so that the file is closed in either case.
  if (fd != 1 && close(fd) != 0 && rc == EXIT_OK) {
    say("cannot write %s: %s", file.c_str(), strerror(errno));
    rc = EXIT_FILE;
  }
  // Without a handle there is nothing to close in the library.
  if (h == -1) {
    needInit_ = true;
    return rc;
  }
  if (!eod && rc != EXIT_OK) {
    needInit_ = true;  // a failed read has ended the library's session
    return rc;
  }
  e = {BSERC_UNSET, BSERC_UNSET};
  int r = sbtclose_(&e, h, opt_.closeFlags);
  needInit_ = true;
  int crc = checkBserc("sbtclose", r != 0, e);
  // An earlier error, such as a failed close of the output file, takes precedence over the result
  // of sbtclose.
  if (rc != EXIT_OK) return rc;
  if (crc != EXIT_OK) return crc;
  pieceDone("restore", name, bytes, blocks, t0);
  return EXIT_OK;
}

// One 1.1 call a name, each after a fresh sbtinit: the highest exit code.
int Driver::each11(const std::vector<std::string>& names,
                   int (Driver::*call)(const std::string&, char*)) {
  int result = EXIT_OK;
  for (auto& n : names) {
    // The first name needs no new sbtinit if the session is still fresh; the calls made here set
    // needInit_, so the following names do. A failing sbtinit ends the loop even with
    // --keep-going.
    int rc = reinit11();
    if (rc != EXIT_OK) return rc;
    std::vector<char> piece = cText(n);
    rc = (this->*call)(n, piece.data());
    if (rc > result) result = rc;
    if (rc != EXIT_OK && !opt_.keepGoing) break;
  }
  return result;
}

// Prints the strings that sbtinfo returns for one name. Success shows as a non-null list, not as a
// zero result.
int Driver::infoOne11(const std::string& name, char* piece) {
  bserc e{BSERC_UNSET, BSERC_UNSET};
  char** list = sbtinfo_(&e, piece);
  needInit_ = true;
  int rc = checkBserc("sbtinfo", list == nullptr, e);
  if (rc == EXIT_OK) {
    size_t k = 0;
    // Reads at most 16 pointers. A list must have its null among them, so up to 15 strings are
    // accepted.
    for (; k < 16 && list[k]; ++k) say("info %s: '%s'", name.c_str(), list[k]);
    if (k == 16) {
      say("sbtinfo: list without its NULL end");
      rc = EXIT_CONTRACT;
    }
  }
  return rc;
}

int Driver::removeOne11(const std::string& name, char* piece) {
  bserc e{BSERC_UNSET, BSERC_UNSET};
  int r = sbtremove_(&e, piece);
  needInit_ = true;
  // A result other than 0 and -1 breaks the contract whatever bserc holds.
  int rc = r == 0 || r == -1 ? checkBserc("sbtremove", r == -1, e) : EXIT_CONTRACT;
  if (rc == EXIT_OK) say("remove %s", name.c_str());
  return rc;
}

int Driver::info11(const std::vector<std::string>& names) { return each11(names, &Driver::infoOne11); }

int Driver::remove11(const std::vector<std::string>& names) {
  return each11(names, &Driver::removeOne11);
}

// ---- operations ---------------------------------------------------------------------------

int Driver::runOp(const Op& op) {
  // Sends one operation to the method for the generation in use. parseArgs has already checked the
  // verb and the number of arguments, which is why a[0] is read without a test where a name or
  // text is required.
  const std::vector<std::string>& a = op.args;
  std::string file = a.size() > 1 ? a[1] : "-";
  if (sbt_ == 1) {
    if (op.verb == "backup") return backup11(a[0], file);
    if (op.verb == "restore") return restore11(a[0], file);
    if (op.verb == "info") return info11(a);
    if (op.verb == "remove") return remove11(a);
    // With --sbt auto the generation is unknown while the command line is parsed, so a 2.0-only
    // operation may be refused only here.
    say("%s: no SBT 1.1 form", op.verb.c_str());
    return EXIT_USAGE;
  }
  if (op.verb == "backup" || op.verb == "abort") return backup2(a[0], file, op.verb == "abort");
  if (op.verb == "restore") return restore2(a[0], file);
  if (op.verb == "info") return info2(a);
  if (op.verb == "remove") return remove2(a);
  if (op.verb == "command") {
    std::vector<char> text = cText(a[0]);
    return result2("sbtcommand", fn_->sbtcommand(ctx_, 0, text.data()));
  }
  if (op.verb == "close") {
    uint64_t flags = 0;
    if (!a.empty()) parseNumber(a[0], &flags);
    int rc = result2("sbtclose2", fn_->sbtclose2(ctx_, flags));
    if (rc == EXIT_OK) say("sbtclose2: 0");
    return rc;
  }
  if (op.verb == "error") {
    uint64_t code = 0;
    char* native = nullptr;
    char* utf8 = nullptr;
    int rc = fn_->sbterror(ctx_, 0, &code, &native, &utf8);
    checkGuards("sbterror");
    if (rc != 0) {
      say("sbterror: %d", rc);
      // -1 is a failed call; other non-zero results break the contract. printError() is not used,
      // since it would call the failing sbterror again.
      return rc == -1 ? EXIT_SBT : EXIT_CONTRACT;
    }
    say("sbterror: error %" PRIu64 ": %s", code, native ? native : "(no text)");
    return EXIT_OK;
  }
  return EXIT_USAGE;
}

// Runs a whole channel: load, sbtinit, the setup for the generation, the operations, then sbtend
// for 2.0. Failures up to the allocation of the block return at once; after that the highest code
// is kept and the closing steps are still reached.
int Driver::run(const std::vector<Op>& ops) {
  int rc = load();
  if (rc != EXIT_OK) return rc;
  // Local, yet it lasts as long as the session: reinit11() passes the same pointer to sbtinit
  // again in the middle of the operations.
  std::vector<char> traceName = cText(opt_.traceFile);
  traceName_ = traceName.data();
  rc = init();
  if (rc != EXIT_OK) return rc;
  if (sbt_ == 1) {
    if (!resolve("sbtopen", &sbtopen_) || !resolve("sbtwrite", &sbtwrite_) || !resolve("sbtread", &sbtread_) ||
        !resolve("sbtclose", &sbtclose_) || !resolve("sbtinfo", &sbtinfo_) || !resolve("sbtremove", &sbtremove_))
      return EXIT_LOAD;
  } else {
    // A channel whose sbtinit2 failed is given up; the library has already cleaned up.
    rc = init2();
    if (rc != EXIT_OK) return rc;
  }
  // One page-aligned block, shared by the pieces since they run one after another. It must exist
  // before the first operation.
  if (posix_memalign(reinterpret_cast<void**>(&buf_), 4096, opt_.blockSize) != 0) {
    say("no memory for a block of %" PRIu64 " bytes", opt_.blockSize);
    return EXIT_FILE;
  }
  int result = EXIT_OK;
  for (const Op& op : ops) {
    // Works on a copy with the channel number filled in; the verb is taken as it stands.
    Op mine{op.verb, {}};
    for (auto& s : op.args) mine.args.push_back(forChannel(s, channel_));
    rc = runOp(mine);
    if (opt_.verbose) say("%s -> exit code %d", op.verb.c_str(), rc);
    if (rc > result) result = rc;
    // Without --keep-going the first failure ends the list, but the sbtend below is still called.
    if (rc != EXIT_OK && !opt_.keepGoing) break;
  }
  if (sbt_ == 2) {
    rc = result2("sbtend", fn_->sbtend(ctx_, 0));
    if (rc > result) result = rc;
  }
  free(buf_);
  free(mem_);
  return result;
}

// ---- command line -------------------------------------------------------------------------

int parseArgs(int argc, char** argv, Options* o, std::vector<Op>* ops) {
  // Shared by the lambdas and both loops below. Options come first and end at the first argument
  // that does not start with a dash, at a lone "-" or after "--"; the rest is operations. An
  // option placed after an operation is thus taken as one of its arguments.
  int i = 1;
  // Moves i on to the value, so the loop's own step then goes past it. The option name is passed
  // in before i moves, which keeps it right in the messages.
  auto need = [&](const char* opt) -> const char* {
    if (i + 1 >= argc) {
      fprintf(stderr, "sbtdriver: %s needs a value\n", opt);
      return nullptr;
    }
    return argv[++i];
  };
  auto number = [&](const char* opt, uint64_t* out) -> bool {
    const char* v = need(opt);
    if (!v) return false;
    if (!parseNumber(v, out)) {
      fprintf(stderr, "sbtdriver: %s: not a number: %s\n", opt, v);
      return false;
    }
    return true;
  };
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    std::string a = argv[i];
    uint64_t n = 0;
    const char* v = nullptr;
    if (a == "--") {
      ++i;
      break;
    } else if (a == "-h" || a == "--help") {
      usage(stdout);
      exit(EXIT_OK);
    } else if (a == "-l" || a == "--library") {
      if (!(v = need(argv[i]))) return EXIT_USAGE;
      o->library = v;
    } else if (a == "-b" || a == "--block-size") {
      if (!number(argv[i], &o->blockSize)) return EXIT_USAGE;
      if (o->blockSize == 0 || o->blockSize > (1ull << 30)) {
        fprintf(stderr, "sbtdriver: block size must lie between 1 and 1G\n");
        return EXIT_USAGE;
      }
    } else if (a == "-t" || a == "--trace-level") {
      if (!number(argv[i], &o->traceLevel)) return EXIT_USAGE;
    } else if (a == "-T" || a == "--trace-file") {
      if (!(v = need(argv[i]))) return EXIT_USAGE;
      o->traceFile = v;
    } else if (a == "--client-version") {
      if (!(v = need(argv[i]))) return EXIT_USAGE;
      unsigned ver = 0, rel = 0;
      char extra = 0;
      // The extra %c catches trailing text: "10.2" fills two fields and passes, while "10.2.1"
      // fills three and is refused.
      if (sscanf(v, "%u.%u%c", &ver, &rel, &extra) != 2 || ver > 255 || rel > 255) {
        fprintf(stderr, "sbtdriver: --client-version wants V.R, each 0 to 255\n");
        return EXIT_USAGE;
      }
      // One byte each, which is why both parts are limited to 255: 10.2 becomes 0x0a02.
      o->clientVersion = (ver << 8) | rel;
    } else if (a == "-s" || a == "--sbt") {
      if (!(v = need(argv[i]))) return EXIT_USAGE;
      std::string s = v;
      if (s == "2" || s == "2.0") o->sbt = 2;
      else if (s == "1.1") o->sbt = 1;
      else if (s == "auto") o->sbt = 0;
      else {
        fprintf(stderr, "sbtdriver: --sbt wants 2, 1.1 or auto\n");
        return EXIT_USAGE;
      }
    } else if (a == "-c" || a == "--channels") {
      if (!number(argv[i], &n)) return EXIT_USAGE;
      if (n < 1 || n > 256) {
        fprintf(stderr, "sbtdriver: channels must lie between 1 and 256\n");
        return EXIT_USAGE;
      }
      o->channels = static_cast<int>(n);
    } else if (a == "--ctx-size") {
      if (!number(argv[i], &n) || n == 0) return EXIT_USAGE;
      o->ctxSize = n;
    } else if (a == "--guard") {
      if (!number(argv[i], &n) || n > 65536) return EXIT_USAGE;
      o->guard = n;
    } else if (a == "--db-name") {
      if (!(v = need(argv[i]))) return EXIT_USAGE;
      o->dbName = v;
    } else if (a == "--copy") {
      if (!number(argv[i], &n) || n > UINT32_MAX) return EXIT_USAGE;
      o->copy = static_cast<uint32_t>(n);
    } else if (a == "--pool") {
      if (!number(argv[i], &n) || n > UINT32_MAX) return EXIT_USAGE;
      o->pool = static_cast<uint32_t>(n);
    } else if (a == "--max-size") {
      if (!number(argv[i], &o->maxSize)) return EXIT_USAGE;
    } else if (a == "--length") {
      if (!number(argv[i], &o->length)) return EXIT_USAGE;
    } else if (a == "--read-after-eof") {
      if (!number(argv[i], &o->readAfterEof)) return EXIT_USAGE;
    } else if (a == "--stall-after") {
      if (!number(argv[i], &o->stallAfter)) return EXIT_USAGE;
    } else if (a == "--open-mode") {
      if (!number(argv[i], &o->openMode)) return EXIT_USAGE;
    } else if (a == "--close-flags") {
      if (!number(argv[i], &o->closeFlags)) return EXIT_USAGE;
    } else if (a == "--no-scribble") {
      o->scribble = false;
    } else if (a == "--time") {
      o->time = true;
    } else if (a == "--cpu") {
      o->cpu = true;
    } else if (a == "--no-reinit") {
      o->noReinit = true;
    } else if (a == "-k" || a == "--keep-going") {
      o->keepGoing = true;
    } else if (a == "-v" || a == "--verbose") {
      o->verbose = true;
    } else {
      fprintf(stderr, "sbtdriver: unknown option %s (see --help)\n", argv[i]);
      return EXIT_USAGE;
    }
  }
  for (; i < argc; ++i) {
    if (strcmp(argv[i], "+") == 0) {
      // Opens a new operation only if the current one has a verb, so leading or doubled plus signs
      // add no empty entries.
      if (ops->empty() || !ops->back().verb.empty()) ops->push_back({});
      continue;
    }
    if (ops->empty()) ops->push_back({});
    if (ops->back().verb.empty()) ops->back().verb = argv[i];
    else ops->back().args.push_back(argv[i]);
  }
  // A trailing plus sign leaves one entry without a verb, which is dropped here.
  if (!ops->empty() && ops->back().verb.empty()) ops->pop_back();
  if (ops->empty()) {
    fprintf(stderr, "sbtdriver: no operation (see --help)\n");
    return EXIT_USAGE;
  }
  int stdoutData = 0, stdinData = 0;
  for (auto& op : *ops) {
    // The permitted argument counts of each verb, and whether it exists only in 2.0. runOp relies
    // on the minimum. A new verb needs a row here as well as a branch there.
    struct Shape {
      const char* verb;
      size_t min, max;
      bool only20;
    } shapes[] = {{"backup", 1, 2, false}, {"abort", 1, 2, true},  {"restore", 1, 2, false},
                  {"info", 0, SIZE_MAX, false}, {"remove", 0, SIZE_MAX, false}, {"command", 1, 1, true},
                  {"close", 0, 1, true},  {"error", 0, 0, true}};
    const Shape* s = nullptr;
    for (auto& sh : shapes)
      if (op.verb == sh.verb) s = &sh;
    if (!s) {
      fprintf(stderr, "sbtdriver: unknown operation %s (see --help)\n", op.verb.c_str());
      return EXIT_USAGE;
    }
    if (op.args.size() < s->min || op.args.size() > s->max) {
      fprintf(stderr, "sbtdriver: wrong number of arguments for %s (see --help)\n", op.verb.c_str());
      return EXIT_USAGE;
    }
    if (s->only20 && o->sbt == 1) {
      fprintf(stderr, "sbtdriver: %s has no SBT 1.1 form\n", op.verb.c_str());
      return EXIT_USAGE;
    }
    bool data = op.verb == "backup" || op.verb == "abort" || op.verb == "restore";
    // Counts the pieces that use standard input or output, either by leaving out the file or by
    // naming "-". Channels run at the same time and would mix their data there, so any such piece
    // rules out several channels.
    if (data && (op.args.size() < 2 || op.args[1] == "-")) (op.verb == "restore" ? stdoutData : stdinData)++;
  }
  if (o->channels > 1 && (stdoutData || stdinData)) {
    fprintf(stderr, "sbtdriver: with several channels every piece needs a file of its own\n");
    return EXIT_USAGE;
  }
  // One restore to standard output moves the reports of the whole run to standard error.
  if (stdoutData) gReportFd = 2;
  return EXIT_OK;
}

}  // namespace

// A single channel runs in this process. Several are forked before the library is loaded, so each
// has its own load, session, context and block buffer and shares none of them. The parent drives
// no pieces; it waits for the children and reports the highest code.
int main(int argc, char** argv) {
  Options opt;
  std::vector<Op> ops;
  int rc = parseArgs(argc, argv, &opt, &ops);
  if (rc != EXIT_OK) return rc;
  if (opt.channels == 1) return Driver(opt, 1).run(ops);

  std::vector<pid_t> pids;
  for (int c = 1; c <= opt.channels; ++c) {
    pid_t pid = fork();
    if (pid < 0) {
      say("cannot start channel %d: %s", c, strerror(errno));
      // Channels already started are not stopped: the loop ends, and they are waited for as usual
      // with EXIT_FILE as the lowest possible result.
      rc = EXIT_FILE;
      break;
    }
    if (pid == 0) {
      gPrefix = "[ch " + std::to_string(c) + "] ";
      // Ends the child here, so it does not go on to fork channels itself or wait for its
      // siblings.
      exit(Driver(opt, c).run(ops));
    }
    pids.push_back(pid);
  }
  for (size_t k = 0; k < pids.size(); ++k) {
    int st = 0;
    // Repeats the wait if a signal interrupts it. Children are collected in starting order, so a
    // channel that ends early is reported after those before it.
    while (waitpid(pids[k], &st, 0) < 0 && errno == EINTR) {
    }
    int code;
    if (WIFEXITED(st)) {
      code = WEXITSTATUS(st);
      say("channel %zu: exit code %d", k + 1, code);
    } else {
      // Also the outcome of a channel stopped by --stall-after and then killed. It is the highest
      // code, so it decides the result of the run.
      code = EXIT_SIGNAL;
      say("channel %zu: killed by signal %d", k + 1, WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    }
    if (code > rc) rc = code;
  }
  return rc;
}
