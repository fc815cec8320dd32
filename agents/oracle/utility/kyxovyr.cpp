/* Listing, print-out and deletion of the server's backup objects. */
#include "agents/oracle/utility/kyxovyr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/unx/psconsole.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/oracle/utility/kyxopick.h"
#include "agents/oracle/utility/kyxosql.h"
#include "common/nls/nlsinsert.h"
#include "common/ut/numfmt.h"

namespace {


/* The data block of one query answer. */
enum { QUERY_BLOCK_SIZE = 4600 };
// dqelGetNextQObj fills a raw block of this size that is then read as the answer structure, so a
// larger structure would have its last fields outside the block.
static_assert(sizeof(S_qryRespBackupData) <= QUERY_BLOCK_SIZE,
              "a backup answer fits the query's data block");

/* The API's text of rc to the error log (with the process id); with
   toScreen also as message 2 between empty lines. */
void reportApi(uint32_t handle, int rc, bool toScreen) {
  char text[1025];
  kyxoLogApiText(handle, static_cast<int16_t>(rc), text);
  if (toScreen) {
    nlprintf(131);
    nlprintf(2, text);
    nlprintf(131);
  }
}

void nothingFound() {
  nlprintf(131);
  nlprintf(131);
  nlprintf(2599);
  nlprintf(131);
  nlprintf(131);
}

/* The end of a transaction: the end call's code, its reason in place of
   2302 (or of a 0 that comes with a reason); 0 only when both are 0. */
int endTxn(uint32_t handle, uint8_t vote) {
  dsUint16_t reason = 0;
  int rc = gQelApiObjP->dqelEndTxn(QelApiStatusObjP, handle, vote, &reason);
  // A reason replaces only 2302 or 0; any other end code is returned even when a reason came with
  // it. With rc 0 and reason 4 the result is 4, so the callers treat the transaction as failed.
  if (reason != 0 && (rc == QEL_RC_CHECK_REASON || rc == 0)) rc = reason;
  return rc;
}

/* The trace aid of level-2 tracing: every name found, one a line. */
FILE* openTraceAid() {
  char* name = utTempName("VYRO");
  FILE* f = nullptr;
  if (name) {
    // utTempName only makes up a name, so exclusive creation is what keeps an existing file or
    // link from being opened.
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      f = fdopen(fd, "w+");
      // fdopen takes over the descriptor only when it succeeds.
      if (!f) close(fd);
    }
  }
  if (!f) {
    nlprintf(2575, name ? name : "VYRO");
    nlprintf(131);
  } else {
    KYXTRACE(TR_ORCLEVEL2, " %s: names found go to '%s'\n", "utGetFileList()", name);
  }
  free(name);
  return f;
}

bool beforeDay(const qelDate& d, const nfDate* day) {
  // Month and day each fit in eight bits, so the packed numbers sort like the dates: within one
  // year 31 January adds 1 * 256 + 31 = 287 and 1 February adds 513. The time is left out, which
  // keeps objects from any hour of the from day.
  unsigned a = (static_cast<unsigned>(d.year) << 16) | (d.month << 8) | d.day;
  unsigned b = (static_cast<unsigned>(GetTwo(day->year)) << 16) | (day->month << 8) | day->day;
  return a < b;
}

/* text (a message text that the caller built, or NULL) into out, or
   fallback when it is missing or empty; text is freed. */
void textOr(char* out, size_t room, char* text, const char* fallback) {
  // The copy has to come before the release, as text may be its source.
  snprintf(out, room, "%s", text && text[0] ? text : fallback);
  free(text);
}

}  // namespace

