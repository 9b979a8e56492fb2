#include "HttpServer.h"

#include <vesk/log.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace pelorin::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr char const* server_component = "pelorin.service.HttpServer";

using Stream = TlsStream;

auto with(error_code& error) { return asio::redirect_error(asio::use_awaitable, error); }

// The peer's address as clients know it: an IPv4 client of an IPv6 socket shows as IPv4.
std::string peer_address(tcp::socket const& socket) {
  error_code error;
  auto address = socket.remote_endpoint(error).address();
  if (error) return "unknown";
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

bool is_http_error(error_code const& error) {
  return error.category() == http::make_error_code(http::error::bad_target).category();
}

// The connection ended on the client's side (or by our own close), not by a fault to log.
bool is_departure(error_code const& error) {
  return error == asio::error::eof || error == asio::ssl::error::stream_truncated ||
         error == asio::error::connection_reset || error == asio::error::operation_aborted ||
         error == asio::error::broken_pipe || error == asio::error::bad_descriptor ||
         error == http::error::end_of_stream || error == http::error::partial_message;
}

// A streamed body's piece: what is read from its source and written at once.
constexpr std::size_t streamed_piece_bytes = 256 * 1024;
// A body that failed while it was sent: the connection is closed, so the client sees it cut short.
error_code const body_cut = asio::error::make_error_code(asio::error::interrupted);

// A request's target as the log shows it: without its query, and without a link's id (the key to
// the link).
std::string loggable_target(std::string const& target) {
  std::string path = target.substr(0, target.find('?'));
  if (path.starts_with("/l/")) return "/l/…";
  return path;
}

// The fields of every answer: its type, never cached, and what the core adds.
template <class Body>
void set_fields(http::response<Body>& response, vorn::service::Response const& answer) {
  response.set(http::field::content_type, answer.content_type);
  response.set(http::field::cache_control, "no-store");
  for (auto const& [name, value] : answer.headers) response.set(name, value);
}

}  // namespace

// One client's connection, shared by its coroutine and the server's list of connections.
struct Connection {
  Connection(tcp::socket socket, asio::ssl::context& tls)
      : address(peer_address(socket)), stream(std::move(socket), tls), executor(stream.get_executor()) {}

  void close() {
    if (!handed_over) beast::get_lowest_layer(stream).close();
  }

  std::string const address;
  Stream stream;
  asio::any_io_executor const executor;  // the connection's strand
  // Given to the other protocol of the port, which may have taken the stream over (it is spent
  // then) and closes it itself. On the connection's strand only.
  bool handed_over = false;
  // Whether it waits for a request (its handshake, or a request's first bytes): these are closed
  // at once when the server stops. On the connection's strand only.
  bool waiting = true;
};

using Clock = std::chrono::steady_clock;

// A large body moved as one operation, with the deadline bounding each of its reads or writes of
// the socket but no timer set for each (a body of 8 MiB is over 500 TLS records, each a read or a
// write, and a timer armed and cancelled for every one costs more than the record): the watchdog
// closes the connection once none has completed for the deadline. On the connection's strand.
class Watchdog : public std::enable_shared_from_this<Watchdog> {
 public:
  Watchdog(Connection& connection, Clock::duration deadline)
      : _connection(connection), _deadline(deadline), _timer(connection.stream.get_executor()) {}

  // Watches the connection in place of its stream's own deadline, until finish(); `moved`, when
  // given, is told how many bytes the operation has moved so far after each read or write.
  static std::shared_ptr<Watchdog> watch(Connection& connection, Clock::duration deadline,
                                         std::function<void(std::size_t)> moved = {}) {
    beast::get_lowest_layer(connection.stream).expires_never();
    auto watchdog = std::make_shared<Watchdog>(connection, deadline);
    watchdog->_moved = std::move(moved);
    watchdog->_progress = Clock::now();
    watchdog->arm();
    return watchdog;
  }
  // How the operation ended: a timeout when the watchdog closed the connection.
  error_code finish(error_code error) {
    _stopped = true;
    _timer.cancel();
    return error && _expired ? error_code(beast::error::timeout) : error;
  }
  // The completion condition of the operation: told of every read or write of the socket.
  std::size_t operator()(error_code const& failed, std::size_t moved) {
    _progress = Clock::now();
    if (!failed && _moved) _moved(moved);
    return failed ? 0 : streamed_piece_bytes;
  }

