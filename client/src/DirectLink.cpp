// The device's side of direct delivery (DirectLink.h).

#include "DirectLink.h"

#include "Network.h"

#include "Crypto.h"
#include "MoverSteps.h"
#include "Remote.h"
#include "RemoteMetrics.h"
#include "Wire.h"

#include <vesk/log.h>

#include <boost/json.hpp>

#include <cstring>

namespace json = boost::json;

namespace vorn::detail {

namespace {

constexpr char const* direct_component = "vorn.DirectLink";

// How often the addresses of this computer are looked at again.
constexpr auto addresses_period = std::chrono::seconds(10);

// Writes two lowercase digits per byte, high half first, so 0xAF becomes "af". hex_text accepts
// the same lowercase form.
std::string hex_of(std::vector<unsigned char> const& bytes) {
  static char const digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// Expects lowercase hex digits, which direct_route checks with hex_text before calling. "af" gives
// 10 * 16 + 15 = 175. An odd last digit is dropped.
std::vector<unsigned char> bytes_of(std::string const& hex) {
  std::vector<unsigned char> out;
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(value(hex[i]) * 16 + value(hex[i + 1])));
  return out;
}

// True only for a string of exactly size lowercase hex digits; a missing key or another type gives
// false. The size is in digits, so 64 means 32 bytes.
bool hex_text(json::object const& in, char const* key, std::size_t size) {
  auto const* value = in.if_contains(key);
  return value != nullptr && value->is_string() && value->get_string().size() == size &&
         std::string_view(value->get_string()).find_first_not_of("0123456789abcdef") ==
             std::string_view::npos;
}

// A missing status, or one that is not an integer, reads as 0 instead of throwing.
int64_t status_of(json::object const& answer) {
  auto const* status = answer.if_contains("status");
  return status != nullptr && status->is_int64() ? status->get_int64() : 0;
}

// Returns a shared copy taken under the lock, so the caller's object stays alive even if
// direct_stop empties the slot meanwhile.
std::shared_ptr<DirectLinks> links_of(vorn_State& state) {
  std::lock_guard lock(network(state).remote->direct_mutex);
  return network(state).remote->direct;
}

}  // namespace

DirectLinks::DirectLinks(std::filesystem::path const& folder) : _identity(PeerIdentity::kept_in(folder)) {
  // The callback files each incoming channel under its transfer and wakes arrival(). A second
  // channel for the same transfer replaces one not yet collected.
  _listener = std::make_unique<PeerListener>(_identity, 0, [this](std::unique_ptr<PeerChannel> channel) {
    std::lock_guard lock(_mutex);
    uint32_t const transfer = channel->transfer();
    _arrivals[transfer] = std::move(channel);
    _arrived.notify_all();
  });
}

DirectLinks::~DirectLinks() {
  // The listener goes first because its callback captures this object and writes to _arrivals.
  _listener.reset();
  for (auto& [key, link] : links)
    if (link.channel) link.channel->close();
}

std::string DirectLinks::fingerprint() const { return hex_of(_identity.fingerprint); }

std::vector<std::string> DirectLinks::candidates() const { return _listener->candidates(); }

void DirectLinks::expect(PeerTicket ticket) {
  {
    // Drops a channel left from an earlier round, which arrival() could otherwise hand out for
    // this ticket. It must happen before the listener gets the ticket, or it could drop the new
    // channel instead. The lock ends before the listener is called, as the listener's callback
    // takes the same mutex.
    std::lock_guard lock(_mutex);
    _arrivals.erase(ticket.transfer);
  }
  _listener->expect(std::move(ticket));
}

std::unique_ptr<PeerChannel> DirectLinks::arrival(uint32_t transfer, std::chrono::milliseconds within) {
  std::unique_lock lock(_mutex);
  // The predicate is checked before waiting, so a channel that came earlier is returned at once.
  // On a timeout the result is null. A channel found is removed from the map and belongs to the
  // caller.
  _arrived.wait_for(lock, within, [&] { return _arrivals.count(transfer) > 0; });
  auto found = _arrivals.find(transfer);
  if (found == _arrivals.end()) return nullptr;
  std::unique_ptr<PeerChannel> channel = std::move(found->second);
  _arrivals.erase(found);
  return channel;
}

void DirectLinks::forget(uint32_t transfer) {
  // The listener forgets first, so that a channel it files just before that is still erased below.
  _listener->forget(transfer);
  std::lock_guard lock(_mutex);
  _arrivals.erase(transfer);
}

void direct_keep_registered(vorn_State& state, Session const& session) {
  bool wanted = false;
  std::string folder;
  {
    // The settings are copied under the lock, which is then released before the slower work of
    // listening and calling the service.
    std::lock_guard lock(state.mutex);
    wanted = state.direct_delivery && !state.persistent_dir.empty();
    folder = state.persistent_dir + "/direct";
  }
  Remote& remote = *network(state).remote;
  std::shared_ptr<DirectLinks> links = links_of(state);
  if (!wanted) {
    if (!links) return;
    direct_stop(state);
    // Turned off while signed in: the service hands this device no more links.
    call<calls::DirectRegister>(state, {.fingerprint = "", .candidates = {}});
    VESK_INFO(direct_component, "direct delivery is off");
    return;
  }
  if (!links) {
    try {
      links = std::make_shared<DirectLinks>(folder);
    } catch (std::exception const& error) {
      // A failure to listen is only logged. remote.direct stays empty, so the next call tries
      // again.
      VESK_WARN(direct_component, "direct delivery cannot listen: %s", error.what());
      return;
    }
    std::lock_guard lock(remote.direct_mutex);
    remote.direct = links;
  }
  auto const now = std::chrono::steady_clock::now();
  // A new session registers at once. Within the same session the addresses are looked at no more
  // than once per period, and the service is called only if they changed.
  if (links->registered_session == session.digest && now - links->looked < addresses_period) return;
  links->looked = now;
  std::vector<std::string> const candidates = links->candidates();
  if (links->registered_session == session.digest && candidates == links->registered) return;
  json::array places;
  for (std::string const& place : candidates) places.emplace_back(place);
  json::object const answer =
      call<calls::DirectRegister>(state, {.fingerprint = links->fingerprint(), .candidates = places});
  if (status_of(answer) != vorn::status::success) {
    VESK_WARN(direct_component, "the service did not take this device's listener (%d)", status_of(answer));
    return;
  }
  // Recorded only after the service accepted. After a refusal a new session therefore tries again
  // on the next call, while changed addresses in a known session wait for the next look.
  links->registered_session = session.digest;
  links->registered = candidates;
  VESK_INFO(direct_component, "direct transfers taken on %d addresses", candidates.size());
}

void direct_stop(vorn_State& state) {
  // Declared before the lock, so it is destroyed after the lock is released. If this was the last
  // reference, the destructor closes the listener and links without holding direct_mutex.
  std::shared_ptr<DirectLinks> stopped;
  std::lock_guard lock(network(state).remote->direct_mutex);
  stopped.swap(network(state).remote->direct);
}

// Decides how one side of a transfer moves its data, and remembers the answer per id and
// direction. An open link means direct. In by_service, true means through the service and false
// means wait, and a stored false keeps answering wait without a new ticket until the entry
// changes. With a direct ticket the uploading side dials and the downloading side waits for the
// connection.
DirectRoute direct_route(vorn_State& state, DirectLinks& links, uint32_t id, bool upload) {
  std::pair<uint32_t, bool> const side{id, upload};
  if (links.links.count(side)) return DirectRoute::direct;
  if (auto found = links.by_service.find(side); found != links.by_service.end())
    return found->second ? DirectRoute::service : DirectRoute::wait;
  json::object const ticket = call<calls::DirectTicket>(state, {.id = id});
  // The service failed to answer (its database busy, say): no way is decided yet, and the side
  // must not step through the service meanwhile (the sender would copy into it what may go straight
  // to the recipient). It waits, and its next step asks again.
  if (int64_t const status = status_of(ticket);
      status == vorn::status::service_unavailable || status == vorn::status::internal_error) {
    VESK_INFO(direct_component, "transfer %d waits: the service did not say which way its data goes (%d)", id,
              status);
    return DirectRoute::wait;
  }
  auto const* route = ticket.if_contains("route");
  // A refusal, or an answer with no usable route, falls back to the service, and the choice is
  // stored so that later steps do not ask again.
  if (status_of(ticket) != vorn::status::success || route == nullptr || !route->is_string() ||
      route->get_string() == "service") {
    links.by_service[side] = true;
    return DirectRoute::service;
  }
  if (route->get_string() == "wait") {
    links.by_service[side] = false;
    return DirectRoute::wait;
  }
  auto const* round = ticket.if_contains("round");
  auto const* candidates = ticket.if_contains("candidates");
  // Everything used below is checked here, since bytes_of does not validate its input. A malformed
  // ticket throws and stores no decision.
  if (route->get_string() != "direct" || round == nullptr || !round->is_int64() ||
      !hex_text(ticket, "secret", 64) || !hex_text(ticket, "fingerprint", 64) || candidates == nullptr ||
      !candidates->is_array())
    throw Failure(vorn::status::service_unavailable, "the service's ticket is malformed");
  PeerTicket peer{id,
                  std::string(ticket.at("secret").get_string()),
                  bytes_of(std::string(ticket.at("fingerprint").get_string())),
                  {}};
  for (json::value const& place : candidates->get_array())
    if (place.is_string()) peer.candidates.emplace_back(place.get_string());
  int64_t const number = round->get_int64();
  // Gives up on the direct way: tells the service that this round failed, and stores the choice so
  // that later steps of this side go through the service.
  auto by_service = [&](char const* why) {
    VESK_INFO(direct_component, "transfer %d goes through the service: %s", id, why);
    call<calls::DirectEnd>(state, {.id = id, .round = number, .failed = true});
    links.by_service[side] = true;
    return DirectRoute::service;
  };
  std::unique_ptr<PeerChannel> channel;
  if (upload) {
    channel = dial_peer(links.identity(), peer, direct_dial);
    if (!channel) return by_service("the recipient's device cannot be reached");
  } else {
    links.expect(std::move(peer));
    // The sender may give up on its side meanwhile: then the round is over, and this side learns so
    // from the service rather than waiting out its time.
    auto const until = std::chrono::steady_clock::now() + direct_arrival;
    // Waits in slices of 250 ms and asks the service for the ticket again after each empty one,
    // until direct_arrival has passed.
    while (!(channel = links.arrival(id, std::chrono::milliseconds(250)))) {
      if (std::chrono::steady_clock::now() >= until) {
        links.forget(id);
        return by_service("the sender's device did not connect");
      }
      json::object const again = call<calls::DirectTicket>(state, {.id = id});
      auto const* now_round = again.if_contains("round");
      // If the round was 3 and the service now names 4, or none, the round waited for is over. No
      // DirectEnd is sent then, unlike on the timeout above.
      if (status_of(again) != vorn::status::success || now_round == nullptr || *now_round != *round) {
        links.forget(id);
        links.by_service[side] = true;
        return DirectRoute::service;
      }
    }
    // The channel has already left _arrivals, so this only clears what remains of the ticket and
    // cannot drop the channel in use.
    links.forget(id);
  }
  VESK_INFO(direct_component, "transfer %d goes straight between the two devices", id);
  // The round number stays with the link because direct_lost has to name it to the service.
  links.links[side] = DirectLinks::Link{std::move(channel), number, {}};
  return DirectRoute::direct;
}

// Sends one request for ranges and takes the next message as its answer, so requests on a channel
// must not overlap. The answer replaces whatever reuse held. A failed send or no answer within
// direct_idle throws DirectLost.
std::string direct_fetch(PeerChannel& channel, json::object const& ranges, std::string reuse) {
  if (!channel.send(json::serialize(ranges), direct_idle)) throw DirectLost("the sender's device went away");
  std::optional<std::string> frames = channel.receive(direct_idle);
  if (!frames) throw DirectLost("the sender's device went quiet");
  reuse = std::move(*frames);
  return reuse;
}

// Does nothing when the side has no link, so a repeated call is harmless. With an end text the
// peer is told first; the result of that send is ignored, and the link is closed and removed
// either way.
void direct_close(DirectLinks& links, uint32_t id, bool upload, char const* end) {
  auto found = links.links.find({id, upload});
  if (found == links.links.end()) return;
  if (end != nullptr)
    found->second.channel->send(json::serialize(json::object{{"end", end}}), std::chrono::milliseconds(500));
  found->second.channel->close();
  links.links.erase(found);
}

void direct_lost(vorn_State& state, DirectLinks& links, uint32_t id, bool upload, std::string const& why) {
  VESK_WARN(direct_component, "transfer %d: the direct link was lost (%s): the service carries the rest", id,
            why);
  // The round is copied out before direct_close erases the link that holds it. It stays empty if
  // there was no link, and then no DirectEnd is sent.
  std::optional<int64_t> round;
  if (auto found = links.links.find({id, upload}); found != links.links.end()) round = found->second.round;
  direct_close(links, id, upload, nullptr);
  // Makes the next direct_route call for this side answer service without asking for a ticket.
  links.by_service[{id, upload}] = true;
  metric_data_end(state, id, upload, pelorin::metrics::TransferExitReason::error, why);
  if (round) call<calls::DirectEnd>(state, {.id = id, .round = *round, .failed = true});
}

}  // namespace vorn::detail
