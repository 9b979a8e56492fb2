#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_desktop {

// A program the harness started. It is ended by its process id (SIGTERM, then SIGKILL after a
// grace period) when stop() runs or the object goes, and the kernel kills it should the test
// program die first (parent-death signal), so nothing outlives a crashed or timed-out test.
class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;         // argv[0] is looked up in PATH
    std::string log_path;                  // stdout and stderr go here; empty: /dev/null
    std::string stdin_data;                // written to the child's stdin, which is then closed
    int keep_fd = -1;                      // a descriptor the child inherits (for -displayfd and the like)
    std::vector<std::string> environment;  // NAME=VALUE entries set on top of the current environment
  };

  static std::unique_ptr<ChildProcess> start(Options const& options, std::string* error);
  ~ChildProcess();

  ChildProcess(ChildProcess const&) = delete;
  ChildProcess& operator=(ChildProcess const&) = delete;

  pid_t pid() const { return pid_; }
  std::string const& name() const { return name_; }
  bool running();
  // The exit status (or 128 + signal) once the process ended within the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // SIGTERM, and SIGKILL when it has not ended within the grace period. Returns its status.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

 private:
  ChildProcess(pid_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  pid_t pid_;
  std::string name_;
  std::optional<int> status_;
};

struct RunResult {
  int exit_code = -1;  // 128 + signal for a killed program; -1 when it could not start
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs a program to its end with the current environment, capturing its output; a program that
// runs past the timeout is killed by its process id.
// `environment` holds NAME=VALUE entries set on top of the current environment.
RunResult run(std::vector<std::string> const& argv, std::chrono::milliseconds timeout,
              std::string const& stdin_data = {}, std::vector<std::string> const& environment = {});

// The absolute path of a program found in PATH, or empty.
std::string findProgram(std::string const& name);

}  // namespace test_desktop
