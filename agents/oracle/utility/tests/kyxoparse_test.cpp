/* The utilities' command line: commands and their abbreviations, options
   with their values and conflicts, the options each command allows, the
   positional passwords, and the messages of each parse code. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agents/oracle/utility/kyxoparse.h"
#include "common/nls/nlsobj.h"
#include "kyx_config.h"

namespace {

// A message routine is a bare function pointer with no room for test state, so the captured lines
// collect here. SetUp empties it, and a test that counts lines has to empty it again before each
// call.
std::vector<std::string> printed;
// A null text is kept as an empty entry, since a std::string cannot be built from a null pointer.
void record(char* text) { printed.push_back(text ? text : ""); }
// The routines listed here all append to the same vector, so lines of different severities stay in
// the order they were printed.
nlsOutputRtn recordRoutines[NLS_SEV_COUNT] = {record, record, record, record, record,
                                              record, record, record, record};

class ParseTest : public ::testing::Test {
 protected:
  // The zeroed structures matter: the tests read an option that was not given as 0 or "", and a
  // flag left over would show up in flagsSet.
  void SetUp() override {
    setenv("LANG", "C", 1);
    newNlsGlobalObject(recordRoutines, 0);
    printed.clear();
    memset(&cmds, 0, sizeof cmds);
    memset(&opts, 0, sizeof opts);
  }
  // Runs after each test, although PrintErrorMessages is the only test body that calls nlinit
  // itself.
  void TearDown() override {
    nlterm();
    destroyNlsGlobalObject();
  }
  /* Parses "kyxosync" followed by words; the words stay in args. */
  int16_t parse(const std::vector<std::string>& words) {
    // Does not clear cmds or opts; a test that parses twice clears what it is going to check.
    args.clear();
    args.push_back("kyxosync");
    for (const auto& w : words) args.push_back(w);
    argv.clear();
    // Pointers are taken only once args is complete: a later push_back could move the strings and
    // leave argv dangling. They point at writable text because the parser changes the command word
    // in place.
    for (auto& a : args) argv.push_back(&a[0]);
    // The closing null follows the convention of main and is not counted in the argc passed below.
    argv.push_back(nullptr);
    return kyxoParseCmdLine(static_cast<int>(args.size()), argv.data(), &cmds, &opts);
  }
  /* Ids of the command flags that are set. */
  std::vector<int> flagsSet() {
    // Ids come out in ascending order, so a test can compare the result with a literal vector.
    std::vector<int> ids;
    for (int id = 0; id < KYXO_NUM_COMMANDS; id++)
      if (kyxoCommandFlag(cmds, id)) ids.push_back(id);
    return ids;
  }
  kyxoCommandsInfo_t cmds;
  kyxoOptionsInfo_t opts;
  std::vector<std::string> args;
  std::vector<char*> argv;
};

