// HTTPS/1.1 to the service: each request runs its steps on the connection's own io_context on the
// calling thread, a new connection's steps bounded by the connect deadline, an exchange's by the
// idle one. Nothing here logs: headers and bodies carry sessions and passwords.

#include "Https.h"

#include "Database.h"

#include <vorn/status.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace vorn::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024 * 1024;
// Idle connections kept for later requests; more requests at once simply connect anew.
constexpr std::size_t kIdleConnections = 4;

[[noreturn]] void unavailable(std::string const& what) { throw Failure(status::service_unavailable, what); }

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

unsigned hex_value(char c) {
  return static_cast<unsigned>(c <= '9' ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
}

std::optional<std::vector<unsigned char>> parse_fingerprint(std::string const& text) {
  bool const separated = text.size() == 32 * 3 - 1;
  if (!separated && text.size() != 64) return std::nullopt;
  std::vector<unsigned char> digest;
  for (std::size_t i = 0; i < text.size(); i += separated ? 3 : 2) {
    if (!is_hex(text[i]) || !is_hex(text[i + 1])) return std::nullopt;
    if (separated && i + 2 < text.size() && text[i + 2] != ':') return std::nullopt;
    digest.push_back(static_cast<unsigned char>(hex_value(text[i]) << 4 | hex_value(text[i + 1])));
  }
  return digest;
}

// A DNS name: labels of letters, digits and inner hyphens; a name of digits and dots only must be an
// IPv4 address.
bool is_host_name(std::string const& host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.find_first_not_of("0123456789.") == std::string::npos) {
    error_code error;
    asio::ip::make_address_v4(host, error);
    return !error;
  }
  std::size_t start = 0;
  for (;;) {
    auto const end = std::min(host.find('.', start), host.size());
    auto const label = std::string_view(host).substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char const c : label)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (end == host.size()) return true;
    start = end + 1;
  }
}

std::vector<unsigned char> certificate_digest(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (!certificate || X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return {};
  return {digest, digest + size};
}

std::string milliseconds_text(std::chrono::milliseconds timeout) {
  return std::to_string(timeout.count()) + " ms";
}

}  // namespace

// One TLS connection with everything its operations run on.
struct HttpsConnection {
  using Clock = std::chrono::steady_clock;

  HttpsConnection(ssl::context& context, std::uint64_t generation)
      : stream(io, context), generation(generation) {}

  // Runs the operation `start` begins to its end on the calling thread. Without `idle`, until
  // `deadline` at the latest; with it, until nothing moved on the connection for that long: nothing
  // arrived from the service and it acknowledged nothing sent, as the kernel counts (so what the
  // service has not yet acknowledged of a large body sent does not count as moved). Then the
  // socket is closed, which ends the operation, and it fails with a timeout. The thread wakes only
  // when a bound may have passed, rather than a timer set again for each read or write of the
  // socket (a large body is hundreds of them).
  template <class Start>
  error_code run(Start start) {
    error_code result = asio::error::operation_aborted;
    start([&result](error_code error, auto&&...) { result = error; });
    io.restart();
    auto const began = Clock::now();
    for (auto until = bound(began);;) {
      io.run_until(until);
      if (io.stopped()) return result;
      until = bound(began);
      if (until <= Clock::now()) break;
    }
    error_code ignored;
    stream.next_layer().close(ignored);
    io.restart();
    io.run();
    return beast::error::timeout;
  }

