/* Message catalogs and message text. */
#include "common/nls/nlscat.h"

#include <cassert>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "common/nls/nlsinsert.h"
#include "common/nls/nlslocale.h"
#include "common/nls/nlslog.h"
#include "common/thrd/mutex.h"
#include "common/ut/logfile.h"
#include "common/ut/trace.h"

// Finds numbered messages in a user-language and an English catalog, parses and checks each raw
// text, and keeps the results in one most-recently-used list per language. The queries take the
// nested mutex, call GetMsg, copy what they need and unlock, because another lookup may free the
// entry. GetMsg searches the list and falls back to ReadMsg, which converts the body to the local
// code set and refuses it unless nlsBodyIsValid accepts it. Messages go out through msgOut, which
// queues them per thread while that thread holds the lock; the outermost nlsUnlock sends them on.
// initMsgSys opens the catalogs and creates the mutex, and termMsgSys undoes both.
MutexDesc* nls_mutex;

namespace {

const char kThisFile[] = "nlscat.cpp";
const char kNotFoundDefault[] = "KQS1111M Error retrieving message %d from qelclientV3.cat.\n";
const char kOpenWarning[] =
    "KQS0102W Unable to open the message repository %s. The American English repository will "
    "be used instead.\n";
const char kIconvWarning[] =
    "KQS0121W Unable to open the iconv converter for the message repository %s. The American "
    "English repository will be used instead.\n";
const size_t kPathMax = 1279;

/* Held-back messages of this thread and its nesting depth on nls_mutex. */
struct Pending {
  int severity;
  char* text;
};
// Counts the successful nlsLock calls of this thread that are not yet undone; while it is above 0,
// msgOut queues instead of calling an output routine.
thread_local int tlsLockDepth;
thread_local int tlsInOutput;
thread_local Pending tlsPending[8];
thread_local int tlsPendingCount;

// Expects a severity already range-checked by msgOut, since it indexes the routine table directly.
// The routine gets its own writable copy, at least NLS_PLAIN_SCRATCH bytes long, which is freed on
// return, so it must not keep the pointer. Without memory the message is dropped.
void deliver(int severity, char* text) {
  size_t len = strlen(text);
  char* copy = (char*)malloc(len + 1 > NLS_PLAIN_SCRATCH ? len + 1 : NLS_PLAIN_SCRATCH);
  if (!copy) return;
  memcpy(copy, text, len + 1);
  nlsOutputRtn rtn = nlsGlobalObject.outputRoutines[severity];
  if (!rtn) rtn = outDeflt;
  int outer = tlsInOutput;
  // While this is set, a msgOut call made from inside the routine drops its message and
  // flushPending returns at once, so delivery cannot recurse.
  tlsInOutput = 1;
  rtn(copy);
  tlsInOutput = outer;
  free(copy);
}

// Sends queued messages oldest first. Each entry leaves the queue before its routine runs, and the
// depth test leaves the queue alone when only an inner hold was released.
void flushPending() {
  if (tlsInOutput) return; /* the outer delivery loop goes on with them */
  while (tlsPendingCount > 0 && tlsLockDepth == 0) {
    Pending p = tlsPending[0];
    memmove(&tlsPending[0], &tlsPending[1], (size_t)(tlsPendingCount - 1) * sizeof(Pending));
    tlsPendingCount--;
    deliver(p.severity, p.text);
    free(p.text);
  }
}

/* The UTF-8 converter slot of the locale layer: NULL (no conversion needed),
   (iconv_t)-1 (failed to open) or open. */
iconv_t utf8Converter() { return psNlsInfo ? psNlsInfo->utf8ToLocal : nullptr; }
bool utf8ConverterFailed() { return psNlsInfo && psNlsInfo->utf8ToLocal == (iconv_t)-1; }
bool utf8ConverterOpen() {
  iconv_t c = utf8Converter();
  return c != nullptr && c != (iconv_t)-1;
}

/* A text of the message system itself to severity 6 and the error log. */
void reportError(const char* format, unsigned line, unsigned number) {
  char text[256];
  snprintf(text, sizeof text, format, kThisFile, line, number);
  // During a lookup the caller normally holds the lock, so msgOut only queues this text until the
  // unlock, while LogMsg is called at once.
  msgOut(NLS_SEV_E, text);
  LogMsg(text);
}

void copyBounded(char* dst, size_t room, const char* src) { snprintf(dst, room, "%s", src); }

// Matches the type byte of a compiled descriptor with the class of its conversion. "%ld" has class
// 'l' and fits types 0 and 2, "%d" fits only type 1, and an unknown type fits nothing.
bool classFitsType(char cls, int type) {
  switch (type) {
    case 0: return cls == 's' || cls == 'S' || cls == 'p' || cls == 'l';
    case 1: return cls == 'd';
    case 2: return cls == 'l';
    case 3: return cls == 'f';
    default: return false;
  }
}

/* The bytes from p up to len hold a NUL; returns its offset or -1. */
long nulWithin(const char* body, size_t p, size_t len) {
  // The byte at body[len] is searched too, so the terminator after the body may close the last
  // string. p equal to len is therefore still valid, and the caller must guarantee that body[len]
  // is readable.
  if (p > len) return -1;
  const void* z = memchr(body + p, 0, len - p + 1);
  return z ? (long)((const char*)z - body) : -1;
}

}  // namespace

