/*
 * Gives each agent test an empty directory under /tmp and an open message catalog whose output is
 * discarded; a test that needs the real API library asks for it with bindApi. Option files reach
 * the agent through KYXO_OPTFILE, which is cleared both before and after a test so that none
 * inherits another's file. The fallback log is shared between processes, so only the part added
 * since SetUp and tagged with this process's id is returned.
 */
#include "agent_fixture.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "common/nls/nlsobj.h"
#include "kyx_config.h"

namespace agenttest {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A last piece without a newline is kept as it is: "a\nb" gives "a\n" and "b". Empty text gives no
// lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

std::string fallbackLogPath() { return std::string(KYX_AGENT_DIR) + "/kyxoerror.log"; }

namespace {
void quiet(char*) {}
// The table needs one routine for each severity, since an entry left out would be a null pointer.
nlsOutputRtn quietRoutines[NLS_SEV_COUNT] = {quiet, quiet, quiet, quiet, quiet,
                                             quiet, quiet, quiet, quiet};
}  // namespace

void AgentFixture::SetUp() {
  char tmpl[] = "/tmp/kyx_agent_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir = tmpl;
  setenv("LANG", "C", 1);
  unsetenv("KYXO_OPTFILE");
  fallbackStart = readFile(fallbackLogPath()).size();
  newNlsGlobalObject(quietRoutines, 0);
  nlsReturnInfo_t info;
  memset(&info, 0, sizeof info);
  ASSERT_EQ(nlinit(const_cast<char*>("kyxo.cat"), 10, const_cast<char*>(KYX_AGENT_DIR), 9, 1, 1,
                   1, &info, const_cast<char*>("kyxo.cat")),
            0);
}

void AgentFixture::TearDown() {
  nlterm();
  destroyNlsGlobalObject();
  // bindApi stores the object before it calls Setup, so a binding whose Setup failed is released
  // here too.
  if (gQelApiObjP) {
    gQelApiObjP->Cleanup();
    delete gQelApiObjP;
    gQelApiObjP = nullptr;
  }
  unsetenv("KYXO_OPTFILE");
  // Tests may leave directories without write permission; the owner's access is restored first so
  // that rm can empty them. The semicolon makes the result that of rm alone.
  std::string cmd = "chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
}

std::string AgentFixture::optionFile(const std::string& content, const std::string& name) {
  std::string path = dir + "/" + name;
  writeFile(path, content);
  setenv("KYXO_OPTFILE", path.c_str(), 1);
  return path;
}

std::vector<std::string> AgentFixture::fallbackLines() const {
  std::string all = readFile(fallbackLogPath());
  std::string mark = " TID<" + std::to_string(getpid()) + ">  ==>  ";
  std::vector<std::string> out;
  if (all.size() < fallbackStart) return out;
  for (const auto& l : splitLines(all.substr(fallbackStart)))
    if (l.find(mark) != std::string::npos) out.push_back(l);
  return out;
}

// The static handle loads the library once per process, and a failed load is remembered as well.
bool AgentFixture::bindApi() {
  /* The binding opens the library by its bare name. Loading the staged one
     first by its path lets that name resolve to it also where the loader
     would not search the test's run path (a sanitizer's dlopen). */
  static void* staged = dlopen(KYX_API_DIR "/libQelApi64.so", RTLD_NOW | RTLD_GLOBAL);
  if (!staged) return false;
  gQelApiObjP = new DQelApiDL();
  return gQelApiObjP->Setup() == 0;
}

}  // namespace agenttest
