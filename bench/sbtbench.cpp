// kyx_sbtbench: the SBT 2.0 road against its physical limits, measured in one run on one
// filesystem. Each figure is printed with its plain counterpart and the ratio between them:
//
//   backup      the database stand-in backs a piece up through libkyxsbt into the repository,
//               against a plain sequential write of the same bytes with one fsync (dd
//               conv=fsync)
//   restore     the stand-in restores the piece, against a plain sequential read of the same
//               bytes where they lie (the object's data file in the repository)
//   memory      the peak resident memory of a channel at two piece sizes
//   channels    4 and 8 channels backing up at once (the whole run of the stand-in), against
//               as many plain writers at once
//   small       8 channels of 40 one-block 4 KiB pieces (block size 4 KiB), against 8 plain
//               writers of 40 small files each (create, write, fsync, rename, fsync of the
//               directory); and the cost of one such piece on a running channel
//   page cache  what a backup leaves in the page cache of the bytes it wrote
//
//   kyx_sbtbench [--dir DIR] [--mb N] [--repeat N] [--quick]
//
// A piece's time is what the database waits for per piece: the stand-in's own measure from
// the piece's first call (sbtbackup or sbtrestore, the sign-on included) to its sbtclose2.
// Starting a channel (the process, the library's load, sbtinit and sbtinit2) happens once
// per channel, not per piece; the figures of several channels include it.
//
// Both sides of a pair start from the same state: each side removes its output when it is
// timed, and before each side everything is written back (sync), the page cache is dropped
// (as root; else only the files of the figure are evicted), and the source, the programs and
// the catalog are read back into the cache; the small-piece figures are settled by the sync
// alone. The pairs go in ABBA order: plain first in even pairs, library first in odd
// ones. A ratio is plain time / library time of one pair; each figure prints the median of
// the pairs' ratios, their range, and the medians of each order, so that a result that
// depends on the order shows.
//
// DIR (default $TMPDIR, else /tmp) receives a directory of its own, removed at the end; it
// needs about three times N MiB (default 1024) free. --repeat pairs per figure (default 9);
// --quick: 64 MiB pieces, 3 pairs, 8 channels of 10 small pieces (a check that it all runs).
// The driver runs with --no-scribble: like the plain copy, it leaves its block alone between
// calls; both sides move the bytes through a page-aligned buffer. Nothing is asserted: this
// is a measurement, not a test.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kyx_config.h"
#include "testbed/spawn.h"
#include "testbed/testbed_config.h"

extern char** environ;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void die(const std::string& what) {
  fprintf(stderr, "kyx_sbtbench: %s\n", what.c_str());
  exit(1);
}

struct Outcome {
  int status = -1;
  double seconds = 0;
  long maxRssKb = 0;
  std::string out;
};

// Runs argv with extra environment; output merged and kept; peak RSS from wait4.
Outcome run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::string& cwd, const std::string& input = "") {
  Outcome o;
  double t0 = now();
  int fd = -1;
  const char* failed = "";
  pid_t pid = testbed::spawn(argv, env, cwd, input, &fd, &failed);
  if (pid < 0) die(failed);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    o.out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  int st = 0;
  struct rusage ru {};
  while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
  }
  o.seconds = now() - t0;
  o.maxRssKb = ru.ru_maxrss;
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return o;
}

void fillPattern(char* p, size_t n, uint64_t* x) {
  for (size_t i = 0; i + 8 <= n; i += 8) {
    *x ^= *x << 13;
    *x ^= *x >> 7;
    *x ^= *x << 17;
    memcpy(p + i, x, 8);
  }
}

void makeFile(const std::string& path, uint64_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) die("cannot create " + path);
  std::vector<char> buf(1 << 20);
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (uint64_t left = size; left > 0;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
    fillPattern(buf.data(), buf.size(), &x);
    if (write(fd, buf.data(), n) != static_cast<ssize_t>(n)) die("cannot write " + path);
    left -= n;
  }
  if (fsync(fd) != 0 || close(fd) != 0) die("cannot write " + path);
}

// Reads a whole file in blocks; returns the bytes read (brings it into the page cache).
// A page-aligned buffer, as dd's and the database stand-in's are: the kernel copies into
// a misaligned one measurably slower, which would favour one side.
struct PageBuffer {
  char* p = nullptr;
  explicit PageBuffer(size_t n) {
    if (posix_memalign(reinterpret_cast<void**>(&p), 4096, n) != 0) die("no memory for a buffer");
  }
  ~PageBuffer() { free(p); }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  char* data() const { return p; }
};