// Walks flags, width, precision, length modifier and letter in that fixed order. "%-*.3ld" gives
// stars 1, mod 2, class 'l' and len 7. When the result is false, c may be only partly filled and
// len is not set.
bool nlsParseConv(const char* p, nlsConv& c) {
  const char* q = p + 1;
  c.stars = 0;
  c.cls = 0;
  c.mod = 0;
  c.letter = *q;
  // Only a '%' directly after the first one is a literal percent sign; "%5%" reaches the switch
  // below and is refused.
  if (*q == '%') {
    c.len = 2;
    return true;
  }
  while (*q && strchr("-+ #0'I", *q)) q++;
  if (*q == '*') {
    c.stars++;
    q++;
  } else {
    while (isdigit((unsigned char)*q)) q++;
  }
  if (*q == '$') return false; /* positional arguments */
  if (*q == '.') {
    q++;
    if (*q == '*') {
      c.stars++;
      q++;
    } else {
      while (isdigit((unsigned char)*q)) q++;
    }
  }
  if (*q == '$') return false;
  int mod = 0; /* 0 none, 1 h/hh, 2 l, 3 64-bit (ll q j z t), 4 L */
  if (*q == 'h') {
    mod = 1;
    q++;
    if (*q == 'h') q++;
  } else if (*q == 'l') {
    mod = 2;
    q++;
    if (*q == 'l') {
      mod = 3;
      q++;
    }
  } else if (*q && strchr("qjzt", *q)) {
    mod = 3;
    q++;
  } else if (*q == 'L') {
    mod = 4;
    q++;
  }
  char letter = *q;
  // A text that ends inside a conversion, such as "%5", stops here, so no caller steps past the
  // terminator by adding len.
  if (!letter) return false;
  c.letter = letter;
  c.mod = mod;
  switch (letter) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      if (mod == 4) return false;
      // The h forms stay in class 'd' because variadic calls promote short and char to int. A
      // single l counts as 64-bit, which relies on long having that width.
      c.cls = (mod == 2 || mod == 3) ? 'l' : 'd';
      break;
    case 'c':
      if (mod == 1 || mod >= 3) return false;
      c.cls = 'd';
      break;
    case 'C':
      if (mod) return false;
      c.cls = 'd';
      break;
    case 's':
      if (mod == 1 || mod >= 3) return false;
      c.cls = mod == 2 ? 'S' : 's';
      break;
    case 'S':
      if (mod) return false;
      c.cls = 'S';
      break;
    case 'p':
      if (mod) return false;
      c.cls = 'p';
      break;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      // An l changes nothing for a double and is accepted; L would need a long double argument,
      // for which there is no class.
      if (mod && mod != 2) return false;
      c.cls = 'f';
      break;
    case 'm':
      // %m takes no argument, so its class stays 0. A '*' would consume one, hence the refusal.
      if (mod || c.stars) return false;
      break;
    default: /* 'n' and anything unknown */
      return false;
  }
  c.len = (size_t)(q + 1 - p);
  return true;
}

/* ---- lock and output ---- */

namespace {
/* What the log files report with; no message can be built before the lock exists. */
const LogFileMessages kLogFileMessages = {nlprintf, static_cast<char* (*)(char*&, int, ...)>(nlMessage),
                                          static_cast<char* (*)(char*&, int, ...)>(nlLogMessage)};
}  // namespace

// A repeated call keeps the existing mutex, so initMsgSys may run again without replacing a lock
// that is in use.
MutexDesc* nlInitMutex() {
  if (!nls_mutex) nls_mutex = pkCreateMutex();
  utSetLogFileMessages(&kLogFileMessages);
  return nls_mutex;
}

