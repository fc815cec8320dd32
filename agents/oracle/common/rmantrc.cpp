/* The database's trace file. */
#include "agents/oracle/common/rmantrc.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "agents/oracle/unx/pskyxo.h"
#include "common/thrd/thread.h"
#include "kyx_config.h"

// Writes trace lines to the database's trace file in two steps. trPrintHdr formats a header and
// parks it in a slot under the thread's id; trPrintBdy takes that thread's newest header back,
// joins it to the message and appends the result as one piece. trBegin must first accept a path
// and allocate the slots, or nothing reaches a file. The file is opened and closed again around
// each write, under m_fileMutex, while m_hdrMutex guards the slots.
RMANTrace* rmanTrcClass = nullptr;

namespace {

// Takes one string and four integers, in the order trPrintFileHdr passes them.
const char kBanner[] =
    "===========================================================\n"
    "Tracing started for:\n"
    "-----------------------------------------------------------\n"
    "   Application Client :   %s\n"
    "              Version :   %d.%d.%d.%d\n"
    "===========================================================\n";

// Stands in for the header when a body finds none parked for its thread.
const char kLostHdr[] = "(Lost Message Hdr) ";

// An empty text marks a slot as free, so a new slot can be used at once.
char* newHdrText() {
  char* t = static_cast<char*>(malloc(RMAN_HDR_SIZE));
  if (t) t[0] = '\0';
  return t;
}

void writeText(FILE* f, const char* text, size_t n) {
  if (n) fwrite(text, 1, n, f);
}

// The unsigned parameter matters: the ctype functions are undefined for negative values other than
// EOF.
bool printable(unsigned char c) { return isalnum(c) || ispunct(c) || c == ' '; }

const char kHex[] = "0123456789ABCDEF";

}  // namespace

RMANTrace::RMANTrace()
    : m_pClassOn(m_classOn),
      m_active(0),
      m_classOn{0, 0, 0},
      m_numHdrSlots(0),
      m_fileHdrWritten(0),
      m_toFile(0),
      m_hdrSlots(nullptr),
      m_file(nullptr) {
  // An empty path tells trBegin that no path has been accepted yet.
  m_path[0] = '\0';
  psMutexInit(&m_fileMutex, nullptr, "RMANTrace file");
  psMutexInit(&m_hdrMutex, nullptr, "RMANTrace headers");
}

RMANTrace::~RMANTrace() {
  psMutexLock(&m_fileMutex);
  m_active = 0;
  if (m_file) trCloseFile();
  if (m_numHdrSlots > 0 && m_hdrSlots) {
    for (int i = 0; i < m_numHdrSlots; i++) free(m_hdrSlots[i].text);
    free(m_hdrSlots);
  }
  m_hdrSlots = nullptr;
  m_numHdrSlots = 0;
  psMutexUnlock(&m_fileMutex);
  psMutexDestroy(&m_fileMutex);
  psMutexDestroy(&m_hdrMutex);
}

/* Adds count free slots; 0, or -1 when memory runs out (nothing added). */
int RMANTrace::growSlots(int count) {
  size_t total = static_cast<size_t>(m_numHdrSlots + count);
  rmanHdrSlot* slots =
      static_cast<rmanHdrSlot*>(realloc(m_hdrSlots, total * sizeof(rmanHdrSlot)));
  if (!slots) return -1;
  // Stored at once, because realloc may have released the old array, even if a text allocation
  // below fails.
  m_hdrSlots = slots;
  int added = 0;
  for (; added < count; added++) {
    rmanHdrSlot& s = slots[m_numHdrSlots + added];
    s.tid = 0;
    s.text = newHdrText();
    if (!s.text) break;
  }
  // Only slots that got a text are counted. If 4 are asked for and the third text fails, 2 are
  // kept and the result is -1. Callers hold m_hdrMutex.
  m_numHdrSlots += added;
  return added == count ? 0 : -1;
}

