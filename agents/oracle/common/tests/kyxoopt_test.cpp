/* Options read from real option files. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "agent_fixture.h"
#include "agents/oracle/common/kyxoopt.h"
#include "kyx_config.h"

using agenttest::AgentFixture;

namespace {

// Writes option files, has the agent read them and checks the slots of ctx, the return code and
// the fallback lines. kyxoSetOptions() is the full path: it zeroes the context, opens the file,
// parses it and applies defaults and the password mode. kyxoOpenOptionFile(),
// kyxoParseOptionFile(), kyxoGetOption() and kyxoCheckFS() are also called directly to show what
// each contributes. Fallback lines pile up within a test, so repeated cases compare counts before
// and after. SetUp() fills ctx with a non-zero pattern to expose a field that is left unset.
class OptionsTest : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    memset(&ctx, 0x5A, sizeof ctx); /* kyxoSetOptions must zero it all */
  }
  orcObj_t ctx;
  const char* opt(int slot) const { return ctx.optValues[slot]; }
};

TEST_F(OptionsTest, DefaultsWithCommentsOnly) {
  optionFile("* a comment\n\n   * indented comment\n\t\n");
  ASSERT_EQ(kyxoSetOptions(&ctx), 0);
  EXPECT_STREQ(opt(KYXO_OPT_QELI_DIR), KYX_API_DIR);
  EXPECT_STREQ(opt(KYXO_OPT_QELI_ORC_DIR), KYX_AGENT_DIR);
  EXPECT_STREQ(opt(KYXO_OPT_QELI_LOG), KYX_AGENT_DIR);
  EXPECT_STREQ(opt(KYXO_OPT_AVG_SIZE), "50");
  EXPECT_STREQ(opt(KYXO_OPT_NUM_BUFFERS), "1");
  EXPECT_STREQ(opt(KYXO_OPT_FS), "/aqelorc");
  // These are the 16 of 22 slots without a default; the other six are checked above.
  for (int slot : {3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21})
    EXPECT_STREQ(opt(slot), "") << optLookup[slot];
  // Neither node nor owner is given, which is what switches this flag on;
  // LastLineWinsAndPasswordMode shows that either of them switches it off.
  EXPECT_EQ(ctx.bUsePwGenerate, 1);
  EXPECT_EQ(ctx.state, 0);
  EXPECT_EQ(ctx.qelHandle, 0u);
  EXPECT_EQ(ctx.bufferCount, 0);
  EXPECT_EQ(ctx.bytesMoved, 0u);
  EXPECT_EQ(ctx.infoItemsP, nullptr);
  EXPECT_EQ(ctx.gatherBuffP, nullptr);
  EXPECT_EQ(ctx.testDataFileP, nullptr);
  EXPECT_EQ(ctx.nativeMsg[0], '\0');
  /* Every byte outside the option texts is zero. */
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&ctx);
  // Compares raw bytes, padding included, so clearing field by field would not be enough.
  // bUsePwGenerate is 1 at this point and therefore has to lie before objInfo in the structure.
  for (size_t i = offsetof(orcObj_t, objInfo); i < sizeof ctx; i++) ASSERT_EQ(p[i], 0) << i;
  /* Each option text is zero behind its end. */
  for (int s = 0; s < KYXO_OPT_COUNT; s++)
    for (size_t i = strlen(opt(s)); i < KYXO_OPT_SIZE; i++) ASSERT_EQ(opt(s)[i], 0) << s;
  EXPECT_TRUE(fallbackLines().empty());
}

// A keyword's position in optLookup is also its slot number. Giving keyword i the value "v" plus i
// reveals a table and slot constants that have drifted apart.
TEST_F(OptionsTest, KeywordTableOrder) {
  const char* expect[KYXO_OPT_COUNT] = {
      "QELI_DIR",          "QELI_LOG",          "QELI_ORC_DIR",      "QELI_ORC_CONFIG",
      "KYXO_AVG_SIZE",     "KYXO_FS",           "KYXO_NODE",         "KYXO_OWNER",
      "KYXO_PSWDPATH",     "KYXO_TRACE_MAX",    "KYXO_TRACE_FILE",   "KYXO_TRACE_FLAGS",
      "KYXO_MGMT_CLASS_2", "KYXO_MGMT_CLASS_3", "KYXO_MGMT_CLASS_4", "KYXO_NUM_BUFFERS",
      "KYXO_DATE_FMT",     "KYXO_TIME_FMT",     "KYXO_NUM_FMT",      "KYXO_LANGUAGE",
      "KYXO_TEST_FLAGS",   "KYXO_ENABLESCRIPTINPUT"};
  std::string file;
  for (int i = 0; i < KYXO_OPT_COUNT; i++) {
    EXPECT_STREQ(optLookup[i], expect[i]);
    file += std::string(expect[i]) + " v" + std::to_string(i) + "\n";
  }
  optionFile(file);
  ASSERT_EQ(kyxoSetOptions(&ctx), 0);
  for (int i = 0; i < KYXO_OPT_COUNT; i++) {
    std::string want = "v" + std::to_string(i);
    // The filespace gets a leading slash when it has none, so slot 5 reads "/v5".
    if (i == KYXO_OPT_FS) want = "/" + want;
    EXPECT_EQ(opt(i), want) << expect[i];
  }
}