void nlDestroyMutex() {
  if (!nls_mutex) return;
  // Resetting the pointer matters as much as the destruction: nlsLock and the queries test it for
  // NULL and then fail early.
  pkDestroyMutex(nls_mutex);
  nls_mutex = nullptr;
}

// The depth grows only on success, so a caller must pair nlsUnlock only with a call that returned
// 0.
int nlsLock() {
  MutexDesc* m = nls_mutex;
  if (!m) return -1;
  int rc = pkAcquireMutexNested(m);
  if (rc == 0) tlsLockDepth++;
  return rc;
}

int nlsUnlock() {
  // The mutex is released before flushPending, so that output routines run after this thread has
  // given up its outermost hold. The depth drops whatever the release returns.
  int rc = nls_mutex ? pkReleaseMutexNested(nls_mutex) : 0;
  if (tlsLockDepth > 0) tlsLockDepth--;
  flushPending();
  return rc;
}

// The text remains the caller's: both the queued and the direct path work on copies. A NULL text
// or a severity outside the table is ignored.
void msgOut(int severity, char* text) {
  if (!text || severity < 0 || severity >= NLS_SEV_COUNT) return;
  if (tlsInOutput) {
    /* An output routine that itself ends in the message system. */
    TRACE_VA(TR_NLS, TR_FILE, __LINE__, "msgOut(): nested message dropped\n");
    return;
  }
  if (tlsLockDepth > 0) {
    // The queue has eight places; while the lock is held, further messages are dropped, as is one
    // that cannot be copied.
    if (tlsPendingCount < (int)(sizeof tlsPending / sizeof tlsPending[0])) {
      char* copy = strdup(text);
      if (copy) tlsPending[tlsPendingCount++] = Pending{severity, copy};
    }
    return;
  }
  deliver(severity, text);
}

/* ---- message text ---- */

int nlsSeverityOfLetter(char letter) {
  // The position in this string is the severity: Z is 0, K is 3, E is 6, L is 8. A NUL letter must
  // be kept from strchr, which would find the terminator and yield 9.
  static const char letters[] = "ZTRKIWESL";
  if (letter == 'M') return NLS_SEV_NONE;
  const char* p = letter ? strchr(letters, letter) : nullptr;
  return p ? (int)(p - letters) : -1;
}

void ReplacePseudoNull(char* text) {
  if (!text) return;
  // Taken before any replacement, because strlen would stop at the first NUL written below.
  size_t len = strlen(text);
  if (len == 0) return;
  if (text[0] == NLS_BODY_PLAIN) {
    for (size_t i = 0; i < len; i++)
      if (text[i] == NLS_BODY_TABLE) text[i] = 0;
    return;
  }
  if (text[0] == NLS_BODY_TABLE) text[0] = 0;
  if (len < 2) return;
  // In a compiled body, bytes 2 to 4 may hold a genuine 0x10, so the mask in byte 1 says which of
  // them stand for zero. With mask 0x0C and three bytes of 0x10, bytes 2 and 3 become 0 and byte 4
  // stays 16.
  unsigned char mask = (unsigned char)text[1];
  static const unsigned char bits[3] = {0x08, 0x04, 0x02};
  for (size_t i = 2; i < 5 && i < len; i++)
    if (text[i] == NLS_BODY_TABLE && (mask & bits[i - 2])) text[i] = 0;
  // From the insert count on, 0x10 is read as zero without a mask, so neither the count nor an
  // order entry can be 16.
  for (size_t i = 5; i < len; i++)
    if (text[i] == NLS_BODY_TABLE) text[i] = 0;
}

// "%*s of %ld" gives "dsl" and returns 3. Classes that do not fit are left out while the scan goes
// on, so the rest of the format is still checked. With classes NULL it is a pure check that
// returns 0 or -1. On -1 the array is not terminated.
int nlsPlainArgClasses(const char* body, char* classes, size_t room) {
  if (!body || body[0] != NLS_BODY_PLAIN) return -1;
  size_t n = 0;
  for (const char* p = body + 1; *p;) {
    if (*p != '%') {
      p++;
      continue;
    }
    nlsConv c;
    if (!nlsParseConv(p, c)) return -1;
    for (int s = 0; s < c.stars; s++)
      if (classes && n + 1 < room) classes[n++] = 'd';
    if (c.cls && classes && n + 1 < room) classes[n++] = c.cls;
    p += c.len;
  }
  if (classes && room) classes[n] = 0;
  return (int)n;
}

