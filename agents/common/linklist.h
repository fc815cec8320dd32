/* Owning doubly linked list and the first-failure return code. */
#ifndef KYX_AGENTS_COMMON_LINKLIST_H
#define KYX_AGENTS_COMMON_LINKLIST_H

#include <cstdint>
#include <new>
#include <type_traits>

#include "agents/common/kyxtrace.h"

/* A return code whose assignment keeps the first non-zero value. */
class CFirstFailureRc {
 public:
  CFirstFailureRc(int rc) : m_rc(rc) {}
  CFirstFailureRc(const CFirstFailureRc&) = default;
  ~CFirstFailureRc() {}
  /* Lets a sequence of steps assign their codes without tests in between: 0, then 102, then 5
     leaves 102. Assigning 0 does not reset a failure either. */
  CFirstFailureRc& operator=(const int rc) {
    if (m_rc == 0) m_rc = rc;
    return *this;
  }
  /* Without this overload, assigning one object to another would overwrite the stored code. It
     passes on the int, because passing the object itself would call this operator again. */
  CFirstFailureRc& operator=(const CFirstFailureRc other) { return *this = other.m_rc; }
  operator int() const { return m_rc; }

 private:
  int m_rc;
};

/* Trace inserts of the list: addresses as unsigned long for "%#lx". */
#define KYX_LL_ADDR(p) ((unsigned long)(uintptr_t)(p))

/* Doubly linked list that owns a copy of every element. A pointer to an
   element is also the handle of its node: callers walk the list with the
   element pointers that the operations return. */
template <typename T>
class CLinkedList {
 public:
  /* Receives the element by value, so it can release what the element points to but not the node,
     which the list deletes itself. */
  typedef void (*FreeRtn)(T);
  /* Must return 0 on success; any other code is handed on by addTail, and the partly filled
     element stays in the list until it is removed. */
  typedef int (*CopyRtn)(T* dst, const T* src);

  CLinkedList() : m_pHead(nullptr), m_pTail(nullptr), m_lpDataFreeRtn(nullptr),
                  m_lpDataCopyRtn(nullptr), m_count(0) {
    KYXTRACE(TR_LINKEDLIST, "Enter %s - %#lx\n", "CLinkedList::CLinkedList()", KYX_LL_ADDR(this));
    KYXTRACE(TR_LINKEDLIST, "Exit %s, rc (not returned to caller) = %d\n",
             "CLinkedList::CLinkedList()", 0);
  }

  ~CLinkedList() {
    KYXTRACE(TR_LINKEDLIST, "Enter %s - %#lx\n", "CLinkedList::~CLinkedList()",
             KYX_LL_ADDR(this));
    /* Elements go through the free routine here as well, so whatever that routine uses must still
       exist when the list is destroyed. */
    int rc = freeAll();
    KYXTRACE(TR_LINKEDLIST, "Exit %s, rc (not returned to caller) = %d\n",
             "CLinkedList::~CLinkedList()", rc);
  }

  /* A by-value copy would release the same nodes twice. */
  CLinkedList(const CLinkedList&) = delete;
  CLinkedList& operator=(const CLinkedList&) = delete;

  /* Appends a copy of data: 0, 102 when no node can be allocated, or the
     copy routine's code (the node is linked in any case). */
  int addTail(const T& data, int useCopyRtn) {
    static const char kName[] = "CLinkedList::addTail()";
    KYXTRACE(TR_LINKEDLIST, "Enter %s - %#lx\n  m_pHead: %#lx\n  m_pTail: %#lx\n", kName,
             KYX_LL_ADDR(this), KYX_LL_ADDR(m_pHead), KYX_LL_ADDR(m_pTail));
    CFirstFailureRc rc = 0;
    /* The parentheses zero the whole node, so a copy routine starts from NULL pointers and a
       partial copy can still be released. nothrow turns a failed allocation into NULL instead of
       an exception. */
    Node* node = new (std::nothrow) Node();
    if (!node) {
      rc = 102;
      KYXTRACE(TR_LINKEDLIST, "Insufficent memory, NEW() failed.\n");
    } else {
      /* Counted before the copy, because the node is linked even if the copy routine fails. */
      m_count++;
      node->pNext = nullptr;
      node->pPrevious = nullptr;
      if (useCopyRtn == 1 && m_lpDataCopyRtn) {
        rc = m_lpDataCopyRtn(&node->data, &data);
        if (rc == 102) KYXTRACE(TR_LINKEDLIST, "Insufficent memory,  m_lpDataCopyRtn() failed.\n");
      } else {
        /* Plain assignment copies pointers, not their targets. With a free routine set, the list
           will release those targets, so the caller must not release them too. */
        node->data = data;
      }
      if (!m_pTail) {
        m_pHead = m_pTail = node;
      } else {
        /* The old tail is still needed for both links, so m_pTail moves last. Appending B to a
           list holding A gives B.pPrevious = A, A.pNext = B, then tail = B. */
        node->pPrevious = m_pTail;
        m_pTail->pNext = node;
        m_pTail = node;
      }
    }
    KYXTRACE(TR_LINKEDLIST, "Exit %s, rc = %d\n  m_pHead: %#lx\n  m_pTail: %#lx\n", kName, (int)rc,
             KYX_LL_ADDR(m_pHead), KYX_LL_ADDR(m_pTail));
    return rc;
  }

