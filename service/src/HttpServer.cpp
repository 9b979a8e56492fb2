#include "HttpServer.h"

#include "Coroutines.h"

#include <vesk/log.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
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
#include <map>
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

// One client's connection, shared by its coroutine and the server's list of them.
struct Caller {
  Caller(tcp::socket socket, asio::ssl::context& tls)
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
  // Counted among its address's HTTP connections. Under the server's mutex.
  bool counted_in = false;
};

using Clock = std::chrono::steady_clock;

// A large body moved as one operation, with the deadline bounding each of its reads or writes of
// the socket but no timer set for each (a body of 8 MiB is over 500 TLS records, each a read or a
// write, and a timer armed and cancelled for every one costs more than the record): the watchdog
// closes the connection once none has completed for the deadline. On the connection's strand.
class Watchdog : public std::enable_shared_from_this<Watchdog> {
 public:
  Watchdog(Caller& caller, Clock::duration deadline)
      : _caller(caller), _deadline(deadline), _timer(caller.stream.get_executor()) {}

  // Watches the connection in place of its stream's own deadline, until finish(); `moved`, when
  // given, is told how many bytes the operation has moved so far after each read or write.
  static std::shared_ptr<Watchdog> watch(Caller& caller, Clock::duration deadline,
                                         std::function<void(std::size_t)> moved = {}) {
    beast::get_lowest_layer(caller.stream).expires_never();
    auto watchdog = std::make_shared<Watchdog>(caller, deadline);
    watchdog->_moved = std::move(moved);
    watchdog->_progress = Clock::now();
    watchdog->arm();
    return watchdog;
  }
  // How the operation ended: a timeout when the watchdog closed the caller.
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
      self->_caller.close();
    });
  }

  Caller& _caller;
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

// A part of the memory of the bodies in flight, held by one request's body until it is answered.
class BodyMemory {
 public:
  BodyMemory() = default;
  BodyMemory(BodyMemory const&) = delete;
  BodyMemory& operator=(BodyMemory const&) = delete;
  ~BodyMemory() { release(); }

  // Takes `bytes` of what `held` may grow to, `ceiling`; false, taking nothing, past it.
  bool take(std::atomic<std::size_t>& held, std::size_t ceiling, std::size_t bytes) {
    release();
    if (held.fetch_add(bytes) + bytes > ceiling) {
      held.fetch_sub(bytes);
      return false;
    }
    _held = &held;
    _bytes = bytes;
    return true;
  }
  void release() {
    if (_held) _held->fetch_sub(_bytes);
    _held = nullptr;
  }

 private:
  std::atomic<std::size_t>* _held = nullptr;
  std::size_t _bytes = 0;
};

// A request on its way in: what its header says, and its body as it arrives.
struct Incoming {
  vorn::service::Request request;
  unsigned version = 11;
  bool whole = false;  // a body of declared length, read into `body`
  std::size_t declared = 0;
  BodyMemory memory;
  std::unique_ptr<char[]> body;
  std::unique_ptr<vorn::service::BodyReceiver> receiver;
};