int nlsBodyIsValid(const char* body, size_t len) {
  if (!body || len == 0) return 0;
  if (body[0] == NLS_BODY_PLAIN) return nlsPlainArgClasses(body, nullptr, 0) >= 0;
  // Expects the body after ReplacePseudoNull, when the compiled tag has become 0. The six bytes
  // needed are the fixed header, whose last byte is the insert count.
  if (body[0] != 0 || len < 6) return 0;
  int n = (signed char)body[5];
  if (n > 15) return 0;
  // A count byte of 0x80 or more reads as negative and means no inserts.
  if (n < 0) n = 0;
  if ((size_t)(6 + n) > len) return 0;
  unsigned seen = 0;
  for (int k = 0; k < n; k++) {
    int e = (unsigned char)body[6 + k];
    // n entries, each below n and none repeated, must form a permutation: for n 3, the list 2 0 1
    // passes and 0 0 2 fails.
    if (e >= n || (seen & (1u << e))) return 0;
    seen |= 1u << e;
  }
  size_t p = 6 + (size_t)n;
  for (int k = 0; k < n; k++) {
    if (p + 2 > len) return 0;
    // A descriptor is a star count, a type byte and a NUL-terminated conversion. The bytes 1, 1
    // and "%*d" with its NUL take six bytes, and p moves on by six.
    int stars = (unsigned char)body[p];
    int type = (unsigned char)body[p + 1];
    const char* conv = body + p + 2;
    long end = nulWithin(body, p + 2, len);
    // The search for the NUL must succeed before strlen and nlsParseConv touch conv, or they could
    // read beyond the body. The length comparison that follows rejects any text after the
    // conversion.
    if (end < 0 || stars > 2 || conv[0] != '%') return 0;
    nlsConv c;
    if (!nlsParseConv(conv, c) || c.len != strlen(conv) || c.stars != stars || !c.cls ||
        !classFitsType(c.cls, type))
      return 0;
    p = (size_t)end + 1;
  }
  // n inserts are surrounded by n + 1 text segments, so even a body without inserts needs one,
  // which may be empty.
  for (int k = 0; k <= n; k++) {
    long end = nulWithin(body, p, len);
    if (end < 0) return 0;
    p = (size_t)end + 1;
  }
  return 1;
}

/* ---- catalogs ---- */

int nlsObject_t::openCat(const char* catalogDir, const char* langDir, const char* file,
                         nl_catd& cat) {
  if (!catalogDir) catalogDir = "";
  if (!langDir) langDir = "";
  if (!file || !*file) file = NLS_DEFAULT_CATALOG;
  // Counts at least the length of the default name, so a short file name gets no extra room for
  // directories. The 2 added below covers the two slashes.
  size_t fileLen = strlen(file) > strlen(NLS_DEFAULT_CATALOG) ? strlen(file)
                                                              : strlen(NLS_DEFAULT_CATALOG);
  char path[kPathMax + 1];
  if (strlen(catalogDir) + strlen(langDir) + fileLen + 2 > kPathMax) {
    TRACE_VA(TR_NLS, TR_FILE, __LINE__, "openCat(): path too long\n");
    return 2;
  }
  snprintf(path, sizeof path, "%s/%s/%s", catalogDir, langDir, file);
  cat = catopen(path, NL_CAT_LOCALE);
  if (cat != (nl_catd)-1) return 0;

  char second[256];
  static const char* const table[][2] = {
      {"CZ", "CS_CZ"}, {"DE", "DE_DE"}, {"EN", "EN_US"}, {"ES", "ES_ES"}, {"FR", "FR_FR"},
      {"HU", "HU_HU"}, {"IT", "IT_IT"}, {"JA", "JA_JP"}, {"KO", "KO_KR"}, {"PL", "PL_PL"},
      {"PT", "PT_BR"}, {"RU", "RU_RU"}, {"ZH", "ZH_CN"}};
  // Tested before the general rule for a dot, which would cut this name to "zh_TW" instead of
  // "Zh_TW". That rule turns "DE_DE.UTF-8" into "DE_DE" for the second attempt.
  if (!strcmp(langDir, "zh_TW.BIG5")) {
    copyBounded(second, sizeof second, "Zh_TW");
  } else if (strchr(langDir, '.')) {
    size_t cut = (size_t)(strchr(langDir, '.') - langDir);
    snprintf(second, sizeof second, "%.*s", (int)(cut < sizeof second ? cut : sizeof second - 1),
             langDir);
  } else if (strlen(langDir) == 2) {
    // The English directory stands unless a table row matches, so an unknown two-letter name leads
    // to English. The comparison is case-sensitive.
    copyBounded(second, sizeof second, NLS_ENGLISH_DIR);
    for (const auto& row : table)
      if (!strcmp(row[0], langDir)) copyBounded(second, sizeof second, row[1]);
  } else {
    copyBounded(second, sizeof second, langDir);
  }
  if (strlen(catalogDir) + strlen(second) + fileLen + 2 > kPathMax) return 2;
  snprintf(path, sizeof path, "%s/%s/%s", catalogDir, second, file);
  cat = catopen(path, NL_CAT_LOCALE);
  if (cat != (nl_catd)-1) return 0;
  // reposName becomes the last path tried only when both attempts fail, which lets the warnings in
  // initMsgSys name it.
  free(reposName);
  reposName = strdup(path);
  TRACE_VA(TR_NLS, TR_FILE, __LINE__, "openCat(): cannot open %s\n", path);
  return 2;
}

