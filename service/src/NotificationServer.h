#pragma once

// The service's push: the notification protocol that the notification client library speaks, on
// the HTTPS port (HttpServer hands over a connection whose first byte is "{"). A connection
// answers the probe, authenticates with a user, a session and a device that the database must
// agree on, and then stays open: pings both ways, and one line, a notice, whenever something
// changed for its user (wake(), from the database's notifications). A notice carries nothing to
// read: the device asks the service what changed.
//
// The connections live on one thread of their own, apart from the threads that answer requests:
// an idle connection's record (a ping either way) then costs that thread one wake-up, where on the
// requests' threads each record woke one thread and handed the connection on to another. Each
// connection is two coroutines there (one reads the client's pings, one writes the notices and
// pings and minds the client's silence) with a line buffer of its own, so that an idle connection
// holds little memory and no thread. What waits on the database (a connection's authentication, the
// presence renewals) runs on the blocking pool. While connections are live, the devices count
// as present (Api::keep_present), every third of the away time.

#include "BlockingPool.h"
#include "TlsStream.h"

#include <vorn/service.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace pelorin::service {

class NotificationServer {
 public:
  using Duration = std::chrono::steady_clock::duration;

  struct Limits {
    // The longest line a client may send (the probe, the authentication, a ping).
    std::size_t line_bytes = 4096;
    // The time the probe, the authentication and each write have.
    Duration deadline = std::chrono::seconds(30);
    // The server pings every period; a client that sends nothing (it pings every 30 s) for the
    // silence limit is dropped.
    Duration ping_period = std::chrono::seconds(30);
    Duration silence = std::chrono::seconds(90);
    // Presence is renewed this often for the live connections.
    Duration presence_period = std::chrono::seconds(10);
    // A connection whose client's machine acknowledges nothing for about this long (its network
    // cut, say) is dropped, and its device's presence lapses (NoticeStream::watch_peer).
    Duration unanswered = std::chrono::seconds(10);
    // Wake-ups for moving data reach one user at most this often.
    Duration progress_spacing = std::chrono::seconds(1);
  };

  // `io`: the requests' threads, which run the presence's timer; `pool`: the work that waits on
  // the database.
  NotificationServer(boost::asio::io_context& io, BlockingPool& pool, vorn::service::Api& api, Limits limits);
  // Ends every connection and the connections' thread.
  ~NotificationServer();
  NotificationServer(NotificationServer const&) = delete;
  NotificationServer& operator=(NotificationServer const&) = delete;

  // Takes over one connection whose TLS handshake is done and whose first bytes (`already`,
  // starting with "{") were read, and serves it on the connections' thread; returns once it is
  // taken over. On the connection's strand.
  boost::asio::awaitable<void> serve(TlsStream& stream, std::string const& address, std::string already);

  // Sends a notice to every connection of the user: a change at once, moving data at most once
  // every `progress_spacing`. Any thread.
  void wake(uint32_t user, bool progress);
  // Sends a notice to every connection (notices may have been missed). Any thread.
  void wake_all();

  // Starts the connections' thread and the renewals of the live connections' presence.
  void start();
  // Stops the renewals and ends every connection. Any thread.
  void stop();
  // Waits until no connection is left, at most `limit`; says whether none is.
  bool wait_until_closed(Duration limit);

  // The live (authenticated) connections.
  std::size_t connections() const;

 private:
  struct Impl;
  // The connections' executor and its one thread. Declared before the state the connections
  // share: coroutines that never ran (the thread ended first) are destroyed with it, and they hold
  // that state.
  boost::asio::io_context _connections{1};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> _running;
  std::thread _thread;
  std::shared_ptr<Impl> _impl;
};

}  // namespace pelorin::service
