/* Text functions over narrow (multibyte, NUL-terminated char) and wide
   (wchar_t, one character per element) text.

   Every operation is a set of overloads for the combinations of the two
   forms; an overload that mixes forms converts the other argument first,
   with the locale's mbstowcs/wcstombs family.

   Shared rules:
   - Conversions handle at most STR_CVT_MAX (2303) characters, or bytes from
     wide to narrow. Mixed overloads that need a narrow argument as wide text
     convert it into a 2303-element stack scratch whose last element is forced
     to NUL, so at most the first 2302 characters take part.
   - NULL handling per member: "none" (caller must not pass NULL), "NULL"
     (returns a null pointer or 0 and does nothing), "order" (comparisons:
     NULL sorts before every text, two NULLs are equal), "true" (gives 1).
   - StrCpy and same-form StrnCpy move (memmove) when the source starts at or
     after the destination and within the copied range, so leading characters
     can be removed in place.
   - Narrow StrChr, StrrChr, StrpBrk, StrSpn and StrcSpn search among wide
     characters and map the result back to byte positions.
   - Heap results (StrDup, StrApp, wide hex2String) belong to the caller, who
     frees them with free(). */
#ifndef KYX_COMMON_STRING_STRFN_H
#define KYX_COMMON_STRING_STRFN_H

#include <cstddef>
#include <cwchar>

enum : int {
  STR_CVT_MAX = 2303,    /* characters (or bytes) one conversion handles */
  STR_NARROW_SCRATCH = 9212, /* wide-to-narrow scratch: 4 bytes a character */
  STR_REPLACE_MAX = 1279 /* ReplaceChar cuts longer texts here */
};

/* Text "Conversion error - invalid source!" that StrCpy wide-from-narrow
   leaves when the source cannot be converted. */
extern const wchar_t STR_CVT_ERROR_TEXT[];

/* ---- Length, width and character steps ---- */
size_t StrLen(const char* s);            /* bytes; NULL -> 0 */
size_t StrLen(const wchar_t* s);         /* characters; NULL -> 0 */
size_t StrLenInByte(const char* s);      /* bytes */
size_t StrLenInByte(const wchar_t* s);   /* characters * sizeof(wchar_t) */
size_t StrLenInChar(const char* s);      /* multibyte characters; bad byte = 1 */
size_t StrLenInChar(const wchar_t* s);   /* characters */
/* Display columns of the first count characters; the byte length when the
   text cannot be converted, memory runs out or the width is not positive. */
int StrWidth(const char* s, int count);
int CharWidth(const char* s);            /* columns of one character; bad = 1 */
int CharSize(const char* s);             /* mblen: 0 at NUL, -1 invalid */
int CharSize(const wchar_t* s);          /* always 1 */
char* CharAdv(const char* s);            /* next character; NULL at NUL or NULL */
wchar_t* CharAdv(const wchar_t* s);
int IsSBCSStr(const char* s);            /* 1 when every character is one byte */
int IsSBCSStr(const wchar_t* s);         /* always 0 */

/* ---- Copying and appending ---- */
char* StrCpy(char* dst, const char* src);            /* NULL either -> NULL */
wchar_t* StrCpy(wchar_t* dst, const wchar_t* src);   /* NULL either -> NULL */
/* Converts at most 2303 characters straight into dst (room for 2304). An
   unconvertible source leaves STR_CVT_ERROR_TEXT cut to the source's byte
   length. */
wchar_t* StrCpy(wchar_t* dst, const char* src);
char* StrCpy(char* dst, const wchar_t* src);         /* wcstombs, <= 2303 bytes */

char* StrnCpy(char* dst, const char* src, size_t n);          /* strncpy; NULL */
wchar_t* StrnCpy(wchar_t* dst, const wchar_t* src, size_t n); /* wcsncpy; NULL */
wchar_t* StrnCpy(wchar_t* dst, const char* src, size_t n);    /* via scratch */
char* StrnCpy(char* dst, const wchar_t* src, size_t n);       /* wcstombs of n */

