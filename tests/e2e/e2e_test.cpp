// End to end: the database stand-in drives libkyxsbt, which reaches a private repository
// through the real storage library. Every test has its own repository (see e2e_env.h).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <ctime>
#include <regex>

#include "tests/e2e/e2e_env.h"

namespace e2e {
namespace {

std::string num(uint64_t v) { return std::to_string(v); }

// Rounds up to whole blocks: 12345 bytes in blocks of 1000 give 13344 / 1000 = 13 blocks, so
// 13000. A size of 0 stays 0, and `block` must not be 0.
uint64_t padded(uint64_t size, uint64_t block) { return (size + block - 1) / block * block; }

class RoundTrip : public E2e {
 protected:
  // Backs `size` bytes up as `piece` in blocks of `block`, restores and compares them.
  void check(const std::string& piece, uint64_t block, uint64_t size, unsigned seed) {
    // The ASSERT lines below return from this helper only, so after a failed case the caller's
    // loop still runs the next one; the trace text tells which case a failure belongs to.
    SCOPED_TRACE(piece + ": block " + num(block) + ", size " + num(size));
    std::string in = file(piece + ".in", size, seed), out = root + "/" + piece + ".out";
    // Same rounding as padded(): one byte counts as one block and an empty piece as none. Both
    // reports below must show this number.
    uint64_t blocks = (size + block - 1) / block;
    Result b = driver({"-b", num(block), "backup", piece, in});
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_NE(b.out.find("backup " + piece + ": " + num(size) + " bytes in " + num(blocks) + " blocks"),
              std::string::npos)
        << b.out;
    std::vector<Row> objs = objects(piece);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0][2], "/aqelorc");
    EXPECT_EQ(objs[0][3], "/");
    EXPECT_EQ(objs[0][6], num(padded(size, block)));  // the database pads its last block

    // A restore hands back whole blocks, padding included. `--length` cuts the output file to the
    // original size, without which the comparison below would fail for sizes that are no multiple
    // of the block.
    Result r = driver({"-b", num(block), "--length", num(size), "--read-after-eof", "2", "restore", piece, out});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("restore " + piece + ": " + num(size) + " bytes in " + num(blocks) + " blocks"),
              std::string::npos)
        << r.out;
    // Compared inside EXPECT_TRUE, not EXPECT_EQ, so that a mismatch does not print megabytes of
    // binary data.
    EXPECT_TRUE(readFile(out) == pattern(size, seed)) << "restored bytes differ";
  }
};

TEST_F(RoundTrip, BlockAndPieceSizes) {
  struct Case {
    const char* piece;
    // The sizes sit around block borders: "ragged" is 786449 bytes, three full blocks and 17
    // bytes, so 4 blocks and a stored size of 1048576; "small-blocks" needs 41 blocks for its one
    // extra byte.
    uint64_t block, size;
  } cases[] = {
      {"empty", 256 << 10, 0},
      {"one-byte", 256 << 10, 1},
      {"one-block", 256 << 10, 256 << 10},
      {"ragged", 256 << 10, (3 << 18) + 17},
      {"small-blocks", 4096, 40 * 4096 + 1},
      {"odd-block", 1000, 12345},
      {"large-blocks", 1 << 20, (5 << 20) + 3},
  };
  unsigned seed = 1;
  // The pieces share one repository, since set-up runs once per test, so each needs its own name.
  // A seed of its own lets the comparison notice bytes that came from another piece.
  for (const Case& c : cases) check(c.piece, c.block, c.size, seed++);
}

