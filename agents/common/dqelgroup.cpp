/* Object groups of the binding class: a leader is opened, members are
   added, assigned or removed, the group is closed or deleted; each
   operation is one transaction through the API's group handler. */
#include <cstring>

#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/linklist.h"

namespace {

// The two halves of an object ID are widened to unsigned long so that they match the %lu
// conversions in the trace texts.
inline unsigned long hi(const dsStruct64_t& v) { return (unsigned long)v.hi; }
inline unsigned long lo(const dsStruct64_t& v) { return (unsigned long)v.lo; }

/* A zeroed group-handler input of the given action. */
qelGroupHandlerIn_t groupInput(dsUint32_t handle, dsUint8_t action, dsUint8_t memberType) {
  qelGroupHandlerIn_t in;
  // Callers fill in just the fields their action needs, so the zeroing decides the rest: groupOpen
  // sends a zero leaderObjId, and memberListOp sends an empty memberObjList when it is given no
  // list.
  memset(&in, 0, sizeof in);
  in.stVersion = qelGroupHandlerInVersion;
  in.qelHandle = handle;
  // groupOpen queries for this same group type, so the leaders it finds are of the kind it
  // creates.
  in.groupType = QEL_GROUPTYPE_OPEN;
  in.actionType = action;
  in.memberType = memberType;
  return in;
}

// The three name parts must match exactly, including case; nothing else in the two records is
// compared.
bool sameName(const S_qelObjName& a, const S_qelObjName& b) {
  return strcmp(a.fs, b.fs) == 0 && strcmp(a.hl, b.hl) == 0 && strcmp(a.ll, b.ll) == 0;
}

/* One group-handler call with a fresh output record. */
dsInt16_t groupCall(DQelApi* api, DBaseApiStatus* status, qelGroupHandlerIn_t* in) {
  // The output record is dropped on return, so callers learn the outcome from the return code
  // alone.
  qelGroupHandlerOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = qelGroupHandlerOutVersion;
  return api->dqelGroupHandler(status, in, &out);
}

/* Binds and sends the object of a group entry in the open transaction; a
   failure ends the transaction with the abort vote. */
dsInt16_t sendGroupObject(DQelApi* api, DBaseApiStatus* status, dsUint32_t handle,
                          S_qelObjName* name, ObjAttr* attr) {
  // The caller must have begun the transaction. On success it stays open for the caller to commit;
  // on a failure it has already been ended here, so the caller must not vote a second time.
  dsUint16_t abortReason = 0;
  mcBindKey key;
  memset(&key, 0, sizeof key);
  key.stVersion = mcBindKeyVersion;
  // What the bind puts into key is not read here, unlike in groupClose, which takes the class name
  // from it.
  dsInt16_t rc = api->dqelBindMC(status, handle, name, stBackup, &key);
  if (rc != 0) {
    KYXTRACE(TR_API, "GroupHandler bindMC returned %d, Voting ABORT\n", (int)rc);
    api->dqelEndTxn(status, handle, QEL_VOTE_ABORT, &abortReason);
    return rc;
  }
  // No data call stands between this send and dqelEndSendObj, so the group entry consists of its
  // name and attributes.
  rc = api->dqelSendObj(status, handle, stBackup, nullptr, name, attr, nullptr);
  if (rc != 0) {
    // A failed send is still closed before the vote. The code of this call is dropped so that rc
    // keeps the send error for the caller.
    api->dqelEndSendObj(status, handle);
    KYXTRACE(TR_API, "GroupHandler sendObj returned %d, Voting ABORT\n", (int)rc);
    api->dqelEndTxn(status, handle, QEL_VOTE_ABORT, &abortReason);
    return rc;
  }
  rc = api->dqelEndSendObj(status, handle);
  if (rc != 0) {
    KYXTRACE(TR_API, "GroupHandler endSendObj returned %d, Voting ABORT\n", (int)rc);
    api->dqelEndTxn(status, handle, QEL_VOTE_ABORT, &abortReason);
  }
  return rc;
}

/* Ends the transaction of the operation `word` with the commit vote. */
dsInt16_t commitGroupTxn(DQelApi* api, DBaseApiStatus* status, dsUint32_t handle, const char* word,
                         dsUint16_t* reasonOut) {
  dsUint16_t reason = 0;
  dsInt16_t rc = api->dqelEndTxn(status, handle, QEL_VOTE_COMMIT, &reason);
  if (rc != 0) {
    KYXTRACE(TR_API, "qelEndTxnEx for %s failed with %d, reason %d\n", word, (int)rc,
             (int)reason);
    // The reason is written on a failed commit alone, so a caller that reads it must clear its
    // variable beforehand, as groupClose does.
    if (reasonOut) *reasonOut = reason;
  } else {
    KYXTRACE(TR_API, "qelEndTxn successful\n");
  }
  return rc;
}

}  // namespace

