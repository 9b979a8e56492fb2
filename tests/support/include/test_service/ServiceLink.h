#pragma once

// The link between a machine and the service, for tests that run programs of several machines on
// one host: a loopback TCP relay to the service's port whose speed the test sets, as a slow or a
// fast network would carry the programs' bytes. TLS passes through it untouched, so a program
// pointed at the link pins the service's own certificate.

#include <test_tls/Listener.h>

#include <atomic>
#include <cstddef>
#include <memory>

namespace test_service {

class ServiceLink {
 public:
  explicit ServiceLink(unsigned short service_port);
  ~ServiceLink();
  ServiceLink(ServiceLink const&) = delete;
  ServiceLink& operator=(ServiceLink const&) = delete;

  // Where the programs on this link reach the service (127.0.0.1).
  unsigned short port() const { return _listener->port(); }
  // Bytes per second each connection carries each way from now on, its open connections
  // included; 0 (the start): as fast as the host moves them.
  void set_rate(std::size_t bytes_per_second) { _rate = bytes_per_second; }

 private:
  void carry(int client);

  unsigned short _service_port;
  std::atomic<std::size_t> _rate{0};
  std::unique_ptr<test_tls::Listener> _listener;
};

}  // namespace test_service