// --time (for the benchmark) appends the piece's seconds to both reports.
TEST_F(RoundTrip, TimeOption) {
  std::string in = file("timed.in", 5, 9);
  Result b = driver({"--time", "backup", "timed", in});
  ASSERT_EQ(b.status, 0) << b.out;
  // No `-b` is given, so the pattern also pins the default block of 262144 bytes. The backup
  // reports the 5 bytes it read, while the restore further down, run without `--length`, reports
  // the full padded block.
  const std::regex backup("backup timed: 5 bytes in 1 blocks of 262144 in [0-9]+\\.[0-9]{6} s\n");
  EXPECT_TRUE(std::regex_search(b.out, backup)) << b.out;
  Result r = driver({"--time", "restore", "timed", root + "/timed.out"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::regex restore("restore timed: 262144 bytes in 1 blocks of 262144 in [0-9]+\\.[0-9]{6} s\n");
  EXPECT_TRUE(std::regex_search(r.out, restore)) << r.out;
}

TEST_F(RoundTrip, GatheredBlocksAreSentTogetherAndFlushedAtClose) {
  // Must be set before the driver runs below: the expected send counts rest on four blocks being
  // gathered for each send.
  options("KYXO_TEST_FLAGS BUFFERORACLEDATA:4\n");
  // 10 blocks: sends of 4, 4 and the remaining 2 at close; 4 blocks: exactly one full send.
  struct Case {
    const char* piece;
    uint64_t blocks;
    // Expected sends are the block count divided by 4, rounded up. An empty piece sends nothing,
    // yet must still be stored as one object of size 0.
    size_t sends;
  } cases[] = {{"g10", 10, 3}, {"g4", 4, 1}, {"g1", 1, 1}, {"g0", 0, 0}};
  const uint64_t block = 64 << 10;
  unsigned seed = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    std::string trc = root + "/" + c.piece + ".trc";
    // Five bytes short of full blocks, so that the last block needs padding: g10 has 655355 bytes.
    // The condition keeps g0 at 0, because the arithmetic is unsigned and 0 - 5 would wrap to a
    // huge size.
    std::string in = file(std::string(c.piece) + ".in", c.blocks * block - (c.blocks ? 5 : 0), seed);
    // Level 2 is needed because the counted "Sent Data" lines do not appear at lower levels. A
    // trace file for each piece keeps the counts apart.
    Result b = driver({"-b", num(block), "-T", trc, "-t", "2", "backup", c.piece, in});
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_EQ(count(readFile(trc), "Sent Data to VYR Server"), c.sends);
    std::vector<Row> objs = objects(c.piece);
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0][6], num(c.blocks * block));
    std::string out = root + "/" + c.piece + ".out";
    size_t len = c.blocks * block - (c.blocks ? 5 : 0);
    Result r = driver({"-b", num(block), "--length", num(len), "restore", c.piece, out});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(readFile(out) == pattern(len, seed)) << "restored bytes differ";
    ++seed;
  }
}

TEST_F(E2e, ExistingPieceGives7503AndLeavesTheFirstIntact) {
  // Equal sizes but different seeds, so only the content can show which of the two backups the
  // repository kept.
  std::string a = file("a", 300000, 1), b = file("b", 300000, 2);
  ASSERT_EQ(driver({"backup", "p1", a}).status, 0);
  Result r = driver({"backup", "p1", b});
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_NE(r.out.find("sbtbackup: -1, error 7503: KQU2503"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/aqelorc"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/p1"), std::string::npos) << r.out;
  EXPECT_EQ(objects("p1").size(), 1u);
  Result g = driver({"--length", "300000", "restore", "p1", root + "/out"});
  ASSERT_EQ(g.status, 0) << g.out;
  // Seed 1 belongs to the first backup; the refused one would have brought the bytes of seed 2.
  EXPECT_TRUE(readFile(root + "/out") == pattern(300000, 1));
}

TEST_F(E2e, MissingPieceGives7502) {
  Result r = driver({"restore", "nosuch", root + "/out"});
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_NE(r.out.find("sbtrestore: -1, error 7502: "), std::string::npos) << r.out;
  // The same context serves the next piece: a backup afterwards works in the same run.
  std::string in = file("in", 1000, 3);
  // "+" separates operations of one driver run. With `-k` the run goes on after the failed
  // restore, but its exit code still reports the failure, hence 5 although the backup succeeds.
  Result k = driver({"-k", "restore", "nosuch", root + "/out", "+", "backup", "later", in});
  EXPECT_EQ(k.status, 5) << k.out;
  EXPECT_NE(k.out.find("backup later: 1000 bytes"), std::string::npos) << k.out;
  EXPECT_EQ(objects("later").size(), 1u);
}