/* Ends the open transaction with the abort vote. */
#define KYX_VOTE_ABORT()                                 \
  do {                                                   \
    dsUint16_t abortReason_ = 0;                         \
    dqelEndTxn(status, handle, QEL_VOTE_ABORT, &abortReason_); \
  } while (0)

// Queries the open leaders of the given name, deletes them if deleteOpen is nonzero, then opens
// the new leader and sends its object in one transaction. A step that fails leaves the do-while(0)
// with its code in rc, so the later steps are skipped. leaderId is written after a successful
// commit and is otherwise left as the caller had it.
dsInt16_t DQelApi::groupOpen(DBaseApiStatus* status, dsUint32_t handle, S_qelObjName* leader,
                             ObjAttr* attr, char* owner, dsStruct64_t* leaderId, int deleteOpen) {
  static const char kName[] = "DQelApi::groupOpen()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  if (!leader) {
    KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, QEL_RC_NULL_ARG);
    return QEL_RC_NULL_ARG;
  }
  CLinkedList<dsStruct64_t> openLeaders;
  dsInt16_t rc = 0;
  do {
    /* 1-3: the open group leaders of this name */
    char ownerText[256];
    // A null owner becomes an empty text, and an owner longer than 255 characters is cut to fit.
    snprintf(ownerText, sizeof ownerText, "%s", owner ? owner : "");
    qryGroupData query;
    memset(&query, 0, sizeof query);
    query.stVersion = qryGroupDataVersion;
    query.groupType = QEL_GROUPTYPE_OPEN;
    query.objName = leader;
    query.owner = ownerText;
    query.objType = QEL_OBJ_ANY_TYPE;
    rc = dqelBeginQuery(status, handle, qtBackupGroups, &query);
    if (rc != 0) {
      KYXTRACE(TR_API, "qelBeginQuery for groupOpen failed with %d\n", (int)rc);
      break;
    }
    S_qryRespBackupData resp;
    DataBlk blk;
    dsInt16_t nextRc;
    for (;;) {
      // The record is cleared and its version set again for every response, so that fields of the
      // previous leader cannot be taken for those of the next one.
      memset(&resp, 0, sizeof resp);
      resp.stVersion = qryRespBackupDataVersion;
      blk = dataBlkOver(&resp, sizeof resp);
      nextRc = dqelGetNextQObj(status, handle, &blk);
      // QEL_RC_MORE_DATA is the one code that stands for a delivered leader. Any other code ends
      // the loop and is judged after the query has been closed.
      if (nextRc != QEL_RC_MORE_DATA) break;
      KYXTRACE(TR_API, "Found open group leader %s%s%s ID %lu %lu\n", resp.objName.fs,
               resp.objName.hl, resp.objName.ll, hi(resp.objId), lo(resp.objId));
      if (sameName(resp.objName, *leader)) {
        KYXTRACE(TR_API, "Deleting open group leader %s%s%s\n", resp.objName.fs,
                 resp.objName.hl, resp.objName.ll);
        // The IDs are collected first and deleted later, so no delete transaction begins while the
        // query is still running. If the list cannot take an ID, the memory error replaces nextRc
        // and is returned once the query has ended.
        if (openLeaders.addTail(resp.objId, 0) != 0) {
          nextRc = QEL_RC_NO_MEMORY;
          break;
        }
      }
    }
    // The query is ended even if the loop stopped on an error. A failure here takes precedence,
    // and nextRc is then not reported.
    rc = dqelEndQuery(status, handle);
    if (rc != 0) {
      KYXTRACE(TR_API, "qelEndQuery for groupOpen failed with %d\n", (int)rc);
      break;
    }
    /* the end of the responses, or none at all */
    if (nextRc != QEL_RC_FINISHED && nextRc != QEL_RC_OK && nextRc != QEL_RC_NO_MATCH) {
      rc = nextRc;
      KYXTRACE(TR_API, "qelGetNextQObj for groupOpen failed with %d\n", (int)rc);
      break;
    }

    /* 4-5: an open leader of the same name is deleted only when asked */
    if (openLeaders.getCount() > 0 && deleteOpen == 0) {
      // Nothing has been changed at this point: the caller gets 116, the existing leaders stay
      // open and no new one is created.
      rc = 116;
      KYXTRACE(TR_API, "Exit %s, Existing open group leaders found rc = %d\n", kName, (int)rc);
      return rc;
    }
    // Each old leader is deleted in its own transaction, so the work is not undone as a whole.
    // With three leaders and a failure on the second, the first stays deleted, the third is
    // untouched and no new leader is opened.
    for (dsStruct64_t* id = openLeaders.getFirst(); id && rc == 0; id = openLeaders.getNext(id)) {
      rc = dqelBeginTxn(status, handle);
      if (rc != 0) {
        KYXTRACE(TR_API, "qelBeginTxn for groupOpen failed with %d\n", (int)rc);
        break;
      }
      qelDelInfo del;
      memset(&del, 0, sizeof del);
      del.backIDInfo.stVersion = delInfoVersion;
      del.backIDInfo.objId = *id;
      rc = dqelDeleteObj(status, handle, dtBackupID, del);
      if (rc != 0) {
        KYXTRACE(TR_API, "qelDeleteObj for  group ID %lu %lu failed with %d\n", hi(*id), lo(*id),
                 (int)rc);
        // The macro keeps its own reason variable and ignores the result of the vote, so rc still
        // holds the error of the delete.
        KYX_VOTE_ABORT();
        break;
      }
      dsUint16_t reason = 0;
      rc = dqelEndTxn(status, handle, QEL_VOTE_COMMIT, &reason);
      if (rc != 0) {
        KYXTRACE(TR_API, "qelEndTxn for group ID %lu %lu failed with %d, reason %d\n", hi(*id),
                 lo(*id), (int)rc, (int)reason);
        break;
      }
      KYXTRACE(TR_API, "Successfully deleted group ID %lu %lu\n", hi(*id), lo(*id));
    }
    if (rc != 0) break;

    /* 6-7: the new leader in a transaction of its own */
    rc = dqelBeginTxn(status, handle);
    if (rc != 0) {
      KYXTRACE(TR_API, "qelBeginTxn for groupOpen failed with %d\n", (int)rc);
      break;
    }
    // The handler call announces the group before the leader object is sent. Both belong to the
    // transaction begun above, so an abort vote covers them together.
    qelGroupHandlerIn_t gin = groupInput(handle, QEL_GROUP_ACTION_OPEN, 1);
    gin.objNameP = leader;
    rc = groupCall(this, status, &gin);
    if (rc != 0) {
      KYXTRACE(TR_API, "qelGroupHandler Open failed with %d. Voting ABORT\n", (int)rc);
      KYX_VOTE_ABORT();
      break;
    }
    // A failure in here has already ended the transaction, hence the plain break without another
    // abort vote.
    rc = sendGroupObject(this, status, handle, leader, attr);
    if (rc != 0) break;
    dsUint16_t reason = 0;
    dsStruct64_t newId = {0, 0};
    // This variant of the commit is used because it also hands back the ID of the new object,
    // which the add, assign and remove operations take as leaderId.
    rc = dqelEndTxnEx(status, handle, QEL_VOTE_COMMIT, &reason, &newId);
    if (rc != 0) {
      KYXTRACE(TR_API, "qelEndTxnEx for groupOpen failed with %d, reason %d\n", (int)rc,
               (int)reason);
      break;
    }
    if (leaderId) *leaderId = newId;
    KYXTRACE(TR_API, "qelEndTxnEx returned leaderObjId %lu, %lu\n", hi(newId), lo(newId));
  } while (0);
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, (int)rc);
  return rc;
}

