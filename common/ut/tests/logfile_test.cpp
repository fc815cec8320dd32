/* Log files: opening, wrapped layout, wrapping, conversion and pruning. */
#include "common/ut/tests/logtest_support.h"

#include <fcntl.h>

using namespace logtest;

/* What the system-log bridge would send. */
static std::vector<std::string> syslogLines;
// Keeps the whole text of each message. syslogged() later looks at the first eight characters
// alone.
static void syslogSink(int, const char* text) { syslogLines.push_back(text); }
// Reduces each captured line to its leading message id, for example "KQS0487E", so that a test can
// compare which messages were sent, their severity letter and their order without depending on the
// wording.
static std::vector<std::string> syslogged() {
  std::vector<std::string> ids;
  for (auto& l : syslogLines) ids.push_back(l.substr(0, 8));
  return ids;
}
// Call this before the open under test: it installs the sink and drops what an earlier test left
// in the file-level vector. TearDown takes the sink out again.
static void clearSyslog() {
  psSetSyslogSink(syslogSink);
  syslogLines.clear();
}

namespace {

// Each test gets its own directory, log object and freshly started message system. Tests open a
// log through open(), write through put(), and then judge the bytes on disk, read back with
// slurp().
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override { startMessages(); }
  // Closes the stream while the message system is still running, and clears the pointer because
  // `log` itself is destroyed only after TearDown and must not be left with a closed stream.
  void TearDown() override {
    psSetSyslogSink(nullptr);
    if (log.stream) fclose(log.stream);
    log.stream = nullptr;
    stopMessages();
  }

  // Closes the previous stream and starts from a new DLogFile, so that when a test opens the same
  // path twice, the second open can learn about the log only from the file. A maxBytes of 0 gives
  // a plain log, any other value used here a wrapped one.
  FILE* open(const std::string& path, unsigned maxBytes, unsigned days = LOG_RETAIN_FOREVER,
             const char* save = nullptr, char mode = 'D') {
    if (log.stream) fclose(log.stream);
    log = DLogFile();
    // The name is held in a member because InitializeLogFile gets a pointer into it. The text
    // therefore outlives this call, until the next open() replaces it.
    saveName = save ? save : "";
    log.InitializeLogFile(maxBytes, save ? &saveName[0] : nullptr, days, mode, 0, 0);
    return log.utOpenOutputFile(const_cast<char*>(path.c_str()));
  }

  /* One line as the message layer writes it. */
  void put(const std::string& line) {
    // The order matters. The wrap check needs the length of the coming line so that it can move
    // the write position first, and the next-write offset is updated once the line is out. The
    // flush lets slurp() see the line through its own stream. A log must be open.
    log.utCheckWrap(line.size());
    fputs(line.c_str(), log.stream);
    fflush(log.stream);
    log.utSetNextWrite();
  }

  // Builds the expected header. The number fields have fixed widths, 12 and 10 characters, so the
  // header has the same length whatever the values are; several tests call this with 0 just to get
  // that length.
  static std::string header(unsigned long next, unsigned maxBytes) {
    char buf[256];
    snprintf(buf, sizeof buf, "LOGHEADERREC %-12lu%-10u Qrb Stashguard " KYX_VERSION_TEXT " DEVBUILD%13s %s\n\n",
             next, maxBytes, "", KYX_BUILD_DATE);
    return buf;
  }

  // Skips the 13 characters of "LOGHEADERREC " and reads digits up to the blank padding, so a
  // field of "120" and nine blanks gives 120. The data must hold at least those 13 bytes.
  static unsigned long storedNext(const std::string& data) {
    return strtoul(data.c_str() + 13, nullptr, 10);
  }