// The rows come in pairs around the shortest accepted form: SYNC passes and SYN fails, PASSW
// passes and PASS fails. SYNCDBX shows that a word longer than the full name is refused too, and
// the mixed-case rows that case does not matter.
TEST_F(ParseTest, CommandWordsAndTheirAbbreviations) {
  struct Case {
    const char* word;
    int16_t rc;
    int id; /* -1: no command */
  } cases[] = {
      {"syncdb", 0, KYXO_CMD_SYNCDB},          {"SYNC", 0, KYXO_CMD_SYNCDB},
      {"SyncDB", 0, KYXO_CMD_SYNCDB},          {"SYN", 1, -1},
      {"SYNCDBX", 1, -1},                      {"q", 0, KYXO_CMD_QUERY},
      {"QUERY", 0, KYXO_CMD_QUERY},            {"SHOWSESSI", 1, -1},
      {"SHOWSESSOP", 0, KYXO_CMD_SHOWSESSOPTS}, {"showsessinfo", 0, KYXO_CMD_SHOWSESSINFO},
      {"SHOWENV", 0, KYXO_CMD_SHOWENV},        {"SHOWEN", 1, -1},
      {"showcliop", 0, KYXO_CMD_SHOWCLIOPTS},  {"showver", 0, KYXO_CMD_SHOWVERSIONS},
      {"passw", 0, KYXO_CMD_PASSWORD},         {"PASS", 1, -1},
      {"delete", 0, KYXO_CMD_DELETE},          {"DELET", 1, -1},
      {"help", 0, KYXO_CMD_HELP},              {"HEL", 1, -1},
      {"", 1, -1},                             {"-OUT=/tmp/x", 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Without this the flag of the previous row would still be set and flagsSet would return two
    // ids.
    memset(&cmds, 0, sizeof cmds);
    EXPECT_EQ(parse({c.word}), c.rc);
    // At most one id is expected: a failing row has id -1 and so expects help alone. The row
    // "help" expects the same flag with code 0, so only the code separates a request for help from
    // an error.
    std::vector<int> want;
    if (c.id >= 0) want.push_back(c.id);
    if (c.rc != 0) want.push_back(KYXO_CMD_HELP); /* every parse error asks for help */
    EXPECT_EQ(flagsSet(), want);
  }
  /* The command word is upper-cased in place: it is the text of the error. */
  parse({"syn"});
  EXPECT_STREQ(argv[1], "SYN");
}

// Calls the lookup directly. It answers 3 for an unknown or null word, whereas a whole parse of an
// unknown word ends with 1. The index is a position in kyxoCommandTable and not a command id, so
// it is checked through the table entry.
TEST_F(ParseTest, ValidateCommandReportsTheTableIndex) {
  // An array and not a string literal, because the lookup may upper-case the word where it stands.
  char word[] = "query";
  int16_t index = -1;
  EXPECT_EQ(validateCommand(word, &cmds, &index), 0);
  EXPECT_STREQ(kyxoCommandTable[index].name, "QUERY");
  EXPECT_EQ(kyxoCommandTable[index].id, KYXO_CMD_QUERY);
  char bad[] = "nothing";
  EXPECT_EQ(validateCommand(bad, &cmds, &index), 3);
  EXPECT_EQ(validateCommand(nullptr, &cmds, &index), 3);
}

// With the program name alone the code is 12, distinct from the 1 of an unknown word.
TEST_F(ParseTest, NoCommandWordAsksForHelp) {
  EXPECT_EQ(parse({}), 12);
  EXPECT_EQ(flagsSet(), std::vector<int>{KYXO_CMD_HELP});
}

// Three codes are told apart: 13 for a missing value, 14 for a NUMCAT value that is no number from
// 1 to 9, and 4 for an unknown, conflicting or disallowed option. NUMCAT excludes both NOCAT and
// NUMORCINST in either order, while NOCAT and NUMORCINST go together. NOCAT takes no value, and
// one given with it is ignored.
TEST_F(ParseTest, OptionValuesAndConflicts) {
  struct Case {
    std::vector<std::string> words;
    int16_t rc;
  } cases[] = {
      {{"syncdb", "-numcat=3"}, 0},
      {{"syncdb", "-NUMCATALOGS=7"}, 0},
      {{"syncdb", "-NUMCAT=10"}, 14},
      {{"syncdb", "-NUMCAT=0"}, 14},
      {{"syncdb", "-NUMCAT=2a"}, 14},
      {{"syncdb", "-NUMCAT=-2"}, 14},
      {{"syncdb", "-NUMCAT=99999999999"}, 14},
      {{"syncdb", "-NUMCAT="}, 13},
      {{"syncdb", "-NUMCAT"}, 13},
      {{"syncdb", "-NUMC=2"}, 4},
      {{"syncdb", "-NUMCATALOGSS=2"}, 4},
      {{"syncdb", "-NOCAT", "-NUMCAT=2"}, 4},
      {{"syncdb", "-NUMCAT=2", "-NOCAT"}, 4},
      {{"syncdb", "-NUMCAT=2", "-NUMORCINST=2"}, 4},
      {{"syncdb", "-NUMORCINST=2", "-NUMCAT=2"}, 4},
      {{"syncdb", "-NOCAT", "-NUMORCINST=2"}, 0},
      {{"syncdb", "-NOCAT=whatever"}, 0},
      {{"syncdb", "-NUMORCINST=1"}, 0},
      {{"syncdb", "-NUMORCIN=1"}, 4},
      {{"syncdb", "bogus"}, 4},
      {{"syncdb", "=3"}, 4},
      {{"query", "-NOCATalog"}, 4},
      {{"query", "-OUT"}, 13}, /* the value is checked before the command's options */
      {{"query", "-KYXO_OP=/o"}, 4},
      {{"query", "-kyxo_opt=/o"}, 0},
      {{"help", "-KYXO_OPTFILE=/o"}, 4},
      {{"showenv", "-OUT=/tmp/env.txt"}, 0},
      {{"showenv", "-OUT=/tmp/env.txt", "-KYXO_OPT=/o"}, 0},
      {{"showenv", "-OUT=/tmp/env.txt", "bogus"}, 4},
  };
  for (const auto& c : cases) {
    std::string all;
    for (const auto& w : c.words) all += w + " ";
    SCOPED_TRACE(all);
    memset(&cmds, 0, sizeof cmds);
    // Each row must conflict through its own words only, not through an option kept from the row
    // before.
    memset(&opts, 0, sizeof opts);
    EXPECT_EQ(parse(c.words), c.rc);
    // Comparing with 0 on success works because no successful row uses the HELP command, which
    // sets the same flag.
    EXPECT_EQ(cmds.help, c.rc == 0 ? 0 : 1);
  }
}

// A value starts after the first '=' and later ones belong to it:
// -KYXO_OPTFILE=/Some/Mixed=Case.opt stores /Some/Mixed=Case.opt. Options not given keep the zero
// from SetUp, so the parse fills in no defaults.
TEST_F(ParseTest, OptionValuesAreStoredAsTyped) {
  ASSERT_EQ(parse({"syncdb", "-numcat=3", "-KYXO_OPTFILE=/Some/Mixed=Case.opt"}), 0);
  EXPECT_EQ(opts.numCatalogs, 3);
  EXPECT_EQ(opts.numOrcInstances, 0);
  EXPECT_EQ(opts.noCatalog, 0);
  EXPECT_STREQ(opts.optFile, "/Some/Mixed=Case.opt");

  // Clears the 3 stored in numCatalogs, which NOCAT excludes when both are given.
  memset(&opts, 0, sizeof opts);
  ASSERT_EQ(parse({"syncdb", "-NOCAT", "-NUMORCINST=4"}), 0);
  EXPECT_EQ(opts.noCatalog, 1);
  EXPECT_EQ(opts.numOrcInstances, 4);

  memset(&opts, 0, sizeof opts);
  ASSERT_EQ(parse({"showenv", "-OUT=/tmp/a=b"}), 0);
  EXPECT_STREQ(opts.outFile, "/tmp/a=b");
  EXPECT_STREQ(opts.optFile, "");

  /* The option word itself is left as typed. */
  char word[] = "-out=/x";
  int16_t index = -1;
  // Unlike validateCommand, this call matches without regard to case but leaves the caller's text
  // alone. As there, the index is a table position.
  EXPECT_EQ(validateOptions(word, &opts, &index), 0);
  EXPECT_STREQ(word, "-out=/x");
  EXPECT_EQ(kyxoOptionsTable[index].id, KYXO_OPT_OUTFILE);
  EXPECT_EQ(validateOptions(nullptr, &opts, &index), 4);
}

// KYXO_PATH_MAX counts characters without the terminator, so a value of exactly that length is
// stored whole. One character more is refused with 4 and nothing is stored, not even a shortened
// path.
TEST_F(ParseTest, PathValuesLongerThanTheirFieldAreRefused) {
  std::string fits(KYXO_PATH_MAX, 'p'), tooLong(KYXO_PATH_MAX + 1, 'p');
  ASSERT_EQ(parse({"showenv", "-OUT=" + fits}), 0);
  EXPECT_EQ(std::string(opts.outFile), fits);
  memset(&opts, 0, sizeof opts);
  EXPECT_EQ(parse({"showenv", "-OUT=" + tooLong}), 4);
  EXPECT_STREQ(opts.outFile, "");
  EXPECT_EQ(parse({"query", "-KYXO_OPT=" + tooLong}), 4);
  EXPECT_STREQ(opts.optFile, "");
  // Here the option's name is too long and not its value: 200 extra letters make it an unknown
  // option.
  EXPECT_EQ(parse({"query", "-KYXO_OPT" + std::string(200, 'X') + "=/o"}), 4);
}

/* Every command with every option: allowed exactly where the table says. */
TEST_F(ParseTest, OptionsEachCommandAllows) {
  // The order of these words is the order of the columns in allowed below; a new option needs a
  // word here and a column in each row.
  const char* optionWord[KYXO_NUM_OPTIONS] = {"-KYXO_OPT=/o", "-OUT=/x", "-NUMCAT=2", "-NOCAT",
                                              "-NUMORCINST=2"};
  struct Row {
    const char* command;
    bool allowed[KYXO_NUM_OPTIONS];
  } rows[] = {
      {"SHOWENV", {true, true, false, false, false}},
      {"SHOWCLIOP", {true, true, false, false, false}},
      {"SHOWSESSOP", {true, true, false, false, false}},
      {"SHOWSESSINFO", {true, true, false, false, false}},
      {"SHOWVER", {true, true, false, false, false}},
      {"PASSW", {true, false, false, false, false}},
      {"SYNC", {true, false, true, true, true}},
      {"HELP", {false, false, false, false, false}},
      {"DELETE", {true, false, false, false, false}},
      {"Q", {true, false, false, false, false}},
  };
  for (const auto& r : rows)
    for (int o = 0; o < KYXO_NUM_OPTIONS; o++) {
      SCOPED_TRACE(std::string(r.command) + " " + optionWord[o]);
      memset(&cmds, 0, sizeof cmds);
      memset(&opts, 0, sizeof opts);
      // Each parse has one option with a valid value, so neither a conflict nor a bad value can
      // cause the 4: it comes from the command's own list. PASSW with -OUT=/x gives 4, SYNC with
      // -NUMCAT=2 gives 0.
      EXPECT_EQ(parse({r.command, optionWord[o]}), r.allowed[o] ? 0 : 4);
    }
}

// The two words after PASSWord are taken as old and new password, without splitting at '='.
// Options may follow them.
TEST_F(ParseTest, PositionalPasswords) {
  ASSERT_EQ(parse({"password", "Old=Pw", "NewPw"}), 0);
  EXPECT_STREQ(opts.oldPassword, "Old=Pw"); /* case and '=' as typed */
  EXPECT_STREQ(opts.newPassword, "NewPw");
  EXPECT_EQ(cmds.help, 0);

  memset(&opts, 0, sizeof opts);
  ASSERT_EQ(parse({"PASSW", "old", "new", "-KYXO_OPT=/o"}), 0);
  EXPECT_STREQ(opts.oldPassword, "old");
  EXPECT_STREQ(opts.newPassword, "new");
  EXPECT_STREQ(opts.optFile, "/o");

  // KYXO_PASSWORD_MAX characters still fit; the table below adds one more to either password and
  // expects 4.
  std::string longest(KYXO_PASSWORD_MAX, 'w');
  memset(&opts, 0, sizeof opts);
  ASSERT_EQ(parse({"password", longest, longest}), 0);
  EXPECT_EQ(std::string(opts.newPassword), longest);

  // The passwords come as a pair directly after the command or not at all. Leaving both out is no
  // error: the row with just -KYXO_OPT gives 0 and both fields stay empty.
  struct Case {
    std::vector<std::string> words;
    int16_t rc;
  } cases[] = {
      {{"password", "old", "-KYXO_OPT=/o"}, 4}, /* no positional passwords: old is no option */
      {{"password", "-KYXO_OPT=/o", "new"}, 4},
      {{"password", "old"}, 4},
      {{"password", "-KYXO_OPT=/o"}, 0},
      {{"password", longest + "w", "new"}, 4},
      {{"password", "old", longest + "w"}, 4},
      {{"query", "old", "new"}, 4}, /* only PASSWord takes positional words */
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[1]);
    memset(&cmds, 0, sizeof cmds);
    memset(&opts, 0, sizeof opts);
    EXPECT_EQ(parse(c.words), c.rc);
    // Holds for the refused rows as well: when the new password is too long, the acceptable old
    // one is not kept either.
    EXPECT_STREQ(opts.oldPassword, "");
    EXPECT_STREQ(opts.newPassword, "");
  }
}

