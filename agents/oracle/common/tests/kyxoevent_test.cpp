/* Event messages against the real storage-server library: what reaches the
   repository's event table and the library's local log. */
#include "agents/oracle/common/kyxoevent.h"

#include <unistd.h>

#include <string>

#include "agent_repo.h"
#include "common/nls/nlsinsert.h"
#include "kyx_config.h"

using namespace agttest;

namespace {

// Builds the start of a message as the agent writes it, with this process's id and the node in
// parentheses. For NODE1 the default form holds "=>(NODE1) "; with apiForm a blank follows the
// arrow, "=> (NODE1) ". The tests use the second form only for API messages sent at once, because
// queued ones carry no blank.
std::string header(const char *node, bool apiForm = false) {
  return "KYX for Oracle: (" + std::to_string(getpid()) + "): =>" + (apiForm ? " (" : "(") + node +
         ") ";
}

// Formats message 2503 through the message code itself, so an expected text follows that code and
// not a literal here. The buffer is freed after the copy; a null result gives an empty string.
std::string englishOf2503(const char *a, const char *b, const char *c) {
  char *text = nullptr;
  nlEngsprintf(text, 2503, a, b, c);
  std::string s = text ? text : "";
  free(text);
  return s;
}

/* Local log lines of the API library that carry the text. */
int localLines(const std::vector<std::string> &log, const std::string &text) {
  // Counts a line once however often it holds the text, and by substring, so an expected message
  // may stand behind whatever the library puts before it.
  int n = 0;
  for (const auto &l : log)
    if (l.find(text) != std::string::npos) n++;
  return n;
}

class EventLogTest : public AgentRepo {};

}  // namespace

TEST_F(EventLogTest, ImmediateCatalogMessageOfBothTypesSendsLocalThenServerFromTheSameInserts) {
  {
    // The block ends the object before the repository is read, so whatever its end sends is
    // counted too.
    CEventLog ev("closeSend()");
    ev.initNodeName("NODE1");
    ev.logOrcMsg(handle, logBoth, logSevSevere, 2503, "/fs", "/hl", "/p1");
  }
  std::string text = header("NODE1") + englishOf2503("/fs", "/hl", "/p1");
  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].message, text);
  EXPECT_EQ(evs[0].severity, 3);
  EXPECT_EQ(evs[0].msgid, "KQU0599");
  EXPECT_EQ(evs[0].appname, "KYX Oracle SUN");
  EXPECT_EQ(evs[0].platform, "64bit");
  EXPECT_EQ(evs[0].version, KYX_VERSION_TEXT);
  EXPECT_EQ(localLines(apiLog(), text), 1);

  /* Local first: when the second call is refused only the local copy exists. */
  faultPlan("qelLogEventEx 2 2041\n");
  {
    CEventLog ev("closeSend()");
    ev.initNodeName("NODE1");
    ev.logOrcMsg(handle, logBoth, logSevSevere, 2503, "/a", "/b", "/c");
  }
  std::string second = header("NODE1") + englishOf2503("/a", "/b", "/c");
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(localLines(apiLog(), second), 1);
}

TEST_F(EventLogTest, WithoutSessionEveryMessageGoesToTheLocalLogOnly) {
  for (qelLogType type : {logServer, logBoth}) {
    CEventLog ev("sbtremove2()");
    ev.initNodeName("NODE1");
    // The type goes into the path so that each pass looks for its own text, which must appear
    // once.
    std::string fs = "/only-local-" + std::to_string(type);
    ev.logOrcMsg(0, type, logSevInfo, 2503, fs.c_str(), "/", "/x");
    ev.queueOrcMsg(0, type, logSevInfo, 2503, fs.c_str(), "/", "/q");
    ev.logApiMsg(0, type, logSevInfo, 2);
    ev.logQueuedMsgs();
    auto log = apiLog();
    EXPECT_EQ(localLines(log, header("NODE1") + englishOf2503(fs.c_str(), "/", "/x")), 1);
    EXPECT_EQ(localLines(log, header("NODE1") + englishOf2503(fs.c_str(), "/", "/q")), 1)
        << "a queued message without session keeps its text, whatever its type";
  }
  // The API text holds no path and is the same in both passes, so the count is 2, one for each
  // type.
  EXPECT_EQ(localLines(apiLog(), header("NODE1", true) + apiText(2)), 2);
  EXPECT_TRUE(events().empty());
}

TEST_F(EventLogTest, Message2041IsNeitherSentNorQueued) {
  {
    CEventLog ev("closeGet()");
    ev.logOrcMsg(handle, logBoth, logSevInfo, 2041);
    ev.queueOrcMsg(handle, logBoth, logSevInfo, 2041);
  }
  // Checked after the object's end, which flushes the queue: a 2041 message that had been queued
  // would show up here.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(apiLog().empty());
}

TEST_F(EventLogTest, QueuedMessagesAreFlushedInOrderOnceWithEmptyApplicationFields) {
  {
    CEventLog ev("sbtremove2()");
    ev.initNodeName("NODE1");
    ev.queueOrcMsg(handle, logServer, logSevWarning, 2503, "/1", "/", "/a");
    ev.queueApiMsg(handle, logServer, logSevSevere, 2);
    ev.queueOrcMsg(handle, logServer, logSevWarning, 2503, "/3", "/", "/c");
    EXPECT_TRUE(events().empty()) << "queued, not sent";
    ev.logQueuedMsgs();
    // The second flush must find the queue empty. Were sent messages kept, it would send them
    // again and the count below would exceed 3.
    ev.logQueuedMsgs();
  }
  auto evs = events();
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].message, header("NODE1") + englishOf2503("/1", "/", "/a"));
  EXPECT_EQ(evs[1].message, header("NODE1") + apiText(2)) << "queued API text: \"=>(\"";
  EXPECT_EQ(evs[2].message, header("NODE1") + englishOf2503("/3", "/", "/c"));
  EXPECT_EQ(evs[0].severity, 1);
  EXPECT_EQ(evs[1].severity, 3);
  for (const auto &e : evs) {
    EXPECT_EQ(e.msgid, "KQU0599");
    EXPECT_EQ(e.appname, "");
    EXPECT_EQ(e.platform, "");
    EXPECT_EQ(e.version, "");
  }
  EXPECT_TRUE(apiLog().empty()) << "server-only messages";
}