  // The number is padded to four digits, so all lines from 0 to 9999 have equal length and can be
  // built again from the number alone, which expectConsecutive relies on.
  static std::string line(int i) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s 12:00:00 line %04d xxxxxxxxxxxxxxxx\n", dateText(0).c_str(), i);
    return buf;
  }

  // A wrap is recognised by nextWrite becoming smaller than it was after the previous line, since
  // it otherwise only grows.
  int fillPastWrap(int after) {
    int i = 0;
    unsigned long prev = 0;
    bool wrappedOnce = false;
    for (int extra = 0; extra < after; i++) {
      put(line(i));
      unsigned long n = log.nextWrite;
      if (n < prev) wrappedOnce = true;
      // The line that caused the wrap is itself counted: with `after` = 3, the loop ends after
      // that line and two more.
      if (wrappedOnce) extra++;
      prev = n;
      // Ends the loop if the log never wraps.
      if (i > 1000) break;
    }
    // The loop has already stepped i past the line written last, hence the minus one.
    return i - 1;
  }

  /* The lines of text are whole, numbered consecutively and end with
     `last`; returns the first number. */
  int expectConsecutive(const std::string& text, int last) {
    size_t pos = 0;
    int first = -1, prev = -1;
    while (pos < text.size()) {
      size_t e = text.find('\n', pos);
      std::string l = text.substr(pos, e - pos + 1);
      pos = e + 1;
      if (l == "\n") continue;
      size_t at = l.find("line ");
      EXPECT_NE(std::string::npos, at) << l;
      if (at == std::string::npos) return -1;
      int k = atoi(l.c_str() + at + 5);
      // Rebuilding the line from its number and comparing the whole text catches lines that were
      // cut or partly overwritten, which the number alone would not show.
      EXPECT_EQ(line(k), l);
      if (first < 0) first = k;
      if (prev >= 0) {
        EXPECT_EQ(prev + 1, k);
      }
      prev = k;
    }
    // For empty text prev is still -1, so this check fails for any real line number and the
    // function returns -1.
    EXPECT_EQ(last, prev);
    return first;
  }

  // Declared first so that it is destroyed last: the directory is removed after the log object is
  // gone.
  TempDir dir;
  DLogFile log;
  std::string saveName;
};

TEST_F(LogFileTest, SymbolicLinkIsDeletedAndRefused) {
  std::string target = dir / "target.log", link = dir / "link.log";
  spit(target, "keep me\n");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  clearSyslog();
  // Cleared so that the EBADF checked below must have been set by the open.
  errno = 0;
  EXPECT_EQ(nullptr, open(link, 0));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ(EBADF, log.lastErrno);
  EXPECT_EQ(0u, log.isOpen);
  struct stat st;
  EXPECT_NE(0, lstat(link.c_str(), &st)) << "the link is removed";
  EXPECT_EQ("keep me\n", slurp(target)) << "the link target is untouched";
  EXPECT_TRUE(printedMsg("0487"));
  EXPECT_TRUE(printedMsg("0384"));
  EXPECT_EQ((std::vector<std::string>{"KQS0487E", "KQS0384W"}), syslogged());
}

// Looking up any name below a link to itself fails with ELOOP, so 0385 is expected here in place
// of the 0384 that reports a removed link.
TEST_F(LogFileTest, UndeletableLinkSendsTheFailureToTheSystemLog) {
  /* A directory that links to itself: the log path cannot be read as a
     link, nor deleted. */
  std::string loop = dir / "loop";
  ASSERT_EQ(0, symlink(loop.c_str(), loop.c_str()));
  clearSyslog();
  EXPECT_EQ(nullptr, open(loop + "/x.log", 0));
  EXPECT_EQ(EBADF, log.lastErrno);
  EXPECT_TRUE(printedMsg("0487"));
  EXPECT_TRUE(printedMsg("0385"));
  EXPECT_FALSE(printedMsg("0384"));
  EXPECT_EQ((std::vector<std::string>{"KQS0487E", "KQS0385E"}), syslogged());
}

