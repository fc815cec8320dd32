/* The pick list of server objects. */
#include "agents/oracle/utility/kyxopick.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/common/unx/psconsole.h"
#include "common/nls/nlsinsert.h"
#include "common/string/strfn.h"
#include "common/ut/caldate.h"

namespace {

// Lets the user mark entries of a list on a text screen and leaves the result in the selected
// field of the entries. pkPickHandler clears the marks, then loops: DisplayList draws a page from
// first and hOffset, ReadAnswer takes a line, and that line moves the page, changes marks or ends
// the loop. Command letters and a leading + or - are handled in the loop itself; other answers go
// to ProcessAnswer, which works through markRange. Entries are numbered from 1 in list order, and
// gotoListElement finds one by walking from the head.
enum { ROW_SIZE = PK_ROW_SIZE };

/* The message's text windowed and cut, printed as message 2. */
void printCut(char* text, int offset, int width) {
  // Two bytes beyond the width: one for the null, and one so that the single blank
  // FitStringToScreenSize may write still fits at width 0.
  std::vector<char> dst(static_cast<size_t>(width > 0 ? width : 0) + 2);
  FitStringToScreenSize(dst.data(), text, offset, width);
  nlprintf(2, dst.data());
  // The text belongs to this function from the call on, so the caller must not use or free it
  // afterwards.
  free(text);
}

/* The number that follows the command letter (blanks, colons, commas and
   tabs between are skipped); false when none follows. */
bool numberAfter(const char* answer, long* value) {
  // Starts behind the letter, so the answer must hold at least one character. "G: 12" gives 12;
  // "L-5" gives false, because a sign is not skipped, and value stays untouched.
  const char* p = answer + 1;
  while (*p == ' ' || *p == ':' || *p == ',' || *p == '\t') p++;
  if (!isdigit(static_cast<unsigned char>(*p))) return false;
  char* end = nullptr;
  *value = StrToL(p, &end, 10);
  return true;
}

// Both ends are included and are first pulled into 1 to count, so with 3 entries the range 0 to 5
// becomes 1 to 3. Mode 2 flips each mark; another mode is stored as it is.
void markRange(utVyrList_t* list, long from, long to, int count, int mode) {
  if (from < 1) from = 1;
  if (to > count) to = count;
  if (from > to) return;
  utVyrObj_s* e = nullptr;
  // One walk to the start and then along the links, instead of a walk from the head for each
  // number. The test on e ends the loop if the list is shorter than count.
  gotoListElement(list, &e, static_cast<int>(from));
  for (long n = from; e && n <= to; n++, e = list->getNext(e)) {
    if (mode == 2)
      e->selected = !e->selected;
    else
      e->selected = mode;
  }
}

}  // namespace

void gotoListElement(utVyrList_t* list, utVyrObj_s** out, int n) {
  utVyrObj_s* e = list ? list->getFirst() : nullptr;
  for (int i = 1; e && i < n; i++) e = list->getNext(e);
  if (out) *out = e;
}

unsigned pkInitEntries(utVyrList_t* list) {
  unsigned count = 0;
  for (utVyrObj_s* e = list->getFirst(); e; e = list->getNext(e)) {
    e->selected = 0;
    count++;
  }
  return count;
}

void pkHighlightEntry(utVyrList_t* list, unsigned n, unsigned count, int mode) {
  if (n < 1 || n > count) return;
  markRange(list, n, n, static_cast<int>(count), mode);
}

// With src "ABCDEFGH", offset 3 and width 4, five characters remain, are limited to four, and dst
// becomes "DEFG". An offset equal to the length gives an empty string; only a larger one gives the
// blank. Positions are counted in bytes.
void FitStringToScreenSize(char* dst, char* src, int offset, int width) {
  if (!dst) return;
  dst[0] = '\0';
  if (!src) return;
  if (offset < 0) offset = 0;
  if (width < 0) width = 0;
  size_t len = strlen(src);
  if (len < static_cast<size_t>(offset)) {
    strcpy(dst, " ");
    return;
  }
  size_t n = len - static_cast<size_t>(offset);
  if (n > static_cast<size_t>(width)) n = static_cast<size_t>(width);
  memcpy(dst, src + offset, n);
  dst[n] = '\0';
}

