// kyx_sbtbench: the SBT 2.0 road against its physical limits, measured in one run on one
// filesystem. Each figure is printed with its plain counterpart and the ratio between them:
//
//   backup    the database stand-in backs a piece up through libkyxsbt into the repository,
//             against a plain sequential write of the same bytes followed by one fsync
//   restore   the stand-in restores the piece, against a plain sequential read of the same
//             bytes where they lie (the object's data file in the repository)
//   memory    the peak resident memory of a channel at two piece sizes
//   channels  four channels backing up at once (the whole run of the stand-in), against
//             four plain writers at once
//   small     the fixed cost of one small piece (sign-on to commit, size probe off),
//             against writing one small file with one fsync
//
//   kyx_sbtbench [--dir DIR] [--mb N] [--repeat N]
//
// A piece's time is what the database waits for per piece: the stand-in's own measure from
// the piece's first call (sbtbackup or sbtrestore, the sign-on included) to its sbtclose2.
// Starting a channel (the process, the library's load, sbtinit and sbtinit2) happens once
// per channel, not per piece; the small-piece figure shows it as well.
//
// DIR (default $TMPDIR, else /tmp) receives a directory of its own, removed at the end; it
// needs about three times N MiB (default 1024) free. Each timed figure is the median of
// --repeat runs (default 9), the plain and the library runs taking turns; a ratio is the
// median of the ratios of the runs taken side by side. "restore" reads from the disk (the
// file dropped from the page cache before each side), "restore cached" from the page cache;
// the source of a backup is cached for both sides. The driver runs with --no-scribble: like
// the plain copy, it leaves its block alone between calls.
// Nothing is asserted: this is a measurement, not a test.
#include <dirent.h>
#include <fcntl.h>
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
uint64_t readAll(const std::string& path, size_t block) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open " + path);
  std::vector<char> buf(block);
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
  std::vector<char> buf(block);
  ssize_t n;
  while ((n = read(in, buf.data(), block)) > 0)
    if (write(out, buf.data(), static_cast<size_t>(n)) != n) die("cannot write " + dst);
  if (fsync(out) != 0) die("cannot fsync " + dst);
  close(in);
  close(out);
}

struct Bench {
  std::string root, repo, api, pw, log, work, optFile;
  uint64_t size = 1ull << 30;
  int repeat = 9;
  int seq = 0;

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

  std::string piece() { return "bench" + std::to_string(++seq); }

  void removePiece(const std::string& name) const { driver({"remove", name}); }

  // One throughput figure from the times of runs taken side by side: each side's median rate
  // and, as the ratio, the median of the runs' own ratios (a pair shares the machine's mood).
  void line(const char* what, uint64_t bytes, const std::vector<double>& plain, const std::vector<double>& lib,
            double target) const {
    std::vector<double> ratios;
    for (size_t i = 0; i < plain.size() && i < lib.size(); ++i) ratios.push_back(plain[i] / lib[i]);
    double r = median(ratios);
    printf("%-28s plain %9.1f MiB/s   library %9.1f MiB/s   ratio %.3f", what, mibs(bytes, median(plain)),
           mibs(bytes, median(lib)), r);
    if (target > 0) printf("   (target %.2f%s)", target, r >= target ? "" : ", SHORT");
    printf("\n");
    fflush(stdout);
  }

  double mibs(uint64_t bytes, double s) const { return static_cast<double>(bytes) / 1048576.0 / s; }

  // Backups first, then restores of the last piece twice: from the disk (the file dropped
  // from the page cache before each side) and from the page cache. The source stays cached
  // for both sides. The restores run apart from the backups, so that the write-back the
  // backups leave behind does not fall on one side of a pair.
  void throughput(size_t block, const std::string& src) {
    std::string bs = std::to_string(block);
    std::vector<double> plainW, libW, plainR, libR, plainC, libC;
    std::string dst = root + "/plain.out", name;
    for (int i = 0; i < repeat; ++i) {
      if (!name.empty()) removePiece(name);
      name = piece();
      for (int side = 0; side < 2; ++side) {  // plain and library take turns at going first
        sync();
        if ((side == 0) == (i % 2 == 0)) {
          double t0 = now();
          plainCopy(src, dst, block);
          plainW.push_back(now() - t0);
        } else {
          libW.push_back(timedPiece({"--no-scribble", "-b", bs, "backup", name, src}));
        }
      }
      unlink(dst.c_str());
    }
    sync();
    // Both sides read the same bytes where they lie: the plain read takes the object's own
    // data file in the repository. An untimed read first, so that whatever caches below the
    // filesystem (a virtual disk's host) hold the same for both sides.
    std::string stored = newestFile(repo + "/data");
    evict(stored);
    readAll(stored, block);
    auto plainRead = [&] {
      double t0 = now();
      readAll(stored, block);
      return now() - t0;
    };
    auto libRead = [&] { return timedPiece({"--no-scribble", "-b", bs, "restore", name, "/dev/null"}); };
    for (int pass = 0; pass < 2; ++pass) {  // from the disk, then from the page cache
      std::vector<double>& p = pass == 0 ? plainR : plainC;
      std::vector<double>& l = pass == 0 ? libR : libC;
      for (int i = 0; i < repeat; ++i) {
        for (int side = 0; side < 2; ++side) {
          if (pass == 0) evict(stored);
          if ((side == 0) == (i % 2 == 0)) p.push_back(plainRead());
          else l.push_back(libRead());
        }
      }
    }
    removePiece(name);
    std::string k = std::to_string(block >> 10) + " KiB blocks";
    line(("backup, " + k).c_str(), size, plainW, libW, 0.9);
    line(("restore, " + k).c_str(), size, plainR, libR, 0.9);
    line(("restore cached, " + k).c_str(), size, plainC, libC, 0);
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
    printf("%-28s %4llu MiB piece %7ld KiB   %4llu MiB piece %7ld KiB   ratio %.3f (flat: 1.00)\n",
           "peak RSS of a backup", static_cast<unsigned long long>(smallSize >> 20), rssSmall,
           static_cast<unsigned long long>(size >> 20), rssLarge, static_cast<double>(rssLarge) / rssSmall);
    printf("%-28s %4llu MiB piece %7ld KiB   %4llu MiB piece %7ld KiB   ratio %.3f (flat: 1.00)\n",
           "peak RSS of a restore", static_cast<unsigned long long>(smallSize >> 20), restSmall,
           static_cast<unsigned long long>(size >> 20), restLarge, static_cast<double>(restLarge) / restSmall);
    fflush(stdout);
  }

