/* Options of the agent context and the agent's option file. */
#include "agents/oracle/common/kyxoopt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "agents/common/unx/psagent.h"
#include "agents/oracle/unx/pskyxo.h"
#include "common/nls/nlsinsert.h"
#include "common/string/token.h"
#include "common/unx/psfile.h"

const char* const optLookup[KYXO_OPT_COUNT] = {
    "QELI_DIR",          "QELI_LOG",          "QELI_ORC_DIR",      "QELI_ORC_CONFIG",
    "KYXO_AVG_SIZE",     "KYXO_FS",           "KYXO_NODE",         "KYXO_OWNER",
    "KYXO_PSWDPATH",     "KYXO_TRACE_MAX",    "KYXO_TRACE_FILE",   "KYXO_TRACE_FLAGS",
    "KYXO_MGMT_CLASS_2", "KYXO_MGMT_CLASS_3", "KYXO_MGMT_CLASS_4", "KYXO_NUM_BUFFERS",
    "KYXO_DATE_FMT",     "KYXO_TIME_FMT",     "KYXO_NUM_FMT",      "KYXO_LANGUAGE",
    "KYXO_TEST_FLAGS",   "KYXO_ENABLESCRIPTINPUT"};

namespace {

enum {
  PATH_SIZE = 1025,
  LINE_SIZE = 513, /* a line of at most 512 characters */
  RC_OPTFILE = 2534
};

/* Writes a formatted catalog message to the fallback error log. */
void toFallbackLog(char* text) {
  if (text) {
    psNonNlsErrorMsg(text);
    free(text);
  }
}

/* Message 2615 (the option file cannot be read) with the path, to the
   fallback error log; 2534. */
int16_t unreadable(const char* path) {
  char* text = nullptr;
  nlsprintf(text, 2615, path);
  toFallbackLog(text);
  return RC_OPTFILE;
}

/* Opens the option file for reading when it is a regular file: a FIFO or a
   device would hold the start-up, and a directory reads as an empty file.
   Links are followed. NULL otherwise. */
FILE* openRegular(const char* path, int* rc) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  FILE* f = fdopen(fd, "r");
  if (!f) {
    close(fd);
    return nullptr;
  }
  if (rc) *rc = 0;
  return f;
}

/* An option text of at most 511 characters. */
void setText(char* slot, const char* text) {
  size_t n = strnlen(text, KYXO_OPT_SIZE - 1);
  memcpy(slot, text, n);
  slot[n] = '\0';
}

bool isDelimiter(char c) { return c == ' ' || c == ',' || c == '\n' || c == '\t'; }

/* One option line taken apart: the keyword upper-cased in place and ended,
   and the value behind the keyword's one delimiter (NULL when the keyword
   ends the line). */
struct OptLine {
  char* keyword;
  char* value;
};

OptLine splitLine(char* line) {
  char* p = line;
  while (*p && isDelimiter(*p)) p++;
  OptLine out{p, nullptr};
  while (*p && !isDelimiter(*p)) {
    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    p++;
  }
  if (*p) {
    *p = '\0';
    out.value = p + 1;
  }
  return out;
}

/* Leading white space skipped, every double quote removed, trailing white
   space removed; out holds KYXO_OPT_SIZE bytes. */
void cleanValue(const char* in, char* out) {
  while (*in && isspace(static_cast<unsigned char>(*in))) in++;
  size_t n = 0;
  for (; *in && n < KYXO_OPT_SIZE - 1; in++)
    if (*in != '"') out[n++] = *in;
  while (n > 0 && isspace(static_cast<unsigned char>(out[n - 1]))) n--;
  out[n] = '\0';
}

}  // namespace

int16_t kyxoOpenOptionFile(FILE** file, char* path, int* rc, int*) {
  char env[PATH_SIZE];
  char used[PATH_SIZE];
  if (psGetEnvVariable(const_cast<char*>("KYXO_OPTFILE"), env, PATH_SIZE)) {
    size_t n = strlen(env);
    if (n > 1 && ((env[0] == '"' && env[n - 1] == '"') || (env[0] == '\'' && env[n - 1] == '\''))) {
      memcpy(used, env + 1, n - 2);
      used[n - 2] = '\0';
    } else {
      memcpy(used, env, n + 1);
    }
  } else {
    int prc = pskyxoGetDefaultOptfile(used);
    if (prc != 0) return static_cast<int16_t>(prc);
  }
  if (path) memcpy(path, used, strlen(used) + 1);
  FILE* f = openRegular(used, rc);
  if (file) *file = f;
  return f ? 0 : unreadable(used);
}