int pkFormatEntry(utVyrList_t* list, char* row, unsigned count, unsigned n) {
  row[0] = '\0';
  if (n < 1 || n > count) return 0;
  utVyrObj_s* e = nullptr;
  gotoListElement(list, &e, static_cast<int>(n));
  if (!e) return 0;
  nfDate d;
  dateDsdateToNfdate(&e->insDate, &d);
  char dateText[DATE_TEXT_SIZE] = "", timeText[DATE_TEXT_SIZE] = "";
  dateFmt(&d, dateText, timeText);
  char sizeText[12];
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // sizeHi 1 with sizeLo 0 gives 4294967296 bytes.
  formatSizeInBytesToString((static_cast<uint64_t>(e->sizeHi) << 32) | e->sizeLo, sizeText,
                            sizeof sizeText);
  char* text = nullptr;
  nlsprintf(text, 2590, dateText, timeText, sizeText, e->objName);
  if (text) {
    // The room is not passed in, so the caller's buffer must really have ROW_SIZE bytes; a longer
    // text is cut.
    snprintf(row, ROW_SIZE, "%s", text);
    free(text);
  }
  return e->selected ? 1 : 0;
}

// hOffset shifts the column heading, the rows and the ruler together, so they stay aligned; the
// other lines do not scroll.
int DisplayList(utVyrList_t* list, int first, unsigned rows, unsigned cols, int hOffset,
                int count) {
  psClearScrn();
  int width = static_cast<int>(cols);
  char* text = nullptr;
  nlsprintf(text, 2591);
  printCut(text, 0, width);
  // Node and owner are taken from the first entry alone and stand for the whole list. An empty
  // owner drops its line, which leaves room for one more row.
  utVyrObj_s* head = list->getFirst();
  const char* node = head ? head->nodeName : "";
  const char* owner = head ? head->owner : "";
  text = nullptr;
  nlsprintf(text, 2553, node);
  printCut(text, 0, width);
  bool ownerLine = owner[0] != '\0';
  if (ownerLine) {
    text = nullptr;
    nlsprintf(text, 2552, owner);
    printCut(text, 0, width);
  }
  nlprintf(131);
  text = nullptr;
  nlsprintf(text, 2592);
  printCut(text, hOffset, width - 10);
  nlprintf(1, "        ");
  std::string rule(cols > 8 ? cols - 8 : 0, '-');
  nlprintf(1, rule.c_str());
  nlprintf(131);

  // On a 24-line screen the caller passes 23, which leaves 13 rows with an owner line and 14
  // without. At least one row is kept, so paging can move on even on the smallest screen accepted.
  int avail = static_cast<int>(rows) - (ownerLine ? 10 : 9);
  if (avail < 1) avail = 1;
  std::vector<char> row(ROW_SIZE), cut(static_cast<size_t>(width) + 2);
  int shown = 0;
  for (; shown < avail && first + shown <= count; shown++) {
    int n = first + shown;
    int marked = pkFormatEntry(list, row.data(), static_cast<unsigned>(count),
                               static_cast<unsigned>(n));
    FitStringToScreenSize(cut.data(), row.data(), hOffset, width - 12);
    nlprintf(2594, marked ? 'x' : ' ', n, cut.data());
  }
  // Fills a short last page, so the ruler and the closing lines stay at the same height.
  for (int k = shown; k < avail; k++) nlprintf(2, "        | ");

  std::string ruler;
  size_t rulerWidth = cols > 8 ? cols - 8 : 0;
  // A number starts in the column it names. From offset 0 this gives "0", nine dashes, "10", eight
  // dashes, "20"; p advances by the digits written to keep the count true.
  for (long p = hOffset; ruler.size() < rulerWidth;) {
    if (p % 10 != 0) {
      ruler += '-';
      p++;
    } else {
      std::string digits = std::to_string(p);
      ruler += digits;
      p += static_cast<long>(digits.size());
    }
  }
  // The last number may have run past the edge and is cut here.
  ruler.resize(rulerWidth);
  nlprintf(1, "        ");
  nlprintf(2, ruler.c_str());

  text = nullptr;
  nlsprintf(text, 2595);
  printCut(text, 0, width);
  text = nullptr;
  nlsprintf(text, 2596);
  printCut(text, 0, width);
  text = nullptr;
  nlsprintf(text, 2597);
  printCut(text, 0, width);
  nlprintf(2598);
  fflush(stdout);
  return shown;
}

