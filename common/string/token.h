/* Small text scanners: keyword abbreviations, blank-separated and quoted
   tokens, byte dumps and yes/no words. The option-file line reader is a
   file service (common/unx/psfile.h). */
#ifndef KYX_COMMON_STRING_TOKEN_H
#define KYX_COMMON_STRING_TOKEN_H

#include <cstddef>
#include <cstdio>
#include <cwchar>

/* Rendering of a byte dump. Values above CF_TEXT render as CF_PRINTABLE. */
enum CharForm : int {
  CF_EBCDIC = 0,      /* EBCDIC translated to ASCII, printable as is, else '.' */
  CF_PRINTABLE = 1,   /* printable as is, else '.' */
  CF_HEX = 2,         /* "%.2X" per byte */
  CF_HEX_GROUPED = 3, /* hex in groups of 4 bytes, 32 bytes a line */
  CF_TEXT = 4         /* as CF_PRINTABLE; CF_HEX when the bytes are not all SBCS */
};

enum : int {
  TOKEN_QUOTED_SIZE = 1280, /* elements of the GetQuotedToken output buffer */
  TOKEN_QUOTED_MAX = 1279,  /* longest quoted-token result */
  RC_TOKEN_UNBALANCED = 177, /* unbalanced quotes */
  RC_TOKEN_TOO_LONG = 937,   /* token longer than TOKEN_QUOTED_MAX */
  TOGGLE_UNKNOWN = -9999     /* utilParseToggle: word in neither list */
};

/* 1 when word is a leading part of keyword at least minLen long (or, shorter
   than minLen, the whole keyword); exact and case-sensitive. */
int Abbrev(const char* word, const char* keyword, int minLen);
int Abbrev(const wchar_t* word, const wchar_t* keyword, int minLen);

/* Copies the next white-space separated token (at most size - 1 elements,
   NUL-terminated) and leaves the cursor at the first element not copied.
   Returns out. */
char* GetToken(char** cursor, char* out, size_t size);
wchar_t* GetToken(wchar_t** cursor, wchar_t* out, size_t size);
inline const char* GetToken(const char** cursor, char* out, size_t size) {
  return GetToken(const_cast<char**>(cursor), out, size);
}
inline const wchar_t* GetToken(const wchar_t** cursor, wchar_t* out, size_t size) {
  return GetToken(const_cast<wchar_t**>(cursor), out, size);
}

/* Next token with quotes honoured into out (TOKEN_QUOTED_SIZE elements):
   0, RC_TOKEN_UNBALANCED or RC_TOKEN_TOO_LONG (out then empty). */
int GetQuotedToken(char** cursor, char* out);
int GetQuotedToken(wchar_t** cursor, wchar_t* out);
inline int GetQuotedToken(const char** cursor, char* out) {
  return GetQuotedToken(const_cast<char**>(cursor), out);
}
inline int GetQuotedToken(const wchar_t** cursor, wchar_t* out) {
  return GetQuotedToken(const_cast<wchar_t**>(cursor), out);
}

/* Writes count bytes rendered in form; nothing for count <= 0 or a NULL
   stream. */
void PrintStr(FILE* stream, const unsigned char* bytes, int count, CharForm form);
/* The same into buf, NUL-terminated. Room: 2 per byte plus blanks, line ends
   and terminator in the hex forms; 1 per byte plus terminator otherwise.
   Returns buf. */
char* PrintStrToBuf(char* buf, const unsigned char* bytes, int count, CharForm form);

/* yes, no, or TOGGLE_UNKNOWN (also for words longer than 29 bytes). */
int utilParseToggle(const char* word, int yesValue, int noValue);

#endif
