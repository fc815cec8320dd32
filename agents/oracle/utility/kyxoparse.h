/* Command line of the two utilities: one command word, for PASSWord two
   positional passwords, and keyword=value options, parsed against one table
   of commands and one of options that both programs share. */
#ifndef KYX_AGENTS_ORACLE_UTILITY_KYXOPARSE_H
#define KYX_AGENTS_ORACLE_UTILITY_KYXOPARSE_H

#include <cstdint>

/* Command ids: the index of each flag in kyxoCommandsInfo_t. */
enum : int {
  KYXO_CMD_SHOWENV = 0,
  KYXO_CMD_SHOWCLIOPTS = 1,
  KYXO_CMD_SHOWSESSOPTS = 2,
  KYXO_CMD_SHOWSESSINFO = 3,
  KYXO_CMD_SHOWVERSIONS = 4,
  KYXO_CMD_PASSWORD = 5,
  KYXO_CMD_SYNCDB = 6,
  KYXO_CMD_HELP = 7,
  KYXO_CMD_DELETE = 8,
  KYXO_CMD_QUERY = 9,
  KYXO_NUM_COMMANDS = 10
};

/* Option ids. */
enum : int {
  KYXO_OPT_OPTFILE = 0,
  KYXO_OPT_OUTFILE = 1,
  KYXO_OPT_NUMCATALOGS = 2,
  KYXO_OPT_NOCATALOG = 3,
  KYXO_OPT_NUMORCINSTANCES = 4,
  KYXO_NUM_OPTIONS = 5
};

/* Parse results. Any other non-zero code is the catalog start's own. */
enum : int16_t {
  KYXO_PARSE_OK = 0,
  KYXO_PARSE_NOT_A_COMMAND = 1, /* the first word names no command */
  KYXO_PARSE_NO_COMMAND = 3,    /* validateCommand: the word names no command */
  KYXO_PARSE_BAD_OPTION = 4,    /* unknown, not allowed, conflicting or too long */
  KYXO_PARSE_NO_WORD = 12,      /* no command word at all */
  KYXO_PARSE_NO_VALUE = 13,     /* an option that needs a value has none */
  KYXO_PARSE_BAD_NUMBER = 14    /* a number holds a character other than 1 to 9 */
};

enum : int {
  KYXO_PATH_MAX = 1024,     /* longest -KYXO_OPTfile and -OUTfile value */
  KYXO_PASSWORD_MAX = 64,   /* longest positional password */
  KYXO_KEYWORD_NAME_SIZE = 100
};

/* Which command was given: one flag per command id, in id order; 1 = given.
   The caller zeroes it before parsing. */
struct kyxoCommandsInfo_t {
  int32_t showEnv;      /* SHOWENVironment */
  int32_t showCliOpts;  /* SHOWCLIOPtions */
  int32_t showSessOpts; /* SHOWSESSOPtions */
  int32_t showSessInfo; /* SHOWSESSINFO */
  int32_t showVersions; /* SHOWVERsions */
  int32_t password;     /* PASSWord */
  int32_t syncDb;       /* SYNCdb */
  int32_t help;         /* HELP, and every parse error */
  int32_t deleteObjs;   /* DELETE */
  int32_t query;        /* Query */
};

/* The option values. The caller zeroes it before parsing. */
struct kyxoOptionsInfo_t {
  char optFile[KYXO_PATH_MAX + 1]; /* -KYXO_OPTfile */
  char outFile[KYXO_PATH_MAX + 1]; /* -OUTfile */
  int32_t numCatalogs;             /* -NUMCATalogs, 0 when not given */
  int32_t numOrcInstances;         /* -NUMORCINSTances, 0 when not given */
  int32_t noCatalog;               /* 1 when -NOCATalog was given */
  char oldPassword[KYXO_PASSWORD_MAX + 1];
  char newPassword[KYXO_PASSWORD_MAX + 1];
};

/* One keyword of the command or option table. */
struct kyxoKeyword_t {
  char name[KYXO_KEYWORD_NAME_SIZE];
  int32_t id;
  int16_t minLen; /* fewest characters the user must type */
};

/* Both tables in matching order; the names are upper-cased in place when
   they are compared. */
extern kyxoKeyword_t kyxoCommandTable[KYXO_NUM_COMMANDS];
extern kyxoKeyword_t kyxoOptionsTable[KYXO_NUM_OPTIONS];
/* [command id][option id]: 1 when the option is allowed with the command. */
extern int validOptions[KYXO_NUM_COMMANDS][KYXO_NUM_OPTIONS];

/* The flag of command id in cmds; an id outside 0 to 9 gives a scratch flag. */
int32_t& kyxoCommandFlag(kyxoCommandsInfo_t& cmds, int id);

/* Parses the whole command line; opens the message catalog first. 0 or a
   parse code; every parse code sets the help flag. */
int16_t kyxoParseCmdLine(int argc, char** argv, kyxoCommandsInfo_t* cmds,
                         kyxoOptionsInfo_t* opts);
/* 0 when word (upper-cased in place) names a command: its flag is set and
   its table index stored through index; 3 otherwise. */
int16_t validateCommand(char* word, kyxoCommandsInfo_t* cmds, int16_t* index);
/* 0 when word is a valid option: its value is stored and its table index
   stored through index; 4, 13 or 14 otherwise. The word is not changed. */
int16_t validateOptions(char* word, kyxoOptionsInfo_t* opts, int16_t* index);
/* Fills validOptions. */
void initializeParser();
/* Prints the messages of a parse code; text is the command word or NULL. */
void kyxoPrintError(int16_t code, char* text);

#endif
