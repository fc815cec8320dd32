/* Object utilities against the real storage library: queries, batched
   inactivation and deletion, renaming, server-log messages, filespaces. */
#include "agents/common/aqelutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "agents/common/kyxrecs.h"
#include "util_repo.h"

namespace {

using agttest::apiText;
using utiltest::catalogText;

// The helpers below query under this filespace alone, so objects that a test puts under another
// name are neither listed nor counted by them.
const char kFs[] = "/ora";

// The tests store objects, run a utility through the session in handle, and then ask the server
// again with versions() instead of relying on the utility's own count. Faults are planned between
// the two, after the list has been filled, so that they hit the call under test and not the
// preparation.
class UtilTest : public utiltest::UtilRepo {
 protected:
  // The memset matters because the structure is a plain local: without it the queries would get
  // whatever the stack held as their date.
  nfDate noDate() {
    nfDate d;
    memset(&d, 0, sizeof d);
    return d;
  }
  /* ll -> state of every version under kFs, from the server. */
  std::multimap<std::string, int> versions() {
    CLinkedList<S_qryRespBackupData> list;
    // A buffer of its own keeps the fixture's msg intact, so a test may call versions() before or
    // after it checks the text left by the utility.
    char m[1024];
    // The return code is dropped on purpose of the result's shape: when nothing is found the list
    // stays empty and so does the map. QEL_ANY_MATCH brings in inactive versions too, which is why
    // a multimap is needed: a name stored twice appears twice, once active and once inactive,
    // under a key such as "/h" + "/a" = "/h/a".
    qryBackupObjects(st, handle, QEL_ANY_MATCH, noDate(), name(kFs, "/*", "*"), nullptr, nullptr,
                     list, m);
    std::multimap<std::string, int> out;
    for (S_qryRespBackupData* e = list.getFirst(); e; e = list.getNext(e))
      out.insert({std::string(e->objName.hl) + e->objName.ll, e->objState});
    return out;
  }
  // Fills the list with the active versions only. A failed ASSERT leaves just this helper, not the
  // calling test, so callers whose later steps depend on the number of elements check getCount()
  // themselves.
  void fill(CLinkedList<S_qryRespBackupData>& list, const char* hl = "/*") {
    ASSERT_EQ(qryBackupObjects(st, handle, QEL_ACTIVE, noDate(), name(kFs, hl, "*"), nullptr,
                               nullptr, list, msg),
              0)
        << msg;
  }
  // The same query for the agent's record type; the type of the list chooses the overload of the
  // utility, and the two overloads do not behave alike in every operation tested below.
  void fill(CLinkedList<KYXS_qryRespBackupData>& list, const char* hl = "/*") {
    ASSERT_EQ(qryBackupObjects(st, handle, QEL_ACTIVE, noDate(), name(kFs, hl, "*"), nullptr,
                               nullptr, list, msg),
              0)
        << msg;
  }
};

/* ---- queries ---- */

TEST_F(UtilTest, BackupQueriesFillTheCallersList) {
  store(kFs, "/h", "/a");
  store(kFs, "/h", "/b");
  store(kFs, "/h", "/a"); /* a second version: the first becomes inactive */

  CLinkedList<S_qryARespBackupData> active;
  EXPECT_EQ(qryActiveBackupObjects(st, handle, name(kFs, "/h", "*"), nullptr, active, msg), 0);
  EXPECT_EQ(active.getCount(), 2u);

  CLinkedList<S_qryRespBackupData> all;
  EXPECT_EQ(qryBackupObjects(st, handle, QEL_ANY_MATCH, noDate(), name(kFs, "/h", "*"), nullptr,
                             nullptr, all, msg),
            0);
  // Three versions for two names: the inactive /a, the newer /a and /b. The active query above
  // sees two of them.
  EXPECT_EQ(all.getCount(), 3u);
  EXPECT_STREQ(msg, "");

  /* The agent's records, on a session of the query's own. */
  CLinkedList<KYXS_qryRespBackupData> kyx;
  int cancel = 0;
  // Handle 0 makes the query sign on for itself. The single session-start text in the activity log
  // below is the proof, since the earlier queries on the fixture's handle wrote none.
  EXPECT_EQ(qryBackupObjects(st, 0, QEL_ACTIVE, noDate(), name(kFs, "/h", "/b"), nullptr, &cancel,
                             kyx, msg),
            0);
  ASSERT_EQ(kyx.getCount(), 1u);
  EXPECT_STREQ(kyx.getFirst()->objName.ll, "/b");
  EXPECT_EQ(kyx.getFirst()->objState, QEL_ACTIVE);
  EXPECT_EQ(activity(), std::vector<std::string>{catalogText(591)});
}

TEST_F(UtilTest, QueriesThatFindNothing) {
  store(kFs, "/h", "/a");
  CLinkedList<S_qryRespBackupData> list;
  fill(list);
  // The list has to hold one element before the fruitless query. A check on the total count would
  // then see 1 and report success, whereas the query must judge by what it added itself and return
  // 112.
  ASSERT_EQ(list.getCount(), 1u);
  /* Elements already in the list do not count as found. */
  EXPECT_EQ(qryBackupObjects(st, handle, QEL_ACTIVE, noDate(), name(kFs, "/none", "*"), nullptr,
                             nullptr, list, msg),
            112);
  EXPECT_EQ(list.getCount(), 1u);
  /* An unknown filespace: the server's 124 is "no match". */
  EXPECT_EQ(qryBackupObjects(st, handle, QEL_ACTIVE, noDate(), name("/nofs", "/*", "*"), nullptr,
                             nullptr, list, msg),
            112);
  char fs[] = "/nofs", type[] = "ORACLE";
  CLinkedList<S_qryRespFSData> fsl;
  // A filespace query has its own code for "nothing found", 113 and not 112, and it leaves the
  // server's text in msg.
  EXPECT_EQ(qryFilespaces(st, handle, 0, fs, type, nullptr, fsl, msg, 1), 113);
  EXPECT_STREQ(msg, apiText(QEL_RC_NO_MATCH).c_str());
}

TEST_F(UtilTest, CancelledBeforeTheStartTouchesNothing) {
  store(kFs, "/h", "/a");
  int cancel = 1;
  // The old text is there to show that msg is cleared even when the cancel flag stops the query
  // before it does any work.
  strcpy(msg, "old text");
  CLinkedList<S_qryRespBackupData> list;
  EXPECT_EQ(qryBackupObjects(st, handle, QEL_ACTIVE, noDate(), name(kFs, "/*", "*"), nullptr,
                             &cancel, list, msg),
            415);
  EXPECT_EQ(list.getCount(), 0u);
  EXPECT_STREQ(msg, "");
  /* The agent-record form still opens and closes its own session. */
  CLinkedList<KYXS_qryRespBackupData> kyx;
  EXPECT_EQ(qryBackupObjects(st, 0, QEL_ACTIVE, noDate(), name(kFs, "/*", "*"), nullptr, &cancel,
                             kyx, msg),
            415);
  EXPECT_EQ(kyx.getCount(), 0u);
  EXPECT_EQ(activity(), std::vector<std::string>{catalogText(591)});
  /* A flag value other than 1 stops the work without reporting a cancel. */
  cancel = 2;
  EXPECT_EQ(qryBackupObjects(st, handle, QEL_ACTIVE, noDate(), name(kFs, "/*", "*"), nullptr,
                             &cancel, list, msg),
            0);
}

TEST_F(UtilTest, AFailedReadKeepsItsTextWhenTheEndFailsToo) {
  store(kFs, "/h", "/a");
  // A plan line names the API function, the number of the call that is to fail and the code to
  // return. Here the first read gives 2016 and the end of the query 2031; the text expected below
  // belongs to 2016, so the clean-up must not overwrite the first failure.
  faultPlan("qelGetNextQObj 1 2016\nqelEndQuery 1 2031\n");
  CLinkedList<S_qryRespBackupData> list;
  EXPECT_EQ(qryBackupObjects(st, handle, QEL_ACTIVE, noDate(), name(kFs, "/*", "*"), nullptr,
                             nullptr, list, msg),
            418);
  EXPECT_STREQ(msg, apiText(QEL_RC_OUT_OF_SEQUENCE).c_str());
  /* A failing end after a good walk: 418 with the end's text. */
  faultPlan("qelEndQuery 1 2031\n");
  EXPECT_EQ(qryBackupObjects(st, handle, QEL_ACTIVE, noDate(), name(kFs, "/*", "*"), nullptr,
                             nullptr, list, msg),
            418);
  // The element read before the failing end stays in the list, so 418 does not imply an empty
  // list. The earlier query added nothing because its first read had already failed.
  EXPECT_EQ(list.getCount(), 1u);
  EXPECT_STREQ(msg, apiText(QEL_RC_REPOSITORY_IO).c_str());
}

TEST_F(UtilTest, FilespacesMatchPatternAndType) {
  // Three entries are there to be left out under some condition: /ORA3 differs in case, /ora4 has
  // another type, and /xora matches only a pattern that begins with a wildcard.
  struct Fs {
    const char* name;
    const char* type;
  } spaces[] = {{"/ora1", "ORACLE"}, {"/ora2", "ORACLE"}, {"/ORA3", "ORACLE"},
                {"/ora4", "FILE"},   {"/xora", "ORACLE"}};
  for (const Fs& f : spaces) {
    qelFSAttr attr;
    memset(&attr, 0, sizeof attr);
    ASSERT_EQ(registerFs(st, msg, handle, const_cast<char*>(f.name), const_cast<char*>(f.type),
                         attr),
              0);
  }
  // The expected names are in byte order, in which capitals come first: /ORA3 stands before /ora1
  // because 'O' is 0x4F and 'o' is 0x6F. A new row must keep to that order or the comparison
  // fails.
  struct Case {
    const char* pattern;
    int caseSensitive;
    std::vector<std::string> found;
  } cases[] = {
      {"/ora*", 1, {"/ora1", "/ora2"}},
      {"/ora*", 0, {"/ORA3", "/ora1", "/ora2"}},
      {"/ora1", 1, {"/ora1"}},
      {"*ora*", 1, {"/ora1", "/ora2", "/xora"}},
  };
  for (const Case& c : cases) {
    CLinkedList<S_qryRespFSData> list;
    char pattern[64], type[] = "ORACLE";
    snprintf(pattern, sizeof pattern, "%s", c.pattern);
    EXPECT_EQ(qryFilespaces(st, handle, 0, pattern, type, nullptr, list, msg, c.caseSensitive), 0)
        << c.pattern;
    std::vector<std::string> names;
    for (S_qryRespFSData* e = list.getFirst(); e; e = list.getNext(e)) names.push_back(e->fsName);
    // Sorting frees the comparison from the order in which the server returns the filespaces.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.found) << c.pattern << " " << c.caseSensitive;
  }
  /* Nothing of the type: no match. */
  CLinkedList<S_qryRespFSData> list;
  // The name exists, but with type FILE, so it is the type alone that makes this query end without
  // a match.
  char pattern[] = "/ora4", type[] = "ORACLE";
  EXPECT_EQ(qryFilespaces(st, handle, 0, pattern, type, nullptr, list, msg, 1), 113);
}

TEST(AqelCompare, RestoreOrderAndObjectId) {
  // The five words are compared from index 0 on, and the first difference decides: {1,5,0,0,0}
  // beats {1,4,9,9,9} at index 1. The last row needs an unsigned comparison, because 0xFFFFFFFF -
  // 1 read as a signed number is -2 and would turn the order round.
  struct Case {
    dsUint32_t a[5], b[5];
    int expected;
  } cases[] = {
      {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 0},
      {{1, 5, 0, 0, 0}, {1, 4, 9, 9, 9}, 1},
      {{1, 4, 0, 0, 0}, {1, 5, 0, 0, 0}, -1},
      {{0, 0, 0, 0, 0xFFFFFFFFu}, {0, 0, 0, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    S_qryRespBackupData x, y;
    KYXS_qryRespBackupData kx, ky;
    memset(&x, 0, sizeof x);
    memset(&y, 0, sizeof y);
    memset(&kx, 0, sizeof kx);
    memset(&ky, 0, sizeof ky);
    memcpy(x.restoreOrderExt, c.a, sizeof c.a);
    memcpy(y.restoreOrderExt, c.b, sizeof c.b);
    memcpy(kx.restoreOrderExt, c.a, sizeof c.a);
    memcpy(ky.restoreOrderExt, c.b, sizeof c.b);
    EXPECT_EQ(compareRestoreOrder(&x, &y), c.expected);
    // The operands are swapped, hence the negated expectation; this checks the agent records and
    // the symmetry of the result in one go.
    EXPECT_EQ(compareRestoreOrder(&ky, &kx), -c.expected);
    S_qryRespBackupData* px = &x;
    S_qryRespBackupData* py = &y;
    // This form receives pointers to pointers, as a qsort comparison does when the array holds
    // record pointers.
    EXPECT_EQ(compareRestoreOrderP(&px, &py), c.expected);
  }
  S_qryRespBackupData x, y;
  memset(&x, 0, sizeof x);
  memset(&y, 0, sizeof y);
  // The high word comes first: {1, 0} is 4294967296 and {0, 0xFFFFFFFF} is 4294967295, so the
  // identifier with the smaller low word is the larger one.
  x.objId = {1, 0};
  y.objId = {0, 0xFFFFFFFFu};
  EXPECT_EQ(compareObjId(&x, &y), 1);
  EXPECT_EQ(compareObjId(&y, &x), -1);
  EXPECT_EQ(compareObjId(&x, &x), 0);
  KYXS_qryRespBackupData kx, ky;
  memset(&kx, 0, sizeof kx);
  memset(&ky, 0, sizeof ky);
  kx.objId = {0, 7};
  ky.objId = {1, 0};
  EXPECT_EQ(compareObjId(&kx, &ky), -1);
}

/* ---- inactivation and deletion ---- */

TEST_F(UtilTest, EmptyOrInactiveListsNeedNoServer) {
  /* Any session query or transaction would fail. */
  faultPlan("qelQuerySessInfo * 2031\nqelBeginTxn * 2031\n");
  CLinkedList<S_qryRespBackupData> empty;
  // The count starts at 99 to show that the routine itself sets it to 0, even when there is
  // nothing to do.
  unsigned n = 99;
  EXPECT_EQ(inactivateBackupObjects(st, handle, nullptr, empty, n, msg, 0), 0);
  EXPECT_EQ(n, 0u);
  n = 99;
  EXPECT_EQ(deleteBackupObjects(st, handle, nullptr, empty, n, msg), 0);
  EXPECT_EQ(n, 0u);
  S_qryRespBackupData inactive;
  memset(&inactive, 0, sizeof inactive);
  inactive.objState = QEL_INACTIVE;
  empty.addTail(inactive, 0);
  empty.addTail(inactive, 0);
  // Two inactive records make the list non-empty, yet the call must end with 0 under a plan that
  // fails each session query and transaction start. The state therefore has to be looked at before
  // the server is asked for anything.
  EXPECT_EQ(inactivateBackupObjects(st, handle, nullptr, empty, n, msg, 1), 0);
  EXPECT_STREQ(msg, "");
}

TEST_F(UtilTest, InactivationWalksInTheAskedDirection) {
  for (const char* ll : {"/a", "/b", "/c"}) store(kFs, "/h", ll);
  /* The first object the server sees is refused; the others are done. */
  struct Case {
    // The refused object shows the direction. The list runs /a, /b, /c, so refusing the first
    // deletion keeps /a active on a forward walk and /c on a backward one.
    int backwards;
    const char* kept;
  } cases[] = {{0, "/h/a"}, {1, "/h/c"}};
  for (const Case& c : cases) {
    CLinkedList<S_qryRespBackupData> list;
    fill(list);
    ASSERT_EQ(list.getCount(), 3u);
    // The second round depends on call 1 meaning the first deletion after this plan is set, not
    // the first of the process, as the round before has already made its deletions.
    faultPlan("qelDeleteObj 1 157\n");
    unsigned n = 0;
    EXPECT_EQ(inactivateBackupObjects(st, handle, nullptr, list, n, msg, c.backwards), 0);
    // A refusal with 157 is forgiven: the return code is 0, and a caller learns of the object left
    // behind from the count, 2 of 3, and from msg.
    EXPECT_EQ(n, 2u);
    EXPECT_STREQ(msg, apiText(QEL_RC_WILL_NOT_TAKE).c_str());
    std::multimap<std::string, int> v = versions();
    for (const char* ll : {"/h/a", "/h/b", "/h/c"}) {
      bool active = false;
      // One active version under the name is enough. The second round also finds the inactive
      // versions that the first one left under the same names.
      for (auto r = v.equal_range(ll); r.first != r.second; ++r.first)
        active = active || r.first->second == QEL_ACTIVE;
      EXPECT_EQ(active, strcmp(ll, c.kept) == 0) << ll << " backwards " << c.backwards;
    }
    /* Back to three active objects. */
    faultPlan("");
    // Storing replaces the object that was kept as well, so each name again has exactly one active
    // version for the next fill().
    for (const char* ll : {"/a", "/b", "/c"}) store(kFs, "/h", ll);
  }
}

TEST_F(UtilTest, AgentRecordInactivationAbortsOnARefusal) {
  for (const char* ll : {"/a", "/b", "/c"}) store(kFs, "/h", ll);
  CLinkedList<KYXS_qryRespBackupData> list;
  fill(list);
  faultPlan("qelDeleteObj 2 157\n");
  unsigned n = 0;
  // Unlike the API-record form above, this overload gives up the whole transaction on a refusal.
  // The first object had been accepted before the second was refused, yet the count is 0 and all
  // three are still active.
  EXPECT_EQ(inactivateBackupObjects(st, handle, nullptr, list, n, msg, 0), 1304);
  EXPECT_EQ(n, 0u);
  EXPECT_STREQ(msg, apiText(QEL_RC_WILL_NOT_TAKE).c_str());
  for (const auto& v : versions()) EXPECT_EQ(v.second, QEL_ACTIVE) << v.first;
  EXPECT_EQ(list.getCount(), 3u);
}

TEST_F(UtilTest, DeletionGoesOnAfterARefusedObject) {
  for (const char* ll : {"/1", "/2", "/3", "/4", "/5"}) store(kFs, "/h", ll);
  CLinkedList<KYXS_qryRespBackupData> list;
  fill(list);
  faultPlan("qelDeleteObj 3 157\n");
  unsigned n = 0;
  EXPECT_EQ(deleteBackupObjects(st, handle, nullptr, list, n, msg), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(msg, apiText(QEL_RC_WILL_NOT_TAKE).c_str());
  std::multimap<std::string, int> v = versions();
  // versions() also lists inactive objects, so a size of 1 shows that the other four are gone and
  // not merely inactivated.
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v.begin()->first, "/h/3");
}

TEST_F(UtilTest, TransactionEnds) {
  store(kFs, "/h", "/a");
  store(kFs, "/h", "/b");
  // A row gives the faults, the return code, the count and the text. In the fourth row the first
  // object is deleted and the second refused, but the transaction then fails to end, so the count
  // is 0 and not 1, and the text of the end replaces that of the refusal.
  struct Case {
    const char* plan;
    int rc;
    unsigned count;
    short text; /* code whose text msg holds, 0 for "" */
  } cases[] = {
      /* 2302 with reason 3 counts as a good end. */
      {"qelEndTxn 1 2302 3\n", 0, 2, 0},
      /* A refused start ends the walk. */
      {"qelBeginTxn 1 157\n", 1304, 0, QEL_RC_WILL_NOT_TAKE},
      /* The call's failure is kept over the end's. */
      {"qelDeleteObj 1 2031\nqelEndTxn 1 2302 2306\n", 418, 0, QEL_RC_REPOSITORY_IO},
      /* After a forgiven refusal a failing end reports its own text. */
      {"qelDeleteObj 2 157\nqelEndTxn 1 2302 2306\n", 418, 0, QEL_REASON_REFUSED},
      {"qelQuerySessInfo 1 2031\n", 418, 0, QEL_RC_REPOSITORY_IO},
  };
  for (const Case& c : cases) {
    CLinkedList<S_qryRespBackupData> list;
    fill(list);
    faultPlan(c.plan);
    unsigned n = 0;
    EXPECT_EQ(deleteBackupObjects(st, handle, nullptr, list, n, msg), c.rc) << c.plan;
    EXPECT_EQ(n, c.count) << c.plan;
    EXPECT_STREQ(msg, c.text ? apiText(c.text).c_str() : "") << c.plan;
    faultPlan("");
    // Only a row with a successful end needs its objects stored again; after the others both are
    // still there. Should a version have survived, the new store makes it inactive, and fill()
    // asks for active ones, so the next row starts from two records either way.
    if (c.count) {
      store(kFs, "/h", "/a");
      store(kFs, "/h", "/b");
    }
  }
}

TEST_F(UtilTest, CancelledWalksReport415) {
  store(kFs, "/h", "/a");
  CLinkedList<S_qryRespBackupData> list;
  fill(list);
  int cancel = 1;
  unsigned n = 5;
  EXPECT_EQ(deleteBackupObjects(st, handle, &cancel, list, n, msg), 415);
  EXPECT_EQ(inactivateBackupObjects(st, handle, &cancel, list, n, msg, 0), 415);
  // The count was 5 before the calls, so a cancelled walk also resets it instead of leaving the
  // caller's old value.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(versions().size(), 1u);
}

/* ---- renaming and size update ---- */

TEST_F(UtilTest, TemporaryObjectsGetTheirFinalNames) {
  const char* stamp = ".20240101120000ABCDEFGH";
  for (const char* base : {"/m1", "/m2", "/d1", "/d2"}) {
    // A temporary name carries the 23-character stamp at the end of its high-level part: 13
    // characters of prefix, 3 of base and 23 of stamp make 39. Cutting the stamp leaves 16, for
    // example "/abcdefghijkl/m1".
    std::string hl = std::string("/abcdefghijkl") + base + stamp;
    store(kFs, hl.c_str(), base);
  }
  CLinkedList<KYXS_qryRespBackupData> meta, data;
  fill(meta, "/abcdefghijkl/m*");
  fill(data, "/abcdefghijkl/d*");
  ASSERT_EQ(meta.getCount(), 2u);
  ASSERT_EQ(data.getCount(), 2u);
  // The order is checked because the refusal planned below strikes the first rename, and the test
  // expects that to be m2, the last element of the list.
  ASSERT_STREQ(meta.getLast()->objName.ll, "/m2");
  /* The first rename the server sees (m2) is refused; its transaction still
     commits, so it counts. */
  faultPlan("qelRenameObj 1 2034\n");
  S_qelObjName obj;
  memset(&obj, 0, sizeof obj);
  unsigned n = 1;
  renameBackupObjects(st, handle, obj, meta, data, n, msg);
  // The count is added to, not reset: 1 before the call plus four objects, with the refused m2
  // among them.
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(msg, apiText(QEL_RC_OBJ_EXISTS).c_str());
  // The name structure was zeroed before the call and is filled by it; it holds a data object's
  // temporary name, stamp included, not the final one.
  EXPECT_STREQ(obj.ll, "/d2");
  EXPECT_EQ(std::string(obj.hl), std::string("/abcdefghijkl/d2") + stamp);

  std::multimap<std::string, int> v = versions();
  EXPECT_EQ(v.count(std::string("/abcdefghijkl/m2") + stamp + "/m2"), 1u);
  /* 39 characters of high-level name: the first 16 stay. */
  for (const char* ll : {"/m1", "/d1", "/d2"})
    EXPECT_EQ(v.count(std::string("/abcdefghijkl") + ll + ll), 1u) << ll;
  std::vector<std::string> log = activity();
  ASSERT_EQ(log.size(), 4u);
  // The log has a line for m2 although its rename was refused, in keeping with the count. The name
  // in it is filespace, high-level and low-level part put together.
  EXPECT_EQ(log[0], "KQU0480I The temporary object /ora/abcdefghijkl/m2" + std::string(stamp) +
                        "/m2 has been renamed to its final name.");
}

TEST_F(UtilTest, RenameOfEmptyListsAndSizeUpdate) {
  faultPlan("qelBeginTxn * 2031\n");
  CLinkedList<KYXS_qryRespBackupData> meta, data;
  S_qelObjName obj = name("/x", "/y", "/z");
  unsigned n = 3;
  renameBackupObjects(st, handle, obj, meta, data, n, msg);
  // The plan would fail any transaction start, so the unchanged count, the empty text and the
  // untouched name show that empty lists end before one is begun.
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(msg, "");
  EXPECT_STREQ(obj.hl, "/y");

  faultPlan("");
  store(kFs, "/h", "/a");
  S_qelObjName a = name(kFs, "/h", "/a");
  ObjAttr attr;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = ObjAttrVersion;
  attr.sizeEstimate = {0, 4096};
  unsigned count = 0;
  updateSizeBackupObject(st, handle, a, attr, count, msg);
  EXPECT_STREQ(msg, "");
  S_qelObjName none = name(kFs, "/h", "/none");
  updateSizeBackupObject(st, handle, none, attr, count, msg);
  // The outcome is read from msg: empty after the update of the existing object, the server's
  // no-match text for the missing one.
  EXPECT_STREQ(msg, apiText(QEL_RC_NO_MATCH).c_str());
}

/* ---- server log and filespaces ---- */

TEST_F(UtilTest, MessagesReachTheServerLog) {
  // The server log may already hold events, so the checks below count from here.
  size_t before = events().size();
  EXPECT_EQ(writeAqelServerLog(st, msg, handle, 2503, "/fs", "/hl", "/ll"), 0);
  EXPECT_EQ(writeAqelServerLog(st, msg, handle, 591), 0);
  EXPECT_EQ(writeAqelServerLog(st, msg, handle, 9999), 0);
  std::vector<agttest::Event> ev = events();
  ASSERT_EQ(ev.size(), before + 3);
  // The identifier is "KQU" and the number padded to four digits, so 591 becomes KQU0591. An
  // unknown number such as 9999 is still logged, with a substitute text and severity 0, and the
  // call returns 0.
  struct Expect {
    int severity;
    const char* id;
    std::string message;
  } expect[] = {
      {2, "KQU2503", "The object /fs/hl/ll already exists on the server."},
      {0, "KQU0591", "A session with the storage server has been started."},
      {0, "KQU9999", "Unable to  retrieve message from catalog\n"},
  };
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(ev[before + i].severity, expect[i].severity) << i;
    EXPECT_EQ(ev[before + i].msgid, expect[i].id) << i;
    EXPECT_EQ(ev[before + i].message, expect[i].message) << i;
  }
  /* Without a session the routine signs on and off around the event. */
  EXPECT_EQ(writeAqelServerLog(st, msg, 0, 592), 0);
  ev = events();
  ASSERT_EQ(ev.size(), before + 4);
  EXPECT_EQ(ev.back().severity, 1);
  EXPECT_EQ(activity(), std::vector<std::string>{catalogText(591)});
}

TEST_F(UtilTest, CachedMessagesStayUntilTheServerTakesThem) {
  CLinkedList<s_aqelMsgList> cache;
  EXPECT_EQ(writeCachedMsgs(st, msg, handle, &cache), 0);
  EXPECT_EQ(cacheMsgForAqelServerLog(&cache, 286, "MC1"), 0);
  EXPECT_EQ(cacheMsgForAqelServerLog(&cache, 592), 0);
  EXPECT_EQ(cacheMsgForAqelServerLog(&cache, 287, 5), 0);
  size_t before = events().size();
  // Only the second event is refused. The first has left the cache by then, while 592 and the
  // message behind it stay in their order. The retry needs no new plan, because the next event is
  // already call 3.
  faultPlan("qelLogEventEx 2 2041\n");
  EXPECT_EQ(writeCachedMsgs(st, msg, handle, &cache), 418);
  EXPECT_STREQ(msg, apiText(QEL_RC_EVENTLOG_REFUSED).c_str());
  ASSERT_EQ(cache.getCount(), 2u);
  EXPECT_EQ(cache.getFirst()->msgNum, 592);
  // The text is complete in the cache, with its inserts filled in, before a session is needed.
  EXPECT_EQ(std::string(cache.getFirst()->msgText), catalogText(592));
  EXPECT_EQ(cache.getLast()->msgNum, 287);
  EXPECT_EQ(writeCachedMsgs(st, msg, handle, &cache), 0);
  EXPECT_EQ(cache.getCount(), 0u);
  std::vector<agttest::Event> ev = events();
  // Three events for three messages: the one sent before the failure is not sent again by the
  // retry.
  ASSERT_EQ(ev.size(), before + 3);
  EXPECT_EQ(ev[before].message, "Deleting the policy of management class MC1.");
  EXPECT_EQ(ev[before + 1].msgid, "KQU0592");
  EXPECT_EQ(ev[before + 1].severity, 1);
  EXPECT_EQ(ev[before + 2].message, "Deleting the policy ended with return code 5.");
}

TEST_F(UtilTest, FilespaceRegistrationAndDates) {
  qelFSAttr attr;
  memset(&attr, 0, sizeof attr);
  // The information is four bytes without a terminator, so the length field decides how much the
  // server stores.
  attr.unixFSAttr.fsInfoLength = 4;
  memcpy(attr.unixFSAttr.fsInfo, "info", 4);
  char fs[] = "/newfs", type[] = "ORACLE";
  EXPECT_EQ(registerFs(st, msg, handle, fs, type, attr), 0);
  strcpy(msg, "untouched");
  EXPECT_EQ(registerFs(st, msg, handle, fs, type, attr), 0);
  // Registering an existing filespace counts as success and does not touch msg, so the earlier
  // text must survive.
  EXPECT_STREQ(msg, "untouched");
  agttest::Filespace f = filespace("/newfs");
  EXPECT_TRUE(f.found);
  EXPECT_EQ(f.type, "ORACLE");
  EXPECT_EQ(f.info, "info");

  /* An action of both bits: refused before any session or call. */
  EXPECT_EQ(updateFsBackupDate(st, msg, 0, fs, attr, 24), 419);
  EXPECT_TRUE(activity().empty());
  // The value 24 refused above is 16 + 8; each bit alone is accepted. The first call uses the
  // fixture's session and the second, with handle 0, its own, which explains the single
  // session-start text.
  EXPECT_EQ(updateFsBackupDate(st, msg, handle, fs, attr, 16), 0);
  EXPECT_EQ(updateFsBackupDate(st, msg, 0, fs, attr, 8), 0);
  EXPECT_EQ(activity(), std::vector<std::string>{catalogText(591)});
  char none[] = "/nofs";
  EXPECT_EQ(updateFsBackupDate(st, msg, handle, none, attr, 8), 418);
  EXPECT_STREQ(msg, apiText(QEL_RC_FS_NOT_FOUND).c_str());
}

}  // namespace
