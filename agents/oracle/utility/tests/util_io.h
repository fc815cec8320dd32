/* Test helpers of the utilities: standard output caught in a file, standard
   input fed from a text, the real message catalog. */
#ifndef KYX_AGENTS_ORACLE_UTILITY_TESTS_UTIL_IO_H
#define KYX_AGENTS_ORACLE_UTILITY_TESTS_UTIL_IO_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/nls/nlscat.h"
#include "common/nls/nlsobj.h"
#include "kyx_config.h"

namespace utiltest {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/* Runs body with standard output in a file; returns what it printed. */
inline std::string captureStdout(const std::function<void()>& body) {
  char tmpl[] = "/tmp/kyx_out_XXXXXX";
  int fd = mkstemp(tmpl);
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  close(fd);
  body();
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string out = slurp(tmpl);
  unlink(tmpl);
  return out;
}

/* Standard input reads text, then ends; restored by the destructor. */
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& text) {
    char tmpl[] = "/tmp/kyx_in_XXXXXX";
    int fd = mkstemp(tmpl);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
    lseek(fd, 0, SEEK_SET);
    unlink(tmpl);
    saved_ = dup(STDIN_FILENO);
    dup2(fd, STDIN_FILENO);
    close(fd);
    clearerr(stdin);
  }
  ~StdinFrom() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    clearerr(stdin);
  }
  StdinFrom(const StdinFrom&) = delete;
  StdinFrom& operator=(const StdinFrom&) = delete;

 private:
  int saved_ = -1;
};

/* The message object with every message to standard output and the staged
   catalog "kyxo.cat"; 0 on success. */
inline int startCatalog() {
  newNlsGlobalObject(nullptr, 0);
  nlsReturnInfo_t info;
  memset(&info, 0, sizeof info);
  return nlinit(const_cast<char*>("kyxo.cat"), 10, const_cast<char*>(KYX_AGENT_DIR),
                CLI_TYPE_UTILITY, 1, 1, 1, &info, const_cast<char*>("kyxo.cat"));
}

inline void stopCatalog() {
  nlterm();
  destroyNlsGlobalObject();
}

}  // namespace utiltest

#endif
