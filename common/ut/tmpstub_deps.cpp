/* Temporary stand-ins for neighbouring layers that have not landed yet. */
#include "common/ut/tmpstub_deps.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/syscall.h>
#include <vector>

#ifdef KYX_STUB_CALDATE
// Supplies small replacements for date, byte-order, file, mutex, message and system-log functions,
// each group compiled only when its KYX_STUB_ macro is set. The groups build on each other: nlinit
// creates nls_mutex through the mutex group, and message formatting returns nothing until that has
// happened. A message number is looked up in a fixed table, turned into a cached record, formatted
// into allocated text and, for nlprintf, handed to the output routine for its severity.
// newNlsGlobalObject has to fill those routines before msgOut is called.
void dateLocal(nfDate* out) {
  time_t t = time(nullptr);
  struct tm tmv;
  localtime_r(&t, &tmv);
  int y = tmv.tm_year + 1900;
  // The year is stored high byte first: 2024 is 0x07E8, so the bytes are 7 and 232.
  out->year[0] = (unsigned char)(y >> 8);
  out->year[1] = (unsigned char)y;
  out->month = (unsigned char)(tmv.tm_mon + 1);
  out->day = (unsigned char)tmv.tm_mday;
  out->hour = (unsigned char)tmv.tm_hour;
  out->minute = (unsigned char)tmv.tm_min;
  out->second = (unsigned char)tmv.tm_sec;
}
void dateFmt(nfDate* d, char* dateOut, char* timeOut) {
  int y = (d->year[0] << 8) | d->year[1];
  if (dateOut) snprintf(dateOut, 15, "%02u/%02u/%04d", d->month, d->day, y);
  if (timeOut) snprintf(timeOut, 15, "%02u:%02u:%02u", d->hour, d->minute, d->second);
}
int dateParse(char* text, nfDate* out, int) {
  int m, dd, y;
  if (sscanf(text, "%d/%d/%d", &m, &dd, &y) != 3) return 2;
  if (y < 0 || (y >= 100 && y < 1990) || y > 9999 || m < 1 || m > 12 || dd < 1 || dd > 31) return 2;
  // Two-digit years pivot at 90: 89 becomes 2089 and 90 becomes 1990. Years from 100 to 1989 were
  // already refused above with code 2, before anything in out is changed. On success only the date
  // bytes are written, so the time bytes keep what the caller had.
  if (y < 90) y += 2000; else if (y < 100) y += 1900;
  out->year[0] = (unsigned char)(y >> 8);
  out->year[1] = (unsigned char)y;
  out->month = (unsigned char)m;
  out->day = (unsigned char)dd;
  return 0;
}
// timegm reads the fields as UTC, so the result is a whole day number that no time zone or
// daylight-saving change can shift; 2 January 1970 gives 1.
static long stubDays(nfDate* d) {
  struct tm t = {};
  t.tm_year = ((d->year[0] << 8) | d->year[1]) - 1900;
  t.tm_mon = d->month - 1;
  t.tm_mday = d->day;
  return (long)(timegm(&t) / 86400);
}
// Whole days from b to a. When a is the earlier date the result is 0, not a negative number.
int dateSub(nfDate* a, nfDate* b) {
  long r = stubDays(a) - stubDays(b);
  return r < 0 ? 0 : (int)r;
}
#endif

#ifdef KYX_STUB_NUMFMT
// Stores the high byte first whatever the host's byte order: 0x1234 becomes 0x12, 0x34. SetFour
// does the same for four bytes.
void SetTwo(uint8_t* p, uint16_t v) { p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; }
void SetFour(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16); p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v;
}
#endif

#ifdef KYX_STUB_PSFILE
int psIsFileSymLink(const char* path, char* target) {
  char buf[1026];
  // readlink adds no terminator, so one byte is held back for the zero stored below. EINVAL means
  // the path exists but is no link, and it shares code 104 with a missing path. A caller passing
  // target needs room for up to 1026 bytes.
  ssize_t n = readlink(path, buf, sizeof buf - 1);
  if (n < 0) return (errno == ENOENT || errno == EACCES || errno == EINVAL) ? 104 : 131;
  buf[n] = 0;
  if (target) strcpy(target, buf);
  return 0;
}
int psDeleteSymLink(const char* path) { return unlink(path) == 0 ? 0 : (errno == ENOENT ? 104 : 106); }
int psFileCreateDir(const char* path, int) {
  // An existing path counts as success, so the call can be repeated. Only the last path component
  // is created; a missing parent gives 104.
  if (mkdir(path, 0777) == 0 || errno == EEXIST) return 0;
  return errno == ENOENT ? 104 : 106;
}
#endif