// What the answer to a refused request says about when to ask again.
constexpr char const* retry_after_seconds = "1";

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, asio::ssl::context& tls, Lanes& lanes, Limits limits, Handler handler,
       Sorter sorter, Diverter diverter, Receiver receiver, LargeBody large_body)
      : io(io),
        tls(tls),
        lanes(lanes),
        limits(limits),
        handler(std::move(handler)),
        sorter(std::move(sorter)),
        diverter(std::move(diverter)),
        receiver(std::move(receiver)),
        large_body(std::move(large_body)),
        acceptor(asio::make_strand(io)) {}

  asio::awaitable<void> accept();
  // Serves a connection: its requests, one after the other, each read, worked out and answered.
  asio::awaitable<void> serve(std::shared_ptr<Caller> caller);
  // Each step below answers false once the connection is to end (what refuses or drops it done).
  asio::awaitable<bool> handshake(Caller& caller);
  // The next request's first bytes; the first of a connection counted in, or handed to the other
  // protocol of the port.
  asio::awaitable<bool> await_request(Caller& caller, beast::flat_buffer& buffer, bool first);
  asio::awaitable<bool> read_header(Caller& caller, beast::flat_buffer& buffer,
                                    http::request_parser<http::string_body>& parser);
  void take_header(Caller const& caller, http::request_parser<http::string_body> const& parser,
                   Incoming& incoming);
  // The body, once admitted: into its own memory when its length is declared (given to the
  // receiver as it arrives, when the receiver takes it), else into the parser's.
  asio::awaitable<bool> read_body(Caller& caller, beast::flat_buffer& buffer,
                                  http::request_parser<http::string_body>& parser, Incoming& incoming);
  // Whether the request's body may be read: its limit (a small one, unless the core lets the
  // request bring more) and its memory, taken into the incoming request's; false once refused.
  asio::awaitable<bool> admit(Caller& caller, http::request_parser<http::string_body>& parser,
                              Incoming& incoming);
  // Says why a request could not be read, to the log and, where it may still hear, to the client.
  asio::awaitable<void> refuse_unread(Caller& caller, error_code const& error, unsigned version,
                                      std::size_t body_limit);
  // The answer to a request read whole (`read_body`: its body when the parser read it), from the
  // receiver of its body or from the handler on its lane; the body's memory given back.
  asio::awaitable<vorn::service::Response> work_out(Caller& caller, Incoming& incoming,
                                                    std::string read_body);
  // Sends the answer; false once the connection is to end.
  asio::awaitable<bool> respond(Caller& caller, vorn::service::Request const& request,
                                vorn::service::Response& answer, unsigned version, bool keep_alive,
                                bool head);
  asio::awaitable<void> refuse(Caller& caller, http::status status, unsigned version, char const* reason);
  asio::awaitable<error_code> write(Caller& caller, http::response<http::string_body>& response);
  asio::awaitable<error_code> write_streamed(Caller& caller, vorn::service::Response& answer,
                                             unsigned version, bool keep_alive, bool head);
  asio::awaitable<void> close_gracefully(Caller& caller);
  asio::awaitable<error_code> watched_read(Caller& caller, asio::mutable_buffer into,
                                           std::function<void(std::size_t)> moved = {});
  asio::awaitable<error_code> watched_write(Caller& caller, asio::const_buffer from);
  // Counts an HTTP connection of the caller's address; false when the address has its fill.
  bool count_in(Caller& caller);
  void finish(std::shared_ptr<Caller> const& caller);

  asio::io_context& io;
  asio::ssl::context& tls;
  Lanes& lanes;
  Limits const limits;
  Handler const handler;
  Sorter const sorter;
  Diverter const diverter;
  Receiver const receiver;
  LargeBody const large_body;
  tcp::acceptor acceptor;
  std::atomic<bool> stopping = false;
  std::atomic<std::size_t> bodies_held = 0;

  std::mutex mutex;
  std::condition_variable closed;
  std::set<std::shared_ptr<Caller>> callers;
  std::map<std::string, std::size_t> callers_per_address;  // the HTTP connections counted in
};

asio::awaitable<void> HttpServer::Impl::accept() {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    error_code error;
    tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(io), redirected(error));
    if (stopping || error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (error) {
      // Out of descriptors or memory: the connections that end make room; try again shortly.
      VESK_WARN(server_component, "cannot accept a connection: %s", error.message());
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(redirected(error));
      continue;
    }
    // An answer goes out as several TLS records: without this the last of them waits for the
    // client's delayed acknowledgement of the first.
    error_code no_delay_failed;
    socket.set_option(tcp::no_delay(true), no_delay_failed);
    auto caller = std::make_shared<Caller>(std::move(socket), tls);
    {
      std::lock_guard lock(mutex);
      callers.insert(caller);
    }
    auto executor = caller->executor;
    asio::co_spawn(executor, serve(caller),
                   logged_end(server_component, "the connection of " + caller->address,
                              [self = shared_from_this(), caller] { self->finish(caller); }));
  }
}

