#pragma once

// The service's HTTPS front: TLS and HTTP/1.1 (keep-alive) on one listening socket, each connection
// a coroutine on a strand of the io_context that the program runs on a few threads. Those threads
// only move bytes and run timers: each whole request goes to the handler on its lane of the work
// that blocks (or at once, when it needs none), and its answer goes back as it is, never cached. The limits
// (header and body sizes, the memory of the bodies in flight, the connections of one client address, a
// deadline on every read and write, the TLS handshake included) are enforced here, so that a slow, silent,
// malformed or greedy client is refused and dropped while the others are served.

#include "Lanes.h"
#include "TlsStream.h"

#include <vorn/service.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pelorin::service {

class HttpServer {
 public:
  // Answers a whole request; on the lane that the Sorter gives it.
  using Handler = std::function<vorn::service::Response(vorn::service::Request const&)>;
  // The lane a request's answer is worked out on, its header read.
  using Sorter = std::function<Lane(vorn::service::Request const&)>;
  // Serves a connection that speaks another protocol on the same port: one whose first byte after
  // the TLS handshake is "{" (an HTTP request starts with its method). Given the stream, the
  // client's address and the bytes already read; on the connection's strand. The connection is
  // its from then on: it may take the stream over (leaving it spent), and closes it when the
  // server stops.
  using Diverter = std::function<boost::asio::awaitable<void>(TlsStream&, std::string const&, std::string)>;
  // Takes a request's body as it arrives, in place of the handler (vorn::service::BodyReceiver):
  // given the request's header and the memory the body will be read into; null leaves the request
  // to the handler. Never blocks.
  using Receiver = std::function<std::unique_ptr<vorn::service::BodyReceiver>(vorn::service::Request const&,
                                                                              std::string_view)>;
  // Whether a request, its header read, may bring a body of `length` bytes, over the small
  // bodies' limit (a body that only a signed-in device sends). On the quick lane.
  using LargeBody = std::function<bool(vorn::service::Request const&, std::uint64_t length)>;

  struct Limits {
    std::size_t header_bytes = 16 * 1024;
    // The body any request may bring; up to body_bytes only where LargeBody says so.
    std::size_t small_body_bytes = vorn::service::largest_small_request_body;
    std::size_t body_bytes = vorn::service::largest_request_body;
    // The memory that the bodies of all requests in flight may hold together: a request whose
    // body would go past it is answered 503.
    std::size_t bodies_in_flight_bytes = 256 * 1024 * 1024;
    // HTTP connections open at once from one client address: more are answered 503.
    std::size_t connections_per_address = 256;
    // The time each read and each write has, the handshake's and the wait for a request's first
    // bytes included.
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(30);
    // How long a kept-alive connection waits for its next request (at most the deadline): an idle
    // one holds its TLS stream's buffers, about 70 KiB, and a program that asks again later makes
    // a new connection.
    std::chrono::steady_clock::duration keep_alive = std::chrono::seconds(5);
  };

  // A body taken by the receiver, and a streamed answer's reads, go on the slow lane.
  HttpServer(boost::asio::io_context& io, boost::asio::ssl::context& tls, Lanes& lanes, Limits limits,
             Handler handler, Sorter sorter, Diverter diverter = {}, Receiver receiver = {},
             LargeBody large_body = {});
  ~HttpServer();
  HttpServer(HttpServer const&) = delete;
  HttpServer& operator=(HttpServer const&) = delete;

  // Binds the listening socket (the host may be a name); answers the address it is bound to.
  // Throws boost::system::system_error.
  boost::asio::ip::tcp::endpoint listen(std::string const& host, unsigned short port);
  // Starts accepting connections.
  void start();
  // Stops accepting and closes the connections that wait for a request; a request in flight is
  // read, answered, and its connection closed. Any thread.
  void stop();
  // Closes every connection now. Any thread.
  void cut();
  // Waits until no connection is left, at most `limit`; says whether none is.
  bool wait_until_closed(std::chrono::steady_clock::duration limit);

 private:
  struct Impl;
  std::shared_ptr<Impl> _impl;
};

}  // namespace pelorin::service
