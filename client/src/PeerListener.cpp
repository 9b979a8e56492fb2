// The device's listener for direct links: one thread polls the listening socket and every
// connection still showing its credentials, each a small state machine on a non-blocking socket.
// A connection that fails a check is closed at once, without a word: no alert of ours, no text.

#include "PeerTls.h"

#include "Database.h"

#include <vorn/status.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vorn::detail {

namespace peer {

namespace {

// Compares two secrets in time that tells nothing of where they differ, nor of the expected one's
// length: their digests are compared.
bool same_secret(std::string_view given, std::string const& expected) {
  unsigned char given_digest[EVP_MAX_MD_SIZE], expected_digest[EVP_MAX_MD_SIZE];
  unsigned given_size = 0, expected_size = 0;
  if (EVP_Digest(given.data(), given.size(), given_digest, &given_size, EVP_sha256(), nullptr) != 1 ||
      EVP_Digest(expected.data(), expected.size(), expected_digest, &expected_size, EVP_sha256(), nullptr) !=
          1)
    return false;
  return given_size == expected_size && CRYPTO_memcmp(given_digest, expected_digest, given_size) == 0;
}

}  // namespace

// A connection that has not yet shown who it is.
struct Pending {
  enum class Stage { handshake, hello, acknowledgement };
  Socket socket;
  Ssl ssl;
  Clock::time_point deadline;
  Stage stage = Stage::handshake;
  short events = POLLIN;
  std::vector<unsigned char> fingerprint;  // once the handshake is done
  FrameReader hello{hello_limit};
  uint32_t transfer = 0;
  Exact acknowledgement;
};

namespace {

Socket listening_socket(uint16_t port, bool& v6) {
  // Both families on one socket where the system has IPv6, else IPv4 alone.
  Socket socket(::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  v6 = socket.get() >= 0;
  if (!v6) socket = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0)
    throw Failure(status::service_unavailable, std::string("unable to listen: ") + std::strerror(errno));
  int const on = 1, off = 0;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound;
  if (v6) {
    ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    bound = ::bind(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    bound = ::bind(socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(socket.get(), 64) != 0)
    throw Failure(status::service_unavailable,
                  "unable to listen on port " + std::to_string(port) + ": " + std::strerror(errno));
  return socket;
}

bool reachable_v4(in_addr const& address) {
  auto const host = ntohl(address.s_addr);
  return (host >> 24) != 127 && (host >> 16) != 0xa9fe && host != 0;  // loopback, link-local
}

bool reachable_v6(in6_addr const& address) {
  return !IN6_IS_ADDR_LOOPBACK(&address) && !IN6_IS_ADDR_LINKLOCAL(&address) &&
         !IN6_IS_ADDR_UNSPECIFIED(&address) && !IN6_IS_ADDR_V4MAPPED(&address);
}

}  // namespace

// How long the listener leaves its queue alone after it ran out of descriptors.
constexpr auto accept_pause = std::chrono::milliseconds(250);

// The listener's state, and its thread.
class Listener {
 public:
  Listener(PeerIdentity identity, uint16_t port, PeerListener::Arrival arrival, PeerListenerBounds bounds,
           PeerListenerSeams seams)
      : context(make_context(identity, true)),
        listening(listening_socket(port, v6)),
        wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        arrival(std::move(arrival)),
        bounds(bounds),
        seams(std::move(seams)) {
    if (wake.get() < 0) throw Failure(status::internal_error, "unable to make the listener's wake-up");
    if (!this->seams.now) this->seams.now = [] { return Clock::now(); };
    if (!this->seams.accept)
      this->seams.accept = [](int fd) {
        return ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      };
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &size);
    this->port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                          : reinterpret_cast<sockaddr_in&>(address).sin_port);
    if (this->bounds.pending == 0) this->bounds.pending = 1;
    thread = std::thread([this] { run(); });
  }

  ~Listener() {
    stopping = true;
    uint64_t const one = 1;
    [[maybe_unused]] auto const written = ::write(wake.get(), &one, sizeof one);
    thread.join();
  }