/* "-" stands for the separator line (message 131), "=" for the command word. */
TEST_F(ParseTest, PrintErrorMessages) {
  // Codes 4 and 1 repeat the word after the message, and drop that line when the text is null.
  // Codes 12, 13 and 14 leave the word out even when it is passed. Code 610 gets the same message
  // as code 1.
  struct Case {
    int16_t code;
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {4, "SYNCDB", {"-", "KQU0103E", "=", "-"}},
      {4, nullptr, {"-", "KQU0103E", "-"}},
      {12, "SYNCDB", {"-", "KQU0100E", "-"}},
      {13, "SYNCDB", {"-", "KQU0105E", "-"}},
      {14, "SYNCDB", {"-", "KQU2622E", "-"}},
      {1, "SYNCDB", {"-", "KQU0102E", "=", "-"}},
      {610, nullptr, {"-", "KQU0102E", "-"}},
  };
  char dir[] = KYX_AGENT_DIR;
  char repos[] = "kyxo.cat";
  nlsReturnInfo_t info;
  // SetUp creates only the global object; the message texts need the catalog opened here, which
  // nlterm in TearDown closes.
  ASSERT_EQ(nlinit(repos, 10, dir, CLI_TYPE_UTILITY, 1, 1, 1, &info, repos), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    printed.clear();
    kyxoPrintError(c.code, const_cast<char*>(c.text));
    // Stops the test on a wrong count, because the loop indexes both vectors with the same i.
    ASSERT_EQ(printed.size(), c.lines.size());
    for (size_t i = 0; i < printed.size(); i++) {
      // A message is compared by its leading number only: rfind from position 0 can match nowhere
      // but at the start, so the wording is free to change.
      if (c.lines[i] == "-")
        EXPECT_EQ(printed[i], "\n");
      else if (c.lines[i] == "=")
        EXPECT_EQ(printed[i], std::string(c.text) + "\n");
      else
        EXPECT_EQ(printed[i].rfind(c.lines[i], 0), 0u) << printed[i];
    }
  }
}

}  // namespace
