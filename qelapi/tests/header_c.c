/* The public header compiles as C11 with every layout check. */
#include "qelapi/qelapi.h"

int qelapi_header_c_check(void) { return (int)sizeof(S_qryRespBackupData); }