#ifdef KYX_STUB_MUTEX
static unsigned stubTid() { return (unsigned)syscall(SYS_gettid); }
MutexDesc* pkCreateMutex() {
  // Zeroed memory gives owner 0 and count 0, which is the free state the nested calls rely on.
  MutexDesc* m = (MutexDesc*)calloc(1, sizeof(MutexDesc));
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m->mutex, &a);
  pthread_mutexattr_destroy(&a);
  return m;
}
int pkAcquireMutexNested(MutexDesc* m) {
  if (!m) return -1;
  // Only the running thread ever stores its own id here, so a match means it already holds the
  // lock. Nested calls just raise count, and the pthread mutex stays locked once however deep the
  // nesting.
  if (m->owner == stubTid()) { m->count++; return 0; }
  int rc = pthread_mutex_lock(&m->mutex);
  if (rc) return rc;
  m->owner = stubTid();
  m->count = 1;
  return 0;
}
int pkReleaseMutexNested(MutexDesc* m) {
  if (!m) return -1;
  // A release by a thread that is not the owner changes nothing and still returns 0.
  if (m->owner != stubTid()) return 0;
  // owner is cleared before the unlock. Done afterwards, it could wipe the id of a thread that had
  // just taken the mutex.
  if (--m->count == 0) { m->owner = 0; return pthread_mutex_unlock(&m->mutex); }
  return 0;
}
int pkDestroyMutex(MutexDesc* m) {
  if (!m) return 0;
  int rc = pthread_mutex_destroy(&m->mutex);
  free(m);
  return rc;
}
#endif

