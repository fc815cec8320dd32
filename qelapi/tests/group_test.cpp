// Groups: open, add, close, assign and remove members, delete with the leader.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

std::vector<S_qryRespBackupData> openLeaders(dsUint32_t h, const S_qelObjName& nameIn, dsInt16_t* first) {
    S_qelObjName name = nameIn;
    qryGroupData q;
    std::memset(&q, 0, sizeof q);
    q.stVersion = qryGroupDataVersion;
    q.groupType = QEL_GROUPTYPE_OPEN;
    q.objName = &name;
    q.owner = const_cast<char*>("");
    q.objType = QEL_OBJ_ANY_TYPE;
    std::vector<S_qryRespBackupData> rows;
    if (qelBeginQuery(h, qtBackupGroups, &q) != 0) return rows;
    S_qryRespBackupData r;
    DataBlk b{DataBlkVersion, sizeof r, 0, reinterpret_cast<char*>(&r)};
    dsInt16_t rc;
    bool firstCall = true;
    while ((rc = qelGetNextQObj(h, &b)) == QEL_RC_MORE_DATA) {
        if (firstCall && first) *first = rc;
        firstCall = false;
        rows.push_back(r);
    }
    if (firstCall && first) *first = rc;
    qelEndQuery(h);
    return rows;
}

dsInt16_t groupCall(dsUint32_t h, dsUint8_t action, uint64_t leader, S_qelObjName* name,
                    std::vector<dsStruct64_t>* members = nullptr) {
    qelGroupHandlerIn_t in;
    std::memset(&in, 0, sizeof in);
    in.stVersion = qelGroupHandlerInVersion;
    in.qelHandle = h;
    in.groupType = QEL_GROUPTYPE_OPEN;
    in.actionType = action;
    in.memberType = 1;
    in.leaderObjId.hi = static_cast<dsUint32_t>(leader >> 32);
    in.leaderObjId.lo = static_cast<dsUint32_t>(leader);
    in.objNameP = name;
    if (members) {
        in.memberObjList.stVersion = qelGetListVersion;
        in.memberObjList.numObjId = static_cast<dsUint32_t>(members->size());
        in.memberObjList.objId = members->data();
    }
    qelGroupHandlerOut_t out{};
    return qelGroupHandler(&in, &out);
}

dsInt16_t sendEmpty(dsUint32_t h, S_qelObjName* n) {
    ObjAttr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.stVersion = ObjAttrVersion;
    dsInt16_t rc = qelSendObj(h, stBackup, nullptr, n, &attr, nullptr);
    return rc ? rc : qelEndSendObj(h);
}

TEST_F(Api, GroupsOpenAddCloseAndDelete) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    S_qelObjName leader = objName("/fs", "/grp", "/leader");
    S_qelObjName member = objName("/fs", "/grp", "/member");
    ASSERT_EQ(qelBeginTxn(h), 0);
    ASSERT_EQ(groupCall(h, QEL_GROUP_ACTION_OPEN, 0, nullptr), 0);
    ASSERT_EQ(sendEmpty(h, &leader), 0);
    qelEndTxnExIn_t in{qelEndTxnExInVersion, h, QEL_VOTE_COMMIT};
    qelEndTxnExOut_t out{};
    ASSERT_EQ(qelEndTxnEx(&in, &out), 0);
    uint64_t lid = id64(out.groupLeaderObjId);
    ASSERT_NE(lid, 0u);
    dsInt16_t first = 0;
    auto open = openLeaders(h, leader, &first);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(id64(open[0].objId), lid);

    ASSERT_EQ(qelBeginTxn(h), 0);
    ASSERT_EQ(groupCall(h, QEL_GROUP_ACTION_ADD, lid, nullptr), 0);
    ASSERT_EQ(sendEmpty(h, &member), 0);
    ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, nullptr), 0);

    ASSERT_EQ(qelBeginTxn(h), 0);
    ASSERT_EQ(groupCall(h, QEL_GROUP_ACTION_CLOSE, 0, &leader), 0);
    ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, nullptr), 0);
    EXPECT_TRUE(openLeaders(h, leader, &first).empty());
    EXPECT_EQ(first, QEL_RC_NO_MATCH);

    // Deleting the leader removes its members.
    qelDelInfo del;
    std::memset(&del, 0, sizeof del);
    del.backIDInfo.stVersion = delInfoVersion;
    del.backIDInfo.objId = out.groupLeaderObjId;
    ASSERT_EQ(qelBeginTxn(h), 0);
    ASSERT_EQ(qelDeleteObj(h, dtBackupID, del), 0);
    ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, nullptr), 0);
    EXPECT_TRUE(query(h, objName("/fs", "/grp", "/*"), QEL_ANY_MATCH).empty());
}

