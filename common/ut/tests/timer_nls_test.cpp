/* The system-log bridge and the catalog repository name over the locale and
   message layers. */
#include <gtest/gtest.h>

#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/nls/nlslocale.h"
#include "common/ut/timer.h"

namespace {

// Bytes copied out of and back into Language, so it must not exceed that array.
const size_t kLanguageSize = 85;

std::vector<std::string> gSent;
void recordSink(int priority, const char* text) {
  EXPECT_EQ(priority, LOG_ERR);
  gSent.push_back(text);
}

// The first call fails on its enabled flag of 0, the second on its message number. The old sink
// goes back at the end because the setting outlives the test.
TEST(LogNlsMsg, DisabledOrWithoutTextSendsNothing) {
  psSyslogSink previous = psSetSyslogSink(recordSink);
  EXPECT_EQ(psLogNlsMsg(487, 7, 0, "/tmp/x"), -1);
  EXPECT_EQ(psLogNlsMsg(0, 7, 1), -1); /* no message 0 */
  EXPECT_TRUE(gSent.empty());
  psSetSyslogSink(previous);
}

// Language is global, so its bytes are saved and put back. An empty language still leaves the
// slash.
TEST(LangRepos, UpperCasedLanguageAndCatalogName) {
  char saved[kLanguageSize];
  memcpy(saved, Language, sizeof saved);
  struct Case {
    const char* language;
    const char* want;
  } cases[] = {{"de_DE", "DE_DE/qelclientV3.cat"}, {"EN_US", "EN_US/qelclientV3.cat"},
               {"", "/qelclientV3.cat"}};
  for (const Case& c : cases) {
    snprintf(Language, kLanguageSize, "%s", c.language);
    char buf[128];
    EXPECT_EQ(getDefaultLangRepos(buf, sizeof buf, nullptr), buf);
    EXPECT_STREQ(buf, c.want);
  }
  snprintf(Language, kLanguageSize, "%s", "ja_JP");
  char small[8];
  getDefaultLangRepos(small, sizeof small, nullptr);
  // Eight bytes hold seven characters and the terminator.
  EXPECT_STREQ(small, "JA_JP/q");
  memcpy(Language, saved, sizeof saved);
}

}  // namespace
