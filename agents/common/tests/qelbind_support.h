/* Helpers of the binding tests: the 45 pointers by name. */
#ifndef KYX_AGENTS_COMMON_TESTS_QELBIND_SUPPORT_H
#define KYX_AGENTS_COMMON_TESTS_QELBIND_SUPPORT_H

#include <string>
#include <vector>

#include "agents/common/dqelapi.h"

struct BoundSlot {
  std::string name;   /* "qel..." */
  void* current;      /* the pointer's value now */
  void* unbound;      /* its not-loaded stand-in */
};

inline std::vector<BoundSlot> boundSlots() {
  std::vector<BoundSlot> v;
#define KYX_SLOT(N)                                                          \
  v.push_back({"qel" #N, reinterpret_cast<void*>(DQelApi::m_fnqel##N##P),    \
               reinterpret_cast<void*>(&QelNotLoaded<qel##N##_fn>::fn)});
  KYX_QEL_API_FUNCS(KYX_SLOT)
#undef KYX_SLOT
  return v;
}

inline int unboundCount() {
  int n = 0;
  for (const BoundSlot& s : boundSlots()) n += s.current == s.unbound;
  return n;
}

#endif
