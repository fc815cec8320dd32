/* Locale detection, code-set converters and the text conversions around them. */
#include "common/nls/nlslocale.h"

#include <cassert>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>

// Finds the process locale, opens iconv converters for its code set and converts text between
// local, wide, 16-bit Unicode, single-byte code-page and EBCDIC forms. psEnvInit fills the name
// buffers and separators; psNlsInit then opens the converters from CodePage and Language, so it
// has to run second. psUTF8ToLocal works through the record that psNlsInit stores in psNlsInfo,
// until psNlsTerm closes it. The conversions with mbstowcs and wcstombs depend on the C locale in
// force instead, and the code-page and EBCDIC functions work from fixed tables.
char Locale[NLS_NAME_SIZE];
char Language[NLS_NAME_SIZE];
char qelLocale[NLS_NAME_SIZE];
char CodePage[NLS_NAME_SIZE];
int actualNLSCode;
wchar_t thousand_sep;
char decimal_sep;
char subsecond_sep;
psNlsInfo_t* psNlsInfo;

namespace {

const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);

// iconv_open reports failure as -1, while NULL marks a converter that was not wanted; neither may
// reach iconv or iconv_close.
bool isOpen(iconv_t cd) { return cd != nullptr && cd != kFailed; }

/* Copies src into a name buffer; false (and an empty buffer) when it does not fit. */
bool copyName(char* dst, const char* src) {
  size_t n = strlen(src);
  if (n >= NLS_NAME_SIZE) {
    dst[0] = '\0';
    return false;
  }
  memcpy(dst, src, n + 1);
  return true;
}

/* Language names are ASCII; compare and upper-case them without the locale. */
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsIgnoreCaseAscii(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (upperAscii(*a) != upperAscii(*b)) return false;
  // Both names must end here, so "en" does not match "en_US".
  return *a == *b;
}

const char* const kSupported[] = {"en_US", "cs_CZ", "de_DE", "es_ES", "fr_FR", "hu_HU", "it_IT",
                                  "pl_PL", "pt_BR", "ru_RU", "zh_CN", "zh_TW", "ko_KR", "Ja_JP"};
// Compared with exact case, unlike kSupported: a Language spelled this way switches CodePage to
// UTF-8. kLangMap yields this spelling, so LANG "ja" ends up with UTF-8, while "Ja_JP" keeps the
// code set that the C library reported.
const char* const kUpperUtf8[] = {"CS_CZ", "EN_US", "DE_DE", "ES_ES", "FR_FR", "HU_HU", "IT_IT",
                                  "PL_PL", "PT_BR", "RU_RU", "ZH_CN", "ZH_TW", "KO_KR", "JA_JP"};

struct LangMap {
  const char* from;
  const char* to;
};
const LangMap kLangMap[] = {{"ja", "JA_JP"},      {"japanese", "JA_JP"}, {"zh", "ZH_CN"},
                            {"chinese", "ZH_CN"}, {"ko", "KO_KR"},       {"korean", "KO_KR"},
                            {"tchinese", "ZH_TW"}};

}  // namespace

