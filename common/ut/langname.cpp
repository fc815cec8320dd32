/* Repository name of the default message catalog. */
#include <ctype.h>
#include <stdio.h>

#include "common/ut/timer.h"

#include "common/nls/nlslocale.h"

char* getDefaultLangRepos(char* buffer, int size, char*) {
  if (buffer == nullptr || size <= 0) return buffer;
  char upper[85]; /* the locale's name buffers hold 84 characters */
  size_t i = 0;
  for (; i + 1 < sizeof upper && Language[i] != '\0'; ++i)
    upper[i] = static_cast<char>(toupper(static_cast<unsigned char>(Language[i])));
  upper[i] = '\0';
  snprintf(buffer, static_cast<size_t>(size), "%s/%s", upper, "qelclientV3.cat");
  return buffer;
}
