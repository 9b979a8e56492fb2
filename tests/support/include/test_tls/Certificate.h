#pragma once

#include <string>
#include <vector>

namespace test_tls {

// A self-signed certificate and its private key, made at run time (an EC P-256 key), so that no
// key is ever committed.
struct Certificate {
  std::string certificate_pem;
  std::string key_pem;
  std::string der;

  // The SHA-256 digest of the DER certificate: the pin a client checks.
  std::vector<unsigned char> fingerprint() const;
};

Certificate make_certificate(std::string const& common_name = "localhost");

}  // namespace test_tls
