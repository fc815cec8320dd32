/* Temporary stand-in until the locale layer lands. */
#ifndef KYX_TMPSTUB_NLSLOCALE_H
#define KYX_TMPSTUB_NLSLOCALE_H
#include <iconv.h>
#include <cstdint>
#include <cwchar>
/* Declares the shared locale state and its life cycle: psEnvInit fills the names and separators,
   psNlsInit opens the converters from them, and psNlsTerm closes the converters again. */
typedef int dsNLSCode_t;
typedef int supportedCodepages_t;
extern char Locale[85], Language[85], qelLocale[85], CodePage[85];
extern int actualNLSCode;
extern wchar_t thousand_sep;
extern char decimal_sep, subsecond_sep;
struct psNlsInfo_t {
  iconv_t cd[5];
};
extern psNlsInfo_t* psNlsInfo;
dsNLSCode_t psEnvInit(int fromEnvironment);
int psNlsInit();
int psNlsTerm();
int psUTF8ToLocal(const char* src, uint64_t srcLen, char* dst, uint64_t dstRoom, uint64_t* written);
void psInputCPToAnsi(char* text, supportedCodepages_t kind);
#endif
