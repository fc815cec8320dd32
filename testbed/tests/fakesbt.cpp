// A small SBT library for the driver's tests: the SBT 2.0 and 1.1 entry points over pieces kept
// in the process's memory, with the records of the real library.
//
// FAKESBT_LOG names a file that receives one line per call. FAKESBT_FAULT holds comma-separated
// faults, read at sbtinit:
//   init-fail            sbtinit fails with bserc {7011, 42}
//   bad-version          sbtinit announces version 0x300
//   short-list           the sbtinit output list lacks item 8
//   empty-slot           the function table has no sbtread2
//   guard-before:CALL    CALL writes the byte before the context
//   guard-after:CALL     CALL writes the byte after sizeof(orcObj_t)
//   write-fail:N         the N-th sbtwrite2 fails (7501)
//   read-fail:N          the N-th sbtread2 fails (7501)
//   eof-not-repeated     a sbtread2 after the end of file delivers a block again
//   fail-piece:NAME      sbtbackup of NAME fails (7501)
//   kill-piece:NAME      sbtwrite2 of NAME kills the process
//   info-noterm          the sbtinfo2 answer has no end item
//   close-rc             sbtclose2 returns 2
//   bserc-unset          a failing SBT 1.1 call leaves bserc {0, 0}
#include "agents/oracle/common/orcobj.h"
#include "kyx_config.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

// Finished pieces by name, shared by the SBT 2.0 and 1.1 calls. A backup enters this map when it
// is closed, so a piece that is still being written can be neither restored nor found by an info
// call. sbtinit leaves the map alone, which lets pieces outlive the repeated sbtinit calls of SBT
// 1.1.
std::map<std::string, std::vector<char>> gPieces;
std::map<std::string, std::string> gFaults;
// Template of the context: sbtinit zeroes it and sets ORC_STATE_INIT, and sbtinit2 copies it over
// the caller's context.
orcObj_t gSaved;

// The piece being written or read. A backup appends to data; a restore fills data with a copy of
// the stored piece and moves pos through it.
struct Open {
  std::string name;
  std::vector<char> data;
  size_t pos = 0;
  int writes = 0;
  int reads = 0;
};
Open gOpen;
// Counts over the life of the process, not per piece: with write-fail:4 and two pieces of three
// blocks, the first block of the second piece fails.
int gWriteCalls = 0;
// The info-noterm list has no end item that freeInfo could stop at, so its length is kept beside
// it for sbtend.
sbtItem_t* gNoTerm = nullptr;
size_t gNoTermCount = 0;
int gReadCalls = 0;

// The SBT 1.1 side: one table entry per process.
bool gEntry = false;
// 0 before the first sbtinit, 1 idle, 2 backup open, 3 restore open, 4 restore that has reached
// the end of its data.
int gState11 = 0;
uint64_t gBlock11 = 0;
char gPool[] = "FAKEPOOL";
char* gPoolList[2] = {gPool, nullptr};

