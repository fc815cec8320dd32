/* Temporary stand-ins for the agent layers that have not landed yet (API
   binding, agent memory and trace, list template, agent context, error log,
   process table). Deleted as soon as the real headers exist. */
#ifndef KYX_AGENTS_ORACLE_COMMON_TMPSTUB_AGENT_H
#define KYX_AGENTS_ORACLE_COMMON_TMPSTUB_AGENT_H

#include <sys/time.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "agents/oracle/common/orcobj.h"
#include "qelapi/qelapi.h"

#if __has_include("agents/common/dqelapi.h")
#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/linklist.h"
#else
/* ---- agent trace classes, memory, trace statement ---- */
#include "agents/common/unx/tmpstub_agt.h"
extern unsigned char TR_LINKEDLIST;
char* getNullString(const char*);

/* ---- list template ---- */
template <class T>
class CLinkedList {
  /* data must stay the first member: remove and getNext turn a pointer to the item back into a
     pointer to its node with a plain cast. */
  struct Node {
    T data;
    Node* pNext;
    Node* pPrevious;
  };

 public:
  CLinkedList() {}
  /* The list owns its nodes, so hand it on by pointer or reference. A plain copy would share the
     nodes and both destructors would free them. */
  ~CLinkedList() { freeAll(); }
  /* Stores a copy of data, so the caller keeps its own object. The second argument is not used.
     When memory runs out the result is 102 and the list is unchanged. */
  int addTail(const T& data, int) {
    Node* n = new (std::nothrow) Node;
    if (!n) return 102;
    n->data = data;
    n->pNext = nullptr;
    n->pPrevious = m_pTail;
    if (m_pTail)
      m_pTail->pNext = n;
    else
      m_pHead = n;
    m_pTail = n;
    m_count++;
    return 0;
  }
  /* Returns the item after the removed one, so a loop can delete while it walks: in A, B, C
     removing B returns C. The result is null for the last item or a null argument. p must come
     from this list, since it is not checked. */
  T* remove(T* p) {
    if (!p) return nullptr;
    Node* n = reinterpret_cast<Node*>(p);
    /* Read before the delete below, after which the node's links are gone. */
    Node* next = n->pNext;
    if (n->pPrevious)
      n->pPrevious->pNext = n->pNext;
    else
      m_pHead = n->pNext;
    if (n->pNext)
      n->pNext->pPrevious = n->pPrevious;
    else
      m_pTail = n->pPrevious;
    delete n;
    m_count--;
    return next ? &next->data : nullptr;
  }
  int freeAll() {
    while (m_pHead) {
      Node* n = m_pHead;
      /* The head moves on before its node is freed. The list is empty afterwards and can be filled
         again. */
      m_pHead = n->pNext;
      delete n;
    }
    m_pTail = nullptr;
    m_count = 0;
    return 0;
  }
  T* getFirst() { return m_pHead ? &m_pHead->data : nullptr; }
  /* Null at the end of the list and also for a null p, so a walk from getFirst needs no special
     case for an empty list. */
  T* getNext(T* p) {
    Node* n = p ? reinterpret_cast<Node*>(p)->pNext : nullptr;
    return n ? &n->data : nullptr;
  }
  unsigned getCount() const { return m_count; }

 private:
  Node* m_pHead = nullptr;
  Node* m_pTail = nullptr;
  void* m_lpDataFreeRtn = nullptr;
  void* m_lpDataCopyRtn = nullptr;
  uint32_t m_count = 0;
};

/* ---- API binding ---- */
class DBaseApiStatus {
 public:
  double m_totalTime = 0;
};
typedef DBaseApiStatus DQelApiStatus;
extern DQelApiStatus aqelApiStatus;
extern DBaseApiStatus* QelApiStatusObjP;

/* Only loading and unloading are virtual. The API calls are ordinary methods shared by every
   subclass, and they return 104 until the library is loaded. */
