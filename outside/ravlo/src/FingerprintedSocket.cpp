/*
 * Opens a TLS connection to one endpoint and keeps it only when the SHA-256 digest of the peer's
 * certificate equals the fingerprint the caller passed in. The constructor connects, shakes hands
 * and compares under a single deadline and throws at the first step that fails, so reads and
 * writes happen only after the comparison has passed. Each operation starts an asio call through
 * detail::io_wait and turns its outcome into a size, a TimeOut or an Exception. The destructor
 * leaves an orderly close to handlers that finish after the socket object is gone.
 */
#include "detail.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <vesk/log.h>
#include <vesk/printf.h>

#include <ravlo/FingerprintedSocket.h>

namespace ravlo::network {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

namespace {

// How long an orderly close may take before the connection is cut.
constexpr auto close_limit = std::chrono::seconds(1);

// The minimum version rules out TLS 1.0 and 1.1. With verify_none the handshake completes whatever
// chain the peer presents, so it says nothing about who the peer is until the digest has been
// compared.
ssl::context make_context() {
  ssl::context context(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
  // Trust comes from the pinned fingerprint alone, checked after the handshake.
  context.set_verify_mode(ssl::verify_none);
  return context;
}

}  // namespace

// Lives on the heap so that the destructor can hand it to handlers that outlive the socket object.
// The context must stay declared before the stream, which is constructed from it: members are
// initialised in order of declaration.
struct FingerprintedSocket::Impl {
  explicit Impl(asio::io_context& io) : context(make_context()), stream(io, context), timer(io) {}