dsNLSCode_t psEnvInit(int fromEnvironment) {
  const bool fromEnv = fromEnvironment == 1;
  // nl_langinfo below reads the locale in force, so this has to come first. A null name only
  // queries and changes nothing.
  setlocale(LC_ALL, fromEnv ? "" : nullptr);

  wchar_t wc = 0;
  const char* thou = nl_langinfo(THOUSEP);
  // An empty or invalid separator gives a result that is not positive, and the comma is used.
  if (thou == nullptr || mbtowc(&wc, thou, strlen(thou)) <= 0) wc = 0;
  thousand_sep = wc != 0 ? wc : L',';

  const char* radix = nl_langinfo(RADIXCHAR);
  decimal_sep = (radix != nullptr && radix[0] != '\0') ? radix[0] : '.';
  subsecond_sep = decimal_sep;

  const char* codeSet = nl_langinfo(CODESET);
  if (codeSet == nullptr) codeSet = "";

  const char* name = getenv("LANG");
  if (name == nullptr) {
    name = setlocale(LC_MESSAGES, fromEnv ? "" : nullptr);
    if (name == nullptr) name = "C";
  }

  /* A name that does not fit the buffers is not a supported language. */
  bool fits = copyName(CodePage, codeSet);
  fits = copyName(Locale, name) && fits;
  if (!fits) {
    Language[0] = '\0';
    return DS_NLS_UNSUPPORTED;
  }
  memcpy(Language, Locale, sizeof Language);
  // "de_DE.UTF-8" becomes "de_DE" here; Locale keeps the full name.
  if (char* dot = strchr(Language, '.')) *dot = '\0';

  if (strcmp(Language, "C") == 0 || strcmp(Language, "POSIX") == 0) {
    strcpy(Language, "EN_US");
    // Only the character type category changes; the separators and the code-set name were taken
    // above and stay as they are.
    if (fromEnv) setlocale(LC_CTYPE, "en_US");
  } else {
    for (const LangMap& m : kLangMap)
      if (strcmp(Language, m.from) == 0) {
        strcpy(Language, m.to);
        break;
      }
  }

  for (const char* supported : kSupported) {
    if (!equalsIgnoreCaseAscii(Language, supported)) continue;
    for (size_t i = 0; i < sizeof qelLocale; ++i) {
      // The NUL is copied before the break, so qelLocale ends where Language does.
      qelLocale[i] = upperAscii(Language[i]);
      if (Language[i] == '\0') break;
    }
    bool utf8 = strcmp(CodePage, "UTF-8") == 0 || strcmp(CodePage, "UTF8") == 0;
    for (const char* upper : kUpperUtf8)
      if (strcmp(Language, upper) == 0) utf8 = true;
    if (utf8) strcpy(CodePage, "UTF-8");
    return DS_NLS_SUPPORTED;
  }
  return DS_NLS_UNSUPPORTED;
}

// Needs the names set by psEnvInit. While a record exists a further call changes nothing, even if
// CodePage is different by then; psNlsTerm has to run first. A converter that cannot be opened
// stays as -1 in the record and the result is still 0; -1 means that memory ran out.
int psNlsInit() {
  if (psNlsInfo != nullptr) return 0;
  psNlsInfo_t* info = static_cast<psNlsInfo_t*>(calloc(1, sizeof(psNlsInfo_t)));
  if (info == nullptr) return -1;
  info->reserved3 = kFailed;
  info->reserved4 = kFailed;
  info->localToUcs2 = iconv_open("UCS-2", CodePage);
  info->ucs2ToLocal = iconv_open(CodePage, "UCS-2");
  // With a UTF-8 code set there is nothing to convert. For en_US no converter is opened either,
  // and psUTF8ToLocal then returns -1.
  if (strcmp(CodePage, "UTF-8") == 0 || strcmp(CodePage, "utf-8") == 0 ||
      strcmp(CodePage, "utf8") == 0 || strcmp(Language, "en_US") == 0)
    info->utf8ToLocal = nullptr;
  else
    info->utf8ToLocal = iconv_open(CodePage, "UTF-8");
  psNlsInfo = info;
  return 0;
}

int psNlsTerm() {
  psNlsInfo_t* info = psNlsInfo;
  if (info == nullptr) return 0;
  iconv_t* slots[] = {&info->localToUcs2, &info->ucs2ToLocal, &info->reserved3, &info->reserved4,
                      &info->utf8ToLocal};
  for (iconv_t* cd : slots)
    if (isOpen(*cd)) iconv_close(*cd);
  free(info);
  // Cleared so that a second call does nothing and psNlsInit can build a new record.
  psNlsInfo = nullptr;
  return 0;
}

bool psNlsUtf8ConverterOpen() { return psNlsInfo != nullptr && isOpen(psNlsInfo->utf8ToLocal); }

