// What the user finds in the agent's error log when the storage library's set-up is wrong: the
// options file, its line and the keyword; the repository's path.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_env.h"

namespace e2e {
namespace {

class AgentErrorLog : public E2e {
 protected:
  // Runs one piece's backup and returns what the error log gained.
  std::string logOfBackup() {
    std::string before = errorLog();
    Result r = driver({"backup", "piece", file("in", 1000, 21)});
    EXPECT_NE(r.status, 0) << r.out;
    return errorLog().substr(before.size());
  }
  void clientOptions(const std::string& text) { std::ofstream(api + "/qelclient.opt") << text; }
};

void expectNames(const std::string& log, const std::vector<std::string>& parts) {
  for (const std::string& p : parts) EXPECT_NE(log.find(p), std::string::npos) << "no '" << p << "' in\n" << log;
}

TEST_F(AgentErrorLog, MisspeltClientOptionIsNamedInTheErrorLog) {
  clientOptions("REPOSITORY " + repo + "\nNODENAME NODE1\n* the password files\nPASSWORDDIRECTORY " + pw + "\n");
  expectNames(logOfBackup(), {"QEL0400E", api + "/qelclient.opt", "line 4", "PASSWORDDIRECTORY"});
}

TEST_F(AgentErrorLog, MissingRepositoryIsNamedInTheErrorLog) {
  clientOptions("REPOSITORY " + root + "/repository\nNODENAME NODE1\nPASSWORDDIR " + pw + "\n");
  expectNames(logOfBackup(), {"QEL2030E", root + "/repository"});
}

TEST_F(AgentErrorLog, ReadOnlyRepositoryIsNamedInTheErrorLog) {
  // A read-only filesystem where one can be mounted (root), else a repository without write
  // permission.
  std::string mnt = root + "/ro";
  ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
  bool mounted = geteuid() == 0 && mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16m,mode=0700") == 0;
  struct Unmount {
    std::string dir;
    bool on;
    ~Unmount() {
      if (on) umount2(dir.c_str(), MNT_DETACH);
    }
  } unmount{mnt, mounted};
  if (geteuid() == 0 && !mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  std::string saved = repo;
  repo = mnt + "/repo";
  ASSERT_EQ(admin({"create"}), 0);
  ASSERT_EQ(admin({"register-node", "NODE1", "--password-stdin"}, nullptr, "secret1\n"), 0);
  clientOptions("REPOSITORY " + repo + "\nNODENAME NODE1\nPASSWORDDIR " + pw + "\n");
  const std::vector<std::string> names{"catalog.db", "catalog.db-wal", "catalog.db-shm", "catalog.lock", "data",
                                       "staging", ""};
  if (mounted) {
    ASSERT_EQ(mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  } else {
    for (const std::string& n : names) ASSERT_EQ(chmod((repo + "/" + n).c_str(), 0500), 0) << n;
  }
  std::string log = logOfBackup();
  if (!mounted)
    for (const std::string& n : names) chmod((repo + "/" + n).c_str(), 0700);
  repo = saved;
  expectNames(log, {"QEL2031E", mnt + "/repo", mounted ? "Read-only file system" : "Permission denied"});
}

}  // namespace
}  // namespace e2e
