/* Temporary stand-in until the format options land. */
#ifndef KYX_TMPSTUB_DATEFMT_H
#define KYX_TMPSTUB_DATEFMT_H
#include <cstdint>
extern uint32_t date_fmt, time_fmt, number_fmt;
extern char date_fmt_str[15], time_fmt_str[15];
void setDateFmt();
void setTimeFmt();
void setNumberFmt();
#endif
