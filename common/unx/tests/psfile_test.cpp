/*
 * Runs the file services against real files, links, locks and child processes, mostly in a fresh
 * temporary directory per test. Expected return codes are written as plain numbers, which pins
 * their values and not just the names of the constants. Write failures are provoked with
 * /dev/full, a Linux device that accepts an open and refuses the data. Tests that change
 * process-wide state, such as the working directory or PWD, put it back before they end, while
 * those that need other privileges or a second lock owner fork a child.
 */
#include "common/unx/psfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives each test its own directory, so tests can reuse short names such as "src" and "dst"
// without meeting each other's files.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/psfile_test.XXXXXX";
    // mkdtemp replaces the X's in tmpl, so the array must be writable and dir_ is taken from it
    // afterwards. A fatal failure here keeps the test body from running.
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // A test may have changed the directory's mode, and without owner access the removal below
    // would fail. The error_code overloads keep the cleanup from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  static void writeFile(const std::string& p, const std::string& data) {
    // The temporary stream is closed at the end of the statement, so the data is in the file
    // before the next call opens it.
    std::ofstream(p, std::ios::binary) << data;
  }
  static std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::string randomBytes(size_t n) {
    // The seed is the size, so the same size gives the same bytes on every run and a failure can
    // be repeated.
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  }

  std::string dir_;
};

/* ---- Copies ---- */

TEST_F(FileTest, BinCopyIsByteExact) {
  // The sizes lie on and around the 65536-byte chunk limit: one byte less, exactly full, and one
  // byte more, which needs a second read of a single byte. Exactly 65536 bytes needs a second read
  // that returns nothing.
  for (size_t size : {0ul, 1ul, 4095ul, 65535ul, 65536ul, 65537ul, 200000ul}) {
    // 100000 and 0 both fall back to 65536 inside the copy; the others are used as given.
    for (uint32_t chunk : {65536u, 100000u, 4096u, 1u, 0u}) {
      // One byte per read is slow and shows nothing new on large files.
      if (chunk == 1 && size > 4096) continue;
      SCOPED_TRACE(testing::Message() << "size " << size << " chunk " << chunk);
      std::string data = randomBytes(size);
      writeFile(path("src"), data);
      ASSERT_EQ(0, pkBinCopyFile(path("src").c_str(), path("dst").c_str(), chunk));
      EXPECT_EQ(data, readFile(path("dst")));
    }
  }
}

TEST_F(FileTest, BinCopyFailures) {
  writeFile(path("src"), "data");
  // The first call cannot open its source, the second cannot create its target because the
  // directory is missing. Both give the same code.
  EXPECT_EQ(942, pkBinCopyFile(path("missing").c_str(), path("dst").c_str(), 4096));
  EXPECT_EQ(942, pkBinCopyFile(path("src").c_str(), path("nodir/dst").c_str(), 4096));
  /* A full device: the short write, and a small copy that fails only at the flush. */
  writeFile(path("big"), randomBytes(200000));
  EXPECT_EQ(165, pkBinCopyFile(path("big").c_str(), "/dev/full", 65536));
  EXPECT_EQ(165, pkBinCopyFile(path("src").c_str(), "/dev/full", 65536));

  const std::string src = path("src"), dst = path("wdst");
  // Widening character by character is enough because these paths are plain ASCII.
  std::wstring ws(src.begin(), src.end()), wd(dst.begin(), dst.end());
  EXPECT_EQ(0, pkBinCopyFile(ws.c_str(), wd.c_str(), 4096));
  EXPECT_EQ("data", readFile(path("wdst")));
}

/* A source that can be read but not updated cannot be copied. Checked as an
   unprivileged user, since the superuser may open any file for update. */
