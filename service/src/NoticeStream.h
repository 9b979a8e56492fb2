#pragma once

// A notification connection's TLS, driven straight on its socket. The HTTP server's stream keeps
// four buffers of a TLS record each for its whole life (about 70 KiB, which an idle connection
// never needs); a notification connection lives for hours and carries a line now and then, so once
// its handshake is done it is taken over from that stream: its socket and its TLS session, which
// keeps no buffer between records, moved onto the executor that serves the notification
// connections. Reads and writes wait on the socket, with a deadline each unless told otherwise. One
// reader and one writer at a time, on that executor.

#include "TlsStream.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pelorin::service {

class NoticeStream {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // No deadline: a wait that ends only when the socket is ready or closed.
  static constexpr Duration unbounded = Duration::max();

  // Takes over the connection of `stream`, whose handshake is done and whose reads have completed,
  // onto `executor`: what it received and did not hand out yet is appended to `already`. Null with
  // the reason in `error` when it cannot be (data of the stream's still unsent). `stream` is spent
  // either way.
  static std::unique_ptr<NoticeStream> take_over(TlsStream& stream, std::string& already,
                                                 boost::asio::any_io_executor const& executor,
                                                 boost::system::error_code& error);
  ~NoticeStream();
  NoticeStream(NoticeStream const&) = delete;
  NoticeStream& operator=(NoticeStream const&) = delete;

  boost::asio::any_io_executor get_executor() { return _socket.get_executor(); }

  // Reads what is there (at most `size` bytes, at least one), within `limit` (or `unbounded`): the
  // error is boost::beast::error::timeout when it passed, asio's eof when the peer closed.
  boost::asio::awaitable<std::size_t> read_some(char* into, std::size_t size, Duration limit,
                                                boost::system::error_code& error);
  // Writes all of `data` within `limit` (the whole write).
  boost::asio::awaitable<void> write(std::string_view data, Duration limit, boost::system::error_code& error);
  // Closes the socket: a read or write under way ends with an error.
  void close();
  // Has the kernel drop the connection once the peer's machine has acknowledged nothing for about
  // `unanswered` (at least a second): probes while it is idle, a time-out on what it does not
  // acknowledge. A machine cut off from the network then ends its connection within that time,
  // where pings alone would keep it for minutes.
  void watch_peer(Duration unanswered, boost::system::error_code& error);

 private:
  // A wait under way: over once it ended, expired when its deadline passed first.
  struct Watch {
    bool over = false;
    bool expired = false;
  };

  NoticeStream(boost::asio::ip::tcp::socket socket, SSL* ssl);
  // Waits until the socket can be read or written, at most until `deadline` (no timer for the
  // time point's maximum).
  boost::asio::awaitable<void> wait(boost::asio::socket_base::wait_type type,
                                    std::chrono::steady_clock::time_point deadline,
                                    boost::system::error_code& error);
  // What a TLS call's failure means: 0 to wait for reading, 1 for writing, -1 with `error` set.
  int failure(int result, boost::system::error_code& error);

  boost::asio::ip::tcp::socket _socket;
  SSL* _ssl;
};

}  // namespace pelorin::service