struct CleanCase {
  const char* line;
  int slot;
  const char* value;
};

// Keywords match in any case and may end at a blank, tab or comma. Values lose their quotes, outer
// blanks and a carriage return, but keep inner blanks, as in "a b". For the filespace only a
// leading backslash turns into a slash. KYXO_TEST_FLAGS is the exception: one separator is removed
// and the rest stays as written, so three blanks leave two, and the quotes and the last blank
// remain.
TEST_F(OptionsTest, ValueCleaning) {
  const CleanCase cases[] = {
      {"KYXO_FS \"/db1\"   ", KYXO_OPT_FS, "/db1"},
      {"KYXO_FS db1", KYXO_OPT_FS, "/db1"},
      {"KYXO_FS \\db1\\x", KYXO_OPT_FS, "/db1\\x"},
      {"kyxo_fs /lower", KYXO_OPT_FS, "/lower"},
      {"Kyxo_Node,node1", KYXO_OPT_NODE, "node1"},
      {"KYXO_NODE\tn\"od\"e1  \t", KYXO_OPT_NODE, "node1"},
      {"   KYXO_OWNER   own", KYXO_OPT_OWNER, "own"},
      {"KYXO_MGMT_CLASS_2   a b  ", KYXO_OPT_MGMT_CLASS_2, "a b"},
      {"KYXO_NODE x\r", KYXO_OPT_NODE, "x"},
      {"KYXO_TEST_FLAGS   \"LEGACYPWD\" X ", KYXO_OPT_TEST_FLAGS, "  \"LEGACYPWD\" X "},
      {"KYXO_TEST_FLAGS,ORACLEDATA", KYXO_OPT_TEST_FLAGS, "ORACLEDATA"},
      {"QELI_LOG /var/log/", KYXO_OPT_QELI_LOG, "/var/log/"},
  };
  for (const auto& c : cases) {
    optionFile(std::string(c.line) + "\n");
    ASSERT_EQ(kyxoSetOptions(&ctx), 0) << c.line;
    EXPECT_STREQ(opt(c.slot), c.value) << c.line;
  }
}

TEST_F(OptionsTest, LastLineWinsAndPasswordMode) {
  optionFile("KYXO_NODE first\nKYXO_NODE second\n");
  ASSERT_EQ(kyxoSetOptions(&ctx), 0);
  EXPECT_STREQ(opt(KYXO_OPT_NODE), "second");
  EXPECT_EQ(ctx.bUsePwGenerate, 0);

  optionFile("KYXO_OWNER someone\n");
  ASSERT_EQ(kyxoSetOptions(&ctx), 0);
  EXPECT_EQ(ctx.bUsePwGenerate, 0);
  // The same context was used for the first file, so an empty node shows that nothing is carried
  // over from it.
  EXPECT_STREQ(opt(KYXO_OPT_NODE), "");
}

struct BadCase {
  const char* file;
  const char* message; /* identifier and inserts the fallback line must hold */
  const char* insert;
};

