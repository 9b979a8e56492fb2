#pragma once

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/optional.hpp>

namespace ravlo::http::detail {

// The idle keep-alive connections of one scheduler, by the place they lead to ("host:port" of the
// server or of the proxy). A connection waits here at most idle_limit, and one that its peer
// closed meanwhile is dropped when it is taken.
class ConnectionPool {
 public:
  explicit ConnectionPool(boost::asio::io_context& io) : _io(io) {}

  boost::optional<boost::asio::ip::tcp::socket> take(std::string const& key);
  void give(std::string const& key, boost::asio::ip::tcp::socket socket);

  static constexpr std::size_t per_place = 8;
  static constexpr std::chrono::seconds idle_limit{30};

 private:
  struct Idle {
    boost::asio::ip::tcp::socket socket;
    std::chrono::steady_clock::time_point since;
  };
  boost::asio::io_context& _io;
  std::unordered_map<std::string, std::vector<Idle>> _idle;
};

}  // namespace ravlo::http::detail
