/* Storage-server object utilities: queries, batched inactivation and
   deletion, renaming, size update, server-log messages and filespaces. */
#include "agents/common/aqelutil.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/common/actlog.h"
#include "agents/common/aqelcomm.h"
#include "agents/common/dqelapi.h"
#include "agents/common/fmtutil.h"
#include "agents/common/kyxtrace.h"
#include "common/nls/nlsinsert.h"
#include "common/string/strfn.h"
#include "common/string/token.h"
#include "common/ut/numfmt.h"

namespace {

const dsInt16_t kRefused = QEL_RC_WILL_NOT_TAKE; /* 157 */
// An end-of-transaction reply with this reason counts as success, both beside return code 0 and
// beside QEL_RC_CHECK_REASON. With any other non-zero reason the transaction is treated as failed.
const dsUint16_t kReasonAccepted = 3;

// Null strings reach the %s conversions of the traces through this helper, because passing a null
// pointer to %s is undefined.
const char* showText(const char* s) { return s ? s : charNullString; }

/* The caller's message buffer, or a scratch one when it gave none. */
struct MsgBuf {
  // A caller that does give a buffer must provide AQEL_MSG_SIZE bytes, since the text routines
  // write up to that size without knowing the real length.
  char scratch[AQEL_MSG_SIZE];
  char* p;
  // p may point into this same object, so a MsgBuf has to stay a plain local: a copy would keep
  // pointing at the scratch array of the original. Only the scratch array is cleared here; a
  // caller's buffer keeps its old contents until a routine clears it or writes a failure text.
  explicit MsgBuf(char* msg) : p(msg ? msg : scratch) { scratch[0] = '\0'; }
};

/* The API's text of rc into dst (AQEL_MSG_SIZE bytes). */
void apiText(DBaseApiStatus* status, dsUint32_t handle, dsInt16_t rc, char* dst) {
  // Clearing first leaves an empty string, not stale bytes, if the API writes nothing for this
  // code.
  dst[0] = '\0';
  gQelApiObjP->AgtQelRCMsg(status, handle, rc, dst, AQEL_MSG_SIZE, nullptr);
}

/* The caller's session, or one of this call's own when the caller passes
   handle 0; end() ends an own session. */
struct CallSession {
  // There is no destructor, so whoever builds a CallSession has to reach end() on its way out. Use
  // the handle member afterwards, not the qelHandle argument, which is still 0 when the session is
  // the call's own.
  CallSession(DBaseApiStatus* st, dsUint32_t qelHandle, int* f)
      : status(st), flag(f), handle(qelHandle), own(qelHandle == 0) {
    if (own) {
      KYXTRACE(TR_GENERAL, "Need a new connection to VYR server.\n");
      // The two zeros ask for the logon's default duration and interval, so a call made with
      // handle 0 can wait through the logon retries before it does any work.
      handle = openAqelComm(status, 0, 0, flag);
    }
  }
  // A session handed in by the caller is left open, because the caller may go on using it.
  // Anything that still needs the handle, such as fetching the text of a failure, has to happen
  // before this call.
  void end() {
    if (own && handle != 0) closeAqelComm(status, handle, flag);
  }
  DBaseApiStatus* status;
  int* flag;
  dsUint32_t handle;
  bool own;
};

/* Traces the outcome of the API call `call` (its name in the trace); a
   failure's text goes to msg and gives AQEL_RC_API_FAILED. */
int callOutcome(DBaseApiStatus* status, dsUint32_t handle, dsInt16_t c, const char* call,
                char* msg) {
  // msg is written only on failure; on success the caller's buffer stays as it was.
  if (c == 0) {
    KYXTRACE(TR_GENERAL, "%s() was successful.\n", call);
    return 0;
  }
  apiText(status, handle, c, msg);
  KYXTRACE(TR_GENERAL, "%s() failed, rc = %d, msg = %s\n", call, (int)c, msg);
  return AQEL_RC_API_FAILED;
}

/* ---------------------------------------------------------------- */
/* Query walk                                                        */
/* ---------------------------------------------------------------- */

struct QuerySpec {
  const char* name;    /* routine, for the trace */
  qelQueryType type;
  // Points to the request structure that belongs to type. It is passed on untyped, so the two must
  // be set together, and the structure has to live until the query has ended.
  void* record;
  // The code returned when nothing was found. It also selects the wording of the trace, filespaces
  // or backup objects.
  int noMatch;         /* 112 or 113 */
};

// runQuery calls traceRecord with its Resp type, so overload resolution picks the layout. A new
// kind of query needs an overload of its own here before the template compiles for it.
void traceRecord(const S_qryARespBackupData& r) {
  KYXTRACE(TR_GENERAL, "Found active backup object:\n  fs:%s\n  hl:%s\n  ll:%s\n",
           r.objName.fs, r.objName.hl, r.objName.ll);
}
void traceRecord(const S_qryRespBackupData& r) {
  KYXTRACE(TR_GENERAL,
           "Found backup object:\n  fs:%s\n  hl:%s\n  ll:%s\n  objId:%u %u\n  objState:%d\n",
           r.objName.fs, r.objName.hl, r.objName.ll, r.objId.hi, r.objId.lo, (int)r.objState);
}
void traceRecord(const S_qryRespFSData& r) {
  KYXTRACE(TR_GENERAL, "Found filespace:\n  fsName:%s\n  fsType:%s\n", r.fsName, r.fsType);
}

/* Runs one query and hands every record that arrives to take, which
   returns 0 or the code that ends the walk. */
template <typename Resp, typename List, typename Take>
int runQuery(const QuerySpec& q, DBaseApiStatus* status, dsUint32_t handle, const int* flag,
             dsUint16_t respVersion, List& list, char* msg, Take take) {
  // The list may already hold records from an earlier query. Whether this query found anything is
  // therefore judged by growth: with 3 entries on arrival and 3 at the end the result is the
  // no-match code, although the list is not empty.
  const unsigned atEntry = list.getCount();
  msg[0] = '\0';
  int result = 0;
  bool open = false;

  // The flag is only read here, never set; it is read again before each API step so that a
  // cancellation raised elsewhere takes effect between two records. Cancelled on entry, the
  // routine makes no query call at all.
  if (*flag == 0) {
    KYXTRACE(TR_GENERAL, "%s: calling QELBEGINQUERY(), type %d\n", q.name, (int)q.type);
    dsInt16_t c = gQelApiObjP->dqelBeginQuery(status, handle, q.type, q.record);
    if (c != 0) {
      apiText(status, handle, c, msg);
      // An unknown filespace is an ordinary empty answer, not an API failure, so it is mapped to
      // the caller's no-match code. The API's text is left in msg all the same.
      result = c == QEL_RC_FS_NOT_FOUND ? q.noMatch : AQEL_RC_API_FAILED;
      KYXTRACE(TR_GENERAL, "QELBEGINQUERY() failed, rc = %d, msg = %s\n", (int)c, msg);
    } else {
      // From here on the query has to be ended, whatever happens in the fetch loop; the end call
      // below depends on this and not on result.
      open = true;
      if (*flag == 0) {
        Resp resp;
        memset(&resp, 0, sizeof resp);
        // The API writes each record into this one structure, so take must copy what it wants to
        // keep before the next fetch overwrites it.
        resp.stVersion = respVersion;
        DataBlk blk = dataBlkOver(&resp, sizeof resp);
        while (result == 0 && *flag == 0) {
          /* A record counts only when this call delivered one. */
          blk.numBytes = 0;
          c = gQelApiObjP->dqelGetNextQObj(status, handle, &blk);
          KYXTRACE(TR_GENERAL, "QELGETNEXTQOBJ() rc = %d, numBytes = %u\n", (int)c, blk.numBytes);
          if (c == QEL_RC_MORE_DATA || c == QEL_RC_FINISHED) {
            // The finishing call may itself deliver a last record, so the data is handled first
            // and QEL_RC_FINISHED is tested afterwards. The other order would lose that record.
            if (blk.numBytes > 0) {
              traceRecord(resp);
              // A non-zero code from take, for instance when a list node could not be added, stops
              // the loop through its condition. Records added before that remain in the list.
              result = take(resp);
            }
            if (c == QEL_RC_FINISHED) break;
          } else {
            apiText(status, handle, c, msg);
            result = (c == QEL_RC_FS_NOT_FOUND || c == QEL_RC_NO_MATCH) ? q.noMatch
                                                                        : AQEL_RC_API_FAILED;
            KYXTRACE(TR_GENERAL, "QELGETNEXTQOBJ() failed, rc = %d, msg = %s\n", (int)c, msg);
            break;
          }
        }
      }
    }
  }

  // This also catches records that arrived but were all turned down by take, as qryFilespaces does
  // with names that don't match. The flag is tested so that a cancelled query which had found
  // nothing yet is not reported as a missing match.
  if (*flag == 0 && result == 0 && list.getCount() <= atEntry) {
    if (q.noMatch == AQEL_RC_NO_MATCH_FS)
      KYXTRACE(TR_GENERAL, "No matching filespaces found.\n");
    else
      KYXTRACE(TR_GENERAL, "No matching backup objects found.\n");
    result = q.noMatch;
  }
  if (open) {
    dsInt16_t c = gQelApiObjP->dqelEndQuery(status, handle);
    if (c != 0) {
      // The text goes to a buffer of its own because msg may already describe an earlier failure,
      // and the first failure is the one the caller gets. Only when the walk had gone well so far
      // do the text and code of the failed end call become the result.
      char text[AQEL_MSG_SIZE];
      apiText(status, handle, c, text);
      KYXTRACE(TR_GENERAL, "QELENDQUERY() failed, rc = %d, msg = %s\n", (int)c, text);
      if (result == 0) {
        snprintf(msg, AQEL_MSG_SIZE, "%s", text);
        result = AQEL_RC_API_FAILED;
      }
    }
  }
  // Only the value 1 becomes AQEL_RC_CANCELLED, and only when there is no earlier error; other
  // non-zero values stop the walk without changing the result. Records fetched before the
  // cancellation stay in the list.
  if (*flag == 1 && result == 0) result = AQEL_RC_CANCELLED;
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d, msg = %s, count = %u\n", q.name, result, msg,
           list.getCount());
  return result;
}