void logCall(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logCall(const char* fmt, ...) {
  const char* path = getenv("FAKESBT_LOG");
  if (!path) return;
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, so it is capped at the 2046
  // characters that fit. A 5000-character line keeps 2046 and gets its newline as byte 2047.
  size_t len = static_cast<size_t>(n) < sizeof buf - 2 ? static_cast<size_t>(n) : sizeof buf - 2;
  buf[len++] = '\n';
  // Opened and closed again for each call, so the line is in the file even if the process is
  // killed right after it. O_APPEND keeps several processes with one log from writing over each
  // other's lines.
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // A failed log write is ignored on purpose here: the call being logged must give the same answer
  // with or without a log.
  if (write(fd, buf, len) < 0) {
  }
  close(fd);
}

bool fault(const char* name, std::string* arg = nullptr) {
  auto it = gFaults.find(name);
  if (it == gFaults.end()) return false;
  if (arg) *arg = it->second;
  return true;
}

// The call counters are raised before this test and so start at 1. An argument that is missing or
// no number becomes 0 in atoi and matches no call.
bool faultNumber(const char* name, int n) {
  std::string a;
  return fault(name, &a) && atoi(a.c_str()) == n;
}

bool faultText(const char* name, const std::string& text) {
  std::string a;
  return fault(name, &a) && a == text;
}

// Splits at commas, then each word at its first colon: "guard-before:sbterror,fail-piece:p" gives
// guard-before the argument sbterror and fail-piece the argument p. One argument is kept per fault
// name, so a repeated name takes the last one.
void readFaults() {
  gFaults.clear();
  const char* f = getenv("FAKESBT_FAULT");
  std::string s = f ? f : "";
  size_t p = 0;
  while (p < s.size()) {
    size_t e = s.find(',', p);
    std::string w = s.substr(p, e == std::string::npos ? std::string::npos : e - p);
    size_t colon = w.find(':');
    gFaults[w.substr(0, colon)] = colon == std::string::npos ? "" : w.substr(colon + 1);
    p = e == std::string::npos ? s.size() : e + 1;
  }
}

// The xor changes the byte whatever guard pattern the caller put there, but a second damaged call
// would change it back. With these faults set, the caller must own one byte on each side of the
// context.
void damage(const char* call, void* ctx) {
  if (faultText("guard-before", call)) static_cast<char*>(ctx)[-1] ^= 1;
  if (faultText("guard-after", call)) static_cast<char*>(ctx)[sizeof(orcObj_t)] ^= 1;
}

orcObj_t* C(void* ctx) { return static_cast<orcObj_t*>(ctx); }

// Leaves the code and text in the context, where sbterror picks them up, and returns -1 so that an
// entry point can end with it. A text too long for nativeMsg is cut.
int fail(void* ctx, uint64_t code, const char* text) {
  C(ctx)->errorCode = code;
  snprintf(C(ctx)->nativeMsg, sizeof C(ctx)->nativeMsg, "%s", text);
  return -1;
}

// The values come from malloc or strdup, and the null value of a not-found item is harmless to
// free. Clearing the pointer makes a second call do nothing.
void freeInfo(orcObj_t* c) {
  if (!c->infoItemsP) return;
  for (sbtItem_t* it = c->infoItemsP; it->type != 9999 && it->type != 0; ++it) free(it->value);
  free(c->infoItemsP);
  c->infoItemsP = nullptr;
}

}  // namespace