int psUTF8ToLocal(const char* src, uint64_t srcLen, char* dst, uint64_t dstRoom, uint64_t* written) {
  if (!psNlsUtf8ConverterOpen() || dst == nullptr || dstRoom == 0) return -1;
  iconv_t cd = psNlsInfo->utf8ToLocal;
  iconv(cd, nullptr, nullptr, nullptr, nullptr); /* initial shift state */
  char* in = const_cast<char*>(src);
  size_t inLeft = src != nullptr ? srcLen : 0;
  char* out = dst;
  size_t outLeft = dstRoom - 1; /* the NUL always fits */
  size_t r = iconv(cd, &in, &inLeft, &out, &outLeft);
  // Without input, iconv writes the bytes that bring a stateful code set back to its initial
  // state.
  if (r != static_cast<size_t>(-1)) iconv(cd, nullptr, nullptr, &out, &outLeft);
  *out = '\0';
  // On failure the part converted so far stays in dst, terminated, but written is not set.
  if (r == static_cast<size_t>(-1) || inLeft != 0) return -1;
  if (written != nullptr) *written = static_cast<uint64_t>(out - dst);
  return 0;
}

void psInputCPToAnsi(char*, supportedCodepages_t) {}
// The result is the argument itself, not a copy.
char* psConvertOemString(char* text) { return text; }
int psSetCodePage(int) { return 0; }
int psDoesWcsMapToMbs(const wchar_t*) { return 1; }
int psUcsToLocalIconv() { return 0; }
int psLocalToUcsIconv() { return 0; }
int psNlsInitOldConverters() { return 0; }

// maxChars counts wide characters, while bytesOut is in bytes without the terminator: "abc" gives
// 12 where wchar_t has 4 bytes.
int psLocalToUcs(const char* src, uint64_t, wchar_t* dst, uint64_t maxChars, uint64_t* bytesOut) {
  size_t n = mbstowcs(dst, src, maxChars);
  if (n == static_cast<size_t>(-1)) {
    *bytesOut = 0;
    return -1;
  }
  *bytesOut = n * sizeof(wchar_t);
  return 0;
}

// dst needs room for n + 1 wide characters. bytesOut follows the real text, so "abc" with n 5
// counts 3 characters.
int psLocalToUcs(const wchar_t* src, uint64_t n, wchar_t* dst, uint64_t, uint64_t* bytesOut) {
  wcsncpy(dst, src, n);
  dst[n] = L'\0';
  *bytesOut = wcslen(dst) * sizeof(wchar_t);
  return 0;
}

int psUcsToLocal(const wchar_t* src, uint64_t, char* dst, uint64_t maxBytes) {
  wcstombs(dst, src, maxBytes);
  return 0;
}

int psUcsToLocal(const wchar_t* src, char* dst, uint64_t maxBytes) {
  wcstombs(dst, src, maxBytes);
  return 0;
}

int psUcsToLocal(const wchar_t* src, uint64_t n, wchar_t* dst, uint64_t) {
  wcsncpy(dst, src, n);
  dst[n] = L'\0';
  return 0;
}

// Keeps at most size - 1 characters, so the result is terminated for any size but 0.
int psUcsToLocal(const wchar_t* src, wchar_t* dst, uint64_t size) {
  if (size == 0) return 0;
  wcsncpy(dst, src, size - 1);
  dst[size - 1] = L'\0';
  return 0;
}

const uint16_t* nlsGetUCSTable(int codePage) {
  switch (codePage) {
    case 367: return ucsUSASCII;
    case 437: return ucsCP437;
    case 819: return ucsCP819;
    case 850: return ucsCP850;
    default: return nullptr;
  }
}

// dst needs 2 * count bytes. At an unmapped byte the work stops, and bytesOut tells how much was
// written before it.
int nlsLocalToUcs(int codePage, const char* src, uint64_t count, char* dst, uint64_t,
                  uint64_t* bytesOut) {
  *bytesOut = 0;
  const uint16_t* table = nlsGetUCSTable(codePage);
  if (table == nullptr) return -1;
  for (uint64_t i = 0; i < count; ++i) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes.
    uint16_t v = table[static_cast<unsigned char>(src[i])];
    if (v == 0xFFFF) return -2;
    memcpy(dst + *bytesOut, &v, sizeof v);
    *bytesOut += 2;
  }
  return 0;
}