// The request keeps the pointers name and owner and does not copy the strings, so both must
// outlive the query. The callers pass the address of their own by-value objName, which lasts until
// they return.
void fillBackupQuery(qryBackupData& q, S_qelObjName* name, char* owner, dsUint8_t objState,
                     const nfDate& pit) {
  memset(&q, 0, sizeof q);
  q.stVersion = qryBackupDataVersion;
  q.objName = name;
  q.owner = owner;
  q.objState = objState;
  q.pitDate.year = GetTwo(pit.year);
  q.pitDate.month = pit.month;
  q.pitDate.day = pit.day;
  q.pitDate.hour = pit.hour;
  q.pitDate.minute = pit.minute;
  q.pitDate.second = pit.second;
}

void traceBackupQueryEntry(const char* name, dsUint32_t handle, dsUint8_t objState,
                           const nfDate& pit, const S_qelObjName& objName, const char* owner,
                           unsigned count) {
  KYXTRACE(TR_GENERAL,
           "Enter %s\n  qelHandle: %u\n  objState : %d\n  queryPit : %u-%02u-%02u "
           "%02u:%02u:%02u\n  fs       : %s\n  hl       : %s\n  ll       : %s\n"
           "  owner    : %s\n  count    : %u\n",
           name, handle, (int)objState, (unsigned)GetTwo(pit.year), (unsigned)pit.month,
           (unsigned)pit.day, (unsigned)pit.hour, (unsigned)pit.minute, (unsigned)pit.second,
           objName.fs, objName.hl, objName.ll, showText(owner), count);
}

/* ---------------------------------------------------------------- */
/* Comparisons                                                       */
/* ---------------------------------------------------------------- */

