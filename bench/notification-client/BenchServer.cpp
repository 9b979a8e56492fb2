/*
 * Plays a scripted notification server over TLS on the loopback, feeding a prepared batch to one
 * client at a time. The constructor makes certificate, fingerprint, TLS context and listener
 * before it starts the thread, so port and fingerprint stay fixed from then on. That thread runs
 * _run, which accepts and handshakes, then hands over to _serve, where two client lines must
 * arrive before a batch can go out. Other threads reach it through _requested and _stop, both
 * guarded by _mutex, with _wake to cut its waits short.
 */
#include "BenchServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace zelkor_bench {

namespace {

// Checked between connections; one being served goes on until the client leaves, a read or write
// fails, or _stop is set.
constexpr auto lifetime = std::chrono::minutes(5);

// A self-signed EC certificate made for this run, so that no key is committed.
X509* make_certificate(EVP_PKEY* key) {
  X509* certificate = X509_new();
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>("localhost"),
                             -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  // The signature covers the fields set above, so it comes last.
  X509_sign(certificate, key, EVP_sha256());
  return certificate;
}

bool readable(int fd, int milliseconds) {
  pollfd ready{fd, POLLIN, 0};
  return ::poll(&ready, 1, milliseconds) > 0;
}

std::string read_line(SSL* ssl, int fd) {
  std::string line;
  char byte;
  while (line.empty() || line.back() != '\n') {
    // Bytes already decrypted wait inside the SSL object, where poll() on the socket cannot see
    // them, so they are looked for first.
    if (SSL_pending(ssl) == 0 && !readable(fd, 5000)) throw std::runtime_error("no line in time");
    if (SSL_read(ssl, &byte, 1) != 1) throw std::runtime_error("connection closed");
    line += byte;
  }
  return line;
}

void write_all(SSL* ssl, std::string const& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int const written = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
    if (written <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace

BenchServer::BenchServer(std::string batch) : _batch(std::move(batch)) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = make_certificate(key);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 over the whole encoded certificate, which a client can compare with the one it is
  // shown.
  X509_digest(certificate, EVP_sha256(), digest, &length);
  _fingerprint.assign(digest, digest + length);
  auto* context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(context, certificate);
  SSL_CTX_use_PrivateKey(context, key);
  // The context holds its own references to both, so these can go.
  X509_free(certificate);
  EVP_PKEY_free(key);
  _context = context;

  _listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(_listener, 4) != 0)
    throw std::runtime_error("unable to listen on the loopback");
  // The port was left at zero, so the kernel chose one; it is read back here.
  socklen_t size = sizeof address;
  ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &size);
  _port = ntohs(address.sin_port);
  _thread = std::thread([this] { _run(); });
}

BenchServer::~BenchServer() {
  {
    std::lock_guard lock(_mutex);
    _stop = true;
  }
  _wake.notify_all();
  // The thread uses the listener and the context, so it must end before they are released.
  _thread.join();
  ::close(_listener);
  SSL_CTX_free(static_cast<SSL_CTX*>(_context));
}

void BenchServer::request_batch() {
  {
    std::lock_guard lock(_mutex);
    ++_requested;
  }
  _wake.notify_all();
}

void BenchServer::_run() {
  auto const end = std::chrono::steady_clock::now() + lifetime;
  while (std::chrono::steady_clock::now() < end) {
    {
      std::lock_guard lock(_mutex);
      if (_stop) return;
    }
    if (!readable(_listener, 100)) continue;
    int const fd = ::accept(_listener, nullptr, nullptr);
    if (fd < 0) continue;
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(_context));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      try {
        _serve(ssl);
      } catch (std::exception const&) {
        // The client went away: wait for the next one.
      }
    }
    SSL_free(ssl);
    ::close(fd);
  }
}

void BenchServer::_serve(void* handle) {
  auto* ssl = static_cast<SSL*>(handle);
  int const fd = SSL_get_fd(ssl);
  write_all(ssl, read_line(ssl, fd));  // the probe, echoed
  read_line(ssl, fd);                  // the authentication request
  write_all(ssl, "{\"notification_type\": -666, \"response_code\": 200, \"response_details\": \"ok\"}\n");
  std::unique_lock lock(_mutex);
  while (true) {
    // Both a wake and the timeout lead to the checks below, so a departed client is noticed with
    // no request pending.
    _wake.wait_for(lock, std::chrono::milliseconds(100));
    if (_stop) return;
    while (_requested > 0) {
      --_requested;
      // Written unlocked, so a slow reader does not hold up request_batch() or the destructor.
      lock.unlock();
      write_all(ssl, _batch);
      lock.lock();
    }
    // Did the client leave?
    lock.unlock();
    // A readable socket means data or an end; peeking tells them apart and consumes nothing.
    bool const closed = readable(fd, 0) && SSL_pending(ssl) == 0 && [&] {
      char byte;
      return SSL_peek(ssl, &byte, 1) <= 0;
    }();
    lock.lock();
    if (closed) return;
  }
}

}  // namespace zelkor_bench
