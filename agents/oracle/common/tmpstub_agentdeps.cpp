/* Temporary stand-ins of neighbouring pieces until they land. */
#include "agents/oracle/common/tmpstub_agentdeps.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/nls/nlsinsert.h"
#include "common/thrd/thread.h"
#include "kyx_config.h"

// Supplies the agent's option values, error-log lines, password file and per-process block.
// kyxoSetOptions fills a context from defaults and then the option file; pskyxoGetFileName later
// turns those options into the path that the password read and update use. The block functions
// share pOrcBlock: InitOrcBlock allocates it, AddOrcBlock stamps it with the process ID, and the
// later calls act only while SearchOrcBlock finds that ID. RMANTrace is separate and appends
// formatted text to one file.
int16_t pskyxoGetKyxoDir(char* dir) {
  snprintf(dir, 1025, "%s", KYX_AGENT_DIR);
  return 0;
}
uint32_t pskyxoGetID() { return (uint32_t)getpid(); }

static void nowText(char* buf, size_t n) {
  time_t t = time(nullptr);
  struct tm tm;
  localtime_r(&t, &tm);
  strftime(buf, n, "%m/%d/%Y %H:%M:%S", &tm);
}

// Writes to the fixed agent directory and reads no options, which is why kyxoSetOptions can call
// it when the option file itself cannot be opened.
void psNonNlsErrorMsg(char* text) {
  char path[1100];
  snprintf(path, sizeof path, "%s/kyxoerror.log", KYX_AGENT_DIR);
  FILE* f = fopen(path, "ae");
  if (!f) return;
  char now[64];
  nowText(now, sizeof now);
  fprintf(f, "%s TID<%d>  ==>  %s\n", now, (int)getpid(), text);
  fclose(f);
}

// A non-empty KYXO_OPTFILE wins over the default path. The result is buf itself, so the call can
// sit directly inside fopen.
static const char* optFilePath(char* buf, size_t n) {
  const char* e = getenv("KYXO_OPTFILE");
  if (e && *e)
    snprintf(buf, n, "%s", e);
  else
    snprintf(buf, n, "%s/kyxo.opt", KYX_AGENT_DIR);
  return buf;
}

// Entry i must be the keyword of option index i, because a match on kKeys[i] is stored in
// optValues[i]. Keywords are upper case since input keys are upper-cased before the comparison.
static const char* kKeys[KYXO_OPT_COUNT] = {
    "QELI_DIR",         "QELI_LOG",          "QELI_ORC_DIR",      "QELI_ORC_CONFIG",  "KYXO_AVG_SIZE",
    "KYXO_FS",          "KYXO_NODE",         "KYXO_OWNER",        "KYXO_PSWDPATH",    "KYXO_TRACE_MAX",
    "KYXO_TRACE_FILE",  "KYXO_TRACE_FLAGS",  "KYXO_MGMT_CLASS_2", "KYXO_MGMT_CLASS_3", "KYXO_MGMT_CLASS_4",
    "KYXO_NUM_BUFFERS", "KYXO_DATE_FMT",     "KYXO_TIME_FMT",     "KYXO_NUM_FMT",     "KYXO_LANGUAGE",
    "KYXO_TEST_FLAGS",  "KYXO_ENABLESCRIPTINPUT"};