char* StrCat(char* dst, const char* src);
wchar_t* StrCat(wchar_t* dst, const wchar_t* src);
wchar_t* StrCat(wchar_t* dst, const char* src);
char* StrCat(char* dst, const wchar_t* src);   /* unchanged when not convertible */
char* StrnCat(char* dst, const char* src, size_t n);
wchar_t* StrnCat(wchar_t* dst, const wchar_t* src, size_t n);
wchar_t* StrnCat(wchar_t* dst, const char* src, size_t n);
char* StrnCat(char* dst, const wchar_t* src, size_t n);

/* New heap text = text + addition; frees text. Same-form: NULL argument or no
   memory -> NULL, text kept. Mixed: NULL/unconvertible addition or no memory
   frees text and gives NULL. */
char* StrApp(char* text, const char* addition);
wchar_t* StrApp(wchar_t* text, const wchar_t* addition);
char* StrApp(char* text, const wchar_t* addition);
wchar_t* StrApp(wchar_t* text, const char* addition);

char* StrDup(const char* src);                   /* heap copy; NULL */
wchar_t* StrDup(const wchar_t* src);
/* The first argument only selects the result form; it is not used. */
char* StrDup(char* unused, const char* src);
wchar_t* StrDup(wchar_t* unused, const wchar_t* src);
wchar_t* StrDup(wchar_t* unused, const char* src);
char* StrDup(char* unused, const wchar_t* src);

char* MemMove(char* dst, const char* src, size_t count);
wchar_t* MemMove(wchar_t* dst, const wchar_t* src, size_t count);

/* Character conversions. The narrow-out forms return the bytes stored (an
   invalid wide character stores one NUL byte and gives 0); out needs
   MB_CUR_MAX bytes. The wide-out forms return the bytes consumed (0 when the
   input is not a valid character, which then stores 0). */
int CharConv(char* out, wchar_t c);
int CharConv(wchar_t* out, char c);          /* the byte as a 1-byte character */
int CharConv(wchar_t* out, const char* text); /* the character at the pointer */
int CharConv(char* out, char c);
int CharConv(wchar_t* out, wchar_t c);

/* Every byte as "%02X" and a terminator; count 0 leaves out untouched (narrow)
   or gives the empty text (wide). */
char* hex2String(char* out, const void* bytes, size_t count);
wchar_t* hex2String(wchar_t* out, const void* bytes, size_t count);

/* Replaces every from by to; a text of 1279 or more elements is cut at index
   1279 instead and nothing is replaced. */
char* ReplaceChar(char* text, char from, char to);
wchar_t* ReplaceChar(wchar_t* text, wchar_t from, wchar_t to);

/* ---- Comparison ---- */
int StrCmp(const char* a, const char* b);
int StrCmp(const wchar_t* a, const wchar_t* b);
int StrCmp(const wchar_t* a, const char* b);
int StrCmp(const char* a, const wchar_t* b);
int StrnCmp(const char* a, const char* b, size_t n);
int StrnCmp(const wchar_t* a, const wchar_t* b, size_t n);
int StrnCmp(const wchar_t* a, const char* b, size_t n);
/* Case-insensitive (towupper); order NULL rule. */
int StriCmp(const char* a, const char* b);
int StriCmp(const wchar_t* a, const wchar_t* b);
int StriCmp(const char* a, const wchar_t* b);
int StriCmp(const wchar_t* a, const char* b);
int StrniCmp(const char* a, const char* b, size_t n);
int StrniCmp(const wchar_t* a, const wchar_t* b, size_t n);
int StrniCmp(const wchar_t* a, const char* b, size_t n);
int StrColl(const char* a, const char* b);
int StrColl(const wchar_t* a, const wchar_t* b);
int IsStrLower(const char* s);   /* NULL -> 1 */
int IsStrLower(const wchar_t* s);
int IsStrUpper(const char* s);
int IsStrUpper(const wchar_t* s);