TEST_F(LogFileTest, MissingDirectoryChainIsCreatedAndFileIsPrivate) {
  std::string path = dir / "a/b/c/err.log";
  FILE* f = open(path, 0);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1u, log.isOpen);
  EXPECT_EQ(0, log.wrapping);
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // The comma operator runs stat() first, so st_mode is that of the directory and no longer that
  // of the log file checked above.
  EXPECT_TRUE(S_ISDIR((stat((dir / "a/b").c_str(), &st), st.st_mode)));
  int fdflags = fcntl(fileno(f), F_GETFD);
  EXPECT_TRUE(fdflags & FD_CLOEXEC);
}

TEST_F(LogFileTest, BuildPathCases) {
  DLogFile l;
  char empty[] = "";
  EXPECT_EQ(-1, l.utBuildPath(empty));
  std::string deep = dir / "x/y/z";
  EXPECT_EQ(0, l.utBuildPath(&deep[0]));
  EXPECT_EQ(0, l.utBuildPath(&deep[0])) << "an existing directory is fine";
  std::string file = dir / "plain";
  spit(file, "");
  // A path below a regular file: no directory can be made there, so the call has to report a
  // failure.
  std::string under = file + "/sub";
  EXPECT_NE(0, l.utBuildPath(&under[0]));
}

// The 1999 line and the undated one both survive because retention is unlimited;
// PlainLogPrunedOnOpen covers the case with a limit. The file is read back without a flush, so the
// test also depends on the stream passing on a finished line by itself.
TEST_F(LogFileTest, PlainLogKeptUnchangedAndAppended) {
  std::string path = dir / "plain.log";
  std::string old = "01/01/1999 00:00:00 ancient line\nno date here\n";
  spit(path, old);
  ASSERT_NE(nullptr, open(path, 0, LOG_RETAIN_FOREVER));
  fputs("new line\n", log.stream);
  EXPECT_EQ(old + "new line\n", slurp(path));
}

TEST_F(LogFileTest, NewWrappedLogHasTheHeaderLayout) {
  std::string path = dir / "wrap.log";
  ASSERT_NE(nullptr, open(path, 4096));
  EXPECT_EQ(1, log.wrapping);
  std::string h = header(0, 4096);
  EXPECT_EQ((int)h.size(), log.headerLength);
  std::string data = slurp(path);
  ASSERT_GE(data.size(), h.size());
  // In an empty log the stored offset equals the header length: the first line will be written
  // there, over the end-of-data text.
  EXPECT_EQ(header(h.size(), 4096), data.substr(0, h.size()));
  EXPECT_EQ(std::string(utLogEndOfDataText()) + "\n", data.substr(h.size()));
  EXPECT_EQ((int64_t)h.size(), log.nextWrite);
  /* Fixed offsets: next write in bytes 13-24, maximum in 25-34. */
  EXPECT_EQ("LOGHEADERREC ", data.substr(0, 13));
  EXPECT_EQ(std::to_string(h.size()), data.substr(13, 12).substr(0, std::to_string(h.size()).size()));
  EXPECT_EQ("4096      ", data.substr(25, 10));
}

TEST_F(LogFileTest, WrappedLogReopenedContinuesAtStoredOffset) {
  std::string path = dir / "wrap.log";
  ASSERT_NE(nullptr, open(path, 4096));
  put(line(1));
  put(line(2));
  unsigned long n = storedNext(slurp(path));
  EXPECT_EQ((int64_t)n, log.nextWrite);
  // open() has replaced the log object, so the offset expected below can come only from the stored
  // header.
  ASSERT_NE(nullptr, open(path, 4096));
  EXPECT_EQ(1, log.wrapping);
  EXPECT_EQ((int64_t)n, log.nextWrite);
  EXPECT_EQ((off_t)n, ftello(log.stream));
  put(line(3));
  std::string data = slurp(path);
  EXPECT_NE(std::string::npos, data.find(line(2) + line(3) + utLogEndOfDataText()));
}