// The server narrows the query by filespace and to date; the from date and the tree are applied
// here to each answer. Once begun, the query is ended on every exit. With a non-zero code the list
// may hold only part of the objects, so the callers go on with it only after 0.
int16_t utGetFileList(nfDate* from, nfDate* to, orcObj_t* ctx, utVyrList_t* list,
                      dsBPlusTree* tree) {
  static const char fn[] = "utGetFileList()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", fn);
  FILE* aid = TR_ORCLEVEL2 ? openTraceAid() : nullptr;
  // Each return goes through here so that the trace file is closed.
  auto done = [&](int rc) -> int16_t {
    if (aid) fclose(aid);
    KYXTRACE(TR_ORCLEVEL1, " %s: Exit - rc = %d, objects = %u\n", fn, rc, list->getCount());
    return static_cast<int16_t>(rc);
  };
  uint32_t handle = ctx->qelHandle;

  ApiSessInfo info;
  memset(&info, 0, sizeof info);
  info.stVersion = ApiSessInfoVersion;
  int rc = gQelApiObjP->dqelQuerySessInfo(QelApiStatusObjP, handle, &info);
  if (rc != 0) {
    reportApi(handle, rc, false);
    return done(rc);
  }

  S_qelObjName name;
  memset(&name, 0, sizeof name);
  snprintf(name.fs, sizeof name.fs, "%s", ctx->optValues[KYXO_OPT_FS]);
  snprintf(name.hl, sizeof name.hl, "%s", "/*");
  snprintf(name.ll, sizeof name.ll, "%s", "/*");
  name.objType = QEL_OBJ_FILE;
  qryBackupData query;
  memset(&query, 0, sizeof query);
  query.stVersion = qryBackupDataVersion;
  query.objName = &name;
  query.owner = ctx->optValues[KYXO_OPT_OWNER];
  query.objState = QEL_ACTIVE;
  query.pitDate.year = GetTwo(to->year);
  query.pitDate.month = to->month;
  query.pitDate.day = to->day;
  // The last second of the to date, so that the whole day counts.
  query.pitDate.hour = 23;
  query.pitDate.minute = 59;
  query.pitDate.second = 59;
  rc = gQelApiObjP->dqelBeginQuery(QelApiStatusObjP, handle, qtBackup, &query);
  if (rc != 0) {
    reportApi(handle, rc, true);
    return done(rc);
  }

  alignas(8) char area[QUERY_BLOCK_SIZE];
  S_qryRespBackupData* resp = reinterpret_cast<S_qryRespBackupData*>(area);
  for (;;) {
    // Cleared for each answer so that no field of the previous one shows through. This also clears
    // the version, which is why it is set again on every round.
    memset(area, 0, sizeof area);
    resp->stVersion = qryRespBackupDataVersion;
    DataBlk blk = dataBlkOver(area, sizeof area);
    rc = gQelApiObjP->dqelGetNextQObj(QelApiStatusObjP, handle, &blk);
    if (rc == QEL_RC_UNKNOWN_FORMAT) {
      KYXTRACE(TR_ORCLEVEL2, " %s: an answer of unknown format is skipped\n", fn);
      continue;
    }
    if (rc == QEL_RC_FINISHED) {
      gQelApiObjP->dqelEndQuery(QelApiStatusObjP, handle);
      // The list can be empty although the server sent objects, when all were too old or already
      // in the tree.
      if (list->getCount() == 0) nothingFound();
      return done(0);
    }
    if (rc == QEL_RC_NO_MATCH) {
      reportApi(handle, rc, false);
      nothingFound();
      gQelApiObjP->dqelEndQuery(QelApiStatusObjP, handle);
      return done(0);
    }
    if (rc != QEL_RC_MORE_DATA) {
      /* A listing cut short by the server is no listing: say so. */
      gQelApiObjP->dqelEndQuery(QelApiStatusObjP, handle);
      reportApi(handle, rc, true);
      return done(rc);
    }

    const char* ll = resp->objName.ll;
    // The tree is searched without the leading slash: /df_12 is looked up as df_12. The object
    // name stored below keeps the slash.
    if (ll[0] == '/') ll++;
    // Tested before the trace line, so the trace file lists the names of the range, including
    // those the tree then filters out.
    if (beforeDay(resp->insDate, from)) continue;
    if (aid) fprintf(aid, "%s\n", ll);
    if (tree && tree->SearchItem(const_cast<char*>(ll), utFindFilename)) continue;

    utVyrObj_s obj;
    memset(&obj, 0, sizeof obj);
    snprintf(obj.objName, sizeof obj.objName, "%.1024s%.1024s%.256s", resp->objName.fs, resp->objName.hl,
             resp->objName.ll);
    snprintf(obj.nodeName, sizeof obj.nodeName, "%s", info.id);
    snprintf(obj.owner, sizeof obj.owner, "%s", info.owner);
    obj.objIdHi = resp->objId.hi;
    obj.objIdLo = resp->objId.lo;
    obj.insDate.year = resp->insDate.year;
    obj.insDate.month = resp->insDate.month;
    obj.insDate.day = resp->insDate.day;
    obj.insDate.hour = resp->insDate.hour;
    obj.insDate.minute = resp->insDate.minute;
    obj.insDate.second = resp->insDate.second;
    obj.sizeHi = resp->sizeEstimate.hi;
    obj.sizeLo = resp->sizeEstimate.lo;
    obj.selected = 0;
    obj.compressed = resp->compressType == 1;
    obj.encryptType = resp->encryptionType;
    obj.deduplicated = resp->clientDeduplicated;
    rc = list->addTail(obj, 0);
    if (rc != 0) {
      char* text = nullptr;
      nlsprintf(text, 2522);
      if (text) {
        kyxoErrorMsg(text, 0);
        nlprintf(131);
        nlprintf(2, text);
        nlprintf(131);
        free(text);
      }
      gQelApiObjP->dqelEndQuery(QelApiStatusObjP, handle);
      return done(rc);
    }
  }
}

