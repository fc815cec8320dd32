/*
 * Builds a private repository and agent setup in a temporary directory and runs the driver program
 * against it. The set-up creates the repository, registers NODE1, stores its password and writes
 * the option file. Options and fault plan are kept as files and members that start() hands to the
 * driver through its environment, so they must be set before the driver starts. Results come back
 * as the driver's output and status, as tables from the admin tool that are split into rows, or as
 * names in the staging directory. A failed test keeps its directory.
 */
#include "tests/e2e/e2e_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kyx_config.h"
#include "testbed/spawn.h"
#include "testbed/testbed_config.h"

extern char** environ;

namespace e2e {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The same size and seed give the same bytes, so a test can rebuild expected data instead of
// storing it. Adding 1 keeps seed 0 from producing a zero state, which the shifts and xors could
// never leave. Each byte is the top one of the 64-bit state.
std::string pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ull * (seed + 1);
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x >> 56);
  }
  return s;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The text to find must not be
// empty, or the search would not move on.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

namespace {

using testbed::spawn;

// Reads to the end and closes the descriptor, so the caller must not use it again. A signal during
// read() is retried; other errors end the text like the end of the stream.
std::string drain(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// Empty fields are kept so that column numbers stay right: "a", two tabs and "b" give three
// fields. An empty line gives one empty field.
Row split(const std::string& line) {
  Row r;
  size_t b = 0;
  for (;;) {
    size_t e = line.find('\t', b);
    r.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return r;
}

// The AddressSanitizer runtime this process runs with, or "" when it runs without one.
std::string sanitizerRuntime() {
  std::ifstream maps("/proc/self/maps");
  for (std::string l; std::getline(maps, l);) {
    // The path is the last column of a maps line and starts at its first slash, so the rest of the
    // line is the library's path.
    size_t p = l.find('/');
    if (p != std::string::npos && l.find("/libasan.so", p) != std::string::npos) return l.substr(p);
  }
  return "";
}

}  // namespace

// A process ended by a signal yields 128 plus the signal number, as in a shell: SIGKILL, 9, gives
// 137.
int E2e::wait(pid_t pid) {
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
}

// The order matters: the client options name the repository before it is created, the repository
// must exist before the node is registered, and the password stored last must equal the registered
// one.
void E2e::SetUp() {
  char tmpl[] = "/tmp/kyx-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  root = tmpl;
  repo = root + "/repo";
  api = root + "/api";
  pw = root + "/pw";
  log = root + "/log";
  work = root + "/work";
  optFile = root + "/kyxo.opt";
  for (const std::string& d : {api, pw, log, work}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
  std::ofstream(api + "/qelclient.opt") << "REPOSITORY " << repo << "\nNODENAME NODE1\nPASSWORDDIR " << pw
                                        << "\n";
  ASSERT_EQ(admin({"create"}), 0);
  ASSERT_EQ(admin({"register-node", "NODE1", "--password-stdin"}, nullptr, "secret1\n"), 0);
  // The agent signs on with generated passwords: store the registered one where they live.
  int fd = -1;
  pid_t pid = spawn({PWFILE_PATH, api, "NODE1", pw}, {{"LD_LIBRARY_PATH", KYX_API_DIR}}, "", "secret1\n", &fd);
  ASSERT_GT(pid, 0);
  // The output is drained before the wait, and is shown if storing the password failed.
  std::string out = drain(fd);
  ASSERT_EQ(wait(pid), 0) << out;
  options("");
}

void E2e::TearDown() {
  if (HasFailure()) {
    fprintf(stderr, "kept %s for inspection\n", root.c_str());
    return;
  }
  std::string cmd = "rm -rf '" + root + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << root;
}

// Rewrites the whole file, so extra replaces what an earlier call added. The temporary stream is
// closed at the end of the statement, so a driver started next reads the complete file.
void E2e::options(const std::string& extra) {
  extra_ = extra;
  std::ofstream(optFile) << "* options of the end-to-end test\n"
                         << "QELI_DIR " << api << "\n"
                         << "QELI_LOG " << log << "\n"
                         << "QELI_ORC_DIR " << KYX_AGENT_DIR << "\n"
                         << "KYXO_NODE NODE1\n"
                         << "KYXO_PSWDPATH " << pw << "\n"
                         << extra;
}

void E2e::faultPlan(const std::string& plan) {
  if (plan.empty()) {
    plan_.clear();
    return;
  }
  // The counter runs on across the tests of the process, so each plan gets a new file and a driver
  // still using an earlier plan is not disturbed.
  static int n = 0;
  plan_ = root + "/faults." + std::to_string(++n);
  std::ofstream(plan_) << plan;
}

pid_t E2e::start(const std::vector<std::string>& args, int* fd) {
  std::vector<std::string> argv{SBTDRIVER_PATH, "-l", KYXSBT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> env{{"KYXO_OPTFILE", optFile},
                                         {"LD_LIBRARY_PATH", KYX_API_DIR},
                                         {"ORACLE_HOME", KYX_TEST_ORACLE_HOME},
                                         {"LANG", "C"},
                                         {"LC_ALL", ""},
                                         {"KYX_ORACLE", ""},
                                         {"QELAPI_FAULTPLAN", plan_}};
  // The agent unloads the storage library at its clean-up, so what that library keeps for the
  // life of the process would look lost to the leak checker. Under the sanitizers the storage
  // library is preloaded (after the sanitizer runtime, which must come first), which keeps it
  // mapped and its state reachable.
  std::string asan = sanitizerRuntime();
  // LD_PRELOAD takes a list separated by blanks and loads it in that order.
  if (!asan.empty()) env["LD_PRELOAD"] = asan + " " + KYX_API_DIR + "/libQelApi64.so";
  return spawn(argv, env, work, "", fd);
}

// Collects the output before waiting; a driver blocked on a full pipe would never exit.
Result E2e::driver(const std::vector<std::string>& args) {
  Result r;
  int fd = -1;
  pid_t pid = start(args, &fd);
  if (pid <= 0) {
    ADD_FAILURE() << "cannot start the driver";
    return r;
  }
  r.out = drain(fd);
  r.status = wait(pid);
  return r;
}

// Searches the whole text after each read, so a match split over two reads is found. The result
// may run past the match, and that surplus is gone from the pipe for later calls. If the stream
// ends first, the text read so far is returned, so the caller has to check it. The descriptor
// stays open.
std::string E2e::readUntil(int fd, const std::string& what) {
  std::string text;
  char buf[4096];
  while (text.find(what) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

std::string E2e::file(const std::string& name, size_t size, unsigned seed) {
  std::string path = root + "/" + name;
  std::ofstream(path, std::ios::binary) << pattern(size, seed);
  return path;
}

// Returns -1 when the tool cannot be started, and then leaves out untouched.
int E2e::admin(const std::vector<std::string>& args, std::string* out, const std::string& input) {
  std::vector<std::string> argv{QELADMIN_PATH, "-r", repo};
  argv.insert(argv.end(), args.begin(), args.end());
  int fd = -1;
  pid_t pid = spawn(argv, {}, "", input, &fd);
  if (pid <= 0) return -1;
  std::string text = drain(fd);
  if (out) *out = text;
  return wait(pid);
}

// Matches the low-level name exactly, with the slash in front: for the piece "p1" the fifth column
// must be "/p1". Lines starting with "#" are skipped, as are rows too short to hold a size.
std::vector<Row> E2e::objects(const std::string& piece) {
  std::string out;
  EXPECT_EQ(admin({"list-objects", "NODE1", "--all"}, &out), 0) << out;
  std::vector<Row> rows;
  for (auto& l : lines(out)) {
    if (l.empty() || l[0] == '#') continue;
    Row r = split(l);
    // objid node filespace high_level low_level state size inserted class owner
    if (r.size() >= 7 && r[4] == "/" + piece) rows.push_back(r);
  }
  return rows;
}

// Keeps the message column alone, in the order the tool lists it.
std::vector<std::string> E2e::events() {
  std::string out;
  EXPECT_EQ(admin({"list-events", "--last", "100000"}, &out), 0) << out;
  std::vector<std::string> msgs;
  for (auto& l : lines(out)) {
    if (l.empty() || l[0] == '#') continue;
    Row r = split(l);
    // id time node severity message_id message
    if (r.size() >= 6) msgs.push_back(r[5]);
  }
  return msgs;
}

// A staging directory that cannot be opened gives an empty list, like an empty one. Names ending
// in ".lock" are left out, and the order is that of readdir(), so it should not be relied on.
std::vector<std::string> E2e::staged() const {
  std::vector<std::string> out;
  DIR* d = opendir((repo + "/staging").c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == ".." || (n.size() > 5 && n.compare(n.size() - 5, 5, ".lock") == 0)) continue;
    out.push_back(n);
  }
  closedir(d);
  return out;
}

}  // namespace e2e
