/*
 * Serves HTTP/1.1 on loopback for tests, and builds a forwarding proxy on the same server. The
 * listener calls _serve on a thread for each connection, which reads requests in a loop, records
 * each one, asks the handler for a reply and carries it out. The proxy is a handler too: it checks
 * the credentials, then repeats the request to its target over a new connection. Handlers can run
 * on several threads at once, and the mutex guards only the recorded list.
 */
#include <test_tls/HttpServer.h>

#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/http.hpp>

namespace test_tls {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

HttpServer::HttpServer(Handler handler, std::chrono::milliseconds lifetime) : _handler(std::move(handler)) {
  _listener = std::make_unique<Listener>([this](int fd) { _serve(fd, ++_numbered); }, lifetime, 512);
}

// The listener goes first, while the mutex and the list its connections use still exist.
HttpServer::~HttpServer() { _listener.reset(); }

std::vector<HttpExchange> HttpServer::exchanges() const {
  std::lock_guard lock(_mutex);
  return _exchanges;
}

void HttpServer::_serve(int fd, int connection) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  // The socket closes the descriptor it is given, so it gets a duplicate and the listener's own
  // stays valid.
  socket.assign(tcp::v4(), ::dup(fd), error);
  if (error) return;
  // Kept across requests: a read may take in the start of the next one.
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    http::read(socket, buffer, request, error);
    if (error) return;
    HttpExchange exchange;
    exchange.method = std::string(request.method_string());
    exchange.target = std::string(request.target());
    for (auto const& field : request) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A header sent twice keeps its last value.
      exchange.headers[name] = std::string(field.value());
    }
    exchange.body = request.body();
    exchange.connection = connection;
    {
      // Recorded before the reply, so a client that has its answer finds its request in
      // exchanges(). The lock ends before the handler runs, which may therefore call exchanges()
      // itself.
      std::lock_guard lock(_mutex);
      _exchanges.push_back(exchange);
    }
    HttpReply reply = _handler ? _handler(exchange) : HttpReply{};
    if (!reply.answer && reply.reset) {
      // Closing with a zero linger time sends a reset in place of the orderly end.
      socket.set_option(asio::socket_base::linger(true, 0), error);
      return;
    }
    if (!reply.answer) {
      // Keeps the client waiting until it gives up or the server stops.
      http::read(socket, buffer, request, error);
      return;
    }
    // The delay is waited on the listener, so stopping the server cuts it short and no answer is
    // sent.
    if (reply.delay.count() > 0 && _listener->wait_stop(reply.delay)) return;
    http::response<http::string_body> response{http::int_to_status(reply.status), request.version()};
    response.body() = reply.body;
    response.keep_alive(request.keep_alive() && !reply.close);
    response.prepare_payload();
    http::write(socket, response, error);
    if (error || !response.keep_alive()) return;
  }
}

namespace {

std::string base64(std::string const& text) {
  std::string out(beast::detail::base64::encoded_size(text.size()), '\0');
  out.resize(beast::detail::base64::encode(out.data(), text.data(), text.size()));
  return out;
}

}  // namespace

HttpProxy::HttpProxy(std::string username, std::string password) {
  if (!username.empty()) _expected_authorization = "Basic " + base64(username + ":" + password);
  // Made last, since requests can arrive from here on and _forward reads the expected credentials.
  _server = std::make_unique<HttpServer>([this](HttpExchange const& exchange) { return _forward(exchange); });
}

HttpReply HttpProxy::_forward(HttpExchange const& exchange) {
  if (!_expected_authorization.empty()) {
    auto found = exchange.headers.find("proxy-authorization");
    if (found == exchange.headers.end() || found->second != _expected_authorization)
      return {407, "proxy authentication required"};
  }
  // "http://127.0.0.1:port/path": loopback targets only.
  std::string const prefix = "http://127.0.0.1:";
  if (exchange.target.rfind(prefix, 0) != 0) return {400, "the test proxy forwards to 127.0.0.1 only"};
  auto const rest = exchange.target.substr(prefix.size());
  auto const slash = rest.find('/');
  auto const port = rest.substr(0, slash);
  auto const path = slash == std::string::npos ? std::string("/") : rest.substr(slash);

  asio::io_context io;
  tcp::socket upstream(io);
  boost::system::error_code error;
  upstream.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(port))}, error);
  if (error) return {502, "unable to reach the target"};
  http::request<http::string_body> request{http::string_to_verb(exchange.method), path, 11};
  // The credentials are meant for the proxy alone, and the connection header describes the
  // client's connection, not this one.
  for (auto const& [name, value] : exchange.headers)
    if (name != "proxy-authorization" && name != "connection") request.set(name, value);
  request.body() = exchange.body;
  request.keep_alive(false);
  request.prepare_payload();
  http::write(upstream, request, error);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  if (!error) http::read(upstream, buffer, response, error);
  if (error) return {502, "the target did not answer"};
  // Only the status and body go back; the target's own headers are dropped.
  return {response.result_int(), response.body()};
}

}  // namespace test_tls
