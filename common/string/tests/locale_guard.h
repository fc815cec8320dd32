/* Test helper: switches the process locale for one test and back. Locales
   that the machine lacks are generated with localedef into a private
   directory of the build tree, named by LOCPATH and removed at exit. */
#ifndef KYX_COMMON_STRING_TESTS_LOCALE_GUARD_H
#define KYX_COMMON_STRING_TESTS_LOCALE_GUARD_H

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kyx_config.h"

class LocaleGuard {
 public:
  /* name such as "C.UTF-8" or "de_DE.ISO-8859-1" (source de_DE, charmap
     ISO-8859-1). */
  explicit LocaleGuard(const char* name) {
    const char* cur = setlocale(LC_ALL, nullptr);
    saved_ = cur ? cur : "C";
    ok_ = setlocale(LC_ALL, name) != nullptr || (generate(name) && setlocale(LC_ALL, name));
  }
  ~LocaleGuard() { setlocale(LC_ALL, saved_.c_str()); }
  bool ok() const { return ok_; }

 private:
  static bool generate(const std::string& name) {
    size_t dot = name.find('.');
    if (dot == std::string::npos) return false;
    static PrivateDir priv;
    const std::string& dir = priv.path;
    if (dir.empty()) return false;
    std::string cmd = "localedef -i " + name.substr(0, dot) + " -f " + name.substr(dot + 1) +
                      " " + dir + "/" + name + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) return false;
    setenv("LOCPATH", dir.c_str(), 1);
    return true;
  }
  struct PrivateDir {
    PrivateDir() {
      std::string tmpl = std::string(KYX_BINARY_DIR) + "/test-locales-XXXXXX";
      if (mkdtemp(&tmpl[0])) path = tmpl;
    }
    ~PrivateDir() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
  };
  std::string saved_;
  bool ok_ = false;
};

#define REQUIRE_LOCALE(guard) \
  if (!(guard).ok()) GTEST_SKIP() << "locale not available"

#endif
