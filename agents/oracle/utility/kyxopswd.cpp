/* Password entry and the PASSWord command. */
#include "agents/oracle/utility/kyxopswd.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agents/common/apistatus.h"
#include "agents/common/dqelapi.h"
#include "agents/common/kyxtrace.h"
#include "agents/common/unx/psconsole.h"
#include "agents/oracle/common/kyxoerr.h"
#include "agents/oracle/common/kyxoinit.h"
#include "agents/oracle/common/kyxomsg.h"
#include "agents/oracle/unx/pspswd.h"
#include "common/nls/nlsinsert.h"

namespace {

// Changes the user's server password and, when the agent keeps its own password file, stores the
// new one there. pskyxoPassWord checks the user and the directory, takes the passwords from the
// command line or from getPwInput, signs on with the old one, has the server change it and only
// then updates the file. getPwInput asks through askOne and readPass, which reads the terminal.
// Wiper objects clear the password buffers on every return path. The API object must already be
// set up, and the sign-on handle is kept in ctx while the session is open.
const char kGenerate[] = " -PASSWORDACCESS=GENERATE";
const char kPswdDir[] = " -PASSWORDDIR=";
// ANSWER_SIZE is far above PW_MAX so that an overlong password arrives with its excess and can be
// refused, not silently cut to 64.
enum { PW_MAX = 64, PW_SIZE = PW_MAX + 1, ANSWER_SIZE = 1025 };

/* Clears the secrets it watches when it leaves scope. */
class Wiper {
 public:
  // Keeps only pointers and sizes, so a Wiper must be declared after its buffers: locals are
  // destroyed in reverse order, and the buffers then still exist when it clears them.
  Wiper(char* a, size_t na, char* b = nullptr, size_t nb = 0, char* c = nullptr, size_t nc = 0)
      : a_(a), b_(b), c_(c), na_(na), nb_(nb), nc_(nc) {}
  ~Wiper() {
    if (a_) kyxoWipe(a_, na_);
    if (b_) kyxoWipe(b_, nb_);
    if (c_) kyxoWipe(c_, nc_);
  }
  // A copy would clear the same buffers at the end of its own scope, perhaps while they are still
  // in use.
  Wiper(const Wiper&) = delete;
  Wiper& operator=(const Wiper&) = delete;

 private:
  char *a_, *b_, *c_;
  size_t na_, nb_, nc_;
};

/* One answer of the dialogue into out (65 bytes): 0, or -1 after the
   message for no terminal, an empty answer or a password over 64. */
int askOne(char* answer, char* out) {
  // The buffer is shared by all questions, so the previous password is removed before the next is
  // read.
  kyxoWipe(answer, ANSWER_SIZE);
  int n = readPass(answer, ANSWER_SIZE);
  if (n < 0) return -1;
  if (n == 0) {
    nlprintf(258);
    return -1;
  }
  nlprintf(131);
  if (n > PW_MAX) {
    nlprintf(161);
    return -1;
  }
  // The length is at most 64 here, so with its null the password fits the 65 bytes of out. On the
  // error returns out keeps its old content.
  memcpy(out, answer, static_cast<size_t>(n) + 1);
  return 0;
}

/* The API's text of rc to the error log (with the process id) and on the
   screen. */
void reportApi(uint32_t handle, int rc) {
  char text[1025];
  kyxoLogApiText(handle, static_cast<int16_t>(rc), text);
  nlprintf(2, text);
}

}  // namespace

int install_sig_handler(int sig, void (*handler)(int)) {
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  // Without SA_RESTART a blocking read that the signal interrupts can return with an error instead
  // of being resumed. The empty mask blocks no further signals while the handler runs.
  act.sa_flags = 0;
  return sigaction(sig, &act, nullptr);
}

