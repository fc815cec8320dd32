/* Policy manager over one storage-server session: reads the node's policy
   (domain, policy set, default class, every management class with its backup
   copy-group settings) and composes the administrative commands that define
   a domain and update or delete a copy group. Nothing sends the commands. */
#ifndef KYX_AGENTS_COMMON_VYRPOLICY_H
#define KYX_AGENTS_COMMON_VYRPOLICY_H

#include <cstdint>

#include "agents/common/apistatus.h"
#include "agents/common/linklist.h"
#include "qelapi/qelapi.h"

/* Policy of one management class; a value of 10000 or more means no limit. */
struct S_vyrSimplePolicy {
  char m_szDomainName[31];
  char m_szPolicySetName[31];
  char m_szMgmtClassName[31];
  char m_szCGName[31];
  int32_t m_iVerExists;  /* versions kept while the object exists */
  int32_t m_iVerDeleted; /* versions kept after it is deleted */
  int32_t m_iRetExtra;   /* days extra versions are kept */
  int32_t m_iRetOnly;    /* days the only version is kept */
  int32_t m_iReserved;
};
static_assert(sizeof(S_vyrSimplePolicy) == 144, "S_vyrSimplePolicy is 144 bytes");

enum : unsigned { VYR_ADMIN_COMMAND_SIZE = 1501 };

/* Prefix of every composed administrative command. */
extern const char kVyrAdminCmdPrefix[];

/* Domain, policy set and default class of the session's node (32-byte
   outputs) and every management class appended to list. 0, 418 (an API call
   failed: its text in msg) or 419 (status or msg NULL). */
int getManagementClassDetails(DBaseApiStatus* status, dsUint32_t handle, char* domain,
                              char* policySet, char* dfltMC,
                              CLinkedList<S_qryRespMCDetailData>& list, char* msg);

class vyrPolicyManager {
 public:
  char m_szDfltMCName[32];
  DBaseApiStatus* m_QelApiStatusObjP;
  dsUint32_t m_qelHandle;
  char* m_szMessageBuffer;
  char* m_szAdminID;
  char* m_szAdminPW;
  char* m_szAdminOptFile;
  char* m_szAdminCommand; /* VYR_ADMIN_COMMAND_SIZE bytes */

  vyrPolicyManager(DBaseApiStatus* status, dsUint32_t handle, char* msgBuffer, char* adminID,
                   char* adminPW, char* adminOptFile);
  ~vyrPolicyManager();
  vyrPolicyManager(const vyrPolicyManager&) = delete;
  vyrPolicyManager& operator=(const vyrPolicyManager&) = delete;

  /* Compose the command into m_szAdminCommand: 419 once it is built; 102
     when the manager lacks its session or administrator; 109 when a name of
     the policy is not a plain server name (nothing is built). A quiet value
     of 0 writes the activity-log messages. */
  int CreatePolicy(S_vyrSimplePolicy policy, int quiet);
  int UpdatePolicy(S_vyrSimplePolicy policy, int quiet);
  int DeletePolicy(S_vyrSimplePolicy policy, int quiet);
  /* Appends the policy of every management class: 0, 102, 418 or 419. */
  int QueryAllPolicy(CLinkedList<S_vyrSimplePolicy>& list, int quiet);

 private:
  bool goodValues() const;
  /* The command from fmt when the values are good and plainNames holds; the
     result message and the exit trace of the builder `name`. */
  int buildCommand(const char* name, bool plainNames, int quiet, unsigned resultMsg, const char* fmt, ...)
      __attribute__((format(printf, 6, 7)));
};

#endif
