// One connection attempt: the TLS connection checked against the fingerprint, the probe, the
// authentication; and the reading of one message.

#include <ostream>

#include <vesk/assert.h>
#include <vesk/buffer.h>
#include <vesk/json.h>
#include <vesk/log.h>
#include <vesk/os.h>

#include "ClientImpl.h"
#include "Decoder.h"
#include "Log.h"
#include "Protocol.h"

namespace pelorin::kestrums::zelkor {

namespace {

using vesk::json::Object;

// The result holds the session id in full, so it must not be logged as it is; _connect masks a
// copy for its dump.
Object authentication_request(std::string const& user_id, std::string const& session_id,
                              vesk::UUID const& device_id) {
  return Object{
      {"user_id", user_id},
      {"session_id", session_id},
      {"device_id", device_id.string()},
      {"version", Object{{"major", protocol::version_major},
                         {"minor", protocol::version_minor},
                         {"subminor", protocol::version_subminor}}},
      {"os", vesk::system::platform::os_name()},
      {"os_version", vesk::system::platform::os_version()},
  };
}

// The pointer form of any_cast yields null on a type mismatch instead of throwing. A reply that is
// an array, lacks the key or holds a number under it therefore gives false; further members are
// ignored.
bool is_poke_reply(boost::any const& reply) {
  auto const* object = boost::any_cast<Object>(&reply);
  if (object == nullptr) return false;
  auto found = object->find(std::string(protocol::poke_key));
  if (found == object->end()) return false;
  auto const* word = boost::any_cast<std::string>(&found->second);
  return word != nullptr && *word == protocol::poke_word;
}

}  // namespace

// Translates no failure itself: socket errors and decoder errors both reach the caller, and during
// authentication _connect sorts them into ConnectionErrors.
std::unique_ptr<Notification> Client::Impl::read(Duration const& limit,
                                                 std::shared_ptr<ravlo::network::Socket> socket) {
  VESK_DUMP(log_component, "%s: read message", *this);
  std::string line = socket->read_until('\n', limit);
  VESK_TRACE(log_component, "%s: got message: %s", *this, vesk::Buffer(line));
  // Every connection the client makes is pinned; a socket of another kind is not trusted with
  // the order to end the process.
  auto const origin = dynamic_cast<ravlo::network::FingerprintedSocket*>(socket.get()) != nullptr
                          ? Origin::pinned_server
                          : Origin::unverified;
  return notification_from_line(line, origin);
}

// The network and JSON failures handled here, and a wrong reply, become Unreachable, which is
// never fatal. On success the socket is still set to close abruptly; _connect lifts that once the
// credentials are accepted.
std::shared_ptr<ravlo::network::FingerprintedSocket> Client::Impl::_poke(
    boost::optional<Duration> const& limit) {
  VESK_TRACE(log_component, "%s: connect to %s:%s", *this, _host, _port);
  std::shared_ptr<ravlo::network::FingerprintedSocket> socket;
  try {
    auto endpoint = ravlo::network::resolve_tcp(_host, std::to_string(_port), true);
    socket = std::make_shared<ravlo::network::FingerprintedSocket>(endpoint, _fingerprint, _connect_timeout,
                                                                   _host);
  } catch (ravlo::network::Exception const& error) {
    throw Unreachable(_host, _port, vesk::sprintf("connection error: %s", error.what()));
  }
  // Not trusted until it answers the probe and accepts the credentials.
  socket->close_abruptly(true);

  VESK_TRACE(log_component, "%s: poke", *this);
  Object const poke{{std::string(protocol::poke_key), std::string(protocol::poke_word)}};
  VESK_DEBUG(log_component, "%s: send poke message: %s", *this, protocol::poke_word);
  try {
    vesk::json::write(socket->stream(), poke, true);
  } catch (ravlo::network::Exception const& error) {
    throw Unreachable(_host, _port, vesk::sprintf("network error sending poke: %s", error.what()));
  }

  VESK_DEBUG(log_component, "%s: get poke reply", *this);
  // _connect passes no limit, so the configured value applies: 15 seconds unless poke_timeout
  // changed it.
  auto const reply_limit = limit.value_or(_poke_timeout);
  boost::any reply;
  try {
    // One line, held to the socket's line limit like every other read of the client.
    reply = vesk::json::read(socket->read_until('\n', reply_limit));
  } catch (ravlo::network::TimeOut const&) {
    // The timeout has its own handler ahead of the general network one so that the error text can
    // name the limit that ran out.
    throw Unreachable(_host, _port, vesk::sprintf("poke timeout after %s", reply_limit));
  } catch (vesk::json::ParseError const& error) {
    throw Unreachable(_host, _port, vesk::sprintf("JSON parse error in poke response: %s", error.what()));
  } catch (ravlo::network::Exception const& error) {
    throw Unreachable(_host, _port, vesk::sprintf("network error reading poke response: %s", error.what()));
  }
  if (!is_poke_reply(reply)) throw Unreachable(_host, _port, "invalid poke reply");
  VESK_DEBUG(log_component, "%s: got correct poke reply", *this);
  return socket;
}

// Nothing is published in the Impl until the server has accepted the credentials, so a failed
// attempt leaves _socket, the threads and the barrier as they were. Decoder errors such as
// std::out_of_range or boost::bad_any_cast match no handler below and pass through unchanged.
void Client::Impl::_connect() {
  VESK_TRACE(log_component, "%s: connect to %s:%s", *this, _host, _port);
  // The barrier must be closed before an attempt, since opening it is how this method announces
  // success.
  vesk::_vesk_assert(!_connected.opened(), "!this->_connected.opened()", __FILE__, __LINE__);
  try {
    auto socket = _poke(boost::none);

    VESK_DEBUG(log_component, "%s: authenticate", *this);
    auto request = authentication_request(_user_id, _session_id, _device_id);
    if (vesk::log::enabled(log_component, vesk::log::Type::info, vesk::log::Level::dump)) {
      // The session id is a credential: the dump shows only its beginning.
      auto shown = request;
      // Only the copy is masked; the request written to the server below keeps the full id.
      shown["session_id"] = protocol::masked(_session_id);
      VESK_DUMP(log_component, "%s: authentication request: %s", *this, shown);
    }
    vesk::json::write(socket->stream(), request, true);

    VESK_DEBUG(log_component, "%s: read authentication response", *this);
    // This wait has its own limit, separate from the probe's. With the default settings an attempt
    // may wait 15 seconds for the probe reply and then another 20 seconds here.
    auto notification = read(_connect_timeout, socket);
    VESK_DUMP(log_component, "%s: authentication response: %s", *this, *notification);
    // The first message must settle the authentication. Refused credentials and a message of
    // another type are both fatal, the last argument of ConnectionError.
    if (notification->notification_type != NotificationType::connection_enabled) {
      if (notification->notification_type == NotificationType::invalid_credentials)
        throw ConnectionError(_host, _port, "invalid credentials", true);
      VESK_ERR(log_component, "%s: incorrect first notification: %s", *this, *notification);
      throw ConnectionError(_host, _port, vesk::sprintf("invalid first notification: %s", *notification),
                            true);
    }
    // The decoder builds this record class for the connection_enabled type, so a null result would
    // mean that the two no longer agree.
    auto const* enabled = dynamic_cast<ConnectionEnabledNotification const*>(notification.get());
    vesk::_vesk_assert(enabled != nullptr, "notification.get()", __FILE__, __LINE__);
    // This plain vesk::Error is caught by the last handler below, so a code such as 403 ends as a
    // fatal ConnectionError carrying the server's details.
    if (enabled->response_code != 200) throw vesk::Error(enabled->response_details);

    VESK_INFO(log_component, "%s: connected to %s:%s", *this, _host, _port);
    // The socket is stored before the threads start and the barrier opens, so code that either of
    // them wakes finds the new connection in place.
    _socket = socket;
    _socket->close_abruptly(false);
    // On a re-connection the thread running this attempt keeps its slot; only empty or finished
    // slots get a new thread.
    _threads_setup();
    _connected.open();
  } catch (ConnectionError const&) {
    // ConnectionError is itself a vesk::Error. Without this rethrow the last handler would wrap
    // it, and a non-fatal Unreachable from _poke would turn fatal.
    throw;
  } catch (ravlo::network::TimeOut const&) {
    throw ConnectionError(_host, _port, vesk::sprintf("authentication timeout after %s", _connect_timeout),
                          false);
  } catch (ravlo::network::Exception const& error) {
    // A network failure may pass, so it is reported as non-fatal, unlike the refusals above and
    // the unexpected errors below.
    throw ConnectionError(_host, _port,
                          vesk::sprintf("network error during authentication: %s", error.what()), false);
  } catch (vesk::Error const& error) {
    VESK_ERR(log_component, "%s: unexpected authentication exception: %s", *this, error.what());
    throw ConnectionError(_host, _port,
                          vesk::sprintf("unexpected error during authentication: %s", error.what()), true);
  }
}

}  // namespace pelorin::kestrums::zelkor
