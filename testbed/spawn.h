/* Starts a program of the test tree with its output collected through a
   pipe: shared by the tests and the benchmark. Header only. */
#ifndef KYX_TESTBED_SPAWN_H
#define KYX_TESTBED_SPAWN_H

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace testbed {

/* How start() runs a program. The defaults: this process's environment,
   its working directory, standard input from `input` through a pipe,
   standard output and error into one pipe. */
struct Launch {
  /* NAME=VALUE replaces or adds; an empty VALUE removes NAME. */
  std::map<std::string, std::string> env;
  bool keepEmpty = false; /* an empty VALUE sets NAME to "" instead */
  /* Inherited names starting with one of these are removed. */
  std::vector<std::string> dropPrefixes;
  /* Nothing inherited: the environment is `env` alone. */
  bool clearEnv = false;
  std::string program; /* the file run; empty: argv[0] */
  std::string cwd;    /* empty: this process's */
  std::string input;  /* written to standard input, which then ends */
  int stdinFd = -1;   /* standard input from this descriptor instead */
  int stdoutFd = -1;  /* standard output into this descriptor instead of the pipe */
  int stderrFd = -1;  /* standard error into this descriptor instead of the pipe */
  bool stderrToPipe = true;  /* false: standard error stays this process's */
  bool newSession = false;   /* setsid(): no controlling terminal */
  int keepFd = -1;           /* handed to the program (close-on-exec cleared) */
  bool closeOthers = false;  /* every other descriptor from 3 on is closed */
};

/* Starts the program (argv[0] when `how` names none) as `how` says. Returns the pid and in *fd the
   reading end of the output pipe (-1 when nothing goes there; fd may be
   NULL, the end then closed); -1 when no pipe or no process could be made,
   *failed then naming the step ("pipe", "fork"). */
inline pid_t start(const std::vector<std::string>& argv, const Launch& how, int* fd,
                   const char** failed = nullptr) {
  if (fd) *fd = -1;
  int out[2], in[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    if (failed) *failed = "pipe";
    return -1;
  }
  if (pipe2(in, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    if (failed) *failed = "pipe";
    return -1;
  }
  std::vector<std::string> envs;
  if (!how.clearEnv) {
    for (char** e = environ; *e; ++e) {
      std::string s = *e;
      bool drop = how.env.count(s.substr(0, s.find('='))) != 0;
      for (const std::string& p : how.dropPrefixes) drop = drop || s.compare(0, p.size(), p) == 0;
      if (!drop) envs.push_back(s);
    }
  }
  for (auto& kv : how.env)
    if (!kv.second.empty() || how.keepEmpty) envs.push_back(kv.first + "=" + kv.second);
  std::vector<char*> ev, av;
  for (auto& s : envs) ev.push_back(const_cast<char*>(s.c_str()));
  ev.push_back(nullptr);
  for (auto& s : argv) av.push_back(const_cast<char*>(s.c_str()));
  av.push_back(nullptr);
  /* The child only calls what is safe between fork and exec. */
  pid_t pid = fork();
  if (pid == 0) {
    if (how.newSession) setsid();
    dup2(how.stdinFd >= 0 ? how.stdinFd : in[0], 0);
    dup2(how.stdoutFd >= 0 ? how.stdoutFd : out[1], 1);
    if (how.stderrFd >= 0)
      dup2(how.stderrFd, 2);
    else if (how.stderrToPipe)
      dup2(out[1], 2);
    if (how.closeOthers)
      for (int d = 3; d < 1024; ++d)
        if (d != how.keepFd) close(d);
    if (how.keepFd >= 0) fcntl(how.keepFd, F_SETFD, 0);
    if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(126);
    execve(how.program.empty() ? av[0] : how.program.c_str(), av.data(), ev.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    if (failed) *failed = "fork";
    return -1;
  }
  if (!how.input.empty() && write(in[1], how.input.data(), how.input.size()) < 0) {
  }
  close(in[1]);
  if (fd)
    *fd = out[0];
  else
    close(out[0]);
  return pid;
}

/* start() with the environment changed by env, in cwd when not empty. */
inline pid_t spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, const std::string& cwd,
                   const std::string& input, int* fd, const char** failed = nullptr) {
  Launch how;
  how.env = env;
  how.cwd = cwd;
  how.input = input;
  return start(argv, how, fd, failed);
}

/* Everything that comes out of fd until its end; fd is closed. */
inline std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return text;
}

/* Waits for pid: its exit code, 128 + the signal that ended it, -1 when
   there is no such child. */
inline int waitExit(pid_t pid) {
  int st = 0;
  pid_t r;
  while ((r = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
  }
  if (r != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

/* Waits at most `secs` seconds for pid: as waitExit, or -2 when there is no
   such child; a child still running then is killed (-1: it hung). */
inline int waitExitWithin(pid_t pid, int secs) {
  for (int i = 0; i < secs * 100; ++i) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (r < 0 && errno != EINTR) return -2;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

struct Ran {
  int status = -1;  /* as waitExit; -1 when the program could not be started */
  std::string out;  /* standard output and error as `how` sends them to the pipe */
};

/* Runs argv to its end. */
inline Ran run(const std::vector<std::string>& argv, const Launch& how = Launch()) {
  Ran r;
  int fd = -1;
  pid_t pid = start(argv, how, &fd);
  if (pid < 0) return r;
  r.out = readAll(fd);
  r.status = waitExit(pid);
  return r;
}

}  // namespace testbed

#endif
