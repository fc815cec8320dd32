/* Run-time loading of the storage server's client API library. */
#include <cerrno>
#include <dlfcn.h>

#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"

/* Opened by bare name: the loader's search path decides which library. */
static const char kApiLibName[] = "libQelApi64.so";

// Built from the same macro list that binds the pointers in Setup, so index j means the same
// function in both places. Both expansions must keep using KYX_QEL_API_FUNCS.
static const char* const kApiNames[NUM_API_FUNCS] = {
#define KYX_QEL_FN_NAME(N) "qel" #N,
    KYX_QEL_API_FUNCS(KYX_QEL_FN_NAME)
#undef KYX_QEL_FN_NAME
};

// One handle serves all objects of the class; non-null also marks the library as loaded.
void* DQelApiDL::m_hAqelDll = nullptr;

DQelApiDL::DQelApiDL() : DQelApi("", "", "", nullptr) {
  KYXTRACE(TR_API, "Enter & Exit %s\n", "DQelApiDL::DQelApiDL()");
}

DQelApiDL::DQelApiDL(const char* node, const char* password, const char* optFile,
                     qelPasswordCallback_t callback)
    : DQelApi(node, password, optFile, callback) {
  KYXTRACE(TR_API, "Enter & Exit %s\n", "DQelApiDL::DQelApiDL()");
}

DQelApiDL::DQelApiDL(const char* apiLogDir, const char* node, const char* password,
                     const char* optFile, qelPasswordCallback_t callback)
    : DQelApi(apiLogDir, node, password, optFile, callback) {
  KYXTRACE(TR_API, "Enter & Exit %s\n", "DQelApiDL::DQelApiDL()");
}

// The body only traces: the shared handle is closed in Cleanup, not here.
DQelApiDL::~DQelApiDL() { KYXTRACE(TR_API, "Enter & Exit %s\n", "DQelApiDL::~DQelApiDL()"); }

int DQelApiDL::Setup() {
  static const char kName[] = "DQelApiDL::Setup()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  if (m_hAqelDll) {
    KYXTRACE(TR_API, "VYR API already loaded\n");
    KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, 0);
    return 0;
  }
  // Cleared so that the traced errno cannot be a leftover from an earlier call.
  errno = 0;
  KYXTRACE(TR_API, "Calling dlopen()\n");
  // RTLD_NOW resolves undefined symbols at once, so an unmet dependency fails here and not in a
  // later API call.
  m_hAqelDll = dlopen(kApiLibName, RTLD_NOW);
  if (!m_hAqelDll) {
    // Saved first, because dlerror and tracing may change errno.
    const int err = errno;
    const char* why = dlerror();
    KYXTRACE(TR_API, "ERROR: could not load the VYR API.\nerrno = %d, dlerror() returned\n %s", err,
             why ? why : charNullString);
    Cleanup();
    KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, 104);
    return 104;
  }
  KYXTRACE(TR_API, "VYR API loaded successfully\n");
  KYXTRACE(TR_API, "NUM_API_FUNCS = %d\n", (int)NUM_API_FUNCS);

  int rc = 0;
  void* addr[NUM_API_FUNCS];
  for (int j = 0; j < NUM_API_FUNCS; j++) {
    addr[j] = dlsym(m_hAqelDll, kApiNames[j]);
    KYXTRACE(TR_API, "dlsym(m_hAqelDll, %s) returned %p, j = %d\n", kApiNames[j], addr[j], j);
    // Cleanup sets the handle to null, so the loop must stop here; further dlsym calls would no
    // longer search this library.
    if (!addr[j]) {
      rc = 104;
      Cleanup();
      break;
    }
  }
  /* Only a complete set is stored: never a mix of bound and unbound. */
  if (rc == 0) {
    // Walks the list in the order of kApiNames: the third function, for example, takes addr[2].
    int j = 0;
#define KYX_QEL_FN_BIND(N) m_fnqel##N##P = reinterpret_cast<qel##N##_fn>(addr[j++]);
    KYX_QEL_API_FUNCS(KYX_QEL_FN_BIND)
#undef KYX_QEL_FN_BIND
  }
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

int DQelApiDL::Cleanup() {
  static const char kName[] = "DQelApiDL::Cleanup()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  if (m_hAqelDll) {
    dlclose(m_hAqelDll);
    // Lets a later Setup load again and keeps a second Cleanup from closing twice.
    m_hAqelDll = nullptr;
  } else {
    KYXTRACE(TR_API, "VYR API is not loaded\n");
  }
  /* Unbound pointers lead to AqelFunctionNotLoaded, so a stray call after
     clean-up is reported instead of jumping to NULL. */
  ClearPointers();
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, 0);
  return 0;
}