// Returns 610 when a path argument is too long or the English catalog cannot be opened, since
// English is the base for every fallback. A missing user-language catalog still gives 0, with a
// warning and English texts.
int nlsObject_t::initMsgSys(char* repos, char* catalogFile, cliType_t cliType, int cacheSize,
                            const char* catalogDir, nlsReturnInfo_t* info) {
  if (!repos) repos = const_cast<char*>("");
  if (!catalogDir) catalogDir = "";
  if (strlen(repos) > 1279 || strlen(catalogDir) > 1024) return 610;
  // For setlocale, NULL only queries the locale in force, while "" adopts it from the environment.
  const char* setTo = (cliType == CLI_TYPE_NO_CONSOLE || cliType == CLI_TYPE_LIBRARY) ? nullptr
                                                                                       : "";
  localeCat = (nl_catd)-1;
  cacheCapacity = cacheSize > 0 ? (uint32_t)cacheSize : 0;
  nlInitMutex();

  const char* localeName = NLS_DEFAULT_CATALOG;
  const char* englishName = NLS_DEFAULT_CATALOG;
  if (*repos) {
    // Cached messages may come from another repository than the one about to be opened.
    FlushNLSCache(&localeCache);
    FlushNLSCache(&englishCache);
    if (cliType == CLI_TYPE_LIBRARY || cliType == CLI_TYPE_UTILITY || cliType == CLI_TYPE_OTHER) {
      localeName = repos;
      englishName = catalogFile ? catalogFile : "";
    }
  }

  if (englishCat != (nl_catd)-1) {
    catclose(englishCat);
    englishCat = (nl_catd)-1;
  }
  if (openCat(catalogDir, NLS_ENGLISH_DIR, englishName, englishCat) != 0) {
    englishCat = (nl_catd)-1;
    char text[NLS_MSGBUF_SIZE];
    snprintf(text, sizeof text, kOpenWarning, reposName ? reposName : englishName);
    msgOut(NLS_SEV_W, text);
    return 610;
  }
  if (!*repos || !catalogFile) {
    // Both slots now share one handle, which is why termMsgSys compares them before closing.
    localeCat = englishCat;
    return 0;
  }
  free(reposName);
  reposName = strdup(repos);

  char text[NLS_MSGBUF_SIZE];
  if (qelLocale[0]) {
    int rc;
    if (utf8ConverterFailed()) {
      snprintf(text, sizeof text, kIconvWarning, CodePage);
      msgOut(NLS_SEV_W, text);
      rc = openCat(catalogDir, NLS_ENGLISH_DIR, localeName, localeCat);
    } else if (const char* slash = strrchr(localeName, '/')) {
      /* "dir/file" or "a/.../dir/file": the last two components. */
      const char* start = slash;
      while (start > localeName && start[-1] != '/') start--;
      // For "/a/b/DE_DE/app.cat" the language directory is "DE_DE" and the file "app.cat"; the
      // leading directories are dropped and catalogDir takes their place.
      char langDir[256];
      snprintf(langDir, sizeof langDir, "%.*s", (int)(slash - start), start);
      rc = openCat(catalogDir, langDir, slash + 1, localeCat);
    } else {
      rc = openCat(catalogDir, qelLocale, localeName, localeCat);
    }
    if (rc == 0) return 0;
    localeCat = (nl_catd)-1;
  } else {
    setlocale(LC_ALL, setTo);
    const char* name = setlocale(LC_MESSAGES, setTo);
    // A failed call becomes "C", which skips the open below and ends in the English fallback with
    // its warning. A locale really named "C" becomes EN_US and is opened like any other.
    if (!name) name = "C";
    else if (!strcmp(name, "C")) name = NLS_ENGLISH_DIR;
    if (strlen(name) < sizeof qelLocale) {
      char upper[sizeof qelLocale];
      size_t i = 0;
      // "de_DE.UTF-8" becomes "DE_DE.UTF-8"; if that directory has no catalog, openCat retries
      // with "DE_DE".
      for (; name[i]; i++) upper[i] = (char)toupper((unsigned char)name[i]);
      upper[i] = 0;
      memcpy(qelLocale, upper, i + 1);
      if (info) copyBounded(info->name, sizeof info->name, qelLocale);
      if (strcmp(qelLocale, "C") != 0) {
        const char* dir = utf8ConverterFailed() ? NLS_ENGLISH_DIR : qelLocale;
        if (openCat(catalogDir, dir, localeName, localeCat) == 0) return 0;
        localeCat = (nl_catd)-1;
      }
    }
  }

  /* No catalog of the user's language: English. */
  copyBounded(qelLocale, sizeof qelLocale, NLS_ENGLISH_DIR);
  if (info) copyBounded(info->name, sizeof info->name, NLS_ENGLISH_DIR);
  localeCat = englishCat;
  const char* shown = (strlen(catalogDir) + strlen(Language) + strlen(localeName) > 1277 ||
                       !reposName)
                          ? "???"
                          : reposName;
  snprintf(text, sizeof text, kOpenWarning, shown);
  msgOut(NLS_SEV_W, text);
  return 0;
}