// Adds one member in one transaction: the handler call ties the member's name to the leader's ID,
// then the member object itself is sent and the transaction is committed. After a failed handler
// call the vote is made here; after a failed send sendGroupObject has made it.
dsInt16_t DQelApi::groupAdd(DBaseApiStatus* status, dsUint32_t handle, S_qelObjName* member,
                            ObjAttr* attr, dsStruct64_t leaderId, dsUint8_t memberType) {
  static const char kName[] = "DQelApi::groupAdd()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  dsInt16_t rc;
  do {
    rc = dqelBeginTxn(status, handle);
    if (rc != 0) {
      KYXTRACE(TR_API, "qelBeginTxn for groupAdd failed with %d\n", (int)rc);
      break;
    }
    qelGroupHandlerIn_t gin = groupInput(handle, QEL_GROUP_ACTION_ADD, memberType);
    gin.leaderObjId = leaderId;
    gin.objNameP = member;
    rc = groupCall(this, status, &gin);
    if (rc != 0) {
      KYXTRACE(TR_API, "GroupHandler Open returned %d, Voting ABORT\n", (int)rc);
      KYX_VOTE_ABORT();
      break;
    }
    rc = sendGroupObject(this, status, handle, member, attr);
    if (rc != 0) break;
    dsUint16_t reason = 0;
    rc = dqelEndTxn(status, handle, QEL_VOTE_COMMIT, &reason);
    if (rc != 0)
      KYXTRACE(TR_API, "qelEndTxn for groupOpen failed with %d, reason %d\n", (int)rc,
               (int)reason);
  } while (0);
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, (int)rc);
  return rc;
}