uint32_t RMANTrace::trBegin(char* path) {
  const char* p = path ? path : "";
  // Once a path is stored, a later call does not replace it; it only closes a file still open
  // under a differing path and turns tracing on again.
  if (m_path[0]) {
    if (*p && strcmp(p, m_path) != 0 && m_file) trCloseFile();
    m_active = 1;
    return 0;
  }
  /* A path that does not fit is not cut (that would name another file): it
     is treated as no path. */
  if (*p && strlen(p) < RMAN_PATH_SIZE) {
    psMutexLock(&m_hdrMutex);
    int rc = growSlots(RMAN_FIRST_SLOTS);
    psMutexUnlock(&m_hdrMutex);
    // m_path is still empty here, so a later call can try again.
    if (rc != 0) return 102;
    memcpy(m_path, p, strlen(p) + 1);
    m_toFile = 1;
  } else {
    m_toFile = 0;
  }
  m_active = 1;
  return 0;
}

uint32_t RMANTrace::trEnable(rmantrclass cls, int value) {
  // A class out of range is ignored, and the result is 0 all the same.
  if (cls >= 0 && cls < RMAN_TRC_CLASSES) m_classOn[cls] = value;
  return 0;
}

FILE* RMANTrace::trOpenFile(char* path) {
  if (!path || !*path) return nullptr;
  /* Created private; a link or anything but a regular file is refused. */
  int fd = pskyxoOpenAppend(path);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "a");
  // fdopen takes over the descriptor only when it succeeds, so a failure must close it here.
  if (!f) close(fd);
  return f;
}

void RMANTrace::trCloseFile() {
  if (!m_file) return;
  fflush(m_file);
  fclose(m_file);
  m_file = nullptr;
}

void RMANTrace::trPrintFileHdr() {
  if (m_fileHdrWritten) return;
  psMutexLock(&m_fileMutex);
  m_file = trOpenFile(m_path);
  if (m_file) {
    // Must come before the first output to the stream.
    setvbuf(m_file, nullptr, _IONBF, 0);
    char banner[RMAN_BANNER_SIZE];
    int n = snprintf(banner, sizeof banner, kBanner, "KYX Oracle SUN", KYX_VERSION, KYX_RELEASE, KYX_LEVEL,
                     KYX_SUBLEVEL);
    // snprintf returns the length the full text would have had, so a cut banner is limited to what
    // the buffer holds.
    if (n > 0) writeText(m_file, banner, static_cast<size_t>(n) < sizeof banner ? n : sizeof banner - 1);
    trCloseFile();
    // Set only after a successful open, so the next header tries the banner again if the file
    // could not be opened.
    m_fileHdrWritten = 1;
  }
  psMutexUnlock(&m_fileMutex);
}

void RMANTrace::trPrintHdr(const char* sourceFile, unsigned line) {
  uint32_t tid = psThreadSelf();
  if (!m_fileHdrWritten) trPrintFileHdr();
  const char* name = sourceFile ? sourceFile : "";
  const char* slash = strrchr(name, '/');
  if (slash) name = slash + 1;
  time_t now = time(nullptr);
  struct tm tm;
  if (!localtime_r(&now, &tm)) memset(&tm, 0, sizeof tm);
  char hdr[RMAN_HDR_SIZE];
  snprintf(hdr, sizeof hdr, "SBT-%d %.2d/%.2d/%.4d %.2d:%.2d:%.2d %s(%d):",
           static_cast<int>(pskyxoGetID()), tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
           tm.tm_hour, tm.tm_min, tm.tm_sec, name, static_cast<int>(line));
  if (!m_toFile) return;

  psMutexLock(&m_hdrMutex);
  // Picks a free slot behind every header this thread still has parked. With slot 0 free, slot 1
  // parked by this thread and slot 2 free, candidate goes 0, -1, 2. That order lets trPrintBdy,
  // searching from the end, find the newest header first when trace calls nest.
  int candidate = -1;
  for (int i = 0; i < m_numHdrSlots; i++) {
    if (!m_hdrSlots[i].text) continue;
    if (m_hdrSlots[i].text[0] == '\0') {
      if (candidate < 0) candidate = i;
    } else if (m_hdrSlots[i].tid == tid) {
      candidate = -1;
    }
  }
  if (candidate < 0) {
    int first = m_numHdrSlots;
    // One new slot is enough, so partial growth counts as success. With no new slot the header is
    // dropped and its body gets kLostHdr.
    if (growSlots(RMAN_MORE_SLOTS) == 0 || m_numHdrSlots > first) candidate = first;
  }
  if (candidate >= 0) {
    memcpy(m_hdrSlots[candidate].text, hdr, strlen(hdr) + 1);
    m_hdrSlots[candidate].tid = tid;
  }
  psMutexUnlock(&m_hdrMutex);
}

