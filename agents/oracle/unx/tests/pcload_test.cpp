#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agents/oracle/unx/pcload.h"
#include "agt_fixture.h"
#include "kyx_config.h"

namespace {

typedef int (*slotFn)(void);

void dummyEntry(void) {}
int dummyEnd(void*, uint64_t) { return 0; }

/* A table whose 2.0 slots are set and whose proxy slots hold leftovers that
   the loader must overwrite or clear. */
sbt_mms_fptr preparedTable() {
  sbt_mms_fptr t;
  memset(&t, 0, sizeof t);
  t.sbtend = &dummyEnd;
  sbtpc_fp* proxy = &t.sbtpcbackup;
  for (int i = 0; i < SBT_MMS_PROXY_SLOTS; i++) proxy[i] = &dummyEntry;
  return t;
}

void expectProxySlotsNull(const sbt_mms_fptr& t) {
  const sbtpc_fp* proxy = &t.sbtpcbackup;
  for (int i = 0; i < SBT_MMS_PROXY_SLOTS; i++) EXPECT_EQ(proxy[i], nullptr) << "slot " << i + 11;
  EXPECT_EQ(t.sbtend, &dummyEnd);
}

TEST(ProxyLoader, MissingOrIncompleteLibraryLeavesSlotsNull) {
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"configured path, nothing installed", KYX_PROXY_LIB},
      {"no such file", std::string(KYX_BINARY_DIR) + "/no/libKyxoPC64.so"},
      {"no description routine", PCSTANDIN_NODESC},
      {"no sbtpcend", PCSTANDIN_NOEND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sbt_mms_fptr t = preparedTable();
    // Neither 0 nor 1, so the 0 expected below must have been stored by the loader.
    int found = 7;
    char desc[KYXO_DESC_SIZE] = "unchanged";
    // Only the first case goes through the entry point that finds the path itself; the others name
    // their library.
    int16_t rc = c.path == KYX_PROXY_LIB ? psLoadPCFunctions(&t, &found, desc)
                                         : psLoadPCFunctionsFrom(c.path.c_str(), &t, &found, desc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(found, 0);
    EXPECT_STREQ(desc, "unchanged");
    expectProxySlotsNull(t);
  }
}

TEST(ProxyLoader, FullLibraryFillsSlotsInOrderAndDescribesItself) {
  for (int round = 1; round <= 2; round++) {
    SCOPED_TRACE(round);
    sbt_mms_fptr t = preparedTable();
    int found = 0;
    char desc[KYXO_DESC_SIZE];
    memset(desc, 'x', sizeof desc);
    ASSERT_EQ(psLoadPCFunctionsFrom(PCSTANDIN_FULL, &t, &found, desc), 0);
    EXPECT_EQ(found, 1);
    const sbtpc_fp* proxy = &t.sbtpcbackup;
    for (int slot = 11; slot <= 20; slot++) {
      ASSERT_NE(proxy[slot - 11], nullptr);
      EXPECT_EQ(reinterpret_cast<slotFn>(proxy[slot - 11])(), slot);
    }
    /* Every load calls the description routine again. */
    EXPECT_EQ(std::string(desc),
              "Kyx Proxy Copy stand-in, description call " + std::to_string(round));
  }
}

TEST(ProxyLoader, NullArgumentsAreRefused) {
  sbt_mms_fptr t = preparedTable();
  int found = 5;
  char desc[KYXO_DESC_SIZE] = "";
  EXPECT_EQ(psLoadPCFunctionsFrom(PCSTANDIN_FULL, nullptr, &found, desc), -1);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(psLoadPCFunctionsFrom(PCSTANDIN_FULL, &t, nullptr, desc), -1);
  EXPECT_EQ(psLoadPCFunctionsFrom(PCSTANDIN_FULL, &t, &found, nullptr), -1);
}

// GoogleTest wants one fixture class per suite, so the traced test has a suite name of its own.
class ProxyLoaderTrace : public AgtTraceTest {};

/* The failure lines name the missing routine as the loader always has. */
TEST_F(ProxyLoaderTrace, MissingNameIsTraced) {
  startTrace("PROXY0 PROXY1");
  sbt_mms_fptr t = preparedTable();
  int found = 0;
  char desc[KYXO_DESC_SIZE] = "";
  psLoadPCFunctionsFrom(PCSTANDIN_NOEND, &t, &found, desc);
  psLoadPCFunctionsFrom(PCSTANDIN_NODESC, &t, &found, desc);
  psLoadPCFunctionsFrom(PCSTANDIN_FULL, &t, &found, desc);
  std::string trc = trace();
  EXPECT_NE(trc.find(" psLoadPCFunctions(): Exit - Cannot find address of sbtpend()\n"),
            std::string::npos) << trc;
  EXPECT_NE(trc.find(" psLoadPCFunctions(): Exit - Cannot find address of pcGetDescrFuncP)\n"),
            std::string::npos);
  EXPECT_EQ(countOf(trc, " psLoadPCFunctions(): Enter\n"), 3u);
  EXPECT_EQ(countOf(trc, " psLoadPCFunctions(): Exit - OK\n"), 1u);
}

}  // namespace