uint64_t readAll(const std::string& path, size_t block) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + path);
  PageBuffer buf(block);
  uint64_t total = 0;
  ssize_t n;
  while ((n = read(fd, buf.data(), block)) > 0) total += static_cast<uint64_t>(n);
  close(fd);
  return total;
}

// Drops a file's pages from the page cache (written back first), so that the next read
// comes from the disk; no privileges needed.
void evict(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// The regular file below dir with the greatest name: the newest object's data file, as
// object ids only grow.
std::string newestFile(const std::string& dir) {
  std::string best, bestName;
  DIR* d = opendir(dir.c_str());
  if (!d) die("cannot read " + dir);
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string p = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    std::string cand = S_ISDIR(st.st_mode) ? newestFile(p) : S_ISREG(st.st_mode) ? p : "";
    std::string name = cand.substr(cand.rfind('/') + 1);
    if (!cand.empty() && name > bestName) {
      best = cand;
      bestName = name;
    }
  }
  closedir(d);
  return best;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The plain counterpart of a backup: the source read block by block and written to a new
// file, then one fsync.
void plainCopy(const std::string& src, const std::string& dst, size_t block) {
  int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
  int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0) die("cannot open " + src + " or " + dst);
  PageBuffer buf(block);
  ssize_t n;
  while ((n = read(in, buf.data(), block)) > 0)
    if (write(out, buf.data(), static_cast<size_t>(n)) != n) die("cannot write " + dst);
  if (fsync(out) != 0) die("cannot fsync " + dst);
  close(in);
  close(out);
}

// The plain counterpart of a small piece that a 0 from its close leaves on the disk under
// its name: written under a temporary name, fsync, renamed, the directory's fsync.
void plainSmall(const std::string& src, const std::string& dir, const std::string& name) {
  std::string tmp = dir + "/." + name;
  plainCopy(src, tmp, 4096);
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || rename(tmp.c_str(), (dir + "/" + name).c_str()) != 0 || fsync(d) != 0) die("cannot rename " + tmp);
  close(d);
}

// The bytes of a file that sit in the page cache.
uint64_t residentBytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) die("cannot open " + path);
  uint64_t resident = 0;
  if (st.st_size > 0) {
    size_t len = static_cast<size_t>(st.st_size), page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) die("cannot map " + path);
    std::vector<unsigned char> vec((len + page - 1) / page);
    if (mincore(p, len, vec.data()) != 0) die("mincore failed on " + path);
    for (unsigned char c : vec) resident += (c & 1) ? page : 0;
    munmap(p, len);
  }
  close(fd);
  return std::min<uint64_t>(resident, static_cast<uint64_t>(st.st_size));
}

// Writes everything back and drops the page cache; false when not allowed (not root).
bool dropCaches() {
  sync();
  int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, "3\n", 2) == 2;
  close(fd);
  return ok;
}

// Runs n children at once, each doing work(channel); the seconds until the last one ends.
double forked(int n, const std::function<void(int)>& work) {
  double t0 = now();
  std::vector<pid_t> kids;
  for (int c = 1; c <= n; ++c) {
    pid_t pid = fork();
    if (pid < 0) die("cannot fork");
    if (pid == 0) {
      work(c);
      _exit(0);
    }
    kids.push_back(pid);
  }
  bool ok = true;
  for (pid_t k : kids) {
    int st = 0;
    ok = waitpid(k, &st, 0) == k && WIFEXITED(st) && WEXITSTATUS(st) == 0 && ok;
  }
  if (!ok) die("a plain writer failed");
  return now() - t0;
}

// The pairs of one figure: the plain and the library times, and which went first.
struct Pairs {
  std::vector<double> plain, lib;
  std::vector<bool> plainFirst;
  std::vector<double> plainCpu, libCpu;  // CPU seconds of each side, where measured
};

// The CPU seconds (user and system) this process has used.
double cpuNow() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return tv(ru.ru_utime) + tv(ru.ru_stime);
}

