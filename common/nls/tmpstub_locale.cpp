/* Temporary stand-in until the locale layer lands. */
#include "common/nls/nlslocale.h"
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <langinfo.h>

// Derives the shared locale names from the process locale and opens iconv converters for them.
// psEnvInit has to run before psNlsInit, which reads CodePage and Language to open the converters,
// and psUTF8ToLocal needs the structure psNlsInit allocates.
char Locale[85], Language[85], qelLocale[85], CodePage[85];
int actualNLSCode;
wchar_t thousand_sep;
char decimal_sep, subsecond_sep;
psNlsInfo_t* psNlsInfo;

dsNLSCode_t psEnvInit(int fromEnvironment) {
  // A null name only queries, so the process locale changes only when fromEnvironment is 1.
  setlocale(LC_ALL, fromEnvironment == 1 ? "" : nullptr);
  decimal_sep = '.';
  subsecond_sep = '.';
  thousand_sep = L',';
  const char* cs = nl_langinfo(CODESET);
  const char* loc = getenv("LANG");
  if (!loc) loc = setlocale(LC_MESSAGES, fromEnvironment == 1 ? "" : nullptr);
  if (!loc) loc = "C";
  snprintf(CodePage, sizeof CodePage, "%s", cs ? cs : "");
  snprintf(Locale, sizeof Locale, "%s", loc);
  snprintf(Language, sizeof Language, "%s", loc);
  char* dot = strchr(Language, '.');
  // Only Language loses its codeset: "de_DE.UTF-8" becomes "de_DE" here while Locale keeps the
  // full name.
  if (dot) *dot = 0;
  if (!strcmp(Language, "C") || !strcmp(Language, "POSIX")) strcpy(Language, "EN_US");
  else if (!strcmp(Language, "ja")) strcpy(Language, "JA_JP");
  static const char* sup[] = {"en_US", "cs_CZ", "de_DE", "es_ES", "fr_FR", "hu_HU", "it_IT",
                              "pl_PL", "pt_BR", "ru_RU", "zh_CN", "zh_TW", "ko_KR", "Ja_JP"};
  for (const char* s : sup) {
    if (!strcasecmp(Language, s)) {
      for (int i = 0; Language[i]; i++) qelLocale[i] = (char)toupper((unsigned char)Language[i]);
      qelLocale[strlen(Language)] = 0;
      // The last test holds when Language is already upper case. LANG=C becomes "EN_US" above,
      // equals qelLocale, and so gets UTF-8 whatever codeset was reported.
      if (!strcmp(CodePage, "UTF-8") || !strcmp(CodePage, "UTF8") || !strcmp(Language, qelLocale))
        strcpy(CodePage, "UTF-8");
      return 4;
    }
  }
  return 1;
}
int psNlsInit() {
  if (psNlsInfo) return 0;
  psNlsInfo = (psNlsInfo_t*)calloc(1, sizeof(psNlsInfo_t));
  if (!psNlsInfo) return -1;
  psNlsInfo->cd[0] = iconv_open("UCS-2", CodePage);
  psNlsInfo->cd[1] = iconv_open(CodePage, "UCS-2");
  // These two slots are never opened; the -1 makes psNlsTerm skip them, as it skips a null slot.
  psNlsInfo->cd[2] = psNlsInfo->cd[3] = (iconv_t)-1;
  if (!strcmp(CodePage, "UTF-8") || !strcmp(CodePage, "utf-8") || !strcmp(CodePage, "utf8") ||
      !strcmp(Language, "en_US"))
    psNlsInfo->cd[4] = nullptr;
  else
    psNlsInfo->cd[4] = iconv_open(CodePage, "UTF-8");
  return 0;
}
int psNlsTerm() {
  if (!psNlsInfo) return 0;
  for (iconv_t& c : psNlsInfo->cd)
    if (c && c != (iconv_t)-1) iconv_close(c);
  free(psNlsInfo);
  psNlsInfo = nullptr;
  return 0;
}
int psUTF8ToLocal(const char* src, uint64_t srcLen, char* dst, uint64_t dstRoom, uint64_t* written) {
  char* in = const_cast<char*>(src);
  // One byte of the room is held back for the terminator.
  size_t inLeft = srcLen, outLeft = dstRoom ? dstRoom - 1 : 0;
  char* out = dst;
  // Resets any shift state left by an earlier conversion.
  iconv(psNlsInfo->cd[4], nullptr, nullptr, nullptr, nullptr);
  size_t r = iconv(psNlsInfo->cd[4], &in, &inLeft, &out, &outLeft);
  *out = 0;
  if (r == (size_t)-1 || inLeft) return -1;
  *written = (uint64_t)(out - dst);
  return 0;
}
void psInputCPToAnsi(char*, supportedCodepages_t) {}
