/* Temporary stand-ins; see tmpstub_agent.h. */
#include "agents/oracle/common/tmpstub_agent.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "common/ut/trace.h"
#include "kyx_config.h"

#if !__has_include("agents/common/dqelapi.h")
unsigned char TR_LINKEDLIST;

static char nullText[] = "<NULL>";
// The argument is ignored. Every caller gets the same writable buffer, so its text must not be
// changed.
char* getNullString(const char*) { return nullText; }

DQelApiStatus aqelApiStatus;
DBaseApiStatus* QelApiStatusObjP = &aqelApiStatus;
DQelApi* gQelApiObjP;

// Null means that the library is not loaded. Setup, Cleanup and the symbol lookup all share this
// one handle.
static void* lib;
template <class F>
static F fn(const char* name) {
  return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}
int DQelApiDL::Setup() {
  // A repeated call keeps the open handle, so a single Cleanup unloads the library however often
  // Setup was called.
  if (!lib) lib = dlopen("libQelApi64.so", RTLD_NOW);
  return lib ? 0 : 104;
}
int DQelApiDL::Cleanup() {
  if (lib) dlclose(lib);
  // Cleared so that later lookups give null instead of using a closed handle, and so that Setup
  // can load the library again.
  lib = nullptr;
  return 0;
}
// Takes the function's type from its declaration and its address from the loaded library, so
// nothing here has to be linked against the API. CALL(qelEndQuery, h) looks up "qelEndQuery";
// without the library or the symbol the result is 104, the same code as a failed Setup.
#define CALL(name, ...) \
  (fn<decltype(&name)>(#name) ? fn<decltype(&name)>(#name)(__VA_ARGS__) : (dsInt16_t)104)
// The status object is accepted but not used, here and in the wrappers below.
dsInt16_t DQelApi::dqelBeginQuery(DBaseApiStatus*, dsUint32_t h, qelQueryType t, void* q) {
  return CALL(qelBeginQuery, h, t, q);
}
dsInt16_t DQelApi::dqelGetNextQObj(DBaseApiStatus*, dsUint32_t h, DataBlk* b) {
  return CALL(qelGetNextQObj, h, b);
}
dsInt16_t DQelApi::dqelEndQuery(DBaseApiStatus*, dsUint32_t h) { return CALL(qelEndQuery, h); }
dsInt16_t DQelApi::dqelRegisterFS(DBaseApiStatus*, dsUint32_t h, S_regFSData* r) {
  return CALL(qelRegisterFS, h, r);
}
dsInt16_t DQelApi::dqelUpdateFS(DBaseApiStatus*, dsUint32_t h, char* fs, S_qelFSUpd* u,
                                dsUint32_t a) {
  return CALL(qelUpdateFS, h, fs, u, a);
}
dsInt16_t DQelApi::dqelLogEventEx(DBaseApiStatus*, dsUint32_t h, qelLogExIn_t* in,
                                  qelLogExOut_t* out) {
  return CALL(qelLogEventEx, h, in, out);
}
dsInt16_t DQelApi::dqelRCMsg(DBaseApiStatus*, dsUint32_t h, short rc, char* msg) {
  return CALL(qelRCMsg, h, rc, msg);
}
dsInt16_t DQelApi::dqelRCMsgEx(DBaseApiStatus*, qelRCMsgIn_t* in, qelRCMsgOut_t* out) {
  return CALL(qelRCMsgEx, in, out);
}
dsInt16_t DQelApi::dqelSetUp(DBaseApiStatus*, int flag, S_envSetUp* e) {
  return CALL(qelSetUp, flag, e);
}
dsInt16_t DQelApi::dqelCleanUp(DBaseApiStatus*, int flag) { return CALL(qelCleanUp, flag); }
dsInt16_t DQelApi::dqelInitEx(DBaseApiStatus*, dsUint32_t* h, qelInitExIn_t* in,
                              qelInitExOut_t* out) {
  return CALL(qelInitEx, h, in, out);
}
dsInt16_t DQelApi::dqelTerminate(DBaseApiStatus*, dsUint32_t h) {
  // Handle 0 means that no session was opened, so ending it succeeds without a call, even when the
  // library is not loaded.
  return h ? CALL(qelTerminate, h) : 0;
}
dsInt16_t DQelApi::dqelBeginTxn(DBaseApiStatus*, dsUint32_t h) { return CALL(qelBeginTxn, h); }
dsInt16_t DQelApi::dqelEndTxn(DBaseApiStatus*, dsUint32_t h, dsUint8_t v, dsUint16_t* r) {
  return CALL(qelEndTxn, h, v, r);
}
dsInt16_t DQelApi::dqelBindMC(DBaseApiStatus*, dsUint32_t h, S_qelObjName* n, qelSendType t,
                              mcBindKey* k) {
  return CALL(qelBindMC, h, n, t, k);
}
dsInt16_t DQelApi::dqelSendObj(DBaseApiStatus*, dsUint32_t h, qelSendType t, void* sb,
                               S_qelObjName* n, ObjAttr* a, DataBlk* b) {
  return CALL(qelSendObj, h, t, sb, n, a, b);
}
dsInt16_t DQelApi::dqelSendData(DBaseApiStatus*, dsUint32_t h, DataBlk* b) {
  return CALL(qelSendData, h, b);
}
dsInt16_t DQelApi::dqelEndSendObj(DBaseApiStatus*, dsUint32_t h) { return CALL(qelEndSendObj, h); }

#endif

uint32_t pskyxoGetID() { return static_cast<uint32_t>(getpid()); }

/* QELI_LOG of the option file named by KYXO_OPTFILE, else the current directory. */
void kyxoErrorMsg(char* text, int flag) {
  // Stays in force when the variable is unset, the file cannot be opened or it has no QELI_LOG
  // line.
  std::string dir = ".";
  if (const char* opt = getenv("KYXO_OPTFILE")) {
    if (FILE* f = fopen(opt, "re")) {
      char line[1100];
      while (fgets(line, sizeof line, f))
        if (strncmp(line, "QELI_LOG ", 9) == 0) {
          // The keyword and its blank take 9 characters, so the value starts at line + 9. The loop
          // goes on after a match, so the last such line wins.
          dir = line + 9;
          while (!dir.empty() && (dir.back() == '\n' || dir.back() == ' ')) dir.pop_back();
        }
      fclose(f);
    }
  }
  std::string path = dir + "/kyxoerror.log";
  char line[1025];
  // Flag 0 adds the process id and an arrow to the line; any other value writes only the time and
  // the text.
  if (flag == 0)
    snprintf(line, sizeof line, "%s TID<%d> ==> %s\n", "01/01/2024 00:00:00", (int)getpid(), text);
  else
    snprintf(line, sizeof line, "%s %s\n", "01/01/2024 00:00:00", text);
  // Append mode puts each message at the current end of the file, even when several processes log
  // to it. If the open fails, the message is dropped without a report.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t w = ::write(fd, line, strlen(line));
  (void)w;
  close(fd);
}

void kyxoGetApiMsg(uint32_t handle, uint8_t, int16_t rc, char* buf) {
  // Without a buffer or an API object nothing is done and buf keeps its old content, so callers
  // should set it beforehand.
  if (!buf || !gQelApiObjP) return;
  qelRCMsgIn_t in;
  qelRCMsgOut_t out;
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  in.stVersion = 1;
  in.qelHandle = handle;
  in.rc = rc;
  in.bEnglish = 1;
  out.stVersion = 1;
  // The API writes straight into the caller's buffer and is not told its size, so buf must have
  // room for a complete message.
  out.msg = buf;
  gQelApiObjP->dqelRCMsgEx(QelApiStatusObjP, &in, &out);
}

// Starts as null although arraySize is already 1, so the count alone does not show that a table
// exists.
orcBlock_t* pOrcBlock;
int32_t arraySize = 1;