  /* Unlinks and releases pData; returns the element that followed it. */
  T* remove(T* pData) {
    static const char kName[] = "CLinkedList::remove()";
    /* Read before unlinking, since the node is gone afterwards; this lets a caller remove elements
       while walking. A NULL pData gives NULL here and leaves the list unchanged. */
    T* pNextData = getNext(pData);
    /* Nothing checks membership: pData must be a pointer this list returned and has not yet
       released. A pointer to a separate copy of the element would be misread as a node. */
    Node* n = toNode(pData);
    KYXTRACE(TR_LINKEDLIST,
             "Enter %s - %#lx\n  pData              : %#lx\n  m_pHead            : %#lx\n"
             "  m_pTail            : %#lx\n  pElement->pPrevious: %#lx\n"
             "  pElement->pNext    : %#lx\n",
             kName, KYX_LL_ADDR(this), KYX_LL_ADDR(pData), KYX_LL_ADDR(m_pHead),
             KYX_LL_ADDR(m_pTail), KYX_LL_ADDR(n ? n->pPrevious : nullptr),
             KYX_LL_ADDR(n ? n->pNext : nullptr));
    if (n) {
      /* The four cases keep head and tail right without touching a missing neighbour. Removing B
         from A, B, C takes the last branch: A.pNext becomes C and C.pPrevious becomes A. */
      if (n == m_pHead && n == m_pTail) {
        m_pHead = m_pTail = nullptr;
      } else if (n == m_pHead) {
        m_pHead = n->pNext;
        m_pHead->pPrevious = nullptr;
      } else if (n == m_pTail) {
        m_pTail = n->pPrevious;
        m_pTail->pNext = nullptr;
      } else {
        n->pPrevious->pNext = n->pNext;
        n->pNext->pPrevious = n->pPrevious;
      }
      /* Must come before the delete, because the routine reads the element inside the node. */
      if (m_lpDataFreeRtn) m_lpDataFreeRtn(n->data);
      delete n;
      m_count--;
    }
    Node* nn = toNode(pNextData);
    Node* np = nn ? nn->pPrevious : nullptr;
    KYXTRACE(TR_LINKEDLIST,
             "Exit %s, pNext = %#lx\n  m_pHead                : %#lx\n"
             "  m_pTail                : %#lx\n  pNext->pPrevious       : %#lx\n"
             "  pNext->pPrevious->pNext: %#lx\n",
             kName, KYX_LL_ADDR(pNextData), KYX_LL_ADDR(m_pHead), KYX_LL_ADDR(m_pTail),
             KYX_LL_ADDR(np), KYX_LL_ADDR(np ? np->pNext : nullptr));
    return pNextData;
  }

  /* Releases every element, head first; always 0. */
  int freeAll() {
    static const char kName[] = "CLinkedList::freeAll()";
    KYXTRACE(TR_LINKEDLIST, "Enter %s - %#lx\n  m_pHead: %#lx\n  m_pTail: %#lx\n", kName,
             KYX_LL_ADDR(this), KYX_LL_ADDR(m_pHead), KYX_LL_ADDR(m_pTail));
    while (m_pHead) {
      Node* n = m_pHead;
      /* The head moves on before the node is released, so the loop does not read a deleted node.
         The tail is reset once, after the loop, and the empty list can be filled again. */
      m_pHead = n->pNext;
      if (m_pHead) m_pHead->pPrevious = nullptr;
      if (m_lpDataFreeRtn) m_lpDataFreeRtn(n->data);
      delete n;
    }
    m_pTail = nullptr;
    m_count = 0;
    KYXTRACE(TR_LINKEDLIST, "Exit %s, rc = %d\n  m_pHead: %#lx\n  m_pTail: %#lx\n", kName, 0,
             KYX_LL_ADDR(m_pHead), KYX_LL_ADDR(m_pTail));
    return 0;
  }