  // The moment the operation begun at `began` runs out of time, as things stand.
  Clock::time_point bound(Clock::time_point began) {
    if (idle == std::chrono::milliseconds::zero()) return deadline;
    tcp_info info{};
    socklen_t size = sizeof info;
    auto last_moved = began;
    if (::getsockopt(stream.next_layer().native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0) {
      auto const quiet =
          std::chrono::milliseconds(std::min(info.tcpi_last_data_recv, info.tcpi_last_ack_recv));
      last_moved = std::max(began, std::chrono::time_point_cast<Clock::duration>(Clock::now() - quiet));
    }
    return last_moved + idle;
  }

  asio::io_context io;
  ssl::stream<tcp::socket> stream;
  Clock::time_point deadline;
  std::chrono::milliseconds idle{0};  // zero: the operations end at the deadline
  beast::flat_buffer buffer;
  std::vector<unsigned char> presented;  // the leaf certificate's digest, once the handshake saw it
  bool refused = false;                  // the verification refused the certificate
  std::uint64_t const generation;        // the client's cuts before it was made
  bool cut = false;                      // the client cut it (on its own thread)
};

namespace {

// Host names are looked up by Asio's resolver on a context of the lookups' own, shared by every
// lookup of the process: its one thread hands the results on, and Asio's resolver runs the
// lookups on one thread of its own. Each request waits for its lookup until its deadline only, so
// a resolver that hangs holds it no longer, and no thread is made per lookup. Never destroyed:
// a lookup that hangs at the program's exit must not hold the exit.
class Lookups {
 public:
  static Lookups& shared() {
    static Lookups* const lookups = new Lookups;
    return *lookups;
  }

  struct Result {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    error_code error;
    std::vector<tcp::endpoint> endpoints;
  };

  std::shared_ptr<Result> start(std::string const& host, unsigned short port) {
    auto result = std::make_shared<Result>();
    auto resolver = std::make_shared<tcp::resolver>(_io);
    resolver->async_resolve(host, std::to_string(port),
                            tcp::resolver::address_configured | tcp::resolver::numeric_service,
                            [result, resolver](error_code error, tcp::resolver::results_type found) {
                              std::vector<tcp::endpoint> endpoints;
                              for (auto const& entry : found) endpoints.push_back(entry.endpoint());
                              std::lock_guard lock(result->mutex);
                              result->done = true;
                              result->error = error;
                              result->endpoints = std::move(endpoints);
                              result->done_changed.notify_all();
                            });
    return result;
  }

 private:
  Lookups() : _work(asio::make_work_guard(_io)), _thread([this] { _io.run(); }) {}