bool HttpServer::Impl::count_in(Caller& caller) {
  std::lock_guard lock(mutex);
  std::size_t& count = callers_per_address[caller.address];
  if (count >= limits.connections_per_address) return false;
  ++count;
  caller.counted_in = true;
  return true;
}

void HttpServer::Impl::finish(std::shared_ptr<Caller> const& caller) {
  error_code ignored;
  if (!caller->handed_over) beast::get_lowest_layer(caller->stream).socket().close(ignored);
  std::lock_guard lock(mutex);
  if (caller->counted_in) {
    auto counted = callers_per_address.find(caller->address);
    if (counted != callers_per_address.end() && --counted->second == 0) callers_per_address.erase(counted);
  }
  callers.erase(caller);
  if (callers.empty()) closed.notify_all();
}

asio::awaitable<void> HttpServer::Impl::serve(std::shared_ptr<Caller> caller) {
  if (stopping || !co_await handshake(*caller)) co_return;
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    if (!co_await await_request(*caller, buffer, first)) co_return;
    http::request_parser<http::string_body> parser;
    if (!co_await read_header(*caller, buffer, parser)) co_return;
    Incoming incoming;
    take_header(*caller, parser, incoming);
    if (!co_await read_body(*caller, buffer, parser, incoming)) co_return;
    auto message = parser.release();
    vorn::service::Response answer = co_await work_out(*caller, incoming, std::move(message.body()));
    if (!co_await respond(*caller, incoming.request, answer, incoming.version,
                          message.keep_alive() && !stopping, message.method() == http::verb::head))
      co_return;
  }
}

asio::awaitable<bool> HttpServer::Impl::handshake(Caller& caller) {
  error_code error;
  beast::get_lowest_layer(caller.stream).expires_after(limits.deadline);
  co_await caller.stream.async_handshake(asio::ssl::stream_base::server, redirected(error));
  if (!error) co_return true;
  if (error == beast::error::timeout)
    VESK_WARN(server_component, "dropped %s: no TLS handshake within the deadline", caller.address);
  else if (!client_left(error))
    VESK_WARN(server_component, "refused %s: TLS handshake failed (%s)", caller.address, error.message());
  co_return false;
}

asio::awaitable<bool> HttpServer::Impl::await_request(Caller& caller, beast::flat_buffer& buffer,
                                                      bool first) {
  caller.waiting = true;
  if (stopping) co_return false;
  // A request's first bytes, unless a pipelined one is already here.
  if (buffer.size() == 0) {
    auto& tcp_stream = beast::get_lowest_layer(caller.stream);
    tcp_stream.expires_after(first ? limits.deadline : std::min(limits.deadline, limits.keep_alive));
    error_code error;
    std::size_t const received =
        co_await caller.stream.async_read_some(buffer.prepare(4096), redirected(error));
    buffer.commit(received);
    if (error) {
      // A keep-alive connection without a next request is simply closed; a new one that sends
      // nothing is a silent client.
      if (error == beast::error::timeout && first)
        VESK_WARN(server_component, "dropped %s: no request within the deadline", caller.address);
      else if (!client_left(error) && error != beast::error::timeout)
        VESK_WARN(server_component, "dropped %s: %s", caller.address, error.message());
      co_return false;
    }
    if (first && diverter && static_cast<char const*>(buffer.data().data())[0] == '{') {
      std::string already = beast::buffers_to_string(buffer.data());
      buffer = beast::flat_buffer();
      caller.handed_over = true;
      co_await diverter(caller.stream, caller.address, std::move(already));
      co_return false;
    }
  }
  caller.waiting = false;
  if (first && !count_in(caller)) {
    VESK_WARN(server_component, "refused %s: over %d connections from its address", caller.address,
              limits.connections_per_address);
    co_await refuse(caller, http::status::service_unavailable, 11, "too many connections");
    co_return false;
  }
  co_return true;
}