class DQelApi {
 public:
  /* Virtual so that an object can be deleted through a pointer to this base class, the type
     gQelApiObjP has. */
  virtual ~DQelApi() {}
  virtual int Setup() = 0;
  virtual int Cleanup() = 0;
  dsInt16_t dqelBeginQuery(DBaseApiStatus*, dsUint32_t h, qelQueryType t, void* q);
  dsInt16_t dqelGetNextQObj(DBaseApiStatus*, dsUint32_t h, DataBlk* b);
  dsInt16_t dqelEndQuery(DBaseApiStatus*, dsUint32_t h);
  dsInt16_t dqelRegisterFS(DBaseApiStatus*, dsUint32_t h, S_regFSData* r);
  dsInt16_t dqelUpdateFS(DBaseApiStatus*, dsUint32_t h, char* fs, S_qelFSUpd* u, dsUint32_t a);
  dsInt16_t dqelLogEventEx(DBaseApiStatus*, dsUint32_t h, qelLogExIn_t* in, qelLogExOut_t* out);
  dsInt16_t dqelRCMsg(DBaseApiStatus*, dsUint32_t h, short rc, char* msg);
  dsInt16_t dqelRCMsgEx(DBaseApiStatus*, qelRCMsgIn_t* in, qelRCMsgOut_t* out);
  dsInt16_t dqelSetUp(DBaseApiStatus*, int flag, S_envSetUp* e);
  dsInt16_t dqelCleanUp(DBaseApiStatus*, int flag);
  dsInt16_t dqelInitEx(DBaseApiStatus*, dsUint32_t* h, qelInitExIn_t* in, qelInitExOut_t* out);
  /* A handle of 0 is accepted and gives 0. */
  dsInt16_t dqelTerminate(DBaseApiStatus*, dsUint32_t h);
  dsInt16_t dqelBeginTxn(DBaseApiStatus*, dsUint32_t h);
  dsInt16_t dqelEndTxn(DBaseApiStatus*, dsUint32_t h, dsUint8_t vote, dsUint16_t* reason);
  dsInt16_t dqelBindMC(DBaseApiStatus*, dsUint32_t h, S_qelObjName* n, qelSendType t, mcBindKey* k);
  dsInt16_t dqelSendObj(DBaseApiStatus*, dsUint32_t h, qelSendType t, void* sb, S_qelObjName* n,
                        ObjAttr* a, DataBlk* b);
  dsInt16_t dqelSendData(DBaseApiStatus*, dsUint32_t h, DataBlk* b);
  dsInt16_t dqelEndSendObj(DBaseApiStatus*, dsUint32_t h);
};
/* Loads the library at run time. The handle belongs to the process and not to the object, so
   Cleanup on one object unloads it for all of them. */
class DQelApiDL : public DQelApi {
 public:
  int Setup() override;
  int Cleanup() override;
};
extern DQelApi* gQelApiObjP;

#endif

/* ---- error log ---- */
uint32_t pskyxoGetID();
/* Appends one line to kyxoerror.log and reports no failure to the caller. Text beyond the line
   buffer of 1025 bytes is cut. */
void kyxoErrorMsg(char* text, int flag);
/* Fetches the API's English text for rc into buf; spare has no effect. */
void kyxoGetApiMsg(uint32_t handle, uint8_t spare, int16_t rc, char* buf);

/* ---- process table ---- */
struct orcBlock_t {
  uint32_t qelHandle;
  int16_t lastRc;
  uint64_t blockSize;
  int32_t state;
  uint32_t BlockID;
  uint64_t bytesMoved;
  char* strP;
  uint64_t spareWord;
  /* As C strings the two arrays hold up to 29 and 65 characters, each with one byte left for the
     closing zero. */
  char failedCall[30];
  char nodeName[66];
  orcObj_t* orcCtxP;
};
extern orcBlock_t* pOrcBlock;
extern int32_t arraySize;

#endif
