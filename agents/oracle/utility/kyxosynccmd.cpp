/* kyxosync's commands: sign-on, date range, catalogs' logon data, catalog
   queries and the hand-over to the server listing and the pick list. */
#include "agents/oracle/utility/kyxosync.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/linklist.h"
#include "agents/common/unx/psconsole.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/oracle/utility/dsbtree.h"
#include "agents/oracle/utility/kyxopswd.h"
#include "agents/oracle/utility/kyxosql.h"
#include "agents/oracle/utility/kyxovyr.h"
#include "common/nls/nlsinsert.h"
#include "common/string/strfn.h"
#include "common/string/token.h"
#include "common/ut/datefmt.h"
#include "common/ut/numfmt.h"


// Takes a chosen command from sign-on to the end of the session. kyxoProcessCommand signs on, lets
// the date dialogue fill a range, hands it to one command and then ends the session. SYNCdb needs
// its order: the logon data of each catalog is collected, each catalog is queried into a spool
// file whose names go into one shared tree, and the server listing then leaves out what the tree
// holds and feeds the pick list. SyncRun owns the catalogs, tree, list and temporary names, so a
// return from any of these steps releases them.
enum { KYXO_TEMP_NAME_SIZE = 513 };

/* ---- date range ---- */

void utGetDefaultDates(char* fromText, char* toText) {
  const char* pattern = date_fmt_str;
  // The third character is taken as the separator, so %Y-%m-%d gives '-'. A pattern of two
  // characters or fewer falls back to '/'.
  char sep = strlen(pattern) > 2 ? pattern[2] : '/';

  /* Positions 0 to 2 of year, month and day among the first three
     conversions; a pattern without a year counts as year first. */
  int yearPos = -1, dayPos = -1, seen = 0;
  for (const char* p = pattern; *p && seen < 3; p++) {
    if (*p != '%' || p[1] == 0) continue;
    p++;
    if ((*p == 'Y' || *p == 'y') && yearPos < 0) yearPos = seen;
    if (*p == 'd' && dayPos < 0) dayPos = seen;
    seen++;
  }
  if (yearPos < 0) yearPos = 0;
  // Day and year must not share a position, or the subtraction below could leave the range 0 to 2.
  // %d.%m has no year, so the year takes 0, the day moves from 0 to 2 and the month gets 1.
  if (dayPos < 0 || dayPos == yearPos) dayPos = yearPos == 2 ? 1 : 2;
  // The three positions add up to 3, so the month gets the one left over: for %m/%d/%Y, 3 - 2 - 1
  // = 0.
  int monthPos = 3 - yearPos - dayPos;

  nfDate today;
  dateLocal(&today);
  char field[3][8];
  snprintf(field[yearPos], sizeof field[0], "%04u", (unsigned)GetTwo(today.year));
  snprintf(field[monthPos], sizeof field[0], "%02u", (unsigned)today.month);
  snprintf(field[dayPos], sizeof field[0], "%02u", (unsigned)today.day);
  snprintf(toText, KYXO_DATE_ANSWER_SIZE, "%s%c%s%c%s", field[0], sep, field[1], sep, field[2]);

  // Only the year's place matters here, because month and day are both 01 and can swap without
  // changing the text.
  switch (yearPos) {
    case 0:
      snprintf(fromText, KYXO_DATE_ANSWER_SIZE, "1990%c01%c01", sep, sep);
      break;
    case 1:
      snprintf(fromText, KYXO_DATE_ANSWER_SIZE, "01%c1990%c01", sep, sep);
      break;
    default:
      snprintf(fromText, KYXO_DATE_ANSWER_SIZE, "01%c01%c1990", sep, sep);
      break;
  }
}

/* Asks question msgNum with the default text until the answer parses into
   *date; an empty answer takes the default and sets *defaulted. */