// Binds the leader's name, updates the stored leader with the management class from that binding,
// and then closes the group in a transaction. The bind and the update run before dqelBeginTxn, so
// their failures return without a vote. reasonOut may be null; otherwise it is zero unless the
// final commit fails.
dsInt16_t DQelApi::groupClose(DBaseApiStatus* status, dsUint32_t handle, S_qelObjName* leader,
                              dsUint16_t* reasonOut) {
  static const char kName[] = "DQelApi::groupClose()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  if (reasonOut) *reasonOut = 0;
  dsInt16_t rc;
  do {
    mcBindKey key;
    memset(&key, 0, sizeof key);
    key.stVersion = mcBindKeyVersion;
    rc = dqelBindMC(status, handle, leader, stBackup, &key);
    if (rc != 0) {
      KYXTRACE(TR_API, "GroupHandler bindMC returned %d, Voting ABORT\n", (int)rc);
      break;
    }
    ObjAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.stVersion = ObjAttrVersion;
    // attr points into key, so key must stay alive until the update has returned. The
    // QEL_UPDOBJ_MCNAME flag limits the update to this attribute.
    attr.mcNameP = key.mcName;
    rc = dqelUpdateObj(status, handle, stBackup, nullptr, leader, &attr, QEL_UPDOBJ_MCNAME);
    // QEL_RC_NO_MATCH is tolerated and the close goes on; the code does not reach the caller,
    // because dqelBeginTxn overwrites rc.
    if (rc != 0 && rc != QEL_RC_NO_MATCH) {
      KYXTRACE(TR_API, "qelUpdateObj for groupClose returned %d, Voting ABORT\n", (int)rc);
      break;
    }
    rc = dqelBeginTxn(status, handle);
    if (rc != 0) {
      KYXTRACE(TR_API, "qelBeginTxn for groupClose failed with %d\n", (int)rc);
      break;
    }
    qelGroupHandlerIn_t gin = groupInput(handle, QEL_GROUP_ACTION_CLOSE, 1);
    // The group to close is identified by the leader's name; leaderObjId stays zero from
    // groupInput.
    gin.objNameP = leader;
    rc = groupCall(this, status, &gin);
    if (rc != 0) {
      KYXTRACE(TR_API, "GroupHandler Close returned %d, Voting ABORT\n", (int)rc);
      KYX_VOTE_ABORT();
      break;
    }
    rc = commitGroupTxn(this, status, handle, "groupClose", reasonOut);
  } while (0);
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, (int)rc);
  return rc;
}

namespace {
/* Names of the two member-list operations. */
struct MemberOp {
  const char* name;
  const char* word; /* in the trace texts */
  // Selects the handler action and the trace text of a failed handler call.
  bool assign;
};
const MemberOp kAssign = {"DQelApi:::groupAssign()", "groupAssign", true};
const MemberOp kRemove = {"DQelApi::groupRemove()", "groupRemove", false};
}  // namespace