  uint16_t port = 0;

  void run() {
    std::vector<pollfd> waits;
    while (!stopping.load()) {
      waits.clear();
      waits.push_back({wake.get(), POLLIN, 0});
      // While accepting waits, the listening socket is left out of the poll (a negative descriptor).
      bool const accepting = seams.now() >= accept_again;
      waits.push_back({accepting ? listening.get() : -1, POLLIN, 0});
      auto until = accepting ? Clock::time_point::max() : accept_again;
      for (auto const& connection : pending) {
        waits.push_back({connection.socket.get(), connection.events, 0});
        until = std::min(until, connection.deadline);
      }
      int timeout = -1;
      if (until != Clock::time_point::max())
        timeout = static_cast<int>(
            std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(until - seams.now()).count()));
      if (::poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) continue;
      if (stopping.load()) break;

      // The connections first, by their place in the poll: new ones go behind them.
      std::vector<std::unique_ptr<PeerChannel>> arrived;
      std::size_t at = 0;
      for (std::size_t i = 2; i < waits.size(); ++i) {
        auto& connection = pending[at];
        bool keep = true;
        if (waits[i].revents) {
          if (auto channel = advance(connection, keep)) arrived.push_back(std::move(channel));
        }
        if (keep && seams.now() >= connection.deadline) keep = false;
        if (keep)
          ++at;
        else
          pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(at));
      }
      if (waits[1].revents) accept_all();
      for (auto& channel : arrived) arrival(std::move(channel));
    }
  }

  void accept_all() {
    for (;;) {
      Socket socket(seams.accept(listening.get()));
      if (socket.get() < 0) {
        // Out of descriptors (or memory), the connection stays queued and the socket stays ready:
        // asked again at once, accept would fail again, round and round. It waits a while, the
        // connections under way served meanwhile. Otherwise none is left, or one went before it
        // was taken.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          accept_again = seams.now() + accept_pause;
        return;
      }
      int const on = 1;
      ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      // Full: the connection that has waited longest goes (a real peer shows itself in moments).
      if (pending.size() >= bounds.pending) pending.pop_front();
      Pending connection;
      connection.ssl = attach(context.get(), socket.get());
      SSL_set_accept_state(connection.ssl.get());
      connection.socket = std::move(socket);
      connection.deadline = seams.now() + bounds.handshake;
      pending.push_back(std::move(connection));
    }
  }

  // Takes `connection` as far as it can go now; its channel once it passed every check. `keep`
  // turns false when it is to be closed.
  std::unique_ptr<PeerChannel> advance(Pending& connection, bool& keep) {
    using Stage = Pending::Stage;
    auto* ssl = connection.ssl.get();
    auto const wait_or_close = [&](Step step) {
      keep = step != Step::failed;
      connection.events = poll_events(step);
    };
    if (connection.stage == Stage::handshake) {
      auto const step = step_of(ssl, SSL_do_handshake(ssl));
      if (step != Step::done) {
        wait_or_close(step);
        return nullptr;
      }
      // No certificate, or one no expected peer has: closed before a byte of it is read.
      connection.fingerprint = presented_fingerprint(ssl);
      if (!expects_peer(connection.fingerprint)) {
        keep = false;
        return nullptr;
      }
      connection.stage = Stage::hello;
    }
    if (connection.stage == Stage::hello) {
      auto const step = connection.hello.read(ssl);
      if (step != Step::done) {
        wait_or_close(step);
        return nullptr;
      }
      if (!take_ticket(connection)) {
        keep = false;
        return nullptr;
      }
      std::string transfer(4, '\0');
      put_u32(reinterpret_cast<unsigned char*>(transfer.data()), connection.transfer);
      connection.acknowledgement = frame_of(transfer);
      connection.stage = Stage::acknowledgement;
    }
    auto const step = connection.acknowledgement.write(ssl);
    if (step != Step::done) {
      wait_or_close(step);
      return nullptr;
    }
    keep = false;
    return make_channel(std::move(connection.socket), std::move(connection.ssl), connection.transfer);
  }

  std::vector<std::string> candidates() const {
    std::vector<std::string> found;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return found;
    auto const suffix = ":" + std::to_string(port);
    for (auto* entry = interfaces; entry; entry = entry->ifa_next) {
      if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
      char text[INET6_ADDRSTRLEN] = {};
      std::string candidate;
      if (entry->ifa_addr->sa_family == AF_INET) {
        auto const& address = reinterpret_cast<sockaddr_in const*>(entry->ifa_addr)->sin_addr;
        if (!reachable_v4(address) || !::inet_ntop(AF_INET, &address, text, sizeof text)) continue;
        candidate = text + suffix;
      } else if (entry->ifa_addr->sa_family == AF_INET6 && v6) {
        auto const& address = reinterpret_cast<sockaddr_in6 const*>(entry->ifa_addr)->sin6_addr;
        if (!reachable_v6(address) || !::inet_ntop(AF_INET6, &address, text, sizeof text)) continue;
        candidate = "[" + std::string(text) + "]" + suffix;
      } else {
        continue;
      }
      if (std::find(found.begin(), found.end(), candidate) == found.end())
        found.push_back(std::move(candidate));
    }
    ::freeifaddrs(interfaces);
    return found;
  }

  void expect(PeerTicket ticket) {
    // A ticket without a secret or a certificate to pin would let anyone in: it is never matched.
    if (ticket.secret.empty() || ticket.peer_fingerprint.empty()) return;
    std::lock_guard lock(mutex);
    auto const transfer = ticket.transfer;
    expected.insert_or_assign(transfer, std::move(ticket));
  }

  void forget(uint32_t transfer) {
    std::lock_guard lock(mutex);
    expected.erase(transfer);
  }

 private:
  bool expects_peer(std::vector<unsigned char> const& fingerprint) {
    if (fingerprint.empty()) return false;
    std::lock_guard lock(mutex);
    for (auto const& [transfer, ticket] : expected)
      if (ticket.peer_fingerprint == fingerprint) return true;
    return false;
  }

  // The ticket the first frame names, when the connection's certificate is the one it expects and
  // the frame carries its secret; it is then used up.
  bool take_ticket(Pending& connection) {
    auto const& hello = connection.hello.body.bytes;
    if (hello.size() <= 4) return false;
    auto const transfer = get_u32(reinterpret_cast<unsigned char const*>(hello.data()));
    std::lock_guard lock(mutex);
    auto const found = expected.find(transfer);
    if (found == expected.end() || found->second.peer_fingerprint != connection.fingerprint ||
        !same_secret(std::string_view(hello).substr(4), found->second.secret))
      return false;
    expected.erase(found);
    connection.transfer = transfer;
    return true;
  }

  Context context;
  bool v6 = false;
  Socket listening;
  Socket wake;
  PeerListener::Arrival arrival;
  PeerListenerBounds bounds;
  PeerListenerSeams seams;
  std::atomic<bool> stopping{false};
  std::deque<Pending> pending;       // the listener's thread
  Clock::time_point accept_again{};  // the listener's thread: no accept before it

  std::mutex mutex;
  std::map<uint32_t, PeerTicket> expected;  // mutex

  std::thread thread;
};

}  // namespace peer

struct PeerListener::Impl : peer::Listener {
  using Listener::Listener;
};

PeerListener::PeerListener(PeerIdentity identity, uint16_t port, Arrival arrival, PeerListenerBounds bounds,
                           PeerListenerSeams seams)
    : impl_(std::make_unique<Impl>(std::move(identity), port, std::move(arrival), bounds, std::move(seams))) {
}

PeerListener::~PeerListener() = default;

uint16_t PeerListener::port() const { return impl_->port; }

std::vector<std::string> PeerListener::candidates() const { return impl_->candidates(); }

void PeerListener::expect(PeerTicket ticket) { impl_->expect(std::move(ticket)); }

void PeerListener::forget(uint32_t transfer) { impl_->forget(transfer); }

}  // namespace vorn::detail
