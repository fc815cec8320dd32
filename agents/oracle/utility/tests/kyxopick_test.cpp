/* The pick list: answers, paging, sideways scroll and the screen layout. */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "agents/oracle/utility/kyxopick.h"
#include "util_io.h"

using utiltest::captureStdout;
using utiltest::StdinFrom;

namespace {

class PickList : public ::testing::Test {
 protected:
  // The terminal type is passed on through the environment to the children of onTerminal. Rows are
  // recognized from the first character of a line, so control sequences in front of them would
  // hide them.
  void SetUp() override {
    ASSERT_EQ(utiltest::startCatalog(), 0);
    setenv("TERM", "dumb", 1);
  }
  void TearDown() override { utiltest::stopCatalog(); }

  // Replaces the list with n entries whose names carry the numbers the pick list shows, starting
  // at 1. A failed ASSERT in here leaves fill only, not the calling test.
  void fill(int n, const char* owner = "") {
    list.freeAll();
    for (int i = 1; i <= n; i++) {
      utVyrObj_s o;
      memset(&o, 0, sizeof o);
      snprintf(o.objName, sizeof o.objName, "/aqelorc//piece_%03d", i);
      snprintf(o.nodeName, sizeof o.nodeName, "NODE1");
      snprintf(o.owner, sizeof o.owner, "%s", owner);
      o.insDate = {2024, 5, 1, 10, 0, 0};
      o.sizeLo = 1000u * static_cast<unsigned>(i);
      ASSERT_EQ(list.addTail(o, 0), 0);
    }
  }
  std::string marks() {
    std::string s;
    for (utVyrObj_s* o = list.getFirst(); o; o = list.getNext(o)) s += o->selected ? 'x' : '.';
    return s;
  }
  /* Runs the pick list on answers; the last screen drawn. */
  int run(const std::string& answers, std::string* lastScreen = nullptr) {
    // The answers are standard input until run returns. Each redraw repeats the heading, so its
    // last occurrence starts the final screen; with no heading in the output, lastScreen becomes
    // empty.
    StdinFrom in(answers);
    int rc = -1;
    std::string out = captureStdout([&] { rc = pkPickHandler(&list); });
    size_t at = out.rfind("Backup objects on the storage server");
    if (lastScreen) *lastScreen = at == std::string::npos ? "" : out.substr(at);
    return rc;
  }
  /* Entry numbers shown on a screen, in order. */
  static std::vector<int> shown(const std::string& screen) {
    std::vector<int> v;
    // A row is an optional x, blanks, the number and "| ". Filler rows have no digits and are
    // skipped.
    std::regex row("^[x ] +([0-9]+)\\| ");
    size_t pos = 0;
    while (pos < screen.size()) {
      size_t nl = screen.find('\n', pos);
      std::string line = screen.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      std::smatch m;
      if (std::regex_search(line, m, row)) v.push_back(std::stoi(m[1]));
      // The prompt ends without a newline, so the last piece of the screen is handled before the
      // loop stops.
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    return v;
  }
  static std::string rulerOf(const std::string& screen) {
    /* The line above the first help line. */
    size_t help = screen.find("\nn: mark/unmark");
    // Position 0 has no line above it, and help - 1 would wrap around.
    if (help == std::string::npos || help == 0) return "";
    size_t start = screen.rfind('\n', help - 1);
    // The 9 skips the newline and the eight columns of margin; the 20 characters after them are
    // enough to read the scroll offset.
    return start == std::string::npos ? "" : screen.substr(start + 9, 20);
  }

  utVyrList_t list;
};

// Answers are worked off from left to right. A bare number toggles, '+' marks and '-' unmarks:
// "2:4+,3:3-" marks 2 to 4, then clears 3. Ranges are cut to the list, so 10:20+ marks 10 to 12
// and 0:5+ marks 1 to 5, while a reversed range or a single number outside the list does nothing.
// In "1: 5 7+" the range runs from 1 to the signed 7.
TEST_F(PickList, SelectionAnswers) {
  const struct {
    const char* answer;
    const char* before;
    const char* after;
  } cases[] = {
      {"3 5:9+ 12-", "...........x", "..x.xxxxx..."},
      {"4:2+", "............", "............"},
      {"0 13 99", "............", "............"},
      {"2:4+,3:3-", "............", ".x.x........"},
      {"1: 5 7+", "............", "xxxxxxx....."},
      {"10:20+", "............", ".........xxx"},
      {"1:12-", "xxxxxxxxxxxx", "............"},
      {"0:5+", "............", "xxxxx......."},
      {"0:3-", "xxxxxxxxxxxx", "...xxxxxxxxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    fill(12);
    int i = 0;
    for (utVyrObj_s* o = list.getFirst(); o; o = list.getNext(o)) o->selected = c.before[i++] == 'x';
    std::string a = c.answer;
    ProcessAnswer(&list, &a[0], 12);
    EXPECT_EQ(marks(), c.after);
  }
}

// The arguments are the start offset and the width: offset 2 and width 3 of "abcdef" give "cde".
// An offset equal to the length gives an empty text, one beyond it a single blank.
TEST_F(PickList, WindowOfAText) {
  char dst[16];
  char abc[] = "abcdef";
  FitStringToScreenSize(dst, nullptr, 0, 5);
  EXPECT_STREQ(dst, "");
  FitStringToScreenSize(dst, abc, 7, 5);
  EXPECT_STREQ(dst, " ");
  FitStringToScreenSize(dst, abc, 2, 3);
  EXPECT_STREQ(dst, "cde");
  FitStringToScreenSize(dst, abc, 6, 3);
  EXPECT_STREQ(dst, "");
}

TEST_F(PickList, LeavingConfirmingAndMarkingAll) {
  fill(0);
  std::string screen;
  // Even the confirming answer returns 300 when there is nothing to pick from.
  EXPECT_EQ(run("o\n", &screen), 300);
  EXPECT_EQ(screen, "") << "an empty list draws nothing";

  fill(5);
  EXPECT_EQ(run("q\n"), 300);
  EXPECT_EQ(run("C\n"), 300);
  EXPECT_EQ(run(""), 300) << "the end of input leaves the pick list";
  // Confirming with nothing marked is still 0, so a caller has to look at the marks themselves.
  EXPECT_EQ(run("o\n"), 0);
  EXPECT_EQ(marks(), ".....");
  // Marks stay in the list after run returns. Here + marks all five and "2 4" toggles two of them
  // off; the next run starts from that state.
  EXPECT_EQ(run("+\n2 4\no\n"), 0);
  EXPECT_EQ(marks(), "x.x.x");
  EXPECT_EQ(run("+\n-\no\n"), 0);
  EXPECT_EQ(marks(), ".....");
}

/* An answer longer than the answer buffer is refused whole: no part of it
   marks an entry, none of it becomes a further answer. */
TEST_F(PickList, AnOverLongAnswerMarksNothing) {
  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"beyond the line buffer", "1" + std::string(1100, ' ') + "+"},
      {"beyond the answer buffer", "2 " + std::string(300, ' ') + "3"},
      {"255 characters", "4" + std::string(251, ' ') + "5 6"},
      {"digits", std::string(300, '1')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill(6);
    EXPECT_EQ(run(c.answer + "\no\n"), 0);
    EXPECT_EQ(marks(), "......");
  }
  /* The longest answer that fits is read whole, leading blanks aside. */
  fill(6);
  std::string fits = std::string(300, ' ') + "2" + std::string(252, ' ') + "5";
  EXPECT_EQ(run(fits + "\no\n"), 0);
  EXPECT_EQ(marks(), ".x..x.");
}

// With 30 entries, d goes from 1 to 14 to 27 and then stays, since 27 to 30 is the last page. b
// shows a full final page starting at 30 - 13 + 1 = 18, and u from there goes to 5. g puts the
// entry itself on top, even if one row is left, and ignores numbers outside the list.
TEST_F(PickList, PagingOnARedirectedScreen) {
  /* Standard output in a file: 23 x 1024, so 13 entry rows a page. */
  fill(30);
  std::string screen;
  const struct {
    const char* answers;
    int firstShown;
    size_t rows;
  } cases[] = {
      {"\n", 1, 13},          {"d\n", 14, 13},        {"d\nd\n", 27, 4},
      {"d\nd\nd\n", 27, 4},   {"b\n", 18, 13},        {"b\nu\n", 5, 13},
      {"d\nt\n", 1, 13},      {"g 30\n", 30, 1},      {"g: 31\n", 1, 13},
      {"g,0\n", 1, 13},       {"u\n", 1, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    // The added q ends the run without drawing again, so the last screen is the one the answers
    // led to.
    ASSERT_EQ(run(std::string(c.answers) + "q\n", &screen), 300);
    std::vector<int> rows = shown(screen);
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(rows.front(), c.firstShown);
  }

  fill(5);
  // Five entries would put the start of the last page at 5 - 13 + 1 = -7; it is held at 1.
  ASSERT_EQ(run("b\nq\n", &screen), 300);
  EXPECT_EQ(shown(screen).front(), 1) << "b on a list shorter than a page";
  EXPECT_NE(screen.find("\n        | \n"), std::string::npos) << "free rows get the filler";
}

// A plain r or l moves 20 columns, a number moves that many. The ruler shows the offset: in the r
// 2000 row 1060 stands six places in, so the text starts at 1054. One l then gives 1034, and l 50
// from the start stays at 0.
TEST_F(PickList, SidewaysScrollStopsAt1054) {
  fill(3);
  const struct {
    const char* answers;
    const char* ruler;
  } cases[] = {
      {"", "0---------10--------"},
      {"r\n", "20--------30--------"},
      {"r 5\n", "-----10--------20---"},
      {"r 2000\n", "------1060------1070"},
      {"r 2000\nl\n", "------1040------1050"},
      {"l 50\n", "0---------10--------"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    std::string screen;
    ASSERT_EQ(run(std::string(c.answers) + "q\n", &screen), 300);
    EXPECT_EQ(rulerOf(screen), c.ruler);
  }
}

/* ---- On a terminal ---- */

struct Pty {
  pid_t pid = -1;
  int master = -1;
  std::string screen;
  // Waits at most about ten seconds, 100 polls of 100 ms. The output is kept in screen, so a text
  // that arrived earlier is found at once.
  bool readUntil(const std::string& text) {
    for (int i = 0; i < 100 && screen.find(text) == std::string::npos; i++) {
      struct pollfd pf = {master, POLLIN, 0};
      if (poll(&pf, 1, 100) > 0) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) screen.append(buf, static_cast<size_t>(n));
      }
    }
    return screen.find(text) != std::string::npos;
  }
  int finish() {
    // This text is never printed, so the call just keeps reading what the child still writes; a
    // full terminal buffer could otherwise block the child before it exits.
    readUntil("\x01never");
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

Pty onTerminal(unsigned short rows, unsigned short cols, utVyrList_t* list) {
  Pty p;
  struct winsize ws;
  memset(&ws, 0, sizeof ws);
  ws.ws_row = rows;
  ws.ws_col = cols;
  // Text still buffered at the fork would be printed a second time by the child.
  fflush(stdout);
  p.pid = forkpty(&p.master, nullptr, nullptr, &ws);
  if (p.pid == 0) {
    int rc = pkPickHandler(list);
    fflush(stdout);
    // An exit status keeps only 8 bits, which would turn 300 into 44; the tests expect 30 for it.
    // _exit also keeps the child from running the rest of the test program.
    _exit(rc == 300 ? 30 : rc);
  }
  return p;
}

TEST_F(PickList, TerminalOf24By80) {
  for (const char* owner : {"", "OWNER1"}) {
    SCOPED_TRACE(owner);
    fill(30, owner);
    Pty p = onTerminal(24, 80, &list);
    ASSERT_GT(p.pid, 0);
    ASSERT_TRUE(p.readUntil("Answer: "));
    std::string screen = p.screen;
    ASSERT_EQ(write(p.master, "q\n", 2), 2);
    EXPECT_EQ(p.finish(), 30);
    /* The terminal turns each newline into CR LF. */
    std::string plain;
    for (char c : screen)
      if (c != '\r') plain += c;
    // The owner line takes one row of the page, leaving 12 entries instead of 13.
    EXPECT_EQ(shown(plain).size(), owner[0] ? 12u : 13u) << plain;
    EXPECT_EQ(plain.find("Owner: ") != std::string::npos, owner[0] != '\0');
    for (const std::string& line : {std::string("Node:  NODE1"), std::string("        ") +
                                                                     std::string(71, '-')})
      EXPECT_NE(plain.find(line + "\n"), std::string::npos) << line;
    size_t lines = 0;
    // Both layouts must have the same height of 22 lines, with or without the owner line.
    for (char c : plain) lines += c == '\n';
    EXPECT_EQ(lines, 22u) << "the page fills the screen above the prompt line";
  }
}

TEST_F(PickList, SmallTerminalIsRefused) {
  fill(3);
  Pty p = onTerminal(10, 80, &list);
  ASSERT_GT(p.pid, 0);
  ASSERT_TRUE(p.readUntil("KQU2530E"));
  // No answer was typed: the refusal itself returns 300, seen here as 30.
  EXPECT_EQ(p.finish(), 30);
}

}  // namespace
