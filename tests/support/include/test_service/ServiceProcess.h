#pragma once

// The real pelorin-service program, started by a test: its standard output read for the lines it
// promises (the fingerprint and the address it listens on), its standard error kept in a file.

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test_service {

// A loopback port free now, so that a service started again can listen where its clients look.
unsigned short free_port();

// Whether this run puts the core on a network service: PELORIN_TEST_STORE=network.
bool testing_network();

// Starts, once per test program, a pelorin-service on a new database of the program's private
// PostgreSQL cluster (test_postgres), with its data in a temporary folder, and points the states
// this process and its children make at it (PELORIN_SERVICE_URL and PELORIN_SERVICE_FINGERPRINT).
// Call it before the test starts threads of its own. False when the service did not start.
bool use_shared_service();

class ServiceProcess {
 public:
  // Starts the program with these arguments and reads its output until it listens or exits.
  explicit ServiceProcess(std::vector<std::string> const& arguments);
  ~ServiceProcess();
  ServiceProcess(ServiceProcess const&) = delete;
  ServiceProcess& operator=(ServiceProcess const&) = delete;

  bool listening() const { return _port != 0; }
  unsigned short port() const { return _port; }
  // Its process id, for readings of /proc (memory, CPU); -1 when it could not start.
  pid_t pid() const { return _pid; }
  std::string const& fingerprint() const { return _fingerprint; }

  // What it wrote on standard error so far.
  std::string errors() const;
  // Whether its log says `text` within `limit`. The log is written by a thread of its own, so a
  // line shows up a moment after its event (and after an answer the event gave).
  bool logged(std::string const& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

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

}  // namespace test_service