// A CPU-bound load on every core: one spinning process each, for at most `bound` seconds
// (they end themselves should the benchmark die), until stop().
struct Load {
  std::vector<pid_t> pids;
  void start(int n, unsigned bound) {
    for (int i = 0; i < n; ++i) {
      pid_t p = fork();
      if (p < 0) die("cannot fork a load");
      if (p == 0) {
        alarm(bound);
        for (volatile uint64_t x = 0;; x = x + 1) {
        }
      }
      pids.push_back(p);
    }
  }
  void stop() {
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids)
      while (waitpid(p, nullptr, 0) < 0 && errno == EINTR) {
      }
    pids.clear();
  }
  ~Load() { stop(); }
};

// The CPUs this process may run on.
std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) die("sched_getaffinity failed");
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// Runs this process, and the processes it starts, on `cpus` only.
void runOn(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) die("sched_setaffinity failed");
}

struct Bench {
  std::string root, repo, api, pw, log, work, optFile;
  uint64_t size = 1ull << 30;
  int repeat = 9;
  int smallPieces = 40;
  bool dropOk = false;
  int seq = 0;
  int pinCpu = -1;        // the CPU of the pinned figures (default: the last one allowed)
  double lastCpu = -1;    // the CPU seconds of the side that ran last, when it measured them

  std::map<std::string, std::string> env() const {
    return {{"KYXO_OPTFILE", optFile},   {"LD_LIBRARY_PATH", KYX_API_DIR}, {"ORACLE_HOME", KYX_TEST_ORACLE_HOME},
            {"QELAPI_FAULTPLAN", ""},    {"KYX_ORACLE", ""},               {"LANG", "C"}};
  }

  void options(const std::string& extra) const {
    std::ofstream(optFile) << "QELI_DIR " << api << "\nQELI_LOG " << log << "\nQELI_ORC_DIR " << KYX_AGENT_DIR
                           << "\nKYXO_NODE BENCH\nKYXO_PSWDPATH " << pw << "\n"
                           << extra;
  }

  void setUp(const std::string& base) {
    std::string tmpl = base + "/kyx-sbtbench-XXXXXX";
    if (!mkdtemp(&tmpl[0])) die("cannot create a directory in " + base);
    root = tmpl;
    repo = root + "/repo";
    api = root + "/api";
    pw = root + "/pw";
    log = root + "/log";
    work = root + "/work";
    optFile = root + "/kyxo.opt";
    for (auto& d : {api, pw, log, work}) mkdir(d.c_str(), 0700);
    std::ofstream(api + "/qelclient.opt") << "REPOSITORY " << repo << "\nNODENAME BENCH\nPASSWORDDIR " << pw << "\n";
    if (run({QELADMIN_PATH, "-r", repo, "create"}, {}, "").status != 0) die("qeladmin create failed");
    if (run({QELADMIN_PATH, "-r", repo, "register-node", "BENCH", "--password-stdin"}, {}, "", "bench-pw\n").status)
      die("qeladmin register-node failed");
    Outcome p = run({PWFILE_PATH, api, "BENCH", pw}, {{"LD_LIBRARY_PATH", KYX_API_DIR}}, "", "bench-pw\n");
    if (p.status != 0) die("kyx_pwfile failed: " + p.out);
    options("");
    dropOk = dropCaches();
  }

  Outcome driver(std::vector<std::string> args) const {
    args.insert(args.begin(), {SBTDRIVER_PATH, "-l", KYXSBT_PATH});
    Outcome o = run(args, env(), work);
    if (o.status != 0) die("the driver failed:\n" + o.out);
    return o;
  }

  // The seconds the stand-in gives for its last piece (--time): from the piece's first call
  // to its close.
  static double pieceSeconds(const Outcome& o) {
    size_t at = o.out.rfind(" in ");
    size_t end = o.out.find(" s", at == std::string::npos ? 0 : at + 4);
    if (at == std::string::npos || end == std::string::npos) die("no time in the driver's report:\n" + o.out);
    return std::strtod(o.out.c_str() + at + 4, nullptr);
  }

  double timedPiece(const std::vector<std::string>& args) const {
    std::vector<std::string> a = {"--time"};
    a.insert(a.end(), args.begin(), args.end());
    return pieceSeconds(driver(a));
  }

