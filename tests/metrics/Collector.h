#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pelorin::metrics::testing {

// One request as the collector received it.
struct Received {
  std::string method;
  std::string target;
  std::string version;                         // "1.1" or "1.0"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int connection = 0;  // which accepted connection carried it, counting from 0
  std::chrono::steady_clock::time_point at;

  std::string header(std::string const& name) const;
  // The body parsed as one JSON object; throws when it is not one.
  boost::json::object json() const;
};

// How the collector answers one request.
struct Answer {
  unsigned status = 200;
  std::chrono::milliseconds delay{0};  // before the answer is written
  bool held = false;                   // answer only once release() is called
  bool reset = false;                  // no answer: the connection ends with a reset at once
};

// A loopback HTTP/1.1 server that records every request it is sent. It runs plain Asio and
// Beast on an OS thread of its own, listens on 127.0.0.1 only, accepts a bounded number of
// connections and closes itself after `lifetime`, so a stuck test cannot leave it behind.
class Collector {
 public:
  using Policy = std::function<Answer(Received const&)>;

  explicit Collector(Policy policy = {}, std::chrono::seconds lifetime = std::chrono::seconds(60));
  ~Collector();
  Collector(Collector const&) = delete;
  Collector& operator=(Collector const&) = delete;

  unsigned short port() const { return _port; }
  std::vector<Received> requests() const;
  std::size_t count() const;
  int connections() const;

  // Waits until at least `n` requests have arrived; false when `limit` passed first.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Answers every held request, and those held later too.
  void release();
  // Forgets the requests recorded so far (long runs such as benchmarks).
  void clear();

  static constexpr int max_connections = 256;

 private:
  struct Impl;
  void _record(Received&& received);
  Answer _answer(Received const& received) const;

  Policy _policy;
  mutable std::mutex _mutex;
  mutable std::condition_variable _arrived;
  std::vector<Received> _requests;
  int _connections = 0;
  unsigned short _port = 0;
  std::unique_ptr<Impl> _impl;
  std::thread _thread;
};

}  // namespace pelorin::metrics::testing
