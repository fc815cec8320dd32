/* The database trace file: banner, headers, bodies, dumps and classes. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "agents/oracle/common/rmantrc.h"
#include "kyx_config.h"

using agenttest::readFile;

namespace {

const std::string kBanner =
    "===========================================================\n"
    "Tracing started for:\n"
    "-----------------------------------------------------------\n"
    "   Application Client :   KYX Oracle SUN\n"
    "              Version :   " KYX_VERSION_TEXT "\n"
    "===========================================================\n";

// Each test gets a directory of its own and a fresh tracer with no file open yet. The tracer is
// not tied to the global rmanTrcClass here; tests that use the trace macros set that pointer
// themselves.
class RmanTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kyx_rman_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/rman.trc";
    trc = new RMANTrace();
  }
  void TearDown() override {
    delete trc;
    // The trace macros reach the tracer through this global, so it must not keep pointing at the
    // object just deleted.
    rmanTrcClass = nullptr;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE();
  }
  // trBegin is expected to return 0 even in the tests whose path cannot be used; those look at the
  // tracer's fields to see the difference.
  void begin(const std::string& p) { ASSERT_EQ(trc->trBegin(const_cast<char*>(p.c_str())), 0u); }
  /* A line header; each '#' stands for one digit of the date and time. */
  std::string header(const std::string& file, int line) {
    return "SBT-" + std::to_string(getpid()) + " ##/##/#### ##:##:## " + file + "(" +
           std::to_string(line) + "):";
  }
  static bool matches(const std::string& pattern, const std::string& text) {
    // Equal lengths are required first, which also keeps the index into pattern within range in
    // the loop below.
    if (pattern.size() != text.size()) return false;
    for (size_t i = 0; i < text.size(); i++)
      if (pattern[i] == '#' ? !isdigit(static_cast<unsigned char>(text[i])) : pattern[i] != text[i])
        return false;
    return true;
  }
  std::string dir, path;
  RMANTrace* trc = nullptr;
};

TEST_F(RmanTraceTest, FreshObject) {
  // The class pointer has to refer to the object's own array, so that trEnable and the trace sites
  // work on the same switches.
  EXPECT_EQ(trc->m_pClassOn, trc->m_classOn);
  EXPECT_EQ(trc->m_active, 0);
  EXPECT_EQ(trc->m_toFile, 0);
  EXPECT_EQ(trc->m_numHdrSlots, 0);
  EXPECT_EQ(trc->m_path[0], '\0');
  for (int c = 0; c < RMAN_TRC_CLASSES; c++) EXPECT_EQ(trc->m_classOn[c], 0);
}