  // The same with the piece's CPU seconds in lastCpu.
  double timedPieceCpu(const std::vector<std::string>& args) {
    std::vector<std::string> a = {"--time", "--cpu"};
    a.insert(a.end(), args.begin(), args.end());
    Outcome o = driver(a);
    size_t at = o.out.rfind(", cpu ");
    if (at == std::string::npos) die("no CPU time in the driver's report:\n" + o.out);
    lastCpu = std::strtod(o.out.c_str() + at + 6, nullptr);
    return pieceSeconds(o);
  }

  std::string piece() { return "bench" + std::to_string(++seq); }

  void removePiece(const std::string& name) const { driver({"remove", name}); }

  // Before a side of the small-piece figures: all written back, nothing dropped (dropping
  // the cache would time the reload of the repository's directories and catalog, which a
  // database host keeps cached, against the plain side's one directory).
  void settleSmall() const { sync(); }

  // The same state before each side: all written back, the page cache dropped (else the
  // given files evicted), the source read back into the cache. What a database host keeps
  // cached comes back too: the programs and libraries (an untimed start of the driver) and
  // the catalog.
  void settle(const std::string& src, const std::vector<std::string>& files = {}) const {
    sync();
    if (dropOk && dropCaches()) {
      driver({"command", "x"});
      for (const char* f : {"/catalog.db", "/catalog.db-wal", "/catalog.db-shm"})
        if (access((repo + f).c_str(), R_OK) == 0) readAll(repo + f, 1 << 20);
    } else {
      for (const std::string& f : files) evict(f);
    }
    if (!src.empty()) readAll(src, 1 << 20);
  }

  // `repeat` pairs in ABBA order; each side is settled before it runs and removes its own
  // output after it is timed.
  Pairs pairs(const std::function<void()>& settleSide, const std::function<double()>& plain,
              const std::function<double()>& lib) {
    Pairs p;
    for (int i = 0; i < repeat; ++i) {
      bool plainFirst = i % 2 == 0;
      for (int side = 0; side < 2; ++side) {
        settleSide();
        lastCpu = -1;
        bool plainSide = (side == 0) == plainFirst;
        if (plainSide) p.plain.push_back(plain());
        else p.lib.push_back(lib());
        if (lastCpu >= 0) (plainSide ? p.plainCpu : p.libCpu).push_back(lastCpu);
      }
      p.plainFirst.push_back(plainFirst);
    }
    return p;
  }

  // One figure: each side's median (a rate when bytes > 0, else milliseconds), and the
  // ratio plain/library: the median of the pairs, their range, the median of each order.
  void line(const std::string& what, uint64_t bytes, const Pairs& p, double target) const {
    std::vector<double> ratios, first[2];
    for (size_t i = 0; i < p.plain.size() && i < p.lib.size(); ++i) {
      double r = p.plain[i] / p.lib[i];
      ratios.push_back(r);
      first[p.plainFirst[i] ? 0 : 1].push_back(r);
    }
    double r = median(ratios);
    auto mm = std::minmax_element(ratios.begin(), ratios.end());
    if (bytes > 0)
      printf("%-30s plain %8.1f MiB/s  library %8.1f MiB/s", what.c_str(), mibs(bytes, median(p.plain)),
             mibs(bytes, median(p.lib)));
    else
      printf("%-30s plain %8.2f ms     library %8.2f ms    ", what.c_str(), median(p.plain) * 1e3,
             median(p.lib) * 1e3);
    printf("  ratio %.3f [%.3f-%.3f] plain first %.3f, library first %.3f", r, *mm.first, *mm.second,
           median(first[0]), median(first[1]));
    if (target > 0) printf("  (target %.2f%s)", target, r >= target ? "" : ", SHORT");
    printf("\n");
    if (!p.plainCpu.empty() && p.plainCpu.size() == p.libCpu.size()) {
      // CPU seconds: the library's against the plain read's, pair by pair.
      std::vector<double> cr;
      for (size_t i = 0; i < p.plainCpu.size(); ++i) cr.push_back(p.libCpu[i] / std::max(p.plainCpu[i], 1e-6));
      auto cm = std::minmax_element(cr.begin(), cr.end());
      double c = median(cr);
      printf("%-30s cpu   %8.1f ms     library %8.1f ms      cpu library/plain %.3f [%.3f-%.3f]  (target 1.30%s)\n",
             "", median(p.plainCpu) * 1e3, median(p.libCpu) * 1e3, c, *cm.first, *cm.second,
             c <= 1.3 ? "" : ", OVER");
    }
    fflush(stdout);
  }