// In "2:5+ 8" the 2 is followed by a colon and becomes the pending start, 5 with its + marks 2 to
// 5, and 8 has no sign and is toggled. A sign without a pending start affects one entry, so "7-"
// unmarks 7.
void ProcessAnswer(utVyrList_t* list, char* answer, int count) {
  if (!answer) return;
  std::string copy(answer);
  char* base = &copy[0];
  char* save = nullptr;
  long pending = 0;
  bool hasPending = false; /* a range start is pending; it may be 0 */
  for (char* tok = StrTok(base, " +-:,\t\n", &save); tok; tok = StrTok(nullptr, " +-:,\t\n", &save)) {
    size_t end = static_cast<size_t>(tok - base) + strlen(tok);
    // The character behind the word decides what happens, and it is read from the untouched answer
    // at the word's offset in the copy.
    char next = answer[end];
    long n = StrToL(tok, nullptr, 10);
    if (next == ':') {
      pending = n;
      hasPending = true;
    } else if (next == '+' || next == '-') {
      long start = hasPending ? pending : n;
      // A backward range such as 5:2+ changes nothing, but its pending start is still dropped.
      if (start <= n) markRange(list, start, n, count, next == '+' ? 1 : 0);
      hasPending = false;
    } else if (n >= 1 && n <= count) {
      markRange(list, n, n, count, 2);
    }
  }
}

int pkPickHandler(utVyrList_t* list) {
  int count = static_cast<int>(pkInitEntries(list));
  if (count == 0) return PK_RC_CANCEL;
  int first = 1, hOffset = 0;
  char answer[PK_ANSWER_SIZE];
  for (;;) {
    unsigned rows = 0, cols = 0;
    psGetScreenSize(&rows, &cols);
    if (rows < 10 || cols < 20) {
      nlprintf(2530);
      return PK_RC_CANCEL;
    }
    int shown = DisplayList(list, first, rows - 1, cols, hOffset, count);
    memset(answer, 0, sizeof answer);
    /* An answer longer than the buffer is refused whole: a part of it
       would mark or delete what the user did not name. */
    if (ReadWholeAnswer(answer, sizeof answer) == 0) continue;
    /* At the end of input or a read error nobody is left to answer: leave
       as with C. */
    if (answer[0] == '\0' && (feof(stdin) || ferror(stdin))) return PK_RC_CANCEL;
    long n = 0;
    switch (toupper(static_cast<unsigned char>(answer[0]))) {
      case '\0':
        break;
      case '+':
        markRange(list, 1, count, count, 1);
        break;
      case '-':
        markRange(list, 1, count, count, 0);
        break;
      case 'B':
        if (first + shown - 1 < count) first = count - shown + 1;
        break;
      case 'C':
      case 'Q':
        return PK_RC_CANCEL;
      case 'D':
        if (first + shown - 1 < count) first += shown;
        break;
      case 'G':
        if (numberAfter(answer, &n) && n >= 1 && n <= count) first = static_cast<int>(n);
        break;
      case 'L':
        if (!numberAfter(answer, &n)) n = 20;
        hOffset = static_cast<int>(hOffset - n < 0 ? 0 : hOffset - n);
        break;
      case 'O':
        return 0;
      case 'R':
        if (!numberAfter(answer, &n)) n = 20;
        {
          const long most = PK_MAX_HOFFSET;
          if (n > most) n = most;
          hOffset = static_cast<int>(hOffset + n > most ? most : hOffset + n);
        }
        break;
      case 'T':
        first = 1;
        break;
      case 'U':
        first = first - shown < 1 ? 1 : first - shown;
        break;
      default:
        ProcessAnswer(list, answer, count);
        break;
    }
  }
}