template <typename T>
int restoreOrderOf(T* a, T* b) {
  // The key is 20 bytes, compared as five numbers from index 0 upwards, and the first difference
  // decides. {1, 9, 0, 0, 0} against {2, 0, 0, 0, 0} gives -1, because the 9 is never looked at. A
  // null element, or an element compared with itself, gives 0.
  static const char kName[] = "compareRestoreOrder()";
  if (TR_SORTLINKEDLIST) {
    KYXTRACE(TR_SORTLINKEDLIST, "Enter %s\n  sortElement1: %#lx\n  sortElement2: %#lx\n", kName,
             KYX_LL_ADDR(a), KYX_LL_ADDR(b));
    if (a) trPrintStr(reinterpret_cast<unsigned char*>(a->restoreOrderExt), 20, CF_HEX);
    if (b) trPrintStr(reinterpret_cast<unsigned char*>(b->restoreOrderExt), 20, CF_HEX);
  }
  int rc = 0;
  if (a != b && a && b) {
    for (int i = 0; i < 5 && rc == 0; i++) {
      if (a->restoreOrderExt[i] > b->restoreOrderExt[i]) rc = 1;
      else if (a->restoreOrderExt[i] < b->restoreOrderExt[i]) rc = -1;
    }
  }
  KYXTRACE(TR_SORTLINKEDLIST, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

// Orders records by their object id as one 64-bit number with hi as the upper half. Id 1/0 (hi/lo)
// therefore sorts after 0/4294967295. A null element on either side compares as equal.
template <typename T>
int objIdOrderOf(T* a, T* b) {
  static const char kName[] = "compareObjId()";
  if (TR_SORTLINKEDLIST) {
    KYXTRACE(TR_SORTLINKEDLIST, "Enter %s\n  sortElement1: %#lx\n  sortElement2: %#lx\n", kName,
             KYX_LL_ADDR(a), KYX_LL_ADDR(b));
    if (a) trPrintStr(reinterpret_cast<unsigned char*>(&a->objId), 8, CF_HEX);
    if (b) trPrintStr(reinterpret_cast<unsigned char*>(&b->objId), 8, CF_HEX);
  }
  int rc = 0;
  if (a != b && a && b) {
    // The cast has to come before the shift, since shifting a 32-bit value by 32 places is
    // undefined.
    const uint64_t x = ((uint64_t)a->objId.hi << 32) | a->objId.lo;
    const uint64_t y = ((uint64_t)b->objId.hi << 32) | b->objId.lo;
    // The result comes from comparisons and not from a subtraction, whose 64-bit difference could
    // change its sign when cut to int.
    rc = x > y ? 1 : (x < y ? -1 : 0);
  }
  KYXTRACE(TR_SORTLINKEDLIST, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

/* ---------------------------------------------------------------- */
/* Batched inactivation and deletion                                 */
/* ---------------------------------------------------------------- */

enum WalkMode { WALK_INACTIVATE, WALK_DELETE };

// The fixed behaviour of one public routine, handed to the shared walk. mode selects both the
// records that are touched and how they are named to the server; the two switches cover the
// differences between the routines in handling a refusal and in tracing.
struct WalkSpec {
  const char* name;
  WalkMode mode;
  // When false, a refusal aborts the transaction and ends the walk with AQEL_RC_TXN_REFUSED.
  bool forgiving; /* a refused call ends its transaction with a commit */
  bool traceVote; /* "Aborting"/"Commiting" lines */
};

/* The delete information of one record; name is the scratch name of agent
   records. */
void fillDelInfo(qelDelInfo& info, S_qryRespBackupData& rec, S_qelObjName&, WalkMode mode) {
  // Inactivation names the object and its copy group, while deletion gives the object id, so it
  // reaches exactly one stored version. info is read as one or the other member, which is why
  // delType in walkTxns is derived from the same mode. For these API records objNameP points
  // straight into the list element.
  memset(&info, 0, sizeof info);
  if (mode == WALK_INACTIVATE) {
    info.backInfo.stVersion = delInfoVersion;
    info.backInfo.objNameP = &rec.objName;
    info.backInfo.copyGroup = rec.copyGroup;
  } else {
    info.backIDInfo.stVersion = delInfoVersion;
    info.backIDInfo.objId = rec.objId;
  }
}
// Agent records hold their names as separate strings that may be null, so for inactivation the
// name is first converted into the API's layout. info then points at name, which is why the caller
// supplies that storage: a local here would be gone before the delete call reads it.
void fillDelInfo(qelDelInfo& info, KYXS_qryRespBackupData& rec, S_qelObjName& name,
                 WalkMode mode) {
  memset(&info, 0, sizeof info);
  if (mode == WALK_INACTIVATE) {
    CopyKyxObjNameToApiObjName(&name, &rec.objName);
    info.backInfo.stVersion = delInfoVersion;
    info.backInfo.objNameP = &name;
    info.backInfo.copyGroup = rec.copyGroup;
  } else {
    info.backIDInfo.stVersion = delInfoVersion;
    info.backIDInfo.objId = rec.objId;
  }
}

// These overloads let the shared walk trace both record kinds. The API record holds its names in
// place, whereas an agent record's pointers may be null and go through showText.
const char* fsOf(const S_qryRespBackupData& r) { return r.objName.fs; }
const char* hlOf(const S_qryRespBackupData& r) { return r.objName.hl; }
const char* llOf(const S_qryRespBackupData& r) { return r.objName.ll; }
const char* fsOf(const KYXS_qryRespBackupData& r) { return showText(r.objName.fs); }
const char* hlOf(const KYXS_qryRespBackupData& r) { return showText(r.objName.hl); }
const char* llOf(const KYXS_qryRespBackupData& r) { return showText(r.objName.ll); }

// Asks the server for its limit of objects in one transaction and turns it into the walk's
// threshold. The limit is written even when the call fails, so it may be used only after a return
// of 0.
dsInt16_t querySessionLimit(DBaseApiStatus* status, dsUint32_t handle, dsUint16_t& limit) {
  ApiSessInfo info;
  memset(&info, 0, sizeof info);
  info.stVersion = ApiSessInfoVersion;
  dsInt16_t c = gQelApiObjP->dqelQuerySessInfo(status, handle, &info);
  /* One call fewer than the server allows; 0 allowed means no limit. */
  limit = (dsUint16_t)(info.maxObjPerTxn - 1);
  KYXTRACE(TR_GENERAL, "QELQUERYSESSINFO() rc = %d, maxObjPerTxn = %u\n", (int)c,
           (unsigned)info.maxObjPerTxn);
  return c;
}

/* The transactions over the records from start in the walking direction. */
template <typename T>
int walkTxns(const WalkSpec& w, DBaseApiStatus* status, dsUint32_t handle, const int* flag,
             CLinkedList<T>& list, T* start, bool backwards, dsUint16_t limit, unsigned& counter,
             char* msg) {
  // With a limit of 255 and 600 active records the walk makes transactions of 255, 255 and 90
  // calls. A failure in the second leaves the first one committed, and counter then says 255, so
  // the caller can tell how much was done despite the error code.
  int rc = 0;
  bool open = false;
  unsigned numTxnObjs = 0;
  // Declared outside the loop body because the delete information of agent records points into it
  // during the API call. It is refilled for each record that is inactivated.
  S_qelObjName scratch;
  const qelDelType delType = w.mode == WALK_INACTIVATE ? dtBackup : dtBackupID;

  for (T* e = start; e;) {
    // Tells a transaction begun for this record from one carried over, so that a cancellation
    // which came in during the begin call keeps the first delete from being sent.
    bool justStarted = false;
    if (!open) {
      dsInt16_t c = gQelApiObjP->dqelBeginTxn(status, handle);
      numTxnObjs = 0;
      if (c != 0) {
        apiText(status, handle, c, msg);
        // A refusal at this point ends the walk even for a forgiving routine, because no
        // transaction exists that could be committed.
        rc = c == kRefused ? AQEL_RC_TXN_REFUSED : AQEL_RC_API_FAILED;
        KYXTRACE(TR_GENERAL, "QELBEGINTXN() failed, rc = %d, msg = %s\n", (int)c, msg);
      } else {
        open = true;
        justStarted = true;
      }
    }
    if (open) {
      bool skip = false;
      if (justStarted && *flag != 0) {
        skip = true;
      } else if (w.mode == WALK_INACTIVATE && e->objState != QEL_ACTIVE) {
        KYXTRACE(TR_GENERAL, "Skipping backup object in state %d: %s%s%s\n", (int)e->objState,
                 fsOf(*e), hlOf(*e), llOf(*e));
        skip = true;
      }
      if (!skip) {
        qelDelInfo info;
        fillDelInfo(info, *e, scratch, w.mode);
        KYXTRACE(TR_GENERAL, "Calling QELDELETEOBJ(), type %d: %s%s%s objId %u %u\n",
                 (int)delType, fsOf(*e), hlOf(*e), llOf(*e), e->objId.hi, e->objId.lo);
        dsInt16_t c = gQelApiObjP->dqelDeleteObj(status, handle, delType, info);
        if (c != 0) {
          apiText(status, handle, c, msg);
          rc = c == kRefused ? AQEL_RC_TXN_REFUSED : AQEL_RC_API_FAILED;
          KYXTRACE(TR_GENERAL, "QELDELETEOBJ() failed, rc = %d, msg = %s\n", (int)c, msg);
        } else {
          // Counts only accepted calls, so a refused object is never part of the total added after
          // the commit.
          numTxnObjs++;
        }
      }
    }

    // Fetched before the transaction is ended, because the absence of a next record is one of the
    // reasons to end it. Without that test the last, partly filled transaction would stay open.
    T* next = backwards ? list.getPrevious(e) : list.getNext(e);
    /* Any non-zero flag ends the transaction, so none is left open. */
    if (open && (!next || numTxnObjs >= limit || *flag != 0 || rc != 0)) {
      KYXTRACE(TR_GENERAL,
               "Transaction state:\n  maxObjPerTxn - 1: %u\n  more records    : %s\n"
               "  cancelled       : %d\n  numTxnObjs      : %u\n  rc              : %d\n",
               (unsigned)limit, next ? "True" : "False", *flag, numTxnObjs, rc);
      if (rc == AQEL_RC_TXN_REFUSED) {
        // Clearing rc here, before the vote is chosen, is what turns the refusal into a commit and
        // lets the walk go on. If the third call of a transaction is refused, the two accepted
        // ones are committed, counter grows by 2, and the next record opens a new transaction. The
        // refused record is not tried again.
        if (w.forgiving)
          rc = 0; /* msg keeps the text of the refusal */
        else
          KYXTRACE(TR_GENERAL, "Either data or meta object inactivation has failed.\n");
      }
      // Decided only after the refusal has been dealt with, since it depends on the final rc. A
      // cancellation discards just the calls of the current transaction; those committed before
      // remain.
      const dsUint8_t vote = (*flag != 0 || rc != 0) ? QEL_VOTE_ABORT : QEL_VOTE_COMMIT;
      if (w.traceVote) {
        if (vote == QEL_VOTE_ABORT)
          KYXTRACE(TR_GENERAL, "Aborting the aqel transaction.\n");
        else
          KYXTRACE(TR_GENERAL, "Commiting the aqel transaction.\n");
      }
      dsUint16_t reason = 0;
      dsInt16_t c = gQelApiObjP->dqelEndTxn(status, handle, vote, &reason);
      KYXTRACE(TR_GENERAL, "QELENDTXN() vote %d, rc = %d, reason = %u\n", (int)vote, (int)c,
               (unsigned)reason);
      if ((c == 0 && (reason == 0 || reason == kReasonAccepted)) ||
          (c == QEL_RC_CHECK_REASON && reason == kReasonAccepted)) {
        // An abort can end successfully too, but its calls have no effect, so they are left out of
        // the count.
        if (vote == QEL_VOTE_COMMIT) counter += numTxnObjs;
      } else {
        // With QEL_RC_CHECK_REASON the return code only points to the reason, so the reason is
        // what gets explained to the caller.
        const dsInt16_t failed = c == QEL_RC_CHECK_REASON ? (dsInt16_t)reason : c;
        char text[AQEL_MSG_SIZE];
        apiText(status, handle, failed, text);
        KYXTRACE(TR_GENERAL, "QELENDTXN() failed, rc = %d, msg = %s\n", (int)failed, text);
        // After an abort rc already holds the cause, and a failure of the end call must not
        // replace its text. When a commit fails, its own text is reported and the transaction's
        // calls are not added to counter.
        if (rc == 0) {
          snprintf(msg, AQEL_MSG_SIZE, "%s", text);
          rc = AQEL_RC_API_FAILED;
        }
      }
      open = false;
      // The count starts afresh even if the end call failed, so nothing from this transaction is
      // added to the next one.
      numTxnObjs = 0;
    }
    if (*flag != 0 || rc != 0 || !next) break;
    e = next;
  }
  return rc;
}

// Common exit of the walks: it traces the outcome and puts an error before a cancellation, so a
// walk that failed and was then cancelled still returns the failure.
int finishWalk(const char* name, const int* flag, int rc, const char* msg, unsigned counter) {
  int result = (*flag == 1 && rc == 0) ? AQEL_RC_CANCELLED : rc;
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d, msg = %s, count = %u\n", name, result, msg, counter);
  return result;
}

// Shared body of both inactivateBackupObjects overloads. It looks for at least one active record
// before it asks the server anything, then passes the list to walkTxns. An empty list, or one
// without active records, returns 0 with numInactivated 0 and makes no API call.
template <typename T>
int inactivate(const WalkSpec& w, DBaseApiStatus* status, dsUint32_t handle, int* cancelledP,
               CLinkedList<T>& list, unsigned& numInactivated, char* msgP, int bDoBackwards) {
  int localFlag = 0;
  const int* flag = cancelledP ? cancelledP : &localFlag;
  MsgBuf m(msgP);
  char* msg = m.p;
  msg[0] = '\0';
  numInactivated = 0;
  // Only the value 1 selects the walk from the last record to the first; any other value walks
  // forwards.
  const bool backwards = bDoBackwards == 1;
  KYXTRACE(TR_GENERAL, "Enter %s\n  qelHandle   : %u\n  bDoBackwards: %d\n  count       : %u\n",
           w.name, handle, bDoBackwards, list.getCount());

  T* start = backwards ? list.getLast() : list.getFirst();
  bool active = false;
  if (*flag == 0) {
    // The search stops at the first active record, as one is enough to make the session query and
    // the transactions worthwhile. walkTxns tests the state again for each record.
    for (T* e = start; e && *flag == 0; e = backwards ? list.getPrevious(e) : list.getNext(e))
      if (e->objState == QEL_ACTIVE) {
        active = true;
        break;
      }
  }
  // One exit serves both cases: finishWalk returns AQEL_RC_CANCELLED for a flag of 1 and 0 for an
  // empty list.
  if (*flag != 0 || !start) return finishWalk(w.name, flag, 0, msg, numInactivated);
  if (!active) {
    KYXTRACE(TR_GENERAL,
             "Skipping all inactivation(s) because there are no active backup object(s).\n");
    return finishWalk(w.name, flag, 0, msg, numInactivated);
  }
  dsUint16_t limit = 0;
  dsInt16_t c = querySessionLimit(status, handle, limit);
  if (c != 0) {
    apiText(status, handle, c, msg);
    return finishWalk(w.name, flag, AQEL_RC_API_FAILED, msg, numInactivated);
  }
  // The session query takes a round trip, during which the work may have been cancelled; testing
  // again avoids opening a transaction only to abort it.
  if (*flag != 0) return finishWalk(w.name, flag, 0, msg, numInactivated);
  int rc = walkTxns(w, status, handle, flag, list, start, backwards, limit, numInactivated, msg);
  return finishWalk(w.name, flag, rc, msg, numInactivated);
}

// Shared body of both deleteBackupObjects overloads. Unlike inactivation it does not search for
// active records and always walks forwards. numDeleted is set to 0 at the start, so it describes
// this call alone.
template <typename T>
int removeAll(const WalkSpec& w, DBaseApiStatus* status, dsUint32_t handle, int* cancelledP,
              CLinkedList<T>& list, unsigned& numDeleted, char* msgP) {
  int localFlag = 0;
  const int* flag = cancelledP ? cancelledP : &localFlag;
  MsgBuf m(msgP);
  char* msg = m.p;
  msg[0] = '\0';
  numDeleted = 0;
  KYXTRACE(TR_GENERAL, "Enter %s\n  qelHandle: %u\n  count    : %u\n", w.name, handle,
           list.getCount());
  if (*flag != 0) return finishWalk(w.name, flag, 0, msg, numDeleted);
  dsUint16_t limit = 0;
  // An empty list needs no limit, so the server is not asked and the call returns 0 just below.
  if (list.getCount() > 0) {
    dsInt16_t c = querySessionLimit(status, handle, limit);
    if (c != 0) {
      apiText(status, handle, c, msg);
      return finishWalk(w.name, flag, AQEL_RC_API_FAILED, msg, numDeleted);
    }
  }
  T* start = list.getFirst();
  if (*flag != 0 || !start) return finishWalk(w.name, flag, 0, msg, numDeleted);
  int rc = walkTxns(w, status, handle, flag, list, start, false, limit, numDeleted, msg);
  return finishWalk(w.name, flag, rc, msg, numDeleted);
}

/* ---------------------------------------------------------------- */
/* Server log                                                        */
/* ---------------------------------------------------------------- */

/* "KQU" and the four-digit form of the message number. */
void messageId(int msgNum, char (&id)[8]) {
  char* num = nullptr;
  // The cast keeps the low 16 bits, so 65541 would be written as 5. The text is allocated by the
  // catalog routine and may stay null if the catalog gives nothing, in which case the id is just
  // "KQU".
  nlsprintf(num, 6, (int)(dsUint16_t)msgNum);
  /* The field holds 7 characters; a longer number text is cut. */
  snprintf(id, sizeof id, "KQU%s", num ? num : "");
  free(num);
}

/* Severity from the last character of the text's first word; message is the
   rest after that word and one blank. text is changed (the blank after the
   first word becomes the terminator). */
void splitCatalogText(char* text, dsUint32_t& severity, char*& message) {
  char* save = nullptr;
  char* word = StrTok(text, " ", &save);
  // Empty text, or text made up of blanks, has no first word. It is passed on whole with the
  // information severity.
  if (!word) {
    severity = logSevInfo;
    message = text;
    return;
  }
  const size_t n = strlen(word);
  // "ABC0123E Disk full" has the first word "ABC0123E", whose final E gives logSevError, and the
  // message becomes "Disk full". A word ending in anything but S, E or W counts as information.
  switch (n ? word[n - 1] : '\0') {
    case 'S': severity = logSevSevere; break;
    case 'E': severity = logSevError; break;
    case 'W': severity = logSevWarning; break;
    default: severity = logSevInfo; break;
  }
  // When the text is a single word, the message is the empty string at its end and not a null
  // pointer.
  message = save ? save : word + n;
}

/* Event record of one message; the message points into text. */
void fillEvent(qelLogExIn_t& in, int msgNum, char* text, char* fallback) {
  // The record is cleared for each message, so a caller can use one structure for a whole list
  // without carrying over fields. text must be writable and has to live until the event was sent,
  // because in.message points into it and is not a copy.
  memset(&in, 0, sizeof in);
  char id[8];
  messageId(msgNum, id);
  memcpy(in.szMessageID, id, sizeof in.szMessageID);
  in.logType = logServer;
  if (text) {
    splitCatalogText(text, in.severity, in.message);
  } else {
    KYXTRACE(TR_GENERAL, "Unable to retrieve message from catalog.\n");
    in.severity = logSevInfo;
    in.message = fallback;
  }
}

}  // namespace

/* ---------------------------------------------------------------- */
/* Queries                                                           */
/* ---------------------------------------------------------------- */

int qryActiveBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, S_qelObjName objName,
                           int* cancelledP, CLinkedList<S_qryARespBackupData>& aqelInfoList,
                           char* msg) {
  // The records are stored in the list exactly as the API delivers them. objName was passed by
  // value, so the request can point at it without touching the caller's name.
  static const char kName[] = "qryActiveBackupObjects()";
  int localFlag = 0;
  const int* flag = cancelledP ? cancelledP : &localFlag;
  MsgBuf m(msg);
  KYXTRACE(TR_GENERAL,
           "Enter %s\n  qelHandle: %u\n  fs       : %s\n  hl       : %s\n  ll       : %s\n"
           "  count    : %u\n",
           kName, qelHandle, objName.fs, objName.hl, objName.ll, aqelInfoList.getCount());
  qryABackupData query;
  memset(&query, 0, sizeof query);
  query.stVersion = qryABackupDataVersion;
  query.objName = &objName;
  QuerySpec q = {kName, qtBackupActive, &query, AQEL_RC_NO_MATCH_OBJ};
  return runQuery<S_qryARespBackupData>(
      q, status, qelHandle, flag, qryARespBackupDataVersion, aqelInfoList, m.p,
      [&](const S_qryARespBackupData& r) { return aqelInfoList.addTail(r, 0); });
}

// This overload stores the API records as they are and needs a session from the caller. The
// overload for agent records converts each one and can sign on by itself.
int qryBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, dsUint8_t objState,
                     nfDate queryPit, S_qelObjName objName, char* owner, int* cancelledP,
                     CLinkedList<S_qryRespBackupData>& aqelInfoList, char* msg) {
  static const char kName[] = "qryBackupObjects()";
  int localFlag = 0;
  const int* flag = cancelledP ? cancelledP : &localFlag;
  MsgBuf m(msg);
  traceBackupQueryEntry(kName, qelHandle, objState, queryPit, objName, owner,
                        aqelInfoList.getCount());
  qryBackupData query;
  fillBackupQuery(query, &objName, owner, objState, queryPit);
  QuerySpec q = {kName, qtBackup, &query, AQEL_RC_NO_MATCH_OBJ};
  return runQuery<S_qryRespBackupData>(
      q, status, qelHandle, flag, qryRespBackupDataVersion, aqelInfoList, m.p,
      [&](const S_qryRespBackupData& r) { return aqelInfoList.addTail(r, 0); });
}

// Here the records are converted to the agent's own form, whose names are heap strings. That calls
// for the free routine on the list and for careful ownership when a record can't be added. With
// handle 0 a session is opened for this one query and ended before the return.
int qryBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, dsUint8_t objState,
                     nfDate queryPit, S_qelObjName objName, char* owner, int* cancelledP,
                     CLinkedList<KYXS_qryRespBackupData>& aqelInfoList, char* msg) {
  static const char kName[] = "qryBackupObjects(kyx)";
  // Installed before the first record is added, so that the strings are released with their
  // elements whichever way the list is emptied later.
  aqelInfoList.setFreeRtn(Free_kyx_qryRespBackupData);
  int sessionFlag = 0;
  // Without a flag from the caller, the walk watches the one the logon sets, so a logon that was
  // cancelled also keeps the query from starting.
  const int* flag = cancelledP ? cancelledP : &sessionFlag;
  MsgBuf m(msg);
  traceBackupQueryEntry(kName, qelHandle, objState, queryPit, objName, owner,
                        aqelInfoList.getCount());

  CallSession session(status, qelHandle, &sessionFlag);
  const dsUint32_t handle = session.handle;
  qryBackupData query;
  fillBackupQuery(query, &objName, owner, objState, queryPit);
  QuerySpec q = {kName, qtBackup, &query, AQEL_RC_NO_MATCH_OBJ};
  int rc = runQuery<S_qryRespBackupData>(
      q, status, handle, flag, qryRespBackupDataVersion, aqelInfoList, m.p,
      [&](S_qryRespBackupData& r) {
        KYXS_qryRespBackupData rec;
        // The copy routine reports success with 1, not 0. The cast is there because both returns
        // of the lambda must deduce the same type, int.
        if (CopyApiQryRespBackupData(&rec, &r) != 1) return (int)AQEL_RC_NO_MEMORY;
        int addRc = aqelInfoList.addTail(rec, 0);
        /* Without a node the copy's heap strings are still ours. */
        if (addRc != 0) Free_kyx_qryRespBackupData(rec);
        return addRc;
      });
  /* A logon that gave no session leaves nothing to end. */
  session.end();
  return rc;
}

