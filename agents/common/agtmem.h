/* Agent memory wrappers: every call is traced under TR_MEM with the caller's
   source file and line; a block from agtMalloc, agtRealloc or agtCalloc is
   released with agtFree. */
#ifndef KYX_AGENTS_COMMON_AGTMEM_H
#define KYX_AGENTS_COMMON_AGTMEM_H

#include <cstddef>

#include "common/ut/trace.h" /* TR_FILE, the file tag of a call site */

/* Clears a secret (n bytes at p) so that the compiler cannot drop the
   stores; every secret of the agent is cleared with it. */
void kyxoWipe(void* p, size_t n);

/* NULL when size is 0 or the allocation fails. */
void* agtMalloc(const char* file, unsigned line, unsigned long size);

/* Resizes *p and stores the new block through p. NULL when *p is NULL
   (nothing is allocated then), when size is 0, or when the resize fails; *p
   then still holds the caller's block. */
void* agtRealloc(const char* file, unsigned line, void** p, unsigned size);

/* Cleared block of count elements of size bytes; NULL when either is 0 or
   the allocation fails. */
void* agtCalloc(const char* file, unsigned line, unsigned count, unsigned size);

/* Releases *p and sets it to NULL; a NULL *p only writes a trace line. */
void agtFree(void** p, const char* file, unsigned line);

/* Typed forms, so that callers need no cast of their pointer variable. */
template <typename T>
inline T* agtRealloc(const char* file, unsigned line, T** p, unsigned size) {
  void* v = *p;
  void* r = agtRealloc(file, line, &v, size);
  *p = static_cast<T*>(v);
  return static_cast<T*>(r);
}

template <typename T>
inline void agtFree(T** p, const char* file, unsigned line) {
  void* v = const_cast<void*>(static_cast<const void*>(*p));
  agtFree(&v, file, line);
  *p = nullptr;
}

#endif
