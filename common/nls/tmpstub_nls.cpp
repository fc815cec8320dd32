/* Temporary stand-in for the message layer until it lands. */
#include "common/nls/tmpstub_nls.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/nls/nlslog.h"

#ifdef KYX_STUB_NLS
// A small message layer over a fixed table. GetMsg turns a table row into a cached nlsMsg,
// nlVmessage formats it into a newly allocated text, and the printf-like functions wrap that call.
// nlinit has to run first: it creates nls_mutex, and without that nlVmessage returns null.
struct StubMsg { int num; uint8_t sev; const char* text; };
static const StubMsg stubCat[] = {
    {370, 4, "KQS0370I schedule line %s\n"},
    {384, 5, "KQS0384W The symbolic link %s was deleted; it pointed to %s.\n"},
    {385, 6, "KQS0385E The symbolic link %s could not be deleted.\n"},
    {487, 6, "KQS0487E The log file %s is a symbolic link and is not used.\n"},
    {488, 6, "KQS0488E The log file %s cannot be opened: error %d, %s.\n"},
    {489, 1, "<<< end of log data >>>"},
    {490, 1, "\n<<< log continued at the top of the file >>>\n"},
    {496, 4, "KQS0496I The log file %s is being converted to wrapped form.\n"},
    {497, 4, "KQS0497I The log file %s is being converted to plain form.\n"},
    {498, 4, "KQS0498I %u lines processed.\n"},
    {521, 6, "KQS0521E The pruning file %s cannot be opened: error %d, %s.\n"},
};
MutexDesc* nls_mutex;
static nlsObject_t stubObj;
// The vector is reached through a reference to a heap object, so no destructor runs at exit and
// cached messages stay valid until the process ends.
static std::vector<nlsMsg*>& stubMsgs = *new std::vector<nlsMsg*>;
static void stubDeflt(char* t) { fputs(t, stdout); }
nlsObject_t* newNlsGlobalObject(void (**r)(char*), int) {
  memset(&stubObj, 0, sizeof stubObj);
  // The slot index is the severity, 0 to 8; a slot without a routine of its own prints to stdout.
  for (int i = 0; i < 9; i++) stubObj.outputRoutines[i] = (r && r[i]) ? r[i] : stubDeflt;
  stubObj.schedLineStart = 1;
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
    // A number already built is returned again, so repeated lookups give the same pointer and
    // allocate nothing.
    for (nlsMsg* m : stubMsgs) if (m->number == number) { localeCache = m; return m; }
    // The 16 extra bytes cover the marker byte and the terminator.
    nlsMsg* m = (nlsMsg*)calloc(1, sizeof(nlsMsg) + strlen(s.text) + 16);
    m->number = (uint16_t)number;
    m->severity = s.sev;
    const char* body = s.text;
    char* p = m->text;
    // Severities 3 to 7 start with a nine-character prefix such as "KQS0488E ", and the marker
    // byte 1 goes between it and the body. Other texts begin with the marker.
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
  // The prefix is copied as it stands; only the body behind the marker, at t + 1, serves as the
  // format. Output longer than buf is cut.
  if (m->severity >= 3 && m->severity <= 7) { memcpy(buf, t, 9); k = 9; t += 9; }
  vsnprintf(buf + k, sizeof buf - k, t + 1, args);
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
  // A text never has more wide characters than bytes, so len + 1 elements are enough for it and
  // its terminator.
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
  // Severity 5 and above goes to the error log too, if that is open; the output routine gets the
  // text in either case. The text is freed last because both calls use it.
  if (out) { if (sev >= 5 && errorLogFile.isOpen) LogMsg(out); msgOut(sev, out); free(out); }
  return 0;
}
#endif

