/* Temporary stand-in for the API binding object and its status object. */
#ifndef KYX_AGENTS_ORACLE_COMMON_TMPSTUB_BIND_H
#define KYX_AGENTS_ORACLE_COMMON_TMPSTUB_BIND_H
#include <cstdint>
#include "qelapi/qelapi.h"

/* Declares the object through which the agent reaches the storage API, with the status object its
   calls take. Setup has to run before the forwarding methods can reach the library, and Cleanup
   ends that. */
class DBaseApiStatus {
 public:
  int unused = 0;
};
extern DBaseApiStatus* QelApiStatusObjP;

class DQelApiDL {
 public:
  int Setup();
  int Cleanup();
  int16_t dqelRCMsgEx(DBaseApiStatus*, qelRCMsgIn_t* in, qelRCMsgOut_t* out);
  int16_t dqelCreateDesKeyEx(DBaseApiStatus*, uint32_t* key, char* text);
  int16_t dqelEncryptEx(DBaseApiStatus*, uint32_t* key, char* in, char* out);
  int16_t dqelDecryptEx(DBaseApiStatus*, uint32_t* key, char* in, char* out);
};
extern DQelApiDL* gQelApiObjP;
#endif
