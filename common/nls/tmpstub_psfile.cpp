/* Temporary stand-in until the file services land. */
#include "common/unx/psfile.h"
int pkFputs(const char* text, FILE* stream) { return fputs(text, stream); }