/* ---- Search ---- */
char* StrStr(const char* text, const char* pattern);          /* NULL if empty */
wchar_t* StrStr(const wchar_t* text, const wchar_t* pattern);
char* StrStri(const char* text, const char* pattern);         /* any case */
wchar_t* StrStri(const wchar_t* text, const wchar_t* pattern);
char* StrChr(const char* text, char c);                       /* multibyte-aware */
wchar_t* StrChr(const wchar_t* text, wchar_t c);
char* StriChr(const char* text, char c);
wchar_t* StriChr(const wchar_t* text, wchar_t c);
char* StrrChr(const char* text, char c);
char* StrrChr(const char* text, char c, int* code);           /* 0, or 207 */
wchar_t* StrrChr(const wchar_t* text, wchar_t c);
wchar_t* StrrChr(const wchar_t* text, wchar_t c, int* code);  /* 0 */
char* StrpBrk(const char* text, const char* set);
wchar_t* StrpBrk(const wchar_t* text, const wchar_t* set);
size_t StrSpn(const char* text, const char* set);             /* bytes */
size_t StrSpn(const wchar_t* text, const wchar_t* set);
size_t StrcSpn(const char* text, const char* set);
size_t StrcSpn(const wchar_t* text, const wchar_t* set);
char* StrTok(char* text, const char* delimiters, char** save);
wchar_t* StrTok(wchar_t* text, const wchar_t* delimiters, wchar_t** save);

/* ---- Case and character mapping (in place; return the text) ---- */
char* StrUpper(char* s);
wchar_t* StrUpper(wchar_t* s);
char* StrLower(char* s);
wchar_t* StrLower(wchar_t* s);
char* psStrUpper(char* s);
char* psStrLower(char* s);
char* StrnUpper(char* s, size_t n);
wchar_t* StrnUpper(wchar_t* s, size_t n);
char* StrUpper7Bit(char* s);            /* only 'a'..'z' change */
wchar_t* StrUpper7Bit(wchar_t* s);
char* StrLower7Bit(char* s);
wchar_t* StrLower7Bit(wchar_t* s);
char ToUpper(char c);
wchar_t ToUpper(wchar_t c);
char ToLower(char c);
wchar_t ToLower(wchar_t c);
/* Class tests of the byte (0..255) or wide character; non-zero is true. */
int IsSpace(char c);
int IsSpace(wchar_t c);
int IsAlpha(char c);
int IsAlpha(wchar_t c);
int IsDigit(char c);
int IsDigit(wchar_t c);
int IsLower(char c);
int IsLower(wchar_t c);
int IsUpper(char c);
int IsUpper(wchar_t c);
int IsPrint(char c);
int IsPrint(wchar_t c);
int IsAlnum(char c);
int IsAlnum(wchar_t c);
int IsCntrl(char c);
int IsCntrl(wchar_t c);
int IsGraph(char c);
int IsGraph(wchar_t c);

/* ---- Numbers ---- */
long StrToL(const char* s, char** end, int base);
long StrToL(const wchar_t* s, wchar_t** end, int base);
double StrToD(const char* s, char** end);
double StrToD(const wchar_t* s, wchar_t** end);
unsigned long StrToUl(const char* s, char** end, int base);
unsigned long StrToUl(const wchar_t* s, wchar_t** end, int base);
long long StrToLL(const char* s, char** end, int base);
long long StrToLL(const wchar_t* s, wchar_t** end, int base);
unsigned long long StrToUll(const char* s, char** end, int base);
unsigned long long StrToUll(const wchar_t* s, wchar_t** end, int base);
unsigned long psStrToUl(const char* s, char** end, int base);
unsigned long psStrToUl(const wchar_t* s, wchar_t** end, int base);
long long psStrToLL(const char* s, char** end, int base);
long long psStrToLL(const wchar_t* s, wchar_t** end, int base);
unsigned long long psStrToUll(const char* s, char** end, int base);
unsigned long long psStrToUll(const wchar_t* s, wchar_t** end, int base);

/* Not supported on this platform: return -1 and do nothing. */
int cvtFromWide(const wchar_t* wide, char* bytes, size_t size);
int cvtToWide(wchar_t* wide, const char* bytes, size_t size);

#endif
