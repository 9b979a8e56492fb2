#pragma once

#include <memory>
#include <string>
#include <vector>

#include <ravlo/Socket.h>

namespace ravlo::network {

// A TLS client connection (TLS 1.2 at least) that trusts exactly one server certificate: the one
// whose SHA-256 digest of its DER form equals the fingerprint. The constructor connects, makes
// the handshake and checks the certificate within the connect limit, before any application byte
// is sent; an empty or different fingerprint refuses the connection with Exception, the limit
// passing with TimeOut. The server name, when given, is sent for SNI.
class FingerprintedSocket : public Socket {
 public:
  FingerprintedSocket(Endpoint const& endpoint, std::vector<unsigned char> fingerprint,
                      Duration const& connect_limit, std::string const& server_name = {},
                      std::size_t max_line = default_max_line);
  ~FingerprintedSocket() override;

  Endpoint peer() const override;

  // The SHA-256 digest of a DER certificate, as the fingerprint compares it.
  static std::vector<unsigned char> fingerprint_of(std::string_view der_certificate);

  struct Impl;

 protected:
  std::size_t _read_some(char* data, std::size_t size, boost::optional<Duration> const& limit) override;
  void _write_all(std::string_view bytes) override;

 private:
  std::unique_ptr<Impl> _impl;
};

}  // namespace ravlo::network
