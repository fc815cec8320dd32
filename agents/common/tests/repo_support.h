/* Shared pieces of the tests that run against the real storage library in a
   private repository: the test's directory tree, the admin tool, the client
   option file, sign-on records, the agent's password file and catalog reads. */
#ifndef KYX_AGENTS_COMMON_TESTS_REPO_SUPPORT_H
#define KYX_AGENTS_COMMON_TESTS_REPO_SUPPORT_H

#include <string>
#include <vector>

#include "qelapi/qelapi.h"

namespace repotest {

std::string readFile(const std::string& path);

/* Runs argv[0] with `input` on its standard input; its standard output and
   error go to *out (dropped when out is null). Returns the exit status, or
   128 + the signal that ended it, or -1 when it cannot start. */
int run(std::vector<std::string> argv, const std::string& input = "", std::string* out = nullptr);

/* The staged admin tool on the repository `repo`. */
int qeladmin(const std::string& repo, std::vector<std::string> args, const std::string& input = "",
             std::string* out = nullptr);

/* Creates the repository and registers node NODE1 with password secret1. */
int createRepository(const std::string& repo);

/* qelclient.opt in `api` for node NODE1 in `repo`; PASSWORDDIR only when given. */
void writeClientOptions(const std::string& api, const std::string& repo,
                        const std::string& passwordAccess, const std::string& passwordDir = "");

/* Writes the fault plan `path` and points the library at it. */
void setFaultPlan(const std::string& path, const std::string& text);

/* The agent's password file of `node` in `dir`; the cipher is the API
   library's, bound for the write when nothing is bound. */
void storeAgentPassword(const std::string& orcDir, const std::string& node,
                        const std::string& password, const std::string& dir);

/* Rows of the first column of a query on the repository catalog; `bind`,
   when not null, is the query's one parameter. */
std::vector<std::string> catalogColumn(const std::string& repo, const char* sql,
                                       const char* bind = nullptr);

/* Opens the agent's message catalog kyxo.cat of the staged tree in a new
   message object; nlinit's code. */
int openAgentCatalog();

/* The set-up record of the API directory and log directory; logName, when
   not null, names the library's log file. */
S_envSetUp setUpRecord(const std::string& api, const std::string& log,
                       const char* logName = nullptr);

/* A test's private tree: a fresh directory below /tmp with api, repo, log
   and pw in it (repo is made by the admin tool). */
struct RepoDirs {
  std::string root, api, repo, log, pw;
  /* Makes the tree; `prefix` is the directory's name before its random part. */
  bool makeDirs(const std::string& prefix);
  /* Removes the whole tree. */
  bool removeDirs() const;
};

/* The sign-on records of node NODE1 with password secret1. */
struct SignOnArgs {
  explicit SignOnArgs(char* options = nullptr);
  SignOnArgs(const SignOnArgs&) = delete;
  SignOnArgs& operator=(const SignOnArgs&) = delete;
  qelApiVersionEx version;
  qelInitExIn_t in;
  qelInitExOut_t out;
};

}  // namespace repotest

#endif
