/* Trace file: names, headers, wrapping, segments and safe opening. */
#include <cerrno>
#include <fcntl.h>
#include <ctime>

#include "common/ut/tests/trace_fixture.h"
#include "kyx_config.h"

namespace {

// The fixed text that follows the limit field in the header of a wrapping file; the build date
// comes right after it.
const char kRest[] = " Qrb Stashguard " KYX_VERSION_TEXT " DEVBUILD Build date: ";

/* The byte offset stored in the header's next-write field. */
unsigned long storedNextWrite(const std::string& s) { return std::stoul(s.substr(12, 12)); }

// Gives the header from byte 24 on. The first 24 bytes, a 12-byte title and the 12-byte next-write
// field, are left out because the offset changes as records are written. `limit` is in size units,
// so a 2000-byte file has 2 here. The padded field keeps the length equal for all limits.
std::string wrapHeader(unsigned limit) {
  char b[16];
  snprintf(b, sizeof b, "%-10u", limit);
  return std::string(b) + kRest + trBuildDateText() + "\n\n";
}

class TraceFileTest : public TraceTest {
 protected:
  void SetUp() override {
    TraceTest::SetUp();
    // Small units let a few dozen records fill a file. Set after the base SetUp, so that nothing
    // done there can override it.
    trSetSizeUnit(1000); /* one size unit = 1000 bytes */
  }
  /* Writes n records of 40 bytes each. */
  void records(int n, const char* tag = "r") {
    // The length is that of the tag plus 39, so 40 bytes hold for one-letter tags and "old" gives
    // 42. Timestamps and prefixes must be off for these sizes to hold in the file.
    for (int i = 0; i < n; i++) trOutTSTrMessage((std::string(tag) + std::string(38, '.') + "\n").c_str());
  }
};

TEST_F(TraceFileTest, BuildDateHasCtimeForm) {
  /* Parse it back and format it with ctime: the texts must agree. */
  const std::string text = trBuildDateText();
  // One leading blank plus the 24 characters of a ctime text without its newline.
  ASSERT_EQ(text.size(), 25u) << text;
  ASSERT_EQ(text[0], ' ');
  struct tm t {};
  const char* end = strptime(text.c_str() + 1, "%a %b %e %H:%M:%S %Y", &t);
  ASSERT_NE(end, nullptr) << text;
  EXPECT_EQ(*end, 0);
  // Makes mktime find out whether daylight saving time applied; a fixed 0 could shift the hour.
  // mktime also works out the weekday afresh, so a wrong day name in the text would show up below.
  t.tm_isdst = -1;
  time_t when = mktime(&t);
  char buf[32];
  ASSERT_NE(ctime_r(&when, buf), nullptr);
  EXPECT_EQ(std::string(" ") + buf, text + "\n");
}

// The count is the limit divided by the segment size, rounded up, and the last segment takes the
// rest: 2500 gives 3 segments with 500 in the last. An exact multiple such as 3000 leaves a full
// last segment, not an empty one. A limit of 1000 is not split, while 1001 gets a second segment
// of 1.
TEST_F(TraceFileTest, SegmentSettings) {
  struct Case {
    unsigned limit, segSize, count, last;
  } cases[] = {{2500, 1000, 3, 500}, {3000, 1000, 3, 1000}, {1000, 0, 0, 0}, {1001, 1000, 2, 1}};
  for (const Case& k : cases) {
    trReset(0);
    EXPECT_EQ(trSetMaxTraceSize(k.limit), 0);
    EXPECT_EQ(traceObj->wrapping, 1);
    EXPECT_EQ(traceObj->segSize, k.segSize) << k.limit;
    EXPECT_EQ(traceObj->segCount, k.count) << k.limit;
    EXPECT_EQ(traceObj->lastSegSize, k.last) << k.limit;
  }
  trReset(0);
  trSetMaxTraceSegSize(5);
  // A segment size without a total limit leaves the number of segments open, held as the largest
  // 32-bit value.
  EXPECT_EQ(traceObj->segCount, 0xFFFFFFFFu);
  EXPECT_EQ(traceObj->lastSegSize, 5u);
  trSetMaxTraceSize(0);
  EXPECT_EQ(traceObj->wrapping, 0);
}

TEST_F(TraceFileTest, PlainFileGetsHeaderAtEveryOpening) {
  std::string p = path("plain.trc");
  trEnable("", 1);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  trOutTrMessage("one\n");
  trClose(0);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  trClose(0);
  std::string h = std::string("VYR Trace   Qrb Stashguard " KYX_VERSION_TEXT " DEVBUILD\nBuild Date: ") +
                  trBuildDateText() + "\nBEGINNING NEW TRACE\n\n";
  // The second opening appends its header after the old record, and closing with 0 adds no text to
  // a plain file.
  EXPECT_EQ(readFile(p), h + "one\n" + h);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceFileTest, AnnouncementsAndStreamsByName) {
  std::string p = path("a.trc");
  trSetMaxTraceSize(0);
  // This is the one opening with 1 as its second argument; it is expected to write the settings
  // into the trace as well.
  ASSERT_EQ(trBegin(p.c_str(), 1), 0);
  EXPECT_EQ(TR_TIMESTAMP, 1); /* the limit was set */
  trClose(0);
  std::string s = readFile(p);
  EXPECT_NE(s.find("Tracing to file: " + p + "\n"), std::string::npos);
  /* The record prefix names the source file without its directory. */
  EXPECT_NE(s.find("trfile.cpp          ("), std::string::npos) << s;
  EXPECT_EQ(s.find("/trfile.cpp"), std::string::npos) << s;
  EXPECT_NE(s.find("Tracefile maximum length set to 0 MB.\n"), std::string::npos);
  EXPECT_NE(s.find(std::string(64, '-') + "\n"), std::string::npos);
  EXPECT_NE(s.find(" - Trace begun.\n"), std::string::npos);

  testing::internal::CaptureStderr();
  ASSERT_EQ(trBegin("stderr", 0), 0);
  EXPECT_EQ(traceObj->out, stderr);
  // Returns 0 although the file is not opened, so a caller cannot tell from the result that the
  // earlier stream is still in use.
  EXPECT_EQ(trBegin(p.c_str(), 0), 0); /* a second open keeps the first */
  EXPECT_EQ(traceObj->out, stderr);
  trClose(0);
  testing::internal::GetCapturedStderr();
  // The surrounding quotes are removed and upper and lower case are treated alike, so this means
  // standard output.
  ASSERT_EQ(trBegin("'StdOut'", 0), 0);
  EXPECT_EQ(traceObj->out, stdout);
}

TEST_F(TraceFileTest, InvalidNames) {
  // The limit on a given name is separate from that on the joined path: 1025 characters are
  // refused here, while a path of 1211 is accepted further down.
  std::string longName(1025, 'a');
  std::string deep = "/" + std::string(1200, 'd');
  const char* names[] = {nullptr, "", longName.c_str(), "\"unterminated"};
  for (const char* n : names) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(trBegin(n, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid trace file name\n");
  }
  /* A bare name joined to a long current directory overflows the base name. */
  const char* oldPwd = getenv("PWD");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  std::string keep = oldPwd ? oldPwd : "";
  // The directory does not exist; the name is built from the PWD variable alone. It has 1201
  // characters, so adding "/" and 100 more gives 1302, which is refused, while "/short.trc" gives
  // 1211, which fits.
  setenv("PWD", deep.c_str(), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(trSetTraceFileNameNoLink(std::string(100, 'n').c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid trace file name\n");
  EXPECT_EQ(trSetTraceFileNameNoLink("short.trc"), 0);
  EXPECT_EQ(std::string(trGetTraceFileName()), deep + "/short.trc");
  // The environment belongs to the whole process, so later tests would otherwise build their paths
  // from this directory.
  if (oldPwd) setenv("PWD", keep.c_str(), 1); else unsetenv("PWD");
}

TEST_F(TraceFileTest, WrappingFileHeaderWrapAndEndMarker) {
  std::string p = path("w.trc");
  trSetMaxTraceSize(2); /* 2000 bytes */
  trEnable("", 1);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  TR_TIMESTAMP = TR_PREFIX = 0; /* the opening switched them on */
  std::string s = readFile(p);
  ASSERT_GE(s.size(), 24u);
  EXPECT_EQ(s.substr(0, 12), "VYR Trace   ");
  const std::string head = wrapHeader(2);
  EXPECT_EQ(s.substr(24, head.size()), head);
  // The first byte after the header. Records continue here after a wrap, so the header is never
  // overwritten by them.
  const size_t dataStart = 24 + head.size();
  EXPECT_EQ(s.substr(dataStart), "BEGINNING NEW TRACE\n\n");
  EXPECT_EQ(storedNextWrite(s), dataStart + strlen("BEGINNING NEW TRACE\n\n"));

  records(10);
  s = readFile(p);
  EXPECT_EQ(s.substr(storedNextWrite(s), 14), "\nEND OF DATA\n\n");
  records(60); /* 2400 bytes: wraps once */
  s = readFile(p);
  EXPECT_LE(s.size(), 2000u + 40u); /* the wrap marker may pass the limit */
  size_t cont = s.find("\nContinued at beginning of file\n\n");
  ASSERT_NE(cont, std::string::npos);
  unsigned long nw = storedNextWrite(s);
  // After the wrap, writing goes on near the start, so the offset lies before the marker left at
  // the old end.
  EXPECT_LT(nw, cont);
  EXPECT_EQ(s.substr(nw, 14), "\nEND OF DATA\n\n");
  // A record now stands where "BEGINNING NEW TRACE" was.
  EXPECT_EQ(s.substr(dataStart, 40), "r" + std::string(38, '.') + "\n");
  trClose(0);
  s = readFile(p);
  // The closing text is written at the same offset as the end marker and replaces it.
  EXPECT_EQ(s.substr(nw, 22), "\nEND OF DATA - close\n\n");
}

TEST_F(TraceFileTest, ReopenKeepsOrRecreatesByLimit) {
  std::string p = path("w.trc");
  trSetMaxTraceSize(3);
  trEnable("", 1);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  TR_TIMESTAMP = TR_PREFIX = 0; /* the opening switched them on */
  records(5, "old");
  trClose(1);
  std::string before = readFile(p);

  /* Same or larger limit: contents kept, header rewritten from byte 24. */
  trSetMaxTraceSize(4);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  trClose(1);
  std::string s = readFile(p);
  EXPECT_EQ(s.substr(0, 12), before.substr(0, 12));
  EXPECT_EQ(s.substr(24, wrapHeader(4).size()), wrapHeader(4));
  // Compares all of the old data, closing text included. Bytes 12 to 23 are left out of the checks
  // because the second opening moves the stored offset.
  EXPECT_EQ(s.substr(24 + wrapHeader(4).size(), before.size() - 24 - wrapHeader(3).size()),
            before.substr(24 + wrapHeader(3).size()));
  // New data starts behind the old closing text, not on top of it, so the end of the first session
  // stays readable.
  EXPECT_NE(s.find("\nEND OF DATA - close\n\nBEGINNING NEW TRACE\n\n"), std::string::npos);

  /* Smaller limit: recreated. */
  trSetMaxTraceSize(1);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  trClose(1);
  s = readFile(p);
  EXPECT_EQ(s.find("old"), std::string::npos);
  EXPECT_EQ(s.substr(24, wrapHeader(1).size()), wrapHeader(1));
}

TEST_F(TraceFileTest, SegmentsRollOverAndWrapToTheFirst) {
  std::string p = path("s.trc");
  trSetMaxTraceSize(3);
  trSetMaxTraceSegSize(1); /* three segments of 1000 bytes */
  trEnable("", 1);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  TR_TIMESTAMP = TR_PREFIX = 0; /* the opening switched them on */
  EXPECT_EQ(std::string(trGetTraceFileName()), p + ".1");
  // 880 bytes of records together with the header do not fit into the 1000 bytes of segment 1, so
  // tracing moves on to segment 2.
  records(22, "a");
  EXPECT_EQ(std::string(trGetTraceFileName()), p + ".2");
  std::string s1 = readFile(p + ".1");
  EXPECT_NE(s1.find("\nContinued at beginning of segment 2\n\n"), std::string::npos);
  std::string s2 = readFile(p + ".2");
  const size_t dataStart = 24 + wrapHeader(1).size();
  EXPECT_EQ(s2.substr(dataStart, 33), "Continued from end of segment 1\n\n");
  // Another 1800 bytes fill the rest of segment 2 and all of segment 3, which leads back to
  // segment 1.
  records(45, "b");
  EXPECT_EQ(std::string(trGetTraceFileName()), p + ".1");
  s1 = readFile(p + ".1");
  EXPECT_EQ(s1.find("a...."), std::string::npos); /* recreated */
  EXPECT_EQ(s1.substr(dataStart, 33), "Continued from end of segment 3\n\n");
  std::string s3 = readFile(p + ".3");
  EXPECT_NE(s3.find("\nContinued at beginning of segment 1\n\n"), std::string::npos);
  EXPECT_EQ(s1.substr(storedNextWrite(s1), 14), "\nEND OF DATA\n\n");
}

TEST_F(TraceFileTest, SegmentThatCannotBeOpenedDisablesTracing) {
  std::string p = path("s.trc");
  // A file without the trace title already has the name of the second segment, so the rollover
  // must stop instead of replacing it.
  writeFile(p + ".2", "precious data\n");
  trSetMaxTraceSize(2);
  trSetMaxTraceSegSize(1);
  trEnable("GENERAL", 1);
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  testing::internal::CaptureStdout();
  // 1600 bytes, enough to reach segment 2 with records still to come. The exact comparison below
  // shows that the message appears once and not for each later record.
  records(40);
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said, "Unable to open trace output file " + p + ".2\n");
  EXPECT_EQ(trCanOutPut(), 0);
  // The failure also clears the flag that trEnable had set, so callers that test it stop producing
  // records.
  EXPECT_EQ(TR_GENERAL, 0);
  EXPECT_EQ(readFile(p + ".2"), "precious data\n");
  EXPECT_EQ(trOutTSTrMessage("after\n"), 0);
}

TEST_F(TraceFileTest, OpenRefusesLinksAndForeignFiles) {
  std::string target = path("target");
  writeFile(target, "keep me\n");
  std::string link = path("link.trc");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string foreign = path("foreign.trc");
  writeFile(foreign, "not a trace\n");
  struct Case {
    std::string name;
    unsigned limit;
  } cases[] = {{link, 0}, {link, 2}, {foreign, 0}, {foreign, 2}, {dir, 0}};
  for (const Case& k : cases) {
    trSetMaxTraceSize(k.limit);
    testing::internal::CaptureStdout();
    // 426 means the file could not be opened, as opposed to the -1 returned for an invalid name.
    // Links and foreign files are tried with and without a limit, since both kinds of trace file
    // have to refuse them.
    EXPECT_EQ(trBegin(k.name.c_str(), 0), 426) << k.name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unable to open trace output file " + k.name + "\n");
  }
  EXPECT_EQ(readFile(target), "keep me\n");
  EXPECT_EQ(readFile(foreign), "not a trace\n");

  /* An empty file, or one with a trace header, is taken. */
  std::string empty = path("empty.trc");
  writeFile(empty, "");
  trSetMaxTraceSize(2);
  EXPECT_EQ(trBegin(empty.c_str(), 0), 0);
  trClose(1);
  EXPECT_EQ(readFile(empty).substr(0, 12), "VYR Trace   ");
  std::string junk = path("junk.trc");
  // The 12-byte title matches, so the file counts as a trace file, but no offset can be read from
  // what follows.
  writeFile(junk, "VYR Trace   garbage\n");
  trSetMaxTraceSize(2);
  EXPECT_EQ(trBegin(junk.c_str(), 0), 0); /* unparsable header: recreated */
  trClose(1);
  EXPECT_EQ(readFile(junk).find("garbage"), std::string::npos);
}

TEST_F(TraceFileTest, TraceFileIsNotInherited) {
  std::string p = path("c.trc");
  ASSERT_EQ(trBegin(p.c_str(), 0), 0);
  int flags = fcntl(fileno(traceObj->out), F_GETFD);
  // With this flag a program started through exec does not receive the open trace file.
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

TEST_F(TraceFileTest, ClosingStandardStreamWritesNothing) {
  trEnable("", 1);
  testing::internal::CaptureStdout();
  ASSERT_EQ(trBegin("STDOUT", 0), 0);
  std::string before = testing::internal::GetCapturedStdout();
  // A second capture separates the output of closing from that of opening, which is collected
  // above and not checked.
  testing::internal::CaptureStdout();
  trClose(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(traceObj->out, nullptr);
}

}  // namespace
