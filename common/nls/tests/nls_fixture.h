/* Shared helpers of the message-system tests: fixture catalogs built with
   gencat in a private directory, and output routines that record. */
#ifndef KYX_NLS_TESTS_FIXTURE_H
#define KYX_NLS_TESTS_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/nls/nlsobj.h"

namespace nlstest {

typedef std::vector<std::pair<int, std::string>> Messages;

/* Byte markers of catalog texts. */
extern const std::string P;  /* 0x01 plain format */
extern const std::string Z;  /* 0x10 pseudo-NUL / table marker */
extern const std::string R;  /* 0x12 response trailer */

/* Texts each output routine received, by severity. */
extern std::vector<std::string> captured[NLS_SEV_COUNT];
extern nlsOutputRtn captureRoutines[NLS_SEV_COUNT];
void clearCaptured();

class NlsFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  /* Writes dir/<lang>/<file> from msgs with gencat; false on failure. */
  bool writeCatalog(const std::string& lang, const std::string& file, const Messages& msgs);
  /* New message object with the recording routines and nlinit over dir. */
  int start(cliType_t type = CLI_TYPE_LIBRARY, const char* repos = "kyxo.cat",
            const char* file = "kyxo.cat");
  std::string dir;
  nlsReturnInfo_t info;
};

}  // namespace nlstest

#endif
