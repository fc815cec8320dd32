/* Stand-in for the optional proxy-copy library: the ten proxy-copy entry
   points and the description routine. Each entry point answers with the
   number of its slot in the SBT 2.0 function table, so a caller can tell
   them apart. Built without PCSTANDIN_NO_DESCRIPTION it also offers the
   description routine; PCSTANDIN_NO_END leaves out sbtpcend. */
#include <stdio.h>

#define PC_ENTRY(name, slot) \
  int name(void);            \
  int name(void) { return slot; }

PC_ENTRY(sbtpcbackup, 11)
PC_ENTRY(sbtpccancel, 12)
PC_ENTRY(sbtpccommit, 13)
#ifndef PCSTANDIN_NO_END
PC_ENTRY(sbtpcend, 14)
#endif
PC_ENTRY(sbtpcquerybackup, 15)
PC_ENTRY(sbtpcqueryrestore, 16)
PC_ENTRY(sbtpcrestore, 17)
PC_ENTRY(sbtpcstart, 18)
PC_ENTRY(sbtpcstatus, 19)
PC_ENTRY(sbtpcvalidate, 20)

#ifndef PCSTANDIN_NO_DESCRIPTION
static unsigned descriptionCalls;

/* Fills the caller's 513-byte buffer. */
void sbtpcGetDescription(char* description);
void sbtpcGetDescription(char* description) {
  descriptionCalls++;
  snprintf(description, 513, "Kyx Proxy Copy stand-in, description call %u", descriptionCalls);
}
#endif