void RMANTrace::trPrintBdy(const char* format, ...) {
  char body[RMAN_BODY_SIZE];
  va_list ap;
  va_start(ap, format);
  vsnprintf(body, sizeof body, format ? format : "", ap);
  va_end(ap);
  if (!m_toFile) return;

  uint32_t tid = psThreadSelf();
  char lineText[RMAN_LINE_SIZE];
  psMutexLock(&m_hdrMutex);
  int found = -1;
  for (int i = m_numHdrSlots - 1; i >= 0; i--)
    if (m_hdrSlots[i].text && m_hdrSlots[i].text[0] && m_hdrSlots[i].tid == tid) {
      found = i;
      break;
    }
  if (found >= 0) {
    snprintf(lineText, sizeof lineText, "%s%s", m_hdrSlots[found].text, body);
    // Frees the slot for reuse, even if the file cannot be opened below.
    m_hdrSlots[found].text[0] = '\0';
  } else {
    snprintf(lineText, sizeof lineText, "%s%s", kLostHdr, body);
  }
  // Taken while m_hdrMutex is held. Code that needs both must keep this order, or two threads
  // could deadlock.
  psMutexLock(&m_fileMutex);
  m_file = trOpenFile(m_path);
  if (m_file) {
    writeText(m_file, lineText, strlen(lineText));
    trCloseFile();
  }
  psMutexUnlock(&m_fileMutex);
  psMutexUnlock(&m_hdrMutex);
}

void RMANTrace::trPrintStr(const unsigned char* data, int length, CharForm form) {
  if (length < 0 || (length > 0 && !data)) length = 0;
  // 70 characters for each started group of 16 bytes, plus the NUL: 16 bytes give 71 and 17 give
  // 141. Empty input gives 1 and prints as a blank line.
  size_t room = 70 * ((static_cast<size_t>(length) + 15) / 16) + 1;
  char* text = static_cast<char*>(malloc(room));
  if (!text) return;
  if (m_toFile) psMutexLock(&m_fileMutex);

  size_t n = 0;
  // One pass adds at most 4 characters (space, newline, two digits), so the bound of 5 leaves room
  // for the NUL.
  for (int i = 0; i < length && n + 5 < room; i++) {
    unsigned char c = data[i];
    if (form == CF_HEX) {
      // 35 bytes make a line of 70 digits.
      if (i > 0 && i % 35 == 0) text[n++] = '\n';
      text[n++] = kHex[c >> 4];
      text[n++] = kHex[c & 0x0F];
    } else if (form == CF_HEX_GROUPED) {
      // A space follows every 4 bytes and a line break every 32. Byte 0x3A prints as 3A, high half
      // first.
      if (i > 0 && i % 4 == 0) {
        text[n++] = ' ';
        if (i % 32 == 0) text[n++] = '\n';
      }
      text[n++] = kHex[c >> 4];
      text[n++] = kHex[c & 0x0F];
    } else {
      if (i > 0 && i % 70 == 0) text[n++] = '\n';
      text[n++] = printable(c) ? static_cast<char>(c) : '.';
    }
  }
  text[n] = '\0';

  if (m_toFile) {
    m_file = trOpenFile(m_path);
    if (m_file) {
      fprintf(m_file, "%s\n", text);
      trCloseFile();
    }
    psMutexUnlock(&m_fileMutex);
  }
  free(text);
}
