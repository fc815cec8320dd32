/* Message logging: catalog messages copied into the error and schedule logs,
   and the event-record formatter. */
#ifndef KYX_COMMON_NLS_NLSLOG_H
#define KYX_COMMON_NLS_NLSLOG_H

#include <cstdarg>
#include <cstdint>
#include <cwchar>

#include "common/ut/logfile.h"
#include "common/ut/trace.h"

/* 1 sends messages to the schedule log; 0 at start and never set. */
extern int ScheduleMode;

/* Test flag: date and time in front of event texts written to standard output. */
extern TestFlag TEST_CONSOLETIMESTAMPS;

/* Flags of an event record. */
enum : uint8_t {
  EVT_ADD_NEWLINE = 0x01,
  EVT_TO_STDOUT = 0x02,
  EVT_TO_ERRORLOG = 0x04,
  EVT_INSERT_ITEMS = 0x08,
  EVT_TO_OUTPUT = 0x20,
  EVT_NOT_SCHEDLOG = 0x40
};

/* Insert item types in an event buffer. */
enum : int16_t { EVT_ITEM_CHAR = 1, EVT_ITEM_U16 = 2, EVT_ITEM_U32 = 3, EVT_ITEM_TEXT = 5 };

struct eventLog_t {
  uint16_t msgNum;     /* catalog message number */
  uint16_t textLen;    /* length of the built text */
  uint8_t severity;    /* event severity */
  uint8_t insertCount; /* inserts of the message */
  uint8_t flags;       /* EVT_... */
};

int LogMsg(char* text);
int LogMsg(wchar_t* text);
int LogSchedMsg(char* text);
int LogSchedMsg(wchar_t* text);
long LogAuditMsg(char* text);
long LogAuditMsg(wchar_t* text);
void SetMsgLoggingMode(int mode);

int nlLogsprintf(char*& out, int msgNum, ...);
int nlLogsprintf(wchar_t*& out, int msgNum, ...);
int nlLogvsprintf(char*& out, int msgNum, va_list args);
int nlLogvsprintf(wchar_t*& out, int msgNum, va_list args);
char* nlLogMessage(char*& out, int msgNum, ...);
wchar_t* nlLogMessage(wchar_t*& out, int msgNum, ...);

uint16_t nlLogPrintf(eventLog_t* rec, char* buf, uint16_t avail, va_list args);
/* Puts the inserts of rec's message at *cursor as items; 1, or 0 when the
   catalogs are not started or the message does not exist. */
int nlEventMessage(eventLog_t* rec, char** cursor, va_list args);
void nlInsertItem(char** cursor, int16_t type, int wide, void* value);

#endif
