#include "qelapi/qelfault.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "qelapi/qelopts.h"
#ifdef KYX_FAULT_INJECTION
#include <cerrno>
#include <unistd.h>

#include "qelapi/qelrecord.h"
#include "qelapi/qelsys.h"
#endif

namespace qel {
namespace {

// Indexed by Fn, so the order must match the enum exactly. loadPlan also turns a function name
// into its Fn by the position here.
const char* const kNames[fnCount] = {
    "qelBeginGetData", "qelBeginQuery", "qelBeginTxn", "qelBindMC", "qelChangePW", "qelCleanUp",
    "qelCreateDesKeyEx", "qelDecryptEx", "qelDeleteAccess", "qelDeleteFS", "qelDeleteObj", "qelEncryptEx",
    "qelEndGetData", "qelEndGetDataEx", "qelEndGetObj", "qelEndQuery", "qelEndSendObj", "qelEndSendObjEx",
    "qelEndTxn", "qelEndTxnEx", "qelGetData", "qelGetNextQObj", "qelGetObj", "qelGroupHandler", "qelInit",
    "qelInitEx", "qelLogEventEx", "qelLogMessage", "qelQueryAccess", "qelQueryApiVersion",
    "qelQueryApiVersionEx", "qelQueryCliOptions", "qelQuerySessInfo", "qelQuerySessOptions", "qelRegisterFS",
    "qelRenameObj", "qelRCMsg", "qelRCMsgEx", "qelSetAccess", "qelSendData", "qelSendObj", "qelSetUp",
    "qelTerminate", "qelUpdateFS", "qelUpdateObj"};

#ifdef KYX_FAULT_INJECTION
struct Rule {
    int fn;
    uint64_t from, to;  // call numbers, inclusive; to == UINT64_MAX: open
    dsInt16_t rc;
    dsUint16_t reason;
};

// A system call that fails: the calls of `op` on `path` (all when empty; a path ending in
// '/' names everything below it) are counted, and those numbered from..to fail with `err`.
struct SysRule {
    sys::Op op;
    uint64_t from, to;
    int err;
    std::string path;
    uint64_t count = 0;
};

struct Plan {
    std::vector<Rule> rules;
    std::vector<SysRule> sysRules;
    bool haveVersion = false;
    qelApiVersionEx version{};
};

// Plain globals only: constant-initialised, nothing runs at load time.
std::mutex gMu;
Plan* gPlan = nullptr;            // guarded by gMu for replacement
std::atomic<bool> gActive{false}; // a plan with rules or a version is loaded
std::atomic<uint64_t> gCount[fnCount];
std::string* gKey = nullptr;      // env value + file identity of the loaded plan

// Turns the call field of a rule into an inclusive range: "3" gives 3 to 3, "3+" gives 3 to
// UINT64_MAX, "2-4" gives 2 to 4. Calls count from 1, so 0 is refused, and so is a reversed range
// such as "4-2".
bool parseCalls(const std::string& s, uint64_t& from, uint64_t& to) {
    if (s == "*") {
        from = 1;
        to = UINT64_MAX;
        return true;
    }
    char* end = nullptr;
    unsigned long long a = std::strtoull(s.c_str(), &end, 10);
    if (end == s.c_str() || a == 0) return false;
    if (*end == '\0') {
        from = to = a;
        return true;
    }
    if (*end == '+' && end[1] == '\0') {
        from = a;
        to = UINT64_MAX;
        return true;
    }
    if (*end == '-') {
        char* e2 = nullptr;
        unsigned long long b = std::strtoull(end + 1, &e2, 10);
        if (e2 == end + 1 || *e2 != '\0' || b < a) return false;
        from = a;
        to = b;
        return true;
    }
    return false;
}

bool sysOp(const char* w, sys::Op& op) {
    static const struct {
        const char* name;
        sys::Op op;
    } ops[] = {{"open", sys::Op::open},     {"write", sys::Op::write},   {"sync", sys::Op::sync},
               {"rename", sys::Op::rename}, {"link", sys::Op::link},     {"unlink", sys::Op::unlink},
               {"mkdir", sys::Op::mkdir},   {"rmdir", sys::Op::rmdir},   {"allocate", sys::Op::allocate},
               {"truncate", sys::Op::truncate}};
    for (const auto& o : ops)
        if (std::strcmp(w, o.name) == 0) {
            op = o.op;
            return true;
        }
    return false;
}

int errnoValue(const char* w) {
    static const struct {
        const char* name;
        int value;
    } names[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"EACCES", EACCES},
                 {"EPERM", EPERM},   {"EROFS", EROFS},   {"ENOENT", ENOENT}, {"EEXIST", EEXIST},
                 {"EINTR", EINTR},   {"EMFILE", EMFILE}, {"EFBIG", EFBIG}};
    for (const auto& n : names)
        if (std::strcmp(w, n.name) == 0) return n.value;
    return std::atoi(w);
}

bool pathMatches(const std::string& want, const char* path) {
    if (want.empty()) return true;
    if (!path) return false;
    if (want.back() == '/') return std::strncmp(path, want.c_str(), want.size()) == 0 && path[want.size()] != '\0';
    return want == path;
}

// The path of a descriptor, for the rules on calls by descriptor.
std::string fdPath(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The gate the seam asks before each system call while the plan has rules for them.
int sysGate(const sys::Call& c) {
    std::lock_guard<std::mutex> lk(gMu);
    if (!gPlan) return 0;
    int err = 0;
    std::string byFd;
    bool haveFd = false;
    for (SysRule& r : gPlan->sysRules) {
        if (r.op != c.op) continue;
        bool match;
        if (c.path) {
            match = pathMatches(r.path, c.path) || pathMatches(r.path, c.path2);
        } else {
            if (!haveFd && !r.path.empty()) {
                byFd = fdPath(c.fd);
                haveFd = true;
            }
            match = pathMatches(r.path, byFd.c_str());
        }
        if (!match) continue;
        ++r.count;
        if (!err && r.count >= r.from && r.count <= r.to) err = r.err;
    }
    return err;
}

Plan* loadPlan(const char* path) {
    FILE* f = std::fopen(path, "re");
    if (!f) return nullptr;
    Plan* p = new Plan;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        std::string s = trim(line);
        if (s.empty() || s[0] == '#') continue;
        char w[4][128] = {{0}};
        int n = std::sscanf(s.c_str(), "%127s %127s %127s %127s", w[0], w[1], w[2], w[3]);
        if (n >= 2 && std::strcmp(w[0], "version") == 0) {
            unsigned v = 0, r = 0, l = 0, sl = 0;
            if (std::sscanf(w[1], "%u.%u.%u.%u", &v, &r, &l, &sl) >= 3) {
                p->haveVersion = true;
                p->version.stVersion = qelApiVersionExVersion;
                p->version.version = static_cast<dsUint16_t>(v);
                p->version.release = static_cast<dsUint16_t>(r);
                p->version.level = static_cast<dsUint16_t>(l);
                p->version.subLevel = static_cast<dsUint16_t>(sl);
            }
            continue;
        }
        if (n < 3) continue;
        sys::Op op;
        if (sysOp(w[0], op)) {
            SysRule r{op, 0, 0, errnoValue(w[2]), n >= 4 ? w[3] : ""};
            if (parseCalls(w[1], r.from, r.to) && r.err > 0) p->sysRules.push_back(r);
            continue;
        }
        int fn = -1;
        for (int i = 0; i < fnCount; ++i)
            if (std::strcmp(w[0], kNames[i]) == 0) fn = i;
        Rule r{};
        if (fn < 0 || !parseCalls(w[1], r.from, r.to)) continue;
        r.fn = fn;
        r.rc = static_cast<dsInt16_t>(std::atoi(w[2]));
        r.reason = n >= 4 ? static_cast<dsUint16_t>(std::atoi(w[3])) : 0;
        p->rules.push_back(r);
    }
    std::fclose(f);
    return p;
}
#endif

}  // namespace

