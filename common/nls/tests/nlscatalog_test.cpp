/* The catalogs against the code: every message number that the code passes to
   a message function as a literal is listed in catalogs/msgargs.txt with the
   classes of its inserts; every listed message is in the EN_US catalog with a
   valid identifier and severity letter and with conversions of those classes;
   every catalog source holds only listed messages.

   A new message function (a wrapper that takes a message number and inserts)
   gets a row in kMsgFns. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/nls/nlscat.h"
#include "common/nls/nlsinsert.h"
#include "kyx_config.h"

namespace fs = std::filesystem;

namespace {

/* name, position of the message number, position of the first insert (-1:
   no inserts or a va_list). Positions count from 0. */
struct MsgFn {
  const char* name;
  int numArg;
  int firstInsert;
};
// Example: nlsprintf(out, 488, path, 13, text) has its number at position 1 and its inserts from
// position 2, so it passes three inserts. A function missing here is not scanned at all.
const MsgFn kMsgFns[] = {
    {"nlprintf", 0, 1},       {"nlsprintf", 1, 2},     {"nlMessage", 1, 2},
    {"nlEngMessage", 1, 2},   {"nlEngsprintf", 1, 2},  {"nlfprintf", 1, 2},
    {"nlvsprintf", 1, -1},    {"nlEngvsprintf", 1, -1}, {"nlvfprintf", 1, -1},
    {"nlLogsprintf", 1, 2},   {"nlLogvsprintf", 1, -1}, {"nlLogMessage", 1, 2},
    {"psLogNlsMsg", 0, 3},    {"trNlsPrintf", 2, 3},   {"trNlsLogPrintf", 3, 4},
    {"nlresponse", 0, -1},    {"nlGetMsgSev", 0, -1},  {"nlapimsg", 0, -1},
    {"printMsgToScreen", 1, 2}, {"LogActivityLog", 0, 1}, {"kyxoLogMsg", 3, 4},
};

const std::string kCatalogSources = std::string(KYX_SOURCE_DIR) + "/common/nls/catalogs";

struct Use {
  int number;
  int inserts; /* -1 when not countable */
  std::string where;
};

struct ArgSpec {
  // One letter for each insert in order; empty when the message takes none.
  std::string classes;
  std::string note;
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/* Source text with comments blanked (newlines kept for line numbers). */
std::string stripComments(const std::string& s) {
  // Comment characters are overwritten and not removed, so each offset in the result is the same
  // as in the source.
  std::string out = s;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      for (i++; i < s.size() && s[i] != c; i++)
        if (s[i] == '\\') i++;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      for (; i < s.size() && s[i] != '\n'; i++) out[i] = ' ';
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      // An unclosed comment reaches to the end of the text.
      end = end == std::string::npos ? s.size() : end + 2;
      for (; i < end; i++)
        if (s[i] != '\n') out[i] = ' ';
      // i stands on the first character after the comment, and the outer loop is about to add one.
      i--;
    }
  }
  return out;
}

