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
  for (const Case& c : cases) {
    errno = 12345;
    EXPECT_EQ(c.rc, TransErrno(c.err, c.name)) << c.err << " " << c.name;
    EXPECT_EQ(12345, errno) << "errno kept";
  }
  EXPECT_EQ(131, psTransErrno(EOVERFLOW));
}

TEST(TransErrno, ContinueWithUnknownFlagReplacesRemap) {
  TEST_CONTINUEWITHUNKNOWNRC.isSet = 1;
  TEST_CONTINUEWITHUNKNOWNRC.number = EINTR;
  EXPECT_EQ(106, TransErrno(EINTR, "open"));
  EXPECT_EQ(106, TransErrno(EBADF, "open"));
  EXPECT_EQ(106, TransErrno(EOVERFLOW, "stat"));
  EXPECT_EQ(106, TransErrno(500, "open"));
  EXPECT_EQ(104, TransErrno(ENOENT, "open"));
  EXPECT_EQ(0, TransErrno(0, "open"));
  TEST_CONTINUEWITHUNKNOWNRC.isSet = 0;
  TEST_CONTINUEWITHUNKNOWNRC.number = 0;
  EXPECT_EQ(131, TransErrno(EINTR, "open"));
}

}  // namespace
