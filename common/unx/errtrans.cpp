/* Translation of errno values into the system's return codes. */
#include <cerrno>
#include <cstring>

#include "common/unx/psfile.h"
#include "common/ut/trace.h"

namespace {

/* Largest errno value of the platform. */
#if defined(EHWPOISON)
constexpr int kMaxErrno = EHWPOISON;
#else
constexpr int kMaxErrno = ESTALE;
#endif

constexpr int kRcUnknown = 131;
constexpr int kRcOverflow = 434;
constexpr int kRcContinue = 106;

}  // namespace

// Pure lookup with no tracing. A value without a case, negative ones included, gives kRcUnknown,
// which TransErrno takes as its cue to log a diagnostic and perhaps remap.
int psTransErrno(int e) {
  switch (e) {
    case 0: return 0;
    case E2BIG:
    case ENOMEM: return 102;
    case ENOENT:
    case ENODEV: return 104;
    case EPERM:
    case EACCES:
    case ENOTDIR:
    case EISDIR:
    case EDEADLK:
#if defined(EDEADLOCK) && EDEADLOCK != EDEADLK
    // Equal case labels do not compile, so this label exists only where the two constants differ.
    case EDEADLOCK:
#endif
    case ETIMEDOUT: return 106;
    case EEXIST: return 108;
    case ENOSPC: return 111;
    case EAGAIN: return 112;
    case ETXTBSY: return 116;
    case ELOOP: return 118;
    case ENAMETOOLONG: return 119;
    case EROFS: return 158;
    case EREMOTE: return 163;
    case EIO:
    case ENFILE:
    case EMFILE:
    case ENOTEMPTY:
    case EHOSTDOWN:
    case EHOSTUNREACH: return 164;
    case EFBIG: return 166;
    case ESTALE: return 171;
    case ENOSYS: return 198;
    case EDQUOT: return 431;
    default: return kRcUnknown;
  }
}

int TransErrno(int e, const char* name) {
  // The logging and tracing below may change errno, so the caller's value is put back before
  // returning.
  const int saved = errno;
  if (name == nullptr) name = "";
  // Stays -1 unless a read or write case matches. ESPIPE from "read" gives 815, but from "lseek"
  // it goes on to the table and gives 131.
  int rc = -1;
  if (strcmp(name, "write") == 0 || strcmp(name, "read") == 0) {
    if (e == ENOENT || e == EBADF)
      rc = 104;
    else if (e == ESRCH || e == ECONNABORTED)
      rc = 816;
    else if (e == ESPIPE)
      rc = 815;
  }
  if (rc < 0) {
    if (e < 0 || e > kMaxErrno) {
      trLogDiagMsg(TR_FILE, __LINE__, TR_ERROR, "TransErrno: Larger than errno in %s, errno = %d\n",
                   name, e);
      rc = kRcUnknown;
    } else {
      rc = psTransErrno(e);
      // EOVERFLOW has no table entry either, so it is logged here as unexpected even though it may
      // become 434 below.
      if (rc == kRcUnknown)
        trLogDiagMsg(TR_FILE, __LINE__, TR_ERROR,
                     "TransErrno: Unexpected error from %s, errno = %d\n", name, e);
    }
  }
  // Traced before any remap, so an overflow shows rc = 131 here.
  TRACE_VA(TR_FILEOPS | TR_ERROR, TR_FILE, __LINE__,
           "TransErrno: Received error from %s, errno = %d, rc = %d\n", name, e, rc);

  // While this switch is set, every unknown code becomes 106; its number only selects the trace
  // text. The overflow remap is then skipped, so EOVERFLOW gives 106 instead of 434.
  if (TEST_CONTINUEWITHUNKNOWNRC.isSet) {
    if (rc == kRcUnknown) {
      if (e == TEST_CONTINUEWITHUNKNOWNRC.number)
        TRACE_VA(TR_GENERAL, TR_FILE, __LINE__,
                 "TransErrno(): Remapped specific error code = %d from RC %d to RC %d\n", e, rc,
                 kRcContinue);
      else
        TRACE_VA(TR_GENERAL, TR_FILE, __LINE__,
                 "TransErrno(): Remapped RC %d to RC %d (unknown error code = %d)\n", rc, kRcContinue,
                 e);
      rc = kRcContinue;
    }
  } else if (rc == kRcUnknown && e == EOVERFLOW) {
    TRACE_VA(TR_GENERAL, TR_FILE, __LINE__,
             "TransErrno(): Remapped specific error code = %d from RC %d to RC %d\n", e, rc,
             kRcOverflow);
    rc = kRcOverflow;
  }
  errno = saved;
  return rc;
}
