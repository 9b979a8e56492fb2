/*
 * Moves an established TLS session off a buffered Asio stream and then runs OpenSSL directly on a
 * non-blocking socket. The hand-over goes in a fixed order: drain the session, check that no
 * output is pending, move the descriptor, keep a reference to the session, point it at the socket,
 * spend the old stream. Afterwards reads and writes share one pattern: try the TLS call, let its
 * failure be sorted into "wait for reading", "wait for writing" or an error, wait on the socket,
 * and try again. One deadline, fixed at the start, covers all the waits of an operation.
 */
#include "NoticeStream.h"

#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include <openssl/err.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pelorin::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

namespace {

// Frees the stream's TLS objects and buffers: the stream is left empty.
void spend(TlsStream& stream) { TlsStream spent(std::move(stream)); }

// The unbounded limit is mapped apart because adding the largest duration to the current time
// would overflow.
std::chrono::steady_clock::time_point deadline_after(NoticeStream::Duration limit) {
  if (limit == NoticeStream::unbounded) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + limit;
}

}  // namespace

std::unique_ptr<NoticeStream> NoticeStream::take_over(TlsStream& stream, std::string& already,
                                                      asio::any_io_executor const& executor,
                                                      error_code& error) {
  SSL* const ssl = stream.native_handle();
  // The records that reached the TLS session before the hand-over, read out now: from here on it
  // reads the socket itself.
  char chunk[1024];
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
    // could be taken for this one's failure.
    ERR_clear_error();
    int const read = SSL_read(ssl, chunk, sizeof chunk);
    if (read > 0) {
      already.append(chunk, static_cast<std::size_t>(read));
      continue;
    }
    // Wanting more input means that the session is drained. Any other outcome, an orderly close by
    // the peer included, ends the hand-over.
    if (SSL_get_error(ssl, read) == SSL_ERROR_WANT_READ) break;
    error = asio::ssl::error::stream_truncated;
    spend(stream);
    return nullptr;
  }
  // The stream writes whatever its session produced before its operations complete; were some
  // left, it would be lost.
  if (BIO_ctrl_wpending(SSL_get_wbio(ssl)) > 0) {
    error = asio::error::try_again;
    spend(stream);
    return nullptr;
  }
  // The socket itself moves onto `executor`: the descriptor leaves the stream's executor and is
  // registered anew with the other one's.
  asio::ip::tcp::socket socket(executor);
  {
    asio::ip::tcp::socket released = beast::get_lowest_layer(stream).release_socket();
    // The protocol is asked for while the socket is still open, since assign needs it. If that
    // fails, the descriptor stays with `released`, whose destructor closes it; once released, it
    // has no owner until assign succeeds, hence the close by hand.
    auto const protocol = released.local_endpoint(error).protocol();
    int const descriptor = error ? -1 : released.release(error);
    if (!error) socket.assign(protocol, descriptor, error);
    if (error && descriptor >= 0) ::close(descriptor);
  }
  // OpenSSL will call read and write on the descriptor itself: on a blocking one it would hold the
  // thread instead of reporting that it must wait.
  if (!error) socket.native_non_blocking(true, error);
  // The session outlives the stream, which frees its own reference.
  if (error || SSL_up_ref(ssl) != 1) {
    if (!error) error = asio::error::no_memory;
    spend(stream);
    return nullptr;
  }
  // This replaces the BIOs through which the old stream fed the session, so it must come after the
  // drain and the check for pending output. On failure, SSL_free gives back only the reference
  // just taken; spending the stream drops the other.
  if (SSL_set_fd(ssl, socket.native_handle()) != 1) {
    SSL_free(ssl);
    error = asio::error::no_memory;
    spend(stream);
    return nullptr;
  }
  spend(stream);
  return std::unique_ptr<NoticeStream>(new NoticeStream(std::move(socket), ssl));
}

NoticeStream::NoticeStream(asio::ip::tcp::socket socket, SSL* ssl) : _socket(std::move(socket)), _ssl(ssl) {}

// The session's descriptor BIO does not own the descriptor: the socket member closes it.
NoticeStream::~NoticeStream() { SSL_free(_ssl); }

// No TLS closing message is sent. The session stays allocated until the destructor, so an
// operation that wakes up with an error can still use it.
void NoticeStream::close() {
  error_code ignored;
  _socket.close(ignored);
}

