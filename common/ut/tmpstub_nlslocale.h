/* Temporary: locale separators until the locale layer lands. */
#ifndef KYX_TMPSTUB_NLSLOCALE_H
#define KYX_TMPSTUB_NLSLOCALE_H
#include <cwchar>
extern wchar_t thousand_sep;
extern char decimal_sep;
extern char subsecond_sep;
#endif
