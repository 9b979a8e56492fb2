#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include <ravlo/Barrier.h>
#include <ravlo/Channel.h>
#include <ravlo/FingerprintedSocket.h>
#include <ravlo/Signal.h>
#include <ravlo/Socket.h>
#include <ravlo/Thread.h>
#include <vesk/exception.h>
#include <vesk/printable.h>
#include <vesk/uuid.h>

#include <zelkor/Client.h>

namespace pelorin::kestrums::zelkor {

// The state of a Client and its coroutine threads. Lives on the caller's scheduler thread; its
// members are touched only between suspension points, never under a lock.
class Client::Impl : public vesk::Printable {
 public:
  using Duration = Client::Duration;
  using ThreadSlot = std::unique_ptr<ravlo::Thread>;

  Impl(Client& client, ConnectCallback connect_callback, ReconnectionCallback reconnection_callback);
  ~Impl() override;

  void print(std::ostream& out) const override;

  // Reads one message from the socket within the limit and decodes it.
  std::unique_ptr<Notification> read(Duration const& limit, std::shared_ptr<ravlo::network::Socket> socket);

  // Starts the first connection on the "reconnection" thread.
  void _connect(std::string const& user_id, vesk::UUID const& device_id, std::string const& session_id);
  // One connection attempt; returns only when connected, throws ConnectionError (or what the
  // decoder throws for an unreadable answer) otherwise.
  void _connect();
  // Connects and checks that the peer answers the probe.
  std::shared_ptr<ravlo::network::FingerprintedSocket> _poke(boost::optional<Duration> const& limit);
  void _disconnect();

  void _threads_setup();
  void _threads_teardown();

  void ping_thread();
  void pong_thread();
  void read_thread();
  // The retry loop, run on the thread that noticed the failure (or on "reconnection").
  void _reconnect(boost::optional<vesk::Exception> error, bool initial);

  // Marks a change the caller asked for (connect or disconnect): a retry loop that started
  // before it ends at its next look.
  void _new_epoch() { ++_epoch; }

  Client& _client;
  int _reconnected = 0;
  std::shared_ptr<ravlo::network::Socket> _socket;
  ravlo::Barrier _connected{"connected"};
  std::string _host;
  std::uint16_t _port = 0;
  std::string _user_id;
  vesk::UUID _device_id;
  std::string _session_id;
  ConnectCallback _connect_callback;
  ReconnectionCallback _reconnection_callback;
  ThreadSlot _connect_callback_thread;
  ThreadSlot _reconnection_thread;
  std::vector<unsigned char> _fingerprint;
  Duration _ping_period;
  Duration _pong_timeout;
  ravlo::Signal _ping_signal{"ping"};
  ThreadSlot _ping_thread;
  ravlo::Signal _pong_signal{"pong"};
  ThreadSlot _pong_thread;
  ThreadSlot _read_thread;
  ravlo::Channel<std::unique_ptr<Notification>> _notifications{false};
  Duration _connect_timeout;
  Duration _poke_timeout;

  // Raised by every connect and disconnect of the caller.
  std::uint64_t _epoch = 0;
  // "reconnection" threads replaced while they ran the call that replaced them; each ends by
  // itself once the call returns to it.
  std::vector<ThreadSlot> _retired;

 private:
  void _report(ConnectionState state);
  void _run_reconnection_callback();
  // Ends the calling thread when the caller connected or disconnected since `epoch`.
  void _end_if_superseded(std::uint64_t epoch);
  [[noreturn]] void _end_current_thread();
  void _report_reconnection(std::uint64_t epoch);
  ThreadSlot _start(std::string name, std::function<void()> body);
};

bool is_current(ravlo::Thread const& thread);

}  // namespace pelorin::kestrums::zelkor