void NoticeStream::watch_peer(Duration unanswered, error_code& error) {
  using std::chrono::duration_cast;
  // For 20 s: idle 10 s, interval 5 s, and (20 - 10) / 5 + 1 = 3 probes, at about 10, 15 and 20 s.
  // At the 1 s minimum, all three values are 1. The keep-alive options take seconds, the user
  // time-out milliseconds.
  int const milliseconds =
      static_cast<int>(std::max<int64_t>(1000, duration_cast<std::chrono::milliseconds>(unanswered).count()));
  int const idle = std::max(1, milliseconds / 2000);
  int const interval = std::max(1, milliseconds / 4000);
  int const probes = std::max(1, (milliseconds / 1000 - idle) / interval + 1);
  int const on = 1;
  int const descriptor = _socket.native_handle();
  bool const set =
      ::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
      ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
      ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
      ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 &&
      ::setsockopt(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &milliseconds, sizeof milliseconds) == 0;
  if (!set) error = error_code(errno, boost::system::system_category());
}

// Must directly follow the failed TLS call, as it relies on errno and the thread's error queue.
int NoticeStream::failure(int result, error_code& error) {
  int const why = SSL_get_error(_ssl, result);
  if (why == SSL_ERROR_WANT_READ) return 0;
  if (why == SSL_ERROR_WANT_WRITE) return 1;
  if (why == SSL_ERROR_ZERO_RETURN) {
    error = asio::error::eof;
  } else if (why == SSL_ERROR_SYSCALL && errno != 0 && ERR_peek_error() == 0) {
    error = error_code(errno, boost::system::system_category());
  } else if (ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING ||
             (why == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) {
    // The peer went without closing its TLS session.
    error = asio::ssl::error::stream_truncated;
  } else {
    error = error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
  }
  // The queue belongs to the thread, not to the connection, so nothing may stay behind for another
  // session's call.
  ERR_clear_error();
  return -1;
}

asio::awaitable<void> NoticeStream::wait(asio::socket_base::wait_type type,
                                         std::chrono::steady_clock::time_point deadline, error_code& error) {
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    co_await _socket.async_wait(type, asio::redirect_error(asio::use_awaitable, error));
    co_return;
  }
  asio::steady_timer timer(_socket.get_executor(), deadline);
  // Both run on the connection's strand: once the wait is over the timer's handler leaves the
  // socket alone.
  auto watch = std::make_shared<Watch>();
  // The handler may run after the waiting coroutine has ended, so it holds the shared Watch and
  // looks at it before it touches `this`.
  timer.async_wait([watch, this](error_code timer_error) {
    if (timer_error || watch->over) return;
    watch->expired = true;
    error_code ignored;
    _socket.cancel(ignored);
  });
  co_await _socket.async_wait(type, asio::redirect_error(asio::use_awaitable, error));
  // Set before the cancel, which cannot call back a handler that is already queued.
  watch->over = true;
  timer.cancel();
  // Cancelling makes the wait end as aborted; the caller is told of the time-out instead.
  if (watch->expired) error = beast::error::timeout;
}

asio::awaitable<std::size_t> NoticeStream::read_some(char* into, std::size_t size, Duration limit,
                                                     error_code& error) {
  auto const deadline = deadline_after(limit);
  error = {};
  for (;;) {
    ERR_clear_error();
    // Tried before any wait, because the session may already hold decrypted bytes for which the
    // socket would never become ready. `into` must stay valid while the coroutine is suspended.
    int const read = SSL_read(_ssl, into, static_cast<int>(size));
    if (read > 0) co_return static_cast<std::size_t>(read);
    int const next = failure(read, error);
    if (next < 0) co_return 0;
    co_await wait(next == 0 ? asio::socket_base::wait_read : asio::socket_base::wait_write, deadline, error);
    if (error) co_return 0;
  }
}

asio::awaitable<void> NoticeStream::write(std::string_view data, Duration limit, error_code& error) {
  auto const deadline = deadline_after(limit);
  error = {};
  while (!data.empty()) {
    ERR_clear_error();
    // OpenSSL expects a write that had to wait to be repeated with the same data: `data` advances
    // only after a success, and the caller keeps its bytes alive until the end.
    int const written = SSL_write(_ssl, data.data(), static_cast<int>(data.size()));
    if (written > 0) {
      data.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    int const next = failure(written, error);
    if (next < 0) co_return;
    co_await wait(next == 0 ? asio::socket_base::wait_read : asio::socket_base::wait_write, deadline, error);
    if (error) co_return;
  }
}

}  // namespace pelorin::service
