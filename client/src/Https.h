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

// How long a request waits for the service.
struct HttpsDeadlines {
  // A new connection: the host's lookup, the connection, and its TLS handshake.
  std::chrono::milliseconds connect;
  // An exchange during which nothing arrived from the service, nor did it acknowledge anything
  // sent, for this long (so a large body takes as long as it keeps moving; the service's own
  // work on a request must end within it).
  std::chrono::milliseconds idle;
};

// Requests to one service. Any thread, several at once: each request takes an idle connection or
// makes one, and gives it back when the exchange ended cleanly. Throws Failure: -14 when the
// service cannot be reached, a connection broke or was cut, a deadline passed or the answer is
// not HTTP; -14 with "the service's certificate is not the trusted one (<fingerprint>)" when a
// pinned service presents another certificate, or the authorities do not vouch for it.
class HttpsClient {
 public:
  HttpsClient(ServiceAddress address, HttpsDeadlines deadlines);
  ~HttpsClient();
  HttpsClient(HttpsClient const&) = delete;
  HttpsClient& operator=(HttpsClient const&) = delete;

  // `reuse`: memory the answer's body may take (a large body needs no new memory when it is as
  // large); the body comes back in the answer.
  HttpsResponse request(std::string const& method, std::string const& target, std::string_view body,
                        std::string const& content_type, Headers const& headers, std::string reuse = {});

  // The network came back: what runs on connections made before may hang on a link that is gone.
  // Every exchange under way fails at once, and no connection made before serves again. Any thread.
  void cut();

  ServiceAddress const& address() const;
  // The fingerprint of the certificate of the last connection made and trusted (pinned, or vouched
  // for by the authorities); empty before the first.
  std::vector<unsigned char> trusted_fingerprint() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace vorn::detail