// Handles and streams that two slots may share are closed once. The mutex goes last, and from then
// on the queries return without a lookup.
void nlsObject_t::termMsgSys() {
  if (indexStream[0]) fclose(indexStream[0]);
  if (indexStream[1] && indexStream[1] != indexStream[0]) fclose(indexStream[1]);
  indexStream[0] = indexStream[1] = nullptr;
  if (localeCat != (nl_catd)-1) catclose(localeCat);
  if (englishCat != (nl_catd)-1 && englishCat != localeCat) catclose(englishCat);
  localeCat = englishCat = (nl_catd)-1;
  /* The cached messages were read from the catalogs just closed. */
  FlushNLSCache(&localeCache);
  FlushNLSCache(&englishCache);
  nlDestroyMutex();
}

// Entries are two bytes, high byte first, starting at offset 64: message 5 lies at offset 72, and
// the bytes 0x01 0x2C mean 300. The result 0 stands for both a failed read and an empty entry,
// each already reported.
unsigned nlsObject_t::ReadIndex(unsigned number, int english) {
  FILE* f = indexStream[english ? 1 : 0];
  unsigned char b[2];
  if (!f || number == 0 || fseek(f, 64 + (long)(number - 1) * 2, SEEK_SET) != 0 ||
      fread(b, 1, 2, f) != 2) {
    snprintf(msgBuffer, sizeof msgBuffer,
             "KQS0105E Error trying to read index for message %u from repository '%s'.\n", number,
             reposName ? reposName : "");
    msgOut(NLS_SEV_E, msgBuffer);
    return 0;
  }
  unsigned idx = (unsigned)(b[0] << 8 | b[1]);
  if (idx == 0) {
    snprintf(msgBuffer, sizeof msgBuffer, "KQS0106E Message index not found for message %u.\n",
             number);
    msgOut(NLS_SEV_E, msgBuffer);
  }
  return idx;
}

/* ---- caches ---- */

void nlsObject_t::AddList(nlsMsg** head, nlsMsg* entry) {
  // The list is circular, with the newest entry at the head, so head->prev is the least recently
  // used one. NULL links mark an entry that is in no list.
  assert(entry->next == nullptr && entry->prev == nullptr);
  if (!*head) {
    entry->next = entry->prev = entry;
  } else {
    entry->next = *head;
    entry->prev = (*head)->prev;
    (*head)->prev->next = entry;
    (*head)->prev = entry;
  }
  *head = entry;
}

void nlsObject_t::DeleteList(nlsMsg** head, nlsMsg* entry) {
  assert(entry->next != nullptr && entry->prev != nullptr);
  if (entry->next == entry) {
    *head = nullptr;
  } else {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    if (*head == entry) *head = entry->next;
  }
  // Clearing the links lets GetMsg put the same entry back with AddList, which asserts that they
  // are NULL.
  entry->next = entry->prev = nullptr;
}