/* The arguments of the call whose '(' is at open; false when unbalanced. */
bool splitArgs(const std::string& s, size_t open, std::vector<std::string>& args) {
  // Depth 1 is inside the call's own brackets, and only commas there part arguments: f(out, 5,
  // g(a, b)) gives three. Template angle brackets are not counted.
  int depth = 0;
  std::string cur;
  for (size_t i = open; i < s.size(); i++) {
    char c = s[i];
    if (c == '"' || c == '\'') {
      // A literal is copied whole, so commas and brackets in a message insert do not split or
      // close anything.
      size_t start = i;
      for (i++; i < s.size() && s[i] != c; i++)
        if (s[i] == '\\') i++;
      cur += s.substr(start, i - start + 1);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      // The opening bracket of the call itself is not part of the first argument.
      if (depth++ == 0) continue;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        // An empty pair of brackets gives no argument instead of one empty one.
        if (!cur.empty() || !args.empty()) args.push_back(cur);
        return true;
      }
    } else if (c == ',' && depth == 1) {
      args.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  return false;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool skipped(const fs::path& p) {
  for (const auto& part : p) {
    std::string n = part.string();
    // The length test keeps "." itself from counting as a hidden name; otherwise the root
    // directory would be skipped.
    if (n == "tests" || n.rfind("build", 0) == 0 || (n.size() > 1 && n[0] == '.') ||
        n.rfind("tmpstub_", 0) == 0)
      return true;
  }
  return false;
}

// Works on the text alone, without the preprocessor. It collects the calls whose message number is
// a plain decimal literal; numbers passed through variables, constants or expressions are not
// seen.
std::vector<Use> scanCode() {
  std::vector<Use> uses;
  fs::path root(KYX_SOURCE_DIR);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Judged relative to the root, so a checkout below a directory named build or tests is still
    // scanned.
    fs::path rel = fs::relative(it->path(), root);
    if (it->is_directory() && skipped(rel)) {
      // Prunes the whole subtree, so its files are not visited one by one.
      it.disable_recursion_pending();
      continue;
    }
    std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || skipped(rel) ||
        (ext != ".cpp" && ext != ".cc" && ext != ".c" && ext != ".h" && ext != ".hpp"))
      continue;
    std::string src = stripComments(readFile(it->path()));
    for (const auto& fn : kMsgFns) {
      size_t len = strlen(fn.name);
      for (size_t pos = src.find(fn.name); pos != std::string::npos;
           pos = src.find(fn.name, pos + len)) {
        // Accepts whole identifiers only: here the name must not be the tail of a longer one, and
        // the bracket test below rejects names that go on.
        if (pos > 0 && (isalnum((unsigned char)src[pos - 1]) || src[pos - 1] == '_')) continue;
        size_t open = pos + len;
        while (open < src.size() && isspace((unsigned char)src[open])) open++;
        if (open >= src.size() || src[open] != '(') continue;
        std::vector<std::string> args;
        if (!splitArgs(src, open, args) || (int)args.size() <= fn.numArg) continue;
        std::string num = trim(args[fn.numArg]);
        // This also drops declarations and definitions, where the argument reads like "int
        // msgNum".
        if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos) continue;
        // Counting newlines up to the match gives the true line because stripComments kept them.
        int line = 1 + (int)std::count(src.begin(), src.begin() + (long)pos, '\n');
        Use u;
        u.number = std::stoi(num);
        u.inserts = fn.firstInsert < 0 ? -1 : (int)args.size() - fn.firstInsert;
        u.where = rel.string() + ":" + std::to_string(line) + " " + fn.name;
        uses.push_back(u);
      }
    }
  }
  return uses;
}

// Each line holds a number, the insert classes and a free note; blank lines and # lines are
// skipped.
std::map<int, ArgSpec> readArgSpecs() {
  std::map<int, ArgSpec> specs;
  std::ifstream in(kCatalogSources + "/msgargs.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    int n;
    ArgSpec a;
    ls >> n >> a.classes;
    std::getline(ls, a.note);
    // A dash stands for no inserts, since reading by words needs something in that column.
    if (a.classes == "-") a.classes.clear();
    // A duplicate fails the test but does not stop the reading; the later line replaces the
    // earlier one.
    EXPECT_EQ(specs.count(n), 0u) << "msgargs.txt lists " << n << " twice";
    EXPECT_EQ(a.classes.find_first_not_of("sSdlfp"), std::string::npos)
        << "msgargs.txt: bad classes for " << n;
    specs[n] = a;
  }
  return specs;
}

