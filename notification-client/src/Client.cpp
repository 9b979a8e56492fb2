// The client's face, its settings, and how its coroutine threads are started and torn down.

#include <ostream>

#include <ravlo/Scheduler.h>
#include <vesk/assert.h>
#include <vesk/log.h>

#include "ClientImpl.h"
#include "Durations.h"
#include "Log.h"
#include "Protocol.h"

namespace pelorin::kestrums::zelkor {

namespace {

auto const default_ping_period = boost::posix_time::seconds(30);

// Waits for a thread asked to end, without being interrupted itself: teardown must finish.
void wait_ended(ravlo::Thread& thread) {
  if (ravlo::scheduler().current() == nullptr)
    thread.terminate_now();
  else
    ravlo::wait_uninterruptible(thread);
}

}  // namespace

bool is_current(ravlo::Thread const& thread) { return ravlo::scheduler().current() == &thread; }

// Client::Impl

Client::Impl::Impl(Client& client, ConnectCallback connect_callback,
                   ReconnectionCallback reconnection_callback)
    : _client(client),
      _connect_callback(std::move(connect_callback)),
      _reconnection_callback(std::move(reconnection_callback)),
      _ping_period(default_ping_period),
      _pong_timeout(durations::scaled(default_ping_period, 2)),
      _connect_timeout(boost::posix_time::seconds(20)),
      _poke_timeout(boost::posix_time::seconds(15)) {
  vesk::_vesk_assert(_connect_callback != nullptr, "connect_callback != nullptr", __FILE__, __LINE__);
  // The retry loop calls it after every failed attempt.
  vesk::_vesk_assert(_reconnection_callback != nullptr, "reconnection_callback != nullptr", __FILE__,
                     __LINE__);
}

Client::Impl::~Impl() {
  _threads_teardown();
  _notifications.clear();
}

void Client::Impl::print(std::ostream& out) const {
  out << "zelkor::Client(\"" << _user_id << "\", \"" << _device_id << "\")";
}

Client::Impl::ThreadSlot Client::Impl::_start(std::string name, std::function<void()> body) {
  return std::make_unique<ravlo::Thread>(std::move(name), std::move(body));
}

void Client::Impl::_connect(std::string const& user_id, vesk::UUID const& device_id,
                            std::string const& session_id) {
  _user_id = user_id;
  _device_id = device_id;
  _session_id = session_id;
  if (_reconnection_thread) {
    // A caller may connect again from a callback that the "reconnection" thread runs: that
    // thread ends by itself when the callback returns, and must not wait for itself here.
    if (is_current(*_reconnection_thread))
      _retired.push_back(std::move(_reconnection_thread));
    else
      _reconnection_thread->terminate_now();
  }
  _reconnection_thread = _start("reconnection", [this] { _reconnect(boost::none, true); });
}

void Client::Impl::_disconnect() {
  VESK_TRACE(log_component, "%s: disconnect", *this);
  _connected.close();
  _notifications.close();
  _notifications.clear();
  _threads_teardown();
  _socket.reset();
}

void Client::Impl::_threads_setup() {
  // A slot whose thread still runs keeps it: that is the thread running this re-connection.
  auto vacant = [](ThreadSlot const& slot) { return !slot || slot->done(); };
  if (vacant(_ping_thread)) {
    VESK_TRACE(log_component, "%s: start ping thread", *this);
    _ping_thread = _start(vesk::sprintf("%s ping thread", *this), [this] { ping_thread(); });
  }
  if (vacant(_pong_thread)) {
    VESK_TRACE(log_component, "%s: start pong thread", *this);
    _pong_thread = _start(vesk::sprintf("%s pong thread", *this), [this] { pong_thread(); });
  }
  if (vacant(_read_thread)) {
    VESK_TRACE(log_component, "%s: start read thread", *this);
    _read_thread = _start(vesk::sprintf("%s read thread", *this), [this] { read_thread(); });
  }
}

void Client::Impl::_threads_teardown() {
  // The calling thread is never asked to end nor waited for, whichever slot holds it: it may be
  // a keep-alive thread running the retry loop, or a caller's callback that disconnects.
  std::vector<ThreadSlot> ending;
  auto stop = [&](ThreadSlot& slot, char const* what) {
    if (!slot || is_current(*slot)) return;
    if (what != nullptr) VESK_DEBUG(log_component, "%s: terminate %s thread", *this, what);
    slot->terminate();
    ending.push_back(std::move(slot));
  };
  stop(_ping_thread, "ping");
  stop(_pong_thread, "pong");
  stop(_read_thread, "read");
  stop(_connect_callback_thread, "connect callback");
  stop(_reconnection_thread, nullptr);
  for (auto& retired : _retired) stop(retired, nullptr);
  std::erase(_retired, nullptr);
  for (auto& thread : ending) wait_ended(*thread);
}

// Client

Client::Client(ConnectCallback connect_callback, ReconnectionCallback reconnection_callback,
               std::vector<unsigned char> fingerprint, Duration reconnection_delay)
    : _impl(std::make_unique<Impl>(*this, std::move(connect_callback), std::move(reconnection_callback))),
      _reconnection_delay(reconnection_delay) {
  _impl->_fingerprint = std::move(fingerprint);
}

Client::Client(std::string host, int port, ConnectCallback connect_callback,
               ReconnectionCallback reconnection_callback, std::vector<unsigned char> fingerprint,
               Duration reconnection_delay)
    : Client(std::move(connect_callback), std::move(reconnection_callback), std::move(fingerprint),
             reconnection_delay) {
  server(host, port);
}

Client::~Client() {
  VESK_TRACE(log_component, "%s: terminate", *this);
  _impl.reset();
}

void Client::server(std::string const& host, int port) {
  VESK_TRACE(log_component, "%s: set server (%s:%s)", *this, host, port);
  _impl->_host = host;
  _impl->_port = static_cast<std::uint16_t>(port);
}

void Client::connect(std::string const& user_id, vesk::UUID const& device_id, std::string const& session_id) {
  // The session id is a credential: the log shows only its beginning.
  VESK_TRACE(log_component, "%s: connecting with id \"%s\", session \"%s\", device_id \"%s\"", *this, user_id,
             protocol::masked(session_id), device_id);
  _impl->_new_epoch();
  _impl->_connect(user_id, device_id, session_id);
  _impl->_notifications.open();
}

void Client::disconnect() {
  _impl->_new_epoch();
  _impl->_disconnect();
}

std::unique_ptr<Notification> Client::poll() {
  auto notification = _impl->_notifications.get();
  VESK_TRACE(log_component, "%s: handle new notification", *this);
  return notification;
}

ravlo::Barrier& Client::connected() { return _impl->_connected; }

ravlo::Barrier const& Client::connected() const { return _impl->_connected; }

void Client::ping_period(Duration const& period) {
  _impl->_ping_period = period;
  _impl->_pong_timeout = durations::scaled(period, 2);
  _impl->_ping_signal.signal();
}

Client::Duration Client::ping_period() const { return _impl->_ping_period; }

void Client::poke_timeout(Duration const& timeout) { _impl->_poke_timeout = timeout; }

void Client::connect_timeout(Duration const& timeout) { _impl->_connect_timeout = timeout; }

int Client::reconnected() const { return _impl->_reconnected; }

void Client::print(std::ostream& out) const { _impl->print(out); }

}  // namespace pelorin::kestrums::zelkor