  T* getFirst() {
    KYXTRACE(TR_LINKEDLIST, "Enter %s - %#lx\n", "CLinkedList::getFirst()", KYX_LL_ADDR(this));
    T* r = toData(m_pHead);
    KYXTRACE(TR_LINKEDLIST, "Exit %s, pData = %#lx\n", "CLinkedList::getFirst()", KYX_LL_ADDR(r));
    return r;
  }

  T* getLast() {
    KYXTRACE(TR_LINKEDLIST, "Enter %s - %#lx\n", "CLinkedList::getLast()", KYX_LL_ADDR(this));
    T* r = toData(m_pTail);
    KYXTRACE(TR_LINKEDLIST, "Exit %s, pData = %#lx\n", "CLinkedList::getLast()", KYX_LL_ADDR(r));
    return r;
  }

  /* Gives NULL both behind the last element and for a NULL pData, so a walk from getFirst ends
     when the result is NULL. An element already removed must not be passed; continue with the
     result of remove instead. */
  T* getNext(T* pData) {
    KYXTRACE(TR_LINKEDLIST, "Enter %s - %#lx\n  pData: %#lx\n", "CLinkedList::getNext()",
             KYX_LL_ADDR(this), KYX_LL_ADDR(pData));
    Node* n = toNode(pData);
    T* r = n ? toData(n->pNext) : nullptr;
    KYXTRACE(TR_LINKEDLIST, "Exit %s, pNext = %#lx\n", "CLinkedList::getNext()", KYX_LL_ADDR(r));
    return r;
  }

  T* getPrevious(T* pData) {
    KYXTRACE(TR_LINKEDLIST, "Enter %s - %#lx\n  pData: %#lx\n", "CLinkedList::getPrevious()",
             KYX_LL_ADDR(this), KYX_LL_ADDR(pData));
    Node* n = toNode(pData);
    T* r = n ? toData(n->pPrevious) : nullptr;
    KYXTRACE(TR_LINKEDLIST, "Exit %s, pPrevious = %#lx\n", "CLinkedList::getPrevious()",
             KYX_LL_ADDR(r));
    return r;
  }

  unsigned getCount() {
    KYXTRACE(TR_LINKEDLIST, "Enter %s - %#lx\n", "CLinkedList::getCount()", KYX_LL_ADDR(this));
    KYXTRACE(TR_LINKEDLIST, "Exit %s, count = %d\n", "CLinkedList::getCount()", (int)m_count);
    return m_count;
  }

  /* One routine serves the whole list, including elements added earlier. Without one, only the
     nodes are released and the memory their elements point to stays with the caller. */
  void setFreeRtn(FreeRtn rtn) {
    KYXTRACE(TR_LINKEDLIST, "Enter %s - %#lx\n", "CLinkedList::setFreeRtn()", KYX_LL_ADDR(this));
    m_lpDataFreeRtn = rtn;
    KYXTRACE(TR_LINKEDLIST, "Exit %s\n", "CLinkedList::setFreeRtn()");
  }

 private:
  struct Node {
    T data; /* first: a node pointer is also an element pointer */
    Node* pNext;
    Node* pPrevious;
  };
  /* Standard layout guarantees that a node and its first member share an address, which the cast
     in toNode depends on. It also rules out element types with virtual functions. */
  static_assert(std::is_standard_layout<Node>::value,
                "list elements must be plain records (the element is the node's first member)");

  static Node* toNode(T* p) { return reinterpret_cast<Node*>(p); }
  /* The NULL test lets callers pass an end link directly; taking the member's address through a
     NULL node would be undefined. */
  static T* toData(Node* n) { return n ? &n->data : nullptr; }

  Node* m_pHead;
  Node* m_pTail;
  FreeRtn m_lpDataFreeRtn;
  CopyRtn m_lpDataCopyRtn;
  uint32_t m_count;
};

#endif
