/* The reports of the configuration utility: environment, client options,
   session options, session information and versions. */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/common/agtmem.h"
#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/unx/psconsole.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/oracle/unx/pskyxo.h"
#include "agents/oracle/utility/kyxoconf.h"
#include "common/nls/nlsinsert.h"


namespace {

// Prints what the option structures, the API and the storage server report about the client's
// setup, on the screen and, for the environment report, optionally into a file. The reports that
// need the server sign on through kyxoSession, which leaves the session handle in the context;
// they query with that handle and close it with endSession before they return. Structures are
// zeroed before a query so that fields left unfilled print as empty text or 0. The environment
// report goes on with client options when sign-on fails, while the other session reports stop
// there. Failure texts are fetched while the handle is still set, so reporting comes before
// endSession.
enum { TEXT_SIZE = 1025 };

/* The API's text of rc into buf (TEXT_SIZE bytes); never empty. */
void apiText(uint32_t handle, int16_t rc, char* buf) {
  // Emptied first so that the last test can tell when no text was delivered, either because there
  // is no API object or because the call wrote nothing. An rc of 137 then gives "code 137".
  buf[0] = '\0';
  if (gQelApiObjP) gQelApiObjP->dqelRCMsg(QelApiStatusObjP, handle, rc, buf);
  buf[TEXT_SIZE - 1] = '\0';
  if (buf[0] == '\0') snprintf(buf, TEXT_SIZE, "code %d", rc);
}

/* A failed sign-on or query: the API text to the error log with the process
   id, and on the screen as message 2 with a separator before or after it. */
enum Sep { SEP_BEFORE, SEP_AFTER, SEP_NONE };
void reportApiFailure(uint32_t handle, int16_t rc, Sep sep) {
  char text[TEXT_SIZE];
  apiText(handle, rc, text);
  kyxoErrorMsg(text, 0);
  // With SEP_NONE the text goes to the error log alone and nothing reaches the screen.
  if (sep == SEP_NONE) return;
  if (sep == SEP_BEFORE) nlprintf(131);
  nlprintf(2, text);
  if (sep == SEP_AFTER) nlprintf(131);
}

/* Ends the context's session when one is open. */
void endSession(orcObj_t* ctx) {
  // A zero handle means no session, and the handle is zeroed after the terminate call. Exit paths
  // can therefore call this without knowing whether sign-on succeeded, and a second call does
  // nothing.
  if (ctx->qelHandle == 0) return;
  gQelApiObjP->dqelTerminate(QelApiStatusObjP, ctx->qelHandle);
  ctx->qelHandle = 0;
}

/* Signs on; on failure reports it, ends a half-open session, traces the
   caller's exit and returns the code. */
int16_t signOn(orcObj_t* ctx, Sep sep, const char* caller) {
  int16_t rc = kyxoSession(ctx);
  if (rc != 0) {
    // The message lookup takes the handle, so this must run before endSession clears it. On
    // success the session stays open and the caller has to end it.
    reportApiFailure(ctx->qelHandle, rc, sep);
    endSession(ctx);
    KYXTRACE(TR_ORCLEVEL0, " %s: Exit - sign-on failed, rc = %d\n\n", caller, rc);
  }
  return rc;
}

// A method outside 1 to 3 gives an empty string rather than NULL, so the result can be passed
// straight on as a message insert.
const char* commMethodText(int method) {
  switch (method) {
    case 1: return "TCP/IP";
    case 2: return "NAMEDPIPE";
    case 3: return "SHARED MEMORY";
    default: return "";
  }
}

/* The option file in use: KYXO_OPTFILE without its surrounding quotes, else
   the default one; empty when it cannot be opened for reading. */
void optionFileText(char* out, size_t room) {
  // Cleared first because the early returns below leave the result as it stands, which is how "no
  // usable file" is reported.
  out[0] = '\0';
  const char* env = getenv("KYXO_OPTFILE");
  char path[TEXT_SIZE] = "";
  if (env && *env) {
    size_t len = strlen(env);
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one. For '/a/b' in single quotes, len is 6; env moves past the first quote and len
    // becomes 4, leaving /a/b. Quotes that do not match are kept as part of the name.
    if (len > 1 && env[0] == env[len - 1] && (env[0] == '"' || env[0] == '\'')) {
      env++;
      len -= 2;
    }
    // The terminator needs a byte too, so the longest accepted path is 1024 characters. A longer
    // one is dropped rather than cut, since a shortened path could name a different file.
    if (len >= sizeof path) return; /* no such path fits: nothing to show */
    memcpy(path, env, len);
    path[len] = '\0';
  } else {
    pskyxoGetDefaultOptfile(path);
  }
  // The open serves only as a test of readability under the process's current rights; nothing is
  // read and the descriptor is closed at once.
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  close(fd);
  snprintf(out, room, "%s", path);
}

/* Opens the report file for appending: created with mode 0600, never
   through a symbolic link, and only when it is a regular file. */
FILE* openReportFile(const char* path) {
  // O_NONBLOCK keeps the open from hanging when the path names a FIFO that has no reader. The mode
  // applies only when the file is created; an existing report file keeps its permissions and its
  // content.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return nullptr;
  struct stat sb;
  // The check is made on the open descriptor, not on the path, so the file examined is the very
  // one that will be written.
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    close(fd);
    // Set after close, which may itself change errno; kyxoShowEnv reads the value for its trace.
    errno = EINVAL;
    return nullptr;
  }
  // Non-blocking mode was wanted only for the open. It is removed with the other status flags
  // kept, O_APPEND among them.
  int fl = fcntl(fd, F_GETFL);
  if (fl != -1) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  // From here the stream owns the descriptor and fclose releases both. Only when fdopen fails must
  // the descriptor be closed directly.
  FILE* f = fdopen(fd, "a");
  if (!f) close(fd);
  return f;
}

