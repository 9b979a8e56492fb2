/*
 * Runs the helper as a child process with its standard output on a pipe, for tests that read its
 * progress and kill it midway. Destruction kills and reaps a child not yet waited for, so none
 * outlives its test.
 */
#pragma once

// Starting the helper program and reading what it prints.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace vorn_test {

class Process {
 public:
  explicit Process(std::vector<std::string> const& args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VORN_TEST_HELPER));
    for (auto const& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The call returns an error number and may leave the pid unspecified, so -1 is restored for
    // started() and the destructor.
    if (::posix_spawn(&_pid, VORN_TEST_HELPER, &actions, nullptr, argv.data(), environ) != 0) _pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // With the parent's write end closed, reading ends once the child's copies close.
    _out = ::fdopen(out[0], "r");
  }

  ~Process() {
    if (_pid > 0 && !_reaped) {
      ::kill(_pid, SIGKILL);
      wait();
    }
    if (_out) ::fclose(_out);
  }

  bool started() const { return _pid > 0; }

  // The next line it printed; false at its end.
  bool line(std::string& text) {
    char buffer[256];
    if (!_out || !std::fgets(buffer, sizeof(buffer), _out)) return false;
    text = buffer;
    return true;
  }

  void kill() { ::kill(_pid, SIGKILL); }

  // Its exit status, or -signal.
  int wait() {
    int status = 0;
    ::waitpid(_pid, &status, 0);
    _reaped = true;
    // A child ended by SIGKILL gives -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t _pid = -1;
  FILE* _out = nullptr;
  bool _reaped = false;
};

}  // namespace vorn_test
