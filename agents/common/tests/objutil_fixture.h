/* Message object over the staged catalog and a scratch directory, for the
   object-utility tests. */
#ifndef KYX_AGENTS_COMMON_TESTS_OBJUTIL_FIXTURE_H
#define KYX_AGENTS_COMMON_TESTS_OBJUTIL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "agents/common/tests/agt_fixture.h"
#include "common/nls/nlscat.h"
#include "common/nls/nlsobj.h"
#include "kyx_config.h"

/* Opens the message catalog before a test and closes it afterwards, in the reverse order of the
   setup. LANG is set before nlinit runs and is not restored. If nlinit fails, the fatal assertion
   keeps the test body from running, but TearDown still runs. */
class ObjUtilTest : public AgtTraceTest {
 protected:
  void SetUp() override {
    AgtTraceTest::SetUp();
    setenv("LANG", "C", 1);
    newNlsGlobalObject(nullptr, 0);
    nlsReturnInfo_t info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(nlinit(const_cast<char*>("kyxo.cat"), 10, const_cast<char*>(KYX_AGENT_DIR),
                     CLI_TYPE_LIBRARY, 1, 1, 1, &info, const_cast<char*>("kyxo.cat")),
              0);
  }
  void TearDown() override {
    nlterm();
    destroyNlsGlobalObject();
    AgtTraceTest::TearDown();
  }
};

#endif