// Wipes the whole context first, so call it before storing anything else there. If the file cannot
// be opened, the defaults stay set and 2534 is returned.
int16_t kyxoSetOptions(orcObj_t* ctx) {
  memset(ctx, 0, sizeof *ctx);
  strcpy(ctx->optValues[KYXO_OPT_AVG_SIZE], "50");
  strcpy(ctx->optValues[KYXO_OPT_NUM_BUFFERS], "1");
  strcpy(ctx->optValues[KYXO_OPT_FS], "/aqelorc");
  snprintf(ctx->optValues[KYXO_OPT_QELI_DIR], KYXO_OPT_SIZE, "%s", KYX_API_DIR);
  snprintf(ctx->optValues[KYXO_OPT_QELI_ORC_DIR], KYXO_OPT_SIZE, "%s", KYX_AGENT_DIR);
  snprintf(ctx->optValues[KYXO_OPT_QELI_LOG], KYXO_OPT_SIZE, "%s", KYX_AGENT_DIR);
  char path[1025];
  optFilePath(path, sizeof path);
  FILE* f = fopen(path, "re");
  if (!f) {
    char text[1200];
    snprintf(text, sizeof text, "KQU2615E The option file %s cannot be opened.", path);
    psNonNlsErrorMsg(text);
    return 2534;
  }
  char line[600];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\r\n")] = 0;
    char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    if (!*p || *p == '*') continue;
    // For "kyxo_fs /data" k is 7, the key becomes KYXO_FS and the value starts at p + 8, "/data".
    size_t k = strcspn(p, " \t,");
    char key[64] = "";
    snprintf(key, sizeof key, "%.*s", (int)k, p);
    for (char* c = key; *c; c++) *c = (char)toupper((unsigned char)*c);
    // A keyword without a separator gets the empty string, as v then points at the terminating
    // zero.
    char* v = p[k] ? p + k + 1 : p + k;
    // Unknown keywords match nothing and are ignored; a repeated keyword overwrites the earlier
    // value.
    for (int i = 0; i < KYXO_OPT_COUNT; i++)
      if (strcmp(key, kKeys[i]) == 0) snprintf(ctx->optValues[i], KYXO_OPT_SIZE, "%s", v);
  }
  fclose(f);
  if (!ctx->optValues[KYXO_OPT_NODE][0] && !ctx->optValues[KYXO_OPT_OWNER][0]) ctx->bUsePwGenerate = 1;
  return 0;
}

// Looks up QELI_LOG in the option file on each call, so it needs no context. Without that entry
// the line goes to the agent directory.
void kyxoErrorMsg(char* text, int flag) {
  char path[1100];
  char opt[1025];
  char dir[1025];
  snprintf(dir, sizeof dir, "%s", KYX_AGENT_DIR);
  FILE* of = fopen(optFilePath(opt, sizeof opt), "re");
  if (of) {
    char line[600];
    while (fgets(line, sizeof line, of)) {
      line[strcspn(line, "\r\n")] = 0;
      if (strncasecmp(line, "QELI_LOG ", 9) == 0) snprintf(dir, sizeof dir, "%s", line + 9);
    }
    fclose(of);
  }
  snprintf(path, sizeof path, "%s/kyxoerror.log", dir);
  int fd = open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  char now[64];
  nowText(now, sizeof now);
  char buf[1100];
  int n = flag == 0 ? snprintf(buf, sizeof buf, "%s TID<%d> ==> %s\n", now, (int)getpid(), text)
                    : snprintf(buf, sizeof buf, "%s %s\n", now, text);
  // snprintf returns the length it wanted, not what it stored. A wanted length of 1500 is cut to
  // 1099 here, so the write stays inside buf.
  if (n > (int)sizeof buf - 1) n = (int)sizeof buf - 1;
  if (::write(fd, buf, (size_t)n) < 0) {
  }
  close(fd);
}

// buf is emptied first, so the caller gets an empty string when no binding object exists. The API
// call writes straight into buf and is given no size.
void kyxoGetApiMsg(uint32_t handle, uint8_t, int16_t rc, char* buf) {
  if (!buf) return;
  buf[0] = 0;
  qelRCMsgIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = 1;
  in.qelHandle = handle;
  in.rc = rc;
  in.bEnglish = 1;
  qelRCMsgOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = 1;
  out.msg = buf;
  if (gQelApiObjP) gQelApiObjP->dqelRCMsgEx(QelApiStatusObjP, &in, &out);
}

orcBlock_t* pOrcBlock = nullptr;
pthread_mutex_t orcMutex;

