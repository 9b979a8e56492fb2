#pragma once

// The real pelorin-service program, started by a test: its standard output read for the lines it
// promises (the fingerprint and the address it listens on), its standard error kept in a file.

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace service_test {

class ServiceProcess {
 public:
  // Starts the program with these arguments and reads its output until it listens or exits.
  explicit ServiceProcess(std::vector<std::string> const& arguments);
  ~ServiceProcess();
  ServiceProcess(ServiceProcess const&) = delete;
  ServiceProcess& operator=(ServiceProcess const&) = delete;

  bool listening() const { return _port != 0; }
  unsigned short port() const { return _port; }
  std::string const& fingerprint() const { return _fingerprint; }

  // What it wrote on standard error so far.
  std::string errors() const;

  void signal(int number) const;
  // Its exit status (or 128 + the signal that ended it) once it has ended; -1 if it runs on after
  // `limit`.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  pid_t _pid = -1;
  int _pidfd = -1;
  int _status = -1;
  std::string _errors_file;
  unsigned short _port = 0;
  std::string _fingerprint;
};

}  // namespace service_test
