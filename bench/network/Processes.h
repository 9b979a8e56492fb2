#pragma once

// Other programs as the home-to-home comparison runs them: started with their output in a file
// (or their standard input and output on pipes), reaped with their resource use, and read through
// /proc while they run: the CPU time of a process and everything under it, and the largest peak
// resident size among them.

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace network_bench {

// One program started by the benchmark. Ended (SIGTERM, then SIGKILL after ten seconds) when
// dropped while it runs.
class Child {
 public:
  struct Options {
    std::filesystem::path log;             // its standard output and error; none: /dev/null
    std::filesystem::path folder;          // where it starts; none: here
    std::vector<std::string> environment;  // NAME=value added to this process's
    bool pipes = false;                    // its standard input and output on pipes
  };

  Child(std::vector<std::string> arguments, Options const& options);
  ~Child();
  Child(Child const&) = delete;
  Child& operator=(Child const&) = delete;

  pid_t pid() const { return _pid; }
  bool started() const { return _pid > 0; }
  // Whether it has ended (reaped now if it just did).
  bool ended();
  // Its exit status, or -1 when a signal ended it; only once ended() holds.
  int status() const { return _status; }
  // CPU seconds and peak resident size (MiB) of the ended process and its reaped children.
  double cpu_seconds() const;
  double peak_mib() const;

  // With pipes: one line of its output without the newline; nullopt when none came within
  // `limit` or its output ended.
  std::optional<std::string> line(std::chrono::milliseconds limit);
  void say(std::string const& line);
  void close_input();

  // SIGTERM, then SIGKILL if it runs on after `limit`; its exit status as status().
  int stop(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Waits until it ends on its own; false if it runs on after `limit`.
  bool wait(std::chrono::milliseconds limit);

 private:
  pid_t _pid = -1;
  int _status = -1;
  bool _ended = false;
  rusage _usage{};
  int _input = -1;
  int _output = -1;
  std::string _buffered;
};

// Runs a program to its end and answers its standard output, or nullopt when it failed.
std::optional<std::string> output_of(std::vector<std::string> const& arguments);

// A process and everything started under it, read from /proc.
struct ProcessTree {
  // The processes now: `root` and its descendants (none when root has ended).
  static std::vector<pid_t> of(pid_t root);
  // CPU seconds (user and system) of the tree's processes, with the children they reaped.
  static double cpu_seconds(pid_t root);
  // The largest peak resident size (VmHWM) among the tree's processes, MiB.
  static double peak_mib(pid_t root);
  // Starts each process's peak resident size again from its present size.
  static void reset_peaks(pid_t root);
};

// A local TCP port accepts connections.
bool port_open(unsigned short port);

// An HTTP/1.0 request on 127.0.0.1 with one extra header line ("Name: value", or empty); the
// answer's body, or nullopt when there was none or its status was not 200.
std::optional<std::string> http(std::string const& method, unsigned short port, std::string const& path,
                                std::string const& header);

}  // namespace network_bench