int16_t readPass(char* buffer, int size) {
  if (!buffer || size < 1) return -1;
  buffer[0] = '\0';
  int n = 0;
  int rc = psReadTty(
      [&](char c) {
        if (c == '\n') return false;
        // Characters beyond the room are dropped but still read up to the newline, so the rest of
        // a long line does not become the next answer. One byte stays free for the null.
        if (n < size - 1) buffer[n++] = c;
        return true;
      },
      false);
  buffer[n] = '\0';
  if (rc != PS_TTY_OK) {
    // Input broken off halfway may already be part of a password, so the whole buffer is cleared
    // before the error return.
    kyxoWipe(buffer, static_cast<size_t>(size));
    return -1;
  }
  return static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
}

// The old password is asked for once; a mismatch repeats only the new one and its confirmation.
// Two mismatches give message 162 and another try, the third ends with -1. The buffers may be
// partly filled then, and the caller has to clear them.
int16_t getPwInput(char* oldPw, char* newPw, char* confirmPw) {
  char answer[ANSWER_SIZE];
  Wiper w(answer, sizeof answer);
  nlprintf(131);
  nlprintf(250);
  if (askOne(answer, oldPw) != 0) return -1;
  for (int attempt = 1;; attempt++) {
    nlprintf(251);
    if (askOne(answer, newPw) != 0) return -1;
    nlprintf(252);
    if (askOne(answer, confirmPw) != 0) return -1;
    if (strcmp(newPw, confirmPw) == 0) return 0;
    if (attempt == 3) {
      nlprintf(131);
      nlprintf(161);
      nlprintf(131);
      return -1;
    }
    nlprintf(162);
    nlprintf(131);
  }
}