int16_t utQueryVyr(orcObj_t* ctx, kyxoOptionsInfo_t&, nfDate* to, nfDate* from) {
  utVyrList_t list;
  // Without a tree nothing counts as known, so the listing covers the whole range.
  int16_t rc = utGetFileList(from, to, ctx, &list, nullptr);
  if (rc == 0)
    for (utVyrObj_s* o = list.getFirst(); o; o = list.getNext(o)) utPrintBackupItem(o);
  list.freeAll();
  return rc;
}

int16_t utDeleteFromVyr(orcObj_t* ctx, kyxoOptionsInfo_t&, nfDate* to, nfDate* from) {
  utVyrList_t list;
  int16_t rc = utGetFileList(from, to, ctx, &list, nullptr);
  if (rc == 0) rc = utProcessPickList(ctx, &list);
  list.freeAll();
  return rc;
}

// utDeleteFiles returns 0 both after a commit and after a no to its question, and either way the
// pick list opens again with what is left. The loop ends only on a non-zero code from the pick
// list or a deletion.
int16_t utProcessPickList(orcObj_t* ctx, utVyrList_t* list) {
  for (;;) {
    int rc = pkPickHandler(list);
    if (rc != 0) return static_cast<int16_t>(rc);
    rc = utDeleteFiles(list, ctx);
    if (rc != 0) return static_cast<int16_t>(rc);
    if (list->getCount() == 0) {
      nlprintf(131);
      nlprintf(2599);
      nlprintf(131);
      nlprintf(131);
    }
  }
}

