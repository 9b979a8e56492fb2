// Which devices are present: the states of those away released, their contacts told; the
// sessions that the notification connections and the large bodies present, checked; the leases of
// the devices whose notification connections are live, renewed; what the ended transfers left,
// cleaned up.

#include "ApiImpl.h"

#include "Crypto.h"
#include "Service.h"
#include "Transfers.h"

#include <vesk/log.h>
#include <volune/Device.h>

#include <set>

namespace vorn::service {

using namespace hosting;
using namespace vorn::detail;

void Api::release_idle() {
  double const now = seconds_now();
  std::vector<std::shared_ptr<Hosted>> released;
  {
    std::lock_guard lock(_impl->mutex);
    for (auto it = _impl->hosted.begin(); it != _impl->hosted.end();) {
      if (now - it->second->last_request > _impl->settings.away_after_seconds) {
        released.push_back(std::move(it->second));
        it = _impl->hosted.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (!released.empty())
    VESK_INFO(service_component, "%d devices away; their states released", released.size());
  try {
    _impl->publish_lapses();
  } catch (std::exception const& error) {
    VESK_WARN(service_component, "the devices that went away cannot be told: %s", error.what());
  }
  try {
    _impl->clean_up_transfers();
  } catch (std::exception const& error) {
    VESK_WARN(service_component, "the transfers that ended cannot be cleaned up: %s", error.what());
  }
}

namespace {

// How often the records that no state looks after are swept, as an embedded state sweeps them.
constexpr double sweep_seconds = 30;

}  // namespace

void Api::Impl::clean_up_transfers() {
  {
    std::lock_guard lock(mutex);
    if (shut_down) return;
  }
  std::lock_guard lock(cleaning);
  // Not in the devices' polls: the ended transfers are the whole service's, and every device's pass
  // would read the same rows and race for the same ones. A batch at a time, a few while full ones
  // leave more behind; what cannot be removed now is tried at the next clean-up.
  if (!cleaner) cleaner = make_state("");
  vorn_State& state = *cleaner->state;
  auto connection = database(state);
  // The records no state looks after any more, for every device: the devices' passes leave them.
  double const time = wall_seconds();
  bool sweep_due = false;
  {
    std::lock_guard swept(state.mutex);
    sweep_due = time - state.last_sweep >= sweep_seconds;
  }
  if (sweep_due) {
    sweep(state, *connection);
    std::lock_guard swept(state.mutex);
    state.last_sweep = time;
  }
  for (int batch = 0; batch < 10; ++batch) {
    clean_up_ended(state, *connection);
    std::lock_guard full(state.mutex);
    if (state.cleanup_after.id < 0) break;
  }
}

void Api::Impl::publish_lapses() {
  double const now = wall_seconds();
  double since = 0;
  {
    std::lock_guard lock(mutex);
    if (shut_down) return;
    since = lapses_seen;
    lapses_seen = now;
  }
  auto connection = shared_database()->acquire();
  WriteTransaction transaction(*connection);
  std::vector<uint32_t> users;
  {
    Statement lapsed(*connection,
                     "SELECT DISTINCT s.user_id FROM sessions s JOIN owner_leases l ON l.owner = s.owner "
                     "WHERE s.remote <> 0 AND l.expires > ? AND l.expires <= ?");
    lapsed.with(since, now);
    while (lapsed.step()) users.push_back(lapsed.u32(0));
  }
  int away = 0;
  for (uint32_t user : users) {
    if (user_present(*connection, user, now)) continue;
    emit_to_contacts(*connection, user, EventKind::user_status, user, now);
    ++away;
  }
  transaction.commit();
  if (away > 0) VESK_INFO(service_component, "%d users away: their contacts are told", away);
}

namespace {

// Device ids compare by their value: the same device may spell its id in either case.
bool same_device(std::string const& a, std::string const& b) {
  auto const first = pelorin::kestrums::meta::parse_device_id(a);
  auto const second = pelorin::kestrums::meta::parse_device_id(b);
  return first && second && *first == *second;
}

}  // namespace

bool Api::admits_large_body(Request const& request, uint64_t length) {
  if (length > largest_request_body || request.method != "POST" ||
      !request.authorization.starts_with("Bearer ") ||
      !pelorin::kestrums::meta::parse_device_id(request.device))
    return false;
  bool const upload = transfer_of(request.target, upload_prefix).has_value();
  bool const call = request.target.starts_with(call_prefix) &&
                    !signs_in(std::string_view(request.target).substr(call_prefix.size()));
  if (!upload && !call) return false;
  std::string const digest = sha256_hex(request.authorization.substr(7));
  {
    std::lock_guard lock(_impl->mutex);
    if (_impl->shut_down) return false;
    auto found = _impl->hosted.find(digest);
    if (!upload && found != _impl->hosted.end())
      return same_device(found->second->state->device_id, request.device);
  }
  try {
    auto connection = _impl->shared_database()->acquire();
    Statement row(*connection, "SELECT user_id, device_id, remote FROM sessions WHERE id = ?");
    if (!row.with(digest).step() || !same_device(row.text(1), request.device) || row.i64(2) == 0)
      return false;
    if (!upload) return true;
    // An upload step's body only for a transfer that this device sends.
    uint32_t const user = row.u32(0);
    row.reset();
    Statement transfer(*connection, "SELECT sender_id, sender_device FROM transfers WHERE id = ?");
    return transfer.with(*transfer_of(request.target, upload_prefix)).step() && transfer.u32(0) == user &&
           same_device(transfer.text(1), request.device);
  } catch (std::exception const& error) {
    VESK_WARN(service_component, "%s: a large body's session cannot be checked: %s", request.client_address,
              error.what());
    return false;
  }
}

std::optional<bool> Api::session_holds(std::string const& user_id, std::string const& session,
                                       std::string const& device) {
  if (session.empty() || !pelorin::kestrums::meta::parse_device_id(device)) return false;
  try {
    auto connection = _impl->shared_database()->acquire();
    Statement row(*connection, "SELECT user_id, device_id, remote FROM sessions WHERE id = ?");
    if (!row.with(sha256_hex(session)).step()) return false;
    return std::to_string(row.u32(0)) == user_id && same_device(row.text(1), device) && row.i64(2) != 0;
  } catch (std::exception const& error) {
    VESK_WARN(service_component, "a notification connection's session cannot be checked: %s", error.what());
    return std::nullopt;
  }
}

void Api::keep_present(std::vector<Presence> const& devices) {
  if (devices.empty()) return;
  double const now = seconds_now();
  std::unordered_map<std::string, std::string> sessions;  // digest: the device that presents it
  std::string digests;                                    // the same digests, joined by ","
  {
    std::lock_guard lock(_impl->mutex);
    if (_impl->shut_down) return;
    for (Presence const& present : devices) {
      std::string digest = sha256_hex(present.session);
      auto found = _impl->hosted.find(digest);
      if (found != _impl->hosted.end() && same_device(found->second->state->device_id, present.device))
        found->second->last_request = now;
      if (sessions.emplace(digest, present.device).second) {
        if (!digests.empty()) digests += ',';
        digests += digest;
      }
    }
  }
  _impl->renew_leases(sessions, digests);
}

void Api::Impl::renew_leases(std::unordered_map<std::string, std::string> const& sessions,
                             std::string const& digests) {
  // The lease of each session's owner, whichever process made its hosted state (or none did): one
  // read of the sessions and one write of the leases for all of them (the digests are hex, the
  // owners too), however many devices are connected.
  auto connection = shared_database()->acquire();
  double const expires = wall_seconds() + settings.away_after_seconds;
  std::set<std::string> owners;
  {
    ReadTransaction read(*connection);
    Statement rows(
        *connection,
        "SELECT id, owner, device_id FROM sessions WHERE id = ANY (string_to_array(?, ',')) AND remote <> 0");
    rows.with(digests);
    while (rows.step()) {
      auto found = sessions.find(rows.text(0));
      std::string owner = rows.text(1);
      if (found != sessions.end() && same_device(rows.text(2), found->second) && !owner.empty() &&
          owner.find(',') == std::string::npos)
        owners.insert(std::move(owner));
    }
  }
  auto const joined_list = [](std::set<std::string> const& list) {
    std::string joined;
    for (std::string const& owner : list) {
      if (!joined.empty()) joined += ',';
      joined += owner;
    }
    return joined;
  };
  if (owners.empty()) return;
  {
    // The leases still running with more than a renewal period left move on in one statement
    // outside the write lock: nothing is decided on them, and none can lapse while the statement
    // runs (a renewal later than that takes the lock below). Only the leases lapsed or never taken
    // decide, under the lock, what contacts hear.
    double const time = wall_seconds();
    Statement live(*connection,
                   "UPDATE owner_leases SET expires = GREATEST(expires, ?) WHERE owner = ANY "
                   "(string_to_array(?, ',')) AND expires > ? RETURNING owner");
    live.with(expires, joined_list(owners), time + settings.away_after_seconds / 3);
    while (live.step()) owners.erase(live.text(0));
  }
  if (owners.empty()) return;
  std::string const joined = joined_list(owners);
  WriteTransaction transaction(*connection);
  // The users of devices back after their leases ran out, and away until now: their contacts hear
  // they are back.
  std::vector<uint32_t> back;
  {
    double const time = wall_seconds();
    Statement returning(*connection,
                        "SELECT DISTINCT s.user_id FROM sessions s JOIN owner_leases l ON l.owner = s.owner "
                        "WHERE s.id = ANY (string_to_array(?, ',')) AND s.remote <> 0 AND l.expires <= ?");
    returning.with(digests, time);
    while (returning.step()) back.push_back(returning.u32(0));
    returning.reset();
    std::erase_if(back, [&](uint32_t user) { return user_present(*connection, user, time); });
  }
  Statement(*connection,
            "INSERT INTO owner_leases (owner, expires) SELECT unnest(string_to_array(?, ',')), ? "
            "ON CONFLICT (owner) DO UPDATE SET expires = GREATEST(owner_leases.expires, excluded.expires)")
      .with(joined, expires)
      .run();
  for (uint32_t user : back)
    emit_to_contacts(*connection, user, EventKind::user_status, user, wall_seconds());
  transaction.commit();
}

}  // namespace vorn::service
