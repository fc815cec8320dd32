/* The message object and console output. */
#include "common/nls/nlsobj.h"

#include <cstdlib>
#include <cstring>

#include "common/nls/nlscat.h"
#include "common/nls/nlslocale.h"
#include "common/unx/psfile.h"
#include "common/ut/datefmt.h"
#include "common/ut/trace.h"

// Static storage is zeroed at program start, so the first creation finds a null reposName and null
// cache heads.
nlsObject_t nlsGlobalObject;

// Refills the one static object in place, so its address never changes while earlier settings are
// lost. Caches and name are released before the memset, which would erase the only pointers to
// them.
nlsObject_t* newNlsGlobalObject(nlsOutputRtn* outputRoutines, int fromEnvironment) {
  nlsObject_t& o = nlsGlobalObject;
  /* A re-creation must not lose what the previous object still owns. */
  o.FlushNLSCache(&o.localeCache);
  o.FlushNLSCache(&o.englishCache);
  free(o.reposName);
  memset(&o, 0, sizeof o);
  actualNLSCode = (int)psEnvInit(fromEnvironment);
  (void)psNlsInit();
  // The memset left 0 in both handles, which is not the closed mark, so each needs -1.
  o.localeCat = (nl_catd)-1;
  o.englishCat = (nl_catd)-1;
  o.schedLineStart = 1;
  for (int i = 0; i < NLS_SEV_COUNT; i++)
    o.outputRoutines[i] = (outputRoutines && outputRoutines[i]) ? outputRoutines[i] : outDeflt;
  // Four bytes take the terminating zero along with the three letters.
  memcpy(o.msgPrefix, "KQS", 4);
  return &o;
}

nlsObject_t* newDefaultNlsGlobalObject() { return newNlsGlobalObject(nullptr, 1); }

// Clears reposName after freeing it, so a second destroy or a later creation does not free it
// twice. The caches are not touched here; nlterm empties them.
void destroyNlsGlobalObject() {
  free(nlsGlobalObject.reposName);
  nlsGlobalObject.reposName = nullptr;
  psNlsTerm();
}

void destroyNlsGlobalCache() {}

nlsObject_t* getNlsGlobalObjectHandle() { return &nlsGlobalObject; }

void setNlsGlobalObjectMsgPrefix(char* prefix) {
  if (!prefix) return;
  // A longer prefix is cut to seven characters plus the zero.
  snprintf(nlsGlobalObject.msgPrefix, sizeof nlsGlobalObject.msgPrefix, "%s", prefix);
}

void outDeflt(char* text) {
  if (text) pkFputs(text, stdout);
}

int nlinit(char* reposName, int cacheSize, char* catalogDir, cliType_t clientType,
           unsigned dateFmt, unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info,
           char* catalogFile) {
  // Refused before any global state or info is touched.
  if (!reposName || !*reposName) return 610;
  nlsReturnInfo_t scratch;
  // With a scratch record the code below can fill info without testing for null.
  if (!info) info = &scratch;
  snprintf(info->name, sizeof info->name, "%s", reposName);
  nlsGlobalObject.clientType = clientType;
  date_fmt = dateFmt;
  time_fmt = timeFmt;
  number_fmt = numberFmt;
  int rc = NlinitSetup(reposName, catalogFile, cacheSize, catalogDir, clientType, dateFmt,
                       timeFmt, numberFmt, info);
  setDateFmt();
  setTimeFmt();
  setNumberFmt();
  /* Only a catalog start that worked counts: a failed one is retried by the
     next nlinit instead of leaving the object without catalogs for good. */
  if (rc == 0) nlsGlobalObject.initialised = 1;
  nlsGlobalObject.consoleTimeStamp = 0;
  TRACE_VA(TR_NLS, TR_FILE, __LINE__, "nlinit(%s, %s): rc=%d\n", reposName,
           catalogDir ? catalogDir : "", rc);
  return rc;
}

/* Narrow copy of a wide text into room bytes; NULL or empty stays empty. */
static void narrowInto(const wchar_t* src, char* dst, size_t room) {
  dst[0] = 0;
  if (!src || !*src) return;
  mbstate_t st;
  memset(&st, 0, sizeof st);
  const wchar_t* p = src;
  size_t n = wcsrtombs(dst, &p, room - 1, &st);
  // A character that cannot be converted empties the whole text instead of cutting it. For the
  // repository name this means that the narrow nlinit returns 610.
  if (n == (size_t)-1) n = 0;
  // wcsrtombs writes no zero when it stops at the length limit, so it is added here; n is at most
  // room - 1.
  dst[n < room ? n : room - 1] = 0;
}

int nlinit(wchar_t* reposName, int cacheSize, wchar_t* catalogDir, cliType_t clientType,
           unsigned dateFmt, unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info,
           wchar_t* catalogFile) {
  char repos[1280], dir[1025], file[1025];
  narrowInto(reposName, repos, sizeof repos);
  narrowInto(catalogDir, dir, sizeof dir);
  narrowInto(catalogFile, file, sizeof file);
  return nlinit(repos, cacheSize, dir, clientType, dateFmt, timeFmt, numberFmt, info, file);
}

int NlinitSetup(char* reposName, char* catalogFile, int cacheSize, char* catalogDir,
                cliType_t clientType, unsigned dateFmt, unsigned timeFmt, unsigned numberFmt,
                nlsReturnInfo_t* info) {
  info->dateFmt = dateFmt;
  info->timeFmt = timeFmt;
  info->numberFmt = numberFmt;
  date_fmt = dateFmt;
  time_fmt = timeFmt;
  number_fmt = numberFmt;
  setDateFmt();
  setTimeFmt();
  setNumberFmt();
  // The formats above take effect on each call, but open catalogs stay: a second start with
  // another directory returns 0 without looking at it.
  if (nlsGlobalObject.initialised) return 0;
  char defaultFile[] = NLS_DEFAULT_CATALOG;
  if (!catalogFile || !*catalogFile) catalogFile = defaultFile;
  return nlsGlobalObject.initMsgSys(reposName, catalogFile, clientType, cacheSize,
                                    catalogDir ? catalogDir : "", info);
}

void nlterm() {
  nlsGlobalObject.termMsgSys();
  // Lets the next nlinit open catalogs again.
  nlsGlobalObject.initialised = 0;
}
