#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace pelorin::service {

// A client's TLS connection, as both protocols of the listening port use it.
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

}  // namespace pelorin::service
