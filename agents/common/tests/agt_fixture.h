/* Agent trace session on a scratch trace file, shared by the agent tests. */
#ifndef KYX_AGENTS_COMMON_TESTS_AGT_FIXTURE_H
#define KYX_AGENTS_COMMON_TESTS_AGT_FIXTURE_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "agents/common/kyxtrace.h"

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline size_t countOf(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) n++;
  return n;
}

/* Whether text holds pattern, where "%x" stands for a 0x-address and "%d"
   for a decimal number; everything else is literal. */
inline bool matchAt(const std::string& t, size_t at, const char* p) {
  while (*p) {
    if (p[0] == '%' && (p[1] == 'x' || p[1] == 'd')) {
      size_t n = 0;
      if (p[1] == 'x') {
        if (t.compare(at, 2, "0x") != 0) return false;
        at += 2;
        while (at + n < t.size() && isxdigit((unsigned char)t[at + n])) n++;
      } else {
        while (at + n < t.size() && isdigit((unsigned char)t[at + n])) n++;
      }
      if (n == 0) return false;
      at += n;
      p += 2;
    } else {
      if (at >= t.size() || t[at] != *p) return false;
      at++;
      p++;
    }
  }
  return true;
}
inline bool containsPattern(const std::string& t, const char* p) {
  for (size_t at = 0; at < t.size(); at++)
    if (matchAt(t, at, p)) return true;
  return false;
}

/* A trace session like the agent's: trace object, file, then the class list. */
class AgtTraceTest : public ::testing::Test {
 protected:
  std::string dir, file;

  void SetUp() override {
    char tmpl[] = "/tmp/kyxagt.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    file = dir + "/agent.trc";
    trcClass = new KYXCTrace();
    ASSERT_EQ(trcClass->rc, 0u);
  }
  void TearDown() override {
    delete trcClass;
    trcClass = nullptr;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir;
  }
  /* Opens the trace file and switches the named classes on. */
  void startTrace(const char* flags) {
    ASSERT_EQ(trcClass->trBegin(file.c_str(), 0), 0u);
    if (flags) trcClass->trEnable(flags, 1);
  }
  std::string trace() {
    fflush(nullptr);
    return readWholeFile(file);
  }
};

#endif