/* Message numbers of a catalog source; structure errors are test failures. */
std::set<int> sourceNumbers(const fs::path& src) {
  std::set<int> nums;
  std::ifstream in(src, std::ios::binary);
  std::string line;
  bool continued = false;
  int lineNo = 0;
  bool sawSet = false, sawCodeset = false;
  while (std::getline(in, line)) {
    lineNo++;
    // A backslash at the end continues the message on the next line. Such continuation lines are
    // skipped, so digits at their start are not taken for a message number.
    bool cont = !line.empty() && line.back() == '\\';
    if (continued) {
      continued = cont;
      continue;
    }
    continued = cont;
    if (line.empty()) continue;
    if (lineNo == 1) sawCodeset = line == "$ codeset=UTF-8";
    if (line[0] == '$') {
      EXPECT_TRUE(line.size() > 1 && (line[1] == ' ' || line.rfind("$set 1", 0) == 0))
          << src << ":" << lineNo << ": only comments and $set 1";
      if (line.rfind("$set", 0) == 0) sawSet = true;
      continue;
    }
    size_t d = line.find_first_not_of("0123456789");
    // Rejects a line without leading digits, one of digits only, and one where something other
    // than a blank follows the number.
    if (d == 0 || d == std::string::npos || line[d] != ' ') {
      ADD_FAILURE() << src << ":" << lineNo << ": not a message line";
      continue;
    }
    int n = std::stoi(line.substr(0, d));
    EXPECT_TRUE(sawSet) << src << ":" << lineNo << ": message before $set 1";
    EXPECT_TRUE(nums.insert(n).second) << src << ": message " << n << " twice";
  }
  EXPECT_TRUE(sawCodeset) << src << ": must start with $ codeset=UTF-8";
  return nums;
}

/* Checks one catalog text; returns a description of what is wrong, or "". */
std::string checkText(int n, const std::string& text, const ArgSpec& spec) {
  // The shortest possible start is ten bytes: "KQU0001E " and the 0x01 marker.
  if (text.size() < 10) return "too short";
  std::string prefix = text.substr(0, 3);
  if (prefix != "KQU" && prefix != "KQS") return "prefix must be KQU or KQS";
  char digits[16];
  // Pads to at least four digits, so 5 reads 0005 while 12345 keeps five. The offsets below use nd
  // for this reason.
  snprintf(digits, sizeof digits, "%04d", n);
  size_t nd = strlen(digits);
  if (text.compare(3, nd, digits) != 0) return std::string("number must read ") + digits;
  char letter = text[3 + nd];
  int sev = nlsSeverityOfLetter(letter);
  if (sev < 0) return "severity letter not in Z T R K I W E S L M";
  if (text[4 + nd] != ' ') return "one blank after the identifier";
  std::string body = text.substr(5 + nd);
  size_t mark = body.rfind('\x12');
  // The mark starts a trailer only in a text of at least 15 bytes and when mark and letters
  // together take at most 15. Otherwise it stays in the body and is checked as part of the format.
  if (mark != std::string::npos && text.size() >= 15 && text.size() - (5 + nd + mark) <= 15) {
    if (mark + 1 == body.size()) return "response mark without letters";
    // The letters are not part of the format, so they are cut off before the conversions are read.
    body = body.substr(0, mark);
  }
  if (body.empty() || body[0] != '\x01') return "the body must start with the byte 0x01";
  char classes[64];
  // A negative result means that the body cannot be used as a format; otherwise classes holds one
  // letter per conversion for the comparison with the list.
  if (nlsPlainArgClasses(body.c_str(), classes, sizeof classes) < 0)
    return "the body is not a safe format";
  if (spec.classes != classes)
    return "conversions give '" + std::string(classes) + "', callers pass '" + spec.classes + "'";
  return "";
}

}  // namespace

TEST(NlsCatalog, CodeUsesOnlyListedMessagesWithTheirInserts) {
  std::map<int, ArgSpec> specs = readArgSpecs();
  std::vector<Use> uses = scanCode();
  bool sawOwn = false;
  for (const auto& u : uses) {
    // Without this a scanner that found nothing would let the test pass.
    if (u.number == 374) sawOwn = true;
    auto it = specs.find(u.number);
    if (it == specs.end()) {
      ADD_FAILURE() << u.where << ": message " << u.number
                    << " is not in common/nls/catalogs/msgargs.txt";
      continue;
    }
    // Functions with a va_list or without inserts carry -1; for them only the number can be
    // checked.
    if (u.inserts >= 0) {
      EXPECT_EQ((size_t)u.inserts, it->second.classes.size())
          << u.where << ": message " << u.number << " takes '" << it->second.classes << "'";
    }
  }
  EXPECT_TRUE(sawOwn) << "the scanner must find the message system's own use of 374";
}

