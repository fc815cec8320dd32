/* Command line of the two utilities. */
#include "agents/oracle/utility/kyxoparse.h"

#include <cstdio>
#include <cstring>

#include "agents/oracle/unx/pskyxo.h"
#include "common/nls/nlsinsert.h"
#include "common/nls/nlsobj.h"
#include "common/string/strfn.h"
#include "common/string/token.h"

// Turns the argument list into flags in kyxoCommandsInfo_t and values in kyxoOptionsInfo_t, and
// prints the messages for the resulting codes. kyxoParseCmdLine opens the catalog, fills
// validOptions, matches the command word, takes the two passwords of PASSWord when they are
// present, and gives the remaining words to validateOptions one by one. Both tables are searched
// from the top by matchKeyword, which returns a position; the id stored at that position then
// selects the flag or the validOptions cell. Once the catalog is open, the first error ends the
// parse with its code and the help flag set.
kyxoKeyword_t kyxoCommandTable[KYXO_NUM_COMMANDS] = {
    {"SHOWENVironment", KYXO_CMD_SHOWENV, 7},
    {"SHOWCLIOPtions", KYXO_CMD_SHOWCLIOPTS, 9},
    {"SHOWSESSOPtions", KYXO_CMD_SHOWSESSOPTS, 10},
    {"SHOWSESSINFO", KYXO_CMD_SHOWSESSINFO, 12},
    {"SHOWVERsions", KYXO_CMD_SHOWVERSIONS, 7},
    {"PASSWord", KYXO_CMD_PASSWORD, 5},
    {"SYNCdb", KYXO_CMD_SYNCDB, 4},
    {"DELETE", KYXO_CMD_DELETE, 6},
    {"Query", KYXO_CMD_QUERY, 1},
    {"HELP", KYXO_CMD_HELP, 4},
};

// The minimum lengths count the leading dash: -NUMCAT is 7 characters and -NUMORCINST is 11. A
// bare -NUM is too short for either, so the two counts cannot be confused.
kyxoKeyword_t kyxoOptionsTable[KYXO_NUM_OPTIONS] = {
    {"-KYXO_OPTfile", KYXO_OPT_OPTFILE, 9},
    {"-OUTfile", KYXO_OPT_OUTFILE, 4},
    {"-NUMCATalogs", KYXO_OPT_NUMCATALOGS, 7},
    {"-NOCATalog", KYXO_OPT_NOCATALOG, 6},
    {"-NUMORCINSTances", KYXO_OPT_NUMORCINSTANCES, 11},
};

// All zero until initializeParser runs, and a zero refuses the option.
int validOptions[KYXO_NUM_COMMANDS][KYXO_NUM_OPTIONS];

// The member pointers must stay in id order, which differs from the order of kyxoCommandTable: id
// 7 is help, while position 7 of the table is DELETE.
int32_t& kyxoCommandFlag(kyxoCommandsInfo_t& cmds, int id) {
  static int32_t kyxoCommandsInfo_t::* const flags[KYXO_NUM_COMMANDS] = {
      &kyxoCommandsInfo_t::showEnv,      &kyxoCommandsInfo_t::showCliOpts,
      &kyxoCommandsInfo_t::showSessOpts, &kyxoCommandsInfo_t::showSessInfo,
      &kyxoCommandsInfo_t::showVersions, &kyxoCommandsInfo_t::password,
      &kyxoCommandsInfo_t::syncDb,       &kyxoCommandsInfo_t::help,
      &kyxoCommandsInfo_t::deleteObjs,   &kyxoCommandsInfo_t::query,
  };
  static int32_t outOfRange;
  if (id < 0 || id >= KYXO_NUM_COMMANDS) {
    // Reset on each such call, so a 1 written through an earlier out-of-range reference is not
    // read back as a given command.
    outOfRange = 0;
    return outOfRange;
  }
  return cmds.*flags[id];
}

// Starts from zero, so a second call gives the same table. The HELP row gets no entry, which makes
// any valid option after HELP end in code 4.
void initializeParser() {
  memset(validOptions, 0, sizeof validOptions);
  static const int shows[] = {KYXO_CMD_SHOWENV, KYXO_CMD_SHOWCLIOPTS, KYXO_CMD_SHOWSESSOPTS,
                              KYXO_CMD_SHOWSESSINFO, KYXO_CMD_SHOWVERSIONS};
  for (int cmd : shows) {
    validOptions[cmd][KYXO_OPT_OPTFILE] = 1;
    validOptions[cmd][KYXO_OPT_OUTFILE] = 1;
  }
  validOptions[KYXO_CMD_PASSWORD][KYXO_OPT_OPTFILE] = 1;
  validOptions[KYXO_CMD_DELETE][KYXO_OPT_OPTFILE] = 1;
  validOptions[KYXO_CMD_QUERY][KYXO_OPT_OPTFILE] = 1;
  validOptions[KYXO_CMD_SYNCDB][KYXO_OPT_OPTFILE] = 1;
  validOptions[KYXO_CMD_SYNCDB][KYXO_OPT_NUMCATALOGS] = 1;
  validOptions[KYXO_CMD_SYNCDB][KYXO_OPT_NOCATALOG] = 1;
  validOptions[KYXO_CMD_SYNCDB][KYXO_OPT_NUMORCINSTANCES] = 1;
}