 private:
  void arm() {
    _timer.expires_at(_progress + _deadline);
    _timer.async_wait([self = shared_from_this()](error_code error) {
      if (error || self->_stopped) return;
      if (Clock::now() < self->_progress + self->_deadline) return self->arm();
      self->_expired = true;
      self->_connection.close();
    });
  }

  Connection& _connection;
  Clock::duration const _deadline;
  asio::steady_timer _timer;
  Clock::time_point _progress;
  std::function<void(std::size_t)> _moved;
  bool _stopped = false;
  bool _expired = false;
};

// The completion condition that tells a watchdog of each read or write.
struct Watched {
  std::shared_ptr<Watchdog> watchdog;
  std::size_t operator()(error_code const& failed, std::size_t moved) const {
    return (*watchdog)(failed, moved);
  }
};

// Bodies at least this large are written as one watched operation; smaller ones go out with their
// header.
constexpr std::size_t watched_body_bytes = 64 * 1024;

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, asio::ssl::context& tls, Limits limits, Handler handler, Diverter diverter,
       Receiver receiver)
      : io(io),
        tls(tls),
        limits(limits),
        handler(std::move(handler)),
        diverter(std::move(diverter)),
        receiver(std::move(receiver)),
        acceptor(asio::make_strand(io)) {}

  asio::awaitable<void> accept();
  asio::awaitable<void> serve(std::shared_ptr<Connection> connection);
  asio::awaitable<void> refuse(Connection& connection, http::status status, unsigned version,
                               char const* reason);
  asio::awaitable<error_code> write(Connection& connection, http::response<http::string_body>& response);
  asio::awaitable<error_code> write_streamed(Connection& connection, vorn::service::Response& answer,
                                             unsigned version, bool keep_alive, bool head);
  asio::awaitable<void> close_gracefully(Connection& connection);
  asio::awaitable<error_code> watched_read(Connection& connection, asio::mutable_buffer into,
                                           std::function<void(std::size_t)> moved = {});
  asio::awaitable<error_code> watched_write(Connection& connection, asio::const_buffer from);
  void finish(std::shared_ptr<Connection> const& connection);

  asio::io_context& io;
  asio::ssl::context& tls;
  Limits const limits;
  Handler const handler;
  Diverter const diverter;
  Receiver const receiver;
  tcp::acceptor acceptor;
  std::atomic<bool> stopping = false;

  std::mutex mutex;
  std::condition_variable closed;
  std::set<std::shared_ptr<Connection>> connections;
};

asio::awaitable<void> HttpServer::Impl::accept() {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    error_code error;
    tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(io), with(error));
    if (stopping || error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (error) {
      // Out of descriptors or memory: the connections that end make room; try again shortly.
      VESK_WARN(server_component, "cannot accept a connection: %s", error.message());
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(with(error));
      continue;
    }
    // An answer goes out as several TLS records: without this the last of them waits for the
    // client's delayed acknowledgement of the first.
    error_code no_delay_failed;
    socket.set_option(tcp::no_delay(true), no_delay_failed);
    auto connection = std::make_shared<Connection>(std::move(socket), tls);
    {
      std::lock_guard lock(mutex);
      connections.insert(connection);
    }
    auto executor = connection->executor;
    asio::co_spawn(
        executor, serve(connection), [self = shared_from_this(), connection](std::exception_ptr failure) {
          if (failure) {
            try {
              std::rethrow_exception(failure);
            } catch (std::exception const& e) {
              VESK_ERR(server_component, "connection from %s failed: %s", connection->address, e.what());
            } catch (...) {
              VESK_ERR(server_component, "connection from %s failed", connection->address);
            }
          }
          self->finish(connection);
        });
  }
}

void HttpServer::Impl::finish(std::shared_ptr<Connection> const& connection) {
  error_code ignored;
  if (!connection->handed_over) beast::get_lowest_layer(connection->stream).socket().close(ignored);
  std::lock_guard lock(mutex);
  connections.erase(connection);
  if (connections.empty()) closed.notify_all();
}

