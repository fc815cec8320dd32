/*
 * Tests the errno translation through its return codes, the errno it leaves behind and the text it
 * writes. Plain tests run a table of errno and call-name pairs, then switch on the global flag
 * that turns unknown codes into 106. A fixture then opens an error log and a trace file together
 * and compares what each call adds to them, with error tracing off and on. The flags and the log
 * object are global, so each test or its teardown has to reset what it changed.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "common/unx/psfile.h"
#include "common/ut/trace.h"

namespace {

TEST(TransErrno, TableByName) {
  struct Case {
    int err;
    const char* name;
    int rc;
  } cases[] = {
      {0, "open", 0},
      {E2BIG, "open", 102},      {ENOMEM, "open", 102},
      {ENOENT, "open", 104},     {ENOENT, "read", 104},    {ENODEV, "open", 104},
      {EPERM, "open", 106},      {EACCES, "open", 106},    {ENOTDIR, "open", 106},
      {EISDIR, "open", 106},     {EDEADLK, "fcntl", 106},  {EDEADLOCK, "fcntl", 106},
      {ETIMEDOUT, "open", 106},
      {EEXIST, "mkdir", 108},    {ENOSPC, "write", 111},   {EAGAIN, "open", 112},
      {ETXTBSY, "open", 116},    {ELOOP, "open", 118},     {ENAMETOOLONG, "open", 119},
      {EROFS, "open", 158},      {EREMOTE, "open", 163},
      {EIO, "read", 164},        {ENFILE, "open", 164},    {EMFILE, "open", 164},
      {ENOTEMPTY, "rmdir", 164}, {EHOSTDOWN, "open", 164}, {EHOSTUNREACH, "open", 164},
      {EFBIG, "write", 166},     {ESTALE, "open", 171},    {ENOSYS, "open", 198},
      {EDQUOT, "write", 431},
      /* "read" and "write" have their own cases. */
      {EBADF, "write", 104},     {EBADF, "read", 104},     {EBADF, "close", 131},
      {ESRCH, "read", 816},      {ECONNABORTED, "write", 816},
      {ESPIPE, "read", 815},     {ESPIPE, "lseek", 131},   {ESRCH, "kill", 131},
      /* Without an entry, out of range, and the overflow remap. */
      {EINTR, "open", 131},      {EHWPOISON, "open", 131}, {200, "open", 131},
      {-1, "open", 131},         {EOVERFLOW, "stat", 434}, {EOVERFLOW, "read", 434},
  };
  // The same errno appears under different names to show that the name matters: EBADF gives 104
  // for "read" and "write" but 131 for "close".
  for (const Case& c : cases) {
    // A value that no call here would set, so finding it afterwards shows that it was restored.
    errno = 12345;
    EXPECT_EQ(c.rc, TransErrno(c.err, c.name)) << c.err << " " << c.name;
    EXPECT_EQ(12345, errno) << "errno kept";
  }
  // The table alone still answers 131, so the 434 expected above comes from the remap in
  // TransErrno.
  EXPECT_EQ(131, psTransErrno(EOVERFLOW));
}

TEST(TransErrno, ContinueWithUnknownFlagReplacesRemap) {
  TEST_CONTINUEWITHUNKNOWNRC.isSet = 1;
  // The number matches only EINTR, yet EBADF and 500 are expected to give 106 as well, because the
  // number affects just the trace wording.
  TEST_CONTINUEWITHUNKNOWNRC.number = EINTR;
  EXPECT_EQ(106, TransErrno(EINTR, "open"));
  EXPECT_EQ(106, TransErrno(EBADF, "open"));
  EXPECT_EQ(106, TransErrno(EOVERFLOW, "stat"));
  EXPECT_EQ(106, TransErrno(500, "open"));
  // Codes that have a translation, 0 included, must pass through the flag unchanged.
  EXPECT_EQ(104, TransErrno(ENOENT, "open"));
  EXPECT_EQ(0, TransErrno(0, "open"));
  // Global state: left set, it would turn the 131 and 434 expected by other tests into 106.
  TEST_CONTINUEWITHUNKNOWNRC.isSet = 0;
  TEST_CONTINUEWITHUNKNOWNRC.number = 0;
  EXPECT_EQ(131, TransErrno(EINTR, "open"));
}

}  // namespace

#include "common/ut/tests/logtest_support.h"
#include "common/ut/tests/trace_fixture.h"

