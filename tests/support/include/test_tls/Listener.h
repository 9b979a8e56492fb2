#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace test_tls {

// Accepts TCP connections on 127.0.0.1 (an ephemeral port) on its own OS thread and hands each to
// a handler on a thread of its own. It stops by itself when its lifetime is over, after at most
// max_connections connections, or when stop() is called (which also cuts every open connection).
class Listener {
 public:
  using Handler = std::function<void(int fd)>;

  Listener(Handler handler, std::chrono::milliseconds lifetime, int max_connections);
  Listener(Listener const&) = delete;
  Listener& operator=(Listener const&) = delete;
  ~Listener();

  std::uint16_t port() const { return _port; }
  int connections() const { return _accepted.load(); }
  bool stopping() const { return _stop.load(); }

  // Waits until stop() is called or the lifetime is over, or at most `limit`; returns whether it
  // is stopping.
  bool wait_stop(std::chrono::milliseconds limit);
  void stop();

 private:
  void _accept_loop();

  Handler _handler;
  std::chrono::steady_clock::time_point _end;
  int _max_connections;
  int _fd = -1;
  std::uint16_t _port = 0;
  std::atomic<bool> _stop{false};
  std::atomic<int> _accepted{0};
  std::mutex _mutex;
  std::condition_variable _stopped;
  std::vector<int> _open;
  std::vector<std::thread> _threads;
  std::thread _acceptor;
};

}  // namespace test_tls