TEST_F(LogFileTest, LineThatPassesTheMaximumWrapsToExactSize) {
  const unsigned m = 700;
  std::string path = dir / "wrap.log";
  ASSERT_NE(nullptr, open(path, m));
  // The loop below adds lines while the stored offset, the next line, both marker texts and two
  // more bytes fit in 700. The first line that fails this sum is the one expected to wrap.
  const size_t extra = strlen(utLogEndOfDataText()) + strlen(utLogContinuedText()) + 2;
  int i = 0;
  while (storedNext(slurp(path)) + line(i).size() + extra <= m) put(line(i++));
  // Has to be read before the next put(), because the wrap moves the stored offset back to just
  // behind the header. The continued text is expected at this old position.
  unsigned long oldEnd = storedNext(slurp(path));
  put(line(i));
  std::string data = slurp(path);
  EXPECT_EQ(m, data.size());
  size_t h = (size_t)log.headerLength;
  EXPECT_EQ(line(i), data.substr(h, line(i).size())) << "the line is written after the header";
  std::string cont = utLogContinuedText();
  EXPECT_EQ(cont, data.substr(oldEnd, cont.size()));
  // What follows the continued text fills the file exactly to the maximum: blanks, then "*" and a
  // newline. With 20 bytes left over, that is 18 blanks and those two characters.
  std::string pad = data.substr(oldEnd + cont.size());
  EXPECT_EQ("*\n", pad.substr(pad.size() - 2));
  EXPECT_EQ(std::string(pad.size() - 2, ' '), pad.substr(0, pad.size() - 2));
  EXPECT_EQ(h + line(i).size(), storedNext(data));
}

TEST_F(LogFileTest, NoPaddingWhenTheLogAlreadyPassesTheMaximum) {
  std::string path = dir / "wrap.log";
  ASSERT_NE(nullptr, open(path, 4096));
  for (int i = 0; i < 5; i++) put(line(i));
  unsigned long oldEnd = storedNext(slurp(path));
  log.maxSize = (unsigned)oldEnd; /* the limit now lies before the end of data */
  put(line(9));
  std::string data = slurp(path);
  std::string cont = utLogContinuedText();
  EXPECT_EQ(cont, data.substr(oldEnd, cont.size()));
  // The search starts at the old end of data, where padding would stand if there were any.
  EXPECT_EQ(std::string::npos, data.find('*', oldEnd)) << "no padding field";
  EXPECT_EQ(line(9), data.substr(log.headerLength, line(9).size()));
}

TEST_F(LogFileTest, OneByteLeftIsPaddedWithANewline) {
  /* Lines written while running always leave room for the end-of-data text,
     so one byte after the continued text is reached by a wrapped log that
     ends at its next-write offset (its end-of-data tail never reached the
     disk) and whose maximum leaves exactly that byte. */
  ASSERT_NE(nullptr, open(dir / "first.log", 0)) << "the first open fills the log texts";
  std::string path = dir / "wrap.log";
  std::string cont = utLogContinuedText();
  // With an empty text the size calculated below would no longer test the bytes that follow it.
  ASSERT_FALSE(cont.empty());
  const size_t h = header(0, 0).size();
  const std::string old = line(0) + line(1) + line(2); /* room for the new line and its tail */
  const unsigned long end = h + old.size();
  // With sizes of, say, 100 for the header, 150 for the old lines and 30 for the continued text,
  // the maximum is 281: the text fills bytes 250 to 279 and byte 280 alone is left.
  const unsigned m = (unsigned)(end + cont.size() + 1);
  spit(path, header(end, m) + old);
  ASSERT_NE(nullptr, open(path, m));
  ASSERT_EQ(1, log.wrapping);
  put(line(3));
  std::string data = slurp(path);
  EXPECT_EQ(m, data.size());
  EXPECT_EQ(cont + "\n", data.substr(end)) << "the one byte left is a newline, no padding field";
  EXPECT_EQ(line(3), data.substr(h, line(3).size()));
  EXPECT_EQ(h + line(3).size(), storedNext(data));
}

