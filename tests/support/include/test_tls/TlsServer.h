#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <test_tls/Certificate.h>
#include <test_tls/Listener.h>

namespace test_tls {

// One accepted TLS connection, blocking, seen from the server's side.
class TlsConnection {
 public:
  TlsConnection(void* ssl, int fd) : _ssl(ssl), _fd(fd) {}

  // Reads one line (with its "\n"); throws std::runtime_error on end of stream, failure, or when
  // the limit passes.
  std::string read_line(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads exactly `size` bytes (a body after its header lines); throws as read_line does.
  std::string read(std::size_t size, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Writes all of the bytes in one TLS record where they fit (so several lines can arrive in one
  // segment); throws std::runtime_error on failure.
  void write(std::string_view bytes);
  // Waits for the client to close (true) or the limit to pass (false).
  bool wait_closed(std::chrono::milliseconds limit);
  // The name the client asked for (SNI), or "".
  std::string server_name() const;

 private:
  // Adds what the client sent next to _pending; throws when nothing comes before `end`.
  void _receive(std::chrono::steady_clock::time_point end);

  void* _ssl;
  int _fd;
  std::string _pending;
};

// A loopback TLS server (OpenSSL on plain sockets, on its own threads) presenting a certificate.
// Each connection runs the session; with `handshake` false the server accepts connections but
// never answers the TLS handshake. Errors of a session are kept for the test to look at.
class TlsServer {
 public:
  using Session = std::function<void(TlsConnection&)>;
  struct Options {
    bool handshake = true;
    std::chrono::milliseconds lifetime{20000};
    int max_connections = 16;
  };

  TlsServer(Certificate const& certificate, Session session);
  TlsServer(Certificate const& certificate, Session session, Options options);
  ~TlsServer();

  std::uint16_t port() const { return _listener->port(); }
  int connections() const { return _listener->connections(); }
  std::vector<std::string> errors() const;
  void stop() { _listener->stop(); }

 private:
  void _serve(int fd);

  Session _session;
  Options _options;
  void* _context = nullptr;
  mutable std::mutex _mutex;
  std::vector<std::string> _errors;
  std::unique_ptr<Listener> _listener;
};

}  // namespace test_tls