/* One line of the environment report: a separator, or a numbered message
   with no insert, a text or a number, shown when its condition holds. */
enum LineKind { SEPARATOR, HEADING, TEXT, NUMBER };
// The kind decides which member is used: text for TEXT, number for NUMBER, neither for the other
// two. The text pointer is borrowed, so the buffer or structure behind it must outlive the table.
struct EnvLine {
  LineKind kind;
  int msg;
  const char* text;
  int number;
  bool shown;
};

/* Prints to file, or to the screen when file is NULL. */
void printMsg(FILE* file, const EnvLine& l) {
  switch (l.kind) {
    case SEPARATOR:
    case HEADING:
      file ? nlfprintf(file, l.msg) : nlprintf(l.msg);
      break;
    case TEXT:
      file ? nlfprintf(file, l.msg, l.text) : nlprintf(l.msg, l.text);
      break;
    case NUMBER:
      file ? nlfprintf(file, l.msg, l.number) : nlprintf(l.msg, l.number);
      break;
  }
}

// A SEPARATOR entry is message 131 itself, so it gets no further 131 after it; the other kinds do.
// A hidden line leaves out its separator as well and so leaves no gap.
void printEnvLine(FILE* file, const EnvLine& l) {
  if (!l.shown) return;
  printMsg(file, l);
  if (l.kind != SEPARATOR) file ? nlfprintf(file, 131) : nlprintf(131);
}

/* The ten lines of an options report, paged from a line count of 4. */
void printOptionLines(const char* heading, const optStruct& o) {
  // One counter is passed by address to all the calls below, so that paging runs on through the
  // report instead of restarting at each line.
  unsigned count = 4;
  char line[2 * TEXT_SIZE];
  printMsgToScreen(&count, 1, heading);
  snprintf(line, sizeof line, "   qeliDir        = %s", o.qeliDir);
  printMsgToScreen(&count, 1, line);
  snprintf(line, sizeof line, "   qeliConfig     = %s", o.qeliConfig);
  printMsgToScreen(&count, 1, line);
  snprintf(line, sizeof line, "   serverName     = %s", o.serverName);
  printMsgToScreen(&count, 1, line);
  snprintf(line, sizeof line, "   commMethod     = %d", (int)o.commMethod);
  printMsgToScreen(&count, 1, line);
  snprintf(line, sizeof line, "   serverAddress  = %s", o.serverAddress);
  printMsgToScreen(&count, 1, line);
  snprintf(line, sizeof line, "   nodeName       = %s", o.nodeName);
  printMsgToScreen(&count, 1, line);
  snprintf(line, sizeof line, "   compression    = %d", (int)o.compression);
  printMsgToScreen(&count, 1, line);
  snprintf(line, sizeof line, "   compressalways = %d", (int)o.compressalways);
  printMsgToScreen(&count, 1, line);
  snprintf(line, sizeof line, "   passwordAccess = %d", (int)o.passwordAccess);
  printMsgToScreen(&count, 1, line);
}