TEST_F(LogFileTest, PlainLogConvertedToWrappedMovesLinesToSaveFile) {
  std::string path = dir / "conv.log";
  std::string old = line(1) + line(2);
  spit(path, old);
  ASSERT_NE(nullptr, open(path, 4096, LOG_RETAIN_FOREVER, "saved.log", 'S'));
  EXPECT_EQ(1, log.wrapping);
  // The save file was given as a bare name and is found in the log's own directory, not in the
  // current one.
  EXPECT_EQ(old, slurp(dir / "saved.log"));
  // The inner header() supplies just the length, which is the next-write value of a log without
  // lines. So no old line stays behind in the converted log.
  EXPECT_EQ(header(header(0, 4096).size(), 4096) + utLogEndOfDataText() + "\n", slurp(path));
  EXPECT_TRUE(printedMsg("0496"));
}

/* Writes lines until the log has wrapped and `after` more lines follow the
   wrap; returns the number of the newest line. */
TEST_F(LogFileTest, WrappedLogConvertedToPlainInTimeOrder) {
  std::string path = dir / "unwrap.log";
  ASSERT_NE(nullptr, open(path, 800));
  int last = fillPastWrap(3);
  // The full size confirms the wrap: the newest lines now stand before the older ones in the file,
  // so a plain copy of the bytes would be out of order.
  ASSERT_EQ(800u, slurp(path).size());
  ASSERT_NE(nullptr, open(path, 0));
  EXPECT_EQ(0, log.wrapping);
  EXPECT_TRUE(printedMsg("0497"));
  std::string plain = slurp(path);
  EXPECT_EQ(std::string::npos, plain.find("LOGHEADERREC"));
  EXPECT_EQ(std::string::npos, plain.find(utLogEndOfDataText()));
  // Passes only if the older part behind the end-of-data text was copied ahead of the newer part
  // at the start of the file.
  int first = expectConsecutive(plain, last);
  EXPECT_GT(first, 0) << "the oldest lines were overwritten by the wrap";
}

TEST_F(LogFileTest, SmallerMaximumKeepsTheNewestWholeLines) {
  /* Before and after a first wrap: both rebuild into the newest lines. */
  for (bool wrapped : {false, true}) {
    SCOPED_TRACE(wrapped ? "wrapped" : "not wrapped");
    std::string path = dir / (wrapped ? "w.log" : "n.log");
    ASSERT_NE(nullptr, open(path, 2000));
    // The wrapped case must read the log in two parts, the other in one. Both hold more than the
    // new maximum can take, so the oldest lines have to go.
    int last = wrapped ? fillPastWrap(4) : 0;
    if (!wrapped)
      for (int i = 0; i < 30; i++) put(line(last = i));
    ASSERT_NE(nullptr, open(path, 1000));
    EXPECT_EQ(1, log.wrapping);
    std::string data = slurp(path);
    EXPECT_EQ("1000      ", data.substr(25, 10));
    EXPECT_LE(data.size(), 1000u + log.headerLength);
    unsigned long n = storedNext(data);
    // Nothing but the end-of-data text may follow the stored offset, so no remains of the larger
    // log are left.
    EXPECT_EQ(std::string(utLogEndOfDataText()) + "\n", data.substr(n));
    std::string body = data.substr(log.headerLength, n - log.headerLength);
    int first = expectConsecutive(body, last);
    EXPECT_GT(first, 0);
    put(line(last + 1)); /* the next line still lands in order */
    EXPECT_NE(std::string::npos, slurp(path).find(line(last + 1) + utLogEndOfDataText()));
  }
}

