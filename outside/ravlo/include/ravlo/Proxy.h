#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace ravlo::network {

// The kinds of proxy a caller can describe, numbered as the core numbers them. HTTP requests go
// through an HTTP proxy only; the other kinds are refused with a clear error.
enum class ProxyType { HTTP = 0, HTTPS = 1, SOCKS = 2 };

// Prints "HTTP", "HTTPS" or "SOCKS" (a value outside the list prints as its number).
std::ostream& operator<<(std::ostream& out, ProxyType type);

// A proxy. A default-made proxy (no host) means "no proxy". The password never appears in the
// printed form.
struct Proxy {
  ProxyType type = ProxyType::HTTP;
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;

  Proxy() = default;
  Proxy(ProxyType type, std::string host, std::uint16_t port, std::string username = {},
        std::string password = {});

  bool enabled() const { return !host.empty(); }
  bool operator==(Proxy const&) const = default;
};

// Prints "HTTP proxy host:port" and " (user name)" when there is one; never the password.
std::ostream& operator<<(std::ostream& out, Proxy const& proxy);

}  // namespace ravlo::network
