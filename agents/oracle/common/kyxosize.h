/* Database size probe: the sum of the data files' bytes, measured by the
   database's command-line tool. */
#ifndef KYX_AGENTS_ORACLE_COMMON_KYXOSIZE_H
#define KYX_AGENTS_ORACLE_COMMON_KYXOSIZE_H

#include <cstdint>

/* The database size in bytes; 0 when it could not be measured. */
uint64_t protectSize();

/* Time the tool may take before it is killed and the probe gives 0
   (default 60000 ms). */
#define KYXO_PROBE_DEADLINE_MS 60000u
void protectSizeSetDeadline(unsigned ms);

#endif
