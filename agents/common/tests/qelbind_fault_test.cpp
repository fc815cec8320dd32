/* Binding refused: no library on the loader's path (KYX_CASE_NOLIB), or a
   library without one of the 45 names (KYX_CASE_NONAME). The test's
   LD_LIBRARY_PATH decides which. */
#include <string>

#include "agents/common/dqelapi.h"
#include "agents/common/tests/agt_fixture.h"
#include "agents/common/tests/qelbind_support.h"

namespace {

// Checks that a failed Setup leaves the binding as if it had not been tried, and that calls made
// afterwards return an error instead of jumping through a null pointer. The library handle is a
// static member, so the tests look at shared state as well as at the return code. The trace then
// tells how far the binding got.
class BindRefused : public AgtTraceTest {};

TEST_F(BindRefused, SetupGives104AndBindsNothing) {
  startTrace("API");
  DQelApiDL api;
  // Ensures that the count after Setup means something: nothing was bound beforehand.
  ASSERT_EQ(unboundCount(), NUM_API_FUNCS);
  EXPECT_EQ(api.Setup(), 104);
  EXPECT_EQ(DQelApiDL::m_hAqelDll, nullptr);
  EXPECT_EQ(unboundCount(), NUM_API_FUNCS); /* also those found before the missing one */
  const std::string t = trace();
  EXPECT_NE(t.find("Exit DQelApiDL::Setup(), rc = 104\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Enter DQelApiDL::Cleanup()\n"), std::string::npos);
#if defined(KYX_CASE_NOLIB)
  EXPECT_NE(t.find("ERROR: could not load the VYR API.\nerrno = "), std::string::npos) << t;
  EXPECT_NE(t.find("libQelApi64.so"), std::string::npos);
  EXPECT_EQ(t.find("dlsym("), std::string::npos);
#elif defined(KYX_CASE_NONAME)
  EXPECT_NE(t.find("VYR API loaded successfully\n"), std::string::npos);
  EXPECT_NE(t.find("NUM_API_FUNCS = 45\n"), std::string::npos);
  EXPECT_TRUE(containsPattern(t, "dlsym(m_hAqelDll, qelQueryAccess) returned %x, j = 28\n"));
  EXPECT_NE(t.find("dlsym(m_hAqelDll, qelQueryApiVersion) returned (nil), j = 29\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("j = 30\n"), std::string::npos); /* the search stops there */
  // j counts from 0, so stopping at j = 29 makes 30 lookups.
  EXPECT_EQ(countOf(t, "dlsym("), 30u);
#else
#error "KYX_CASE_NOLIB or KYX_CASE_NONAME"
#endif
}

TEST_F(BindRefused, CallsAfterAFailedSetupAreReportedNotFatal) {
  startTrace("API");
  DQelApiDL api;
  ASSERT_EQ(api.Setup(), 104);
  DQelApiStatus st;
  EXPECT_EQ(api.dqelBeginTxn(&st, 1), 1);
  char msg[64] = "stale";
  // The message buffer is emptied even though the call fails, so a caller does not show the old
  // text.
  EXPECT_EQ(api.dqelRCMsg(&st, 0, 137, msg), 1);
  EXPECT_STREQ(msg, "");
  EXPECT_GE(countOf(trace(), "Aqel function not loaded\n"), 2u);
}

}  // namespace