// A known keyword whose value is empty after cleaning gives 2616, an unknown keyword 2603; both
// end in return code 2534. The unknown one is shown in upper case with its leading blanks, as "
// QELI_DIRX".
TEST_F(OptionsTest, BadLinesStopWithTheirMessage) {
  const BadCase cases[] = {
      {"KYXO_NODE\n", "KQU2616E", "KYXO_NODE"},
      {"KYXO_NODE \"\"\n", "KQU2616E", "KYXO_NODE"},
      {"KYXO_NODE    \t\n", "KQU2616E", "KYXO_NODE"},
      {"kyxo_owner \" \" \n", "KQU2616E", "KYXO_OWNER"},
      {"KYXO_TEST_FLAGS\n", "KQU2616E", "KYXO_TEST_FLAGS"},
      {"BOGUS value\n", "KQU2603E", "BOGUS"},
      {"  qeli_dirx /x\n", "KQU2603E", "  QELI_DIRX"},
      {"KYXO_NODE n\nKYXO_NODEX y\n", "KQU2603E", "KYXO_NODEX"},
  };
  for (const auto& c : cases) {
    size_t before = fallbackLines().size();
    std::string path = optionFile(c.file);
    EXPECT_EQ(kyxoSetOptions(&ctx), 2534) << c.file;
    auto lines = fallbackLines();
    ASSERT_EQ(lines.size(), before + 1) << c.file;
    const std::string& l = lines.back();
    EXPECT_NE(l.find(c.message), std::string::npos) << l;
    // The added blank marks the end of the keyword, so that KYXO_NODE cannot be matched by the
    // start of KYXO_NODEX.
    EXPECT_NE(l.find(std::string(c.insert) + " "), std::string::npos) << l;
    EXPECT_NE(l.find(path), std::string::npos) << l;
  }
}

TEST_F(OptionsTest, ParsingStopsAtTheFirstBadLine) {
  std::string path = optionFile("KYXO_NODE kept\nWRONG x\nKYXO_OWNER never\n");
  // The parser is called without kyxoSetOptions(), so the test clears the context itself; the
  // empty owner below relies on it.
  memset(&ctx, 0, sizeof ctx);
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(kyxoParseOptionFile(&ctx, f, const_cast<char*>(path.c_str()), 0, 0), 2534);
  fclose(f);
  // Lines ahead of the bad one stay stored. After 2534 the context is partly filled and not rolled
  // back.
  EXPECT_STREQ(opt(KYXO_OPT_NODE), "kept");
  EXPECT_STREQ(opt(KYXO_OPT_OWNER), "");
}

// Quotes are dropped only as a matching pair around the name. Mixed quotes remain part of it, and
// so does a single quote character, although it is both first and last. The blank in the file name
// shows that the name is not cut there.
TEST_F(OptionsTest, OptionFileNameFromTheEnvironment) {
  std::string real = dir + "/my opts.opt";
  agenttest::writeFile(real, "KYXO_NODE fromfile\n");
  struct Case {
    std::string env;
    std::string used;
    bool opens;
  } cases[] = {
      {real, real, true},
      {"\"" + real + "\"", real, true},
      {"'" + real + "'", real, true},
      {"\"" + real + "'", "\"" + real + "'", false},
      {"\"", "\"", false},
      {"'", "'", false},
  };
  for (const auto& c : cases) {
    setenv("KYXO_OPTFILE", c.env.c_str(), 1);
    FILE* f = nullptr;
    char path[1025] = "";
    int rc = -1;
    size_t before = fallbackLines().size();
    int16_t r = kyxoOpenOptionFile(&f, path, &rc, nullptr);
    // The path is handed back even when the open fails, because the caller and the message need
    // the name that was tried.
    EXPECT_EQ(path, c.used) << c.env;
    if (c.opens) {
      EXPECT_EQ(r, 0) << c.env;
      EXPECT_EQ(rc, 0);
      ASSERT_NE(f, nullptr);
      fclose(f);
    } else {
      EXPECT_EQ(r, 2534) << c.env;
      auto lines = fallbackLines();
      ASSERT_EQ(lines.size(), before + 1);
      EXPECT_NE(lines.back().find("KQU2615E"), std::string::npos) << lines.back();
      EXPECT_NE(lines.back().find(c.used), std::string::npos) << lines.back();
    }
  }
}

TEST_F(OptionsTest, DefaultOptionFilePath) {
  FILE* f = nullptr;
  char path[1025] = "";
  int rc = -1;
  kyxoOpenOptionFile(&f, path, &rc, nullptr);
  // Whether a file exists at the default place depends on the machine, so the return code is not
  // checked and the file is closed only if it was opened.
  if (f) fclose(f);
  EXPECT_EQ(std::string(path), std::string(KYX_AGENT_DIR) + "/kyxo.opt");
}

TEST_F(OptionsTest, MissingOptionFileStopsStartUp) {
  std::string missing = dir + "/absent.opt";
  setenv("KYXO_OPTFILE", missing.c_str(), 1);
  EXPECT_EQ(kyxoSetOptions(&ctx), 2534);
  auto lines = fallbackLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("KQU2615E"), std::string::npos);
  EXPECT_NE(lines[0].find(missing), std::string::npos);
}

/* Only a regular file (also through a link) is read as the option file:
   a FIFO or a device is refused at once and a directory does not pass for
   an empty file; the start-up stops with 2615 in either case. The reading
   runs in a child, so that a start-up that waits fails the test. */
