/* Shared fixture pieces for the log-file and message-logging tests. */
#ifndef KYX_LOGTEST_SUPPORT_H
#define KYX_LOGTEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/nls/nlslog.h"
#include "common/nls/nlsobj.h"
#include "common/nls/nlscat.h"
#include "common/nls/nlsinsert.h"
#include "common/ut/timer.h"
#include "common/ut/logfile.h"
#include "kyx_config.h"

namespace logtest {

/* What reached the message object's output routines, by severity. */
inline std::vector<std::pair<int, std::string>>& printed() {
  static std::vector<std::pair<int, std::string>> v;
  return v;
}
template <int S>
void capture(char* text) {
  printed().emplace_back(S, text);
}

inline bool printedMsg(const char* ident) {
  for (auto& p : printed())
    if (p.second.find(ident) != std::string::npos) return true;
  return false;
}

/* Starts the message system on the staged catalogs with fixed formats
   (dates "%m/%d/%Y", times "%H:%M:%S"). */
inline void startMessages() {
  static void (*routines[9])(char*) = {capture<0>, capture<1>, capture<2>, capture<3>, capture<4>,
                                       capture<5>, capture<6>, capture<7>, capture<8>};
  newNlsGlobalObject(routines, 0);
  nlsReturnInfo_t info;
  memset(&info, 0, sizeof info);
  char repos[] = "kyxo.cat";
  char dir[] = KYX_AGENT_DIR;
  nlinit(repos, 10, dir, 10, 1, 1, 1, &info, repos);
  printed().clear();
}

/* Stops what startMessages started: the catalogs closed, the object destroyed. */
inline void stopMessages() {
  nlterm();
  destroyNlsGlobalObject();
}

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void spit(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

/* The date text of the day `daysAgo` days before today, as log lines carry it. */
inline std::string dateText(int daysAgo) {
  time_t t = time(nullptr) - (time_t)daysAgo * 86400;
  struct tm tmv;
  localtime_r(&t, &tmv);
  unsigned char b[7];
  int y = tmv.tm_year + 1900;
  b[0] = (unsigned char)(y >> 8);
  b[1] = (unsigned char)y;
  b[2] = (unsigned char)(tmv.tm_mon + 1);
  b[3] = (unsigned char)tmv.tm_mday;
  b[4] = 12;
  b[5] = b[6] = 0;
  static_assert(sizeof(nfDate) == 7, "nfDate is seven bytes");
  nfDate d;
  memcpy(&d, b, 7);
  char date[32] = "", tm_[32] = "";
  dateFmt(&d, date, tm_);
  return date;
}

/* A private directory per test. */
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kyxlogXXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace logtest

#endif
