#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <ravlo/Barrier.h>
#include <vesk/printable.h>
#include <vesk/uuid.h>

#include <zelkor/ConnectionError.h>
#include <zelkor/ConnectionState.h>
#include <zelkor/Notifications.h>
#include <zelkor/ProcessTermination.h>
#include <zelkor/export.h>

namespace pelorin::kestrums::zelkor {

// The client of the notification server: keeps one authenticated TLS connection to it (the
// server certificate must match the fingerprint), pings it, watches its pings, reconnects with a
// randomised back-off, and queues the server's notifications for poll().
//
// Every operation is called from a coroutine thread of the caller's ravlo scheduler; the client's
// own threads ("reconnection", ping, pong, read and "reconnection callback") run on the scheduler
// that is current when they are made. There are no locks: everything happens on that one OS
// thread.
//
// Connection changes reach the caller through the connect callback, except the first successful
// connection, which opens the connected() barrier. The reconnection callback runs after every
// failed attempt, before the back-off. Both callbacks are required.
//
// Timing (the defaults suit a real server; tests shorten them):
//   ping period         30 s    ping_period(): a ping every period; the server's pings must come
//                               within twice the period (the pong limit), and one message within
//                               three times the pong limit (the read limit).
//   connect time-out    20 s    connect_timeout(): the TLS connection and the authentication
//                               answer, each within it.
//   poke time-out       15 s    poke_timeout(): the probe's answer within it.
//   reconnection delay  (given) the back-off after a failed attempt is the delay times a factor
//                               drawn from 1.00 to 1.50; the first attempt after a loss is at once.
// The special durations pos_infin and not_a_date_time mean "no limit".
class ZELKOR_API Client : public vesk::Printable {
 public:
  using Duration = boost::posix_time::time_duration;
  using ConnectCallback = std::function<void(ConnectionState)>;
  using ReconnectionCallback = std::function<void()>;

  // Ends the process when a callback is empty.
  Client(ConnectCallback connect_callback, ReconnectionCallback reconnection_callback,
         std::vector<unsigned char> fingerprint, Duration reconnection_delay);
  Client(std::string host, int port, ConnectCallback connect_callback,
         ReconnectionCallback reconnection_callback, std::vector<unsigned char> fingerprint,
         Duration reconnection_delay);
  Client(Client const&) = delete;
  Client& operator=(Client const&) = delete;
  ~Client();

  // The server of this and every later attempt; the port keeps its low 16 bits.
  void server(std::string const& host, int port);

  // Starts connecting with this identity; the first connection opens connected(). Call it only
  // while not connected: at first use or after disconnect().
  void connect(std::string const& user_id, vesk::UUID const& device_id, std::string const& session_id);
  // Drops the connection, stops every attempt and deletes the notifications not yet polled. May
  // be called from inside a callback.
  void disconnect();

  // The oldest notification, waiting until there is one.
  std::unique_ptr<Notification> poll();

  // Open exactly while the client holds an authenticated connection.
  ravlo::Barrier& connected();
  ravlo::Barrier const& connected() const;

  // Sets the ping period (and the pong limit, twice it) and sends the next ping at once.
  void ping_period(Duration const& period);
  Duration ping_period() const;
  void poke_timeout(Duration const& timeout);
  void connect_timeout(Duration const& timeout);

  // How many times the client connected again after losing its connection.
  int reconnected() const;

  // "zelkor::Client("<user id>", "<device id>")".
  void print(std::ostream& out) const override;

  class Impl;

 private:
  std::unique_ptr<Impl> _impl;
  Duration _reconnection_delay;

  friend class Impl;
};

}  // namespace pelorin::kestrums::zelkor