static void askDate(int msgNum, const char* defaultText, nfDate* date, int* defaulted) {
  for (;;) {
    char answer[KYXO_DATE_ANSWER_SIZE] = "";
    nlprintf(msgNum, (char*)defaultText);
    fflush(stdout);
    ReadAnswer(answer, sizeof answer);
    nlprintf(131);
    const char* text = answer;
    if (answer[0] == 0) {
      // The default goes through the same parser as a typed answer, so its field order has to suit
      // the configured format.
      text = defaultText;
      if (defaulted != nullptr) *defaulted = 1;
    }
    memset(date, 0, sizeof *date);
    if (dateParse(text, date, 0) == 0) return;
    nlprintf(2525);
    nlprintf(131);
  }
}

void utGetDates(nfDate* from, nfDate* to, int& toDefaulted) {
  char fromText[KYXO_DATE_ANSWER_SIZE];
  char toText[KYXO_DATE_ANSWER_SIZE];
  utGetDefaultDates(fromText, toText);
  for (;;) {
    nlprintf(131);
    askDate(2543, fromText, from, nullptr);
    askDate(2544, toText, to, &toDefaulted);
    // Equal dates pass and give a range of one day; a to date before the from date repeats both
    // questions.
    if (dateCmp(to, from) >= 0) break;
    nlprintf(131);
    nlprintf(2529);
  }
  char f[DATE_TEXT_SIZE] = "", t[DATE_TEXT_SIZE] = "";
  dateFmt(from, f, nullptr);
  dateFmt(to, t, nullptr);
  KYXTRACE(TR_ORCLEVEL2, " %s: fromDate = '%s', toDate = '%s', toDefaulted = %d\n", "utGetDates()",
           f, t, toDefaulted);
}

/* ---- SYNCdb ---- */

int utScriptInputMode(orcObj_t* ctx) {
  char text[KYXO_OPT_SIZE];
  snprintf(text, sizeof text, "%s", ctx->optValues[KYXO_OPT_ENABLESCRIPTINPUT]);
  // A configured value wins: the test flag counts only when the option is empty.
  if (text[0] == 0) return TEST_ENABLESCRIPTINPUT.isSet ? 1 : 0;
  StrUpper(text);
  return strlen(text) <= 3 && Abbrev(text, "YES", 1) ? 1 : 0;
}

/* Message msgNum as text to the error log (without the process id) and to
   the screen, followed by an empty line. */
static void logAndShow(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  if (text != nullptr) {
    size_t len = strlen(text);
    while (len > 0 && text[len - 1] == '\n') text[--len] = 0;
    kyxoErrorMsg(text, 1);
    free(text);
  }
  nlprintf(msgNum);
  nlprintf(131);
}

/* Reads one answer of at most size - 1 characters, as a password (echo off)
   unless asPlain. -1 when the terminal cannot be used, else the length. */
static int readOne(char* buf, int size, bool password, bool plain) {
  // Zeroed first so that a read which stores nothing counts as an empty answer and no earlier try
  // stays in the buffer.
  memset(buf, 0, (size_t)size);
  if (password && !plain) return readPass(buf, size);
  ReadAnswer(buf, size);
  return (int)strlen(buf);
}

/* Asks question msgNum (insert n) until the answer is not empty, at most
   KYXO_CAT_EMPTY_TRIES times. 0, -1 after the last empty answer, -2 when
   the terminal cannot be used. */
static int askRequired(int msgNum, int n, char* buf, int size, bool password, bool plain) {
  for (int tries = 0; tries < KYXO_CAT_EMPTY_TRIES; tries++) {
    nlprintf(msgNum, n);
    fflush(stdout);
    int len = readOne(buf, size, password, plain);
    // A terminal failure ends the question at once; only empty answers use up tries.
    if (len < 0) return -2;
    nlprintf(131);
    if (len > 0) return 0;
    nlprintf(2623);
    nlprintf(131);
    nlprintf(131);
  }
  return -1;
}

/* Everything one SYNCdb run holds; released on every exit. */
struct SyncRun {
  CLinkedList<objCatInfo_s> catalogs;
  CLinkedList<utVyrObj_s> serverList;
  dsBPlusTree* tree = nullptr;
  char* scriptTemp = nullptr;
  char* spoolTemp = nullptr;

