/* Agent memory wrappers. */
#include "agents/common/agtmem.h"

#include <cstdlib>

#include "agents/common/kyxtrace.h"

// Wraps the C heap functions so that successes and refusals alike leave a trace record with the
// caller's file and line. The blocks are plain heap blocks without a header, which is why agtFree
// can hand them straight to free. agtRealloc and agtFree take the address of the caller's pointer
// and update it themselves. A missing file name is replaced before it reaches a %s.
static const char* fileText(const char* file) { return file ? file : charNullString; }

void* agtMalloc(const char* file, unsigned line, unsigned long size) {
  // malloc(0) may return NULL or a pointer, depending on the library; refusing it gives one result
  // everywhere.
  if (size == 0) {
    KYXTRACE(TR_MEM, "ERROR: Tried to MALLOC() <%lu> bytes in ==> %s(%lu).\n", size,
             fileText(file), (unsigned long)line);
    return nullptr;
  }
  void* p = malloc(size);
  if (!p) {
    KYXTRACE(TR_MEM, "ERROR: Failed to malloc() <%lu> bytes ==> %s(%lu).\n", size, fileText(file),
             (unsigned long)line);
    return nullptr;
  }
  KYXTRACE(TR_MEM, "AGENT QELEM(+) Addr %p Size %ld File %s Line %d\n", p, (long)size,
           fileText(file), (int)line);
  return p;
}

void* agtRealloc(const char* file, unsigned line, void** p, unsigned size) {
  // Unlike realloc, this does not allocate for a NULL pointer.
  if (!p || !*p) {
    KYXTRACE(TR_MEM, "ERROR: Tried to REALLOC() <%lu> bytes with NULL pointer in ==> %s(%lu).\n",
             (unsigned long)size, fileText(file), (unsigned long)line);
    return nullptr;
  }
  /* realloc to 0 bytes would release the block behind the caller's back. */
  void* n = size ? realloc(*p, size) : nullptr;
  // realloc leaves the old block alone when it fails, so the caller still owns it and has to free
  // it.
  if (!n) {
    KYXTRACE(TR_MEM, "ERROR: Failed to realloc() <%lu> bytes in ==>  %s(%lu).\n",
             (unsigned long)size, fileText(file), (unsigned long)line);
    return nullptr;
  }
  void* old = *p;
  *p = n;
  /* old is only printed, never followed. */
  KYXTRACE(TR_MEM, "AGENT QELEM(r+) naddr %p oaddr %p nsize %ld File %s Line %d\n", n, old,
           (long)size, fileText(file), (int)line);
  return n;
}

void* agtCalloc(const char* file, unsigned line, unsigned count, unsigned size) {
  // The two zero cases are kept apart so that the trace shows which argument was wrong.
  if (count == 0) {
    KYXTRACE(TR_MEM, "ERROR: Tried to CALLOC() <%lu> elements in ==> %s(%lu).\n",
             (unsigned long)count, fileText(file), (unsigned long)line);
    return nullptr;
  }
  if (size == 0) {
    KYXTRACE(TR_MEM, "ERROR: Tried to CALLOC() elements of size <%lu> in ==> %s(%lu).\n",
             (unsigned long)size, fileText(file), (unsigned long)line);
    return nullptr;
  }
  void* p = calloc(count, size);
  if (!p) {
    KYXTRACE(TR_MEM, "ERROR: Failed to calloc() <%lu> elements of size <%lu> in ==> %s(%lu).\n",
             (unsigned long)count, (unsigned long)size, fileText(file), (unsigned long)line);
    return nullptr;
  }
  KYXTRACE(TR_MEM, "AGENT QELEM(c+) Addr %p Size %ld Count %ld File %s Line %d\n", p, (long)size,
           (long)count, fileText(file), (int)line);
  return p;
}

void agtFree(void** p, const char* file, unsigned line) {
  if (!p || !*p) {
    KYXTRACE(TR_MEM, "ERROR: Tried to free NULL pointer in ==> %s(%lu).\n", fileText(file),
             (unsigned long)line);
    return;
  }
  // Traced before the release, while the pointer value may still be used.
  KYXTRACE(TR_MEM, "AGENT QELEM(-) Addr %p File %s Line %d\n", *p, fileText(file), (int)line);
  free(*p);
  *p = nullptr;
}

void kyxoWipe(void* p, size_t n) {
  // Writes through a volatile pointer count as visible effects, so they stay even if the memory is
  // not read again.
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n--) *b++ = 0;
}