asio::awaitable<void> HttpServer::Impl::serve(std::shared_ptr<Connection> connection) {
  auto& stream = connection->stream;
  auto& tcp_stream = beast::get_lowest_layer(stream);
  if (stopping) co_return;
  error_code error;
  tcp_stream.expires_after(limits.deadline);
  co_await stream.async_handshake(asio::ssl::stream_base::server, with(error));
  if (error) {
    if (error == beast::error::timeout)
      VESK_WARN(server_component, "dropped %s: no TLS handshake within the deadline", connection->address);
    else if (!is_departure(error))
      VESK_WARN(server_component, "refused %s: TLS handshake failed (%s)", connection->address,
                error.message());
    co_return;
  }
  beast::flat_buffer buffer;
  // The memory of the last body of known length, taken again by the next (a step of file data
  // is 8 MiB: new memory would be filled with zeros first, each step).
  std::string body;
  for (bool first = true;; first = false) {
    connection->waiting = true;
    if (stopping) co_return;
    // A request's first bytes, unless a pipelined one is already here.
    if (buffer.size() == 0) {
      tcp_stream.expires_after(first ? limits.deadline : std::min(limits.deadline, limits.keep_alive));
      std::size_t const received = co_await stream.async_read_some(buffer.prepare(4096), with(error));
      buffer.commit(received);
      if (error) {
        // A keep-alive connection without a next request is simply closed; a new one that sends
        // nothing is a silent client.
        if (error == beast::error::timeout && first)
          VESK_WARN(server_component, "dropped %s: no request within the deadline", connection->address);
        else if (!is_departure(error) && error != beast::error::timeout)
          VESK_WARN(server_component, "dropped %s: %s", connection->address, error.message());
        co_return;
      }
      if (first && diverter && static_cast<char const*>(buffer.data().data())[0] == '{') {
        std::string already = beast::buffers_to_string(buffer.data());
        buffer = beast::flat_buffer();
        connection->handed_over = true;
        co_await diverter(stream, connection->address, std::move(already));
        co_return;
      }
    }
    connection->waiting = false;

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
    parser.body_limit(limits.body_bytes);
    tcp_stream.expires_after(limits.deadline);
    co_await http::async_read_header(stream, buffer, parser, with(error));
    if (!error && !parser.is_done()) {
      auto const expect = parser.get()[http::field::expect];
      if (beast::iequals(expect, "100-continue")) {
        http::response<http::empty_body> go_on(http::status::continue_, parser.get().version());
        tcp_stream.expires_after(limits.deadline);
        co_await http::async_write(stream, go_on, with(error));
      }
    }
    vorn::service::Request request;
    if (!error) {
      auto const& header = parser.get();
      request.method = std::string(header.method_string());
      request.target = std::string(header.target());
      request.authorization = std::string(header[http::field::authorization]);
      request.device = std::string(header["X-Pelorin-Device"]);
      request.client_address = connection->address;
      request.range = std::string(header[http::field::range]);
      request.if_range = std::string(header[http::field::if_range]);
    }
    // A body of known length straight into its place, as one operation (its length was checked
    // against the limit with the header); taken as it arrives when the receiver takes it.
    bool const whole = !error && !parser.is_done() && parser.content_length() && !parser.chunked();
    std::unique_ptr<vorn::service::BodyReceiver> receiver_of_body;
    if (whole) {
      body.resize(static_cast<std::size_t>(*parser.content_length()));
      std::size_t const buffered = asio::buffer_copy(asio::buffer(body), buffer.data());
      buffer.consume(buffered);
      std::function<void(std::size_t)> moved;
      if (receiver) {
        try {
          receiver_of_body = receiver(request, body);
        } catch (std::exception const& e) {
          VESK_ERR(server_component, "%s %s from %s failed: %s", request.method,
                   loggable_target(request.target), connection->address, e.what());
        }
      }
      if (receiver_of_body) {
        receiver_of_body->arrived(buffered);
        moved = [taker = receiver_of_body.get(), buffered](std::size_t read) {
          taker->arrived(buffered + read);
        };
      }
      error = co_await watched_read(*connection, asio::buffer(body.data() + buffered, body.size() - buffered),
                                    std::move(moved));
      // A body that did not arrive whole is taken no further.
      if (error) receiver_of_body.reset();
    }
    // Any other body, each read within the deadline.
    while (!error && !whole && !parser.is_done()) {
      tcp_stream.expires_after(limits.deadline);
      co_await http::async_read_some(stream, buffer, parser, with(error));
    }
    if (error) {
      unsigned const version = parser.is_header_done() ? parser.get().version() : 11;
      if (error == http::error::header_limit) {
        VESK_WARN(server_component, "refused %s: a request header over %d bytes", connection->address,
                  limits.header_bytes);
        co_await refuse(*connection, http::status::request_header_fields_too_large, version,
                        "request header too large");
      } else if (error == http::error::body_limit) {
        VESK_WARN(server_component, "refused %s: a request body over %d bytes", connection->address,
                  limits.body_bytes);
        co_await refuse(*connection, http::status::payload_too_large, version, "request body too large");
      } else if (error == beast::error::timeout) {
        VESK_WARN(server_component, "dropped %s: a request not received within the deadline",
                  connection->address);
      } else if (is_http_error(error) && !is_departure(error)) {
        VESK_WARN(server_component, "refused %s: malformed HTTP (%s)", connection->address, error.message());
        co_await refuse(*connection, http::status::bad_request, version, "malformed request");
      } else if (!is_departure(error)) {
        VESK_WARN(server_component, "dropped %s: %s", connection->address, error.message());
      }
      co_return;
    }

    auto message = parser.release();
    vorn::service::Response answer;
    try {
      if (receiver_of_body) {
        answer = receiver_of_body->finish();
        receiver_of_body.reset();
      } else {
        request.body = whole ? std::move(body) : std::move(message.body());
        answer = handler(request);
        if (whole) body = std::move(request.body);
      }
    } catch (std::exception const& e) {
      VESK_ERR(server_component, "%s %s from %s failed: %s", request.method, loggable_target(request.target),
               connection->address, e.what());
      answer = {500, "application/json", R"({"error":"internal error"})"};
    }
    bool const keep_alive = message.keep_alive() && !stopping;
    bool const head = message.method() == http::verb::head;
    error_code written;
    if (answer.stream || head) {
      written = co_await write_streamed(*connection, answer, message.version(), keep_alive, head);
    } else {
      http::response<http::string_body> response(static_cast<http::status>(answer.status), message.version());
      set_fields(response, answer);
      response.body() = std::move(answer.body);
      response.keep_alive(keep_alive);
      response.prepare_payload();
      written = co_await write(*connection, response);
    }
    if (written) {
      if (written == beast::error::timeout)
        VESK_WARN(server_component, "dropped %s: an answer not taken within the deadline",
                  connection->address);
      else if (written == body_cut)
        VESK_WARN(server_component, "cut the answer to %s %s from %s: its body failed", request.method,
                  loggable_target(request.target), connection->address);
      co_return;
    }
    if (!keep_alive) {
      co_await close_gracefully(*connection);
      co_return;
    }
  }
}