  double mibs(uint64_t bytes, double s) const { return static_cast<double>(bytes) / 1048576.0 / s; }

  // Backups, then restores of one stored piece: from the disk (the page cache dropped before
  // each side) and from the page cache (the file read into it before each side).
  void throughput(size_t block, const std::string& src) {
    std::string bs = std::to_string(block);
    std::string dst = root + "/plain.out";
    Pairs w = pairs([&] { settle(src, {dst}); },
                    [&] {
                      double t0 = now();
                      plainCopy(src, dst, block);
                      double t = now() - t0;
                      unlink(dst.c_str());
                      return t;
                    },
                    [&] {
                      std::string name = piece();
                      double t = timedPiece({"--no-scribble", "-b", bs, "backup", name, src});
                      removePiece(name);
                      return t;
                    });
    std::string name = piece();
    driver({"--no-scribble", "-b", bs, "backup", name, src});
    // Both sides read the same bytes where they lie: the plain read takes the object's own
    // data file in the repository. One untimed read first, so that whatever caches below the
    // filesystem (a virtual disk's host) hold the same for both sides.
    std::string stored = newestFile(repo + "/data");
    settle("", {stored});
    readAll(stored, block);
    auto plainRead = [&] {
      double t0 = now(), c0 = cpuNow();
      readAll(stored, block);
      double t = now() - t0;
      lastCpu = cpuNow() - c0;
      return t;
    };
    auto libRead = [&] { return timedPieceCpu({"--no-scribble", "-b", bs, "restore", name, "/dev/null"}); };
    std::string k = std::to_string(block >> 10) + " KiB blocks";
    line("backup, " + k, size, w, 0.9);
    // Restores idle, pinned to one core (as in a container with a CPU limit), and with every
    // core busy (a spinning process on each, both sides competing with it).
    const std::vector<int> cpus = allowedCpus();
    const int pin = pinCpu >= 0 ? pinCpu : cpus.back();
    for (const char* cond : {"idle", "pinned", "busy"}) {
      std::string c = cond;
      Load load;
      if (c == "pinned") runOn({pin});
      if (c == "busy") load.start(static_cast<int>(cpus.size()), 900);
      Pairs r = pairs([&] { settle("", {stored}); }, plainRead, libRead);
      Pairs cached = pairs(
          [&] {
            settle("", {stored});
            readAll(stored, block);
          },
          plainRead, libRead);
      load.stop();
      runOn(cpus);
      std::string how = c == "idle" ? "" : c == "pinned" ? ", pinned to CPU " + std::to_string(pin) : ", every core busy";
      line("restore, " + k + how, size, r, 0.95);
      line("restore cached, " + k + how, size, cached, 0.8);
    }
    removePiece(name);
  }

  void memory(const std::string& src) {
    std::string small = root + "/small.src";
    uint64_t smallSize = 64ull << 20;
    makeFile(small, smallSize);
    std::string a = piece(), b = piece();
    long rssSmall = driver({"-b", "1M", "backup", a, small}).maxRssKb;
    long rssLarge = driver({"-b", "1M", "backup", b, src}).maxRssKb;
    long restSmall = driver({"-b", "1M", "restore", a, "/dev/null"}).maxRssKb;
    long restLarge = driver({"-b", "1M", "restore", b, "/dev/null"}).maxRssKb;
    removePiece(a);
    removePiece(b);
    unlink(small.c_str());
    printf("%-30s %4llu MiB piece %7ld KiB   %4llu MiB piece %7ld KiB   ratio %.3f (flat: 1.00)\n",
           "peak RSS of a backup", static_cast<unsigned long long>(smallSize >> 20), rssSmall,
           static_cast<unsigned long long>(size >> 20), rssLarge, static_cast<double>(rssLarge) / rssSmall);
    printf("%-30s %4llu MiB piece %7ld KiB   %4llu MiB piece %7ld KiB   ratio %.3f (flat: 1.00)\n",
           "peak RSS of a restore", static_cast<unsigned long long>(smallSize >> 20), restSmall,
           static_cast<unsigned long long>(size >> 20), restLarge, static_cast<double>(restLarge) / restSmall);
    fflush(stdout);
  }