// The server is asked broadly and the answer is filtered here by type and name pattern. If each
// filespace it reports is filtered out, the list does not grow and the result is
// AQEL_RC_NO_MATCH_FS, just as if the server had none.
int qryFilespaces(DBaseApiStatus* status, dsUint32_t qelHandle, dsUint8_t objState, char* fsName,
                  char* fsType, int* cancelledP, CLinkedList<S_qryRespFSData>& aqelInfoList,
                  char* msg, int caseSensitive) {
  static const char kName[] = "qryFilespaces()";
  int localFlag = 0;
  const int* flag = cancelledP ? cancelledP : &localFlag;
  MsgBuf m(msg);
  KYXTRACE(TR_GENERAL,
           "Enter %s\n  qelHandle    : %u\n  objState     : %d\n  fsName       : %s\n"
           "  fsType       : %s\n  caseSensitive: %d\n  count        : %u\n",
           kName, qelHandle, (int)objState, showText(fsName), showText(fsType), caseSensitive,
           aqelInfoList.getCount());
  // A writable array, because the request's fsName takes a pointer to non-const char. It must stay
  // alive until runQuery returns.
  char all[] = "*";
  qryFSData query;
  memset(&query, 0, sizeof query);
  query.stVersion = qryFSDataVersion;
  // A name with a wildcard is not sent to the server: for "/db*" all filespaces are requested and
  // the pattern is applied to each reply. A name without an asterisk is sent as it is, which keeps
  // the answer short.
  query.fsName = StrStr(fsName, "*") ? all : fsName;
  QuerySpec q = {kName, qtFilespace, &query, AQEL_RC_NO_MATCH_FS};
  return runQuery<S_qryRespFSData>(
      q, status, qelHandle, flag, qryRespFSDataVersion, aqelInfoList, m.p,
      [&](const S_qryRespFSData& r) {
        if (StrCmp(r.fsType, fsType) == 0 && patternMatch(fsName, r.fsName, caseSensitive) == 1)
          return aqelInfoList.addTail(r, 0);
        KYXTRACE(TR_GENERAL,
                 "Ignoring non-matching filespace.\n  qryRespFSData.fsName:%s\n"
                 "  qryRespFSData.fsType:%s\n",
                 r.fsName, r.fsType);
        // Returning 0 tells the walk to continue; a non-zero value would end the query at the
        // first filespace that doesn't match.
        return 0;
      });
}