void nlsObject_t::FlushNLSCache(nlsMsg** head) {
  while (*head) {
    nlsMsg* e = *head;
    DeleteList(head, e);
    free(e);
  }
}

// The result belongs to the cache and lasts until it is evicted or flushed, so callers must hold
// the lock while they use it. nextLookupEnglish applies to one lookup and is reset whether or not
// a message is found.
nlsMsg* nlsObject_t::GetMsg(unsigned number) {
  int english = nextLookupEnglish;
  nlsMsg** head = english ? &englishCache : &localeCache;
  if (nlsMsg* e = *head) {
    do {
      if (e->number == number) {
        if (e != *head) {
          DeleteList(head, e);
          AddList(head, e);
        }
        nextLookupEnglish = 0;
        return e;
      }
      e = e->next;
    } while (e != *head);
  }
  nlsMsg* m = ReadMsg(number, english);
  // The English text found here goes into the user-language list, so the next lookup of that
  // number needs no catalog.
  if (!m && !english) m = ReadMsg(number, 1);
  if (m) {
    uint32_t count = 0;
    if (nlsMsg* e = *head) {
      do {
        count++;
        e = e->next;
      } while (e != *head);
    }
    // With capacity 3 and three entries, the oldest is freed before the new one is added. Even
    // with capacity 0 one entry is kept, because the returned message must have an owner.
    if (*head && count >= cacheCapacity) {
      nlsMsg* lru = (*head)->prev;
      DeleteList(head, lru);
      free(lru);
    }
    AddList(head, m);
  }
  nextLookupEnglish = 0;
  return m;
}

nlsMsg* nlsObject_t::ReadMsg(unsigned number, int english) {
  nl_catd cat = english ? englishCat : localeCat;
  if (cat == (nl_catd)-1) {
    char line[] = "Cannot get an NLS message due to catalog file is closed\n";
    LogMsg(line);
    return nullptr;
  }
  const char* raw = catgets(cat, 1, (int)number, kNotFoundDefault);
  // catgets hands back the default it was given when the message is missing; the text comparison
  // also catches a copy of it.
  if (!raw || raw == kNotFoundDefault || !strcmp(raw, kNotFoundDefault)) {
    reportError("KQS9999E %s(%u): Message No %u could not be found.\n", __LINE__, number);
    return nullptr;
  }
  size_t rawLen = strlen(raw);
  const char* corrupted = "KQS9999E %s(%u): Message No %u is corrupted.\n";

  /* Identifier: prefix, digits from the fourth character on, severity letter. */
  size_t i = 3;
  if (rawLen < 4) {
    reportError(corrupted, __LINE__, number);
    return nullptr;
  }
  while (i < rawLen && isdigit((unsigned char)raw[i])) i++;
  size_t digits = i - 3;
  int sev = i < rawLen ? nlsSeverityOfLetter(raw[i]) : -1;
  // An M message is refused without a report.
  if (sev == NLS_SEV_NONE) return nullptr;
  bool kept = sev >= NLS_SEV_K && sev <= NLS_SEV_S;
  // At least four digits are required when the identifier is kept, because the copy of the last
  // four would otherwise start before the first digit.
  if (sev < 0 || i + 1 >= rawLen || raw[i + 1] != ' ' || (kept && digits < 4)) {
    reportError(corrupted, __LINE__, number);
    return nullptr;
  }

  /* Response trailer: the last 0x12 among the last 15 bytes. */
  size_t tail = rawLen < 15 ? 0 : rawLen - 15;
  size_t cutAt = rawLen;
  // In a text of 40 bytes with the mark at index 37, the body ends before 37 and the two bytes
  // after it are the response letters. In a text under 15 bytes the mark still ends the body, but
  // the response stays empty.
  for (size_t k = rawLen; k > tail; k--)
    if (raw[k - 1] == NLS_RESPONSE_MARK) {
      cutAt = k - 1;
      break;
    }
  char response[16] = {0};
  if (rawLen >= 15 && cutAt < rawLen) copyBounded(response, sizeof response, raw + cutAt + 1);

  const char* body = raw + i + 2;
  size_t bodyLen = cutAt > i + 2 ? cutAt - (i + 2) : 0;
  if (bodyLen == 0 || (body[0] != NLS_BODY_PLAIN && body[0] != NLS_BODY_TABLE)) {
    reportError(corrupted, __LINE__, number);
    return nullptr;
  }

  char ident[10] = {0};
  size_t identLen = 0;
  if (kept) {
    /* Four digits kept: a longer number loses its leading digits. */
    snprintf(ident, sizeof ident, "%.3s%.4s%c ", raw, raw + 3 + (digits - 4), raw[i]);
    identLen = 9;
  }

  /* Convert the body to the local code set; an unconvertible text is used as
     it stands rather than cut short. */
  char* converted = nullptr;
  size_t convLen = bodyLen;
  if (utf8ConverterOpen()) {
    // The leading tag of a plain body, or the first four bytes of a compiled one, are control
    // bytes and bypass the converter.
    size_t keep = body[0] == NLS_BODY_PLAIN ? 1 : (bodyLen < 4 ? bodyLen : 4);
    size_t room = bodyLen * 4 + 16;
    converted = (char*)malloc(room);
    if (converted) {
      memcpy(converted, body, keep);
      uint64_t written = 0;
      if (bodyLen > keep &&
          psUTF8ToLocal(body + keep, bodyLen - keep, converted + keep, room - keep, &written) != 0) {
        TRACE_VA(TR_NLS, TR_FILE, __LINE__,
                 "ReadMsg(): message %u not convertible to %s, used unconverted\n", number,
                 CodePage);
        free(converted);
        converted = nullptr;
      } else {
        convLen = keep + (size_t)written;
      }
    }
  }
  const char* src = converted ? converted : body;

  // The zeroed memory provides the NULL links that AddList requires.
  nlsMsg* m = (nlsMsg*)calloc(1, sizeof(nlsMsg) + identLen + convLen + 45);
  if (!m) {
    free(converted);
    char text[] = "KQS0109E Insufficient memory for allocation of message structure.\n";
    msgOut(NLS_SEV_E, text);
    return nullptr;
  }
  m->number = (uint16_t)number;
  m->severity = (uint8_t)sev;
  memcpy(m->response, response, sizeof response);
  memcpy(m->text, ident, identLen);
  memcpy(m->text + identLen, src, convLen);
  m->text[identLen + convLen] = 0;
  free(converted);
  // Must follow the conversion and the terminator: it measures the text with strlen, which works
  // only while the zeros are still written as 0x10. From here on, the length has to come from
  // convLen.
  ReplacePseudoNull(m->text + identLen);
  if (!nlsBodyIsValid(m->text + identLen, convLen)) {
    free(m);
    reportError(corrupted, __LINE__, number);
    return nullptr;
  }
  return m;
}

