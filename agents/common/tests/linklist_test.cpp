/* Owning list and first-failure code. */
#include <atomic>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "agents/common/linklist.h"
#include "agents/common/tests/agt_fixture.h"

/* Node allocation can be made to fail: the list allocates with the nothrow
   form of new. */
static std::atomic<bool> gFailNothrowNew{false};
// Replaces the nothrow form for the whole test program and refuses outright only while
// gFailNothrowNew is set. The ordinary form is untouched, so vectors and strings go on working
// during a forced failure. Otherwise it forwards to the ordinary form and turns its exception into
// a null pointer, since a noexcept function that let it out would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (gFailNothrowNew.load()) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

struct Rec {
  int id;
  char name[8];
};

static std::vector<int> gFreed;
// Records ids in the order the list releases its elements. gFreed is shared between tests, so a
// test clears it before relying on its content.
void freeRec(Rec r) { gFreed.push_back(r.id); }

Rec rec(int id) {
  Rec r{};
  r.id = id;
  // The buffer holds the r, up to six digits and the terminator; a longer id would be cut.
  snprintf(r.name, sizeof r.name, "r%d", id);
  return r;
}

static_assert(!std::is_copy_constructible<CLinkedList<Rec>>::value, "no by-value copies");
static_assert(!std::is_copy_assignable<CLinkedList<Rec>>::value, "no by-value copies");

// Takes the list by reference because it cannot be copied, and collects the ids head first until
// getNext gives NULL.
std::vector<int> ids(CLinkedList<Rec>& l) {
  std::vector<int> v;
  for (Rec* p = l.getFirst(); p; p = l.getNext(p)) v.push_back(p->id);
  return v;
}

TEST(LinkedList, EmptyList) {
  CLinkedList<Rec> l;
  EXPECT_EQ(l.getFirst(), nullptr);
  EXPECT_EQ(l.getLast(), nullptr);
  EXPECT_EQ(l.getCount(), 0u);
  EXPECT_EQ(l.freeAll(), 0);
  EXPECT_EQ(l.remove(nullptr), nullptr);
  EXPECT_EQ(l.getNext(nullptr), nullptr);
  EXPECT_EQ(l.getPrevious(nullptr), nullptr);
}

TEST(LinkedList, AddTailKeepsOrderAndOwnsCopies) {
  CLinkedList<Rec> l;
  Rec a = rec(1);
  ASSERT_EQ(l.addTail(a, 0), 0);
  EXPECT_EQ(l.getFirst(), l.getLast());
  EXPECT_NE(l.getFirst(), &a); /* a copy */
  a.id = 99;
  EXPECT_EQ(l.getFirst()->id, 1);
  ASSERT_EQ(l.addTail(rec(2), 1), 0); /* no copy routine: plain copy */
  Rec* first = l.getFirst();
  Rec* second = l.getNext(first);
  EXPECT_EQ(second, l.getLast());
  EXPECT_EQ(l.getPrevious(second), first);
  EXPECT_EQ(l.getPrevious(first), nullptr);
  EXPECT_EQ(l.getNext(second), nullptr);
  EXPECT_STREQ(second->name, "r2");
  EXPECT_EQ(l.getCount(), 2u);
}

TEST(LinkedList, RemoveAtEachPosition) {
  struct Case {
    int removeAt;
    std::vector<int> left;
    int returned; /* id of the element returned, 0 for NULL */
  };
  // remove returns the successor: taking index 1 out of 1, 2, 3 leaves 1, 3 and returns the
  // element with id 3. Taking out the last one returns NULL, shown here as 0.
  const Case cases[] = {{0, {2, 3}, 2}, {1, {1, 3}, 3}, {2, {1, 2}, 0}};
  for (const Case& c : cases) {
    CLinkedList<Rec> l;
    for (int i = 1; i <= 3; i++) ASSERT_EQ(l.addTail(rec(i), 0), 0);
    Rec* p = l.getFirst();
    for (int i = 0; i < c.removeAt; i++) p = l.getNext(p);
    Rec* r = l.remove(p);
    EXPECT_EQ(r ? r->id : 0, c.returned) << c.removeAt;
    EXPECT_EQ(ids(l), c.left) << c.removeAt;
    EXPECT_EQ(l.getCount(), 2u);
    // Whichever element went, both ends must have NULL beyond them, also when the head or the tail
    // is a new one.
    EXPECT_EQ(l.getPrevious(l.getFirst()), nullptr);
    EXPECT_EQ(l.getNext(l.getLast()), nullptr);
    /* Walking backwards agrees. */
    std::vector<int> back;
    for (Rec* q = l.getLast(); q; q = l.getPrevious(q)) back.insert(back.begin(), q->id);
    EXPECT_EQ(back, c.left);
  }
}

TEST(LinkedList, RemovingTheOnlyElementEmptiesTheList) {
  CLinkedList<Rec> l;
  l.addTail(rec(5), 0);
  EXPECT_EQ(l.remove(l.getFirst()), nullptr);
  EXPECT_EQ(l.getFirst(), nullptr);
  EXPECT_EQ(l.getLast(), nullptr);
  EXPECT_EQ(l.getCount(), 0u);
  l.addTail(rec(6), 0); /* usable again */
  EXPECT_EQ(l.getFirst()->id, 6);
}