TEST_F(FileTest, BinCopyOfReadOnlySourceFails) {
  writeFile(path("src"), "data");
  ASSERT_EQ(0, chmod(path("src").c_str(), 0444));
  // Anyone may create files in the directory, so the child could write dst. The expected 942 can
  // then come only from opening the source for update.
  ASSERT_EQ(0, chmod(dir_.c_str(), 0777));
  // Dropping privileges cannot be undone in the process that did it, so a child does it.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, because after setuid the process would no longer be allowed to change
    // it. Status 2 marks that privileges could not be dropped, 1 a wrong return code. _exit leaves
    // without running the test program's own shutdown in the child.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    int rc = pkBinCopyFile(path("src").c_str(), path("dst").c_str(), 4096);
    _exit(rc == 942 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(FileTest, TextCopy) {
  // The 1500 characters exceed the 512-byte line buffer and arrive as 511, 511 and 478 plus the
  // line feed. The last line has no end, so an added line feed would show.
  std::string text = "first line\n" + std::string(1500, 'x') + "\nlast line without end";
  writeFile(path("src"), text);
  EXPECT_EQ(1, pkCopyFile(path("src").c_str(), path("dst").c_str()));
  EXPECT_EQ(text, readFile(path("dst")));
  writeFile(path("empty"), "");
  // dst still holds the previous copy, so an empty result also proves that the target was
  // truncated.
  EXPECT_EQ(1, pkCopyFile(path("empty").c_str(), path("dst").c_str()));
  EXPECT_EQ("", readFile(path("dst")));

  EXPECT_EQ(0, pkCopyFile(path("missing").c_str(), path("dst").c_str()));
  EXPECT_EQ(0, pkCopyFile(path("src").c_str(), path("nodir/dst").c_str()));
  /* Lost lines are a failure, whether the write or only the flush fails. */
  EXPECT_EQ(0, pkCopyFile(path("src").c_str(), "/dev/full"));
  writeFile(path("short"), "one line\n");
  EXPECT_EQ(0, pkCopyFile(path("short").c_str(), "/dev/full"));
}

TEST_F(FileTest, StreamCopyRewindsSource) {
  std::string data = randomBytes(10000);
  // "wb+" lets one stream be written here and read by the copy. C requires a repositioning between
  // the two, which the seek at the start of psCopyFile provides.
  FILE* src = pkFopen(path("src").c_str(), "wb+");
  ASSERT_NE(nullptr, src);
  ASSERT_EQ(data.size(), fwrite(data.data(), 1, data.size(), src)); /* positioned at the end */
  FILE* dst = pkFopen(path("dst").c_str(), "wb");
  ASSERT_NE(nullptr, dst);
  EXPECT_EQ(0, psCopyFile(src, dst));
  fclose(dst);
  EXPECT_EQ(data, readFile(path("dst")));

  /* A full device: the flush fails for a small copy, the writes for a large one. */
  for (size_t size : {10ul, 100000ul}) {
    std::string d = randomBytes(size);
    // The rewind comes before the truncation, because otherwise the next write would continue at
    // the old offset and leave a gap of zeros in front.
    rewind(src);
    ASSERT_EQ(0, ftruncate(fileno(src), 0));
    ASSERT_EQ(d.size(), fwrite(d.data(), 1, d.size(), src));
    FILE* full = pkFopen("/dev/full", "wb");
    ASSERT_NE(nullptr, full);
    int rc = psCopyFile(src, full);
    // 165 comes from the failed flush, 111 is the translated ENOSPC of a failed write. Which one
    // appears depends on when the stream buffer reaches the device.
    EXPECT_TRUE(rc == 165 || rc == 111) << "size " << size << " rc " << rc;
    fclose(full);
  }
  fclose(src);
}

/* ---- Streams ---- */

TEST_F(FileTest, StreamsAndDescriptorsAreCloseOnExec) {
  FILE* f = pkFopen(path("f").c_str(), "w");
  ASSERT_NE(nullptr, f);
  EXPECT_NE(0, fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
  fclose(f);
  // O_TRUNC goes in through the second flag argument, which psFileOpen merges with the first.
  int fd = psFileOpen(path("g").c_str(), O_WRONLY | O_CREAT, 0, O_TRUNC, 0, 0600, 0);
  ASSERT_GE(fd, 0);
  EXPECT_NE(0, fcntl(fd, F_GETFD) & FD_CLOEXEC);
  psFileClose(fd);
}

TEST_F(FileTest, WidePaths) {
  std::string p = path("wide");
  std::wstring wp(p.begin(), p.end());
  FILE* f = pkFopen(wp.c_str(), L"w");
  ASSERT_NE(nullptr, f);
  // The first wide call makes the stream wide-oriented, and the characters are converted to bytes
  // on output.
  EXPECT_GE(pkFputs(L"text\n", f), 0);
  fclose(f);
  EXPECT_EQ(1, psFileExists(wp.c_str()));
  std::string q = path("wide2");
  std::wstring wq(q.begin(), q.end());
  EXPECT_EQ(0, pkRename(wp.c_str(), wq.c_str()));
  EXPECT_EQ(0, psFileExists(p.c_str()));
  EXPECT_EQ(0, pkRemove(wq.c_str()));
  EXPECT_EQ(0, psFileExists(q.c_str()));

  /* A wide path that does not fit its buffer is refused, not cut. */
  std::wstring longPath = wp + std::wstring(1100, L'x');
  // More than 1100 characters cannot fit the 1025-byte buffer, so the conversion fails and nothing
  // is opened.
  EXPECT_EQ(nullptr, pkFopen(longPath.c_str(), L"w"));
  // About 300 characters would fit the other wide wrappers but not the 256-byte buffers of
  // pkRename.
  EXPECT_EQ(-1, pkRename(wq.c_str(), (wp + std::wstring(300, L'y')).c_str()));
}

TEST(Format, PrintfWrappers) {
  char buf[8];
  // Eight bytes hold seven characters and the NUL, while the result is the full length of 11.
  EXPECT_EQ(11, pkSnprintf(0, buf, sizeof buf, "%s", "hello world"));
  EXPECT_STREQ("hello w", buf);
  EXPECT_EQ(-1, pkFprintf(0, nullptr, "%d", 1));
}

TEST(Format, ScanstrWidensSelectedConversions) {
  // Bit 0 of mask belongs to the first conversion. In {2, "%d %s"} it is clear for "%d", and bit 1
  // widens "%s"; in {1, "%d %s"} the set bit falls on "%d", which is never widened, so nothing
  // changes.
  struct Case {
    uint32_t mask;
    const wchar_t* format;
    const wchar_t* expect;
  } cases[] = {
      {1, L"%s", L"%ls"},
      {0, L"%s", L"%s"},
      {2, L"%d %s", L"%d %ls"},
      {1, L"%d %s", L"%d %s"},
      {3, L"name=%-10.5s;", L"name=%-10.5ls;"},
      {2, L"%%%c", L"%%%lc"}, /* "%%" moves the mask too */
      {1, L"%f", L"%f"},
      {1, L"50% off", L"50% off"}, /* 'o' ends the conversion */
      {1, L"abc %", L"abc %"},     /* no conversion character: copied */
      {1, L"", L""},
  };
  for (const Case& c : cases) {
    wchar_t* r = scanstr(c.mask, c.format);
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ(c.expect, r) << c.mask;
    free(r);
  }
  /* Every bit of the mask set: 32 insertions fit the result. */
  std::wstring many, expect;
  // 40 conversions meet 32 mask bits: the first 32 gain an 'l' and the last eight stay as they
  // are.
  for (int i = 0; i < 40; ++i) {
    many += L"%s";
    expect += i < 32 ? L"%ls" : L"%s";
  }
  wchar_t* r = scanstr(0xFFFFFFFFu, many.c_str());
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(expect, std::wstring(r));
  free(r);
}

/* ---- Descriptors and locks ---- */

TEST_F(FileTest, DescriptorReadWrite) {
  // Starts at a value the calls do not report on success, so a later 0 proves that they set it.
  int rc = -1;
  int fd = psFileOpen(path("f").c_str(), O_RDWR | O_CREAT, 0, 0, 0, 0600, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(5, psFileWrite(fd, "hello", 5, &rc));
  EXPECT_EQ(0, rc);
  // Reading and writing share one offset, so without this the read would start after "hello" and
  // find the end of the file.
  ASSERT_EQ(0, lseek(fd, 0, SEEK_SET));
  // The read adds no NUL; the zeroed array makes the five bytes a string.
  char buf[16] = {0};
  EXPECT_EQ(5, psFileRead(fd, buf, sizeof buf, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_STREQ("hello", buf);
  EXPECT_EQ(0, psFileRead(fd, buf, sizeof buf, &rc)); /* end of file */
  EXPECT_EQ(0, rc);

  /* Zero bytes: 0 and the code of the errno in force. */
  errno = ENOSPC;
  EXPECT_EQ(0, psFileWrite(fd, "x", 0, &rc));
  EXPECT_EQ(111, rc);
  psFileClose(fd);

  // The descriptor is closed by now, so both calls fail with EBADF, whose code is 104. errno is
  // checked too, because psFileRead has to restore it after tracing.
  EXPECT_EQ(0, psFileRead(fd, buf, sizeof buf, &rc));
  EXPECT_EQ(104, rc);
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(0, psFileWrite(fd, "x", 1, &rc));
  EXPECT_EQ(104, rc);

  EXPECT_EQ(-1, psFileOpen(path("nodir/f").c_str(), O_RDONLY, 0, 0, 0, 0, 0));
  EXPECT_EQ(ENOENT, errno);
}

// A process never conflicts with its own locks, so the holder has to be a child.
TEST_F(FileTest, LockTestReportsHolder) {
  int fd = psFileOpen(path("lock").c_str(), O_RDWR | O_CREAT, 0, 0, 0, 0600, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, psFileLockTest(fd, F_WRLCK, 0, SEEK_SET, 0));
  // One pipe tells the parent that the lock is set, the other keeps the child alive. A child that
  // exited early would lose the lock before the parent tests it.
  int toParent[2], toChild[2];
  ASSERT_EQ(0, pipe(toParent));
  ASSERT_EQ(0, pipe(toChild));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Locks bytes 0 to 9. The parent then asks about byte 5, which is held, and about bytes 10 to
    // 14, which are free.
    char c = psFileLock(fd, F_SETLK, F_WRLCK, 0, SEEK_SET, 10) == 0 ? 'y' : 'n';
    if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) _exit(1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(1, read(toParent[0], &c, 1));
  EXPECT_EQ('y', c);
  EXPECT_EQ(pid, psFileLockTest(fd, F_WRLCK, 5, SEEK_SET, 1));
  EXPECT_EQ(0, psFileLockTest(fd, F_WRLCK, 10, SEEK_SET, 5)); /* past the held range */
  ASSERT_EQ(1, write(toChild[1], "x", 1));
  int status;
  // The child's lock goes when it exits, so the next check holds only after this wait.
  waitpid(pid, &status, 0);
  EXPECT_EQ(0, psFileLockTest(fd, F_WRLCK, 0, SEEK_SET, 0));
  psFileClose(fd);
  // A closed descriptor makes the lock query itself fail, which is -1 and not "no conflict".
  EXPECT_EQ(-1, psFileLockTest(fd, F_WRLCK, 0, SEEK_SET, 0));
  for (int p : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(p);
}

/* ---- Names, directories and links ---- */

TEST_F(FileTest, ExistsSizeRemove) {
  writeFile(path("f"), "12345");
  EXPECT_EQ(1, psFileExists(path("f").c_str()));
  EXPECT_EQ(0, psFileExists(path("g").c_str()));
  EXPECT_EQ(0, psFileExists(static_cast<const char*>(nullptr)));
  EXPECT_EQ(0, psFileExists(""));
  uint64_t size = 0;
  EXPECT_EQ(0, psFileGetFileSize(path("f").c_str(), &size, 0));
  EXPECT_EQ(5u, size);
  EXPECT_EQ(-1, psFileGetFileSize(path("g").c_str(), &size, 0));
  EXPECT_EQ(0, psFileRemove(path("f").c_str(), 0));
  // The file is already gone, and ENOENT is translated to 104.
  EXPECT_EQ(104, psFileRemove(path("f").c_str(), 0));
}

TEST_F(FileTest, CreateDir) {
  EXPECT_EQ(0, psFileCreateDir(path("d").c_str(), 0));
  EXPECT_TRUE(fs::is_directory(path("d")));
  EXPECT_EQ(0, psFileCreateDir(path("d").c_str(), 0)); /* already there */
  // The parent "no" does not exist, and psFileCreateDir creates a single level only.
  EXPECT_EQ(104, psFileCreateDir(path("no/d").c_str(), 0));
  EXPECT_EQ(109, psFileCreateDir(nullptr, 0));
  EXPECT_EQ(0, psFileRemoveDir(path("d").c_str()));
  // The second removal gives rmdir's plain -1, not a translated code such as 104.
  EXPECT_EQ(-1, psFileRemoveDir(path("d").c_str()));
  EXPECT_EQ(0, psFileRemoveDir(""));
}

TEST_F(FileTest, MakePathCreatesParentsOnly) {
  EXPECT_EQ(1, psMakePath(path("a/b/c.log").c_str()));
  EXPECT_TRUE(fs::is_directory(path("a/b")));
  EXPECT_FALSE(fs::exists(path("a/b/c.log")));
  EXPECT_EQ(1, psMakePath(path("a/b/c.log").c_str())); /* again: all there */

  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  // A relative path needs a known working directory. It belongs to the whole process, so it is
  // changed back before the results are checked.
  ASSERT_EQ(0, chdir(dir_.c_str()));
  // The slashes at index 1 and 3 create "r" and "r/s"; "t" is the last component and is left out.
  EXPECT_EQ(1, psMakePath("r/s/t"));
  EXPECT_EQ(0, chdir(cwd));
  EXPECT_TRUE(fs::is_directory(path("r/s")));
  EXPECT_FALSE(fs::exists(path("r/s/t")));

  writeFile(path("file"), "");
  // mkdir of ".../file" reports that the name exists, which is accepted. The next prefix,
  // ".../file/x", then fails because "file" is not a directory.
  EXPECT_EQ(0, psMakePath(path("file/x/y").c_str()));
}

TEST(CurrentPath, BuildsFromPwdOrCwd) {
  const char* savedPwd = getenv("PWD");
  // Copied, because the pointer from getenv may no longer be valid after setenv or unsetenv.
  std::string saved = savedPwd != nullptr ? savedPwd : "";
  char out[64];

  // A marker that shows whether out was written at all; a name with a '/' must leave it alone.
  strcpy(out, "untouched");
  EXPECT_EQ(0, psBuildCurrentPath(out, "dir/x", sizeof out));
  EXPECT_STREQ("untouched", out);

  setenv("PWD", "/home/u", 1);
  EXPECT_EQ(0, psBuildCurrentPath(out, "  x", sizeof out));
  EXPECT_STREQ("/home/u/x", out);

  /* A result that does not fit is empty: the caller keeps the bare name. */
  std::string longPwd = "/" + std::string(100, 'p');
  // 101 characters plus "/x" do not fit the 64 bytes of out.
  setenv("PWD", longPwd.c_str(), 1);
  EXPECT_EQ(0, psBuildCurrentPath(out, "x", sizeof out));
  EXPECT_STREQ("", out);
  char big[4200];
  std::string hugePwd = "/" + std::string(4100, 'q');
  // This PWD is longer than the local buffer of psBuildCurrentPath, but that buffer serves getcwd
  // only. The 4103 characters of the result fit big, so they come back whole.
  setenv("PWD", hugePwd.c_str(), 1);
  EXPECT_EQ(0, psBuildCurrentPath(big, "x", sizeof big));
  EXPECT_EQ(hugePwd + "/x", big);

  // Without PWD the directory must come from getcwd, which the test asks for itself to compare.
  unsetenv("PWD");
  char cwd[1025];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  char cur[1100];
  EXPECT_EQ(0, psBuildCurrentPath(cur, "trace.out", sizeof cur));
  EXPECT_EQ(std::string(cwd) + "/trace.out", cur);

  // If PWD was unset at the start, it already is again, so there is nothing to restore.
  if (savedPwd != nullptr) setenv("PWD", saved.c_str(), 1);
}

TEST_F(FileTest, SymbolicLinks) {
  writeFile(path("file"), "x");
  // The target is stored as the relative text "file", and that text is expected back, not a
  // resolved path.
  ASSERT_EQ(0, symlink("file", path("link").c_str()));
  char target[PS_PATH_SIZE] = "";
  EXPECT_EQ(0, psIsFileSymLink(path("link").c_str(), target, sizeof target));
  EXPECT_STREQ("file", target);
  EXPECT_EQ(0, psIsFileSymLink(path("link").c_str(), nullptr, 0));
  EXPECT_EQ(104, psIsFileSymLink(path("file").c_str(), target, sizeof target));
  EXPECT_EQ(104, psIsFileSymLink(path("missing").c_str(), target, sizeof target));
  EXPECT_EQ(106, psIsFileSymLink(path("file/x").c_str(), target, sizeof target)); /* ENOTDIR */

  /* Targets longer than the read limit or the caller's buffer come back cut and terminated. */
  std::string longTarget(3000, 't');
  ASSERT_EQ(0, symlink(longTarget.c_str(), path("long").c_str()));
  EXPECT_EQ(0, psIsFileSymLink(path("long").c_str(), target, sizeof target));
  // The link is read up to 1025 bytes, and the 1025-byte target then has room for 1024 of them and
  // the NUL.
  EXPECT_EQ(1024u, strlen(target));
  char small[8];
  EXPECT_EQ(0, psIsFileSymLink(path("link").c_str(), small, 3));
  EXPECT_STREQ("fi", small);

  EXPECT_EQ(0, psDeleteSymLink(path("link").c_str()));
  EXPECT_FALSE(fs::is_symlink(path("link")));
  // Deleting the link must leave the file it pointed at.
  EXPECT_TRUE(fs::exists(path("file")));
  EXPECT_EQ(104, psDeleteSymLink(path("link").c_str()));
}

TEST_F(FileTest, RemoveTreeKeepsWhatLinksPointAt) {
  // This directory lies beside the tree and is reached only through links inside it. If the
  // removal followed a link, the file in it would be lost.
  fs::create_directories(path("outside/keep"));
  writeFile(path("outside/keep/f"), "keep");
  fs::create_directories(path("tree/a/b"));
  writeFile(path("tree/f1"), "1");
  writeFile(path("tree/a/b/f2"), "2");
  ASSERT_EQ(0, symlink(path("outside").c_str(), path("tree/a/dirlink").c_str()));
  ASSERT_EQ(0, symlink(path("outside/keep/f").c_str(), path("tree/filelink").c_str()));
  ASSERT_EQ(0, symlink(path("tree").c_str(), path("treelink").c_str()));

  /* A link to a directory is not a directory: nothing is removed. */
  EXPECT_EQ(0, psFileRemoveDirEx(path("treelink").c_str()));
  EXPECT_TRUE(fs::exists(path("tree/a/b/f2")));

  EXPECT_EQ(0, psFileRemoveDirEx(path("tree").c_str()));
  EXPECT_FALSE(fs::exists(path("tree")));
  EXPECT_EQ("keep", readFile(path("outside/keep/f")));

  EXPECT_EQ(0, psFileRemoveDirEx(path("missing").c_str()));
  EXPECT_EQ(0, psFileRemoveDirEx(""));
  EXPECT_EQ(0, psFileRemoveDirEx(nullptr));
  writeFile(path("plain"), "p");
  // A plain file is not a directory, so the call reports success and leaves it in place.
  EXPECT_EQ(0, psFileRemoveDirEx(path("plain").c_str()));
  EXPECT_TRUE(fs::exists(path("plain")));
}

TEST_F(FileTest, RemoveTreeRefusesEntryPathsItCannotHold) {
  /* An entry whose full path exceeds the entry buffer stops the removal
     instead of acting on a cut name. */
  std::string deep = path("t");
  // Each component stays below the usual limit of 255 bytes per name, so only the total length
  // goes over a limit.
  std::string comp(200, 'd');
  std::string cur = deep;
  while (cur.size() < 1300) cur += "/" + comp;
  fs::create_directories(cur);
  writeFile(cur + "/f", "x");
  // 119 is the code for ENAMETOOLONG. Each directory on the way down holds a single entry, so the
  // refusal comes before anything has been deleted.
  EXPECT_EQ(119, psFileRemoveDirEx(deep.c_str()));
  EXPECT_TRUE(fs::exists(cur + "/f"));
}

TEST_F(FileTest, TempNameIsPrivateAndUnique) {
  // L_tmpnam is the size psFileTempName requires of its output.
  char a[L_tmpnam], b[L_tmpnam];
  ASSERT_EQ(0, psFileTempName(a));
  ASSERT_EQ(0, psFileTempNameEx(b, 0));
  EXPECT_STRNE(a, b);
  struct stat st;
  ASSERT_EQ(0, lstat(a, &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // These files are created outside the fixture's directory, so TearDown does not remove them.
  unlink(a);
  unlink(b);
  EXPECT_EQ(-1, psFileTempName(nullptr));
}

TEST(Misc, CompareAndEnumEntry) {
  EXPECT_EQ(0, sourceCmp("abc", "abc"));
  EXPECT_EQ(2, sourceCmp("abc", "abd"));
  // malloc and strdup match the free calls in FreeEnumEntry.
  psEnumEntry_t* e = static_cast<psEnumEntry_t*>(malloc(sizeof(psEnumEntry_t)));
  e->name = strdup("entry");
  FreeEnumEntry(e);
  FreeEnumEntry(nullptr);
  // Nonzero start values show that the outputs are zeroed even though the call fails.
  uint64_t size = 7, count = 7;
  EXPECT_EQ(4321, psFileGetDirSize("/", &size, &count));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(0u, count);
}

/* ---------------- option-file lines ---------------- */

class OptionFile : public ::testing::Test {
 protected:
  // Writes content to a new temporary file and opens it through utFileOpen. The checks are EXPECT
  // because ASSERT needs a function returning void. The caller closes the stream; the file is
  // deleted in TearDown, which knows only the last path, so a test calls this once.
  FILE* open(const std::string& content) {
    char tmpl[] = "/tmp/kyx_token_XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    path_ = tmpl;
    // Must be replaced by 0, which shows that a successful open sets the code.
    int rc = 55;
    FILE* f = utFileOpen(path_.c_str(), "r", &rc, 0);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(rc, 0);
    return f;
  }
  void TearDown() override {
    if (!path_.empty()) unlink(path_.c_str());
  }
  std::string path_;
};

TEST_F(OptionFile, SkipsBlankAndCommentLinesCountingThem) {
  FILE* f = open("\n   \n  * comment\n  text here\r\nlast\r\r\n");
  char buf[513];
  int line = 0;
  ASSERT_NE(utGetNextLine(buf, sizeof buf, f, &line, 0, 0), nullptr);
  EXPECT_STREQ(buf, "  text here\r"); /* CR LF keeps its CR */
  EXPECT_EQ(line, 4);
  ASSERT_EQ(utGetNextLine(buf, sizeof buf, f, &line, 0, 0), buf);
  EXPECT_STREQ(buf, "last\r\r");
  EXPECT_EQ(line, 5);
  EXPECT_EQ(utGetNextLine(buf, sizeof buf, f, &line, 0, 0), nullptr);
  // End of file is not a line, so the counter stays.
  EXPECT_EQ(line, 5);
  fclose(f);
}

TEST_F(OptionFile, LongLineComesInPieces) {
  FILE* f = open("abcdefgh\nx");
  // Five bytes take four characters and a NUL, so the input is read as "abcd", "efgh", a lone line
  // feed and "x".
  char buf[5];
  int line = 0;
  const char* pieces[] = {"abcd", "efgh", "x"};
  for (const char* p : pieces) {
    ASSERT_NE(utGetNextLine(buf, sizeof buf, f, &line, 0, 0), nullptr);
    EXPECT_STREQ(buf, p);
  }
  EXPECT_EQ(line, 4); /* the lone line feed after "efgh" counts as a blank line */
  EXPECT_EQ(utGetNextLine(buf, sizeof buf, f, &line, 0, 0), nullptr);
  EXPECT_EQ(utGetNextLine(buf, 1, f, &line, 0, 0), nullptr);
  fclose(f);
}

TEST_F(OptionFile, OpenIsCloseOnExecAndFailureKeepsCode) {
  FILE* f = open("x\n");
  EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
  fclose(f);
  // A failed open must leave this value, so a caller can preset its own error code.
  int rc = 42;
  EXPECT_EQ(utFileOpen("/nonexistent/kyx/opt.txt", "r", &rc, 0), nullptr);
  EXPECT_EQ(rc, 42);
}

}  // namespace
