#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <test_tls/Listener.h>

namespace test_tls {

// A request as the server received it; header names in lower case.
struct HttpExchange {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;
  std::string body;
  int connection = 0;  // the number of the connection it came on, from 1
};

// How the server answers: a status and body after a delay, or no answer at all (the connection
// stays open until the client gives up, or is reset at once), and whether it closes the
// connection afterwards.
struct HttpReply {
  unsigned status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool answer = true;
  bool close = false;
  bool reset = false;  // with no answer: the connection ends with a reset right away
};

// A loopback HTTP/1.1 server (Beast, synchronous, on its own threads) with keep-alive. Every
// request is recorded and answered by the handler (200 with an empty body without one).
class HttpServer {
 public:
  using Handler = std::function<HttpReply(HttpExchange const&)>;

  explicit HttpServer(Handler handler = {}, std::chrono::milliseconds lifetime = std::chrono::seconds(20));
  ~HttpServer();

  std::uint16_t port() const { return _listener->port(); }
  int connections() const { return _listener->connections(); }
  std::vector<HttpExchange> exchanges() const;
  void stop() { _listener->stop(); }

 private:
  void _serve(int fd, int connection);

  Handler _handler;
  mutable std::mutex _mutex;
  std::vector<HttpExchange> _exchanges;
  std::atomic<int> _numbered{0};
  std::unique_ptr<Listener> _listener;
};

// A loopback forwarding HTTP proxy: takes absolute-form requests ("http://127.0.0.1:port/path"),
// checks Basic authentication when it has a user name (407 otherwise), and forwards them to the
// target, which must be a loopback address. It records what it received, as HttpServer does.
class HttpProxy {
 public:
  explicit HttpProxy(std::string username = {}, std::string password = {});

  std::uint16_t port() const { return _server->port(); }
  std::vector<HttpExchange> exchanges() const { return _server->exchanges(); }

 private:
  HttpReply _forward(HttpExchange const& exchange);

  std::string _expected_authorization;
  std::unique_ptr<HttpServer> _server;
};

}  // namespace test_tls
