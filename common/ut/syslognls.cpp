/* Catalog messages to the system log. */
#include <stdarg.h>
#include <stdlib.h>

#include "common/ut/timer.h"

#include "common/nls/nlslog.h"

int psLogNlsMsg(int msg, short severity, int enabled, ...) {
  if (!enabled) return -1;
  // Starts as NULL so that a message that could not be built is noticed; otherwise the text is
  // freed after logging.
  char* text = nullptr;
  va_list args;
  va_start(args, enabled);
  nlLogvsprintf(text, msg, args);
  va_end(args);
  if (text == nullptr) return -1;
  psLogMsg(severity, text, enabled);
  free(text);
  return 0;
}