  void channels() {
    uint64_t each = size / 4;
    std::string src = root + "/quarter.src";
    makeFile(src, each);
    readAll(src, 1 << 20);
    std::vector<double> plain, lib;
    for (int i = 0; i < repeat; ++i) {
      sync();
      double t0 = now();
      std::vector<pid_t> kids;
      for (int c = 0; c < 4; ++c) {
        pid_t pid = fork();
        if (pid == 0) {
          plainCopy(src, root + "/plain" + std::to_string(c), 256 << 10);
          _exit(0);
        }
        kids.push_back(pid);
      }
      for (pid_t k : kids) waitpid(k, nullptr, 0);
      plain.push_back(now() - t0);
      for (int c = 0; c < 4; ++c) unlink((root + "/plain" + std::to_string(c)).c_str());
      sync();
      std::string name = "four" + std::to_string(i) + "-%c";
      lib.push_back(driver({"--no-scribble", "-c", "4", "-b", "256K", "backup", name, src}).seconds);
      driver({"-c", "4", "remove", name});
    }
    unlink(src.c_str());
    line("four channels, 256 KiB", 4 * each, plain, lib, 0.85);
  }

  void smallPiece() {
    options("KYXO_TEST_FLAGS ORCPROTECTSIZE\n");
    std::string src = root + "/tiny.src";
    makeFile(src, 4096);
    const int n = 15;
    std::vector<double> lib, whole, bare, plain;
    for (int i = 0; i < n; ++i) {
      std::string name = piece();
      Outcome o = driver({"--time", "-b", "256K", "backup", name, src});
      lib.push_back(pieceSeconds(o));
      whole.push_back(o.seconds);
      bare.push_back(driver({"command", "x"}).seconds);
      std::string dst = root + "/tiny" + std::to_string(i);
      double t0 = now();
      plainCopy(src, dst, 256 << 10);
      plain.push_back(now() - t0);
      unlink(dst.c_str());
    }
    double l = median(lib) * 1e3, w = median(whole) * 1e3, b = median(bare) * 1e3, p = median(plain) * 1e3;
    printf("%-28s plain %9.2f ms      library %9.2f ms      ratio %.3f\n", "one 4 KiB piece (median)", p, l,
           p / l);
    printf("%-28s %.2f ms with the start of a channel (the driver and the library: %.2f ms without a piece)\n", "",
           w, b);
    fflush(stdout);
    options("");
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  Bench b;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else if (a == "--mb" && i + 1 < argc) b.size = std::strtoull(argv[++i], nullptr, 10) << 20;
    else if (a == "--repeat" && i + 1 < argc) b.repeat = std::max(1, atoi(argv[++i]));
    else {
      fprintf(stderr, "usage: kyx_sbtbench [--dir DIR] [--mb N] [--repeat N]\n");
      return 1;
    }
  }
  if (b.size < (8ull << 20)) die("--mb must be at least 8");
  b.setUp(base);
  printf("kyx_sbtbench: %llu MiB pieces in %s, median of %d\n", static_cast<unsigned long long>(b.size >> 20),
         b.root.c_str(), b.repeat);
  std::string src = b.root + "/piece.src";
  makeFile(src, b.size);
  readAll(src, 1 << 20);
  b.throughput(256 << 10, src);
  b.throughput(1 << 20, src);
  b.memory(src);
  b.channels();
  b.smallPiece();
  std::string cmd = "rm -rf '" + b.root + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", b.root.c_str());
  return 0;
}
