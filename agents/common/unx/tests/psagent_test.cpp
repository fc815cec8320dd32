/*
 * Checks the agent's small platform helpers one group at a time: environment and option-file
 * lookups, name rules, directory creation, file and disk calls, byte order and thread attributes.
 * Tables of cases drive the lookups, so a row states an input and the exact code and text it must
 * give. Tests that touch the disk derive from TempDir and work below a directory of their own. The
 * lookup tests change the process environment instead and unset their variables when done.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "agents/common/unx/psagent.h"
#include "common/thrd/thread.h"
#include "kyx_config.h"

namespace {

// SetUp makes a new directory before each test and TearDown removes it with all that the test left
// in it, so file names can repeat between tests.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X, so it needs this writable array; dir takes the
    // result afterwards.
    char t[] = "/tmp/kyx_psagent_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
  }
  bool isDir(const std::string& p) {
    struct stat sb;
    return stat(p.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
  }
  std::string dir;
};

TEST(PsGetEnvVariable, ValueMustBeShorterThanMax) {
  // The end mark needs room as well: in 10 bytes nine characters fit, while ten give 0 and an
  // empty text. An empty value gives the same result as an unset variable.
  const struct {
    const char* value; /* NULL: unset */
    int result;
    const char* buffer;
  } cases[] = {{"123456789", 1, "123456789"}, {"1234567890", 0, ""}, {"", 0, ""}, {nullptr, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    if (c.value)
      setenv("KYX_PSAGENT_TEST", c.value, 1);
    else
      unsetenv("KYX_PSAGENT_TEST");
    char name[] = "KYX_PSAGENT_TEST";
    char buf[10];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(psGetEnvVariable(name, buf, sizeof buf), c.result);
    EXPECT_STREQ(buf, c.buffer);
  }
  char empty[] = "";
  char buf[10] = "x";
  EXPECT_EQ(psGetEnvVariable(empty, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(psGetEnvVariable(nullptr, buf, sizeof buf), 0);
  unsetenv("KYX_PSAGENT_TEST");
}

TEST(PsLookups, DirectoriesAndOptionFiles) {
  const std::string agent = KYX_AGENT_DIR;
  // Without a variable the log and agent directory come back exactly as configured; an option
  // file's name needs one slash before it.
  const std::string agentSlash = agent.back() == '/' ? agent : agent + "/";
  const struct {
    const char* what;
    const char* var; /* NULL: none */
    const char* value;
    std::function<int(char*, int)> fn;
    std::string expect;
  } cases[] = {
      {"api log, no slash", "QELI_LOG", "/var/log", psGetAQELAPILog, "/var/log/"},
      {"api log, slash", "QELI_LOG", "/var/log/", psGetAQELAPILog, "/var/log/"},
      {"api log, unset", "QELI_LOG", nullptr, psGetAQELAPILog, agent},
      {"api config, unset", "QELI_CONFIG", nullptr, psGetAQELAPIConfig, agentSlash + "qel.opt"},
      {"api config, set", "QELI_CONFIG", "/etc/qel.opt", psGetAQELAPIConfig, "/etc/qel.opt"},
      {"api dir, unset", "QELI_DIR", nullptr, psGetAQELAPIDir, KYX_API_DIR},
      {"api dir, set", "QELI_DIR", "/x", psGetAQELAPIDir, "/x/"},
      {"agent config", nullptr, nullptr, psGetAgentConfig, agentSlash + "kyxo.opt"},
      {"agent log", nullptr, nullptr, psGetAgentLog, agent},
      {"agent dir", nullptr, nullptr, [](char* b, int l) { return psGetAgentDir(b, l, 0); }, agent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.var) {
      if (c.value)
        setenv(c.var, c.value, 1);
      else
        unsetenv(c.var);
    }
    char buf[2048];
    ASSERT_EQ(c.fn(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), c.expect);
    /* Exactly the room for the text and its end mark, then one byte less. */
    int exact = static_cast<int>(c.expect.size() + 1);
    // For "/var/log/" exact is 10: a length of 10 succeeds, and 9 gives PS_RC_BUFFER_TOO_SMALL
    // with an empty text, not a cut one.
    EXPECT_EQ(c.fn(buf, exact), 0);
    EXPECT_EQ(c.fn(buf, exact - 1), PS_RC_BUFFER_TOO_SMALL);
    EXPECT_STREQ(buf, "");
    if (c.var) unsetenv(c.var);
  }
}

TEST(PsNames, CatalogNamesAndAbsolutePaths) {
  char out[16];
  psNlsGetReposName(out, nullptr);
  EXPECT_STREQ(out, "kyxo.cat");
  psNlsGetDefaultReposName(out);
  EXPECT_STREQ(out, "AMENG");
  EXPECT_EQ(psNlsIsValidReposName(out), 1);
  EXPECT_EQ(psIsLangCfgOptDisplayed(), 0);
  const struct {
    const char* path;
    int result;
  } cases[] = {{nullptr, 0}, {"", 0}, {"a/b", 0}, {"/", 1}, {"/a/b", 1}};
  for (const auto& c : cases) {
    std::string p = c.path ? c.path : "";
    EXPECT_EQ(psIsAbsolutePathName(c.path ? &p[0] : nullptr), c.result) << (c.path ? c.path : "NULL");
  }
}

TEST_F(TempDir, CreateDirectoryMakesEveryMissingLevel) {
  ASSERT_EQ(mkdir((dir + "/a").c_str(), 0700), 0);
  // The last part counts as a file name: a exists, b and c are made, file is not.
  std::string f = dir + "/a/b/c/file";
  EXPECT_EQ(psCreateDirectory(&f[0]), 0);
  EXPECT_TRUE(isDir(dir + "/a/b/c"));
  EXPECT_FALSE(isDir(f));
  EXPECT_EQ(f, dir + "/a/b/c/file"); /* the caller's text is unchanged */
  EXPECT_EQ(psCreateDirectory(&f[0]), 0); /* all there already */

  std::string top = "/file";
  // Above /file there is only the root, which exists, so nothing has to be made. Paths that do not
  // start with a slash are refused with 424.
  EXPECT_EQ(psCreateDirectory(&top[0]), 0);
  std::string rel = "a/b/file";
  EXPECT_EQ(psCreateDirectory(&rel[0]), 424);
  std::string bare = "file";
  EXPECT_EQ(psCreateDirectory(&bare[0]), 424);

  /* A file in the way. */
  int fd = open((dir + "/plain").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string blocked = dir + "/plain/sub/file";
  EXPECT_EQ(psCreateDirectory(&blocked[0]), 403);
  EXPECT_FALSE(isDir(dir + "/plain/sub"));

  std::string longName = dir + "/" + std::string(1100, 'd') + "/file";
  EXPECT_EQ(psCreateDirectory(&longName[0]), 404);
}

TEST_F(TempDir, FileTestsAndDiskSpace) {
  std::string f = dir + "/f";
  int fd = psOpen(&f[0], 1);
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(psWrite(fd, "abc", 3), 3);
  EXPECT_EQ(psClose(fd), 0);
  fd = psOpen(&f[0], 0); /* opened as it is */
  char buf[8] = {0};
  EXPECT_EQ(psRead(fd, buf, sizeof buf), 3);
  psClose(fd);
  fd = psOpen(&f[0], 1); /* emptied */
  EXPECT_EQ(psRead(fd, buf, sizeof buf), 0);
  psClose(fd);
  std::string missing = dir + "/none/f";
  EXPECT_EQ(psOpen(&missing[0], 0), -1);

  const struct {
    std::string path;
    int rc;
    // A directory, a missing name and a path below a plain file give 0 with rc 0: they are
    // answers, not errors.
    int isFile;
  } cases[] = {{f, 0, 1}, {dir, 0, 0}, {dir + "/nothing", 0, 0}, {f + "/below", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string p = c.path;
    // 7 is neither answer, so the check proves that the call set the value.
    int isFile = 7;
    EXPECT_EQ(psIsAFile(&p[0], isFile), c.rc);
    EXPECT_EQ(isFile, c.isFile);
  }

  uint64_t freeBytes = 1, size = 1;
  EXPECT_EQ(psGetDiskSpaceInfo(&f[0], freeBytes, size), 0);
  EXPECT_GT(size, 0u);
  EXPECT_LE(freeBytes, size);
  uint64_t onlyFree = 0, onlySize = 0;
  EXPECT_EQ(psGetDiskSize(&f[0], onlySize), 0);
  // The total size stays the same between the calls; free space can change at any moment, so for
  // it only the return code is checked.
  EXPECT_EQ(onlySize, size);
  EXPECT_EQ(psGetFreeDiskBytes(&f[0], onlyFree), 0);
  std::string noSlash = "file";
  // The earlier calls left size above 0, so the zeros show that a failing call clears its results.
  EXPECT_EQ(psGetDiskSpaceInfo(&noSlash[0], freeBytes, size), 419);
  EXPECT_EQ(freeBytes, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(psGetDiskSpaceInfo(&missing[0], freeBytes, size), 401);

  int fds[2];
  ASSERT_EQ(psPipe(fds), 0);
  EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
  psClose(fds[0]);
  psClose(fds[1]);
}

TEST(PsBytes, MostSignificantFirst) {
  uint8_t b[4];
  psSetFour(b, 0x01020304u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 2);
  EXPECT_EQ(b[2], 3);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(psGetFour(b), 0x01020304u);
  // High bits set in each byte would expose sign extension when the bytes are joined.
  psSetFour(b, 0xFFFEFDFCu);
  EXPECT_EQ(psGetFour(b), 0xFFFEFDFCu);
  psSetTwo(b, 0xA1B2);
  EXPECT_EQ(b[0], 0xA1);
  EXPECT_EQ(b[1], 0xB2);
  EXPECT_EQ(psGetTwo(b), 0xA1B2);
}

TEST(PsThreadSetAttr, MakesTheAttributeJoinable) {
  pthread_attr_t attr;
  // Starts at 1 so that the 0 below proves the call wrote it. attr is not initialized here:
  // psThreadSetAttr does that, and the caller destroys it afterwards.
  int detached = 1;
  ThreadCreate req;
  req.attr = &attr;
  req.detached = &detached;
  ASSERT_EQ(psThreadSetAttr(&req), 0);
  int state = -1;
  pthread_attr_getdetachstate(&attr, &state);
  EXPECT_EQ(state, PTHREAD_CREATE_JOINABLE);
  EXPECT_EQ(detached, 0);
  pthread_attr_destroy(&attr);
  ThreadCreate none;
  EXPECT_EQ(psThreadSetAttr(&none), 109);
  EXPECT_EQ(psThreadSetAttr(nullptr), 109);
}

}  // namespace