// These wrappers give each record type a function with a fixed signature, which can be handed to a
// sort as a plain comparison function.
int compareRestoreOrder(S_qryRespBackupData* a, S_qryRespBackupData* b) {
  return restoreOrderOf(a, b);
}
int compareRestoreOrder(KYXS_qryRespBackupData* a, KYXS_qryRespBackupData* b) {
  return restoreOrderOf(a, b);
}
// For sorting arrays of pointers to records. The outer pointers are dereferenced without a test
// and must be valid; the records they lead to may be null and then compare as equal.
int compareRestoreOrderP(S_qryRespBackupData** a, S_qryRespBackupData** b) {
  return restoreOrderOf(*a, *b);
}
int compareRestoreOrderP(KYXS_qryRespBackupData** a, KYXS_qryRespBackupData** b) {
  return restoreOrderOf(*a, *b);
}
int compareObjId(S_qryRespBackupData* a, S_qryRespBackupData* b) { return objIdOrderOf(a, b); }
int compareObjId(KYXS_qryRespBackupData* a, KYXS_qryRespBackupData* b) {
  return objIdOrderOf(a, b);
}

/* ---------------------------------------------------------------- */
/* Inactivation and deletion                                         */
/* ---------------------------------------------------------------- */

int inactivateBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, int* cancelledP,
                            CLinkedList<S_qryRespBackupData>& aqelInfoList,
                            unsigned& numInactivated, char* msg, int bDoBackwards) {
  // A refused object does not stop this version: the walk continues, and a return of 0 can come
  // with the refusal's text in msg and a count below the number of active records.
  static const WalkSpec w = {"inactivateBackupObjects()", WALK_INACTIVATE, true, false};
  return inactivate(w, status, qelHandle, cancelledP, aqelInfoList, numInactivated, msg,
                    bDoBackwards);
}

int inactivateBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, int* cancelledP,
                            CLinkedList<KYXS_qryRespBackupData>& aqelInfoList,
                            unsigned& numInactivated, char* msg, int bDoBackwards) {
  // Here a refusal is final: the current transaction is aborted and AQEL_RC_TXN_REFUSED returned,
  // so the objects of one transaction are inactivated together or not at all. Transactions
  // committed earlier in the walk are not undone.
  static const WalkSpec w = {"inactivateBackupObjects(kyx)", WALK_INACTIVATE, false, true};
  aqelInfoList.setFreeRtn(Free_kyx_qryRespBackupData);
  return inactivate(w, status, qelHandle, cancelledP, aqelInfoList, numInactivated, msg,
                    bDoBackwards);
}

int deleteBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, int* cancelledP,
                        CLinkedList<S_qryRespBackupData>& aqelInfoList, unsigned& numDeleted,
                        char* msg) {
  // Deletion goes by object id, so active and inactive versions in the list are removed alike. A
  // refused object is passed over, which makes numDeleted the figure to compare with the list's
  // count.
  static const WalkSpec w = {"deleteBackupObjects()", WALK_DELETE, true, false};
  return removeAll(w, status, qelHandle, cancelledP, aqelInfoList, numDeleted, msg);
}

int deleteBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, int* cancelledP,
                        CLinkedList<KYXS_qryRespBackupData>& aqelInfoList, unsigned& numDeleted,
                        char* msg) {
  static const WalkSpec w = {"deleteBackupObjects(kyx)", WALK_DELETE, true, false};
  return removeAll(w, status, qelHandle, cancelledP, aqelInfoList, numDeleted, msg);
}

/* ---------------------------------------------------------------- */
/* Renaming and size update                                          */
/* ---------------------------------------------------------------- */

