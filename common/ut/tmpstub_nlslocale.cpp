/* Temporary, weak so that the locale layer's definitions win once linked. */
#include "common/ut/tmpstub_nlslocale.h"
__attribute__((weak)) wchar_t thousand_sep;
__attribute__((weak)) char decimal_sep;
__attribute__((weak)) char subsecond_sep;