/* Messages 2566 to 2569 with a version's four numbers, each followed by 131. */
void printVersionLines(int version, int release, int level, int subLevel) {
  // kyxoShowEnv lists the same four messages in its own table, so a change to their order or
  // numbers has to be made there too.
  nlprintf(2566, version);
  nlprintf(131);
  nlprintf(2567, release);
  nlprintf(131);
  nlprintf(2568, level);
  nlprintf(131);
  nlprintf(2569, subLevel);
  nlprintf(131);
}

}  // namespace

int16_t kyxoShowEnv(orcObj_t* ctx, kyxoOptionsInfo_t& options) {
  static const char name[] = "kyxoShowEnv()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", name);

  kyxoVersion_t ver;
  optStruct opts;
  ApiSessInfo info;
  memset(&ver, 0, sizeof ver);
  memset(&opts, 0, sizeof opts);
  memset(&info, 0, sizeof info);
  // Must follow the memset, which would otherwise wipe it; it tells the API which layout of the
  // structure the caller uses.
  info.stVersion = ApiSessInfoVersion;
  int lib = 0;
  psOpenLibHandle(&lib);
  pscallKYXOQueryVersion(lib, &ver);

  char signOnText[TEXT_SIZE] = "";
  // Calls kyxoSession directly instead of signOn because a failed sign-on does not end this
  // report.
  int16_t signOnRc = kyxoSession(ctx);
  bool session = signOnRc == 0;
  int16_t rc;
  if (!session) {
    // The text is kept in a local buffer since it is shown only after the report lines, when the
    // handle it was looked up with is already gone.
    apiText(ctx->qelHandle, signOnRc, signOnText);
    kyxoErrorMsg(signOnText, 0);
    endSession(ctx);
    rc = gQelApiObjP->dqelQueryCliOptions(QelApiStatusObjP, &opts);
    if (rc != 0) {
      reportApiFailure(0, rc, SEP_NONE);
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - qelQueryCliOptions() failed, rc = %d\n\n", name, rc);
      return rc;
    }
  } else {
    rc = gQelApiObjP->dqelQuerySessOptions(QelApiStatusObjP, ctx->qelHandle, &opts);
    // Runs only if the options query succeeded, so rc holds the first failure and one error path
    // serves both calls.
    if (rc == 0) rc = gQelApiObjP->dqelQuerySessInfo(QelApiStatusObjP, ctx->qelHandle, &info);
    if (rc != 0) {
      reportApiFailure(ctx->qelHandle, rc, SEP_NONE);
      endSession(ctx);
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - session query failed, rc = %d\n\n", name, rc);
      return rc;
    }
  }

  // A node name given as an option takes precedence over the one the API reports.
  const char* node =
      ctx->optValues[KYXO_OPT_NODE][0] ? ctx->optValues[KYXO_OPT_NODE] : opts.nodeName;
  char optFileText[TEXT_SIZE];
  optionFileText(optFileText, sizeof optFileText);
  // Built once, after the queries, and then printed to both destinations so that file and screen
  // show the same lines. Without a session, info is still all zeros, so the server type, server
  // port and node type are hidden rather than shown as empty or 0.
  const EnvLine lines[] = {
      {SEPARATOR, 131, nullptr, 0, true},
      {HEADING, 2565, nullptr, 0, true},
      {NUMBER, 2566, nullptr, ver.version, true},
      {NUMBER, 2567, nullptr, ver.release, true},
      {NUMBER, 2568, nullptr, ver.level, true},
      {NUMBER, 2569, nullptr, ver.sublevel, true},
      {TEXT, 2570, ver.text, 0, true},
      {SEPARATOR, 131, nullptr, 0, true},
      {HEADING, 2545, nullptr, 0, true},
      {TEXT, 2546, opts.serverName, 0, true},
      {TEXT, 2548, opts.serverAddress, 0, true},
      {TEXT, 2547, info.serverType, 0, session},
      {NUMBER, 2549, nullptr, info.serverPort, session},
      {TEXT, 2550, commMethodText(opts.commMethod), 0, true},
      {SEPARATOR, 131, nullptr, 0, true},
      {HEADING, 2551, nullptr, 0, true},
      {TEXT, 2552, ctx->optValues[KYXO_OPT_OWNER], 0, true},
      {TEXT, 2553, node, 0, true},
      {TEXT, 2554, info.nodeType, 0, session},
      {TEXT, 2555, opts.qeliDir, 0, true},
      {TEXT, 2556, opts.qeliConfig, 0, true},
      {TEXT, 2557, optFileText, 0, true},
      {TEXT, 2558, ctx->optValues[KYXO_OPT_PSWDPATH], 0, ctx->bUsePwGenerate == 0},
      {TEXT, 2559, opts.compression ? "TRUE" : "FALSE", 0, true},
  };

  if (options.outFile[0]) {
    FILE* file = openReportFile(options.outFile);
    if (!file) {
      // Saved at once, because the message calls that follow may overwrite errno before it is
      // traced.
      int err = errno;
      char* text = nullptr;
      nlsprintf(text, 201, options.outFile);
      if (text) {
        kyxoErrorMsg(text, 0);
        nlprintf(131);
        nlprintf(2, text);
        nlprintf(131);
        agtFree(&text, TR_FILE, __LINE__);
      }
      endSession(ctx);
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - cannot open the report file, errno = %d\n\n", name, err);
      // A report file that cannot be opened ends the command before anything is printed to the
      // screen as a report.
      return KYXO_RC_OUTFILE;
    }
    for (const EnvLine& l : lines) printEnvLine(file, l);
    nlfprintf(file, 131);
    nlfprintf(file, 131);
    fclose(file);
  }
  for (const EnvLine& l : lines) printEnvLine(nullptr, l);
  nlprintf(131);
  nlprintf(131);
  // The sign-on failure is appended to the screen output only; the report file does not get it.
  // The function still returns 0 in this case.
  if (!session) {
    nlprintf(2, signOnText);
    nlprintf(131);
  }
  endSession(ctx);
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - OK\n\n", name);
  return 0;
}

