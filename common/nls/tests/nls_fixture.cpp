/*
 * Builds real message catalogs for the tests and records what the message system prints. SetUp
 * makes a private directory, writeCatalog fills it through gencat, and start creates a fresh
 * message object and runs nlinit over that directory. Output then lands in captured, one list per
 * severity, which is shared by all tests and emptied in SetUp. Catalogs and LANG must be in place
 * before start.
 */
#include "nls_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/nls/nlscat.h"

namespace nlstest {

const std::string P("\x01");
const std::string Z("\x10");
const std::string R("\x12");

std::vector<std::string> captured[NLS_SEV_COUNT];

// An output routine gets only the text, so the severity is fixed as a template argument.
template <int S>
void capture(char* text) {
  captured[S].push_back(text);
}

nlsOutputRtn captureRoutines[NLS_SEV_COUNT] = {capture<0>, capture<1>, capture<2>,
                                               capture<3>, capture<4>, capture<5>,
                                               capture<6>, capture<7>, capture<8>};

void clearCaptured() {
  for (auto& c : captured) c.clear();
}

void NlsFixture::SetUp() {
  char tmpl[] = "/tmp/kyx_nls_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  setenv("LANG", "C", 1);
  clearCaptured();
  memset(&info, 0, sizeof info);
}

void NlsFixture::TearDown() {
  nlterm();
  destroyNlsGlobalObject();
  std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
}

bool NlsFixture::writeCatalog(const std::string& lang, const std::string& file,
                              const Messages& msgs) {
  std::string d = dir + "/" + lang;
  std::string mk = "mkdir -p '" + d + "'";
  if (system(mk.c_str()) != 0) return false;
  std::string src = d + "/" + file + ".msg";
  {
    // The inner block closes the stream, so the source is complete on disk before gencat reads it.
    std::ofstream out(src, std::ios::binary);
    out << "$ codeset=UTF-8\n$set 1\n";
    for (const auto& m : msgs) out << m.first << ' ' << m.second << '\n';
  }
  pid_t pid = fork();
  if (pid == 0) {
    std::string cat = d + "/" + file;
    execl(KYX_GENCAT, "gencat", "--new", cat.c_str(), src.c_str(), (char*)nullptr);
    // Reached only when execl fails; _exit skips the exit handlers and stream buffers inherited
    // from the test process.
    _exit(127);
  }
  int st = 0;
  return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

int NlsFixture::start(cliType_t type, const char* repos, const char* file) {
  newNlsGlobalObject(captureRoutines, 0);
  return nlinit(const_cast<char*>(repos), 10, const_cast<char*>(dir.c_str()), type, 1, 1, 1,
                &info, const_cast<char*>(file));
}

}  // namespace nlstest
