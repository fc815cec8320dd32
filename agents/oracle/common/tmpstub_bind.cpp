/* Temporary stand-in for the API binding object. */
#include "agents/oracle/common/tmpstub_bind.h"

#include <dlfcn.h>
#include <cstdlib>

#include "agents/common/agtmem.h"
#include "kyx_config.h"

// Binds four storage API functions at run time and forwards calls to them. The library handle and
// function pointers are shared by all DQelApiDL objects, so Setup on one serves the others and
// Cleanup on one unbinds them all. Until a function is bound, its wrapper returns 1.
static DBaseApiStatus stubStatus;
DBaseApiStatus* QelApiStatusObjP = &stubStatus;
DQelApiDL* gQelApiObjP;

namespace {
void* lib;
int16_t (*pRCMsgEx)(qelRCMsgIn_t*, qelRCMsgOut_t*);
int16_t (*pKey)(uint32_t*, char*);
int16_t (*pEnc)(uint32_t*, char*, char*);
int16_t (*pDec)(uint32_t*, char*, char*);
}  // namespace

int DQelApiDL::Setup() {
  if (lib) return 0;
  lib = dlopen(KYX_API_DIR "/libQelApi64.so", RTLD_NOW);
  if (!lib) return 104;
  pRCMsgEx = reinterpret_cast<decltype(pRCMsgEx)>(dlsym(lib, "qelRCMsgEx"));
  pKey = reinterpret_cast<decltype(pKey)>(dlsym(lib, "qelCreateDesKeyEx"));
  pEnc = reinterpret_cast<decltype(pEnc)>(dlsym(lib, "qelEncryptEx"));
  pDec = reinterpret_cast<decltype(pDec)>(dlsym(lib, "qelDecryptEx"));
  return (pRCMsgEx && pKey && pEnc && pDec) ? 0 : 104;
}
int DQelApiDL::Cleanup() {
  pRCMsgEx = nullptr;
  pKey = nullptr;
  pEnc = pDec = nullptr;
  // The pointers are cleared before the library is unloaded, so none is left pointing into
  // unmapped code.
  if (lib) dlclose(lib);
  lib = nullptr;
  return 0;
}
int16_t DQelApiDL::dqelRCMsgEx(DBaseApiStatus*, qelRCMsgIn_t* in, qelRCMsgOut_t* out) {
  return pRCMsgEx ? pRCMsgEx(in, out) : 1;
}
int16_t DQelApiDL::dqelCreateDesKeyEx(DBaseApiStatus*, uint32_t* key, char* text) {
  return pKey ? pKey(key, text) : 1;
}
int16_t DQelApiDL::dqelEncryptEx(DBaseApiStatus*, uint32_t* key, char* in, char* out) {
  return pEnc ? pEnc(key, in, out) : 1;
}
int16_t DQelApiDL::dqelDecryptEx(DBaseApiStatus*, uint32_t* key, char* in, char* out) {
  return pDec ? pDec(key, in, out) : 1;
}

// Only resizes an existing block: a null *p or a zero size returns null and changes nothing. On
// success *p is updated too.
void* agtRealloc(const char*, unsigned, void** p, unsigned size) {
  if (!p || !*p || !size) return nullptr;
  void* n = realloc(*p, size);
  if (n) *p = n;
  return n;
}
