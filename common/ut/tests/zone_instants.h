/* Instants whose local time a daylight-saving fault gets wrong, each with
   the zone to read it in: no daylight saving, winter and summer time, and
   both days the clocks change (outside the hour that is missing or repeated
   there). */
#ifndef KYX_COMMON_UT_TESTS_ZONE_INSTANTS_H
#define KYX_COMMON_UT_TESTS_ZONE_INSTANTS_H

#include <cstdint>

struct ZoneInstant {
  const char* tz;
  int64_t t; /* seconds since the epoch */
};

inline constexpr ZoneInstant kZoneInstants[] = {
    {"UTC", 1800014400},              /* 2027-01-15 12:00 */
    {"Europe/Berlin", 1800014400},    /* 13:00 CET */
    {"Europe/Berlin", 1815652800},    /* 2027-07-15 14:00 CEST */
    {"America/New_York", 1805005800}, /* 2027-03-14 01:30 EST, before the change */
    {"America/New_York", 1805009400}, /* 03:30 EDT, after it */
    {"America/New_York", 1793507400}, /* 2026-11-01 00:30 EDT */
    {"America/New_York", 1793552400}, /* 12:00 EST */
};

#endif
