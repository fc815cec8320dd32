/* The agent's error log "kyxoerror.log" and the agent's message texts. */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOERR_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOERR_H

#include <cstdint>

/* Current local date and time with the configured patterns, date first;
   buf holds at least 1025 bytes. */
void kyxoGetCurTime(char* buf);

/* Full path of the error log (at least 1025 bytes): QELI_LOG of the option
   file, else the agent installation directory; the bare name when the
   directory is not writable. 0, or a path routine's code. */
int16_t getErrorLog(char* path);

/* Appends text to the error log: flag 0 "%s TID<%d> ==> %s\n", any other
   flag "%s %s\n". The text is written as data. */
void kyxoErrorMsg(char* text, int flag);
/* The message object's one-argument output routine of the agent: the error
   log line without the process id (flag 1). */
void kyxoErrorMsgOut(char* text);

/* The server API's text of rc for the session handle (kyxoGetApiMsg) to the
   error log, with the process id; also into text (1025 bytes) when given. */
void kyxoLogApiText(uint32_t handle, int16_t rc, char* text = nullptr);

/* The server API's text of rc for the session handle into buf (1025 bytes);
   "code N" when the API is not bound or gives no text. */
void kyxoGetApiMsg(uint32_t handle, uint8_t spare, int16_t rc, char* buf);

/* Kept for the interface; no program calls them. */
void writeToConsole(char* text);
void psgetMsgFileName(char* spare, char* name);

#endif