TEST_F(E2e, InfoAnswersPresentAndMissingNamesInOneCall) {
  std::string in = file("in", 5000, 4);
  // Taken before the backup so that it bounds the creation time from below; the checks further
  // down allow two seconds of slack on both sides.
  time_t before = time(nullptr);
  ASSERT_EQ(driver({"backup", "i1", in, "+", "backup", "i3", in}).status, 0);
  Result r = driver({"info", "i1", "i2", "i3"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The index runs on across the names of the call: i1 fills entries 0 to 7, the missing i2 takes
  // only 8 and 9, i3 fills 10 to 17, and the end mark follows at 18.
  const char* expect[] = {"info[0] NAME 'i1'", "info[1] METHOD 1", "info[2] SHARE 2", "info[3] ORDER 2",
                          "info[4] CREATED ", "info[5] EXPIRES ", "info[6] LABEL '",
                          "info[7] MGMTCLASS 'DEFAULT'", "info[8] NAME 'i2'", "info[9] NOTFOUND",
                          "info[10] NAME 'i3'", "info[11] METHOD 1", "info[17] MGMTCLASS 'DEFAULT'",
                          "info[18] END"};
  for (const char* e : expect) EXPECT_NE(r.out.find(e), std::string::npos) << e << "\n" << r.out;
  size_t p = r.out.find("info[4] CREATED ");
  ASSERT_NE(p, std::string::npos);
  // 16 is the length of "info[4] CREATED ", so the number is read from right behind it. The
  // assertion above must come first, as npos + 16 would wrap round to a wrong position.
  long long created = atoll(r.out.c_str() + p + 16);
  EXPECT_GE(created, static_cast<long long>(before) - 2) << "the instant of the backup";
  EXPECT_LE(created, static_cast<long long>(time(nullptr)) + 2);
  // An info of one name after an info of three, then sbtend: each reply is the library's own.
  Result twice = driver({"info", "i1", "i2", "i3", "+", "info", "i2", "+", "remove", "i1", "i2", "i3", "+", "info"});
  // Status 0 also covers the missing i2 in the remove and the last info, which is given no names
  // at all.
  EXPECT_EQ(twice.status, 0) << twice.out;
}

TEST_F(E2e, RemovePresentAndMissingNamesInOneCall) {
  std::string in = file("in", 70000, 5);
  ASSERT_EQ(driver({"backup", "r1", in, "+", "backup", "r3", in, "+", "backup", "keep", in}).status, 0);
  // The error query belongs to the same driver run as the remove, because it asks for the error
  // that this call left behind.
  Result r = driver({"remove", "r1", "r2", "r3", "+", "error"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("remove: 3 names"), std::string::npos) << r.out;
  // The unknown name does not fail the call but stays visible through sbterror.
  EXPECT_NE(r.out.find("sbterror: error 7501: "), std::string::npos) << r.out;
  EXPECT_TRUE(objects("r1").empty());
  EXPECT_TRUE(objects("r3").empty());
  EXPECT_EQ(objects("keep").size(), 1u);
  Result i = driver({"info", "r1", "r3", "keep"});
  // A missing name takes two entries, its name and NOTFOUND: r1 has 0 and 1, r3 has 2 and 3, so
  // METHOD of the surviving piece comes at 5.
  EXPECT_NE(i.out.find("info[1] NOTFOUND"), std::string::npos) << i.out;
  EXPECT_NE(i.out.find("info[3] NOTFOUND"), std::string::npos) << i.out;
  EXPECT_NE(i.out.find("info[5] METHOD 1"), std::string::npos) << i.out;
  size_t found = 0;
  for (auto& e : events())
    if (e.find("KQU2604W") != std::string::npos && e.find("/aqelorc") != std::string::npos &&
        e.find("/r2") != std::string::npos)
      ++found;
  // Exactly one: the names that were found must not raise this warning, and the unknown one must
  // raise it once.
  EXPECT_EQ(found, 1u);
}

TEST_F(E2e, AbortLeavesNothingAndTheNameStaysFree) {
  options("KYXO_TEST_FLAGS BUFFERORACLEDATA:4\n");
  const uint64_t block = 32 << 10;
  // Three blocks stay below the four that make up a send, so the abort comes while the data is
  // still being gathered. The second piece is shorter and has another seed, which would expose
  // leftovers.
  std::string first = file("first", 3 * block, 6), second = file("second", 2 * block, 7);
  Result a = driver({"-b", num(block), "abort", "ab", first});
  ASSERT_EQ(a.status, 0) << a.out;
  EXPECT_NE(a.out.find("abort ab: "), std::string::npos) << a.out;
  EXPECT_TRUE(objects("ab").empty());
  EXPECT_TRUE(staged().empty());
  EXPECT_EQ(driver({"restore", "ab", root + "/out"}).status, 5);
  // An aborted piece then a new one in the same context: no gathered byte of the first survives.
  Result b = driver({"-b", num(block), "abort", "ab", first, "+", "backup", "ab", second});
  ASSERT_EQ(b.status, 0) << b.out;
  std::vector<Row> objs = objects("ab");
  ASSERT_EQ(objs.size(), 1u);
  // Left-over blocks of the aborted piece would make this 5 blocks, 163840 bytes, instead of
  // 65536.
  EXPECT_EQ(objs[0][6], num(2 * block));
  // No `--length` here: the piece is a whole number of blocks, so nothing was padded.
  ASSERT_EQ(driver({"-b", num(block), "restore", "ab", root + "/out"}).status, 0);
  EXPECT_TRUE(readFile(root + "/out") == pattern(2 * block, 7));
}

TEST_F(E2e, FourChannelsAtOnceCommitAndRestoreTheirOwnPieces) {
  const uint64_t size = (3 << 20) + 12345;
  // Seeds 101 to 104 give each channel its own content, so a mix-up between channels shows in the
  // comparison.
  for (int c = 1; c <= 4; ++c) file("in" + num(c), size, 100 + c);
  // `%c` becomes the channel number in names and paths, so channel 2 backs up in2 as ch2 and
  // restores it to out2.
  Result r = driver({"-c", "4", "-b", "256K", "--length", num(size), "backup", "ch%c", root + "/in%c", "+",
                  "restore", "ch%c", root + "/out%c"});
  ASSERT_EQ(r.status, 0) << r.out;
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_NE(r.out.find("channel " + num(c) + ": exit code 0"), std::string::npos) << r.out;
    std::vector<Row> objs = objects("ch" + num(c));
    ASSERT_EQ(objs.size(), 1u);
    EXPECT_EQ(objs[0][5], "active");
    EXPECT_TRUE(readFile(root + "/out" + num(c)) == pattern(size, 100 + c));
  }
}

// Eight channels back up one piece name at once: one of them stores it, every other one fails
// (7503 at sbtbackup when it sees the stored piece there, else at sbtclose2), and the stored
// piece is the winner's.
TEST_F(E2e, EightChannelsOfOneNameStoreExactlyOnePiece) {
  const uint64_t size = (1 << 20) + 77;
  // All files have the same size, so the seed, 200 plus the channel number, is what later
  // identifies the winner's bytes.
  for (int c = 1; c <= 8; ++c) file("in" + num(c), size, 200 + c);
  Result r = driver({"-c", "8", "-b", "64K", "backup", "same", root + "/in%c"});
  EXPECT_EQ(r.status, 5) << r.out;
  int winner = 0, winners = 0;
  for (int c = 1; c <= 8; ++c) {
    if (r.out.find("channel " + num(c) + ": exit code 0") != std::string::npos) {
      winner = c;
      ++winners;
    } else {
      EXPECT_NE(r.out.find("channel " + num(c) + ": exit code 5"), std::string::npos) << r.out;
    }
  }
  // Has to stop the test, since `winner` is meaningful below only if exactly one channel
  // succeeded; with several it would hold just the last one.
  ASSERT_EQ(winners, 1) << r.out;
  // The two kinds of failure are added up because their split depends on timing; only the sum,
  // eight channels less one winner, is fixed.
  EXPECT_EQ(count(r.out, "sbtbackup: -1, error 7503: ") + count(r.out, "sbtclose2: -1, error 7501: "), 7u)
      << r.out;
  std::vector<Row> objs = objects("same");
  ASSERT_EQ(objs.size(), 1u);
  EXPECT_EQ(objs[0][5], "active");
  Result g = driver({"-b", "64K", "--length", num(size), "restore", "same", root + "/out"});
  ASSERT_EQ(g.status, 0) << g.out;
  EXPECT_TRUE(readFile(root + "/out") == pattern(size, 200 + winner)) << "not the winner's bytes";
  EXPECT_TRUE(staged().empty());
}

TEST_F(E2e, ChannelKilledMidBackupLeavesNoObjectAndTheNameBacksUpAfterwards) {
  std::string in = file("in", 2 << 20, 8);
  int fd = -1;
  pid_t pid = start({"-b", "64K", "--stall-after", "5", "backup", "killed", in}, &fd);
  ASSERT_GT(pid, 0);
  // Waiting for the report makes sure the kill lands in the middle of the piece: 5 of its 32
  // blocks are written. If the driver ends early, this returns at the end of output and the next
  // check stops the test.
  std::string seen = readUntil(fd, "stalled");
  ASSERT_NE(seen.find("stalled after 5 blocks"), std::string::npos) << seen;
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(wait(pid), 128 + SIGKILL);
  close(fd);
  EXPECT_TRUE(objects("killed").empty());
  Result r = driver({"-b", "64K", "backup", "killed", in, "+", "restore", "killed", root + "/out"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(readFile(root + "/out") == pattern(2 << 20, 8));
  EXPECT_EQ(objects("killed").size(), 1u);
  // The next process's set-up swept what the killed one had staged.
  EXPECT_TRUE(staged().empty());
  std::string out;
  EXPECT_EQ(admin({"verify"}, &out), 0) << out;
}

TEST_F(E2e, ErrorLogLinesCarryTheProcessAndTheServerText) {
  std::string in = file("in", 1000, 9);
  ASSERT_EQ(driver({"backup", "e1", in}).status, 0);
  int fd = -1;
  // Uses start() instead of driver() because the process id is needed to find this run's lines in
  // the log.
  pid_t pid = start({"-k", "restore", "nosuch", root + "/out", "+", "backup", "e1", in}, &fd);
  ASSERT_GT(pid, 0);
  // The driver is not expected to print byte 1, so this reads to the end of its output. That comes
  // before wait(), so the driver cannot hang on output nobody reads.
  std::string out = readUntil(fd, "\x01");
  close(fd);
  EXPECT_EQ(wait(pid), 5) << out;
  std::string logText = errorLog();
  std::string tag = " TID<" + num(pid) + "> ==> ";
  // Two failures in this run, the restore and the backup, must each leave a line. The first backup
  // ran in another process, so its lines would not carry this tag.
  EXPECT_GE(count(logText, tag), 2u) << logText;
  // The backup of an existing piece names it.
  size_t p = logText.find("KQU2503");
  ASSERT_NE(p, std::string::npos) << logText;
  EXPECT_NE(logText.find("/e1", p), std::string::npos) << logText;
  // Whole lines only, and the file is the owner's alone.
  EXPECT_EQ(logText.back(), '\n');
  struct stat st;
  ASSERT_EQ(stat((log + "/kyxoerror.log").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(E2e, DatabaseTraceFileFollowsTheLevel) {
  std::string in = file("in", 100000, 10);
  struct Case {
    int level;
    bool entries, details;
  } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    std::string trc = root + "/level" + num(c.level) + ".trc", piece = "t" + num(c.level);
    // The restore of a missing piece makes the run fail, after an error-class line.
    Result r = driver({"-k", "-b", "32K", "-T", trc, "-t", num(c.level), "backup", piece, in, "+", "restore", piece,
                    root + "/out", "+", "restore", "nosuch", root + "/out2", "+", "remove", piece});
    EXPECT_EQ(r.status, 5) << r.out;
    std::string text = readFile(trc);
    // Comparing with the flag checks absence as well as presence: at level 0 the line must not be
    // there.
    EXPECT_EQ(text.find(" sbtbackup(): Enter") != std::string::npos, c.entries) << text;
    EXPECT_EQ(text.find(" sbtrestore(): Exit - OK") != std::string::npos, c.entries) << text;
    EXPECT_EQ(text.find(" sbtremove2(): Enter ") != std::string::npos, c.entries) << text;
    EXPECT_EQ(text.find(" Rman Trace Level   = " + num(c.level)) != std::string::npos, c.entries) << text;
    EXPECT_EQ(text.find(" Buffer: ") != std::string::npos, c.details) << text;
    EXPECT_EQ(text.find("Sent Data to VYR Server") != std::string::npos, c.details) << text;
    // The errors class is always on.
    EXPECT_NE(text.find(" sbtrestore(): Exit File Not Found"), std::string::npos) << text;
  }
}

TEST_F(E2e, StatisticsMessagesOfABackupAndARestore) {
  // Exactly three blocks, so nothing is padded and the same 196608 is expected in the backup and
  // the restore messages.
  const uint64_t size = 3 * 65536;
  std::string in = file("in", size, 11);
  std::string trc = root + "/stats.trc";
  Result r = driver({"-b", "64K", "-T", trc, "-t", "2", "backup", "st", in, "+", "restore", "st", root + "/out"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> ev = events();
  // All parts must occur in one and the same event; parts scattered over several messages do not
  // count.
  auto has = [&](const std::string& id, const std::vector<std::string>& parts) {
    for (auto& e : ev) {
      if (e.find(id) == std::string::npos) continue;
      bool all = true;
      for (auto& p : parts) all = all && e.find(p) != std::string::npos;
      if (all) return true;
    }
    return false;
  };
  std::string head = "KYX for Oracle: (";
  EXPECT_TRUE(has("KQU2535I", {head, "=>(NODE1) ", "/aqelorc", "/st", num(size)})) << ::testing::PrintToString(ev);
  EXPECT_TRUE(has("KQU2526I", {head, "\"KYXDB\"", num(size), "0.00%"})) << ::testing::PrintToString(ev);
  EXPECT_TRUE(has("KQU2536I", {head, "/aqelorc", "/st", num(size)})) << ::testing::PrintToString(ev);
  EXPECT_TRUE(has("KQU2527I", {head, "/st", num(size)})) << ::testing::PrintToString(ev);
  // The backup statistics also reach the database's trace at level 2.
  std::string text = readFile(trc);
  EXPECT_NE(text.find(" sbtclose2(): KQU2526I"), std::string::npos) << text;
  EXPECT_NE(text.find(" sbtclose2(): KQU2527I"), std::string::npos) << text;
  // A piece that was aborted reports no statistics.
  size_t before = ev.size();
  ASSERT_EQ(driver({"abort", "st2", in}).status, 0);
  ev = events();
  for (size_t i = before; i < ev.size(); ++i) EXPECT_EQ(ev[i].find("KQU2535I"), std::string::npos) << ev[i];
}

// Faults of the storage library, chosen by its fault plan.
TEST_F(E2e, RefusedSendMidPieceFailsTheWriteAndStoresNothing) {
  std::string in = file("in", 10 * 65536, 12);
  // The second field picks the calls to fail, here the third send, so earlier data has already
  // gone out when the refusal comes.
  faultPlan("qelSendData 3 157 2303\n");
  Result r = driver({"-b", "64K", "backup", "f157", in});
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_NE(r.out.find("sbtwrite2: -1, error 7501: "), std::string::npos) << r.out;
  EXPECT_TRUE(objects("f157").empty());
  EXPECT_TRUE(staged().empty());
  EXPECT_NE(errorLog().find("QEL"), std::string::npos) << errorLog();
  // The plan stays in force until it is replaced, so it is cleared before the backup that must
  // succeed.
  faultPlan("");
  Result again = driver({"-b", "64K", "backup", "f157", in, "+", "restore", "f157", root + "/out"});
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(readFile(root + "/out") == pattern(10 * 65536, 12));
}

TEST_F(E2e, RefusedCommitFailsTheCloseAndStoresNothing) {
  std::string in = file("in", 4 * 65536, 13);
  // The star applies the fault to every call. The data itself is sent without error, so the
  // failure shows up only at sbtclose2.
  faultPlan("qelEndTxn * 2302 2303\n");
  Result r = driver({"-b", "64K", "backup", "f2302", in});
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_NE(r.out.find("sbtclose2: -1, error 7501: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("backup f2302: "), std::string::npos) << r.out;
  EXPECT_TRUE(objects("f2302").empty());
  EXPECT_TRUE(staged().empty());
  // The failure reached the server's event log; no statistics did.
  bool failure = false;
  for (auto& e : events()) {
    EXPECT_EQ(e.find("KQU2535I"), std::string::npos) << e;
    // The blank after the arrow matters: the statistics message writes "=>(NODE1) " without it and
    // so cannot match here.
    failure = failure || e.find("=> (NODE1) ") != std::string::npos;
  }
  EXPECT_TRUE(failure);
}

TEST_F(E2e, BusyServerAtSignOnIsRetriedFiveTimes) {
  std::string in = file("in", 1000, 14);
  // Four refused calls leave the fifth attempt to succeed. With calls 1 to 5 refused in the second
  // plan, the fifth is the last one and the backup fails.
  faultPlan("qelInitEx 1-4 -50\n");
  Result ok = driver({"backup", "busy", in});
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(objects("busy").size(), 1u);
  faultPlan("qelInitEx 1-5 -50\n");
  // A new name, because "busy" is stored by now and could fail for being there already instead of
  // for the refused sign-on.
  Result fail = driver({"backup", "busy2", in});
  EXPECT_EQ(fail.status, 5) << fail.out;
  EXPECT_NE(fail.out.find("sbtbackup: -1, error 7501: "), std::string::npos) << fail.out;
  EXPECT_TRUE(objects("busy2").empty());
}

}  // namespace
}  // namespace e2e
