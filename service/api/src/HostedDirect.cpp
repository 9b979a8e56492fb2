// The service's side of direct delivery (HostedDirect.h).

#include "HostedDirect.h"

#include "Crypto.h"
#include "Transfers.h"

#include <vesk/log.h>

#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>

#include <charconv>
#include <optional>

namespace json = boost::json;

namespace vorn::detail {

namespace {

// Decides, for each transfer between two devices, whether the data goes straight from one to the
// other or through the service. Devices store a fingerprint and addresses in direct_endpoints; a
// ticket matches the two sides' registrations and moves the transfer's row from direct_open to
// direct_brokered, or to direct_by_service. An end closes the brokered round, back to open or over
// to the service. The requests share no memory for this: round, secret and readiness live in the
// transfers row, and changes are made inside a write transaction.
constexpr char const* broker_component = "vorn.DirectBroker";

// What a device may register: a few addresses, each "address:port" with a numeric address.
constexpr std::size_t most_candidates = 16;

json::object broker_status(vorn_Status status) { return json::object{{"status", status}}; }

json::object route_answer(char const* route) {
  json::object out = broker_status(vorn::status::success);
  out["route"] = route;
  return out;
}

// Accepts lower-case digits only. An empty text is refused here, so registration tests for a
// withdrawal first.
bool hex_fingerprint(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "192.0.2.7:4100" or "[2001:db8::7]:4100"; a name to look up is refused.
bool valid_candidate(std::string_view text) {
  // The last colon, because an IPv6 address has colons of its own: "[2001:db8::7]:4100" splits
  // into "[2001:db8::7]" and "4100".
  std::size_t const colon = text.rfind(':');
  // Refusing a colon at position 0 also guarantees a host of at least one character for front()
  // below.
  if (colon == std::string_view::npos || colon == 0 || text.size() > 64) return false;
  std::string_view const port = text.substr(colon + 1);
  unsigned number = 0;
  auto const [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The whole port must be digits: "4100x" stops early and is refused, an empty port is a parse
  // error, and "70000" parses but is out of range.
  if (error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) return false;
  std::string_view host = text.substr(0, colon);
  bool const bracketed = host.front() == '[';
  if (bracketed) {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  }
  boost::system::error_code parse_error;
  auto const address = boost::asio::ip::make_address(std::string(host), parse_error);
  // Brackets and IPv6 must go together. "2001:db8::7:4100" is refused: its host part parses as
  // IPv6 but has no brackets, so the port would be ambiguous.
  return !parse_error && address.is_v6() == bracketed;
}

struct Endpoint {
  std::string fingerprint;
  json::array candidates;
};

// The registration of a device that is there now: its session stands and its lease runs.
std::optional<Endpoint> present_endpoint(Connection& connection, uint32_t user, std::string const& device,
                                         double now) {
  // The join ties the registration to a session of the same user, and the lease is found through
  // that session's owner. A registration whose lease ran out stays in the table but is not
  // returned.
  Statement query(connection,
                  "SELECT e.fingerprint, e.candidates FROM direct_endpoints e JOIN sessions s ON s.id = "
                  "e.session_id WHERE e.user_id = ? AND e.device_id = ? AND s.user_id = e.user_id AND "
                  "EXISTS (SELECT 1 FROM owner_leases l WHERE l.owner = s.owner AND l.expires > ?) LIMIT 1");
  if (!query.with(user, device, now).step()) return std::nullopt;
  Endpoint endpoint{query.text(0), {}};
  boost::system::error_code error;
  json::value const candidates = json::parse(query.text(1), error);
  // Stored text that does not parse as an array leaves the list empty; the device still counts as
  // present.
  if (!error && candidates.is_array()) endpoint.candidates = candidates.get_array();
  return endpoint;
}

struct Caller {
  Session session;
  std::string device_id;
};

Caller caller(vorn_State& state) {
  Caller who{require_session(state), {}};
  // Taken after require_session has returned, and just long enough to copy the device id.
  std::lock_guard lock(state.mutex);
  who.device_id = state.device_id;
  return who;
}

}  // namespace

json::object hosted_direct_register(vorn_State& state, json::object const& in) {
  Caller const who = caller(state);
  auto const* fingerprint = in.if_contains("fingerprint");
  auto const* candidates = in.if_contains("candidates");
  if (fingerprint == nullptr || !fingerprint->is_string() || candidates == nullptr || !candidates->is_array())
    throw Failure(vorn::status::invalid_argument, "a registration needs a fingerprint and candidates");
  // An empty fingerprint passes the check below and leads to the delete without the insert. The
  // candidates are validated even then.
  std::string const print(fingerprint->get_string());
  if (!print.empty() && !hex_fingerprint(print))
    throw Failure(vorn::status::invalid_argument, "a malformed fingerprint");
  json::array kept;
  for (json::value const& candidate : candidates->get_array()) {
    if (!candidate.is_string() || !valid_candidate(candidate.get_string()))
      throw Failure(vorn::status::invalid_argument, "a malformed address");
    // Addresses past the limit are dropped, yet still checked: of 20 good ones the first 16 are
    // kept, while a malformed 18th refuses the whole request.
    if (kept.size() < most_candidates) kept.push_back(candidate);
  }
  auto lease = database(state);
  Connection& connection = *lease;
  WriteTransaction transaction(connection);
  // Delete and insert share one transaction, so a session has its old registration or its new one,
  // without a gap between them for other connections.
  Statement(connection, "DELETE FROM direct_endpoints WHERE session_id = ?").with(who.session.digest).run();
  if (!print.empty())
    Statement(
        connection,
        "INSERT INTO direct_endpoints (session_id, user_id, device_id, fingerprint, candidates, updated) "
        "VALUES (?, ?, ?, ?, ?, ?)")
        .with(who.session.digest, who.session.user_id, who.device_id, print, json::serialize(kept),
              now(state))
        .run();
  transaction.commit();
  return broker_status(vorn::status::success);
}

// Each side calls this, possibly repeatedly. Say the round is 0 and the sender asks first: round 1
// is stored with a new secret and ready 0, and the sender gets "wait". The recipient then asks,
// sets ready to 1, gets "direct" and wakes the sender, whose next request gets "direct" with the
// same round and secret. If the recipient asks first, the round starts out ready.
json::object hosted_direct_ticket(vorn_State& state, uint32_t id) {
  Caller const who = caller(state);
  auto lease = database(state);
  Connection& connection = *lease;
  double const time = now(state);
  WriteTransaction transaction(connection);
  Statement row(connection,
                "SELECT kind, status, sender_id, sender_device, recipient_id, accept_device, direct_state, "
                "direct_round, direct_ready, direct_since, direct_secret FROM transfers WHERE id = ?");
  // An unknown id gets the same answer as a transfer of other devices.
  if (!row.with(id).step()) return broker_status(vorn::status::not_permitted);
  int const kind = static_cast<int>(row.i64(0));
  auto const status = static_cast<int32_t>(row.i64(1));
  uint32_t const sender = row.u32(2);
  std::string const sender_device = row.text(3);
  uint32_t const recipient = row.u32(4);
  std::string const accept_device = row.text(5);
  auto direct = static_cast<int>(row.i64(6));
  int64_t round = row.i64(7);
  bool ready = row.i64(8) != 0;
  double const since = row.real(9);
  std::string secret = row.is_null(10) ? std::string() : row.text(10);
  row.reset();
  // User and device must both match: another device of the same user is not a side of the
  // transfer.
  bool const sending = sender == who.session.user_id && sender_device == who.device_id;
  bool const receiving = recipient == who.session.user_id && accept_device == who.device_id;
  if (!sending && !receiving) return broker_status(vorn::status::not_permitted);
  // Only data that moves now is brokered; links and transfers not yet accepted go as they go.
  if (kind != peer_kind || !data_moves(status)) return route_answer("service");
  if (direct == direct_by_service) return route_answer("service");

  // Gives up on the direct way: later tickets stop at the direct_by_service test above. It commits
  // the transaction itself, so callers must return its answer at once.
  auto by_service = [&](char const* why) {
    Statement(connection,
              "UPDATE transfers SET direct_state = ?, direct_secret = NULL, direct_ready = 0 WHERE id = ?")
        .with(static_cast<int>(direct_by_service), id)
        .run();
    wake_for_progress(connection, id);
    transaction.commit();
    VESK_INFO(broker_component, "transfer %d goes through the service: %s", id, why);
    return route_answer("service");
  };
  // Both sides are looked up on every ticket, so a device that went away after the round was
  // brokered also sends the transfer to the service.
  std::optional<Endpoint> const own = present_endpoint(connection, who.session.user_id, who.device_id, time);
  std::optional<Endpoint> const peer = sending ? present_endpoint(connection, recipient, accept_device, time)
                                               : present_endpoint(connection, sender, sender_device, time);
  if (!own || !peer) return by_service("a device takes no direct transfers or is away");
  if (direct == direct_open) {
    // A new secret for each round, so one from an earlier round does not match this one.
    secret = random_hex(32);
    ++round;
    ready = receiving;
    Statement(connection,
              "UPDATE transfers SET direct_state = ?, direct_round = ?, direct_secret = ?, direct_ready = ?, "
              "direct_since = ? WHERE id = ?")
        .with(static_cast<int>(direct_brokered), round, secret, ready, time, id)
        .run();
    VESK_INFO(broker_component, "transfer %d: direct round %d brokered", id, round);
  } else if (receiving && !ready) {
    ready = true;
    Statement(connection, "UPDATE transfers SET direct_ready = 1 WHERE id = ?").with(id).run();
  } else if (sending && !ready && time - since > direct_ready_wait) {
    // `since` is the time the round was brokered, so the wait counts from there and not from the
    // sender's last request.
    return by_service("the recipient's device did not get ready");
  }
  // The sender dials the recipient's listener: not before the recipient's device expects it.
  if (sending && !ready) {
    // The sender may have opened the round just above; without this commit the recipient would not
    // find it.
    transaction.commit();
    return route_answer("wait");
  }
  if (receiving) wake_user(connection, sender);
  transaction.commit();
  json::object out = route_answer("direct");
  out["round"] = round;
  out["secret"] = secret;
  out["fingerprint"] = peer->fingerprint;
  // The sender alone dials, so the recipient gets an empty list, but it does get the sender's
  // fingerprint.
  out["candidates"] = sending ? peer->candidates : json::array();
  return out;
}

json::object hosted_direct_end(vorn_State& state, uint32_t id, int64_t round, bool failed) {
  Caller const who = caller(state);
  auto lease = database(state);
  Connection& connection = *lease;
  WriteTransaction transaction(connection);
  Statement row(connection,
                "SELECT sender_id, sender_device, recipient_id, accept_device FROM transfers WHERE id = ?");
  if (!row.with(id).step() || !((row.u32(0) == who.session.user_id && row.text(1) == who.device_id) ||
                                (row.u32(2) == who.session.user_id && row.text(3) == who.device_id)))
    return broker_status(vorn::status::not_permitted);
  row.reset();
  // The state and round in the condition make late or repeated ends harmless: an end of round 1
  // that arrives once round 2 is brokered changes no row. A round that did not fail returns to
  // direct_open, and the next ticket brokers another.
  Statement(connection,
            "UPDATE transfers SET direct_state = ?, direct_secret = NULL, direct_ready = 0 "
            "WHERE id = ? AND direct_state = ? AND direct_round = ?")
      .with(static_cast<int>(failed ? direct_by_service : direct_open), id, static_cast<int>(direct_brokered),
            round)
      .run();
  // True only when this call ended the round, so the second side to report it wakes nobody and
  // still gets success.
  if (connection.changes() > 0) {
    wake_for_progress(connection, id);
    VESK_INFO(broker_component, "transfer %d: direct round %d ended%s", id, round,
              failed ? std::string(", the service carries the rest") : std::string());
  }
  transaction.commit();
  return broker_status(vorn::status::success);
}

}  // namespace vorn::detail
