/* Test helper: switches the process locale for one test and back. Locales
   that the machine lacks are generated with localedef into a private
   directory named by LOCPATH. */
#ifndef KYX_COMMON_STRING_TESTS_LOCALE_GUARD_H
#define KYX_COMMON_STRING_TESTS_LOCALE_GUARD_H

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    static std::string dir;
    if (dir.empty()) {
      char tmpl[] = "/tmp/kyx_locales_XXXXXX";
      if (!mkdtemp(tmpl)) return false;
      dir = tmpl;
    }
    std::string cmd = "localedef -i " + name.substr(0, dot) + " -f " + name.substr(dot + 1) +
                      " " + dir + "/" + name + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) return false;
    setenv("LOCPATH", dir.c_str(), 1);
    return true;
  }
  std::string saved_;
  bool ok_ = false;
};

#define REQUIRE_LOCALE(guard) \
  if (!(guard).ok()) GTEST_SKIP() << "locale not available"

#endif
