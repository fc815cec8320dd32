/* The agent password file against the real API library's cipher. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "../../common/tests/agent_fixture.h"
#include "agents/oracle/unx/pspswd.h"
#include "kyx_config.h"

using agenttest::readFile;

namespace {

class PasswordFileTest : public agenttest::AgentFixture {
 protected:
  // pwDir is only named here, not created, so the first update in a test has to create it unless
  // the test does so itself. Clearing ctx leaves every option not set below as an empty string.
  void SetUp() override {
    AgentFixture::SetUp();
    ASSERT_TRUE(bindApi());
    pwDir = dir + "/pw";
    logDir = dir + "/logs";
    ASSERT_EQ(mkdir(logDir.c_str(), 0700), 0);
    optionFile("QELI_LOG " + logDir + "\n");
    memset(&ctx, 0, sizeof ctx);
    strcpy(ctx.optValues[KYXO_OPT_NODE], "node1");
    strcpy(ctx.optValues[KYXO_OPT_PSWDPATH], pwDir.c_str());
    strcpy(ctx.optValues[KYXO_OPT_QELI_ORC_DIR], KYX_AGENT_DIR);
    file = pwDir + "/KYXO.node1";
  }
  // Names in a directory without the two dot entries; a directory that cannot be opened gives an
  // empty set.
  std::set<std::string> entries(const std::string& d) {
    std::set<std::string> out;
    DIR* dp = opendir(d.c_str());
    if (!dp) return out;
    while (dirent* e = readdir(dp))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.insert(e->d_name);
    closedir(dp);
    return out;
  }
  int16_t update(const std::string& pw) { return pskyxoUpdatePswd(const_cast<char*>(pw.c_str()), &ctx); }
  std::string read(int16_t* rc, int takeOver = 0) {
    char pw[KYXO_PSWD_SIZE];
    // With no zero byte in the buffer beforehand, an empty result proves that the reader stored a
    // terminator even when it failed.
    memset(pw, 'Z', sizeof pw);
    *rc = pskyxoReadPswd(pw, &ctx, takeOver);
    return pw;
  }
  orcObj_t ctx;
  std::string pwDir, logDir, file;
};

TEST_F(PasswordFileTest, RoundTripAtSeveralLengths) {
  // With the mask cleared, the 0600 and 0700 expected below must come from the writer itself and
  // not from the caller's umask.
  mode_t old = umask(0);
  const size_t lengths[] = {0, 1, 5, 7, 8, 9, 12, 15, 16, 17, 33, 63, 64};
  for (size_t len : lengths) {
    std::string pw;
    // Gives printable characters from '!' (33) to 'z' (122), never a zero byte. 13 and 90 share no
    // factor, so no character repeats within a password of up to 64.
    for (size_t i = 0; i < len; i++) pw += static_cast<char>('!' + (i * 13 + len) % 90);
    ASSERT_EQ(update(pw), 0) << len;
    std::string bytes = readFile(file);
    // Rounds up to whole blocks: length 9 needs 2 records and a file of 39 + 18 = 57 bytes, length
    // 0 needs none and leaves the bare header.
    size_t records = (len + 7) / 8;
    ASSERT_EQ(bytes.size(), 39 + 9 * records) << len;
    EXPECT_EQ(bytes.substr(0, 39), "Agent for Oracle Backup - Password file");
    for (size_t r = 0; r < records; r++) {
      // Every record but the last holds 8 characters; for length 12 the second holds 12 - 8 = 4.
      size_t count = r + 1 < records ? 8 : len - 8 * r;
      EXPECT_EQ(bytes[39 + 9 * r], static_cast<char>('0' + count)) << len << " record " << r;
      /* The block is enciphered: no plain chunk in the file. */
      if (count >= 4) {
        // Shorter chunks are not looked for, as one to three characters can turn up among
        // enciphered bytes by chance.
        EXPECT_EQ(bytes.find(pw.substr(8 * r, count)), std::string::npos);
      }
    }
    int16_t rc = -1;
    EXPECT_EQ(read(&rc), pw) << len;
    EXPECT_EQ(rc, 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid()); /* the directory's owner */
    EXPECT_EQ(entries(pwDir), std::set<std::string>{"KYXO.node1"}) << "temporary file left";
  }
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(pwDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(PasswordFileTest, TooLongPasswordIsRefused) {
  // One character more than KYXO_PSWD_MAX; the refusal must come before any file appears under the
  // final name.
  EXPECT_EQ(update(std::string(65, 'p')), -1);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}

TEST_F(PasswordFileTest, ReplacesWithoutFollowingLinks) {
  ASSERT_EQ(mkdir(pwDir.c_str(), 0700), 0);
  std::string target = dir + "/target";
  agenttest::writeFile(target, "precious");
  ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
  int16_t rc = 0;
  EXPECT_EQ(read(&rc), "");
  EXPECT_EQ(rc, 168); /* never read through a link */
  ASSERT_EQ(update("secret12"), 0);
  EXPECT_EQ(readFile(target), "precious");
  struct stat st;
  // lstat, because stat would follow a link that was still there and report the regular target.
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read(&rc), "secret12");

  /* An old file of another mode is replaced by a private one. */
  chmod(file.c_str(), 0644);
  ASSERT_EQ(update("next"), 0);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(PasswordFileTest, ReadLeavesTheModeAlone) {
  ASSERT_EQ(update("abc"), 0);
  chmod(file.c_str(), 0640);
  int16_t rc = -1;
  EXPECT_EQ(read(&rc), "abc");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(PasswordFileTest, ReadFailures) {
  int16_t rc = 0;
  EXPECT_EQ(read(&rc), "");
  EXPECT_EQ(rc, 168); /* missing */
  ASSERT_EQ(mkdir(pwDir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  EXPECT_EQ(read(&rc), "");
  EXPECT_EQ(rc, 168); /* a directory */
  rmdir(file.c_str());
  // A plain blocking open of a fifo for reading waits for a writer, so a reader that did this
  // would hang the test here.
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(read(&rc), "");
  EXPECT_EQ(rc, 168); /* a fifo, without blocking */
  unlink(file.c_str());

  /* Records the format never produces are refused within the buffers. */
  const std::string header = "Agent for Oracle Backup - Password file";
  const std::string block(8, '\x55');
  // In turn: a count above 8, a count of 0, a block cut short, and too many records. In the last,
  // the nine leading '8' characters are themselves a full record; eight more bring the total to 72
  // characters, past the limit of 64, before the final record of 1.
  const std::string bad[] = {header + "9" + block, header + "0" + block, header + "5" + "abc",
                             header + std::string(9, '8') + "8" + block + "8" + block + "8" +
                                 block + "8" + block + "8" + block + "8" + block + "8" + block +
                                 "8" + block + "1" + block};
  for (const auto& b : bad) {
    agenttest::writeFile(file, b);
    EXPECT_EQ(read(&rc), "");
    EXPECT_EQ(rc, 168) << b.size();
  }
  // The header alone is well formed: it stands for an empty password, and only the code 0 tells it
  // from a failed read.
  agenttest::writeFile(file, header);
  EXPECT_EQ(read(&rc), "");
  EXPECT_EQ(rc, 0);
}

TEST_F(PasswordFileTest, TakeOverRenamesOnce) {
  ASSERT_EQ(update("legacy-password"), 0);
  int16_t rc = -1;
  EXPECT_EQ(read(&rc, 1), "legacy-password");
  EXPECT_EQ(rc, 0);
  EXPECT_NE(access(file.c_str(), F_OK), 0);
  EXPECT_EQ(access((file + ".save").c_str(), F_OK), 0);
  EXPECT_EQ(read(&rc, 1), "");
  EXPECT_EQ(rc, 168);
  char pw[KYXO_PSWD_SIZE];
  std::string save = file + ".save";
  uint32_t key[2];
  pskyxoSetKey(key, &ctx);
  // The renamed file still opens with the same key, since the key comes from the node and not from
  // the file's name.
  EXPECT_EQ(pskyxoReadPswdFromFile(const_cast<char*>(save.c_str()), pw, key), 0);
  EXPECT_STREQ(pw, "legacy-password");
}

TEST_F(PasswordFileTest, FailedTakeOverIsReported) {
  ASSERT_EQ(update("pw"), 0);
  /* A directory in the way of the ".save" name makes the rename fail. */
  std::string save = file + ".save";
  // rename cannot put a regular file over a directory. The password is still returned with code 0,
  // the file keeps its name, and the failure shows only as a warning in the log.
  ASSERT_EQ(mkdir(save.c_str(), 0700), 0);
  agenttest::writeFile(save + "/busy", "x");
  int16_t rc = -1;
  EXPECT_EQ(read(&rc, 1), "pw");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
  std::string log = readFile(logDir + "/kyxoerror.log");
  EXPECT_NE(log.find("KQU2629W"), std::string::npos) << log;
  // The ".save" name begins with the file's own name, so the trailing space is what makes this
  // match the original name alone.
  EXPECT_NE(log.find(file + " "), std::string::npos) << log;
  EXPECT_NE(log.find(save), std::string::npos) << log;
}

TEST_F(PasswordFileTest, WrittenByRootForTheDirectoryOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file over";
  ASSERT_EQ(mkdir(pwDir.c_str(), 0700), 0);
  // Only root may give a directory away. The writer must then pass the new file to the directory's
  // owner and group, not leave it with the process's user.
  ASSERT_EQ(chown(pwDir.c_str(), 4321, 8765), 0);
  ASSERT_EQ(update("for-the-db-user"), 0);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  int16_t rc = -1;
  EXPECT_EQ(read(&rc), "for-the-db-user");
}

TEST_F(PasswordFileTest, Locations) {
  char d[1025], p[1025];
  pskyxoGetFileName(d, p, &ctx);
  EXPECT_EQ(std::string(p), file);
  // A trailing slash stays in the directory but is not doubled in the path.
  strcpy(ctx.optValues[KYXO_OPT_PSWDPATH], (pwDir + "/").c_str());
  pskyxoGetFileName(d, p, &ctx);
  EXPECT_EQ(std::string(d), pwDir + "/");
  EXPECT_EQ(std::string(p), file);
  // The directory falls back in steps: the password path option, then the agent directory option,
  // then the built-in KYX_AGENT_DIR. SetUp puts that same value in the second option, so it is
  // changed and then emptied to tell the steps apart.
  ctx.optValues[KYXO_OPT_PSWDPATH][0] = '\0';
  strcpy(ctx.optValues[KYXO_OPT_QELI_ORC_DIR], "/orc/dir");
  pskyxoGetFileName(d, p, &ctx);
  EXPECT_STREQ(p, "/orc/dir/KYXO.node1");
  ctx.optValues[KYXO_OPT_QELI_ORC_DIR][0] = '\0';
  pskyxoGetFileName(d, p, &ctx);
  EXPECT_EQ(std::string(p), std::string(KYX_AGENT_DIR) + "/KYXO.node1");

  /* The trailing slash form writes to the same file. */
  strcpy(ctx.optValues[KYXO_OPT_PSWDPATH], (pwDir + "///").c_str());
  ASSERT_EQ(update("slashes"), 0);
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
}

TEST_F(PasswordFileTest, DirectoryFailures) {
  std::string plain = dir + "/plainfile";
  agenttest::writeFile(plain, "x");
  strcpy(ctx.optValues[KYXO_OPT_PSWDPATH], plain.c_str());
  EXPECT_EQ(update("pw"), 2521);
  // The writer creates only the last level of the path, so missing parents give 167, while a plain
  // file in the directory's place gives 2521.
  strcpy(ctx.optValues[KYXO_OPT_PSWDPATH], (dir + "/no/such/dir").c_str());
  EXPECT_EQ(update("pw"), 167);
}

TEST_F(PasswordFileTest, KeyDependsOnTheNode) {
  ASSERT_EQ(update("samepassword"), 0);
  std::string first = readFile(file);
  strcpy(ctx.optValues[KYXO_OPT_NODE], "node2");
  ASSERT_EQ(update("samepassword"), 0);
  std::string second = readFile(pwDir + "/KYXO.node2");
  // Both files hold 12 characters in two records, so the sizes agree and only the node's key can
  // make the bytes differ.
  EXPECT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
}

}  // namespace