asio::awaitable<bool> HttpServer::Impl::read_header(Caller& caller, beast::flat_buffer& buffer,
                                                    http::request_parser<http::string_body>& parser) {
  parser.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
  // The largest body any request may declare; the request's own limit is applied once its header
  // tells what it is.
  parser.body_limit(limits.body_bytes);
  beast::get_lowest_layer(caller.stream).expires_after(limits.deadline);
  error_code error;
  co_await http::async_read_header(caller.stream, buffer, parser, redirected(error));
  if (!error) co_return true;
  unsigned const version = parser.is_header_done() ? parser.get().version() : 11;
  if (error == http::error::header_limit) {
    VESK_WARN(server_component, "refused %s: a request header over %d bytes", caller.address,
              limits.header_bytes);
    co_await refuse(caller, http::status::request_header_fields_too_large, version,
                    "request header too large");
  } else {
    co_await refuse_unread(caller, error, version, limits.body_bytes);
  }
  co_return false;
}

void HttpServer::Impl::take_header(Caller const& caller,
                                   http::request_parser<http::string_body> const& parser,
                                   Incoming& incoming) {
  auto const& header = parser.get();
  incoming.version = header.version();
  vorn::service::Request& request = incoming.request;
  request.method = std::string(header.method_string());
  request.target = std::string(header.target());
  request.authorization = std::string(header[http::field::authorization]);
  request.device = std::string(header["X-Pelorin-Device"]);
  request.client_address = caller.address;
  request.range = std::string(header[http::field::range]);
  request.if_range = std::string(header[http::field::if_range]);
  incoming.whole = !parser.is_done() && parser.content_length() && !parser.chunked();
  incoming.declared = incoming.whole ? static_cast<std::size_t>(*parser.content_length()) : 0;
}

asio::awaitable<bool> HttpServer::Impl::read_body(Caller& caller, beast::flat_buffer& buffer,
                                                  http::request_parser<http::string_body>& parser,
                                                  Incoming& incoming) {
  auto& stream = caller.stream;
  auto& tcp_stream = beast::get_lowest_layer(stream);
  if (!co_await admit(caller, parser, incoming)) co_return false;
  error_code error;
  if (!parser.is_done() && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
    http::response<http::empty_body> go_on(http::status::continue_, incoming.version);
    tcp_stream.expires_after(limits.deadline);
    co_await http::async_write(stream, go_on, redirected(error));
  }
  // A body of known length straight into its place, as one operation; its memory is not filled
  // first, so that it is touched only as the bytes arrive. Taken as it arrives when the receiver
  // takes it.
  if (!error && incoming.whole) {
    std::size_t const declared = incoming.declared;
    incoming.body.reset(new char[declared]);
    std::size_t const buffered =
        asio::buffer_copy(asio::buffer(incoming.body.get(), declared), buffer.data());
    buffer.consume(buffered);
    std::function<void(std::size_t)> moved;
    if (receiver) {
      try {
        incoming.receiver = receiver(incoming.request, std::string_view(incoming.body.get(), declared));
      } catch (std::exception const& e) {
        VESK_ERR(server_component, "%s %s from %s failed: %s", incoming.request.method,
                 loggable_target(incoming.request.target), caller.address, e.what());
      }
    }
    if (incoming.receiver) {
      incoming.receiver->arrived(buffered);
      moved = [taker = incoming.receiver.get(), buffered](std::size_t read) {
        taker->arrived(buffered + read);
      };
    }
    error = co_await watched_read(caller, asio::buffer(incoming.body.get() + buffered, declared - buffered),
                                  std::move(moved));
    // A body that did not arrive whole is taken no further; its receiver lets go of it on the slow
    // lane (it waits for its work to stop reading the body).
    if (error && incoming.receiver)
      co_await lanes.slow.run([&incoming] {
        incoming.receiver.reset();
        return true;
      });
  }
  // Any other body, each read within the deadline.
  while (!error && !incoming.whole && !parser.is_done()) {
    tcp_stream.expires_after(limits.deadline);
    co_await http::async_read_some(stream, buffer, parser, redirected(error));
  }
  if (!error) co_return true;
  co_await refuse_unread(caller, error, incoming.version, limits.small_body_bytes);
  co_return false;
}