int16_t kyxoParseOptionFile(orcObj_t* ctx, FILE* file, char* path, int a, int b) {
  if (!ctx || !file) return RC_OPTFILE;
  const char* where = path ? path : "";
  char line[LINE_SIZE];
  int lineNo = 0;
  while (utGetNextLine(line, sizeof line, file, &lineNo, a, b)) {
    OptLine opt = splitLine(line);
    int slot = -1;
    for (int i = 0; i < KYXO_OPT_COUNT; i++)
      if (strcmp(opt.keyword, optLookup[i]) == 0) {
        slot = i;
        break;
      }
    if (slot < 0) {
      /* The line up to the end of its first word. */
      char* text = nullptr;
      nlsprintf(text, 2603, line, where);
      toFallbackLog(text);
      return RC_OPTFILE;
    }
    if (!opt.value || !*opt.value) {
      char* text = nullptr;
      nlsprintf(text, 2616, opt.keyword, where);
      toFallbackLog(text);
      return RC_OPTFILE;
    }
    char* dest = ctx->optValues[slot];
    if (slot == KYXO_OPT_TEST_FLAGS) {
      setText(dest, opt.value);
      continue;
    }
    char cleaned[KYXO_OPT_SIZE];
    cleanValue(opt.value, cleaned);
    if (!cleaned[0]) {
      char* text = nullptr;
      nlsprintf(text, 2616, opt.keyword, where);
      toFallbackLog(text);
      return RC_OPTFILE;
    }
    memcpy(dest, cleaned, strlen(cleaned) + 1);
  }
  /* A read error is no end of file: the options read so far are not all. */
  if (ferror(file)) return unreadable(where);
  return 0;
}

int16_t kyxoGetOption(FILE* file, const char* keyword, char* value, int a, int b) {
  if (!file || !keyword || !value) return -1;
  rewind(file);
  char line[LINE_SIZE];
  int lineNo = 0;
  while (utGetNextLine(line, sizeof line, file, &lineNo, a, b)) {
    OptLine opt = splitLine(line);
    if (strcmp(opt.keyword, keyword) != 0) continue;
    if (!opt.value || !*opt.value) return -1;
    cleanValue(opt.value, value);
    return 0;
  }
  return -1;
}

void kyxoCheckFS(orcObj_t* ctx) {
  if (!ctx) return;
  char* fs = ctx->optValues[KYXO_OPT_FS];
  if (fs[0] == '/') return;
  if (fs[0] == '\\') {
    fs[0] = '/';
    return;
  }
  size_t n = strnlen(fs, KYXO_OPT_SIZE - 1);
  if (n > KYXO_OPT_SIZE - 2) n = KYXO_OPT_SIZE - 2;
  memmove(fs + 1, fs, n);
  fs[0] = '/';
  fs[n + 1] = '\0';
}

int16_t kyxoSetOptions(orcObj_t* ctx) {
  if (!ctx) return RC_OPTFILE;
  memset(ctx, 0, sizeof *ctx);
  snprintf(ctx->optValues[KYXO_OPT_AVG_SIZE], KYXO_OPT_SIZE, "%s", "50");
  snprintf(ctx->optValues[KYXO_OPT_NUM_BUFFERS], KYXO_OPT_SIZE, "%s", "1");
  snprintf(ctx->optValues[KYXO_OPT_FS], KYXO_OPT_SIZE, "/%s", "aqelorc");

  char path[PATH_SIZE];
  int prc = pskyxoGetQeliDir(path);
  if (prc != 0) return static_cast<int16_t>(prc);
  setText(ctx->optValues[KYXO_OPT_QELI_DIR], path);
  prc = pskyxoGetKyxoDir(path);
  if (prc != 0) return static_cast<int16_t>(prc);
  setText(ctx->optValues[KYXO_OPT_QELI_ORC_DIR], path);
  memcpy(ctx->optValues[KYXO_OPT_QELI_LOG], ctx->optValues[KYXO_OPT_QELI_ORC_DIR], KYXO_OPT_SIZE);
  ctx->optValues[KYXO_OPT_PSWDPATH][0] = '\0';

  FILE* file = nullptr;
  char optPath[PATH_SIZE];
  int rc = -1;
  int16_t orc = kyxoOpenOptionFile(&file, optPath, &rc, nullptr);
  if (orc != 0) return orc;
  orc = kyxoParseOptionFile(ctx, file, optPath, 0, 0);
  fclose(file);
  if (orc != 0) return orc;

  kyxoCheckFS(ctx);
  if (!ctx->optValues[KYXO_OPT_QELI_ORC_CONFIG][0]) {
    prc = pskyxoGetQeliConfig(ctx->optValues[KYXO_OPT_QELI_ORC_CONFIG]);
    if (prc != 0) return static_cast<int16_t>(prc);
  }
  if (!ctx->optValues[KYXO_OPT_NODE][0] && !ctx->optValues[KYXO_OPT_OWNER][0])
    ctx->bUsePwGenerate = 1;
  return 0;
}
