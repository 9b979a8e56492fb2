#pragma once

// What the listener and the dialer of direct links share: a device's TLS contexts, the socket
// layer under each connection, the non-blocking steps of the checks before a connection is
// handed over, and the channel it then becomes.

#include "PeerLink.h"

#include <openssl/ssl.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn::detail::peer {

using Clock = std::chrono::steady_clock;

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using Ssl = std::unique_ptr<SSL, SslFree>;
using Context = std::unique_ptr<SSL_CTX, ContextFree>;

// A socket closed with its owner.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : _fd(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : _fd(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  int get() const { return _fd; }
  int release() {
    int const fd = _fd;
    _fd = -1;
    return fd;
  }

 private:
  int _fd = -1;
};

// A frame is its length (4 bytes, most significant first), then its bytes.
inline constexpr std::size_t frame_header = 4;
// The first frame, the dialer's: the transfer (4 bytes) and its secret.
inline constexpr std::size_t hello_limit = 4 + 1024;

void put_u32(unsigned char* to, uint32_t value);
uint32_t get_u32(unsigned char const* from);

// TLS 1.3 only, `identity`'s certificate presented, the peer's asked for (checked by the caller
// against its pins), no session resumption: every connection shows its certificate.
Context make_context(PeerIdentity const& identity, bool server);
// A connection on the non-blocking socket `fd` (which stays the caller's); its writes never raise
// SIGPIPE.
Ssl attach(SSL_CTX* context, int fd);
// SHA-256 of the DER form of the certificate the peer presented; empty when it presented none.
std::vector<unsigned char> presented_fingerprint(SSL const* ssl);

// Where a non-blocking operation stands.
enum class Step { done, want_read, want_write, failed };
// Where an operation that returned `result` stands; the thread's error queue is left empty.
Step step_of(SSL* ssl, int result);
// What the poll waits for before the operation is tried again.
short poll_events(Step step);

// Moves a fixed number of bytes without blocking, as far as the connection lets it, over as many
// calls as it takes.
struct Exact {
  std::string bytes;
  std::size_t moved = 0;

  Step read(SSL* ssl);
  Step write(SSL* ssl);
};

// Reads one frame of at most `limit` bytes, header first: nothing is taken for the frame before
// its length is checked, and nothing is read past it.
struct FrameReader {
  std::size_t limit;
  std::array<unsigned char, frame_header> header{};
  std::size_t header_moved = 0;
  Exact body{};
  bool sized = false;

  Step read(SSL* ssl);
};

Exact frame_of(std::string_view payload);

// A checked connection, handed to the caller. Both of its directions may be in use at once, each
// by one thread.
std::unique_ptr<PeerChannel> make_channel(Socket socket, Ssl ssl, uint32_t transfer);

}  // namespace vorn::detail::peer