TEST(NlsCatalog, EveryListedMessageIsInEnglishWithMatchingConversions) {
  std::map<int, ArgSpec> specs = readArgSpecs();
  ASSERT_FALSE(specs.empty());
  std::string catPath = std::string(KYX_CATALOG_DIR) + "/EN_US/kyxo.cat";
  nl_catd cat = catopen(catPath.c_str(), NL_CAT_LOCALE);
  ASSERT_NE(cat, (nl_catd)-1) << catPath;
  // catgets returns this very pointer when the message is missing, so comparing addresses tells a
  // missing message from any real text.
  const char* none = "\x01none";
  for (const auto& [n, spec] : specs) {
    const char* t = catgets(cat, 1, n, none);
    if (t == none) {
      ADD_FAILURE() << "message " << n << " (" << trim(spec.note) << ") missing in EN_US";
      continue;
    }
    std::string why = checkText(n, t, spec);
    EXPECT_EQ(why, "") << "EN_US message " << n << ": " << t;
  }
  catclose(cat);
  // The English catalog is staged under two names, and both files must be the same byte for byte.
  EXPECT_EQ(readFile(catPath),
            readFile(std::string(KYX_CATALOG_DIR) + "/EN_US/qelclientV3.cat"));
}

TEST(NlsCatalog, SourcesHoldOnlyListedMessages) {
  std::map<int, ArgSpec> specs = readArgSpecs();
  bool sawEnglish = false;
  for (const auto& e : fs::directory_iterator(kCatalogSources)) {
    if (e.path().extension() != ".msg") continue;
    std::string lang = e.path().stem().string();
    std::set<int> nums = sourceNumbers(e.path());
    // Languages other than English may lack messages, as the lookup falls back to English for each
    // one. They may not hold unlisted ones.
    for (int n : nums) EXPECT_EQ(specs.count(n), 1u) << lang << ": " << n << " not in msgargs.txt";
    if (lang == "EN_US") {
      sawEnglish = true;
      // English is the last fallback, so it must have every listed message.
      for (const auto& s : specs) EXPECT_EQ(nums.count(s.first), 1u) << "EN_US lacks " << s.first;
    }
    /* Every language is built and its texts fit the same inserts. */
    std::string catPath = std::string(KYX_CATALOG_DIR) + "/" + lang + "/kyxo.cat";
    nl_catd cat = catopen(catPath.c_str(), NL_CAT_LOCALE);
    ASSERT_NE(cat, (nl_catd)-1) << catPath;
    for (int n : nums) {
      // A message missing from the built catalog comes back as "", which checkText reports as too
      // short.
      const char* t = catgets(cat, 1, n, "");
      // Unlisted numbers were reported above; without the test specs[n] would add an empty entry
      // for them.
      if (specs.count(n)) {
        EXPECT_EQ(checkText(n, t, specs[n]), "") << lang << " message " << n;
      }
    }
    catclose(cat);
  }
  EXPECT_TRUE(sawEnglish);
}

/* The staged catalog loads through the message system itself. */
TEST(NlsCatalog, StagedCatalogLoadsAndFormats) {
  setenv("LANG", "C", 1);
  // Null routines select outDeflt for all severities.
  newNlsGlobalObject(nullptr, 0);
  nlsReturnInfo_t info;
  ASSERT_EQ(nlinit(const_cast<char*>("kyxo.cat"), 10, const_cast<char*>(KYX_CATALOG_DIR), 9, 1,
                   1, 1, &info, const_cast<char*>("kyxo.cat")),
            0);
  // 255 marks a message that is missing or was refused as corrupted, so each listed text must pass
  // the loader's own checks too.
  for (const auto& s : readArgSpecs()) EXPECT_NE(nlGetMsgSev(s.first), 255) << s.first;
  char* out = nullptr;
  nlsprintf(out, 2522);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "KQU2522E There is not enough system memory to complete command.");
  free(out);
  nlsprintf(out, 488, "/var/log/x.log", 13, "Permission denied");
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "KQS0488E Unable to open the log file /var/log/x.log: errno 13, Permission denied\n");
  free(out);
  nlsprintf(out, 2, "a line");
  // This message comes out without an identifier, just the insert and a newline.
  EXPECT_STREQ(out, "a line\n");
  free(out);
  // Ends the catalogs before the object is destroyed, in the same order as the fixture's TearDown.
  nlterm();
  destroyNlsGlobalObject();
}