namespace {

// Renames one object in a transaction of its own, so the records don't share one outcome. objName
// is the caller's and is overwritten with the names of the record; meta affects only the trace
// wording.
void renameOne(DBaseApiStatus* status, dsUint32_t handle, S_qelObjName& objName,
               KYXS_qryRespBackupData& r, bool meta, unsigned& numRenamed, char* msg) {
  // Tested before the transaction begins, so that this early return leaves nothing open at the
  // server.
  if (!r.objName.hl) {
    /* No high-level name: nothing to drop the suffix from. */
    KYXTRACE(TR_PCM, "Skipping a backup object without a high-level name.\n");
    return;
  }
  if (gQelApiObjP->dqelBeginTxn(status, handle) != 0) return;

  qelRenameOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = qelRenameOutVersion;
  qelRenameIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = qelRenameInVersion;
  in.qelHandle = handle;
  in.repository = QEL_REPOS_BACKUP;
  // in refers to objName and does not copy it, so the names filled in below are the ones the
  // rename call sees.
  in.objNameP = &objName;

  if (r.objName.fs) snprintf(objName.fs, sizeof objName.fs, "%s", r.objName.fs);
  snprintf(objName.hl, sizeof objName.hl, "%s", r.objName.hl);
  if (r.objName.ll) snprintf(objName.ll, sizeof objName.ll, "%s", r.objName.ll);
  objName.objType = r.objName.objType;
  in.merge = 1;

  snprintf(in.newLl, sizeof in.newLl, "%s", r.objName.ll ? r.objName.ll : "");
  /* The name without its temporary suffix; a shorter name is kept whole. */
  const size_t hlLen = strlen(r.objName.hl);
  // With a suffix length of 4, "/full_tmp" (9 characters) would keep 5 and become "/full". The
  // comparison protects the unsigned subtraction, which would wrap to a huge value for a name
  // shorter than the suffix. A name of exactly the suffix length becomes empty.
  const size_t keep = hlLen >= AQEL_TEMP_HL_SUFFIX ? hlLen - AQEL_TEMP_HL_SUFFIX : hlLen;
  // The precision of %.*s is an int, so keep is limited to the size of the field before the cast.
  snprintf(in.newHl, sizeof in.newHl, "%.*s", (int)(keep < sizeof in.newHl ? keep : sizeof in.newHl - 1),
           r.objName.hl);
  KYXTRACE(TR_PCM,
           "qelRenameIn:\n  stVersion : %u\n  qelHandle : %u\n  repository: %u\n"
           "  objName   : %s%s%s (type %u)\n  newHl     : %s\n  newLl     : %s\n"
           "  merge     : %u\n  objId     : %u %u\n",
           (unsigned)in.stVersion, in.qelHandle, (unsigned)in.repository, objName.fs, objName.hl,
           objName.ll, (unsigned)objName.objType, in.newHl, in.newLl, in.merge, in.objId.hi,
           in.objId.lo);

  dsInt16_t c = gQelApiObjP->dqelRenameObj(status, &in, &out);
  if (c != 0) {
    apiText(status, handle, c, msg);
    KYXTRACE(TR_PCM, "QELRENAMOBJ() failed, rc = %d, msg = %s\n", (int)c, msg);
  } else if (meta) {
    KYXTRACE(TR_PCM, "QELRENAMOBJ() of meta object was successful.\n");
  } else {
    KYXTRACE(TR_PCM, "QELRENAMOBJ() of data object was successful.\n");
  }

  KYXTRACE(TR_PCM, "Commiting the aqel transaction.\n");
  dsUint16_t reason = 0;
  c = gQelApiObjP->dqelEndTxn(status, handle, QEL_VOTE_COMMIT, &reason);
  if ((c == 0 && (reason == 0 || reason == kReasonAccepted)) ||
      (c == QEL_RC_CHECK_REASON && reason == kReasonAccepted)) {
    if (logClass) logClass->LogActivityLog(480, objName.fs, objName.hl, objName.ll);
    numRenamed++;
    KYXTRACE(TR_PCM, "Temp object renamed fs=<%s> hl=<%s> ll=<%s>.\n", objName.fs, objName.hl,
             objName.ll);
  } else {
    apiText(status, handle, c == QEL_RC_CHECK_REASON ? (dsInt16_t)reason : c, msg);
    KYXTRACE(TR_PCM, "QELENDTXN() failed, rc = %d, reason = %u, msg = %s\n", (int)c,
             (unsigned)reason, msg);
  }
}

}  // namespace

// Handles the meta objects first, from the last to the first, and then the data objects from the
// first to the last. numRenamed is only added to and never reset, so the caller sets its starting
// value. Nothing is returned, and msg holds the text of the latest failure, which later records
// may overwrite.
void renameBackupObjects(DBaseApiStatus* status, dsUint32_t qelHandle, S_qelObjName& objName,
                         CLinkedList<KYXS_qryRespBackupData>& aqelInfoList,
                         CLinkedList<KYXS_qryRespBackupData>& dataInfoList,
                         unsigned& numRenamed, char* msg) {
  static const char kName[] = "renameBackupObjects()";
  MsgBuf m(msg);
  KYXTRACE(TR_PCM, "Enter %s\n", kName);
  KYXTRACE(TR_PCM, "check aqelInfoList.getCount.\n");
  if (aqelInfoList.getCount() > 0) {
    for (KYXS_qryRespBackupData* r = aqelInfoList.getLast(); r; r = aqelInfoList.getPrevious(r)) {
      renameOne(status, qelHandle, objName, *r, true, numRenamed, m.p);
      KYXTRACE(TR_PCM, "Pointed to the next backup.\n");
    }
  }
  if (dataInfoList.getCount() > 0) {
    for (KYXS_qryRespBackupData* r = dataInfoList.getFirst(); r; r = dataInfoList.getNext(r)) {
      renameOne(status, qelHandle, objName, *r, false, numRenamed, m.p);
      KYXTRACE(TR_PCM, "Pointed to the next backup.\n");
    }
  }
  KYXTRACE(TR_PCM, "Exit %s, numRenamed = %u\n", kName, numRenamed);
}

// Changes only the size estimate of the object: the action code tells the API which part of
// objAttr to apply. The routine returns nothing, so a failure shows only in msg and in the trace.
void updateSizeBackupObject(DBaseApiStatus* status, dsUint32_t qelHandle, S_qelObjName& objName,
                            ObjAttr& objAttr, unsigned&, char* msg) {
  static const char kName[] = "updateSizeBackupObject()";
  MsgBuf m(msg);
  KYXTRACE(TR_PCM, "Enter %s\n", kName);
  dsInt16_t c = gQelApiObjP->dqelUpdateObj(status, qelHandle, stBackup, nullptr, &objName,
                                           &objAttr, QEL_UPDOBJ_SIZEESTIMATE);
  if (c != 0) {
    apiText(status, qelHandle, c, m.p);
    KYXTRACE(TR_PCM, "QELUPDATEOBJ() failed, rc = %d, msg = %s\n", (int)c, m.p);
  } else {
    KYXTRACE(TR_PCM, "QELUPDATEOBJ() was successful.\n");
  }
  KYXTRACE(TR_PCM, "Exit %s\n", kName);
}

/* ---------------------------------------------------------------- */
/* Server log and filespaces                                         */
/* ---------------------------------------------------------------- */

