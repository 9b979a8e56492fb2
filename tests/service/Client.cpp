/*
 * Drives a TLS connection to the service one blocking step at a time. Each asynchronous step goes
 * through run(), which sets a new time limit, runs the io_context until the step is done and
 * returns its error. connect() must come first, because the other calls work on the stream it
 * opened. Bytes read beyond one answer stay in _buffer for the next receive, so answers on a kept
 * connection follow one another.
 */
#include "Client.h"

#include <test_tls/Certificate.h>

#include <optional>

namespace service_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

// Far beyond any step on a loaded machine: a bound for a hung test.
constexpr auto step_limit = std::chrono::seconds(30);

}  // namespace

Client::Client() { _tls.set_verify_mode(asio::ssl::verify_none); }

template <class Operation>
error_code Client::run(Operation operation) {
  // Stays empty if the io_context runs out of work without calling the handler; the caller then
  // gets operation_aborted.
  std::optional<error_code> result;
  beast::get_lowest_layer(_stream).expires_after(step_limit);
  operation([&result](error_code error, auto&&...) { result = error; });
  // An io_context that has run out of work stays stopped, and without this the next run() would
  // return at once.
  _io.restart();
  _io.run();
  return result.value_or(asio::error::operation_aborted);
}

error_code Client::connect(unsigned short port, std::string const& from) {
  asio::ip::tcp::endpoint const service(asio::ip::make_address("127.0.0.1"), port);
  if (!from.empty()) {
    auto& socket = beast::get_lowest_layer(_stream).socket();
    error_code error;
    socket.open(asio::ip::tcp::v4(), error);
    // Binding has to come before connecting; port 0 lets the system choose a free one.
    if (!error) socket.bind({asio::ip::make_address(from), 0}, error);
    if (error) return error;
  }
  if (auto error = run([&](auto done) { beast::get_lowest_layer(_stream).async_connect(service, done); }))
    return error;
  return run([&](auto done) { _stream.async_handshake(asio::ssl::stream_base::client, done); });
}

std::string Client::presented_fingerprint() {
  X509* certificate = SSL_get1_peer_certificate(_stream.native_handle());
  if (certificate == nullptr) return {};
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free below.
  int const size = i2d_X509(certificate, &der);
  X509_free(certificate);
  test_tls::Certificate presented{
      {}, {}, std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(size))};
  OPENSSL_free(der);
  std::string text;
  char const* const hex = "0123456789ABCDEF";
  for (unsigned char byte : presented.fingerprint()) {
    if (!text.empty()) text += ':';
    // High half first: the byte 0xA3 becomes "A3", with a colon before it unless it is the first.
    text += hex[byte >> 4];
    text += hex[byte & 0xf];
  }
  return text;
}

error_code Client::send(std::string const& bytes) {
  return run([&](auto done) { asio::async_write(_stream, asio::buffer(bytes), done); });
}

error_code Client::receive(Response& response) {
  response = {};
  return run([&](auto done) { http::async_read(_stream, _buffer, response, done); });
}

error_code Client::receive_head(Response& response) {
  http::response_parser<http::string_body> parser;
  // Must be set before reading: the parser would otherwise wait for the body that the header's
  // length announces and that never comes after HEAD.
  parser.skip(true);
  error_code const error = run([&](auto done) { http::async_read(_stream, _buffer, parser, done); });
  response = parser.release();
  return error;
}

error_code Client::request(std::string const& method, std::string const& target, Response& response) {
  if (auto error = send(request_text(method, target))) return error;
  return receive(response);
}

bool Client::closed_by_service() {
  char bytes[256];
  // Any error ends the loop, and all but the time limit count as closed, a cut without TLS's close
  // included.
  error_code error;
  while (!error) error = run([&](auto done) { _stream.async_read_some(asio::buffer(bytes), done); });
  return error != beast::error::timeout;
}

boost::system::error_code Client::end_sending() {
  error_code error;
  beast::get_lowest_layer(_stream).socket().shutdown(asio::ip::tcp::socket::shutdown_send, error);
  return error;
}

std::string request_text(std::string const& method, std::string const& target,
                         std::string const& more_headers) {
  // Each line in more_headers must bring its own "\r\n"; the last one here is the empty line that
  // ends the header.
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pelorin-Device: test-device\r\n" +
         more_headers + "\r\n";
}

}  // namespace service_test