  asio::io_context _io;
  asio::executor_work_guard<asio::io_context::executor_type> _work;
  std::thread _thread;
};

std::vector<tcp::endpoint> resolve(ServiceAddress const& address,
                                   std::chrono::steady_clock::time_point deadline,
                                   std::chrono::milliseconds timeout) {
  error_code error;
  auto const literal = asio::ip::make_address(address.host, error);
  if (!error) return {tcp::endpoint(literal, address.port)};

  auto const lookup = Lookups::shared().start(address.host, address.port);
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done_changed.wait_until(lock, deadline, [&] { return lookup->done; }))
    unavailable("unable to find the service's host " + address.host + " within " +
                milliseconds_text(timeout));
  if (lookup->error)
    unavailable("unable to find the service's host " + address.host + ": " + lookup->error.message());
  if (lookup->endpoints.empty()) unavailable("the service's host " + address.host + " has no address");
  return lookup->endpoints;
}

enum class Trust { pinned_or_authorities, anything };

std::string refused_message(std::vector<unsigned char> const& presented) {
  return "the service's certificate is not the trusted one (" + fingerprint_text(presented) + ")";
}

std::string cut_message(std::string const& url) {
  return "the exchange with the service at " + url + " was cut short: the network came back";
}

// Makes `connection` a TLS connection to the service within `timeout`.
void open_connection(HttpsConnection& connection, ServiceAddress const& address, Trust trust,
                     std::chrono::milliseconds timeout) {
  auto const deadline = std::chrono::steady_clock::now() + timeout;
  auto const endpoints = resolve(address, deadline, timeout);
  auto& stream = connection.stream;
  auto& socket = stream.next_layer();
  connection.deadline = deadline;
  connection.idle = std::chrono::milliseconds::zero();
  auto const failed = [&](error_code error, char const* step) {
    if (connection.cut) unavailable(cut_message(address.url));
    if (error == beast::error::timeout)
      unavailable("no answer from the service at " + address.url + " within " + milliseconds_text(timeout));
    unavailable(std::string("unable to ") + step + " the service at " + address.url + ": " + error.message());
  };

  if (auto error = connection.run([&](auto handler) { asio::async_connect(socket, endpoints, handler); }))
    failed(error, "reach");
  // A request goes out as several TLS records: without this the last of them waits for the
  // service's delayed acknowledgement of the first (tens of milliseconds a request).
  error_code no_delay_failed;
  socket.set_option(tcp::no_delay(true), no_delay_failed);

  // The name travels in the handshake (SNI); an address never does.
  error_code not_an_address;
  asio::ip::make_address(address.host, not_an_address);
  SSL* ssl = stream.native_handle();
  if (not_an_address && SSL_set_tlsext_host_name(ssl, address.host.c_str()) != 1)
    unavailable("unable to name the service's host " + address.host + " in the handshake");
  stream.set_verify_mode(ssl::verify_peer);
  auto* state = &connection;
  stream.set_verify_callback(
      [state, trust, pin = address.fingerprint, host_check = ssl::host_name_verification(address.host)](
          bool preverified, ssl::verify_context& verify) mutable {
        // Whatever the depth, the chain's first certificate is the one the service presents.
        if (state->presented.empty())
          state->presented = certificate_digest(X509_STORE_CTX_get0_cert(verify.native_handle()));
        bool trusted = true;
        if (trust == Trust::pinned_or_authorities)
          trusted = pin.empty() ? host_check(preverified, verify) : state->presented == pin;
        if (!trusted) state->refused = true;
        return trusted;
      });
  if (auto error =
          connection.run([&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); })) {
    if (state->refused) unavailable(refused_message(state->presented));
    failed(error, "make a secure connection to");
  }
  // The handshake ended with a certificate the verification saw and took; the pin is checked
  // again on the certificate the session holds before a byte of any request goes out.
  auto const held = certificate_digest(SSL_get0_peer_certificate(ssl));
  if (held.empty() || held != state->presented ||
      (trust == Trust::pinned_or_authorities && !address.fingerprint.empty() && held != address.fingerprint))
    unavailable(refused_message(held));
}

std::string host_field(ServiceAddress const& address) {
  std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  if (address.port != 443) host += ":" + std::to_string(address.port);
  return host;
}

// How one exchange on a connection ended.
struct Exchange {
  error_code error;
  bool answered = false;  // some of the answer arrived
  bool keep = false;      // the connection may serve another request
  HttpsResponse response;
};

Exchange exchange(HttpsConnection& connection, http::request<http::span_body<char const>>& request,
                  std::chrono::milliseconds idle, std::string& reuse) {
  Exchange outcome;
  auto& stream = connection.stream;
  connection.idle = idle;
  outcome.error = connection.run([&](auto handler) { http::async_write(stream, request, handler); });
  if (outcome.error) return outcome;

  http::response_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  if (request.method() == http::verb::head) parser.skip(true);
  outcome.error = connection.run(
      [&](auto handler) { http::async_read_header(stream, connection.buffer, parser, handler); });
  outcome.answered = parser.got_some() || connection.buffer.size() > 0;
  if (outcome.error) return outcome;
  auto& message = parser.get();
  std::string body;
  auto const length = parser.content_length();
  if (!parser.is_done() && length && !parser.chunked()) {
    // A body of known length goes straight into its place, without the parser's copy.
    if (*length > kBodyLimit) {
      outcome.error = http::error::body_limit;
      return outcome;
    }
    // Memory already as large is taken as it is (resizing it down writes nothing).
    body = std::move(reuse);
    body.resize(static_cast<std::size_t>(*length));
    auto const buffered = asio::buffer_copy(asio::buffer(body), connection.buffer.data());
    connection.buffer.consume(buffered);
    outcome.error = connection.run([&](auto handler) {
      asio::async_read(stream, asio::buffer(body.data() + buffered, body.size() - buffered), handler);
    });
  } else if (!parser.is_done()) {
    outcome.error =
        connection.run([&](auto handler) { http::async_read(stream, connection.buffer, parser, handler); });
    body = std::move(message.body());
  }
  if (outcome.error) return outcome;
  outcome.response.status = message.result_int();
  outcome.response.content_type = std::string(message[http::field::content_type]);
  outcome.response.retry_after = std::string(message[http::field::retry_after]);
  outcome.response.body = std::move(body);
  outcome.keep = message.keep_alive();
  return outcome;
}

}  // namespace