  // n channels of size/4 each against n plain writers.
  void channels(int n) {
    uint64_t each = size / 4;
    std::string src = root + "/quarter.src";
    makeFile(src, each);
    auto out = [&](int c) { return root + "/plain" + std::to_string(c); };
    std::vector<std::string> outs;
    for (int c = 1; c <= n; ++c) outs.push_back(out(c));
    std::string ch = std::to_string(n);
    Pairs p = pairs([&] { settle(src, outs); },
                    [&] {
                      double t = forked(n, [&](int c) { plainCopy(src, out(c), 256 << 10); });
                      for (const std::string& o : outs) unlink(o.c_str());
                      return t;
                    },
                    [&] {
                      std::string name = piece() + "-%c";
                      double t = driver({"--no-scribble", "-c", ch, "-b", "256K", "backup", name, src}).seconds;
                      driver({"-c", ch, "remove", name});
                      return t;
                    });
    unlink(src.c_str());
    line(ch + " channels x " + std::to_string(each >> 20) + " MiB", n * each, p, 0.9);
  }

  // Small pieces, with the size probe off: 8 channels of `smallPieces` each, then one on one
  // channel, each a single 4 KiB block at a 4 KiB block size.
  void small() {
    options("KYXO_TEST_FLAGS ORCPROTECTSIZE\n");
    std::string src = root + "/tiny.src", dir = root + "/tiny";
    makeFile(src, 4096);
    const int n = 8;
    // The plain writers keep each channel's files in a directory of its own, as a plain
    // implementation would: the syncs of one directory queue behind each other.
    auto channelDir = [&](int c) { return dir + "/" + std::to_string(c); };
    auto clearDir = [&] {
      std::string cmd = "rm -rf '" + dir + "' && mkdir -m 700 '" + dir + "'";
      if (system(cmd.c_str()) != 0) die("cannot empty " + dir);
      for (int c = 1; c <= n; ++c) mkdir(channelDir(c).c_str(), 0700);
    };
    clearDir();
    Pairs many = pairs([&] { settleSmall(); },
                       [&] {
                         double t = forked(n, [&](int c) {
                           for (int i = 0; i < smallPieces; ++i)
                             plainSmall(src, channelDir(c), std::to_string(i));
                         });
                         clearDir();
                         return t;
                       },
                       [&] {
                         std::string base = piece() + "-%c-";
                         std::vector<std::string> args = {"--no-scribble", "-c", std::to_string(n), "-b", "4K"};
                         std::vector<std::string> names;
                         for (int i = 0; i < smallPieces; ++i) {
                           if (i) args.push_back("+");
                           names.push_back(base + std::to_string(i));
                           args.insert(args.end(), {"backup", names.back(), src});
                         }
                         double t = driver(args).seconds;
                         names.insert(names.begin(), {"-c", std::to_string(n), "remove"});
                         driver(names);
                         return t;
                       });
    line(std::to_string(n) + " channels x " + std::to_string(smallPieces) + " 4 KiB pieces", 0, many, 0.5);
    // One piece on a running channel: the median of the pieces after a channel's first, in
    // a run of kRun; the first piece (the sign-on's first hash, the catalog's first open in
    // the process) and the start of the channel are shown apart.
    const int kRun = 10;
    std::vector<double> first, whole;
    Pairs one = pairs([&] { settleSmall(); },
                      [&] {
                        std::vector<double> t;
                        for (int i = 0; i < kRun; ++i) {
                          double t0 = now();
                          plainSmall(src, dir, "one" + std::to_string(i));
                          t.push_back(now() - t0);
                        }
                        clearDir();
                        return median(t);
                      },
                      [&] {
                        std::string base = piece() + "-";
                        std::vector<std::string> args = {"--time", "--no-scribble", "-b", "4K"}, names = {"remove"};
                        for (int i = 0; i < kRun; ++i) {
                          if (i) args.push_back("+");
                          names.push_back(base + std::to_string(i));
                          args.insert(args.end(), {"backup", names.back(), src});
                        }
                        Outcome o = driver(args);
                        std::vector<double> t;
                        size_t from = 0;
                        for (size_t eol; (eol = o.out.find('\n', from)) != std::string::npos; from = eol + 1) {
                          std::string ln = o.out.substr(from, eol - from);
                          size_t at = ln.rfind(" in ");
                          if (ln.compare(0, 7, "backup ") == 0 && at != std::string::npos)
                            t.push_back(std::strtod(ln.c_str() + at + 4, nullptr));
                        }
                        if (t.size() != static_cast<size_t>(kRun)) die("no times in the driver's report:\n" + o.out);
                        first.push_back(t[0]);
                        whole.push_back(o.seconds);
                        driver(names);
                        return median(std::vector<double>(t.begin() + 1, t.end()));
                      });
    line("one 4 KiB piece, running channel", 0, one, 0);
    std::vector<double> bare;
    for (int i = 0; i < 5; ++i) bare.push_back(driver({"command", "x"}).seconds);
    printf("%-30s library %.2f ms beyond the plain piece; a channel's first piece %.2f ms; a channel of %d "
           "pieces %.2f ms (its start alone: %.2f ms)\n",
           "", (median(one.lib) - median(one.plain)) * 1e3, median(first) * 1e3, kRun, median(whole) * 1e3,
           median(bare) * 1e3);
    fflush(stdout);
    unlink(src.c_str());
    options("");
  }

