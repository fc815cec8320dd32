/* Temporary declarations of services not yet on main. */
#ifndef KYX_COMMON_UT_TMPSTUB_TRACE_H
#define KYX_COMMON_UT_TMPSTUB_TRACE_H
#include <cstdarg>
#include <cstddef>

struct nfDate {
  unsigned char year[2];
  unsigned char month, day, hour, minute, second;
};
unsigned psThreadSelf();
void GetTimeOfDay(nfDate* out, long* microseconds);
void dateLocal(nfDate* out);
void dateFmt(nfDate* d, char* dateOut, char* timeOut);
void GetToken(char** cursor, char* out, int size);
int GetQuotedToken(char** cursor, char* out);
void PrintStrToBuf(char* buffer, unsigned char* bytes, int count, int form);
int psBuildCurrentPath(char* out, const char* name);
int psIsFileSymLink(const char* path, char* target);
int psDeleteSymLink(const char* path);
int nlsprintf(char*& out, int msgNum, ...);
int nlvsprintf(char*& out, int msgNum, va_list args);
int nlprintf(int msgNum, ...);
int LogMsg(char* text);
int nlLogvsprintf(char*& out, int msgNum, va_list args);
char* nlLogMessage(char*& out, int msgNum, ...);
#endif
