#pragma once

// The network mode's way to its service: HTTPS/1.1 requests on kept-alive connections.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::detail {

struct ServiceAddress {
  std::string url;   // as given, without a trailing "/"
  std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
  uint16_t port = 443;
  // SHA-256 of the certificate's DER form that the service must present; empty: the system's
  // certificate authorities decide, with the host name checked.
  std::vector<unsigned char> fingerprint;
};

// "https://host[:port]" (a trailing "/" allowed, nothing else after the authority) and an optional
// fingerprint as 64 hexadecimal digits, in pairs separated by ":" or not, either case. nullopt with
// the reason in `error` for anything else (plain http among it).
std::optional<ServiceAddress> parse_service_address(std::string const& url, std::string const& fingerprint,
                                                    std::string& error);

// The fingerprint as the settings and messages show it: upper-case pairs joined by ":".
std::string fingerprint_text(std::vector<unsigned char> const& fingerprint);

struct HttpsResponse {
  unsigned status = 0;
  std::string content_type;
  std::string body;
  std::string retry_after;  // the Retry-After header, empty when none
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Requests to one service. Any thread, several at once: each request takes an idle connection or
// makes one, and gives it back when the exchange ended cleanly. Throws Failure: -14 when the
// service cannot be reached, a connection broke, the exchange passed `timeout` or the answer is
// not HTTP; -14 with "the service's certificate is not the trusted one (<fingerprint>)" when a
// pinned service presents another certificate, or the authorities do not vouch for it.
class HttpsClient {
 public:
  HttpsClient(ServiceAddress address, std::chrono::milliseconds timeout);
  ~HttpsClient();
  HttpsClient(HttpsClient const&) = delete;
  HttpsClient& operator=(HttpsClient const&) = delete;

  // `reuse`: memory the answer's body may take (a large body needs no new memory when it is as
  // large); the body comes back in the answer.
  HttpsResponse request(std::string const& method, std::string const& target, std::string_view body,
                        std::string const& content_type, Headers const& headers, std::string reuse = {});

  ServiceAddress const& address() const;
  // The fingerprint of the certificate of the last connection made and trusted (pinned, or vouched
  // for by the authorities); empty before the first.
  std::vector<unsigned char> trusted_fingerprint() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// The fingerprint of the certificate the service presents, whoever vouches for it: what a user is
// asked to trust on first contact. Throws Failure(-14) when no TLS connection can be made.
std::vector<unsigned char> presented_fingerprint(ServiceAddress const& address, std::chrono::milliseconds timeout);

}  // namespace vorn::detail
