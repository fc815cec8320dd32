// Loads a libQelApi64 by path with a fault plan that reports version 1.2.3.4
// and fails qelCleanUp with 2031, and checks that the library follows the
// plan ("followed") or ignores it ("ignored"); a library that ignores it
// does not even hold the variable's name.
//   qelapi_planprobe <library> followed|ignored <scratch directory>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "qelapi/qelapi.h"

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[2], "followed") != 0 && std::strcmp(argv[2], "ignored") != 0)) {
        std::fprintf(stderr, "usage: %s <library> followed|ignored <scratch directory>\n", argv[0]);
        return 2;
    }
    const bool followed = std::strcmp(argv[2], "followed") == 0;
    std::string plan = std::string(argv[3]) + "/planprobe." + argv[2] + ".plan";
    std::ofstream(plan) << "version 1.2.3.4\nqelCleanUp * 2031\n";
    setenv("QELAPI_FAULTPLAN", plan.c_str(), 1);

    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    auto version = reinterpret_cast<void (*)(qelApiVersionEx*)>(dlsym(lib, "qelQueryApiVersionEx"));
    auto cleanUp = reinterpret_cast<dsInt16_t (*)(int)>(dlsym(lib, "qelCleanUp"));
    if (!version || !cleanUp) {
        std::fprintf(stderr, "%s lacks qelQueryApiVersionEx or qelCleanUp\n", argv[1]);
        return 1;
    }
    qelApiVersionEx v{};
    version(&v);
    const dsInt16_t rc = cleanUp(0);
    std::printf("%s: version %u.%u.%u.%u, qelCleanUp %d\n", argv[1], v.version, v.release, v.level, v.subLevel,
                rc);
    const bool planVersion = v.version == 1 && v.release == 2 && v.level == 3 && v.subLevel == 4;
    const bool ownVersion = v.version == QEL_API_VERSION && v.release == QEL_API_RELEASE &&
                            v.level == QEL_API_LEVEL && v.subLevel == QEL_API_SUBLEVEL;
    std::ifstream file(argv[1], std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const bool named = image.find("QELAPI_FAULTPLAN") != std::string::npos;
    std::printf("the variable's name is %s the library\n", named ? "in" : "not in");
    const bool ok = followed ? planVersion && rc == 2031 && named : ownVersion && rc == 0 && !named;
    std::printf("the fault plan is %s: %s\n", followed ? "expected to be followed" : "expected to be ignored",
                ok ? "yes" : "NO");
    return ok ? 0 : 1;
}