const char* fnName(Fn fn) { return fn >= 0 && fn < fnCount ? kNames[fn] : "?"; }

#ifdef KYX_FAULT_INJECTION
void faultRefresh() {
    rec::refresh();
    const char* path = std::getenv("QELAPI_FAULTPLAN");
    std::string key;
    if (path && *path) {
        struct stat st;
        if (::stat(path, &st) == 0)
            key = std::string(path) + "|" + std::to_string(st.st_ino) + "|" + std::to_string(st.st_size) + "|" +
                  std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        else
            key = std::string(path) + "|missing";
    }
    std::lock_guard<std::mutex> lk(gMu);
    if ((gKey ? *gKey : std::string()) == key) return;
    if (!gKey) gKey = new std::string;
    *gKey = key;
    Plan* p = (path && *path) ? loadPlan(path) : nullptr;
    gActive.store(false);
    delete gPlan;  // readers hold gMu as well
    gPlan = p;
    for (auto& c : gCount) c.store(0);
    if (p && (!p->rules.empty() || p->haveVersion)) gActive.store(true);
    sys::setGate(p && !p->sysRules.empty() ? sysGate : nullptr);
}

Fault faultCheck(Fn fn) {
    Fault f;
    if (!gActive.load(std::memory_order_acquire)) return f;
    // fetch_add returns the old count, so the first call under a plan is number 1. Calls made
    // while no plan is active are not counted.
    uint64_t n = gCount[fn].fetch_add(1) + 1;
    std::lock_guard<std::mutex> lk(gMu);
    if (!gPlan) return f;
    // The first matching rule in file order wins, so a narrow rule must stand above a "*" rule for
    // the same function.
    for (const Rule& r : gPlan->rules) {
        if (r.fn == fn && n >= r.from && n <= r.to) {
            f.hit = true;
            f.rc = r.rc;
            f.reason = r.reason;
            break;
        }
    }
    return f;
}

bool faultVersion(qelApiVersionEx* v) {
    if (!gActive.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lk(gMu);
    if (!gPlan || !gPlan->haveVersion) return false;
    *v = gPlan->version;
    return true;
}

#endif

}  // namespace qel