asio::awaitable<void> HttpServer::Impl::refuse_unread(Caller& caller, error_code const& error,
                                                      unsigned version, std::size_t body_limit) {
  if (error == http::error::body_limit) {
    VESK_WARN(server_component, "refused %s: a request body over %d bytes", caller.address, body_limit);
    co_await refuse(caller, http::status::payload_too_large, version, "request body too large");
  } else if (error == beast::error::timeout) {
    VESK_WARN(server_component, "dropped %s: a request not received within the deadline", caller.address);
  } else if (is_http_error(error) && !client_left(error)) {
    VESK_WARN(server_component, "refused %s: malformed HTTP (%s)", caller.address, error.message());
    co_await refuse(caller, http::status::bad_request, version, "malformed request");
  } else if (!client_left(error)) {
    VESK_WARN(server_component, "dropped %s: %s", caller.address, error.message());
  }
}

asio::awaitable<vorn::service::Response> HttpServer::Impl::work_out(Caller& caller, Incoming& incoming,
                                                                    std::string read_body) {
  vorn::service::Request& request = incoming.request;
  // The core's work, on its lane: the I/O threads go on serving the other connections meanwhile.
  std::optional<vorn::service::Response> answer;
  try {
    if (incoming.receiver) {
      answer = co_await lanes.slow.run([&incoming] {
        auto finished = incoming.receiver->finish();
        incoming.receiver.reset();
        return finished;
      });
    } else {
      request.body =
          incoming.whole ? std::string(incoming.body.get(), incoming.declared) : std::move(read_body);
      incoming.body.reset();
      Lane const lane = sorter(request);
      if (lane == Lane::at_once)
        answer = handler(request);
      else
        answer = co_await lanes.of(lane).try_run([this, &request] { return handler(request); });
    }
  } catch (std::exception const& e) {
    VESK_ERR(server_component, "%s %s from %s failed: %s", request.method, loggable_target(request.target),
             caller.address, e.what());
    answer = vorn::service::Response{500, "application/json", R"({"error":"internal error"})", {}, {}};
  }
  if (!answer) {
    VESK_WARN(server_component, "refused %s: no thread free for a request", caller.address);
    answer = vorn::service::Response{
        503, "application/json", R"({"error":"busy"})", {{"Retry-After", retry_after_seconds}}, {}};
  }
  incoming.body.reset();
  request.body = std::string();
  incoming.memory.release();
  co_return std::move(*answer);
}

asio::awaitable<bool> HttpServer::Impl::admit(Caller& caller, http::request_parser<http::string_body>& parser,
                                              Incoming& incoming) {
  unsigned const version = incoming.version;
  bool const whole = incoming.whole;
  std::size_t const declared = incoming.declared;
  vorn::service::Request const& request = incoming.request;
  // The body's limit: a small one, unless the core lets this request bring more (it looks the
  // session up, on the quick lane), so that a stranger's declared length holds no memory.
  if (whole && declared > limits.small_body_bytes) {
    auto const admitted = large_body ? co_await lanes.quick.try_run([this, &request, declared] {
      return large_body(request, declared);
    })
                                     : std::optional<bool>(false);
    if (!admitted) {
      VESK_WARN(server_component, "refused %s: no thread free for a request", caller.address);
      co_await refuse(caller, http::status::service_unavailable, version, "busy");
      co_return false;
    }
    if (!*admitted) {
      VESK_WARN(server_component, "refused %s: a request body of %d bytes that it may not send",
                caller.address, declared);
      co_await refuse(caller, http::status::payload_too_large, version, "request body too large");
      co_return false;
    }
  } else if (!parser.is_done() && !whole) {
    parser.body_limit(limits.small_body_bytes);
  }
  // The body's memory, within what all bodies in flight may hold.
  if (whole && !incoming.memory.take(bodies_held, limits.bodies_in_flight_bytes, declared)) {
    VESK_WARN(server_component, "refused %s: the bodies in flight hold their limit", caller.address);
    co_await refuse(caller, http::status::service_unavailable, version, "busy");
    co_return false;
  }
  co_return true;
}