// Opens a group under `name` and returns its leader's id.
uint64_t openGroup(dsUint32_t h, S_qelObjName name) {
    if (qelBeginTxn(h) != 0 || groupCall(h, QEL_GROUP_ACTION_OPEN, 0, nullptr) != 0 || sendEmpty(h, &name) != 0)
        return 0;
    qelEndTxnExIn_t in{qelEndTxnExInVersion, h, QEL_VOTE_COMMIT};
    qelEndTxnExOut_t out{};
    return qelEndTxnEx(&in, &out) == 0 ? id64(out.groupLeaderObjId) : 0;
}

// Assigns (or removes) `members` to (from) the group of `leader` in a transaction of its own.
dsInt16_t changeMembers(dsUint32_t h, dsUint8_t action, uint64_t leader, std::vector<dsStruct64_t> members) {
    dsInt16_t rc = qelBeginTxn(h);
    if (rc) return rc;
    if ((rc = groupCall(h, action, leader, nullptr, &members)) != 0) {
        qelEndTxn(h, QEL_VOTE_ABORT, nullptr);
        return rc;
    }
    return qelEndTxn(h, QEL_VOTE_COMMIT, nullptr);
}

// Assign and remove with real members: a remove detaches a member only from
// the group named; deleting a leader takes its members with it.
TEST_F(Api, GroupAssignAndRemoveChangeOnlyTheNamedGroup) {
    dsUint32_t h = env.session();
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    uint64_t a = openGroup(h, objName("/fs", "/grp", "/a")), b = openGroup(h, objName("/fs", "/grp", "/b"));
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    S_qelObjName m1 = objName("/fs", "/m", "/one"), m2 = objName("/fs", "/m", "/two");
    ASSERT_EQ(backup(h, m1, "one").rc, 0);
    ASSERT_EQ(backup(h, m2, "two").rc, 0);
    dsStruct64_t id1 = query(h, m1).at(0).objId, id2 = query(h, m2).at(0).objId;
    ASSERT_EQ(changeMembers(h, QEL_GROUP_ACTION_ASSIGN, a, {id1}), 0);
    ASSERT_EQ(changeMembers(h, QEL_GROUP_ACTION_ASSIGN, b, {id2}), 0);
    ASSERT_EQ(changeMembers(h, QEL_GROUP_ACTION_REMOVE, b, {id1, id2}), 0);  // one is not b's
    for (uint64_t leader : {a, b}) {
        qelDelInfo del;
        std::memset(&del, 0, sizeof del);
        del.backIDInfo.stVersion = delInfoVersion;
        del.backIDInfo.objId.hi = static_cast<dsUint32_t>(leader >> 32);
        del.backIDInfo.objId.lo = static_cast<dsUint32_t>(leader);
        ASSERT_EQ(qelBeginTxn(h), 0);
        ASSERT_EQ(qelDeleteObj(h, dtBackupID, del), 0);
        ASSERT_EQ(qelEndTxn(h, QEL_VOTE_COMMIT, nullptr), 0);
    }
    EXPECT_TRUE(query(h, m1, QEL_ANY_MATCH).empty()) << "still a member of a: gone with it";
    EXPECT_EQ(query(h, m2, QEL_ANY_MATCH).size(), 1u) << "removed from b: not deleted with it";
}

}  // namespace