/* Index of the first entry that the upper-cased word abbreviates, -1 when
   none does. */
static int matchKeyword(const char* word, kyxoKeyword_t* table, int entries) {
  for (int i = 0; i < entries; i++) {
    // The caller has upper-cased the word and the table side is done here, so case does not
    // matter. Doing it again on a later search changes nothing, but the tables have to be
    // writable.
    StrUpper(table[i].name);
    if (Abbrev(word, table[i].name, table[i].minLen)) return i;
  }
  return -1;
}

// Sets one flag and clears none, so a record that is not zeroed could show two commands. The index
// may be null, as when ParseArgs only wants to know whether the word is PASSWord.
int16_t validateCommand(char* word, kyxoCommandsInfo_t* cmds, int16_t* index) {
  if (!word || !cmds) return KYXO_PARSE_NO_COMMAND;
  StrUpper(word);
  int i = matchKeyword(word, kyxoCommandTable, KYXO_NUM_COMMANDS);
  if (i < 0) return KYXO_PARSE_NO_COMMAND;
  kyxoCommandFlag(*cmds, kyxoCommandTable[i].id) = 1;
  if (index) *index = static_cast<int16_t>(i);
  return KYXO_PARSE_OK;
}

/* A count of the digits 1 to 9 only; 14 for any other character and for a
   value beyond the range of a 32-bit count. */
static int16_t parseCount(const char* value, int32_t* out) {
  long long n = 0;
  for (const char* p = value; *p; p++) {
    // No zero digit gets through, so a stored count is at least 1 and 0 can keep meaning "not
    // given".
    if (*p < '1' || *p > '9') return KYXO_PARSE_BAD_NUMBER;
    n = n * 10 + (*p - '0');
    // Tested after each digit, so n cannot overflow its 64 bits on a long digit string. 2147483647
    // passes; 2147483648 is refused at its last digit.
    if (n > INT32_MAX) return KYXO_PARSE_BAD_NUMBER;
  }
  *out = static_cast<int32_t>(n);
  return KYXO_PARSE_OK;
}

int16_t validateOptions(char* word, kyxoOptionsInfo_t* opts, int16_t* index) {
  if (!word || !opts) return KYXO_PARSE_BAD_OPTION;
  // The first = splits the word, so -OUT=a=b has the value a=b. Only the keyword copy is
  // upper-cased; the value keeps its case, which matters for paths.
  const char* eq = strchr(word, '=');
  size_t kwLen = eq ? static_cast<size_t>(eq - word) : strlen(word);
  /* No table name is this long, so such a keyword matches nothing. */
  char keyword[KYXO_KEYWORD_NAME_SIZE];
  if (kwLen >= sizeof keyword) return KYXO_PARSE_BAD_OPTION;
  memcpy(keyword, word, kwLen);
  keyword[kwLen] = '\0';
  StrUpper(keyword);
  int i = matchKeyword(keyword, kyxoOptionsTable, KYXO_NUM_OPTIONS);
  if (i < 0) return KYXO_PARSE_BAD_OPTION;
  const char* value = eq ? eq + 1 : "";
  size_t valueLen = strlen(value);

  switch (kyxoOptionsTable[i].id) {
    case KYXO_OPT_OPTFILE:
    case KYXO_OPT_OUTFILE: {
      if (valueLen == 0) return KYXO_PARSE_NO_VALUE;
      /* A cut path would name another file: refuse it. */
      if (valueLen > KYXO_PATH_MAX) return KYXO_PARSE_BAD_OPTION;
      char* field = kyxoOptionsTable[i].id == KYXO_OPT_OPTFILE ? opts->optFile : opts->outFile;
      // The extra byte is the terminating null: a path of 1024 characters fills the 1025-byte
      // field exactly. A repeated option replaces the earlier value.
      memcpy(field, value, valueLen + 1);
      break;
    }
    case KYXO_OPT_NUMCATALOGS:
    case KYXO_OPT_NUMORCINSTANCES: {
      if (valueLen == 0) return KYXO_PARSE_NO_VALUE;
      bool catalogs = kyxoOptionsTable[i].id == KYXO_OPT_NUMCATALOGS;
      int16_t rc = parseCount(value, catalogs ? &opts->numCatalogs : &opts->numOrcInstances);
      if (rc != KYXO_PARSE_OK) return rc;
      // The conflict is tested from both sides so that order does not matter: -NOCAT -NUMCAT=2
      // fails here, -NUMCAT=2 -NOCAT in the case below. The value is already stored by then, so
      // opts is changed even when the option is refused.
      if (catalogs && opts->noCatalog) return KYXO_PARSE_BAD_OPTION;
      if (opts->numCatalogs > 0 && opts->numOrcInstances > 0) return KYXO_PARSE_BAD_OPTION;
      break;
    }
    case KYXO_OPT_NOCATALOG:
      opts->noCatalog = 1;
      if (opts->numCatalogs > 0) return KYXO_PARSE_BAD_OPTION;
      break;
  }
  if (index) *index = static_cast<int16_t>(i);
  return KYXO_PARSE_OK;
}

