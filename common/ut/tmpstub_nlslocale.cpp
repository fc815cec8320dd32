/*
 * Defines the separator characters, which stay zero until they are set.
 */
#include "common/ut/tmpstub_nlslocale.h"
wchar_t thousand_sep;
char decimal_sep;
char subsecond_sep;
