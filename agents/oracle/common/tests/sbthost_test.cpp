/* libkyxsbt as a guest of its host's process: channels run as threads of
   one process, and the library loaded and unloaded again and again. The
   library is loaded as the database loads it (dlopen, entry points by
   name), against the storage library in a private repository. */
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "agents/oracle/common/kyxosbt.h"
#include "sbt_repo.h"

using sbttest::SbtRepo;

namespace {

const uint64_t kBlock = 4096;
const int kBlocks = 3;

/* The entry points of one load of the library. */
struct Sbt {
  void* lib = nullptr;
  int (*init)(bserc*, sbtItem_t*, sbtItem_t**) = nullptr;
  int (*init2)(void*, uint64_t, sbtItem_t*) = nullptr;
  int (*backup)(void*, uint64_t, char*, sbtItem_t*, uint64_t, uint64_t, uint32_t, uint32_t) =
      nullptr;
  int (*write2)(void*, uint64_t, void*) = nullptr;
  int (*restore)(void*, uint64_t, char*, uint64_t) = nullptr;
  int (*read2)(void*, uint64_t, void*) = nullptr;
  int (*close2)(void*, uint64_t) = nullptr;
  int (*end)(void*, uint64_t) = nullptr;

  bool load() {
    lib = dlopen(KYXSBT_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    init = reinterpret_cast<decltype(init)>(dlsym(lib, "sbtinit"));
    init2 = reinterpret_cast<decltype(init2)>(dlsym(lib, "sbtinit2"));
    backup = reinterpret_cast<decltype(backup)>(dlsym(lib, "sbtbackup"));
    write2 = reinterpret_cast<decltype(write2)>(dlsym(lib, "sbtwrite2"));
    restore = reinterpret_cast<decltype(restore)>(dlsym(lib, "sbtrestore"));
    read2 = reinterpret_cast<decltype(read2)>(dlsym(lib, "sbtread2"));
    close2 = reinterpret_cast<decltype(close2)>(dlsym(lib, "sbtclose2"));
    end = reinterpret_cast<decltype(end)>(dlsym(lib, "sbtend"));
    return init && init2 && backup && write2 && restore && read2 && close2 && end;
  }
  void unload() {
    if (lib) dlclose(lib);
    lib = nullptr;
  }
};

/* The bytes of block b of piece `seed`. */
void fillBlock(std::vector<unsigned char>& buf, unsigned seed, int b) {
  for (size_t i = 0; i < buf.size(); i++)
    buf[i] = static_cast<unsigned char>((seed * 131u + static_cast<unsigned>(b) * 7u + i) & 0xff);
}

/* One channel on a started library: sbtinit2 on its own context memory, a
   backup of kBlocks blocks, its restore compared byte for byte, sbtend.
   Empty when everything held, else what failed. */
std::string channel(const Sbt& s, const std::string& piece, unsigned seed) {
  std::vector<unsigned char> mem(sizeof(orcObj_t));
  void* ctx = mem.data();
  uint64_t level = 0, vsn = 0x0a02;
  sbtItem_t items2[] = {{1, &level}, {2, &vsn}, {9999, nullptr}};
  if (s.init2(ctx, 0, items2) != 0) return "sbtinit2";
  std::vector<char> name(piece.begin(), piece.end());
  name.push_back('\0');
  std::vector<unsigned char> buf(kBlock), got(kBlock);
  std::string failed;
  if (s.backup(ctx, 0, name.data(), nullptr, kBlock, 0, 1, 0) != 0) failed = "sbtbackup";
  for (int b = 0; failed.empty() && b < kBlocks; b++) {
    fillBlock(buf, seed, b);
    if (s.write2(ctx, 0, buf.data()) != 0) failed = "sbtwrite2";
  }
  if (failed.empty() && s.close2(ctx, 0) != 0) failed = "sbtclose2 of the backup";
  if (failed.empty() && s.restore(ctx, 0, name.data(), kBlock) != 0) failed = "sbtrestore";
  for (int b = 0; failed.empty(); b++) {
    int rc = s.read2(ctx, 0, got.data());
    if (rc != 0) {
      if (b != kBlocks) failed = "sbtread2 ended after " + std::to_string(b) + " blocks";
      break;
    }
    fillBlock(buf, seed, b);
    if (b >= kBlocks || got != buf) failed = "block " + std::to_string(b) + " differs";
  }
  if (failed.empty() && s.close2(ctx, 0) != 0) failed = "sbtclose2 of the restore";
  if (failed.empty()) {
    if (s.end(ctx, 0) != 0) failed = "sbtend";
  } else {
    failed += ": " + std::string(reinterpret_cast<orcObj_t*>(ctx)->nativeMsg);
    s.end(ctx, 0);
  }
  return failed;
}

class SbtHost : public SbtRepo {
 protected:
  void SetUp() override {
    SbtRepo::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sbt.load()) << dlerror();
  }
  void TearDown() override {
    sbt.unload();
    SbtRepo::TearDown();
  }
  /* Eight threads, each running whole channels on pieces named by tag. */
  void runChannels(const std::string& tag);
  Sbt sbt;
};

/* Eight threads each run whole channels. One start-up is live at a time;
   every other start-up meanwhile is refused with 7011 and leaves the live
   channel alone, whose piece then restores byte for byte. Without the
   agent trace, and with it (every start-up and end turns its classes on
   and off). */
TEST_F(SbtHost, ChannelsAsThreadsOfOneProcess) {
  for (bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    if (traced)
      std::ofstream(root + "/kyxo.opt", std::ios::app)
          << "KYXO_TRACE_FILE " << root << "/agent.trc\nKYXO_TRACE_FLAGS ORCLEVEL0 ORCLEVEL1 API\n";
    runChannels(traced ? "t" : "u");
  }
}

void SbtHost::runChannels(const std::string& tag) {
  const int kThreads = 8, kRounds = 3;
  std::atomic<int> refused{0}, wrongRefusal{0};
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds && failures[t].empty(); round++) {
        for (;;) {
          bserc se{-7, -7};
          sbtItem_t in[] = {{1, nullptr}};
          sbtItem_t* out = nullptr;
          if (sbt.init(&se, in, &out) == 0) break;
          refused++;
          if (se.bsercoer != 7011 || se.bsercerrno != -1) wrongRefusal++;
          /* Each refusal writes a line to the fallback log: a short pause,
             staggered by thread, instead of a spin. */
          usleep(2000 + static_cast<useconds_t>(t) * 400);
        }
        std::string piece = tag + std::to_string(t) + "_" + std::to_string(round);
        std::string f = channel(sbt, piece, static_cast<unsigned>(t * 10 + round));
        if (!f.empty()) failures[t] = piece + ": " + f;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(failures[t], "") << "thread " << t;
  EXPECT_GT(refused.load(), 0) << "no start-up met a live one";
  EXPECT_EQ(wrongRefusal.load(), 0) << "of " << refused.load() << " refusals";
  for (int t = 0; t < kThreads; t++)
    for (int round = 0; round < kRounds; round++)
      EXPECT_EQ(objects("/" + tag + std::to_string(t) + "_" + std::to_string(round)), 1);
}

/* While a backup is open, another thread does what a channel that does
   not own the live start-up may do: the open backup goes on, commits and
   restores byte for byte, and once it has ended the next start-up works. */
TEST_F(SbtHost, LiveChannelOutlastsWhatOtherThreadsDo) {
  struct Case {
    const char* what;
    std::function<void(const Sbt&)> interfere;
  } cases[] = {
      {"a start-up, refused with 7011",
       [](const Sbt& s) {
         bserc se{-7, -7};
         sbtItem_t in[] = {{1, nullptr}};
         sbtItem_t* out = nullptr;
         EXPECT_EQ(s.init(&se, in, &out), -1);
         EXPECT_EQ(se.bsercoer, 7011);
         EXPECT_EQ(se.bsercerrno, -1);
       }},
      {"sbtinit2 on other memory, which stays untouched, then sbtend on it",
       [](const Sbt& s) {
         std::vector<unsigned char> other(sizeof(orcObj_t), 0);
         EXPECT_EQ(s.init2(other.data(), 0, nullptr), -1);
         EXPECT_EQ(std::count(other.begin(), other.end(), 0),
                   static_cast<std::ptrdiff_t>(other.size()));
         s.end(other.data(), 0);
       }},
      {"sbtinit2 and sbtend without a context",
       [](const Sbt& s) {
         EXPECT_EQ(s.init2(nullptr, 0, nullptr), -1);
         EXPECT_EQ(s.end(nullptr, 0), -1);
       }},
  };
  unsigned seed = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seed++;
    bserc se{-7, -7};
    sbtItem_t in[] = {{1, nullptr}};
    sbtItem_t* out = nullptr;
    ASSERT_EQ(sbt.init(&se, in, &out), 0);
    std::vector<unsigned char> mem(sizeof(orcObj_t));
    orcObj_t* ctx = reinterpret_cast<orcObj_t*>(mem.data());
    ASSERT_EQ(sbt.init2(ctx, 0, nullptr), 0);
    std::string name = "live" + std::to_string(seed);
    std::vector<char> piece(name.begin(), name.end());
    piece.push_back('\0');
    ASSERT_EQ(sbt.backup(ctx, 0, piece.data(), nullptr, kBlock, 0, 1, 0), 0) << ctx->nativeMsg;
    std::vector<unsigned char> buf(kBlock), got(kBlock);
    fillBlock(buf, seed, 0);
    ASSERT_EQ(sbt.write2(ctx, 0, buf.data()), 0) << ctx->nativeMsg;

    std::thread(c.interfere, std::cref(sbt)).join();

    fillBlock(buf, seed, 1);
    ASSERT_EQ(sbt.write2(ctx, 0, buf.data()), 0) << ctx->nativeMsg;
    ASSERT_EQ(sbt.close2(ctx, 0), 0) << ctx->nativeMsg;
    ASSERT_EQ(sbt.restore(ctx, 0, piece.data(), kBlock), 0) << ctx->nativeMsg;
    for (int b = 0; b < 2; b++) {
      ASSERT_EQ(sbt.read2(ctx, 0, got.data()), 0) << b;
      fillBlock(buf, seed, b);
      EXPECT_TRUE(got == buf) << "block " << b;
    }
    EXPECT_EQ(sbt.read2(ctx, 0, got.data()), -1);
    EXPECT_EQ(ctx->errorCode, 7504u);
    EXPECT_EQ(sbt.close2(ctx, 0), 0);
    EXPECT_EQ(sbt.end(ctx, 0), 0);

    ASSERT_EQ(sbt.init(&se, in, &out), 0);
    EXPECT_EQ(channel(sbt, name + "_after", seed), "");
  }
}