/* Whether word parses as an option, tested on copies so that neither the
   word nor the options change. */
static bool isOption(const char* word, const kyxoOptionsInfo_t* opts) {
  size_t len = strlen(word);
  // The longest word considered is 100 + 1024 + 1 = 1125 characters, the last one for the =; the
  // copy has one byte more for the null.
  if (len > KYXO_KEYWORD_NAME_SIZE + KYXO_PATH_MAX + 1) return false;
  char copy[KYXO_KEYWORD_NAME_SIZE + KYXO_PATH_MAX + 2];
  memcpy(copy, word, len + 1);
  kyxoOptionsInfo_t scratch = *opts;
  int16_t index = 0;
  return validateOptions(copy, &scratch, &index) == KYXO_PARSE_OK;
}

static int16_t parseError(kyxoCommandsInfo_t* cmds, int16_t code) {
  cmds->help = 1;
  return code;
}

// The order of steps counts: the catalog before anything that prints a message, validOptions
// before the option loop, and the command before the options, because it decides which of them are
// allowed.
int16_t kyxoParseCmdLine(int argc, char** argv, kyxoCommandsInfo_t* cmds,
                         kyxoOptionsInfo_t* opts) {
  char kyxoDir[KYXO_PATH_MAX + 1] = "";
  pskyxoGetKyxoDir(kyxoDir);

  char repos[] = "kyxo.cat";
  char catFile[] = "kyxo.cat";
  nlsReturnInfo_t info;
  memset(&info, 0, sizeof info);
  int rc = nlinit(repos, 10, kyxoDir, CLI_TYPE_UTILITY, 1, 1, 1, &info, catFile);
  if (rc != 0) {
    // Without a catalog nlprintf has no texts to draw on, so this one is built in. The code of
    // nlinit goes back without the help flag.
    printf("\nError: Couldn't initialize NLS object. Check that the message file, %s, exists in "
           "the KYX for Oracle directory.  rc = %d\n",
           "kyxo.cat", rc);
    fflush(stdout);
    return static_cast<int16_t>(rc);
  }

  initializeParser();
  if (argc <= 1 || !argv) return parseError(cmds, KYXO_PARSE_NO_WORD);

  int16_t cmdIndex = 0;
  if (validateCommand(argv[1], cmds, &cmdIndex) != KYXO_PARSE_OK)
    return parseError(cmds, KYXO_PARSE_NOT_A_COMMAND);
  if (argc == 2) return KYXO_PARSE_OK;

  int first = 2;
  // The two words are passwords only when neither parses as an option. PASSW old new takes both;
  // PASSW -OUT=x y takes none, and the loop below then refuses -OUT with code 4.
  if (cmds->password && argc >= 4 && argv[2] && argv[3] && !isOption(argv[2], opts) &&
      !isOption(argv[3], opts)) {
    /* A cut password would not be the one the user typed: refuse it. */
    if (strlen(argv[2]) > KYXO_PASSWORD_MAX || strlen(argv[3]) > KYXO_PASSWORD_MAX)
      return parseError(cmds, KYXO_PARSE_BAD_OPTION);
    snprintf(opts->oldPassword, sizeof opts->oldPassword, "%s", argv[2]);
    snprintf(opts->newPassword, sizeof opts->newPassword, "%s", argv[3]);
    first = 4;
  }

  // validOptions is indexed by id, not by table position. HELP sits at position 9 but has id 7, so
  // cmdIndex itself would select the row of Query.
  int cmdId = kyxoCommandTable[cmdIndex].id;
  for (int n = first; n < argc; n++) {
    int16_t optIndex = 0;
    int16_t vrc = validateOptions(argv[n], opts, &optIndex);
    if (vrc != KYXO_PARSE_OK) return parseError(cmds, vrc);
    if (!validOptions[cmdId][kyxoOptionsTable[optIndex].id])
      return parseError(cmds, KYXO_PARSE_BAD_OPTION);
  }
  return KYXO_PARSE_OK;
}

void kyxoPrintError(int16_t code, char* text) {
  nlprintf(131);
  switch (code) {
    case KYXO_PARSE_BAD_OPTION:
      nlprintf(103);
      if (text) nlprintf(2, text);
      break;
    case KYXO_PARSE_NO_WORD:
      nlprintf(100);
      break;
    case KYXO_PARSE_NO_VALUE:
      nlprintf(105);
      break;
    case KYXO_PARSE_BAD_NUMBER:
      nlprintf(2622);
      break;
    // Takes the unknown command, code 1, and also codes that came from nlinit.
    default:
      nlprintf(102);
      if (text) nlprintf(2, text);
      break;
  }
  nlprintf(131);
}
