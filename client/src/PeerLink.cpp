// Direct links: the TLS layer both sides share, the channel a checked connection becomes, and the
// dialer. Every socket is non-blocking; a blocking call of the channel waits in poll() with its
// idle bound, so close() on another thread (a shutdown of the socket) ends it at once. Nothing
// here logs: frames carry secrets.

#include "PeerTls.h"

#include "Database.h"
#include "MoverSteps.h"

#include <vorn/status.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <span>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace vorn::detail {

// A step's data, and room for what the caller sends with it.
std::size_t const peer_frame_limit = network_step + 64 * 1024;

namespace peer {

Socket::~Socket() {
  if (_fd >= 0) ::close(_fd);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (_fd >= 0) ::close(_fd);
    _fd = other.release();
  }
  return *this;
}

void put_u32(unsigned char* to, uint32_t value) {
  for (int i = 3; i >= 0; --i, value >>= 8) to[i] = static_cast<unsigned char>(value & 0xff);
}

uint32_t get_u32(unsigned char const* from) {
  return uint32_t(from[0]) << 24 | uint32_t(from[1]) << 16 | uint32_t(from[2]) << 8 | uint32_t(from[3]);
}

namespace {

// The socket layer under each connection: OpenSSL's own writes with write(2), which raises
// SIGPIPE on a connection the peer closed; this one sends with MSG_NOSIGNAL.
int socket_of(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

bool retry_later(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int bio_write(BIO* bio, char const* data, int size) {
  BIO_clear_retry_flags(bio);
  auto const sent = ::send(socket_of(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (sent < 0 && retry_later(errno)) BIO_set_retry_write(bio);
  return sent < 0 ? -1 : static_cast<int>(sent);
}

int bio_read(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  auto const got = ::recv(socket_of(bio), data, static_cast<std::size_t>(size), 0);
  if (got < 0 && retry_later(errno)) BIO_set_retry_read(bio);
  return got < 0 ? -1 : static_cast<int>(got);
}

long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD const* socket_method() {
  static BIO_METHOD* const method = [] {
    auto* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pelorin peer socket");
    BIO_meth_set_write(made, bio_write);
    BIO_meth_set_read(made, bio_read);
    BIO_meth_set_ctrl(made, bio_ctrl);
    BIO_meth_set_create(made, bio_create);
    return made;
  }();
  return method;
}

[[noreturn]] void unusable(std::string const& what) {
  ERR_clear_error();
  throw Failure(status::internal_error, "the device's key pair is not usable: " + what);
}

// The pins are checked on the fingerprint: a peer's certificate is its own, signed by nobody else.
// The dialer, which knows whom it calls, refuses another certificate during the handshake, before
// it shows its own; the listener checks after it (PeerListener.cpp).
int verify_pinned(int, X509_STORE_CTX* verify) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(verify, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto const* pin = ssl ? static_cast<std::vector<unsigned char> const*>(SSL_get_app_data(ssl)) : nullptr;
  if (!pin) return 1;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  X509* presented = X509_STORE_CTX_get0_cert(verify);
  return presented && X509_digest(presented, EVP_sha256(), digest, &size) == 1 && size == pin->size() &&
         CRYPTO_memcmp(digest, pin->data(), size) == 0;
}

}  // namespace

Context make_context(PeerIdentity const& identity, bool server) {
  Context context(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
  if (!context) unusable("no TLS context");
  auto* made = context.get();
  SSL_CTX_set_min_proto_version(made, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(made, TLS1_3_VERSION);

  std::unique_ptr<BIO, decltype(&BIO_free)> certificate_text(
      BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size())),
      BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(certificate_text.get(), nullptr, nullptr, nullptr), X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_text(
      BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(key_text.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!certificate || !key || SSL_CTX_use_certificate(made, certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(made, key.get()) != 1 || SSL_CTX_check_private_key(made) != 1)
    unusable("its certificate and key do not load");

  // AES-128-GCM first: as safe for this, and a third cheaper than AES-256 where the processor has
  // AES instructions (the cipher is most of the cost of a large transfer).
  SSL_CTX_set_ciphersuites(made,
                           "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384");
  if (server) SSL_CTX_set_options(made, SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_verify(made, SSL_VERIFY_PEER, verify_pinned);
  // Each connection presents its certificate anew: nothing to resume a session from.
  SSL_CTX_set_session_cache_mode(made, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(made, SSL_OP_NO_TICKET);
  if (server) SSL_CTX_set_num_tickets(made, 0);
  SSL_CTX_set_mode(made, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Several records a read once the connection is checked (read-ahead goes on then).
  SSL_CTX_set_default_read_buffer_len(made, 256 * 1024);
  return context;
}

Ssl attach(SSL_CTX* context, int fd) {
  Ssl ssl(SSL_new(context));
  BIO* bio = ssl ? BIO_new(socket_method()) : nullptr;
  if (!bio) throw Failure(status::internal_error, "unable to make a TLS connection");
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  SSL_set_bio(ssl.get(), bio, bio);
  return ssl;
}

std::vector<unsigned char> presented_fingerprint(SSL const* ssl) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  X509* presented = SSL_get0_peer_certificate(ssl);
  if (!presented || X509_digest(presented, EVP_sha256(), digest, &size) != 1) return {};
  return {digest, digest + size};
}

short poll_events(Step step) { return step == Step::want_write ? POLLOUT : POLLIN; }

Step step_of(SSL* ssl, int result) {
  if (result == 1) return Step::done;
  auto const error = SSL_get_error(ssl, result);
  ERR_clear_error();
  if (error == SSL_ERROR_WANT_READ) return Step::want_read;
  if (error == SSL_ERROR_WANT_WRITE) return Step::want_write;
  return Step::failed;
}

namespace {

// One non-blocking read or write of at most `size` bytes; `moved` has what it moved.
Step move_once(SSL* ssl, bool writing, char* data, std::size_t size, std::size_t& moved) {
  moved = 0;
  return step_of(ssl, writing ? SSL_write_ex(ssl, data, size, &moved) : SSL_read_ex(ssl, data, size, &moved));
}

// Moves what is left of `size` bytes, as far as the connection lets it now.
Step move_rest(SSL* ssl, bool writing, char* data, std::size_t size, std::size_t& moved) {
  while (moved < size) {
    std::size_t now = 0;
    auto const step = move_once(ssl, writing, data + moved, size - moved, now);
    if (step != Step::done) return step;
    moved += now;
  }
  return Step::done;
}

}  // namespace

Step Exact::read(SSL* ssl) { return move_rest(ssl, false, bytes.data(), bytes.size(), moved); }

Step Exact::write(SSL* ssl) { return move_rest(ssl, true, bytes.data(), bytes.size(), moved); }

Step FrameReader::read(SSL* ssl) {
  auto const step =
      move_rest(ssl, false, reinterpret_cast<char*>(header.data()), header.size(), header_moved);
  if (step != Step::done) return step;
  if (!sized) {
    auto const length = get_u32(header.data());
    if (length > limit) return Step::failed;
    body.bytes.resize(length);
    sized = true;
  }
  return body.read(ssl);
}

Exact frame_of(std::string_view payload) {
  Exact frame;
  frame.bytes.resize(frame_header + payload.size());
  put_u32(reinterpret_cast<unsigned char*>(frame.bytes.data()), static_cast<uint32_t>(payload.size()));
  std::memcpy(frame.bytes.data() + frame_header, payload.data(), payload.size());
  return frame;
}

namespace {

class Channel final : public PeerChannel {
 public:
  Channel(Socket socket, Ssl ssl, uint32_t transfer)
      : _socket(std::move(socket)), _ssl(std::move(ssl)), _transfer(transfer) {
    // Checked: from now on, as much as has arrived is taken at each read.
    SSL_set_read_ahead(_ssl.get(), 1);
  }
  ~Channel() override { close(); }

  uint32_t transfer() const override { return _transfer; }

  bool send(std::string_view frame, std::chrono::milliseconds idle) override {
    if (frame.size() > peer_frame_limit) return false;
    unsigned char header[frame_header];
    put_u32(header, static_cast<uint32_t>(frame.size()));
    // A small frame goes out as one record with its header; a large one from where it is.
    // A send that did not end leaves a record half written, which OpenSSL would finish with the
    // next frame's bytes: the connection ends.
    bool sent;
    if (frame.size() <= small_frame) {
      std::lock_guard lock(_send_mutex);
      _small.assign(reinterpret_cast<char const*>(header), frame_header);
      _small.append(frame);
      sent = move(true, _small.data(), _small.size(), idle) == _small.size();
    } else {
      sent = move(true, reinterpret_cast<char*>(header), frame_header, idle) == frame_header &&
             move(true, const_cast<char*>(frame.data()), frame.size(), idle) == frame.size();
    }
    if (!sent) broken();
    return sent;
  }

  std::optional<std::string> receive(std::chrono::milliseconds idle) override { return receive(idle, {}); }

  std::optional<std::string> receive(std::chrono::milliseconds idle, std::string reuse) override {
    unsigned char header[frame_header];
    if (!whole(move(false, reinterpret_cast<char*>(header), frame_header, idle), frame_header))
      return std::nullopt;
    auto const length = get_u32(header);
    if (length > peer_frame_limit) {
      broken();
      return std::nullopt;
    }
    // Shrinking writes nothing but the end: the frame is read over what `reuse` held.
    std::string frame = std::move(reuse);
    frame.resize(length);
    if (!whole(frame_header + move(false, frame.data(), frame.size(), idle), frame_header + frame.size()))
      return std::nullopt;
    return frame;
  }

  void close() override {
    if (_closed.exchange(true)) return;
    {
      std::lock_guard lock(_ssl_mutex);
      if (!_failed) {
        SSL_shutdown(_ssl.get());  // close_notify, as far as it goes without waiting
        ERR_clear_error();
      }
    }
    ::shutdown(_socket.get(), SHUT_RDWR);
  }

 private:
  static constexpr std::size_t small_frame = 16 * 1024;

  // Moves `size` bytes in one direction, waiting while the connection lets nothing through, up
  // to `idle` since the last bytes moved. What it moved: less than `size` when it failed.
  std::size_t move(bool writing, char* data, std::size_t size, std::chrono::milliseconds idle) {
    auto last_moved = Clock::now();
    std::size_t done = 0;
    while (done < size) {
      if (_closed.load()) break;
      Step step;
      std::size_t moved = 0;
      {
        // OpenSSL takes one call at a time per connection; the lock is never held while waiting.
        std::lock_guard lock(_ssl_mutex);
        if (_failed) break;
        step = move_once(_ssl.get(), writing, data + done, size - done, moved);
        if (step == Step::failed) _failed = true;
      }
      if (step == Step::done) {
        done += moved;
        last_moved = Clock::now();
        continue;
      }
      if (step == Step::failed) {
        ::shutdown(_socket.get(), SHUT_RDWR);
        break;
      }
      auto const left = std::chrono::ceil<std::chrono::milliseconds>(last_moved + idle - Clock::now());
      if (left.count() <= 0) break;
      pollfd wait{_socket.get(), poll_events(step), 0};
      if (::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000))) < 0 && errno != EINTR)
        break;
    }
    return done;
  }

  // Whether all of a frame arrived. A frame cut anywhere but before its first byte leaves the
  // stream with no boundary to go on from: the connection ends.
  bool whole(std::size_t moved, std::size_t size) {
    if (moved == size) return true;
    if (moved > 0) broken();
    return false;
  }

  void broken() {
    {
      std::lock_guard lock(_ssl_mutex);
      _failed = true;
    }
    ::shutdown(_socket.get(), SHUT_RDWR);
  }

  Socket _socket;
  Ssl _ssl;
  uint32_t const _transfer;
  std::mutex _ssl_mutex;
  bool _failed = false;  // ssl mutex: a fatal error, after which OpenSSL must not shut down
  std::atomic<bool> _closed{false};
  std::mutex _send_mutex;
  std::string _small;  // send mutex: a small frame with its header
};

}  // namespace

std::unique_ptr<PeerChannel> make_channel(Socket socket, Ssl ssl, uint32_t transfer) {
  return std::make_unique<Channel>(std::move(socket), std::move(ssl), transfer);
}

namespace {

// "a.b.c.d:port" or "[v6]:port", numbers only: the addresses come from the other device.
std::optional<sockaddr_storage> parse_candidate(std::string const& text, socklen_t& length) {
  auto const colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size() || text.size() - colon > 6) return std::nullopt;
  auto const port_text = text.substr(colon + 1);
  if (port_text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  auto const port = std::stoul(port_text);
  if (port < 1 || port > 65535) return std::nullopt;
  auto host = text.substr(0, colon);
  sockaddr_storage address{};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return std::nullopt;
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof v4;
  }
  return address;
}

// One candidate's connection on its way: connected, the handshake with the pinned certificate,
// then (one candidate at a time) the secret and the listener's acknowledgement.
struct Attempt {
  enum class Stage { connecting, handshake, ready, hello, acknowledgement, won, gone };
  Socket socket;
  Ssl ssl;
  Stage stage = Stage::connecting;
  short events = POLLOUT;
  Exact hello;
  FrameReader acknowledgement{4};
};

bool is_acknowledgement(FrameReader const& reader, uint32_t transfer) {
  unsigned char expected[4];
  put_u32(expected, transfer);
  return reader.body.bytes.size() == 4 && std::memcmp(reader.body.bytes.data(), expected, 4) == 0;
}

class Dialer {
 public:
  Dialer(PeerIdentity const& self, PeerTicket const& ticket)
      : _context(make_context(self, false)), _ticket(ticket) {
    std::string hello(4, '\0');
    put_u32(reinterpret_cast<unsigned char*>(hello.data()), ticket.transfer);
    hello += ticket.secret;
    _hello = frame_of(hello);
  }

  // A new attempt on each of the first candidates.
  void start() {
    _attempts.clear();
    auto const& candidates = _ticket.candidates;
    auto const tried = std::min(candidates.size(), peer_candidates_limit);
    for (auto const& candidate : std::span(candidates).first(tried)) {
      socklen_t length = 0;
      auto const address = parse_candidate(candidate, length);
      if (!address) continue;
      Socket socket(::socket(address->ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (socket.get() < 0) continue;
      int const on = 1;
      ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      if (::connect(socket.get(), reinterpret_cast<sockaddr const*>(&*address), length) != 0 &&
          errno != EINPROGRESS)
        continue;
      auto& attempt = _attempts.emplace_back(std::make_unique<Attempt>());
      attempt->socket = std::move(socket);
    }
  }

  bool any_left() const {
    return std::any_of(_attempts.begin(), _attempts.end(),
                       [](auto const& attempt) { return attempt->stage != Attempt::Stage::gone; });
  }

  // Polls the attempts until one won or `until`; the winner, or nullptr.
  std::unique_ptr<PeerChannel> run(Clock::time_point until) {
    std::vector<pollfd> waits;
    std::vector<Attempt*> waiting;
    while (any_left()) {
      waits.clear();
      waiting.clear();
      for (auto& attempt : _attempts) {
        auto const stage = attempt->stage;
        if (stage == Attempt::Stage::gone || stage == Attempt::Stage::ready) continue;
        waits.push_back({attempt->socket.get(), attempt->events, 0});
        waiting.push_back(attempt.get());
      }
      auto const left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return nullptr;
      if (::poll(waits.data(), waits.size(), static_cast<int>(left.count())) < 0 && errno != EINTR)
        return nullptr;
      for (std::size_t i = 0; i < waits.size(); ++i)
        if (waits[i].revents) advance(*waiting[i]);
      if (auto winner = won()) return winner;
    }
    return nullptr;
  }

 private:
  void advance(Attempt& attempt) {
    using Stage = Attempt::Stage;
    auto const wait_or_drop = [&](Step step) {
      if (step == Step::failed) return drop(attempt);
      attempt.events = poll_events(step);
    };
    if (attempt.stage == Stage::connecting) {
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(attempt.socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return drop(attempt);
      attempt.ssl = attach(_context.get(), attempt.socket.get());
      SSL_set_app_data(attempt.ssl.get(), const_cast<std::vector<unsigned char>*>(&_ticket.peer_fingerprint));
      SSL_set_connect_state(attempt.ssl.get());
      attempt.stage = Stage::handshake;
    }
    auto* ssl = attempt.ssl.get();
    if (attempt.stage == Stage::handshake) {
      auto const step = step_of(ssl, SSL_do_handshake(ssl));
      if (step != Step::done) return wait_or_drop(step);
      // The verification saw the pinned certificate; the one the session holds must be it too.
      if (presented_fingerprint(ssl) != _ticket.peer_fingerprint) return drop(attempt);
      attempt.stage = Stage::ready;
      return speak_next();
    }
    if (attempt.stage == Stage::hello) {
      auto const step = attempt.hello.write(ssl);
      if (step != Step::done) return wait_or_drop(step);
      attempt.stage = Stage::acknowledgement;
      attempt.events = POLLIN;
    }
    if (attempt.stage == Stage::acknowledgement) {
      auto const step = attempt.acknowledgement.read(ssl);
      if (step != Step::done) return wait_or_drop(step);
      if (!is_acknowledgement(attempt.acknowledgement, _ticket.transfer)) return drop(attempt);
      attempt.stage = Stage::won;
    }
  }

  void drop(Attempt& attempt) {
    bool const speaking =
        attempt.stage == Attempt::Stage::hello || attempt.stage == Attempt::Stage::acknowledgement;
    attempt.stage = Attempt::Stage::gone;
    attempt.ssl.reset();
    attempt.socket = Socket();
    if (speaking) speak_next();
  }

  // The secret goes out on one connection at a time: to the listener, two connections with it
  // are one replay.
  void speak_next() {
    for (auto const& attempt : _attempts) {
      auto const stage = attempt->stage;
      if (stage == Attempt::Stage::hello || stage == Attempt::Stage::acknowledgement) return;
    }
    for (auto& attempt : _attempts) {
      if (attempt->stage != Attempt::Stage::ready) continue;
      attempt->stage = Attempt::Stage::hello;
      attempt->hello = _hello;
      return advance(*attempt);
    }
  }

  std::unique_ptr<PeerChannel> won() {
    for (auto& attempt : _attempts) {
      if (attempt->stage != Attempt::Stage::won) continue;
      return make_channel(std::move(attempt->socket), std::move(attempt->ssl), _ticket.transfer);
    }
    return nullptr;
  }

  Context _context;
  PeerTicket const& _ticket;
  Exact _hello;
  std::vector<std::unique_ptr<Attempt>> _attempts;
};

}  // namespace

}  // namespace peer

std::unique_ptr<PeerChannel> dial_peer(PeerIdentity const& self, PeerTicket const& ticket,
                                       std::chrono::milliseconds within) {
  using namespace peer;
  auto const until = Clock::now() + within;
  if (ticket.peer_fingerprint.empty() || ticket.secret.empty() || ticket.secret.size() > hello_limit - 4)
    return nullptr;
  Dialer dialer(self, ticket);
  // A listener told of the transfer a moment after this side was closes the first connections:
  // the candidates are tried again, a little later, while there is time.
  static constexpr auto again_after = std::chrono::milliseconds(100);
  for (;;) {
    dialer.start();
    if (auto channel = dialer.run(until)) return channel;
    auto const left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left <= again_after) return nullptr;
    ::poll(nullptr, 0, static_cast<int>(again_after.count()));
  }
}

}  // namespace vorn::detail