extern "C" {

int sbtbackup(void* ctx, uint64_t, char* name, sbtItem_t* obj, uint64_t bs, uint64_t maxSize,
              uint32_t copy, uint32_t pool) {
  std::string db;
  // The object list ends at type 32, not at the 9999 used by sbtinit2. A null list is accepted and
  // leaves db empty.
  for (sbtItem_t* it = obj; it && it->type != 32; ++it)
    if (it->type == 2) db += static_cast<char*>(it->value);
  logCall("sbtbackup name=%s bs=%llu max=%llu copy=%u pool=%u db=%s", name, (unsigned long long)bs,
          (unsigned long long)maxSize, copy, pool, db.c_str());
  damage("sbtbackup", ctx);
  // A new backup needs a fresh or closed context, so after a failed sbtwrite2 the caller has to
  // call sbtclose2 first.
  if (C(ctx)->state != ORC_STATE_INIT && C(ctx)->state != ORC_STATE_CLOSED)
    return fail(ctx, SBT_ERROR_MM, "fake: wrong state");
  if (faultText("fail-piece", name)) return fail(ctx, SBT_ERROR_MM, "fake: backup refused");
  if (gPieces.count(name)) return fail(ctx, SBT_ERROR_EXISTS, "fake: piece exists");
  gOpen = Open();
  gOpen.name = name;
  C(ctx)->block_size = bs;
  C(ctx)->bytesMoved = 0;
  C(ctx)->state = ORC_STATE_BACKUP;
  return 0;
}

int sbtwrite2(void* ctx, uint64_t, void* buf) {
  ++gWriteCalls;
  logCall("sbtwrite2");
  damage("sbtwrite2", ctx);
  if (C(ctx)->state != ORC_STATE_BACKUP) return fail(ctx, SBT_ERROR_MM, "fake: no backup open");
  if (faultNumber("write-fail", gWriteCalls)) return fail(ctx, SBT_ERROR_MM, "fake: send failed");
  // The log line of this call is already written, but the block is not stored and the piece never
  // reaches gPieces.
  if (faultText("kill-piece", gOpen.name)) raise(SIGKILL);
  const char* p = static_cast<const char*>(buf);
  // Takes a full block from buf whatever the real data length, so padding the last block is the
  // caller's work: one byte at block size 512 is stored as 512 bytes.
  gOpen.data.insert(gOpen.data.end(), p, p + C(ctx)->block_size);
  C(ctx)->bytesMoved += C(ctx)->block_size;
  return 0;
}

int sbtclose2(void* ctx, uint64_t flags) {
  logCall("sbtclose2 flags=%llu", (unsigned long long)flags);
  damage("sbtclose2", ctx);
  // Flag 1 throws the backup away, other flags store it. The state test keeps the close of a
  // restore from storing the piece again.
  if (C(ctx)->state == ORC_STATE_BACKUP && flags != 1) gPieces[gOpen.name] = gOpen.data;
  gOpen = Open();
  C(ctx)->state = ORC_STATE_CLOSED;
  return fault("close-rc") ? 2 : 0;
}

int sbtrestore(void* ctx, uint64_t, char* name, uint64_t bs) {
  logCall("sbtrestore name=%s bs=%llu", name, (unsigned long long)bs);
  damage("sbtrestore", ctx);
  auto it = gPieces.find(name);
  if (it == gPieces.end()) return fail(ctx, SBT_ERROR_NOTFOUND, "fake: no such piece");
  gOpen = Open();
  gOpen.name = name;
  // The restore reads from its own copy, so a later change to gPieces does not affect it.
  gOpen.data = it->second;
  C(ctx)->block_size = bs;
  C(ctx)->state = ORC_STATE_RESTORE;
  return 0;
}

int sbtread2(void* ctx, uint64_t, void* buf) {
  ++gReadCalls;
  logCall("sbtread2");
  damage("sbtread2", ctx);
  orcObj_t* c = C(ctx);
  // Once the end was reported, further reads repeat the same -1 and end-of-file code until the
  // state changes. The fault skips this branch so that the code below can break the rule.
  if (c->state == ORC_STATE_EOD && !fault("eof-not-repeated")) {
    c->nativeMsg[0] = '\0';
    c->errorCode = SBT_ERROR_EOF;
    return -1;
  }
  if (faultNumber("read-fail", gReadCalls)) return fail(ctx, SBT_ERROR_MM, "fake: get failed");
  size_t n = gOpen.data.size() - gOpen.pos;
  if (n == 0) {
    c->state = ORC_STATE_EOD;
    // Under the fault the first read at the end still reports end of file, as reads is 0 then. The
    // next one returns 0 as if it had delivered a block, with buf left as it was.
    if (fault("eof-not-repeated") && gOpen.reads++ > 0) return 0;
    c->nativeMsg[0] = '\0';
    c->errorCode = SBT_ERROR_EOF;
    return -1;
  }
  // If less than a block is left, only that part is copied, the rest of buf stays as it was, and
  // the short length is not reported.
  if (n > c->block_size) n = c->block_size;
  memcpy(buf, gOpen.data.data() + gOpen.pos, n);
  gOpen.pos += n;
  return 0;
}

int sbtinfo2(void* ctx, uint64_t, char** names, sbtItem_t** out) {
  size_t count = 0;
  while (names && names[count]) ++count;
  logCall("sbtinfo2 names=%zu", count);
  damage("sbtinfo2", ctx);
  orcObj_t* c = C(ctx);
  // The answer belongs to the library: it stays valid until the next sbtinfo2 or sbtend, which
  // release it through infoItemsP.
  freeInfo(c);
  c->fileCount = static_cast<int32_t>(count);
  // Ten slots per name are enough, since a stored piece takes 8 items and an absent one 2. The
  // extra slot holds the end item, also when no names are given.
  sbtItem_t* items = static_cast<sbtItem_t*>(calloc(count * 10 + 1, sizeof(sbtItem_t)));
  size_t k = 0;
  auto u64 = [](uint64_t v) {
    uint64_t* p = static_cast<uint64_t*>(malloc(sizeof v));
    *p = v;
    return p;
  };
  if (fault("info-noterm")) {
    if (count) items[k++] = {1, strdup(names[0])};
    // Fills every slot up to the end, so one name gives 11 items and none of them is an end item.
    for (; k < count * 10 + 1; ++k) items[k] = {2, u64(1)};
    c->infoItemsP = nullptr;  // it has no end to walk to: released by count at sbtend
    gNoTerm = items;
    gNoTermCount = count * 10 + 1;
    *out = items;
    return 0;
  }
  for (size_t i = 0; i < count; ++i) {
    items[k++] = {1, strdup(names[i])};
    // An absent piece is not an error: it gets its name and a type 8 item, and the call still
    // returns 0.
    if (!gPieces.count(names[i])) {
      items[k++] = {8, nullptr};
      continue;
    }
    items[k++] = {2, u64(1)};
    items[k++] = {6, u64(1)};
    items[k++] = {7, u64(1)};
    items[k++] = {3, u64(1700000000)};
    items[k++] = {4, u64(1800000000)};
    items[k++] = {5, strdup("0")};
    items[k++] = {9, strdup("DEFAULT")};
  }
  items[k] = {9999, nullptr};
  c->infoItemsP = items;
  *out = items;
  c->state = ORC_STATE_CLOSED;
  return 0;
}

int sbtremove2(void* ctx, uint64_t, char** names) {
  size_t count = 0;
  while (names && names[count]) ++count;
  logCall("sbtremove2 names=%zu", count);
  damage("sbtremove2", ctx);
  // Every name is tried. A missing one leaves an error in the context, but the call itself still
  // succeeds.
  for (size_t i = 0; i < count; ++i)
    if (!gPieces.erase(names[i])) fail(ctx, SBT_ERROR_MM, "fake: no such piece");
  return 0;
}

int sbtcommand(void* ctx, uint64_t, char* command) {
  logCall("sbtcommand '%s'", command ? command : "(null)");
  damage("sbtcommand", ctx);
  return 0;
}

int sbterror(void* ctx, uint64_t, uint64_t* code, char** native, char** utf8) {
  logCall("sbterror");
  damage("sbterror", ctx);
  *code = C(ctx)->errorCode;
  *native = C(ctx)->nativeMsg;
  *utf8 = nullptr;
  return 0;
}

int sbtinit2(void* ctx, uint64_t, sbtItem_t* items) {
  // Level 99 in the log shows that the caller passed no item of type 1.
  uint64_t level = 99, client = 0;
  for (sbtItem_t* it = items; it->type != 9999; ++it) {
    if (it->type == 1) level = *static_cast<uint64_t*>(it->value);
    if (it->type == 2) client = *static_cast<uint64_t*>(it->value);
  }
  logCall("sbtinit2 level=%llu client=0x%llx", (unsigned long long)level, (unsigned long long)client);
  memcpy(ctx, &gSaved, sizeof gSaved);
  damage("sbtinit2", ctx);
  return 0;
}

int sbtend(void* ctx, uint64_t) {
  logCall("sbtend");
  damage("sbtend", ctx);
  freeInfo(C(ctx));
  for (size_t i = 0; i < gNoTermCount; ++i) free(gNoTerm[i].value);
  free(gNoTerm);
  gNoTerm = nullptr;
  gNoTermCount = 0;
  return 0;
}

// ---- SBT 1.1 ----

namespace {
// Failures that pass through here also end the use of the library, so the caller needs a new
// sbtinit. With bserc-unset the {0, 0} written at the start of the call remains.
int fail11(bserc* e, int oer, int err) {
  if (!fault("bserc-unset")) *e = {oer, err};
  gEntry = false;
  return -1;
}
}  // namespace

int sbtopen(bserc* e, char* name, uint64_t mode, uint64_t bs) {
  logCall("sbtopen name=%s mode=%llu bs=%llu", name, (unsigned long long)mode, (unsigned long long)bs);
  *e = {0, 0};
  if (!gEntry) return fail11(e, 7060, 2014);
  // Mode 1 opens a stored piece for restore, any other mode starts a backup. The handle is the
  // constant 1, and the later calls ignore it.
  if (mode == 1) {
    auto it = gPieces.find(name);
    if (it == gPieces.end()) return fail11(e, 7000, 0);
    gOpen = Open();
    gOpen.name = name;
    gOpen.data = it->second;
    gState11 = 3;
  } else {
    if (gPieces.count(name)) return fail11(e, 7011, 2503);
    gOpen = Open();
    gOpen.name = name;
    gState11 = 2;
  }
  gBlock11 = bs;
  return 1;
}

int sbtwrite(bserc* e, int, char* buf) {
  logCall("sbtwrite");
  *e = {0, 0};
  if (!gEntry) return fail11(e, 7040, 2014);
  // Written to bserc directly instead of through fail11, so the entry survives and the caller can
  // go on to sbtclose.
  if (gState11 != 2) {
    *e = {7044, 2508};
    return -1;
  }
  gOpen.data.insert(gOpen.data.end(), buf, buf + gBlock11);
  return 0;
}

int sbtread(bserc* e, int, char* buf) {
  logCall("sbtread");
  *e = {0, 0};
  if (!gEntry) return fail11(e, 7060, 2014);
  if (gState11 == 4) {
    *e = {7061, 2505};
    return -1;
  }
  size_t n = gOpen.data.size() - gOpen.pos;
  // End of data is reported as an error but keeps the entry, because the restore still has to be
  // closed. State 4 makes later reads give the same answer.
  if (n == 0) {
    gState11 = 4;
    *e = {7061, 2505};
    return -1;
  }
  if (n > gBlock11) n = gBlock11;
  memcpy(buf, gOpen.data.data() + gOpen.pos, n);
  gOpen.pos += n;
  return 0;
}

int sbtclose(bserc* e, int, uint64_t flags) {
  logCall("sbtclose flags=%llu", (unsigned long long)flags);
  *e = {0, 0};
  // Checked before the entry, so a wrong flag is reported as such even without an sbtinit.
  if (flags != 1 && flags != 2) return fail11(e, 7021, 2509);
  if (!gEntry) return fail11(e, 7020, 2014);
  if (gState11 == 2) {
    // Closing a backup keeps gEntry, so the next sbtopen needs no new sbtinit.
    gPieces[gOpen.name] = gOpen.data;
  } else if (gState11 == 3 || gState11 == 4) {
    gEntry = false;  // a restore's close ends the library's use
  } else {
    return fail11(e, 7022, 0);
  }
  gState11 = 1;
  return 0;
}

char** sbtinfo(bserc* e, char* name) {
  logCall("sbtinfo name=%s", name);
  *e = {0, 0};
  if (!gEntry) {
    fail11(e, 7111, 2014);
    return nullptr;
  }
  if (!gPieces.count(name)) {
    fail11(e, 7090, 2);
    return nullptr;
  }
  // A successful query uses up the entry too. The returned list is static, so the caller has
  // nothing to free.
  gEntry = false;
  return gPoolList;
}

int sbtremove(bserc* e, char* name) {
  logCall("sbtremove name=%s", name);
  *e = {0, 0};
  if (!gEntry) return fail11(e, 7060, 2014);
  if (!gPieces.erase(name)) return fail11(e, 7080, 2);
  gEntry = false;
  return 0;
}

int sbtinit(bserc* e, sbtItem_t* items, sbtItem_t** out) {
  readFaults();
  std::string trace;
  // This input list ends at type 1, unlike the lists of the 2.0 calls.
  for (sbtItem_t* it = items; it->type != 1; ++it)
    if (it->type == 2 && it->value) trace = static_cast<char*>(it->value);
  logCall("sbtinit trace=%s", trace.c_str());
  *e = {0, 0};
  if (fault("init-fail")) {
    *e = {7011, 42};
    return -1;
  }
  // Static because the output list points at these values and the caller reads them after sbtinit
  // has returned.
  static uint64_t zero = 0, ctxItem = 0x100000, version = 0, mms = KYX_VERSION_BYTES;
  static char desc[] = "Fake SBT: version 1.0";
  static sbtItem_t list[10];
  static sbt_mms_fptr table;
  const char* k = getenv("KYX_ORACLE");
  // bad-version wins over KYX_ORACLE. Without it, "2.1.10" makes the library announce 0x101 (SBT
  // 1.1), and any other value or none gives 0x200 (SBT 2.0).
  version = fault("bad-version") ? 0x300 : (k && strcmp(k, "2.1.10") == 0) ? 0x101 : 0x200;
  table = sbt_mms_fptr{};
  table.sbtbackup = sbtbackup;
  table.sbtclose2 = sbtclose2;
  table.sbtcommand = sbtcommand;
  table.sbtend = sbtend;
  table.sbterror = sbterror;
  table.sbtinfo2 = sbtinfo2;
  table.sbtinit2 = sbtinit2;
  table.sbtread2 = fault("empty-slot") ? nullptr : sbtread2;
  table.sbtremove2 = sbtremove2;
  table.sbtrestore = sbtrestore;
  table.sbtwrite2 = sbtwrite2;
  int n = 0;
  list[n++] = {3, &zero};
  list[n++] = {4, &version};
  list[n++] = {5, desc};
  list[n++] = {6, &table};
  list[n++] = {7, &ctxItem};
  // Without this item the end item follows directly after five entries, the count the driver
  // reports for short-list.
  if (!fault("short-list")) list[n++] = {8, &mms};
  list[n] = {1, nullptr};
  *out = list;
  memset(&gSaved, 0, sizeof gSaved);
  gSaved.state = ORC_STATE_INIT;
  gEntry = true;
  gState11 = 1;
  return 0;
}

}  // extern "C"
