// Backup queries: wildcards, states and the node's own objects.
#include <gtest/gtest.h>

#include "qelapi/tests/testenv.h"

using namespace qeltest;

namespace {

// Stores five objects for one node and a same-named one for another, then checks the row counts
// and return codes of pattern queries. Patterns apply to hl and ll, while an unknown filespace
// shows up in the query's begin code.
TEST_F(Api, QueriesMatchWildcardsWithinTheNode) {
    ASSERT_EQ(env.admin({"register-node", "NODE2", "--password-stdin"}, "other2\n"), 0);
    dsUint32_t h = env.session();
    dsUint32_t h2 = env.session("NODE2", "other2");
    ASSERT_EQ(registerFs(h, "/fs"), 0);
    ASSERT_EQ(registerFs(h2, "/fs"), 0);
    for (const char* ll : {"/x1", "/x2", "/x10", "/y"}) ASSERT_EQ(backup(h, objName("/fs", "/a", ll), ll).rc, 0);
    ASSERT_EQ(backup(h, objName("/fs", "/b", "/x1"), "b").rc, 0);
    ASSERT_EQ(backup(h2, objName("/fs", "/a", "/x1"), "other node").rc, 0);
    // n counts matches among h's five objects: "/x?" takes /x1 and /x2 but not /x10, and "/x1?"
    // takes only /x10.
    struct Case {
        const char* hl;
        const char* ll;
        size_t n;
    } cases[] = {{"/a", "/x*", 3}, {"/a", "/x?", 2}, {"/*", "/x1", 2}, {"/*", "/*", 5},
                 {"/a", "/y", 1},  {"/a", "/z*", 0}, {"/?", "/x1?", 1}};
    for (const Case& c : cases) {
        dsInt16_t first = 0;
        auto rows = query(h, objName("/fs", c.hl, c.ll), QEL_ACTIVE, nullptr, &first);
        EXPECT_EQ(rows.size(), c.n) << c.hl << c.ll;
        // Even a single row, as for "/y", first reports QEL_RC_MORE_DATA.
        EXPECT_EQ(first, c.n ? QEL_RC_MORE_DATA : QEL_RC_NO_MATCH) << c.hl << c.ll;
        for (auto& r : rows) EXPECT_STREQ(r.objName.fs, "/fs");
    }
    dsInt16_t begin = 0;
    query(h, objName("/nofs", "/*", "/*"), QEL_ACTIVE, &begin);
    EXPECT_EQ(begin, QEL_RC_FS_NOT_FOUND);
    // A pattern is not taken literally for the filespace.
    query(h, objName("/f*", "/*", "/*"), QEL_ACTIVE, &begin);
    EXPECT_EQ(begin, QEL_RC_FS_NOT_FOUND);
}

}  // namespace