TEST_F(OptionsTest, OnlyARegularFileIsReadAsTheOptionFile) {
  std::string real = optionFile("KYXO_NODE fromfile\n", "real.opt");
  std::string fifo = dir + "/fifo.opt", sub = dir + "/sub.opt", link = dir + "/link.opt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  // A FIFO without a writer would block a plain open, /dev/zero has no end, and a directory may
  // open but yields no lines. The link leads to a regular file and must be followed.
  struct Case {
    std::string path;
    int rc;
  } cases[] = {{fifo, 2534}, {"/dev/zero", 2534}, {sub, 2534}, {link, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    setenv("KYXO_OPTFILE", c.path.c_str(), 1);
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      /* The fallback lines are the child's own (its process id). */
      alarm(30);
      int16_t rc = kyxoSetOptions(&ctx);
      auto lines = fallbackLines();
      bool ok = rc == c.rc;
      if (rc == 0)
        ok = ok && lines.empty() && strcmp(ctx.optValues[KYXO_OPT_NODE], "fromfile") == 0;
      else
        ok = ok && lines.size() == 1 && lines[0].find("KQU2615E") != std::string::npos &&
             lines[0].find(c.path) != std::string::npos;
      // A failed expectation in the child would not reach the parent, so the verdict travels as
      // the exit status. _exit() also keeps the child from running the remaining tests.
      _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // An exit status means the child came to a verdict. Ended by the alarm signal it has none,
    // which is how a start-up that waits is told apart.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFEXITED(status) ? "wrong result or message" : "the start-up waited");
  }
}

// The first matching line wins here, "/logs" and not "/second", whereas kyxoSetOptions() lets the
// last one win. A keyword with no value counts as not found: -1, and the caller's buffer is
// untouched. A quoted empty value is found and returns 0 with an empty text. None of these cases
// writes a message.
TEST_F(OptionsTest, GetOptionLooksUpOneKeyword) {
  std::string path = optionFile(
      "* comment\nKYXO_NODE  \"n1\" \nqeli_log /logs\nKYXO_OWNER\nKYXO_FS \"\"\nQELI_LOG /second\n");
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char value[KYXO_OPT_SIZE];
  for (int round = 0; round < 2; round++) { /* each call starts from the top */
    strcpy(value, "untouched");
    EXPECT_EQ(kyxoGetOption(f, "QELI_LOG", value, 0, 0), 0);
    EXPECT_STREQ(value, "/logs");
    EXPECT_EQ(kyxoGetOption(f, "KYXO_NODE", value, 0, 0), 0);
    EXPECT_STREQ(value, "n1");
  }
  strcpy(value, "untouched");
  EXPECT_EQ(kyxoGetOption(f, "KYXO_OWNER", value, 0, 0), -1);
  EXPECT_STREQ(value, "untouched");
  EXPECT_EQ(kyxoGetOption(f, "KYXO_PSWDPATH", value, 0, 0), -1);
  EXPECT_STREQ(value, "untouched");
  EXPECT_EQ(kyxoGetOption(f, "KYXO_FS", value, 0, 0), 0);
  EXPECT_STREQ(value, "");
  fclose(f);
  EXPECT_TRUE(fallbackLines().empty());
}

TEST_F(OptionsTest, CheckFS) {
  const char* cases[][2] = {{"/a", "/a"}, {"\\a", "/a"}, {"a/b", "/a/b"}, {"", "/"}};
  for (auto& c : cases) {
    memset(&ctx, 0, sizeof ctx);
    strcpy(ctx.optValues[KYXO_OPT_FS], c[0]);
    kyxoCheckFS(&ctx);
    EXPECT_STREQ(ctx.optValues[KYXO_OPT_FS], c[1]) << c[0];
  }
  memset(&ctx, 0, sizeof ctx);
  // The slot is filled up to its terminator, so putting a slash in front has to drop the last
  // character. The length stays at KYXO_OPT_SIZE - 1, and the first byte of the next slot shows
  // that nothing ran over.
  memset(ctx.optValues[KYXO_OPT_FS], 'x', KYXO_OPT_SIZE - 1);
  kyxoCheckFS(&ctx);
  EXPECT_EQ(ctx.optValues[KYXO_OPT_FS][0], '/');
  EXPECT_EQ(strlen(ctx.optValues[KYXO_OPT_FS]), static_cast<size_t>(KYXO_OPT_SIZE - 1));
  EXPECT_EQ(ctx.optValues[KYXO_OPT_FS + 1][0], '\0');
}

}  // namespace