  // Passwords are overwritten while the list still holds the records, since freeAll gives up their
  // memory. The private directory is removed only when empty, so a spool file kept for tracing
  // keeps the directory too.
  ~SyncRun() {
    for (objCatInfo_s* c = catalogs.getFirst(); c != nullptr; c = catalogs.getNext(c))
      kyxoWipe(c->password, sizeof c->password);
    catalogs.freeAll();
    serverList.freeAll();
    delete tree;
    free(scriptTemp);
    free(spoolTemp);
    utTempNamesDone();
  }
};

/* Collects the logon data of catalog n into cat: 0, or -1. */
static int16_t askCatalog(int n, bool noCatalog, bool plainPassword, objCatInfo_s* cat) {
  memset(cat, 0, sizeof *cat);
  nlprintf(131);
  int rc = askRequired(noCatalog ? 2605 : 2540, n, cat->userName, sizeof cat->userName, false,
                       true);
  if (rc != 0) return -1;
  rc = askRequired(noCatalog ? 2606 : 2541, n, cat->password, sizeof cat->password, true,
                   plainPassword);
  // Only the password question can give -2, because the user name is read as plain text. An answer
  // left empty three times ends with -1 and without message 3.
  if (rc == -2) {
    nlprintf(3);
    return -1;
  }
  if (rc != 0) return -1;
  nlprintf(noCatalog ? 2607 : 2542, n);
  fflush(stdout);
  // Asked once and the length ignored, because an empty connect string is allowed.
  readOne(cat->connString, sizeof cat->connString, false, true);
  nlprintf(131);
  cat->bNoCatalog = noCatalog ? 1 : 0;
  return 0;
}

int16_t utSyncVyrToRman(orcObj_t* ctx, kyxoOptionsInfo_t& options, nfDate* to, nfDate* from,
                        int toDefaulted) {
  static const char name[] = "utSyncVyrToRman()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", name);

  /* 1, 2 */
  const bool scriptInput = utScriptInputMode(ctx) != 0;
  // A defaulted to date stops a run with scripted input, while an interactive run only gets a
  // message and goes on.
  if (toDefaulted) {
    if (scriptInput) {
      logAndShow(2613);
      return -1;
    }
    logAndShow(2612);
  }

  /* 3 */
  const bool noCatalog = options.noCatalog != 0;
  int count = noCatalog ? options.numOrcInstances : options.numCatalogs;
  if (count < 2) count = 1;
  if (noCatalog)
    KYXTRACE(TR_ORCLEVEL2, " %s: Synchronizing with Oracle Control File\n", name);
  else
    KYXTRACE(TR_ORCLEVEL2, " %s: Synchronizing with RMAN Catalog\n", name);

  SyncRun run;

  /* 4 */
  for (int n = 1; n <= count; n++) {
    objCatInfo_s cat;
    int16_t rc = askCatalog(n, noCatalog, scriptInput, &cat);
    if (rc == 0 && run.catalogs.addTail(cat, 0) != 0) {
      nlprintf(2522);
      rc = 2522;
    }
    // The list keeps its own copy, so this one is wiped on success and failure alike before the
    // function can return.
    kyxoWipe(cat.password, sizeof cat.password);
    if (rc != 0) {
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - catalog %d not given, rc = %d\n\n", name, n, rc);
      return rc;
    }
  }

  /* 5 */
  run.tree = new (std::nothrow) dsBPlusTree(utFreeTree);
  if (run.tree == nullptr) {
    nlprintf(2522);
    return 2522;
  }

  /* 6: room is left for "_<n>.out" and ".sql". */
  char scriptName[KYXO_TEMP_NAME_SIZE] = "";
  char spoolBase[KYXO_TEMP_NAME_SIZE] = "";
  // 513 - 1 - 16 leaves 496 characters for a base name. The longest suffix, an underscore, ten
  // digits and .out, takes 15.
  const size_t maxName = KYXO_TEMP_NAME_SIZE - 1 - 16;
  run.scriptTemp = utTempName("SQLI");
  if (run.scriptTemp == nullptr || strlen(run.scriptTemp) > maxName) {
    nlprintf(2531);
    nlprintf(131);
  } else {
    snprintf(scriptName, sizeof scriptName, "%s.sql", run.scriptTemp);
  }
  run.spoolTemp = utTempName("SQLO");
  if (run.spoolTemp == nullptr || strlen(run.spoolTemp) > maxName) {
    nlprintf(2531);
    nlprintf(131);
  } else {
    snprintf(spoolBase, sizeof spoolBase, "%s", run.spoolTemp);
  }
  if (scriptName[0] == 0 || spoolBase[0] == 0) return 2531;

  /* 7 */
  nlprintf(2581);
  int n = 1;
  for (objCatInfo_s* cat = run.catalogs.getFirst(); cat != nullptr;
       cat = run.catalogs.getNext(cat), n++) {
    /* The base name leaves room for the suffix (step 6). */
    char spoolName[KYXO_TEMP_NAME_SIZE + 24];
    // Each catalog gets its own spool file, but the script name is shared: utQueryCatalog creates
    // the script exclusively and removes it, which frees the name for the next round.
    snprintf(spoolName, sizeof spoolName, "%s_%d.out", spoolBase, n);
    KYXTRACE(TR_ORCLEVEL2, " %s: catalog %d spools to '%s'\n", name, n, spoolName);
    int16_t rc = utQueryCatalog(cat, scriptName, spoolName, from, to);
    // Wiped as soon as its query is over, whatever the result; records that the loop does not
    // reach are left to the SyncRun destructor.
    kyxoWipe(cat->password, sizeof cat->password);
    if (rc != 0) {
      /* A failed query leaves no spool file behind unless it is traced. */
      if (!TR_ORCLEVEL2) unlink(spoolName);
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - utQueryCatalog() failed for catalog %d, rc = %d\n\n",
               name, n, rc);
      return -1;
    }
    // All catalogs fill the same tree, so an object known to just one of them is not offered.
    rc = utLoadBTree(spoolName, &run.tree);
    if (rc != 0) {
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - utLoadBTree() failed, rc = %d\n\n", name, rc);
      return rc;
    }
  }

  /* 8 */
  int16_t rc = utGetFileList(from, to, ctx, &run.serverList, run.tree);
  if (rc != 0) {
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - utGetFileList() failed, rc = %d\n\n", name, rc);
    return rc;
  }
  // utGetFileList has already told the user that nothing was found, so only the code is set here.
  if (run.serverList.getCount() == 0) {
    KYXTRACE(TR_ORCLEVEL1, " %s: Exit - no server object missing from the catalogs\n\n", name);
    return -1;
  }
  rc = utProcessPickList(ctx, &run.serverList);
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - rc = %d\n\n", name, rc);
  return rc;
}