// dst needs srcBytes / 2 + 1 bytes; an odd last byte is ignored. Control characters are refused
// for all four code pages, so a newline gives -2.
int nlsUcsToLocal(int codePage, const char* src, uint64_t srcBytes, char* dst, uint64_t,
                  uint64_t* countOut) {
  *countOut = 0;
  const uint16_t* table = nlsGetUCSTable(codePage);
  if (table == nullptr) return -1;
  for (uint64_t i = 0; i < srcBytes / 2; ++i) {
    uint16_t v;
    memcpy(&v, src + 2 * i, sizeof v);
    // The tables mark unmapped bytes with this value, so the search below could otherwise match
    // such an entry.
    if (v == 0xFFFF) return -2;
    int byte = -1;
    switch (codePage) {
      case 367:
        if (v >= 0x20 && v <= 0x7E) byte = v;
        break;
      case 819:
        if ((v >= 0x20 && v <= 0x7E) || (v >= 0xA0 && v <= 0xFF)) byte = v;
        break;
      default: /* 437 and 850 */
        if (v < 0x20 || v == 0x7F) break;
        if (v <= 0x7E) {
          byte = v;
          break;
        }
        // The table maps bytes to Unicode, so the way back is a search of its upper half; the
        // lowest matching byte wins.
        for (int b = 128; b < 256; ++b)
          if (table[b] == v) {
            byte = b;
            break;
          }
        break;
    }
    if (byte < 0) return -2;
    dst[(*countOut)++] = static_cast<char>(byte);
  }
  dst[*countOut] = '\0';
  return 0;
}

namespace {

void convertEbcdic(int codeSet, unsigned char* buf, uint64_t len, const unsigned char* table) {
  if (codeSet != NLS_CODESET_EBCDIC) return;
  for (uint64_t i = 0; i < len; ++i)
    if (buf[i] != 0x18 && buf[i] != 0x19) buf[i] = table[buf[i]];
}

}  // namespace

void Cvt2ClientCS(int codeSet, unsigned char* buf, uint64_t len) {
  convertEbcdic(codeSet, buf, len, ebcdictoascii);
}

void Cvt2ServerCS(int codeSet, unsigned char* buf, uint64_t len) {
  convertEbcdic(codeSet, buf, len, asciitoebcdic);
}

void Cvt2LocalUcs(wchar_t* buf) {
  unsigned char* p = reinterpret_cast<unsigned char*>(buf);
  // The zero test sees a unit before its bytes are exchanged. Bytes 41 00 00 00 become 00 41 00
  // 00.
  for (; *buf != 0; ++buf, p += sizeof(wchar_t)) {
    unsigned char t = p[0];
    p[0] = p[1];
    p[1] = t;
  }
}

namespace {

void packToUcs2(wchar_t* buf, uint16_t* scratch, size_t len) {
  // Only the low 16 bits survive: 0x1F600 becomes 0xF600.
  for (size_t i = 0; i < len; ++i) scratch[i] = static_cast<uint16_t>(buf[i] & 0xFFFF);
  scratch[len] = 0;
  memcpy(buf, scratch, (len + 1) * sizeof(uint16_t));
}

}  // namespace

void Cvt2NfUcs(wchar_t* buf, uint16_t* scratch) {
  assert(buf != nullptr);
  if (buf == nullptr) return;
  packToUcs2(buf, scratch, wcslen(buf));
}

void Cvt2NfUcs(wchar_t* buf) {
  assert(buf != nullptr);
  if (buf == nullptr) return;
  size_t len = wcslen(buf);
  uint16_t* scratch = static_cast<uint16_t*>(malloc((len + 1) * sizeof(wchar_t)));
  // Without memory the text stays wide and the caller is not told.
  if (scratch == nullptr) return;
  packToUcs2(buf, scratch, len);
  free(scratch);
}

// buf must have room for the widened text, which needs sizeof(wchar_t) bytes per unit instead of
// two. The scratch copy is needed because widening in place from the front would overwrite units
// not yet read.
void Cvt2PsUcs(wchar_t* buf) {
  assert(buf != nullptr);
  if (buf == nullptr) return;
  enum { kScratch = 8192 };
  wchar_t scratch[kScratch];
  const unsigned char* p = reinterpret_cast<const unsigned char*>(buf);
  size_t n = 0;
  for (; n < kScratch - 1; ++n) {
    uint16_t u;
    memcpy(&u, p + 2 * n, sizeof u);
    if (u == 0) break;
    scratch[n] = static_cast<wchar_t>(u);
  }
  scratch[n] = L'\0';
  memcpy(buf, scratch, (n + 1) * sizeof(wchar_t));
}