int16_t utDeleteFiles(utVyrList_t* list, orcObj_t* ctx) {
  static const char fn[] = "utDeleteFiles()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", fn);
  nlprintf(131);
  nlprintf(2580);
  if (!PromptYN()) {
    KYXTRACE(TR_ORCLEVEL1, " %s: Exit - nothing deleted\n", fn);
    return 0;
  }
  uint32_t handle = ctx->qelHandle;
  int rc = gQelApiObjP->dqelBeginTxn(QelApiStatusObjP, handle);
  if (rc != 0) {
    reportApi(handle, rc, true);
    return static_cast<int16_t>(rc);
  }
  /* A transaction holds at most maxObjPerTxn - 1 deletions (one each when
     the session allows fewer than two). */
  unsigned limit = ctx->maxObjPerTxn;
  unsigned n = 0, deleted = 0;
  utVyrObj_s* obj = list->getFirst();
  while (obj) {
    if (!obj->selected) {
      obj = list->getNext(obj);
      continue;
    }
    // With a limit of 10 the commit comes when n is 9; with 0, 1 or 2 it comes after each
    // deletion. Testing n > 0 keeps a small limit from committing an empty transaction before the
    // first deletion.
    if (n > 0 && n + 1 >= limit) {
      rc = endTxn(handle, QEL_VOTE_COMMIT);
      if (rc == 0) rc = gQelApiObjP->dqelBeginTxn(QelApiStatusObjP, handle);
      if (rc != 0) {
        reportApi(handle, rc, false);
        KYXTRACE(TR_ORCLEVEL0, " %s: Exit - transaction change failed, rc = %d\n", fn, rc);
        return static_cast<int16_t>(rc);
      }
      n = 0;
    }
    qelDelInfo info;
    memset(&info, 0, sizeof info);
    info.backIDInfo.stVersion = delInfoVersion;
    info.backIDInfo.objId.hi = obj->objIdHi;
    info.backIDInfo.objId.lo = obj->objIdLo;
    rc = gQelApiObjP->dqelDeleteObj(QelApiStatusObjP, handle, dtBackupID, info);
    // One refused deletion aborts the open transaction and ends the run; transactions committed
    // earlier stand. If the abort fails too, its code replaces the first one.
    if (rc != 0) {
      reportApi(handle, rc, true);
      int erc = endTxn(handle, QEL_VOTE_ABORT);
      if (erc != 0) {
        reportApi(handle, erc, true);
        rc = erc;
      }
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - qelDeleteObj() failed, rc = %d\n", fn, rc);
      return static_cast<int16_t>(rc);
    }
    // The walk goes on with the pointer that remove returns, since obj has left the list.
    obj = list->remove(obj);
    n++;
    deleted++;
  }
  // Closes the last transaction, which holds no deletion when nothing was marked.
  rc = endTxn(handle, QEL_VOTE_COMMIT);
  if (rc != 0) reportApi(handle, rc, true);
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - rc = %d, deleted = %u\n", fn, rc, deleted);
  return static_cast<int16_t>(rc);
}

void utPrintBackupItem(utVyrObj_s* obj) {
  if (!obj) return;
  char size[36];
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // sizeHi 1 and sizeLo 0 give 4294967296.
  uint64_t bytes = (static_cast<uint64_t>(obj->sizeHi) << 32) | obj->sizeLo;
  if (!numFormatUint64ToString(bytes, size, sizeof size)) snprintf(size, sizeof size, "%llu",
                                                                   (unsigned long long)bytes);
  char yes[64], no[64], none[64];
  char *yesText = nullptr, *noText = nullptr, *noneText = nullptr;
  textOr(yes, sizeof yes, nlMessage(yesText, 507), "Yes");
  textOr(no, sizeof no, nlMessage(noText, 508), "No");
  textOr(none, sizeof none, nlMessage(noneText, 2528), "None");
  // The first matching bit decides, in the order 0x08, 0x10, 0x04: a value of 0x18 prints
  // AES_128BIT, and one with none of the three bits prints the text for none.
  const char* enc = (obj->encryptType & 0x08)   ? "AES_128BIT"
                    : (obj->encryptType & 0x10) ? "AES_256BIT"
                    : (obj->encryptType & 0x04) ? "DES_56BIT"
                                                : none;
  nfDate d;
  dateDsdateToNfdate(&obj->insDate, &d);
  char dateText[DATE_TEXT_SIZE] = "", timeText[DATE_TEXT_SIZE] = "";
  dateFmt(&d, dateText, timeText);
  nlprintf(2608);
  nlprintf(2609, obj->objName, obj->owner, dateText, timeText, size, obj->compressed ? yes : no,
           enc, obj->deduplicated ? yes : no);
  nlprintf(131);
}
