/* Shared fixture of the trace tests: a fresh trace object and a scratch
   directory per test. */
#ifndef KYX_COMMON_UT_TESTS_TRACE_FIXTURE_H
#define KYX_COMMON_UT_TESTS_TRACE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/ut/trace.h"
#include "common/ut/trace_int.h"

/* A file that cannot be opened reads as an empty string, the same as an empty file. */
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

/* Tracing is closed before its object is deleted, and the directory goes last, when the trace file
   is no longer in use. The size unit is set back to 0 for the next test. */
class TraceTest : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/kyxtrace.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    /* mkdtemp has replaced the X characters in tmpl itself. */
    dir = tmpl;
    ASSERT_EQ(new_TraceObject(9, 1, nullptr), 0);
  }
  void TearDown() override {
    trClose(1);
    delete_TraceObject();
    trSetSizeUnit(0);
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup of " << dir;
  }
  std::string path(const char* name) const { return dir + "/" + name; }
};

#endif
