/*
 * Turns catalog messages and printf-style texts into log lines, and masks passwords in option text
 * meant for tracing. The message routines build the whole text first, then hand it to
 * psNonNlsErrorMsg or kyxoErrorMsg. Masking walks its input word by word, lets a keyword test
 * judge the part before the equals sign and replaces the value when that test says so. Nothing is
 * kept between calls.
 */
#include "agents/oracle/common/kyxomsg.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoopt.h"
#include "agents/oracle/common/orcblock.h"
#include "agents/oracle/common/rmantrc.h"
#include "agents/oracle/unx/pskyxo.h"
#include "agents/oracle/unx/pspswd.h"
#include "common/nls/nlsinsert.h"

// The text is owned here, so it is freed once copied and logged. A null text returns 0 before
// copyTo is touched, so the caller's buffer keeps its old contents. KYXO_TO_NOWHERE matches
// neither branch and leaves only the copy.
int kyxoLogMsg(int dest, char* copyTo, size_t room, int msgNum, ...) {
  char* text = nullptr;
  va_list ap;
  va_start(ap, msgNum);
  nlvsprintf(text, msgNum, ap);
  va_end(ap);
  if (text == nullptr) return 0;
  if (copyTo != nullptr && room > 0) snprintf(copyTo, room, "%s", text);
  if (dest == KYXO_TO_FALLBACK)
    psNonNlsErrorMsg(text);
  else if (dest == KYXO_TO_ERRORLOG)
    kyxoErrorMsg(text, 0);
  void* p = text;
  agtFree(&p, __FILE__, __LINE__);
  return 1;
}

void kyxoFallbackText(const char* fmt, ...) {
  char line[1025];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  psNonNlsErrorMsg(line);
}

void kyxoErrorText(int flag, const char* fmt, ...) {
  char line[1025];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  kyxoErrorMsg(line, flag);
}

namespace {

const char kPassMask[] = "********";

/* Whether an option keyword names a secret: every keyword with PASSWORD,
   PASSWD or PWD in it, except the password directory and access mode. */
bool secretKey(const char* key, size_t len) {
  char up[64];
  if (len >= sizeof up) len = sizeof up - 1;
  for (size_t i = 0; i < len; i++) up[i] = static_cast<char>(toupper(static_cast<unsigned char>(key[i])));
  up[len] = '\0';
  if (strcmp(up, "PASSWORDDIR") == 0 || strcmp(up, "PASSWORDACCESS") == 0) return false;
  return strstr(up, "PASSWORD") || strstr(up, "PASSWD") || strstr(up, "PWD");
}

}  // namespace

void kyxoMaskSecrets(const char* in, char* out, size_t room) {
  if (out == nullptr || room == 0) return;
  out[0] = '\0';
  if (in == nullptr) return;
  size_t o = 0;
  // Keeping o + 1 below room reserves the byte for the final terminator: with room 8, at most 7
  // characters are stored and the rest is dropped.
  auto put = [&](const char* s, size_t n) {
    for (size_t i = 0; i < n && o + 1 < room; i++) out[o++] = s[i];
  };
  const char* p = in;
  while (*p) {
    /* White space between words is copied as it stands. */
    if (isspace(static_cast<unsigned char>(*p))) {
      put(p++, 1);
      continue;
    }
    /* One word, quotes included, up to the next blank outside quotes. */
    const char* w = p;
    // Tracking the open quote keeps -PASSWORD="a b" one word, so the part after the blank is
    // masked too.
    char quote = 0;
    while (*p && (quote || !isspace(static_cast<unsigned char>(*p)))) {
      if (quote) {
        if (*p == quote) quote = 0;
      } else if (*p == '"' || *p == '\'') {
        quote = *p;
      }
      p++;
    }
    const char* eq = static_cast<const char*>(memchr(w, '=', static_cast<size_t>(p - w)));
    const char* key = (*w == '-') ? w + 1 : w;
    // An empty keyword, as in -=x, is refused by eq > key. For -pwd=abc the text through the
    // equals sign is kept and eight asterisks follow, whatever the value's length.
    if (eq != nullptr && eq > key && secretKey(key, static_cast<size_t>(eq - key))) {
      put(w, static_cast<size_t>(eq + 1 - w));
      put(kPassMask, sizeof kPassMask - 1);
    } else {
      put(w, static_cast<size_t>(p - w));
    }
  }
  out[o] = '\0';
}

void kyxoWipe(void* p, size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n--) *b++ = 0;
}