/* 200 rounds of load, start-up, backup, restore, end and unload leave the
   heap as it was after the first rounds (the first uses of the system's
   libraries are paid in the warm-up). The allocator's per-thread cache
   keeps freed chunks counted as in use, so the rounds run in a child of
   this test with that cache off. */
TEST_F(SbtHost, LoadingAndUnloadingKeepsTheHeapFlat) {
  const char kNoCache[] = "glibc.malloc.tcache_count=0";
  const char* tunables = getenv("GLIBC_TUNABLES");
  if (tunables == nullptr || strstr(tunables, kNoCache) == nullptr) {
    const ::testing::TestInfo* me = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + me->test_suite_name() + "." + me->name();
    setenv("GLIBC_TUNABLES", kNoCache, 1);
    std::string out;
    int rc = repotest::run({"/proc/self/exe", filter}, "", &out);
    unsetenv("GLIBC_TUNABLES");
    EXPECT_EQ(rc, 0) << out;
    return;
  }

  sbt.unload();
  const int kWarmUp = 20, kRounds = 200;
  size_t before = 0;
  for (int round = 0; round < kRounds; round++) {
    if (round == kWarmUp) before = mallinfo2().uordblks;
    Sbt s;
    ASSERT_TRUE(s.load()) << dlerror();
    bserc se{-7, -7};
    sbtItem_t in[] = {{1, nullptr}};
    sbtItem_t* out = nullptr;
    ASSERT_EQ(s.init(&se, in, &out), 0) << round;
    ASSERT_EQ(channel(s, "load" + std::to_string(round), static_cast<unsigned>(round)), "")
        << round;
    s.unload();
  }
  const size_t after = mallinfo2().uordblks;
  /* A leak of a few hundred bytes a round shows as tens of KiB here. */
  EXPECT_LE(after, before + 4096) << "grew " << (after - before) << " bytes in "
                                  << (kRounds - kWarmUp) << " rounds";
}

}  // namespace
