/* Temporary stand-in until the format options land. */
#include "common/ut/datefmt.h"
#include <cstring>
uint32_t date_fmt, time_fmt, number_fmt;
char date_fmt_str[15] = "%m/%d/%Y", time_fmt_str[15] = "%H:%M:%S";
void setDateFmt() { if (date_fmt == 3) strcpy(date_fmt_str, "%Y-%m-%d"); else if (date_fmt == 1) strcpy(date_fmt_str, "%m/%d/%Y"); }
void setTimeFmt() {}
void setNumberFmt() {}
