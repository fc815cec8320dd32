/* Number texts with the configured separators, size and rate texts,
   64-bit helpers and big-endian byte-order helpers. */
#ifndef KYX_COMMON_UT_NUMFMT_H
#define KYX_COMMON_UT_NUMFMT_H

#include <cstdint>
#include <cwchar>

/* 160-bit unsigned number, most significant word first. */
struct dsUint160_t {
  uint32_t word[5];
};

/* Most significant byte first, any alignment, whatever the machine order. */
void SetTwo(uint8_t* p, uint16_t v);
uint16_t GetTwo(const uint8_t* p);
void SetFour(uint8_t* p, uint32_t v);
uint32_t GetFour(const uint8_t* p);
void SetEight(uint8_t* p, uint64_t v);
uint64_t GetEight(const uint8_t* p);
dsUint160_t Set160(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);
dsUint160_t Make160(uint32_t v);

/* a * b, wrapping; *overflow (when given) is set to 0. */
uint64_t Mul64(uint64_t a, uint64_t b, uint16_t* overflow);
/* a / b with *remainder := a mod b (remainder may be NULL); both 0 when a
   or b is 0. */
uint64_t Div64(uint64_t a, uint64_t b, uint64_t* remainder);
double Div64byU64(uint64_t a, uint64_t b);
double Div64byU32(uint64_t a, uint32_t b);
/* part * 100 / whole, truncated, exact for every input (saturates at
   UINT32_MAX); 100 when whole is 0, 0 when part is 0. */
uint32_t Percent64(uint64_t part, uint64_t whole);
/* Base 8, 10 or 16 (upper case); NULL for another base. out holds 23. */
char* I64toCh(uint64_t v, char* out, uint16_t base);
/* 0 for another base or when text holds no number. */
uint64_t ChtoI64(const char* text, uint16_t base);

/* Formats the decimal integer text digits right-aligned in out[0 ..
   width-2] with decimals digits after decimal_sep and thousand_sep between
   groups; out[width-1] is NUL. Returns the first character written, or
   NULL with an error code in out[0] (1 digits NULL, 2 longer than 35, 4
   width below 2, 16 no room). */
char* numStrFormat(const char* digits, char* out, uint8_t width, uint8_t decimals);
char* numFormatInt32ToString(int v, char* out, uint8_t width, uint8_t decimals);
wchar_t* numFormatInt32ToString(int v, wchar_t* out, uint8_t width, uint8_t decimals);
char* numFormatUint32ToString(unsigned v, char* out, uint8_t width, uint8_t decimals);
wchar_t* numFormatUint32ToString(unsigned v, wchar_t* out, uint8_t width, uint8_t decimals);
/* Decimal with thousand separators, not padded; NULL when size is too small. */
char* numFormatUint64ToString(uint64_t v, char* out, uint8_t size);
wchar_t* numFormatUint64ToString(uint64_t v, wchar_t* out, uint8_t size);
/* Byte count with a binary unit (" B", KB ... PB) in width elements;
   returns the first non-blank character. */
char* numFormatUint64ToMegKB(uint64_t bytes, char* out, uint8_t width);
wchar_t* numFormatUint64ToMegKB(uint64_t bytes, wchar_t* out, uint8_t width);

/* Rate in KB per second with two decimals; at most size-1 elements. */
void numCalcXferRate(uint64_t bytes, double microseconds, wchar_t* out, int size);
void numCalcXferRate(uint64_t bytes, double microseconds, char* out, int size);
double numCalcOnlyXferRate(uint64_t bytes, double microseconds);
/* 100 * sin(1.57 * done / total), done clamped to 0 .. total. */
unsigned numCalcXferPercentage(double done, unsigned total);
/* Saving of after against before in hundredths of a percent, 0 .. 10000. */
unsigned numReductionRatioX10k(uint64_t before, uint64_t after);
/* Size with an optional unit letter (B, K, M, G, T, P, E; powers of 1024).
   0, 109 invalid or too large, 102 no memory (wide form). */
int numFormatStringToUint64(const char* text, uint64_t* value);
int numFormatStringToUint64(const wchar_t* text, uint64_t* value);
/* Smallest power of two >= v; 2 for 0; 0 above 2^31. */
unsigned numRoundToNextPowerOfTwo(unsigned v);

#endif
