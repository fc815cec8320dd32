// kyx_pwfile: stores a node's password where the storage library keeps generated passwords.
//
//   kyx_pwfile QELI_DIR NODE PASSWORD_DIR < password
//
// The agent always signs on with generated passwords; the first sign-on of a new node needs
// the password the administrator registered. This tool signs on once in that mode with the
// password read from standard input (one line), which makes the storage library write
// PASSWORD_DIR/NODE.qelpwd, and signs off. Exit status 0 on success, else the API's code is
// printed and the status is 1 (2 for a usage error).
#include "qelapi/qelapi.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: kyx_pwfile QELI_DIR NODE PASSWORD_DIR < password\n");
    return 2;
  }
  char password[QEL_MAX_PSWD_LENGTH + 2] = "";
  if (!fgets(password, sizeof password, stdin)) {
    fprintf(stderr, "kyx_pwfile: no password on standard input\n");
    return 2;
  }
  password[strcspn(password, "\r\n")] = '\0';

  S_envSetUp env;
  memset(&env, 0, sizeof env);
  env.stVersion = envSetUpVersion;
  snprintf(env.qeliDir, sizeof env.qeliDir, "%s", argv[1]);
  int rc = qelSetUp(1, &env);
  if (rc != 0) {
    fprintf(stderr, "kyx_pwfile: qelSetUp: %d\n", rc);
    return 1;
  }
  // Quoted as the agent quotes it: the directory may hold blanks.
  std::string options = " -PASSWORDACCESS=GENERATE -PASSWORDDIR=\"";
  for (const char* p = argv[3]; *p; ++p) options += *p == '"' ? std::string("\"'\"'\"") : std::string(1, *p);
  options += "\"";

  qelApiVersionEx v;
  memset(&v, 0, sizeof v);
  v.stVersion = qelApiVersionExVersion;
  v.version = 8;
  v.release = 1;
  v.level = 23;
  v.subLevel = 0;
  qelInitExIn_t in;
  memset(&in, 0, sizeof in);
  in.stVersion = qelInitExInVersion;
  in.apiVersionExP = &v;
  in.clientNodeNameP = argv[2];
  in.clientPasswordP = password;
  in.applicationTypeP = const_cast<char*>("kyx_pwfile");
  in.options = &options[0];
  qelInitExOut_t out;
  memset(&out, 0, sizeof out);
  out.stVersion = qelInitExOutVersion;
  dsUint32_t handle = 0;
  rc = qelInitEx(&handle, &in, &out);
  memset(password, 0, sizeof password);
  if (rc != 0) {
    char msg[QEL_MAX_RC_MSG_LENGTH + 1] = "";
    qelRCMsg(0, static_cast<dsInt16_t>(rc), msg);
    fprintf(stderr, "kyx_pwfile: sign-on of %s failed: %s\n", argv[2], msg);
    qelCleanUp(1);
    return 1;
  }
  qelTerminate(handle);
  qelCleanUp(1);
  return 0;
}
