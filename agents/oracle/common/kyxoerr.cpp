/* The agent's error log and message texts. */
#include "agents/oracle/common/kyxoerr.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "agents/oracle/common/kyxoopt.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/oracle/unx/pskyxo.h"
#include "common/ut/caldate.h"
#include "common/ut/datefmt.h"

namespace {
// Builds timestamped lines for the agent's error log and turns API return codes into text. Each
// message looks up the log path afresh through getErrorLog, takes its time from kyxoGetCurTime, is
// formatted into one bounded line and goes to psWriteError. TEXT_SIZE is also the size assumed for
// callers' buffers, which arrive as bare pointers, so a smaller one can be overrun.
enum { TEXT_SIZE = 1025 };
}

void kyxoGetCurTime(char* buf) {
  if (!buf) return;
  nfDate now;
  dateLocal(&now);
  char date[DATE_TEXT_SIZE] = "";
  char time[DATE_TEXT_SIZE] = "";
  psDateFormat(&now, date, time);
  snprintf(buf, TEXT_SIZE, "%s %s", date, time);
}

int16_t getErrorLog(char* path) {
  if (!path) return 0;
  char dir[TEXT_SIZE] = "";
  char optPath[TEXT_SIZE];
  FILE* file = nullptr;
  int rc = -1;
  bool found = false;
  if (kyxoOpenOptionFile(&file, optPath, &rc, nullptr) == 0 && file) {
    char value[KYXO_OPT_SIZE];
    if (kyxoGetOption(file, "QELI_LOG", value, 0, 0) == 0) {
      snprintf(dir, sizeof dir, "%s", value);
      found = true;
    }
    fclose(file);
  }
  // The installation directory is asked for only when the option gave no value; if that fails, its
  // code is passed up and path stays unwritten.
  if (!found) {
    int prc = pskyxoGetKyxoDir(dir);
    if (prc != 0) return static_cast<int16_t>(prc);
  }
  size_t len = strlen(dir);
  // The length test must come first, because dir[len - 1] needs at least one character. "/logs"
  // gets a slash added, "/logs/" does not.
  if (len == 0 || access(dir, W_OK) != 0 ||
      snprintf(path, TEXT_SIZE, "%s%s%s", dir, dir[len - 1] == '/' ? "" : "/",
               KYXO_ERROR_LOG_NAME) >= TEXT_SIZE)
    snprintf(path, TEXT_SIZE, "%s", KYXO_ERROR_LOG_NAME); /* a cut path would be another file */
  return 0;
}

void kyxoErrorMsg(char* text, int flag) {
  char path[TEXT_SIZE];
  char now[TEXT_SIZE];
  char line[TEXT_SIZE];
  // Without a path the message is dropped, and the caller is not told.
  if (getErrorLog(path) != 0) return;
  kyxoGetCurTime(now);
  const char* body = text ? text : "";
  int n;
  if (flag == 0)
    n = snprintf(line, sizeof line, "%s TID<%d> ==> %s\n", now, static_cast<int>(pskyxoGetID()),
                 body);
  else
    n = snprintf(line, sizeof line, "%s %s\n", now, body);
  if (n < 0) return;
  /* A longer line is cut to the buffer's 1024 characters and still ends
     the line, so that the next message starts a line of its own. */
  if (static_cast<size_t>(n) >= sizeof line) line[sizeof line - 2] = '\n';
  psWriteError(path, line);
}

void kyxoNlsErrorMsg(char* text) { kyxoErrorMsg(text, 1); }

void kyxoGetApiMsg(uint32_t handle, uint8_t, int16_t rc, char* buf) {
  if (!buf) return;
  buf[0] = '\0';
  // Starting at -1 sends an unbound API to the same fallback as a failed call; the emptied buffer
  // catches a call that succeeds but writes nothing.
  int16_t callRc = -1;
  if (gQelApiObjP) {
    qelRCMsgIn_t in;
    memset(&in, 0, sizeof in);
    in.stVersion = qelRCMsgInVersion;
    in.qelHandle = handle;
    in.rc = rc;
    in.bEnglish = 1;
    qelRCMsgOut_t out;
    memset(&out, 0, sizeof out);
    out.stVersion = qelRCMsgOutVersion;
    out.msg = buf;
    callRc = gQelApiObjP->dqelRCMsgEx(QelApiStatusObjP, &in, &out);
    buf[TEXT_SIZE - 1] = '\0';
  }
  if (callRc != 0 || buf[0] == '\0') snprintf(buf, TEXT_SIZE, "code %d", rc);
}

void writeToConsole(char*) {}

void psgetMsgFileName(char*, char* name) {
  if (name) memcpy(name, "kyxo.cat", sizeof "kyxo.cat");
}
