/* Proxy-copy loader: the database's proxy-copy entry points come from an
   optional library, resolved by name into the last ten slots of the SBT 2.0
   function table. */
#include "agents/oracle/unx/pcload.h"

#include <dlfcn.h>

#include <cstring>

#include "agents/common/agtmem.h"
#include "agents/common/kyxtrace.h"
#include "kyx_config.h"

namespace {

const char kFn[] = "psLoadPCFunctions()";

/* Lookup order; slot is the index into sbt_mms_fptr, -1 for the description
   routine. shown is the name the failure trace gives. */
struct PcName {
  const char* name;
  int slot;
  const char* shown;
};
const PcName kNames[] = {
    {"sbtpcbackup", 11, "sbtpcbackup()"},
    {"sbtpccancel", 12, "sbtpccancel()"},
    {"sbtpccommit", 13, "sbtpccommit()"},
    {"sbtpcend", 14, "sbtpend()"},
    {"sbtpcquerybackup", 15, "sbtpcquerybackup()"},
    {"sbtpcqueryrestore", 16, "sbtpcqueryrestore()"},
    {"sbtpcrestore", 17, "sbtpcrestore()"},
    {"sbtpcstart", 18, "sbtpcstart()"},
    {"sbtpcstatus", 19, "sbtpcstatus()"},
    {"sbtpcvalidate", 20, "sbtpcvalidate()"},
    {"sbtpcGetDescription", -1, "pcGetDescrFuncP)"},
};

sbtpc_fp* proxySlots(sbt_mms_fptr* table) { return &table->sbtpcbackup; }

void clearProxySlots(sbt_mms_fptr* table) {
  sbtpc_fp* slots = proxySlots(table);
  for (int i = 0; i < SBT_MMS_PROXY_SLOTS; i++) slots[i] = nullptr;
}

}  // namespace

int16_t psLoadPCFunctionsFrom(const char* libPath, sbt_mms_fptr* table, int* found,
                              char* description) {
  KYXTRACE(TR_PROXY1 || TR_ORCLEVEL1, " %s: Enter\n", kFn);
  if (found) *found = 0;
  if (!table || !found || !description || !libPath) return -1;

  void* lib = dlopen(libPath, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    if (TR_PROXY0) {
      const char* err = dlerror();
      KYXTRACE(TR_PROXY0, " %s: Exit - %s\n\n", libPath, err ? err : "");
    }
    clearProxySlots(table);
    return -1;
  }

  sbtpc_fp* slots = proxySlots(table);
  sbtpcGetDescription_fp describe = nullptr;
  for (const PcName& n : kNames) {
    dlerror();
    void* addr = dlsym(lib, n.name);
    if (!addr) {
      KYXTRACE(TR_PROXY0, " %s: Exit - Cannot find address of %s\n\n", kFn, n.shown);
      /* No slot may point into a library that is closed again. */
      clearProxySlots(table);
      dlclose(lib);
      return -1;
    }
    if (n.slot < 0)
      describe = reinterpret_cast<sbtpcGetDescription_fp>(addr);
    else
      slots[n.slot - SBT_MMS_FIRST_PROXY_SLOT] = reinterpret_cast<sbtpc_fp>(addr);
  }

  describe(description);
  description[KYXO_DESC_SIZE - 1] = '\0';
  *found = 1;
  KYXTRACE(TR_PROXY1 || TR_ORCLEVEL1, " %s: Exit - OK\n\n", kFn);
  /* The library stays loaded for the life of the process. */
  return 0;
}

int16_t psLoadPCFunctions(sbt_mms_fptr* table, int* found, char* description) {
  return psLoadPCFunctionsFrom(KYX_PROXY_LIB, table, found, description);
}
