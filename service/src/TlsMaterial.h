#pragma once

// The service's certificate and key: the pair the settings name, or a self-signed pair made on the
// first start and kept in the data folder for the later ones.

#include <boost/asio/ssl/context.hpp>

#include <stdexcept>
#include <string>

namespace pelorin::service {

struct TlsMaterial {
  std::string certificate_file;  // PEM: the certificate, then its chain
  std::string key_file;          // PEM
  // SHA-256 of the certificate's DER form, upper-case hex pairs joined by ":" (what clients pin).
  std::string fingerprint;
};

// Why the TLS material cannot be used; its text names the file.
struct TlsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The given pair when `certificate_file` is not empty, else <data_folder>/tls/certificate.pem and
// key.pem, made when missing (ECDSA P-256, valid for `host`, localhost and 127.0.0.1). Throws TlsError.
TlsMaterial tls_material(std::string const& certificate_file, std::string const& key_file,
                         std::string const& data_folder, std::string const& host);

// A server context on that pair: TLS 1.2 at least. Throws TlsError.
boost::asio::ssl::context server_context(TlsMaterial const& material);

}  // namespace pelorin::service