// Returns 0, -1 when the dialogue gives no passwords, the number of the message printed for a
// failed check, or the API's code.
int16_t pskyxoPassWord(orcObj_t* ctx, kyxoOptionsInfo_t& options) {
  static const char fn[] = "pskyxoPassWord()";
  KYXTRACE(TR_ORCLEVEL1, " %s: Enter\n", fn);
  nlprintf(2588);

  char dir[1025];
  pskyxoGetFileName(dir, nullptr, ctx);
  bool agentFile = ctx->bUsePwGenerate == 0;
  if (agentFile) {
    // With TEST_LEGACYPWD set, the agent's own file is open only to user id 0, while the other
    // mode turns user id 0 away further down. When it is not set, neither test applies.
    if (TEST_LEGACYPWD.isSet && getuid() != 0) {
      nlprintf(131);
      nlprintf(2620);
      nlprintf(131);
      return 2620;
    }
    // Opened only to see that the directory is there, before anything is asked or changed;
    // otherwise the server could have a new password with no place to record it.
    DIR* d = opendir(dir);
    if (!d) {
      nlprintf(131);
      nlprintf(2521, dir);
      nlprintf(131);
      return 2521;
    }
    closedir(d);
  } else if (TEST_LEGACYPWD.isSet && getuid() == 0) {
    nlprintf(131);
    nlprintf(2621);
    nlprintf(131);
    return 2621;
  }

  char oldPw[PW_SIZE], newPw[PW_SIZE], confirmPw[PW_SIZE];
  memset(oldPw, 0, sizeof oldPw);
  memset(newPw, 0, sizeof newPw);
  memset(confirmPw, 0, sizeof confirmPw);
  Wiper w(oldPw, sizeof oldPw, newPw, sizeof newPw, confirmPw, sizeof confirmPw);
  // Both must be present; if either is empty, the dialogue asks for everything.
  if (options.oldPassword[0] && options.newPassword[0]) {
    snprintf(oldPw, sizeof oldPw, "%.64s", options.oldPassword);
    snprintf(newPw, sizeof newPw, "%.64s", options.newPassword);
    memcpy(confirmPw, newPw, sizeof confirmPw);
    // From here on the passwords live only in the local buffers watched by w, as far as this
    // record is concerned.
    kyxoWipe(options.oldPassword, sizeof options.oldPassword);
    kyxoWipe(options.newPassword, sizeof options.newPassword);
  } else {
    int16_t rc = getPwInput(oldPw, newPw, confirmPw);
    if (rc != 0) {
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - no password given, rc = %d\n", fn, rc);
      return rc;
    }
  }

  if (!TEST_LEGACYPWD.isSet) {
    char* opts = ctx->sessOptions;
    size_t room = sizeof ctx->sessOptions;
    /* Options that do not fit the session option text are refused rather
       than cut: the sign-on would use another directory. */
    bool fits = true;
    if (strstr(opts, kGenerate) == nullptr) {
      size_t len = strnlen(opts, room - 1);
      // sizeof counts the null, so the 25 characters of the option need 26 bytes: the existing
      // text may be at most room - 26 long. The search before it prevents a second copy when the
      // option is already there.
      fits = len + sizeof kGenerate <= room;
      if (fits) memcpy(opts + len, kGenerate, sizeof kGenerate);
    }
    const char* pswdPath = ctx->optValues[KYXO_OPT_PSWDPATH];
    // The directory is added only when a path is configured and the text does not name one
    // already.
    if (fits && pswdPath[0] && strstr(opts, kPswdDir) == nullptr)
      fits = kyxoAppendPswdDir(opts, room, pswdPath) != 0;
    if (!fits) {
      nlprintf(131);
      nlprintf(103);
      nlprintf(131);
      return 103;
    }
  }

  kyxoSignOn_t signOn;
  kyxoFillSignOn(ctx, oldPw, TEST_LEGACYPWD.isSet ? nullptr : ctx->sessOptions, &signOn);
  uint32_t handle = 0;
  int rc = gQelApiObjP->dqelInitEx(QelApiStatusObjP, &handle, &signOn.in, &signOn.out);
  ctx->qelHandle = handle;
  KYXTRACE(TR_ORCLEVEL2, " %s: sign-on rc = %d\n", fn, rc);

  int16_t fileRc = 0;
  if (newPw[0]) {
    // An expired password is let through, because changing it is the very purpose of this command.
    if (rc != 0 && rc != QEL_RC_PWD_EXPIRED) {
      reportApi(handle, rc);
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - qelInitEx() failed, rc = %d\n", fn, rc);
      return static_cast<int16_t>(rc);
    }
    rc = gQelApiObjP->dqelChangePW(QelApiStatusObjP, handle, oldPw, newPw);
    if (rc != 0) {
      // The error text is looked up by handle, so it is fetched before the session is ended.
      reportApi(handle, rc);
      gQelApiObjP->dqelTerminate(QelApiStatusObjP, handle);
      ctx->qelHandle = 0;
      KYXTRACE(TR_ORCLEVEL0, " %s: Exit - qelChangePW() failed, rc = %d\n", fn, rc);
      return static_cast<int16_t>(rc);
    }
    // Written only after the server has accepted the change, so a refused password does not reach
    // the file. Without an agent file fileRc stays 0.
    if (agentFile) fileRc = pskyxoUpdatePswd(newPw, ctx);
  } else {
    if (rc != 0) {
      reportApi(handle, rc);
      return static_cast<int16_t>(rc);
    }
    if (agentFile) fileRc = pskyxoUpdatePswd(oldPw, ctx);
  }
  gQelApiObjP->dqelTerminate(QelApiStatusObjP, handle);
  ctx->qelHandle = 0;

  // The server change stands even if the file could not be written, so this prints message 160 and
  // the function still returns 0; only the message and the trace tell the difference.
  if (fileRc != 0) {
    nlprintf(160);
  } else {
    char* text = nullptr;
    nlsprintf(text, 260);
    // If the text could not be built, only kyxoErrorMsg is skipped; the message on the screen is
    // formatted separately.
    if (text) {
      kyxoErrorMsg(text, 1);
      free(text);
    }
    nlprintf(260);
    nlprintf(131);
    nlprintf(131);
  }
  KYXTRACE(TR_ORCLEVEL1, " %s: Exit - OK, password file rc = %d\n", fn, fileRc);
  return 0;
}