std::optional<ServiceAddress> parse_service_address(std::string const& url, std::string const& fingerprint,
                                                    std::string& error) {
  static constexpr std::string_view scheme = "https://";
  auto const refuse = [&error](std::string reason) {
    error = std::move(reason);
    return std::nullopt;
  };
  bool const https = url.size() >= scheme.size() &&
                     std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
                       return a == std::tolower(static_cast<unsigned char>(b));
                     });
  if (!https) return refuse("the service's address must start with https://");
  auto authority = std::string_view(url).substr(scheme.size());
  if (!authority.empty() && authority.back() == '/') authority.remove_suffix(1);

  ServiceAddress address;
  address.url = url.substr(0, scheme.size() + authority.size());
  std::optional<std::string_view> port_text;
  if (!authority.empty() && authority.front() == '[') {
    auto const close = authority.find(']');
    if (close == std::string_view::npos) return refuse("the service's IPv6 address has no closing \"]\"");
    address.host = std::string(authority.substr(1, close - 1));
    auto const rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':')
      return refuse("the service's address has more than a host and a port");
    if (!rest.empty()) port_text = rest.substr(1);
    error_code invalid;
    asio::ip::make_address_v6(address.host, invalid);
    // Zone indexes name an interface of one machine: not an address to keep in settings.
    if (invalid || address.host.find('%') != std::string::npos)
      return refuse("\"" + address.host + "\" is not an IPv6 address");
  } else {
    auto const colon = authority.find(':');
    address.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    if (!is_host_name(address.host)) return refuse("the service's address has no valid host name or address");
  }
  if (port_text) {
    bool const digits = !port_text->empty() && port_text->size() <= 5 &&
                        port_text->find_first_not_of("0123456789") == std::string_view::npos;
    auto const port = digits ? std::stoul(std::string(*port_text)) : 0;
    if (port < 1 || port > 65535) return refuse("the service's port must be a number from 1 to 65535");
    address.port = static_cast<uint16_t>(port);
  }
  if (!fingerprint.empty()) {
    auto digest = parse_fingerprint(fingerprint);
    if (!digest)
      return refuse(
          "the certificate's fingerprint must be 64 hexadecimal digits, in pairs separated by \":\" or not");
    address.fingerprint = std::move(*digest);
  }
  return address;
}