/* ---- dispatch ---- */

int16_t kyxoProcessCommand(orcObj_t* ctx, kyxoOptionsInfo_t& options,
                           kyxoCommandsInfo_t commands) {
  static const char name[] = "kyxoProcessCommand()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", name);

  /* 1 */
  int16_t rc = kyxoSession(ctx);
  if (rc != 0) {
    char msg[QEL_MAX_RC_MSG_LENGTH + 1] = "";
    gQelApiObjP->dqelRCMsg(QelApiStatusObjP, ctx->qelHandle, rc, msg);
    nlprintf(2, msg);
    nlprintf(131);
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - kyxoSession() failed, rc = %d\n\n", name, rc);
    return rc;
  }

  /* 2 */
  nfDate from, to;
  memset(&from, 0, sizeof from);
  memset(&to, 0, sizeof to);
  int toDefaulted = 0;
  utGetDates(&from, &to, toDefaulted);

  /* 3 */
  if (commands.syncDb)
    rc = utSyncVyrToRman(ctx, options, &to, &from, toDefaulted);
  else if (commands.deleteObjs)
    rc = utDeleteFromVyr(ctx, options, &to, &from);
  else if (commands.query)
    rc = utQueryVyr(ctx, options, &to, &from);
  else
    rc = -1;

  /* 4 */
  if (ctx->qelHandle != 0) {
    gQelApiObjP->dqelTerminate(QelApiStatusObjP, ctx->qelHandle);
    ctx->qelHandle = 0;
  }
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - rc = %d\n\n", name, rc);
  return rc;
}