int writeAqelServerLog(DBaseApiStatus* status, char* msg, dsUint32_t qelHandle, int msgNum, ...) {
  // The text is built from the catalog before any session is opened, and the session then lasts
  // for just this one event. The caller may pass handle 0 to have a session made for it.
  static const char kName[] = "writeAqelServerLog()";
  MsgBuf m(msg);
  KYXTRACE(TR_GENERAL, "Enter %s\n  qelHandle: %u\n  msgNum   : %d\n", kName, qelHandle, msgNum);
  char* text = nullptr;
  va_list args;
  va_start(args, msgNum);
  nlvsprintf(text, msgNum, args);
  va_end(args);

  // A local array and not a literal, because the event's message pointer is not const. It has to
  // exist until the log call has returned.
  char fallback[] = "Unable to  retrieve message from catalog\n";
  qelLogExIn_t in;
  fillEvent(in, msgNum, text, fallback);
  qelLogExOut_t out;
  memset(&out, 0, sizeof out);

  int flag = 0;
  CallSession session(status, qelHandle, &flag);
  KYXTRACE(TR_GENERAL, "Calling QELLOGEVENTEX()\n");
  dsInt16_t c = gQelApiObjP->dqelLogEventEx(status, session.handle, &in, &out);
  // Not earlier, because in.message points into this buffer while the event is being sent.
  free(text);
  // Runs before the session is ended, since looking up a failure's text uses the handle.
  int rc = callOutcome(status, session.handle, c, "QELLOGEVENTEX", m.p);
  session.end();
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

// Formats the message now and keeps it for writeCachedMsgs, so the inserts need not outlive this
// call and no session is needed yet. A null list means that nothing is collected, and the call
// returns 0.
int cacheMsgForAqelServerLog(CLinkedList<s_aqelMsgList>* list, int msgNum, ...) {
  static const char kName[] = "cacheMsgForAqelServerLog()";
  KYXTRACE(TR_GENERAL, "Enter %s\n  msgNum: %d\n", kName, msgNum);
  if (!list) return 0;
  char* text = nullptr;
  va_list args;
  va_start(args, msgNum);
  nlvsprintf(text, msgNum, args);
  va_end(args);
  s_aqelMsgList element;
  memset(&element, 0, sizeof element);
  if (text) {
    /* A longer text is cut to the field. */
    snprintf(element.msgText, sizeof element.msgText, "%s", text);
    free(text);
  } else {
    // The element is still added, with its number and an empty text; when it is written it becomes
    // an event of information severity with an empty message.
    KYXTRACE(TR_GENERAL, "Unable to retrieve message from catalog.\n");
  }
  element.msgNum = msgNum;
  list->addTail(element, 0);
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, 0);
  return 0;
}

// Sends the collected messages in list order and removes each one once it was accepted. On the
// first failure it stops, with that message and all later ones still in the list, so a second call
// continues there without repeating any. The session must be the caller's; handle 0 does not open
// one here.
int writeCachedMsgs(DBaseApiStatus* status, char* msg, dsUint32_t qelHandle,
                    CLinkedList<s_aqelMsgList>* list) {
  static const char kName[] = "writeCachedMsgs()";
  MsgBuf m(msg);
  KYXTRACE(TR_GENERAL, "Enter %s\n  qelHandle: %u\n", kName, qelHandle);
  if (!list) return 0;
  qelLogExIn_t in;
  memset(&in, 0, sizeof in);
  qelLogExOut_t out;
  memset(&out, 0, sizeof out);
  char text[sizeof(s_aqelMsgList::msgText)];
  for (s_aqelMsgList* e = list->getFirst(); e;) {
    /* The element stays intact until the server has taken it. */
    memcpy(text, e->msgText, sizeof text);
    text[sizeof text - 1] = '\0';
    // The work copy is cut up by the split, which is why the element's own text is not passed. The
    // copy is never null, so the fallback argument is not used in this call.
    fillEvent(in, e->msgNum, text, text);
    KYXTRACE(TR_GENERAL, "Calling QELLOGEVENTEX()\n");
    dsInt16_t c = gQelApiObjP->dqelLogEventEx(status, qelHandle, &in, &out);
    if (callOutcome(status, qelHandle, c, "QELLOGEVENTEX", m.p) != 0) {
      KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, AQEL_RC_API_FAILED);
      return AQEL_RC_API_FAILED;
    }
    // The value returned by remove carries the loop on; e itself must not be used after its
    // element was removed.
    e = list->remove(e);
  }
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, 0);
  return 0;
}

// A filespace that already exists counts as success, so callers can register before each backup
// without asking first. In that case the attributes passed here are not sent again by any other
// call in this routine.
int registerFs(DBaseApiStatus* status, char* msg, dsUint32_t qelHandle, char* fsName,
               char* fsType, qelFSAttr fsAttr) {
  static const char kName[] = "registerFs()";
  MsgBuf m(msg);
  KYXTRACE(TR_GENERAL, "Enter %s\n  qelHandle: %u\n  fsName   : %s\n  fsType   : %s\n", kName,
           qelHandle, showText(fsName), showText(fsType));
  S_regFSData reg;
  memset(&reg, 0, sizeof reg);
  reg.stVersion = regFSDataVersion;
  reg.fsName = fsName;
  reg.fsType = fsType;
  reg.fsAttr = fsAttr;
  KYXTRACE(TR_GENERAL, "Calling QELREGISTERFS()\n");
  dsInt16_t c = gQelApiObjP->dqelRegisterFS(status, qelHandle, &reg);
  int rc = 0;
  if (c == 0) {
    KYXTRACE(TR_GENERAL, "QELREGISTERFS() was successful.\n");
  } else if (c == QEL_RC_FS_EXISTS) {
    KYXTRACE(TR_GENERAL,
             "QELREGISTERFS() was successful, the filespace is already registered.\n");
  } else {
    apiText(status, qelHandle, c, m.p);
    KYXTRACE(TR_GENERAL, "QELREGISTERFS() failed, rc = %d, msg = %s\n", (int)c, m.p);
    rc = AQEL_RC_API_FAILED;
  }
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}

// Records the start or the completion of a backup on the filespace. The action is checked before a
// session is opened, so a wrong value costs no logon and returns AQEL_RC_INVALID_ACTION.
int updateFsBackupDate(DBaseApiStatus* status, char* msg, dsUint32_t qelHandle, char* fsName,
                       qelFSAttr fsAttr, unsigned fsUpdateAction) {
  static const char kName[] = "updateFsBackupDate()";
  MsgBuf m(msg);
  KYXTRACE(TR_GENERAL, "Enter %s\n  qelHandle: %u\n  fsName   : %s\n  action   : %u\n", kName,
           qelHandle, showText(fsName), fsUpdateAction);
  // The two values are compared for equality, so a combination of both in one call is rejected;
  // start and completion need separate calls.
  if (fsUpdateAction != QEL_FSUPD_BACKCOMPLETEDATE && fsUpdateAction != QEL_FSUPD_BACKSTARTDATE) {
    KYXTRACE(TR_GENERAL, "An invalid filespace update action was passed.\n");
    KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, AQEL_RC_INVALID_ACTION);
    return AQEL_RC_INVALID_ACTION;
  }
  int flag = 0;
  CallSession session(status, qelHandle, &flag);
  S_qelFSUpd upd;
  memset(&upd, 0, sizeof upd);
  upd.stVersion = qelFSUpdVersion;
  // The whole attribute structure is handed over, and the action passed to the update call tells
  // the API which of its dates to take.
  upd.fsAttr = fsAttr;
  KYXTRACE(TR_GENERAL, "Calling QELUPDATEFS()\n");
  dsInt16_t c =
      gQelApiObjP->dqelUpdateFS(status, session.handle, fsName, &upd, fsUpdateAction);
  int rc = callOutcome(status, session.handle, c, "QELUPDATEFS", m.p);
  session.end();
  KYXTRACE(TR_GENERAL, "Exit %s, rc = %d\n", kName, rc);
  return rc;
}