std::string fingerprint_text(std::vector<unsigned char> const& fingerprint) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (auto const byte : fingerprint) {
    if (!text.empty()) text += ':';
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

struct HttpsClient::Impl {
  Impl(ServiceAddress address, HttpsDeadlines deadlines)
      : address(std::move(address)), deadlines(deadlines), context(ssl::context::tls_client) {
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    error_code ignored;
    if (this->address.fingerprint.empty()) context.set_default_verify_paths(ignored);
  }

  // An idle connection unless `fresh`, or a new one; in use (cut() reaches it) until given back.
  std::unique_ptr<HttpsConnection> take(bool fresh) {
    std::lock_guard lock(mutex);
    std::unique_ptr<HttpsConnection> connection;
    if (!fresh && !idle.empty()) {
      connection = std::move(idle.back());
      idle.pop_back();
    } else {
      connection = std::make_unique<HttpsConnection>(context, cuts);
    }
    busy.push_back(connection.get());
    return connection;
  }

  // The exchange on `connection` ended; `keep`: cleanly, so that it may serve again unless a cut
  // came meanwhile.
  void give_back(std::unique_ptr<HttpsConnection> connection, bool keep) {
    std::lock_guard lock(mutex);
    std::erase(busy, connection.get());
    if (keep && connection->generation == cuts && idle.size() < kIdleConnections)
      idle.push_back(std::move(connection));
  }

  ServiceAddress const address;
  HttpsDeadlines const deadlines;
  ssl::context context;
  std::mutex mutex;
  // Under the mutex: the connections kept for later, those in use, and the cuts so far.
  std::vector<std::unique_ptr<HttpsConnection>> idle;
  std::vector<HttpsConnection*> busy;
  std::uint64_t cuts = 0;
  std::vector<unsigned char> trusted;  // under the mutex
};

HttpsClient::HttpsClient(ServiceAddress address, HttpsDeadlines deadlines)
    : _impl(std::make_unique<Impl>(std::move(address), deadlines)) {}

void HttpsClient::cut() {
  std::vector<std::unique_ptr<HttpsConnection>> dropped;
  std::lock_guard lock(_impl->mutex);
  ++_impl->cuts;
  dropped.swap(_impl->idle);
  // Each connection in use is closed on its request's thread, which ends the step under way or,
  // between steps, the next; the connection outlives what is posted to its own context.
  for (auto* connection : _impl->busy)
    asio::post(connection->io, [connection] {
      auto& socket = connection->stream.next_layer();
      if (!socket.is_open()) return;  // not yet connected: it connects on the network as it is now
      connection->cut = true;
      error_code ignored;
      socket.close(ignored);
    });
}

HttpsClient::~HttpsClient() = default;

ServiceAddress const& HttpsClient::address() const { return _impl->address; }

std::vector<unsigned char> HttpsClient::trusted_fingerprint() const {
  std::lock_guard lock(_impl->mutex);
  return _impl->trusted;
}

HttpsResponse HttpsClient::request(std::string const& method, std::string const& target,
                                   std::string_view body, std::string const& content_type,
                                   Headers const& headers, std::string reuse) {
  // The body is sent from where it is, never copied into the request.
  http::request<http::span_body<char const>> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, host_field(_impl->address));
  if (!content_type.empty()) request.set(http::field::content_type, content_type);
  for (auto const& [name, value] : headers) request.set(name, value);
  request.body() = {body.data(), body.size()};
  request.content_length(body.size());
  request.keep_alive(true);

  // In use until given back: on every way out, a connection that failed is dropped.
  struct InUse {
    Impl& impl;
    std::unique_ptr<HttpsConnection> connection;
    ~InUse() {
      if (connection) impl.give_back(std::move(connection), false);
    }
  };
  auto const& url = _impl->address.url;
  for (bool fresh = false;; fresh = true) {
    InUse in_use{*_impl, _impl->take(fresh)};
    auto& connection = *in_use.connection;
    bool const reused = !connection.presented.empty();
    if (!reused) {
      open_connection(connection, _impl->address, Trust::pinned_or_authorities, _impl->deadlines.connect);
      std::lock_guard lock(_impl->mutex);
      _impl->trusted = connection.presented;
    }
    auto outcome = exchange(connection, request, _impl->deadlines.idle, reuse);
    if (!outcome.error) {
      _impl->give_back(std::move(in_use.connection), outcome.keep);
      return std::move(outcome.response);
    }
    if (connection.cut) unavailable(cut_message(url));
    // A kept connection the service closed meanwhile fails before any answer: once more, anew.
    if (reused && !outcome.answered && outcome.error != beast::error::timeout) continue;
    if (outcome.error == beast::error::timeout)
      unavailable("no answer from the service at " + url + ": nothing moved for " +
                  milliseconds_text(_impl->deadlines.idle));
    if (outcome.error == http::error::header_limit || outcome.error == http::error::body_limit)
      unavailable("the answer of the service at " + url + " is too large");
    if (outcome.error.category() == http::make_error_code(http::error::bad_version).category() &&
        outcome.error != http::error::end_of_stream && outcome.error != http::error::partial_message)
      unavailable("the answer of the service at " + url + " is not HTTP");
    unavailable("the connection to the service at " + url + " broke: " + outcome.error.message());
  }
}

}  // namespace vorn::detail
