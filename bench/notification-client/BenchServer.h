#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelkor_bench {

// A loopback notification server for the benchmarks (OpenSSL on a plain socket, its own OS thread,
// one connection at a time): it answers the probe and the authentication, then writes one batch
// of lines each time it is asked to. It stops at destruction or after its lifetime.
class BenchServer {
 public:
  explicit BenchServer(std::string batch);
  ~BenchServer();

  std::uint16_t port() const { return _port; }
  std::vector<unsigned char> const& fingerprint() const { return _fingerprint; }

  // Asks for one more batch on the current connection.
  void request_batch();

 private:
  void _run();
  void _serve(void* ssl);

  std::string _batch;
  void* _context = nullptr;
  std::vector<unsigned char> _fingerprint;
  int _listener = -1;
  std::uint16_t _port = 0;
  std::mutex _mutex;
  std::condition_variable _wake;
  int _requested = 0;
  bool _stop = false;
  std::thread _thread;
};

}  // namespace zelkor_bench
