/*
 * Serves TLS on a loopback port, with a session function playing the server's side of the talk.
 * The constructor loads the certificate into one SSL_CTX and starts a Listener, which runs
 * _serve() on a thread per connection; that shakes hands and passes a TlsConnection to the
 * session. Exceptions from either are caught in _serve() and their texts kept for errors().
 * TlsConnection gathers decrypted bytes in _pending, from which read_line() and read() take
 * theirs.
 */
#include <test_tls/TlsServer.h>

#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace test_tls {

namespace {

SSL* ssl_of(void* ssl) { return static_cast<SSL*>(ssl); }

// Waits until the socket has something to read (or the peer closed it).
bool readable(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace

void TlsConnection::_receive(std::chrono::steady_clock::time_point end) {
  // Bytes already decrypted wait inside the SSL, where a poll of the socket cannot see them, so
  // the socket is polled only when there are none.
  if (SSL_pending(ssl_of(_ssl)) == 0) {
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readable(_fd, left))
      throw std::runtime_error("nothing from the client in time");
  }
  char data[4096];
  int const read = SSL_read(ssl_of(_ssl), data, sizeof data);
  if (read <= 0) throw std::runtime_error("the client closed the connection");
  _pending.append(data, static_cast<std::size_t>(read));
}

// The line keeps its newline, and what came after it stays in _pending for the next read_line() or
// read(). If the time runs out, _receive() throws and the bytes so far stay too.
std::string TlsConnection::read_line(std::chrono::milliseconds limit) {
  auto const end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto const newline = _pending.find('\n');
    if (newline != std::string::npos) {
      auto line = _pending.substr(0, newline + 1);
      _pending.erase(0, newline + 1);
      return line;
    }
    _receive(end);
  }
}

std::string TlsConnection::read(std::size_t size, std::chrono::milliseconds limit) {
  auto const end = std::chrono::steady_clock::now() + limit;
  while (_pending.size() < size) _receive(end);
  auto bytes = _pending.substr(0, size);
  _pending.erase(0, size);
  return bytes;
}

void TlsConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    int const written = SSL_write(ssl_of(_ssl), bytes.data(), static_cast<int>(bytes.size()));
    if (written <= 0) throw std::runtime_error("unable to write to the client");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reads and drops what the client still sends until the connection ends; false if the limit passes
// first. Bytes already in _pending are left there.
bool TlsConnection::wait_closed(std::chrono::milliseconds limit) {
  auto const end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto const left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (SSL_pending(ssl_of(_ssl)) == 0 && (left.count() <= 0 || !readable(_fd, left))) return false;
    char data[4096];
    if (SSL_read(ssl_of(_ssl), data, sizeof data) <= 0) return true;
  }
}

std::string TlsConnection::server_name() const {
  char const* name = SSL_get_servername(ssl_of(_ssl), TLSEXT_NAMETYPE_host_name);
  // The name is null if the client sent none, and a std::string cannot be built from null.
  return name ? name : "";
}

TlsServer::TlsServer(Certificate const& certificate, Session session)
    : TlsServer(certificate, std::move(session), Options{}) {}

TlsServer::TlsServer(Certificate const& certificate, Session session, Options options)
    : _session(std::move(session)), _options(options) {
  auto* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A memory BIO reads the PEM text in place, so the certificate's strings must stay until the
  // BIOs are freed.
  BIO* certificate_bio = BIO_new_mem_buf(certificate.certificate_pem.data(),
                                         static_cast<int>(certificate.certificate_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
  X509* x509 = PEM_read_bio_X509(certificate_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  bool const loaded =
      x509 && key && SSL_CTX_use_certificate(context, x509) == 1 && SSL_CTX_use_PrivateKey(context, key) == 1;
  // The context holds references of its own, so these go whether or not the loading worked; the
  // free functions accept null.
  X509_free(x509);
  EVP_PKEY_free(key);
  BIO_free(certificate_bio);
  BIO_free(key_bio);
  if (!loaded) {
    SSL_CTX_free(context);
    throw std::runtime_error("unable to load the test certificate");
  }
  // Set before the listener starts, since a connection may reach _serve() at once and need the
  // context.
  _context = context;
  _listener =
      std::make_unique<Listener>([this](int fd) { _serve(fd); }, _options.lifetime, _options.max_connections);
}

TlsServer::~TlsServer() {
  // The connections' threads read _listener until they end: the listener's destructor joins them
  // before the pointer changes, and before the context they use goes.
  delete _listener.get();
  // The object is deleted already; release() keeps the unique_ptr from deleting it again.
  static_cast<void>(_listener.release());
  SSL_CTX_free(static_cast<SSL_CTX*>(_context));
}

std::vector<std::string> TlsServer::errors() const {
  // Connections' threads add to _errors while the server runs, so the caller gets a copy made
  // under the lock.
  std::lock_guard lock(_mutex);
  return _errors;
}

void TlsServer::_serve(int fd) {
  if (!_options.handshake) {
    // Holds the connection without a word until the server stops.
    _listener->wait_stop(_options.lifetime);
    return;
  }
  // The handshake is bounded: a client that never finishes it must not hold the thread.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(_context));
  SSL_set_fd(ssl, fd);
  try {
    if (SSL_accept(ssl) != 1) throw std::runtime_error("TLS handshake failed");
    TlsConnection connection(ssl, fd);
    if (_session) _session(connection);
    // Tells the client of an orderly end; a session that throws skips this.
    SSL_shutdown(ssl);
  } catch (std::exception const& error) {
    std::lock_guard lock(_mutex);
    _errors.push_back(error.what());
  }
  // SSL_set_fd does not hand over the socket: it stays open here, and the listener closes it.
  SSL_free(ssl);
}

}  // namespace test_tls
