/* Starts a program of the test tree with its output collected through a
   pipe: shared by the end-to-end tests and the benchmark. Header only. */
#ifndef KYX_TESTBED_SPAWN_H
#define KYX_TESTBED_SPAWN_H

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace testbed {

/* Runs argv with this process's environment changed by env (NAME=VALUE
   replaces or adds; an empty VALUE removes NAME), in cwd when not empty,
   standard input from input, standard output and error into one pipe.
   Returns the pid and *fd the pipe's reading end; -1 when no pipe or no
   process could be made, *failed then naming the step ("pipe", "fork"). */
inline pid_t spawn(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env, const std::string& cwd,
                   const std::string& input, int* fd, const char** failed = nullptr) {
  *fd = -1;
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
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (!env.count(s.substr(0, s.find('=')))) envs.push_back(s);
  }
  for (auto& kv : env)
    if (!kv.second.empty()) envs.push_back(kv.first + "=" + kv.second);
  std::vector<char*> ev, av;
  for (auto& s : envs) ev.push_back(const_cast<char*>(s.c_str()));
  ev.push_back(nullptr);
  for (auto& s : argv) av.push_back(const_cast<char*>(s.c_str()));
  av.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(av[0], av.data(), ev.data());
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
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
  }
  close(in[1]);
  *fd = out[0];
  return pid;
}

}  // namespace testbed

#endif