/* groupAssign and groupRemove: one handler call with the member list. */
static dsInt16_t memberListOp(DQelApi* api, const MemberOp& op, DBaseApiStatus* status,
                              dsUint32_t handle, S_qelObjName* leader, dsStruct64_t leaderId,
                              dsUint8_t memberType, qelGetList* members) {
  // Unlike groupAdd, this sends no object: the members are named by the list inside the handler
  // input, so the transaction holds a single handler call and the vote.
  KYXTRACE(TR_API, "Enter %s\n", op.name);
  dsInt16_t rc;
  do {
    rc = api->dqelBeginTxn(status, handle);
    if (rc != 0) {
      KYXTRACE(TR_API, "qelBeginTxn for %s failed with %d\n", op.word, (int)rc);
      break;
    }
    qelGroupHandlerIn_t gin = groupInput(
        handle, op.assign ? QEL_GROUP_ACTION_ASSIGN : QEL_GROUP_ACTION_REMOVE, memberType);
    gin.leaderObjId = leaderId;
    gin.objNameP = leader;
    // A null list is accepted and leaves the zeroed record in place.
    if (members) gin.memberObjList = *members;
    rc = groupCall(api, status, &gin);
    if (rc != 0) {
      if (op.assign)
        KYXTRACE(TR_API, "GroupHandler Assign returned %d, Voting ABORT\n", (int)rc);
      else
        KYXTRACE(TR_API, "GroupHandler Remove returned %d, Voting ABORT\n", (int)rc);
      // KYX_VOTE_ABORT cannot be used here: it calls dqelEndTxn without an object, which works
      // inside member functions, while this is a free function that has to go through api.
      dsUint16_t abortReason = 0;
      api->dqelEndTxn(status, handle, QEL_VOTE_ABORT, &abortReason);
      break;
    }
    rc = commitGroupTxn(api, status, handle, op.word, nullptr);
  } while (0);
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", op.name, (int)rc);
  return rc;
}

dsInt16_t DQelApi::groupAssign(DBaseApiStatus* status, dsUint32_t handle, S_qelObjName* leader,
                               dsStruct64_t leaderId, dsUint8_t memberType, qelGetList* members) {
  return memberListOp(this, kAssign, status, handle, leader, leaderId, memberType, members);
}

dsInt16_t DQelApi::groupRemove(DBaseApiStatus* status, dsUint32_t handle, S_qelObjName* leader,
                               dsStruct64_t leaderId, dsUint8_t memberType, qelGetList* members) {
  return memberListOp(this, kRemove, status, handle, leader, leaderId, memberType, members);
}

// The group is removed by deleting the object with the given ID as a backup object, without a call
// to the group handler. It is the same delete that groupOpen applies to old leaders.
dsInt16_t DQelApi::groupDelete(DBaseApiStatus* status, dsUint32_t handle, dsStruct64_t groupId) {
  static const char kName[] = "DQelApi::groupDelete()";
  KYXTRACE(TR_API, "Enter %s\n", kName);
  dsInt16_t rc;
  do {
    rc = dqelBeginTxn(status, handle);
    if (rc != 0) {
      KYXTRACE(TR_API, "qelBeginTxn for groupDelete failed with %d\n", (int)rc);
      break;
    }
    qelDelInfo del;
    memset(&del, 0, sizeof del);
    del.backIDInfo.stVersion = delInfoVersion;
    del.backIDInfo.objId = groupId;
    // dtBackupID tells the API to read the backIDInfo part of del, so the type and the part filled
    // in above must change together.
    rc = dqelDeleteObj(status, handle, dtBackupID, del);
    if (rc != 0) {
      KYXTRACE(TR_API, "qelDeleteObj for  group ID %lu %lu failed with %d\n", hi(groupId),
               lo(groupId), (int)rc);
      KYX_VOTE_ABORT();
      break;
    }
    rc = commitGroupTxn(this, status, handle, "groupDelete", nullptr);
  } while (0);
  KYXTRACE(TR_API, "Exit %s, rc = %d\n", kName, (int)rc);
  return rc;
}
