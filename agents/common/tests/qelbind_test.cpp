/* Binding of the real client API library and the call wrappers. Each case
   runs in a process of its own, so each starts unbound. */
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "agents/common/dqelapi.h"
#include "agents/common/tests/agt_fixture.h"
#include "agents/common/tests/qelbind_support.h"
#include "kyx_config.h"

namespace {

// The cases check how the static function pointers of DQelApi are bound to the client library, and
// how the dqel wrappers call through them. The earlier ones mostly load the real library with
// Setup() and compare pointers, return codes and trace text. The later ones write probe functions
// straight into the pointers, so a wrapper can be watched without a library or a session. The
// pointers and the library handle are shared by all DQelApiDL objects, so the cases that install
// probes end with ClearPointers(). The fixture starts the trace before the body of a case, because
// much of the evidence is read from trace().
class QelBind : public AgtTraceTest {
 protected:
  DQelApiDL api;
  DQelApiStatus st;
  void SetUp() override {
    AgtTraceTest::SetUp();
    startTrace("API");
  }
  void TearDown() override {
    // This undoes SetUp() in reverse order. Cleanup() returns 0 when nothing is loaded, so a case
    // need not call Setup() or unload the library itself.
    api.Cleanup();
    AgtTraceTest::TearDown();
  }
};

TEST_F(QelBind, StartsUnboundAndAStrayCallIsReported) {
  // Unbound does not mean null: a pointer then holds its own QelNotLoaded function, which returns
  // 1 and writes to the trace.
  EXPECT_EQ(unboundCount(), NUM_API_FUNCS);
  EXPECT_EQ(api.dqelBeginTxn(&st, 1), 1);
  char msg[32] = "stale";
  EXPECT_EQ(api.dqelRCMsg(&st, 0, 137, msg), 1);
  EXPECT_STREQ(msg, "");
  char text[32] = "stale";
  qelRCMsgIn_t in{};
  qelRCMsgOut_t out{};
  out.msg = text;
  EXPECT_EQ(api.dqelRCMsgEx(&st, &in, &out), 1);
  EXPECT_STREQ(text, "");
  const std::string t = trace();
  EXPECT_NE(t.find("Enter AqelFunctionNotLoaded()\n"), std::string::npos) << t;
  EXPECT_NE(t.find("Aqel function not loaded\n"), std::string::npos);
  EXPECT_NE(t.find("Exit AqelFunctionNotLoaded(), rc = 1\n"), std::string::npos);
}

TEST_F(QelBind, SetupBindsEveryNameOfTheLibrary) {
  ASSERT_EQ(api.Setup(), 0) << trace();
  ASSERT_NE(DQelApiDL::m_hAqelDll, nullptr);
  // Counts in the order of KYX_QEL_API_FUNCS, which is also the order expected of Setup(): the
  // trace must hold ", j = 0" for the first name and ", j = 44" for the last.
  int j = 0;
  const std::string t = trace();
  for (const BoundSlot& s : boundSlots()) {
    // Looking the name up again on the same handle shows that each pointer has the symbol of its
    // own name; two swapped pointers would fail here although both are bound.
    EXPECT_EQ(s.current, dlsym(DQelApiDL::m_hAqelDll, s.name.c_str())) << s.name;
    EXPECT_NE(s.current, s.unbound) << s.name;
    EXPECT_NE(t.find("dlsym(m_hAqelDll, " + s.name + ") returned 0x"), std::string::npos) << s.name;
    EXPECT_NE(t.find(", j = " + std::to_string(j) + "\n"), std::string::npos);
    j++;
  }
  EXPECT_EQ(j, 45);
  for (const char* line : {"Enter DQelApiDL::Setup()\n", "Calling dlopen()\n",
                           "VYR API loaded successfully\n", "NUM_API_FUNCS = 45\n"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  EXPECT_NE(t.find("Exit DQelApiDL::Setup(), rc = 0\n"), std::string::npos);
}

TEST_F(QelBind, SecondSetupChangesNothing) {
  ASSERT_EQ(api.Setup(), 0) << trace();
  void* handle = DQelApiDL::m_hAqelDll;
  // A second object finds the handle set by the first, since the handle is static. It must report
  // success without another dlopen, hence the count of one below.
  DQelApiDL other;
  EXPECT_EQ(other.Setup(), 0);
  EXPECT_EQ(DQelApiDL::m_hAqelDll, handle);
  const std::string t = trace();
  EXPECT_EQ(countOf(t, "Calling dlopen()\n"), 1u);
  EXPECT_NE(t.find("VYR API already loaded\n"), std::string::npos);
}

TEST_F(QelBind, CleanupUnbindsAndSetupBindsAgain) {
  ASSERT_EQ(api.Setup(), 0) << trace();
  EXPECT_EQ(api.Cleanup(), 0);
  EXPECT_EQ(DQelApiDL::m_hAqelDll, nullptr);
  EXPECT_EQ(unboundCount(), NUM_API_FUNCS);
  EXPECT_EQ(api.dqelBeginTxn(&st, 1), 1); /* reported, not a jump to NULL */
  ASSERT_EQ(api.Setup(), 0) << trace();
  EXPECT_EQ(unboundCount(), 0);
  qelApiVersionEx v{};
  api.dqelQueryApiVersionEx(&st, &v);
  EXPECT_EQ(v.version, 8);
}

TEST_F(QelBind, CleanupWithoutSetup) {
  EXPECT_EQ(api.Cleanup(), 0);
  EXPECT_NE(trace().find("VYR API is not loaded\n"), std::string::npos);
  EXPECT_EQ(unboundCount(), NUM_API_FUNCS);
}

TEST_F(QelBind, RealCallsPassThrough) {
  ASSERT_EQ(api.Setup(), 0) << trace();
  qelApiVersionEx v{};
  api.dqelQueryApiVersionEx(&st, &v);
  // The loaded library must have the version of the headers these tests are built with.
  EXPECT_EQ(v.version, QEL_API_VERSION);
  EXPECT_EQ(v.release, QEL_API_RELEASE);
  EXPECT_EQ(v.level, QEL_API_LEVEL);

  char msg[QEL_MAX_RC_MSG_LENGTH + 1] = "";
  EXPECT_EQ(api.dqelRCMsg(&st, 0, QEL_RC_AUTH_FAILURE, msg), 0);
  EXPECT_NE(msg[0], '\0');

  const std::string t = trace();
  EXPECT_NE(t.find("Enter DQelApi::dqelQueryApiVersionEx()\n"), std::string::npos);
  EXPECT_NE(t.find("Exit DQelApi::dqelQueryApiVersionEx()\n"), std::string::npos);
  EXPECT_NE(t.find("Exit DQelApi::dqelRCMsg(), rc = 0\n"), std::string::npos);
  // Two wrappers were called, so two timings are expected; Setup() itself adds none.
  EXPECT_EQ(countOf(t, "Exit DBaseApi::EndApiCall(), elapsed milliseconds"), 2u);
}

TEST_F(QelBind, CipherWrappersReturnTheApisCode) {
  ASSERT_EQ(api.Setup(), 0) << trace();
  // The key is two 32-bit words, eight bytes, the same size as the blocks enciphered below.
  dsUint32_t key[2] = {0, 0};
  char node[] = "NODE1";
  ASSERT_EQ(api.dqelCreateDesKeyEx(&st, key, node), 0);
  // The text fills all eight bytes and has no terminator, so the blocks are compared with memcmp
  // and not as strings.
  char clear[8] = {'s', 'e', 'c', 'r', 'e', 't', '1', '2'}, enc[8] = {}, dec[8] = {};
  ASSERT_EQ(api.dqelEncryptEx(&st, key, clear, enc), 0);
  EXPECT_NE(memcmp(clear, enc, 8), 0);
  ASSERT_EQ(api.dqelDecryptEx(&st, key, enc, dec), 0);
  EXPECT_EQ(memcmp(clear, dec, 8), 0);
  /* A failing encipherment is not reported as success. */
  EXPECT_EQ(api.dqelEncryptEx(&st, key, nullptr, enc), QEL_RC_NULL_ARG);
  EXPECT_EQ(api.dqelDecryptEx(&st, nullptr, enc, dec), QEL_RC_NULL_ARG);
  EXPECT_EQ(api.dqelCreateDesKeyEx(&st, nullptr, node), QEL_RC_NULL_ARG);
}

TEST_F(QelBind, TerminateWithoutSessionIsNotTimed) {
  ASSERT_EQ(api.Setup(), 0) << trace();
  // A value the wrapper would change if it added a time. Handle 0 stands for no session: the call
  // still reaches the library and is traced, but start, end and total stay as they were.
  st.m_totalTime = 12.0;
  EXPECT_EQ(api.dqelTerminate(&st, 0), 0);
  EXPECT_EQ(st.m_totalTime, 12.0);
  EXPECT_EQ(st.m_start.tv_sec, 0);
  EXPECT_EQ(st.m_end.tv_sec, 0);
  const std::string t = trace();
  EXPECT_NE(t.find("Enter DQelApi::dqelTerminate()\n"), std::string::npos);
  EXPECT_NE(t.find("Exit DQelApi::dqelTerminate(), rc = 0\n"), std::string::npos);
  EXPECT_EQ(t.find("StartApiCall"), std::string::npos);
}

/* ---- the wrapper shape, on every wrapper ---- */

/* One probe per function, also where two functions share a type. */
enum ProbeId {
// Expands to one enumerator per function in the list, which gives Probe a distinct first argument
// for each.
#define KYX_ID(N) pid_##N,
  KYX_QEL_API_FUNCS(KYX_ID)
#undef KYX_ID
};
// Left undefined, so a type that is not a function pointer fails to compile.
template <int Id, typename F>
struct Probe;
// Takes the pointer type apart, so that fn has exactly the signature the pointer needs and can be
// assigned without a cast. Id keeps the counters apart: two functions of the same type would
// otherwise share one instance and one count.
template <int Id, typename R, typename... A>
struct Probe<Id, R (*)(A...)> {
  static int calls;
  static R fn(A...) {
    calls++;
    // 77 differs from 0, from the 1 of an unbound pointer and from the -1 that callWith returns
    // for void wrappers, so it can only have come through the probe.
    if constexpr (!std::is_void<R>::value) return static_cast<R>(77);
  }
};
template <int Id, typename R, typename... A>
int Probe<Id, R (*)(A...)>::calls = 0;

/* Calls a wrapper with every argument after the status value-initialised;
   the handle argument, when first, is 1 so that no wrapper takes a short cut. */
template <typename T>
T argValue(int index) {
  // The position counts from the first argument after the status. A leading dsUint32_t becomes 1,
  // a later one 0; pointers arrive as null.
  if constexpr (std::is_same<T, dsUint32_t>::value) return index == 0 ? 1u : 0u;
  return T{};
}
template <typename R, typename... A, size_t... I>
int callWith(DQelApi& api, R (DQelApi::*m)(DBaseApiStatus*, A...), DBaseApiStatus* s,
             std::index_sequence<I...>) {
  if constexpr (std::is_void<R>::value) {
    (api.*m)(s, argValue<A>((int)I)...);
    // Marks a wrapper without a return value, so the caller knows which form of the Exit line to
    // look for.
    return -1;
  } else {
    return (int)(api.*m)(s, argValue<A>((int)I)...);
  }
}
template <typename R, typename... A>
int callWrapper(DQelApi& api, R (DQelApi::*m)(DBaseApiStatus*, A...), DBaseApiStatus* s) {
  return callWith(api, m, s, std::index_sequence_for<A...>{});
}

TEST_F(QelBind, EveryWrapperIsTracedAndTimed) {
  // The lambda captures nothing and so converts to a plain function pointer. That hides the
  // differing wrapper signatures and lets one loop drive them all.
  struct Row {
    const char* name;
    int (*call)(DQelApi&, DBaseApiStatus*);
    int* calls;
  };
  const Row rows[] = {
#define KYX_ROW(N)                                                                        \
  {#N, [](DQelApi& a, DBaseApiStatus* s) { return callWrapper(a, &DQelApi::dqel##N, s); }, \
   &Probe<pid_##N, qel##N##_fn>::calls},
      KYX_QEL_API_FUNCS(KYX_ROW)
#undef KYX_ROW
  };
#define KYX_PROBE(N) DQelApi::m_fnqel##N##P = &Probe<pid_##N, qel##N##_fn>::fn;
  // Table and probes come from the same list, so a function added there is covered here without a
  // new row; only the expected count of 45 must follow.
  KYX_QEL_API_FUNCS(KYX_PROBE)
#undef KYX_PROBE
  ASSERT_EQ(sizeof rows / sizeof rows[0], 45u);
  for (const Row& r : rows) {
    // A fresh status for each wrapper, so that a non-zero end time comes from this call and not
    // from the row before.
    DQelApiStatus s;
    const int rc = r.call(api, &s);
    const std::string wname = std::string("DQelApi::dqel") + r.name + "()";
    EXPECT_EQ(*r.calls, 1) << r.name;
    EXPECT_EQ(s.m_inApiCall, 0) << r.name;
    EXPECT_TRUE(s.m_end.tv_sec != 0 || s.m_end.tv_usec != 0) << r.name << " not timed";
    // The trace also holds the earlier rows. The "()" in the name keeps a search for dqelInit from
    // matching the line of dqelInitEx.
    const std::string t = trace();
    EXPECT_NE(t.find("Enter " + wname + "\n"), std::string::npos) << r.name;
    if (rc == -1) {
      EXPECT_NE(t.find("Exit " + wname + "\n"), std::string::npos) << r.name;
    } else {
      EXPECT_EQ(rc, 77) << r.name << ": the API's code comes back unchanged";
      EXPECT_NE(t.find("Exit " + wname + ", rc = 77\n"), std::string::npos) << r.name;
    }
  }
  DQelApi::ClearPointers();
}

/* ---- wrappers with their own rules ---- */

static char* gSeenPassword;
// Keeps the pointer and not the text, because the case asks which address the wrapper hands on.
static dsInt16_t initProbe(dsUint32_t*, qelApiVersion*, char*, char*, char* pw, char*, char*,
                           char*) {
  gSeenPassword = pw;
  return 0;
}

TEST_F(QelBind, InitPassesAnEmptyPasswordAsNull) {
  DQelApi::m_fnqelInitP = initProbe;
  dsUint32_t h = 0;
  char empty[] = "", blank[] = " ";
  api.dqelInit(&st, &h, nullptr, nullptr, nullptr, empty, nullptr, nullptr, nullptr);
  EXPECT_EQ(gSeenPassword, nullptr);
  // A single space is a password like any other and must arrive at its own address; only the empty
  // string becomes null.
  api.dqelInit(&st, &h, nullptr, nullptr, nullptr, blank, nullptr, nullptr, nullptr);
  EXPECT_EQ(gSeenPassword, blank);
  DQelApi::ClearPointers();
}

static qelAppVersion gSeenApp;
static bool gSawApp;
static dsInt16_t initExProbe(dsUint32_t*, qelInitExIn_t* in, qelInitExOut_t*) {
  gSawApp = in->appVersionP != nullptr;
  // Copied during the call, because the record lies in the wrapper's frame and is gone once the
  // wrapper returns.
  if (gSawApp) gSeenApp = *in->appVersionP;
  return 0;
}

TEST_F(QelBind, InitExAddsTheApplicationVersionForTheCallOnly) {
  DQelApi::m_fnqelInitExP = initExProbe;
  qelAppVersion mine{};
  qelInitExIn_t in{};
  qelInitExOut_t out{};
  dsUint32_t h = 0;
  in.stVersion = 5;
  in.appVersionP = &mine;
  api.dqelInitEx(&st, &h, &in, &out);
  ASSERT_TRUE(gSawApp);
  EXPECT_EQ(gSeenApp.stVersion, 1);
  EXPECT_EQ(gSeenApp.applicationVersion, KYX_VERSION);
  EXPECT_EQ(gSeenApp.applicationRelease, KYX_RELEASE);
  EXPECT_EQ(gSeenApp.applicationLevel, KYX_LEVEL);
  EXPECT_EQ(gSeenApp.applicationSubLevel, KYX_SUBLEVEL);
  EXPECT_EQ(in.appVersionP, &mine); /* not the address of the wrapper's frame */
  EXPECT_NE(trace().find("DQelApi::dqelInitEx(): kyxVersion = " + std::to_string(KYX_VERSION) + "/" + std::to_string(KYX_RELEASE) + "/" + std::to_string(KYX_LEVEL) + "/" + std::to_string(KYX_SUBLEVEL) + "\n"),
            std::string::npos);

  in.stVersion = 4;
  in.appVersionP = nullptr;
  api.dqelInitEx(&st, &h, &in, &out);
  EXPECT_FALSE(gSawApp);
  EXPECT_EQ(in.appVersionP, nullptr);
  DQelApi::ClearPointers();
}

static qelEndSendObjExIn_t gSendIn;
// Gives each output field a different number from 1 to 11, so a value copied to the wrong
// parameter shows up. The version check inside the probe proves that the wrapper set stVersion
// before the call.
static dsInt16_t endSendObjExProbe(qelEndSendObjExIn_t* in, qelEndSendObjExOut_t* out) {
  gSendIn = *in;
  EXPECT_EQ(out->stVersion, 3);
  out->totalBytesSent = {1, 2};
  out->objCompressed = 3;
  out->totalCompressSize = {4, 5};
  out->totalLFBytesSent = {6, 7};
  out->encryptionType = 8;
  out->objDeduplicated = 9;
  out->totalDedupSize = {10, 11};
  return 0;
}

static qelEndTxnExIn_t gTxnIn;
static dsInt16_t endTxnExProbe(qelEndTxnExIn_t* in, qelEndTxnExOut_t* out) {
  gTxnIn = *in;
  EXPECT_EQ(out->stVersion, 1);
  out->reason = 2303;
  out->groupLeaderObjId = {0, 42};
  // A non-zero code together with filled outputs: the wrapper must still copy reason and leader
  // out. Code and reason differ by one, so mixing them up is noticed.
  return 2302;
}

static qelEndGetDataExIn_t gGetIn;
static dsInt16_t endGetDataExProbe(qelEndGetDataExIn_t* in, qelEndGetDataExOut_t* out) {
  gGetIn = *in;
  EXPECT_EQ(out->stVersion, 1);
  out->reason = 7;
  out->totalLFBytesRecv = {1, 99};
  return 0;
}

static bool eq64(dsStruct64_t v, dsUint32_t hi, dsUint32_t lo) { return v.hi == hi && v.lo == lo; }

TEST_F(QelBind, ExWrappersBuildTheirRecords) {
  DQelApi::m_fnqelEndSendObjExP = endSendObjExProbe;
  DQelApi::m_fnqelEndTxnExP = endTxnExProbe;
  DQelApi::m_fnqelEndGetDataExP = endGetDataExProbe;

  dsStruct64_t sent{}, comp{}, lf{}, dedup{};
  int compressed = 0, deduplicated = 0;
  dsUint8_t enc = 0;
  EXPECT_EQ(api.dqelEndSendObjEx(&st, 0x1234, &sent, &comp, &lf, &compressed, &enc, &deduplicated,
                                 &dedup),
            0);
  EXPECT_EQ(gSendIn.stVersion, 1);
  EXPECT_EQ(gSendIn.qelHandle, 0x1234u);
  EXPECT_TRUE(eq64(sent, 1, 2));
  EXPECT_TRUE(eq64(comp, 4, 5));
  EXPECT_TRUE(eq64(lf, 6, 7));
  EXPECT_EQ(compressed, 3);
  EXPECT_EQ(enc, 8);
  EXPECT_EQ(deduplicated, 9);
  EXPECT_TRUE(eq64(dedup, 10, 11));

  dsUint16_t reason = 0;
  dsStruct64_t leader{};
  EXPECT_EQ(api.dqelEndTxnEx(&st, 77, QEL_VOTE_COMMIT, &reason, &leader), 2302);
  EXPECT_EQ(gTxnIn.stVersion, 1);
  EXPECT_EQ(gTxnIn.qelHandle, 77u);
  EXPECT_EQ(gTxnIn.vote, QEL_VOTE_COMMIT);
  EXPECT_EQ(reason, 2303);
  EXPECT_TRUE(eq64(leader, 0, 42));

  dsStruct64_t recv{};
  EXPECT_EQ(api.dqelEndGetDataEx(&st, 78, &reason, &recv), 0);
  EXPECT_EQ(gGetIn.stVersion, 1);
  EXPECT_EQ(gGetIn.qelHandle, 78u);
  // The variable still held 2303 from the call before, so 7 shows that it was written anew.
  EXPECT_EQ(reason, 7);
  EXPECT_TRUE(eq64(recv, 1, 99));
  DQelApi::ClearPointers();
}

static int gSetUpCalls, gCleanUpCalls;
static dsInt16_t gSetUpRc;
static S_envSetUp gSeenEnv;
// Copies the set-up record for later checks and returns the code the case has chosen, so that one
// probe serves both the failing and the successful Init().
static dsInt16_t setUpProbe(int, S_envSetUp* env) {
  gSetUpCalls++;
  gSeenEnv = *env;
  return gSetUpRc;
}
static dsInt16_t cleanUpProbe(int) {
  gCleanUpCalls++;
  return 0;
}

TEST_F(QelBind, InitSetsTheApiUpOnceAndTermUndoesIt) {
  DQelApi::m_fnqelSetUpP = setUpProbe;
  DQelApi::m_fnqelCleanUpP = cleanUpProbe;
  // Term() before a successful Init() must not call the API's clean-up.
  EXPECT_EQ(api.Term(&st), 0); /* nothing set up yet */
  EXPECT_EQ(gCleanUpCalls, 0);
  EXPECT_NE(trace().find("qelSetup not done, qelCleanUp will not be done\n"), std::string::npos);

  // The trailing slash is deliberate: the record must carry "/opt/api/dir".
  setenv("QELI_DIR", "/opt/api/dir/", 1);
  setenv("QELI_LOG", "/var/log", 1);
  RC_TYPE step = 0;
  gSetUpRc = 2032;
  EXPECT_EQ(api.Init(&st, &step), 2032);
  EXPECT_EQ(step, 2);
  // A failed set-up leaves the flag at 0, so the next Init() tries again. That gives two probe
  // calls, one failed and one successful; the third Init() adds none.
  EXPECT_EQ(DQelApi::m_bqelSetUpDone, 0);

  gSetUpRc = 0;
  EXPECT_EQ(api.Init(&st, &step), 0);
  EXPECT_EQ(gSetUpCalls, 2);
  EXPECT_EQ(gSeenEnv.stVersion, 4);
  EXPECT_STREQ(gSeenEnv.qeliDir, "/opt/api/dir");
  EXPECT_STREQ(gSeenEnv.qeliLog, "/var/log");
  EXPECT_EQ(gSeenEnv.inclExclCaseSensitive, 1u);
  EXPECT_EQ(gSeenEnv.argv, nullptr);
  EXPECT_EQ(api.Init(&st, &step), 0);
  EXPECT_EQ(gSetUpCalls, 2); /* already set up */

  EXPECT_EQ(api.Term(&st), 0);
  EXPECT_EQ(gCleanUpCalls, 1);
  EXPECT_EQ(DQelApi::m_bqelSetUpDone, 0);
  // The environment belongs to the whole process, so the variables are removed again.
  unsetenv("QELI_DIR");
  unsetenv("QELI_LOG");
  DQelApi::ClearPointers();
}

TEST(QelBindMisc, AuthFailureCodes) {
  // 136 and 170 lie just outside the accepted codes and guard against a test for a range that is
  // too wide.
  const struct {
    int rc, auth;
  } cases[] = {{137, 1}, {168, 1}, {169, 1}, {136, 0}, {170, 0}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(isAuthFailure(c.rc), c.auth) << c.rc;
  char out[4] = "x";
  EXPECT_EQ(defaultPWCallback(0, 0, nullptr, nullptr, nullptr, 0, out), 0);
  EXPECT_STREQ(out, "");
}

TEST(QelBindMisc, ConstructorsKeepTheirTexts) {
  DQelApiDL plain;
  EXPECT_STREQ(plain.GetApiName(), "VYR");
  EXPECT_STREQ(plain.getVyrNode(), "");
  DQelApiDL withLogon("NODEA", "pw", "/etc/opt.file", defaultPWCallback);
  EXPECT_STREQ(withLogon.getVyrNode(), "NODEA");
  EXPECT_STREQ(withLogon.getVyrOptFile(), "/etc/opt.file");
  EXPECT_STREQ(withLogon.m_szApiLogDir, "");
  EXPECT_EQ(withLogon.m_pfnPasswordCallback, defaultPWCallback);
  std::string longNode(200, 'N');
  // The five-argument form takes the log directory first; the four-argument form above leaves it
  // empty. Of the 200 characters 64 are kept, and strlen finding 64 shows that the cut name is
  // still terminated.
  DQelApiDL cut("/logs", longNode.c_str(), "pw", "", nullptr);
  EXPECT_EQ(strlen(cut.m_szNodeName), 64u);
  EXPECT_STREQ(cut.m_szApiLogDir, "/logs");
}

}  // namespace