// Needs no sign-on, so the context is unused. A failed query is traced only: the lines are printed
// from the zeroed structure and the result stays 0.
int16_t kyxoShowCliOpts(orcObj_t*, kyxoOptionsInfo_t&) {
  static const char name[] = "kyxoShowCliOpts()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", name);
  optStruct opts;
  memset(&opts, 0, sizeof opts);
  int16_t rc = gQelApiObjP->dqelQueryCliOptions(QelApiStatusObjP, &opts);
  if (rc != 0) KYXTRACE(TR_ORCLEVEL0, " %s: qelQueryCliOptions() rc = %d\n", name, rc);
  printOptionLines("VYR CLIENT OPTIONS:", opts);
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - OK\n\n", name);
  return 0;
}

int16_t kyxoShowSessOpts(orcObj_t* ctx, kyxoOptionsInfo_t&) {
  static const char name[] = "kyxoShowSessOpts()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", name);
  int16_t rc = signOn(ctx, SEP_AFTER, name);
  // No endSession is needed here, as signOn has already reported the failure and cleaned up.
  if (rc != 0) return rc;
  optStruct opts;
  memset(&opts, 0, sizeof opts);
  rc = gQelApiObjP->dqelQuerySessOptions(QelApiStatusObjP, ctx->qelHandle, &opts);
  if (rc != 0) KYXTRACE(TR_ORCLEVEL0, " %s: qelQuerySessOptions() rc = %d\n", name, rc);
  printOptionLines("VYR SESSION OPTIONS:", opts);
  endSession(ctx);
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - OK\n\n", name);
  return 0;
}

