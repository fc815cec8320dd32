// Filespaces and management classes: registration, update, binding, queries.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

TEST_F(Api, FilespaceRegistrationAndUpdate) {
    dsUint32_t h = env.session();
    EXPECT_EQ(registerFs(h, "/aqelorc"), 0);
    EXPECT_EQ(registerFs(h, "/aqelorc"), QEL_RC_FS_EXISTS);
    S_qelFSUpd upd;
    std::memset(&upd, 0, sizeof upd);
    upd.stVersion = qelFSUpdVersion;
    upd.fsType = const_cast<char*>("ORACLE");
    upd.occupancy.lo = 1048576;
    upd.dbSize.hi = 1;
    upd.dbSize.lo = 5;
    EXPECT_EQ(qelUpdateFS(h, const_cast<char*>("/aqelorc"), &upd, 0x200030), 0);
    EXPECT_EQ(qelUpdateFS(h, const_cast<char*>("/nosuch"), &upd, 16), QEL_RC_FS_NOT_FOUND);
    EXPECT_EQ(qelUpdateFS(h, const_cast<char*>("/aqelorc"), &upd, 0x80000000u), QEL_RC_INVALID_TYPE);

    qryFSData q{qryFSDataVersion, const_cast<char*>("/aqel*")};
    ASSERT_EQ(qelBeginQuery(h, qtFilespace, &q), 0);
    S_qryRespFSData r;
    DataBlk b{DataBlkVersion, sizeof r, 0, reinterpret_cast<char*>(&r)};
    ASSERT_EQ(qelGetNextQObj(h, &b), QEL_RC_MORE_DATA);
    EXPECT_STREQ(r.fsName, "/aqelorc");
    EXPECT_STREQ(r.fsType, "ORACLE");
    EXPECT_EQ(id64(r.occupancy), 1048576u);
    EXPECT_EQ(id64(r.dbSize), (1ull << 32) + 5);
    EXPECT_NE(r.backCompleteDate.year, 0);
    EXPECT_EQ(std::string(r.fsAttr.unixFSAttr.fsInfo, r.fsAttr.unixFSAttr.fsInfoLength), "KYX for Oracle");
    EXPECT_EQ(qelGetNextQObj(h, &b), QEL_RC_FINISHED);
    EXPECT_EQ(qelEndQuery(h), 0);
}

TEST_F(Api, ClassesBindingAndQuery) {
    ASSERT_EQ(env.admin({"define-class", "GOLD", "--dest", "FASTPOOL", "--ver-exists", "3"}), 0);
    dsUint32_t h = env.session();
    S_qelObjName n = objName("/fs", "/", "/p1");
    mcBindKey k;
    std::memset(&k, 0, sizeof k);
    k.stVersion = mcBindKeyVersion;
    ASSERT_EQ(qelBindMC(h, &n, stBackup, &k), 0);
    EXPECT_STREQ(k.mcName, "DEFAULT");
    EXPECT_EQ(k.backup_cg_exists, 1);
    ASSERT_EQ(env.admin({"set-default-class", "NODE1", "GOLD"}), 0);
    ASSERT_EQ(qelBindMC(h, &n, stBackup, &k), 0);
    EXPECT_STREQ(k.mcName, "GOLD");
    EXPECT_STREQ(k.backup_copy_dest, "FASTPOOL");

    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {{"", {"DEFAULT", "GOLD"}}, {"gold", {"GOLD"}}, {"G*", {"GOLD"}}, {"SILVER", {}}};
    for (const Case& c : cases) {
        qryMCData q{qryMCDataVersion, const_cast<char*>(c.pattern), 1};
        ASSERT_EQ(qelBeginQuery(h, qtMC, &q), 0);
        std::vector<std::string> got;
        S_qryRespMCDetailData r;
        DataBlk b{DataBlkVersion, sizeof r, 0, reinterpret_cast<char*>(&r)};
        dsInt16_t rc;
        while ((rc = qelGetNextQObj(h, &b)) == QEL_RC_MORE_DATA) {
            got.push_back(r.mcName);
            if (got.back() == "GOLD") {
                EXPECT_STREQ(r.bcgDestName, "FASTPOOL");
                EXPECT_EQ(r.bcgVerDataExst, 3);
            }
        }
        EXPECT_EQ(rc, c.names.empty() ? QEL_RC_NO_MATCH : QEL_RC_FINISHED) << c.pattern;
        EXPECT_EQ(got, c.names) << c.pattern;
        EXPECT_EQ(qelEndQuery(h), 0);
    }
}

}  // namespace