TEST(LinkedList, RemoveWhileWalkingVisitsEveryElement) {
  CLinkedList<Rec> l;
  l.setFreeRtn(freeRec);
  for (int i = 1; i <= 3; i++) l.addTail(rec(i), 0);
  gFreed.clear();
  int visited = 0;
  // The step uses the return value of remove, since p is no longer an element of the list
  // afterwards and getNext(p) could not be used.
  for (Rec* p = l.getFirst(); p; p = l.remove(p)) visited++;
  EXPECT_EQ(visited, 3);
  EXPECT_EQ(gFreed, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(l.getCount(), 0u);
}

TEST(LinkedList, FreeRoutineRunsHeadFirstForEveryElement) {
  gFreed.clear();
  {
    CLinkedList<Rec> l;
    l.setFreeRtn(freeRec);
    for (int i = 1; i <= 3; i++) l.addTail(rec(i), 0);
    EXPECT_EQ(l.freeAll(), 0);
    EXPECT_EQ(gFreed, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(l.getCount(), 0u);
    EXPECT_EQ(l.getLast(), nullptr);
    // Element 4 reaches freeRec through the destructor, which shows that freeAll empties the list
    // but keeps the free routine.
    l.addTail(rec(4), 0);
  } /* the destructor releases what is left */
  EXPECT_EQ(gFreed, (std::vector<int>{1, 2, 3, 4}));
}

TEST(LinkedList, FailedNodeAllocationChangesNothing) {
  CLinkedList<Rec> l;
  l.addTail(rec(1), 0);
  gFailNothrowNew = true;
  int rc = l.addTail(rec(2), 0);
  // Reset before the checks, so that only this one addTail meets the failure.
  gFailNothrowNew = false;
  EXPECT_EQ(rc, 102);
  EXPECT_EQ(l.getCount(), 1u);
  EXPECT_EQ(l.getFirst(), l.getLast());
}

class LinkedListTrace : public AgtTraceTest {};

TEST_F(LinkedListTrace, OperationsAreTracedUnderTheirClass) {
  startTrace("LINKEDLIST");
  {
    // The trace is on before the list is built and is read after this scope closes, so it can hold
    // both the constructor and the destructor lines.
    CLinkedList<Rec> l;
    l.addTail(rec(1), 0);
    gFailNothrowNew = true;
    l.addTail(rec(2), 0);
    gFailNothrowNew = false;
    l.remove(nullptr);
    l.getCount();
  }
  const std::string t = trace();
  EXPECT_NE(t.find("linklist.h"), std::string::npos); /* the template's header is the source */
  EXPECT_NE(t.find("Enter CLinkedList::CLinkedList() - 0x"), std::string::npos);
  EXPECT_NE(t.find("Exit CLinkedList::CLinkedList(), rc (not returned to caller) = 0\n"), std::string::npos);
  EXPECT_NE(t.find("Insufficent memory, NEW() failed.\n"), std::string::npos);
  EXPECT_NE(t.find("Exit CLinkedList::addTail(), rc = 102\n  m_pHead: 0x"), std::string::npos);
  /* remove(NULL) writes both of its lines, neighbours as 0. */
  EXPECT_NE(t.find("Enter CLinkedList::remove() - 0x"), std::string::npos);
  EXPECT_NE(t.find("  pData              : 0\n"), std::string::npos);
  EXPECT_NE(t.find("Exit CLinkedList::remove(), pNext = 0\n"), std::string::npos);
  EXPECT_NE(t.find("Exit CLinkedList::getCount(), count = 1\n"), std::string::npos);
  EXPECT_NE(t.find("Exit CLinkedList::~CLinkedList(), rc (not returned to caller) = 0\n"), std::string::npos);
}

TEST_F(LinkedListTrace, SilentWithTheClassOff) {
  // Tracing is on, but for another class, so the silence comes from the class selection and not
  // from a trace that was never started.
  startTrace("API");
  CLinkedList<Rec> l;
  l.addTail(rec(1), 0);
  l.freeAll();
  EXPECT_EQ(trace().find("CLinkedList"), std::string::npos);
}

TEST(FirstFailureRc, KeepsTheFirstNonZeroCode) {
  struct Case {
    std::vector<int> codes;
    int held;
  };
  // In {3, 0, 4} the 3 stays: a later 0 does not reset the code, and the 4 comes too late.
  const Case cases[] = {{{0, 5, 7}, 5}, {{0, 0}, 0}, {{3, 0, 4}, 3}};
  for (const Case& c : cases) {
    CFirstFailureRc rc = 0;
    for (int v : c.codes) rc = v;
    EXPECT_EQ((int)rc, c.held);
  }
  CFirstFailureRc a = 0, b = 9;
  // a still holds 0, so it takes the 9 from b; the 1 that follows is ignored.
  a = b;
  a = 1;
  EXPECT_EQ((int)a, 9);
}

}  // namespace