int16_t kyxoShowSessInfo(orcObj_t* ctx, kyxoOptionsInfo_t&) {
  static const char name[] = "kyxoShowSessInfo()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", name);
  int16_t rc = signOn(ctx, SEP_BEFORE, name);
  if (rc != 0) return rc;
  ApiSessInfo s;
  memset(&s, 0, sizeof s);
  s.stVersion = ApiSessInfoVersion;
  rc = gQelApiObjP->dqelQuerySessInfo(QelApiStatusObjP, ctx->qelHandle, &s);
  if (rc != 0) reportApiFailure(ctx->qelHandle, rc, SEP_BEFORE);
  // The session can end before printing because the answers are already in the local structure.
  // The failure report above still needed the handle.
  endSession(ctx);
  if (rc == 0) {
    printf("\n");
    printf("   Network Server Host Name:        %s\n", s.serverHost);
    printf("   Server Port:                     %d\n", (int)s.serverPort);
    // Date and time parts are printed without leading zeros: 5 March 2024, 09:05:07 appears as
    // 3/5/2024 9:5:7.
    printf("   Server Date:                     %d/%d/%d %d:%d:%d\n", (int)s.serverDate.month,
           (int)s.serverDate.day, (int)s.serverDate.year, (int)s.serverDate.hour,
           (int)s.serverDate.minute, (int)s.serverDate.second);
    printf("   Server OS Type:                  %s\n", s.serverType);
    printf("   Server Version:                  %d.%d.%d.%d\n", (int)s.serverVer,
           (int)s.serverRel, (int)s.serverLev, (int)s.serverSubLev);
    printf("   Client Node Type:                %s\n", s.nodeType);
    printf("   File Space Delimeter:            %c\n", s.fsdelim);
    printf("   High Level Delimeter:            %c\n", s.hldelim);
    printf("   Compression:                     %d\n", (int)s.compression);
    printf("   Archive Delete Permissions:      %d\n", (int)s.archDel);
    printf("   Backup Delete Permissions:       %d\n", (int)s.backDel);
    printf("   Max Bytes Per Txn:               %d\n", (int)s.maxBytesPerTxn);
    printf("   Max Objects Per Txn:             %d\n", (int)s.maxObjPerTxn);
    printf("   Sign-in Node Name:               %s\n", s.id);
    printf("   Sign-in Owner Name:              %s\n", s.owner);
    printf("   Config File Name:                %s\n", s.confFile);
    printf("   Option: No Trace:                %d\n", (int)s.opNoTrace);
    printf("   Domain Name:                     %s\n", s.domainName);
    printf("   Policy Set Name:                 %s\n", s.policySetName);
    printf("   Policy Set Activation Date:      %d/%d/%d %d:%d:%d\n", (int)s.polActDate.month,
           (int)s.polActDate.day, (int)s.polActDate.year, (int)s.polActDate.hour,
           (int)s.polActDate.minute, (int)s.polActDate.second);
    printf("   Default Managment Class:         %s\n", s.dfltMCName);
    printf("   Grace Period Backup Retention:   %d\n", (int)s.gpBackRetn);
    printf("   Grace Period Archive Retention:  %d\n", (int)s.gpArchRetn);
    printf("   VYR Server Name:                 %s\n", s.aqelServerName);
    printf("   Archive Retention Protection:    %d\n", (int)s.archiveRetentionProtection);
    // Pushes out the text buffered by printf before control returns to the caller.
    fflush(stdout);
  }
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - rc = %d\n\n", name, rc);
  return rc;
}

int16_t kyxoShowVersions(orcObj_t* ctx, kyxoOptionsInfo_t&) {
  static const char name[] = "kyxoShowVersions()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", name);
  kyxoVersion_t ver;
  memset(&ver, 0, sizeof ver);
  int lib = 0;
  psOpenLibHandle(&lib);
  pscallKYXOQueryVersion(lib, &ver);
  // Printed before sign-on, so the agent's own version appears even when the server cannot be
  // reached.
  nlprintf(131);
  nlprintf(2565);
  nlprintf(131);
  printVersionLines(ver.version, ver.release, ver.level, ver.sublevel);

  int16_t rc = signOn(ctx, SEP_BEFORE, name);
  if (rc != 0) return rc;
  qelApiVersionEx api;
  memset(&api, 0, sizeof api);
  api.stVersion = qelApiVersionExVersion;
  gQelApiObjP->dqelQueryApiVersionEx(QelApiStatusObjP, &api);
  nlprintf(131);
  nlprintf(2574);
  nlprintf(131);
  printVersionLines(api.version, api.release, api.level, api.subLevel);

  ApiSessInfo s;
  memset(&s, 0, sizeof s);
  s.stVersion = ApiSessInfoVersion;
  rc = gQelApiObjP->dqelQuerySessInfo(QelApiStatusObjP, ctx->qelHandle, &s);
  if (rc != 0) {
    reportApiFailure(ctx->qelHandle, rc, SEP_BEFORE);
    // Clears anything a failed query may have partly filled in, so the server section shows 0 for
    // all four numbers. The section is still printed, and rc carries the failure to the caller.
    memset(&s, 0, sizeof s);
  }
  nlprintf(131);
  nlprintf(2545);
  nlprintf(131);
  printVersionLines(s.serverVer, s.serverRel, s.serverLev, s.serverSubLev);
  endSession(ctx);
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - rc = %d\n\n", name, rc);
  return rc;
}