TEST_F(LogFileTest, PruningKeepsEverythingFromTheFirstRecentLine) {
  std::string path = dir / "prune.log";
  // Everything ahead of the first line younger than 30 days goes, the undated line included. The
  // lines dated 60 and 31 days ago are both past the limit.
  std::string pruned = "undated first\n" + dateText(60) + " 10:00:00 old\n" + dateText(31) +
                       " 10:00:00 still old\n";
  // After the 5-day-old line no more dates are judged: the 90-day-old line and the undated one
  // stay because of their position.
  std::string kept = dateText(5) + " 10:00:00 recent\n" + dateText(90) +
                     " 10:00:00 older but after\nundated after\n";
  spit(path, pruned + kept);
  std::string save = "pruned.sav";
  FILE* s = nullptr;
  EXPECT_EQ(0, log.utPruneFile(&path[0], save.c_str(), s, 30));
  if (s) fclose(s);
  EXPECT_EQ(0, log.pruneFailed);
  EXPECT_EQ(kept, slurp(path));
  EXPECT_EQ(pruned, slurp(dir / "pruned.sav"));
}

TEST_F(LogFileTest, PruningWithNothingOldLeavesTheLogAlone) {
  std::string path = dir / "prune.log";
  std::string data = dateText(1) + " 10:00:00 fresh\n";
  spit(path, data);
  struct stat before, after;
  stat(path.c_str(), &before);
  FILE* s = nullptr;
  EXPECT_EQ(0, log.utPruneFile(&path[0], nullptr, s, 30));
  if (s) fclose(s);
  stat(path.c_str(), &after);
  // Equal contents would not reveal a rewritten copy. The same inode number shows that the file
  // was not replaced.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(data, slurp(path));
  /* No temporary file is left behind. */
  EXPECT_EQ("prune.log\n", [&] {
    // When writing to a pipe, ls puts one name on each line, so a leftover file would add a line
    // to the expected text.
    std::string out;
    std::string cmd = "ls '" + dir.path() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char b[256];
    while (fgets(b, sizeof b, p)) out += b;
    pclose(p);
    return out;
  }());
}

TEST_F(LogFileTest, FailedPruningKeepsTheOriginal) {
  std::string path = dir / "prune.log";
  std::string data = "undated\n" + dateText(50) + " 10:00:00 old\n";
  spit(path, data);
  // Opening a directory for writing fails for every user, root included, which a file without
  // permissions would not ensure.
  mkdir((dir / "save.dir").c_str(), 0700); /* a save file that cannot be opened */
  FILE* s = nullptr;
  EXPECT_EQ(-1, log.utPruneFile(&path[0], "save.dir", s, 30));
  if (s) fclose(s);
  EXPECT_EQ(1, log.pruneFailed);
  EXPECT_EQ(data, slurp(path));
  EXPECT_TRUE(printedMsg("0521"));
}

TEST_F(LogFileTest, PlainLogPrunedOnOpen) {
  std::string path = dir / "plain.log";
  spit(path, dateText(100) + " 10:00:00 old\n" + dateText(2) + " 10:00:00 new\n");
  // No save file is named here, so the 100-day-old line is simply dropped before the log is opened
  // for appending.
  ASSERT_NE(nullptr, open(path, 0, 30));
  fputs("appended\n", log.stream);
  EXPECT_EQ(dateText(2) + " 10:00:00 new\nappended\n", slurp(path));
}

TEST_F(LogFileTest, TempFileIsPrivateAndBesideTheLog) {
  std::string path = dir / "x.log";
  char temp[1100];
  FILE* t = log.openTemp(&path[0], temp);
  ASSERT_NE(nullptr, t);
  std::string name = temp;
  // Just the start, with the process id, and the ".log" ending are checked; the part between them
  // is left open.
  std::string prefix = dir / ("qelprune" + std::to_string(getpid()));
  EXPECT_EQ(prefix, name.substr(0, prefix.size()));
  EXPECT_EQ(".log", name.substr(name.size() - 4));
  struct stat st;
  ASSERT_EQ(0, stat(temp, &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  fclose(t);
  unlink(temp);
}

}  // namespace
