/*
 * Gives proxies, methods and status codes the text that request failures are worded with, and
 * builds the Proxy and RequestError values. Proxy's constructor only stores what it gets; whether
 * its type is supported is checked when a request runs.
 */
#include <ostream>
#include <utility>

#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <ravlo/Proxy.h>
#include <ravlo/Request.h>

namespace ravlo {

namespace network {

Proxy::Proxy(ProxyType type_, std::string host_, std::uint16_t port_, std::string username_,
             std::string password_)
    : type(type_),
      host(std::move(host_)),
      port(port_),
      username(std::move(username_)),
      password(std::move(password_)) {}

std::ostream& operator<<(std::ostream& out, ProxyType type) {
  switch (type) {
    case ProxyType::HTTP:
      return out << "HTTP";
    case ProxyType::HTTPS:
      return out << "HTTPS";
    case ProxyType::SOCKS:
      return out << "SOCKS";
  }
  // A value that matches no case prints as its number.
  return out << static_cast<int>(type);
}

std::ostream& operator<<(std::ostream& out, Proxy const& proxy) {
  if (!proxy.enabled()) return out << "no proxy";
  // Prints the user name but not the password, which would otherwise end up in any message that
  // names the proxy.
  out << proxy.type << " proxy " << proxy.host << ':' << proxy.port;
  if (!proxy.username.empty()) out << " (" << proxy.username << ')';
  return out;
}

}  // namespace network

namespace http {

std::ostream& operator<<(std::ostream& out, Method method) {
  switch (method) {
    case Method::GET:
      return out << "GET";
    case Method::HEAD:
      return out << "HEAD";
    case Method::POST:
      return out << "POST";
    case Method::PUT:
      return out << "PUT";
    case Method::DELETE:
      return out << "DELETE";
  }
  return out << static_cast<int>(method);
}

std::ostream& operator<<(std::ostream& out, StatusCode status) {
  auto const number = static_cast<unsigned>(status);
  out << number;
  // Beast gives this marker for numbers it does not know: 404 prints as `404 Not Found`, 299 as
  // just `299`.
  auto const reason = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(number));
  if (reason != "<unknown-status>") out << ' ' << reason;
  return out;
}

RequestError::RequestError(std::string message, boost::optional<StatusCode> status)
    : vesk::Error(std::move(message)), _status(status) {}

}  // namespace http
}  // namespace ravlo
