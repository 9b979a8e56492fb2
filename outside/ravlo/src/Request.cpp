/*
 * Performs one HTTP request inside the coroutine thread that waits for it. The constructor checks
 * the URL, text streamed into the Request becomes its body, and the first wait hands both to an
 * Exchange, which builds the message, takes an idle connection from the scheduler's pool or opens
 * a new one, and stores the answer in Request::Impl. Threads that wait meanwhile sleep until the
 * state is done and then get the stored result or failure. A later wait does not perform a failed
 * request again.
 */
#include "detail.h"
#include "http_pool.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <vesk/printf.h>

#include <ravlo/Request.h>

namespace ravlo::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Named, not anonymous: a request's private state holds its parsed address.
namespace request_parts {

constexpr std::uint64_t body_limit = 16 * 1024 * 1024;

struct Url {
  std::string host;  // as written, an IPv6 address with its brackets
  std::uint16_t port = 80;
  bool explicit_port = false;
  std::string target;
};

bool host_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// Splits an absolute http URL into host, port and target, or throws RequestError. The first loop
// admits only bytes 0x21 to 0x7e, which keeps blanks and line breaks out of the request line and
// Host header built from these parts.
Url parse_url(std::string const& text) {
  auto refuse = [&](char const* why) {
    return RequestError(vesk::sprintf("invalid URL \"%s\": %s", text, why));
  };
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
      throw refuse("blank, control or non-ASCII character");
  std::string const scheme = "http://";
  if (text.size() < scheme.size() ||
      !std::equal(scheme.begin(), scheme.end(), text.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
    throw refuse("only http URLs are supported");
  auto const rest = text.substr(scheme.size());
  auto const authority_end = rest.find_first_of("/?#");
  auto const authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string::npos) throw refuse("user information is not accepted");
  Url url;
  std::string port;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    auto const close = authority.find(']');
    if (close == std::string::npos) throw refuse("unterminated IPv6 address");
    url.host = authority.substr(0, close + 1);
    boost::system::error_code error;
    asio::ip::make_address_v6(url.host.substr(1, url.host.size() - 2), error);
    if (error) throw refuse("malformed IPv6 address");
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') throw refuse("malformed host");
      has_port = true;
      port = authority.substr(close + 2);
    }
  } else {
    auto const colon = authority.find(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      has_port = true;
      port = authority.substr(colon + 1);
    }
    if (!std::all_of(url.host.begin(), url.host.end(), host_character)) throw refuse("malformed host");
  }
  if (url.host.empty()) throw refuse("no host");
  if (has_port) {
    // Five digits at most keep stoul far from overflow: 99999 is the largest value it can see, and
    // the range check then refuses 0 and anything above 65535.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        }))
      throw refuse("the port is not a number");
    auto const number = std::stoul(port);
    if (number == 0 || number > 65535) throw refuse("the port is out of range");
    url.port = static_cast<std::uint16_t>(number);
    url.explicit_port = true;
  }
  auto target = authority_end == std::string::npos ? std::string() : rest.substr(authority_end);
  target = target.substr(0, target.find('#'));
  // The fragment is not sent: `?q=1#top` becomes `/?q=1`, and an empty target becomes `/`.
  if (target.empty() || target.front() == '?') target.insert(0, "/");
  url.target = target;
  return url;
}