#ifdef KYX_STUB_NLS
#include "common/nls/nlslog.h"
struct StubMsg { int num; uint8_t sev; const char* text; };
// Texts of severity 3 to 7 begin with a nine-character identifier, blank included, which GetMsg
// and nlVmessage split off by that fixed length. A new entry in that range must keep it.
static const StubMsg stubCat[] = {
    {370, 4, "KQS0370I schedule line %s\n"},
    {384, 4, "KQS0384I The symbolic link %s was deleted; it pointed to %s.\n"},
    {385, 6, "KQS0385E The symbolic link %s could not be deleted.\n"},
    {487, 6, "KQS0487E The log file %s is a symbolic link and is not used.\n"},
    {488, 6, "KQS0488E The log file %s cannot be opened: error %d, %s.\n"},
    {489, 1, "<<< end of log data >>>"},
    {490, 1, "\n<<< log continued at the top of the file >>>\n"},
    {496, 4, "KQS0496I The log file %s is being converted to wrapped form.\n"},
    {497, 4, "KQS0497I The log file %s is being converted to plain form.\n"},
    {498, 4, "KQS0498I %lu lines processed.\n"},
    {521, 6, "KQS0521E The pruning file %s cannot be opened: error %d, %s.\n"},
};
MutexDesc* nls_mutex;
static nlsObject_t stubObj;
static std::vector<nlsMsg*> stubMsgs;
static void stubDeflt(char* t) { fputs(t, stdout); }
nlsObject_t* newNlsGlobalObject(void (**r)(char*), int) {
  memset(&stubObj, 0, sizeof stubObj);
  // Missing entries get the stdout writer, so msgOut can call slots 0 to 8 without testing them.
  for (int i = 0; i < 9; i++) stubObj.outputRoutines[i] = (r && r[i]) ? r[i] : stubDeflt;
  stubObj.schedLogLineStart = 1;
  return &stubObj;
}
nlsObject_t* getNlsGlobalObjectHandle() { return &stubObj; }
int nlinit(char*, int, char*, cliType_t c, unsigned, unsigned, unsigned, nlsReturnInfo_t*, char*) {
  if (!nls_mutex) nls_mutex = pkCreateMutex();
  stubObj.clientType = c;
  stubObj.consoleTimeStamp = 0;
  return 0;
}
void nlterm() { pkDestroyMutex(nls_mutex); nls_mutex = nullptr; }
void msgOut(int sev, char* text) { stubObj.outputRoutines[sev](text); }
nlsMsg* nlsObject_t::GetMsg(unsigned number) {
  for (const StubMsg& s : stubCat) {
    if ((unsigned)s.num != number) continue;
    // A number that was asked for before returns the same record, so pointers handed out earlier
    // stay valid.
    for (nlsMsg* m : stubMsgs) if (m->number == number) { localeCache = m; return m; }
    nlsMsg* m = (nlsMsg*)calloc(1, sizeof(nlsMsg) + strlen(s.text) + 16);
    m->number = (uint16_t)number;
    m->severity = s.sev;
    const char* body = s.text;
    char* p = m->text;
    // The record holds the identifier, then one byte of value 1, then the format text. Other
    // severities start directly with that byte. nlVmessage depends on this layout.
    if (s.sev >= 3 && s.sev <= 7) { memcpy(p, body, 9); p += 9; body += 9; }
    *p++ = 1;
    strcpy(p, body);
    stubMsgs.push_back(m);
    localeCache = m;
    return m;
  }
  return nullptr;
}
char* nlsObject_t::nlVmessage(int num, char*& out, va_list args, uint8_t* sev) {
  out = nullptr;
  if (sev) *sev = 0;
  if (!nls_mutex) return nullptr;
  nlsMsg* m = GetMsg((unsigned)num);
  if (!m) return nullptr;
  char buf[5200];
  size_t k = 0;
  const char* t = m->text;
  if (m->severity >= 3 && m->severity <= 7) { memcpy(buf, t, 9); k = 9; t += 9; }
  // The identifier is copied as it is and t + 1 steps over the marker byte, so only the body is
  // treated as a format. Longer results are cut to fit buf.
  vsnprintf(buf + k, sizeof buf - k, t + 1, args);
  // The text is allocated for the caller, who releases it with free. It stays null for an unknown
  // number or before nlinit.
  out = (char*)calloc(strlen(buf) + 10, 1);
  strcpy(out, buf);
  if (sev) *sev = m->severity;
  return out;
}
wchar_t* nlsObject_t::nlVmessage(int num, wchar_t*& out, va_list args, uint8_t* sev) {
  char* n = nullptr;
  out = nullptr;
  nlVmessage(num, n, args, sev);
  if (!n) return nullptr;
  size_t len = strlen(n);
  // The narrow text never has fewer bytes than characters, so its length is enough room for the
  // wide copy.
  out = (wchar_t*)calloc(len + 40, sizeof(wchar_t));
  mbstowcs(out, n, len + 1);
  free(n);
  return out;
}
int nlvsprintf(char*& out, int msgNum, va_list args) {
  stubObj.nlVmessage(msgNum, out, args, nullptr);
  return out ? (int)strlen(out) : 0;
}
int nlsprintf(char*& out, int msgNum, ...) {
  va_list ap; va_start(ap, msgNum); int r = nlvsprintf(out, msgNum, ap); va_end(ap); return r;
}
char* nlMessage(char*& out, int msgNum, ...) {
  va_list ap; va_start(ap, msgNum); nlvsprintf(out, msgNum, ap); va_end(ap); return out;
}
int nlprintf(int msgNum, ...) {
  va_list ap; va_start(ap, msgNum);
  char* out = nullptr; uint8_t sev = 0;
  stubObj.nlVmessage(msgNum, out, ap, &sev);
  va_end(ap);
  // Severity 5 and above goes to the error log as well, if that is open, before the normal output
  // routine gets it.
  if (out) { if (sev >= 5 && errorLogFile.isOpen) LogMsg(out); msgOut(sev, out); free(out); }
  return 0;
}
#endif

#ifdef KYX_STUB_TIMER
#include "common/nls/nlslog.h"
int tmpstub_syslogMsgs[16];
int tmpstub_syslogCount;
int psLogNlsMsg(int msg, short, int enabled, ...) {
  if (!enabled) return -1;
  // Only the first 16 numbers are kept; later messages are still formatted but not recorded. A
  // disabled call is not recorded at all.
  if (tmpstub_syslogCount < 16) tmpstub_syslogMsgs[tmpstub_syslogCount++] = msg;
  va_list ap; va_start(ap, enabled);
  char* t = nullptr; nlLogvsprintf(t, msg, ap); va_end(ap);
  if (!t) return -1;
  free(t);
  return 0;
}
#endif
