/* Temporary stand-in until the file services land. */
#ifndef KYX_TMPSTUB_PSFILE_H
#define KYX_TMPSTUB_PSFILE_H
#include <cstdio>
int pkFputs(const char* text, FILE* stream);
#endif