/* ---- queries ---- */

int nlresponse(int number, char* letters) {
  if (!nls_mutex || !letters) return -1;
  if (nlsLock() != 0) return -1;
  nlsMsg* m = nlsGlobalObject.GetMsg((unsigned)number);
  int rc = -1;
  if (m) {
    // Copies all 16 bytes, so letters must have that much room; on -1 it is left untouched.
    memcpy(letters, m->response, sizeof m->response);
    rc = 0;
  }
  nlsUnlock();
  return rc;
}

// Without the lock the answer is NLS_SEV_E; a message that cannot be found gives NLS_SEV_NONE.
uint8_t nlGetMsgSev(int number) {
  if (!nls_mutex || nlsLock() != 0) return NLS_SEV_E;
  nlsMsg* m = nlsGlobalObject.GetMsg((unsigned)number);
  uint8_t sev = m ? m->severity : (uint8_t)NLS_SEV_NONE;
  if (nlsUnlock() != 0) {
    nlprintf(374, kThisFile, (unsigned)__LINE__, "Unable to release NLS mutex");
    return NLS_SEV_NONE;
  }
  return sev;
}

void nlapimsg(int number, char* out, uint8_t english) {
  if (!nls_mutex || !out) return;
  if (nlsLock() != 0) return;
  nlsObject_t& o = nlsGlobalObject;
  if (english == 1) o.nextLookupEnglish = 1;
  nlsMsg* m = o.GetMsg((unsigned)number);
  if (m) {
    // The identifier is copied separately because the body behind it starts with its own tag byte,
    // and a compiled body holds NULs that string functions would stop at.
    size_t idLen = (m->severity >= NLS_SEV_K && m->severity <= NLS_SEV_S) ? 9 : 0;
    memcpy(o.msgBuffer, m->text, idLen);
    o.nlAPIOrderInsert(o.msgBuffer + idLen, m->text + idLen, sizeof o.msgBuffer - idLen);
    // msgBuffer is shared by all callers, so the result is copied out before the unlock. When no
    // message is found, out stays unchanged.
    memcpy(out, o.msgBuffer, strlen(o.msgBuffer) + 1);
  }
  nlsUnlock();
}
