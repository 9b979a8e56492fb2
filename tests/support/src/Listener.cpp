/*
 * Runs a small TCP server for tests on a loopback port that the kernel picks. One thread accepts,
 * and an accepted connection gets a thread that runs the handler and then closes the socket, so a
 * handler must not close it. _mutex guards _open and _threads. stop() shuts down the sockets in
 * _open so that blocked handlers wake; the destructor then joins the acceptor before the
 * connections' threads, as the acceptor may still add one.
 */
#include <test_tls/Listener.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace test_tls {

Listener::Listener(Handler handler, std::chrono::milliseconds lifetime, int max_connections)
    : _handler(std::move(handler)),
      _end(std::chrono::steady_clock::now() + lifetime),
      _max_connections(max_connections) {
  // A client that hangs up must not end the test program through a write to its socket.
  std::signal(SIGPIPE, SIG_IGN);
  _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(_fd, 16) != 0 || ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("unable to listen on the loopback address");
  _port = ntohs(address.sin_port);
  _acceptor = std::thread([this] { _accept_loop(); });
}

Listener::~Listener() {
  stop();
  _acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(_mutex);
    // Moved out under the lock but joined outside it: each thread takes _mutex to close its
    // socket, so joining with the lock held would deadlock.
    threads.swap(_threads);
  }
  for (auto& thread : threads) thread.join();
  ::close(_fd);
}

void Listener::_accept_loop() {
  while (!_stop && std::chrono::steady_clock::now() < _end && _accepted < _max_connections) {
    pollfd ready{_fd, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    int const fd = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++_accepted;
    std::lock_guard lock(_mutex);
    // stop() may have run since the accept. It could not find this socket in _open, so it is
    // closed here.
    if (_stop) {
      ::close(fd);
      break;
    }
    _open.push_back(fd);
    _threads.emplace_back([this, fd] {
      _handler(fd);
      // Erased and closed under one lock, so that stop() cannot shut down a number already given
      // to another socket.
      std::lock_guard lock(_mutex);
      _open.erase(std::remove(_open.begin(), _open.end(), fd), _open.end());
      ::close(fd);
    });
  }
  // Past its lifetime the server ends every connection too.
  if (!_stop && std::chrono::steady_clock::now() >= _end) stop();
}

// Returns true once stopped or past the lifetime, false if only `limit` has passed.
bool Listener::wait_stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(_mutex);
  auto const until = std::min(_end, std::chrono::steady_clock::now() + limit);
  _stopped.wait_until(lock, until, [this] { return _stop.load(); });
  return _stop || std::chrono::steady_clock::now() >= _end;
}

void Listener::stop() {
  std::lock_guard lock(_mutex);
  _stop = true;
  for (int fd : _open) ::shutdown(fd, SHUT_RDWR);
  _stopped.notify_all();
}

}  // namespace test_tls
