// The keep-alive threads (ping, pong watchdog, reader) and the retry loop that whichever of them
// notices a dead connection runs.
//
// No caller code and no wait runs inside a catch block: a coroutine that suspends there would
// interleave its exception with those of the other coroutines of the OS thread. Failures are
// copied out of the handler and dealt with after it.

#include <ostream>

#include <ravlo/Scheduler.h>
#include <ravlo/exceptions.h>
#include <ravlo/sleep.h>
#include <vesk/assert.h>
#include <vesk/log.h>

#include "ClientImpl.h"
#include "Durations.h"
#include "Log.h"
#include "Protocol.h"

namespace pelorin::kestrums::zelkor {

namespace {

struct CurrentThread {};

std::ostream& operator<<(std::ostream& out, CurrentThread) {
  if (auto* thread = ravlo::scheduler().current()) return out << *thread;
  return out << "(unnamed thread)";
}

}  // namespace

void Client::Impl::ping_thread() {
  VESK_TRACE(log_component, "start ping thread");
  while (true) {
    // A new ping period ends the wait early; either way a ping follows.
    _ping_signal.wait(_ping_period);
    if (!_connected.opened()) {
      VESK_DUMP(log_component, "%s: ping thread: waiting to be connected", *this);
      ravlo::wait(_connected);
      VESK_DUMP(log_component, "%s: ping thread: connected", *this);
    }
    auto socket = _socket;
    VESK_DUMP(log_component, "send ping to %s", socket->peer());
    boost::optional<vesk::Exception> failure;
    try {
      socket->write(protocol::ping_message);
    } catch (vesk::Exception const& error) {
      VESK_WARN(log_component, "couldn't send ping to zelk: %s", error.what());
      failure = error;
    }
    if (failure) _reconnect(failure, false);
  }
}

void Client::Impl::pong_thread() {
  VESK_TRACE(log_component, "start pong thread");
  while (true) {
    if (!_connected.opened()) {
      VESK_DUMP(log_component, "%s: pong thread: waiting to be connected", *this);
      ravlo::wait(_connected);
      VESK_DUMP(log_component, "%s: pong thread: connected", *this);
    }
    if (_pong_signal.wait(_pong_timeout)) continue;
    VESK_WARN(log_component, "%s: didn't receive ping from zelk in %s", *this, _pong_timeout);
    _reconnect(vesk::Error("Ping timeout"), false);
  }
}

void Client::Impl::read_thread() {
  VESK_TRACE(log_component, "start read thread");
  while (true) {
    VESK_DUMP(log_component, "%s: read thread: waiting to be connected", *this);
    ravlo::wait(_connected);
    VESK_DUMP(log_component, "%s: read thread: connected", *this);
    auto const limit = durations::scaled(_pong_timeout, 3);
    std::unique_ptr<Notification> notification;
    boost::optional<vesk::Exception> failure;
    try {
      notification = read(limit, _socket);
    } catch (ravlo::network::TimeOut const& error) {
      VESK_WARN(log_component, "%s: timeout after %s while reading", *this, limit);
      failure = error;
    } catch (vesk::Exception const& error) {
      VESK_WARN(log_component, "%s: error while reading: %s", *this, error.what());
      failure = error;
    } catch (std::exception const& error) {
      // A line that is not an object, or a peer update with a missing or mistyped member: the
      // stream cannot be trusted any more, so it is treated like any unreadable message.
      VESK_WARN(log_component, "%s: error while reading: %s", *this, error.what());
      failure = vesk::Error(error.what());
    }
    if (failure) {
      _reconnect(failure, false);
      continue;
    }
    vesk::_vesk_assert(notification != nullptr, "notif != nullptr", __FILE__, __LINE__);
    if (notification->notification_type == NotificationType::ping) {
      VESK_DUMP(log_component, "%s: ping received", *this);
      _pong_signal.signal();
    } else {
      VESK_TRACE(log_component, "%s: enqueue notification", *this);
      _notifications.put(std::move(notification));
    }
  }
}

void Client::Impl::_reconnect(boost::optional<vesk::Exception> error, bool initial) {
  auto const epoch = _epoch;
  VESK_TRACE(log_component, "%s: thread %s reconnect", *this, CurrentThread{});
  if (_connected.opened()) {
    _socket->close_abruptly(true);
    _disconnect();
  }
  if (!initial) {
    _report(ConnectionState{false, error ? *error : vesk::Error("Unknown error"), true});
    _end_if_superseded(epoch);
  }
  while (true) {
    boost::optional<ConnectionState> failure;
    bool fatal = false;
    try {
      _connect();
    } catch (ravlo::Terminate const&) {
      throw;
    } catch (ConnectionError const& failed) {
      VESK_WARN(log_component, "%s: unable to reconnect (%s): %s", *this,
                failed.fatal ? "fatal" : "transient", failed.what());
      failure = ConnectionState{false, failed, !failed.fatal};
      fatal = failed.fatal;
    } catch (vesk::Exception const& failed) {
      VESK_WARN(log_component, "%s: unable to reconnect(fatal): %s", *this, failed.what());
      failure = ConnectionState{false, failed, false};
    } catch (std::exception const&) {
      auto const text = vesk::exception_string();
      VESK_WARN(log_component, "%s: unable to reconnect(fatal): %s", *this, text);
      failure = ConnectionState{false, vesk::Error(text), false};
    }
    if (!failure) {
      if (!initial) _report_reconnection(epoch);
      vesk::_vesk_assert(_connected.opened(), "this->_connected.opened()", __FILE__, __LINE__);
      VESK_INFO(log_component, "%s: reconnected to zelkor", *this);
      if (!initial) ++_reconnected;
      return;
    }
    _report(*failure);
    _end_if_superseded(epoch);
    if (fatal) _end_current_thread();
    _run_reconnection_callback();
    _end_if_superseded(epoch);
    auto const delay = durations::backoff(_client._reconnection_delay);
    VESK_INFO(log_component, "%s: will retry reconnection in %s", *this, delay);
    ravlo::sleep(delay);
  }
}

// A loss or a failed attempt, told from inside the retry loop: the caller's failure to hear it
// must not end the loop, or the client would stay disconnected for good.
void Client::Impl::_report(ConnectionState state) {
  try {
    _connect_callback(std::move(state));
  } catch (ravlo::Terminate const&) {
    throw;
  } catch (...) {
    VESK_ERR(log_component, "%s: connection callback failed: %s", *this, vesk::exception_string());
  }
}

void Client::Impl::_run_reconnection_callback() {
  try {
    _reconnection_callback();
  } catch (vesk::Exception const& error) {
    VESK_WARN(log_component, "%s: reconnection callback failed with %s", *this, error.what());
  }
}

void Client::Impl::_end_if_superseded(std::uint64_t epoch) {
  if (_epoch != epoch) _end_current_thread();
}

void Client::Impl::_end_current_thread() { throw ravlo::Terminate(); }

void Client::Impl::_report_reconnection(std::uint64_t epoch) {
  _connect_callback_thread = _start("reconnection callback", [this, epoch] {
    VESK_INFO(log_component, "%s: running reconnection callback", *this);
    // The lost connection closed the queue; what arrived since the re-connection becomes
    // visible once the caller has heard of it, even when its callback fails. A re-connection
    // that is already gone again, or a caller that disconnected meanwhile, keeps it closed.
    auto reopen = [this, epoch] {
      if (_epoch == epoch && _connected.opened()) _notifications.open();
    };
    try {
      _connect_callback(ConnectionState{true, vesk::Error(""), false});
    } catch (ravlo::Terminate const&) {
      throw;
    } catch (...) {
      VESK_ERR(log_component, "%s: connection callback failed: %s", *this, vesk::exception_string());
      reopen();
      throw;
    }
    reopen();
  });
}

}  // namespace pelorin::kestrums::zelkor
