/* The database's trace file: the library's trace lines for the database,
   written into the file the database names at start-up. */
#ifndef KYX_AGENTS_ORACLE_COMMON_RMANTRC_H
#define KYX_AGENTS_ORACLE_COMMON_RMANTRC_H

#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "agents/common/kyxtrace.h"
#include "common/string/token.h"

/* Trace classes of the database's trace file. */
enum rmantrclass { RMAN_TRC_ERROR = 0, RMAN_TRC_ENTRY = 1, RMAN_TRC_DETAIL = 2, RMAN_TRC_CLASSES = 3 };

enum {
  RMAN_PATH_SIZE = 260,
  RMAN_HDR_SIZE = 100,
  RMAN_BODY_SIZE = 4104,
  RMAN_LINE_SIZE = 4200,
  RMAN_BANNER_SIZE = 4096,
  RMAN_FIRST_SLOTS = 5,
  RMAN_MORE_SLOTS = 3
};

/* A header parked by one thread until its body is written. */
struct rmanHdrSlot {
  uint32_t tid;
  char* text; /* RMAN_HDR_SIZE bytes; empty = free slot */
};

class RMANTrace {
 public:
  int32_t* m_pClassOn;
  int32_t m_active;
  int32_t m_classOn[RMAN_TRC_CLASSES];
  int32_t m_numHdrSlots;
  int32_t m_fileHdrWritten;
  int32_t m_toFile;
  char m_path[RMAN_PATH_SIZE];
  pthread_mutex_t m_fileMutex;
  pthread_mutex_t m_hdrMutex;
  rmanHdrSlot* m_hdrSlots;
  FILE* m_file;

  RMANTrace();
  ~RMANTrace();
  RMANTrace(const RMANTrace&) = delete;
  RMANTrace& operator=(const RMANTrace&) = delete;

  uint32_t trBegin(char* path);                    /* 0 or 102 */
  uint32_t trEnable(rmantrclass cls, int value);   /* always 0 */
  void trPrintHdr(const char* sourceFile, unsigned line);
  void trPrintBdy(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void trPrintStr(const unsigned char* data, int length, CharForm form);
  FILE* trOpenFile(char* path);
  void trCloseFile();
  void trPrintFileHdr();

 private:
  int growSlots(int count);
};

/* The process's database trace file; NULL outside a start-up. */
extern RMANTrace* rmanTrcClass;

/* Whether a trace site of class cls writes. */
inline bool rmanTraceOn(const RMANTrace* t, int cls) {
  return t && t->m_pClassOn && t->m_active && t->m_pClassOn[cls];
}

/* Trace site: header with the site's position, then the body. */
#define RMANTRACE(cls, ...)                          \
  do {                                               \
    RMANTrace* rmanTrc_ = rmanTrcClass;              \
    if (rmanTraceOn(rmanTrc_, cls)) {                \
      rmanTrc_->trPrintHdr(__FILE__, __LINE__);      \
      rmanTrc_->trPrintBdy(__VA_ARGS__);             \
    }                                                \
  } while (0)

/* One line to the agent trace (class flag) and to the database's trace
   file (class c) with the same format and inserts. */
#define SBT_TRACE2(flag, c, ...) \
  do {                           \
    KYXTRACE(flag, __VA_ARGS__); \
    RMANTRACE(c, __VA_ARGS__);   \
  } while (0)

/* Dump site. */
#define RMANDUMP(cls, data, length, form)                                    \
  do {                                                                       \
    RMANTrace* rmanTrc_ = rmanTrcClass;                                      \
    if (rmanTraceOn(rmanTrc_, cls)) rmanTrc_->trPrintStr((data), (length), (form)); \
  } while (0)

#endif
