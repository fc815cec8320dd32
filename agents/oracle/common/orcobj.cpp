/* Process-wide SBT globals: one set per process, zero until sbtinit fills them. */
#include "agents/oracle/common/orcobj.h"

#include "kyx_config.h"

extern "C" {
sbtItem_t output[SBT_OUTPUT_ITEMS];
sbt_mms_fptr funcPStruct;
uint64_t apivsn;
const uint64_t mmsvsn = KYX_VERSION_BYTES;
char kyxoDesc[KYXO_DESC_SIZE];
char traceFile[KYXO_TRACEFILE_SIZE];
uint64_t traceLevel;
uint64_t clientApiVsn;
int32_t OpNotify;
char* strP[2];
}