namespace {

/* Trace file and error log both open, to see where the diagnostics land. */
class TransErrnoDiagTest : public TraceTest {
 protected:
  void SetUp() override {
    TraceTest::SetUp();
    logtest::startMessages();
    errorLogFile.InitializeLogFile(0, nullptr, LOG_RETAIN_FOREVER, 'D', 0, 0);
    ASSERT_NE(nullptr, errorLogFile.utOpenOutputFile(const_cast<char*>(path("error.log").c_str())));
    trEnable("", 1);
    ASSERT_EQ(trBegin(path("t.trc").c_str(), 0), 0);
  }
  void TearDown() override {
    TR_ERROR = 0;
    // Closed before the object is replaced, since the fresh one no longer knows the stream.
    if (errorLogFile.stream) fclose(errorLogFile.stream);
    errorLogFile = DLogFile();
    logtest::stopMessages();
    TraceTest::TearDown();
  }
};

TEST_F(TransErrnoDiagTest, OutOfRangeAndUnlistedValuesAreReported) {
  char* head = nullptr;
  nlsprintf(head, 522);
  const std::string text522 = head ? head : "";
  free(head);
  // Searching for an empty text always succeeds, so without this the later search for the message
  // would prove nothing.
  ASSERT_FALSE(text522.empty());
  struct Case {
    int err;
    const char* name;
    int rc;
    const char* diag; /* NULL: no diagnostic */
  } cases[] = {
      {200, "open", 131, "TransErrno: Larger than errno in open, errno = 200\n"},
      {-1, "stat", 131, "TransErrno: Larger than errno in stat, errno = -1\n"},
      {EHWPOISON + 1, "read", 131, "TransErrno: Larger than errno in read, errno = 134\n"},
      {EHWPOISON, "open", 131, "TransErrno: Unexpected error from open, errno = 133\n"},
      {EBADF, "close", 131, "TransErrno: Unexpected error from close, errno = 9\n"},
      {EOVERFLOW, "stat", 434, "TransErrno: Unexpected error from stat, errno = 75\n"},
      {ENOENT, "open", 104, nullptr},
      {EBADF, "write", 104, nullptr},
  };
  // The expected texts contain these numbers as literals, and 134 is EHWPOISON + 1.
  static_assert(EHWPOISON == 133 && EBADF == 9 && EOVERFLOW == 75, "errno values of the texts");
  // The diagnostic must reach the error log in both passes; only its copy in the trace depends on
  // the flag.
  for (unsigned char traceOn : {0, 1}) {
    TR_ERROR = traceOn;
    for (const Case& c : cases) {
      // Both files keep growing across cases, so the old sizes are needed to cut out what this one
      // call appended.
      const size_t logBefore = readFile(path("error.log")).size();
      const size_t trcBefore = readFile(path("t.trc")).size();
      errno = 7;
      EXPECT_EQ(TransErrno(c.err, c.name), c.rc) << c.err;
      EXPECT_EQ(errno, 7);
      const std::string log = readFile(path("error.log")).substr(logBefore);
      const std::string trc = readFile(path("t.trc")).substr(trcBefore);
      const std::string tag = std::to_string(c.err) + " " + c.name + " trace " +
                              std::to_string(traceOn) + "\nlog: " + log + "\ntrace: " + trc;
      if (c.diag) {
        EXPECT_NE(log.find(text522), std::string::npos) << tag;
        // Has to hold before the subtraction below: the sizes are unsigned, and a shorter log
        // would wrap around to a huge offset.
        ASSERT_GE(log.size(), strlen(c.diag)) << tag;
        EXPECT_EQ(log.substr(log.size() - strlen(c.diag)), c.diag) << tag;
        EXPECT_EQ(trc.find(c.diag) != std::string::npos, traceOn == 1) << tag;
      } else {
        // A translated code is no surprise and must leave the error log untouched, even though it
        // is traced.
        EXPECT_EQ(log, "") << tag;
      }
      if (traceOn) {
        // This line is traced before the overflow remap, so EOVERFLOW shows 131 here although the
        // call returns 434.
        const std::string received = "TransErrno: Received error from " + std::string(c.name) +
                                     ", errno = " + std::to_string(c.err) +
                                     ", rc = " + std::to_string(c.err == EOVERFLOW ? 131 : c.rc) +
                                     "\n";
        EXPECT_NE(trc.find(received), std::string::npos) << tag;
      } else {
        // With the flag off not even the remap of EOVERFLOW may leave a line in the trace.
        EXPECT_EQ(trc, "") << tag;
      }
    }
  }
}

}  // namespace