asio::awaitable<error_code> HttpServer::Impl::write(Connection& connection,
                                                    http::response<http::string_body>& response) {
  // Piece by piece, each within the deadline: a large answer to a slow but live client is not cut.
  // A large body goes out after its header as one watched operation.
  http::response_serializer<http::string_body> serializer(response);
  bool const large = response.body().size() >= watched_body_bytes;
  serializer.split(large);
  error_code error;
  while (!error && !(large ? serializer.is_header_done() : serializer.is_done())) {
    beast::get_lowest_layer(connection.stream).expires_after(limits.deadline);
    co_await http::async_write_some(connection.stream, serializer, with(error));
  }
  if (error || !large) co_return error;
  co_return co_await watched_write(connection, asio::buffer(response.body()));
}

asio::awaitable<error_code> HttpServer::Impl::write_streamed(Connection& connection,
                                                             vorn::service::Response& answer,
                                                             unsigned version, bool keep_alive, bool head) {
  // The header (with the length of the body that a GET would get, for a HEAD), then the body in
  // pieces as the stream gives them, each write within the deadline.
  http::response<http::empty_body> header(static_cast<http::status>(answer.status), version);
  set_fields(header, answer);
  header.keep_alive(keep_alive);
  uint64_t const length = answer.stream ? answer.stream->length : answer.body.size();
  header.content_length(length);
  http::response_serializer<http::empty_body> serializer(header);
  auto& tcp_stream = beast::get_lowest_layer(connection.stream);
  error_code error;
  while (!error && !serializer.is_header_done()) {
    tcp_stream.expires_after(limits.deadline);
    co_await http::async_write_some(connection.stream, serializer, with(error));
  }
  if (error || head) co_return error;
  std::vector<char> piece(streamed_piece_bytes);
  uint64_t left = length;
  while (left > 0) {
    std::size_t filled = 0;
    try {
      filled =
          answer.stream->read(piece.data(), static_cast<std::size_t>(std::min<uint64_t>(piece.size(), left)));
    } catch (std::exception const& e) {
      VESK_ERR(server_component, "the answer to %s failed: %s", connection.address, e.what());
      co_return body_cut;
    }
    if (filled == 0) co_return body_cut;
    left -= filled;
    error = co_await watched_write(connection, asio::buffer(piece.data(), filled));
    if (error) co_return error;
  }
  if (answer.stream->sent) {
    try {
      answer.stream->sent();
    } catch (std::exception const& e) {
      VESK_ERR(server_component, "after the answer to %s: %s", connection.address, e.what());
    }
  }
  co_return error_code();
}

