/* Temporary stand-ins for services not yet on main. */
#include "common/ut/tmpstub_trace.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <sys/syscall.h>
#include <unistd.h>

unsigned psThreadSelf() { return (unsigned)syscall(SYS_gettid); }
static void fill(nfDate* o, const struct tm& t) {
  int y = t.tm_year + 1900;
  o->year[0] = (unsigned char)(y >> 8);
  o->year[1] = (unsigned char)y;
  o->month = (unsigned char)(t.tm_mon + 1);
  o->day = (unsigned char)t.tm_mday;
  o->hour = (unsigned char)t.tm_hour;
  o->minute = (unsigned char)t.tm_min;
  o->second = (unsigned char)t.tm_sec;
}
void GetTimeOfDay(nfDate* out, long* us) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm t;
  localtime_r(&tv.tv_sec, &t);
  fill(out, t);
  *us = tv.tv_usec;
}
void dateLocal(nfDate* out) {
  long us;
  GetTimeOfDay(out, &us);
}
void dateFmt(nfDate* d, char* dateOut, char* timeOut) {
  if (dateOut)
    sprintf(dateOut, "%02u/%02u/%04u", d->month, d->day, (d->year[0] << 8) | d->year[1]);
  if (timeOut) sprintf(timeOut, "%02u:%02u:%02u", d->hour, d->minute, d->second);
}
void GetToken(char** cur, char* out, int size) {
  char* p = *cur;
  while (*p && isspace((unsigned char)*p)) p++;
  int n = 0;
  while (*p && !isspace((unsigned char)*p) && n < size - 1) out[n++] = *p++;
  out[n] = 0;
  *cur = p;
}
int GetQuotedToken(char** cur, char* out) {
  char* p = *cur;
  out[0] = 0;
  while (*p && isspace((unsigned char)*p)) p++;
  if (*p == '"' || *p == '\'') {
    char q = *p++;
    char* e = strchr(p, q);
    if (!e) return 177;
    if ((size_t)(e - p) > 1279) return 937;
    memcpy(out, p, e - p);
    out[e - p] = 0;
    *cur = e + 1;
    return 0;
  }
  size_t n = strcspn(p, " \t\n");
  if (n > 1279) return 937;
  memcpy(out, p, n);
  out[n] = 0;
  *cur = p + n;
  return 0;
}
void PrintStrToBuf(char* buf, unsigned char* b, int n, int form) {
  buf[0] = 0;
  for (int i = 0; i < n; i++) {
    if (form == 2) buf += sprintf(buf, "%.2X", b[i]);
    else buf += sprintf(buf, "%c", isprint(b[i]) ? b[i] : '.');
  }
}
int psBuildCurrentPath(char* out, const char* name) {
  if (strchr(name, '/')) return 0;
  const char* pwd = getenv("PWD");
  char cwd[1025];
  if (!pwd) pwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
  while (isspace((unsigned char)*name)) name++;
  sprintf(out, "%s/%s", pwd, name);
  return 0;
}
int psIsFileSymLink(const char* path, char* target) {
  char b[1026];
  ssize_t n = readlink(path, b, 1025);
  if (n < 0) return 104;
  b[n] = 0;
  if (target) strcpy(target, b);
  return 0;
}
int psDeleteSymLink(const char* path) { return unlink(path) ? 131 : 0; }
int nlvsprintf(char*& out, int msgNum, va_list) {
  char b[64];
  snprintf(b, sizeof b, "MSG%d ", msgNum);
  out = strdup(b);
  return (int)strlen(b);
}
int nlsprintf(char*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  int r = nlvsprintf(out, msgNum, ap);
  va_end(ap);
  return r;
}
int nlprintf(int msgNum, ...) {
  printf("MSG%d\n", msgNum);
  return 0;
}
std::string tmpstubLogged;
int LogMsg(char* text) {
  tmpstubLogged += text;
  return 0;
}
int nlLogvsprintf(char*& out, int msgNum, va_list ap) { return nlvsprintf(out, msgNum, ap); }
char* nlLogMessage(char*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  nlvsprintf(out, msgNum, ap);
  va_end(ap);
  return out;
}
