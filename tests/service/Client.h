#pragma once

// A test's client of the service: Boost.Beast over an Asio TLS stream on loopback, every step
// bounded in time (a step that takes too long ends with beast::error::timeout).

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <string>

namespace service_test {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

class Client {
 public:
  Client();
  Client(Client const&) = delete;
  Client& operator=(Client const&) = delete;

  // Connects to 127.0.0.1:port and shakes hands; the certificate is checked by the test, not here.
  // `from`, when given, is the loopback address to connect from (127.0.0.2, ...): a client of its
  // own address.
  boost::system::error_code connect(unsigned short port, std::string const& from = {});
  // The SHA-256 of the certificate the service presented, in the form the service prints.
  std::string presented_fingerprint();

  // Sends bytes as they are.
  boost::system::error_code send(std::string const& bytes);
  boost::system::error_code receive(Response& response);
  // The answer to a HEAD request: its header alone, whatever length it announces.
  boost::system::error_code receive_head(Response& response);
  // A whole request and its answer, on this connection.
  boost::system::error_code request(std::string const& method, std::string const& target, Response& response);
  // Ends the connection's sending side without TLS's close (a client gone midway): the service
  // reads what was sent, then finds the connection cut.
  boost::system::error_code end_sending();
  // Reads (and drops) what comes until the service ends the connection; says whether it did
  // (rather than the time limit of one read).
  bool closed_by_service();

 private:
  template <class Operation>
  boost::system::error_code run(Operation operation);

  boost::asio::io_context _io;
  boost::asio::ssl::context _tls{boost::asio::ssl::context::tls_client};
  boost::beast::ssl_stream<boost::beast::tcp_stream> _stream{_io, _tls};
  boost::beast::flat_buffer _buffer;
};

// A request's text with the headers every case shares.
std::string request_text(std::string const& method, std::string const& target,
                         std::string const& more_headers = {});

}  // namespace service_test
