/* Temporary stand-ins for services not yet on main. */
#include "common/ut/tmpstub_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Gives weak message functions that show just the message number, such as "MSG370 ", and ignore
// the inserts; an ordinary definition elsewhere in the program replaces them at link time.
__attribute__((weak)) int nlvsprintf(char*& out, int msgNum, va_list) {
  char b[64];
  snprintf(b, sizeof b, "MSG%d ", msgNum);
  out = strdup(b);
  return (int)strlen(b);
}
__attribute__((weak)) int nlsprintf(char*& out, int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  int r = nlvsprintf(out, msgNum, ap);
  va_end(ap);
  return r;
}
__attribute__((weak)) int nlprintf(int msgNum, ...) {
  printf("MSG%d\n", msgNum);
  return 0;
}