asio::awaitable<bool> HttpServer::Impl::respond(Caller& caller, vorn::service::Request const& request,
                                                vorn::service::Response& answer, unsigned version,
                                                bool keep_alive, bool head) {
  error_code written;
  if (answer.stream || head) {
    written = co_await write_streamed(caller, answer, version, keep_alive, head);
  } else {
    http::response<http::string_body> response(static_cast<http::status>(answer.status), version);
    set_fields(response, answer);
    response.body() = std::move(answer.body);
    response.keep_alive(keep_alive);
    response.prepare_payload();
    written = co_await write(caller, response);
  }
  if (written) {
    if (written == beast::error::timeout)
      VESK_WARN(server_component, "dropped %s: an answer not taken within the deadline", caller.address);
    else if (written == body_cut)
      VESK_WARN(server_component, "cut the answer to %s %s from %s: its body failed", request.method,
                loggable_target(request.target), caller.address);
    co_return false;
  }
  if (!keep_alive) {
    co_await close_gracefully(caller);
    co_return false;
  }
  co_return true;
}

asio::awaitable<error_code> HttpServer::Impl::write(Caller& caller,
                                                    http::response<http::string_body>& response) {
  // Piece by piece, each within the deadline: a large answer to a slow but live client is not cut.
  // A large body goes out after its header as one watched operation.
  http::response_serializer<http::string_body> serializer(response);
  bool const large = response.body().size() >= watched_body_bytes;
  serializer.split(large);
  error_code error;
  while (!error && !(large ? serializer.is_header_done() : serializer.is_done())) {
    beast::get_lowest_layer(caller.stream).expires_after(limits.deadline);
    co_await http::async_write_some(caller.stream, serializer, redirected(error));
  }
  if (error || !large) co_return error;
  co_return co_await watched_write(caller, asio::buffer(response.body()));
}

asio::awaitable<error_code> HttpServer::Impl::write_streamed(Caller& caller, vorn::service::Response& answer,
                                                             unsigned version, bool keep_alive, bool head) {
  // The header (with the length of the body that a GET would get, for a HEAD), then the body in
  // pieces as the stream gives them, each write within the deadline.
  http::response<http::empty_body> header(static_cast<http::status>(answer.status), version);
  set_fields(header, answer);
  header.keep_alive(keep_alive);
  uint64_t const length = answer.stream ? answer.stream->length : answer.body.size();
  header.content_length(length);
  http::response_serializer<http::empty_body> serializer(header);
  auto& tcp_stream = beast::get_lowest_layer(caller.stream);
  error_code error;
  while (!error && !serializer.is_header_done()) {
    tcp_stream.expires_after(limits.deadline);
    co_await http::async_write_some(caller.stream, serializer, redirected(error));
  }
  if (error || head) co_return error;
  std::vector<char> piece(streamed_piece_bytes);
  uint64_t left = length;
  while (left > 0) {
    std::size_t filled = 0;
    try {
      // The body's source reads files: on the slow lane.
      auto const wanted = static_cast<std::size_t>(std::min<uint64_t>(piece.size(), left));
      filled = co_await lanes.slow.run(
          [&answer, &piece, wanted] { return answer.stream->read(piece.data(), wanted); });
    } catch (std::exception const& e) {
      VESK_ERR(server_component, "the answer to %s failed: %s", caller.address, e.what());
      co_return body_cut;
    }
    if (filled == 0) co_return body_cut;
    left -= filled;
    error = co_await watched_write(caller, asio::buffer(piece.data(), filled));
    if (error) co_return error;
  }
  if (answer.stream->sent) {
    try {
      co_await lanes.slow.run([&answer] {
        answer.stream->sent();
        return true;
      });
    } catch (std::exception const& e) {
      VESK_ERR(server_component, "after the answer to %s: %s", caller.address, e.what());
    }
  }
  co_return error_code();
}