  // What a backup of the whole piece leaves in the page cache of the bytes it wrote.
  void pageCache(const std::string& src) {
    std::string dst = root + "/plain.out";
    std::vector<double> plain, lib;
    int n = std::max(3, repeat / 3);
    for (int i = 0; i < n; ++i) {
      settle(src, {dst});
      plainCopy(src, dst, 256 << 10);
      plain.push_back(static_cast<double>(residentBytes(dst)) / 1048576.0);
      unlink(dst.c_str());
      settle(src);
      std::string name = piece();
      driver({"--no-scribble", "-b", "256K", "backup", name, src});
      lib.push_back(static_cast<double>(residentBytes(newestFile(repo + "/data"))) / 1048576.0);
      removePiece(name);
    }
    auto range = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      char b[64];
      snprintf(b, sizeof b, "%.1f-%.1f MiB", v.front(), v.back());
      return std::string(b);
    };
    printf("%-30s plain %s   library %s   of %llu MiB written\n", "page cache left by a backup",
           range(plain).c_str(), range(lib).c_str(), static_cast<unsigned long long>(size >> 20));
    fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  Bench b;
  std::string only;  // the figures to run, ",a,b,"; empty: all
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else if (a == "--mb" && i + 1 < argc) b.size = std::strtoull(argv[++i], nullptr, 10) << 20;
    else if (a == "--repeat" && i + 1 < argc) b.repeat = std::max(1, atoi(argv[++i]));
    else if (a == "--pin" && i + 1 < argc) b.pinCpu = atoi(argv[++i]);
    else if (a == "--only" && i + 1 < argc) only = "," + std::string(argv[++i]) + ",";
    else if (a == "--quick") {
      b.size = 64ull << 20;
      b.repeat = 3;
      b.smallPieces = 10;
    } else {
      fprintf(stderr,
              "usage: kyx_sbtbench [--dir DIR] [--mb N] [--repeat N] [--quick] [--pin CPU]\n"
              "                    [--only throughput,memory,channels,small,pagecache]\n");
      return 1;
    }
  }
  if (b.size < (8ull << 20)) die("--mb must be at least 8");
  b.setUp(base);
  printf("kyx_sbtbench: %llu MiB pieces in %s, %d pairs a figure; page cache %s before each side\n",
         static_cast<unsigned long long>(b.size >> 20), b.root.c_str(), b.repeat,
         b.dropOk ? "dropped" : "not dropped (not root: the figure's files evicted)");
  auto want = [&](const char* figure) { return only.empty() || only.find("," + std::string(figure) + ",") != std::string::npos; };
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) printf("load average at the start: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::string src = b.root + "/piece.src";
  makeFile(src, b.size);
  if (want("throughput")) {
    b.throughput(256 << 10, src);
    b.throughput(1 << 20, src);
  }
  if (want("memory")) b.memory(src);
  if (want("channels")) {
    b.channels(4);
    b.channels(8);
  }
  if (want("small")) b.small();
  if (want("pagecache")) b.pageCache(src);
  if (getloadavg(load, 3) == 3) printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  std::string cmd = "rm -rf '" + b.root + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", b.root.c_str());
  return 0;
}