  ssl::context context;
  ssl::stream<asio::ip::tcp::socket> stream;
  asio::steady_timer timer;
  Endpoint peer;
  bool connected = false;
};

// Starts with room for the longest digest OpenSSL has and cuts it to what was written, 32 bytes
// for SHA-256. X509_digest in the constructor hashes the same DER encoding, so the two can be
// compared.
std::vector<unsigned char> FingerprintedSocket::fingerprint_of(std::string_view der) {
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_Digest(der.data(), der.size(), digest.data(), &size, EVP_sha256(), nullptr);
  digest.resize(size);
  return digest;
}

FingerprintedSocket::FingerprintedSocket(Endpoint const& endpoint, std::vector<unsigned char> fingerprint,
                                         Duration const& connect_limit, std::string const& server_name,
                                         std::size_t max_line)
    : Socket(max_line) {
  auto& thread = detail::require_thread("FingerprintedSocket");
  _impl = std::make_unique<Impl>(thread.scheduler->io);
  _impl->peer = endpoint;
  if (fingerprint.empty())
    throw Exception(vesk::sprintf("refusing %s: no certificate fingerprint to check", endpoint));

  auto const deadline = std::chrono::steady_clock::now() + detail::to_chrono(connect_limit);
  // Gives each step what remains of the one limit: of 10 seconds, a connection that took 4 leaves
  // 6 for the handshake. A deadline already passed yields zero, not a negative duration.
  auto left = [&]() -> boost::optional<Duration> {
    if (!detail::bounded(connect_limit)) return boost::none;
    auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return boost::posix_time::microseconds(std::max<long long>(micros, 0));
  };
  auto timed_out = [&](char const* step) {
    return TimeOut(vesk::sprintf("%s with %s did not finish within %s", step, endpoint, connect_limit));
  };

  auto& socket = _impl->stream.next_layer();
  auto connected = detail::io_wait(
      [&](asio::cancellation_slot slot, detail::IoHandler handler) {
        socket.async_connect(
            endpoint,
            asio::bind_cancellation_slot(slot, [handler = std::move(handler)](
                                                   boost::system::error_code error) { handler(error, 0); }));
      },
      left());
  if (connected.timed_out) throw timed_out("connection");
  if (connected.error)
    throw Exception(vesk::sprintf("unable to connect to %s: %s", endpoint, connected.error.message()));
  socket.set_option(asio::ip::tcp::no_delay(true));

  if (!server_name.empty()) {
    boost::system::error_code error;
    asio::ip::make_address(server_name, error);
    if (error)  // names only: an address is never sent for SNI
      SSL_set_tlsext_host_name(_impl->stream.native_handle(), server_name.c_str());
  }
  auto shaken = detail::io_wait(
      [&](asio::cancellation_slot slot, detail::IoHandler handler) {
        _impl->stream.async_handshake(
            ssl::stream_base::client,
            asio::bind_cancellation_slot(slot, [handler = std::move(handler)](
                                                   boost::system::error_code error) { handler(error, 0); }));
      },
      left());
  if (shaken.timed_out) throw timed_out("TLS handshake");
  if (shaken.error)
    throw Exception(vesk::sprintf("TLS handshake with %s failed: %s", endpoint, shaken.error.message()));

  X509* certificate = SSL_get1_peer_certificate(_impl->stream.native_handle());
  if (!certificate) throw Exception(vesk::sprintf("refusing %s: it sent no certificate", endpoint));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  int const digested = X509_digest(certificate, EVP_sha256(), digest, &size);
  // SSL_get1_peer_certificate returned a reference of our own; it is released before the check
  // that may throw.
  X509_free(certificate);
  // The sizes are compared first because CRYPTO_memcmp reads `size` bytes from both buffers: a
  // 20-byte fingerprint is refused without being read past its end.
  if (!digested || size != fingerprint.size() || CRYPTO_memcmp(digest, fingerprint.data(), size) != 0)
    throw Exception(vesk::sprintf("refusing %s: its certificate does not match the fingerprint", endpoint));
  _impl->connected = true;
}

FingerprintedSocket::~FingerprintedSocket() {
  if (!_impl) return;
  boost::system::error_code ignored;
  if (!_impl->connected || close_abruptly()) {
    _impl->stream.next_layer().close(ignored);
    return;
  }
  // The orderly end (close_notify both ways) runs on its own, bounded in time, so that dropping
  // the socket never suspends the thread that drops it.
  std::shared_ptr<Impl> closing(std::move(_impl));
  // Both handlers share ownership of the state, so it is freed once both have run. A shutdown that
  // ends first cancels the timer, whose handler then sees an error and does nothing; a timer that
  // fires first closes the socket, which ends the pending shutdown with an error.
  closing->timer.expires_after(close_limit);
  closing->timer.async_wait([closing](boost::system::error_code const& error) {
    if (!error) {
      boost::system::error_code ignored;
      closing->stream.next_layer().close(ignored);
    }
  });
  closing->stream.async_shutdown([closing](boost::system::error_code const&) {
    boost::system::error_code ignored;
    closing->timer.cancel();
    closing->stream.next_layer().close(ignored);
  });
}

Endpoint FingerprintedSocket::peer() const { return _impl->peer; }

std::size_t FingerprintedSocket::_read_some(char* data, std::size_t size,
                                            boost::optional<Duration> const& limit) {
  auto outcome = detail::io_wait(
      [&](asio::cancellation_slot slot, detail::IoHandler handler) {
        _impl->stream.async_read_some(asio::buffer(data, size),
                                      asio::bind_cancellation_slot(slot, std::move(handler)));
      },
      limit);
  if (outcome.timed_out) throw TimeOut(vesk::sprintf("no data from %s within %s", _impl->peer, *limit));
  // A close_notify and a connection cut without one are reported alike: the end of the stream is
  // an exception here, not a size of 0.
  if (outcome.error == asio::error::eof || outcome.error == ssl::error::stream_truncated)
    throw Exception(vesk::sprintf("connection closed by %s", _impl->peer));
  if (outcome.error)
    throw Exception(vesk::sprintf("unable to read from %s: %s", _impl->peer, outcome.error.message()));
  return outcome.size;
}

void FingerprintedSocket::_write_all(std::string_view bytes) {
  auto outcome = detail::io_wait(
      [&](asio::cancellation_slot slot, detail::IoHandler handler) {
        asio::async_write(_impl->stream, asio::buffer(bytes.data(), bytes.size()),
                          asio::bind_cancellation_slot(slot, std::move(handler)));
      },
      boost::none);
  if (outcome.error)
    throw Exception(vesk::sprintf("unable to write to %s: %s", _impl->peer, outcome.error.message()));
}

}  // namespace ravlo::network
