/* The configuration utility's way to the media-management library: the
   program links libkyxsbt, so the version query is a plain call. */
#include "agents/oracle/utility/kyxoconf.h"

#include "agents/oracle/common/kyxosbt.h"

int16_t psOpenLibHandle(int* handle) {
  if (handle) *handle = 0;
  return 0;
}

int16_t pscallKYXOQueryVersion(int, kyxoVersion_t* version) {
  kyxoQueryVersion(version);
  return 0;
}
