#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

#include <ravlo/exceptions.h>

namespace ravlo::network {

// A failure of a network operation: resolving, connecting, the TLS handshake or the certificate
// check, reading, writing, a closed connection, a line over the size limit.
class Exception : public vesk::Error {
 public:
  using vesk::Error::Error;
};

// A network operation did not finish within its limit.
class TimeOut : public Exception {
 public:
  using Exception::Exception;
};

using Endpoint = boost::asio::ip::tcp::endpoint;

// Resolves a host name (or address) and a port (decimal text or service name) to one TCP
// endpoint, suspending the calling coroutine thread meanwhile. With prefer_ipv4 an IPv4 result is
// taken when there is one, otherwise the first result. Fails with Exception.
Endpoint resolve_tcp(std::string const& host, std::string const& port, bool prefer_ipv4);

}  // namespace ravlo::network
