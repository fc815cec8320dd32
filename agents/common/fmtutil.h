/* Small helpers of the object utilities: a reversible case map, help-topic
   text, grouped numbers, wildcard match, fixed-width fields, a date parser
   that guesses the order, and the ratios of a send operation. */
#ifndef KYX_AGENTS_COMMON_FMTUTIL_H
#define KYX_AGENTS_COMMON_FMTUTIL_H

#include <cstdint>

#include "common/ut/caldate.h"

/* Percentage and the two reductions of a send operation. */
struct dataRatios {
  uint32_t percent;
  double reduction1; /* percent */
  double reduction2; /* percent */
};

/* The counts a send operation reports; the ratio fields in their order. */
struct vyrApiStatInfo_s {
  uint32_t percentEnabled;    /* 1: the percentage applies */
  uint64_t percentCount;      /* what the percentage is taken of */
  uint32_t reduction1Enabled; /* 1: the first reduction applies */
  uint64_t reduction1Base;
  uint64_t reduction1After;
  uint64_t reduction2Base;
  uint64_t reduction2After;
};

struct statusData_s {
  uint32_t percentEnabled;
  uint64_t percentCount;
  uint32_t reduction1Enabled;
  uint64_t reduction1Base;
  uint64_t reduction1After;
  uint64_t reduction2Base;
  uint64_t reduction2After;
  uint32_t reduction1X100; /* hundredths of a percent */
  uint32_t reduction2X100; /* hundredths of a percent */
  uint32_t percent;
};

/* Bytes of a case map for a text of n bytes (one bit per letter). */
inline unsigned caseMapSize(unsigned n) { return (n + 2) / 8 + 1; }

/* Upper-cases text in place and writes its case map (caseMapSize bytes of
   room) and the map's length. */
void UpperCase(char* text, uint8_t* map, uint16_t* length);
/* Restores the case UpperCase recorded. */
void MixCase(char* text, const uint8_t* map);
/* Copies the text of catalog message msgNum into out (size bytes, cut to
   whole characters); out is untouched when the message gives no text.
   Returns out. */
char* nlsGetHelpTopic(char* out, int msgNum, unsigned size);
/* value with thousands grouping and 3 decimals when decimals is 3, else 2;
   out holds FORMAT_DOUBLE_SIZE bytes and is left empty when the number
   has no text or its text does not fit. */
enum : unsigned { FORMAT_DOUBLE_SIZE = 64 };
void formatDouble(double value, char* out, int decimals);
/* 1 when the whole text matches pattern ('*' any run); flag 1 compares
   bytes, any other value ignores case. */
int patternMatch(const char* pattern, const char* text, int caseSensitive);
/* Exactly width bytes of whole characters of text, blank-filled; out holds
   width + 1 bytes. Returns out. */
char* formatDisplayField(const char* text, char* out, unsigned width);
/* Date in the order its separators suggest: 0, or 1202. */
int convertDateStringToNfDate(const char* text, nfDate* date);
/* 0, or 102 when a pointer is NULL. */
int calculateDataRatios(statusData_s* record, dataRatios* ratios, int mode);
int calculateDataRatios(vyrApiStatInfo_s* record, dataRatios* ratios);

#endif