// Returns -1 if a block already exists and 2522 if memory runs out. The zeroed block has a null
// context pointer, which the first InsertCtxBlock can pass to free.
int16_t InitOrcBlock() {
  if (pOrcBlock) return -1;
  pOrcBlock = static_cast<orcBlock_t*>(calloc(1, sizeof(orcBlock_t)));
  return pOrcBlock ? 0 : 2522;
}
// InitOrcBlock must have succeeded before, as the pointer is used without a test.
int16_t AddOrcBlock() {
  pOrcBlock->BlockID = pskyxoGetID();
  return 0;
}
// There is one block, so the only index is 0. A forked child has another process ID and gets -1
// for the block it inherited.
int16_t SearchOrcBlock(int) { return pOrcBlock && pOrcBlock->BlockID == pskyxoGetID() ? 0 : -1; }
// Stores a byte copy, so later changes to ctx do not reach the block. ctx must not be the stored
// copy, which is freed first.
int16_t InsertCtxBlock(orcObj_t* ctx) {
  if (SearchOrcBlock(0) < 0) return 0;
  free(pOrcBlock->orcCtxP);
  pOrcBlock->orcCtxP = static_cast<orcObj_t*>(malloc(sizeof *ctx));
  memcpy(pOrcBlock->orcCtxP, ctx, sizeof *ctx);
  return 0;
}
// Keeps the block itself for another AddOrcBlock. ID 0 matches no running process, so searches
// fail until then.
int16_t DelOrcBlock() {
  if (SearchOrcBlock(0) < 0) return 2014;
  free(pOrcBlock->orcCtxP);
  pOrcBlock->orcCtxP = nullptr;
  pOrcBlock->BlockID = 0;
  return 0;
}
void FreeOrcBlock() {
  if (!pOrcBlock) return;
  free(pOrcBlock->orcCtxP);
  free(pOrcBlock);
  pOrcBlock = nullptr;
}
int16_t pskyxoPutNodeName(char* node) {
  if (SearchOrcBlock(1) < 0) return -1;
  snprintf(pOrcBlock->nodeName, sizeof pOrcBlock->nodeName, "%.65s", node);
  return 0;
}

// Both buffers need 1025 bytes. Directory "/etc/kyx" and node "N1" give "/etc/kyx/KYXO.N1".
void pskyxoGetFileName(char* dir, char* path, orcObj_t* ctx) {
  const char* d = ctx->optValues[KYXO_OPT_PSWDPATH][0]   ? ctx->optValues[KYXO_OPT_PSWDPATH]
                  : ctx->optValues[KYXO_OPT_QELI_ORC_DIR][0] ? ctx->optValues[KYXO_OPT_QELI_ORC_DIR]
                                                              : KYX_AGENT_DIR;
  snprintf(dir, 1025, "%s", d);
  snprintf(path, 1025, "%.500s/KYXO.%.64s", d, ctx->optValues[KYXO_OPT_NODE]);
}
// Returns 168 when there is no file; an empty file gives an empty password and 0. password needs
// 65 bytes.
int16_t pskyxoReadPswd(char* password, orcObj_t* ctx, int takeOver) {
  char dir[1025], path[1025];
  pskyxoGetFileName(dir, path, ctx);
  FILE* f = fopen(path, "re");
  if (!f) return 168;
  char buf[128] = "";
  if (!fgets(buf, sizeof buf, f)) buf[0] = 0;
  fclose(f);
  buf[strcspn(buf, "\n")] = 0;
  snprintf(password, 65, "%s", buf);
  if (takeOver) {
    char save[1100];
    // The rename takes the file out of use, so the next read finds none and returns 168.
    snprintf(save, sizeof save, "%s.save", path);
    rename(path, save);
  }
  return 0;
}
int16_t pskyxoUpdatePswd(char* password, orcObj_t* ctx) {
  char dir[1025], path[1025];
  pskyxoGetFileName(dir, path, ctx);
  // The result is ignored because the directory may already exist; a real failure shows up in the
  // fopen.
  mkdir(dir, 0700);
  FILE* f = fopen(path, "we");
  if (!f) return -1;
  fprintf(f, "%s\n", password);
  fclose(f);
  return 0;
}

RMANTrace* rmanTrcClass = nullptr;

// m_pClassOn points into this same object, so a plain copy would still refer to the original's
// array.
RMANTrace::RMANTrace() : m_pClassOn(m_classOn), m_active(0), m_classOn{0, 0, 0}, m_path{0} {}
RMANTrace::~RMANTrace() { m_active = 0; }
unsigned RMANTrace::trBegin(char* path) {
  snprintf(m_path, sizeof m_path, "%s", path);
  m_active = 1;
  return 0;
}
// c indexes a three-element array and must be 0 to 2.
unsigned RMANTrace::trEnable(int c, int value) {
  m_classOn[c] = value;
  return 0;
}
void RMANTrace::trPrintHdr(char*, unsigned) {}
void RMANTrace::trPrintBdy(char* fmt, ...) {
  FILE* f = fopen(m_path, "ae");
  if (!f) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(f, fmt, ap);
  va_end(ap);
  fclose(f);
}