// Packs three bytes into 24 bits and emits four 6-bit indices; a remainder of one or two bytes is
// filled up with zero bits and `=`. For "ab" (97, 98) the indices are 24, 22 and 8, giving "YWI=";
// "a" gives "YQ==".
std::string base64(std::string const& text) {
  static char const alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    unsigned const n = (static_cast<unsigned char>(text[i]) << 16) |
                       (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
    out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
  }
  if (i + 1 == text.size()) {
    unsigned const n = static_cast<unsigned char>(text[i]) << 16;
    out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == text.size()) {
    unsigned const n =
        (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
    out += {alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

beast::http::verb verb_of(Method method) {
  switch (method) {
    case Method::GET:
      return beast::http::verb::get;
    case Method::HEAD:
      return beast::http::verb::head;
    case Method::POST:
      return beast::http::verb::post;
    case Method::PUT:
      return beast::http::verb::put;
    case Method::DELETE:
      return beast::http::verb::delete_;
  }
  return beast::http::verb::get;
}

// A reused connection that failed while the request cannot have taken effect at the server: it
// may be sent again on a new connection.
struct ConnectionLost {};

// Methods that the server may receive twice with the effect of once (RFC 9110, 9.2.2).
bool idempotent(Method method) { return method != Method::POST; }

}  // namespace request_parts

// ---- ConnectionPool -----------------------------------------------------------------------------

namespace detail {

// Looks from the newest entry back, since give appends at the end. Entries that are too old or no
// longer usable are destroyed on the way, which closes them, so a call may empty the list and
// still return none.
boost::optional<tcp::socket> ConnectionPool::take(std::string const& key) {
  auto found = _idle.find(key);
  if (found == _idle.end()) return boost::none;
  auto& idle = found->second;
  auto const now = std::chrono::steady_clock::now();
  while (!idle.empty()) {
    Idle entry = std::move(idle.back());
    idle.pop_back();
    if (now - entry.since > idle_limit) continue;
    // A peer that closed the connection meanwhile makes it readable at its end.
    char probe;
    auto const peeked = ::recv(entry.socket.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    // Only a connection with nothing to read is handed out. A result of 0 means the peer closed
    // it, and a waiting byte would be taken for the start of the next answer, so both are dropped.
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::move(entry.socket);
  }
  return boost::none;
}

void ConnectionPool::give(std::string const& key, tcp::socket socket) {
  auto& idle = _idle[key];
  if (idle.size() >= per_place) idle.erase(idle.begin());
  idle.push_back({std::move(socket), std::chrono::steady_clock::now()});
}

}  // namespace detail

// ---- Request ------------------------------------------------------------------------------------

struct Request::Impl {
  // Moves only from ready to running to done, so a request is performed at most once.
  enum class State { ready, running, done };

  std::string url_text;
  request_parts::Url url;
  Method method;
  std::string content_type;
  Configuration configuration;

  State state = State::ready;
  std::exception_ptr failure;
  boost::optional<StatusCode> status;
  std::string response_body;
};

// The stream base is constructed before _body, so it starts without a buffer and is given one
// here; rdbuf also clears the error state that the null buffer left. An invalid URL throws
// RequestError from here.
Request::Request(std::string const& url, Method method, std::string content_type, Configuration configuration)
    : std::ostream(nullptr), _impl(std::make_unique<Impl>()) {
  rdbuf(&_body);
  _impl->url_text = url;
  _impl->url = request_parts::parse_url(url);
  _impl->method = method;
  _impl->content_type = std::move(content_type);
  _impl->configuration = std::move(configuration);
}

Request::~Request() = default;

boost::optional<StatusCode> Request::status() const { return _impl->status; }
std::string const& Request::response_body() const { return _impl->response_body; }
bool Request::_done() const { return _impl->state == Impl::State::done; }

namespace {

// One performance of a request, made for a single run(). It writes into Request::Impl and reads
// the configuration by reference, so the request must outlive it. _deadline bounds the whole,
// resolving and a second try included.
class Exchange {
 public:
  Exchange(Request::Impl& request, std::string body, boost::optional<Duration> const& wait_limit)
      : _request(request), _config(request.configuration), _body(std::move(body)) {
    auto timeout = _config.timeout;
    // The shorter of the configured time and the waiter's own limit counts: 30 seconds configured
    // and a wait of 5 give 5. When one is unbounded, the other is in force.
    if (ravlo::detail::bounded(wait_limit) && (!ravlo::detail::bounded(timeout) || *wait_limit < timeout))
      timeout = *wait_limit;
    _timeout = timeout;
    if (ravlo::detail::bounded(timeout))
      _deadline = std::chrono::steady_clock::now() + ravlo::detail::to_chrono(timeout);
  }

  void run() {
    auto const& proxy = _config.proxy;
    _proxied = proxy && proxy->enabled();
    if (_proxied && proxy->type != network::ProxyType::HTTP)
      throw RequestError(
          vesk::sprintf("%s: %s proxies are not supported, only HTTP ones", _request.url_text, proxy->type));
    _connect_host = _proxied ? proxy->host : _request.url.host;
    _connect_port = _proxied ? proxy->port : _request.url.port;
    if (!_connect_host.empty() && _connect_host.front() == '[')
      _connect_host = _connect_host.substr(1, _connect_host.size() - 2);
    // Names the place we really connect to, so requests to different hosts through one proxy share
    // its idle connections.
    _key = _connect_host + ":" + std::to_string(_connect_port);
    _build();

    auto& pool = *ravlo::detail::require_thread("http request").scheduler->pool;
    if (_config.keep_alive) {
      if (auto reused = pool.take(_key)) {
        try {
          // A ConnectionLost from here falls through to a new connection. _exchange makes a fresh
          // serializer and parser each time, so the message built above can be sent again
          // unchanged.
          _exchange(*reused, true);
          _finish(pool, std::move(*reused));
          return;
        } catch (request_parts::ConnectionLost const&) {
          // The server dropped the idle connection as we used it: one more try on a new one.
        }
      }
    }
    auto socket = _connect();
    try {
      _exchange(socket, false);
    } catch (request_parts::ConnectionLost const&) {
      throw RequestError(
          vesk::sprintf("%s %s: connection closed without an answer", _request.method, _request.url_text));
    }
    _finish(pool, std::move(socket));
  }

 private:
  void _build() {
    auto const& url = _request.url;
    std::string target = url.target;
    // A proxy needs the absolute form of the target to know where to forward; the port is written
    // even when the URL left it out.
    if (_proxied) target = "http://" + url.host + ":" + std::to_string(url.port) + url.target;
    _message = {request_parts::verb_of(_request.method), target, _config.version == 0 ? 10 : 11};
    _message.set(beast::http::field::host,
                 url.explicit_port ? url.host + ":" + std::to_string(url.port) : url.host);
    if (!_request.content_type.empty()) _message.set(beast::http::field::content_type, _request.content_type);
    if (_proxied && !_config.proxy->username.empty())
      _message.set(beast::http::field::proxy_authorization,
                   "Basic " + request_parts::base64(_config.proxy->username + ":" + _config.proxy->password));
    // set replaces a field of the same name, so a configured header wins over those above. The
    // keep-alive setting is applied after it, and prepare_payload must follow the body, whose size
    // it reads.
    for (auto const& [name, value] : _config.headers) _message.set(name, value);
    _message.body() = _body;
    _message.keep_alive(_config.keep_alive);
    _message.prepare_payload();
  }

  // The limit of the next step, or a time-out failure when the whole time is up.
  boost::optional<Duration> _step(bool& stall_bound) {
    // Picks the nearer of the total deadline and the stall limit and tells the caller which it
    // was. With 30 seconds left and a stall limit of 10, the step gets 10 and stall_bound is true;
    // with 3 left it gets 3 and false. Each step restarts the stall limit, but the deadline stays
    // fixed.
    stall_bound = false;
    boost::optional<Duration> limit;
    if (_deadline) {
      auto const micros =
          std::chrono::duration_cast<std::chrono::microseconds>(*_deadline - std::chrono::steady_clock::now())
              .count();
      if (micros <= 0) throw _timed_out(false);
      limit = boost::posix_time::microseconds(micros);
    }
    if (_config.stall_timeout && ravlo::detail::bounded(_config.stall_timeout) &&
        (!limit || *_config.stall_timeout < *limit)) {
      limit = *_config.stall_timeout;
      stall_bound = true;
    }
    return limit;
  }

  RequestError _timed_out(bool stalled) const {
    if (stalled)
      return RequestError(vesk::sprintf("%s %s: no progress within %s", _request.method, _request.url_text,
                                        *_config.stall_timeout));
    return RequestError(
        vesk::sprintf("%s %s: no answer within %s", _request.method, _request.url_text, _timeout));
  }

  template <typename Start>
  ravlo::detail::IoResult _io(Start start) {
    bool stall_bound = false;
    auto const limit = _step(stall_bound);
    auto outcome = ravlo::detail::io_wait(start, limit);
    if (outcome.timed_out) throw _timed_out(stall_bound);
    return outcome;
  }

  tcp::socket _connect() {
    auto& io = ravlo::detail::require_thread("http request").scheduler->io;
    network::Endpoint endpoint;
    try {
      bool stall_bound = false;
      auto const limit = _step(stall_bound);
      endpoint = network::detail_resolve(_connect_host, std::to_string(_connect_port), true, limit);
    } catch (network::TimeOut const&) {
      throw _timed_out(false);
    } catch (network::Exception const& error) {
      throw RequestError(vesk::sprintf("%s %s: %s", _request.method, _request.url_text, error.what()));
    }
    tcp::socket socket(io);
    auto outcome = _io([&](asio::cancellation_slot slot, ravlo::detail::IoHandler handler) {
      socket.async_connect(
          endpoint,
          asio::bind_cancellation_slot(
              slot, [handler = std::move(handler)](boost::system::error_code error) { handler(error, 0); }));
    });
    if (outcome.error)
      throw RequestError(vesk::sprintf("%s %s: unable to connect to %s: %s", _request.method,
                                       _request.url_text, endpoint, outcome.error.message()));
    socket.set_option(tcp::no_delay(true));
    return socket;
  }

  // Writes the request and reads the answer into _parser, where _finish picks it up. On a pooled
  // connection it may throw ConnectionLost, which asks run() for a new one.
  void _exchange(tcp::socket& socket, bool reused) {
    beast::http::serializer<true, beast::http::string_body> serializer(_message);
    // A request nearly always fits the socket's send buffer: try to write it at once, and
    // wait for the socket only when it is full.
    boost::system::error_code ignored;
    // In blocking mode a full send buffer would make write_some hold up the scheduler's thread,
    // and its other coroutines with it.
    if (!socket.non_blocking())  // a pooled connection is already
      socket.non_blocking(true, ignored);
    // A server that dropped a kept-alive connection may have read and applied whatever reached
    // it, so only a request of which nothing was sent, or an idempotent one, is sent again.
    bool const may_retry = reused && request_parts::idempotent(_request.method);
    std::size_t written = 0;
    while (!serializer.is_done()) {
      ravlo::detail::IoResult outcome;
      outcome.size = beast::http::write_some(socket, serializer, outcome.error);
      if (outcome.error == asio::error::would_block) {
        outcome = _io([&](asio::cancellation_slot slot, ravlo::detail::IoHandler handler) {
          beast::http::async_write_some(socket, serializer,
                                        asio::bind_cancellation_slot(slot, std::move(handler)));
        });
      }
      written += outcome.size;
      if (outcome.error) {
        if (may_retry || (reused && written == 0)) throw request_parts::ConnectionLost();
        throw RequestError(vesk::sprintf("%s %s: unable to send: %s", _request.method, _request.url_text,
                                         outcome.error.message()));
      }
    }
    _parser.emplace();
    _parser->body_limit(request_parts::body_limit);
    // The answer to HEAD may state a Content-Length but carries no body; without skip the parser
    // would wait for one.
    if (_request.method == Method::HEAD) _parser->skip(true);
    beast::flat_buffer buffer;
    bool received = false;
    while (!_parser->is_done()) {
      auto outcome = _io([&](asio::cancellation_slot slot, ravlo::detail::IoHandler handler) {
        beast::http::async_read_some(socket, buffer, *_parser,
                                     asio::bind_cancellation_slot(slot, std::move(handler)));
      });
      if (outcome.error) {
        // Once part of the answer has come, a failure is final. A POST gets no second try here
        // even if nothing came back, as it has already been sent in full.
        if (!received && may_retry &&
            (outcome.error == beast::http::error::end_of_stream ||
             outcome.error == asio::error::connection_reset))
          throw request_parts::ConnectionLost();
        throw RequestError(vesk::sprintf("%s %s: unable to read the answer: %s", _request.method,
                                         _request.url_text, outcome.error.message()));
      }
      received = received || outcome.size > 0;
    }
  }

  void _finish(detail::ConnectionPool& pool, tcp::socket socket) {
    auto& response = _parser->get();
    auto const status = static_cast<StatusCode>(response.result_int());
    // Status and body are stored before the status check, so they can be read even when an
    // unexpected status makes the request fail.
    _request.status = status;
    _request.response_body = std::move(response.body());
    // The answer has been read to its end, so the connection can serve again even if the status is
    // refused below. A socket not given to the pool closes on return.
    if (_config.keep_alive && response.keep_alive()) pool.give(_key, std::move(socket));
    if (status != _config.expected_status)
      throw RequestError(vesk::sprintf("%s %s: the answer is %s, not %s", _request.method, _request.url_text,
                                       status, _config.expected_status),
                         status);
  }

  Request::Impl& _request;
  Request::Configuration const& _config;
  std::string _body;
  Duration _timeout;
  boost::optional<std::chrono::steady_clock::time_point> _deadline;
  bool _proxied = false;
  std::string _connect_host;
  std::uint16_t _connect_port = 0;
  std::string _key;
  beast::http::request<beast::http::string_body> _message;
  boost::optional<beast::http::response_parser<beast::http::string_body>> _parser;
};

}  // namespace

// The first waiter performs the request itself; later ones queue until it is done. For the first,
// `limit` can shorten the whole exchange, and running out of time throws RequestError. A queued
// waiter whose limit passes gets false and the request goes on.
bool Request::_wait(boost::optional<Duration> const& limit, bool interruptible) {
  if (_impl->state == Impl::State::running) {
    if (!_waiters.wait([this] { return _impl->state == Impl::State::done; }, limit, interruptible))
      return false;
  }
  if (_impl->state == Impl::State::done) {
    if (_impl->failure) std::rethrow_exception(_impl->failure);
    return true;
  }
  _impl->state = Impl::State::running;
  // Runs on success and failure alike; without it, queued waiters would stay suspended. During an
  // exception the catch block stores `failure` before unwinding reaches this destructor, so the
  // waiters it wakes find it set.
  struct Done {
    Request& request;
    ~Done() {
      request._impl->state = Impl::State::done;
      request._notify();
    }
  } done{*this};
  try {
    Exchange(*_impl, _body.str(), limit).run();
  } catch (RequestError const&) {
    _impl->failure = std::current_exception();
    throw;
  } catch (...) {
    // Terminate or Timeout is meant for this thread alone: it is rethrown here, while other
    // waiters get a RequestError in its place.
    _impl->failure = std::make_exception_ptr(
        RequestError(vesk::sprintf("%s %s: interrupted", _impl->method, _impl->url_text)));
    throw;
  }
  return true;
}

}  // namespace ravlo::http
