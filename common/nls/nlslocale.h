/* Locale detection, code-set converters and code-page conversions. */
#ifndef KYX_COMMON_NLS_NLSLOCALE_H
#define KYX_COMMON_NLS_NLSLOCALE_H

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <iconv.h>

/* Size of the locale name buffers: 84 characters and a NUL. */
enum : int { NLS_NAME_SIZE = 85 };

/* Result of psEnvInit. */
enum dsNLSCode_t : int {
  DS_NLS_UNSUPPORTED = 1, /* language not among the supported ones */
  DS_NLS_SUPPORTED = 4    /* supported language; qelLocale set */
};

/* Code-page kind passed to psInputCPToAnsi; selects nothing on this platform. */
typedef int supportedCodepages_t;

/* Converter record: five iconv descriptors, each open, NULL or (iconv_t)-1. */
struct psNlsInfo_t {
  iconv_t localToUcs2;  /* local code set to "UCS-2" */
  iconv_t ucs2ToLocal;  /* "UCS-2" to the local code set */
  iconv_t reserved3;    /* always (iconv_t)-1 */
  iconv_t reserved4;    /* always (iconv_t)-1 */
  iconv_t utf8ToLocal;  /* "UTF-8" to the local code set; NULL when none is needed */
};

/* Process-wide locale state, zero until psEnvInit. */
extern char Locale[NLS_NAME_SIZE];    /* full locale name as found */
extern char Language[NLS_NAME_SIZE];  /* language part after mapping */
extern char qelLocale[NLS_NAME_SIZE]; /* Language upper-cased when supported, else as before */
extern char CodePage[NLS_NAME_SIZE];  /* code-set name of the locale */
extern int actualNLSCode;             /* psEnvInit result as kept by the message object */
extern wchar_t thousand_sep;
extern char decimal_sep;
extern char subsecond_sep;
extern psNlsInfo_t* psNlsInfo; /* NULL until psNlsInit and after psNlsTerm */

/* 1: take the locale from the environment; other values: query the locale in force. */
dsNLSCode_t psEnvInit(int fromEnvironment);
int psNlsInit();
int psNlsTerm();

/* True when the UTF-8 converter is open (neither NULL nor failed). */
bool psNlsUtf8ConverterOpen();

/* UTF-8 to the local code set through the UTF-8 converter; the output is
   always NUL-terminated (dstRoom includes the NUL). 0, or -1 when not all
   input was converted. */
int psUTF8ToLocal(const char* src, uint64_t srcLen, char* dst, uint64_t dstRoom, uint64_t* written);

/* Hooks without effect on this platform. */
void psInputCPToAnsi(char* text, supportedCodepages_t kind);
char* psConvertOemString(char* text);
int psSetCodePage(int codePage);
int psDoesWcsMapToMbs(const wchar_t* text);
int psUcsToLocalIconv();
int psLocalToUcsIconv();
int psNlsInitOldConverters();

/* Local text to wide text. */
int psLocalToUcs(const char* src, uint64_t ignored, wchar_t* dst, uint64_t maxChars, uint64_t* bytesOut);
int psLocalToUcs(const wchar_t* src, uint64_t n, wchar_t* dst, uint64_t ignored, uint64_t* bytesOut);

/* Wide text to local text. */
int psUcsToLocal(const wchar_t* src, uint64_t ignored, char* dst, uint64_t maxBytes);
int psUcsToLocal(const wchar_t* src, char* dst, uint64_t maxBytes);
int psUcsToLocal(const wchar_t* src, uint64_t n, wchar_t* dst, uint64_t ignored);
int psUcsToLocal(const wchar_t* src, wchar_t* dst, uint64_t size);

/* Code-page tables: Unicode value of each byte, 0xFFFF for unmapped bytes. */
extern const uint16_t ucsCP850[256];
extern const uint16_t ucsCP437[256];
extern const uint16_t ucsCP819[256];
extern const uint16_t ucsUSASCII[256]; /* code page 367 */
/* Table of 367, 437, 819 or 850; NULL for any other number. */
const uint16_t* nlsGetUCSTable(int codePage);

/* Single-byte code page to 16-bit Unicode in machine byte order (two bytes
   per source byte, no terminator). 0, -1 no table, -2 unmapped byte. */
int nlsLocalToUcs(int codePage, const char* src, uint64_t count, char* dst, uint64_t ignored,
                  uint64_t* bytesOut);
/* 16-bit Unicode to a single-byte code page, NUL-terminated on success.
   0, -1 no table, -2 a value the code page cannot hold. */
int nlsUcsToLocal(int codePage, const char* src, uint64_t srcBytes, char* dst, uint64_t ignored,
                  uint64_t* countOut);

/* EBCDIC tables. */
extern const unsigned char ebcdictoascii[256];
extern const unsigned char asciitoebcdic[256];
enum : int { NLS_CODESET_EBCDIC = 22 };
/* In-place EBCDIC conversion when codeSet is 22; 0x18 and 0x19 stay. */
void Cvt2ClientCS(int codeSet, unsigned char* buf, uint64_t len);
void Cvt2ServerCS(int codeSet, unsigned char* buf, uint64_t len);

/* Exchanges the first two bytes of each 4-byte unit up to the zero unit. */
void Cvt2LocalUcs(wchar_t* buf);
/* Packs the wide text into 16-bit units in place, with a 16-bit zero after. */
void Cvt2NfUcs(wchar_t* buf, uint16_t* scratch);
void Cvt2NfUcs(wchar_t* buf);
/* Widens 16-bit units (up to the zero unit, at most 8191) into wide text in place. */
void Cvt2PsUcs(wchar_t* buf);

#endif
