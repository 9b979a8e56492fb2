/*
 * Relays TCP connections between a loopback port and the service, holding each direction to the
 * rate in _rate. The listener runs carry() on a thread per client; it opens a connection to the
 * service and moves the bytes both ways in one poll loop, with a Way for each direction. A Way
 * asks to read only when its pending bytes are written, so a slow receiver holds back the sender.
 */
#include <test_service/ServiceLink.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

namespace test_service {

namespace {

using Clock = std::chrono::steady_clock;

// How long each look at the sockets waits at most: a new rate or the link's end is noticed
// this soon.
constexpr int kLookMs = 50;
constexpr std::size_t kPiece = 64 * 1024;

int connect_to(unsigned short port) {
  int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One way of a connection: what was read from `from` and not yet written to `to`, and how many
// bytes the rate lets it read now (a bucket refilled with time, holding a tenth of a second's
// worth at most).
struct Way {
  int from;
  int to;
  std::string pending;
  bool reading = true;
  double allowance = 0;
  Clock::time_point refilled = Clock::now();

  // At 1,000,000 bytes a second, 50 ms add 50,000, and the bucket stops at 100,000. A rate of 0
  // empties it, so a limit set later starts from nothing.
  void refill(std::size_t rate) {
    auto const now = Clock::now();
    double const seconds = std::chrono::duration<double>(now - refilled).count();
    refilled = now;
    allowance = std::min(allowance + seconds * static_cast<double>(rate), static_cast<double>(rate) / 10);
  }
  // How much it may read now (0: it waits for the bucket).
  std::size_t readable(std::size_t rate) const {
    if (!reading || !pending.empty()) return 0;
    // A rate of 0 means no limit but the piece's size.
    if (rate == 0) return kPiece;
    return std::min<std::size_t>(kPiece, static_cast<std::size_t>(allowance));
  }
};

}  // namespace

ServiceLink::ServiceLink(unsigned short service_port)
    : _service_port(service_port),
      _listener(std::make_unique<test_tls::Listener>([this](int fd) { carry(fd); }, std::chrono::hours(1),
                                                     1 << 20)) {}

// Ends the loops in carry() while _listener can still be read; the listener's own destructor then
// joins their threads.
ServiceLink::~ServiceLink() { _listener->stop(); }

// Closes only the service's socket: the listener closes `client` once this returns, also when the
// service cannot be reached.
void ServiceLink::carry(int client) {
  int const service = connect_to(_service_port);
  if (service < 0) return;
  // One thread serves both directions, so a send to a full socket must not block and hold up the
  // other way.
  for (int fd : {client, service}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  Way ways[2] = {{client, service}, {service, client}};
  bool broken = false;
  while (!broken && !_listener->stopping()) {
    std::size_t const rate = _rate.load();
    pollfd looks[2][2] = {};
    bool done = true;
    for (int i = 0; i < 2; ++i) {
      Way& way = ways[i];
      way.refill(rate);
      // poll reports POLLERR and POLLHUP even when no events are asked for, so a broken connection
      // is noticed while the bucket is empty.
      looks[i][0] = {way.from, static_cast<short>(way.readable(rate) > 0 ? POLLIN : 0), 0};
      looks[i][1] = {way.to, static_cast<short>(way.pending.empty() ? 0 : POLLOUT), 0};
      done = done && !way.reading && way.pending.empty();
    }
    if (done) break;
    pollfd all[4] = {looks[0][0], looks[0][1], looks[1][0], looks[1][1]};
    if (::poll(all, 4, kLookMs) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2 && !broken; ++i) {
      Way& way = ways[i];
      pollfd const& in = all[2 * i];
      pollfd const& out = all[2 * i + 1];
      if (!way.pending.empty() && (out.revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t const n = ::send(way.to, way.pending.data(), way.pending.size(), MSG_NOSIGNAL);
        if (n > 0) {
          way.pending.erase(0, static_cast<std::size_t>(n));
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          broken = true;
        }
        // The end of one direction is passed on as a half-close, after its last bytes, while the
        // other direction goes on.
        if (!way.reading && way.pending.empty()) ::shutdown(way.to, SHUT_WR);
      }
      if (way.reading && (in.revents & (POLLIN | POLLERR | POLLHUP))) {
        char buffer[kPiece];
        // At least 1: a hang-up can be reported while readable() is 0, and a recv of 0 bytes
        // returns 0, which would pass for the end of the stream.
        std::size_t const wanted = std::max<std::size_t>(way.readable(rate), 1);
        ssize_t const n = ::recv(way.from, buffer, wanted, 0);
        if (n > 0) {
          way.pending.append(buffer, static_cast<std::size_t>(n));
          if (rate != 0) way.allowance -= static_cast<double>(n);
        } else if (n == 0) {
          way.reading = false;
          if (way.pending.empty()) ::shutdown(way.to, SHUT_WR);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          broken = true;
        }
      }
    }
  }
  ::close(service);
}

}  // namespace test_service