asio::awaitable<void> HttpServer::Impl::refuse(Caller& caller, http::status status, unsigned version,
                                               char const* reason) {
  http::response<http::string_body> response(status, version);
  response.set(http::field::content_type, "application/json");
  response.set(http::field::cache_control, "no-store");
  if (status == http::status::service_unavailable)
    response.set(http::field::retry_after, retry_after_seconds);
  response.body() = std::string(R"({"error":")") + reason + "\"}";
  response.keep_alive(false);
  response.prepare_payload();
  if (!co_await write(caller, response)) co_await close_gracefully(caller);
}

asio::awaitable<error_code> HttpServer::Impl::watched_read(Caller& caller, asio::mutable_buffer into,
                                                           std::function<void(std::size_t)> moved) {
  auto const watchdog = Watchdog::watch(caller, limits.deadline, std::move(moved));
  // Named, not a temporary of the co_await expression (which g++ 12 may destroy twice).
  Watched const condition{watchdog};
  error_code error;
  co_await asio::async_read(caller.stream, into, condition, redirected(error));
  co_return watchdog->finish(error);
}

asio::awaitable<error_code> HttpServer::Impl::watched_write(Caller& caller, asio::const_buffer from) {
  auto const watchdog = Watchdog::watch(caller, limits.deadline);
  // Named, not a temporary of the co_await expression (which g++ 12 may destroy twice).
  Watched const condition{watchdog};
  error_code error;
  co_await asio::async_write(caller.stream, from, condition, redirected(error));
  co_return watchdog->finish(error);
}

asio::awaitable<void> HttpServer::Impl::close_gracefully(Caller& caller) {
  // Our close_notify, then the end of our side: the peer's close_notify is not waited for, so a
  // client that keeps its end open holds nothing here (nor a stop's grace period).
  SSL_set_shutdown(caller.stream.native_handle(), SSL_RECEIVED_SHUTDOWN);
  auto& tcp_stream = beast::get_lowest_layer(caller.stream);
  error_code error;
  tcp_stream.expires_after(limits.deadline);
  co_await caller.stream.async_shutdown(redirected(error));
  tcp_stream.socket().shutdown(tcp::socket::shutdown_send, error);
}

HttpServer::HttpServer(asio::io_context& io, asio::ssl::context& tls, Lanes& lanes, Limits limits,
                       Handler handler, Sorter sorter, Diverter diverter, Receiver receiver,
                       LargeBody large_body)
    : _impl(std::make_shared<Impl>(io, tls, lanes, limits, std::move(handler), std::move(sorter),
                                   std::move(diverter), std::move(receiver), std::move(large_body))) {}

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
  asio::co_spawn(impl->acceptor.get_executor(), impl->accept(),
                 logged_end(server_component, "accepting connections"));
}

void HttpServer::stop() {
  auto impl = _impl;
  impl->stopping = true;
  asio::post(impl->acceptor.get_executor(), [impl] {
    error_code ignored;
    impl->acceptor.close(ignored);
  });
  std::lock_guard lock(impl->mutex);
  for (auto const& caller : impl->callers)
    asio::post(caller->executor, [caller] {
      if (caller->waiting) caller->close();
    });
}

void HttpServer::cut() {
  std::lock_guard lock(_impl->mutex);
  for (auto const& caller : _impl->callers) asio::post(caller->executor, [caller] { caller->close(); });
}

bool HttpServer::wait_until_closed(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(_impl->mutex);
  return _impl->closed.wait_for(lock, limit, [&] { return _impl->callers.empty(); });
}

}  // namespace pelorin::service