TEST_F(EventLogTest, ImmediateApiMessageHasTheBlankAfterTheArrow) {
  {
    CEventLog ev("psUpdateFS()");
    ev.initNodeName("NODE1");
    ev.logApiMsg(handle, logBoth, logSevSevere, 124);
  }
  auto evs = events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].message, header("NODE1", true) + apiText(124));
  EXPECT_EQ(evs[0].appname, "KYX Oracle SUN");
  EXPECT_EQ(localLines(apiLog(), header("NODE1", true) + apiText(124)), 1);
}

// One fault plan and the number of events it leaves at two moments. Three messages are queued;
// call 1 sends /1 and the plan acts from call 2. RefusedOnce: the refusal ends the first flush
// with 1 event, /2 and /3 stay queued, and the object's end sends them, giving 3. OtherFailure: /2
// is dropped, the same flush goes on to /3, and the count is 2 at both moments.
struct FlushCase {
  const char *name;
  const char *plan;
  size_t sent;       /* events in the repository after the object's end */
  size_t afterFirst; /* after the first explicit flush */
};

void PrintTo(const FlushCase &c, std::ostream *os) { *os << c.name; }

class FlushFaultTest : public AgentRepo, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(FlushFaultTest, RefusalStopsTheFlushOtherFailuresLoseOneMessage) {
  const FlushCase &c = GetParam();
  faultPlan(c.plan);
  {
    CEventLog ev("sbtclose2()");
    ev.initNodeName("NODE1");
    for (const char *ll : {"/1", "/2", "/3"})
      ev.queueOrcMsg(handle, logServer, logSevInfo, 2503, "/fs", "/", ll);
    ev.logQueuedMsgs();
    EXPECT_EQ(events().size(), c.afterFirst);
  }
  auto evs = events();
  ASSERT_EQ(evs.size(), c.sent);
  EXPECT_EQ(evs[0].message, header("NODE1") + englishOf2503("/fs", "/", "/1"));
  // With 3 sent, the order must have survived the interrupted flush: /2 goes out before /3.
  if (c.sent == 3) {
    EXPECT_EQ(evs[1].message, header("NODE1") + englishOf2503("/fs", "/", "/2"));
    EXPECT_EQ(evs[2].message, header("NODE1") + englishOf2503("/fs", "/", "/3"));
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FlushFaultTest,
                         ::testing::Values(
                             /* the server keeps refusing: the rest is discarded unsent */
                             FlushCase{"RefusedForGood", "qelLogEventEx 2+ 2041\n", 1, 1},
                             /* refused once: the end of the object sends the rest */
                             FlushCase{"RefusedOnce", "qelLogEventEx 2 2041\n", 3, 1},
                             /* another failure loses that one message only */
                             FlushCase{"OtherFailure", "qelLogEventEx 2 2033\n", 2, 2}),
                         [](const ::testing::TestParamInfo<FlushCase> &i) {
                           return std::string(i.param.name);
                         });

TEST_F(EventLogTest, QueuedMessageOfBothTypesSendsLocalFirstAndRetriesAsAWhole) {
  // There is no explicit flush here, so the object's end does the only one. Call 1 writes the
  // local copy and call 2, the server copy, is refused. In the reverse order the server would hold
  // an event, so the two checks together fix the order.
  faultPlan("qelLogEventEx 2+ 2041\n");
  {
    CEventLog ev("closeGet()");
    ev.initNodeName("NODE1");
    ev.queueApiMsg(handle, logBoth, logSevInfo, 2);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(localLines(apiLog(), header("NODE1") + apiText(2)), 1);
}

TEST_F(EventLogTest, NoNodeNameShowsEmptyParenthesesAndLongTextsAreCut) {
  // 1100 characters exceed the 1024 a message may have, header included. The cut falls at the end,
  // so the header must stay whole.
  std::string fs(1100, 'f');
  {
    CEventLog ev("a name longer than thirty characters in all()");
    ev.logOrcMsg(handle, logServer, logSevInfo, 2503, fs.c_str(), "/", "/p");
    ev.queueOrcMsg(handle, logServer, logSevInfo, 2503, fs.c_str(), "/", "/p");
  }
  auto evs = events();
  ASSERT_EQ(evs.size(), 2u);
  std::string head = header("");
  for (const auto &e : evs) {
    EXPECT_EQ(e.message.size(), 1024u);
    EXPECT_EQ(e.message.compare(0, head.size(), head), 0) << e.message.substr(0, 60);
  }

  // 80 characters exceed the room for a node name: 64 remain, and the closing parenthesis and the
  // API text still follow.
  std::string node(80, 'n');
  {
    CEventLog ev("x()");
    ev.initNodeName(node.c_str());
    ev.logApiMsg(handle, logServer, logSevInfo, 2);
  }
  EXPECT_EQ(events().back().message, header(std::string(64, 'n').c_str(), true) + apiText(2));
}