TEST_F(RmanTraceTest, BannerHeaderAndBody) {
  // With the mask cleared, the 0600 checked at the end can only come from the mode the tracer asks
  // for. A mask of 077 would turn even 0666 into 0600 and hide a wrong mode.
  mode_t old = umask(0);
  begin(path);
  umask(old);
  EXPECT_EQ(trc->m_active, 1);
  EXPECT_EQ(trc->m_toFile, 1);
  EXPECT_EQ(trc->m_numHdrSlots, 5);
  EXPECT_EQ(trc->trEnable(RMAN_TRC_ENTRY, 1), 0u);
  // The header keeps only what follows the last slash, here sbtback.cpp. The second call below
  // covers a name without a slash, which is kept whole.
  trc->trPrintHdr("/src/dir/sbtback.cpp", 42);
  trc->trPrintBdy(" %s: Enter\n", "sbtbackup()");
  trc->trPrintHdr("noslash.cpp", 7);
  trc->trPrintBdy(" %s: Exit - OK\n\n", "sbtbackup()");
  std::string text = readFile(path);
  ASSERT_EQ(text.compare(0, kBanner.size(), kBanner), 0) << text;
  // The banner is written once in front of the first line, so everything after it must be the two
  // header and body pairs and nothing else.
  std::string rest = text.substr(kBanner.size());
  EXPECT_TRUE(matches(header("sbtback.cpp", 42) + " sbtbackup(): Enter\n" +
                          header("noslash.cpp", 7) + " sbtbackup(): Exit - OK\n\n",
                      rest))
      << rest;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(RmanTraceTest, ExistingFileIsUsedAsItIs) {
  agenttest::writeFile(path, "database lines\n");
  // A mode other than 0600 shows that the tracer does not change the permissions of a file it did
  // not create.
  chmod(path.c_str(), 0644);
  begin(path);
  trc->trPrintHdr("a.cpp", 1);
  trc->trPrintBdy("x\n");
  std::string text = readFile(path);
  // "database lines\n" is 15 bytes long: the old text stays at the front and the banner is
  // appended right behind it.
  EXPECT_EQ(text.compare(0, 15, "database lines\n"), 0);
  EXPECT_EQ(text.compare(15, kBanner.size(), kBanner), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

/* A trace path that names a symbolic link, a FIFO or a directory is not
   written through: no line reaches the link's target, no write waits for
   a reader, and the banner is tried again at the next header. */
TEST_F(RmanTraceTest, LinksAndSpecialFilesAreNotWritten) {
  std::string victim = dir + "/victim";
  agenttest::writeFile(victim, "kept\n");
  struct Case {
    const char* what;
    // Returns 0 when the object was made, like the system calls it wraps, so the loop can check
    // every kind in the same way.
    std::function<int(const std::string&)> make;
  } cases[] = {
      {"link to a file", [&](const std::string& p) { return symlink(victim.c_str(), p.c_str()); }},
      {"dangling link",
       [&](const std::string& p) { return symlink((dir + "/created").c_str(), p.c_str()); }},
      {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }},
      {"directory", [](const std::string& p) { return mkdir(p.c_str(), 0700); }},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = dir + "/t" + std::to_string(++n);
    ASSERT_EQ(c.make(p), 0);
    // A new tracer for each case, because a second trBegin on the same object would keep the first
    // path.
    RMANTrace t;
    ASSERT_EQ(t.trBegin(const_cast<char*>(p.c_str())), 0u);
    t.trPrintHdr("a.cpp", 1);
    t.trPrintBdy("through\n");
    t.trPrintStr(reinterpret_cast<unsigned char*>(const_cast<char*>("abc")), 3, CF_HEX);
    EXPECT_EQ(t.m_fileHdrWritten, 0);
    EXPECT_EQ(readFile(victim), "kept\n");
    struct stat st;
    // stat follows links, so this fails the test if opening the dangling link created its target.
    // It runs for all four cases, though only the second one could create the file.
    EXPECT_NE(stat((dir + "/created").c_str(), &st), 0);
  }
}

TEST_F(RmanTraceTest, NoFileNameWritesNothing) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // An empty name, if it were used after all, would lead to a file relative to the current
  // directory. Working inside the empty test directory makes such a file visible to the listing
  // below.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  begin("");
  EXPECT_EQ(trc->m_active, 1);
  EXPECT_EQ(trc->m_toFile, 0);
  trc->trEnable(RMAN_TRC_ERROR, 1);
  rmanTrcClass = trc;
  RMANTRACE(RMAN_TRC_ERROR, "dropped %d\n", 1);
  RMANDUMP(RMAN_TRC_ERROR, reinterpret_cast<const unsigned char*>("abc"), 3, CF_HEX);
  EXPECT_EQ(trc->m_fileHdrWritten, 0);
  // Go back before the check, so that later tests and the removal of the directory do not run from
  // inside it.
  ASSERT_EQ(chdir(cwd), 0);
  // ls -A also lists names that begin with a dot, so the string is empty only when the directory
  // holds nothing at all.
  std::string cmd = "test -z \"$(ls -A '" + dir + "')\"";
  EXPECT_EQ(system(cmd.c_str()), 0) << "a file was created";
}

TEST_F(RmanTraceTest, PathThatDoesNotFitIsNotCut) {
  // A cut path would name a different file, so the tracer has to drop it whole: m_path stays empty
  // and writing to a file stays off.
  std::string longPath = dir + "/" + std::string(300, 'p');
  begin(longPath);
  EXPECT_EQ(trc->m_toFile, 0);
  EXPECT_EQ(trc->m_path[0], '\0');
}

TEST_F(RmanTraceTest, UnopenableFileRetriesTheBanner) {
  // The parent directory does not exist, so the open fails. The failure shows only in
  // m_fileHdrWritten, which stays 0 so that a later header tries the banner again.
  begin(dir + "/missing/rman.trc");
  trc->trPrintHdr("a.cpp", 1);
  trc->trPrintBdy("lost\n");
  EXPECT_EQ(trc->m_fileHdrWritten, 0);
}

TEST_F(RmanTraceTest, HeaderSlotsPerThread) {
  begin(path);
  trc->trPrintHdr("first.cpp", 1);
  // trPrintHdr only parks its text. A second header from the same thread, with no body in between,
  // takes the next free slot and does not replace the first.
  trc->trPrintHdr("second.cpp", 2);
  EXPECT_NE(trc->m_hdrSlots[0].text[0], '\0');
  EXPECT_NE(trc->m_hdrSlots[1].text[0], '\0');
  // The body takes the thread's latest header, second.cpp in slot 1, and empties that slot. The
  // header in slot 0 stays parked and never reaches the file.
  trc->trPrintBdy("body\n");
  EXPECT_NE(std::string(trc->m_hdrSlots[0].text).find("first.cpp(1):"), std::string::npos);
  EXPECT_EQ(trc->m_hdrSlots[1].text[0], '\0');
  std::string text = readFile(path).substr(kBanner.size());
  EXPECT_NE(text.find("second.cpp(2):body\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("first.cpp"), std::string::npos);

  /* A body from a thread with nothing parked. */
  std::thread([&] { trc->trPrintBdy("orphan %s\n", "100%"); }).join();
  // first.cpp is still parked in slot 0, yet the new thread's body gets the lost header text: a
  // slot serves only the thread that filled it.
  text = readFile(path);
  EXPECT_NE(text.find("(Lost Message Hdr) orphan 100%\n"), std::string::npos);
}

TEST_F(RmanTraceTest, SixThreadsGrowTheSlots) {
  begin(path);
  const int kThreads = 6;
  // Together these two hold the threads between header and body, so that all six headers are
  // parked at the same moment. Without that, a slot could be reused and the table might not grow.
  std::atomic<int> parked{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([&, i] {
      trc->trPrintHdr("thr.cpp", static_cast<unsigned>(100 + i));
      parked++;
      while (!release) std::this_thread::yield();
      trc->trPrintBdy("thread %d\n", i);
    });
  while (parked < kThreads) std::this_thread::yield();
  // The table starts with 5 slots, so the sixth parked header makes it grow, and the new size is
  // 8.
  EXPECT_EQ(trc->m_numHdrSlots, 8);
  release = true;
  for (auto& t : threads) t.join();
  std::string text = readFile(path);
  // Each body must come out behind its own thread's header whatever the order of the threads:
  // thread 3 gives "thr.cpp(103):thread 3".
  for (int i = 0; i < kThreads; i++)
    EXPECT_NE(text.find("thr.cpp(" + std::to_string(100 + i) + "):thread " + std::to_string(i) + "\n"),
              std::string::npos)
        << i;
  // Slots added by the growth must be emptied by their bodies just like the first five.
  for (int s = 0; s < trc->m_numHdrSlots; s++) EXPECT_EQ(trc->m_hdrSlots[s].text[0], '\0');
}

TEST_F(RmanTraceTest, SecondBeginKeepsTheFirstFile) {
  begin(path);
  std::string other = dir + "/other.trc";
  begin(other);
  // The second call also returns 0, but the object stays with the file it began with and the other
  // one is never created.
  EXPECT_EQ(std::string(trc->m_path), path);
  trc->trPrintHdr("a.cpp", 1);
  trc->trPrintBdy("still here\n");
  EXPECT_NE(readFile(path).find("still here"), std::string::npos);
  EXPECT_NE(access(other.c_str(), F_OK), 0);
}

struct DumpCase {
  std::vector<unsigned char> bytes;
  CharForm form;
  std::string text;
};

// Values run upward from start: seq(32, 0xE0) ends exactly at 0xFF.
std::vector<unsigned char> seq(int n, int start = 0) {
  std::vector<unsigned char> v;
  for (int i = 0; i < n; i++) v.push_back(static_cast<unsigned char>(start + i));
  return v;
}

// Covers bytes from up to but not including to, in upper case and without separators.
std::string hexOf(const std::vector<unsigned char>& v, size_t from, size_t to) {
  static const char h[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = from; i < to; i++) {
    s += h[v[i] >> 4];
    s += h[v[i] & 15];
  }
  return s;
}

TEST_F(RmanTraceTest, DumpForms) {
  auto b32 = seq(32, 0xE0);
  auto b33 = seq(33, 0x10);
  // One byte more than the 35 that fit on a plain hex line of 70 digits, so the last byte moves to
  // a second line.
  auto b36 = seq(36, 0x41);
  std::string g33;
  // A grouped line holds 8 groups of 4 bytes. With 33 bytes another group follows the eighth, so
  // the first line keeps a blank before its line end; with exactly 32 bytes, as in g32, there is
  // none.
  for (int g = 0; g < 8; g++) g33 += hexOf(b33, g * 4, g * 4 + 4) + " ";
  g33 += "\n" + hexOf(b33, 32, 33) + "\n";
  std::string g32;
  for (int g = 0; g < 8; g++) g32 += (g ? " " : "") + hexOf(b32, g * 4, g * 4 + 4);
  // The newline, the zero byte and 0xFF each become a dot. The percent sign must come out
  // unchanged, which shows that the data is not used as a format.
  std::vector<unsigned char> mixed = {'a', 'Z', '9', ' ', '%', '\n', 0x00, 0xFF, '~'};
  std::vector<unsigned char> seventyOne(71, 'k');
  const DumpCase cases[] = {
      {b32, CF_HEX, hexOf(b32, 0, 32) + "\n"},
      {b36, CF_HEX, hexOf(b36, 0, 35) + "\n" + hexOf(b36, 35, 36) + "\n"},
      {b33, CF_HEX_GROUPED, g33},
      {b32, CF_HEX_GROUPED, g32 + "\n"},
      {{}, CF_HEX, "\n"},
      {{}, CF_PRINTABLE, "\n"},
      {mixed, CF_PRINTABLE, "aZ9 %...~\n"},
      {mixed, CF_EBCDIC, "aZ9 %...~\n"},
      {mixed, CF_TEXT, "aZ9 %...~\n"},
      {seventyOne, CF_PRINTABLE, std::string(70, 'k') + "\nk\n"},
  };
  begin(path);
  // Writing the banner now leaves only dump text after this offset. The offset then moves on after
  // each case, so each comparison sees just its own output.
  trc->trPrintFileHdr();
  size_t at = readFile(path).size();
  for (const auto& c : cases) {
    trc->trPrintStr(c.bytes.data(), static_cast<int>(c.bytes.size()), c.form);
    std::string text = readFile(path);
    EXPECT_EQ(text.substr(at), c.text) << "form " << c.form << " bytes " << c.bytes.size();
    at = text.size();
  }
}

TEST_F(RmanTraceTest, TraceSitesFollowTheClasses) {
  begin(path);
  rmanTrcClass = nullptr;
  RMANTRACE(RMAN_TRC_ERROR, "no object\n");
  rmanTrcClass = trc;
  RMANTRACE(RMAN_TRC_ERROR, "class off\n");
  trc->trEnable(RMAN_TRC_ERROR, 1);
  trc->trEnable(RMAN_TRC_ENTRY, 1);
  // Percent signs inside an argument must reach the file as plain text and not be formatted a
  // second time.
  RMANTRACE(RMAN_TRC_ERROR, "error %s\n", "%d%n");
  RMANTRACE(RMAN_TRC_ENTRY, " %s: Enter\n", "sbtinfo2()");
  RMANTRACE(RMAN_TRC_DETAIL, "detail off\n");
  // The same bytes are dumped with the class off and then on, so finding the hex text exactly once
  // proves that only the second call wrote.
  RMANDUMP(RMAN_TRC_DETAIL, reinterpret_cast<const unsigned char*>("abcd"), 4, CF_HEX);
  trc->trEnable(RMAN_TRC_DETAIL, 1);
  RMANDUMP(RMAN_TRC_DETAIL, reinterpret_cast<const unsigned char*>("abcd"), 4, CF_HEX);
  // Clearing m_active silences a site even though its class is still on.
  trc->m_active = 0;
  RMANTRACE(RMAN_TRC_ERROR, "inactive\n");
  std::string text = readFile(path);
  EXPECT_EQ(text.find("no object"), std::string::npos);
  EXPECT_EQ(text.find("class off"), std::string::npos);
  EXPECT_NE(text.find("):error %d%n\n"), std::string::npos);
  EXPECT_NE(text.find("): sbtinfo2(): Enter\n"), std::string::npos);
  EXPECT_EQ(text.find("detail off"), std::string::npos);
  EXPECT_EQ(text.find("inactive"), std::string::npos);
  EXPECT_NE(text.find("\n61626364\n"), std::string::npos);
  size_t first = text.find("61626364"), last = text.rfind("61626364");
  EXPECT_EQ(first, last);
}

TEST_F(RmanTraceTest, OneBannerPerObject) {
  begin(path);
  trc->trPrintHdr("a.cpp", 1);
  trc->trPrintBdy("one\n");
  trc->trPrintHdr("a.cpp", 2);
  trc->trPrintBdy("two\n");
  // The second object knows nothing of the first one's banner, so the same file ends up with two:
  // one for each object, not one for each line.
  delete trc;
  trc = new RMANTrace();
  begin(path);
  trc->trPrintHdr("a.cpp", 3);
  trc->trPrintBdy("three\n");
  std::string text = readFile(path);
  size_t n = 0;
  for (size_t at = text.find(kBanner); at != std::string::npos; at = text.find(kBanner, at + 1)) n++;
  EXPECT_EQ(n, 2u);
}

TEST_F(RmanTraceTest, LongBodiesAreCut) {
  begin(path);
  trc->trPrintFileHdr();
  size_t at = readFile(path).size();
  std::string big(10000, 'b');
  trc->trPrintHdr("a.cpp", 1);
  // The cut applies to the formatted body. The line must stay below the line buffer's size, yet be
  // at least a full body long, so dropping the whole message would fail too.
  trc->trPrintBdy("%s", big.c_str());
  std::string line = readFile(path).substr(at);
  EXPECT_LE(line.size(), static_cast<size_t>(RMAN_LINE_SIZE - 1));
  EXPECT_GE(line.size(), static_cast<size_t>(RMAN_BODY_SIZE - 1));
}

}  // namespace
