/*
 * Answers API calls from a text plan. faultRefresh loads the plan named in the environment,
 * faultCheck numbers the calls of each function and looks for a rule covering the number, and
 * faultVersion hands out a version the plan sets. The plan and its key are replaced under gMu,
 * while gActive lets callers skip that lock when nothing is loaded. Without KYX_FAULT_INJECTION
 * the same functions exist but report no fault and no version.
 */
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

struct Plan {
    std::vector<Rule> rules;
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

// Returns null only when the file cannot be opened. A line that does not parse is skipped without
// a message, so a misspelled function name just drops its rule. The caller owns the plan.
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
            // Three parts are enough: "8.1.2" leaves the sublevel 0. A later version line
            // overrides an earlier one.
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
    const char* path = std::getenv("QELAPI_FAULTPLAN");
    std::string key;
    if (path && *path) {
        // Inode, size and modification time together reveal both a file replaced by another and
        // one edited in place.
        struct stat st;
        if (::stat(path, &st) == 0)
            key = std::string(path) + "|" + std::to_string(st.st_ino) + "|" + std::to_string(st.st_size) + "|" +
                  std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        else
            key = std::string(path) + "|missing";
    }
    std::lock_guard<std::mutex> lk(gMu);
    // A null gKey counts as the empty key, so with the variable unset from the start nothing is
    // allocated or loaded.
    if ((gKey ? *gKey : std::string()) == key) return;
    if (!gKey) gKey = new std::string;
    *gKey = key;
    Plan* p = (path && *path) ? loadPlan(path) : nullptr;
    // Cleared before the old plan is deleted and set again only once the new plan is in place and
    // the counters are zero.
    gActive.store(false);
    delete gPlan;  // readers hold gMu as well
    gPlan = p;
    for (auto& c : gCount) c.store(0);
    if (p && (!p->rules.empty() || p->haveVersion)) gActive.store(true);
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

#else
// Built without the fault plan: QELAPI_FAULTPLAN is never read.
void faultRefresh() {}
Fault faultCheck(Fn) { return Fault(); }
bool faultVersion(qelApiVersionEx*) { return false; }
#endif

}  // namespace qel