asio::awaitable<void> HttpServer::Impl::refuse(Connection& connection, http::status status, unsigned version,
                                               char const* reason) {
  http::response<http::string_body> response(status, version);
  response.set(http::field::content_type, "application/json");
  response.set(http::field::cache_control, "no-store");
  response.body() = std::string(R"({"error":")") + reason + "\"}";
  response.keep_alive(false);
  response.prepare_payload();
  if (!co_await write(connection, response)) co_await close_gracefully(connection);
}

asio::awaitable<error_code> HttpServer::Impl::watched_read(Connection& connection, asio::mutable_buffer into,
                                                           std::function<void(std::size_t)> moved) {
  auto const watchdog = Watchdog::watch(connection, limits.deadline, std::move(moved));
  // Named, not a temporary of the co_await expression (which g++ 12 may destroy twice).
  Watched const condition{watchdog};
  error_code error;
  co_await asio::async_read(connection.stream, into, condition, with(error));
  co_return watchdog->finish(error);
}

asio::awaitable<error_code> HttpServer::Impl::watched_write(Connection& connection, asio::const_buffer from) {
  auto const watchdog = Watchdog::watch(connection, limits.deadline);
  // Named, not a temporary of the co_await expression (which g++ 12 may destroy twice).
  Watched const condition{watchdog};
  error_code error;
  co_await asio::async_write(connection.stream, from, condition, with(error));
  co_return watchdog->finish(error);
}

asio::awaitable<void> HttpServer::Impl::close_gracefully(Connection& connection) {
  // Our close_notify, then the end of our side: the peer's close_notify is not waited for, so a
  // client that keeps its end open holds nothing here (nor a stop's grace period).
  SSL_set_shutdown(connection.stream.native_handle(), SSL_RECEIVED_SHUTDOWN);
  auto& tcp_stream = beast::get_lowest_layer(connection.stream);
  error_code error;
  tcp_stream.expires_after(limits.deadline);
  co_await connection.stream.async_shutdown(with(error));
  tcp_stream.socket().shutdown(tcp::socket::shutdown_send, error);
}

HttpServer::HttpServer(asio::io_context& io, asio::ssl::context& tls, Limits limits, Handler handler,
                       Diverter diverter, Receiver receiver)
    : _impl(std::make_shared<Impl>(io, tls, limits, std::move(handler), std::move(diverter),
                                   std::move(receiver))) {}

HttpServer::~HttpServer() {
  stop();
  cut();
}

tcp::endpoint HttpServer::listen(std::string const& host, unsigned short port) {
  tcp::resolver resolver(_impl->io);
  auto const found =
      resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service);
  tcp::endpoint const wanted = found.begin()->endpoint();
  auto& acceptor = _impl->acceptor;
  acceptor.open(wanted.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(wanted);
  acceptor.listen(asio::socket_base::max_listen_connections);
  return acceptor.local_endpoint();
}

void HttpServer::start() {
  auto impl = _impl;
  asio::co_spawn(impl->acceptor.get_executor(), impl->accept(), [impl](std::exception_ptr failure) {
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (std::exception const& e) {
        VESK_ERR(server_component, "no longer accepting connections: %s", e.what());
      }
    }
  });
}

void HttpServer::stop() {
  auto impl = _impl;
  impl->stopping = true;
  asio::post(impl->acceptor.get_executor(), [impl] {
    error_code ignored;
    impl->acceptor.close(ignored);
  });
  std::lock_guard lock(impl->mutex);
  for (auto const& connection : impl->connections)
    asio::post(connection->executor, [connection] {
      if (connection->waiting) connection->close();
    });
}

void HttpServer::cut() {
  std::lock_guard lock(_impl->mutex);
  for (auto const& connection : _impl->connections)
    asio::post(connection->executor, [connection] { connection->close(); });
}

bool HttpServer::wait_until_closed(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(_impl->mutex);
  return _impl->closed.wait_for(lock, limit, [&] { return _impl->connections.empty(); });
}

}  // namespace pelorin::service
